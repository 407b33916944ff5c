// ClientIfcBase: the facade's forwarding under "Internal Access", the default callbacks, and the
// building, rebuilding and teardown of the core. Part of the client API in vpn/Api/Public.
#include "Public/ClientIfcBase.h"

#include "Agent/AgentIfc.h"
#include "Core/ClientIfcInternal.h"
#include "Core/EventMgr.h"
#include "Logging/CAppLog.h"
#include "Logging/CLoggingMessages.h"
#include "Prefs/PreferenceMgr.h"
#include "ProductVersion.h"
#include "Utility/CThread.h"

namespace {

// The one object every failed getPreferences returns, for the whole life of the process.
PreferenceInfo& fallbackPreferences()
{
    // Allocated with new and never deleted, so a reference handed out by getPreferences stays
    // valid for the rest of the process, even while static objects are destroyed at exit.
    static auto* info = new PreferenceInfo();
    return *info;
}

// Every facade gets its own "Internal Access" lock, built with the current-thread-ID function and
// a fresh wait/notify object.
std::shared_ptr<CSharedAccessLock> makeInternalLock()
{
    std::unique_ptr<CSharedAccessLock::CWaitNotify> wait = std::make_unique<CSharedAccessLock::CWaitNotify>();
    return std::make_shared<CSharedAccessLock>("Internal Access", &CThread::GetCurrentThreadID, wait);
}

}  // namespace

// The lock is built before the core because the core is given this facade, and every forwarded
// call reads m_internalLock. Init runs only once the core is stored in m_core.
ClientIfcBase::ClientIfcBase()
{
    CAppLog::LogMessage(MID_MXRAPI_I_STARTING_API, "vpnapi", VX_PRODUCT_VERSION, "release");
    m_internalLock = makeInternalLock();
    m_core = std::make_unique<ClientIfcInternal>(this);
    m_core->Init();
}

#ifdef VX_TEST_SEAMS
// Builds only the lock and leaves m_core null. Every forwarded call on such a facade then logs the
// deleted-core warning and returns its fallback.
ClientIfcBase::ClientIfcBase(NoCore) : m_internalLock(makeInternalLock()) {}
#endif

ClientIfcBase::~ClientIfcBase()
{
    {
        // Plain EXCLUSIVE rather than the fail-if-exclusive kinds: teardown waits for forwarded
        // calls that already hold the lock shared. New calls are refused while it is held, so the
        // core is never deleted under a running call.
        CAutoReleaseSharedAccessLock guard(m_internalLock);
        const long result = guard.Lock(CSharedAccessLock::EXCLUSIVE);
        if (result == 0) {
            // After this, m_core is null, so any later forwarded call gets its fallback with a
            // warning instead of touching freed memory.
            m_core.reset();
        } else {
            VX_LOG_RC('E', "CAutoReleaseSharedAccessLock::Lock", result);
        }
    }
    // Checked only after the core is gone, so any PreferenceMgr acquisitions the core held have
    // had their chance to be released. A nonzero count is logged, not acted on.
    const unsigned int count = PreferenceMgr::GetAcquisitionCount();
    if (count != 0) VX_LOG_ERROR("PreferenceMgr instance leak, acquisition count is %u", count);
    // Releases the core here as well when the exclusive lock above was refused, so the object
    // never outlives the facade.
    m_core.reset();
    // The lock goes last, after the core it guarded.
    m_internalLock.reset();
}

template <class R, class Call>
R ClientIfcBase::forward(const char* operation, R fallback, Call&& call) const
{
    CAutoReleaseSharedAccessLock guard(m_internalLock);
    // Many calls may hold the lock shared at once. While a rebuild or teardown holds it
    // exclusively, the call is refused at once rather than queued. For example, getCurrentVPNState
    // during ClientIfcTransmigration returns VPNSTATE_UNKNOWN.
    const long result = guard.Lock(CSharedAccessLock::SHARED_FAIL_IF_EXCLUSIVE);
    if (result != 0) {
        // operation is the caller's __func__ from the macros, so the log names the facade
        // operation that was refused.
        CAppLog::LogReturnCode(operation, __FILE__, __LINE__, 'E', "CAutoReleaseSharedAccessLock::Lock",
                               static_cast<unsigned int>(result), nullptr, nullptr);
        return fallback;
    }
    // The lock can be granted while no core exists: after the destructor's reset, or in a facade
    // built with NoCore.
    if (!m_core) {
        CAppLog::LogDebugMessage(operation, __FILE__, __LINE__, 'W', "The ClientIfcInternal instance has been deleted");
        return fallback;
    }
    // The shared lock is held until call returns, so the core cannot be reset in the middle of the
    // call.
    return call(*m_core);
}

