// IIpcResponseCB: the interface of a requester that waits for the response to its own request.
// Part of vpn/Common/IPC; the IPC transport calls it with the matched response.
#pragma once

#include <cstdint>

class CIpcMessage;

class IIpcResponseCB
{
public:
    // Called on the transport's thread; the message belongs to the transport until it returns.
    virtual void OnIpcResponseReceived(CIpcMessage* message) = 0;

    // The all-ones routing word as a requester: the response comes back as an ordinary incoming
    // message. Every request of this system uses it; it is never called through.
    static IIpcResponseCB* AsIncomingMessage()
    {
        return reinterpret_cast<IIpcResponseCB*>(~static_cast<std::uintptr_t>(0));
    }

protected:
    virtual ~IIpcResponseCB() = default;
};
