// CProcessApi: program launching with verification through one descriptor, waits with time
// limits and cancellation, termination, and the process table. Part of vpn/Common/IPC.
#include "IPC/CProcessApi.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "IO/CUniqueFd.h"
#include "IPC/CCEvent.h"
#include "IPC/CUnixImpersonate.h"
#include "IVerifyFileSignature.h"
#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "ResultCodes.h"
#include "Utility/CHModuleMgr.h"
#include "Utility/OsVersion.h"
#include "PlatformProcess.h"
#include "Utility/sysutils.h"

extern char** environ;

namespace {

constexpr int EXIT_PREPARATION_FAILED = 255;
constexpr int EXIT_NOT_FOUND = 238;
constexpr int EXIT_EXEC_FAILED = 239;
constexpr unsigned int POLL_INTERVAL_MS = 20;
constexpr unsigned int NO_TIME_LIMIT = 0xFFFFFFFF;
// Descriptors handed to a verified program are moved here in the child, above 0 to 2.
constexpr int CHILD_ARGUMENT_FD = 3;
constexpr int CHILD_PROGRAM_FD = 4;
// Before the fork they are kept at or above this number, so the moves cannot collide.
constexpr int PARENT_FD_FLOOR = 10;

constexpr const char* WEBKIT_NETWORKING_13 =
    "/System/Volumes/Preboot/Cryptexes/OS/System/Library/Frameworks/WebKit.framework/Versions/A/XPCServices/"
    "com.apple.WebKit.Networking.xpc/Contents/MacOS/com.apple.WebKit.Networking";
constexpr const char* WEBKIT_NETWORKING =
    "/System/Library/Frameworks/WebKit.framework/Versions/A/XPCServices/com.apple.WebKit.Networking.xpc/"
    "Contents/MacOS/com.apple.WebKit.Networking";
constexpr const char* QUARANTINE_LIBRARY = "/usr/lib/system/libquarantine.dylib";
constexpr const char* RESPONSIBILITY_FUNCTION = "responsibility_get_pid_responsible_for_pid";

using ResponsibleFunction = pid_t (*)(pid_t);

std::string errorText(int error)
{
    char buffer[256];
    return ::strerror_r(error, buffer, sizeof buffer);
}

int waitForever(pid_t pid, int* status)
{
    for (;;) {
        const pid_t done = ::waitpid(pid, status, 0);
        if (done >= 0 || errno != EINTR) return done;
    }
}

// The step at which a child gave up before its program ran.
enum class ChildStep : int { LIMIT = 1, FORK, USER, FOLDER, DESCRIPTOR, EXEC };

// What the child of a detached launch writes to its status pipe when it gives up. It is far
// below PIPE_BUF, so it arrives whole or not at all.
struct ChildFailure
{
    int step;
    int error;
};

// Everything the child needs, built before the fork: the child must not allocate.
struct ChildPlan
{
    std::vector<std::string> argumentTexts;
    std::vector<char*> argv;
    std::vector<std::string> environmentTexts;
    std::vector<char*> envp;
    std::vector<std::string> candidates;  // program paths to try in order (unverified launches)
    std::string workingDirectory;
    bool hasWorkingDirectory = false;
    bool switchUser = false;
    CUnixImpersonate::ResolvedUser user;
    bool detached = false;
    int programFd = -1;    // verified program, run with fexecve
    bool programIsScript = false;
    int argumentFd = -1;   // verified argument, handed over as CHILD_ARGUMENT_FD
    std::uint64_t fileSizeLimit = 0;  // 0: none
    // Detached launches: write end of the status pipe, close-on-exec and at or above
    // PARENT_FD_FLOOR; -1 otherwise.
    int statusFd = -1;
};

// Ends the child with exitCode. The program of a detached launch is not the caller's child, so
// its exit status reaches no one: that child first writes why it gave up to the status pipe.
// Only write and _exit: nothing here may allocate or take a lock after the fork.
[[noreturn]] void giveUp(int statusFd, ChildStep step, int error, int exitCode)
{
    if (statusFd >= 0) {
        const ChildFailure failure{static_cast<int>(step), error};
        while (::write(statusFd, &failure, sizeof failure) < 0 && errno == EINTR) {
        }
    }
    ::_exit(exitCode);
}

[[noreturn]] void runChild(const ChildPlan& plan)
{
    int statusFd = plan.statusFd;
    // The launching thread may block signals and the API ignores SIGPIPE; the program gets
    // the defaults.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    if (plan.fileSizeLimit != 0) {
        ::signal(SIGXFSZ, SIG_DFL);
        const struct rlimit limit{static_cast<rlim_t>(plan.fileSizeLimit), static_cast<rlim_t>(plan.fileSizeLimit)};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            giveUp(statusFd, ChildStep::LIMIT, errno, EXIT_PREPARATION_FAILED);
    }
    if (plan.detached) {
        const pid_t grandchild = ::fork();
        if (grandchild < 0) giveUp(statusFd, ChildStep::FORK, errno, EXIT_PREPARATION_FAILED);
        if (grandchild > 0) ::_exit(0);
        ::setsid();
    }
    if (plan.switchUser) {
        // The switch reports a result code; a refusal it detects itself leaves errno alone.
        errno = 0;
        if (CUnixImpersonate::BecomeResolvedUser(plan.user) != 0)
            giveUp(statusFd, ChildStep::USER, errno != 0 ? errno : EPERM, EXIT_PREPARATION_FAILED);
    }
    // A program started in another folder than asked would read and write the wrong files.
    if (plan.hasWorkingDirectory && ::chdir(plan.workingDirectory.c_str()) != 0)
        giveUp(statusFd, ChildStep::FOLDER, errno, EXIT_PREPARATION_FAILED);
    int firstToClose = 3;
    if (plan.argumentFd >= 0) {
        if (::dup2(plan.argumentFd, CHILD_ARGUMENT_FD) < 0)
            giveUp(statusFd, ChildStep::DESCRIPTOR, errno, EXIT_PREPARATION_FAILED);
        firstToClose = CHILD_ARGUMENT_FD + 1;
    }
    if (plan.programFd >= 0) {
        if (::dup2(plan.programFd, CHILD_PROGRAM_FD) < 0)
            giveUp(statusFd, ChildStep::DESCRIPTOR, errno, EXIT_PREPARATION_FAILED);
        // A script's interpreter reads it through the descriptor, so only then does it stay open.
        if (!plan.programIsScript) ::fcntl(CHILD_PROGRAM_FD, F_SETFD, FD_CLOEXEC);
        firstToClose = CHILD_PROGRAM_FD + 1;
    }
    // The status pipe takes the first number after the fixed ones, so the closing below spares
    // it; it stays close-on-exec, and the program never sees it.
    if (statusFd >= 0) {
        if (::dup2(statusFd, firstToClose) < 0 || ::fcntl(firstToClose, F_SETFD, FD_CLOEXEC) != 0)
            giveUp(statusFd, ChildStep::DESCRIPTOR, errno, EXIT_PREPARATION_FAILED);
        statusFd = firstToClose++;
    }
    vxplatform::CloseDescriptorsFrom(firstToClose);
    if (plan.argumentFd < 0 && plan.programFd >= 0) ::close(CHILD_ARGUMENT_FD);
    if (plan.programFd >= 0) {
        ::fexecve(CHILD_PROGRAM_FD, plan.argv.data(), plan.envp.data());
        const int error = errno;
        giveUp(statusFd, ChildStep::EXEC, error, error == ENOENT ? EXIT_NOT_FOUND : EXIT_EXEC_FAILED);
    }
    int error = ENOENT;
    for (const std::string& candidate : plan.candidates) {
        ::execve(candidate.c_str(), plan.argv.data(), plan.envp.data());
        // As execvp: a found but refused program is reported over later absent ones.
        if (errno != ENOENT && errno != ENOTDIR) error = errno;
    }
    giveUp(statusFd, ChildStep::EXEC, error, error == ENOENT ? EXIT_NOT_FOUND : EXIT_EXEC_FAILED);
}

