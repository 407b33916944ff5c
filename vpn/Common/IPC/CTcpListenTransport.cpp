// CTcpListenTransport: binding, listening and accepting.
// Part of vpn/Common/IPC.
#include "IPC/CTcpListenTransport.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "IPC/CSocketSupport.h"
#include "Logging/CAppLog.h"
#include "ResultCodes.h"
#include "Utility/sysutils.h"

namespace {

#ifdef VX_TEST_SEAMS
// A system error that the next accept of any listening transport reports in place of its own
// result. A value of 0 means none, and the value is cleared once it has been used.
int g_failNextAccept = 0;
#endif

// The address length bind needs: AF_INET6 gets the size of sockaddr_in6, and any other family gets
// the size of sockaddr_in.
socklen_t addressLength(int family) { return family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in); }

}  // namespace

CTcpListenTransport::CTcpListenTransport(long& result, CExecutionContext::INSTANCE_ID contextId,
                                         IListenSocketTransportCB* listener)
    : CTcpTransport(result, contextId, listener), m_contextId(contextId), m_listener(listener)
{
    // After a base failure no context is acquired, so m_context stays empty and listenOn must not
    // be reached.
    if (result != 0) {
        VX_LOG_RC('E', "CTcpTransport", result);
        return;
    }
    // This reference to the context gives listenOn the event list on which the accept event is
    // registered.
    m_context = CExecutionContext::acquireInstance(contextId);
    if (!m_context) {
        result = EXECUTIONCONTEXT_ERROR_NO_INSTANCE;
        VX_LOG_RC('E', "CExecutionContext::acquireInstance", result);
    }
}

CTcpListenTransport::~CTcpListenTransport()
{
    // The event stops watching the descriptor before the base destructor closes it.
    m_acceptEvent.reset();
}

long CTcpListenTransport::initiateListening(const CIPAddr& address, unsigned short port, int backlog)
{
    // An open descriptor means the transport is already listening. A second call is refused
    // instead of replacing that socket.
    if (GetDescriptor() != -1) return SOCKETTRANSPORT_ERROR_SOCKET_ALREADY_IN_USE;
    const long rc = listenOn(address, port, backlog);
    if (rc == 0) return 0;
    // A failed listenOn may leave a created socket and accept event behind. terminateListening
    // removes both. The caller gets the first error, and a cleanup error is only logged.
    const long terminated = terminateListening();
    if (terminated != 0) VX_LOG_RC('E', "CTcpListenTransport::terminateListening", terminated);
    return rc;
}

