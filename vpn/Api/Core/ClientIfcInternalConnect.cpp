// ClientIfcInternal: connect requests, the publication of states, questions handed to the
// application and its answers, disconnect and cancel. Part of the client API in vpn/Api/Core.
#include "Core/ClientIfcInternal.h"

#include <strings.h>

#include "Agent/AgentIfc.h"
#include "Agent/ApiIpc.h"
#include "Certs/CertificateEnrollment.h"
#include "Prefs/HostInitSettings.h"
#include "Core/EventMgr.h"
#include "Logging/CLoggingMessages.h"
#include "Prefs/PreferenceMgr.h"
#include "Prefs/ProfileMgr.h"
#include "Gateway/ProxyIfc.h"
#include "Public/PromptEntry.h"
#include "Certs/SCEPIfc.h"
#include "Utility/CStringUtils.h"
#include "Utility/URL.h"
#include "i18n/MsgCatalog.h"

namespace {

// Maps the connect reason codes to the phrase that finishes the "connection requested" log line;
// codes 0 and 1 are also the ones for which connect() raises the window hint, and any code above 3
// logs as unknown.
const char* reasonText(unsigned int reason)
{
    switch (reason) {
    case 0: return "by the VPN agent";
    case 1: return "because the auto connect on start preference is enabled";
    case 2: return "by the user";
    case 3: return "to establish a management VPN tunnel";
    default: return "for an unknown reason";
    }
}

}  // namespace

ProfileMgr* ClientIfcInternal::profileMgr()
{
    // Returns null without telling the user when no preference manager exists, but shows a generic
    // error notice when that manager reports a failure, so every caller must handle a null result.
    ProfileMgr* profiles = nullptr;
    if (!m_preferenceMgr) return nullptr;
    const long result = m_preferenceMgr->getProfileMgr(profiles);
    if (result != 0) {
        VX_LOG_RC('E', "PreferenceMgr::getProfileMgr", result);
        CUserNoticeData data("Unable to proceed. Unexpected error occurred.", MSGTYPE_ERROR, false, false, false, false);
        notice(data);
        return nullptr;
    }
    return profiles;
}

bool ClientIfcInternal::hostAllowedByAlwaysOn(const std::string& host)
{
    // With no profile manager, every host is refused under Always On.
    ProfileMgr* profiles = profileMgr();
    if (profiles == nullptr) return false;
    // The whole text, as a profile may list it: its host names and addresses, ignoring case.
    auto wholeTextListed = [&] {
        for (const std::string& name : profiles->getHostNameList()) {
            if (::strcasecmp(name.c_str(), host.c_str()) == 0 ||
                ::strcasecmp(profiles->GetHostAddressFromName(name).c_str(), host.c_str()) == 0)
                return true;
        }
        return false;
    };
    // The URL check comes first; the text match is a fallback used only when parsing fails, or
    // when the text contains a slash and is not found as a URL. For example, "gw/grp" that
    // IsHostInProfile rejects is still allowed if a profile lists "gw/grp" as a host name, or a
    // host name whose address is "gw/grp".
    URL url;
    if (url.setURL(host) != 0) {
        VX_LOG_ERROR("Failed to parse URL '%s'.", URL::LoggableText(host).c_str());
        return wholeTextListed();
    }
    if (profiles->IsHostInProfile(url)) return true;
    return host.find('/') != std::string::npos && wholeTextListed();
}

