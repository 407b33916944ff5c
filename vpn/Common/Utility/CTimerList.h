// CTimerList: the timers of one event loop, and among them the running ones by expiry.
// Part of the runtime foundation in vpn/Common/Utility.
#pragma once

#include <cstdint>
#include <vector>

#include "Utility/CTimeVal.h"

class CTimer;

// Owned by its execution context and used only on the thread that services it; no lock.
// Timers join and leave through their own construction and destruction; none is owned.
// The running timers form a binary min-heap of slots on (expiry, start order), so equal expiries
// fire in the order the timers were started. A start only appends its slot; the new slots join
// the heap when the list is next asked for its front (check, time to the next expiry), all at
// once in linear time when they are many, as when a loop starts its timers together. Stopping or
// restarting a timer only marks its slot stale (the timer records the start order of its live
// slot); stale slots are dropped when they reach the front, or all at once when they come to
// outnumber the live ones, so the heap stays within about twice the running timers.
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
    std::size_t GetRunningCount() const { return m_running.size() - m_stale; }

private:
    // A running timer's slot: its expiry in microseconds and start order copied, so that
    // ordering the heap never reaches into the timers. Expiries from about 584,000 years on
    // share the largest value and go in start order.
    struct Slot
    {
        std::uint64_t expiry;
        std::uint64_t order;
        CTimer* timer;
    };
    // The heap order (std heaps keep the greatest first): true when a is due after b. A function
    // object rather than a function, so that the heap algorithms inline the comparison instead
    // of calling through a pointer at every step.
    struct Later
    {
        bool operator()(const Slot& a, const Slot& b) const
        {
            return a.expiry != b.expiry ? a.expiry > b.expiry : a.order > b.order;
        }
    };
    static std::uint64_t expiryKey(const CTimeVal& expiry);

    // Null entries and stopped timers are reported and logged; 0 otherwise.
    [[nodiscard]] long examine(const CTimer* timer) const;
    bool isLive(const Slot& slot) const;
    // Removes the front slot, keeping the timers' slot counts and the stale count.
    void popFront();
    // Brings the slots appended since the last call into the heap.
    void settle();
    // Removes the front slot of the settled heap.
    void popSlot();
    // Drops stale slots from the front, so that the front is live or the heap empty.
    void dropStaleFront();
    // Removes the slots that pred selects (each stale, or made stale by the caller) and
    // rebuilds the heap.
    template <class Pred>
    void removeSlots(Pred pred);
    // One more stale slot; compacts when they outnumber the live ones.
    void addStale();

    std::vector<CTimer*> m_timers;
    std::vector<Slot> m_running;
    std::size_t m_heapSize = 0;  // m_running's first m_heapSize slots form the heap; the rest are new
    std::size_t m_stale = 0;     // slots in m_running that no longer stand for a run
    std::uint64_t m_nextOrder = 0;
};
