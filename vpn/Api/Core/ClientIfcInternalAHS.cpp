// ClientIfcInternal: headend selection as the core sees it: when a run starts or an earlier
// result is reused, what the core keeps of a result, the status prompt, the active and default
// host, the proxy prompt a run can raise and the automatic connection that follows.
// Part of the client API in vpn/Api/Core.
#include "Core/ClientIfcInternal.h"

#include "AHS/AHSProxyInfo.h"
#include "AHS/AHSTypes.h"
#include "AHS/HeadendSelection.h"
#include "AHS/SelectionCache.h"
#include "Agent/AgentIfc.h"
#include "Core/ApiThread.h"
#include "ConnectMgr/ConnectMgr.h"
#include "Core/EventMgr.h"
#include "Prefs/HostProfile.h"
#include "Prefs/PreferenceBase.h"
#include "Prefs/PreferenceMgr.h"
#include "Prefs/ProfileMgr.h"
#include "Public/PromptEntry.h"
#include "Gateway/ProxyIfc.h"
#include "ResultCodes.h"
#include "Scripting/CScriptingMgr.h"
#include "Prefs/UserPreferences.h"
#include "Xml/LocalVXPolicyInfo.h"
#include "i18n/MsgCatalog.h"
#include "i18n/MsgWithArg.h"
#include "i18n/UITranslator.h"

namespace {

// Shown as the active host while a run is searching. startAHS delivers it before the run starts,
// and displayAHSPrompt(true) later replaces it with the first selected host, or with an empty name
// when nothing was selected.
const char* const PSEUDO_HOST = "Automatic Selection";
// Name of the single entry in the status prompt that displayAHSPrompt builds.
const char* const STATUS_ENTRY = "AHSStatus";

// Set while this thread hands a run's outcome to the core. That run's thread waits for this
// one, so a new run started from here could never wait for it.
thread_local bool t_deliveringAHSResult = false;

// Scope guard for AHSSelectedHost. It sets the thread-local flag for the whole delivery and clears
// it on every return path, so startAHS and endAHSRuns, when reached on this thread, never join the
// run thread that is waiting for it.
class DeliveringAHSResult
{
public:
    DeliveringAHSResult() { t_deliveringAHSResult = true; }
    ~DeliveringAHSResult() { t_deliveringAHSResult = false; }
    DeliveringAHSResult(const DeliveringAHSResult&) = delete;
    DeliveringAHSResult& operator=(const DeliveringAHSResult&) = delete;
};

// What the run reads of the connection's proxy; no proxy counts as a basic one without host.
std::unique_ptr<AHSProxyInfo> runProxy(const ProxyIfc* proxy)
{
    // Read only when proxy is null. It lives until the function returns, so the reference in
    // source stays valid while the fields below are copied.
    const ProxyIfc basic(ProxyType_Basic, false);
    const ProxyIfc& source = proxy != nullptr ? *proxy : basic;
    auto info = std::make_unique<AHSProxyInfo>();
    // The user name goes through str(); the password and host are taken as returned, and the type
    // is kept as its integer value.
    info->user = source.getProxyUser().str();
    info->password = source.getProxyPswd();
    info->host = source.getProxyHost();
    info->type = static_cast<std::uint32_t>(source.getProxyType());
    return info;
}

bool isUsableNetwork(NETENV_STATE netEnv)
{
    // The three network-environment states in which handleAHSPreferences starts a run at once; in
    // any other state, enabling the preference only sets the operating mode.
    return netEnv == NETENV_AUTH_PROXY_DETECTED || netEnv == NETENV_NETWORK_ACCESSIBLE ||
           netEnv == NETENV_NETWORK_ACCESSIBLE_2;
}

}  // namespace

// ---- the selection fields ----

std::vector<std::string> ClientIfcInternal::getAHSHostList() { return readUnder(m_selectionLock, m_ahsHostList); }

// 0 means no result, 1 a run in progress, 2 a delivered result.
unsigned int ClientIfcInternal::getAHSState() { return readUnder(m_selectionLock, m_ahsState); }

void ClientIfcInternal::setAHSState(unsigned int state)
{
    // CManualLock is recursive, so startAHS can call this while it already holds m_selectionLock.
    std::lock_guard<CManualLock> guard(m_selectionLock);
    m_ahsState = state;
}

