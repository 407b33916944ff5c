// IEventCB: the callback interface of an event's owner.
// Part of the runtime foundation in vpn/Common/IPC.
#pragma once

#include <cstdint>

// Called on the thread that handles the event (its list's servicing thread, or its waiter).
class IEventCB
{
public:
    virtual void OnEventSignaled(void* context, std::uint64_t parameter) = 0;

protected:
    ~IEventCB() = default;
};
