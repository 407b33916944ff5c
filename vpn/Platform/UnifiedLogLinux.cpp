// The Linux backend of IUnifiedLog: one line per entry appended to the log file, and the
// capturing backend for tests. Part of vpn/Platform.
#include "IUnifiedLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "PlatformSettings.h"

namespace vxplatform {
namespace {

struct CaptureState
{
    std::mutex lock;
    std::vector<CapturedLogEntry> entries;
};

CaptureState& capture()
{
    static CaptureState* state = new CaptureState;  // lives to process exit: loggers may outlive main
    return *state;
}

std::atomic<bool> g_capturing{false};
std::atomic<bool> g_createFails{false};

void makeParentDirectories(const std::string& path)
{
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0700);
}

// Appends lines to a file opened once; each entry is one write, so concurrent entries never mix.
// Linux has no unified log: a plain file under the install directory stands in for it.
class FileUnifiedLog final : public IUnifiedLog
{
public:
    FileUnifiedLog(std::string subsystem, std::string category)
        : m_subsystem(std::move(subsystem)), m_category(std::move(category))
    {
        const std::string path = GetSetting(SETTING_LOG_FILE, InstallDir() + "/log/vpnapi.log");
        makeParentDirectories(path);
        // A log file never follows a link planted in its place and is readable by its owner only.
        m_fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
    ~FileUnifiedLog() override
    {
        if (m_fd >= 0) ::close(m_fd);
    }

    bool IsTypeEnabled(LogEntryType type) const override
    {
        return type != LogEntryType::Debug;
    }

    void Write(LogEntryType type, const char* text) override
    {
        if (text == nullptr) return;
        if (g_capturing.load(std::memory_order_acquire)) {
            std::lock_guard<std::mutex> guard(capture().lock);
            capture().entries.push_back({m_subsystem, m_category, type, text});
            return;
        }
        const auto now = std::chrono::system_clock::now();
        const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
        const long millis = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
        std::tm utc{};
        ::gmtime_r(&seconds, &utc);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
        char head[128];
        std::snprintf(head, sizeof head, "%s.%03ldZ ", stamp, millis);
        std::string line = head;
        line += m_subsystem;
        line += '[';
        line += m_category;
        line += "] <";
        line += LogEntryTypeName(type);
        line += "> ";
        line += text;
        line += '\n';
        const int fd = m_fd >= 0 ? m_fd : STDERR_FILENO;
        const char* p = line.data();
        std::size_t left = line.size();
        while (left > 0) {
            const ssize_t written = ::write(fd, p, left);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return;
            p += written;
            left -= static_cast<std::size_t>(written);
        }
    }

private:
    std::string m_subsystem;
    std::string m_category;
    int m_fd = -1;
};

}  // namespace

const char* LogEntryTypeName(LogEntryType type)
{
    switch (type) {
    case LogEntryType::Default: return "Default";
    case LogEntryType::Info: return "Info";
    case LogEntryType::Debug: return "Debug";
    case LogEntryType::Error: return "Error";
    case LogEntryType::Fault: return "Fault";
    }
    return "Default";
}

std::unique_ptr<IUnifiedLog> CreateUnifiedLog(const std::string& subsystem, const std::string& category)
{
    if (g_createFails.load()) return nullptr;
    return std::make_unique<FileUnifiedLog>(subsystem, category);
}

IUnifiedLog& DefaultUnifiedLog()
{
    static FileUnifiedLog* log = new FileUnifiedLog("", "default");  // never destroyed
    return *log;
}

namespace LogCapture {
void Start()
{
    Clear();
    g_capturing.store(true, std::memory_order_release);
}
void Stop() { g_capturing.store(false, std::memory_order_release); }
std::vector<CapturedLogEntry> Entries()
{
    std::lock_guard<std::mutex> guard(capture().lock);
    return capture().entries;
}
void Clear()
{
    std::lock_guard<std::mutex> guard(capture().lock);
    capture().entries.clear();
}
void SetCreateFails(bool fails) { g_createFails.store(fails); }
}  // namespace LogCapture

}  // namespace vxplatform
