// CIpcDepot: listening, the connections' trackers, negotiation, dispatch and routing.
// Part of vpn/Common/IPC.
#include "IPC/CIpcDepot.h"

#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "IPC/CIpcTransport.h"
#include "IPC/CTcpListenTransport.h"
#include "Logging/CAppLog.h"
#include "Logging/LogComponents.h"
#include "Logging/LogSafeText.h"
#include "PlatformSettings.h"
#include "PlatformSocketOwner.h"
#include "ResultCodes.h"
#include "TLV/CAcknowledge.h"
#include "TLV/CMessageTypeBitmapTlv.h"
#include "Utility/CIPAddr.h"

namespace {

// The fixed port clients look for; GetDepotPort returns it, and only a VX_TEST_SEAMS build may
// replace it from a setting.
constexpr unsigned short AGENT_DEPOT_PORT = 29754;
// Passed as the wait to every connection's termination in terminateIpcListening and
// eliminateMarkedTransports.
constexpr unsigned int CLOSE_WAIT_MS = 5000;
// The handler registered for this type is asked for the client policy and told when principal or
// management applications arrive or leave.
constexpr unsigned int NEGOTIATION_TYPE = 5;  // MESSAGE_TYPE_BITMAP
// One bit per message type number: writeIpc accepts a request carrying a routing word only for
// these types, so type 11 is tested as 1U << 11.
constexpr std::uint32_t REQUEST_TYPES_WITH_ANSWER = (1U << 2) | (1U << 11) | (1U << 12);

#ifdef VX_TEST_SEAMS
// Used only while g_peerUidOverridden is set by SetPeerUidForTest; identifyPeer then takes known
// and uid from here instead of asking the system.
bool g_peerUidOverridden = false;
bool g_peerUidKnown = false;
uid_t g_peerUid = 0;
#endif

// A peer's application name as the log may show it: the peer chose it, so it is escaped.
std::string peerName(const std::string& name) { return name.empty() ? "unknown" : LogSafeText::Escape(name); }

// Header bytes 20 to 23: the connection id of the listening side.
std::uint32_t reservedWordOf(const CIpcMessage& message) { return message.GetResponseInfo().GetReservedWord(); }

}  // namespace

// Guards the instance pointer and the acquisition count, and is also held by the listening,
// termination and token methods.
CManualLock CIpcDepot::sm_instanceLock;
CIpcDepot* CIpcDepot::sm_pInstance = nullptr;
// The creator's reference counts as the first acquisition.
std::uint32_t CIpcDepot::sm_uiAcquisitionCount = 0;
// Set whenever a tracker is marked; cleanupDepot returns at once while it is false, and
// eliminateMarkedTransports clears it.
bool CIpcDepot::sm_bTransportsToDelete = false;

// ---- connection tracker ------------------------------------------------------------------

CIpcDepot::CIpcTransportTracker::CIpcTransportTracker(long& rc, CAcceptedSocketInfo& info,
                                                      IIpcTransportDepotCB* depot, std::uint32_t id)
    : m_id(id)
{
    // rc starts at 0 so a null depot is the only failure reported before the transport is built.
    rc = 0;
    if (depot == nullptr) {
        rc = IPCDEPOT_ERROR_BAD_PARAMETER;
        return;
    }
    // The tracker is handed to the transport as its context; the depot's callbacks cast that
    // context back and check it against m_connections before reading it.
    m_transport = std::make_unique<CIpcTransport>(rc, info, depot, this);
    if (rc != 0) VX_LOG_RC('E', "CIpcTransport", rc);
}

CIpcDepot::CIpcTransportTracker::~CIpcTransportTracker() = default;

// ---- instance protocol -------------------------------------------------------------------

CIpcDepot::CIpcDepot() = default;

// Holding the instance lock keeps other locked methods from seeing members half torn down; the
// listener goes first so no new connection arrives while the list is cleared.
CIpcDepot::~CIpcDepot()
{
    std::lock_guard<CManualLock> guard(sm_instanceLock);
    m_listener.reset();
    m_connections.clear();
    m_handlers.clear();
    m_depotToken.clear();
}

// Fails while an instance exists or is still acquired; the creator holds the first acquisition and
// must end it with releaseInstance.
long CIpcDepot::CreateSingletonInstance(CIpcDepot*& out)
{
    out = nullptr;
    std::lock_guard<CManualLock> guard(sm_instanceLock);
    // Both the pointer and the count are checked, so a new instance cannot be created while an old
    // count is nonzero.
    if (sm_pInstance != nullptr || sm_uiAcquisitionCount != 0) return IPCDEPOT_ERROR_INSTANCE_ALREADY_EXISTS;
    sm_pInstance = new CIpcDepot();
    sm_uiAcquisitionCount = 1;
    out = sm_pInstance;
    return 0;
}

// Null when no instance exists; each non-null return must be paired with one releaseInstance.
CIpcDepot* CIpcDepot::acquireInstance()
{
    std::lock_guard<CManualLock> guard(sm_instanceLock);
    if (sm_pInstance != nullptr) ++sm_uiAcquisitionCount;
    return sm_pInstance;
}

std::uint32_t CIpcDepot::GetAcquisitionCount()
{
    std::lock_guard<CManualLock> guard(sm_instanceLock);
    return sm_uiAcquisitionCount;
}

