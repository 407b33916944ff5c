// IIpcTransportCB: the API side's interface to its IPC transport: messages and negotiation.
// Part of vpn/Common/IPC.
#pragma once

#include <string>

#include "IPC/IIpcTransportBaseCB.h"

// Same thread and rules as IIpcTransportBaseCB.
class IIpcTransportCB : public IIpcTransportBaseCB
{
public:
    // The answer to negotiateMessageTypes, or the failure that ended reading while it was awaited.
    virtual void OnNegotiateMessageTypesComplete(long result, unsigned int bitmap, std::string& applicationName,
                                                 unsigned int activeClientPolicy, unsigned int sameApplicationCount,
                                                 void* context) = 0;
    // Another application negotiated with the agent.
    virtual void OnOtherApplicationNegotiation(unsigned int bitmap, std::string& applicationName, void* context) = 0;
};
