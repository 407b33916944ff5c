// ClientIfcInternal: the core of the client API. It owns the event queue, the agent link, the
// connection manager and the certificate-enrollment front end, and holds the per-API state.
// Part of the client API in vpn/Api/Core.
#pragma once

#include <atomic>
#include <ctime>
#include <mutex>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "AgentSessionTypes.h"
#include "Public/ApiTypes.h"
#include "Public/ClientIfcBase.h"
#include "Core/CUserNoticeData.h"
#include "Prefs/IPreferenceUpdateCB.h"
#include "PreferenceIds.h"
#include "TLV/CConnectFailureTlv.h"
#include "Logging/CAppLog.h"
#include "Utility/CInstanceSmartPtr.h"
#include "Utility/CManualLock.h"

class AgentIfc;
class ApiThread;
class CExecutionContext;
class CScriptingMgr;
class CStoragePath;
class ConnectMgr;
class EventMgr;
class MsgWithArg;
class PreferenceMgr;
class ProfileMgr;
class SCEPIfc;
class UserPreferences;
class XmlLocalVXPolMgr;

// Created, initialised and deleted only by the facade, which holds "Internal Access" around
// every call (exclusively while the core is built or torn down). Each group of members has its
// own recursive lock (see the members); no operation holds two of them at once except where
// noted. The agent IPC thread calls the routing operations, the connection manager's thread the
// state, notice and question operations, the application's thread the rest.
class ClientIfcInternal : private IPreferenceUpdateCB
{
public:
    explicit ClientIfcInternal(ClientIfcBase* facade);
    ~ClientIfcInternal() override;
    ClientIfcInternal(const ClientIfcInternal&) = delete;
    ClientIfcInternal& operator=(const ClientIfcInternal&) = delete;

    // ---- lifecycle ----
    void Init();
    bool attach(ClientType type, bool requestFullCapabilities, bool suppressAutoConnect, bool reattach);
    void detach();

    // ---- operating modes and capabilities ----
    void setOperatingMode(OperatingMode mode);
    void unsetOperatingMode(OperatingMode mode);
    bool isOperatingMode(OperatingMode mode);
    bool hasFullCapabilities();
    bool hasMgmtCapabilities();
    bool hasConnectCapabilities();
    void setStandaloneConnection(bool standalone);
    bool isStandaloneConnection();
    bool isUsingEventModel() const { return m_eventModel.load(); }
    bool isEventShutdown();
    bool isVPNServiceReady();
    bool isAvailable();
    AgentIfc* getAgentIfc(bool noCheck);
    ConnectMgr* getConnectMgr() { return m_connectMgr; }
    EventMgr* getEventMgr() { return m_eventMgr.get(); }
    void displayAgentAttachMessage();
    VPN_TUNNEL_SCOPE getVpnTunnelScope();

    // ---- event delivery and routing ----
    void EventAvailable();
    void ProcessEvents();
    void setServiceStatus(const VpnApprovalStatus& status);
    bool handleIpcMessage(CIpcMessage* message);
    bool processSCEPIpcMessage(CIpcMessage* message);
    void processEventNotification(CIpcMessage* message);
    void signalDisconnectedToEventNtfctnThread();

    // ---- connect requests, states, prompts and answers ----
    bool connect(std::string host, unsigned int reason);
    void disconnect(VPNDisconnectReason reason);
    void cancel();
    void setState(VPNState state, VPNState previousState, VPNSubState subState, bool updateStateMessage,
                  bool onlyUpdateUI, bool processingInitialState);
    void setUserPrompt(ConnectPromptInfo& prompt);
    void UserSubmit();
    ConnectPromptInfo getConnectPromptInfo();
    void resetConnectPromptPasswordData();
    void insertStateToConnectPrompt(ConnectPromptInfo& prompt);
    bool isConnectRequestActive();
    bool isConnectRequestCleanup();
    bool isLastConnectType(ConnectPromptType type);
    bool setNewTunnelGroup(const std::string& group);
    bool syncProfileChange(const std::string& profileName);
    void setLastVpnError(VPNError error);
    VPNError getLastVpnError();
    time_t getLastDisconnectTime();
    void resetLastDisconnectTime(long value);
    void resetQuarantinedReconnect();
    void activateConnectMgrTunnelInitiationCompletionEvent();
    void setEnrollClientCert(CertObj* certificate);