// The current instance is deleted only when its count reaches 0: created (1), acquired twice (3),
// then released three times, the third release deletes it. Any other object is deleted outright.
void CIpcDepot::releaseInstance()
{
    // The deletion runs after the guard's scope closes.
    CIpcDepot* doomed = nullptr;
    {
        std::lock_guard<CManualLock> guard(sm_instanceLock);
        if (this != sm_pInstance) {
            doomed = this;
        } else {
            if (sm_uiAcquisitionCount > 0) --sm_uiAcquisitionCount;
            if (sm_uiAcquisitionCount == 0) {
                sm_pInstance = nullptr;
                doomed = this;
            }
        }
    }
    // The destructor takes the (recursive) lock itself.
    delete doomed;
}

// ---- ports and token ---------------------------------------------------------------------

long CIpcDepot::GetDepotPort(IPCDEPOT_ID depot, unsigned short& port)
{
    // Only the agent depot has a port; any other id fails without touching port.
    if (depot != IPCDEPOT_AGENT) return IPCDEPOT_ERROR_BAD_PARAMETER;
    port = AGENT_DEPOT_PORT;
#ifdef VX_TEST_SEAMS
    // Tests run the stand-in agent on an ephemeral port; a release build never moves it.
    const std::string text = vxplatform::GetSetting(vxplatform::SETTING_IPC_PORT, "");
    // strtoul gives 0 for an empty or non-numeric setting, which the range test rejects, so the
    // fixed port stays.
    const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
    if (value > 0 && value < 65536) port = static_cast<unsigned short>(value);
#endif
    return 0;
}

long CIpcDepot::GetBoundDepotPort(unsigned short& port) const
{
    port = 0;
    // port is 0 whenever nothing listens; a bound family other than IPv4 or IPv6 also leaves 0 but
    // returns success.
    if (!m_listener || !m_listener->IsListening()) return IPCDEPOT_ERROR_NO_LISTENING_TRANSPORT;
    const sockaddr_storage& bound = m_listener->GetBoundAddress();
    if (bound.ss_family == AF_INET)
        port = ntohs(reinterpret_cast<const sockaddr_in&>(bound).sin_port);
    else if (bound.ss_family == AF_INET6)
        port = ntohs(reinterpret_cast<const sockaddr_in6&>(bound).sin6_port);
    return 0;
}

long CIpcDepot::GetDepotToken(std::string& token)
{
    std::lock_guard<CManualLock> guard(sm_instanceLock);
    if (sm_pInstance == nullptr) return IPCDEPOT_ERROR_NO_INSTANCE;
    // Copied under the lock, so the caller's string does not change if the instance is deleted
    // afterwards.
    token = sm_pInstance->m_depotToken;
    return 0;
}

// ---- listening ---------------------------------------------------------------------------

long CIpcDepot::initiateIpcListening(CExecutionContext::INSTANCE_ID contextId, IPCDEPOT_ID depot)
{
    // The whole set-up runs under the instance lock, so a concurrent second call sees m_listener
    // and gets IPCDEPOT_ERROR_TRANSPORT_ALREADY_IN_USE.
    std::lock_guard<CManualLock> guard(sm_instanceLock);
    if (m_listener) return IPCDEPOT_ERROR_TRANSPORT_ALREADY_IN_USE;
    unsigned short port = 0;
    if (GetDepotPort(depot, port) != 0) return IPCDEPOT_ERROR_BAD_PARAMETER;

    long rc = 0;
    CIPAddr loopback(rc, "127.0.0.1");
    if (rc != 0) {
        VX_LOG_RC('E', "CIPAddr::setIPAddress", rc);
    } else {
        // The depot is its own listening callback; accepted connections arrive at
        // OnSocketAcceptComplete.
        m_listener = std::make_unique<CTcpListenTransport>(rc, contextId, static_cast<IListenSocketTransportCB*>(this));
        if (rc != 0) {
            VX_LOG_RC('E', "CTcpListenTransport", rc);
        } else if ((rc = m_listener->initiateListening(loopback, port, LISTEN_BACKLOG)) != 0) {
            VX_LOG_RC('E', "CTcpListenTransport::initiateListening", rc);
        } else {
            // The bind is verified only after listening starts, when the bound address is known.
            rc = checkBoundAddress(port);
        }
    }
    // m_contextId and m_port are kept only on success; reopenListener later listens again on
    // m_port.
    if (rc == 0) {
        m_contextId = contextId;
        m_port = port;
        return 0;
    }
    // Any failure tears down whatever was built, including a socket already listening, and returns
    // the set-up failure's code, not the teardown's.
    const long terminated = terminateIpcListening();
    if (terminated != 0) VX_LOG_RC('E', "CIpcDepot::terminateIpcListening", terminated);
    return rc;
}

