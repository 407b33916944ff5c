// CSocketTransport: connect, adopt, read, queued writes, termination and the close wait.
// Part of vpn/Common/IPC.
#include "IPC/CSocketTransport.h"

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "IO/CUniqueFd.h"
#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "ResultCodes.h"
#include "Utility/CNetInterface.h"
#include "Utility/SecureWipe.h"
#include "Utility/sysutils.h"

namespace {

// Ids passed as the parameter to callbackHandler, which picks the dispatch method from them: the
// read and write events get EVENT_READ and EVENT_WRITE in createConnectionObjects, and the connect
// event gets EVENT_CONNECT in startAsyncConnect.
enum : int {
    EVENT_READ = 1,
    EVENT_WRITE = 2,
    EVENT_CONNECT = 3,
};
// OnTimerExpired checks for this value before it treats the expiry as a connect timeout; any other
// parameter is logged and ignored.
constexpr std::uint64_t CONNECT_TIMER_PARAMETER = 4;
constexpr std::uint64_t CONNECT_TIMEOUT_MS = 8000;
constexpr unsigned int CLOSE_WAIT_READ_SIZE = 100;

// ENOBUFS counts as "try later" along with EAGAIN/EWOULDBLOCK, so the request waits on the event
// instead of failing.
bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS; }

// Length passed to bind/connect for the address family. Any other family gets 0, which those calls
// reject.
socklen_t familyLength(int family)
{
    if (family == AF_INET) return sizeof(sockaddr_in);
    if (family == AF_INET6) return sizeof(sockaddr_in6);
    return 0;
}

// "[text]:port" of a socket address; "unknown" for an address that is no CIPAddr.
std::string addressText(const sockaddr_storage& address)
{
    // rc stays 0 only when CIPAddr accepts the address. Otherwise the text is "unknown", and the
    // port is 0 unless the family is IPv4 or IPv6.
    long rc = 0;
    CIPAddr value(rc, *reinterpret_cast<const sockaddr*>(&address));
    std::string text = "[";
    text += rc == 0 ? value.getIPAddrStr() : "unknown";
    text += "]:";
    unsigned short port = 0;
    if (address.ss_family == AF_INET || address.ss_family == AF_INET6)
        port = ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
    text += std::to_string(port);
    return text;
}

}  // namespace

// Constructor for an outgoing transport. No socket exists until connectTransport. The caller must
// check result.
CSocketTransport::CSocketTransport(long& result, CExecutionContext::INSTANCE_ID contextId, SOCKTYPE type,
                                   ISocketTransportCB* callback)
{
    result = construct(contextId, type, callback);
}

// Adopts an accepted descriptor. On any failure m_descriptor goes back to -1, so the destructor's
// closeConnection, which returns early on -1, does not close the adopted descriptor.
CSocketTransport::CSocketTransport(long& result, CAcceptedSocketInfo& info, ISocketTransportCB* callback)
{
    result = construct(info.m_contextId, info.m_socketType, callback);
    if (result != 0) return;
    if (info.m_descriptor == -1) {
        result = SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
        VX_LOG_RC('E', "CSocketTransport", result);
        return;
    }
    m_descriptor = info.m_descriptor;
    m_remoteAddress = info.m_peerAddress;
    // An adopted connection must not leak into programs this process launches either.
    const int flags = ::fcntl(m_descriptor, F_GETFD);
    if (flags == -1 || ::fcntl(m_descriptor, F_SETFD, flags | FD_CLOEXEC) == -1) {
        VX_LOG_RC_MSG('E', "::fnctl", errno, "%s", flags == -1 ? "F_GETFD" : "F_SETFD(FD_CLOEXEC)");
        result = SOCKETTRANSPORT_ERROR_FD_CLOEXEC;
    }
    if (result == 0) {
        // The events and contexts must exist before postConnectProcessing, which makes the socket
        // non-blocking, after which every read and write goes through those events.
        result = createConnectionObjects();
        if (result != 0) VX_LOG_RC('E', "CSocketTransport::createConnectionObjects", result);
    }
    if (result == 0) {
        // ASYNC_NONE with no async connect underway: only getsockname, the description and
        // non-blocking mode run, and no initiate callback fires.
        result = postConnectProcessing(ASYNC_NONE);
        if (result != 0) VX_LOG_RC('E', "CSocketTransport::postConnectProcessing", result);
    }
    if (result != 0) m_descriptor = -1;
}

// Shared setup for both constructors: the execution context, the socket support object, default
// state and the socket type/protocol pair. Type and callback errors are returned before a missing
// context is checked, and the support object's result is returned last.
long CSocketTransport::construct(CExecutionContext::INSTANCE_ID contextId, SOCKTYPE type,
                                 ISocketTransportCB* callback)
{
    m_context = CExecutionContext::acquireInstance(contextId);
    long supportRc = 0;
    m_socketSupport = std::make_unique<CSocketSupport>(supportRc);
    long rc = setDefaultValues();
    switch (type) {
    // TCP and STREAM both map to SOCK_STREAM and differ only in protocol. The stream-only paths
    // (full-length reads, waitForSocketClose) therefore treat them alike.
    case SOCKTYPE_TCP: m_socketType = SOCK_STREAM, m_protocol = IPPROTO_TCP; break;
    case SOCKTYPE_UDP: m_socketType = SOCK_DGRAM, m_protocol = IPPROTO_UDP; break;
    case SOCKTYPE_STREAM: m_socketType = SOCK_STREAM, m_protocol = 0; break;
    case SOCKTYPE_SEQPACKET: m_socketType = SOCK_SEQPACKET, m_protocol = 0; break;
    default: rc = SOCKETTRANSPORT_ERROR_BAD_PARAMETER; break;
    }
    if (callback == nullptr) rc = SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    // Stored even when null, because the rc check below returns the error to the constructor's
    // caller anyway.
    m_callback = callback;
    if (rc != 0) {
        VX_LOG_RC_MSG('E', "CSocketTransport::setDefaultValues", rc, "socket type %d", static_cast<int>(type));
        return rc;
    }
    if (!m_context) {
        rc = EXECUTIONCONTEXT_ERROR_NO_INSTANCE;
        VX_LOG_RC('E', "CExecutionContext::acquireInstance", rc);
        return rc;
    }
    if (supportRc != 0) VX_LOG_RC('E', "CSocketSupport", supportRc);
    return supportRc;
}

CSocketTransport::~CSocketTransport()
{
    // Tells any dispatchReadEvent still on the stack (a callback may destroy the transport) that
    // the object is gone, so it stops touching members after the callback returns.
    if (m_dispatchAlive != nullptr) *m_dispatchAlive = false;
    const long rc = closeConnection(false);
    if (rc != 0) VX_LOG_RC('E', "CSocketTransport::closeConnection", rc);
    discardReadAhead();
    destroyConnectionObjects();
    // The events leave the context's list before the context is released (member order).
}

