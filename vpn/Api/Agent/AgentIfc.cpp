// AgentIfc: attach, detach, the agent's state record and the pass-throughs to the client core.
// Part of the client API in vpn/Api/Agent.
#include "Agent/AgentIfc.h"

#include <unistd.h>

#include <iterator>
#include <mutex>
#include <utility>

#include "Agent/ApiIpc.h"
#include "CStartParameters.h"
#include "Gateway/ConnectIfcData.h"
#include "Public/ConnectPromptInfo.h"
#include "Public/IClientIfcBase.h"
#include "IPC/CProcessApi.h"
#include "Gateway/ProxyIfc.h"
#include "Utility/CStringUtils.h"
#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "ResultCodes.h"
#include "i18n/MsgCatalog.h"
#include "i18n/UITranslator.h"

// The attach names sent to the agent; ms_GUI is also the name that sendOtherAppRegNotice compares
// against.
const char* const AgentIfc::ms_GUI = "gui";
const char* const AgentIfc::ms_CLI = "cli";
const char* const AgentIfc::ms_MGMT = "mgmt";
// One static lock for all instances: sending start parameters and each whole connect-interface
// exchange run under it, so they never interleave.
CManualLock AgentIfc::sm_SendAgentConnectLock;

namespace {

// The waits for the agent's answers, as the link runs them (test builds may shorten them).
constexpr unsigned int CONNECT_NOTIFY_WAIT_MS = 60000;
constexpr unsigned int CONNECT_IFC_WAIT_MS = 60000;
constexpr unsigned int TOKEN_DECODE_WAIT_MS = 3000;
constexpr const char* GUI_DESKTOP = "DISPLAY";

// Each wait goes through ApiIpc::ScaledDelayMs and is narrowed back to unsigned int before it is
// handed to WaitEvent.
unsigned int waitMs(unsigned int ms) { return static_cast<unsigned int>(ApiIpc::ScaledDelayMs(ms)); }

// One step of the start parameters: logs a failure naming the setter.
bool stepFailed(long rc, const char* setter)
{
    // Returns true on failure, so each step reads as "if (stepFailed(rc = ..., name)) return rc"
    // and passes on the first failing code.
    if (rc == 0) return false;
    VX_LOG_RC('E', setter, rc);
    return true;
}

// Which credential a start-parameters step carries.
enum class Credential
{
    User,
    Password,
    Authority,
};

// Writes one proxy credential, always encrypted: bytes the filler encrypted travel as they are;
// a plain value is encrypted here with the session key, in the form the proxy settings give.
long setEncryptedCredential(CStartParameters& message, Credential which, const unsigned char* encrypted,
                            std::uint16_t encryptedLength, const std::string& plain)
{
    using Setter = long (CStartParameters::*)(unsigned int, const unsigned char*);
    // The user setter and its name are the default; Password and Authority switch both, so a log
    // line always names the setter that was used.
    Setter setter = &CStartParameters::SetProxyEnUser;
    const char* name = "CStartParameters::SetProxyEnUser";
    if (which == Credential::Password) {
        setter = &CStartParameters::SetProxyEnPswd;
        name = "CStartParameters::SetProxyEnPswd";
    } else if (which == Credential::Authority) {
        setter = &CStartParameters::SetProxyEnAuthority;
        name = "CStartParameters::SetProxyEnAuthority";
    }
    // Bytes the filler already encrypted take precedence: when their length is nonzero the plain
    // value is ignored.
    if (encryptedLength != 0) {
        const long rc = (message.*setter)(encryptedLength, encrypted);
        if (rc != 0) VX_LOG_RC('E', name, rc);
        return rc;
    }
    // With neither form present nothing is written and 0 is returned, so the attribute is simply
    // absent from the message.
    if (plain.empty()) return 0;

    // A temporary proxy holder exists only to produce the encrypted form of the plain value; its
    // bytes are used before it goes out of scope at return.
    ProxyIfc holder(ProxyType_Basic, false);
    // Without data protection the plain value is refused outright, so a credential never leaves in
    // plain form.
    if (!holder.hasDataProtection()) {
        VX_LOG_RC_MSG('E', "CDataCrypt::CreateDataCrypt", OBFUSCATIONMGR_ERROR_NULL_POINTER,
                      "proxy credentials are not sent without encryption");
        return OBFUSCATIONMGR_ERROR_NULL_POINTER;
    }
    long rc = 0;
    unsigned int length = 0;
    const unsigned char* bytes = nullptr;
    switch (which) {
    case Credential::User:
        rc = holder.setProxyUser(plain);
        bytes = holder.getEncryptedProxyUser(length);
        break;
    case Credential::Password:
        rc = holder.setProxyPswd(plain);
        bytes = holder.getEncryptedProxyPswd(length);
        break;
    case Credential::Authority:
        rc = holder.setProxyAuthority(plain);
        bytes = holder.getEncryptedProxyAuthority(length);
        break;
    }
    // A setter that succeeds but yields no bytes counts as a failure, so an empty encrypted
    // attribute is never written.
    if (rc == 0 && (bytes == nullptr || length == 0)) rc = GLOBAL_ERROR_UNEXPECTED;
    if (rc != 0) {
        VX_LOG_RC('E', "ProxyIfc::setEncrypted", rc);
        return rc;
    }
    rc = (message.*setter)(length, bytes);
    if (rc != 0) VX_LOG_RC('E', name, rc);
    return rc;
}

}  // namespace

// A failed token-decode event is logged and left null, and rc is reset so the link's own result is
// judged apart; decodeSSOToken later reports the null event.
AgentIfc::AgentIfc(IClientIfcBase* owner) : m_owner(owner)
{
    long rc = 0;
    m_tokenDecodeEvent = std::make_unique<CCEvent>(rc, -1, CCEvent::EVENT_HANDLE_NONE, nullptr);
    if (rc != 0) {
        VX_LOG_RC('E', "CCEvent::CCEvent", rc);
        m_tokenDecodeEvent.reset();
        rc = 0;
    }
    // A failed link construction is only logged; the object is built anyway and the IPC thread
    // receives the link's raw pointer.
    m_apiIpc = std::make_unique<ApiIpc>(rc, this, isOperatingMode(OM_FIPS));
    if (rc != 0) VX_LOG_RC('E', "ApiIpc::ApiIpc", rc);
    m_ipcThread = std::make_unique<ApiThread>(m_apiIpc.get());
}

