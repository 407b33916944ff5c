// AgentIfc: the API's side of the VPN agent service: attach and detach, the agent's state
// record and its translation for the application, session commands, notices and the small
// pass-throughs between the agent link and the client core. Part of the client API in vpn/Api.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "AgentSessionTypes.h"
#include "ApiThread.h"
#include "ApiTypes.h"
#include "IPC/CCEvent.h"
#include "IPC/IpcMessageId.h"
#include "PromptTypes.h"
#include "ProtocolTypes.h"
#include "TLV/CConnectFailureTlv.h"
#include "Utility/CManualLock.h"
#include "VPNStats.h"

class ApiIpc;
class CIpcMessage;
class IClientIfcBase;
class MsgWithArg;

// Called from the application's thread (attach, detach, queries, commands), the agent IPC thread
// (states, notices, connection flags) and the connection manager's thread. m_stateLock guards the
// state record, m_connectionLock the connection flags and the connection failure; where both are
// taken, the state lock comes first. No lock of this class is held while calling the owner or
// the link. AgentAttach and AgentDetach block their caller and must not run on the IPC thread.
class AgentIfc
{
public:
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
    // 0 when the client core took the message, else GLOBAL_ERROR_UNEXPECTED.
    [[nodiscard]] long forwardIPCMessage(CIpcMessage* message);
    void SetConnectionFailure(CONNECT_FAILURE_REASON reason);
    CONNECT_FAILURE_REASON GetConnectionFailure(bool clear);

    // The agent link; the client core also calls it directly.
    ApiIpc* getApiIpc() { return m_apiIpc.get(); }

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
};