// Resets every connection field to the unconnected state and drops the events and contexts. It
// leaves one empty ring slot that stays null until createConnectionObjects fills it;
// getAvailWriteCtx reports a null slot as NOT_INITIALIZED.
long CSocketTransport::setDefaultValues()
{
    destroyConnectionObjects();
    m_descriptor = -1;
    m_waitingForReadable = false;
    m_inlineCompletion = false;
    m_localAddress = {};
    m_remoteAddress = {};
    m_description = "Local Addr: unknown, Remote Addr: unknown";
    m_lastDscp = 0;
    m_dscpPreservationAllowed = false;
    m_diffServFailureLogged = false;
    m_writeHead = 0;
    m_writeCount = 0;
    m_partialReadMode = false;
    m_asyncConnectUnderway = false;
    m_terminated = false;
    m_closed = false;
    m_writeRing.clear();
    m_writeRing.resize(1);
    return 0;
}

// Creates the pending-operation read and write events, which have no descriptor until a read or
// write would block. It also creates one data context per ring slot and the read context, which
// takes the current partial-read setting.
long CSocketTransport::createConnectionObjects()
{
    CEventList& list = m_context->GetEventList();
    long rc = 0;
    m_readEvent = std::make_unique<CCEvent>(rc, &list, CCEvent::EVENT_TYPE_PENDING_OPERATION, &callbackHandler, this,
                                            EVENT_READ, 0, CCEvent::EVENT_HANDLE_NONE, "read event");
    if (rc != 0) {
        VX_LOG_RC_MSG('E', "CCEvent", rc, "read event");
        return rc;
    }
    m_writeEvent = std::make_unique<CCEvent>(rc, &list, CCEvent::EVENT_TYPE_PENDING_OPERATION, &callbackHandler, this,
                                             EVENT_WRITE, 0, CCEvent::EVENT_HANDLE_NONE, "write event");
    if (rc != 0) {
        VX_LOG_RC_MSG('E', "CCEvent", rc, "write event");
        return rc;
    }
    for (auto& slot : m_writeRing) slot = std::make_unique<CSockDataCtx>();
    m_readContext = std::make_unique<CSockDataCtx>();
    m_readContext->m_partial = m_partialReadMode;
    return 0;
}

// Frees contexts before events. The connect event and timer go as well, so no async connect
// notification can arrive afterwards.
void CSocketTransport::destroyConnectionObjects()
{
    for (auto& slot : m_writeRing) slot.reset();
    m_readContext.reset();
    m_readEvent.reset();
    m_writeEvent.reset();
    m_connectEvent.reset();
    m_connectTimer.reset();
}

// Refuses to replace an open descriptor, so a transport holds at most one socket.
long CSocketTransport::createSocket(int family)
{
    if (m_descriptor != -1) return SOCKETTRANSPORT_ERROR_SOCKET_ALREADY_IN_USE;
    // Close-on-exec from the start: a flag added afterwards would leave a window in which a
    // program launched by another thread inherits the connection.
    m_descriptor = ::socket(family, m_socketType | SOCK_CLOEXEC, m_protocol);
    if (m_descriptor == -1) {
        VX_LOG_RC('E', "::socket", errno);
        return SOCKETTRANSPORT_ERROR_SOCKET;
    }
    return 0;
}

long CSocketTransport::initiateTransport() { return SOCKETTRANSPORT_ERROR_NOT_IMPLEMENTED; }

long CSocketTransport::preSocketConnectionProcessing() { return 0; }

// Logs the failing step and tears the transport down with terminateConnection. The caller still
// returns the original rc.
void CSocketTransport::failConnect(long& rc, const char* operation)
{
    VX_LOG_RC('E', operation, rc);
    const long terminated = terminateConnection();
    if (terminated != 0) VX_LOG_RC('E', "CSocketTransport::terminateConnection", terminated);
}

// Order: checks, optional datagram bind, connection objects, address resolution, socket creation,
// interface binding, optional async setup, the subclass hook, then connect. Each failure after the
// checks goes through failConnect, so partial state never survives an error.
long CSocketTransport::connectTransport(const CIPAddr& remote, unsigned short remotePort, const CIPAddr* local,
                                        unsigned short localPort, const std::string& text,
                                        const std::string& interfaceName)
{
    if (m_descriptor != -1) return SOCKETTRANSPORT_ERROR_SOCKET_ALREADY_IN_USE;
    if (m_closed) return SOCKETTRANSPORT_ERROR_TRANSPORT_CLOSED;
    const bool datagram = m_socketType == SOCK_DGRAM;
    // A local port is accepted only for datagram transports; stream transports reject it as a bad
    // parameter.
    if (!datagram && local != nullptr && localPort != 0) return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    if (datagram && m_asyncConnectUnderway) return SOCKETTRANSPORT_ERROR_UNEXPECTED;

    // A datagram transport given a local address binds a socket there, kept only for the
    // length of the connect.
    CUniqueFd setAside;
    // A bind failure here is logged at info level only and does not stop the connect.
    if (datagram && local != nullptr && localPort != 0 && text.empty() && setLocalAddress(*local, localPort, "") == 0) {
        setAside.reset(::socket(m_localAddress.ss_family, m_socketType | SOCK_CLOEXEC, m_protocol));
        if (setAside.valid() && ::bind(setAside.get(), reinterpret_cast<const sockaddr*>(&m_localAddress),
                                       familyLength(m_localAddress.ss_family)) != 0)
            VX_LOG_RC('I', "::bind", errno);
    }

    long rc = createConnectionObjects();
    if (rc != 0) {
        failConnect(rc, "CSocketTransport::createConnectionObjects");
        return rc;
    }
    if (!text.empty()) {
        rc = SOCKETTRANSPORT_ERROR_UNEXPECTED;
        failConnect(rc, "CSocketTransport::connectTransport");
        return rc;
    }
    CIPAddr remoteCopy = remote;
    // Resolves from the address's text form, so m_remoteAddress gets its family and length from
    // the resolver, and that family picks the socket's family.
    rc = CSocketSupportBase::resolveAddress(remoteCopy.getIPAddrStr(), remotePort, m_remoteAddress, 0, m_socketType,
                                            m_protocol);
    if (rc != 0) {
        failConnect(rc, "CSocketSupport::resolveAddress");
        return rc;
    }
    const int family = m_remoteAddress.ss_family;
    rc = createSocket(family);
    if (rc != 0) {
        failConnect(rc, "CSocketTransport::createSocket");
        return rc;
    }
    if (!interfaceName.empty()) {
        rc = bindSocketToInterface(interfaceName, family);
        if (rc != 0) {
            failConnect(rc, "CSocketTransport::bindSocketToInterface");
            return rc;
        }
    }
    // Async setup must come before connect: it makes the socket non-blocking, so connect returns
    // EINPROGRESS, and it arms the write-readiness event and the 8-second timer.
    if (m_asyncConnectRequested) {
        rc = startAsyncConnect();
        if (rc != 0) {
            failConnect(rc, "CSocketTransport::startAsyncConnect");
            return rc;
        }
    }
    rc = preSocketConnectionProcessing();
    if (rc != 0) {
        failConnect(rc, "CSocketTransport::preSocketConnectionProcessing");
        return rc;
    }
    // Immediate success, either a blocking connect or an instant non-blocking one, finishes
    // synchronously. With an async connect underway, postConnectProcessing also delivers
    // OnTransportInitiateComplete.
    if (::connect(m_descriptor, reinterpret_cast<const sockaddr*>(&m_remoteAddress), familyLength(family)) == 0) {
        rc = postConnectProcessing(ASYNC_NONE);
        if (rc != 0) failConnect(rc, "CSocketTransport::postConnectProcessing");
        return rc;
    }
    const int error = errno;
    // The connect is in progress. The result arrives later through dispatchConnectEvent (socket
    // writable) or OnTimerExpired (timeout), and both go through postConnectProcessing.
    if (error == EINPROGRESS && m_asyncConnectUnderway) return 0;
    VX_LOG_RC('E', "::connect", error);
    rc = SOCKETTRANSPORT_ERROR_CONNECT;
    failConnect(rc, "CSocketTransport::connectTransport");
    return rc;
}

