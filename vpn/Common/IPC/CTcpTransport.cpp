// CTcpTransport: stream reads and writes, the blocking write and the TCP options.
// Part of vpn/Common/IPC.
#include "IPC/CTcpTransport.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "Logging/CAppLog.h"
#include "ResultCodes.h"

CTcpTransport::CTcpTransport(long& result, CExecutionContext::INSTANCE_ID contextId, ISocketTransportCB* callback)
    : CSocketTransport(result, contextId, SOCKTYPE_TCP, callback)
{
    if (result != 0) VX_LOG_RC('E', "CSocketTransport", result);
}

CTcpTransport::CTcpTransport(long& result, CAcceptedSocketInfo& info, ISocketTransportCB* callback)
    : CSocketTransport(result, info, callback)
{
    if (result != 0)
        VX_LOG_RC('E', "CSocketTransport", result);
    else if (info.m_socketType != SOCKTYPE_TCP)
        result = SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
}

CTcpTransport::~CTcpTransport() = default;

long CTcpTransport::writeSocketBlocking(unsigned char* buffer, unsigned int length)
{
    if (buffer == nullptr || length == 0) return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    if (m_descriptor == -1) return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    if (asyncConnectUnderway()) return SOCKETTRANSPORT_ERROR_CONNECTION_PENDING;
    return sendAllBlocking(buffer, length, "::write");
}

long CTcpTransport::internalReadSocket(CSockDataCtx* request)
{
    if (request == nullptr || request->m_cursor == nullptr) return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    if (m_descriptor == -1) return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    const ssize_t got = ::read(m_descriptor, request->m_cursor, attemptLength(*request));
    return finishReadAttempt(*request, got, got < 0 ? errno : 0, "::read");
}

long CTcpTransport::internalWriteSocket(CSockDataCtx* request)
{
    if (request == nullptr || request->m_cursor == nullptr) return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    if (m_descriptor == -1) return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    ssize_t sent;
    do {
        sent = ::send(m_descriptor, request->m_cursor, attemptLength(*request), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return finishWriteAttempt(*request, sent, sent < 0 ? errno : 0, "::write");
}

long CTcpTransport::setTCPNoDelayMode(bool on)
{
    if (m_descriptor == -1) return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    const int value = on ? 1 : 0;
    if (::setsockopt(m_descriptor, IPPROTO_TCP, TCP_NODELAY, &value, sizeof(value)) != 0) {
        VX_LOG_RC('E', "::setsockopt", errno);
        return SOCKETTRANSPORT_ERROR_TCPNODELAY;
    }
    return 0;
}

void CTcpTransport::triggerImmediateRead()
{
    if (!waitingForReadable() || readEvent() == nullptr) return;
    VX_LOG_INFO("Triggering immediate re-read");
    (void)readEvent()->SetEvent();
}
