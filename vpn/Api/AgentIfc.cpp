// AgentIfc: attach, detach, the agent's state record and the pass-throughs to the client core.
// Part of the client API in vpn/Api.
#include "AgentIfc.h"

#include <iterator>
#include <mutex>

#include "ApiIpc.h"
#include "IClientIfcBase.h"
#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "ResultCodes.h"
#include "i18n/MsgCatalog.h"
#include "i18n/UITranslator.h"

// Application names that AgentAttach passes to ApiIpc::initialize; sendOtherAppRegNotice compares
// another application's name with ms_GUI, so only the user interface's registration changes the
// window hint.
const char* const AgentIfc::ms_GUI = "gui";
const char* const AgentIfc::ms_CLI = "cli";
const char* const AgentIfc::ms_MGMT = "mgmt";

// The link's FIPS flag comes from the owner's operating modes. A nonzero rc from the ApiIpc
// constructor is only logged: the link object is kept, and the thread wrapper is built over it
// either way. AgentAttach starts that thread through StartThread.
AgentIfc::AgentIfc(IClientIfcBase* owner) : m_owner(owner)
{
    long rc = 0;
    m_apiIpc = std::make_unique<ApiIpc>(rc, this, isOperatingMode(OM_FIPS));
    if (rc != 0) VX_LOG_RC('E', "ApiIpc::ApiIpc", rc);
    m_ipcThread = std::make_unique<ApiThread>(m_apiIpc.get());
}

// Detaching first sets the link terminating and joins the IPC thread, so nothing runs on m_apiIpc
// when it is reset last. Deleting the attach event before that makes any late activateAttachEvent
// a no-op.
AgentIfc::~AgentIfc()
{
    AgentDetach();
    m_ipcThread.reset();
    deleteAttachEvent();
    m_apiIpc.reset();
}

// The application name is "gui" under OM_GUI, else "cli" under OM_COMMAND_LINE, else "mgmt". The
// operating-mode word is 1 with start-before-logon and 0 without. For example, OM_GUI with
// fullCapabilities true sends "gui" with word 0 and the full bitmap. The result is whatever the
// connected flag holds once the attach event has been signalled.
bool AgentIfc::AgentAttach(bool fullCapabilities, bool management)
{
    // Cleared first, so an attach that never sets the flag again reports false.
    setConnectedToAgent(false);
    m_guiMode.store(isOperatingMode(OM_GUI));
    const bool startBeforeLogon = isOperatingMode(OM_START_BEFORE_LOGON);
    const char* name = m_guiMode.load() ? ms_GUI : (isOperatingMode(OM_COMMAND_LINE) ? ms_CLI : ms_MGMT);
    VX_LOG_INFO("Performing attach to VPN Agent IPC with app name '%s', requesting '%s' capabilities and operating "
                "modes '%s'",
                name, fullCapabilities ? "full" : (management ? "management" : "diminished"),
                startBeforeLogon ? "SBL" : "none");
    m_apiIpc->initialize(name, fullCapabilities, management, startBeforeLogon ? 1 : 0);

    const long rc = createAttachEvent();
    if (rc != 0) {
        VX_LOG_RC('E', "AgentIfc::createAttachEvent", rc);
        return false;
    }
    // The pointer is taken under m_attachEventLock but waited on without it. activateAttachEvent
    // needs that lock to signal, so holding it through the wait would keep the event from ever
    // being set.
    CCEvent* attachEvent = nullptr;
    {
        std::lock_guard<CManualLock> guard(m_attachEventLock);
        attachEvent = m_attachEvent.get();
    }
    // Without an IPC thread nothing would ever signal the attach event: give up at once.
    if (!m_ipcThread->StartThread()) {
        VX_LOG_ERROR("The agent IPC thread could not be started");
        deleteAttachEvent();
        return false;
    }
    // This method has no other way out of the wait: it returns after the event is signalled, or
    // after the wait itself fails, which is only logged.
    const long waitRc = attachEvent->WaitEvent(0xFFFFFFFFU, false);
    if (waitRc != 0) VX_LOG_RC('E', "CCEvent::WaitEvent", waitRc);
    // Deleted after the wait, so a signal that arrives after this attach finds no event to set.
    deleteAttachEvent();
    return isConnectedToAgent();
}

