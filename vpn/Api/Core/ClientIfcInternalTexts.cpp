// ClientIfcInternal: the words the application shows for states, network conditions, captive
// portals and connect failures, and the notices and status prompts chosen on each state change.
// Part of the client API in vpn/Api/Core.
#include "Core/ClientIfcInternal.h"

#include "Agent/AgentIfc.h"
#include "Agent/ApiIpc.h"
#include "Core/EventMgr.h"
#include "Prefs/PreferenceBase.h"
#include "Prefs/PreferenceMgr.h"
#include "Public/PromptEntry.h"
#include "Core/StateTexts.h"
#include "i18n/MsgCatalog.h"
#include "i18n/MsgWithArg.h"
#include "i18n/UITranslator.h"

namespace {

// Looks the text up in the message catalog and returns the result in a new string.
std::string translated(const char* text)
{
    std::string out;
    MsgCatalog::getMessage(text, out);
    return out;
}

}  // namespace

std::string ClientIfcInternal::getStateText(VPNState state, VPNSubState subState, NETENV_STATE netEnv,
                                            const std::string& host)
{
    return StateTexts::getStateText(state, subState, netEnv, host);
}

// Not ready gives the text for an unknown state, normal sub-state and environment 0, with no host.
std::string ClientIfcInternal::getStateText()
{
    if (!m_eventMgr || m_eventMgr->isShutdown()) {
        VX_LOG_WARNING("Called when API service not ready");
        return getStateText(VPNSTATE_UNKNOWN, VPNSUBSTATE_NORMAL, NETENV_STATE(0), "");
    }
    return getStateText(getCurrentVPNState(), getCurrentVPNSubState(), getCurrentNetEnvState(), "");
}

std::string ClientIfcInternal::getNetEnvText(NETENV_STATE netEnv, bool shortForm)
{
    return StateTexts::getNetEnvText(netEnv, shortForm);
}

std::string ClientIfcInternal::getNetCtrlText(NETCTRL_STATE netCtrl) { return StateTexts::getNetCtrlText(netCtrl); }

// Any value above 2 is labelled Unknown; each label is translated.
std::string ClientIfcInternal::getNetTypeText(NETWORK_TYPE netType)
{
    switch (static_cast<std::uint32_t>(netType)) {
    case 0: return translated("Trusted");
    case 1: return translated("Untrusted");
    case 2: return translated("Undefined");
    default: return translated("Unknown");
    }
}

std::string ClientIfcInternal::getQuarantinedStatusText() { return StateTexts::getQuarantinedStatusText(); }

std::string ClientIfcInternal::getNetworkStatusSimpleText(NETENV_STATE netEnv, NETCTRL_STATE netCtrl)
{
    return StateTexts::getNetworkStatusSimpleText(netEnv, netCtrl);
}

// Returns an empty string when there is no manager or the read fails, logging at the given
// importance with name. Callers comparing against "Closed", "Connect" or the enabled value
// therefore treat an unreadable preference as not matching.
std::string ClientIfcInternal::preferenceOrEmpty(PreferenceId id, const char* name, char importance)
{
    std::string value;
    if (!m_preferenceMgr) return value;
    const long result = m_preferenceMgr->getPreferenceValue(id, value);
    if (result != 0) {
        CAppLog::LogReturnCode(__func__, __FILE__, __LINE__, importance, "PreferenceMgr::getPreferenceValue",
                               static_cast<unsigned int>(result), nullptr, "%s", name);
        value.clear();
    }
    return value;
}

