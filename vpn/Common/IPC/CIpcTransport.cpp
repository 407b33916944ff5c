// CIpcTransport: connecting, negotiating, writing, reading and routing frames, closing.
// Part of vpn/Common/IPC.
#include "IPC/CIpcTransport.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "PlatformSettings.h"
#include "PlatformSocketOwner.h"
#include "ResultCodes.h"
#include "TLV/CIpcClosingTlv.h"
#include "TLV/CMessageTypeBitmapTlv.h"
#include "Utility/CIPAddr.h"

// Next request id handed out by writeIpc, shared by every transport in the process and guarded by
// sm_reqMsgIdGeneratorLock; it starts at 1 because 0 stands for no request.
std::uint32_t CIpcTransport::sm_requestMsgIdGenerator = 1;
CManualLock CIpcTransport::sm_reqMsgIdGeneratorLock;

namespace {

// Seconds the socket lingers on close, so frames still queued, the closing message among them, can
// go out.
constexpr unsigned int LINGER_SECONDS = 5;
// Timeout handed to terminateIpcConnection when connectIpc cleans up after a failed step.
constexpr unsigned int CONNECT_CLEANUP_WAIT_MS = 5000;

// Sets a flag for the length of a scope.
class FlagScope
{
public:
    // Raises the flag on construction and lowers it on destruction, so it is lowered on every path
    // out of the scope.
    explicit FlagScope(bool& flag) : m_flag(flag) { m_flag = true; }
    ~FlagScope() { m_flag = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& m_flag;
};

}  // namespace

// Peer-side transport: the client is both the general receiver and the negotiation callback, and
// no socket exists until connectIpc. A null client fails with IPCTRANSPORT_ERROR_BAD_PARAMETER
// before any block is made.
CIpcTransport::CIpcTransport(long& rc, IIpcTransportCB* client, void* context)
    : m_receiver(client), m_client(client), m_context(context)
{
    rc = client == nullptr ? IPCTRANSPORT_ERROR_BAD_PARAMETER : makeHeaderBlock();
}

// Depot-side transport for a connection that has already been accepted: the socket is wrapped at
// once, and reads start only when initiateIpcReads is called.
CIpcTransport::CIpcTransport(long& rc, CAcceptedSocketInfo& socket, IIpcTransportDepotCB* depot, void* context)
    : m_receiver(depot), m_depot(depot), m_context(context)
{
    if (depot == nullptr) {
        rc = IPCTRANSPORT_ERROR_BAD_PARAMETER;
        return;
    }
    rc = makeHeaderBlock();
    if (rc != 0) return;
    m_socket = std::make_unique<CTcpTransport>(rc, socket, static_cast<ISocketTransportCB*>(this));
    if (rc != 0) VX_LOG_RC('E', "CTcpTransport", rc);
}

CIpcTransport::~CIpcTransport()
{
    // The socket is released before the payload state and block that its outstanding read may
    // point into.
    m_socket.reset();
    m_payloadState.reset();
    m_payloadBlock.reset();
}

// Builds a zero-payload, 26-byte frame and reuses its bytes as the buffer that every header read
// lands in; m_headerState records that buffer with a capacity of 26.
long CIpcTransport::makeHeaderBlock()
{
    CIpcMessage* block = nullptr;
    const long rc = CIpcMessage::buildIpcMessage(block, 0, 0, 0, CIpcResponseInfo(), false);
    if (rc != 0) {
        VX_LOG_RC('E', "CIpcMessage::buildIpcMessage", rc);
        return rc;
    }
    m_headerBlock.reset(block);
    m_headerState = CPacketMetaData(block->GetBytes(), CIpcMessage::HEADER_LENGTH);
    return 0;
}

#ifdef VX_TEST_SEAMS
void CIpcTransport::SetNextRequestIdForTest(std::uint32_t next)
{
    std::lock_guard<CManualLock> guard(sm_reqMsgIdGeneratorLock);
    // 0 would make the next id the reserved no-request value, so it becomes 1.
    sm_requestMsgIdGenerator = next == 0 ? 1 : next;
}
#endif

long CIpcTransport::connectIpc(CExecutionContext::INSTANCE_ID contextId, IPCDEPOT_ID depot, unsigned short port)
{
    if (m_socket) return IPCTRANSPORT_ERROR_TRANSPORT_ALREADY_IN_USE;
    if (m_depot != nullptr) return IPCTRANSPORT_ERROR_NOT_PEER_TRANSPORT;
    long rc = 0;
    const char* failed = nullptr;
    m_socket = std::make_unique<CTcpTransport>(rc, contextId, static_cast<ISocketTransportCB*>(this));
    CIPAddr loopback;
    static const unsigned char LOOPBACK[4] = {127, 0, 0, 1};
    if (rc != 0) {
        failed = "CTcpTransport";
    } else if ((rc = loopback.setIPAddress(LOOPBACK, sizeof(LOOPBACK))) != 0) {
        failed = "CIPAddr::setIPAddress";
    } else if (port == 0 && (rc = CIpcDepot::GetDepotPort(depot, port)) != 0) {
        failed = "CIpcDepot::GetDepotPort";
    } else if ((rc = m_socket->connectTransport(loopback, port, nullptr, 0, "", "")) != 0) {
        failed = "CSocketTransport::connectTransport";
    } else if ((rc = verifyAgentOwner()) != 0) {
        // Nothing, not even the closing message, goes to a listener of the wrong owner.
        VX_LOG_RC('E', "CIpcTransport::verifyAgentOwner", rc);
        if (const long terminated = m_socket->terminateConnection(); terminated != 0)
            VX_LOG_RC('E', "CSocketTransport::terminateConnection", terminated);
        m_socket.reset();
        resetState();
        return rc;
    } else if ((rc = m_socket->setLingerMode(true, LINGER_SECONDS)) != 0) {
        failed = "CSocketTransport::setLingerMode";
    } else if ((rc = m_socket->setTCPNoDelayMode(true)) != 0) {
        // Each message goes out as it is written: the link is a dialogue of small messages, and
        // holding one until the peer acknowledges the one before meets the peer's delayed
        // acknowledgement, which stalls an attach by some 40 ms.
        failed = "CTcpTransport::setTCPNoDelayMode";
    } else if ((rc = startHeaderRead()) != 0) {
        failed = "CSocketTransport::readSocket";
    }
    if (failed == nullptr) return 0;
    VX_LOG_RC('E', failed, rc);
    // Cleanup runs without waiting for the peer; its own failure is only logged, so the caller
    // sees the code of the step that failed first.
    const long terminated = terminateIpcConnection(false, CONNECT_CLEANUP_WAIT_MS);
    if (terminated != 0) VX_LOG_RC('E', "CIpcTransport::terminateIpcConnection", terminated);
    return rc;
}

long CIpcTransport::verifyAgentOwner()
{
    const std::string setting = vxplatform::GetSetting(vxplatform::SETTING_IPC_AGENT_UID, "0");
    char* end = nullptr;
    // The whole setting must be decimal: "501" gives 501, while an empty setting or "501x" leaves
    // end short of the terminator and the connection is refused.
    const unsigned long expected = std::strtoul(setting.c_str(), &end, 10);
    if (end == setting.c_str() || *end != '\0') {
        VX_LOG_ERROR("Invalid expected agent uid setting '%s'", LogSafeText::Escape(setting).c_str());
        return SOCKETTRANSPORT_ERROR_CONNECT;
    }
    // The socket at the other end of this very connection: its owner is the process we talk to,
    // whatever else listens on the port (another user's IPv6-only listener, a listener that
    // replaced the first one meanwhile) and whenever the check runs.
    uid_t owner = 0;
    const int error = vxplatform::FindTcpConnectionUid(m_socket->GetRemoteAddress(), m_socket->GetLocalAddress(), owner);
    // Failing to find the connection is treated like a wrong owner: the connection is refused.
    if (error != 0) {
        VX_LOG_RC_MSG('E', "vxplatform::FindTcpConnectionUid", error,
                      "Cannot verify the owner of the IPC peer (%s); refusing the connection",
                      m_socket->GetDescription().c_str());
        return SOCKETTRANSPORT_ERROR_CONNECT;
    }
    if (owner != expected) {
        VX_LOG_ERROR("IPC peer is owned by uid %lu, expected uid %lu; refusing the connection (%s)",
                     static_cast<unsigned long>(owner), expected, m_socket->GetDescription().c_str());
        return SOCKETTRANSPORT_ERROR_CONNECT;
    }
    return 0;
}

long CIpcTransport::startHeaderRead()
{
    if (!m_socket) return IPCTRANSPORT_ERROR_NOT_INITIALIZED;
    // A header read always starts from byte 0 of the shared header block; the state pointer comes
    // back as the context of OnSocketReadComplete, which is how header reads are told from payload
    // reads.
    m_headerState.m_received = 0;
    return m_socket->readSocket(m_headerState.m_block, CIpcMessage::HEADER_LENGTH, &m_headerState);
}

long CIpcTransport::writeFrame(const CIPCTLV& message, const char* what)
{
    CIpcMessage* raw = nullptr;
    long rc = message.getIpcMessage(raw);
    if (rc != 0) {
        VX_LOG_RC_MSG('E', "CIPCTLV::getIpcMessage", rc, "%s", what);
        return rc;
    }
    // The frame is owned here, so it is wiped and freed on both the success and the failure path.
    CIpcMessagePtr frame(raw);
    rc = m_socket->writeSocketBlocking(frame->GetBytes(), frame->GetTotalLength());
    if (rc != 0) VX_LOG_RC_MSG('E', "CSocketTransport::writeSocketBlocking", rc, "%s", what);
    return rc;
}

long CIpcTransport::negotiateMessageTypes(unsigned int bitmap, const std::string& applicationName,
                                          unsigned int operatingMode)
{
    if (!m_socket) return IPCTRANSPORT_ERROR_NOT_INITIALIZED;
    if (m_depot != nullptr) return IPCTRANSPORT_ERROR_NOT_PEER_TRANSPORT;
    if (applicationName.empty()) return IPCTRANSPORT_ERROR_BAD_PARAMETER;
    long rc = 0;
    CMessageTypeBitmapTlv request(rc, bitmap);
    const char* failed = nullptr;
    if (rc != 0)
        failed = "CMessageTypeBitmapTlv";
    else if ((rc = request.SetApplicationName(applicationName)) != 0)
        failed = "CMessageTypeBitmapTlv::SetApplicationName";
    else if ((rc = request.SetPID(static_cast<int>(::getpid()))) != 0)
        failed = "CMessageTypeBitmapTlv::SetPID";
    else if ((rc = request.SetAppOperatingMode(operatingMode)) != 0)
        failed = "CMessageTypeBitmapTlv::SetAppOperatingMode";
    if (failed != nullptr) {
        VX_LOG_RC('E', failed, rc);
        return rc;
    }
    rc = writeFrame(request, "message type bitmap");
    if (rc != 0) return rc;
    // Set only once the request is on the wire; while it is set, a read failure is reported
    // through OnNegotiateMessageTypesComplete instead of OnIpcMessageReceived.
    m_negotiationPending = true;
    return 0;
}

long CIpcTransport::sendMessageTypes(bool notify, unsigned int bitmap, const std::string& applicationName,
                                     unsigned int activeClientPolicy, unsigned int sameApplicationCount)
{
    if (!m_socket) return IPCTRANSPORT_ERROR_NOT_INITIALIZED;
    // Depot side only: m_client is set only by the peer constructor.
    if (m_client != nullptr) return IPCTRANSPORT_ERROR_NOT_DEPOT_TRANSPORT;
    long rc = 0;
    CMessageTypeBitmapTlv answer(rc, bitmap);
    if (rc == 0) rc = answer.SetNotificationFlag(notify);
    if (rc != 0) {
        VX_LOG_RC('E', "CMessageTypeBitmapTlv", rc);
        return rc;
    }
    // Failures of these optional attributes are logged but not returned; rc is overwritten, and
    // the result is that of writeFrame alone.
    if (!applicationName.empty() && (rc = answer.SetApplicationName(applicationName)) != 0)
        VX_LOG_RC('E', "CMessageTypeBitmapTlv::SetApplicationName", rc);
    if ((rc = answer.SetActiveClientPolicy(activeClientPolicy)) != 0)
        VX_LOG_RC('E', "CMessageTypeBitmapTlv::SetActiveClientPolicy", rc);
    if ((rc = answer.SetNumSameAppRegistration(sameApplicationCount)) != 0)
        VX_LOG_RC('E', "CMessageTypeBitmapTlv::SetNumSameAppRegistration", rc);
    return writeFrame(answer, "message type bitmap");
}

long CIpcTransport::writeIpc(CIpcMessage& message, unsigned int* requestId)
{
    if (!m_socket) return IPCTRANSPORT_ERROR_NOT_INITIALIZED;
    CIpcResponseInfo info = message.GetResponseInfo();
    bool registered = false;
    // Only requests that want an answer are registered: a response, or a request with routing word
    // 0, goes out with its request id untouched.
    if (!message.IsResponse() && info.GetRoutingWord() != CIpcResponseInfo::ROUTING_NONE) {
        std::lock_guard<CManualLock> guard(sm_reqMsgIdGeneratorLock);
        info.SetRequestId(sm_requestMsgIdGenerator);
        message.SetResponseInfo(info);
        // The record keeps both the routing word and the request id; dispatch matches an incoming
        // response against both.
        m_pending.push_back(std::make_unique<CIpcResponseInfo>(info));
        registered = true;
        // Ids run 1 ... 4294967295 and start again at 1: 0 means "no request".
        if (++sm_requestMsgIdGenerator == 0) sm_requestMsgIdGenerator = 1;
    }
    const long rc = m_socket->writeSocketBlocking(message.GetBytes(), message.GetTotalLength());
    if (rc != 0) {
        VX_LOG_RC('E', "CSocketTransport::writeSocketBlocking", rc);
        // push_back above put the record at the back, so popping the back undoes exactly that
        // registration.
        if (registered) m_pending.pop_back();
        return rc;
    }
    // Read back from the message, so a registered request reports its new id and any other message
    // reports the id it already carried.
    if (requestId != nullptr) *requestId = message.GetResponseInfo().GetRequestId();
    return 0;
}

long CIpcTransport::initiateIpcReads()
{
    // Depot side only; the peer side starts reading inside connectIpc.
    if (m_client != nullptr) return IPCTRANSPORT_ERROR_NOT_DEPOT_TRANSPORT;
    if (!m_socket) return IPCTRANSPORT_ERROR_NOT_INITIALIZED;
    const long rc = startHeaderRead();
    if (rc != 0) VX_LOG_RC('E', "CSocketTransport::readSocket", rc);
    return rc;
}

void CIpcTransport::deregisterResponseInfo(unsigned int requestId)
{
    // Removes only the first record with that id; ids are unique until the generator wraps after
    // 4294967295 requests.
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
        if ((*it)->GetRequestId() == requestId) {
            m_pending.erase(it);
            return;
        }
    }
}