// True only once a run has delivered; a run in progress (1) or a reset state (0) reads false.
bool ClientIfcInternal::isAHSHasRun() { return getAHSState() == 2; }

// The owed flag makes autoConnectIfEnabled connect without consulting AutoConnectOnStart or
// suppress.
void ClientIfcInternal::setAutoConnectPostAHS(bool owed)
{
    std::lock_guard<CManualLock> guard(m_selectionLock);
    m_autoConnectPostAHS = owed;
}

bool ClientIfcInternal::isAutoConnectPostAHS() { return readUnder(m_selectionLock, m_autoConnectPostAHS); }

bool ClientIfcInternal::IsAHSCachingRestricted()
{
    LocalVXPolicyInfo policy;
    const long result = m_preferenceMgr ? m_preferenceMgr->getLocalPolicyInfo(policy)
                                        : static_cast<long>(PREFERENCEMGR_ERROR_NOT_INITIALIZED);
    // Any failure to read the local policy is logged and counts as unrestricted, including when
    // there is no preference manager.
    if (result != 0) {
        VX_LOG_RC('E', "PreferenceMgr::getLocalPolicyInfo", result);
        return false;
    }
    return CSelectionCache::isCachingRestricted(policy);
}

// ---- starting a run ----

void ClientIfcInternal::handleAHSPreferences(unsigned int reason)
{
    std::string value;
    // Without a preference manager, or when the read fails, the call is logged and neither mode
    // nor list changes.
    const long result = m_preferenceMgr ? m_preferenceMgr->getPreferenceValue(EnableAutomaticServerSelection, value)
                                        : static_cast<long>(PREFERENCEMGR_ERROR_NOT_INITIALIZED);
    if (result != 0) {
        VX_LOG_RC_MSG('E', "PreferenceMgr::getPreferenceValue", result, "%s", "EnableAutomaticServerSelection");
        return;
    }
    if (value == PreferenceBase::PreferenceEnabled) {
        // The mode is already set, so repeated calls with the preference still enabled never start
        // a second run.
        if (isOperatingMode(OM_HEADEND_SELECTION)) return;
        VX_LOG_INFO("YBT is enabled");
        setOperatingMode(OM_HEADEND_SELECTION);
        if (m_eventMgr && m_eventMgr->isAttached() && getCurrentVPNState() == VPNSTATE_DISCONNECTED &&
            isUsableNetwork(getCurrentNetEnvState())) {
            // A basic proxy without credentials; runProxy copies its fields for the run.
            const ProxyIfc proxy(ProxyType_Basic, false);
            startAHS(reason, &proxy);
        }
        return;
    }
    if (!isOperatingMode(OM_HEADEND_SELECTION)) return;
    VX_LOG_INFO("YBT is disabled");
    unsetOperatingMode(OM_HEADEND_SELECTION);
    // Replaces the pseudo host on display with the default host. Because mapped is false,
    // deliverActiveHost maps it through the profiles.
    deliverActiveHost(getDefaultHostName(), ConnectProtocolType(0), false);
    std::lock_guard<CManualLock> guard(m_selectionLock);
    m_ahsHostList.clear();
}