// setTerminating wakes the IPC thread and ends every wait of an attach in progress, so the join
// below can finish. This method also runs from the destructor, hence the null check on m_apiIpc.
void AgentIfc::AgentDetach()
{
    setConnectedToAgent(false);
    if (m_apiIpc) m_apiIpc->setTerminating(true);
    // Joined whenever it was started and not yet joined: a thread that has not set its running
    // flag yet, or has just cleared it, still uses the link this object is about to destroy.
    if (m_ipcThread && m_ipcThread->IsJoinable()) m_ipcThread->JoinThread();
}

// On a nonzero code the event is dropped, so neither the attach nor activateAttachEvent ever
// touches an event that was not made. The code is returned for AgentAttach to log and fail on.
long AgentIfc::createAttachEvent()
{
    std::lock_guard<CManualLock> guard(m_attachEventLock);
    long rc = 0;
    m_attachEvent = std::make_unique<CCEvent>(rc, -1, CCEvent::EVENT_HANDLE_NONE, nullptr);
    if (rc != 0) {
        VX_LOG_RC('E', "CCEvent::CCEvent", rc);
        m_attachEvent.reset();
    }
    return rc;
}

// Signals under the same lock that createAttachEvent and deleteAttachEvent take. It does nothing
// when no attach is waiting, and the signal's result is ignored.
void AgentIfc::activateAttachEvent()
{
    std::lock_guard<CManualLock> guard(m_attachEventLock);
    if (m_attachEvent) (void)m_attachEvent->SetEvent();
}

void AgentIfc::deleteAttachEvent()
{
    std::lock_guard<CManualLock> guard(m_attachEventLock);
    m_attachEvent.reset();
}

// m_connectionLock guards the connected, full, management, terminate-pending and failure-reason
// fields. Each accessor holds it for a single read or write only.
void AgentIfc::setConnectedToAgent(bool connected)
{
    std::lock_guard<CManualLock> guard(m_connectionLock);
    m_connectedToAgent = connected;
}

bool AgentIfc::isConnectedToAgent()
{
    std::lock_guard<CManualLock> guard(m_connectionLock);
    return m_connectedToAgent;
}

void AgentIfc::setFullAgentConnection(bool full)
{
    std::lock_guard<CManualLock> guard(m_connectionLock);
    m_fullAgentConnection = full;
}

bool AgentIfc::isFullAgentConnection()
{
    std::lock_guard<CManualLock> guard(m_connectionLock);
    return m_fullAgentConnection;
}

void AgentIfc::setMgmtAgentConnection(bool management)
{
    std::lock_guard<CManualLock> guard(m_connectionLock);
    m_mgmtAgentConnection = management;
}

bool AgentIfc::isMgmtAgentConnection()
{
    std::lock_guard<CManualLock> guard(m_connectionLock);
    return m_mgmtAgentConnection;
}

// Asks the thread wrapper while holding m_connectionLock; false when no wrapper exists.
bool AgentIfc::IsIpcThreadRunning()
{
    std::lock_guard<CManualLock> guard(m_connectionLock);
    return m_ipcThread && m_ipcThread->IsRunning();
}

bool AgentIfc::isTerminateRequestPending()
{
    std::lock_guard<CManualLock> guard(m_connectionLock);
    return m_terminateRequestPending;
}

void AgentIfc::setTerminateRequestPending(bool pending)
{
    std::lock_guard<CManualLock> guard(m_connectionLock);
    m_terminateRequestPending = pending;
}

