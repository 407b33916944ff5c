// AgentIfc: the API's side of the VPN agent service: attach and detach, the agent's state
// record and its translation for the application, session commands, notices and the small
// pass-throughs between the agent link and the client core. Part of the client API in vpn/Api/Agent.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "Agent/AgentConnectRequestType.h"
#include "AgentSessionTypes.h"
#include "Core/ApiThread.h"
#include "Public/ApiTypes.h"
#include "IPC/CCEvent.h"
#include "IPC/IpcMessageId.h"
#include "Public/PromptTypes.h"
#include "ProtocolTypes.h"
#include "TLV/CCertificateInfoTlv.h"
#include "TLV/CConnectFailureTlv.h"
#include "TLV/CNotifyAgentPreTunnelTlv.h"
#include "UserAuthMethod.h"
#include "Utility/CManualLock.h"
#include "Utility/SecureString.h"
#include "Public/VPNStats.h"

class ApiIpc;
class CIpcMessage;
class ConnectIfcData;
class ConnectPromptInfo;
class IClientIfcBase;
class MsgWithArg;
class ProxyIfc;

// Called from the application's thread (attach, detach, queries, commands), the agent IPC thread
// (states, notices, connection flags) and the connection manager's thread. m_stateLock guards the
// state record, m_connectionLock the connection flags and the connection failure; where both are
// taken, the state lock comes first. No lock of this class is held while calling the owner or
// the link. AgentAttach and AgentDetach block their caller and must not run on the IPC thread.
class AgentIfc
{
public:
    // The session handed to the agent once the gateway accepted the user. Filled by the
    // connection manager on its thread and only read by SendStartParams. Plain proxy credentials
    // never travel as they stand: SendStartParams encrypts them with the session key.
    struct START_PARAMS
    {
        START_PARAMS() = default;
        START_PARAMS(const START_PARAMS&) = delete;
        START_PARAMS& operator=(const START_PARAMS&) = delete;

        std::string profileName;
        ConnectProtocolType vpnType = PROTOCOL_TYPE_UNKNOWN;
        std::string sgUrl;
        std::string primarySgAddress;
        std::string secondarySgAddress;
        std::string invokedByCode;
        std::string ikeIdentity;
        USER_AUTH_METHOD authMethod = USER_AUTH_METHOD_UNKNOWN;
        SecureString<std::string> sgCookie;
        std::string cfgModules;
        std::string serverCertThumbprint;
        std::string proxyString;
        std::string proxyHost;
        std::string proxyPort;
        std::string proxyRealm;
        std::string proxyMessage;
        SecureString<std::string> proxyUser;
        SecureString<std::string> proxyPassword;
        SecureString<std::string> proxyAuthority;
        std::uint16_t proxyType = 0;
        // Already encrypted for the agent; borrowed from whoever encrypted them.
        const unsigned char* encryptedProxyUser = nullptr;
        std::uint16_t encryptedProxyUserLength = 0;
        const unsigned char* encryptedProxyPassword = nullptr;
        std::uint16_t encryptedProxyPasswordLength = 0;
        const unsigned char* encryptedProxyAuthority = nullptr;
        std::uint16_t encryptedProxyAuthorityLength = 0;
        CCertificateInfoTlv certificateInfo;
        CCertificateInfoTlv aggAuthCertificateInfo;
        std::string sgFriendlyHostName;
    };

    // The agent's answer to a connect-host notification.
    struct AGENT_NOTIFY_CONNECT_RESPONSE
    {
        AGENT_NOTIFY_CONNECT_RESPONSE() = default;
        AGENT_NOTIFY_CONNECT_RESPONSE(const AGENT_NOTIFY_CONNECT_RESPONSE&) = default;
        AGENT_NOTIFY_CONNECT_RESPONSE& operator=(const AGENT_NOTIFY_CONNECT_RESPONSE&) = default;
        AGENT_NOTIFY_CONNECT_RESPONSE(AGENT_NOTIFY_CONNECT_RESPONSE&&) = default;
        AGENT_NOTIFY_CONNECT_RESPONSE& operator=(AGENT_NOTIFY_CONNECT_RESPONSE&&) = default;
        void Reset() { *this = AGENT_NOTIFY_CONNECT_RESPONSE(); }

