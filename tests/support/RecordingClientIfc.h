// RecordingClientIfc: a client core stand-in for the agent interface's tests: it records every
// state, notice, hint, exit notice and service status it is given, holds an operating-mode word
// and network states, and lets a test wait for a record. Part of the test support in tests/support.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "Public/ConnectPromptInfo.h"
#include "Public/IClientIfcBase.h"
#include "Public/VPNStats.h"

namespace vxtest {

// Safe for calls from any thread; every record carries the time it was made.
class RecordingClientIfc : public IClientIfcBase
{
public:
    using Clock = std::chrono::steady_clock;
    struct StateRecord
    {
        VPNState state;
        VPNState previous;
        VPNSubState subState;
        bool initial;
    };
    struct NoticeRecord
    {
        std::string text;
        MessageType type;
        Clock::time_point at;
    };
    struct ExitRecord
    {
        std::string text;
        int code;
        Clock::time_point at;
    };

    struct NetworkRecord
    {
        NETENV_STATE netEnv;
        NETCTRL_STATE netCtrl;
        NETWORK_TYPE netType;
        bool browser;
        bool refresh;
    };
    struct HostRecord
    {
        std::string host;
        ConnectProtocolType protocol;
        bool mapped;
    };

    explicit RecordingClientIfc(std::uint32_t operatingModes = OM_COMMAND_LINE) : m_modes(operatingModes) {}

    VPNState getCurrentVPNState() override;
    void initState(VPNState state, VPNState previous, VPNSubState subState) override;
    void setState(VPNState state, VPNState previous, VPNSubState subState, bool updateStateMessage,
                  bool onlyUpdateUI) override;
    std::string getStateText(VPNState state, VPNSubState subState, NETENV_STATE netEnv,
                             const std::string& host) override;
    void activateConnectMgrTunnelInitiationCompletionEvent() override;
    void notice(const std::string& text, MessageType type, bool clearLast, bool force, bool stateMessage,
                bool sensitive) override;
    void notice(MsgWithArg& text, MessageType type, bool clearLast, bool force, bool stateMessage,
                bool sensitive) override;
    void setWMHint(WMHint hint, WMHintReason reason) override;
    void ExitNotice(const std::string& text, int code) override;
    void setServiceStatus(const VpnApprovalStatus& status) override;
    void setStats(const VPNStats& stats) override;
    bool facadeIsOperatingMode(OperatingMode mode) override;
    void setOperatingMode(OperatingMode mode) override;
    void unsetOperatingMode(OperatingMode mode) override;
    bool facadeIsConnectRequestActive() override;
    bool isLastConnectType(ConnectPromptType type) override;
    bool isStandaloneConnection() override { return false; }
    bool CanRemediateCaptivePortal() override;
    bool isVXBrowserForCPRemediation() override { return false; }
    bool suppressConnectionErrorPopups() override;
    void signalDisconnectedToEventNtfctnThread() override {}
    void setNetworkStates(NETENV_STATE netEnv, NETCTRL_STATE netCtrl, NETWORK_TYPE netType, bool browserFlag,
                          bool refresh) override;
    NETENV_STATE getCurrentNetEnvState() override;
    NETCTRL_STATE getCurrentNetCtrlState() override;
    NETWORK_TYPE getCurrentNetType() override;
    void deliverActiveHost(const std::string& host, ConnectProtocolType protocol, bool mapped) override;
    bool handleIpcMessage(CIpcMessage* message) override;
    void startAHS(unsigned int reason) override;
    void setExternalSSOLogoutUrlFromAgent(const std::string& url) override;
    VPN_TUNNEL_SCOPE getVpnTunnelScope() override;
    bool isVPNServiceReady() override;
    void setUserPrompt(ConnectPromptInfo& prompt) override;
    bool isAHSHasRun() override;
    bool IsAHSCachingRestricted() override;
    std::string facadeGetDefaultHostName() override { return "gw.test"; }
    bool connect(const std::string& host, int origin) override;
    bool isUsingEventModel() override;
    bool isEventShutdown() override;
    ConnectPromptInfo getConnectPromptInfo() override;
    void resetConnectPromptPasswordData() override;
    bool isUserResponseSet() override;
    void setProxyAuthPrompts(ProxyIfc* proxy, const std::string& message) override;
    void setBanner(const std::string& banner) override;
    void setCertBlocked(const std::string& server) override;
    void setCertWarning(const std::string& server, const std::list<std::string>& reasons,
                        bool importAllowed) override;
    bool getUserResponse() override;
    bool getCertImportResponse() override;
    void sendSSoLogoutPrompt(ConnectPromptInfo& prompt) override;
    void insertStateToConnectPrompt(ConnectPromptInfo& prompt) override;
    std::string getCaptivePortalDetectedMsg() override { return "Captive portal detected."; }
    void refreshOperatingModeForCurrentNetStates() override;
    void facadeSetLastVpnError(VPNError error) override;
    void setStandaloneConnection(bool standalone) override;
    void facadeCancel() override;
    void setDefaultHost(const std::string& host) override;
    std::string getMgmtTunnelHostname() override { return "mgmt.gw.test"; }
    std::list<std::string> getAHSHostList() override;
    long getLastDisconnectTime() override;
    void resetLastDisconnectTime(long seconds) override;