// The owner's previous state is read before the record changes. The record is always updated, but
// AUTHENTICATING stops here. Other states reach the owner as initState for the first report, or
// setState otherwise. CONNECTED and DISCONNECTED also signal the connection manager's
// tunnel-initiation completion event.
void AgentIfc::setState(STATE state, VPNCON_SUBSTATE substate, bool initial)
{
    const VPNState previous = m_owner->getCurrentVPNState();
    setCurrentState(state);
    setCurrentSubState(substate);
    // The record keeps AUTHENTICATING; the application never sees it.
    if (state == STATE_AUTHENTICATING) return;
    VX_LOG_VERBOSE(CUST_LOG_VPN_STATE, CUST_LOG_LEVEL_3, "Forwarding Agent state '%s' to application",
                   getStateText(state, substate, m_owner->getCurrentNetEnvState()).c_str());
    // States before AUTHENTICATING keep their number in the order convertToVPNState's table lists.
    // Any state at or after it, for example an undefined one, reaches the owner as
    // VPNSTATE_UNKNOWN.
    const VPNState vpnState =
        static_cast<unsigned int>(state) < STATE_AUTHENTICATING ? static_cast<VPNState>(state) : VPNSTATE_UNKNOWN;
    const VPNSubState vpnSubState = convertToVPNSubState(substate);
    if (initial)
        m_owner->initState(vpnState, previous, vpnSubState);
    else
        m_owner->setState(vpnState, previous, vpnSubState, true, false);
    if (state == STATE_CONNECTED || state == STATE_DISCONNECTED)
        m_owner->activateConnectMgrTunnelInitiationCompletionEvent();
}

void AgentIfc::setCurrentState(STATE state)
{
    std::lock_guard<CManualLock> guard(m_stateLock);
    m_currentState = state;
}

STATE AgentIfc::getCurrentState()
{
    std::lock_guard<CManualLock> guard(m_stateLock);
    return m_currentState;
}

// The previous substate shifts on every call, repeats included: setting X twice makes
// getPreviousSubState return X.
void AgentIfc::setCurrentSubState(VPNCON_SUBSTATE substate)
{
    std::lock_guard<CManualLock> guard(m_stateLock);
    m_previousSubState = m_currentSubState;
    m_currentSubState = substate;
}

VPNCON_SUBSTATE AgentIfc::getCurrentSubState()
{
    std::lock_guard<CManualLock> guard(m_stateLock);
    return m_currentSubState;
}

VPNCON_SUBSTATE AgentIfc::getPreviousSubState()
{
    std::lock_guard<CManualLock> guard(m_stateLock);
    return m_previousSubState;
}

// The management tunnel's state and substate are written together under the state lock and kept
// apart from the main record.
void AgentIfc::setMgmtTunState(STATE state, VPNCON_SUBSTATE substate)
{
    std::lock_guard<CManualLock> guard(m_stateLock);
    m_mgmtTunState = state;
    m_mgmtTunSubState = substate;
}

STATE AgentIfc::getCurrentMgmtTunState()
{
    std::lock_guard<CManualLock> guard(m_stateLock);
    return m_mgmtTunState;
}

VPNCON_SUBSTATE AgentIfc::getCurrentMgmtTunSubState()
{
    std::lock_guard<CManualLock> guard(m_stateLock);
    return m_mgmtTunSubState;
}

// The table is indexed by the state's number. Index 7, the AUTHENTICATING slot, yields
// DISCONNECTED, and any index of 8 or more yields VPNSTATE_UNKNOWN.
VPNState AgentIfc::convertToVPNState(STATE state)
{
    // AUTHENTICATING counts as disconnected for whoever asks for the state meanwhile.
    static constexpr VPNState TABLE[] = {VPNSTATE_CONNECTING,    VPNSTATE_CONNECTED,    VPNSTATE_RECONNECTING,
                                         VPNSTATE_DISCONNECTING, VPNSTATE_DISCONNECTED, VPNSTATE_PAUSING,
                                         VPNSTATE_PAUSED,        VPNSTATE_DISCONNECTED};
    const auto index = static_cast<unsigned int>(state);
    return index < std::size(TABLE) ? TABLE[index] : VPNSTATE_UNKNOWN;
}