        std::string hostAddress;
        bool valid = false;
        bool connectContinue = false;
        CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON stopReason{};
        std::string primaryHostAddress;
        std::string secondaryHostAddress;
        std::string proxyString;
        bool hostRequiresProxyWithAlwaysOn = false;
        bool hostMightRequireProxyWithAlwaysOn = false;
        std::string platformVersion;
        std::string deviceType;
        std::string deviceUniqueId;
        std::string deviceGlobalUniqueId;
        std::string deviceName;
        std::map<std::string, bool> macAddresses;
        std::string strapPublicKey;
        std::string strapDhPublicKey;
    };

    // The application names offered to the agent.
    static const char* const ms_GUI;
    static const char* const ms_CLI;
    static const char* const ms_MGMT;

    // owner is borrowed and outlives this object. A link that cannot be made is logged; the
    // owner learns of it through later failures.
    explicit AgentIfc(IClientIfcBase* owner);
    virtual ~AgentIfc();
    AgentIfc(const AgentIfc&) = delete;
    AgentIfc& operator=(const AgentIfc&) = delete;

    // Starts the IPC thread and waits until its first attempt ended; true when it attached.
    // False at once when the attach event or the IPC thread cannot be made. Called once.
    bool AgentAttach(bool fullCapabilities, bool management);
    // Ends the IPC thread (every wait of an attach in progress included) and joins it.
    void AgentDetach();
    [[nodiscard]] long createAttachEvent();
    // IPC thread: releases AgentAttach after the first attempt.
    void activateAttachEvent();
    void deleteAttachEvent();

    void setConnectedToAgent(bool connected);
    bool isConnectedToAgent();
    void setFullAgentConnection(bool full);
    bool isFullAgentConnection();
    void setMgmtAgentConnection(bool management);
    bool isMgmtAgentConnection();
    bool IsIpcThreadRunning();
    bool isTerminateRequestPending();
    void setTerminateRequestPending(bool pending);

    // Records a state the agent reported and forwards it to the application (never
    // AUTHENTICATING; SSOPOLLING and UNDEFINED as 0xFFFFFFFF).
    void setState(STATE state, VPNCON_SUBSTATE substate, bool initial);
    void setCurrentState(STATE state);
    STATE getCurrentState();
    // The current substate becomes the previous one.
    void setCurrentSubState(VPNCON_SUBSTATE substate);
    VPNCON_SUBSTATE getCurrentSubState();
    VPNCON_SUBSTATE getPreviousSubState();
    void setMgmtTunState(STATE state, VPNCON_SUBSTATE substate);
    STATE getCurrentMgmtTunState();
    VPNCON_SUBSTATE getCurrentMgmtTunSubState();
    static VPNState convertToVPNState(STATE state);
    static VPNSubState convertToVPNSubState(VPNCON_SUBSTATE substate);
    std::string getStateText(STATE state, VPNCON_SUBSTATE substate, NETENV_STATE netEnv);
    std::string getStateText();
    bool isTunnelActive();

    // Sends CMD_DISCONNECT while a tunnel may exist; true without sending in any other state.
    bool disconnect();
    void resetStats();
    // IPC thread: hands a copy of the statistics to the application while delivery is enabled.
    void deliverStats(VPNStats& stats);
    // Any thread: the client core turns delivery on when the application starts statistics and
    // off when it stops them.
    void setStatsDeliveryEnabled(bool enabled) { m_statsDeliveryEnabled.store(enabled); }
    // Any thread: a copy of the link's statistics, made under the statistics lock.
    VPNStats getStats();
    // Writes the link's statistics to path (to the log for an empty path); the outcome is logged.
    void exportStats(const std::string& path);

    void sendNotice(const std::string& text, MessageType type, bool clearLast);
    void sendNotice(MsgWithArg& text, MessageType type, bool clearLast);
    void sendFailureNotice(const std::string& text, WMHintReason reason);
    void sendDuplicateNotice();
    void sendOtherAppRegNotice(const std::string& appName, bool principal);
    void exitNotice(const std::string& text, int code);
    bool suppressConnectionErrorPopups();
    bool suppressTerminateErrorPopup(int reason);
    void sendServiceStatus(const VpnApprovalStatus& status);