// Checks run in order, and the first match wins. Connected while quarantined gives "Quarantined -
// " plus the quarantine status. Any state other than disconnected, or a disconnected state failing
// the combined restricted/always-on mode check, gets the plain state text. Only then do the
// network conditions below decide the text.
std::string ClientIfcInternal::getNetworkStatusText(VPNState state, VPNSubState subState, NETENV_STATE netEnv,
                                                    NETCTRL_STATE netCtrl)
{
    const std::string separator = translated(" - ");
    if (state == VPNSTATE_CONNECTED && isOperatingMode(OM_QUARANTINED))
        return translated("Quarantined") + separator + getQuarantinedStatusText();
    if (state != VPNSTATE_DISCONNECTED || !isOperatingMode(static_cast<OperatingMode>(OM_NETWORK_RESTRICTED | OM_ALWAYS_ON)))
        return getStateText(state, subState, netEnv, "");
    // For the two environment values the code treats as accessible in always-on mode: with
    // disconnect allowed or no failed connect request, it shows "VPN Connection Required" when
    // network control is 0, else the network-control text. Otherwise it shows, in turn, reaching
    // the server unless the failure policy is "Closed", then limited local access if last local
    // rules are enabled, and else denied.
    const bool accessible = netEnv == 32 || netEnv == 64;
    if (accessible && isOperatingMode(OM_ALWAYS_ON)) {
        if (isOperatingMode(OM_DISCONNECT_ALLOWED) || !cmConnectRequestFailed()) {
            if (getCurrentNetCtrlState() == 0) return translated("VPN Connection Required");
            return getNetCtrlText(netCtrl);
        }
        if (preferenceOrEmpty(ConnectFailurePolicy, "ConnectFailurePolicy", 'W') != "Closed")
            return translated("Trying to Reach VPN Server");
        if (preferenceOrEmpty(PreferenceId(36), "ApplyLastVPNLocalResourceRules", 'W') == PreferenceBase::PreferenceEnabled)
            return translated("Limited Local Access");
        return translated("Network Access: Denied");
    }
    // The "blocked" text needs both environment 8 and network type 0; every other case falls back
    // to the environment text.
    if (netEnv == 8 && getCurrentNetType() == 0) return translated("Network Access: Blocked");
    return getNetEnvText(netEnv, false);
}

// Writes the sentence for the new state into out and returns its type, which is MSGTYPE_INFO
// except in the captive-portal remediation branch, where it is MSGTYPE_WARNING. Some paths leave
// out untouched: reconnecting with sub-state 1 and an environment other than 1 or 2, and the
// suppressed-error branch.
MessageType ClientIfcInternal::getStateMessage(VPNState newState, VPNState previousState, VPNSubState subState,
                                               NETENV_STATE netEnv, MsgWithArg& out)
{
    MessageType type = MSGTYPE_INFO;
    const auto sub = static_cast<std::uint32_t>(subState);
    const bool trusted = getCurrentNetType() == 0;
    switch (static_cast<std::uint32_t>(newState)) {
    case VPNSTATE_CONNECTING: out.setMessage("Establishing VPN session..."); break;
    case VPNSTATE_CONNECTED: {
        // The host comes from the connect manager first, then from the session's server host name
        // in the agent's statistics; with neither, a generic sentence is used.
        std::string host = cmConnectHostCurrent();
        if (host.empty() && m_agentIfc) {
            VPNStats stats = getAgentIfc(false)->getStats();
            if (stats.hasSessionInfo()) host = stats.getStatValue(VPNStats::ServerHostName);
        }
        if (host.empty()) {
            out.setMessage("Connected to secure gateway.");
        } else {
            out.setMessage("Connected to %1$s.");
            out.addArgument(host);
        }
        break;
    }
    case VPNSTATE_RECONNECTING:
        if (sub == 512) {
            out.setMessage("Optimizing connection...");
        } else if (sub == 1) {
            if (netEnv == 2) out.setMessage("Reconnecting, waiting for a usable network interface...");
            else if (netEnv == 1) out.setMessage("Reconnecting, waiting for network connectivity...");
        } else {
            out.setMessage("Reconnecting to %1$s...");
            out.addArgument(cmConnectHostCurrent());
        }
        break;
    case VPNSTATE_DISCONNECTING:
        out.setMessage("Disconnect in progress, please wait...");
        VX_LOG_INFO("Disconnect in progress.");
        break;
    // Example: previous state connected and the event manager attached gives "VPN session ended.";
    // previous state disconnecting falls through to the trusted-network or ready sentence.
    case VPNSTATE_DISCONNECTED:
        if (netEnv == 1 || netEnv == 2) {
            out.setMessage("Verify your network connection.");
        } else if (netEnv == 4) {
            out.setMessage("Network error. Unable to lookup host names.");
        } else if (netEnv == 8) {
            if (!policyAllowsCaptivePortalRemediation()) {
                out.setMessage("Access restricted by Vexalink protection settings.");
            } else {
                type = MSGTYPE_WARNING;
                const NETCTRL_STATE control = getCurrentNetCtrlState();
                // The product browser is suggested only when network control is 0 or 1 and the
                // agent reported that browser; every other case suggests any browser.
                out.setMessage((control == 0 || control == 1) && isVXBrowserForCPRemediation()
                                   ? "Use the Tovik Solvane - Web Browser to gain access."
                                   : "Use a browser to gain access.");
            }
        } else if (isOperatingMode(OM_ERROR_NOTICE_SHOWN) && !m_previousMessageWasStateMessage.load()) {
            // an error is already on screen; a state sentence would replace it
        } else if (m_eventMgr && m_eventMgr->isAttached() && previousState != VPNSTATE_UNKNOWN &&
                   previousState != VPNSTATE_DISCONNECTING && previousState != VPNSTATE_DISCONNECTED) {
            out.setMessage("VPN session ended.");
            VX_LOG_INFO("VPN session ended.");
        } else {
            out.setMessage(trusted ? "On a trusted network." : "Ready to connect.");
        }
        break;
    case VPNSTATE_PAUSING: out.setMessage("Pausing VPN session..."); break;
    case VPNSTATE_PAUSED: out.setMessage(trusted ? "On a trusted network - VPN session paused." : "VPN session paused."); break;
    default: out.setMessage(""); break;
    }
    return type;
}

