// IClientIfcBase: what the agent interface asks of the client API core (states, notices,
// operating modes, network states, hand-offs of agent messages). The core's ClientIfcBase
// implements it; tests fill it with a recording double. Part of the client API in vpn/Api/Public.
#pragma once

#include <list>
#include <string>

#include "Public/ApiTypes.h"
#include "IPC/VpnTunnelScope.h"
#include "Public/PromptTypes.h"
#include "ProtocolTypes.h"

class CIpcMessage;
class CertObj;
class ConnectPromptInfo;
class MsgWithArg;
class ProxyIfc;
class VPNStats;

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
    // A copy of the agent link's statistics for the application.
    virtual void setStats(const VPNStats& stats) = 0;

    bool isOperatingMode(OperatingMode mode) { return facadeIsOperatingMode(mode); }
    virtual void setOperatingMode(OperatingMode mode) = 0;
    virtual void unsetOperatingMode(OperatingMode mode) = 0;

    bool isConnectRequestActive() { return facadeIsConnectRequestActive(); }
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
    // Runs headend selection for the given reason (5: the network became usable again).
    virtual void startAHS(unsigned int reason) = 0;
    virtual void setExternalSSOLogoutUrlFromAgent(const std::string& url) = 0;
    // True when the core took an agent message it alone handles; the message stays the caller's.
    virtual bool handleIpcMessage(CIpcMessage* message) = 0;
    virtual VPN_TUNNEL_SCOPE getVpnTunnelScope() = 0;

    // What the agent's own requests need: whether prompts and connects may go out now, the
    // prompt itself, and the connect the agent asked for.
    virtual bool isVPNServiceReady() = 0;
    virtual void setUserPrompt(ConnectPromptInfo& prompt) = 0;
    virtual bool isAHSHasRun() = 0;
    virtual bool IsAHSCachingRestricted() = 0;
    std::string getDefaultHostName() { return facadeGetDefaultHostName(); }
    // Starts a connection to host; false when it could not be started.
    virtual bool connect(const std::string& host, int origin) = 0;

    // What the certificate-enrollment front end asks of the core besides the prompt. The
    // defaults serve a core without enrollment: a disconnect is not made, and an enrolled
    // certificate handed over is deleted (the core always takes ownership).
    void disconnect() { facadeDisconnect(); }
    virtual void setEnrollClientCert(CertObj* certificate);

    // What the connection manager asks of the core. Worker model and shutdown:
    // true when the application takes events on its own thread (a worker thread exists).
    virtual bool isUsingEventModel() = 0;
    // True once detach began; no new wait for a user's answer may start then.
    virtual bool isEventShutdown() = 0;
    // The prompt the core holds, its password wipe and whether the user answered the pending
    // banner, certificate or logout question.
    virtual ConnectPromptInfo getConnectPromptInfo() = 0;
    virtual void resetConnectPromptPasswordData() = 0;
    virtual bool isUserResponseSet() = 0;
    // Questions handed to the application; the answers come back through getUserResponse,
    // getCertImportResponse and the manager's user-response event.
    virtual void setProxyAuthPrompts(ProxyIfc* proxy, const std::string& message) = 0;
    virtual void setBanner(const std::string& banner) = 0;
    virtual void setCertBlocked(const std::string& server) = 0;
    virtual void setCertWarning(const std::string& server, const std::list<std::string>& reasons,
                                bool importAllowed) = 0;
    virtual bool getUserResponse() = 0;
    virtual bool getCertImportResponse() = 0;
    virtual void sendSSoLogoutPrompt(ConnectPromptInfo& prompt) = 0;
    virtual void insertStateToConnectPrompt(ConnectPromptInfo& prompt) = 0;
    virtual std::string getCaptivePortalDetectedMsg() = 0;
    virtual void refreshOperatingModeForCurrentNetStates() = 0;
    void setLastVpnError(VPNError error) { facadeSetLastVpnError(error); }
    virtual void setStandaloneConnection(bool standalone) = 0;
    // Cancels the connection attempt in progress.
    void cancel() { facadeCancel(); }
    virtual void setDefaultHost(const std::string& host) = 0;
    virtual std::string getMgmtTunnelHostname() = 0;
    // Headend selection's hosts, best first.
    virtual std::list<std::string> getAHSHostList() = 0;
    // Seconds since the epoch of the last disconnect; 0 when none.
    virtual long getLastDisconnectTime() = 0;
    virtual void resetLastDisconnectTime(long seconds) = 0;

protected:
    // The doors above that share a name and signature with an operation the public ClientIfc
    // publishes are not virtual: an application class declaring its own disconnect() or cancel()
    // must never stand in for the facade when the core calls it. The facade implements these.
    virtual bool facadeIsOperatingMode(OperatingMode mode) = 0;
    virtual bool facadeIsConnectRequestActive() = 0;
    virtual std::string facadeGetDefaultHostName() = 0;
    virtual void facadeDisconnect() {}
    virtual void facadeSetLastVpnError(VPNError error) = 0;
    virtual void facadeCancel() = 0;
};
