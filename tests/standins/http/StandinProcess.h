// StandinProcess: one stand-in server run as a child process for the length of a test.
// Part of the loopback HTTP stand-ins in tests/standins/http.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace vxstandin {

// Starts a child, waits with a bound until it is ready, and ends it (SIGTERM, then SIGKILL after
// a bounded wait) on Stop or destruction. The child also gets SIGTERM when the test process dies,
// so no server outlives a crashed test. Owned by the test's thread.
class StandinProcess
{
public:
    StandinProcess() = default;
    ~StandinProcess();
    StandinProcess(const StandinProcess&) = delete;
    StandinProcess& operator=(const StandinProcess&) = delete;

    // Runs argv and waits up to timeoutMs for the line "READY <port>" on its standard output.
    bool StartWithReadyLine(const std::vector<std::string>& argv, int timeoutMs = 10000);
    // Runs argv and waits up to timeoutMs until a TCP connection to 127.0.0.1:port succeeds.
    bool StartAndWaitForPort(const std::vector<std::string>& argv, unsigned short port,
                             int timeoutMs = 10000);
    void Stop();
    // Where the children started from now on write their standard error (appended); empty: the
    // test's own.
    void SendStderrTo(const std::string& path) { m_stderrPath = path; }

    unsigned short port() const { return m_port; }
    bool running() const { return m_pid > 0; }

private:
    bool spawn(const std::vector<std::string>& argv, bool pipeStdout);

    pid_t m_pid = -1;
    int m_stdout = -1;
    unsigned short m_port = 0;
    std::string m_stderrPath;
};

// A loopback TCP port that was free a moment ago (for servers that cannot report their own).
unsigned short PickFreePort();

// True when a TCP connection to host:port is accepted within timeoutMs.
bool CanConnect(const std::string& host, unsigned short port, int timeoutMs);

// A fresh folder under the temporary directory, removed with its content on destruction.
class ScratchDir
{
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

}  // namespace vxstandin
