// CIpcDepot: the listening side of the agent IPC protocol (clients, negotiation, dispatch, routing).
// Part of vpn/Common/IPC; the API uses only GetDepotPort, the agent service the rest.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "IPC/IIpcDepotMessageCB.h"
#include "IPC/IIpcTransportDepotCB.h"
#include "IPC/IListenSocketTransportCB.h"
#include "IPC/IpcMessageId.h"
#include "Utility/CExecutionContext.h"
#include "Utility/CManualLock.h"

class CIPAddr;
class CIpcTransport;
class CTcpListenTransport;
class IIpcResponseCB;

enum IPCDEPOT_ID : unsigned int
{
    IPCDEPOT_AGENT = 1,  // the VPN agent service
};

// Process-wide. sm_instanceLock guards the instance protocol, the token, starting and stopping
// to listen and reopening the listening socket. The connections and the handler map take no
// lock: the accept, message and negotiation callbacks run on the thread of the execution context
// given to initiateIpcListening, and every other operation must be called there too.
//
// Roles follow who the peer is, not what it claims: the uid owning the peer's socket is looked
// up at accept; a peer whose owner cannot be found is granted neither the principal (type 2)
// nor the management (type 11) role, and only root or the depot's own user gets management.
class CIpcDepot : private IListenSocketTransportCB, private IIpcTransportDepotCB
{
public:
    enum APP_FILTER : unsigned int
    {
        FILTER_ALL = 0,
        FILTER_NOT_PRINCIPAL = 1,
        FILTER_NOT_PRINCIPAL_NOT_UI = 2,
        FILTER_NOT_MANAGEMENT = 3,
        FILTER_PRINCIPAL = 4,
        FILTER_PRINCIPAL_OR_UI = 5,
        FILTER_MANAGEMENT = 6,
    };
    static constexpr unsigned int PRINCIPAL_TYPE_BIT = 1U << 2;
    static constexpr unsigned int MANAGEMENT_TYPE_BIT = 1U << 11;
    static constexpr unsigned int UI_ONLY_BITMAP = 1305;
    // Types 3, 4 and 12 must all be requested for a role to be granted.
    static constexpr unsigned int ROLE_PREREQUISITE_BITS = 0x1018;
    static constexpr unsigned int LISTEN_BACKLOG = 5;

    // The instance protocol: IPCDEPOT_ERROR_INSTANCE_ALREADY_EXISTS for a second
    // instance; the caller holds the first acquisition.
    [[nodiscard]] static long CreateSingletonInstance(CIpcDepot*& out);
    static CIpcDepot* acquireInstance();
    static std::uint32_t GetAcquisitionCount();
    void releaseInstance();

    // The loopback port of a depot: 29754 for the agent (1); IPCDEPOT_ERROR_BAD_PARAMETER for
    // any other id, port unchanged. Builds with test seams take the setting ipc_port when set.
    [[nodiscard]] static long GetDepotPort(IPCDEPOT_ID depot, unsigned short& port);
    // The listening socket's port; IPCDEPOT_ERROR_NO_LISTENING_TRANSPORT (port 0) otherwise.
    [[nodiscard]] long GetBoundDepotPort(unsigned short& port) const;
    [[nodiscard]] static long GetDepotToken(std::string& token);

    // Listens on 127.0.0.1 at the depot's port and checks the bound address and port.
    [[nodiscard]] long initiateIpcListening(CExecutionContext::INSTANCE_ID contextId, IPCDEPOT_ID depot);
    // Stops listening and closes every connection; the last failure or 0.
    [[nodiscard]] long terminateIpcListening();

    [[nodiscard]] long registerMessageCBInterface(unsigned int typeBitmap, IIpcDepotMessageCB* handler);
    [[nodiscard]] long deregisterMessageCBInterface(IIpcDepotMessageCB* handler, unsigned int typeBitmap);
    bool IsAppRegistered(IPC_MESSAGE_TYPE type, APP_FILTER filter) const;