void ClientIfcInternal::startAHS(unsigned int reason, const ProxyIfc* proxy)
{
    // A run starts only when events are still delivered, the mode is on, a gateway is configured,
    // AutoConnectOnStart can be read and the state machine below allows it.
    if (isEventShutdown()) {
        VX_LOG_WARNING("YBT startAHS received when API service not ready.");
        return;
    }
    if (!isOperatingMode(OM_HEADEND_SELECTION)) return;
    bool noGateways = true;
    if (m_preferenceMgr) {
        std::lock_guard<CManualLock> guard(m_preferenceMgr->getLock());
        ProfileMgr* profiles = profileMgr();
        // Read under the preference manager's lock. With no manager, noGateways stays true and the
        // mode is dropped.
        noGateways = profiles == nullptr || profiles->getHostProfileMap().empty();
    }
    if (noGateways) {
        unsetOperatingMode(OM_HEADEND_SELECTION);
        VX_LOG_ERROR("There are no secure gateways configured in the profile(s). YBT will be disabled.");
        return;
    }
    std::string autoConnect;
    // m_preferenceMgr is non-null here, since a null manager already returned through the
    // no-gateways branch.
    const long read = m_preferenceMgr->getPreferenceValue(AutoConnectOnStart, autoConnect);
    if (read != 0) {
        VX_LOG_RC_MSG('E', "PreferenceMgr::getPreferenceValue", read, "%s", "AutoConnectOnStart");
        return;
    }
    const bool restricted = IsAHSCachingRestricted();
    // Example: AutoConnectOnStart is disabled, caching is restricted and the reason is a process
    // launch, so no run starts.
    if (autoConnect != PreferenceBase::PreferenceEnabled && restricted && reason == AHS_REASON_PROCESS_LAUNCH) return;

    {
        std::lock_guard<CManualLock> guard(m_selectionLock);
        // Running (1) ignores the request. Delivered (2) reuses the result for connect and launch,
        // and for disconnect unless caching is restricted. No result (0) skips a restricted
        // disconnect. Any other reason starts a fresh run.
        switch (m_ahsState) {
        case 1: return;
        case 2:
            if (reason == AHS_REASON_CONNECT || reason == AHS_REASON_PROCESS_LAUNCH ||
                (reason == AHS_REASON_DISCONNECT && !restricted)) {
                VX_LOG_INFO("YBT was already performed, previous selection will be used.");
                return;
            }
            break;
        case 0:
            if (reason == AHS_REASON_DISCONNECT && restricted) return;
            break;
        default: break;
        }
        // Setting 1 and clearing the list inside the same locked section means a concurrent call
        // sees 1 and returns at the switch.
        setAHSState(1);
        m_ahsHostList.clear();
    }
    // Example: restricted caching, state 2 and reason disconnect pass the switch. Here the state
    // goes back to 0 and the list stays empty, without a run.
    if (restricted) {
        if (reason == AHS_REASON_CONNECT || reason == AHS_REASON_PROCESS_LAUNCH) {
            setAutoConnectPostAHS(true);
        } else if (reason == AHS_REASON_DISCONNECT) {
            setAutoConnectPostAHS(false);
            setAHSState(0);
            return;
        }
    }
    if (t_deliveringAHSResult) {
        // Only reached without the event model, from a callback inside the delivery.
        VX_LOG_WARNING("YBT run not started while the previous run delivers its result.");
        // Resetting to 0 lets a later call start a run.
        setAHSState(0);
        return;
    }

    // The previous run is joined before the next one is built: its thread object is replaced
    // only then, and its selection cache, which allows one run at a time, is released by then.
    std::unique_ptr<ApiThread> previous;
    {
        // The thread object is taken under the mutex and joined outside it, since m_ahsThreadLock
        // is never held while joining.
        std::lock_guard<std::mutex> guard(m_ahsThreadLock);
        previous = std::move(m_ahsThread);
    }
    if (previous && previous->IsJoinable()) previous->JoinThread();
    previous.reset();

    long result = 0;
    // The constructor reports failure through result. A failed construction drops the mode, so
    // later calls return at the mode check.
    auto* selection = new CHeadendSelection(m_facade, getDefaultHostName(), reason, result);
    if (result != 0) {
        VX_LOG_RC('E', "CHeadendSelection", result);
        unsetOperatingMode(OM_HEADEND_SELECTION);
        setAHSState(0);
        delete selection;
        return;
    }
    selection->SetProxy(runProxy(proxy));
    // Shown before the run starts: a run answered from the cache may deliver at once, and its
    // result must not be overwritten by the pseudo host or the searching prompt.
    deliverActiveHost(PSEUDO_HOST, ConnectProtocolType(0), false);
    displayAHSPrompt(false);
    // Held through StartThread. Either endAHSRuns sees this thread afterwards and joins it, or
    // this run sees m_ahsEnded and is discarded.
    std::lock_guard<std::mutex> guard(m_ahsThreadLock);
    if (m_ahsEnded) {
        VX_LOG_WARNING("YBT run not started: the API is detaching.");
        delete selection;
        setAHSState(0);
        return;
    }
    m_ahsThread = std::make_unique<ApiThread>(selection);
    if (!m_ahsThread->StartThread()) {
        VX_LOG_ERROR("YBT run could not be started.");
        m_ahsThread.reset();
        delete selection;
        setAHSState(0);
    }
    // From here on the run owns itself and deletes itself when it ends.
}