bool ClientIfcInternal::connect(std::string host, unsigned int reason)
{
    // The connection lock is held for the whole request, so the failure path's setState and the
    // handoff to the connection manager run before any other caller that takes this lock can
    // start.
    std::lock_guard<CManualLock> guard(m_connectionLock);
    // Most refusals publish DISCONNECTED, with the current state as the previous one, so the UI
    // leaves any connecting display. The "already in progress" and "agent busy" exits return false
    // without this, leaving the running attempt's state in place.
    auto refuse = [this] {
        setState(VPNSTATE_DISCONNECTED, getCurrentVPNState(), VPNSUBSTATE_NORMAL, false, false, false);
        return false;
    };
    // The last error and the "error notice shown" flag are cleared on every attempt, including
    // ones refused below, so a stale error from an earlier try does not stick to this one.
    m_lastVpnError = VPNERROR_NONE;
    unsetOperatingMode(OM_ERROR_NOTICE_SHOWN);
    // Read before any check. It decides whether the "already in progress" notice is shown, and
    // later whether this attempt counts as automatic.
    const bool agentPending = m_agentIfc && m_agentIfc->isConnectRequestPending();
    if (host.empty()) {
        VX_LOG_WARNING("Attempt to connect to empty host.");
        CUserNoticeData data("Please enter a secure gateway to connect to.", MSGTYPE_EPHEMERAL_ALERT, true, true, false,
                             false);
        notice(data);
        return refuse();
    }
    // Trimming happens after the empty check, so every later step, including the Always On match
    // and the log, sees the trimmed text.
    host = CStringUtils::removeLeadingAndTrailingWhitespaces(host);
    if (!isVPNServiceReady()) {
        VX_LOG_WARNING("Called when API service not ready.");
        return refuse();
    }
    if (!hasConnectCapabilities() || m_agentIfc->getApiIpc() == nullptr || !m_agentIfc->getApiIpc()->IsIpcConnected()) {
        VX_LOG_INFO("Connect button - no connect");
        notifyNoConnect();
        return refuse();
    }
    // A second request does not start a new attempt; it only re-announces the host of the request
    // that is running.
    if (cmConnectRequestActive()) {
        if (!agentPending) {
            CUserNoticeData data("Connect already in progress. Please wait.", MSGTYPE_ERROR, false, false, false, false);
            notice(data);
        }
        VX_LOG_WARNING("Another connection request is active.");
        m_eventMgr->setActiveHost(cmConnectHost());
        return false;
    }
    if (reason == 0 || reason == 1) {
        VX_LOG_INFO("Connection initiated by agent; sending SHOWCONNECTING hint to UI.");
        setWMHint(WMHint(5), WMHintReason(5));
    }
    if (!m_agentIfc->isConnectedToAgent()) {
        VX_LOG_WARNING("Connection attempt failed because the API is not connected to the VPN service.");
        CUserNoticeData data("VPN Service not available.", MSGTYPE_WARNING, false, false, false, false);
        notice(data);
        return refuse();
    }
    if (m_agentIfc->isAgentRequestPending()) {
        VX_LOG_WARNING("Connect requested while agent is processing a connect request.");
        CUserNoticeData data("Agent is processing a connect request. Please wait.", MSGTYPE_INFO, false, false, false,
                             false);
        notice(data);
        return false;
    }
    // In headend selection mode the caller's host is replaced by the default host name. If caching
    // is restricted and no auto connect follows selection, selection is started again with a basic
    // proxy and this request is refused.
    if (isOperatingMode(OM_HEADEND_SELECTION)) {
        if (IsAHSCachingRestricted() && !isAutoConnectPostAHS()) {
            const ProxyIfc proxy(ProxyType_Basic, false);
            startAHS(0, &proxy);
            return refuse();
        }
        host = getDefaultHostName();
    }
    if (isOperatingMode(OM_ALWAYS_ON) && !hostAllowedByAlwaysOn(host)) {
        VX_LOG_WARNING("Always On enabled: SG '%s' not found in the profile, connection not allowed.",
                       URL::LoggableText(host).c_str());
        CUserNoticeData data("Connections to this secure gateway are not permitted.", MSGTYPE_INFO, false, false, false,
                             false);
        notice(data);
        return refuse();
    }
    // An attempt counts as automatic when the agent has a request pending or an auto connect is
    // running, even if the user pressed connect.
    m_automaticAttempt = agentPending || m_autoConnectInProgress.load();
    ProfileMgr* profiles = profileMgr();
    // Without a profile manager the protocol is 0, which the log prints as "Unknown"; 1 prints as
    // SSL and 2 as IPsec.
    const ConnectProtocolType protocol = profiles != nullptr ? profiles->getProtocolType(host) : ConnectProtocolType(0);
    deliverActiveHost(host, protocol, false);
    CAppLog::LogMessage(MID_MXRAPI_I_CONNECTION_REQUESTED, protocol == 2 ? "IPsec" : protocol == 1 ? "SSL" : "Unknown",
                        URL::LoggableText(host).c_str(), reasonText(reason));
    // Only a successful handoff returns true; the tunnel itself comes up later through setState.
    if (cmConnectRequest(host)) return true;
    VX_LOG_ERROR("ConnectMgr::connectRequest failed");
    return refuse();
}