template <class Call>
void ClientIfcBase::forwardVoid(const char* operation, Call&& call) const
{
    // Reuses forward with a dummy bool result. The true fallback is discarded, so the caller
    // cannot tell whether call ran; setEnrollClientCert keeps its own flag for that reason.
    forward(operation, true, [&](ClientIfcInternal& core) {
        call(core);
        return true;
    });
}

// R is deduced from the fallback, so fallbacks such as 0L and 0u are spelled to match the
// operation's return type. body is evaluated only inside the lambda, after the lock is held and
// the core is known to exist.
#define VX_FORWARD(fallback, body) return forward(__func__, fallback, [&](ClientIfcInternal& core) { return body; })
// body may be a braced block of statements, as the notice overloads use.
#define VX_FORWARD_VOID(body) forwardVoid(__func__, [&](ClientIfcInternal& core) { body; })

// ---- callbacks with defaults ----

void ClientIfcBase::PreConnectReminderCB(const std::string&) { VX_LOG_INFO("User did not implement PreConnectReminderCB."); }
// These defaults only write an info line. An application that does not override them loses the
// event apart from that log entry.
void ClientIfcBase::ServiceStatusCB(const VpnApprovalStatus&) { VX_LOG_INFO("User did not implement ServiceStatusCB."); }
void ClientIfcBase::WMHintCB(WMHint, WMHintReason) { VX_LOG_INFO("User did not implement WMHintCB."); }
void ClientIfcBase::deliverWebLaunchHostCB(const std::string&)
{
    VX_LOG_INFO("User did not implement deliverWebLaunchHostCB.");
}
// Unlike the other defaults, these two forward to the core under the lock, so during a rebuild
// they are dropped with a logged refusal.
void ClientIfcBase::ExitNoticeCB(const std::string& text, int code) { VX_FORWARD_VOID(core.ExitNoticeCB(text, code)); }
void ClientIfcBase::EventAvailable() { VX_FORWARD_VOID(core.EventAvailable()); }

// ---- lifecycle and capabilities ----

void ClientIfcBase::ClientIfcTransmigration()
{
    // Held for the whole rebuild, so every forwarded call in the meantime gets its fallback.
    CAutoReleaseSharedAccessLock guard(m_internalLock);
    // Refused when the lock is already held exclusively, for example by the destructor or another
    // rebuild, so two rebuilds never overlap.
    const long result = guard.Lock(CSharedAccessLock::EXCLUSIVE_FAIL_IF_EXCLUSIVE);
    if (result != 0) {
        VX_LOG_RC_MSG('E', "CAutoReleaseSharedAccessLock::Lock", result, "%s",
                      "Transmigration could not even be attempted due to lock failure");
        return;
    }
    // The returned component name is empty unless verbose logging at level 3 is enabled for one of
    // the listed components; only then is the line written.
    const std::string component =
        CAppLog::IsLogAggVerboseMessage({CUST_LOG_VX_LOCAL_POLICY, CUST_LOG_VX_PROFILES}, CUST_LOG_LEVEL_3);
    if (!component.empty())
        CAppLog::LogVerboseMessage(__func__, VxFileName(__FILE__), __LINE__, 'I', component, CUST_LOG_LEVEL_3,
                                   "Recreating and reinitializing VPN API internals");
    // The old core is destroyed before the new one is built, so two cores never exist at once.
    m_core.reset();
    m_core = std::make_unique<ClientIfcInternal>(this);
    m_core->Init();
    EventMgr* events = m_core->getEventMgr();
    // Without an event manager the rebuild still stands, but no state is queued for the
    // application.
    if (events == nullptr) {
        VX_LOG_ERROR("No Event Manager, cannot notify application of state and stats resets");
        return;
    }
    // All three values come from the freshly initialized core, so what is queued reflects the new
    // internals.
    const VPNState state = m_core->getCurrentVPNState();
    const VPNSubState subState = m_core->getCurrentVPNSubState();
    const NETENV_STATE netEnv = m_core->getCurrentNetEnvState();
    // The text is built by the static getStateText with an empty host and queued through the event
    // manager. That is how the application learns of the reset.
    const long queued = events->setState(state, subState, ClientIfcInternal::getStateText(state, subState, netEnv, ""), true);
    // A nonzero result is logged at info level only; the rebuild is not undone.
    if (queued != 0) VX_LOG_RC('I', "EventMgr::setState", queued);
}

