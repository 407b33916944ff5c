// CTcpTransport: stream reads and writes, the blocking write and the TCP options.
// Part of vpn/Common/IPC.
#include "IPC/CTcpTransport.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "Logging/CAppLog.h"
#include "ResultCodes.h"

namespace {

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS; }

std::size_t chunk(std::uint64_t remaining) { return static_cast<std::size_t>(std::min<std::uint64_t>(remaining, SSIZE_MAX)); }

}  // namespace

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
    unsigned int written = 0;
    while (written < length) {
        const ssize_t sent = ::send(m_descriptor, buffer + written, length - written, MSG_NOSIGNAL);
        if (sent > 0) {
            written += static_cast<unsigned int>(sent);
            continue;
        }
        if (sent == 0) {
            VX_LOG_RC('I', "::write", SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN);
            return SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN;
        }
        const int error = errno;
        if (error == EINTR) continue;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            const long rc = waitWritable();
            if (rc != 0) return rc;
            continue;
        }
        VX_LOG_RC_MSG('E', "::write", error, "%s", GetDescription().c_str());
        return SOCKETTRANSPORT_ERROR_WRITE;
    }
    return 0;
}

long CTcpTransport::internalReadSocket(CSockDataCtx* request)
{
    if (request == nullptr || request->m_cursor == nullptr) return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    if (m_descriptor == -1) return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    const ssize_t got = ::read(m_descriptor, request->m_cursor, chunk(request->m_remaining));
    if (got > 0) {
        request->Advance(static_cast<std::uint32_t>(got));
        if (inlineCompletion()) {
            completeReadRequest(0, *request);
        } else {
            readEvent()->SetOperationPending();
            (void)readEvent()->SetEvent();
        }
        return 0;
    }
    if (got == 0) {
        VX_LOG_INFO("Socket shutdown by the operating system or remote peer");
        return SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN;
    }
    const int error = errno;
    if (wouldBlock(error)) {
        setWaitingForReadable(true);
        const long rc = readEvent()->SetDescriptor(m_descriptor, CCEvent::EVENT_HANDLE_READ);
        if (rc != 0) {
            setWaitingForReadable(false);
            VX_LOG_RC('E', "CCEvent::SetDescriptor", rc);
            return SOCKETTRANSPORT_ERROR_READ;
        }
        readEvent()->SetOperationPending();
        return 0;
    }
    VX_LOG_RC_MSG('E', "::read", error, "%s", GetDescription().c_str());
    return SOCKETTRANSPORT_ERROR_READ;
}

long CTcpTransport::internalWriteSocket(CSockDataCtx* request)
{
    if (request == nullptr || request->m_cursor == nullptr) return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    if (m_descriptor == -1) return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    ssize_t sent;
    do {
        sent = ::send(m_descriptor, request->m_cursor, chunk(request->m_remaining), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent > 0) {
        request->Advance(static_cast<std::uint32_t>(sent));
        if (inlineCompletion()) {
            completeWriteRequest(0, *request);
        } else {
            writeEvent()->SetOperationPending();
            (void)writeEvent()->SetEvent();
        }
        return 0;
    }
    if (sent == 0) {
        VX_LOG_RC('I', "::write", SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN);
        return SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN;
    }
    const int error = errno;
    if (wouldBlock(error)) {
        const long rc = writeEvent()->SetDescriptor(m_descriptor, CCEvent::EVENT_HANDLE_WRITE);
        if (rc != 0) {
            VX_LOG_RC('E', "CCEvent::SetDescriptor", rc);
            return SOCKETTRANSPORT_ERROR_WRITE;
        }
        writeEvent()->SetOperationPending();
        return 0;
    }
    VX_LOG_RC_MSG('E', "::write", error, "%s", GetDescription().c_str());
    return SOCKETTRANSPORT_ERROR_WRITE;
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