// The status pipe of a detached launch, both ends close-on-exec from their creation: another
// thread that forks and runs a program meanwhile must not carry the write end off, or the read
// would wait for that program. The write end is moved to PARENT_FD_FLOOR or above, clear of the
// child's fixed descriptors. 0 or PROCESS_API_ERROR_UNKNOWN (logged).
long openStatusPipe(CUniqueFd& readEnd, CUniqueFd& writeEnd)
{
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        VX_LOG_RC('E', "pipe2", errno);
        return PROCESS_API_ERROR_UNKNOWN;
    }
    readEnd.reset(ends[0]);
    const CUniqueFd created(ends[1]);
    writeEnd.reset(::fcntl(created.get(), F_DUPFD_CLOEXEC, PARENT_FD_FLOOR));
    if (!writeEnd.valid()) {
        VX_LOG_RC('E', "fcntl", errno);
        return PROCESS_API_ERROR_UNKNOWN;
    }
    return 0;
}

// The launcher's code for a child that gave up at step with the error number error.
long childFailureCode(ChildStep step, int error)
{
    if (error == ENOMEM) return PROCESS_API_ERROR_OUT_OF_MEMORY;
    switch (step) {
    case ChildStep::USER:
        return PROCESS_API_ERROR_INSUFFICIENT_PRIVILEGE;
    case ChildStep::FOLDER:
        return PROCESS_API_ERROR_PATHNOTFOUND;
    case ChildStep::EXEC:
        if (error == ENOENT || error == ENOTDIR) return PROCESS_API_ERROR_FILENOTFOUND;
        if (error == EACCES || error == EPERM) return PROCESS_API_ERROR_INSUFFICIENT_PRIVILEGE;
        return PROCESS_API_ERROR_UNKNOWN;
    default:
        return PROCESS_API_ERROR_UNKNOWN;
    }
}

