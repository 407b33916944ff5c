// CAppLog: formatting of debug, return-code, verbose and catalogued messages, and the
// installation and removal of the sink. Part of the logging core in vpn/Common/Logging.
#include "Logging/CAppLog.h"

#include <sched.h>

#include <cstdio>
#include <cstring>
#include <typeinfo>
#include <vector>

#include "Logging/CAppLogCustomConfig.h"
#include "Logging/CAppleUnifiedLoggingLogger.h"
#include "Logging/CLoggingMessages.h"
#include "Logging/ErrorTables.h"
#include "ResultCodes.h"
#include "Utility/CManualLock.h"
#include "Utility/SafeStrings.h"

std::uint32_t CAppLog::sm_instanceCount = 0;
std::atomic<ILogger*> CAppLog::sm_pLogger{nullptr};
std::atomic<CAppLogCustomConfig*> CAppLog::sm_pCustomConfig{nullptr};
std::atomic<const ErrorTableRow*> CAppLog::sm_pErrorTables{nullptr};
std::atomic<std::uint32_t> CAppLog::sm_errorTablesCount{0};

namespace {

constexpr std::size_t TEXT_BUFFER = 2049;
constexpr std::size_t FINAL_BUFFER = 2561;

thread_local char t_debugText[TEXT_BUFFER];
thread_local char t_verboseText[TEXT_BUFFER];
thread_local char t_returnCodeText[TEXT_BUFFER];
thread_local char t_finalText[FINAL_BUFFER];

// Log calls read the sink without the lock. Each call counts itself here while it uses it;
// whoever retires a sink first unpublishes it, then waits for the calls that may still hold it
// before deleting it.
std::atomic<unsigned int> g_activeUsers{0};

struct ActiveUse
{
    ActiveUse() { g_activeUsers.fetch_add(1); }
    ~ActiveUse() { g_activeUsers.fetch_sub(1); }
};

void waitForActiveUsers()
{
    while (g_activeUsers.load() != 0) sched_yield();
}

template <typename T>
void retire(std::atomic<T*>& slot, T* replacement)
{
    T* old = slot.exchange(replacement);
    if (old != nullptr) {
        waitForActiveUsers();
        delete old;
    }
}

// Verbose checks run on every thread far more often than texts are logged, so they must not
// share a counter: a level configuration that is retired stays allocated until the process
// exits, and a check may read whichever configuration it found without counting itself. One
// small map is parked per lifetime of the log. Guarded by CAppLog::getLock.
void park(CAppLogCustomConfig* config)
{
    static auto* parked = new std::vector<CAppLogCustomConfig*>;  // never freed, see above
    if (config != nullptr) parked->push_back(config);
}

void formatInto(char* buffer, std::size_t size, const char* format, va_list args)
{
    buffer[0] = '\0';
    (void)safe_vsnprintfA(buffer, size, format, args);
}

// The printable name of a result code, or null when no rule gives one.
const char* codeName(unsigned int code, char* errnoText, std::size_t errnoTextSize)
{
    if (code < 0xFE000000U) {
        errnoText[0] = '\0';
        // GNU strerror_r may return a static text instead of filling the buffer.
        const char* text = strerror_r(static_cast<int>(code), errnoText, errnoTextSize);
        return text != nullptr ? text : errnoText;
    }
    const ErrorTableRow* rows = CAppLog::sm_pErrorTables.load();
    const std::uint32_t count = CAppLog::sm_errorTablesCount.load();
    if (rows == nullptr || count == 0) return nullptr;
    const unsigned int component = (code >> 16) & 0xFF;
    if (component >= count) return nullptr;
    const ErrorTableRow& row = rows[component];
    if (row.names == nullptr || row.count == 0) return nullptr;
    const unsigned int index = code & 0xFFFF;
    if (index < row.count && row.names[index] != nullptr) return row.names[index];
    return row.names[row.count - 1];
}

}  // namespace

CManualLock& CAppLog::getLock()
{
    static CManualLock* lock = new CManualLock;  // lives to process exit, like the log itself
    return *lock;
}

CAppLog::CAppLog(long& result, const char* name, ILogger* logger)
{
    std::lock_guard<CManualLock> guard(getLock());
    ++sm_instanceCount;
    sm_errorTablesCount.store(VxErrorTablesCount());
    sm_pErrorTables.store(VxErrorTables());
    if (sm_pLogger.load() == nullptr) {
        sm_pLogger.store(logger != nullptr ? logger : new CAppleUnifiedLoggingLogger(name));
    } else {
        delete logger;  // the installed sink stays; a second one would have no owner
    }
    if (sm_pCustomConfig.load() == nullptr) sm_pCustomConfig.store(new CAppLogCustomConfig);
    result = 0;
}

