// CAcceptedSocketInfo: the checks of an accepted connection's record.
// Part of vpn/Common/IPC.
#include "IPC/CAcceptedSocketInfo.h"

#include <netinet/in.h>

#include <cstring>

#include "ResultCodes.h"

// Every check runs before any field is written, so a rejected call leaves the record unchanged.
// The peer's family picks the address test: AF_UNIX peers get none, and errorNumber is stored
// without any check.
long CAcceptedSocketInfo::setSocketInfo(int descriptor, SOCKTYPE type, const sockaddr_storage& peer, int errorNumber)
{
    if (descriptor == -1) return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    if (type != SOCKTYPE_TCP && type != SOCKTYPE_UDP && type != SOCKTYPE_STREAM && type != SOCKTYPE_SEQPACKET)
        return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    if (peer.ss_family == AF_INET) {
        // INADDR_ANY is 0, so htonl changes nothing here but keeps the comparison in network byte
        // order.
        if (reinterpret_cast<const sockaddr_in&>(peer).sin_addr.s_addr == htonl(INADDR_ANY))
            return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    } else if (peer.ss_family == AF_INET6) {
        if (IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr))
            return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    } else if (peer.ss_family != AF_UNIX) {
        return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    }
    m_descriptor = descriptor;
    m_socketType = type;
    m_peerAddress = peer;
    m_errorNumber = errorNumber;
    return 0;
}
