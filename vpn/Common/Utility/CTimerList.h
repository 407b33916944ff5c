// CTimerList: the timers of one event loop, and among them the running ones by expiry.
// Part of the runtime foundation in vpn/Common/Utility.
#pragma once

#include <deque>
#include <vector>

class CTimer;

// Owned by its execution context and used only on the thread that services it; no lock.
// Timers join and leave through their own construction and destruction; none is owned.
class CTimerList
{
public:
    CTimerList() = default;
    ~CTimerList();
    CTimerList(const CTimerList&) = delete;
    CTimerList& operator=(const CTimerList&) = delete;

    [[nodiscard]] long AddTimer(CTimer* timer);
    [[nodiscard]] long RemoveTimer(CTimer* timer);
    [[nodiscard]] long addTimerToRunning(CTimer* timer);
    [[nodiscard]] long removeTimerFromRunning(CTimer* timer);

    // Fires every timer due at the time of the call, earliest first. Timers started by a
    // callback wait for the next call.
    [[nodiscard]] long CheckExpired();
    // Milliseconds until the next timer is due; 0xFFFFFFFF when none runs.
    [[nodiscard]] long TimeToExpired(unsigned long& ms);

    // Strict order of running timers: earlier expiry first, null or stopped entries last.
    static bool compareTimers(const CTimer* first, const CTimer* second);

    std::size_t GetTimerCount() const { return m_timers.size(); }
    std::size_t GetRunningCount() const { return m_running.size(); }

private:
    // Null entries and stopped timers are reported and logged; 0 otherwise.
    [[nodiscard]] long examine(const CTimer* timer) const;

    bool m_sorted = true;
    std::vector<CTimer*> m_timers;
    std::deque<CTimer*> m_running;
};