// A substate passes through only as a single set bit no greater than 512. For example, 64 stays
// 64, while 0, 3 (two bits) and 1024 all become VPNSUBSTATE_NORMAL.
VPNSubState AgentIfc::convertToVPNSubState(VPNCON_SUBSTATE substate)
{
    const auto bits = static_cast<std::uint32_t>(substate);
    const bool singleKnownBit = bits != 0 && (bits & (bits - 1)) == 0 && bits <= 512;
    return singleKnownBit ? static_cast<VPNSubState>(bits) : VPNSUBSTATE_NORMAL;
}

// Connected and Reconnecting take their English text from the owner, which also weighs the network
// state. Every other state has fixed English. The chosen text is then looked up in the message
// catalog, and that lookup's output is returned.
std::string AgentIfc::getStateText(STATE state, VPNCON_SUBSTATE substate, NETENV_STATE netEnv)
{
    std::string english;
    switch (state) {
    case STATE_CONNECTING: english = "Connecting"; break;
    case STATE_CONNECTED:
    case STATE_RECONNECTING:
        english = m_owner->getStateText(static_cast<VPNState>(state), convertToVPNSubState(substate), netEnv, "");
        break;
    case STATE_DISCONNECTING: english = "Disconnecting"; break;
    case STATE_DISCONNECTED: english = "Disconnected"; break;
    case STATE_PAUSING: english = "Pausing"; break;
    case STATE_PAUSED: english = "Paused"; break;
    case STATE_AUTHENTICATING: english = "Authenticating"; break;
    default: english = "Unknown"; break;
    }
    std::string translated;
    MsgCatalog::getMessage(english.c_str(), translated);
    return translated;
}

// State and substate are copied together under one lock, so the text never pairs one state with
// another update's substate. The owner is called only after the lock is released.
std::string AgentIfc::getStateText()
{
    STATE state = STATE_UNDEFINED;
    VPNCON_SUBSTATE substate = VPNCON_SUBSTATE_NORMAL;
    {
        std::lock_guard<CManualLock> guard(m_stateLock);
        state = m_currentState;
        substate = m_currentSubState;
    }
    return getStateText(state, substate, m_owner->getCurrentNetEnvState());
}

// Undefined counts as inactive alongside the two disconnect states. Every other state,
// AUTHENTICATING and PAUSED included, counts as active.
bool AgentIfc::isTunnelActive()
{
    const STATE state = getCurrentState();
    return state != STATE_DISCONNECTING && state != STATE_DISCONNECTED && state != STATE_UNDEFINED;
}

// CMD_DISCONNECT is sent only in the listed states; in any other state this returns true without
// sending. The result is whether the link accepted the command.
bool AgentIfc::disconnect()
{
    switch (getCurrentState()) {
    case STATE_CONNECTING:
    case STATE_CONNECTED:
    case STATE_RECONNECTING:
    case STATE_PAUSING:
    case STATE_PAUSED:
    case STATE_AUTHENTICATING: return m_apiIpc->sendCommand(IPC_MESSAGE_ID::CMD_DISCONNECT);
    default: return true;
    }
}

// The request is sent only while a tunnel is active, and a failed send is only logged.
void AgentIfc::resetStats()
{
    if (!isTunnelActive()) return;
    if (!m_apiIpc->sendCommand(IPC_MESSAGE_ID::CMD_RESETSTATS)) VX_LOG_ERROR("Statistics reset request failed.");
}

// Statistics reach the owner only while the atomic delivery flag is set; otherwise they are
// dropped.
void AgentIfc::deliverStats(VPNStats& stats)
{
    if (m_statsDeliveryEnabled.load()) m_owner->setStats(stats);
}