const char* childStepFunction(ChildStep step, bool verified)
{
    switch (step) {
    case ChildStep::LIMIT:
        return "setrlimit";
    case ChildStep::FORK:
        return "fork";
    case ChildStep::USER:
        return "CUnixImpersonate::BecomeResolvedUser";
    case ChildStep::FOLDER:
        return "chdir";
    case ChildStep::DESCRIPTOR:
        return "dup2";
    case ChildStep::EXEC:
        return verified ? "fexecve" : "execve";
    }
    return "?";
}

// Reads the status pipe of a detached launch to its end. The write ends close when the
// program starts (close-on-exec) or its child gives up, so the read ends once the launch is
// decided. 0 when the program runs; otherwise the code of why it did not (logged).
long readChildStatus(int readEnd, const std::string& programPath, bool verified)
{
    ChildFailure failure{};
    std::size_t received = 0;
    while (received < sizeof failure) {
        const ssize_t count = ::read(readEnd, reinterpret_cast<char*>(&failure) + received, sizeof failure - received);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            VX_LOG_RC_MSG('E', "read", errno, "status of the detached launch of %s",
                          LogSafeText::Escape(programPath).c_str());
            return PROCESS_API_ERROR_UNKNOWN;
        }
        if (count == 0) break;
        received += static_cast<std::size_t>(count);
    }
    if (received == 0) return 0;
    if (received < sizeof failure || failure.step < static_cast<int>(ChildStep::LIMIT) ||
        failure.step > static_cast<int>(ChildStep::EXEC)) {
        VX_LOG_ERROR("Unreadable status (%zu bytes) from the detached launch of %s", received,
                     LogSafeText::Escape(programPath).c_str());
        return PROCESS_API_ERROR_UNKNOWN;
    }
    const auto step = static_cast<ChildStep>(failure.step);
    VX_LOG_RC_MSG('E', childStepFunction(step, verified), failure.error, "The detached launch of %s failed",
                  LogSafeText::Escape(programPath).c_str());
    return childFailureCode(step, failure.error);
}

