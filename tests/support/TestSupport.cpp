// Helpers shared by the tests: a capturing log sink, temporary folders and scoped settings.
// Part of tests/support, linked into every test binary.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "Logging/CAppLogCustomConfig.h"
#include "PlatformSettings.h"
#include "Utility/CManualLock.h"

namespace vxtest {

// The record is added and the observer copied under the lock, but waiters are woken and the
// observer called after it is released, so an observer that logs again does not lock m_lock twice.
long CapturingLogger::Log(Logging::Severity severity, const char* text, const char* name,
                          Logging::MessageID id, Logging::DebugImportance importance)
{
    std::function<void(const std::string&)> observer;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // A null text or name is stored as an empty string.
        m_texts.push_back({severity, text ? text : "", name ? name : "", id, importance});
        observer = m_observer;
    }
    m_logged.notify_all();
    if (observer) observer(text ? text : "");
    return 0;
}

void CapturingLogger::SetObserver(std::function<void(const std::string&)> observer)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_observer = std::move(observer);
}

std::vector<LoggedText> CapturingLogger::Texts() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_texts;
}

bool CapturingLogger::Contains(const std::string& fragment) const { return Count(fragment) != 0; }

std::size_t CapturingLogger::Count(const std::string& fragment) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return countLocked(fragment);
}

// Counts entries containing the fragment, each entry once however often it appears; the caller
// holds m_lock.
std::size_t CapturingLogger::countLocked(const std::string& fragment) const
{
    std::size_t count = 0;
    for (const LoggedText& t : m_texts) count += t.text.find(fragment) != std::string::npos ? 1 : 0;
    return count;
}

// Re-counts on each wake from Log until the count reaches times or limitMs passes; times 0 holds
// at once.
bool CapturingLogger::WaitFor(const std::string& fragment, std::size_t times, int limitMs) const
{
    std::unique_lock<std::mutex> guard(m_lock);
    return m_logged.wait_for(guard, std::chrono::milliseconds(limitMs),
                             [&] { return countLocked(fragment) >= times; });
}

void CapturingLogger::Clear()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_texts.clear();
}

ScopedLogCapture::ScopedLogCapture() : m_logger(new CapturingLogger)
{
    // Swap the installed sink for the capture; the one before comes back afterwards.
    std::lock_guard<CManualLock> guard(CAppLog::getLock());
    // Under CAppLog's lock the installed sink is taken out and the instance count saved and
    // zeroed; the destructor puts both back.
    m_savedLogger = CAppLog::sm_pLogger.exchange(nullptr);
    m_savedCount = CAppLog::sm_instanceCount;
    CAppLog::sm_instanceCount = 0;
    long result = 0;
    m_log = new CAppLog(result, "test", m_logger);
    // What the log says about itself while starting (its verbose-level file) is not the test's.
    m_logger->Clear();
}

