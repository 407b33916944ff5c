// CScriptThread: the thread that launches one user script and waits for its process, so that
// no API thread ever waits for a script. Part of the user scripts in vpn/Api/Scripting.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "IPC/CCEvent.h"
#include "Utility/CThread.h"

// Created, started, released and destroyed by the scripting manager under its lock; Run executes
// on the thread of its own and never takes that lock, so a Release waiting for it ends promptly.
// The terminate flag is the only member both threads touch while the script runs.
class CScriptThread : private CThread
{
public:
    // The thread is not started. result: the interrupt event's construction result; on failure
    // the object must be destroyed without being started.
    CScriptThread(long& result, const std::string& directory, const std::string& name, bool terminateOnInterrupt);
    // A script still running is abandoned, never terminated.
    ~CScriptThread() override;
    CScriptThread(const CScriptThread&) = delete;
    CScriptThread& operator=(const CScriptThread&) = delete;

    using CThread::Start;

    // The thread's body: launches directory/name with directory as the working directory and
    // waits without limit until it exits or the interrupt event ends the wait. 0 when the script
    // exited, SCRIPTTHREAD_ERROR_INTERRUPT_EVENT_SET when interrupted, else the failure's code.
    long Run() override;

    // Interrupts the wait (clearing the terminate flag first when abandon), waits for the thread
    // and hands out the process id of an abandoned script (0 when none). 0, or the join's code.
    [[nodiscard]] long Release(int& abandonedPid, bool abandon);

private:
    std::string path() const { return m_directory + "/" + m_name; }

    std::string m_directory;
    std::string m_name;
    std::atomic<bool> m_terminateOnInterrupt;
    std::unique_ptr<CCEvent> m_interruptEvent;
    int m_abandonedPid = 0;
};