void ClientIfcInternal::setState(VPNState state, VPNState previousState, VPNSubState subState, bool updateStateMessage,
                                 bool onlyUpdateUI, bool processingInitialState)
{
    VX_LOG_VERBOSE(CUST_LOG_VPN_STATE, CUST_LOG_LEVEL_1,
                   "setState state=%i previousState=%i subState=%i bUpdateStateMsg=%i bOnlyUpdateUI=%i "
                   "bProcessingInitialState=%i quarantineMode=%i connectRequestActive=%i currentNES=%i "
                   "usingEventModel=%i",
                   static_cast<int>(state), static_cast<int>(previousState), static_cast<int>(subState),
                   updateStateMessage, onlyUpdateUI, processingInitialState, isOperatingMode(OM_QUARANTINED),
                   cmConnectRequestActive(), static_cast<int>(getCurrentNetEnvState()), m_eventModel.load());
    const NETENV_STATE netEnv = getCurrentNetEnvState();
    // A connected state in quarantine uses the quarantine status text instead of the normal state
    // text, both for the log and for what is published below.
    const std::string stateText = state == VPNSTATE_CONNECTED && isOperatingMode(OM_QUARANTINED)
                                      ? getQuarantinedStatusText()
                                      : getStateText(state, subState, netEnv, "");
    CAppLog::LogMessage(MID_MXRAPI_I_STATE, stateText.c_str(), getNetEnvText(netEnv, false).c_str(),
                        getNetCtrlText(getCurrentNetCtrlState()).c_str(), getNetTypeText(getCurrentNetType()).c_str());
    // The state is logged even when the event manager is gone or shut down; only publishing and
    // the steps after it are skipped.
    if (!m_eventMgr || m_eventMgr->isShutdown()) {
        VX_LOG_WARNING("Received when API service not ready.");
        return;
    }
    // A disconnect caused by an enrollment CA request is dropped while the connect request is
    // still active, so the UI keeps showing the attempt.
    if (state == VPNSTATE_DISCONNECTED && cmConnectRequestActive() && cmEnrollmentCaRequestPending()) {
        VX_LOG_WARNING("Supressing disconnected state since we have a connect request active!");
        return;
    }
    // A DISCONNECTING report after DISCONNECTED is already published is dropped, so the display
    // never moves backwards.
    if (state == VPNSTATE_DISCONNECTING && m_eventMgr->getState() == VPNSTATE_DISCONNECTED) return;

    CONNECT_FAILURE_REASON reason = CONNECT_FAILURE_REASON(0);
    bool holdBack = false;
    if (state == VPNSTATE_DISCONNECTED) {
        if (!onlyUpdateUI) {
            // Fetching the failure reason with true is done only for real state changes, not for
            // UI-only refreshes. If the reason is CONNECT_FAILURE_REASON(1) and the network is not
            // restricted, or netEnv is 4, a backup server is tried and this disconnect is not
            // published at all.
            reason = m_agentIfc->GetConnectionFailure(true);
            VX_LOG_VERBOSE(CUST_LOG_VPN_API, CUST_LOG_LEVEL_2, "cfr=%i", static_cast<int>(reason));
            if ((!isOperatingMode(OM_NETWORK_RESTRICTED) || netEnv == 4) && reason == CONNECT_FAILURE_REASON(1) &&
                cmTryNextBackupServer())
                return;
        }
        // The request is completed only when the state really changed or a request is still
        // active. UI-only refreshes skip this unless the network is restricted.
        if (!(onlyUpdateUI && !isOperatingMode(OM_NETWORK_RESTRICTED)) &&
            (previousState != VPNSTATE_DISCONNECTED || cmConnectRequestActive())) {
            {
                std::lock_guard<CManualLock> guard(m_connectionLock);
                // m_lastDisconnectTime is 1 after a connect (set below) and becomes a real
                // timestamp on the next disconnect. A value of 0, for example after
                // resetLastDisconnectTime(0), is left unstamped.
                if (m_lastDisconnectTime != 0) m_lastDisconnectTime = time(nullptr);
            }
            // True only when the finished attempt was SSO credentials, the previous state was
            // known and authentication was not cancelled. In that case the DISCONNECTED state and
            // its prompts are held back.
            holdBack = cmCompleteConnectRequest(reason, previousState);
            unsetOperatingMode(OM_SCEP_ENROLLING);
        }
    }
    bool publish = true;
    // Example: the event manager already shows DISCONNECTED and a request is still active, so
    // publish is false. If the event manager shows CONNECTED and holdBack is false, publish is
    // true.
    if (state == VPNSTATE_DISCONNECTED) {
        if (m_eventMgr->getState() == VPNSTATE_DISCONNECTED)
            publish = !cmConnectRequestActive() && !holdBack;
        else
            publish = !holdBack;
    }
    bool skipPrompts = holdBack;
    if (publish) {
        // UNKNOWN is never published; the UI sees it as DISCONNECTED.
        const VPNState published = state == VPNSTATE_UNKNOWN ? VPNSTATE_DISCONNECTED : state;
        const long result = m_eventMgr->setState(published, subState, stateText, true);
        // If publishing fails, including a pending SSO logout, the prompts and error message for
        // this state are skipped. When nothing was published, skipping follows holdBack.
        skipPrompts = result != 0;
        if (result != 0) VX_LOG_RC(result == EVENTMGR_ERROR_SSO_LOGOUT_PENDING ? 'I' : 'E', "EventMgr::setState", result);
    }
    if (state == VPNSTATE_DISCONNECTED) {
        if (previousState == VPNSTATE_DISCONNECTING || previousState == VPNSTATE_UNKNOWN)
            setWMHint(WMHint(3), WMHintReason(3));
        std::lock_guard<CManualLock> guard(m_enrollLock);
        // Cleared on each disconnect so the next connect can inform the agent of legacy enrollment
        // again.
        m_legacyEnrollment = false;
    }
    // Runs only on the change into CONNECTED, not on repeated CONNECTED reports.
    if (state == VPNSTATE_CONNECTED && previousState != VPNSTATE_CONNECTED) {
        {
            std::lock_guard<CManualLock> guard(m_connectionLock);
            m_lastDisconnectTime = 1;
        }
        RefreshPreferences();
        processMinimize();
        {
            std::lock_guard<CManualLock> guard(m_connectionLock);
            m_lastVpnError = VPNERROR_NONE;
        }
        // If the agent cannot be told about legacy enrollment, the rest is skipped: no prompts, no
        // management tunnel exit and no idle timer cancel.
        if (!onlyUpdateUI && !informAgentLegacyEnrollment()) return;
    }
    if (!skipPrompts) {
        setCurrentStatePrompts(state, previousState, subState, updateStateMessage, processingInitialState);
        setCurrentStateErrorMessage(state, reason);
    }
    // In management tunnel mode the process exits once the tunnel comes up or goes down. A
    // disconnect whose previous state is UNKNOWN is the initial state, not a teardown, so it does
    // not cause an exit.
    if (!onlyUpdateUI && isOperatingMode(OM_MANAGEMENT_TUNNEL)) {
        if (state == VPNSTATE_DISCONNECTED && previousState != VPNSTATE_UNKNOWN) {
            ExitNotice("The management tunnel has been terminated, exiting.", 100007);
            return;
        }
        if (state == VPNSTATE_CONNECTED) {
            ExitNotice("The management tunnel has been established, exiting.", 100006);
            return;
        }
    }
    // The authentication idle timer is stopped once an attempt has ended either way.
    if (state == VPNSTATE_DISCONNECTED || state == VPNSTATE_CONNECTED) cmCancelAuthIdleTimer();
    // After a real disconnect in headend selection mode, selection starts again so that a host is
    // chosen for the next attempt.
    if (!onlyUpdateUI && state == VPNSTATE_DISCONNECTED && isOperatingMode(OM_HEADEND_SELECTION)) {
        const ProxyIfc proxy(ProxyType_Basic, false);
        startAHS(5, &proxy);
    }
}

