// ISocketTransportCB: the interface through which a socket transport reports completions to
// its owner. Part of vpn/Common/IPC.
#pragma once

// Called on the thread that services the transport's execution context, or on the caller's
// thread inside terminateConnection. Buffers stay the owner's.
class ISocketTransportCB
{
public:
    virtual void OnTransportInitiateComplete(long result) = 0;
    virtual void OnSocketReadComplete(long result, unsigned char* buffer, unsigned int bytes, void* context) = 0;
    virtual void OnSocketWriteComplete(long result, unsigned char* buffer, unsigned int bytes, void* context) = 0;
    virtual ~ISocketTransportCB() = default;
};
