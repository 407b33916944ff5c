// CScriptThread: launches one user script and waits for it on a thread of its own.
// Part of the user scripts in vpn/Api/Scripting.
#include "Scripting/CScriptThread.h"

#include <vector>

#include "IPC/CProcessApi.h"
#include "Logging/CAppLog.h"
#include "Logging/CLoggingMessages.h"
#include "ResultCodes.h"

// result is zeroed first because the event constructor reports only through it. On failure the
// event is dropped, so a later Release skips signalling.
CScriptThread::CScriptThread(long& result, const std::string& directory, const std::string& name,
                             bool terminateOnInterrupt)
    : m_directory(directory), m_name(name), m_terminateOnInterrupt(terminateOnInterrupt)
{
    result = 0;
    m_interruptEvent = std::make_unique<CCEvent>(result, -1, CCEvent::EVENT_HANDLE_NONE, "Script Interrupt Event");
    if (result != 0) {
        VX_LOG_RC('E', "CCEvent::CCEvent", result);
        m_interruptEvent.reset();
    }
}

// Release with abandon set clears the terminate flag before it signals. The abandoned pid comes
// back into a local here.
CScriptThread::~CScriptThread()
{
    int abandoned = 0;
    const long rc = Release(abandoned, true);
    if (rc != 0) VX_LOG_RC('E', "CScriptThread::Release", rc);
}

long CScriptThread::Run()
{
    const std::string script = path();
    CAppLog::LogMessage(MID_MXRAPI_SCRIPT_LAUNCH, script.c_str());

    // The script runs as a program of its own, by path and without a shell, so nothing in its
    // name is ever interpreted.
    CProcessApi process;
    // attributes carries the working directory into Launch and brings the new process id back out
    // of it.
    CProcessApi::ProcessAttributes attributes;
    attributes.workingDirectory = m_directory.c_str();
    const std::vector<const char*> arguments{script.c_str()};
    long rc = process.Launch(attributes, arguments);
    if (rc != 0) {
        VX_LOG_RC('E', "CProcessApi::Launch", rc);
        return rc;
    }
    const int pid = attributes.processId;
    unsigned int exitCode = 0;
    // This thread blocks until the process exits or the interrupt event is set. Setting that event
    // is how Release, on an API thread, ends the wait.
    rc = process.WaitForProcess(pid, exitCode, m_interruptEvent.get(), false, 0xFFFFFFFFU);
    if (rc == 0) {
        CAppLog::LogMessage(MID_MXRAPI_SCRIPT_EXIT, script.c_str(), static_cast<int>(exitCode));
        return 0;
    }
    if (rc != PROCESS_API_ERROR_WAIT_INTERRUPTED) {
        VX_LOG_RC('E', "CProcessApi::WaitForProcess", rc);
        return rc;
    }
    // The flag is read only after the wait has ended. A Release with abandon set clears it before
    // signalling, so the script is left running even though the manager created this thread with
    // terminate set.
    if (m_terminateOnInterrupt.load()) {
        CAppLog::LogMessage(MID_MXRAPI_SCRIPT_TERMINATE, script.c_str());
        const long killRc = process.Terminate(pid);
        if (killRc != 0) VX_LOG_RC('E', "CProcessApi::Terminate", killRc);
    } else {
        CAppLog::LogMessage(MID_MXRAPI_SCRIPT_ABANDON, script.c_str());
        // Stored for Release to hand out. Release reads it only after WaitForCompletion returns,
        // so this thread has finished writing it.
        m_abandonedPid = pid;
    }
    return SCRIPTTHREAD_ERROR_INTERRUPT_EVENT_SET;
}

long CScriptThread::Release(int& abandonedPid, bool abandon)
{
    // Zeroed first, so every early return hands the caller no pid.
    abandonedPid = 0;
    // The flag must be cleared before the event is set. In the other order, Run could still see
    // the old value and terminate the script.
    if (abandon) m_terminateOnInterrupt.store(false);
    if (m_interruptEvent) (void)m_interruptEvent->SetEvent();
    unsigned int exitCode = 0;
    const long rc = WaitForCompletion(exitCode);
    // THREAD_ERROR_INVALID_STATE is treated like success, so the pid is still handed out and 0
    // returned.
    if (rc != 0 && rc != THREAD_ERROR_INVALID_STATE) {
        VX_LOG_RC('E', "CThread::WaitForCompletion", rc);
        return rc;
    }
    abandonedPid = m_abandonedPid;
    // Cleared so that a second Release does not report the same pid again.
    m_abandonedPid = 0;
    return 0;
}
