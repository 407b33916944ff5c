// CExecutionContext: one numbered event loop, an event list and a timer list, process-wide.
// Part of the runtime foundation in vpn/Common/Utility.
#pragma once

#include <concepts>
#include <cstdint>
#include <vector>

#include "IPC/CEventList.h"
#include "Utility/CManualLock.h"
#include "Utility/CTimerList.h"

// Creation, acquisition and release go through the process-wide acquisition lock. The loop itself, its lists,
// events' and timers' callbacks belong to the one thread that calls WaitOnTimersAndEvents;
// others wake it by signalling one of its events.
class CExecutionContext
{
public:
    enum INSTANCE_ID : unsigned int
    {
        AGENT_IPC_CONTEXT = 0,    // the agent link's loop
        CONNECT_MGR_CONTEXT = 2,  // the connection manager's loop
    };

    // Creates the context of that number; the caller holds its first acquisition.
    // EXECUTIONCONTEXT_ERROR_ALREADY_INITIALIZED (null output) when the number is in use.
    [[nodiscard]] static long CreateMultitonInstance(CExecutionContext*& context, INSTANCE_ID id);
    // The context with one more acquisition, or null.
    static CExecutionContext* acquireInstance(INSTANCE_ID id);
    static std::uint32_t GetAcquisitionCount(INSTANCE_ID id);
    // Gives back one acquisition; the last one deletes the context.
    void releaseInstance();

    // One pass: waits for events at most until the next timer and at most limitMs, runs the
    // signalled events' callbacks, then the due timers. A time-out is success.
    [[nodiscard]] long WaitOnTimersAndEvents(unsigned long limitMs, bool alertable = false);
    // poll true: limit 0; false: 0xFFFFFFFF. Only a real bool selects this form.
    template <std::same_as<bool> Poll>
    [[nodiscard]] long WaitOnTimersAndEvents(Poll poll)
    {
        return WaitOnTimersAndEvents(poll ? 0UL : 0xFFFFFFFFUL, false);
    }

    INSTANCE_ID GetInstanceID() const { return m_instanceId; }
    CEventList& GetEventList() { return m_eventList; }
    CTimerList& GetTimerList() { return m_timerList; }

private:
    struct INSTANCE_INFO
    {
        CExecutionContext* context = nullptr;
        std::uint32_t acquisitionCount = 0;
    };

    CExecutionContext(long& result, INSTANCE_ID id);
    ~CExecutionContext();
    CExecutionContext(const CExecutionContext&) = delete;
    CExecutionContext& operator=(const CExecutionContext&) = delete;

    // The instance table and its lock, which live to the end of the process.
    static CManualLock& AcquisitionLock();
    static std::vector<INSTANCE_INFO>& Instances();

    INSTANCE_ID m_instanceId;
    // Destroyed in reverse order: the timer list first, then the event list.
    CEventList m_eventList;
    CTimerList m_timerList;
};
