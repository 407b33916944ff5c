// RecordingClientIfc: the records and waits of the client core stand-in.
// Part of the test support in tests/support.
#include "RecordingClientIfc.h"

#include "IPC/CIpcMessage.h"
#include "i18n/MsgCatalog.h"
#include "i18n/MsgWithArg.h"

namespace vxtest {

VPNState RecordingClientIfc::getCurrentVPNState()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_current;
}

void RecordingClientIfc::initState(VPNState state, VPNState previous, VPNSubState subState)
{
    recordState({state, previous, subState, true});
}

// The last two flags are not recorded; the final field tells these transitions from initState's
// records, which set it true.
void RecordingClientIfc::setState(VPNState state, VPNState previous, VPNSubState subState, bool, bool)
{
    recordState({state, previous, subState, false});
}

// The observer is copied under the lock and run after the lock is released, so it may call back
// into this object, such as getCurrentVPNState, without deadlocking. recorded() comes last, so a
// woken waiter sees both the record and whatever the observer did.
void RecordingClientIfc::recordState(const StateRecord& record)
{
    std::function<void(const StateRecord&)> observer;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        states.push_back(record);
        m_current = record.state;
        observer = m_stateObserver;
    }
    if (observer) observer(record);
    recorded();
}

// Takes effect for the next record; a record already in progress still runs the copy it took.
void RecordingClientIfc::SetStateObserver(std::function<void(const StateRecord&)> observer)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_stateObserver = std::move(observer);
}

std::string RecordingClientIfc::getStateText(VPNState state, VPNSubState, NETENV_STATE, const std::string&)
{
    // Any state other than connected reads as "Reconnecting"; the substate, network state and text
    // arguments are ignored.
    return state == VPNSTATE_CONNECTED ? "Connected" : "Reconnecting";
}

void RecordingClientIfc::activateConnectMgrTunnelInitiationCompletionEvent()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++completionSignals;
    }
    recorded();
}

void RecordingClientIfc::notice(const std::string& text, MessageType type, bool, bool, bool, bool)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        notices.push_back({text, type, Clock::now()});
    }
    recorded();
}

// The message is resolved through the catalog and then recorded like a plain notice, so
// CountNotices has to match the resolved text.
void RecordingClientIfc::notice(MsgWithArg& text, MessageType type, bool clearLast, bool force, bool stateMessage,
                                bool sensitive)
{
    std::string shown;
    MsgCatalog::getMessage(text, shown, false);
    notice(shown, type, clearLast, force, stateMessage, sensitive);
}

void RecordingClientIfc::setWMHint(WMHint hint, WMHintReason reason)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        hints.emplace_back(hint, reason);
    }
    recorded();
}

void RecordingClientIfc::ExitNotice(const std::string& text, int code)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        exits.push_back({text, code, Clock::now()});
    }
    recorded();
}

void RecordingClientIfc::setServiceStatus(const VpnApprovalStatus& status)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        serviceStatuses.push_back(status);
    }
    recorded();
}

bool RecordingClientIfc::facadeIsOperatingMode(OperatingMode mode)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Modes are bit flags: a mode counts as set when any of its bits is on. setOperatingMode ORs
    // bits in and unsetOperatingMode clears them.
    return (m_modes & mode) != 0;
}

void RecordingClientIfc::setOperatingMode(OperatingMode mode)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_modes |= mode;
}

void RecordingClientIfc::unsetOperatingMode(OperatingMode mode)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_modes &= ~static_cast<std::uint32_t>(mode);
}

bool RecordingClientIfc::facadeIsConnectRequestActive()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_connectRequestActive;
}

void RecordingClientIfc::SetConnectRequestActive(bool active)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_connectRequestActive = active;
}

void RecordingClientIfc::setNetworkStates(NETENV_STATE netEnv, NETCTRL_STATE netCtrl, NETWORK_TYPE netType,
                                          bool browserFlag, bool refresh)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_netEnv = netEnv;
        m_netCtrl = netCtrl;
        m_netType = netType;
        // The current values are replaced, which the getters below return, and the whole call,
        // flags included, is appended to networks.
        networks.push_back({netEnv, netCtrl, netType, browserFlag, refresh});
    }
    recorded();
}

