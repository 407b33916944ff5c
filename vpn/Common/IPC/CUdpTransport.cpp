// CUdpTransport: datagram reads and writes.
// Part of vpn/Common/IPC.
#include "IPC/CUdpTransport.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "Logging/CAppLog.h"
#include "ResultCodes.h"

namespace {

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS; }

std::size_t chunk(std::uint64_t remaining) { return static_cast<std::size_t>(std::min<std::uint64_t>(remaining, SSIZE_MAX)); }

}  // namespace

CUdpTransport::CUdpTransport(long& result, CExecutionContext::INSTANCE_ID contextId, ISocketTransportCB* callback)
    : CSocketTransport(result, contextId, SOCKTYPE_UDP, callback)
{
    if (result != 0) VX_LOG_RC('E', "CSocketTransport", result);
}

CUdpTransport::~CUdpTransport() = default;

long CUdpTransport::writeSocketBlocking(unsigned char* buffer, unsigned int length)
{
    if (buffer == nullptr || length == 0) return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    if (m_descriptor == -1) return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    unsigned int written = 0;
    while (written < length) {
        const ssize_t sent = ::send(m_descriptor, buffer + written, length - written, MSG_NOSIGNAL);
        if (sent > 0) {
            written += static_cast<unsigned int>(sent);
            continue;
        }
        if (sent == 0) {
            VX_LOG_RC('I', "::send", SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN);
            return SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN;
        }
        const int error = errno;
        if (error == EINTR) continue;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            const long rc = waitWritable();
            if (rc != 0) return rc;
            continue;
        }
        VX_LOG_RC_MSG('E', "::send", error, "%s", GetDescription().c_str());
        return SOCKETTRANSPORT_ERROR_WRITE;
    }
    return 0;
}

long CUdpTransport::internalReadSocket(CSockDataCtx* request)
{
    if (request == nullptr || request->m_cursor == nullptr) return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    if (m_descriptor == -1) return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    socklen_t sourceLength = sizeof(m_sourceAddress);
    const ssize_t got = ::recvfrom(m_descriptor, request->m_cursor, chunk(request->m_remaining), 0,
                                   reinterpret_cast<sockaddr*>(&m_sourceAddress), &sourceLength);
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
        VX_LOG_RC('I', "::recvfrom", SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN);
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
    VX_LOG_RC_MSG('E', "::recvfrom", error, "%s", GetDescription().c_str());
    return SOCKETTRANSPORT_ERROR_READ;
}

long CUdpTransport::internalWriteSocket(CSockDataCtx* request)
{
    if (request == nullptr || request->m_cursor == nullptr) return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    if (m_descriptor == -1) return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    // The marking's own failure is logged once by setDiffServ and does not stop the datagram.
    (void)setDiffServ(static_cast<CPacketMetaData*>(request->m_context));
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
        VX_LOG_RC('I', "::send", SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN);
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
    VX_LOG_RC_MSG('E', "::send", error, "%s", GetDescription().c_str());
    return SOCKETTRANSPORT_ERROR_WRITE;
}