CAppLog::~CAppLog()
{
    // The sink is removed under the lock, so a CAppLog constructed meanwhile never sees its new
    // sink deleted by this destructor.
    std::lock_guard<CManualLock> guard(getLock());
    if (sm_instanceCount == 0) return;
    if (--sm_instanceCount == 0) {
        retire<ILogger>(sm_pLogger, nullptr);
        park(sm_pCustomConfig.exchange(nullptr));
    }
}

long CAppLog::UpdateLogger(const char* name)
{
    std::lock_guard<CManualLock> guard(getLock());
    if (sm_instanceCount == 0) return GLOBAL_ERROR_NO_INSTANCE;
    retire<ILogger>(sm_pLogger, new CAppleUnifiedLoggingLogger(name));
    return 0;
}

bool CAppLog::HasLogger()
{
    std::lock_guard<CManualLock> guard(getLock());
    return sm_pLogger.load() != nullptr;
}

std::uintptr_t CAppLog::GetLoggerTypeId()
{
    ActiveUse use;
    ILogger* logger = sm_pLogger.load();
    return logger != nullptr ? reinterpret_cast<std::uintptr_t>(&typeid(*logger)) : 0;
}

void CAppLog::logV(Logging::MessageID id, Logging::DebugImportance importance, va_list args)
{
    const LoggingMessageEntry& entry = CLoggingMessages::GetEntry(id);
    formatInto(t_finalText, FINAL_BUFFER, entry.format, args);
    ActiveUse use;
    if (ILogger* logger = sm_pLogger.load()) logger->Log(entry.severity, t_finalText, entry.name, id, importance);
}

void CAppLog::log(Logging::MessageID id, Logging::DebugImportance importance, ...)
{
    va_list args;
    va_start(args, importance);
    logV(id, importance, args);
    va_end(args);
}

void CAppLog::LogDebugMessage(const char* function, const char* file, unsigned int line,
                              Logging::DebugImportance importance, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    formatInto(t_debugText, TEXT_BUFFER, format, args);
    va_end(args);
    log(MID_DEBUG_MESSAGE, importance, function, file, static_cast<int>(line), t_debugText);
}

void CAppLog::LogReturnCode(const char* function, const char* file, unsigned int line,
                            Logging::DebugImportance importance, const char* invokedFunction,
                            unsigned int code, const char* description, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    formatInto(t_returnCodeText, TEXT_BUFFER, format, args);
    va_end(args);

    char errnoText[256];
    const char* extra = t_returnCodeText;
    if (description == nullptr && code != 0) {
        description = codeName(code, errnoText, sizeof errnoText);
        if (description == nullptr) description = "unknown";
    }
    if (description == nullptr && code == 0 && format != nullptr) {
        description = t_returnCodeText;
        extra = "";
    }
    if (description == nullptr) description = "unknown";
    log(MID_DEBUG_RETURN_CODE, importance, function, file, static_cast<int>(line), invokedFunction,
        static_cast<int>(code), code, description, extra);
}

void CAppLog::LogVerboseMessage(const char* function, const char* file, unsigned int line,
                                Logging::DebugImportance importance, const std::string& componentName,
                                CUST_LOG_LEVEL level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    formatInto(t_verboseText, TEXT_BUFFER, format, args);
    va_end(args);
    log(MID_VERBOSE_MESSAGE, importance, static_cast<int>(level), componentName.c_str(), file,
        static_cast<int>(line), function, t_verboseText);
}

void CAppLog::LogMessage(Logging::MessageID id, ...)
{
    va_list args;
    va_start(args, id);
    logV(id, 'T', args);
    va_end(args);
}

CUST_LOG_LEVEL CAppLog::GetLogLevel(CUST_LOG_COMPONENT component)
{
    const CAppLogCustomConfig* config = sm_pCustomConfig.load();
    if (config == nullptr) return CUST_LOG_LEVEL_OFF;
    const auto& levels = config->GetConfiguration();
    auto it = levels.find(component);
    return it != levels.end() ? it->second : CUST_LOG_LEVEL_OFF;
}

std::string CAppLog::IsLogVerboseMessage(CUST_LOG_COMPONENT component, CUST_LOG_LEVEL level)
{
    if (level == CUST_LOG_LEVEL_OFF) return {};
    const CAppLogCustomConfig* config = sm_pCustomConfig.load(std::memory_order_acquire);
    if (config == nullptr) return {};
    const auto& levels = config->GetConfiguration();
    const auto it = levels.find(component);
    if (it == levels.end() || it->second < level) return {};
    return config->GetComponentName(component);
}

std::string CAppLog::IsLogAggVerboseMessage(const std::list<CUST_LOG_COMPONENT>& components,
                                            CUST_LOG_LEVEL level)
{
    if (sm_pCustomConfig.load() == nullptr || level == CUST_LOG_LEVEL_OFF) return {};
    std::string names;
    for (CUST_LOG_COMPONENT component : components) {
        const std::string name = IsLogVerboseMessage(component, level);
        if (name.empty()) continue;
        if (!names.empty()) names += ' ';
        names += name;
    }
    return names;
}
