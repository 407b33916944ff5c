// CProcessApi: launches programs (optionally verified, as another user, detached), waits for
// them with a time limit or a cancel event, terminates them and reads the process table.
// Part of vpn/Common/IPC.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "Utility/sysutils.h"

class CCEvent;
class IVerifyFileSignature;

// Every caller makes its own object for one launch and its wait. One thread waits while another
// may call ResetWaitTimer; the wait clock and the suspension flag are guarded by m_waitLock.
// Launch takes no lock; the static operations keep no state.
//
// Children inherit no descriptor of the caller beyond 0 to 2: everything the child needs
// (program path, arguments, environment, user and groups) is prepared before fork, and the
// child only calls async-signal-safe functions. A failure after the fork shows as the child's
// exit status: 255 preparation failed, 238 program not found, 239 it could not be run. A
// detached program's exit status reaches no one, so there the failure is Launch's result.
class CProcessApi
{
public:
    // Signatures made before this point in time (2017-01-01 UTC) are refused.
    static constexpr std::uint64_t DEFAULT_KILL_DATE = 1483228800;

    // Launch attributes; every text is borrowed until Launch returns.
    struct ProcessAttributes
    {
        // With a user name: the child becomes that user for good and starts from an empty
        // environment. Without one the launch is refused.
        bool runAsUser = false;
        const char* programDirectory = nullptr;  // prepended to the first argument
        // Must be an existing folder (PROCESS_API_ERROR_PATHNOTFOUND); a child that cannot
        // enter it exits with 255 before the program runs.
        const char* workingDirectory = nullptr;
        // Verify the program (or one argument) before forking. The path must be absolute; the
        // file is opened once without following symlinks, must belong to root or the caller
        // and be writable by neither group nor others (PROCESS_API_ERROR_INTEGRITY_CHECK_FAILED),
        // is verified through that descriptor, and exactly that file is run (or handed over).
        bool verifySignature = false;
        const char* userName = nullptr;
        const char* const* environment = nullptr;  // null-terminated "NAME=value" entries
        // Run the program through a second fork, as no child of the caller. Launch returns once
        // it runs, or with why it could not: PROCESS_API_ERROR_FILENOTFOUND (no such program),
        // PROCESS_API_ERROR_INSUFFICIENT_PRIVILEGE (exec or user switch refused),
        // PROCESS_API_ERROR_PATHNOTFOUND (working folder not entered),
        // PROCESS_API_ERROR_OUT_OF_MEMORY or PROCESS_API_ERROR_UNKNOWN (logged).
        bool detached = false;
        const char* secondaryExpectedSigner = nullptr;
        const char* primaryExpectedSigner = nullptr;
        const char* signingIdentifier = nullptr;
        std::uint64_t killDate = DEFAULT_KILL_DATE;
        const char* version = nullptr;
        std::uint32_t verifiedArgumentIndex = 0;  // 0: the program itself
        // 0: no limit. Otherwise no file the child writes may grow past this many bytes: a
        // write beyond it ends the child by SIGXFSZ, which its wait reports as a signal's end.
        std::uint64_t fileSizeLimitBytes = 0;
        std::int32_t processId = 0;               // output; 0 for a detached launch
    };

    CProcessApi() = default;
    virtual ~CProcessApi() = default;
    CProcessApi(const CProcessApi&) = delete;
    CProcessApi& operator=(const CProcessApi&) = delete;

    // The verifier is borrowed; PROCESS_API_ERROR_BAD_PARAMETER for null (the old one stays).
    [[nodiscard]] long SetVerifyFileSignature(IVerifyFileSignature* verifier);
    // program and the const char* arguments after it, up to the first null.
    [[nodiscard]] virtual long Launch(ProcessAttributes& attributes, const char* program, ...);
    [[nodiscard]] virtual long Launch(ProcessAttributes& attributes, const std::vector<const char*>& arguments);

    // Waits for the child; 0 with its exit code, PROCESS_API_ERROR_WAIT_INTERRUPTED when cancel
    // is signalled, PROCESS_API_ERROR_WAIT_TIMEOUT when the limit runs out or a signal ended it.
    // timeLimitMs 0xFFFFFFFF means no limit; the flag is not used.
    [[nodiscard]] long WaitForProcess(int pid, unsigned int& exitCode, CCEvent* cancel, bool unused,
                                      unsigned int timeLimitMs);
    // Restarts the running wait's clock and suspends (or resumes) its time limit.
    void ResetWaitTimer(bool suspend);
    // SIGTERM, then a wait without limit.
    [[nodiscard]] long Terminate(int pid);
    // 0 while the child runs, PROCESS_API_ERROR_NOTRUNNING (reaped) when it has ended.
    [[nodiscard]] long IsRunning(int pid);

    static int GetCurrentProcessId();
    [[nodiscard]] static long SetThreadPriority(int& priority);
    // A new record (release with free) of one process; false when there is none.
    static bool GetProcessInfo(kinfo_proc** info, int pid);
    // The short command name, cut to size - 1 bytes; PROCESS_API_ERROR_PROCESS_NOT_FOUND.
    [[nodiscard]] static long GetProcessPathName(int pid, char* buffer, int size);
    // True for a process being created, runnable or sleeping.
    static bool ProcessIsAlive(int pid);
    static int GetWebKitProcessForBrowser(int browserPid);
    [[nodiscard]] static long TerminateBrowserWithWebKitProcess(const char* browserPath, unsigned long& killedCount,
                                                                unsigned long& sparedCount);
    // Kills every process (but this one) running the executable path, sparing those younger
    // than minimumAgeMs; youngestAgeMs (may be null) receives the youngest spared age.
    [[nodiscard]] static long TerminateProcessByName(const char* path, unsigned long& killedCount,
                                                     unsigned long minimumAgeMs, unsigned long* youngestAgeMs);

private:
    IVerifyFileSignature* m_verifier = nullptr;
    std::mutex m_waitLock;
    std::uint32_t m_waitStart = 0;
    bool m_timeLimitSuspended = false;
};