bool ClientIfcBase::attach(ClientType type, bool full, bool suppressAutoConnect, bool reattach)
{
    // reattach is the fourth argument that ClientIfc's three-argument attach does not expose.
    VX_FORWARD(false, core.attach(type, full, suppressAutoConnect, reattach));
}
void ClientIfcBase::detach() { VX_FORWARD_VOID(core.detach()); }
bool ClientIfcBase::hasFullCapabilities() { VX_FORWARD(false, core.hasFullCapabilities()); }
void ClientIfcBase::setStandaloneConnection(bool standalone) { VX_FORWARD_VOID(core.setStandaloneConnection(standalone)); }
bool ClientIfcBase::isStandaloneConnection() { VX_FORWARD(false, core.isStandaloneConnection()); }
bool ClientIfcBase::isEventShutdown() { VX_FORWARD(false, core.isEventShutdown()); }
bool ClientIfcBase::isUsingEventModel() { VX_FORWARD(false, core.isUsingEventModel()); }
bool ClientIfcBase::isVPNServiceReady() { VX_FORWARD(false, core.isVPNServiceReady()); }
bool ClientIfcBase::isAgentConnected()
{
    // An immediately invoked lambda lets this two-step check fit the macro's single-expression
    // body. A null agent interface reads as not connected.
    VX_FORWARD(false, [&core] {
        AgentIfc* agent = core.getAgentIfc(true);
        return agent != nullptr && agent->isConnectedToAgent();
    }());
}
bool ClientIfcBase::isAvailable() { VX_FORWARD(false, core.isAvailable()); }
void ClientIfcBase::ProcessEvents() { VX_FORWARD_VOID(core.ProcessEvents()); }
bool ClientIfcBase::handleIpcMessage(CIpcMessage* message) { VX_FORWARD(false, core.handleIpcMessage(message)); }
void ClientIfcBase::signalDisconnectedToEventNtfctnThread() { VX_FORWARD_VOID(core.signalDisconnectedToEventNtfctnThread()); }
void ClientIfcBase::setServiceStatus(const VpnApprovalStatus& status) { VX_FORWARD_VOID(core.setServiceStatus(status)); }
bool ClientIfcBase::isOperatingMode(OperatingMode mode) { VX_FORWARD(false, core.isOperatingMode(mode)); }
void ClientIfcBase::setOperatingMode(OperatingMode mode) { VX_FORWARD_VOID(core.setOperatingMode(mode)); }
void ClientIfcBase::unsetOperatingMode(OperatingMode mode) { VX_FORWARD_VOID(core.unsetOperatingMode(mode)); }
VPN_TUNNEL_SCOPE ClientIfcBase::getVpnTunnelScope()
{
    VX_FORWARD(static_cast<VPN_TUNNEL_SCOPE>(2), core.getVpnTunnelScope());
}

// ---- connect requests, states, prompts and answers ----