// The first sentence depends on whether network type is 0; the second follows, in turn, policy
// refusal, network control 2, the product browser, and otherwise a plain browser. m_netStateLock
// is taken here while m_connectionLock is held, so any code taking both must keep this order.
std::string ClientIfcInternal::getCaptivePortalDetectedMsg()
{
    std::lock_guard<CManualLock> guard(m_connectionLock);
    std::string text = translated(getCurrentNetType() == 0
                                      ? "The service provider in your current location is restricting access to the "
                                        "secure gateway. "
                                      : "The service provider in your current location is restricting access to the "
                                        "Internet. ");
    const char* visit = "You need to log on with the service provider before you can establish a VPN session. You "
                        "can try this by visiting any website with your browser.";
    if (!policyAllowsCaptivePortalRemediation())
        text += translated("The Tovik Solvane protection settings must be lowered for you to log on with the service "
                           "provider. Your current enterprise security policy does not allow this.");
    else if (getCurrentNetCtrlState() == 2)
        text += translated(visit);
    else if (isVXBrowserForCPRemediation())
        text += translated("You need to log on with the service provider before you can establish a VPN session, "
                           "using the Tovik Solvane - Web Browser.");
    else
        text += translated(visit);
    return text;
}

// Returns true outside always-on mode, without a manager, or when either read fails; false only
// when the failure policy is "Closed" and the remediation value is not enabled. Example: "Closed"
// with remediation enabled allows it; "Closed" with it disabled does not; any other policy allows
// it.
bool ClientIfcInternal::policyAllowsCaptivePortalRemediation()
{
    if (!isOperatingMode(OM_ALWAYS_ON) || !m_preferenceMgr) return true;
    std::string policy;
    long result = m_preferenceMgr->getPreferenceValue(ConnectFailurePolicy, policy);
    if (result != 0) {
        VX_LOG_RC_MSG('W', "PreferenceMgr::getPreferenceValue", result, "%s", "ConnectFailurePolicy");
        return true;
    }
    std::string remediation;
    result = m_preferenceMgr->getPreferenceValue(PreferenceId(34), remediation);
    if (result != 0) {
        VX_LOG_RC_MSG('E', "PreferenceMgr::getPreferenceValue", result, "%s", "AllowCaptivePortalRemediation");
        return true;
    }
    return !(policy == "Closed" && remediation != PreferenceBase::PreferenceEnabled);
}

// Outside always-on mode remediation is always possible; in always-on mode only when network
// control is not 0.
bool ClientIfcInternal::CanRemediateCaptivePortal()
{
    return !isOperatingMode(OM_ALWAYS_ON) || getCurrentNetCtrlState() != 0;
}

bool ClientIfcInternal::isVXBrowserForCPRemediation()
{
    return readUnder(m_netStateLock, m_productBrowser);
}

bool ClientIfcInternal::suppressConnectionErrorPopups()
{
    // Popups are suppressed while the current connection attempt is automatic.
    return readUnder(m_connectionLock, m_automaticAttempt);
}