void ClientIfcInternal::endAHSRuns()
{
    std::unique_ptr<ApiThread> running;
    {
        std::lock_guard<std::mutex> guard(m_ahsThreadLock);
        // Set first, under the same mutex that startAHS checks, so no run can be stored after this
        // point.
        m_ahsEnded = true;
        running = std::move(m_ahsThread);
    }
    if (!running || !running->IsJoinable()) return;
    if (t_deliveringAHSResult) {
        // The run waits for this very thread; teardown joins it once the delivery returned.
        std::lock_guard<std::mutex> guard(m_ahsThreadLock);
        m_ahsThread = std::move(running);
        return;
    }
    running->JoinThread();
}

// ---- a run's outcome ----

void ClientIfcInternal::AHSSelectedHost(unsigned int reason, const std::vector<std::string>& hosts, long result,
                                        const std::string& proxyRealm)
{
    const DeliveringAHSResult delivering;
    // Only a run in state 1 is accepted; a duplicate or late delivery is logged and dropped.
    if (getAHSState() != 1) {
        VX_LOG_WARNING("Received when YBT is not running.");
        return;
    }
    if (isEventShutdown()) {
        // Detach is waiting for this run: nothing may be connected or shown any more.
        VX_LOG_WARNING("Received when API service not ready.");
        setAHSState(0);
        return;
    }
    // The run hit an authenticating proxy. The user is prompted with a message built from the
    // realm, and the state returns to 0 so a later call can run again.
    if (result == HEADENDSELECTION_ERROR_AUTH_PROXY_DETECTED) {
        ProxyIfc proxy(ProxyType_Basic, false);
        proxy.setProxyRealm(proxyRealm);
        setProxyAuthPrompts(&proxy, proxy.getProxyMessage());
        setAHSState(0);
        return;
    }

    std::vector<std::string> names;
    {
        // A default-constructed unique_lock owns nothing; the preference lock is taken only when a
        // manager exists.
        std::unique_lock<CManualLock> guard;
        if (m_preferenceMgr) guard = std::unique_lock<CManualLock>(m_preferenceMgr->getLock());
        ProfileMgr* profiles = m_preferenceMgr ? profileMgr() : nullptr;
        for (const std::string& address : hosts) {
            // Empty addresses are skipped. Without profiles, addresses are kept as they are; with
            // profiles, each one is mapped to its host name.
            if (address.empty()) continue;
            names.push_back(profiles != nullptr ? profiles->GetHostNameFromAddress(address, ConnectProtocolType(0))
                                                : address);
        }
    }
    std::string first;
    {
        std::lock_guard<CManualLock> guard(m_selectionLock);
        // Appended to the list that startAHS cleared, so the first entry is this run's first
        // selection.
        m_ahsHostList.insert(m_ahsHostList.end(), names.begin(), names.end());
        if (!m_ahsHostList.empty()) first = m_ahsHostList.front();
    }
    if (first.empty())
        VX_LOG_ERROR("YBT SelectedHostCB, nothing selected");
    else
        VX_LOG_INFO("YBT selected host '%s'", first.c_str());

    if (result == HEADENDSELECTION_ERROR_ADDED_TO_CACHE) {
        VX_LOG_INFO("YBT saving cache to preferences.");
        // The cache is persisted only when the run added to it, and only through an agent that
        // exists.
        if (AgentIfc* agent = getAgentIfc(true); agent != nullptr) (void)agent->saveGlobalPreferences();
    }
    // Posts the "selected" notice and delivers the first host before any connection attempt.
    displayAHSPrompt(true);

    if (reason == AHS_REASON_CONNECT || reason == AHS_REASON_PROCESS_LAUNCH || reason == AHS_REASON_DISCONNECT) {
        // The auto-connect stays owed only if it was owed and a host was found. Example: a
        // restricted launch set it true, but with no selection it becomes false and
        // AutoConnectOnStart decides. It is then cleared so it cannot force a later call.
        setAutoConnectPostAHS(isAutoConnectPostAHS() && !first.empty());
        if (!autoConnectIfEnabled(false)) VX_LOG_ERROR("YBT autoConnectIfEnabled() failed");
        setAutoConnectPostAHS(false);
    } else if (reason == AHS_REASON_RECONNECT || reason == AHS_REASON_PREFERENCES_CHANGE ||
               reason == AHS_REASON_PROXY_AUTH) {
        std::string address;
        if (!first.empty() && m_preferenceMgr) {
            std::lock_guard<CManualLock> guard(m_preferenceMgr->getLock());
            ProfileMgr* profiles = profileMgr();
            const HostProfile* entry = profiles != nullptr ? profiles->getHostProfile(first) : nullptr;
            if (entry != nullptr) address = entry->getHostAddress();
        }
        if (AgentIfc* agent = getAgentIfc(true); agent != nullptr) agent->setHostSelection(address);
    }
    // Set last: while the delivery runs the state is still 1, so startAHS calls made from inside
    // it return at its state check.
    setAHSState(2);
}