bool ClientIfcBase::connect(std::string host) { VX_FORWARD(false, core.connect(host, 2)); }
bool ClientIfcBase::connect(const std::string& host, int origin)
{
    // A negative origin wraps on the cast; for example, -1 becomes 4294967295 with a 32-bit
    // unsigned int.
    VX_FORWARD(false, core.connect(host, static_cast<unsigned int>(origin)));
}
void ClientIfcBase::disconnect() { VX_FORWARD_VOID(core.disconnect(VPNDisconnectReason(0))); }
void ClientIfcBase::disconnect(VPNDisconnectReason reason) { VX_FORWARD_VOID(core.disconnect(reason)); }
void ClientIfcBase::cancel() { VX_FORWARD_VOID(core.cancel()); }
void ClientIfcBase::setState(VPNState state, VPNState previousState, VPNSubState subState, bool bUpdateStateMsg,
                             bool bOnlyUpdateUI)
{
    // Both setState and initState reach the core's setState. setState passes false as the last
    // argument.
    VX_FORWARD_VOID(core.setState(state, previousState, subState, bUpdateStateMsg, bOnlyUpdateUI, false));
}
void ClientIfcBase::initState(VPNState state, VPNState previousState, VPNSubState subState)
{
    // initState fixes bUpdateStateMsg to true and bOnlyUpdateUI to false, and passes true as the
    // last argument.
    VX_FORWARD_VOID(core.setState(state, previousState, subState, true, false, true));
}
void ClientIfcBase::setUserPrompt(ConnectPromptInfo& prompt) { VX_FORWARD_VOID(core.setUserPrompt(prompt)); }
void ClientIfcBase::UserSubmit() { VX_FORWARD_VOID(core.UserSubmit()); }
ConnectPromptInfo ClientIfcBase::getConnectPromptInfo()
{
    // The fallback is a prompt built from an empty string, returned by value like the core's own
    // result.
    VX_FORWARD(ConnectPromptInfo(std::string()), core.getConnectPromptInfo());
}
void ClientIfcBase::resetConnectPromptPasswordData() { VX_FORWARD_VOID(core.resetConnectPromptPasswordData()); }
void ClientIfcBase::insertStateToConnectPrompt(ConnectPromptInfo& prompt)
{
    VX_FORWARD_VOID(core.insertStateToConnectPrompt(prompt));
}
bool ClientIfcBase::isConnectRequestActive() { VX_FORWARD(false, core.isConnectRequestActive()); }
bool ClientIfcBase::isConnectRequestCleanup() { VX_FORWARD(false, core.isConnectRequestCleanup()); }
bool ClientIfcBase::isLastConnectType(ConnectPromptType type) { VX_FORWARD(false, core.isLastConnectType(type)); }
bool ClientIfcBase::setNewTunnelGroup(const std::string& group) { VX_FORWARD(false, core.setNewTunnelGroup(group)); }
bool ClientIfcBase::syncProfileChange(const std::string& name) { VX_FORWARD(false, core.syncProfileChange(name)); }
void ClientIfcBase::setLastVpnError(VPNError error) { VX_FORWARD_VOID(core.setLastVpnError(error)); }
VPNError ClientIfcBase::getLastVpnError() { VX_FORWARD(VPNERROR_UNAVAILABLE, core.getLastVpnError()); }
// The core's value is cast to long to match this operation's type and the 0L fallback.
long ClientIfcBase::getLastDisconnectTime() { VX_FORWARD(0L, static_cast<long>(core.getLastDisconnectTime())); }
void ClientIfcBase::resetLastDisconnectTime(long value) { VX_FORWARD_VOID(core.resetLastDisconnectTime(value)); }
void ClientIfcBase::ResetQuarantinedReconnect() { VX_FORWARD_VOID(core.resetQuarantinedReconnect()); }
void ClientIfcBase::activateConnectMgrTunnelInitiationCompletionEvent()
{
    VX_FORWARD_VOID(core.activateConnectMgrTunnelInitiationCompletionEvent());
}
void ClientIfcBase::setEnrollClientCert(CertObj* certificate)
{
    // Set only if the lambda actually runs, so a refused lock or a missing core can be told apart
    // from a forwarded call.
    bool taken = false;
    forwardVoid(__func__, [&](ClientIfcInternal& core) {
        taken = true;
        core.setEnrollClientCert(certificate);
    });
    // The core always takes ownership; with no core to take it, it is not leaked either.
    if (!taken) IClientIfcBase::setEnrollClientCert(certificate);
}

// ---- notices, questions and statistics ----