// Adds O_NONBLOCK to the existing status flags. If they cannot be read, O_NONBLOCK alone is set.
long CSocketTransport::makeNonBlocking()
{
    const int flags = ::fcntl(m_descriptor, F_GETFL);
    const int wanted = flags == -1 ? O_NONBLOCK : flags | O_NONBLOCK;
    if (::fcntl(m_descriptor, F_SETFL, wanted) == -1) {
        VX_LOG_RC('E', "::fcntl", errno);
        return SOCKETTRANSPORT_ERROR_SOCKET_ATTRIBUTES;
    }
    return 0;
}

// Refuses to run while an earlier attempt's event or timer still exists. m_asyncConnectUnderway is
// set only after the event, non-blocking mode and timer all succeed, so a partial setup leaves the
// flag false for failConnect.
long CSocketTransport::startAsyncConnect()
{
    if (m_connectEvent || m_connectTimer) return SOCKETTRANSPORT_ERROR_UNEXPECTED;
    long rc = 0;
    m_connectEvent = std::make_unique<CCEvent>(rc, &m_context->GetEventList(), CCEvent::EVENT_TYPE_ALWAYS,
                                               &callbackHandler, this, EVENT_CONNECT, m_descriptor,
                                               CCEvent::EVENT_HANDLE_WRITE, "connect event");
    if (rc != 0) {
        VX_LOG_RC_MSG('E', "CCEvent", rc, "connect event");
        return rc;
    }
    rc = makeNonBlocking();
    if (rc != 0) return rc;
    m_connectTimer = std::make_unique<CTimer>(rc, &m_context->GetTimerList(), static_cast<ITimerCB*>(this), nullptr,
                                              CONNECT_TIMER_PARAMETER);
    if (rc == 0) rc = m_connectTimer->StartTimer(CONNECT_TIMEOUT_MS);
    if (rc != 0) {
        VX_LOG_RC_MSG('E', "CTimer", rc, "Connect Timer");
        return rc;
    }
    m_asyncConnectUnderway = true;
    return 0;
}

// Finishes a connect on every path: verifies an async result, records the local address and
// description, makes the socket non-blocking, and drops the connect event and timer. It reports
// through OnTransportInitiateComplete only when an async connect was underway, clearing the flag
// first so terminateConnection does not report a second time.
long CSocketTransport::postConnectProcessing(ASYNC_FLAGS flags)
{
    if (m_descriptor == -1) return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    long rc = 0;
    if (m_asyncConnectUnderway) {
        if (flags == ASYNC_CONNECTED) {
            // The pending error first: connecting a socket whose attempt failed would start a
            // new attempt instead of reporting the failure.
            int error = 0;
            socklen_t errorLength = sizeof(error);
            if (::getsockopt(m_descriptor, SOL_SOCKET, SO_ERROR, &error, &errorLength) != 0) error = errno;
            // A second connect on a connected socket fails with EISCONN, which counts as success
            // here. Any other failure replaces the zero error.
            if (error == 0 && ::connect(m_descriptor, reinterpret_cast<const sockaddr*>(&m_remoteAddress),
                                        familyLength(m_remoteAddress.ss_family)) != 0 &&
                errno != EISCONN)
                error = errno;
            if (error != 0) {
                VX_LOG_RC('E', "::connect", error);
                rc = SOCKETTRANSPORT_ERROR_CONNECT;
            }
        } else if (flags == ASYNC_TIMEOUT) {
            rc = SOCKETTRANSPORT_ERROR_CONNECT_TIMEOUT;
        } else if (flags != ASYNC_NONE) {
            VX_LOG_ERROR("Invalid async flags parameter value of %d", static_cast<int>(flags));
            rc = SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
        }
    }
    if (rc == 0) {
        socklen_t length = sizeof(m_localAddress);
        if (::getsockname(m_descriptor, reinterpret_cast<sockaddr*>(&m_localAddress), &length) != 0) {
            VX_LOG_RC('E', "::getsockname", errno);
            rc = SOCKETTRANSPORT_ERROR_GETSOCKNAME;
        } else {
            composeDescription();
        }
    }
    // Runs even after an error, but its result is kept only when nothing failed before it.
    const long blocking = makeNonBlocking();
    if (rc == 0) rc = blocking;
    m_connectEvent.reset();
    m_connectTimer.reset();
    if (m_asyncConnectUnderway) {
        m_asyncConnectUnderway = false;
        m_callback->OnTransportInitiateComplete(rc);
    }
    return rc;
}

void CSocketTransport::composeDescription()
{
    m_description = "Local Addr: " + addressText(m_localAddress) + ", Remote Addr: " + addressText(m_remoteAddress);
}