VPNStats AgentIfc::getStats() { return m_apiIpc->getStats(); }

void AgentIfc::exportStats(const std::string& path)
{
    if (m_apiIpc->exportStats(path))
        VX_LOG_INFO("Export statistics request successful.");
    else
        VX_LOG_ERROR("Export statistics request failed.");
}

// Both overloads forward the notice unchanged and then run the same window-hint rule.
void AgentIfc::sendNotice(const std::string& text, MessageType type, bool clearLast)
{
    m_owner->notice(text, type, clearLast, false, false, false);
    hintAfterNotice();
}

void AgentIfc::sendNotice(MsgWithArg& text, MessageType type, bool clearLast)
{
    m_owner->notice(text, type, clearLast, false, false, false);
    hintAfterNotice();
}

// Only in GUI mode, it shows the window for a disconnect while disconnecting, or once disconnected
// with no connect request active.
void AgentIfc::hintAfterNotice()
{
    if (!m_guiMode.load()) return;
    const STATE state = getCurrentState();
    if (state == STATE_DISCONNECTING || (state == STATE_DISCONNECTED && !m_owner->isConnectRequestActive()))
        m_owner->setWMHint(WMHINT_SHOW, WMHINT_REASON_DISCONNECT);
}

// A service-not-ready failure also clears the connected flag. Every failure forces the record to
// DISCONNECTED as a non-initial state and sends the text as an information notice. In GUI mode it
// also shows the window with the given reason.
void AgentIfc::sendFailureNotice(const std::string& text, WMHintReason reason)
{
    VX_LOG_WARNING("Sending failure notice '%s' to application", text.c_str());
    if (reason == WMHINT_REASON_SERVICE_NOT_READY) setConnectedToAgent(false);
    setState(STATE_DISCONNECTED, VPNCON_SUBSTATE_NORMAL, false);
    m_owner->notice(text, MSGTYPE_INFO, false, false, false, false);
    if (m_guiMode.load()) m_owner->setWMHint(WMHINT_SHOW, reason);
}

void AgentIfc::sendDuplicateNotice()
{
    if (m_guiMode.load()) m_owner->setWMHint(WMHINT_HIDE, WMHINT_REASON_NONE);
}

// Reacts only to the user interface's own registration, in GUI mode: when the other is principal
// this window hides, otherwise it shows.
void AgentIfc::sendOtherAppRegNotice(const std::string& appName, bool principal)
{
    if (m_guiMode.load() && appName == ms_GUI)
        m_owner->setWMHint(principal ? WMHINT_HIDE : WMHINT_SHOW, WMHINT_REASON_NONE);
}

void AgentIfc::exitNotice(const std::string& text, int code) { m_owner->ExitNotice(text, code); }

bool AgentIfc::suppressConnectionErrorPopups() { return m_owner->suppressConnectionErrorPopups(); }

// Only the reason value 7 suppresses the pop-up. Every call is logged together with its answer.
bool AgentIfc::suppressTerminateErrorPopup(int reason)
{
    const bool suppress = reason == 7;
    VX_LOG_INFO("AgentIfc :: suppressTerminateErrorPopup[%i]. - [%s]", reason, suppress ? "YES" : "NO");
    return suppress;
}

void AgentIfc::sendServiceStatus(const VpnApprovalStatus& status) { m_owner->setServiceStatus(status); }

