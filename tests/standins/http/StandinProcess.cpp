// StandinProcess: one stand-in server run as a child process for the length of a test.
// Part of the loopback HTTP stand-ins in tests/standins/http.
#include "StandinProcess.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vxstandin {

namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Clamps to 0 because poll treats a negative timeout as waiting forever; a passed deadline
    // gives a non-blocking poll instead.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits up to timeoutMs for the child to end, woken by the exit itself through the child's
// process descriptor. True once the child is reaped (or was already).
bool WaitForExit(pid_t pid, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // A pidfd becomes readable when the child exits. If pidfd_open fails, there is no wait at all,
    // only the single check below.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd pfd{pidfd, POLLIN, 0};
        // Retries after a signal with the time still left. The poll result is otherwise ignored,
        // because waitpid below decides.
        while (::poll(&pfd, 1, RemainingMs(deadline)) < 0 && errno == EINTR) {
        }
        ::close(pidfd);
    }
    int status = 0;
    pid_t done = 0;
    do {
        // WNOHANG never blocks; it reaps the child only if it has already exited.
        done = ::waitpid(pid, &status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    // 0 means the child still runs. An error, such as no such child because it was reaped earlier,
    // counts as ended.
    return done == pid || done < 0;
}

}  // namespace

StandinProcess::~StandinProcess()
{
    // Stopping here keeps the child from outliving the object that owns it.
    Stop();
}

bool StandinProcess::spawn(const std::vector<std::string>& argv, bool pipeStdout)
{
    // One child per object: a running one is stopped first, which also clears the port and pipe.
    Stop();
    if (argv.empty()) return false;
    std::vector<char*> args;
    // The pointers point into argv's strings, which stay alive through fork and execv.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    // Opened here: the child may make only async-signal-safe calls before it runs the program.
    int errorFd = -1;
    if (!m_stderrPath.empty()) {
        // O_APPEND lets successive starts add to the same diagnostics file.
        errorFd = ::open(m_stderrPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (errorFd < 0) return false;
    }
    int fds[2] = {-1, -1};
    // Both pipe ends are close-on-exec; only the dup2 copy on the child's stdout survives execv.
    if (pipeStdout && ::pipe2(fds, O_CLOEXEC) != 0) {
        if (errorFd >= 0) ::close(errorFd);
        return false;
    }
    // Recorded before fork so the child can tell whether its parent has already gone.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        if (pipeStdout) {
            ::close(fds[0]);
            ::close(fds[1]);
        }
        if (errorFd >= 0) ::close(errorFd);
        return false;
    }
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died between fork and prctl, the death signal would never come; a changed
        // parent pid shows this case.
        if (::getppid() != parent) ::_exit(127);
        // After the redirections, execv runs args[0] as a path, with no PATH search, and the child
        // exits with 127 if that fails.
        if (pipeStdout) ::dup2(fds[1], STDOUT_FILENO);
        if (errorFd >= 0) ::dup2(errorFd, STDERR_FILENO);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    // The child holds its own copy of the file; the parent's copy is no longer needed.
    if (errorFd >= 0) ::close(errorFd);
    m_pid = pid;
    // Closing the parent's write end lets the read end report EOF once every holder of the child's
    // stdout has closed it.
    if (pipeStdout) {
        ::close(fds[1]);
        m_stdout = fds[0];
    }
    return true;
}

bool StandinProcess::StartWithReadyLine(const std::vector<std::string>& argv, int timeoutMs)
{
    if (!spawn(argv, true)) return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string line;
    while (true) {
        // Reading one byte at a time leaves everything after the READY line unread in the pipe.
        pollfd pfd{m_stdout, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, RemainingMs(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char c = 0;
        const ssize_t got = ::read(m_stdout, &c, 1);
        // EOF or a read error: the child closed stdout or exited without announcing a port.
        if (got <= 0) break;
        if (c != '\n') {
            // Only the first 256 characters of a line are kept, which is enough to match the READY
            // prefix.
            if (line.size() < 256) line += c;
            continue;
        }
        // "READY 41234" gives port 41234. Other lines, or ports outside 1 to 65535, are dropped
        // and reading goes on.
        if (line.rfind("READY ", 0) == 0) {
            const long port = std::strtol(line.c_str() + 6, nullptr, 10);
            if (port > 0 && port < 65536) {
                m_port = static_cast<unsigned short>(port);
                return true;
            }
        }
        line.clear();
    }
    // Reached on timeout, EOF or a poll error; the child is stopped and the port stays 0.
    Stop();
    return false;
}

bool StandinProcess::StartAndWaitForPort(const std::vector<std::string>& argv, unsigned short port,
                                         int timeoutMs)
{
    if (!spawn(argv, false)) return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (RemainingMs(deadline) > 0) {
        // Each probe waits up to 200 ms for a connection to 127.0.0.1.
        if (CanConnect("127.0.0.1", port, 200)) {
            m_port = port;
            return true;
        }
        // The server announces nothing when it has bound its port: try again after a short wait,
        // which the server's exit ends at once.
        if (WaitForExit(m_pid, std::min(20, RemainingMs(deadline)))) {
            // WaitForExit already reaped the child, so the pid is cleared; otherwise a later Stop
            // would signal a pid that is no longer this child.
            m_pid = -1;
            return false;
        }
    }
    // The deadline passed without a successful connection.
    Stop();
    return false;
}

void StandinProcess::Stop()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        // The child gets up to 5 s to end after SIGTERM. If it is still running, SIGKILL, which
        // cannot be caught, is followed by a blocking waitpid.
        if (!WaitForExit(m_pid, 5000)) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }
    if (m_stdout >= 0) {
        ::close(m_stdout);
        m_stdout = -1;
    }
    // port() reads 0 once the process is stopped.
    m_port = 0;
}

unsigned short PickFreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    unsigned short port = 0;
    // Binding port 0 makes the kernel choose a free loopback port, and getsockname reads it back.
    // Closing the socket releases it, so the port is free only at that moment. The result is 0 on
    // any failure.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool CanConnect(const std::string& host, unsigned short port, int timeoutMs)
{
    // A colon marks an IPv6 literal such as "::1"; anything else is parsed as IPv4.
    const bool v6 = host.find(':') != std::string::npos;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        ::inet_pton(AF_INET6, host.c_str(), &a->sin6_addr);
        length = sizeof(*a);
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        ::inet_pton(AF_INET, host.c_str(), &a->sin_addr);
        length = sizeof(*a);
    }
    // A non-blocking connect either completes at once or reports EINPROGRESS. In that case the
    // socket becoming writable within timeoutMs, with SO_ERROR 0, means connected; a refused
    // connection shows as a nonzero SO_ERROR.
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0;
    if (!connected && errno == EINPROGRESS) {
        pollfd pfd{fd, POLLOUT, 0};
        int error = 0;
        socklen_t errorLength = sizeof(error);
        connected = ::poll(&pfd, 1, timeoutMs) == 1 &&
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorLength) == 0 && error == 0;
    }
    ::close(fd);
    return connected;
}

ScratchDir::ScratchDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "vx_standin_XXXXXX").string();
    // mkdtemp replaces XXXXXX in place and creates the folder. On failure m_path stays empty, and
    // the destructor removes nothing.
    if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;
}

ScratchDir::~ScratchDir()
{
    if (m_path.empty()) return;
    // The error_code overload keeps remove_all from throwing inside a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

}  // namespace vxstandin