long CIpcDepot::checkBoundAddress(unsigned short port) const
{
    const sockaddr_storage& bound = m_listener->GetBoundAddress();
    if (bound.ss_family != AF_INET && bound.ss_family != AF_INET6) {
        VX_LOG_RC('E', "CIpcDepot::initiateIpcListening", IPCDEPOT_ERROR_DID_NOT_BIND_TO_CORRECT_PORT);
        return IPCDEPOT_ERROR_DID_NOT_BIND_TO_CORRECT_PORT;
    }
    long rc = 0;
    CIPAddr boundAddress(rc, *reinterpret_cast<const sockaddr*>(&bound));
    CIPAddr loopback(rc, "127.0.0.1");
    if (rc != 0 || boundAddress != loopback) {
        VX_LOG_RC('E', "CIpcDepot::initiateIpcListening", IPCDEPOT_ERROR_DID_NOT_BIND_TO_CORRECT_ADDRESS);
        return IPCDEPOT_ERROR_DID_NOT_BIND_TO_CORRECT_ADDRESS;
    }
    // If GetBoundDepotPort fails, boundPort stays 0, which never equals a depot port since
    // GetDepotPort never yields 0, so the check below fails.
    unsigned short boundPort = 0;
    (void)GetBoundDepotPort(boundPort);
    if (boundPort != port) {
        VX_LOG_RC_MSG('E', "CIpcDepot::initiateIpcListening", IPCDEPOT_ERROR_DID_NOT_BIND_TO_CORRECT_PORT,
                      "bound to port %u, expected %u", static_cast<unsigned int>(boundPort),
                      static_cast<unsigned int>(port));
        return IPCDEPOT_ERROR_DID_NOT_BIND_TO_CORRECT_PORT;
    }
    return 0;
}

// Every connection is terminated even after a failure; the return value is the last failure's
// code.
long CIpcDepot::terminateIpcListening()
{
    VX_LOG_VERBOSE(CUST_LOG_VPN_IPC, CUST_LOG_LEVEL_1, "Terminating IPC listening");
    long result = 0;
    std::lock_guard<CManualLock> guard(sm_instanceLock);
    if (m_listener) {
        const long rc = m_listener->terminateListening();
        if (rc != 0) {
            VX_LOG_RC('E', "CTcpListenTransport::terminateListening", rc);
            result = rc;
        }
        // The listener is released even when its termination failed.
        m_listener.reset();
    }
    while (!m_connections.empty()) {
        // Each tracker leaves m_connections before it is terminated, so isTracked no longer finds
        // it; the tracker itself is destroyed at the end of the iteration.
        std::unique_ptr<CIpcTransportTracker> tracker = std::move(m_connections.front());
        m_connections.pop_front();
        const long rc = tracker->m_transport->terminateIpcConnection(false, CLOSE_WAIT_MS);
        if (rc != 0) {
            VX_LOG_RC('E', "CIpcTransportTracker::terminateIpcConnection", rc);
            result = rc;
        }
    }
    return result;
}

void CIpcDepot::reopenListener()
{
    // The same port as the first listening, checked the same way: clients only ever look for
    // the depot at its own port, so any other port would leave them nothing to reach.
    std::lock_guard<CManualLock> guard(sm_instanceLock);
    // Nothing is reopened when listening was never set up or was already terminated.
    if (!m_listener) return;
    long rc = m_listener->terminateListening();
    if (rc != 0) VX_LOG_RC('E', "CTcpListenTransport::terminateListening", rc);
    // The stop's result is logged and then overwritten, so a failed stop does not prevent the new
    // listen attempt.
    CIPAddr loopback(rc, "127.0.0.1");
    if (rc == 0) rc = m_listener->initiateListening(loopback, m_port, LISTEN_BACKLOG);
    if (rc != 0) {
        VX_LOG_RC('E', "CTcpListenTransport::initiateListening", rc);
        return;
    }
    // A wrong bind stops listening again rather than keep a socket clients cannot reach;
    // m_listener itself stays set.
    rc = checkBoundAddress(m_port);
    if (rc != 0) {
        const long terminated = m_listener->terminateListening();
        if (terminated != 0) VX_LOG_RC('E', "CTcpListenTransport::terminateListening", terminated);
        return;
    }
    VX_LOG_INFO("Listening again at 127.0.0.1:%u after an aborted accept", static_cast<unsigned int>(m_port));
}

// ---- callbacks of the listening socket -----------------------------------------------------

void CIpcDepot::OnTransportInitiateComplete(long)
{
    // None of these three socket callbacks has any use on the listening socket; each only logs
    // IPCDEPOT_ERROR_NOT_IMPLEMENTED.
    CAppLog::LogReturnCode(__func__, "vpn/include/IPCDepot", __LINE__, 'E', "CIpcDepot::OnTransportInitiateComplete",
                           static_cast<unsigned int>(IPCDEPOT_ERROR_NOT_IMPLEMENTED), nullptr, nullptr);
}

void CIpcDepot::OnSocketReadComplete(long, unsigned char*, unsigned int, void*)
{
    CAppLog::LogReturnCode(__func__, "vpn/include/IPCDepot", __LINE__, 'E', "CIpcDepot::OnSocketReadComplete",
                           static_cast<unsigned int>(IPCDEPOT_ERROR_NOT_IMPLEMENTED), nullptr, nullptr);
}

void CIpcDepot::OnSocketWriteComplete(long, unsigned char*, unsigned int, void*)
{
    CAppLog::LogReturnCode(__func__, "vpn/include/IPCDepot", __LINE__, 'E', "CIpcDepot::OnSocketWriteComplete",
                           static_cast<unsigned int>(IPCDEPOT_ERROR_NOT_IMPLEMENTED), nullptr, nullptr);
}