long CTcpListenTransport::listenOn(const CIPAddr& address, unsigned short port, int backlog)
{
    long rc = createSocket(address.isIPv6() ? AF_INET6 : AF_INET);
    if (rc != 0) {
        VX_LOG_RC('E', "CSocketTransport::createSocket", rc);
        return rc;
    }
    // SO_REUSEADDR lets bind succeed while an earlier socket on the same port still lingers in
    // TIME_WAIT.
    const int on = 1;
    if (::setsockopt(m_descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
        VX_LOG_RC('E', "::setsockopt", errno);
        return SOCKETTRANSPORT_ERROR_REUSEADDR;
    }
    // The socket is made non-blocking so that acceptConnection gets EAGAIN, instead of waiting,
    // when a pending connection has vanished.
    const int flags = ::fcntl(m_descriptor, F_GETFL);
    if (flags == -1 || ::fcntl(m_descriptor, F_SETFL, flags | O_NONBLOCK) == -1) {
        VX_LOG_RC('E', "::fcntl", errno);
        return SOCKETTRANSPORT_ERROR_SOCKET_ATTRIBUTES;
    }
    if ((rc = bindWithRetries(address, port)) != 0) return rc;

    // This reads back what bind actually chose. With port 0 the system picks a free port, and
    // setLocalAddress stores it for GetBoundAddress.
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof(bound);
    if (::getsockname(m_descriptor, reinterpret_cast<sockaddr*>(&bound), &boundLength) != 0) {
        VX_LOG_RC('E', "::getsockname", errno);
        return SOCKETTRANSPORT_ERROR_GETSOCKNAME;
    }
    // CIPAddr reports its own failure through rc. Either that failure or a setLocalAddress failure
    // is returned as SOCKETTRANSPORT_ERROR_GETSOCKNAME.
    CIPAddr boundAddress(rc, *reinterpret_cast<const sockaddr*>(&bound));
    const unsigned short boundPort = ntohs(bound.ss_family == AF_INET6
                                               ? reinterpret_cast<const sockaddr_in6&>(bound).sin6_port
                                               : reinterpret_cast<const sockaddr_in&>(bound).sin_port);
    if (rc != 0 || (rc = setLocalAddress(boundAddress, boundPort, "")) != 0) {
        VX_LOG_RC('E', "CSocketTransport::setLocalAddress", rc);
        return SOCKETTRANSPORT_ERROR_GETSOCKNAME;
    }

    // The read-readiness event is created before listen, so the descriptor is already watched when
    // the first connection can be queued.
    m_acceptEvent = std::make_unique<CCEvent>(rc, &m_context->GetEventList(), CCEvent::EVENT_TYPE_ALWAYS,
                                              &CTcpListenTransport::acceptCallbackHandler, this, 0, m_descriptor,
                                              CCEvent::EVENT_HANDLE_READ, "accept event");
    if (rc != 0) {
        VX_LOG_RC('E', "CCEvent", rc);
        return rc;
    }
    if (::listen(m_descriptor, backlog) != 0) {
        VX_LOG_RC('E', "::listen", errno);
        return SOCKETTRANSPORT_ERROR_LISTEN;
    }
    return 0;
}

long CTcpListenTransport::bindWithRetries(const CIPAddr& address, unsigned short port)
{
    // setLocalAddress turns address and port into the stored sockaddr that the bind below uses.
    long rc = setLocalAddress(address, port, "");
    if (rc != 0) {
        VX_LOG_RC('E', "CSocketTransport::setLocalAddress", rc);
        return rc;
    }
    const sockaddr_storage local = GetLocalAddress();
    // The loop makes up to BIND_ATTEMPTS tries with a sleep of m_bindRetryDelayMs between them.
    // The last failure logs the address and breaks without sleeping, so 10 failing tries at 1000
    // ms take about 9 s before SOCKETTRANSPORT_ERROR_BIND is returned.
    for (unsigned int attempt = 1; attempt <= BIND_ATTEMPTS; ++attempt) {
        if (::bind(m_descriptor, reinterpret_cast<const sockaddr*>(&local), addressLength(local.ss_family)) == 0)
            return 0;
        const int error = errno;
        if (attempt == BIND_ATTEMPTS) {
            CIPAddr text(address);
            VX_LOG_RC_MSG('E', "::bind", error, "unable to bind to [%s]:%u", text.getIPAddrStr(),
                          static_cast<unsigned int>(port));
            break;
        }
        VX_LOG_RC_MSG('E', "::bind", error, "failed attempt (%s), attempting again", std::strerror(error));
        milliseconds_sleep(static_cast<int>(m_bindRetryDelayMs));
    }
    return SOCKETTRANSPORT_ERROR_BIND;
}

long CTcpListenTransport::terminateListening()
{
    // The accept event is dropped even when terminateConnection fails, and its result is still
    // returned.
    const long rc = terminateConnection();
    if (rc != 0) VX_LOG_RC('E', "CSocketTransport::terminateConnection", rc);
    m_acceptEvent.reset();
    return rc;
}

#ifdef VX_TEST_SEAMS
void CTcpListenTransport::FailNextAcceptForTest(int error) { g_failNextAccept = error; }
#endif

void CTcpListenTransport::acceptCallbackHandler(void* transport, int)
{
    if (transport == nullptr) {
        VX_LOG_ERROR("NULL pointer value parameter");
        return;
    }
    static_cast<CTcpListenTransport*>(transport)->acceptConnection();
}

void CTcpListenTransport::acceptConnection()
{
    // info starts with no descriptor, so a failed accept hands the listener nothing to adopt.
    CAcceptedSocketInfo info;
    info.m_contextId = m_contextId;
    info.m_descriptor = -1;
    info.m_socketType = SOCKTYPE_TCP;
    long result = 0;
    int accepted = -1;
    if (GetDescriptor() == -1) {
        VX_LOG_ERROR("Socket handle is invalid");
        result = SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    } else {
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof(peer);
        // peerLength is reset before each try because accept4 overwrites it. SOCK_CLOEXEC keeps
        // accepted sockets close-on-exec, like the transport's own sockets.
        do {
            peerLength = sizeof(peer);
            accepted = ::accept4(GetDescriptor(), reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
        } while (accepted == -1 && errno == EINTR);
#ifdef VX_TEST_SEAMS
        // The test seam closes a connection that was really accepted and reports the injected
        // error as if accept had failed. std::exchange clears the error, so only one accept fails.
        if (g_failNextAccept != 0) {
            if (accepted != -1) ::close(accepted);
            accepted = -1;
            errno = std::exchange(g_failNextAccept, 0);
        }
#endif
        if (accepted == -1) {
            const int error = errno;
            // The connection went away between the wake-up and the accept: nothing to hand over.
            if (error == EAGAIN || error == EWOULDBLOCK) return;
            VX_LOG_RC('E', "::accept", error);
            info.m_errorNumber = error;
            result = SOCKETTRANSPORT_ERROR_ACCEPT;
        } else {
            // The accepted socket is made non-blocking before it is handed over.
            const int flags = ::fcntl(accepted, F_GETFL);
            if (flags == -1 || ::fcntl(accepted, F_SETFL, flags | O_NONBLOCK) == -1) {
                info.m_errorNumber = errno;
                VX_LOG_RC('E', "::fcntl", info.m_errorNumber);
                result = SOCKETTRANSPORT_ERROR_SOCKET_ATTRIBUTES;
            } else if ((result = info.setSocketInfo(accepted, SOCKTYPE_TCP, peer, 0)) != 0) {
                VX_LOG_RC('E', "CAcceptedSocketInfo::setSocketInfo", result);
            }
        }
    }
    // The listener hears of every outcome except a would-block, including failures, which carry
    // result and info.m_errorNumber.
    const long taken = m_listener->OnSocketAcceptComplete(result, info);
    if (taken != 0) VX_LOG_RC('E', "IListenSocketTransportCB::OnSocketAcceptComplete", taken);
    // Ownership of the descriptor passes to the listener only when both the setup and
    // OnSocketAcceptComplete return 0. In any other case this side closes it.
    if ((result != 0 || taken != 0) && accepted != -1) {
        const long closed = CSocketSupport::CloseSocket(accepted);
        if (closed != 0) VX_LOG_RC('E', "CSocketSupport::CloseSocket", closed);
    }
}