void ClientIfcInternal::displayAHSPrompt(bool finished)
{
    ConnectPromptInfo prompt(UITranslator::Translate(UITranslator::Connect));
    prompt.addPromptEntry(new PromptEntry(STATUS_ENTRY, "", PromptType(4), ""));
    prompt.setConnectPromptType(ConnectPrompt_StatusNotice);
    prompt.setPromptOrigin(finished ? 1 : 2);
    if (!finished) {
        prompt.setMessage("Searching for optimal server. Please wait...");
    } else {
        // Reads the default host before deliverActiveHost below, which may change it.
        CUserNoticeData data("Automatically selected server: " + getDefaultHostName(), MSGTYPE_INFO, false, false,
                             false, false);
        notice(data);
        prompt.setMessage(getCurrentNetType() == NETWORK_TRUSTED ? "On a trusted network." : "Ready to connect.");
        const std::vector<std::string> hosts = getAHSHostList();
        // Delivers an empty name when the run selected nothing.
        deliverActiveHost(hosts.empty() ? std::string() : hosts.front(), ConnectProtocolType(0), false);
    }
    setUserPrompt(prompt);
}

bool ClientIfcInternal::autoConnectIfEnabled(bool suppress)
{
    AgentIfc* agent = getAgentIfc(true);
    // A pending terminate means no connection, and it counts as success.
    if (agent != nullptr && agent->isTerminateRequestPending()) return true;
    m_autoConnectInProgress.store(false);
    const bool agentPending = agent != nullptr && agent->isConnectRequestPending();
    const bool management = isOperatingMode(OM_MANAGEMENT_TUNNEL);
    // Any of these forces the attempt past both suppress and AutoConnectOnStart.
    const bool forced = agentPending || management || isAutoConnectPostAHS();
    // Example: suppress true with nothing forcing returns true without connecting; so does any
    // state other than disconnected.
    if (getCurrentVPNState() != VPNSTATE_DISCONNECTED || (suppress && !forced)) return true;
    if (!forced) {
        std::string value;
        const long result = m_preferenceMgr ? m_preferenceMgr->getPreferenceValue(AutoConnectOnStart, value)
                                            : static_cast<long>(PREFERENCEMGR_ERROR_NOT_INITIALIZED);
        if (result != 0) {
            // A failed read is logged, but the connection is still attempted.
            VX_LOG_RC_MSG('E', "PreferenceMgr::getPreferenceValue", result, "%s", "AutoConnectOnStart");
        } else if (value != PreferenceBase::PreferenceEnabled) {
            return true;
        }
    }
    m_autoConnectInProgress.store(true);
    const std::string host = getDefaultHostName();
    if (m_preferenceMgr) {
        const long result = m_preferenceMgr->loadPreferencesForHost(host, getVpnTunnelScope());
        if (result != 0) VX_LOG_RC('W', "Preferencemgr::loadPreferencesForHost", result);
    }
    // A pending agent request takes precedence over the management-tunnel mode when choosing the
    // reason passed to connect.
    const bool connected = connect(host, agentPending ? 0u : management ? 3u : 1u);
    // Cleared whether the connection succeeded or not.
    if (agent != nullptr) agent->setConnectRequestPending(false);
    m_autoConnectInProgress.store(false);
    if (!connected) {
        VX_LOG_ERROR("Connection attempt failed.");
        return false;
    }
    return true;
}