// Static trampoline registered with each CCEvent. context is the transport passed as `this` at
// event creation, and parameter is one of the EVENT_ ids.
void CSocketTransport::callbackHandler(void* context, int parameter)
{
    if (context == nullptr) {
        VX_LOG_ERROR("NULL pointer value parameter");
        return;
    }
    auto* transport = static_cast<CSocketTransport*>(context);
    switch (parameter) {
    case EVENT_READ: transport->dispatchReadEvent(); break;
    case EVENT_WRITE: transport->dispatchWriteEvent(); break;
    case EVENT_CONNECT: transport->dispatchConnectEvent(); break;
    default: VX_LOG_ERROR("Unknown callback notification received of value %d", parameter); break;
    }
}

// Runs when the read event fires. Either readability was awaited, so the read is retried, or bytes
// already arrived, so the request is completed. Further completions that finish without blocking
// run in a bounded loop here, and any still outstanding re-signal the event.
void CSocketTransport::dispatchReadEvent()
{
    if (!m_readContext || m_readContext->IsIdle()) return;
    // A callback may run a nested loop that dispatches again: the outer dispatch's state is
    // restored after, and its flag cleared too when the transport is gone.
    bool alive = true;
    // Saves the outer dispatch's liveness pointer and flag so a nested dispatch can restore them.
    bool* const outerAlive = m_dispatchAlive;
    const bool outerInDispatch = m_inReadDispatch;
    m_dispatchAlive = &alive;
    m_inReadDispatch = true;
    m_readProgressed = false;
    // Readability or a completion brought us here: what the last read saw is out of date.
    m_readDrained = false;
    if (!m_waitingForReadable) {
        // Bytes were already recorded by finishReadAttempt; completeReadRequest either delivers
        // them or keeps reading for a full stream length.
        completeReadRequest(0, *m_readContext);
    } else {
        m_waitingForReadable = false;
        const long rc = internalReadSocket(m_readContext.get());
        if (rc != 0) {
            VX_LOG_RC_MSG('E', "CSocketTransport::internalReadSocket", rc, "%s", m_description.c_str());
            completeReadRequest(rc, *m_readContext);
        }
    }
    // A frame is usually a header read and a payload read that both find their bytes already
    // there; a bounded number of such completions run here, the rest through the loop so that
    // a peer that keeps sending cannot starve the other events.
    constexpr int INLINE_COMPLETIONS = 16;
    for (int round = 0; alive && m_readProgressed && round < INLINE_COMPLETIONS; ++round) {
        m_readProgressed = false;
        if (!m_readContext || m_readContext->IsIdle()) break;
        completeReadRequest(0, *m_readContext);
    }
    // The transport was destroyed during a callback. Pass that to the outer dispatch and touch
    // nothing else.
    if (!alive) {
        if (outerAlive != nullptr) *outerAlive = false;
        return;
    }
    m_dispatchAlive = outerAlive;
    m_inReadDispatch = outerInDispatch;
    // Still progressing after 16 rounds: set the event again so the loop comes back later, letting
    // other events run first.
    if (m_readProgressed) {
        m_readProgressed = false;
        if (m_readContext && !m_readContext->IsIdle()) {
            m_readEvent->SetOperationPending();
            (void)m_readEvent->SetEvent();
        }
    }
}

// Continues or completes the write at the ring head; an empty or idle head means nothing is left.
void CSocketTransport::dispatchWriteEvent()
{
    CSockDataCtx* head = getCurrWriteCtx();
    if (head != nullptr) completeWriteRequest(0, *head);
}

// Stray notifications after the connect finished or was terminated are ignored. On failure
// postConnectProcessing has already reported the error and cleared the flag, so
// terminateConnection does not send CONNECT_CANCELED as well.
void CSocketTransport::dispatchConnectEvent()
{
    if (!m_asyncConnectUnderway) {
        VX_LOG_WARNING("Async connect callback received when no async connect underway");
        return;
    }
    const long rc = postConnectProcessing(ASYNC_CONNECTED);
    if (rc != 0) {
        VX_LOG_RC('E', "CSocketTransport::postConnectProcessing", rc);
        const long terminated = terminateConnection();
        if (terminated != 0) VX_LOG_RC('E', "CSocketTransport::terminateConnection", terminated);
    }
}

void CSocketTransport::OnTimerExpired(void* /*context*/, std::uint64_t parameter)
{
    if (parameter != CONNECT_TIMER_PARAMETER) {
        VX_LOG_ERROR("Invalid user context parameter value of %ld", static_cast<long>(parameter));
        return;
    }
    // Reports the timeout through OnTransportInitiateComplete, then tears down. Termination sees
    // the async flag already cleared and reports nothing more.
    const long rc = postConnectProcessing(ASYNC_TIMEOUT);
    if (rc != 0) VX_LOG_RC('E', "CSocketTransport::postConnectProcessing", rc);
    const long terminated = terminateConnection();
    if (terminated != 0) VX_LOG_RC('E', "CSocketTransport::terminateConnection", terminated);
}

// Starts the single outstanding read into the caller's buffer. A second read while one is pending
// or busy is refused with MULTIPLE_READS. On an immediate error the context is cleared so another
// read can be issued; a peer shutdown is logged at info level only.
long CSocketTransport::readSocket(unsigned char* buffer, unsigned int length, void* context)
{
    if (buffer == nullptr || length == 0) return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    if (m_descriptor == -1) return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    if (m_asyncConnectUnderway) return SOCKETTRANSPORT_ERROR_CONNECTION_PENDING;
    if (!m_readContext) return SOCKETTRANSPORT_ERROR_NOT_INITIALIZED;
    if (m_readEvent->IsOperationPending() || !m_readContext->IsIdle()) return SOCKETTRANSPORT_ERROR_MULTIPLE_READS;
    m_readContext->Start(buffer, length, context);
    const long rc = internalReadSocket(m_readContext.get());
    if (rc != 0) {
        m_readContext->Clear();
        VX_LOG_RC_MSG(rc == SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN ? 'I' : 'E', "CSocketTransport::internalReadSocket",
                      rc, "%s", m_description.c_str());
    }
    return rc;
}

// On SOCK_STREAM sockets outside partial mode, a short read keeps reading until m_length bytes
// arrive or an error occurs, so the callback sees the whole buffer. Example: 4 of 12 bytes read,
// so another read is issued for the remaining 8.
void CSocketTransport::completeReadRequest(long result, CSockDataCtx& request)
{
    if (result == 0 && m_socketType == SOCK_STREAM && !request.m_partial && request.m_transferred < request.m_length) {
        const long rc = internalReadSocket(&request);
        if (rc == 0) return;
        VX_LOG_RC_MSG(rc == SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN ? 'I' : 'E', "CSocketTransport::internalReadSocket",
                      rc, "%s", m_description.c_str());
        result = rc;
    }
    // Fields are copied and the context cleared before the callback, so the callback can issue the
    // next readSocket at once.
    unsigned char* buffer = request.m_buffer;
    const unsigned int bytes = request.m_transferred;
    void* context = request.m_context;
    request.Clear();
    m_callback->OnSocketReadComplete(result, buffer, bytes, context);
}