    // ---- notices, questions and statistics ----
    void notice(CUserNoticeData& data);
    static std::string getNoticeTypeText(MessageType type);
    void ExitNotice(const std::string& text, int code);
    void ExitNoticeCB(const std::string& text, int code);
    void setWMHint(WMHint hint, WMHintReason reason);
    void setBanner(const std::string& banner);
    void setBannerResponse(bool accepted);
    void setPreConnectReminder(const std::string& reminder);
    void setPreConnectReminderResponse();
    void setCertBlocked(const std::string& host);
    void setCertBlockedResponse(bool accepted);
    void setCertWarning(const std::string& host, const std::list<std::string>& reasons, bool importAllowed);
    void setCertWarningResponse(bool connect, bool importCert);
    void clearUserSetResponseFlag();
    bool getUserResponse();
    bool isUserResponseSet();
    bool getCertImportResponse();
    void sendSSoLogoutPrompt(ConnectPromptInfo& prompt);
    void linuxCertImportWarnUser();
    void linuxCertImportWarnUserResponse(bool accepted);
    void startStats();
    void stopStats();
    void resetStats();
    void getStats();
    void setStats(const VPNStats& stats);
    bool exportStats(const std::string& path);
    void getState();
    VPNState getCurrentVPNState();
    VPNSubState getCurrentVPNSubState();
    VPNSubState getPreviousVPNSubState();
    STATE getCurrentState();
    bool isConnected(bool noCheck);

    // ---- texts and network states ----
    static std::string getStateText(VPNState state, VPNSubState subState, NETENV_STATE netEnv,
                                    const std::string& host);
    std::string getStateText();
    static std::string getNetEnvText(NETENV_STATE netEnv, bool shortForm);
    static std::string getNetCtrlText(NETCTRL_STATE netCtrl);
    static std::string getNetTypeText(NETWORK_TYPE netType);
    static std::string getQuarantinedStatusText();
    static std::string getNetworkStatusSimpleText(NETENV_STATE netEnv, NETCTRL_STATE netCtrl);
    std::string getNetworkStatusText(VPNState state, VPNSubState subState, NETENV_STATE netEnv,
                                     NETCTRL_STATE netCtrl);
    MessageType getStateMessage(VPNState newState, VPNState previousState, VPNSubState subState,
                                NETENV_STATE netEnv, MsgWithArg& out);
    std::string getCaptivePortalDetectedMsg();
    bool policyAllowsCaptivePortalRemediation();
    bool CanRemediateCaptivePortal();
    bool isVXBrowserForCPRemediation();
    bool suppressConnectionErrorPopups();
    void setNetworkStates(NETENV_STATE netEnv, NETCTRL_STATE netCtrl, NETWORK_TYPE netType, bool productBrowser,
                          bool republish);
    void refreshOperatingModeForCurrentNetStates();
    NETENV_STATE getCurrentNetEnvState();
    NETENV_STATE getPreviousNetEnvState();
    NETCTRL_STATE getCurrentNetCtrlState();
    NETWORK_TYPE getCurrentNetType();
    void processMinimize();
    void notifyNoConnect();
    void setCurrentStatePrompts(VPNState newState, VPNState previousState, VPNSubState subState, bool postNotice,
                                bool force);
    void setCurrentStateErrorMessage(VPNState state, CONNECT_FAILURE_REASON reason);

