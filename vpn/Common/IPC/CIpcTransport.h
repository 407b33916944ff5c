// CIpcTransport: framed IPC messages over one loopback TCP connection: connect to the agent
// service, negotiate, write requests, read and route every frame, close in order.
// Part of vpn/Common/IPC; the API's agent link and the depot's accepted connections use it.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "IPC/CAcceptedSocketInfo.h"
#include "IPC/CIpcDepot.h"
#include "IPC/CIpcMessage.h"
#include "IPC/CIpcResponseInfo.h"
#include "IPC/CPacketMetaData.h"
#include "IPC/CTcpTransport.h"
#include "IPC/IIpcResponseCB.h"
#include "IPC/IIpcTransportCB.h"
#include "IPC/IIpcTransportDepotCB.h"
#include "IPC/ISocketTransportCB.h"
#include "TLV/CIPCTLV.h"
#include "Utility/CExecutionContext.h"
#include "Utility/CManualLock.h"

// Every call and callback runs on the thread of the execution context given to connectIpc (the
// agent IPC thread for the API); the pending list and the flags are not locked. The request-id
// generator is process-wide under its own lock. Before the API side negotiates anything, the
// socket at the other end of its connection must belong to the expected uid (setting
// ipc_agent_uid, default 0): a local user who took the port first must never receive the session.
class CIpcTransport : private ISocketTransportCB
{
public:
    // API side, without a socket; a null client gives IPCTRANSPORT_ERROR_BAD_PARAMETER.
    CIpcTransport(long& rc, IIpcTransportCB* client, void* context);
    // Agent side, over an accepted socket; a null depot gives IPCTRANSPORT_ERROR_BAD_PARAMETER,
    // a socket that is not TCP SOCKETTRANSPORT_ERROR_BAD_PARAMETER.
    CIpcTransport(long& rc, CAcceptedSocketInfo& socket, IIpcTransportDepotCB* depot, void* context);
    // Destroys the socket transport without a closing message; drops the pending records.
    ~CIpcTransport() override;
    CIpcTransport(const CIpcTransport&) = delete;
    CIpcTransport& operator=(const CIpcTransport&) = delete;

    // Connects to 127.0.0.1 at port (0: the depot's port), checks the peer socket's owner, sets a
    // 5-second linger and starts reading. A failure is logged, the connection torn down and the
    // first code returned (SOCKETTRANSPORT_ERROR_CONNECT for a peer of another owner).
    [[nodiscard]] long connectIpc(CExecutionContext::INSTANCE_ID contextId, IPCDEPOT_ID depot, unsigned short port);
    // Sends the MESSAGE_TYPE_BITMAP request; the answer comes as OnNegotiateMessageTypesComplete.
    [[nodiscard]] long negotiateMessageTypes(unsigned int bitmap, const std::string& applicationName,
                                             unsigned int operatingMode);
    // Writes the whole frame (the caller keeps it). A request with a routing word gets the next
    // request id (header bytes 16 to 19, returned in requestId when given) and a pending record,
    // which a failed write removes again.
    [[nodiscard]] long writeIpc(CIpcMessage& message, unsigned int* requestId);
    // Agent side: starts reading.
    [[nodiscard]] long initiateIpcReads();
    // Agent side: the MESSAGE_TYPE_BITMAP answer (notify false) or notice (true).
    [[nodiscard]] long sendMessageTypes(bool notify, unsigned int bitmap, const std::string& applicationName,
                                        unsigned int activeClientPolicy, unsigned int sameApplicationCount);
    void deregisterResponseInfo(unsigned int requestId);
    void deregisterResponseInfo(const IIpcResponseCB* requester);
    // Sends IPC_CLOSING (unless the peer announced its own), optionally waits for the peer to
    // close, then terminates the socket; terminateConnection's result. Never from a callback.
    [[nodiscard]] long terminateIpcConnection(bool waitForPeer, unsigned int timeoutMs);

    // True while a read completion is being handled (the depot must not delete the transport).
    bool IsInReadHandling() const { return m_inReadHandling; }
    std::size_t GetPendingCount() const { return m_pending.size(); }
    // The socket below, while connected (options, tests).
    CTcpTransport* GetSocketTransport() { return m_socket.get(); }

#ifdef VX_TEST_SEAMS
    static void SetNextRequestIdForTest(std::uint32_t next);
#endif

private:
    void OnTransportInitiateComplete(long result) override;
    void OnSocketReadComplete(long result, unsigned char* buffer, unsigned int bytes, void* state) override;
    void OnSocketWriteComplete(long result, unsigned char* buffer, unsigned int bytes, void* context) override;

    [[nodiscard]] long makeHeaderBlock();
    [[nodiscard]] long handleRead(long result, unsigned char* buffer, unsigned int bytes, void* state);
    [[nodiscard]] long dispatch(CIpcMessage& message);
    [[nodiscard]] long handleMessageTypeBitmap(CIpcMessage& message);
    [[nodiscard]] long verifyAgentOwner();
    [[nodiscard]] long startHeaderRead();
    [[nodiscard]] long writeFrame(const CIPCTLV& message, const char* what);
    void failureEnding(long code);
    void dropPayload();
    void resetState();

    std::unique_ptr<CTcpTransport> m_socket;
    IIpcTransportBaseCB* m_receiver = nullptr;
    IIpcTransportCB* m_client = nullptr;
    IIpcTransportDepotCB* m_depot = nullptr;
    void* m_context = nullptr;
    // The header of the next frame. A heap frame of its own, so that a header-only message
    // handed to a receiver is a real frame that copyIpcMessage can copy.
    CIpcMessagePtr m_headerBlock;
    bool m_peerClosing = false;
    bool m_negotiationPending = false;
    bool m_inReadHandling = false;
    CPacketMetaData m_headerState;
    // The frame being completed by a payload read, and its read state.
    CIpcMessagePtr m_payloadBlock;
    std::unique_ptr<CPacketMetaData> m_payloadState;
    std::list<std::unique_ptr<CIpcResponseInfo>> m_pending;
    // What the negotiation answer carried so far, for a failure reported in its place.
    std::string m_negotiatedName;
    unsigned int m_negotiatedPolicy = 0;
    unsigned int m_negotiatedCount = 0;

    static std::uint32_t sm_requestMsgIdGenerator;
    static CManualLock sm_reqMsgIdGeneratorLock;
};
