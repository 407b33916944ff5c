// IIpcTransportBaseCB: the receiver of the messages an IPC transport reads.
// Part of vpn/Common/IPC.
#pragma once

class CIpcMessage;

// Called on the thread of the transport's execution context. A message is valid only until the
// call returns (copyIpcMessage keeps one); a null message comes with a failure code, after
// which the transport reads no more. The receiver must not terminate or destroy the transport
// from inside the call.
class IIpcTransportBaseCB
{
public:
    virtual void OnIpcMessageReceived(long result, CIpcMessage* message, void* context) = 0;
    virtual ~IIpcTransportBaseCB() = default;
};