    // ---- preferences, hosts and management-tunnel settings ----
    PreferenceInfo& getPreferences();
    bool savePreferences();
    std::list<std::string> getHostNames();
    std::list<HostEntry> getHostEntries();
    std::string getDefaultHostName();
    void setDefaultHost(const std::string& host);
    void validateCurrentDefaultHost();
    std::string getMgmtTunnelHostname();
    std::string getConnectHost();
    bool requestImportLocalization(std::string locale, const std::vector<unsigned char>& catalog);
    bool IsHxtTokenVerified() const;

    // ---- headend selection and the agent's hand-offs ----
    void deliverActiveHost(const std::string& host, ConnectProtocolType protocol, bool mapped);
    void startAHS(unsigned int reason, const ProxyIfc* proxy);
    void AHSSelectedHost(unsigned int reason, const std::vector<std::string>& hosts, long result,
                         const std::string& proxyRealm);
    std::vector<std::string> getAHSHostList();
    unsigned int getAHSState();
    bool isAHSHasRun();
    bool IsAHSCachingRestricted();
    void setProxyAuthPrompts(ProxyIfc* proxy, const std::string& realm);
    void setExternalSSOLogoutUrlFromAgent(const std::string& url);
    // Applies the preference EnableAutomaticServerSelection for this reason.
    void handleAHSPreferences(unsigned int reason);
    // The status prompt while searching (finished false) or once a host was chosen.
    void displayAHSPrompt(bool finished);
    void setAHSState(unsigned int state);
    void setAutoConnectPostAHS(bool owed);
    bool isAutoConnectPostAHS();
    // False only when a connection it started failed.
    bool autoConnectIfEnabled(bool suppress);

private:
    // IPreferenceUpdateCB: the management tunnel's forced values.
    void OnLoadPreferencesComplete() override;
    bool IsPreferenceOverridable(PreferenceId id) override;
    void OverridePreferenceValue(PreferenceId id, std::string& value, bool& overridden) override;

    // A copy of one field, read under the lock that guards it.
    template <class T>
    static T readUnder(CManualLock& lock, const T& field)
    {
        std::lock_guard<CManualLock> guard(lock);
        return field;
    }
    void initCurl();
    // The connection manager and its worker thread.
    void createConnectMgr();
    void deleteConnectMgr();
    bool startConnectThread();
    void stopConnectThread();
    bool forwardToConnectMgr(CIpcMessage* message);
    // What the core asks of the connection manager; each answers as "no request" without one.
    bool cmConnectRequestActive();
    bool cmAuthCancelled();
    bool cmConnectRequestFailed();
    std::string cmConnectHost();
    std::string cmConnectHostCurrent();
    void cmSetQuarantinedReconnect(bool reconnect);
    void cmActivateUserResponseEvent();
    bool cmConnectRequest(const std::string& host);
    long cmDisconnect(VPNDisconnectReason reason);
    long cmCancelUserAuth();
    void cmUserResponse();
    void cmCancelAuthIdleTimer();
    // Moves on to the next backup server; false when none is left.
    bool cmTryNextBackupServer();
    // Completes the connect request on a Disconnected report; true when the state must be
    // held back (a single sign-on question was the last one and was not cancelled).
    bool cmCompleteConnectRequest(CONNECT_FAILURE_REASON reason, VPNState previousState);
    bool cmEnrollmentCaRequestPending();
    bool cmShouldAutoSCEPEnroll();
    bool cmIsAggAuthEnabled();
    long cmSetNewTunnelGroup(const std::string& group);
    void cmOnUserPromptRequested(ConnectPromptInfo& prompt);
    void cmSetProxyCredentials(const ProxyIfc& proxy);
    // The rest of a connect request and an answer.
    ProfileMgr* profileMgr();
    bool hostAllowedByAlwaysOn(const std::string& host);
    bool informAgentLegacyEnrollment();
    bool decodeSSOToken();
    bool isSCEPRedirect();
    void processSCEPRedirect();
    void RefreshPreferences();
    bool readMergedPreferences(PreferenceInfo& out);
    UserPreferences* userPreferences();
    // A preference's value; a failed read is logged at importance, naming the preference, and
    // reads as empty.
    std::string preferenceOrEmpty(PreferenceId id, const char* name, char importance);
    void applyUntrustedServersMarker();
    // The agent's link state, converted; -1 before the service is ready.
    VPNState currentStateForPublish();
    // Ends headend selection for good: no run starts afterwards, and the running one (if any)
    // is waited for. Its probes end within their time budget.
    void endAHSRuns();