void RecordingClientIfc::setStats(const VPNStats& stats)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        deliveredStats.push_back(stats);
    }
    recorded();
}

bool RecordingClientIfc::CanRemediateCaptivePortal()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_canRemediate;
}

void RecordingClientIfc::SetCanRemediateCaptivePortal(bool can)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_canRemediate = can;
}

void RecordingClientIfc::startAHS(unsigned int reason)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ahsReasons.push_back(reason);
    }
    recorded();
}

void RecordingClientIfc::setExternalSSOLogoutUrlFromAgent(const std::string& url)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ssoLogoutUrls.push_back(url);
    }
    recorded();
}

NETENV_STATE RecordingClientIfc::getCurrentNetEnvState()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_netEnv;
}

NETCTRL_STATE RecordingClientIfc::getCurrentNetCtrlState()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_netCtrl;
}

NETWORK_TYPE RecordingClientIfc::getCurrentNetType()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_netType;
}

void RecordingClientIfc::deliverActiveHost(const std::string& host, ConnectProtocolType protocol, bool mapped)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        hosts.push_back({host, protocol, mapped});
    }
    recorded();
}

// A null message is recorded as id 0. The configured takesMessages answer holds unless a handler
// is set; the handler runs outside the lock and its result replaces that answer.
bool RecordingClientIfc::handleIpcMessage(CIpcMessage* message)
{
    bool takes = false;
    std::function<bool(CIpcMessage*)> handler;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        forwardedIds.push_back(message != nullptr ? message->GetMessageId() : 0U);
        takes = m_answers.takesMessages;
        handler = m_ipcHandler;
    }
    if (handler) takes = handler(message);
    recorded();
    return takes;
}

void RecordingClientIfc::SetIpcMessageHandler(std::function<bool(CIpcMessage*)> handler)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_ipcHandler = std::move(handler);
}

bool RecordingClientIfc::isLastConnectType(ConnectPromptType type)
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_answers.lastConnectType == type;
}

bool RecordingClientIfc::suppressConnectionErrorPopups()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_answers.suppressPopups;
}

bool RecordingClientIfc::isVPNServiceReady()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_answers.serviceReady;
}

void RecordingClientIfc::setUserPrompt(ConnectPromptInfo& prompt)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        prompts.push_back(prompt);
        // The prompt is both appended and held, so getConnectPromptInfo returns the last prompt
        // set until SetHeldPrompt or a password wipe changes it.
        m_heldPrompt = prompt;
    }
    recorded();
}

bool RecordingClientIfc::isAHSHasRun()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_answers.ahsHasRun;
}

bool RecordingClientIfc::IsAHSCachingRestricted()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_answers.ahsRestricted;
}

// The port is ignored; the host is recorded before the configured answer is returned.
bool RecordingClientIfc::connect(const std::string& host, int)
{
    bool succeeds = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        connects.push_back(host);
        succeeds = m_answers.connectSucceeds;
    }
    recorded();
    return succeeds;
}

// Replaces every answer at once, including userResponse, userResponseSet and lastDisconnectTime,
// which other calls change one by one.
void RecordingClientIfc::SetAnswers(const Answers& answers)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_answers = answers;
}

VPN_TUNNEL_SCOPE RecordingClientIfc::getVpnTunnelScope()
{
    // The management scope is chosen only while isOperatingMode reports the management tunnel;
    // every other case gives the user scope.
    return isOperatingMode(OM_MANAGEMENT_TUNNEL) ? VPN_TUNNEL_SCOPE_MANAGEMENT : VPN_TUNNEL_SCOPE_USER;
}

// done runs with m_lock held, so it may read the public records directly but must not call the
// locking accessors, because std::mutex is not recursive. The result is done's last value, so
// false means the limit passed first.
bool RecordingClientIfc::WaitFor(const std::function<bool()>& done, int limitMs)
{
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::milliseconds(limitMs), done);
}

// Called after the lock is released by each recording method, so a woken waiter can take the lock
// at once.
void RecordingClientIfc::recorded() { m_changed.notify_all(); }

// Returns a copy taken under the lock, so the caller can go through it while callbacks keep
// appending.
std::vector<RecordingClientIfc::StateRecord> RecordingClientIfc::States() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return states;
}