// Queues the write in the ring. Only a write that is alone in the queue (count 1) is started now;
// later ones start from completeWriteRequest in order. If the start fails, the slot is cleared and
// the count reset to 0 so the ring is empty again.
long CSocketTransport::writeSocket(unsigned char* buffer, unsigned int length, void* context)
{
    if (buffer == nullptr || length == 0) return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    if (m_descriptor == -1) return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    if (m_asyncConnectUnderway) return SOCKETTRANSPORT_ERROR_CONNECTION_PENDING;
    CSockDataCtx* slot = nullptr;
    long rc = getAvailWriteCtx(slot);
    if (rc != 0) {
        VX_LOG_RC('E', "CSocketTransport::getAvailWriteCtx", rc);
        return rc;
    }
    slot->Start(buffer, length, context);
    if (m_writeCount != 1) return 0;
    rc = internalWriteSocket(slot);
    if (rc != 0) {
        slot->Clear();
        m_writeCount = 0;
        VX_LOG_RC_MSG('E', "CSocketTransport::internalWriteSocket", rc, "%s", m_description.c_str());
    }
    return rc;
}

// A short write re-issues the remainder on the same slot and returns. Only a full write or an
// error completes the request, captures its fields, clears the slot and moves the queue on.
void CSocketTransport::completeWriteRequest(long result, CSockDataCtx& request)
{
    if (result == 0 && request.m_transferred < request.m_length) {
        const long rc = internalWriteSocket(&request);
        if (rc == 0) return;
        VX_LOG_RC_MSG('E', "CSocketTransport::internalWriteSocket", rc, "%s", m_description.c_str());
        result = rc;
    }
    unsigned char* buffer = request.m_buffer;
    const unsigned int bytes = request.m_transferred;
    void* context = request.m_context;
    request.Clear();

    // Start the next queued write; one whose start fails leaves the ring and is reported after
    // this completion, and the one behind it is started in its place.
    struct Failed
    {
        long result;
        unsigned char* buffer;
        unsigned int bytes;
        void* context;
    };
    std::vector<Failed> failed;
    // Each failed start is removed through getNextWriteOpCtx and the next slot is tried. The loop
    // stops at the first write that starts or when the queue empties.
    for (CSockDataCtx* next = getNextWriteOpCtx(&request); next != nullptr;) {
        const long rc = internalWriteSocket(next);
        if (rc == 0) break;
        if (!m_terminated) VX_LOG_RC_MSG('E', "CSocketTransport::internalWriteSocket", rc, "%s", m_description.c_str());
        failed.push_back({rc, next->m_buffer, next->m_transferred, next->m_context});
        next->Clear();
        next = getNextWriteOpCtx(next);
    }
    // The finished request is reported before the failed starts, so callbacks arrive in queue
    // order.
    m_callback->OnSocketWriteComplete(result, buffer, bytes, context);
    for (const Failed& f : failed) m_callback->OnSocketWriteComplete(f.result, f.buffer, f.bytes, f.context);
}

// Picks the slot after the newest queued request. When the ring is full it grows by one, keeping
// queue order. Example: size 4, head 2, count 4; the newest sits at 1, a slot is inserted at 2,
// and the head moves to 3, so the order is 3,4,0,1,2. With head 0 the new slot is appended at
// index 4.
long CSocketTransport::getAvailWriteCtx(CSockDataCtx*& out)
{
    out = nullptr;
    const std::uint32_t size = static_cast<std::uint32_t>(m_writeRing.size());
    std::uint32_t index = 0;
    if (m_writeCount < size) {
        index = (m_writeHead + m_writeCount) % size;
    } else if (m_writeHead == 0) {
        m_writeRing.push_back(std::make_unique<CSockDataCtx>());
        index = size;
    } else {
        // The new slot goes right after the newest request, which sits just before the head.
        m_writeRing.insert(m_writeRing.begin() + m_writeHead, std::make_unique<CSockDataCtx>());
        index = m_writeHead++;
    }
    CSockDataCtx* slot = m_writeRing[index].get();
    if (slot == nullptr) return SOCKETTRANSPORT_ERROR_NOT_INITIALIZED;
    ++m_writeCount;
    out = slot;
    return 0;
}

// Returns the head only while it holds an active request; null means no write is in flight.
CSockDataCtx* CSocketTransport::getCurrWriteCtx()
{
    if (m_writeRing.empty()) return nullptr;
    CSockDataCtx* head = m_writeRing[m_writeHead].get();
    return head != nullptr && !head->IsIdle() ? head : nullptr;
}

// Advances only when given the current head. When the count drops to 0 the head does not move, so
// the next getAvailWriteCtx reuses that same slot.
CSockDataCtx* CSocketTransport::getNextWriteOpCtx(CSockDataCtx* request)
{
    if (m_writeRing.empty() || request != m_writeRing[m_writeHead].get() || m_writeCount == 0) return nullptr;
    if (--m_writeCount == 0) return nullptr;
    m_writeHead = (m_writeHead + 1) % static_cast<std::uint32_t>(m_writeRing.size());
    CSockDataCtx* head = m_writeRing[m_writeHead].get();
    return head != nullptr && !head->IsIdle() ? head : nullptr;
}

// Order matters. A pending async connect is cancelled first, then the socket is closed, then each
// queued write fails with TRANSPORT_TERMINATED in queue order, then the pending read fails the
// same way. Only then are objects destroyed and the state reset, so callbacks still see a live
// transport.
long CSocketTransport::terminateConnection()
{
    m_terminated = true;
    if (m_asyncConnectUnderway) {
        m_asyncConnectUnderway = false;
        m_callback->OnTransportInitiateComplete(SOCKETTRANSPORT_ERROR_CONNECT_CANCELED);
    }
    const long rc = closeConnection(false);
    if (rc != 0) VX_LOG_RC('E', "CSocketTransport::closeConnection", rc);
    while (CSockDataCtx* head = getCurrWriteCtx()) {
        unsigned char* buffer = head->m_buffer;
        const unsigned int bytes = head->m_transferred;
        void* context = head->m_context;
        head->Clear();
        (void)getNextWriteOpCtx(head);
        m_callback->OnSocketWriteComplete(SOCKETTRANSPORT_ERROR_TRANSPORT_TERMINATED, buffer, bytes, context);
    }
    if (m_readContext && !m_readContext->IsIdle()) {
        unsigned char* buffer = m_readContext->m_buffer;
        const unsigned int bytes = m_readContext->m_transferred;
        void* context = m_readContext->m_context;
        m_readContext->Clear();
        m_callback->OnSocketReadComplete(SOCKETTRANSPORT_ERROR_TRANSPORT_TERMINATED, buffer, bytes, context);
    }
    destroyConnectionObjects();
    (void)setDefaultValues();
    return rc;
}