// Pass-throughs: the owner keeps the operating modes and the connect-type record.
bool AgentIfc::isOperatingMode(OperatingMode mode) { return m_owner->isOperatingMode(mode); }
void AgentIfc::setOperatingMode(OperatingMode mode) { m_owner->setOperatingMode(mode); }
void AgentIfc::unsetOperatingMode(OperatingMode mode) { m_owner->unsetOperatingMode(mode); }
bool AgentIfc::isLastConnectType(ConnectPromptType type) { return m_owner->isLastConnectType(type); }
bool AgentIfc::isStandaloneConnection() { return m_owner->isStandaloneConnection(); }
bool AgentIfc::CanRemediateCaptivePortal() { return m_owner->CanRemediateCaptivePortal(); }
bool AgentIfc::isVXBrowserForCPRemediation() { return m_owner->isVXBrowserForCPRemediation(); }

void AgentIfc::setNetworkStates(NETENV_STATE netEnv, NETCTRL_STATE netCtrl, NETWORK_TYPE netType, bool browserFlag,
                                bool refresh)
{
    m_owner->setNetworkStates(netEnv, netCtrl, netType, browserFlag, refresh);
}

NETENV_STATE AgentIfc::getCurrentNetEnvState() { return m_owner->getCurrentNetEnvState(); }
NETCTRL_STATE AgentIfc::getCurrentNetCtrlState() { return m_owner->getCurrentNetCtrlState(); }
NETWORK_TYPE AgentIfc::getCurrentNetType() { return m_owner->getCurrentNetType(); }
void AgentIfc::signalDisconnectedToEventNtfctnThread() { m_owner->signalDisconnectedToEventNtfctnThread(); }

void AgentIfc::setActiveHost(const std::string& host, ConnectProtocolType protocol, bool mapped)
{
    m_owner->deliverActiveHost(host, protocol, mapped);
}

void AgentIfc::startAHS(unsigned int reason) { m_owner->startAHS(reason); }

void AgentIfc::setExternalSSOLogoutUrl(const std::string& url)
{
    VX_LOG_VERBOSE(CUST_LOG_VPN_SAML, CUST_LOG_LEVEL_3, "setExternalSSOLogoutUrl '%s'", LogSafeText::Escape(url).c_str());
    m_owner->setExternalSSOLogoutUrlFromAgent(url);
}

void AgentIfc::setHostSelection(const std::string& host) { m_apiIpc->setHostSelection(host); }

// On failure the error is logged and the user gets a translated error notice. The result is
// whether the request was queued.
bool AgentIfc::saveGlobalPreferences()
{
    const bool requested = m_apiIpc->requestPreferenceUpdate();
    if (!requested) {
        VX_LOG_ERROR("Error requesting the agent to update global preferences.");
        m_owner->notice(UITranslator::Translate(UITranslator::ErrorSavingPreferences), MSGTYPE_ERROR, false, false,
                        false, false);
    }
    return requested;
}

long AgentIfc::SendIpcMessageToAgent(CIpcMessage& message) { return m_apiIpc->SendIpcMessageToAgent(message); }

// Turns the owner's handled flag into 0, or GLOBAL_ERROR_UNEXPECTED when the owner did not handle
// it.
long AgentIfc::forwardIPCMessage(CIpcMessage* message)
{
    return m_owner->handleIpcMessage(message) ? 0 : GLOBAL_ERROR_UNEXPECTED;
}

// Stored under the connection lock and logged after releasing it.
void AgentIfc::SetConnectionFailure(CONNECT_FAILURE_REASON reason)
{
    {
        std::lock_guard<CManualLock> guard(m_connectionLock);
        m_connectionFailure = reason;
    }
    VX_LOG_VERBOSE(CUST_LOG_VPN_API, CUST_LOG_LEVEL_1, "failure reason '%d'", static_cast<int>(reason));
}

// The read and the optional clear happen under one lock, so of two clearing callers only one gets
// the reason and the other gets NONE.
CONNECT_FAILURE_REASON AgentIfc::GetConnectionFailure(bool clear)
{
    std::lock_guard<CManualLock> guard(m_connectionLock);
    const CONNECT_FAILURE_REASON reason = m_connectionFailure;
    if (clear) m_connectionFailure = CONNECT_FAILURE_REASON_NONE;
    return reason;
}