std::vector<RecordingClientIfc::NoticeRecord> RecordingClientIfc::Notices() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return notices;
}

std::vector<RecordingClientIfc::ExitRecord> RecordingClientIfc::Exits() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return exits;
}

std::vector<std::pair<WMHint, WMHintReason>> RecordingClientIfc::Hints() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return hints;
}

std::vector<VpnApprovalStatus> RecordingClientIfc::ServiceStatuses() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return serviceStatuses;
}

std::size_t RecordingClientIfc::CompletionSignals() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return completionSignals;
}

std::size_t RecordingClientIfc::CountNotices(const std::string& text) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::size_t count = 0;
    // Only whole-text matches count; a notice that merely contains text is not counted.
    for (const NoticeRecord& notice : notices) count += notice.text == text ? 1 : 0;
    return count;
}

bool RecordingClientIfc::isUsingEventModel()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_answers.usingEventModel;
}

bool RecordingClientIfc::isEventShutdown()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_answers.eventShutdown;
}

ConnectPromptInfo RecordingClientIfc::getConnectPromptInfo()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_heldPrompt;
}

void RecordingClientIfc::SetHeldPrompt(const ConnectPromptInfo& prompt)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_heldPrompt = prompt;
}

void RecordingClientIfc::resetConnectPromptPasswordData()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Clears the held prompt's password data and counts the wipe; the entries already appended
        // to prompts are not changed here.
        m_heldPrompt.clearPasswordData();
        ++passwordWipes;
    }
    recorded();
}

bool RecordingClientIfc::isUserResponseSet()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_answers.userResponseSet;
}

// set says whether a response exists; accepted is what getUserResponse then returns.
void RecordingClientIfc::SetUserResponse(bool set, bool accepted)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_answers.userResponseSet = set;
    m_answers.userResponse = accepted;
}

void RecordingClientIfc::setProxyAuthPrompts(ProxyIfc*, const std::string& message)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        proxyPrompts.push_back(message);
    }
    recorded();
}

void RecordingClientIfc::setBanner(const std::string& banner)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        banners.push_back(banner);
        // After each banner isUserResponseSet reads false until SetUserResponse or SetAnswers sets
        // it again.
        m_answers.userResponseSet = false;
    }
    recorded();
}

void RecordingClientIfc::setCertBlocked(const std::string& server)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        certBlocked.push_back(server);
    }
    recorded();
}

void RecordingClientIfc::setCertWarning(const std::string& server, const std::list<std::string>&, bool)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        certWarnings.push_back(server);
    }
    recorded();
}

bool RecordingClientIfc::getUserResponse()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_answers.userResponse;
}

bool RecordingClientIfc::getCertImportResponse()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_answers.certImport;
}

void RecordingClientIfc::sendSSoLogoutPrompt(ConnectPromptInfo&)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++ssoLogoutPrompts;
    }
    recorded();
}

// The prompt is left unchanged.
void RecordingClientIfc::insertStateToConnectPrompt(ConnectPromptInfo&) {}

void RecordingClientIfc::refreshOperatingModeForCurrentNetStates()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++netStateRefreshes;
    }
    recorded();
}

void RecordingClientIfc::facadeSetLastVpnError(VPNError error)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        vpnErrors.push_back(error);
    }
    recorded();
}

void RecordingClientIfc::setStandaloneConnection(bool value)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        standalone.push_back(value);
    }
    recorded();
}

void RecordingClientIfc::facadeCancel()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++cancels;
    }
    recorded();
}

void RecordingClientIfc::setDefaultHost(const std::string& host)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        defaultHosts.push_back(host);
    }
    recorded();
}

std::list<std::string> RecordingClientIfc::getAHSHostList()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_answers.ahsHosts;
}

long RecordingClientIfc::getLastDisconnectTime()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_answers.lastDisconnectTime;
}

void RecordingClientIfc::resetLastDisconnectTime(long seconds)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The new time is both what getLastDisconnectTime answers from now on and a record in
        // disconnectTimeResets.
        m_answers.lastDisconnectTime = seconds;
        disconnectTimeResets.push_back(seconds);
    }
    recorded();
}

}  // namespace vxtest