// The value of NAME in a "NAME=value" list, or null.
const char* findVariable(const std::vector<std::string>& entries, const std::string& name)
{
    for (const std::string& entry : entries)
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=')
            return entry.c_str() + name.size() + 1;
    return nullptr;
}

// Opens a file to verify: an absolute path, no symlink at its end, a regular file. The
// descriptor holds the file, not its bytes: only a file that no one but root or the caller can
// change is taken, so what was verified is what runs. The descriptor is moved above
// PARENT_FD_FLOOR. 0, PROCESS_API_ERROR_BAD_PARAMETER or PROCESS_API_ERROR_INTEGRITY_CHECK_FAILED
// (logged).
long openVerifiedFile(const std::string& path, CUniqueFd& fd)
{
    if (path.empty() || path[0] != '/') {
        VX_LOG_ERROR("A verified launch needs an absolute path: %s", LogSafeText::Escape(path).c_str());
        return PROCESS_API_ERROR_BAD_PARAMETER;
    }
    CUniqueFd opened(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info{};
    if (!opened.valid() || ::fstat(opened.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        VX_LOG_RC_MSG('E', "open", opened.valid() ? EINVAL : errno, "%s", LogSafeText::Escape(path).c_str());
        return PROCESS_API_ERROR_BAD_PARAMETER;
    }
    if ((info.st_uid != 0 && info.st_uid != ::geteuid()) || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        VX_LOG_RC_MSG('E', "fstat", PROCESS_API_ERROR_INTEGRITY_CHECK_FAILED,
                      "Refusing to verify %s: owned by uid %lu with mode %04o; only a file of root or of uid %lu "
                      "that no group or other user can write is launched",
                      LogSafeText::Escape(path).c_str(), static_cast<unsigned long>(info.st_uid),
                      static_cast<unsigned int>(info.st_mode & 07777), static_cast<unsigned long>(::geteuid()));
        return PROCESS_API_ERROR_INTEGRITY_CHECK_FAILED;
    }
    fd.reset(::fcntl(opened.get(), F_DUPFD_CLOEXEC, PARENT_FD_FLOOR));
    if (!fd.valid()) {
        VX_LOG_RC('E', "fcntl", errno);
        return PROCESS_API_ERROR_UNKNOWN;
    }
    return 0;
}

bool startsWithShebang(int fd)
{
    char head[2] = {};
    return ::pread(fd, head, sizeof head, 0) == 2 && head[0] == '#' && head[1] == '!';
}

// Loads the responsibility function; 0 or the loader's code (logged).
long loadResponsibility(CHModuleMgr& module, ResponsibleFunction& function)
{
    if (const long rc = module.STLoadLibrary(QUARANTINE_LIBRARY, false); rc != 0) {
        VX_LOG_RC('E', "CHModuleMgr::STLoadLibrary", rc);
        return rc;
    }
    void* address = nullptr;
    if (const long rc = module.STGetProcAddress(address, RESPONSIBILITY_FUNCTION, false); rc != 0) {
        VX_LOG_RC('E', "CHModuleMgr::STGetProcAddress", rc);
        return rc;
    }
    function = reinterpret_cast<ResponsibleFunction>(address);
    return 0;
}

// The process table as an owned block; 0 or an errno value.
struct ProcessTable
{
    kinfo_proc* records = nullptr;
    std::size_t count = 0;
    ~ProcessTable() { std::free(records); }
    int Read() { return GetBSDProcessList(&records, &count); }
    const kinfo_proc* begin() const { return records; }
    const kinfo_proc* end() const { return records + count; }
};

const char* webKitServicePath() { return IsOS_MacOS_13_OrGreater() ? WEBKIT_NETWORKING_13 : WEBKIT_NETWORKING; }

// A record whose command name occurs in path and whose executable is exactly path.
bool runsExecutable(const kinfo_proc& record, const char* path)
{
    if (record.command[0] == '\0' || std::strstr(path, record.command) == nullptr) return false;
    std::string executable;
    return vxplatform::ProcessExecutablePath(record.pid, executable) == 0 && executable == path;
}

// The process responsible for record's, or -1 when the lookup failed (logged).
pid_t responsibleFor(ResponsibleFunction function, const kinfo_proc& record, const char* path)
{
    const pid_t responsible = function(record.pid);
    if (responsible < 1) {
        const int error = errno;
        VX_LOG_WARNING("Couldn't get the process responsible for WebKit process with path %s and PID %d[%d-%s]",
                       path, record.pid, error, errorText(error).c_str());
        return -1;
    }
    return responsible;
}

}  // namespace

long CProcessApi::SetVerifyFileSignature(IVerifyFileSignature* verifier)
{
    if (verifier == nullptr) return PROCESS_API_ERROR_BAD_PARAMETER;
    m_verifier = verifier;
    return 0;
}

long CProcessApi::Launch(ProcessAttributes& attributes, const char* program, ...)
{
    std::vector<const char*> arguments;
    if (program != nullptr) {
        arguments.push_back(program);
        va_list list;
        va_start(list, program);
        while (const char* argument = va_arg(list, const char*)) arguments.push_back(argument);
        va_end(list);
    }
    return Launch(attributes, arguments);
}

long CProcessApi::Launch(ProcessAttributes& attributes, const std::vector<const char*>& arguments)
{
    attributes.processId = 0;
    if (arguments.empty() || arguments[0] == nullptr) return PROCESS_API_ERROR_BAD_PARAMETER;

    ChildPlan plan;
    for (const char* argument : arguments) {
        if (argument == nullptr) break;
        plan.argumentTexts.emplace_back(argument);
    }
    std::string programPath = attributes.programDirectory != nullptr ? attributes.programDirectory : "";
    if (!programPath.empty() && programPath.back() != '/') programPath += '/';
    programPath += plan.argumentTexts[0];

    // Who the child becomes is settled here: an empty user name must never mean "the caller".
    if (attributes.runAsUser) {
        if (attributes.userName == nullptr || *attributes.userName == '\0') {
            VX_LOG_ERROR("Refusing to run %s as another user without a user name.",
                         LogSafeText::Escape(programPath).c_str());
            return PROCESS_API_ERROR_BAD_PARAMETER;
        }
        if (const long rc = CUnixImpersonate::ResolveUser(attributes.userName, plan.user); rc != 0) {
            VX_LOG_RC('E', "CUnixImpersonate::ResolveUser", rc);
            return rc;
        }
        plan.switchUser = true;
    }

    if (!plan.switchUser)
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) plan.environmentTexts.emplace_back(*entry);
    for (const char* const* entry = attributes.environment; entry != nullptr && *entry != nullptr; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        if (equals == nullptr || equals == *entry) {
            VX_LOG_ERROR("Invalid environment entry for %s", LogSafeText::Escape(programPath).c_str());
            return PROCESS_API_ERROR_BAD_PARAMETER;
        }
        const std::string name(*entry, static_cast<std::size_t>(equals - *entry));
        bool replaced = false;
        for (std::string& existing : plan.environmentTexts) {
            if (existing.compare(0, name.size() + 1, name + "=") == 0) {
                existing = *entry;
                replaced = true;
                break;
            }
        }
        if (!replaced) plan.environmentTexts.emplace_back(*entry);
    }

    CUniqueFd programFd, argumentFd;
    if (attributes.verifySignature) {
        if (m_verifier == nullptr) return PROCESS_API_ERROR_BAD_HANDLE;
        if (const long rc = openVerifiedFile(programPath, programFd); rc != 0) return rc;
        plan.programFd = programFd.get();
        plan.programIsScript = startsWithShebang(programFd.get());
        int verifiedFd = programFd.get();
        const std::size_t index = attributes.verifiedArgumentIndex;
        if (index != 0 && index < plan.argumentTexts.size()) {
            if (const long rc = openVerifiedFile(plan.argumentTexts[index], argumentFd); rc != 0) return rc;
            plan.argumentFd = argumentFd.get();
            verifiedFd = argumentFd.get();
            // The program reads the verified file through the descriptor, not by its name.
            plan.argumentTexts[index] = vxplatform::DescriptorPath(CHILD_ARGUMENT_FD);
        }
        std::vector<std::string> signers;
        if (attributes.primaryExpectedSigner != nullptr) signers.emplace_back(attributes.primaryExpectedSigner);
        if (attributes.secondaryExpectedSigner != nullptr) signers.emplace_back(attributes.secondaryExpectedSigner);
        const std::string verifiedPath = vxplatform::DescriptorPath(verifiedFd);
        if (const long rc = m_verifier->IsValid(verifiedPath.c_str(), signers, attributes.killDate,
                                                attributes.signingIdentifier, attributes.version);
            rc != 0) {
            VX_LOG_RC('E', "VerifyFileSignature IsValid", rc);
            return rc;
        }
    } else if (programPath.find('/') != std::string::npos) {
        plan.candidates.push_back(programPath);
    } else {
        const char* path = findVariable(plan.environmentTexts, "PATH");
        if (path == nullptr) path = ::getenv("PATH");
        const std::string directories = path != nullptr && *path != '\0' ? path : "/bin:/usr/bin";
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = directories.find(':', start);
            std::string directory = directories.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (directory.empty()) directory = ".";
            plan.candidates.push_back(directory + "/" + programPath);
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }

    for (std::string& text : plan.argumentTexts) plan.argv.push_back(text.data());
    plan.argv.push_back(nullptr);
    for (std::string& text : plan.environmentTexts) plan.envp.push_back(text.data());
    plan.envp.push_back(nullptr);
    if (attributes.workingDirectory != nullptr) {
        struct stat folder{};
        if (::stat(attributes.workingDirectory, &folder) != 0 || !S_ISDIR(folder.st_mode)) {
            VX_LOG_RC_MSG('E', "stat", PROCESS_API_ERROR_PATHNOTFOUND, "No working folder %s for %s",
                          LogSafeText::Escape(attributes.workingDirectory).c_str(),
                          LogSafeText::Escape(programPath).c_str());
            return PROCESS_API_ERROR_PATHNOTFOUND;
        }
        plan.workingDirectory = attributes.workingDirectory;
        plan.hasWorkingDirectory = true;
    }
    plan.detached = attributes.detached;
    plan.fileSizeLimit = attributes.fileSizeLimitBytes;
    CUniqueFd statusRead, statusWrite;
    if (attributes.detached) {
        if (const long rc = openStatusPipe(statusRead, statusWrite); rc != 0) return rc;
        plan.statusFd = statusWrite.get();
    }

    const pid_t pid = ::fork();
    if (pid < 0) {
        VX_LOG_RC('E', "fork", errno);
        return PROCESS_API_ERROR_UNKNOWN;
    }
    if (pid == 0) runChild(plan);

    if (!attributes.detached) {
        attributes.processId = pid;
        return 0;
    }
    // Only the children hold the write end now; the read below ends when theirs are closed.
    statusWrite.reset();
    if (waitForever(pid, nullptr) != pid) VX_LOG_RC('E', "waitpid", errno);
    attributes.processId = 0;
    return readChildStatus(statusRead.get(), programPath, attributes.verifySignature);
}