bool ClientIfcInternal::informAgentLegacyEnrollment()
{
    std::lock_guard<CManualLock> guard(m_enrollLock);
    // Returns true, meaning nothing left to do, when the agent was already told, when no auto SCEP
    // is wanted, or when there is no SCEP interface. false is returned only when the agent call
    // fails.
    if (m_legacyEnrollment || !cmShouldAutoSCEPEnroll() || !m_scepIfc) return true;
    VX_LOG_INFO("Informing Agent legacy auto SCEP should be performed");
    const long result = m_scepIfc->InformAgentLegacyRequest(cmConnectHost());
    if (result != 0) {
        VX_LOG_RC('E', "SCEPIfc::InformatAgentManualRequest", result);
        return false;
    }
    // Set only after the agent accepted the request, so a failed call is tried again on the next
    // connect.
    m_legacyEnrollment = true;
    return true;
}

void ClientIfcInternal::setUserPrompt(ConnectPromptInfo& prompt)
{
    if (!m_eventMgr || m_eventMgr->isShutdown()) {
        VX_LOG_WARNING("Received when API service not ready");
        return;
    }
    {
        // The prompt lock keeps the origin change and the handoff to the event manager together,
        // so prompts from two threads are not interleaved.
        std::lock_guard<CManualLock> guard(m_promptLock);
        // Prompts raised while the connection manager runs a request are marked with origin 2.
        if (cmConnectRequestActive()) prompt.setPromptOrigin(2);
        const long result = m_eventMgr->setConnectPromptInfo(prompt);
        if (result != 0) {
            VX_LOG_RC(result == EVENTMGR_ERROR_SSO_LOGOUT_PENDING ? 'I' : 'E', "EventMgr::setConnectPromptInfo", result);
            return;
        }
    }
    // Every prompt except a status notice asks the UI to bring its window forward.
    if (prompt.getConnectPromptType() != ConnectPrompt_StatusNotice) setWMHint(WMHint(1), WMHintReason(5));
    if (!prompt.getMessage().empty())
        CAppLog::LogMessage(MID_MXRAPI_I_NOTICE, "prompt", prompt.getMessage().c_str());
    // The connection manager is told last, only after the event manager accepted the prompt.
    cmOnUserPromptRequested(prompt);
}

