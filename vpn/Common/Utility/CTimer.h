// CTimer: a one-shot millisecond timer that calls a function or an ITimerCB when it fires.
// Part of the runtime foundation in vpn/Common/Utility.
#pragma once

#include <cstdint>

#include "Utility/CTimeVal.h"
#include "Utility/ITimerCB.h"

class CTimerList;

// Owned by the thread that services its list's execution context: every operation and the
// callback run there, without a lock. Expiries are on the steady clock.
class CTimer
{
public:
    using Callback = void (*)(void* context, std::uint64_t parameter);

    // A stopped timer, put on list when list is not null. result: 0; TIMER_ERROR_BAD_PARAMETER
    // without callback and list; the list's refusal otherwise.
    CTimer(long& result, CTimerList* list, Callback callback, void* context, std::uint64_t parameter);
    CTimer(long& result, CTimerList* list, ITimerCB* callback, void* context, std::uint64_t parameter);
    ~CTimer();
    CTimer(const CTimer&) = delete;
    CTimer& operator=(const CTimer&) = delete;

    // Due ms milliseconds from now; a running timer is moved.
    [[nodiscard]] long StartTimer(std::uint64_t ms);
    // Stopping a stopped timer succeeds.
    [[nodiscard]] long StopTimer();
    // Fires this timer when due; TIMER_ERROR_TIMER_NOT_RUNNING when stopped.
    [[nodiscard]] long CheckExpired();
    // Milliseconds (rounded down) until due, 0 when overdue; TIMER_ERROR_TIMER_NOT_RUNNING.
    [[nodiscard]] long TimeToExpired(unsigned long& ms) const;

    bool IsRunning() const { return !m_expiry.IsZero(); }
    const CTimeVal& GetExpiry() const { return m_expiry; }

    // A callback that does nothing, for timers that are only tested for expiry.
    static void EmptyOnTimerExpired(void* context, unsigned long parameter);

private:
    friend class CTimerList;

    void init(long& result, CTimerList* list);
    // Stops the timer, then runs its callback; TIMER_ERROR_NO_CALLBACK without one.
    [[nodiscard]] long processExpiredTimer();
    [[nodiscard]] long setTimerList(CTimerList* list);
    bool hasCallback() const { return m_pCallbackObject != nullptr || m_pCallback != nullptr; }

    CTimerList* m_pTimerList = nullptr;
    bool m_running = false;           // in the list's running timers
    std::uint64_t m_runningOrder = 0;  // the start order of its live slot there
    std::uint32_t m_listSlots = 0;     // slots of the list's heap, live or stale, naming it
    ITimerCB* m_pCallbackObject = nullptr;
    Callback m_pCallback = nullptr;
    void* m_pContext = nullptr;
    std::uint64_t m_parameter = 0;
    CTimeVal m_expiry;
};