long CProcessApi::WaitForProcess(int pid, unsigned int& exitCode, CCEvent* cancel, bool, unsigned int timeLimitMs)
{
    if (pid <= 0) return PROCESS_API_ERROR_BAD_PARAMETER;
    exitCode = 1;
    int status = -1;
    if (cancel == nullptr && timeLimitMs == NO_TIME_LIMIT) {
        if (waitForever(pid, &status) < 0) return PROCESS_API_ERROR_UNKNOWN;
    } else {
        {
            std::lock_guard<std::mutex> guard(m_waitLock);
            m_waitStart = GetCurrentTimeMillis();
        }
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(m_waitLock);
                if (!m_timeLimitSuspended && GetCurrentTimeMillis() - m_waitStart >= timeLimitMs) break;
            }
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done < 0) {
                if (errno == EINTR) continue;
                const int error = errno;
                VX_LOG_ERROR("waitpid failed: %s", errorText(error).c_str());
                return PROCESS_API_ERROR_UNKNOWN;
            }
            if (done == pid) break;
            if (cancel == nullptr) {
                ::usleep(POLL_INTERVAL_MS * 1000);
                continue;
            }
            const long rc = cancel->WaitEvent(POLL_INTERVAL_MS, false);
            if (rc == EVENT_ERROR_WAIT_TIMEOUT) continue;
            return rc == 0 ? PROCESS_API_ERROR_WAIT_INTERRUPTED : PROCESS_API_ERROR_UNKNOWN;
        }
    }
    if ((status & 0x7F) != 0) return PROCESS_API_ERROR_WAIT_TIMEOUT;
    exitCode = static_cast<unsigned int>((status >> 8) & 0xFF);
    return 0;
}

