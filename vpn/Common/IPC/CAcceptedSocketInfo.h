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

    // Fills the record; SOCKETTRANSPORT_ERROR_BAD_PARAMETER and nothing changed for a descriptor
    // of -1, an unlisted kind, a peer that is not local, IPv4 or IPv6, or an unspecified peer
    // address (0.0.0.0 or ::).
    [[nodiscard]] long setSocketInfo(int descriptor, SOCKTYPE type, const sockaddr_storage& peer, int errorNumber);

    CExecutionContext::INSTANCE_ID m_contextId = CExecutionContext::AGENT_IPC_CONTEXT;
    SOCKTYPE m_socketType = SOCKTYPE_TCP;
    int m_descriptor = -1;
    sockaddr_storage m_peerAddress{};
    int m_errorNumber = 0;  // the system's error number of a failed accept
};