void ClientIfcInternal::UserSubmit()
{
    // Holding the connection lock keeps m_prompt stable for the whole dispatch, and
    // getConnectPromptInfo and resetConnectPromptPasswordData take the same lock.
    std::lock_guard<CManualLock> guard(m_connectionLock);
    if (!isVPNServiceReady()) {
        VX_LOG_WARNING("Called when API service not ready.");
        return;
    }
    // Copied under the queue's lock: without the event model another thread may deliver the
    // next prompt meanwhile.
    if (!m_eventMgr->copyPendingConnectPromptInfo(*m_prompt)) {
        VX_LOG_ERROR("UserSubmit failed: NULL ConnectPromptInfo");
        return;
    }
    const ConnectPromptType type = m_prompt->getConnectPromptType();
    // An auto-submitted SSO login prompt stays pending; every other prompt is removed from the
    // queue once it is copied.
    if (!(m_prompt->isAutoSubmit() && type == ConnectPrompt_SsoLogin)) m_eventMgr->clearPendingConnectPromptInfo();
    cmCancelAuthIdleTimer();
    // The cases below are checked in order, and each one ends the dispatch. An SSO logout answer
    // only wakes the connection manager.
    if (type == ConnectPrompt_SsoLogout) {
        cmActivateUserResponseEvent();
        return;
    }
    if (type == ConnectPrompt_SsoCredentials && !m_prompt->isCanceled() && !decodeSSOToken())
        VX_LOG_RC('E', "decodeSSOToken", 0);
    // A cancelled certificate password prompt is not treated as cancelling authentication; it
    // falls through to the later cases.
    if (m_prompt->isCanceled() && type != ConnectPrompt_CertPassword) {
        const long result = cmCancelUserAuth();
        if (result != 0) VX_LOG_RC('W', "ConnectMgr::cancelUserAuth", result);
        return;
    }
    // A status notice answer means "connect". Outside the GUI it is ignored, and in quarantine it
    // disconnects. Otherwise it reconnects to the manager's host, or failing that the default
    // host, and if neither exists it prompts again for a gateway.
    if (type == ConnectPrompt_StatusNotice) {
        if (!isOperatingMode(OM_GUI)) return;
        if (isOperatingMode(OM_QUARANTINED)) {
            disconnect(VPNDisconnectReason(0));
            return;
        }
        std::string host = cmConnectHost();
        if (host.empty()) host = getDefaultHostName();
        if (host.empty()) {
            m_prompt->setMessage("Please enter a secure gateway to connect to.");
            setUserPrompt(*m_prompt);
        } else if (!connect(host, 2)) {
            VX_LOG_ERROR("Connect failed.");
        }
        return;
    }
    // A proxy answer received while headend selection has no hosts restarts selection through that
    // proxy and also gives the credentials to the connection manager.
    if (type == ConnectPrompt_Proxy && isOperatingMode(OM_HEADEND_SELECTION) && getAHSHostList().empty()) {
        ProxyIfc proxy(ProxyType_Basic, false);
        proxy.transferFromConnectPromptInfo(*m_prompt);
        startAHS(3, &proxy);
        cmSetProxyCredentials(proxy);
        return;
    }
    if (type != ConnectPrompt_Proxy && isSCEPRedirect()) {
        processSCEPRedirect();
        return;
    }
    // Answers to prompts the agent asked for go back to the agent. The password data is cleared
    // from the local copy after sending.
    if (m_prompt->isAgentRequest()) {
        getAgentIfc(false)->sendResponse(*m_prompt);
        m_prompt->clearPasswordData();
        return;
    }
    cmUserResponse();
}