void CProcessApi::ResetWaitTimer(bool suspend)
{
    std::lock_guard<std::mutex> guard(m_waitLock);
    m_timeLimitSuspended = suspend;
    m_waitStart = GetCurrentTimeMillis();
}

long CProcessApi::Terminate(int pid)
{
    if (pid <= 0 || ::kill(pid, SIGTERM) != 0) return PROCESS_API_ERROR_UNKNOWN;
    (void)waitForever(pid, nullptr);
    return 0;
}

long CProcessApi::IsRunning(int pid)
{
    if (pid <= 0) return PROCESS_API_ERROR_UNKNOWN;
    const pid_t done = ::waitpid(pid, nullptr, WNOHANG);
    if (done == 0) return 0;
    return done == pid ? PROCESS_API_ERROR_NOTRUNNING : PROCESS_API_ERROR_UNKNOWN;
}

int CProcessApi::GetCurrentProcessId() { return static_cast<int>(::getpid()); }

long CProcessApi::SetThreadPriority(int& priority)
{
    errno = 0;
    const int previous = ::getpriority(PRIO_PROCESS, 0);
    if (previous == -1) {
        VX_LOG_RC('W', "getpriority", errno);
        return PROCESS_API_ERROR_GET_THREAD_PRIORITY_FAILED;
    }
    if (::setpriority(PRIO_PROCESS, 0, priority) < 0) {
        VX_LOG_RC('W', "setpriority", errno);
        return PROCESS_API_ERROR_SET_THREAD_PRIORITY_FAILED;
    }
    priority = previous;
    return 0;
}