void CIpcTransport::deregisterResponseInfo(const IIpcResponseCB* requester)
{
    // A requester's records carry the requester's own address as their routing word, so every
    // record of that requester goes, whatever its request id.
    const auto word = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(requester));
    m_pending.remove_if([word](const std::unique_ptr<CIpcResponseInfo>& record) {
        return record->GetRoutingWord() == word;
    });
}

// Sends the closing message unless the peer closed first, and optionally waits up to timeoutMs for
// the peer to close. It then terminates the socket and clears all read and negotiation state.
// Without a socket it only clears state and returns 0.
long CIpcTransport::terminateIpcConnection(bool waitForPeer, unsigned int timeoutMs)
{
    if (!m_socket) {
        resetState();
        return 0;
    }
    if (!m_peerClosing) {
        CAppLog::LogDebugMessage(__func__, __FILE__, __LINE__, 'I',
                                 "Closing IPC connection with '%d'ms timeout for peer closure",
                                 waitForPeer ? static_cast<int>(timeoutMs) : 0);
        long rc = 0;
        CIpcClosingTlv closing(rc);
        if (rc != 0)
            VX_LOG_RC('E', "CIpcClosingTlv", rc);
        else
            rc = writeFrame(closing, "IPC closing");
        if (rc == 0 && waitForPeer) {
            const long waited = m_socket->waitForSocketClose(timeoutMs);
            if (waited != 0)
                VX_LOG_RC_MSG('E', "CSocketTransport::waitForSocketClose", waited,
                              "IPC peer has not closed socket. IPC connection will not terminate cleanly. Wait "
                              "timeout was %d ms",
                              static_cast<int>(timeoutMs));
        }
    }
    // Termination runs even when the closing message or the wait failed; the returned code is that
    // of termination alone.
    const long rc = m_socket->terminateConnection();
    if (rc != 0) VX_LOG_RC('E', "CSocketTransport::terminateConnection", rc);
    m_socket.reset();
    resetState();
    return rc;
}