// Returns 0 at once if there is no socket, so repeated calls and the destructor after
// terminateConnection do no harm. Sets m_closed, which makes connectTransport refuse until
// setDefaultValues resets it. Read-ahead bytes are wiped along with the close.
long CSocketTransport::closeConnection(bool shutdownFirst)
{
    if (m_descriptor == -1) return 0;
    m_closed = true;
    if (shutdownFirst && ::shutdown(m_descriptor, SHUT_RDWR) != 0) VX_LOG_RC('W', "::shutdown", errno);
    const long rc = CSocketSupport::CloseSocket(m_descriptor);
    if (rc != 0) VX_LOG_RC('E', "CSocketSupport::CloseSocket", rc);
    m_descriptor = -1;
    discardReadAhead();
    // The events must stop watching the closed number: the system may hand it out again.
    for (CCEvent* event : {m_readEvent.get(), m_writeEvent.get(), m_connectEvent.get()})
        if (event != nullptr) (void)event->ResetEvent();
    return rc;
}

// Stream sockets only. Reads and discards incoming data until the peer closes (returns 0), an
// error occurs, or the time runs out. The unsigned elapsed arithmetic keeps working across a
// counter wrap: for example, start 0xFFFFFF00 and now 0x00000100 give an elapsed time of 512 ms.
long CSocketTransport::waitForSocketClose(unsigned int milliseconds)
{
    const std::uint32_t start = GetCurrentTimeMillis();
    long rc = 0;
    if (m_descriptor == -1)
        rc = SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    else if (m_asyncConnectUnderway)
        rc = SOCKETTRANSPORT_ERROR_CONNECTION_PENDING;
    else if (!m_readContext)
        rc = SOCKETTRANSPORT_ERROR_NOT_INITIALIZED;
    if (rc != 0) {
        VX_LOG_RC_MSG('E', "CSocketTransport::waitForSocketClose", rc, "A socket read is not pending as expected");
        return rc;
    }
    if (m_socketType != SOCK_STREAM) {
        rc = SOCKETTRANSPORT_ERROR_UNEXPECTED;
        VX_LOG_RC_MSG('E', "CSocketTransport::waitForSocketClose", rc,
                      "Wait for socket close can only be done for streaming sockets");
        return rc;
    }
    // With inline completion off, a read that gets bytes signals the read event that this method
    // waits on, instead of completing through the callback on this stack.
    m_inlineCompletion = false;
    rc = readSocket(m_closeWaitScratch, CLOSE_WAIT_READ_SIZE, nullptr);
    if (rc == SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN) return 0;
    // MULTIPLE_READS means a read is already outstanding; the wait below uses that read instead of
    // failing.
    if (rc != 0 && rc != SOCKETTRANSPORT_ERROR_MULTIPLE_READS) {
        VX_LOG_RC('E', "CSocketTransport::readSocket", rc);
        return rc;
    }
    std::uint32_t elapsed = GetCurrentTimeMillis() - start;
    if (elapsed >= milliseconds) return rc;
    for (;;) {
        const long waited = m_readEvent->WaitEvent(milliseconds - elapsed, false);
        if (waited != 0) {
            VX_LOG_RC('E', "CCEvent::WaitEvent", waited);
            return waited == EVENT_ERROR_WAIT_TIMEOUT ? SOCKETTRANSPORT_ERROR_SHUTDOWN_TIMEOUT : waited;
        }
        // Each wakeup restarts the context on the same buffer, so received data is discarded, and
        // reads again until EOF is reported as TRANSPORT_SHUTDOWN.
        m_readContext->Restart();
        m_waitingForReadable = false;
        rc = internalReadSocket(m_readContext.get());
        if (rc == SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN) {
            m_readContext->Clear();
            return 0;
        }
        if (rc != 0) {
            m_readContext->Clear();
            VX_LOG_RC('E', "CSocketTransport::internalReadSocket", rc);
            return rc;
        }
        elapsed = GetCurrentTimeMillis() - start;
        if (elapsed >= milliseconds) return SOCKETTRANSPORT_ERROR_SHUTDOWN_TIMEOUT;
    }
}

// Waits up to m_blockingWriteLimitMs for the socket to become writable. A timeout returns
// WRITE_WOULD_BLOCK and a poll error returns WRITE.
long CSocketTransport::waitWritable()
{
    pollfd entry{m_descriptor, POLLOUT, 0};
    const int ready = mxr_poll(&entry, 1, m_blockingWriteLimitMs);
    if (ready < 0) {
        VX_LOG_RC('E', "::select", errno);
        return SOCKETTRANSPORT_ERROR_WRITE;
    }
    if (ready == 0) {
        VX_LOG_RC_MSG('E', "::select", SOCKETTRANSPORT_ERROR_WRITE_WOULD_BLOCK,
                      "peer took no data for %u ms; %s", m_blockingWriteLimitMs, m_description.c_str());
        return SOCKETTRANSPORT_ERROR_WRITE_WOULD_BLOCK;
    }
    return 0;
}

// Copies up to `wanted` buffered bytes, wipes the copied bytes, and resets both indices once the
// buffer is empty. Example: start 0, end 10, take 4 gives start 4; a later take of 8 returns 6 and
// resets both to 0.
std::size_t CSocketTransport::takeReadAhead(unsigned char* out, std::size_t wanted)
{
    const std::size_t count = std::min(wanted, m_aheadEnd - m_aheadStart);
    if (count == 0) return 0;
    unsigned char* held = m_readAhead.get() + m_aheadStart;
    std::memcpy(out, held, count);
    VxSecureWipe(held, count);
    m_aheadStart += count;
    if (m_aheadStart == m_aheadEnd) m_aheadStart = m_aheadEnd = 0;
    return count;
}

// Records that the read-ahead buffer now holds `count` bytes from offset 0, replacing whatever it
// held.
void CSocketTransport::keepReadAhead(std::size_t count, bool drained)
{
    m_aheadStart = 0;
    m_aheadEnd = count;
    m_readDrained = drained;
}

// Allocated on first use only, with READ_AHEAD_SIZE bytes.
unsigned char* CSocketTransport::readAheadBuffer()
{
    if (!m_readAhead) m_readAhead = std::make_unique<unsigned char[]>(READ_AHEAD_SIZE);
    return m_readAhead.get();
}