// Stores the new states under m_netStateLock, moving the old environment into m_previousNetEnv
// first, then derives the operating modes from them. An unknown environment value is logged and
// leaves the network-restricted mode as it was.
void ClientIfcInternal::setNetworkStates(NETENV_STATE netEnv, NETCTRL_STATE netCtrl, NETWORK_TYPE netType,
                                         bool productBrowser, bool republish)
{
    {
        std::lock_guard<CManualLock> guard(m_netStateLock);
        m_previousNetEnv = m_netEnv;
        m_netEnv = netEnv;
        m_netCtrl = netCtrl;
        m_netType = netType;
        m_productBrowser = productBrowser;
    }
    switch (static_cast<std::uint32_t>(netEnv)) {
    case 1:
    case 2:
    case 4:
    case 8: setOperatingMode(OM_NETWORK_RESTRICTED); break;
    case 16:
    case 32:
    case 64: unsetOperatingMode(OM_NETWORK_RESTRICTED); break;
    default: VX_LOG_ERROR("Unknown Network Environment state: %d", static_cast<int>(netEnv)); break;
    }
    // Disconnect is always allowed outside always-on mode. In always-on mode it needs either type
    // 0 with a trusted-network policy other than "Connect", or AllowVPNDisconnect enabled.
    // Example: type 0, policy "Connect", AllowVPNDisconnect unreadable gives no disconnect.
    if (!isOperatingMode(OM_ALWAYS_ON)) {
        setOperatingMode(OM_DISCONNECT_ALLOWED);
    } else {
        const std::string trustedPolicy = preferenceOrEmpty(TrustedNetworkPolicy, "TrustedNetworkPolicy", 'W');
        const std::string allowDisconnect = preferenceOrEmpty(PreferenceId(37), "AllowVPNDisconnect", 'W');
        if ((netType == 0 && trustedPolicy != "Connect") || allowDisconnect == PreferenceBase::PreferenceEnabled)
            setOperatingMode(OM_DISCONNECT_ALLOWED);
        else
            unsetOperatingMode(OM_DISCONNECT_ALLOWED);
    }
    if (netType == 0)
        setOperatingMode(OM_TRUSTED_NETWORK);
    else
        unsetOperatingMode(OM_TRUSTED_NETWORK);
    // Republishing is skipped in the management tunnel and for environment 4 while restricted and
    // the agent's raw state is STATE(7).
    if (!republish || isOperatingMode(OM_MANAGEMENT_TUNNEL)) return;
    if (isOperatingMode(OM_NETWORK_RESTRICTED) && netEnv == 4 && m_agentIfc &&
        m_agentIfc->getCurrentState() == STATE(7))
        return;
    const VPNState current = getCurrentVPNState();
    // The current state is passed as both new and previous, so setCurrentStatePrompts sees no
    // state change and decides from the environment and flags.
    setState(current, current, getCurrentVPNSubState(), true, true, false);
}

// Reapplies the stored states with republishing. Because setNetworkStates copies the current
// environment into the previous one, the two are equal afterwards.
void ClientIfcInternal::refreshOperatingModeForCurrentNetStates()
{
    NETENV_STATE netEnv;
    NETCTRL_STATE netCtrl;
    NETWORK_TYPE netType;
    bool browser;
    {
        std::lock_guard<CManualLock> guard(m_netStateLock);
        netEnv = m_netEnv;
        netCtrl = m_netCtrl;
        netType = m_netType;
        browser = m_productBrowser;
    }
    setNetworkStates(netEnv, netCtrl, netType, browser, true);
}

NETENV_STATE ClientIfcInternal::getCurrentNetEnvState()
{
    return readUnder(m_netStateLock, m_netEnv);
}

NETENV_STATE ClientIfcInternal::getPreviousNetEnvState()
{
    return readUnder(m_netStateLock, m_previousNetEnv);
}

NETCTRL_STATE ClientIfcInternal::getCurrentNetCtrlState()
{
    return readUnder(m_netStateLock, m_netCtrl);
}

NETWORK_TYPE ClientIfcInternal::getCurrentNetType()
{
    return readUnder(m_netStateLock, m_netType);
}

