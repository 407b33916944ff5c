// CTimerList: the timers of one event loop, and among them the running ones by expiry.
// Part of the runtime foundation in vpn/Common/Utility.
#pragma once

#include <cstdint>
#include <vector>

class CTimer;

// Owned by its execution context and used only on the thread that services it; no lock.
// Timers join and leave through their own construction and destruction; none is owned. The
// running timers form a binary min-heap on (expiry, start order), each timer knowing its slot,
// so starting, moving and stopping a timer cost O(log n) and equal expiries fire in the order
// the timers were started.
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
    // A running timer's slot: its expiry and start order copied, so that ordering the heap
    // never reaches into the timers.
    struct Slot
    {
        std::int64_t seconds;
        std::int32_t microseconds;
        std::uint64_t order;
        CTimer* timer;
        bool operator<(const Slot& other) const
        {
            if (seconds != other.seconds) return seconds < other.seconds;
            if (microseconds != other.microseconds) return microseconds < other.microseconds;
            return order < other.order;
        }
    };

    // Null entries and stopped timers are reported and logged; 0 otherwise.
    [[nodiscard]] long examine(const CTimer* timer) const;
    // Heap upkeep: place slot at index and restore the order around it.
    void place(std::size_t index, const Slot& slot);
    void siftUp(std::size_t index, Slot slot);
    void siftDown(std::size_t index, Slot slot);
    // Removes the slot at index.
    void removeAt(std::size_t index);

    std::vector<CTimer*> m_timers;
    std::vector<Slot> m_running;
    std::uint64_t m_nextOrder = 0;
};
