// IClientIfcBase: what the agent interface asks of the client API core (states, notices,
// operating modes, network states, hand-offs of agent messages). The core's ClientIfcBase
// implements it; tests fill it with a recording double. Part of the client API in vpn/Api.
#pragma once

#include <string>

#include "ApiTypes.h"
#include "IPC/VpnTunnelScope.h"
#include "PromptTypes.h"
#include "ProtocolTypes.h"

class CIpcMessage;
class CertObj;
class ConnectPromptInfo;
class MsgWithArg;

// Called from the application's thread, the connection manager's thread and the agent IPC
// thread; an implementation guards its own state. No call may block on the agent link.
class IClientIfcBase
{
public:
    virtual ~IClientIfcBase() = default;

    // The application's current state (0xFFFFFFFF while the core is shutting down).
    virtual VPNState getCurrentVPNState() = 0;
    // The first publication of a state, without user messages.
    virtual void initState(VPNState state, VPNState previous, VPNSubState subState) = 0;
    virtual void setState(VPNState state, VPNState previous, VPNSubState subState, bool updateStateMessage,
                          bool onlyUpdateUI) = 0;
    virtual std::string getStateText(VPNState state, VPNSubState subState, NETENV_STATE netEnv,
                                     const std::string& host) = 0;
    // Ends the connection manager's wait for the tunnel.
    virtual void activateConnectMgrTunnelInitiationCompletionEvent() = 0;

    virtual void notice(const std::string& text, MessageType type, bool clearLast, bool force, bool stateMessage,
                        bool sensitive) = 0;
    virtual void notice(MsgWithArg& text, MessageType type, bool clearLast, bool force, bool stateMessage,
                        bool sensitive) = 0;
    virtual void setWMHint(WMHint hint, WMHintReason reason) = 0;
    virtual void ExitNotice(const std::string& text, int code) = 0;
    virtual void setServiceStatus(const VpnApprovalStatus& status) = 0;

    virtual bool isOperatingMode(OperatingMode mode) = 0;
    virtual void setOperatingMode(OperatingMode mode) = 0;
    virtual void unsetOperatingMode(OperatingMode mode) = 0;

    virtual bool isConnectRequestActive() = 0;
    virtual bool isLastConnectType(ConnectPromptType type) = 0;
    virtual bool isStandaloneConnection() = 0;
    virtual bool CanRemediateCaptivePortal() = 0;
    virtual bool isVXBrowserForCPRemediation() = 0;
    virtual bool suppressConnectionErrorPopups() = 0;
    virtual void signalDisconnectedToEventNtfctnThread() = 0;
    virtual void setNetworkStates(NETENV_STATE netEnv, NETCTRL_STATE netCtrl, NETWORK_TYPE netType,
                                  bool browserFlag, bool refresh) = 0;
    virtual NETENV_STATE getCurrentNetEnvState() = 0;
    virtual NETCTRL_STATE getCurrentNetCtrlState() = 0;
    virtual NETWORK_TYPE getCurrentNetType() = 0;
    // Announces the connected host; with mapped false the name is first mapped to a profile host.
    virtual void deliverActiveHost(const std::string& host, ConnectProtocolType protocol, bool mapped) = 0;
    // True when the core took an agent message it alone handles; the message stays the caller's.
    virtual bool handleIpcMessage(CIpcMessage* message) = 0;
    virtual VPN_TUNNEL_SCOPE getVpnTunnelScope() = 0;

    // What the certificate-enrollment front end asks of the core. The defaults serve a core
    // without enrollment: a prompt is not shown, a disconnect is not made, and an enrolled
    // certificate handed over is deleted (the core always takes ownership).
    virtual void setUserPrompt(ConnectPromptInfo& prompt) { (void)prompt; }
    virtual void disconnect() {}
    virtual void setEnrollClientCert(CertObj* certificate);
};