// Leaves the transport ready for another connectIpc: both flags cleared, the header count at 0 and
// the payload block freed.
void CIpcTransport::resetState()
{
    m_peerClosing = false;
    m_negotiationPending = false;
    m_headerState.m_received = 0;
    dropPayload();
}

void CIpcTransport::dropPayload()
{
    m_payloadState.reset();
    m_payloadBlock.reset();  // wiped as it is freed
}

void CIpcTransport::OnTransportInitiateComplete(long /*result*/)
{
    VX_LOG_RC('E', "CIpcTransport::OnTransportInitiateComplete", IPCTRANSPORT_ERROR_NOT_IMPLEMENTED);
}

void CIpcTransport::OnSocketWriteComplete(long /*result*/, unsigned char* /*buffer*/, unsigned int /*bytes*/,
                                          void* /*context*/)
{
    VX_LOG_RC('E', "CIpcTransport::OnSocketWriteComplete", IPCTRANSPORT_ERROR_NOT_IMPLEMENTED);
}

void CIpcTransport::OnSocketReadComplete(long result, unsigned char* buffer, unsigned int bytes, void* state)
{
    // The flag is up for the whole handling, including any receiver callback that dispatch makes.
    FlagScope handling(m_inReadHandling);
    const long rc = handleRead(result, buffer, bytes, state);
    // Any non-zero code, the peer's closing message included, ends in a single report through
    // failureEnding.
    if (rc != 0) failureEnding(rc);
}

