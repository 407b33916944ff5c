// CCommandShell: constant shell command lines run through "/bin/sh -c", with or without a time
// limit, their standard output captured. Part of vpn/Common/Utility.
#include "Utility/CCommandShell.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>

#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "PlatformProcess.h"
#include "ResultCodes.h"
#include "Utility/AutoPipe.h"
#include "Utility/sysutils.h"

extern char** environ;

std::mutex CCommandShell::sm_forkMutex;

namespace {

constexpr std::size_t READ_BLOCK = 1024;
constexpr int POLL_ROUND_MS = 50;
constexpr auto KILL_GRACE = std::chrono::seconds(5);
constexpr auto REAP_ROUND = std::chrono::milliseconds(10);

using Clock = std::chrono::steady_clock;

std::string strerrorText(int error)
{
    char buffer[256];
    return ::strerror_r(error, buffer, sizeof buffer);
}

// Starts "/bin/sh -c command" with its standard output on writeEnd. Everything the child
// needs is prepared before fork, and the child calls only async-signal-safe functions, since
// other threads may hold locks at the moment of the fork. 0 or an errno value.
int spawnShell(const char* command, int writeEnd, pid_t& pid)
{
    char* const argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(command), nullptr};
    pid = ::fork();
    if (pid < 0) return errno;
    if (pid == 0) {
        if (writeEnd != STDOUT_FILENO) {
            if (::dup2(writeEnd, STDOUT_FILENO) < 0) ::_exit(1);
        } else {
            ::fcntl(STDOUT_FILENO, F_SETFD, 0);  // keep it across exec
        }
        // Nothing of ours beyond 0 to 2 reaches the command, close-on-exec or not.
        vxplatform::CloseDescriptorsFrom(3);
        ::execve("/bin/sh", argv, environ);
        ::_exit(1);
    }
    return 0;
}

// Blocking wait for the child; 0 or an errno value.
int reap(pid_t pid)
{
    for (;;) {
        if (::waitpid(pid, nullptr, 0) == pid) return 0;
        if (errno != EINTR) return errno;
    }
}

// Non-blocking checks until the child is gone or the deadline passes; true when reaped.
bool reapBy(pid_t pid, Clock::time_point deadline)
{
    for (;;) {
        const pid_t done = ::waitpid(pid, nullptr, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) return true;
        if (Clock::now() >= deadline) return false;
        ::usleep(static_cast<useconds_t>(std::chrono::duration_cast<std::chrono::microseconds>(REAP_ROUND).count()));
    }
}

// SIGKILL to the shell, then a bounded wait; a child that still lingers is waited for anyway,
// so no exit path leaves a zombie behind.
void killAndReap(pid_t pid, const std::string& loggedCommand)
{
    ::kill(pid, SIGKILL);
    if (!reapBy(pid, Clock::now() + KILL_GRACE)) {
        VX_LOG_ERROR("External Command: \"%s\" did not respond to SIGKILL within the termiation timeout period.",
                     loggedCommand.c_str());
        (void)reap(pid);
    }
}

// Reads what is available on fd into out; false at end of output or on a read error.
bool readBlock(int fd, std::ostream& out, char* buffer)
{
    for (;;) {
        const ssize_t got = ::read(fd, buffer, READ_BLOCK);
        if (got > 0) {
            out.write(buffer, got);
            return true;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) VX_LOG_RC('E', "read", errno);
        return false;
    }
}

}  // namespace

CCommandShell::CCommandShell(const char* command) : m_command(command != nullptr ? command : "") {}

long CCommandShell::Execute(std::string& output, unsigned int timeLimitSeconds)
{
    if (m_command.empty()) return GLOBAL_ERROR_NOT_INITIALIZED;
    std::ostringstream captured;
    const long result = Execute(m_command.c_str(), captured, timeLimitSeconds);
    output = captured.str();
    return result;
}

long CCommandShell::Execute(const char* command, std::ostream& out, unsigned int timeLimitSeconds)
{
    if (command == nullptr) return GLOBAL_ERROR_BAD_PARAMETER;
    return timeLimitSeconds == 0 ? ExecuteNoTimeoutHelper(command, out)
                                 : ExecuteTimeoutHelper(command, out, timeLimitSeconds);
}

long CCommandShell::Execute(std::ofstream& out, unsigned int timeLimitSeconds)
{
    if (m_command.empty()) return GLOBAL_ERROR_NOT_INITIALIZED;
    return Execute(m_command.c_str(), out, timeLimitSeconds);
}

long CCommandShell::Execute(std::list<std::string>& lines) { return Execute(m_command.c_str(), lines); }

long CCommandShell::Execute(const char* command, std::list<std::string>& lines)
{
    if (command == nullptr) return GLOBAL_ERROR_BAD_PARAMETER;
    std::ostringstream captured;
    const long result = ExecuteNoTimeoutHelper(command, captured);
    if (result == 0) ExtractLines(captured.str(), lines);
    return result;
}