bool ClientIfcInternal::decodeSSOToken()
{
    // Only SSO entries filled through an external browser carry an encoded token; other SSO
    // entries are accepted unchanged.
    PromptEntry* entry = m_prompt->getFirstPromptEntryOfType(PromptType(7));
    if (entry == nullptr) {
        VX_LOG_ERROR("Unexpected null SSO entry");
        return false;
    }
    if (!entry->getSingleAttributes().externalBrowser) return true;
    if (entry->getValue().empty()) {
        VX_LOG_ERROR("Unexpected null SSO token value");
        return false;
    }
    std::string decoded;
    const long result = m_agentIfc->decodeSSOToken(entry->getValue(), decoded);
    if (result != 0) {
        VX_LOG_RC('E', "AgentIfc::decodeSSOToken", result);
        return false;
    }
    if (!entry->setValue(decoded)) {
        VX_LOG_ERROR("Failed to set sso value");
        return false;
    }
    return true;
}

bool ClientIfcInternal::isSCEPRedirect()
{
    // While enrolling, every non-proxy answer is redirected to SCEP. Otherwise a redirect needs
    // the prompt to use the enrollment CA and the connect host's settings to hold SCEP data.
    if (isOperatingMode(OM_SCEP_ENROLLING)) return true;
    if (!m_prompt->useEnrollmentCA()) return false;
    ProfileMgr* profiles = profileMgr();
    if (profiles == nullptr) return false;
    HostInitSettings* settings = profiles->getHostInitSettings(cmConnectHost(), false);
    return settings != nullptr && settings->getCertificateEnrollment() != nullptr &&
           settings->getCertificateEnrollment()->HasSCEPData();
}

