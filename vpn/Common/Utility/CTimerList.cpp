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
    const CTimeVal& expiry = timer->m_expiry;
    if (timer->m_running) {
        // A restarted timer keeps its start order and moves to its new expiry.
        const std::size_t index = timer->m_runningSlot;
        if (index >= m_running.size() || m_running[index].timer != timer) return TIMERLIST_ERROR_TIMER_NOT_FOUND;
        Slot slot = m_running[index];
        slot.seconds = expiry.Seconds();
        slot.microseconds = expiry.Microseconds();
        place(index, slot);
        return TIMERLIST_SUCCESS;
    }
    m_running.push_back({expiry.Seconds(), expiry.Microseconds(), m_nextOrder++, timer});
    timer->m_running = true;
    siftUp(m_running.size() - 1, m_running.back());
    return TIMERLIST_SUCCESS;
}

long CTimerList::removeTimerFromRunning(CTimer* timer)
{
    if (timer == nullptr || timer->m_pTimerList != this) return TIMERLIST_ERROR_BAD_PARAMETER;
    if (!timer->m_running) return TIMERLIST_SUCCESS;
    timer->m_running = false;
    const std::size_t index = timer->m_runningSlot;
    if (index >= m_running.size() || m_running[index].timer != timer) return TIMERLIST_ERROR_TIMER_NOT_FOUND;
    removeAt(index);
    return TIMERLIST_SUCCESS;
}

void CTimerList::removeAt(std::size_t index)
{
    const Slot last = m_running.back();
    m_running.pop_back();
    if (index < m_running.size()) place(index, last);
}

void CTimerList::place(std::size_t index, const Slot& slot)
{
    if (index > 0 && slot < m_running[(index - 1) / 2])
        siftUp(index, slot);
    else
        siftDown(index, slot);
}

void CTimerList::siftUp(std::size_t index, Slot slot)
{
    while (index > 0) {
        const std::size_t parent = (index - 1) / 2;
        if (!(slot < m_running[parent])) break;
        m_running[index] = m_running[parent];
        m_running[index].timer->m_runningSlot = index;
        index = parent;
    }
    m_running[index] = slot;
    slot.timer->m_runningSlot = index;
}

void CTimerList::siftDown(std::size_t index, Slot slot)
{
    const std::size_t count = m_running.size();
    for (;;) {
        std::size_t child = 2 * index + 1;
        if (child >= count) break;
        if (child + 1 < count && m_running[child + 1] < m_running[child]) ++child;
        if (!(m_running[child] < slot)) break;
        m_running[index] = m_running[child];
        m_running[index].timer->m_runningSlot = index;
        index = child;
    }
    m_running[index] = slot;
    slot.timer->m_runningSlot = index;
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
    const CTimeVal now = GetMonotonicTime();
    // A timer started by a callback of this pass is due no earlier than every timer this pass
    // finds due (its expiry is at least now, and equal expiries go in start order), so meeting
    // one at the front ends the pass and it waits for the next call, as its start order says.
    const std::uint64_t passOrder = m_nextOrder;
    // At most as many firings as timers ran at the start: a callback that restarts another
    // running timer at 0 ms on a clock that has not moved would otherwise fire it forever.
    for (std::size_t budget = m_running.size(); budget > 0 && !m_running.empty(); --budget) {
        const Slot& front = m_running.front();
        CTimer* timer = front.timer;
        const long bad = examine(timer);
        if (bad != 0) return bad;
        if (front.order >= passOrder || timer->m_expiry.CompareTime(now) > 0) return TIMERLIST_SUCCESS;
        timer->m_running = false;
        removeAt(0);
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
    const CTimer* chosen = m_running.front().timer;
    long rc = examine(chosen);
    if (rc != 0) return rc;
    rc = chosen->TimeToExpired(ms);
    if (rc != 0) VX_LOG_RC('E', "CTimer::TimeToExpired", rc);
    return rc;
}