bool CProcessApi::GetProcessInfo(kinfo_proc** info, int pid)
{
    if (info == nullptr) return false;
    *info = nullptr;
    auto* record = static_cast<kinfo_proc*>(std::calloc(1, sizeof(kinfo_proc)));
    if (record == nullptr) return false;
    if (GetBSDProcessRecord(pid, *record) != 0) {
        std::free(record);
        return false;
    }
    *info = record;
    return true;
}

long CProcessApi::GetProcessPathName(int pid, char* buffer, int size)
{
    if (buffer == nullptr || size <= 0) return PROCESS_API_ERROR_BAD_PARAMETER;
    kinfo_proc record;
    if (GetBSDProcessRecord(pid, record) != 0) return PROCESS_API_ERROR_PROCESS_NOT_FOUND;
    const std::size_t length = std::min(std::strlen(record.command), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, record.command, length);
    buffer[length] = '\0';
    return 0;
}

bool CProcessApi::ProcessIsAlive(int pid)
{
    kinfo_proc record;
    if (GetBSDProcessRecord(pid, record) != 0) return false;
    return record.state >= 1 && record.state <= 3;
}

int CProcessApi::GetWebKitProcessForBrowser(int browserPid)
{
    const char* service = webKitServicePath();
    CHModuleMgr module;
    ResponsibleFunction responsible = nullptr;
    if (loadResponsibility(module, responsible) != 0) return 0;
    ProcessTable table;
    if (const int error = table.Read(); error != 0) {
        VX_LOG_RC('E', "GetBSDProcessList", error);
        return 0;
    }
    for (const auto& record : table) {
        if (!runsExecutable(record, service)) continue;
        const pid_t owner = responsibleFor(responsible, record, service);
        if (owner == browserPid || owner == ::getpid()) return record.pid;
    }
    return 0;
}

