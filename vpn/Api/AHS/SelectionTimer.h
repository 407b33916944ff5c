// CSelectionTimer: the one-shot timer of a headend-selection run, which fires on a thread of
// its own. Part of headend selection in vpn/Api/AHS.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "Utility/CThread.h"

// The timer list of an event loop belongs to the thread that services it, so a run on another
// thread cannot start or stop a timer there; this timer waits on its own thread instead.
// StartTimer belongs to the owner; StopTimer may come from any thread, the callback's own
// included, and never waits for the callback. The destructor stops the timer and waits for its
// thread, so it must not run on that thread nor while the callback waits for a lock its caller
// holds.
class CSelectionTimer : public CThread
{
public:
    using Callback = void (*)(void* context, unsigned long parameter);

    CSelectionTimer(Callback callback, void* context, unsigned long parameter);
    ~CSelectionTimer() override;
    CSelectionTimer(const CSelectionTimer&) = delete;
    CSelectionTimer& operator=(const CSelectionTimer&) = delete;

    // Fires the callback once, ms from now, unless stopped first. Only once per object:
    // GLOBAL_ERROR_ALREADY_INITIALIZED afterwards; the thread's own code when it cannot start.
    [[nodiscard]] long StartTimer(std::uint64_t ms);
    // After it returns the callback is not begun any more (one already under way goes on).
    void StopTimer();

    long Run() override;

private:
    Callback m_callback;
    void* m_context;
    unsigned long m_parameter;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_started = false;
    bool m_stopped = false;
    std::uint64_t m_durationMs = 0;
};