long CIpcDepot::OnSocketAcceptComplete(long result, CAcceptedSocketInfo& info)
{
    if (result != 0) {
        VX_LOG_RC('E', "CTcpListenTransport::OnSocketAcceptComplete", result);
        // Only ECONNABORTED, a connection dropped before it was accepted, leads to a reopen; other
        // accept errors are only logged and returned.
        if (m_listener && info.m_errorNumber == ECONNABORTED) reopenListener();
        return result;
    }
    long rc = 0;
    // The tracker takes the current id, which the connection's routed requests carry back in their
    // reserved word.
    auto tracker = std::make_unique<CIpcTransportTracker>(rc, info, static_cast<IIpcTransportDepotCB*>(this),
                                                          m_nextConnectionId);
    if (rc != 0) {
        VX_LOG_RC('E', "CIpcTransportTracker", rc);
        // On failure the unique_ptr destroys the tracker and its transport, and the next id is not
        // consumed.
        return rc;
    }
    // Ids wrap from 0xFFFFFFFF to 1, skipping 0.
    m_nextConnectionId = m_nextConnectionId + 1 == 0 ? 1 : m_nextConnectionId + 1;
    // A failed lookup leaves m_peerKnown false, so grantRoles later withholds the principal and
    // management roles.
    identifyPeer(*tracker, info);
    CIpcTransportTracker* added = tracker.get();
    m_connections.push_back(std::move(tracker));
    // Reads start only after the tracker is in m_connections, so the first message's isTracked
    // check finds it.
    rc = added->m_transport->initiateIpcReads();
    if (rc != 0) {
        VX_LOG_RC('E', "CIpcTransport::initiateIpcReads", rc);
        // A connection that cannot read is only marked for later removal; the accept itself still
        // reports 0.
        markOrLog(added);
    }
    return 0;
}

#ifdef VX_TEST_SEAMS
// A null uid makes the owner unknown; otherwise its value is used as the owner of every later
// connection until ResetPeerUidForTest.
void CIpcDepot::SetPeerUidForTest(const uid_t* uid)
{
    g_peerUidOverridden = true;
    g_peerUidKnown = uid != nullptr;
    g_peerUid = uid != nullptr ? *uid : 0;
}

void CIpcDepot::ResetPeerUidForTest() { g_peerUidOverridden = false; }
#endif