// One-shot: true only inside a read dispatch when the last read drained the socket, and it clears
// the flag either way.
bool CSocketTransport::takeDrainedHint()
{
    const bool hint = m_inReadDispatch && m_readDrained;
    m_readDrained = false;
    return hint;
}

void CSocketTransport::discardReadAhead()
{
    // Unread bytes are wiped before the indices reset, so discarded data does not stay in memory.
    if (m_aheadEnd > m_aheadStart) VxSecureWipe(m_readAhead.get() + m_aheadStart, m_aheadEnd - m_aheadStart);
    m_aheadStart = m_aheadEnd = 0;
    m_readDrained = false;
}

// Caps one attempt at SSIZE_MAX so the byte count returned by recv/send, an ssize_t, can hold it.
std::size_t CSocketTransport::attemptLength(const CSockDataCtx& request)
{
    return static_cast<std::size_t>(std::min<std::uint64_t>(request.m_remaining, SSIZE_MAX));
}

// Sends the whole buffer before returning. EINTR retries at once, a full socket waits through
// waitWritable, and a send of 0 counts as shutdown. MSG_NOSIGNAL keeps SIGPIPE away on a closed
// peer.
long CSocketTransport::sendAllBlocking(const unsigned char* buffer, unsigned int length, const char* call)
{
    unsigned int written = 0;
    while (written < length) {
        const ssize_t sent = ::send(m_descriptor, buffer + written, length - written, MSG_NOSIGNAL);
        if (sent > 0) {
            written += static_cast<unsigned int>(sent);
            continue;
        }
        if (sent == 0) {
            VX_LOG_RC('I', call, SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN);
            return SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN;
        }
        const int error = errno;
        if (error == EINTR) continue;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            const long rc = waitWritable();
            if (rc != 0) return rc;
            continue;
        }
        VX_LOG_RC_MSG('E', call, error, "%s", m_description.c_str());
        return SOCKETTRANSPORT_ERROR_WRITE;
    }
    return 0;
}

// Maps one read result to the transport's behaviour. Bytes complete the request inline, mark
// progress for the dispatch loop, or set the event. 0 is shutdown. Would-block arms the event on
// the descriptor for readability. Anything else is a READ error.
long CSocketTransport::finishReadAttempt(CSockDataCtx& request, ssize_t got, int error, const char* call)
{
    if (got > 0) {
        request.Advance(static_cast<std::uint32_t>(got));
        if (m_inlineCompletion) {
            completeReadRequest(0, request);
        } else if (m_inReadDispatch && &request == m_readContext.get()) {
            m_readProgressed = true;
        } else {
            m_readEvent->SetOperationPending();
            (void)m_readEvent->SetEvent();
        }
        return 0;
    }
    if (got == 0) {
        if (m_socketType == SOCK_STREAM)
            VX_LOG_INFO("Socket shutdown by the operating system or remote peer");
        else
            VX_LOG_RC('I', call, SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN);
        return SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN;
    }
    if (wouldBlock(error)) {
        // Set before arming, so the next dispatch retries the read instead of completing it. It is
        // reset if arming fails.
        m_waitingForReadable = true;
        const long rc = m_readEvent->SetDescriptor(m_descriptor, CCEvent::EVENT_HANDLE_READ);
        if (rc != 0) {
            m_waitingForReadable = false;
            VX_LOG_RC('E', "CCEvent::SetDescriptor", rc);
            return SOCKETTRANSPORT_ERROR_READ;
        }
        m_readEvent->SetOperationPending();
        return 0;
    }
    VX_LOG_RC_MSG('E', call, error, "%s", m_description.c_str());
    return SOCKETTRANSPORT_ERROR_READ;
}

// Same mapping as finishReadAttempt for writes. There is no dispatch-loop path: without inline
// mode, progress always goes through the write event, and would-block arms it for writability.
long CSocketTransport::finishWriteAttempt(CSockDataCtx& request, ssize_t sent, int error, const char* call)
{
    if (sent > 0) {
        request.Advance(static_cast<std::uint32_t>(sent));
        if (m_inlineCompletion) {
            completeWriteRequest(0, request);
        } else {
            m_writeEvent->SetOperationPending();
            (void)m_writeEvent->SetEvent();
        }
        return 0;
    }
    if (sent == 0) {
        VX_LOG_RC('I', call, SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN);
        return SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN;
    }
    if (wouldBlock(error)) {
        const long rc = m_writeEvent->SetDescriptor(m_descriptor, CCEvent::EVENT_HANDLE_WRITE);
        if (rc != 0) {
            VX_LOG_RC('E', "CCEvent::SetDescriptor", rc);
            return SOCKETTRANSPORT_ERROR_WRITE;
        }
        m_writeEvent->SetOperationPending();
        return 0;
    }
    VX_LOG_RC_MSG('E', call, error, "%s", m_description.c_str());
    return SOCKETTRANSPORT_ERROR_WRITE;
}

// Applies to the current read context and, through m_partialReadMode, to contexts made later by
// createConnectionObjects.
void CSocketTransport::setPartialReadMode(bool on)
{
    m_partialReadMode = on;
    if (m_readContext) m_readContext->m_partial = on;
}

// When on, finishReadAttempt and finishWriteAttempt complete requests on the caller's stack
// instead of through the events.
void CSocketTransport::SetInlineCompleteMode(bool on)
{
    VX_LOG_INFO("SetInlineCompleteMode %i", on ? 1 : 0);
    m_inlineCompletion = on;
}

// lingerTime goes straight into l_linger, in seconds as SO_LINGER defines it. This needs an open
// socket.
long CSocketTransport::setLingerMode(bool on, unsigned int lingerTime)
{
    if (m_descriptor == -1) return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    linger value{};
    value.l_onoff = on ? 1 : 0;
    value.l_linger = static_cast<int>(lingerTime);
    if (::setsockopt(m_descriptor, SOL_SOCKET, SO_LINGER, &value, sizeof(value)) != 0) {
        VX_LOG_RC('E', "::setsockopt", errno);
        return SOCKETTRANSPORT_ERROR_LINGER;
    }
    return 0;
}

// A size of 0 leaves that buffer unchanged. The send buffer is set first, and its failure stops
// before the receive buffer is touched.
long CSocketTransport::setBufferSize(unsigned int sendSize, unsigned int receiveSize)
{
    if (m_descriptor == -1) return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    if (sendSize != 0) {
        const long rc = setMaxBufferSize(SO_SNDBUF, sendSize, "send");
        if (rc != 0) {
            VX_LOG_RC('E', "CSocketTransport::setMaxBufferSize", rc);
            return rc;
        }
    }
    if (receiveSize != 0) {
        const long rc = setMaxBufferSize(SO_RCVBUF, receiveSize, "recv");
        if (rc != 0) {
            VX_LOG_RC('E', "CSocketTransport::setMaxBufferSize", rc);
            return rc;
        }
    }
    return 0;
}

