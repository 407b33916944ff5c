// CAcceptedSocketInfo: a connection accepted by a listening transport, handed to the transport
// that adopts it. Part of vpn/Common/IPC.
#pragma once

#include <sys/socket.h>

#include "IPC/SocketType.h"
#include "Utility/CExecutionContext.h"

// A plain record. The descriptor stays its maker's until a transport adopts it successfully.
class CAcceptedSocketInfo
{
public:
    CAcceptedSocketInfo() = default;
    CAcceptedSocketInfo(CExecutionContext::INSTANCE_ID contextId, SOCKTYPE type, int descriptor,
                        const sockaddr_storage& peer)
        : m_contextId(contextId), m_socketType(type), m_descriptor(descriptor), m_peerAddress(peer)
    {
    }
    virtual ~CAcceptedSocketInfo() = default;

    CExecutionContext::INSTANCE_ID m_contextId = CExecutionContext::AGENT_IPC_CONTEXT;
    SOCKTYPE m_socketType = SOCKTYPE_TCP;
    int m_descriptor = -1;
    sockaddr_storage m_peerAddress{};
};