void CIpcTransport::failureEnding(long code)
{
    dropPayload();
    m_headerState.m_received = 0;
    // A read ended by termination is dropped without any callback.
    if (code == SOCKETTRANSPORT_ERROR_TRANSPORT_TERMINATED) return;
    // A pending negotiation is answered with the failure code and bitmap 0, carrying whatever
    // name, policy and count were last parsed.
    if (m_negotiationPending && m_client != nullptr) {
        m_negotiationPending = false;
        m_client->OnNegotiateMessageTypesComplete(code, 0, m_negotiatedName, m_negotiatedPolicy, m_negotiatedCount,
                                                  m_context);
        return;
    }
    m_receiver->OnIpcMessageReceived(code, nullptr, m_context);
}

long CIpcTransport::handleRead(long result, unsigned char* buffer, unsigned int bytes, void* stateValue)
{
    if (result != 0) {
        if (result != SOCKETTRANSPORT_ERROR_TRANSPORT_TERMINATED) VX_LOG_RC('E', "CSocketTransport::readSocket", result);
        return result;
    }
    auto* state = static_cast<CPacketMetaData*>(stateValue);
    // state is the pointer that was passed to readSocket: either &m_headerState or m_payloadState.
    if (state == nullptr || buffer == nullptr || state->m_block == nullptr) {
        VX_LOG_RC('E', "CIpcTransport::OnSocketReadComplete", IPCTRANSPORT_ERROR_NULL_POINTER);
        return IPCTRANSPORT_ERROR_NULL_POINTER;
    }
    // Example: a header read that completes with 26 bytes takes m_received from 0 to 26; a payload
    // read of 100 takes a payload state from 26 to 126.
    state->m_received += bytes;
    if (state->m_received > state->m_capacity) {
        VX_LOG_RC_MSG('E', "CIpcTransport::OnSocketReadComplete", GLOBAL_ERROR_BAD_PARAMETER,
                      "received %u bytes into a block of %u", state->m_received, state->m_capacity);
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    CIpcMessage* message = nullptr;
    // Exactly 26 is treated as a completed header; the check below rejects it when the state is
    // not the header state.
    if (state->m_received == CIpcMessage::HEADER_LENGTH) {
        if (state != &m_headerState) {
            VX_LOG_ERROR("Expected internal meta data buffer");
            return IPCTRANSPORT_ERROR_UNEXPECTED;
        }
        CIpcMessage& header = *m_headerBlock;
        if (!header.HasMagic()) {
            VX_LOG_RC('E', "CIpcMessage::HasMagic", IPCTRANSPORT_ERROR_BAD_ID_TAG);
            return IPCTRANSPORT_ERROR_BAD_ID_TAG;
        }
        // The payload starts after the announced header; a header shorter than its own fields
        // would make the peer's payload overlap them.
        if (header.GetHeaderLength() < CIpcMessage::HEADER_LENGTH) {
            VX_LOG_RC_MSG('E', "CIpcTransport::OnSocketReadComplete", IPCTRANSPORT_ERROR_INVALID_MESSAGE_LENGTH,
                          "Header length %u below %u", header.GetHeaderLength(), CIpcMessage::HEADER_LENGTH);
            return IPCTRANSPORT_ERROR_INVALID_MESSAGE_LENGTH;
        }
        // Example: header length 26 and payload length 100 give 126; header length 40 and payload
        // length 65500 give 65540, which is refused.
        const std::uint32_t total = header.GetTotalLength();
        if (total > CIpcMessage::MAX_MESSAGE_LENGTH) {
            CAppLog::LogDebugMessage(__func__, __FILE__, __LINE__, 'W', "Message too large (%u, maximum expected %u)",
                                     total, CIpcMessage::MAX_MESSAGE_LENGTH);
            return IPCTRANSPORT_ERROR_INVALID_MESSAGE_LENGTH;
        }
        // Since the header length is at least 26, only a header of exactly 26 with payload 0 gets
        // here; such a frame is dispatched straight from the header block.
        if (total <= CIpcMessage::HEADER_LENGTH) {
            message = &header;
        } else {
            CIpcMessage* block = nullptr;
            // The new block of total bytes starts with the 26 header bytes and is zero after them;
            // the read fills it from offset 26, so m_received starts at 26 and must end at total.
            long rc = CIpcMessage::buildIpcMessage(block, header.GetBytes(), CIpcMessage::HEADER_LENGTH, total);
            if (rc != 0) {
                VX_LOG_RC('E', "CIpcMessage::buildIpcMessage", rc);
                return rc;
            }
            m_payloadBlock.reset(block);
            m_payloadState = std::make_unique<CPacketMetaData>(block->GetBytes(), total);
            m_payloadState->m_received = CIpcMessage::HEADER_LENGTH;
            rc = m_socket->readSocket(block->GetBytes() + CIpcMessage::HEADER_LENGTH, total - CIpcMessage::HEADER_LENGTH,
                                      m_payloadState.get());
            if (rc != 0) VX_LOG_RC('E', "CSocketTransport::readSocket", rc);
            // Dispatch waits for the payload read to complete; this call returns while that read
            // is still outstanding.
            return rc;
        }
    } else if (state->m_received < CIpcMessage::HEADER_LENGTH) {
        VX_LOG_RC('E', "CIpcTransport::OnSocketReadComplete", IPCTRANSPORT_ERROR_TOO_FEW_BYTES_READ);
        return IPCTRANSPORT_ERROR_TOO_FEW_BYTES_READ;
    } else {
        // A payload completion must belong to the current payload state and must fill the block
        // exactly to its announced total.
        if (state != m_payloadState.get() || !m_payloadBlock ||
            m_payloadBlock->GetTotalLength() != state->m_received) {
            VX_LOG_RC('E', "CIpcTransport::OnSocketReadComplete", IPCTRANSPORT_ERROR_MISMATCHED_BYTES_READ);
            return IPCTRANSPORT_ERROR_MISMATCHED_BYTES_READ;
        }
        message = m_payloadBlock.get();
    }

    // A dispatch failure, the closing message included, leaves the payload for failureEnding to
    // drop, and no new header read is started.
    long rc = dispatch(*message);
    if (rc != 0) return rc;
    // The payload block is freed once the receiver has returned, so a receiver that wants to keep
    // a message must copy it, for example with copyIpcMessage.
    dropPayload();
    // A receiver that broke the rule and terminated the link from its callback leaves nothing
    // to read from.
    if (!m_socket) return 0;
    rc = startHeaderRead();
    if (rc != 0) {
        VX_LOG_RC('E', "CSocketTransport::readSocket", rc);
        // This failure is reported here and 0 is returned, so OnSocketReadComplete does not report
        // it a second time through failureEnding.
        m_receiver->OnIpcMessageReceived(rc, nullptr, m_context);
    }
    return 0;
}

long CIpcTransport::dispatch(CIpcMessage& message)
{
    const unsigned int id = message.GetMessageId();
    // The peer's closing message is not delivered; m_peerClosing stops terminateIpcConnection from
    // sending a closing message back, and the error code ends the read loop.
    if (id == static_cast<unsigned int>(IPC_MESSAGE_ID::IPC_CLOSING)) {
        m_peerClosing = true;
        return IPCTRANSPORT_ERROR_PEER_SHUTTING_DOWN;
    }
    if (id == static_cast<unsigned int>(IPC_MESSAGE_ID::MESSAGE_TYPE_BITMAP)) return handleMessageTypeBitmap(message);
    // Requests and notifications go to the general receiver without any lookup.
    if (!message.IsResponse()) {
        m_receiver->OnIpcMessageReceived(0, &message, m_context);
        return 0;
    }
    const CIpcResponseInfo info = message.GetResponseInfo();
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
        // A response must match both the routing word and the request id; the matching record is
        // removed before the callback, so a second identical response finds nothing.
        if ((*it)->GetRoutingWord() != info.GetRoutingWord() || (*it)->GetRequestId() != info.GetRequestId()) continue;
        m_pending.erase(it);
        // Only a routing word that this transport registered itself reaches this point, so a
        // value other than all ones is a requester that is waiting for exactly this answer.
        if (info.GetRoutingWord() == CIpcResponseInfo::ROUTING_AS_MESSAGE)
            m_receiver->OnIpcMessageReceived(0, &message, m_context);
        else
            reinterpret_cast<IIpcResponseCB*>(static_cast<std::uintptr_t>(info.GetRoutingWord()))
                ->OnIpcResponseReceived(&message);
        return 0;
    }
    // An unmatched response is logged and dropped but returns 0, so the link keeps reading.
    VX_LOG_RC_MSG('E', "CIpcTransport::dispatch", IPCTRANSPORT_ERROR_RESPONSE_INFO_NOT_FOUND,
                  "response id %u, request id %u dropped", id, info.GetRequestId());
    return 0;
}