void ClientIfcBase::notice(const std::string& text, MessageType type, bool clearLast, bool force, bool stateMessage,
                           bool sensitive)
{
    // The notice data is built inside the lambda, so nothing is constructed when the call is
    // refused.
    VX_FORWARD_VOID({
        CUserNoticeData data(text, type, clearLast, force, stateMessage, sensitive);
        core.notice(data);
    });
}
void ClientIfcBase::notice(MsgWithArg& message, MessageType type, bool clearLast, bool force, bool stateMessage,
                           bool sensitive)
{
    // The data holds a pointer to the caller's MsgWithArg with an empty text. The pointer is valid
    // only for the length of this call.
    VX_FORWARD_VOID({
        CUserNoticeData data(std::string(), type, clearLast, force, stateMessage, sensitive);
        data.m_message = &message;
        core.notice(data);
    });
}
void ClientIfcBase::ExitNotice(const std::string& text, int code) { VX_FORWARD_VOID(core.ExitNotice(text, code)); }
void ClientIfcBase::setWMHint(WMHint hint, WMHintReason reason) { VX_FORWARD_VOID(core.setWMHint(hint, reason)); }
void ClientIfcBase::setBanner(const std::string& banner) { VX_FORWARD_VOID(core.setBanner(banner)); }
void ClientIfcBase::setBannerResponse(bool accepted) { VX_FORWARD_VOID(core.setBannerResponse(accepted)); }
void ClientIfcBase::setPreConnectReminder(const std::string& text) { VX_FORWARD_VOID(core.setPreConnectReminder(text)); }
void ClientIfcBase::setPreConnectReminderResponse() { VX_FORWARD_VOID(core.setPreConnectReminderResponse()); }
void ClientIfcBase::setCertBlocked(const std::string& host) { VX_FORWARD_VOID(core.setCertBlocked(host)); }
void ClientIfcBase::setCertBlockedResponse(bool accepted) { VX_FORWARD_VOID(core.setCertBlockedResponse(accepted)); }
void ClientIfcBase::setCertWarning(const std::string& host, const std::list<std::string>& reasons, bool importAllowed)
{
    VX_FORWARD_VOID(core.setCertWarning(host, reasons, importAllowed));
}
void ClientIfcBase::setCertWarningResponse(bool connect, bool importCert)
{
    VX_FORWARD_VOID(core.setCertWarningResponse(connect, importCert));
}
bool ClientIfcBase::getUserResponse() { VX_FORWARD(false, core.getUserResponse()); }
bool ClientIfcBase::isUserResponseSet() { VX_FORWARD(false, core.isUserResponseSet()); }
bool ClientIfcBase::getCertImportResponse() { VX_FORWARD(false, core.getCertImportResponse()); }
void ClientIfcBase::sendSSoLogoutPrompt(ConnectPromptInfo& prompt) { VX_FORWARD_VOID(core.sendSSoLogoutPrompt(prompt)); }
void ClientIfcBase::linuxCertImportWarnUser() { VX_FORWARD_VOID(core.linuxCertImportWarnUser()); }
void ClientIfcBase::linuxCertImportWarnUserResponse(bool accepted)
{
    VX_FORWARD_VOID(core.linuxCertImportWarnUserResponse(accepted));
}
void ClientIfcBase::startStats() { VX_FORWARD_VOID(core.startStats()); }
void ClientIfcBase::stopStats() { VX_FORWARD_VOID(core.stopStats()); }
void ClientIfcBase::resetStats() { VX_FORWARD_VOID(core.resetStats()); }
void ClientIfcBase::getStats() { VX_FORWARD_VOID(core.getStats()); }
void ClientIfcBase::setStats(const VPNStats& stats) { VX_FORWARD_VOID(core.setStats(stats)); }
void ClientIfcBase::exportStats(const std::string& path) { VX_FORWARD_VOID(core.exportStats(path)); }
void ClientIfcBase::getState() { VX_FORWARD_VOID(core.getState()); }
VPNState ClientIfcBase::getCurrentVPNState() { VX_FORWARD(VPNSTATE_UNKNOWN, core.getCurrentVPNState()); }
VPNSubState ClientIfcBase::getCurrentVPNSubState()
{
    VX_FORWARD(static_cast<VPNSubState>(4), core.getCurrentVPNSubState());
}
VPNSubState ClientIfcBase::getPreviousVPNSubState()
{
    VX_FORWARD(static_cast<VPNSubState>(4), core.getPreviousVPNSubState());
}
STATE ClientIfcBase::getCurrentState() { VX_FORWARD(static_cast<STATE>(9), core.getCurrentState()); }
bool ClientIfcBase::isConnected(bool noCheck) { VX_FORWARD(false, core.isConnected(noCheck)); }