// Chooses between a status prompt and a plain notice for a state change. The sub-state is recorded
// on every call, and a connected state recomputes noticeWorthy from session information,
// overriding the duplicate check.
void ClientIfcInternal::setCurrentStatePrompts(VPNState newState, VPNState previousState, VPNSubState subState,
                                               bool postNotice, bool force)
{
    const NETENV_STATE netEnv = getCurrentNetEnvState();
    bool noticeWorthy = true;
    // The duplicate check applies only without force and without a cancelled authentication. An
    // unchanged state and environment then give a notice only when reconnecting with a new
    // sub-state.
    const bool authCancelled = cmAuthCancelled();  // asked outside the lock: the manager calls back in
    {
        std::lock_guard<CManualLock> guard(m_netStateLock);
        if (!force && !authCancelled && newState == previousState && netEnv == m_previousNetEnv)
            noticeWorthy = newState == VPNSTATE_RECONNECTING && m_previousSubState != subState;
        m_previousSubState = subState;
    }
    VX_LOG_VERBOSE(CUST_LOG_VPN_STATE, CUST_LOG_LEVEL_3,
                   "VPNstate new[%d] previous[%d] netEnvState new[%d] previous[%d] notice worthy '%s'",
                   static_cast<int>(newState), static_cast<int>(previousState), static_cast<int>(netEnv),
                   static_cast<int>(getPreviousNetEnvState()), noticeWorthy ? "YES" : "NO");

    MsgWithArg message;
    ConnectPromptInfo prompt(UITranslator::Translate(UITranslator::Connect));
    const std::string notAvailable = UITranslator::Translate(UITranslator::NotAvailable);
    bool statusPromptDue = false;
    std::string securityNotice;

    if (newState == VPNSTATE_DISCONNECTED) {
        statusPromptDue = isOperatingMode(OM_NETWORK_RESTRICTED) ||
                          (isOperatingMode(OM_ALWAYS_ON) && !cmConnectRequestActive());
    } else if (newState == VPNSTATE_CONNECTED) {
        // Only a session with an administrator message other than the "not available" text counts
        // as having one.
        VPNStats stats = getAgentIfc(false) != nullptr ? m_agentIfc->getStats() : VPNStats();
        noticeWorthy = stats.hasSessionInfo();
        const std::string adminMessage = stats.getStatValue(VPNStats::DAPMessage);
        const bool messagePresent = !adminMessage.empty() && adminMessage != notAvailable;
        m_quarantineMessageShown.store(false);
        if (isOperatingMode(OM_QUARANTINED)) {
            // The flag later stops processMinimize from minimizing while a quarantine message from
            // a fresh connect is on screen.
            m_quarantineMessageShown.store(messagePresent && previousState == VPNSTATE_CONNECTING);
            if (messagePresent)
                prompt.addPromptEntry(new PromptEntry(PromptEntry::Banner, "Quarantine Remediation Messages",
                                                      PromptType(2), adminMessage));
            // The quarantine message fills message, so stateMessage below is false and no state
            // sentence replaces it.
            if (isOperatingMode(OM_ALWAYS_ON)) {
                prompt.setSubmitButtonName(translated("Reconnect"));
                message.setMessage("To attempt a normal connection, select Reconnect.");
                cmSetQuarantinedReconnect(true);
            } else {
                prompt.setSubmitButtonName(translated("Disconnect"));
                message.setMessage("To attempt a normal connection please reconnect.");
            }
            statusPromptDue = true;
        } else if (messagePresent && previousState == VPNSTATE_CONNECTING) {
            securityNotice = translated("Security policies were applied to your session, access to some resources "
                                        "may be blocked. Your system administrator provided the following "
                                        "information to help you understand and remedy the security conditions:") +
                             "\n\n" + adminMessage;
        }
        // Any stored prompt is reset on each connected state.
        std::lock_guard<CManualLock> guard(m_promptLock);
        if (m_prompt) m_prompt->reset();
    }

    // A state sentence is only looked up when nothing else set the message and a worthy notice may
    // be posted.
    const bool stateMessage = message.isMessageEmpty() && postNotice && noticeWorthy;
    MessageType type = MSGTYPE_INFO;
    if (stateMessage) type = getStateMessage(newState, previousState, subState, netEnv, message);

    // The prompt gets a network-access entry, the translated message (possibly empty) and the
    // status-notice type. The previous-state flag changes only when some message exists.
    if (statusPromptDue) {
        prompt.insertPromptEntry(new PromptEntry(PromptEntry::NetAccess,
                                                 getNetworkStatusText(newState, subState, netEnv, getCurrentNetCtrlState()),
                                                 PromptType(4), PromptEntryBase::EmptyString));
        std::string text;
        MsgCatalog::getMessage(message, text, true);
        prompt.setMessage(text);
        prompt.setConnectPromptType(ConnectPrompt_StatusNotice);
        setUserPrompt(prompt);
        if (!message.isMessageEmpty()) m_previousMessageWasStateMessage.store(stateMessage);
    } else if (noticeWorthy && postNotice && !(newState == VPNSTATE_DISCONNECTED && cmConnectRequestActive())) {
        CUserNoticeData data(std::string(), type, false, false, stateMessage, false);
        data.m_message = &message;
        notice(data);
    }
    // Suppressed mode is lifted around this notice so its MSGTYPE_WARN type is not rewritten to a
    // warning; the mode is restored only if it was set before.
    if (!securityNotice.empty()) {
        const bool wasShown = isOperatingMode(OM_ERROR_NOTICE_SHOWN);
        unsetOperatingMode(OM_ERROR_NOTICE_SHOWN);
        CUserNoticeData data(securityNotice, MSGTYPE_WARN, false, false, false, false);
        notice(data);
        if (wasShown) setOperatingMode(OM_ERROR_NOTICE_SHOWN);
    }
}

