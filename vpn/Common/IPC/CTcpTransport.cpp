// CTcpTransport: stream reads and writes, the blocking write and the TCP options.
// Part of vpn/Common/IPC.
#include "IPC/CTcpTransport.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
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
    // An adopted connection must be TCP. Any other kind fails with
    // SOCKETTRANSPORT_ERROR_BAD_PARAMETER even though the base accepted it.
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
    // While an asynchronous connect is still underway the socket is not connected, so a blocking
    // write is refused.
    if (asyncConnectUnderway()) return SOCKETTRANSPORT_ERROR_CONNECTION_PENDING;
    return sendAllBlocking(buffer, length, "::write");
}

long CTcpTransport::internalReadSocket(CSockDataCtx* request)
{
    if (request == nullptr || request->m_cursor == nullptr) return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    if (m_descriptor == -1) return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    const std::size_t wanted = attemptLength(*request);
    // Held read-ahead bytes are served first, without a system call. For example, a header read
    // that pulled 40 extra bytes lets a following 40-byte read complete from the buffer.
    if (const std::size_t held = takeReadAhead(request->m_cursor, wanted); held > 0)
        return finishReadAttempt(*request, static_cast<ssize_t>(held), 0, "::read");
    // If the last read left the socket empty, a would-block is reported at once, so
    // finishReadAttempt waits for readability instead of making a call that would return nothing.
    if (takeDrainedHint()) return finishReadAttempt(*request, -1, EAGAIN, "::read");
    // One call takes the request and what follows it (a frame's payload after its header):
    // the next read then needs no call, and a call that comes back short shows the socket
    // empty.
    iovec parts[2] = {{request->m_cursor, wanted}, {readAheadBuffer(), READ_AHEAD_SIZE}};
    ssize_t got = ::readv(m_descriptor, parts, 2);
    const int error = got < 0 ? errno : 0;
    if (got > 0) {
        const auto total = static_cast<std::size_t>(got);
        // Example: with wanted at 8, readv returns 50. Then 42 bytes are kept as read-ahead and
        // marked as drained, because 50 < 8 + 4096. got is capped at 8, so the request counts only
        // its own bytes.
        keepReadAhead(total > wanted ? total - wanted : 0, total < wanted + READ_AHEAD_SIZE);
        if (total > wanted) got = static_cast<ssize_t>(wanted);
    }
    return finishReadAttempt(*request, got, error, "::read");
}

long CTcpTransport::internalWriteSocket(CSockDataCtx* request)
{
    if (request == nullptr || request->m_cursor == nullptr) return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    if (m_descriptor == -1) return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    ssize_t sent;
    do {
        // The send is retried after signals. One attempt sends at most attemptLength bytes, and
        // finishWriteAttempt handles a partial send or a would-block.
        sent = ::send(m_descriptor, request->m_cursor, attemptLength(*request), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return finishWriteAttempt(*request, sent, sent < 0 ? errno : 0, "::write");
}

long CTcpTransport::setTCPNoDelayMode(bool on)
{
    if (m_descriptor == -1) return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    const int value = on ? 1 : 0;
    // TCP_NODELAY turns off the coalescing of small segments, so small writes leave at once.
    if (::setsockopt(m_descriptor, IPPROTO_TCP, TCP_NODELAY, &value, sizeof(value)) != 0) {
        VX_LOG_RC('E', "::setsockopt", errno);
        return SOCKETTRANSPORT_ERROR_TCPNODELAY;
    }
    return 0;
}

void CTcpTransport::triggerImmediateRead()
{
    // This acts only while a read waits for readability. Setting the read event makes its dispatch
    // run without the descriptor becoming readable.
    if (!waitingForReadable() || readEvent() == nullptr) return;
    VX_LOG_INFO("Triggering immediate re-read");
    (void)readEvent()->SetEvent();
}