// ---- texts and network states ----

std::string ClientIfcBase::getStateText() { VX_FORWARD(std::string(), core.getStateText()); }
std::string ClientIfcBase::getStateText(VPNState state, VPNSubState subState, NETENV_STATE netEnv,
                                        const std::string& host)
{
    // Static and lock-free, so it answers even while the core is rebuilt or gone.
    return ClientIfcInternal::getStateText(state, subState, netEnv, host);
}
std::string ClientIfcBase::getNetworkStatusText(VPNState state, VPNSubState subState, NETENV_STATE netEnv,
                                                NETCTRL_STATE netCtrl)
{
    // Unlike the static text helpers below, this one needs the core and returns an empty string
    // when it is unreachable.
    VX_FORWARD(std::string(), core.getNetworkStatusText(state, subState, netEnv, netCtrl));
}
std::string ClientIfcBase::getCaptivePortalDetectedMsg() { VX_FORWARD(std::string(), core.getCaptivePortalDetectedMsg()); }
void ClientIfcBase::setNetworkStates(NETENV_STATE netEnv, NETCTRL_STATE netCtrl, NETWORK_TYPE netType,
                                     bool productBrowser, bool republish)
{
    VX_FORWARD_VOID(core.setNetworkStates(netEnv, netCtrl, netType, productBrowser, republish));
}
void ClientIfcBase::refreshOperatingModeForCurrentNetStates()
{
    VX_FORWARD_VOID(core.refreshOperatingModeForCurrentNetStates());
}
NETENV_STATE ClientIfcBase::getCurrentNetEnvState()
{
    VX_FORWARD(static_cast<NETENV_STATE>(1), core.getCurrentNetEnvState());
}
NETENV_STATE ClientIfcBase::getPreviousNetEnvState()
{
    VX_FORWARD(static_cast<NETENV_STATE>(1), core.getPreviousNetEnvState());
}
NETCTRL_STATE ClientIfcBase::getCurrentNetCtrlState() { VX_FORWARD(NETCTRL_AVAILABLE, core.getCurrentNetCtrlState()); }
NETWORK_TYPE ClientIfcBase::getCurrentNetType() { VX_FORWARD(NETWORK_UNDEFINED, core.getCurrentNetType()); }
bool ClientIfcBase::isVXBrowserForCPRemediation() { VX_FORWARD(false, core.isVXBrowserForCPRemediation()); }
bool ClientIfcBase::CanRemediateCaptivePortal() { VX_FORWARD(false, core.CanRemediateCaptivePortal()); }
bool ClientIfcBase::policyAllowsCaptivePortalRemediation()
{
    VX_FORWARD(false, core.policyAllowsCaptivePortalRemediation());
}
bool ClientIfcBase::suppressConnectionErrorPopups() { VX_FORWARD(false, core.suppressConnectionErrorPopups()); }
void ClientIfcBase::processMinimize() { VX_FORWARD_VOID(core.processMinimize()); }

// These static helpers take no lock and need no core, so they work before attach and during a
// rebuild.
std::string ClientIfcBase::getNoticeTypeText(MessageType type) { return ClientIfcInternal::getNoticeTypeText(type); }
std::string ClientIfcBase::getStateTextStatic(VPNState state, VPNSubState subState, NETENV_STATE netEnv,
                                              const std::string& host)
{
    return ClientIfcInternal::getStateText(state, subState, netEnv, host);
}
std::string ClientIfcBase::getNetCtrlText(NETCTRL_STATE netCtrl) { return ClientIfcInternal::getNetCtrlText(netCtrl); }
std::string ClientIfcBase::getNetTypeText(NETWORK_TYPE netType) { return ClientIfcInternal::getNetTypeText(netType); }
std::string ClientIfcBase::getNetEnvText(NETENV_STATE netEnv, bool shortForm)
{
    return ClientIfcInternal::getNetEnvText(netEnv, shortForm);
}
std::string ClientIfcBase::getQuarantinedStatusText() { return ClientIfcInternal::getQuarantinedStatusText(); }
std::string ClientIfcBase::getNetworkStatusSimpleText(NETENV_STATE netEnv, NETCTRL_STATE netCtrl)
{
    return ClientIfcInternal::getNetworkStatusSimpleText(netEnv, netCtrl);
}