// ---- the active host and the proxy prompt ----

void ClientIfcInternal::deliverActiveHost(const std::string& host, ConnectProtocolType protocol, bool mapped)
{
    if (isEventShutdown()) {
        VX_LOG_WARNING("Received when API service not ready.");
        return;
    }
    const bool management = isOperatingMode(OM_MANAGEMENT_TUNNEL);
    std::string previous;
    // Remembers the previous name from the management tunnel or the user preferences file, empty
    // when neither is available. It is compared below to decide whether anything is stored.
    if (management) {
        previous = getMgmtTunnelHostname();
    } else if (UserPreferences* file = userPreferences(); file != nullptr) {
        previous = file->getDefaultHostName();
    }
    std::string name = host;
    // An unmapped host is an address, turned into the profile's host name when profiles exist.
    if (!mapped && m_preferenceMgr) {
        std::lock_guard<CManualLock> guard(m_preferenceMgr->getLock());
        if (ProfileMgr* profiles = profileMgr(); profiles != nullptr) name = profiles->GetHostNameFromAddress(host, protocol);
    }
    m_eventMgr->setActiveHost(name);

    AgentIfc* agent = getAgentIfc(true);
    if (agent == nullptr) return;
    if (!agent->isConnectedToAgent()) displayAgentAttachMessage();
    // The connect host, default host, notice and preference reload all follow only with an active
    // tunnel.
    if (!agent->isTunnelActive()) return;
    if (m_connectMgr != nullptr) m_connectMgr->SetConnectHost(name);
    if (isStandaloneConnection()) return;

    // Privileged callers persist the new default and, after the reload, refresh scripting and
    // operating mode.
    const bool privileged = hasFullCapabilities() || agent->isMgmtAgentConnection();
    if (name != previous) {
        setDefaultHost(name);
        if (privileged) {
            if (UserPreferences* file = userPreferences(); file != nullptr) {
                const long result = file->storeAutomaticPreferences();
                if (result != 0) VX_LOG_RC('E', "UserPreferences::storeAutomaticPreferences", result);
            }
        }
    }
    MsgWithArg message;
    // A state notice is posted for the current state with the new active host.
    const MessageType type =
        getStateMessage(getCurrentVPNState(), VPNSTATE_UNKNOWN, VPNSubState(0), getCurrentNetEnvState(), message);
    CUserNoticeData data(std::string(), type, false, false, true, false);
    data.m_message = &message;
    notice(data);

    if (m_preferenceMgr) {
        // Preferences load for the host as passed, not the mapped name.
        const long result = m_preferenceMgr->loadPreferencesForHost(host, getVpnTunnelScope());
        if (result != 0) VX_LOG_RC('E', "PreferenceMgr::loadPreferencesForHost", result);
    }
    if (!privileged) return;
    // Each acquired instance is released at the end; scripting reloads only in start-before-logon
    // mode.
    CScriptingMgr* scripting = CScriptingMgr::acquireInstance();
    if (scripting == nullptr) {
        VX_LOG_RC('E', "CScriptingMgr::acquireInstance", SCRIPTINGMGR_ERROR_NO_INSTANCE);
    } else if (isOperatingMode(OM_START_BEFORE_LOGON)) {
        scripting->PreferencesReloaded();
    }
    refreshOperatingModeForCurrentNetStates();
    if (scripting != nullptr) scripting->releaseInstance();
}

void ClientIfcInternal::setProxyAuthPrompts(ProxyIfc* proxy, const std::string& message)
{
    if (proxy == nullptr) {
        VX_LOG_ERROR("NULL proxy");
        return;
    }
    // The prompt is built and handed over under m_connectionLock. An empty message falls back to
    // the proxy's own message, which is what AHSSelectedHost passes anyway.
    std::lock_guard<CManualLock> guard(m_connectionLock);
    ConnectPromptInfo prompt(UITranslator::Translate(UITranslator::Connect));
    prompt.setMessage(!message.empty() ? message : proxy->getProxyMessage());
    prompt.setPromptOrigin(1);
    proxy->setConnectPromptInfo(prompt);
    setUserPrompt(prompt);
}