ScopedLogCapture::~ScopedLogCapture()
{
    // The capture's log is deleted before the saved sink and count return, under the same lock.
    delete m_log;
    std::lock_guard<CManualLock> guard(CAppLog::getLock());
    CAppLog::sm_instanceCount = m_savedCount;
    CAppLog::sm_pLogger.store(m_savedLogger);
    if (m_savedCount > 0 && CAppLog::sm_pCustomConfig.load() == nullptr)
        CAppLog::sm_pCustomConfig.store(new CAppLogCustomConfig);
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "vxtest-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

void TempDir::write(const std::string& name, const std::string& content) const
{
    const std::filesystem::path target = std::filesystem::path(m_path) / name;
    // A name with folders in it gets them created first; an existing file is overwritten.
    std::filesystem::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << content;
}

ScopedSetting::ScopedSetting(std::string name, const std::string& value) : m_name(std::move(name))
{
    vxplatform::SetSetting(m_name, value);
}

// Scope end sets the setting to the empty string, not to what it held before.
ScopedSetting::~ScopedSetting() { vxplatform::SetSetting(m_name, ""); }

LoopbackAgentSettings::LoopbackAgentSettings()
    : m_port(FreeLoopbackPort()),
      m_owner(vxplatform::SETTING_IPC_AGENT_UID, std::to_string(::getuid())),
      m_portSetting(vxplatform::SETTING_IPC_PORT, std::to_string(m_port)),
      m_realUid(vxplatform::SETTING_REAL_UID, "0")
{
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : m_name(name)
{
    // Whether the variable existed is kept apart from its value, so an unset variable is unset
    // again at the end rather than set empty; a null value unsets it for the scope.
    if (const char* old = std::getenv(name)) {
        m_old = old;
        m_had = true;
    }
    if (value != nullptr)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    if (m_had)
        ::setenv(m_name.c_str(), m_old.c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
}

#if VX_TEST_SEAMS
ScopedTestClock::ScopedTestClock(const CTimeVal& now) { SetTestClock(&now); }

ScopedTestClock::~ScopedTestClock() { SetTestClock(nullptr); }

void ScopedTestClock::set(const CTimeVal& now) { SetTestClock(&now); }
#endif

// Runs call on another thread with a FIFO at path; true when it returns within 2 seconds.
// Otherwise a writer is opened and closed on the FIFO, which lets a reader blocked opening it go
// on and see end of file, and false follows once call ends. An existing path fails mkfifo and
// gives false.
bool ReturnsOnAFifo(const std::string& path, const std::function<void()>& call)
{
    if (::mkfifo(path.c_str(), 0600) != 0) return false;
    std::future<void> done = std::async(std::launch::async, call);
    if (done.wait_for(std::chrono::seconds(2)) == std::future_status::ready) return true;
    const int writer = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
    done.wait();
    return false;
}

void RunOrAbort(const std::string& what, int limitMs, const std::function<void()>& body)
{
    // The promise is shared with the worker so it outlives this frame; a body still running at the
    // limit cannot be joined or stopped, so the process aborts after reporting which call hung.
    auto ended = std::make_shared<std::promise<void>>();
    std::future<void> done = ended->get_future();
    std::thread worker([body, ended] {
        body();
        ended->set_value();
    });
    if (done.wait_for(std::chrono::milliseconds(limitMs)) != std::future_status::ready) {
        ADD_FAILURE() << what << " did not end within " << limitMs << " ms";
        std::fprintf(stderr, "%s did not end within %d ms: taken for a hang, aborting\n", what.c_str(), limitMs);
        std::fflush(stderr);
        std::abort();
    }
    worker.join();
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

unsigned short FreeLoopbackPort()
{
    // Below the kernel's ephemeral range: a port taken from there may come back as the local
    // port of an outgoing connection, and a client that connects to it while nothing listens
    // can meet itself (a simultaneous open), or another test's connection may hold it.
    constexpr unsigned int FIRST = 20000;
    // Ports are drawn from 20000 to 31999: a draw of 12345 gives 20000 + 345 = 20345. A port
    // counts as free when a test bind succeeds; it is closed again, so another socket may take it
    // before the caller binds.
    constexpr unsigned int COUNT = 12000;
    // Seeded once per thread from random_device so threads and runs draw different ports.
    thread_local std::minstd_rand pick(std::random_device{}());
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd == -1) break;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<unsigned short>(FIRST + pick() % COUNT));
        const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        ::close(fd);
        if (bound) return ntohs(address.sin_port);
    }
    // After 200 failed draws, or when no socket can be made, the kernel chooses a port; 0 if even
    // that fails.
    sockaddr_in address{};
    const int fd = LoopbackSocket(SOCK_STREAM, address);
    if (fd == -1) return 0;
    ::close(fd);
    return ntohs(address.sin_port);
}

int LoopbackSocket(int type, sockaddr_in& address, bool listening)
{
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd == -1) return -1;
    // The zeroed address has port 0, so bind lets the kernel choose, and getsockname writes the
    // chosen port back into address.
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // Only a listening stream socket gets listen, with a backlog of 4; any failing step closes the
    // socket and gives -1.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        (type == SOCK_STREAM && listening && ::listen(fd, 4) != 0) ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool PumpUntil(CExecutionContext& context, const std::function<bool()>& done, int limitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    // done is checked before each pump, so a condition that already holds returns true without
    // pumping; the deadline is checked only between pumps, each of which is expected to return 0.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        EXPECT_EQ(context.WaitOnTimersAndEvents(20UL), 0);
    }
    return true;
}

}  // namespace vxtest