// ---- preferences, hosts and management-tunnel settings ----

PreferenceInfo& ClientIfcBase::getPreferences()
{
    // forward returns a pointer, which is then dereferenced, so callers always receive a
    // reference. It is the core's preferences or, when the call is refused, the process-wide
    // fallback object.
    return *forward(__func__, &fallbackPreferences(), [&](ClientIfcInternal& core) { return &core.getPreferences(); });
}
// Returns false when the lock is refused or no core exists, as well as when the core's save fails.
bool ClientIfcBase::savePreferences() { VX_FORWARD(false, core.savePreferences()); }
std::list<std::string> ClientIfcBase::getHostNames() { VX_FORWARD(std::list<std::string>(), core.getHostNames()); }
std::list<HostEntry> ClientIfcBase::getHostEntries() { VX_FORWARD(std::list<HostEntry>(), core.getHostEntries()); }
std::string ClientIfcBase::getDefaultHostName() { VX_FORWARD(std::string(), core.getDefaultHostName()); }
void ClientIfcBase::setDefaultHost(const std::string& host) { VX_FORWARD_VOID(core.setDefaultHost(host)); }
std::string ClientIfcBase::getMgmtTunnelHostname() { VX_FORWARD(std::string(), core.getMgmtTunnelHostname()); }
std::string ClientIfcBase::getConnectHost() { VX_FORWARD(std::string(), core.getConnectHost()); }
bool ClientIfcBase::requestImportLocalization(std::string locale, const std::vector<unsigned char>& catalog)
{
    VX_FORWARD(false, core.requestImportLocalization(locale, catalog));
}
// Callable on a const facade: forward is const, and the unique_ptr still yields a non-const core.
bool ClientIfcBase::IsHxtTokenVerified() const
{
    VX_FORWARD(false, core.IsHxtTokenVerified());
}

// ---- headend selection and the agent's hand-offs ----

void ClientIfcBase::deliverActiveHost(const std::string& host, ConnectProtocolType protocol, bool mapped)
{
    VX_FORWARD_VOID(core.deliverActiveHost(host, protocol, mapped));
}
// The proxy-less overload passes nullptr. The other overload passes the address of the caller's
// proxy.
void ClientIfcBase::startAHS(unsigned int reason) { VX_FORWARD_VOID(core.startAHS(reason, nullptr)); }
void ClientIfcBase::startAHS(unsigned int reason, const ProxyIfc& proxy) { VX_FORWARD_VOID(core.startAHS(reason, &proxy)); }
void ClientIfcBase::AHSSelectedHost(unsigned int reason, const std::vector<std::string>& hosts, long result,
                                    const std::string& proxyRealm)
{
    // hosts, result and proxyRealm reach the core unchanged.
    VX_FORWARD_VOID(core.AHSSelectedHost(reason, hosts, result, proxyRealm));
}
std::list<std::string> ClientIfcBase::getAHSHostList()
{
    // The core's vector is copied into a list, in the same order, to match this operation's return
    // type. The fallback is an empty list.
    return forward(__func__, std::list<std::string>(), [&](ClientIfcInternal& core) {
        const std::vector<std::string> hosts = core.getAHSHostList();
        return std::list<std::string>(hosts.begin(), hosts.end());
    });
}
// 0u keeps the deduced type unsigned int, matching the return type.
unsigned int ClientIfcBase::getAHSState() { VX_FORWARD(0u, core.getAHSState()); }
bool ClientIfcBase::isAHSHasRun() { VX_FORWARD(false, core.isAHSHasRun()); }
bool ClientIfcBase::IsAHSCachingRestricted() { VX_FORWARD(false, core.IsAHSCachingRestricted()); }
void ClientIfcBase::setProxyAuthPrompts(ProxyIfc* proxy, const std::string& realm)
{
    // The proxy pointer reaches the core as given, with no null check here.
    VX_FORWARD_VOID(core.setProxyAuthPrompts(proxy, realm));
}
void ClientIfcBase::setExternalSSOLogoutUrlFromAgent(const std::string& url)
{
    // Like every forwarded setter, the URL is dropped, with a logged refusal, while the core is
    // rebuilt or torn down.
    VX_FORWARD_VOID(core.setExternalSSOLogoutUrlFromAgent(url));
}