    bool isOperatingMode(OperatingMode mode);
    void setOperatingMode(OperatingMode mode);
    void unsetOperatingMode(OperatingMode mode);
    bool isLastConnectType(ConnectPromptType type);
    bool isStandaloneConnection();
    bool CanRemediateCaptivePortal();
    bool isVXBrowserForCPRemediation();
    void setNetworkStates(NETENV_STATE netEnv, NETCTRL_STATE netCtrl, NETWORK_TYPE netType, bool browserFlag,
                          bool refresh);
    NETENV_STATE getCurrentNetEnvState();
    NETCTRL_STATE getCurrentNetCtrlState();
    NETWORK_TYPE getCurrentNetType();
    void signalDisconnectedToEventNtfctnThread();
    void setActiveHost(const std::string& host, ConnectProtocolType protocol, bool mapped);
    void startAHS(unsigned int reason);
    void setExternalSSOLogoutUrl(const std::string& url);
    void setHostSelection(const std::string& host);
    bool saveGlobalPreferences();
    [[nodiscard]] long SendIpcMessageToAgent(CIpcMessage& message);
    // Any thread: work for the IPC thread, the thread that hands the agent's messages on, run
    // between two of them, or its onDropped part instead when the link stops first
    // (ApiIpc::postWork); false when no IPC thread takes work.
    bool postToIpcThread(std::function<void()> work, std::function<void()> onDropped = {});
    // Any thread: whether the caller is the IPC thread (ApiIpc::isIpcThread); false with no link.
    bool isIpcThread() const;
    // 0 when the client core took the message, else GLOBAL_ERROR_UNEXPECTED.
    [[nodiscard]] long forwardIPCMessage(CIpcMessage* message);
    void SetConnectionFailure(CONNECT_FAILURE_REASON reason);
    CONNECT_FAILURE_REASON GetConnectionFailure(bool clear);

    // The agent link; the client core also calls it directly.
    ApiIpc* getApiIpc() { return m_apiIpc.get(); }

    // --- Start parameters and the agent's own requests ---
    // Connection manager's thread. 0 when queued; else the first failing step's code (logged),
    // or GLOBAL_ERROR_UNEXPECTED when the link would not queue it. Queued under
    // sm_SendAgentConnectLock, so never between a record request and its answer.
    [[nodiscard]] long SendStartParams(const START_PARAMS& params);
    // Empties the record for reuse; every credential is wiped first. The friendly host name
    // stays; the encrypted buffers are only forgotten, never freed.
    static void ClearStartParams(START_PARAMS& params);
    // Keeps a copy of proxy (null forgets the stored one). Under the connection lock.
    void setProxy(const ProxyIfc* proxy);
    // A copy of the stored proxy, or null; the caller owns it.
    std::unique_ptr<ProxyIfc> copyStoredProxy();
    // True when the prompt reached the application; false while the VPN service is not ready
    // (the agent request then stays pending and the IPC thread offers it again).
    bool sendProxyPrompts(ConnectPromptInfo& prompt);
    bool isAgentRequestPending() const { return m_agentRequestPending.load(); }
    // The user's answer to a prompt the agent asked for; only proxy prompts are taken.
    void sendResponse(ConnectPromptInfo& prompt);
    // IPC thread: the agent asked for a connection.
    void requestConnect();
    void setConnectRequestPending(bool pending);
    bool isConnectRequestPending();

