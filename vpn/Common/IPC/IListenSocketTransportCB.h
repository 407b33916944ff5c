// IListenSocketTransportCB: the listener of a listening TCP transport, told of each accepted
// connection. Part of vpn/Common/IPC.
#pragma once

#include "IPC/CAcceptedSocketInfo.h"
#include "IPC/ISocketTransportCB.h"

// Called on the thread of the listening transport's execution context.
class IListenSocketTransportCB : public ISocketTransportCB
{
public:
    // result 0: info holds a new non-blocking connection; returning 0 takes its descriptor,
    // anything else makes the listening transport close it. A failed accept comes with its code
    // and the system's error number in info.
    virtual long OnSocketAcceptComplete(long result, CAcceptedSocketInfo& info) = 0;
};