long CProcessApi::TerminateBrowserWithWebKitProcess(const char* browserPath, unsigned long& killedCount,
                                                    unsigned long& sparedCount)
{
    killedCount = 0;
    sparedCount = 0;
    if (browserPath == nullptr) return PROCESS_API_ERROR_BAD_PARAMETER;
    CHModuleMgr module;
    ResponsibleFunction responsible = nullptr;
    if (const long rc = loadResponsibility(module, responsible); rc != 0) return rc;
    ProcessTable table;
    if (const int error = table.Read(); error != 0) {
        VX_LOG_RC('E', "GetBSDProcessList", error);
        return PROCESS_API_ERROR_ENUM_FAILED;
    }
    const char* service = webKitServicePath();
    long result = 0;
    for (const auto& browser : table) {
        if (browser.pid <= 0 || !runsExecutable(browser, browserPath)) continue;
        bool served = false;
        for (const auto& candidate : table) {
            if (!runsExecutable(candidate, service)) continue;
            if (responsibleFor(responsible, candidate, service) == browser.pid) {
                served = true;
                break;
            }
        }
        if (!served) {
            ++sparedCount;
            continue;
        }
        if (::kill(browser.pid, SIGKILL) == 0) {
            (void)waitForever(browser.pid, nullptr);
            ++killedCount;
        } else {
            VX_LOG_RC_MSG('E', "kill", errno, "browser process with PID %d", browser.pid);
            result = PROCESS_API_ERROR_TERMINATE_FAILED;
        }
    }
    return result;
}

long CProcessApi::TerminateProcessByName(const char* path, unsigned long& killedCount, unsigned long minimumAgeMs,
                                         unsigned long* youngestAgeMs)
{
    killedCount = 0;
    if (youngestAgeMs != nullptr) *youngestAgeMs = 0;
    if (path == nullptr) return PROCESS_API_ERROR_BAD_PARAMETER;
    ProcessTable table;
    if (const int error = table.Read(); error != 0) {
        VX_LOG_RC('E', "GetBSDProcessList", error);
        return PROCESS_API_ERROR_ENUM_FAILED;
    }
    const std::int64_t now = minimumAgeMs != 0 ? GetCurrentTimeMicroseconds() : 0;
    long result = 0;
    for (const auto& record : table) {
        // Never this process, even when it runs the same executable.
        if (record.pid <= 0 || record.pid == ::getpid()) continue;
        std::string executable;
        if (vxplatform::ProcessExecutablePath(record.pid, executable) != 0 || executable != path) continue;
        if (minimumAgeMs != 0) {
            const std::int64_t start = record.startSeconds * 1000000 + record.startMicroseconds;
            const unsigned long age = now > start ? static_cast<unsigned long>((now - start) / 1000) : 0;
            if (age < minimumAgeMs) {
                if (youngestAgeMs != nullptr && (*youngestAgeMs == 0 || age < *youngestAgeMs)) *youngestAgeMs = age;
                continue;
            }
        }
        if (::kill(record.pid, SIGKILL) == 0) {
            (void)waitForever(record.pid, nullptr);
            ++killedCount;
        } else {
            VX_LOG_RC('E', "kill", errno);
            result = PROCESS_API_ERROR_TERMINATE_FAILED;
        }
    }
    return result;
}
