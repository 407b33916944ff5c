// Helpers shared by the tests: a capturing log sink, temporary folders and scoped settings.
// Part of tests/support, linked into every test binary.
#pragma once

#include <netinet/in.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "BuildPaths.h"
#include "Logging/CAppLog.h"
#include "Utility/CExecutionContext.h"
#include "Utility/sysutils.h"

namespace vxtest {

struct LoggedText
{
    Logging::Severity severity;
    std::string text;
    std::string name;
    Logging::MessageID id;
    Logging::DebugImportance importance;
};

// An ILogger that keeps every text it is given; safe for concurrent Log calls.
class CapturingLogger final : public ILogger
{
public:
    long Log(Logging::Severity severity, const char* text, const char* name, Logging::MessageID id,
             Logging::DebugImportance importance) override;
    std::vector<LoggedText> Texts() const;
    // True when some logged text contains the fragment.
    bool Contains(const std::string& fragment) const;
    // How many logged texts contain the fragment.
    std::size_t Count(const std::string& fragment) const;
    // Waits up to limitMs until at least times logged texts contain the fragment.
    bool WaitFor(const std::string& fragment, std::size_t times, int limitMs) const;
    void Clear();
    // Called with each text, on the logging thread and inside the log call, after it is kept
    // (no lock of the logger held); empty for none.
    void SetObserver(std::function<void(const std::string&)> observer);

private:
    std::size_t countLocked(const std::string& fragment) const;

    mutable std::mutex m_lock;
    mutable std::condition_variable m_logged;
    std::vector<LoggedText> m_texts;
    std::function<void(const std::string&)> m_observer;
};

// Installs a CapturingLogger as the process's sink for the scope of the object. Any CAppLog
// alive before is shut out for that time, so the capture sees every text.
class ScopedLogCapture
{
public:
    ScopedLogCapture();
    ~ScopedLogCapture();
    CapturingLogger& logger() { return *m_logger; }
    bool Contains(const std::string& fragment) const { return m_logger->Contains(fragment); }

private:
    CapturingLogger* m_logger;  // owned by the log once installed
    CAppLog* m_log = nullptr;
    std::uint32_t m_savedCount = 0;
    ILogger* m_savedLogger = nullptr;
};

// A fresh folder under the system's temporary directory, removed with everything in it.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }
    void write(const std::string& name, const std::string& content) const;

private:
    std::string m_path;
};

// Sets a platform setting for the scope of the object and restores the default afterwards.
class ScopedSetting
{
public:
    ScopedSetting(std::string name, const std::string& value);
    ~ScopedSetting();

private:
    std::string m_name;
};

// What a test needs to reach an agent stand-in of its own from this process, for the object's
// scope: a free loopback port for the link, with the link's port, the agent's owner (this user)
// and the real user (root, as the service sees it) set.
class LoopbackAgentSettings
{
public:
    LoopbackAgentSettings();
    LoopbackAgentSettings(const LoopbackAgentSettings&) = delete;
    LoopbackAgentSettings& operator=(const LoopbackAgentSettings&) = delete;
    unsigned short port() const { return m_port; }

private:
    unsigned short m_port;
    ScopedSetting m_owner;
    ScopedSetting m_portSetting;
    ScopedSetting m_realUid;
};

// Sets (or, for a null value, removes) an environment variable for the scope of the object and
// puts the old value back afterwards. Not for tests that run threads reading the environment.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::string m_old;
    bool m_had = false;
};

#if VX_TEST_SEAMS  // the test clock exists only in test builds
// Holds both clocks at a chosen time for the scope of the object, then returns them to the
// system's.
class ScopedTestClock
{
public:
    explicit ScopedTestClock(const CTimeVal& now);
    ~ScopedTestClock();
    ScopedTestClock(const ScopedTestClock&) = delete;
    ScopedTestClock& operator=(const ScopedTestClock&) = delete;
    void set(const CTimeVal& now);
};
#endif

// Makes a FIFO at path and runs call on a thread: true when call returns within two seconds
// while no writer has the FIFO open. A call that waits for a writer is released by opening the
// FIFO for writing, and the result is false.
bool ReturnsOnAFifo(const std::string& path, const std::function<void()>& call);

// Runs body on a thread of its own and waits up to limitMs for it to end. A body still running
// then is taken for a hang: the test fails and the process aborts at once, as its threads can
// be neither joined nor left behind, rather than blocking until ctest's own time limit.
void RunOrAbort(const std::string& what, int limitMs, const std::function<void()>& body);

std::string ReadFile(const std::string& path);

// A loopback TCP port that was free a moment ago (for listeners that must be given a port).
unsigned short FreeLoopbackPort();

// A close-on-exec socket of the given type bound to 127.0.0.1 at an ephemeral port, listening
// when it is a stream socket and listening is set (a stream socket bound and not listening holds
// its port and refuses every connection); address receives where it is. -1 on failure (the
// socket closed).
int LoopbackSocket(int type, sockaddr_in& address, bool listening = true);

// Runs the context's event loop in 20 ms waits until done() holds; false once limitMs passed.
// A failed wait is a test failure.
bool PumpUntil(CExecutionContext& context, const std::function<bool()>& done, int limitMs);

}  // namespace vxtest
