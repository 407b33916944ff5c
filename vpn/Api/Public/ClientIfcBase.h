// ClientIfcBase: the one door between everything outside the API core and the core object, and
// the application's callbacks with their defaults. Part of the client API in vpn/Api/Public.
#pragma once

#include <ctime>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "AgentSessionTypes.h"
#include "Public/ApiTypes.h"
#include "Public/ClientType.h"
#include "Public/ConnectPromptInfo.h"
#include "Core/CSharedAccessLock.h"
#include "AHS/IAHSSelectedHostCB.h"
#include "Public/HostEntry.h"
#include "Public/IClientIfcBase.h"
#include "Public/PreferenceInfo.h"
#include "Public/VPNStats.h"

class CEventNotificationTlv;
class CIpcMessage;
class CertObj;
class ClientIfcInternal;
class MsgWithArg;
class ProxyIfc;

// Any thread may call the facade. Each forwarded operation holds the "Internal Access" lock
// shared for the whole call, so the core is never deleted under it; while the core is being
// rebuilt or torn down a call gets its fixed fallback at once, never a wait. The callbacks run
// inside ProcessEvents on the thread that calls it.
class ClientIfcBase : public IClientIfcBase, public IAHSSelectedHostCB
{
public:
    ~ClientIfcBase() override;
    ClientIfcBase(const ClientIfcBase&) = delete;
    ClientIfcBase& operator=(const ClientIfcBase&) = delete;

    // The application's callbacks.
    virtual void StatsCB(VPNStats& stats) = 0;
    virtual void StateCB(VPNState state, VPNSubState subState, std::string stateText) = 0;
    virtual void BannerCB(const std::string& banner) = 0;
    virtual void PreConnectReminderCB(const std::string& reminder);
    virtual void NoticeCB(const std::string& notice, MessageType type, bool sensitive) = 0;
    virtual void ServiceStatusCB(const VpnApprovalStatus& status);
    virtual void ExitNoticeCB(const std::string& text, int code);
    virtual void ServiceReadyCB() = 0;
    virtual void UserPromptCB(ConnectPromptInfo& prompt) = 0;
    virtual void WMHintCB(WMHint hint, WMHintReason reason);
    virtual void deliverWebLaunchHostCB(const std::string& host);
    virtual void CertBlockedCB(const std::string& host) = 0;
    virtual void CertWarningCB(const std::string& host, const std::list<std::string>& reasons, bool importAllowed) = 0;
    virtual void EventAvailable();
    virtual void EventNotificationInternalCB(const std::shared_ptr<CEventNotificationTlv>& notification) = 0;

    // Lifecycle and capabilities.
    bool attach(ClientType type, bool requestFullCapabilities, bool suppressAutoConnect, bool reattach);
    void detach();
    bool hasFullCapabilities();
    void setStandaloneConnection(bool standalone) override;
    bool isStandaloneConnection() override;
    bool isEventShutdown() override;
    bool isUsingEventModel() override;
    bool isVPNServiceReady() override;
    bool isAgentConnected();
    bool isAvailable();
    void ProcessEvents();
    bool handleIpcMessage(CIpcMessage* message) override;
    void signalDisconnectedToEventNtfctnThread() override;
    void setServiceStatus(const VpnApprovalStatus& status) override;
    bool isOperatingMode(OperatingMode mode);
    void setOperatingMode(OperatingMode mode) override;
    void unsetOperatingMode(OperatingMode mode) override;
    VPN_TUNNEL_SCOPE getVpnTunnelScope() override;
    // Rebuilds the core in place; the caller holds "App API Access" exclusively.
    void ClientIfcTransmigration();

    // Connect requests, states, prompts and answers.
    bool connect(std::string host);
    bool connect(const std::string& host, int origin) override;
    void disconnect();
    void disconnect(VPNDisconnectReason reason);
    void cancel();
    void setState(VPNState state, VPNState previousState, VPNSubState subState, bool bUpdateStateMsg,
                  bool bOnlyUpdateUI) override;
    void initState(VPNState state, VPNState previousState, VPNSubState subState) override;
    void setUserPrompt(ConnectPromptInfo& prompt) override;
    void UserSubmit();
    ConnectPromptInfo getConnectPromptInfo() override;
    void resetConnectPromptPasswordData() override;
    void insertStateToConnectPrompt(ConnectPromptInfo& prompt) override;
    bool isConnectRequestActive();
    bool isConnectRequestCleanup();
    bool isLastConnectType(ConnectPromptType type) override;
    bool setNewTunnelGroup(const std::string& group);
    bool syncProfileChange(const std::string& profileName);
    void setLastVpnError(VPNError error);
    VPNError getLastVpnError();
    long getLastDisconnectTime() override;
    void resetLastDisconnectTime(long value) override;
    void ResetQuarantinedReconnect();
    void activateConnectMgrTunnelInitiationCompletionEvent() override;
    void setEnrollClientCert(CertObj* certificate) override;