// Halves the size after each refusal until setsockopt accepts it, and gives up once a refused
// value is at or below 0x1FFFF. Example: 1000000 is refused, then 500000, then 250000; 125000 is
// refused and, being at or below the limit, returns an error. A reduced but accepted size only
// logs a warning.
long CSocketTransport::setMaxBufferSize(int option, unsigned int size, const std::string& label)
{
    if (m_descriptor == -1) return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    constexpr unsigned int SMALLEST_HALVED = 0x1FFFF;
    unsigned int value = size;
    for (;;) {
        const int asInt = static_cast<int>(value);
        if (::setsockopt(m_descriptor, SOL_SOCKET, option, &asInt, sizeof(asInt)) == 0) break;
        if (value <= SMALLEST_HALVED) {
            VX_LOG_RC_MSG('E', "::setsockopt", errno, "last val=%u", value);
            return option == SO_SNDBUF ? SOCKETTRANSPORT_ERROR_SNDBUF : SOCKETTRANSPORT_ERROR_RCVBUF;
        }
        value /= 2;
    }
    if (value != size) VX_LOG_WARNING("%s buffer size set: requested=%u actual=%u", label.c_str(), size, value);
    return 0;
}

// This system has no socket-level no-broken-pipe option; every send here passes MSG_NOSIGNAL
// instead, which keeps the signal away without touching the process's signal handling.
long CSocketTransport::disableSigPipe()
{
    if (m_descriptor == -1) return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    return 0;
}

// Does nothing without metadata or a buffer, when DSCP preservation is off, or when the value
// equals the last one applied; caching m_lastDscp avoids a setsockopt on every packet. The family
// of the local address picks IP_TOS or IPV6_TCLASS, and a failure is logged once.
long CSocketTransport::setDiffServ(CPacketMetaData* metadata)
{
    if (metadata == nullptr || (metadata->m_block == nullptr && metadata->m_capacity == 0) ||
        !m_dscpPreservationAllowed || metadata->m_dscp == m_lastDscp)
        return 0;
    if (m_descriptor == -1) {
        VX_LOG_ERROR("SetFlow failed. No socket handle.");
        m_diffServFailureLogged = true;
        return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    }
    const int value = metadata->m_dscp;
    const bool ipv4 = m_localAddress.ss_family == AF_INET;
    const int result = ipv4 ? ::setsockopt(m_descriptor, IPPROTO_IP, IP_TOS, &value, sizeof(value))
                            : ::setsockopt(m_descriptor, IPPROTO_IPV6, IPV6_TCLASS, &value, sizeof(value));
    if (result == 0) {
        m_lastDscp = metadata->m_dscp;
        return 0;
    }
    if (!m_diffServFailureLogged) {
        VX_LOG_WARNING("Failed to set DiffServ for IPv%c ::setsockopt error: %d", ipv4 ? '4' : '6', errno);
        m_diffServFailureLogged = true;
    }
    return SOCKETTRANSPORT_ERROR_UNEXPECTED;
}

// SO_BINDTODEVICE ties the socket to the interface for both families, as the per-family
// bound-interface options do elsewhere.
long CSocketTransport::bindSocketToInterface(const std::string& name, int /*family*/)
{
    if (m_descriptor == -1) return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    // Checks that the interface exists first, so an unknown name fails with a clear log entry. The
    // option length includes the terminating null.
    if (::if_nametoindex(name.c_str()) == 0) {
        VX_LOG_RC_MSG('E', "::if_nametoindex", errno, "%s", LogSafeText::Escape(name).c_str());
        return SOCKETTRANSPORT_ERROR_BIND;
    }
    if (::setsockopt(m_descriptor, SOL_SOCKET, SO_BINDTODEVICE, name.c_str(),
                     static_cast<socklen_t>(name.size() + 1)) != 0) {
        VX_LOG_RC('E', "::setsockopt", errno);
        return SOCKETTRANSPORT_ERROR_BIND;
    }
    return 0;
}

// Builds m_localAddress from the address and port in network byte order. A non-empty name is not
// supported and leaves the address zeroed.
long CSocketTransport::setLocalAddress(const CIPAddr& address, unsigned short port, const std::string& name)
{
    m_localAddress = {};
    if (!name.empty()) return SOCKETTRANSPORT_ERROR_NOT_IMPLEMENTED;
    if (address.isIPv6()) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&m_localAddress);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        std::memcpy(&in6->sin6_addr, address.getAddressBytes(), 16);
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&m_localAddress);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(port);
        std::memcpy(&in4->sin_addr, address.getAddressBytes(), 4);
    }
    return 0;
}

// Returns 0 on every failure. The socket's own local address is preferred; fallbackLocal is used
// only when that address is not on a valid interface.
unsigned int CSocketTransport::getTransportMTU(const CIPAddr* fallbackLocal)
{
    long rc = 0;
    CNetInterface netInterface(rc, nullptr);
    if (rc != 0) {
        VX_LOG_RC('E', "CNetInterface", rc);
        return 0;
    }
    CIPAddr local(rc, *reinterpret_cast<const sockaddr*>(&m_localAddress));
    if (rc != 0) {
        VX_LOG_RC('E', "CIPAddr", rc);
        return 0;
    }
    if (!netInterface.IsValidInterface(local)) {
        if (fallbackLocal == nullptr || !netInterface.IsValidInterface(*fallbackLocal)) {
            VX_LOG_WARNING("Invalid local address.");
            return 0;
        }
        local = *fallbackLocal;
    }
    CIPAddr remote(rc, *reinterpret_cast<const sockaddr*>(&m_remoteAddress));
    if (rc != 0) {
        VX_LOG_RC('E', "CIPAddr", rc);
        return 0;
    }
    if (m_descriptor == -1) {
        VX_LOG_ERROR("No socket handle");
        return 0;
    }
    unsigned int mtu = 0;
    rc = netInterface.GetPathMTU(local, remote, m_descriptor, mtu);
    if (rc != 0) {
        VX_LOG_RC('E', "CNetInterface::GetPathMTU", rc);
        return 0;
    }
    return mtu;
}

long CSocketTransport::ProtectTunnel() { return SOCKETTRANSPORT_ERROR_NOT_IMPLEMENTED; }

long CSocketTransport::ConfigureRemoteWakeup(bool /*on*/) { return SOCKETTRANSPORT_ERROR_NOT_IMPLEMENTED; }