    // The answers of the agent-request queries from now on. Defaults: service ready, pop-ups not
    // suppressed, last connect type none, headend selection has run and is not restricted, the
    // client core takes no agent message, connects succeed.
    struct Answers
    {
        bool serviceReady = true;
        bool suppressPopups = false;
        ConnectPromptType lastConnectType = ConnectPrompt_None;
        bool ahsHasRun = true;
        bool ahsRestricted = false;
        bool takesMessages = false;
        bool connectSucceeds = true;
        // What the connection manager's questions find.
        bool usingEventModel = true;
        bool eventShutdown = false;
        bool userResponseSet = false;
        bool userResponse = false;
        bool certImport = false;
        long lastDisconnectTime = 0;
        std::list<std::string> ahsHosts;
    };
    void SetAnswers(const Answers& answers);

    // The prompt getConnectPromptInfo hands out (setUserPrompt also makes its prompt the held one).
    void SetHeldPrompt(const ConnectPromptInfo& prompt);
    // Hands every agent message the link forwards to handler too (on the IPC thread, no lock of
    // the double held); its result is the answer. Empty: only recorded.
    void SetIpcMessageHandler(std::function<bool(CIpcMessage*)> handler);
    // Calls observer with every state record as it is made (on the reporting thread, no lock of
    // the double held). Empty: only recorded.
    void SetStateObserver(std::function<void(const StateRecord&)> observer);
    // Sets the answer and whether it is there, as the core's response setters do.
    void SetUserResponse(bool set, bool accepted);

    // Waits up to limitMs until done() holds, re-checking after each record; done() runs under
    // the double's lock, so it reads the records directly.
    bool WaitFor(const std::function<bool()>& done, int limitMs);
    void SetConnectRequestActive(bool active);
    // What CanRemediateCaptivePortal answers from now on (false at first).
    void SetCanRemediateCaptivePortal(bool can);

    // Copies of the records (under the lock).
    std::vector<StateRecord> States() const;
    std::vector<NoticeRecord> Notices() const;
    std::vector<ExitRecord> Exits() const;
    std::vector<std::pair<WMHint, WMHintReason>> Hints() const;
    std::vector<VpnApprovalStatus> ServiceStatuses() const;
    std::size_t CompletionSignals() const;
    std::size_t CountNotices(const std::string& text) const;

    // Read by WaitFor predicates only (the lock is held there).
    std::vector<StateRecord> states;
    std::vector<NoticeRecord> notices;
    std::vector<ExitRecord> exits;
    std::vector<std::pair<WMHint, WMHintReason>> hints;
    std::vector<VpnApprovalStatus> serviceStatuses;
    std::size_t completionSignals = 0;
    std::vector<VPNStats> deliveredStats;
    std::vector<unsigned int> ahsReasons;
    std::vector<std::string> ssoLogoutUrls;
    std::vector<NetworkRecord> networks;
    std::vector<HostRecord> hosts;
    std::vector<ConnectPromptInfo> prompts;
    std::vector<std::string> connects;
    std::vector<unsigned int> forwardedIds;
    // What the connection manager asked for.
    std::vector<std::string> banners;
    std::vector<std::string> certBlocked;
    std::vector<std::string> certWarnings;
    std::vector<std::string> proxyPrompts;
    std::vector<std::string> defaultHosts;
    std::vector<VPNError> vpnErrors;
    std::vector<bool> standalone;
    std::vector<long> disconnectTimeResets;
    std::size_t passwordWipes = 0;
    std::size_t ssoLogoutPrompts = 0;
    std::size_t cancels = 0;
    std::size_t netStateRefreshes = 0;

private:
    void recorded();
    void recordState(const StateRecord& record);

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::uint32_t m_modes;
    bool m_connectRequestActive = false;
    bool m_canRemediate = false;
    Answers m_answers;
    VPNState m_current = VPNSTATE_UNKNOWN;
    NETENV_STATE m_netEnv = NETENV_NETWORK_ACCESSIBLE;
    NETCTRL_STATE m_netCtrl = NETCTRL_AVAILABLE;
    NETWORK_TYPE m_netType = NETWORK_UNDEFINED;
    ConnectPromptInfo m_heldPrompt{""};
    std::function<bool(CIpcMessage*)> m_ipcHandler;
    std::function<void(const StateRecord&)> m_stateObserver;
};

}  // namespace vxtest
