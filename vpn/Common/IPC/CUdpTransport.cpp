// CUdpTransport: datagram reads and writes.
// Part of vpn/Common/IPC.
#include "IPC/CUdpTransport.h"

#include <sys/socket.h>

#include <cerrno>

#include "Logging/CAppLog.h"
#include "ResultCodes.h"

CUdpTransport::CUdpTransport(long& result, CExecutionContext::INSTANCE_ID contextId, ISocketTransportCB* callback)
    : CSocketTransport(result, contextId, SOCKTYPE_UDP, callback)
{
    // A failed base construction is logged here, but the object still exists; the caller learns of
    // it only through result.
    if (result != 0) VX_LOG_RC('E', "CSocketTransport", result);
}

CUdpTransport::~CUdpTransport() = default;

long CUdpTransport::writeSocketBlocking(unsigned char* buffer, unsigned int length)
{
    // A null or empty buffer is refused before the socket is checked, so such a call never reaches
    // sendAllBlocking.
    if (buffer == nullptr || length == 0) return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    if (m_descriptor == -1) return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    return sendAllBlocking(buffer, length, "::send");
}

long CUdpTransport::internalReadSocket(CSockDataCtx* request)
{
    if (request == nullptr || request->m_cursor == nullptr) return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    if (m_descriptor == -1) return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    // recvfrom reads this length as the room in m_sourceAddress and overwrites it with the size it
    // used, so it is reset before every read.
    socklen_t sourceLength = sizeof(m_sourceAddress);
    const ssize_t got = ::recvfrom(m_descriptor, request->m_cursor, attemptLength(*request), 0,
                                   reinterpret_cast<sockaddr*>(&m_sourceAddress), &sourceLength);
    // errno is read right after the call, before anything else can change it; a successful read
    // passes 0.
    return finishReadAttempt(*request, got, got < 0 ? errno : 0, "::recvfrom");
}

long CUdpTransport::internalWriteSocket(CSockDataCtx* request)
{
    if (request == nullptr || request->m_cursor == nullptr) return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    if (m_descriptor == -1) return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    // The marking's own failure is logged once by setDiffServ and does not stop the datagram.
    (void)setDiffServ(static_cast<CPacketMetaData*>(request->m_context));
    ssize_t sent;
    do {
        // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE, and a send interrupted by a
        // signal is simply repeated.
        sent = ::send(m_descriptor, request->m_cursor, attemptLength(*request), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return finishWriteAttempt(*request, sent, sent < 0 ? errno : 0, "::send");
}