// Teardown order matters: the IPC thread is joined and destroyed before the attach event and the
// link it uses are destroyed.
AgentIfc::~AgentIfc()
{
    AgentDetach();
    m_ipcThread.reset();
    deleteAttachEvent();
    m_apiIpc.reset();
}

bool AgentIfc::AgentAttach(bool fullCapabilities, bool management)
{
    // Cleared first so that a true left over from an earlier attach cannot count; only the IPC
    // thread sets it back during this attach.
    setConnectedToAgent(false);
    m_guiMode.store(isOperatingMode(OM_GUI));
    const bool startBeforeLogon = isOperatingMode(OM_START_BEFORE_LOGON);
    // GUI mode gives "gui", otherwise command-line mode gives "cli", and anything else gives
    // "mgmt".
    const char* name = m_guiMode.load() ? ms_GUI : (isOperatingMode(OM_COMMAND_LINE) ? ms_CLI : ms_MGMT);
    VX_LOG_INFO("Performing attach to VPN Agent IPC with app name '%s', requesting '%s' capabilities and operating "
                "modes '%s'",
                name, fullCapabilities ? "full" : (management ? "management" : "diminished"),
                startBeforeLogon ? "SBL" : "none");
    m_apiIpc->initialize(name, fullCapabilities, management, startBeforeLogon ? 1 : 0);

    // The event must exist before the thread starts, or an early signal from the IPC thread would
    // find nothing to set.
    const long rc = createAttachEvent();
    if (rc != 0) {
        VX_LOG_RC('E', "AgentIfc::createAttachEvent", rc);
        return false;
    }
    // Only the pointer is taken under the lock; the wait below runs without it, so
    // activateAttachEvent can take the lock and set the event.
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
    // Waits without a time limit; the answer is the connected flag that the IPC thread set, not
    // the wait's own result.
    const long waitRc = attachEvent->WaitEvent(0xFFFFFFFFU, false);
    if (waitRc != 0) VX_LOG_RC('E', "CCEvent::WaitEvent", waitRc);
    deleteAttachEvent();
    return isConnectedToAgent();
}

void AgentIfc::AgentDetach()
{
    setConnectedToAgent(false);
    // Guarded because the link can be absent after a failed construction, and this also runs from
    // the destructor.
    if (m_apiIpc) m_apiIpc->setTerminating(true);
    // Joined whenever it was started and not yet joined: a thread that has not set its running
    // flag yet, or has just cleared it, still uses the link this object is about to destroy.
    if (m_ipcThread && m_ipcThread->IsJoinable()) m_ipcThread->JoinThread();
}

long AgentIfc::createAttachEvent()
{
    // Replaces any earlier attach event with a fresh one; on failure the event stays null and rc
    // is returned.
    std::lock_guard<CManualLock> guard(m_attachEventLock);
    long rc = 0;
    m_attachEvent = std::make_unique<CCEvent>(rc, -1, CCEvent::EVENT_HANDLE_NONE, nullptr);
    if (rc != 0) {
        VX_LOG_RC('E', "CCEvent::CCEvent", rc);
        m_attachEvent.reset();
    }
    return rc;
}

void AgentIfc::activateAttachEvent()
{
    std::lock_guard<CManualLock> guard(m_attachEventLock);
    // Does nothing once the event has been deleted or failed to be created.
    if (m_attachEvent) (void)m_attachEvent->SetEvent();
}

void AgentIfc::deleteAttachEvent()
{
    std::lock_guard<CManualLock> guard(m_attachEventLock);
    m_attachEvent.reset();
}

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