void ClientIfcInternal::processSCEPRedirect()
{
    VX_LOG_INFO("Shunting SCEP info handling! %p", static_cast<void*>(m_scepIfc.get()));
    if (!m_scepIfc) return;
    // While enrolling, the answer goes to SCEP processing. Otherwise the agent is asked for a
    // legacy enrollment for the current connect host.
    if (isOperatingMode(OM_SCEP_ENROLLING)) {
        const long result = m_scepIfc->ProcessSCEPInfoFromPrompt(*m_prompt);
        if (result != 0) VX_LOG_RC('E', "SCEPIfc::ProcessSCEPInfoFromPrompt", result);
        return;
    }
    const long result = m_scepIfc->InformAgentLegacyRequest(cmConnectHost());
    if (result != 0) VX_LOG_RC('E', "SCEPIfc::InformatAgentManualRequest", result);
}

void ClientIfcInternal::disconnect(VPNDisconnectReason reason)
{
    if (!isVPNServiceReady()) {
        VX_LOG_WARNING("Called when API service not ready.");
        return;
    }
    VX_LOG_INFO("Disconnect requested.");
    // A connection manager failure is only logged; the agent is still asked to disconnect.
    const long result = cmDisconnect(reason);
    if (result != 0) VX_LOG_RC('W', "ConnectMgr::Disconnect", result);
    if (getAgentIfc(false)->disconnect()) {
        const VPNState current = getCurrentVPNState();
        // If already DISCONNECTED it is published again unchanged; otherwise DISCONNECTING is
        // published, and the agent's later DISCONNECTED report finishes the change.
        setState(current == VPNSTATE_DISCONNECTED ? VPNSTATE_DISCONNECTED : VPNSTATE_DISCONNECTING, current,
                 VPNSUBSTATE_NORMAL, true, false, false);
    } else {
        VX_LOG_ERROR("VPN disconnect request failed.");
        CUserNoticeData data("VPN disconnect request failed.", MSGTYPE_ERROR, false, false, false, false);
        notice(data);
    }
}

void ClientIfcInternal::cancel()
{
    if (!isVPNServiceReady()) {
        VX_LOG_WARNING("Called when API service not ready.");
        return;
    }
    VX_LOG_INFO("Cancel requested.");
    // Cancels only the authentication handled by the connection manager; the tunnel is not torn
    // down.
    const long result = cmCancelUserAuth();
    if (result != 0) VX_LOG_RC('W', "ConnectMgr::cancelUserAuth", result);
}

ConnectPromptInfo ClientIfcInternal::getConnectPromptInfo()
{
    std::lock_guard<CManualLock> guard(m_connectionLock);
    // Returns a copy, so the caller cannot change the prompt that UserSubmit dispatches.
    return *m_prompt;
}

void ClientIfcInternal::resetConnectPromptPasswordData()
{
    std::lock_guard<CManualLock> guard(m_connectionLock);
    m_prompt->clearPasswordData();
}

void ClientIfcInternal::insertStateToConnectPrompt(ConnectPromptInfo& prompt)
{
    // The network status entry is created here and passed to the prompt as a raw pointer.
    prompt.insertPromptEntry(new PromptEntry(
        PromptEntry::NetAccess,
        getNetworkStatusText(getCurrentVPNState(), getCurrentVPNSubState(), getCurrentNetEnvState(),
                             getCurrentNetCtrlState()),
        PromptType(4), PromptEntryBase::EmptyString, PromptEntryBase::EmptyLabelValues));
}

