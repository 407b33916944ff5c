// CAppLog: the one logging front end of the system, and the macros every component logs with.
// Part of the logging core in vpn/Common/Logging.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <list>
#include <string>

#include "Logging/ILogger.h"
#include "Logging/LogComponents.h"

class CManualLock;
class CAppLogCustomConfig;

// One row of the table of result-code names: the index of a row is its component number.
struct ErrorTableRow
{
    std::uint64_t count;
    const char* const* names;
};

// CAppLog objects only count users: the first installs the sink, the name table and the
// verbose-level configuration; the last removes the sink and the configuration. The static log
// operations may be called from any thread at any time; they format in buffers of the calling
// thread and take no lock. The lock (getLock) serialises only construction and destruction.
class CAppLog
{
public:
    // result is always 0; logger (may be null) is adopted only when no sink is installed yet,
    // and is deleted otherwise so that ownership is never ambiguous.
    CAppLog(long& result, const char* name, ILogger* logger = nullptr);
    ~CAppLog();
    CAppLog(const CAppLog&) = delete;
    CAppLog& operator=(const CAppLog&) = delete;

    // Replaces the sink by a new unified-log sink of the given category; GLOBAL_ERROR_NO_INSTANCE
    // when no CAppLog object lives.
    [[nodiscard]] static long UpdateLogger(const char* name);
    static bool HasLogger();
    // Identifies the dynamic type of the installed sink, 0 when none is installed.
    static std::uintptr_t GetLoggerTypeId();

    static void LogDebugMessage(const char* function, const char* file, unsigned int line,
                                Logging::DebugImportance importance, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    static void LogReturnCode(const char* function, const char* file, unsigned int line,
                              Logging::DebugImportance importance, const char* invokedFunction,
                              unsigned int code, const char* description, const char* format, ...)
        __attribute__((format(printf, 8, 9)));
    static void LogVerboseMessage(const char* function, const char* file, unsigned int line,
                                  Logging::DebugImportance importance,
                                  const std::string& componentName, CUST_LOG_LEVEL level,
                                  const char* format, ...) __attribute__((format(printf, 7, 8)));
    static void LogMessage(Logging::MessageID id, ...);

    // Verbose gating: the component's name when its configured level reaches level, else "".
    static std::string IsLogVerboseMessage(CUST_LOG_COMPONENT component, CUST_LOG_LEVEL level);
    static std::string IsLogAggVerboseMessage(const std::list<CUST_LOG_COMPONENT>& components,
                                              CUST_LOG_LEVEL level);
    static CUST_LOG_LEVEL GetLogLevel(CUST_LOG_COMPONENT component);

    static CManualLock& getLock();

    static std::uint32_t sm_instanceCount;
    // Read by log calls without the lock; see CAppLog.cpp for how a sink is retired safely.
    static std::atomic<ILogger*> sm_pLogger;
    static std::atomic<CAppLogCustomConfig*> sm_pCustomConfig;
    // Set by every construction, read by log calls on any thread without the lock.
    static std::atomic<const ErrorTableRow*> sm_pErrorTables;
    static std::atomic<std::uint32_t> sm_errorTablesCount;

private:
    static void log(Logging::MessageID id, Logging::DebugImportance importance, ...);
    static void logV(Logging::MessageID id, Logging::DebugImportance importance, va_list args);
};

// The text after the last '/' of a path; verbose messages name their file this way.
constexpr const char* VxFileName(const char* path)
{
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/') name = p + 1;
    return name;
}

// Log at the failure: these add the calling function, file and line.
#define VX_LOG_DEBUG(importance, ...) \
    CAppLog::LogDebugMessage(__func__, __FILE__, __LINE__, importance, __VA_ARGS__)
#define VX_LOG_ERROR(...) VX_LOG_DEBUG('E', __VA_ARGS__)
#define VX_LOG_WARNING(...) VX_LOG_DEBUG('W', __VA_ARGS__)
#define VX_LOG_INFO(...) VX_LOG_DEBUG('I', __VA_ARGS__)
// invokedFunction names the call that failed ("CEventList::AddEvent", "::pipe").
#define VX_LOG_RC(importance, invokedFunction, code) \
    CAppLog::LogReturnCode(__func__, __FILE__, __LINE__, importance, invokedFunction, \
                           static_cast<unsigned int>(code), nullptr, nullptr)
#define VX_LOG_RC_MSG(importance, invokedFunction, code, ...) \
    CAppLog::LogReturnCode(__func__, __FILE__, __LINE__, importance, invokedFunction, \
                           static_cast<unsigned int>(code), nullptr, __VA_ARGS__)
// The verbose level is tested first, so a disabled verbose message costs one lookup.
#define VX_LOG_VERBOSE(component, level, ...)                                              \
    do {                                                                                    \
        const std::string vxComponentName_ = CAppLog::IsLogVerboseMessage(component, level); \
        if (!vxComponentName_.empty())                                                      \
            CAppLog::LogVerboseMessage(__func__, VxFileName(__FILE__), __LINE__, 'I',        \
                                       vxComponentName_, level, __VA_ARGS__);               \
    } while (0)