void AgentIfc::setState(STATE state, VPNCON_SUBSTATE substate, bool initial)
{
    // The owner's previous state is read before the record changes, so the owner receives both the
    // old and the new state.
    const VPNState previous = m_owner->getCurrentVPNState();
    setCurrentState(state);
    setCurrentSubState(substate);
    // The record keeps AUTHENTICATING; the application never sees it.
    if (state == STATE_AUTHENTICATING) return;
    VX_LOG_VERBOSE(CUST_LOG_VPN_STATE, CUST_LOG_LEVEL_3, "Forwarding Agent state '%s' to application",
                   getStateText(state, substate, m_owner->getCurrentNetEnvState()).c_str());
    // STATE values below AUTHENTICATING are reused as VPNState numbers unchanged; any higher value
    // becomes VPNSTATE_UNKNOWN.
    const VPNState vpnState =
        static_cast<unsigned int>(state) < STATE_AUTHENTICATING ? static_cast<VPNState>(state) : VPNSTATE_UNKNOWN;
    const VPNSubState vpnSubState = convertToVPNSubState(substate);
    // The initial state goes through initState; every later change goes through setState.
    if (initial)
        m_owner->initState(vpnState, previous, vpnSubState);
    else
        m_owner->setState(vpnState, previous, vpnSubState, true, false);
    // Reaching connected or disconnected ends the connection manager's wait for tunnel initiation.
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

void AgentIfc::setCurrentSubState(VPNCON_SUBSTATE substate)
{
    std::lock_guard<CManualLock> guard(m_stateLock);
    // The previous substate is saved on every set, even when the new value equals the current one.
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

void AgentIfc::setMgmtTunState(STATE state, VPNCON_SUBSTATE substate)
{
    std::lock_guard<CManualLock> guard(m_stateLock);
    // The management tunnel keeps its own state pair, separate from the main tunnel's.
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

VPNState AgentIfc::convertToVPNState(STATE state)
{
    // AUTHENTICATING counts as disconnected for whoever asks for the state meanwhile.
    static constexpr VPNState TABLE[] = {VPNSTATE_CONNECTING,    VPNSTATE_CONNECTED,    VPNSTATE_RECONNECTING,
                                         VPNSTATE_DISCONNECTING, VPNSTATE_DISCONNECTED, VPNSTATE_PAUSING,
                                         VPNSTATE_PAUSED,        VPNSTATE_DISCONNECTED};
    // The table is indexed by the STATE value: index 7 maps to DISCONNECTED, and any value beyond
    // the eight entries maps to UNKNOWN.
    const auto index = static_cast<unsigned int>(state);
    return index < std::size(TABLE) ? TABLE[index] : VPNSTATE_UNKNOWN;
}

VPNSubState AgentIfc::convertToVPNSubState(VPNCON_SUBSTATE substate)
{
    const auto bits = static_cast<std::uint32_t>(substate);
    // Only values with exactly one bit set, up to 512, pass through: 8 stays 8, while 12 (two
    // bits), 1024 and 0 all become NORMAL.
    const bool singleKnownBit = bits != 0 && (bits & (bits - 1)) == 0 && bits <= 512;
    return singleKnownBit ? static_cast<VPNSubState>(bits) : VPNSUBSTATE_NORMAL;
}

std::string AgentIfc::getStateText(STATE state, VPNCON_SUBSTATE substate, NETENV_STATE netEnv)
{
    std::string english;
    switch (state) {
    case STATE_CONNECTING: english = "Connecting"; break;
    case STATE_CONNECTED:
    case STATE_RECONNECTING:
        // Connected and reconnecting take the owner's wording, which can depend on the substate
        // and the network environment.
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
    // Every state text goes through the message catalog, and the translated form is what is
    // returned.
    MsgCatalog::getMessage(english.c_str(), translated);
    return translated;
}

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

bool AgentIfc::isTunnelActive()
{
    const STATE state = getCurrentState();
    // UNDEFINED counts as inactive along with disconnecting and disconnected; AUTHENTICATING
    // counts as active.
    return state != STATE_DISCONNECTING && state != STATE_DISCONNECTED && state != STATE_UNDEFINED;
}

bool AgentIfc::disconnect()
{
    // A command is sent only from an active state; otherwise the call returns true, since there is
    // nothing to disconnect.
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

void AgentIfc::resetStats()
{
    // With no active tunnel there are no statistics to reset, so nothing is sent.
    if (!isTunnelActive()) return;
    if (!m_apiIpc->sendCommand(IPC_MESSAGE_ID::CMD_RESETSTATS)) VX_LOG_ERROR("Statistics reset request failed.");
}

void AgentIfc::deliverStats(VPNStats& stats)
{
    // Statistics reach the owner only while delivery is enabled; otherwise they are dropped.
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

void AgentIfc::hintAfterNotice()
{
    // Only the GUI is shown the window: while disconnecting, or once disconnected with no connect
    // request still active.
    if (!m_guiMode.load()) return;
    const STATE state = getCurrentState();
    if (state == STATE_DISCONNECTING || (state == STATE_DISCONNECTED && !m_owner->isConnectRequestActive()))
        m_owner->setWMHint(WMHINT_SHOW, WMHINT_REASON_DISCONNECT);
}

void AgentIfc::sendFailureNotice(const std::string& text, WMHintReason reason)
{
    VX_LOG_WARNING("Sending failure notice '%s' to application", text.c_str());
    // A service that is not ready also marks the link as disconnected, before the disconnected
    // state is forwarded.
    if (reason == WMHINT_REASON_SERVICE_NOT_READY) setConnectedToAgent(false);
    setState(STATE_DISCONNECTED, VPNCON_SUBSTATE_NORMAL, false);
    m_owner->notice(text, MSGTYPE_INFO, false, false, false, false);
    if (m_guiMode.load()) m_owner->setWMHint(WMHINT_SHOW, reason);
}

void AgentIfc::sendDuplicateNotice()
{
    if (m_guiMode.load()) m_owner->setWMHint(WMHINT_HIDE, WMHINT_REASON_NONE);
}

void AgentIfc::sendOtherAppRegNotice(const std::string& appName, bool principal)
{
    // Reacts only when another GUI registers: this window hides if that GUI is principal and shows
    // otherwise.
    if (m_guiMode.load() && appName == ms_GUI)
        m_owner->setWMHint(principal ? WMHINT_HIDE : WMHINT_SHOW, WMHINT_REASON_NONE);
}

void AgentIfc::exitNotice(const std::string& text, int code) { m_owner->ExitNotice(text, code); }

bool AgentIfc::suppressConnectionErrorPopups() { return m_owner->suppressConnectionErrorPopups(); }

bool AgentIfc::suppressTerminateErrorPopup(int reason)
{
    // Only reason code 7 suppresses the popup; the decision is logged either way.
    const bool suppress = reason == 7;
    VX_LOG_INFO("AgentIfc :: suppressTerminateErrorPopup[%i]. - [%s]", reason, suppress ? "YES" : "NO");
    return suppress;
}

void AgentIfc::sendServiceStatus(const VpnApprovalStatus& status) { m_owner->setServiceStatus(status); }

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

bool AgentIfc::saveGlobalPreferences()
{
    const bool requested = m_apiIpc->requestPreferenceUpdate();
    // A failed request is both logged and shown to the user as an error notice; the file itself is
    // saved by the agent.
    if (!requested) {
        VX_LOG_ERROR("Error requesting the agent to update global preferences.");
        m_owner->notice(UITranslator::Translate(UITranslator::ErrorSavingPreferences), MSGTYPE_ERROR, false, false,
                        false, false);
    }
    return requested;
}

long AgentIfc::SendIpcMessageToAgent(CIpcMessage& message) { return m_apiIpc->SendIpcMessageToAgent(message); }

bool AgentIfc::postToIpcThread(std::function<void()> work, std::function<void()> onDropped)
{
    // False when there is no link or when the link refuses the work; onDropped goes with the work
    // to the link.
    return m_apiIpc != nullptr && m_apiIpc->postWork(std::move(work), std::move(onDropped));
}

bool AgentIfc::isIpcThread() const { return m_apiIpc != nullptr && m_apiIpc->isIpcThread(); }

long AgentIfc::forwardIPCMessage(CIpcMessage* message)
{
    // The owner's boolean becomes 0 or GLOBAL_ERROR_UNEXPECTED.
    return m_owner->handleIpcMessage(message) ? 0 : GLOBAL_ERROR_UNEXPECTED;
}

void AgentIfc::SetConnectionFailure(CONNECT_FAILURE_REASON reason)
{
    {
        std::lock_guard<CManualLock> guard(m_connectionLock);
        m_connectionFailure = reason;
    }
    VX_LOG_VERBOSE(CUST_LOG_VPN_API, CUST_LOG_LEVEL_1, "failure reason '%d'", static_cast<int>(reason));
}

CONNECT_FAILURE_REASON AgentIfc::GetConnectionFailure(bool clear)
{
    std::lock_guard<CManualLock> guard(m_connectionLock);
    // Reading and clearing happen under one hold, so a reason set in between is neither lost nor
    // cleared unread.
    const CONNECT_FAILURE_REASON reason = m_connectionFailure;
    if (clear) m_connectionFailure = CONNECT_FAILURE_REASON_NONE;
    return reason;
}

long AgentIfc::SendStartParams(const START_PARAMS& params)
{
    long rc = 0;
    // Steps run in a fixed order and stop at the first failure; optional text fields are skipped
    // when empty, while the rest are always written.
    CStartParameters message(rc, IIpcResponseCB::AsIncomingMessage());
    if (stepFailed(rc, "CStartParameters")) return rc;

    if (stepFailed(rc = message.SetProfileName(params.profileName), "CStartParameters::SetProfileName")) return rc;
    if (stepFailed(rc = message.SetVpnType(params.vpnType), "CStartParameters::SetVpnType")) return rc;
    if (!params.cfgModules.empty() &&
        stepFailed(rc = message.SetCfgModules(params.cfgModules.c_str()), "CStartParameters::SetCfgModules"))
        return rc;
    if (!params.serverCertThumbprint.empty() &&
        stepFailed(rc = message.SetCfgServerCertTp(params.serverCertThumbprint.c_str()),
                   "CStartParameters::SetCfgServerCertTp"))
        return rc;
    if (!params.proxyString.empty() &&
        stepFailed(rc = message.SetProxyString(params.proxyString), "CStartParameters::SetProxyString"))
        return rc;
    if (!params.proxyHost.empty() &&
        stepFailed(rc = message.SetProxyHost(params.proxyHost), "CStartParameters::SetProxyHost"))
        return rc;
    if (!params.proxyPort.empty() &&
        stepFailed(rc = message.SetProxyPort(params.proxyPort), "CStartParameters::SetProxyPort"))
        return rc;
    if (!params.proxyRealm.empty() &&
        stepFailed(rc = message.SetProxyRealm(params.proxyRealm), "CStartParameters::SetProxyRealm"))
        return rc;
    // The proxy type is always written, even when no proxy host was given.
    if (stepFailed(rc = message.SetProxyType(params.proxyType), "CStartParameters::SetProxyType")) return rc;
    if (!params.proxyMessage.empty() &&
        stepFailed(rc = message.SetProxyMessage(params.proxyMessage), "CStartParameters::SetProxyMessage"))
        return rc;
    // The plain credential attributes are never written: a plain value goes out encrypted.
    if ((rc = setEncryptedCredential(message, Credential::User, params.encryptedProxyUser,
                                     params.encryptedProxyUserLength, params.proxyUser.str())) != 0)
        return rc;
    if ((rc = setEncryptedCredential(message, Credential::Password, params.encryptedProxyPassword,
                                     params.encryptedProxyPasswordLength, params.proxyPassword.str())) != 0)
        return rc;
    if ((rc = setEncryptedCredential(message, Credential::Authority, params.encryptedProxyAuthority,
                                     params.encryptedProxyAuthorityLength, params.proxyAuthority.str())) != 0)
        return rc;
    // The IKE identity and the authentication method are sent only for IPsec.
    if (params.vpnType == PROTOCOL_TYPE_IPSEC) {
        if (!params.ikeIdentity.empty() &&
            stepFailed(rc = message.SetIkeIdentity(params.ikeIdentity), "CStartParameters::SetIkeIdentity"))
            return rc;
        if (stepFailed(rc = message.SetAuthMethod(params.authMethod), "CStartParameters::SetAuthMethod")) return rc;
    }
    if (stepFailed(rc = message.SetSGURL(params.sgUrl.c_str()), "CStartParameters::SetSGURL")) return rc;
    if (stepFailed(rc = message.SetPrimarySGIPAddr(params.primarySgAddress.c_str()),
                   "CStartParameters::SetPrimarySGIPAddr"))
        return rc;
    if (stepFailed(rc = message.SetSecondarySGIPAddr(params.secondarySgAddress.c_str()),
                   "CStartParameters::SetSecondarySGIPAddr"))
        return rc;
    if (stepFailed(rc = message.SetSGCookie(params.sgCookie.c_str()), "CStartParameters::SetSGCookie")) return rc;
    if (stepFailed(rc = message.SetInvokedByCode(params.invokedByCode), "CStartParameters::SetInvokedByCode"))
        return rc;
    // The sending process's id travels as the initiator.
    const int pid = static_cast<int>(::getpid());
    if (stepFailed(rc = message.SetInitiatorPID(pid), "CStartParameters::SetInitiatorPID")) return rc;
    if (stepFailed(rc = message.SetGUIDesktop(GUI_DESKTOP), "CStartParameters::SetGUIDesktop")) return rc;
    // A description without certificate data means there is no certificate: left out.
    rc = message.SetCertificateInfo(params.certificateInfo);
    // CERTIFICATEINFO_ERROR_NO_DATA is neither logged nor returned; the next step overwrites rc.
    if (rc != CERTIFICATEINFO_ERROR_NO_DATA && stepFailed(rc, "CStartParameters::SetCertificateInfo")) return rc;
    rc = message.SetAggAuthCertificateInfo(params.aggAuthCertificateInfo);
    if (rc != CERTIFICATEINFO_ERROR_NO_DATA && stepFailed(rc, "CStartParameters::SetAggAuthCertificateInfo"))
        return rc;
    if (stepFailed(rc = message.SetSGFriendlyHostName(params.sgFriendlyHostName),
                   "CStartParameters::SetSGFriendlyHostName"))
        return rc;

    bool queued = false;
    {
        // Queued under the static lock so it cannot interleave with a connect-interface exchange
        // on another thread.
        std::lock_guard<CManualLock> guard(sm_SendAgentConnectLock);
        queued = m_apiIpc->sendStartParams(message);
    }
    if (!queued) {
        VX_LOG_ERROR("Failed to send start parameters.");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}

void AgentIfc::ClearStartParams(START_PARAMS& params)
{
    params.profileName.clear();
    params.sgUrl.clear();
    params.primarySgAddress.clear();
    params.secondarySgAddress.clear();
    params.invokedByCode.clear();
    params.ikeIdentity.clear();
    params.cfgModules.clear();
    params.serverCertThumbprint.clear();
    params.proxyString.clear();
    params.proxyHost.clear();
    params.proxyPort.clear();
    params.proxyRealm.clear();
    params.proxyMessage.clear();
    params.vpnType = PROTOCOL_TYPE_UNKNOWN;
    params.authMethod = USER_AUTH_METHOD_UNKNOWN;
    // Every credential is overwritten before it is let go, not only the cookie.
    SecureString<std::string>::Reset(params.sgCookie);
    SecureString<std::string>::Reset(params.proxyUser);
    SecureString<std::string>::Reset(params.proxyPassword);
    SecureString<std::string>::Reset(params.proxyAuthority);
    params.proxyType = 0;
    // Only the pointers and lengths are reset here; the bytes they pointed to are not touched.
    params.encryptedProxyUser = nullptr;
    params.encryptedProxyUserLength = 0;
    params.encryptedProxyPassword = nullptr;
    params.encryptedProxyPasswordLength = 0;
    params.encryptedProxyAuthority = nullptr;
    params.encryptedProxyAuthorityLength = 0;
    params.certificateInfo.Clear();
    params.aggAuthCertificateInfo.Clear();
}

void AgentIfc::setProxy(const ProxyIfc* proxy)
{
    // The copy is made before the lock is taken; a null proxy clears the stored one.
    std::unique_ptr<ProxyIfc> copy = proxy != nullptr ? std::make_unique<ProxyIfc>(*proxy) : nullptr;
    std::lock_guard<CManualLock> guard(m_connectionLock);
    m_storedProxy = std::move(copy);
}

std::unique_ptr<ProxyIfc> AgentIfc::copyStoredProxy()
{
    std::lock_guard<CManualLock> guard(m_connectionLock);
    // Returns an independent copy, so the caller can use it without the lock.
    return m_storedProxy ? std::make_unique<ProxyIfc>(*m_storedProxy) : nullptr;
}

bool AgentIfc::sendProxyPrompts(ConnectPromptInfo& prompt)
{
    // When the service is not ready the prompt is not passed on; the pending flag stays set and
    // false is returned.
    if (!m_owner->isVPNServiceReady()) {
        m_agentRequestPending.store(true);
        return false;
    }
    m_agentRequestPending.store(false);
    m_owner->setUserPrompt(prompt);
    // True unless the flag was set again while the owner was handling the prompt.
    return !m_agentRequestPending.load();
}

void AgentIfc::sendResponse(ConnectPromptInfo& prompt)
{
    // Only proxy prompts are answered; the answers are copied into the stored proxy, and the
    // stored proxy is then dropped.
    if (prompt.getConnectPromptType() != ConnectPrompt_Proxy) return;
    {
        std::lock_guard<CManualLock> guard(m_connectionLock);
        if (m_storedProxy) m_storedProxy->transferFromConnectPromptInfo(prompt);
    }
    m_apiIpc->processProxyAuth();
    setProxy(nullptr);
}

void AgentIfc::requestConnect()
{
    // The request stays pending when the service is not ready, when selection still blocks it, or
    // when the state is not disconnected.
    setConnectRequestPending(true);
    if (!m_owner->isVPNServiceReady()) {
        VX_LOG_INFO("The agent requested a connection but service isn't ready.");
        return;
    }
    // Waits while headend selection is on, has not run yet, and its results may be cached.
    if (isOperatingMode(OM_HEADEND_SELECTION) && !m_owner->isAHSHasRun() &&
        !m_owner->IsAHSCachingRestricted()) {
        VX_LOG_INFO("The agent requested a connection but YBT is running.");
        return;
    }
    if (getCurrentState() != STATE_DISCONNECTED) return;
    if (!m_owner->connect(m_owner->getDefaultHostName(), 0)) VX_LOG_RC('E', "ClientIfc::connect", 0);
    // Cleared even when connect fails; that failure is only logged.
    setConnectRequestPending(false);
}

void AgentIfc::setConnectRequestPending(bool pending)
{
    std::lock_guard<CManualLock> guard(m_connectionLock);
    m_connectRequestPending = pending;
}

bool AgentIfc::isConnectRequestPending()
{
    std::lock_guard<CManualLock> guard(m_connectionLock);
    return m_connectRequestPending;
}

long AgentIfc::sendPreTunnelNotification(CNotifyAgentPreTunnelTlv& notification)
{
    // The connection lock stays held while the owner is asked for the tunnel scope and the message
    // is queued.
    std::lock_guard<CManualLock> guard(m_connectionLock);
    long rc = notification.SetVpnTunnelScope(m_owner->getVpnTunnelScope());
    if (rc != 0) {
        VX_LOG_RC('E', "CNotifyAgentPreTunnelTlv::SetVpnTunnelScope", rc);
        return rc;
    }
    rc = m_apiIpc->sendPreTunnelNotification(notification);
    if (rc != 0) {
        VX_LOG_RC('E', "ApiIpc::sendPreTunnelNotification", rc);
        return rc;
    }
    return 0;
}

long AgentIfc::notifyAgentOfConnectHost(const std::string& host, const std::string& profile,
                                        const std::string& protocol, bool determineProxy)
{
    long rc = 0;
    // The event is created once and reused; a failed creation leaves it null, so the next call
    // tries again.
    if (!m_connectNotifyEvent) {
        m_connectNotifyEvent = std::make_unique<CCEvent>(rc, -1, CCEvent::EVENT_HANDLE_NONE, nullptr);
        if (rc != 0) {
            VX_LOG_RC('E', "CCEvent", rc);
            m_connectNotifyEvent.reset();
            return rc;
        }
    }
    // Reset before the request goes out, so a signal left from an earlier round cannot end this
    // wait.
    if ((rc = m_connectNotifyEvent->ResetEvent()) != 0) {
        VX_LOG_RC('E', "CCEvent::ResetEvent", rc);
        return rc;
    }
    if ((rc = buildAgentConnectNotifyRequestTLV(host, profile, protocol, determineProxy)) != 0) {
        VX_LOG_RC('E', "AgentIfc::buildAgentConnectNotifyRequestTLV", rc);
        return rc;
    }
    // Marked pending before sending, so an answer that arrives at once is still accepted; this
    // also clears the abandoned flag.
    setAgentConnectNotifyResponsePending(true);
    VX_LOG_VERBOSE(CUST_LOG_VPN_API, CUST_LOG_LEVEL_3, "CNotifyAgentPreTunnelTlv request message ID '%s'",
                   CStringUtils::IpcMessageIdToString(IPC_MESSAGE_ID::NAPT_CONNECT_HOST, false).c_str());
    {
        // The stored request is queued under the connection lock that also guards its
        // replacement; sendPreTunnelNotification takes it again (the lock counts holds).
        std::lock_guard<CManualLock> guard(m_connectionLock);
        // GLOBAL_ERROR_NULL_POINTER when no request is stored.
        rc = m_connectNotifyRequest ? sendPreTunnelNotification(*m_connectNotifyRequest) : GLOBAL_ERROR_NULL_POINTER;
    }
    if (rc != 0) {
        setAgentConnectNotifyResponsePending(false);
        VX_LOG_RC('E', "AgentIfc::sendPreTunnelNotification", rc);
        return rc;
    }
    // Waits 60 s before scaling; pending is cleared right after, so an answer arriving later is
    // ignored.
    rc = m_connectNotifyEvent->WaitEvent(waitMs(CONNECT_NOTIFY_WAIT_MS), false);
    setAgentConnectNotifyResponsePending(false);
    if (rc != 0) {
        VX_LOG_RC('E', "CCEvent::WaitEvent", rc);
        return rc;
    }
    std::lock_guard<CManualLock> guard(m_connectionLock);
    // A wake caused by link loss rather than an answer surfaces as
    // CONNECTMGR_ERROR_NO_RESPONSE_FROM_AGENT.
    if (m_connectNotifyAbandoned) {
        VX_LOG_ERROR("The link to the agent closed before its answer to the connect-host notification");
        return CONNECTMGR_ERROR_NO_RESPONSE_FROM_AGENT;
    }
    return 0;
}

long AgentIfc::buildAgentConnectNotifyRequestTLV(const std::string& host, const std::string& profile,
                                                 const std::string& protocol, bool determineProxy)
{
    long rc = 0;
    auto request = std::make_unique<CNotifyAgentPreTunnelTlv>(rc, IPC_MESSAGE_ID::NAPT_CONNECT_HOST,
                                                              IIpcResponseCB::AsIncomingMessage());
    // Tracks the step in progress, so the single log line names the first setter that failed.
    const char* failed = "CNotifyAgentPreTunnelTlv::CNotifyAgentPreTunnelTlv";
    if (rc == 0) {
        failed = "CNotifyAgentPreTunnelTlv::SetHostAddress";
        rc = request->SetHostAddress(host);
    }
    if (rc == 0) {
        failed = "CNotifyAgentPreTunnelTlv::SetProfileName";
        rc = request->SetProfileName(profile);
    }
    if (rc == 0) {
        failed = "CNotifyAgentPreTunnelTlv::SetHostProtocol";
        rc = request->SetHostProtocol(protocol);
    }
    if (rc == 0) {
        failed = "CNotifyAgentPreTunnelTlv::SetUIProcessPID";
        rc = request->SetUIProcessPID(CProcessApi::GetCurrentProcessId());
    }
    if (rc == 0) {
        failed = "CNotifyAgentPreTunnelTlv::SetDetermineProxy";
        rc = request->SetDetermineProxy(determineProxy);
    }
    if (rc != 0) {
        VX_LOG_RC('E', failed, rc);
        return rc;
    }
    // The stored request is replaced only once every field is set; after a failure the previous
    // request stays.
    std::lock_guard<CManualLock> guard(m_connectionLock);
    m_connectNotifyRequest = std::move(request);
    return 0;
}

void AgentIfc::activateAgentConnectNotifyResponseEvent(const CNotifyAgentPreTunnelTlv& answer)
{
    AGENT_NOTIFY_CONNECT_RESPONSE record;
    // The answer is parsed before any lock is taken; one that does not parse is logged and dropped
    // without waking anyone.
    long rc = processAgentConnectNotifyResponseTLV(answer, record);
    if (rc != 0) {
        VX_LOG_RC('E', "AgentIfc::processAgentConnectNotifyResponseTLV", rc);
        return;
    }
    bool wake = false;
    {
        std::lock_guard<CManualLock> guard(m_connectionLock);
        if (!m_connectNotifyResponsePending) {
            VX_LOG_INFO("Received a connect response from agent when the api is not actively waiting for a response.");
            return;
        }
        bool matches = false;
        // Answers are matched to the latest request by host, so an answer to a superseded request
        // does not end the wait.
        rc = isNotifyAgentResponseMatchingRequest(record.hostAddress, matches);
        if (rc != 0) {
            VX_LOG_RC('E', "AgentIfc::isNotifyAgentResponseMatchingRequest", rc);
            // When matching fails the response is reset and the waiter is still woken, so it finds
            // an invalid record.
            m_connectNotifyResponse.Reset();
            wake = true;
        } else if (matches) {
            m_connectNotifyResponse = std::move(record);
            wake = true;
        } else {
            // On a mismatch the waiter keeps waiting for its own answer or the timeout.
            VX_LOG_INFO("Ignoring connect activation as response from agent do not match the latest request.");
        }
    }
    // The event is set after the lock is released.
    if (wake && m_connectNotifyEvent) (void)m_connectNotifyEvent->SetEvent();
}

long AgentIfc::isNotifyAgentResponseMatchingRequest(const std::string& host, bool& matches)
{
    // Stays false on every error path.
    matches = false;
    std::lock_guard<CManualLock> guard(m_connectionLock);
    if (!m_connectNotifyRequest) {
        VX_LOG_ERROR("AgentConnectNotify request TLV unavailable.");
        return GLOBAL_ERROR_NULL_POINTER;
    }
    std::string requested;
    const long rc = m_connectNotifyRequest->GetHostAddress(requested);
    if (rc != 0) {
        VX_LOG_RC('E', "CNotifyAgentPreTunnelTlv::GetHostAddress", rc);
        return rc;
    }
    matches = requested == host;
    return 0;
}

namespace {

// An optional attribute of the connect-host answer: absence is logged at importance (or not at
// all with 0) and skipped; any other failure ends the read.
long readOptional(long rc, const char* getter, char importance)
{
    // An absent attribute is logged at the given importance (0 logs nothing) and counts as
    // success; any other failure ends the read.
    if (rc == TLV_ERROR_NO_ATTRIBUTE) {
        if (importance != 0) VX_LOG_RC(importance, getter, rc);
        return 0;
    }
    if (rc != 0) VX_LOG_RC('E', getter, rc);
    return rc;
}

long readMandatory(long rc, const char* getter)
{
    if (rc != 0) VX_LOG_RC('E', getter, rc);
    return rc;
}

}  // namespace

long AgentIfc::processAgentConnectNotifyResponseTLV(const CNotifyAgentPreTunnelTlv& answer,
                                                    AGENT_NOTIFY_CONNECT_RESPONSE& record)
{
    // Reset first, so nothing from an earlier answer lingers and valid stays false unless every
    // read succeeds.
    record.Reset();
    long rc = 0;
    // Each || stops at the first nonzero result, and rc keeps that code.
    if ((rc = readMandatory(answer.GetHostAddress(record.hostAddress), "CNotifyAgentPreTunnelTlv::GetProfileHostAddress")) ||
        (rc = readMandatory(answer.GetProxyString(record.proxyString), "CNotifyAgentPreTunnelTlv::GetProxyString")) ||
        (rc = readMandatory(answer.GetHostRequiresProxyWithAlwaysOn(record.hostRequiresProxyWithAlwaysOn),
                            "CNotifyAgentPreTunnelTlv::GetHostRequiresProxyWithAlwaysOn")) ||
        (rc = readMandatory(answer.GetHostMightRequireProxyWithAlwaysOn(record.hostMightRequireProxyWithAlwaysOn),
                            "CNotifyAgentPreTunnelTlv::GetHostMightRequireProxyWithAlwaysOn")) ||
        (rc = readMandatory(answer.GetConnectContinue(record.connectContinue),
                            "CNotifyAgentPreTunnelTlv::GetConnectContinue")))
        return rc;
    if ((rc = readOptional(answer.GetPlatformVersion(record.platformVersion),
                           "CNotifyAgentPreTunnelTlv::GetPlatformVersion", 'I')) ||
        (rc = readOptional(answer.GetDeviceType(record.deviceType), "CNotifyAgentPreTunnelTlv::GetDeviceType", 'I')) ||
        (rc = readOptional(answer.GetDeviceUniqueID(record.deviceUniqueId),
                           "CNotifyAgentPreTunnelTlv::GetDeviceUniqueID", 'I')) ||
        (rc = readOptional(answer.GetDeviceGlobalUniqueID(record.deviceGlobalUniqueId),
                           "CNotifyAgentPreTunnelTlv::GetDeviceGlobalUniqueID", 'I')) ||
        (rc = readOptional(answer.GetDeviceName(record.deviceName), "CNotifyAgentPreTunnelTlv::GetDeviceName", 'W')) ||
        (rc = readOptional(answer.GetMacAddresses(record.macAddresses), "CNotifyAgentPreTunnelTlv::GetMacAddresses",
                           'I')) ||
        (rc = readOptional(answer.GetStrapPublicKey(record.strapPublicKey),
                           "CNotifyAgentPreTunnelTlv::GetStrapPublicKey", 0)) ||
        (rc = readOptional(answer.GetStrapDHPublicKey(record.strapDhPublicKey),
                           "CNotifyAgentPreTunnelTlv::GetStrapDHPublicKey", 0)))
        return rc;
    VX_LOG_VERBOSE(CUST_LOG_VPN_STRAP, CUST_LOG_LEVEL_1, "Got new public key '%s' from VPN Agent",
                   LogSafeText::Escape(record.strapPublicKey).c_str());
    // Continuing requires the primary address, while the secondary is optional and cleared when
    // absent; stopping requires the stop reason instead.
    if (record.connectContinue) {
        rc = answer.GetPrimaryHostIPAddress(record.primaryHostAddress);
        if (rc != 0) {
            VX_LOG_RC_MSG('E', "CNotifyAgentPreTunnelTlv::GetPrimaryHostIPAddress", rc,
                          "primary address not available");
            return rc;
        }
        rc = answer.GetSecondaryHostIPAddress(record.secondaryHostAddress);
        if (rc == TLV_ERROR_NO_ATTRIBUTE) {
            record.secondaryHostAddress.clear();
        } else if (rc != 0) {
            VX_LOG_RC('E', "CNotifyAgentPreTunnelTlv::GetSecondaryHostIPAddress", rc);
            return rc;
        }
    } else if ((rc = readMandatory(answer.GetConnectStopReason(record.stopReason),
                                   "CNotifyAgentPreTunnelTlv::GetConnectStopReason")) != 0) {
        return rc;
    }
    record.valid = true;
    return 0;
}

void AgentIfc::setAgentConnectNotifyResponsePending(bool pending)
{
    std::lock_guard<CManualLock> guard(m_connectionLock);
    m_connectNotifyResponsePending = pending;
    // A new request clears the abandoned mark, so a past link loss cannot fail it.
    if (pending) m_connectNotifyAbandoned = false;
}

AgentIfc::AGENT_NOTIFY_CONNECT_RESPONSE AgentIfc::getAgentConnectNotifyResponse()
{
    std::lock_guard<CManualLock> guard(m_connectionLock);
    // Returns a copy taken under the lock.
    return m_connectNotifyResponse;
}

void AgentIfc::setConnectIfcData(const ConnectIfcData& data)
{
    m_connectIfcData = std::make_unique<ConnectIfcData>(data);
}

long AgentIfc::sendAgentConnectIfcRequest(AgentConnectRequestType type)
{
    // The whole exchange, wait included, runs under the static lock; a request made while another
    // is still pending is refused.
    std::lock_guard<CManualLock> guard(sm_SendAgentConnectLock);
    if (m_connectResponsePending.load()) {
        VX_LOG_RC('E', "AgentIfc::sendAgentConnectIfcRequest", GLOBAL_ERROR_UNEXPECTED);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    long rc = 0;
    if (!m_connectResponseEvent) {
        m_connectResponseEvent = std::make_unique<CCEvent>(rc, -1, CCEvent::EVENT_HANDLE_NONE, nullptr);
        if (rc != 0) {
            VX_LOG_RC('E', "CCEvent", rc);
            m_connectResponseEvent.reset();
            return rc;
        }
    }
    if ((rc = m_connectResponseEvent->ResetEvent()) != 0) {
        VX_LOG_RC('E', "CCEvent::ResetEvent", rc);
        return rc;
    }
    // The result is zeroed before pending is set, so only a result stored for this request counts.
    m_connectResponseResult.store(0);
    m_connectResponsePending.store(true);
    m_apiIpc->processAgentConnectIfcRequest(type);
    // Waits 60 s before scaling; a timeout is logged as a warning and its code is returned.
    rc = m_connectResponseEvent->WaitEvent(waitMs(CONNECT_IFC_WAIT_MS), false);
    if (rc != 0) VX_LOG_RC_MSG('W', "CCEvent::WaitEvent", rc, "Waiting for Agent timed out!");
    m_connectResponsePending.store(false);
    // An answer that could not be copied in full is that failure, not a success.
    return rc != 0 ? rc : m_connectResponseResult.load();
}

void AgentIfc::activateAgentConnectResponseEvent(long result)
{
    // An answer nobody waits for is still stored and signalled after the warning; the next request
    // resets both before it waits.
    if (!m_connectResponsePending.load())
        VX_LOG_RC_MSG('W', "AgentIfc::activateAgentConnectResponseEvent", GLOBAL_ERROR_UNEXPECTED,
                      "Unexpected IPC from Agent");
    m_connectResponseResult.store(result);
    if (m_connectResponseEvent) (void)m_connectResponseEvent->SetEvent();
}

long AgentIfc::decodeSSOToken(const std::string& encoded, std::string& decoded)
{
    {
        // Everything up to the send runs under the state lock, and the wait runs outside it so
        // onSSOTokenDecoded can take the lock.
        std::lock_guard<CManualLock> guard(m_stateLock);
        if (!m_tokenDecodeEvent) {
            VX_LOG_ERROR("Unexpected null decode event");
            return GLOBAL_ERROR_NULL_POINTER;
        }
        // A late answer to an earlier request must not pass for this one's.
        long rc = m_tokenDecodeEvent->ResetEvent();
        if (rc != 0) {
            VX_LOG_RC('E', "CCEvent::ResetEvent", rc);
            return rc;
        }
        // The token is wiped before the request and again after it is copied out, so it is not
        // kept between requests.
        SecureString<std::string>::Reset(m_decodedToken);
        CNotifyAgentPreTunnelTlv request(rc, IPC_MESSAGE_ID::NAPT_EXTERNAL_SSO_TOKEN,
                                         IIpcResponseCB::AsIncomingMessage());
        if (rc != 0) {
            VX_LOG_RC('E', "CNotifyAgentPreTunnelTlv", rc);
            return rc;
        }
        if ((rc = request.SetEncodedSSOToken(encoded)) != 0) {
            VX_LOG_RC('E', "CNotifyAgentPreTunnelTlv::SetEncodedSSOToken", rc);
            return rc;
        }
        VX_LOG_VERBOSE(CUST_LOG_VPN_API, CUST_LOG_LEVEL_3, "CNotifyAgentPreTunnelTlv request message ID '%s'",
                       CStringUtils::IpcMessageIdToString(IPC_MESSAGE_ID::NAPT_EXTERNAL_SSO_TOKEN, false).c_str());
        // Set before the send, so an answer that arrives at once is accepted.
        m_tokenDecodePending = true;
        if ((rc = sendPreTunnelNotification(request)) != 0) {
            m_tokenDecodePending = false;
            VX_LOG_RC('E', "AgentIfc::sendPreTunnelNotification", rc);
            return rc;
        }
    }
    // Waits 3 s before scaling.
    const long rc = m_tokenDecodeEvent->WaitEvent(waitMs(TOKEN_DECODE_WAIT_MS), false);
    std::lock_guard<CManualLock> guard(m_stateLock);
    m_tokenDecodePending = false;
    if (rc != 0) {
        VX_LOG_RC('E', "CCEvent::WaitEvent", rc);
        return rc;
    }
    decoded = m_decodedToken;
    SecureString<std::string>::Reset(m_decodedToken);
    // An empty token, which is what a wake after link loss leaves, is a failure.
    if (decoded.empty()) {
        VX_LOG_ERROR("Unexpected empty token");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    VX_LOG_VERBOSE(CUST_LOG_VPN_SAML, CUST_LOG_LEVEL_1, "token decoded");
    return 0;
}

void AgentIfc::onSSOTokenDecoded(const std::string& decoded)
{
    VX_LOG_VERBOSE(CUST_LOG_VPN_SAML, CUST_LOG_LEVEL_1, "onSSOTokenDecoded entry");
    std::lock_guard<CManualLock> guard(m_stateLock);
    // An answer that arrives with no decode waiting is dropped.
    if (!m_tokenDecodePending) {
        VX_LOG_WARNING("A decoded token arrived while no decode waits; ignored");
        return;
    }
    if (!m_tokenDecodeEvent) {
        VX_LOG_ERROR("Unexpected null decode event");
        return;
    }
    m_decodedToken = decoded;
    const long rc = m_tokenDecodeEvent->SetEvent(false);
    if (rc != 0) VX_LOG_RC('E', "CCEvent::SetEvent", rc);
}

void AgentIfc::onAgentLinkClosed(bool lost)
{
    // Said before any waiter wakes: a woken attempt fails at once and ends the request, and the
    // reason must come first.
    const bool attemptRunning = lost && m_owner->isConnectRequestActive();
    if (attemptRunning) {
        VX_LOG_WARNING("The link to the agent was lost during a connection attempt; the attempt ends");
        sendNotice("Lost connection to VPN service.", MSGTYPE_WARNING, false);
    }
    bool wakeNotify = false;
    {
        std::lock_guard<CManualLock> guard(m_connectionLock);
        // Wakes the connect-host waiter marked as abandoned, so it fails instead of reading an old
        // response.
        if (m_connectNotifyResponsePending) {
            m_connectNotifyAbandoned = true;
            wakeNotify = true;
        }
    }
    if (wakeNotify && m_connectNotifyEvent) (void)m_connectNotifyEvent->SetEvent();
    // The result is stored before the event is set, so the waiter returns the no-response code.
    if (m_connectResponsePending.load()) {
        m_connectResponseResult.store(CONNECTMGR_ERROR_NO_RESPONSE_FROM_AGENT);
        if (m_connectResponseEvent) (void)m_connectResponseEvent->SetEvent();
    }
    {
        // The waiter finds no decoded token and fails.
        std::lock_guard<CManualLock> guard(m_stateLock);
        if (m_tokenDecodePending && m_tokenDecodeEvent) (void)m_tokenDecodeEvent->SetEvent(false);
    }
    // The disconnected state comes last, after every waiter has been released.
    if (attemptRunning) setState(STATE_DISCONNECTED, VPNCON_SUBSTATE_NORMAL, false);
}

#ifdef VX_TEST_SEAMS
// Present only in test builds.
bool AgentIfc::hasStoredProxyForTest()
{
    std::lock_guard<CManualLock> guard(m_connectionLock);
    return m_storedProxy != nullptr;
}
#endif