// Acts only for reconnecting, or disconnected with failure reason 1; any other combination resets
// the captive-portal flag and returns.
void ClientIfcInternal::setCurrentStateErrorMessage(VPNState state, CONNECT_FAILURE_REASON reason)
{
    std::string text;
    MessageType type = MSGTYPE_ERROR;
    const bool unreachable = state == VPNSTATE_DISCONNECTED && reason == CONNECT_FAILURE_REASON(1);
    if (unreachable) text = translated("Could not connect to server.  Please verify Internet connectivity and server address.");
    if (state != VPNSTATE_RECONNECTING && !unreachable) {
        m_captivePortalNoticeShown.store(false);
        return;
    }
    const bool automatic = suppressConnectionErrorPopups();
    // In environment 8 the captive-portal text replaces the connect failure text as a critical
    // notice, once per detection for manual attempts and every time for automatic ones. Example:
    // reconnecting in environment 8 with the flag already set and a manual attempt gives empty
    // text and nothing is shown.
    if (getCurrentNetEnvState() != 8) {
        m_captivePortalNoticeShown.store(false);
    } else if (!m_captivePortalNoticeShown.load() || automatic) {
        m_captivePortalNoticeShown.store(true);
        setWMHint(WMHint(1), WMHintReason(5));
        text = getCaptivePortalDetectedMsg();
        type = MSGTYPE_CRITICAL;
    }
    if (text.empty()) return;
    const bool wasShown = isOperatingMode(OM_ERROR_NOTICE_SHOWN);
    // For automatic attempts, suppressed mode is switched on for this notice, so notice()
    // downgrades an error to a warning; if it was off before, it is switched back off afterwards.
    if (automatic && !wasShown) setOperatingMode(OM_ERROR_NOTICE_SHOWN);
    CUserNoticeData data(text, type, false, false, true, false);
    notice(data);
    if (!wasShown) unsetOperatingMode(OM_ERROR_NOTICE_SHOWN);
}

void ClientIfcInternal::processMinimize()
{
    if (!m_preferenceMgr) return;
    std::string value;
    const long result = m_preferenceMgr->getPreferenceValue(MinimizeOnConnect, value);
    if (result != 0) {
        VX_LOG_RC_MSG('W', "PreferenceMgr::getPreferenceValue", result, "%s", "MinimizeOnConnect");
        return;
    }
    // Minimizes only when MinimizeOnConnect is enabled and no quarantine message was shown on the
    // last connect; a failed read is logged and nothing happens.
    if (value == PreferenceBase::PreferenceEnabled && !m_quarantineMessageShown.load())
        setWMHint(WMHint(0), WMHintReason(5));
}

void ClientIfcInternal::notifyNoConnect()
{
    const char* text;
    const char* warning;
    // Picks the reason in order: full capabilities were not requested (outside the management
    // tunnel); another application holds it while the IPC link is up; otherwise the service is
    // unavailable. The shorter text is logged and the longer one posted as an error notice.
    if (!m_fullCapabilitiesRequested.load() && !isOperatingMode(OM_MANAGEMENT_TUNNEL)) {
        text = "Connect capability is unavailable. The function was not requested by this application. Contact your "
               "system administrator.";
        warning = "Connect capability is unavailable. The function was not requested by this application.";
    } else if (m_agentIfc && m_agentIfc->getApiIpc() != nullptr && m_agentIfc->getApiIpc()->IsIpcConnected()) {
        text = "Connect capability is unavailable. Another Tovik Solvane application acquired it. Terminating the "
               "other application and restarting this application may resolve this issue. Otherwise, contact your "
               "system administrator.";
        warning = "Connect capability is unavailable. Another Tovik Solvane application acquired it.";
    } else {
        text = "Connect capability is unavailable because the VPN service is unavailable.";
        warning = text;
    }
    VX_LOG_WARNING("%s", warning);
    CUserNoticeData data(text, MSGTYPE_ERROR, false, false, false, false);
    notice(data);
}
