// CEventList: the events of one event loop, waited on together and handled in list order.
// Part of the runtime foundation in vpn/Common/IPC.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <vector>

class CCEvent;

// Owned by its execution context and serviced by the one thread that calls WaitOnEvents; no
// lock. Other threads wake that thread only through CCEvent::SetEvent. Events are not owned.
class CEventList
{
public:
    static constexpr std::size_t MAX_EVENTS = 1024;

    CEventList() = default;
    ~CEventList();
    CEventList(const CEventList&) = delete;
    CEventList& operator=(const CEventList&) = delete;

    // Called by the event's constructor: type-1 events come first in order of addition,
    // type-2 events after them.
    [[nodiscard]] long AddEvent(CCEvent* event);
    // Called by the event's destructor; the order of the others is kept.
    [[nodiscard]] long RemoveEvent(CCEvent* event);
    // One wait of at most limitMs (0xFFFFFFFF: about 49.7 days) and one handling pass, which runs
    // the callback of every ready event in list order. EVENT_ERROR_WAIT_TIMEOUT when nothing was
    // ready. alertable has no meaning on this platform.
    [[nodiscard]] long WaitOnEvents(unsigned int limitMs, bool alertable = false);

    std::size_t GetEventCount() const { return m_events.size(); }
    CCEvent* GetEvent(std::size_t position) const { return m_events[position]; }

private:
    enum : std::uint8_t { READABLE = 1, WRITABLE = 2 };
    bool isReady(int descriptor, std::uint8_t set) const;
    void takeOut(int descriptor);

    std::uint32_t m_listEventCount = 0;  // type-1 events, at the front
    std::uint64_t m_waitSerial = 0;      // raised by every wait
    std::vector<CCEvent*> m_events;
    // Scratch space of the servicing thread, kept to spare an allocation per wait.
    std::vector<pollfd> m_pollSet;
    std::vector<std::uint8_t> m_readySets;  // per descriptor number: READABLE | WRITABLE
};