void CIpcDepot::identifyPeer(CIpcTransportTracker& tracker, const CAcceptedSocketInfo& info) const
{
#ifdef VX_TEST_SEAMS
    if (g_peerUidOverridden) {
        tracker.m_peerKnown = g_peerUidKnown;
        tracker.m_peerUid = g_peerUid;
        return;
    }
#endif
    sockaddr_storage local{};
    socklen_t length = sizeof(local);
    // The local end of the accepted socket is needed with the peer address to find the
    // connection's owner.
    if (::getsockname(info.m_descriptor, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        VX_LOG_RC('E', "::getsockname", errno);
        return;
    }
    uid_t uid = 0;
    const int error = vxplatform::FindTcpConnectionUid(info.m_peerAddress, local, uid);
    if (error != 0) {
        VX_LOG_RC_MSG('W', "vxplatform::FindTcpConnectionUid", error,
                      "The owner of IPC connection %u is unknown; it will be granted no role",
                      static_cast<unsigned int>(tracker.m_id));
        return;
    }
    tracker.m_peerKnown = true;
    tracker.m_peerUid = uid;
}

// Works on a copy of the requested bits. Principal and management need every
// ROLE_PREREQUISITE_BITS bit requested and a known owner; management also needs uid 0 or the
// depot's effective uid. Other bits pass unchanged. Example: prerequisites plus management from
// uid 501 while the depot runs as 0 loses only the management bit.
unsigned int CIpcDepot::grantRoles(const CIpcTransportTracker& tracker, unsigned int requested) const
{
    unsigned int granted = requested;
    const bool prerequisites = (requested & ROLE_PREREQUISITE_BITS) == ROLE_PREREQUISITE_BITS;
    // Missing prerequisites strip both roles silently, before the owner is considered.
    if (!prerequisites) granted &= ~(PRINCIPAL_TYPE_BIT | MANAGEMENT_TYPE_BIT);
    if ((granted & (PRINCIPAL_TYPE_BIT | MANAGEMENT_TYPE_BIT)) != 0 && !tracker.m_peerKnown) {
        VX_LOG_WARNING("Roles withheld from IPC connection %u: the owner of its socket is unknown",
                       static_cast<unsigned int>(tracker.m_id));
        granted &= ~(PRINCIPAL_TYPE_BIT | MANAGEMENT_TYPE_BIT);
    }
    // The management application is a system component: root, or whoever runs this depot.
    if ((granted & MANAGEMENT_TYPE_BIT) != 0 && tracker.m_peerUid != 0 && tracker.m_peerUid != ::geteuid()) {
        VX_LOG_WARNING("Management role withheld from IPC connection %u owned by uid %lu",
                       static_cast<unsigned int>(tracker.m_id), static_cast<unsigned long>(tracker.m_peerUid));
        granted &= ~MANAGEMENT_TYPE_BIT;
    }
    return granted;
}

// ---- messages ----------------------------------------------------------------------------

bool CIpcDepot::isTracked(const CIpcTransportTracker* tracker) const
{
    // Compares addresses only, so a pointer to a tracker that may already be freed can be tested
    // without reading it.
    for (const auto& connection : m_connections)
        if (connection.get() == tracker) return true;
    return false;
}

// Marking only: the tracker stays in m_connections until eliminateMarkedTransports removes it, so
// loops over the list are not disturbed.
long CIpcDepot::markTransportForDeletion(CIpcTransportTracker* tracker)
{
    if (!isTracked(tracker)) return IPCDEPOT_ERROR_UNKNOWN_TRANSPORT;
    tracker->m_markedForDeletion = true;
    sm_bTransportsToDelete = true;
    return 0;
}

void CIpcDepot::markOrLog(CIpcTransportTracker* tracker)
{
    const long rc = markTransportForDeletion(tracker);
    if (rc != 0) {
        // Not tracked: the tracker may be gone, so its name is not read.
        VX_LOG_RC_MSG('E', "CIpcDepot::markTransportForDeletion", rc, "IPC Peer Application Name '%s'", "unknown");
    }
}

// registered distinguishes a missing entry from one holding null, which OnIpcMessageReceived logs
// differently.
IIpcDepotMessageCB* CIpcDepot::handlerOf(unsigned int type, bool& registered) const
{
    const auto found = m_handlers.find(type);
    registered = found != m_handlers.end();
    return registered ? found->second : nullptr;
}

void CIpcDepot::OnIpcMessageReceived(long result, CIpcMessage* message, void* context)
{
    auto* tracker = static_cast<CIpcTransportTracker*>(context);
    const bool tracked = isTracked(tracker);
    // The name is read only from a tracked tracker; an untracked pointer may be freed.
    const std::string safeName = tracked ? peerName(tracker->m_applicationName) : "unknown";
    const char* name = safeName.c_str();
    if (result != 0 || message == nullptr) {
        // A peer that is shutting down is marked for removal without an error log.
        if (result != IPCTRANSPORT_ERROR_PEER_SHUTTING_DOWN)
            VX_LOG_RC_MSG('E', "CIpcTransport::OnSocketReadComplete", result, "IPC Peer Application Name '%s'", name);
        markOrLog(tracker);
        return;
    }
    // An untracked message is dropped without an incapable answer, since there is no transport to
    // answer through.
    if (!tracked) {
        VX_LOG_ERROR("Unable to validate the IPC transport. IPC message type %d, ID %d, discarded. IPC Peer "
                     "Application Name '%s'.",
                     static_cast<int>(message->GetMessageType()), static_cast<int>(message->GetMessageId()), name);
        return;
    }
    // The answer carries the connection id back unchanged, and so finds this connection.
    if (!message->IsResponse() && message->GetResponseInfo().GetRoutingWord() != 0) {
        CIpcResponseInfo info = message->GetResponseInfo();
        info.SetReservedWord(tracker->m_id);
        message->SetResponseInfo(info);
    }
    const unsigned int type = message->GetMessageType();
    bool registered = false;
    IIpcDepotMessageCB* handler = handlerOf(type, registered);
    bool incapable = false;
    if (!registered) {
        VX_LOG_WARNING("No handler registered for message type %d, ID %d, responding with incapable message. IPC "
                       "Peer Application Name '%s'.",
                       static_cast<int>(type), static_cast<int>(message->GetMessageId()), name);
        incapable = true;
    } else if (handler == nullptr) {
        VX_LOG_ERROR("Registered callback address for message type %d, ID %d, is NULL, responding with incapable "
                     "message. IPC Peer Application Name '%s'.",
                     static_cast<int>(type), static_cast<int>(message->GetMessageId()), name);
        incapable = true;
    } else {
        // The three flags are the principal bit, a bitmap exactly equal to UI_ONLY_BITMAP, and the
        // management bit; the handler may set incapable to have the request refused.
        handler->OnDepotMessageReceived(message, (tracker->m_bitmap & PRINCIPAL_TYPE_BIT) != 0,
                                        tracker->m_bitmap == UI_ONLY_BITMAP,
                                        (tracker->m_bitmap & MANAGEMENT_TYPE_BIT) != 0, incapable);
    }
    // Only a request can be refused: an answer or a notification expects nothing back.
    if (incapable && !message->IsResponse()) {
        const long rc = sendIncapableResponse(*message, *tracker);
        if (rc != 0) VX_LOG_RC('E', "CIpcDepot::sendIncapableResponse", rc);
    }
}

// The acknowledgement reuses the request's response info, so it carries the request's routing
// back; its value is the refused message's id.
long CIpcDepot::sendIncapableResponse(CIpcMessage& request, CIpcTransportTracker& tracker)
{
    const std::string safeName = peerName(tracker.m_applicationName);
    const char* name = safeName.c_str();
    long rc = 0;
    CAcknowledge ack(rc, IPC_MESSAGE_ID::ACK_DEPOT_INCAPABLE, request.GetResponseInfo());
    if (rc != 0) {
        VX_LOG_RC_MSG('E', "CAcknowledge::CAcknowledge", rc, "IPC Peer Application Name '%s'", name);
        return rc;
    }
    if ((rc = ack.setAckValue(static_cast<int>(request.GetMessageId()))) != 0) {
        VX_LOG_RC_MSG('E', "CAcknowledge::setAckValue", rc, "IPC Peer Application Name '%s'", name);
        return rc;
    }
    CIpcMessage* raw = nullptr;
    if ((rc = ack.getIpcMessage(raw)) != 0) {
        VX_LOG_RC_MSG('E', "CAcknowledge::getIpcMessage", rc, "IPC Peer Application Name '%s'", name);
        return rc;
    }
    // Wrapped right after retrieval so the frame is released on every path below.
    CIpcMessagePtr frame(raw);
    rc = tracker.m_transport->writeIpc(*frame, nullptr);
    if (rc != 0) {
        VX_LOG_RC_MSG('E', "CIpcTransport::writeIpc", rc, "IPC Peer Application Name '%s'", name);
        // A write that would block keeps the connection; any other write failure marks it for
        // removal.
        if (rc != SOCKETTRANSPORT_ERROR_WRITE_WOULD_BLOCK) markOrLog(&tracker);
    }
    return rc;
}

void CIpcDepot::OnNegotiateMessageTypesRequest(CIpcMessage& message, void* context)
{
    auto* tracker = static_cast<CIpcTransportTracker*>(context);
    // Any negotiation failure, including a second management application, marks the requesting
    // connection for removal.
    if (negotiate(message, *tracker) != 0) markOrLog(tracker);
}

// Parses the request, scans the other live connections, grants roles, stores them, notifies the
// others, answers the requester and only then tells the negotiation handler.
long CIpcDepot::negotiate(CIpcMessage& message, CIpcTransportTracker& tracker)
{
    long rc = 0;
    CMessageTypeBitmapTlv request(rc, message);
    if (rc != 0) {
        VX_LOG_RC('E', "CMessageTypeBitmapTlv", rc);
        return rc;
    }
    unsigned int requested = 0;
    if ((rc = request.GetMessageTypeBitmap(requested)) != 0) {
        VX_LOG_RC('E', "CMessageTypeBitmapTlv::GetMessageTypeBitmap", rc);
        return rc;
    }
    std::string name;
    rc = request.GetApplicationName(name);
    // The name is optional: without the attribute it stays empty and negotiation continues.
    if (rc != 0 && rc != TLV_ERROR_NO_ATTRIBUTE) {
        VX_LOG_RC('E', "CMessageTypeBitmapTlv::GetApplicationName", rc);
        return rc;
    }
    const std::string safeName = LogSafeText::Escape(name);
    VX_LOG_VERBOSE(CUST_LOG_VPN_IPC, CUST_LOG_LEVEL_3, "Negotiate Message Types Request by '%s' for '%Xh'",
                   safeName.c_str(), requested);

    // Stays "undefined" when no other live connection holds the principal role.
    std::string principal = "undefined";
    unsigned int sameApplicationCount = 0;
    unsigned int policy = 0;
    bool found = false;
    // Marked connections are skipped; the requester itself is only noted as found.
    for (const auto& connection : m_connections) {
        if (connection->m_markedForDeletion) continue;
        if (connection.get() == &tracker) {
            found = true;
            continue;
        }
        // Counts other live connections already named like this request: two others named the same
        // give 2.
        if (connection->m_applicationName == name) ++sameApplicationCount;
        if ((connection->m_bitmap & PRINCIPAL_TYPE_BIT) != 0) {
            principal = connection->m_applicationName;
            // An existing principal does not fail the request: the principal bit and type 12 are
            // dropped from it, and the existing principal's socket is asked to read at once.
            if ((requested & PRINCIPAL_TYPE_BIT) != 0) {
                VX_LOG_WARNING("Negotiation by application '%s' diminished due to principal application '%s'. "
                               "Requested message types are '%Xh'.",
                               safeName.c_str(), LogSafeText::Escape(principal).c_str(), requested);
                if (CTcpTransport* socket = connection->m_transport->GetSocketTransport())
                    socket->triggerImmediateRead();
                requested &= ~(PRINCIPAL_TYPE_BIT | (1U << 12));
            }
        }
        // Management is exclusive: a second request for it fails the whole negotiation, ending the
        // scan early.
        if ((connection->m_bitmap & MANAGEMENT_TYPE_BIT) != 0 && (requested & MANAGEMENT_TYPE_BIT) != 0) {
            VX_LOG_ERROR("A management app is already registered. Message type negotiation request discarded. "
                         "Negotiating application is '%s'.",
                         safeName.c_str());
            return IPCDEPOT_ERROR_CB_ALREADY_REGISTERED_FOR_MESSAGE_TYPE;
        }
    }
    // Not found means the requester was marked for deletion or is not in m_connections.
    if (!found) {
        VX_LOG_ERROR("Unable to validate the IPC transport. Message type negotiation request discarded. IPC Peer "
                     "Application Name is '%s', principal application is '%s'.",
                     safeName.c_str(), LogSafeText::Escape(principal).c_str());
        return IPCDEPOT_ERROR_UNKNOWN_TRANSPORT;
    }
    // Roles are granted after the scan, so only the already diminished request is checked.
    const unsigned int granted = grantRoles(tracker, requested);

    bool registered = false;
    IIpcDepotMessageCB* handler = handlerOf(NEGOTIATION_TYPE, registered);
    // policy stays 0 when no negotiation handler is registered.
    if (handler != nullptr) handler->QueryActiveClientPolicy(policy);
    // Stored before notifying, because notifyTransportsOfNegotiation sends this tracker's
    // m_bitmap.
    tracker.m_bitmap = granted;
    // The first name kept is never replaced by a later negotiation.
    if (tracker.m_applicationName.empty()) tracker.m_applicationName = name;
    notifyTransportsOfNegotiation(tracker);
    VX_LOG_VERBOSE(CUST_LOG_VPN_IPC, CUST_LOG_LEVEL_3, "Negotiated Message Types for '%s' are '%Xh', principal "
                   "application is '%s'", safeName.c_str(), granted, LogSafeText::Escape(principal).c_str());

    // The requester's reply is sent with false, unlike the notifications to the others, and
    // carries the policy and the same-name count.
    rc = tracker.m_transport->sendMessageTypes(false, granted, principal, policy, sameApplicationCount);
    if (rc != 0) {
        VX_LOG_RC_MSG('E', "CIpcTransportTracker::sendMessageTypes", rc,
                      "IPC Peer Application Name is '%s', negotiated message types are '%Xh', principal application "
                      "is '%s'",
                      safeName.c_str(), granted, LogSafeText::Escape(principal).c_str());
        return rc;
    }
    // The handler hears of a new principal or management application only after its reply was
    // sent.
    if (handler != nullptr) {
        if ((granted & PRINCIPAL_TYPE_BIT) != 0) handler->OnPrincipalApplicationNegotiation(request);
        if ((granted & MANAGEMENT_TYPE_BIT) != 0) handler->OnManagementApplicationNegotiation(request);
    }
    return 0;
}

// Tells every other live connection that has negotiated (bitmap not 0) this tracker's bitmap and
// name; failures are logged only and mark nothing.
void CIpcDepot::notifyTransportsOfNegotiation(const CIpcTransportTracker& tracker)
{
    for (const auto& connection : m_connections) {
        if (connection->m_markedForDeletion || connection.get() == &tracker || connection->m_bitmap == 0) continue;
        const long rc =
            connection->m_transport->sendMessageTypes(true, tracker.m_bitmap, tracker.m_applicationName, 0, 0);
        if (rc != 0)
            VX_LOG_RC_MSG('E', "CIpcTransportTracker::sendMessageTypes", rc,
                          "Send IPC Peer Application Name '%s'. Negotiating IPC Application Name '%s'.",
                          peerName(connection->m_applicationName).c_str(),
                          peerName(tracker.m_applicationName).c_str());
    }
}

// ---- handlers ----------------------------------------------------------------------------

long CIpcDepot::registerMessageCBInterface(unsigned int typeBitmap, IIpcDepotMessageCB* handler)
{
    // A zero bitmap or a null handler registers nothing.
    if (typeBitmap == 0 || handler == nullptr) return IPCDEPOT_ERROR_BAD_PARAMETER;
    // Two passes: the first checks every requested type, the second writes, so a conflict on any
    // type leaves all registrations unchanged; registering the same handler again is accepted.
    for (unsigned int type = 0; type <= IPC_MESSAGE_TYPE_MAX; ++type) {
        if ((typeBitmap & (1U << type)) == 0) continue;
        const auto found = m_handlers.find(type);
        if (found != m_handlers.end() && found->second != handler)
            return IPCDEPOT_ERROR_CB_ALREADY_REGISTERED_FOR_MESSAGE_TYPE;
    }
    for (unsigned int type = 0; type <= IPC_MESSAGE_TYPE_MAX; ++type)
        if ((typeBitmap & (1U << type)) != 0) m_handlers[type] = handler;
    return 0;
}

// Removes only entries owned by handler whose type is in typeBitmap; types held by another handler
// stay, and bits matching nothing are not an error.
long CIpcDepot::deregisterMessageCBInterface(IIpcDepotMessageCB* handler, unsigned int typeBitmap)
{
    if (typeBitmap == 0 || handler == nullptr) return IPCDEPOT_ERROR_BAD_PARAMETER;
    for (auto it = m_handlers.begin(); it != m_handlers.end();) {
        if (it->second == handler && (typeBitmap & (1U << it->first)) != 0)
            it = m_handlers.erase(it);
        else
            ++it;
    }
    return 0;
}

// UI-only means a bitmap exactly equal to UI_ONLY_BITMAP; one extra bit makes the connection not
// UI-only.
bool CIpcDepot::isMatchingTransport(const CIpcTransportTracker& tracker, APP_FILTER filter)
{
    const bool principal = (tracker.m_bitmap & PRINCIPAL_TYPE_BIT) != 0;
    const bool management = (tracker.m_bitmap & MANAGEMENT_TYPE_BIT) != 0;
    const bool uiOnly = tracker.m_bitmap == UI_ONLY_BITMAP;
    switch (filter) {
    case FILTER_ALL: return true;
    case FILTER_NOT_PRINCIPAL: return !principal;
    case FILTER_NOT_PRINCIPAL_NOT_UI: return !principal && !uiOnly;
    case FILTER_NOT_MANAGEMENT: return !management;
    case FILTER_PRINCIPAL: return principal;
    case FILTER_PRINCIPAL_OR_UI: return principal || uiOnly;
    case FILTER_MANAGEMENT: return management;
    }
    return false;
}

// Every tracked connection is considered here, including connections marked for deletion.
bool CIpcDepot::IsAppRegistered(IPC_MESSAGE_TYPE type, APP_FILTER filter) const
{
    if (type > IPC_MESSAGE_TYPE_MAX) return false;
    for (const auto& connection : m_connections)
        if ((connection->m_bitmap & (1U << type)) != 0 && isMatchingTransport(*connection, filter)) return true;
    return false;
}

// ---- sending -----------------------------------------------------------------------------

long CIpcDepot::writeIpc(CIpcMessage& message, APP_FILTER filter, unsigned int* requestId, bool* sent)
{
    // sent tells that at least one write was attempted, not that it succeeded.
    if (sent != nullptr) *sent = false;
    if (!m_listener) return IPCDEPOT_ERROR_NOT_INITIALIZED;
    // Answers go to exactly one connection: the one whose id the request's reserved word carried.
    if (message.IsResponse()) {
        const std::uint32_t id = reservedWordOf(message);
        for (const auto& connection : m_connections) {
            if (connection->m_markedForDeletion || connection->m_id != id) continue;
            if (sent != nullptr) *sent = true;
            long rc = connection->m_transport->writeIpc(message, nullptr);
            if (rc == 0) return 0;
            VX_LOG_RC('E', "CIpcTransport::writeIpc", rc);
            // A write that would block is returned without marking the connection.
            if (rc == SOCKETTRANSPORT_ERROR_WRITE_WOULD_BLOCK) return rc;
            rc = markTransportForDeletion(connection.get());
            if (rc != 0) VX_LOG_RC('E', "CIpcDepot::markTransportForDeletion", rc);
            return rc;
        }
        // No live connection holds that id, as when the requester disconnected before the answer.
        return IPCDEPOT_ERROR_UNKNOWN_TRANSPORT;
    }
    const unsigned int type = message.GetMessageType();
    // A request carrying a routing word is refused for any type outside REQUEST_TYPES_WITH_ANSWER.
    if (message.GetResponseInfo().GetRoutingWord() != 0 && (REQUEST_TYPES_WITH_ANSWER & (1U << type)) == 0)
        return IPCDEPOT_ERROR_REQUEST_FOR_NON_EXCL_MSG_TYPE;
    long result = 0;
    // Broadcast to every live connection that negotiated this type and passes the filter.
    for (const auto& connection : m_connections) {
        if (connection->m_markedForDeletion || (connection->m_bitmap & (1U << type)) == 0 ||
            !isMatchingTransport(*connection, filter))
            continue;
        if (sent != nullptr) *sent = true;
        long rc = connection->m_transport->writeIpc(message, requestId);
        if (rc == 0) continue;
        VX_LOG_RC('E', "CIpcTransport::writeIpc", rc);
        if (rc == SOCKETTRANSPORT_ERROR_WRITE_WOULD_BLOCK) {
            // A would-block is kept only when nothing was recorded yet; a later hard failure
            // overwrites it: A would block, B fails, and the result is B's code.
            if (result == 0) result = rc;
            continue;
        }
        // A failed mark replaces the write's code in the result.
        const long marked = markTransportForDeletion(connection.get());
        if (marked != 0) {
            VX_LOG_RC('E', "CIpcDepot::markTransportForDeletion", marked);
            rc = marked;
        }
        result = rc;
    }
    return result;
}

// The request id goes to every tracked connection, marked ones included.
void CIpcDepot::deregisterResponseInfo(unsigned int requestId)
{
    for (const auto& connection : m_connections) connection->m_transport->deregisterResponseInfo(requestId);
}

void CIpcDepot::deregisterResponseInfo(const IIpcResponseCB* requester)
{
    for (const auto& connection : m_connections) connection->m_transport->deregisterResponseInfo(requester);
}

// ---- housekeeping ------------------------------------------------------------------------

void CIpcDepot::cleanupDepot()
{
    // The flag is read without the lock as a cheap early exit.
    if (!sm_bTransportsToDelete) return;
    // Taking an acquisition keeps releaseInstance from deleting the instance while the pass runs.
    CInstanceSmartPtr<CIpcDepot> depot(acquireInstance());
    if (!depot) {
        VX_LOG_RC('E', "CInstanceSmartPtr<CIpcDepot>", IPCDEPOT_ERROR_NO_INSTANCE);
        return;
    }
    depot->eliminateMarkedTransports();
}

void CIpcDepot::eliminateMarkedTransports()
{
    bool principalGone = false;
    bool managementGone = false;
    for (auto it = m_connections.begin(); it != m_connections.end();) {
        CIpcTransportTracker& tracker = **it;
        // A transport still inside its read handling is removed by a later pass.
        if (!tracker.m_markedForDeletion || tracker.m_transport->IsInReadHandling()) {
            ++it;
            continue;
        }
        std::unique_ptr<CIpcTransportTracker> removed = std::move(*it);
        it = m_connections.erase(it);
        // The connection is out of the list before it is terminated, so nothing iterating
        // m_connections sees it again.
        const long rc = removed->m_transport->terminateIpcConnection(false, CLOSE_WAIT_MS);
        if (rc != 0)
            VX_LOG_RC_MSG('E', "CIpcTransportTracker::terminateIpcConnection", rc, "IPC Peer Application Name '%s'",
                          peerName(removed->m_applicationName).c_str());
        // Only a connection that had negotiated is announced: a departing principal with an
        // all-ones bitmap, any other with 0, to every connection still listed.
        if (removed->m_bitmap != 0) {
            if ((removed->m_bitmap & PRINCIPAL_TYPE_BIT) != 0) {
                principalGone = true;
                removed->m_bitmap = 0xFFFFFFFFU;
            } else {
                managementGone = managementGone || (removed->m_bitmap & MANAGEMENT_TYPE_BIT) != 0;
                removed->m_bitmap = 0;
            }
            notifyTransportsOfNegotiation(*removed);
        }
    }
    // Cleared even when a tracker was skipped for being in read handling; such a tracker waits for
    // the first pass after the flag is set again.
    sm_bTransportsToDelete = false;
    bool registered = false;
    IIpcDepotMessageCB* handler = handlerOf(NEGOTIATION_TYPE, registered);
    // The handler is told after the loop, once for each kind that left, however many connections
    // of that kind were removed.
    if (handler == nullptr) return;
    if (principalGone) handler->OnPrincipalApplicationDisconnect();
    if (managementGone) handler->OnManagementApplicationDisconnect();
}
