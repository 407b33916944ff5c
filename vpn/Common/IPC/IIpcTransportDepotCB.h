// IIpcTransportDepotCB: the listening side's interface to an accepted IPC transport.
// Part of vpn/Common/IPC.
#pragma once

#include "IPC/IIpcTransportBaseCB.h"

// Same thread and rules as IIpcTransportBaseCB.
class IIpcTransportDepotCB : public IIpcTransportBaseCB
{
public:
    // A client's negotiation request; the message is valid only during the call.
    virtual void OnNegotiateMessageTypesRequest(CIpcMessage& message, void* context) = 0;
};
