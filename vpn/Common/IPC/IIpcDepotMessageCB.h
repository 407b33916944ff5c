// IIpcDepotMessageCB: a handler registered at the IPC depot for message types.
// Part of vpn/Common/IPC; the agent service's side of the protocol implements it.
#pragma once

class CIpcMessage;
class CMessageTypeBitmapTlv;

// Called on the thread of the depot's execution context. A message is valid only during the
// call. The negotiation operations are called on the handler of message type 5.
class IIpcDepotMessageCB
{
public:
    // A received message and the role flags of the connection that sent it (it holds the
    // principal's type 2; its bitmap is exactly the UI-only 1305; it holds the management
    // type 11). Setting respondIncapable makes the depot answer ACK_DEPOT_INCAPABLE.
    virtual void OnDepotMessageReceived(CIpcMessage* message, bool isPrincipal, bool isUiOnly, bool isManagement,
                                        bool& respondIncapable) = 0;
    virtual void OnPrincipalApplicationNegotiation(CMessageTypeBitmapTlv& request) = 0;
    virtual void OnPrincipalApplicationDisconnect() = 0;
    virtual void OnManagementApplicationNegotiation(CMessageTypeBitmapTlv& request) = 0;
    virtual void OnManagementApplicationDisconnect() = 0;
    // The active-client policy put into a negotiation answer.
    virtual void QueryActiveClientPolicy(unsigned int& policy) = 0;

protected:
    virtual ~IIpcDepotMessageCB() = default;
};
