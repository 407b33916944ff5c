// CTimer: a one-shot millisecond timer that calls a function or an ITimerCB when it fires.
// Part of the runtime foundation in vpn/Common/Utility.
#include "Utility/CTimer.h"

#include "Logging/CAppLog.h"
#include "ResultCodes.h"
#include "Utility/CTimerList.h"
#include "Utility/sysutils.h"

// Each constructor fills only one callback slot, so processExpiredTimer finds at most one to call.
CTimer::CTimer(long& result, CTimerList* list, Callback callback, void* context, std::uint64_t parameter)
    : m_pCallback(callback), m_pContext(context), m_parameter(parameter)
{
    init(result, list);
}

CTimer::CTimer(long& result, CTimerList* list, ITimerCB* callback, void* context, std::uint64_t parameter)
    : m_pCallbackObject(callback), m_pContext(context), m_parameter(parameter)
{
    init(result, list);
}

// With a list, the result is whatever AddTimer returns. Without one, the timer only needs a
// callback. The object exists either way, so callers must check result.
void CTimer::init(long& result, CTimerList* list)
{
    result = TIMER_SUCCESS;
    if (list != nullptr) {
        result = list->AddTimer(this);
        if (result != 0) VX_LOG_RC('E', "CTimerList::AddTimer", result);
    } else if (!hasCallback()) {
        result = TIMER_ERROR_BAD_PARAMETER;
    }
}

CTimer::~CTimer()
{
    // A timer still on a list removes itself before its memory goes; a failure is only logged.
    if (m_pTimerList != nullptr) {
        const long rc = m_pTimerList->RemoveTimer(this);
        if (rc != 0) VX_LOG_RC('E', "CTimerList::RemoveTimer", rc);
    }
}

long CTimer::StartTimer(std::uint64_t ms)
{
    // The expiry is now plus ms on the steady clock, and a restart overwrites it. Starting at
    // {100, 800000} with 1500 ms gives {102, 300000}; 0 ms expires at the next check.
    m_expiry.TimeStamp();
    m_expiry += CTimeVal::FromMilliseconds(ms);
    if (m_pTimerList != nullptr) {
        const long rc = m_pTimerList->addTimerToRunning(this);
        if (rc != 0) {
            VX_LOG_RC('E', "CTimerList::addTimerToRunning", rc);
            // Clearing the expiry after a failed registration makes the timer read as not running.
            m_expiry.Clear();
            return rc;
        }
    }
    return TIMER_SUCCESS;
}

long CTimer::StopTimer()
{
    // Cleared before the list call, so the timer reads as stopped even when its removal fails.
    m_expiry.Clear();
    if (m_pTimerList != nullptr) {
        const long rc = m_pTimerList->removeTimerFromRunning(this);
        if (rc != 0) {
            VX_LOG_RC('E', "CTimerList::removeTimerFromRunning", rc);
            return rc;
        }
    }
    return TIMER_SUCCESS;
}

long CTimer::CheckExpired()
{
    if (m_expiry.IsZero()) return TIMER_ERROR_TIMER_NOT_RUNNING;
    // Fires only when the expiry is at or before now. A later expiry returns success and leaves
    // the timer running.
    if (m_expiry.CompareTime(GetMonotonicTime()) > 0) return TIMER_SUCCESS;
    if (m_pTimerList != nullptr) {
        const long rc = m_pTimerList->removeTimerFromRunning(this);
        if (rc != 0) {
            VX_LOG_RC('E', "CTimerList::removeTimerFromRunning", rc);
            return rc;
        }
    }
    // The timer leaves the running list and its expiry is cleared before the callback, so a
    // callback that calls StartTimer again keeps the new expiry.
    const long rc = processExpiredTimer();
    if (rc != 0) VX_LOG_RC('E', "CTimer::processExpiredTimer", rc);
    return rc;
}

long CTimer::TimeToExpired(unsigned long& ms) const
{
    if (m_expiry.IsZero()) return TIMER_ERROR_TIMER_NOT_RUNNING;
    CTimeVal left = m_expiry;
    left -= GetMonotonicTime();
    // A passed expiry gives 0, because -= clears a result at or below zero; partial milliseconds
    // round down.
    ms = static_cast<unsigned long>(left.ToMilliseconds());
    return TIMER_SUCCESS;
}

long CTimer::processExpiredTimer()
{
    m_expiry.Clear();
    if (m_pCallbackObject != nullptr) {
        m_pCallbackObject->OnTimerExpired(m_pContext, m_parameter);
    } else if (m_pCallback != nullptr) {
        m_pCallback(m_pContext, m_parameter);
    } else {
        return TIMER_ERROR_NO_CALLBACK;
    }
    return TIMER_SUCCESS;
}

long CTimer::setTimerList(CTimerList* list)
{
    if (list != nullptr) {
        // A timer joins at most one list, and only when it has a callback; a null list detaches it
        // with no checks.
        if (m_pTimerList != nullptr) return TIMER_ERROR_TIMER_IS_ALREADY_ON_A_LIST;
        if (!hasCallback()) return TIMER_ERROR_NO_CALLBACK;
    }
    m_pTimerList = list;
    return TIMER_SUCCESS;
}

void CTimer::EmptyOnTimerExpired(void*, unsigned long) {}
