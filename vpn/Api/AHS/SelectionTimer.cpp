// CSelectionTimer: the selection run's one-shot timer on its own thread.
// Part of headend selection in vpn/Api/AHS.
#include "AHS/SelectionTimer.h"

#include <chrono>

#include "Logging/CAppLog.h"
#include "ResultCodes.h"

// Only stores the callback, its context and its parameter; no thread runs until StartTimer.
CSelectionTimer::CSelectionTimer(Callback callback, void* context, unsigned long parameter)
    : m_callback(callback), m_context(context), m_parameter(parameter)
{
}

CSelectionTimer::~CSelectionTimer()
{
    // Stopping first wakes a Run still waiting, so the join below returns at once instead of after
    // the full duration.
    StopTimer();
    unsigned int exitCode = 0;
    (void)WaitForCompletion(exitCode);
}

long CSelectionTimer::StartTimer(std::uint64_t ms)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_started) return GLOBAL_ERROR_ALREADY_INITIALIZED;
        m_started = true;
        m_durationMs = ms;
    }
    const long rc = Start();
    if (rc != 0) VX_LOG_RC('E', "CThread::Start", rc);
    return rc;
}

void CSelectionTimer::StopTimer()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopped = true;
    }
    m_wake.notify_all();
}

long CSelectionTimer::Run()
{
    std::unique_lock<std::mutex> guard(m_lock);
    // The duration counts from when the thread begins Run, on the steady clock, so wall-clock
    // changes do not move it.
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_durationMs);
    // The predicate is checked on every wake, so a spurious wake keeps waiting; true means
    // StopTimer came before the due time, and no callback runs.
    if (m_wake.wait_until(guard, due, [this] { return m_stopped; })) return 0;
    m_stopped = true;
    // The callback runs without m_lock, so it may call StopTimer itself without deadlocking.
    guard.unlock();
    if (m_callback != nullptr) m_callback(m_context, m_parameter);
    return 0;
}
