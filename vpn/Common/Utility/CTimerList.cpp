// CTimerList: the timers of one event loop, and among them the running ones by expiry.
// Part of the runtime foundation in vpn/Common/Utility.
#include "Utility/CTimerList.h"

#include <algorithm>

#include "Logging/CAppLog.h"
#include "ResultCodes.h"
#include "Utility/CTimer.h"
#include "Utility/sysutils.h"

CTimerList::~CTimerList()
{
    if (m_timers.empty()) return;
    VX_LOG_ERROR("Deletion of timer list containing %d timers", static_cast<int>(m_timers.size()));
    for (CTimer* timer : m_timers) {
        timer->m_pTimerList = nullptr;
        timer->m_running = false;
    }
}

long CTimerList::AddTimer(CTimer* timer)
{
    if (timer == nullptr) return TIMERLIST_ERROR_BAD_PARAMETER;
    const long rc = timer->setTimerList(this);
    if (rc != 0) {
        VX_LOG_RC('E', "CTimer::setTimerList", rc);
        return rc;
    }
    timer->m_running = false;
    m_timers.push_back(timer);
    return TIMERLIST_SUCCESS;
}

long CTimerList::RemoveTimer(CTimer* timer)
{
    if (timer == nullptr) return TIMERLIST_ERROR_BAD_PARAMETER;
    auto it = std::find(m_timers.begin(), m_timers.end(), timer);
    if (it == m_timers.end()) return TIMERLIST_ERROR_TIMER_NOT_FOUND;
    m_timers.erase(it);
    const long rc = removeTimerFromRunning(timer);
    if (rc != 0) VX_LOG_RC('E', "CTimerList::removeTimerFromRunning", rc);
    timer->m_pTimerList = nullptr;
    return rc;
}

long CTimerList::addTimerToRunning(CTimer* timer)
{
    if (timer == nullptr || timer->m_pTimerList != this) return TIMERLIST_ERROR_BAD_PARAMETER;
    if (!timer->m_running) {
        m_running.push_back(timer);
        timer->m_running = true;
    }
    // A restarted timer keeps its place with a new expiry, so the order is only known with one.
    m_sorted = m_running.size() == 1;
    return TIMERLIST_SUCCESS;
}

long CTimerList::removeTimerFromRunning(CTimer* timer)
{
    if (timer == nullptr || timer->m_pTimerList != this) return TIMERLIST_ERROR_BAD_PARAMETER;
    if (!timer->m_running) return TIMERLIST_SUCCESS;
    timer->m_running = false;
    auto it = std::find(m_running.begin(), m_running.end(), timer);
    if (it == m_running.end()) return TIMERLIST_ERROR_TIMER_NOT_FOUND;
    if (!m_sorted && it + 1 != m_running.end()) {
        *it = m_running.back();
        m_running.pop_back();
    } else {
        m_running.erase(it);
    }
    if (m_running.size() <= 1) m_sorted = true;
    return TIMERLIST_SUCCESS;
}

bool CTimerList::compareTimers(const CTimer* first, const CTimer* second)
{
    const bool firstLast = first == nullptr || first->m_expiry.IsZero();
    const bool secondLast = second == nullptr || second->m_expiry.IsZero();
    if (firstLast || secondLast) return !firstLast && secondLast;
    return first->m_expiry.CompareTime(second->m_expiry) < 0;
}

long CTimerList::examine(const CTimer* timer) const
{
    if (timer == nullptr) {
        VX_LOG_ERROR("Timer running list contains a NULL timer pointer");
        return TIMERLIST_ERROR_NULL_POINTER;
    }
    if (timer->m_expiry.IsZero()) {
        VX_LOG_ERROR("Timer running list contains a timer that is not running");
        return TIMER_ERROR_TIMER_NOT_RUNNING;
    }
    return TIMERLIST_SUCCESS;
}

long CTimerList::CheckExpired()
{
    if (m_running.empty()) return TIMERLIST_SUCCESS;
    if (!m_sorted) {
        std::stable_sort(m_running.begin(), m_running.end(), compareTimers);
        m_sorted = true;
    }
    const CTimeVal now = GetMonotonicTime();
    // At most as many firings as timers ran at the start: a callback that restarts its timer
    // at 0 ms on a clock that has not moved would otherwise fire it forever in this pass.
    for (std::size_t budget = m_running.size(); budget > 0 && !m_running.empty(); --budget) {
        CTimer* timer = m_running.front();
        const long bad = examine(timer);
        if (bad != 0) return bad;
        if (timer->m_expiry.CompareTime(now) > 0) return TIMERLIST_SUCCESS;
        timer->m_running = false;
        m_running.pop_front();
        if (m_running.size() <= 1) m_sorted = true;
        const long rc = timer->processExpiredTimer();
        if (rc != 0) {
            VX_LOG_RC('E', "CTimer::processExpiredTimer", rc);
            return rc;
        }
    }
    return TIMERLIST_SUCCESS;
}

long CTimerList::TimeToExpired(unsigned long& ms)
{
    if (m_running.empty()) {
        ms = 0xFFFFFFFFUL;
        return TIMERLIST_SUCCESS;
    }
    const CTimer* chosen = m_running.front();
    long rc = examine(chosen);
    if (rc != 0) return rc;
    if (!m_sorted) {
        for (const CTimer* timer : m_running) {
            rc = examine(timer);
            if (rc != 0) return rc;
            if (timer->m_expiry.CompareTime(chosen->m_expiry) < 0) chosen = timer;
        }
    }
    rc = chosen->TimeToExpired(ms);
    if (rc != 0) VX_LOG_RC('E', "CTimer::TimeToExpired", rc);
    return rc;
}
