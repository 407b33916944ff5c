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
        timer->m_listSlots = 0;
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
    timer->m_listSlots = 0;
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
    // No slot may outlive the timer it names.
    if (timer->m_listSlots != 0) removeSlots([timer](const Slot& slot) { return slot.timer == timer; });
    timer->m_pTimerList = nullptr;
    return rc;
}

long CTimerList::addTimerToRunning(CTimer* timer)
{
    if (timer == nullptr || timer->m_pTimerList != this) return TIMERLIST_ERROR_BAD_PARAMETER;
    // A restarted timer leaves its old slot stale and takes a new one, as a new start would.
    const bool restarted = timer->m_running;
    const CTimeVal& expiry = timer->m_expiry;
    // Appended only: the slot joins the heap when the list is next asked for its front.
    Slot& slot = m_running.emplace_back();
    slot.expiry = expiryKey(expiry);
    slot.order = m_nextOrder;
    slot.timer = timer;
    timer->m_runningOrder = m_nextOrder++;
    timer->m_running = true;
    ++timer->m_listSlots;
    if (restarted) addStale();
    return TIMERLIST_SUCCESS;
}

long CTimerList::removeTimerFromRunning(CTimer* timer)
{
    if (timer == nullptr || timer->m_pTimerList != this) return TIMERLIST_ERROR_BAD_PARAMETER;
    if (!timer->m_running) return TIMERLIST_SUCCESS;
    timer->m_running = false;
    addStale();
    return TIMERLIST_SUCCESS;
}

std::uint64_t CTimerList::expiryKey(const CTimeVal& expiry)
{
    // Steady-clock expiries are never negative; the microseconds are below a second.
    constexpr std::uint64_t MICROS = 1000000;
    constexpr std::uint64_t LAST_SECOND = (UINT64_MAX - MICROS) / MICROS;
    const std::int64_t seconds = expiry.Seconds() < 0 ? 0 : expiry.Seconds();
    if (static_cast<std::uint64_t>(seconds) > LAST_SECOND) return UINT64_MAX;
    const std::int32_t micros = expiry.Microseconds() < 0 ? 0 : expiry.Microseconds();
    return static_cast<std::uint64_t>(seconds) * MICROS + static_cast<std::uint64_t>(micros);
}

bool CTimerList::isLive(const Slot& slot) const
{
    return slot.timer->m_running && slot.timer->m_runningOrder == slot.order;
}

void CTimerList::popFront()
{
    CTimer* timer = m_running.front().timer;
    if (!isLive(m_running.front())) --m_stale;
    --timer->m_listSlots;
    popSlot();
}

void CTimerList::settle()
{
    const std::size_t count = m_running.size();
    if (m_heapSize == count) return;
    // Many new slots are heaped together in linear time; a few go up one by one.
    if (count - m_heapSize > m_heapSize) {
        std::make_heap(m_running.begin(), m_running.end(), Later());
    } else {
        for (std::size_t end = m_heapSize + 1; end <= count; ++end)
            std::push_heap(m_running.begin(), m_running.begin() + static_cast<std::ptrdiff_t>(end), Later());
    }
    m_heapSize = count;
}

void CTimerList::popSlot()
{
    std::pop_heap(m_running.begin(), m_running.end(), Later());
    m_running.pop_back();
    m_heapSize = m_running.size();
}

void CTimerList::dropStaleFront()
{
    settle();
    // With no stale slot the front is live, and the timer it names need not be read.
    while (m_stale > 0 && !m_running.empty() && !isLive(m_running.front())) popFront();
}

template <class Pred>
void CTimerList::removeSlots(Pred pred)
{
    const auto removed = std::erase_if(m_running, [&pred](const Slot& slot) {
        if (!pred(slot)) return false;
        --slot.timer->m_listSlots;
        return true;
    });
    m_stale -= removed;
    std::make_heap(m_running.begin(), m_running.end(), Later());
    m_heapSize = m_running.size();
}

void CTimerList::addStale()
{
    ++m_stale;
    constexpr std::size_t FEW = 32;
    if (m_stale > FEW && m_stale > m_running.size() - m_stale)
        removeSlots([this](const Slot& slot) { return !isLive(slot); });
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
    dropStaleFront();
    if (m_running.empty()) return TIMERLIST_SUCCESS;
    const std::uint64_t now = expiryKey(GetMonotonicTime());
    // A timer started by a callback of this pass is due no earlier than every timer this pass
    // finds due (its expiry is at least now, and equal expiries go in start order), so meeting
    // one at the front ends the pass and it waits for the next call.
    const std::uint64_t passOrder = m_nextOrder;
    // At most as many firings as timers ran at the start, whatever the callbacks do.
    for (std::size_t budget = GetRunningCount(); budget > 0; --budget) {
        dropStaleFront();
        if (m_running.empty()) break;
        const Slot& front = m_running.front();
        if (front.expiry > now || front.order >= passOrder) break;
        CTimer* timer = front.timer;
        const long bad = examine(timer);
        if (bad != 0) return bad;
        timer->m_running = false;
        --timer->m_listSlots;
        popSlot();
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
    dropStaleFront();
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