    std::unique_ptr<CAppLog> m_log;  // first built, last destroyed
    long m_logResult = 0;
    ClientIfcBase* m_facade;
    CExecutionContext* m_ipcContext = nullptr;
    CExecutionContext* m_connectContext = nullptr;
    std::unique_ptr<AgentIfc> m_agentIfc;
    ConnectMgr* m_connectMgr = nullptr;
    std::unique_ptr<ApiThread> m_connectThread;
    std::unique_ptr<EventMgr> m_eventMgr;
    XmlLocalVXPolMgr* m_localPolicy = nullptr;
    CInstanceSmartPtr<PreferenceMgr> m_preferenceMgr;
    std::unique_ptr<ConnectPromptInfo> m_prompt;
    std::unique_ptr<PreferenceInfo> m_preferenceInfo;
    CScriptingMgr* m_scriptingMgr = nullptr;
    std::unique_ptr<SCEPIfc> m_scepIfc;
    CStoragePath* m_storagePath = nullptr;

    bool m_legacyEnrollment = false;  // m_enrollLock
    bool m_standalone = false;        // m_standaloneLock
    std::atomic<bool> m_eventModel{true};
    // m_connectionLock
    bool m_userResponse = false;
    bool m_userResponseSet = false;
    bool m_certImportResponse = false;
    bool m_automaticAttempt = false;
    VPNError m_lastVpnError = VPNERROR_NONE;
    std::atomic<bool> m_captivePortalNoticeShown{false};
    std::atomic<bool> m_quarantineMessageShown{false};
    std::atomic<bool> m_autoConnectInProgress{false};
    std::atomic<bool> m_previousMessageWasStateMessage{false};
    std::atomic<bool> m_fullCapabilitiesRequested{false};
    std::atomic<bool> m_attached{false};
    std::uint32_t m_operatingModes = 0;  // m_modeLock
    // m_netStateLock
    NETENV_STATE m_netEnv = NETENV_NETWORK_ACCESSIBLE;
    NETENV_STATE m_previousNetEnv = static_cast<NETENV_STATE>(1);
    NETCTRL_STATE m_netCtrl = NETCTRL_AVAILABLE;
    NETWORK_TYPE m_netType = NETWORK_UNDEFINED;
    bool m_productBrowser = true;
    VPNSubState m_previousSubState = VPNSUBSTATE_NORMAL;
    std::string m_constructionMarker = "Unknown";  // m_standaloneLock
    time_t m_lastDisconnectTime = 0;
    // m_selectionLock
    std::vector<std::string> m_ahsHostList;
    unsigned int m_ahsState = 0;  // 0 no result, 1 running, 2 delivered
    bool m_autoConnectPostAHS = false;
    // m_ahsThreadLock: the latest run's thread, replaced only once joined, and whether runs
    // are over (detach). Never held while joining.
    std::mutex m_ahsThreadLock;
    std::unique_ptr<ApiThread> m_ahsThread;
    bool m_ahsEnded = false;

    CManualLock m_netStateLock;
    CManualLock m_connectionLock;
    CManualLock m_promptLock;
    CManualLock m_modeLock;
    CManualLock m_selectionLock;
    CManualLock m_standaloneLock;
    CManualLock m_enrollLock;
};