bool ClientIfcInternal::setNewTunnelGroup(const std::string& group)
{
    std::lock_guard<CManualLock> guard(m_connectionLock);
    // Without aggregate authentication, a tunnel group change only rewrites the pending prompt and
    // delivers it again, with none of the checks below.
    if (!cmIsAggAuthEnabled()) {
        ConnectPromptInfo copy(std::string{});
        if (!m_eventMgr->copyPendingConnectPromptInfo(copy)) {
            VX_LOG_ERROR("setNewTunnelGroup failed: NULL ConnectPromptInfo");
            return false;
        }
        if (!copy.setTunnelGroup(group)) {
            VX_LOG_ERROR("ConnectPromptInfo::setTunnelGroup failed");
            return false;
        }
        setUserPrompt(copy);
        return true;
    }
    if (!isVPNServiceReady()) {
        VX_LOG_WARNING("called when API service not ready\n");
        return false;
    }
    if ((!hasFullCapabilities() && !hasMgmtCapabilities()) || m_agentIfc->getApiIpc() == nullptr ||
        !m_agentIfc->getApiIpc()->IsIpcConnected()) {
        VX_LOG_INFO("Tunnel group selection - no connect");
        notifyNoConnect();
        return false;
    }
    // The Always On check here matches the manager's host only as a URL, with none of the text
    // fallback used by connect.
    if (isOperatingMode(OM_ALWAYS_ON)) {
        ProfileMgr* profiles = profileMgr();
        URL url;
        const bool parsed = url.setURL(cmConnectHost()) == 0;
        if (profiles == nullptr || !parsed || !profiles->IsHostInProfile(url)) {
            VX_LOG_WARNING("Always On enabled: SG '%s' not found in the profile, connection not allowed.",
                           URL::LoggableText(cmConnectHost()).c_str());
            CUserNoticeData data("Connections to this secure gateway are not permitted.", MSGTYPE_INFO, false, false,
                                 false, false);
            notice(data);
            return false;
        }
    }
    const long result = cmSetNewTunnelGroup(group);
    if (result != 0) {
        VX_LOG_RC('E', "ConnectMgr::setNewTunnelGroup", result);
        return false;
    }
    return true;
}

bool ClientIfcInternal::syncProfileChange(const std::string& profileName)
{
    VX_LOG_INFO("Syncing profile changes");
    if (!m_preferenceMgr) return false;
    // Reloads the named profile from disk, then reads the preferences into this object, then
    // writes them back. Save runs only after a successful load.
    const long result = m_preferenceMgr->loadPreferences("", profileName, false, getVpnTunnelScope(),
                                                         ProfileMgr::PROFILE_MONITOR_ACTION(0));
    if (result != 0) {
        VX_LOG_RC('E', "PreferenceMgr::loadPreferences", result);
        return false;
    }
    getPreferences();
    if (!savePreferences()) {
        VX_LOG_ERROR("Save preferences failed.");
        return false;
    }
    return true;
}

void ClientIfcInternal::setLastVpnError(VPNError error)
{
    std::lock_guard<CManualLock> guard(m_connectionLock);
    m_lastVpnError = error;
}

VPNError ClientIfcInternal::getLastVpnError()
{
    // Reads under the connection lock, the same lock connect and setState use to write the value.
    return readUnder(m_connectionLock, m_lastVpnError);
}

time_t ClientIfcInternal::getLastDisconnectTime()
{
    return readUnder(m_connectionLock, m_lastDisconnectTime);
}

// Writing 0 stops the next disconnect from recording a timestamp until a connect sets the value to
// 1 again.
void ClientIfcInternal::resetLastDisconnectTime(long value)
{
    std::lock_guard<CManualLock> guard(m_connectionLock);
    m_lastDisconnectTime = value;
}