long CIpcTransport::handleMessageTypeBitmap(CIpcMessage& message)
{
    // Cleared first, so a failed or partial parse never reports values left over from an earlier
    // bitmap message.
    m_negotiatedName.clear();
    m_negotiatedPolicy = 0;
    m_negotiatedCount = 0;
    long rc = 0;
    CMessageTypeBitmapTlv tlv(rc, message);
    if (rc != 0) {
        VX_LOG_RC('E', "CMessageTypeBitmapTlv", rc);
        return rc;
    }
    unsigned int bitmap = 0;
    if ((rc = tlv.GetMessageTypeBitmap(bitmap)) != 0) {
        VX_LOG_RC('E', "CMessageTypeBitmapTlv::GetMessageTypeBitmap", rc);
        return rc;
    }
    // Every other attribute may be absent.
    auto optional = [](long code) { return code == TLV_ERROR_NO_ATTRIBUTE ? 0 : code; };
    bool notify = false;
    if ((rc = optional(tlv.GetApplicationName(m_negotiatedName))) != 0 ||
        (rc = optional(tlv.GetActiveClientPolicy(m_negotiatedPolicy))) != 0 ||
        (rc = optional(tlv.GetNotificationFlag(notify))) != 0 ||
        (rc = optional(tlv.GetNumSameAppRegistration(m_negotiatedCount))) != 0) {
        VX_LOG_RC('E', "CMessageTypeBitmapTlv", rc);
        return rc;
    }
    // A notification reports another application's negotiation and leaves m_negotiationPending as
    // it is.
    if (notify) {
        if (m_client != nullptr)
            m_client->OnOtherApplicationNegotiation(bitmap, m_negotiatedName, m_context);
        else
            VX_LOG_ERROR("Bitmap message notification received by a Depot transport");
        return 0;
    }
    // On the peer side this message is the depot's answer and completes negotiateMessageTypes; on
    // the depot side it is the peer's request and is handed to the depot callback.
    m_negotiationPending = false;
    if (m_client != nullptr)
        m_client->OnNegotiateMessageTypesComplete(0, bitmap, m_negotiatedName, m_negotiatedPolicy, m_negotiatedCount,
                                                  m_context);
    else
        m_depot->OnNegotiateMessageTypesRequest(message, m_context);
    return 0;
}