    // Notices, questions and statistics.
    void notice(const std::string& text, MessageType type, bool clearLast, bool force, bool stateMessage,
                bool sensitive) override;
    void notice(MsgWithArg& text, MessageType type, bool clearLast, bool force, bool stateMessage,
                bool sensitive) override;
    void ExitNotice(const std::string& text, int code) override;
    void setWMHint(WMHint hint, WMHintReason reason) override;
    void setBanner(const std::string& banner) override;
    void setBannerResponse(bool accepted);
    void setPreConnectReminder(const std::string& reminder);
    void setPreConnectReminderResponse();
    void setCertBlocked(const std::string& host) override;
    void setCertBlockedResponse(bool accepted);
    void setCertWarning(const std::string& host, const std::list<std::string>& reasons, bool importAllowed) override;
    void setCertWarningResponse(bool connect, bool importCert);
    bool getUserResponse() override;
    bool isUserResponseSet() override;
    bool getCertImportResponse() override;
    void sendSSoLogoutPrompt(ConnectPromptInfo& prompt) override;
    void linuxCertImportWarnUser();
    void linuxCertImportWarnUserResponse(bool accepted);
    void startStats();
    void stopStats();
    void resetStats();
    void getStats();
    void setStats(const VPNStats& stats) override;
    void exportStats(const std::string& path);
    void getState();
    VPNState getCurrentVPNState() override;
    VPNSubState getCurrentVPNSubState();
    VPNSubState getPreviousVPNSubState();
    STATE getCurrentState();
    bool isConnected(bool noCheck);

    // Texts and network states.
    std::string getStateText();
    std::string getStateText(VPNState state, VPNSubState subState, NETENV_STATE netEnv,
                             const std::string& host) override;
    std::string getNetworkStatusText(VPNState state, VPNSubState subState, NETENV_STATE netEnv,
                                     NETCTRL_STATE netCtrl);
    std::string getCaptivePortalDetectedMsg() override;
    void setNetworkStates(NETENV_STATE netEnv, NETCTRL_STATE netCtrl, NETWORK_TYPE netType, bool productBrowser,
                          bool republish) override;
    void refreshOperatingModeForCurrentNetStates() override;
    NETENV_STATE getCurrentNetEnvState() override;
    NETENV_STATE getPreviousNetEnvState();
    NETCTRL_STATE getCurrentNetCtrlState() override;
    NETWORK_TYPE getCurrentNetType() override;
    bool isVXBrowserForCPRemediation() override;
    bool CanRemediateCaptivePortal() override;
    bool policyAllowsCaptivePortalRemediation();
    bool suppressConnectionErrorPopups() override;
    void processMinimize();
    static std::string getNoticeTypeText(MessageType type);
    static std::string getStateTextStatic(VPNState state, VPNSubState subState, NETENV_STATE netEnv,
                                          const std::string& host);
    static std::string getNetCtrlText(NETCTRL_STATE netCtrl);
    static std::string getNetTypeText(NETWORK_TYPE netType);
    static std::string getNetEnvText(NETENV_STATE netEnv, bool shortForm);
    static std::string getQuarantinedStatusText();
    static std::string getNetworkStatusSimpleText(NETENV_STATE netEnv, NETCTRL_STATE netCtrl);

    // Preferences, hosts and management-tunnel settings.
    PreferenceInfo& getPreferences();
    bool savePreferences();
    std::list<std::string> getHostNames();
    std::list<HostEntry> getHostEntries();
    std::string getDefaultHostName();
    void setDefaultHost(const std::string& host) override;
    std::string getMgmtTunnelHostname() override;
    std::string getConnectHost();
    bool requestImportLocalization(std::string locale, const std::vector<unsigned char>& catalog);
    bool IsHxtTokenVerified() const;

    // Headend selection and the agent's hand-offs.
    void deliverActiveHost(const std::string& host, ConnectProtocolType protocol, bool mapped) override;
    void startAHS(unsigned int reason) override;
    void startAHS(unsigned int reason, const ProxyIfc& proxy);
    // A selection run's outcome, on the run's results thread; refused at once while the core
    // is torn down or rebuilt (the run is then being waited for).
    void AHSSelectedHost(unsigned int reason, const std::vector<std::string>& hosts, long result,
                         const std::string& proxyRealm) override;
    std::list<std::string> getAHSHostList() override;
    unsigned int getAHSState();
    bool isAHSHasRun() override;
    bool IsAHSCachingRestricted() override;
    void setProxyAuthPrompts(ProxyIfc* proxy, const std::string& realm) override;
    void setExternalSSOLogoutUrlFromAgent(const std::string& url) override;

protected:
    ClientIfcBase();
#ifdef VX_TEST_SEAMS
    // A facade with no core, for tests of what runs beside it (the event queue).
    struct NoCore
    {
    };
    explicit ClientIfcBase(NoCore);

public:
    // The "Internal Access" lock itself, so a test can hold it as a rebuild would.
    std::shared_ptr<CSharedAccessLock> GetInternalLockForTest() const { return m_internalLock; }
    // The core itself, for tests of what the facade does not offer (null while rebuilt).
    ClientIfcInternal* GetCoreForTest() const { return m_core.get(); }

protected:
#endif

private:
    // The core's doors to the operations above that ClientIfc publishes under the same names.
    bool facadeIsOperatingMode(OperatingMode mode) final { return ClientIfcBase::isOperatingMode(mode); }
    bool facadeIsConnectRequestActive() final { return ClientIfcBase::isConnectRequestActive(); }
    std::string facadeGetDefaultHostName() final { return ClientIfcBase::getDefaultHostName(); }
    void facadeDisconnect() final { ClientIfcBase::disconnect(); }
    void facadeSetLastVpnError(VPNError error) final { ClientIfcBase::setLastVpnError(error); }
    void facadeCancel() final { ClientIfcBase::cancel(); }

    // Takes "Internal Access" shared-fail-if-exclusive; the fallback when refused or when the
    // core is gone, else call(core).
    template <class R, class Call>
    R forward(const char* operation, R fallback, Call&& call) const;
    template <class Call>
    void forwardVoid(const char* operation, Call&& call) const;

    std::shared_ptr<CSharedAccessLock> m_internalLock;
    std::unique_ptr<ClientIfcInternal> m_core;
};