long CCommandShell::ExecuteAndLogResults()
{
    const std::uint32_t start = GetCurrentTimeMillis();
    std::list<std::string> lines;
    if (const long result = Execute(lines); result != 0) {
        VX_LOG_RC('E', "CCommandShell::Execute", result);
        return result;
    }
    std::string joined;
    for (const std::string& line : lines) joined += line + "\n";
    const std::uint32_t elapsed = GetCurrentTimeMillis() - start;
    VX_LOG_INFO("Command '%s' took %u ms. Output: %s", m_command.c_str(), elapsed, joined.c_str());
    return 0;
}

void CCommandShell::ExtractLines(const std::string& text, std::list<std::string>& lines)
{
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        std::string line = text.substr(start, end - start);
        if (const std::size_t cr = line.find('\r'); cr != std::string::npos) line.erase(cr);
        lines.push_back(std::move(line));
        start = end + 1;
    }
}

long CCommandShell::ExecuteNoTimeoutHelper(const char* command, std::ostream& out)
{
    if (command == nullptr) return GLOBAL_ERROR_BAD_PARAMETER;
    long rc = 0;
    AutoPipe pipe(rc);
    if (rc != 0) return GLOBAL_ERROR_UNEXPECTED;
    pid_t pid = -1;
    if (const int error = spawnShell(command, pipe.Get(AutoPipe::WRITE_END), pid); error != 0) {
        CAppLog::LogReturnCode(__func__, __FILE__, __LINE__, 'E', "popen", static_cast<unsigned int>(error),
                               strerrorText(error).c_str(), nullptr);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    (void)pipe.Close(AutoPipe::WRITE_END);
    long result = 0;
    char buffer[READ_BLOCK + 1] = {};
    for (;;) {
        const ssize_t got = ::read(pipe.Get(AutoPipe::READ_END), buffer, READ_BLOCK);
        if (got > 0) {
            out.write(buffer, got);
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            CAppLog::LogReturnCode(__func__, __FILE__, __LINE__, 'E', "fread", static_cast<unsigned int>(error),
                                   strerrorText(error).c_str(), nullptr);
            result = GLOBAL_ERROR_UNEXPECTED;
        }
        break;
    }
    (void)pipe.Close(AutoPipe::READ_END);
    if (const int error = reap(pid); error != 0) VX_LOG_RC('E', "pclose", error);
    return result;
}

long CCommandShell::ExecuteTimeoutHelper(const char* command, std::ostream& out, unsigned int timeLimitSeconds)
{
    if (command == nullptr) return GLOBAL_ERROR_BAD_PARAMETER;
    const std::string loggedCommand = LogSafeText::Escape(command);
    std::unique_lock<std::mutex> forkLock(sm_forkMutex);
    long rc = 0;
    AutoPipe pipe(rc);
    if (rc != 0) {
        VX_LOG_RC('E', "AutoPipe::AutoPipe", rc);
        return rc;
    }
    pid_t pid = -1;
    if (const int error = spawnShell(command, pipe.Get(AutoPipe::WRITE_END), pid); error != 0) {
        VX_LOG_RC('E', "fork", error);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    (void)pipe.Close(AutoPipe::WRITE_END);
    forkLock.unlock();

    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeLimitSeconds);
    const int fd = pipe.Get(AutoPipe::READ_END);
    char buffer[READ_BLOCK + 1] = {};
    bool hungUp = false;
    long failure = 0;
    // Output is taken as soon as it is there; the round length only bounds how late the time
    // limit is noticed.
    while (!hungUp && failure == 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd watched{fd, POLLIN, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(std::min<long long>(left, POLL_ROUND_MS)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            VX_LOG_RC('E', "poll", errno);
            failure = GLOBAL_ERROR_UNEXPECTED;
        } else if (ready > 0) {
            if (watched.revents & (POLLERR | POLLNVAL)) {
                failure = GLOBAL_ERROR_UNEXPECTED;
            } else if (watched.revents & POLLHUP) {
                while (readBlock(fd, out, buffer)) {
                }
                hungUp = true;
            } else if ((watched.revents & POLLIN) && !readBlock(fd, out, buffer)) {
                hungUp = true;  // end of output
            }
        }
    }
    (void)pipe.Close(AutoPipe::READ_END);
    if (failure != 0) {
        killAndReap(pid, loggedCommand);
        return failure;
    }
    // The command closed its output; it still has to end within the limit.
    if (hungUp && reapBy(pid, deadline)) return 0;
    VX_LOG_ERROR("External Command: \"%s\" has timed out.", loggedCommand.c_str());
    killAndReap(pid, loggedCommand);
    return GLOBAL_ERROR_UNEXPECTED;
}