    // An answer goes to the connection named by its reserved word; a request (types 2, 11 and
    // 12 only) or a notification to every live connection that negotiated its type and matches
    // the filter. sent tells whether any connection was chosen.
    [[nodiscard]] long writeIpc(CIpcMessage& message, APP_FILTER filter, unsigned int* requestId, bool* sent);
    void deregisterResponseInfo(unsigned int requestId);
    void deregisterResponseInfo(const IIpcResponseCB* requester);

    // Removes the connections marked for deletion, when any are; call it from the depot's loop.
    static void cleanupDepot();

    std::size_t GetConnectionCount() const { return m_connections.size(); }

#ifdef VX_TEST_SEAMS
    // Connections accepted from now on are taken to be owned by uid (unknown when null) instead
    // of the owner found by the socket lookup, so tests can play other users.
    static void SetPeerUidForTest(const uid_t* uid);
    // Back to the socket lookup.
    static void ResetPeerUidForTest();
#endif

private:
    class CIpcTransportTracker
    {
    public:
        CIpcTransportTracker(long& rc, CAcceptedSocketInfo& info, IIpcTransportDepotCB* depot, std::uint32_t id);
        virtual ~CIpcTransportTracker();
        CIpcTransportTracker(const CIpcTransportTracker&) = delete;
        CIpcTransportTracker& operator=(const CIpcTransportTracker&) = delete;

        std::unique_ptr<CIpcTransport> m_transport;
        unsigned int m_bitmap = 0;
        std::string m_applicationName;
        bool m_markedForDeletion = false;
        std::uint32_t m_id = 0;
        bool m_peerKnown = false;  // the owner of the peer's socket was found
        uid_t m_peerUid = 0;
    };

    CIpcDepot();
    ~CIpcDepot() override;
    CIpcDepot(const CIpcDepot&) = delete;
    CIpcDepot& operator=(const CIpcDepot&) = delete;

    // IListenSocketTransportCB
    void OnTransportInitiateComplete(long result) override;
    void OnSocketReadComplete(long result, unsigned char* buffer, unsigned int bytes, void* context) override;
    void OnSocketWriteComplete(long result, unsigned char* buffer, unsigned int bytes, void* context) override;
    long OnSocketAcceptComplete(long result, CAcceptedSocketInfo& info) override;
    // IIpcTransportDepotCB
    void OnIpcMessageReceived(long result, CIpcMessage* message, void* context) override;
    void OnNegotiateMessageTypesRequest(CIpcMessage& message, void* context) override;

    [[nodiscard]] long openListener(const CIPAddr& address, unsigned short port);
    [[nodiscard]] long checkBoundAddress(unsigned short port) const;
    void reopenListener();
    void identifyPeer(CIpcTransportTracker& tracker, const CAcceptedSocketInfo& info) const;
    unsigned int grantRoles(const CIpcTransportTracker& tracker, unsigned int requested) const;
    [[nodiscard]] long negotiate(CIpcMessage& message, CIpcTransportTracker& tracker);
    [[nodiscard]] long sendIncapableResponse(CIpcMessage& request, CIpcTransportTracker& tracker);
    void notifyTransportsOfNegotiation(const CIpcTransportTracker& tracker);
    [[nodiscard]] long markTransportForDeletion(CIpcTransportTracker* tracker);
    void markOrLog(CIpcTransportTracker* tracker);
    void eliminateMarkedTransports();
    bool isTracked(const CIpcTransportTracker* tracker) const;
    static bool isMatchingTransport(const CIpcTransportTracker& tracker, APP_FILTER filter);
    IIpcDepotMessageCB* handlerOf(unsigned int type, bool& registered) const;

    static CManualLock sm_instanceLock;
    static CIpcDepot* sm_pInstance;
    static std::uint32_t sm_uiAcquisitionCount;
    static bool sm_bTransportsToDelete;

    std::unique_ptr<CTcpListenTransport> m_listener;
    std::uint32_t m_nextConnectionId = 1;
    std::string m_depotToken;
    std::list<std::unique_ptr<CIpcTransportTracker>> m_connections;
    std::map<unsigned int, IIpcDepotMessageCB*> m_handlers;
    // Kept for reopening after an aborted accept: the same context, address and port.
    CExecutionContext::INSTANCE_ID m_contextId = CExecutionContext::AGENT_IPC_CONTEXT;
    unsigned short m_port = 0;
};