    // --- Pre-tunnel exchanges (never on the IPC thread: each waits for the IPC thread) ---
    // 0 once a matching answer arrived (then in getAgentConnectNotifyResponse); else the code of
    // building, queuing or the 60-second wait, or CONNECTMGR_ERROR_NO_RESPONSE_FROM_AGENT when
    // the link to the agent closed before the answer.
    [[nodiscard]] long notifyAgentOfConnectHost(const std::string& host, const std::string& profile,
                                                const std::string& protocol, bool determineProxy);
    [[nodiscard]] long buildAgentConnectNotifyRequestTLV(const std::string& host, const std::string& profile,
                                                         const std::string& protocol, bool determineProxy);
    // IPC thread: the agent's answer to the latest connect-host notification.
    void activateAgentConnectNotifyResponseEvent(const CNotifyAgentPreTunnelTlv& answer);
    [[nodiscard]] long processAgentConnectNotifyResponseTLV(const CNotifyAgentPreTunnelTlv& answer,
                                                            AGENT_NOTIFY_CONNECT_RESPONSE& record);
    [[nodiscard]] long isNotifyAgentResponseMatchingRequest(const std::string& host, bool& matches);
    void setAgentConnectNotifyResponsePending(bool pending);
    // A copy of the last stored answer (under the connection lock).
    AGENT_NOTIFY_CONNECT_RESPONSE getAgentConnectNotifyResponse();
    // Adds the tunnel scope and queues the notification; 0 or the failing code.
    [[nodiscard]] long sendPreTunnelNotification(CNotifyAgentPreTunnelTlv& notification);
    // Keeps a copy of data for the next record request.
    void setConnectIfcData(const ConnectIfcData& data);
    // The record exchanged with the agent, or null. The IPC thread writes the answer into it
    // before it wakes the waiter; the connection manager reads it after a 0 result.
    ConnectIfcData* getConnectIfcData() { return m_connectIfcData.get(); }
    // 0 when the agent answered with a record copied in full; the copy's failure when the answer
    // could not be read; GLOBAL_ERROR_UNEXPECTED while this object awaits an answer already;
    // EVENT_ERROR_WAIT_TIMEOUT after 60 seconds; CONNECTMGR_ERROR_NO_RESPONSE_FROM_AGENT when the
    // link to the agent closed before the answer.
    [[nodiscard]] long sendAgentConnectIfcRequest(AgentConnectRequestType type);
    // IPC thread: wakes the record request; result 0 for a complete answer, else its failure.
    void activateAgentConnectResponseEvent(long result = 0);
    // Thread of UserSubmit: asks the agent to decode a single sign-on token, waiting 3 seconds (a
    // link that closes meanwhile ends the wait with GLOBAL_ERROR_UNEXPECTED).
    [[nodiscard]] long decodeSSOToken(const std::string& encoded, std::string& decoded);
    // IPC thread: the decoded token; kept only while a decode waits for it.
    void onSSOTokenDecoded(const std::string& decoded);
    // IPC thread, when a link that was made closes: the answers still awaited can only come
    // over it, so each waiting request ends now without one. lost: the agent went away (not a
    // detach); a connect request under way then ends as a Disconnected state from the agent does.
    void onAgentLinkClosed(bool lost);

#ifdef VX_TEST_SEAMS
    bool hasStoredProxyForTest();
#endif

private:
    // In GUI mode, the hint that follows a notice in the Disconnecting or Disconnected state.
    void hintAfterNotice();

    IClientIfcBase* m_owner;
    bool m_connectedToAgent = false;
    bool m_fullAgentConnection = false;
    bool m_mgmtAgentConnection = false;
    std::atomic<bool> m_guiMode{false};
    std::atomic<bool> m_statsDeliveryEnabled{true};
    bool m_terminateRequestPending = false;
    bool m_connectRequestPending = false;  // connection lock
    std::atomic<bool> m_agentRequestPending{false};
    std::unique_ptr<ApiIpc> m_apiIpc;
    std::unique_ptr<ApiThread> m_ipcThread;
    // Exists only while AgentAttach waits; m_attachEventLock lets the IPC thread signal it safely.
    std::unique_ptr<CCEvent> m_attachEvent;
    CManualLock m_attachEventLock{500};
    CManualLock m_stateLock{500};
    CManualLock m_connectionLock{500};
    STATE m_currentState = STATE_UNDEFINED;
    VPNCON_SUBSTATE m_currentSubState = VPNCON_SUBSTATE_NORMAL;
    VPNCON_SUBSTATE m_previousSubState = VPNCON_SUBSTATE_NORMAL;
    STATE m_mgmtTunState = STATE_UNDEFINED;
    VPNCON_SUBSTATE m_mgmtTunSubState = VPNCON_SUBSTATE_NORMAL;
    CONNECT_FAILURE_REASON m_connectionFailure = CONNECT_FAILURE_REASON_NONE;

    // Serialises start parameters and record requests of every AgentIfc in the process.
    static CManualLock sm_SendAgentConnectLock;
    // Connection lock: the stored proxy (IPC thread and the UserSubmit thread both use it).
    std::unique_ptr<ProxyIfc> m_storedProxy;
    // Connection lock: the latest connect-host notification, its pending flag and the answer.
    std::unique_ptr<CNotifyAgentPreTunnelTlv> m_connectNotifyRequest;
    std::unique_ptr<CCEvent> m_connectNotifyEvent;
    AGENT_NOTIFY_CONNECT_RESPONSE m_connectNotifyResponse;
    bool m_connectNotifyResponsePending = false;
    // The link closed while the notification waited: no answer can come.
    bool m_connectNotifyAbandoned = false;
    // Record request: written under sm_SendAgentConnectLock; the IPC thread reads the flag and
    // writes the result before it signals.
    std::unique_ptr<ConnectIfcData> m_connectIfcData;
    std::unique_ptr<CCEvent> m_connectResponseEvent;
    std::atomic<bool> m_connectResponsePending{false};
    std::atomic<long> m_connectResponseResult{0};
    // State lock: the token decode.
    std::unique_ptr<CCEvent> m_tokenDecodeEvent;
    std::string m_decodedToken;
    bool m_tokenDecodePending = false;
};
