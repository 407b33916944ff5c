// ClientIfcInternal: notices and the exit notice, the yes/no questions and their answers, and
// the statistics and state requests. Part of the client API in vpn/Api/Core.
#include "Core/ClientIfcInternal.h"

#include <cstdlib>

#include "Agent/AgentIfc.h"
#include "Core/EventMgr.h"
#include "Logging/CLoggingMessages.h"
#include "i18n/MsgCatalog.h"
#include "i18n/MsgWithArg.h"

namespace {

// Gives the uppercase flag words used in the notice log lines below.
const char* yesNo(bool flag) { return flag ? "TRUE" : "FALSE"; }

}  // namespace

// Maps the numeric value of a MessageType to the lowercase label used only in log lines; any value
// outside 0 through 8 is logged as "unknown".
std::string ClientIfcInternal::getNoticeTypeText(MessageType type)
{
    switch (static_cast<std::uint32_t>(type)) {
    case 0: return "error";
    case 1: return "alert";
    case 2: return "warning";
    case 3: return "information";
    case 4: return "status";
    case 5: return "url_error";
    case 6: return "announcement";
    case 7: return "ephemeral_alert";
    case 8: return "critical";
    default: return "unknown";
    }
}

// Takes its text from the catalog message when m_message is set, otherwise from m_text, and hands
// the notice to the event manager only if display is permitted. The caller's data can be changed:
// in error-suppressed mode its type may be rewritten before being queued.
void ClientIfcInternal::notice(CUserNoticeData& data)
{
    std::string text;
    bool empty = false;
    if (data.m_message != nullptr) {
        // A catalog message takes precedence over m_text, and emptiness comes from the message's
        // own check rather than from the translated string.
        MsgCatalog::getMessage(*data.m_message, text, true);
        empty = data.m_message->isMessageEmpty();
    } else {
        text = data.m_text;
        empty = text.empty();
    }
    // Sensitive text is masked only in log lines; the event manager still receives the full data.
    const std::string logged = data.m_sensitive ? std::string("****") : text;
    // Without a live event manager the notice is logged and dropped, not queued for later.
    if (!m_eventMgr || m_eventMgr->isShutdown()) {
        VX_LOG_WARNING("Notice received while API service not ready, message '%s', type '%s', Clear last msg '%s', "
                       "Force '%s', State msg '%s', Sensitive msg '%s'",
                       logged.c_str(), getNoticeTypeText(data.m_type).c_str(), yesNo(data.m_clearLastMessage),
                       yesNo(data.m_force), yesNo(data.m_stateMessage), yesNo(data.m_sensitive));
        return;
    }
    CAppLog::LogMessage(MID_MXRAPI_I_NOTICE, getNoticeTypeText(data.m_type).c_str(), logged.c_str());
    // While an error notice is on screen, errors, and warns or ephemeral alerts that are not
    // sensitive, become warnings. A warning is always permitted, so these still get through, at
    // the lower type; a sensitive warn keeps its type and needs force or a state-message chain.
    const bool suppressed = isOperatingMode(OM_ERROR_NOTICE_SHOWN);
    if (suppressed && (data.m_type == MSGTYPE_ERROR ||
                       ((data.m_type == MSGTYPE_WARN || data.m_type == MSGTYPE_EPHEMERAL_ALERT) && !data.m_sensitive)))
        data.m_type = MSGTYPE_WARNING;
    const bool previousState = m_previousMessageWasStateMessage.load();
    // Example: suppressed mode, a non-forced sensitive MSGTYPE_WARN that is not a state message is
    // refused; the same notice with m_stateMessage set, arriving after a state message, is shown.
    const bool permitted = data.m_force || !suppressed || data.m_type == MSGTYPE_WARNING ||
                           data.m_type == MSGTYPE_CRITICAL || (previousState && data.m_stateMessage);
    VX_LOG_VERBOSE(CUST_LOG_VPN_API, CUST_LOG_LEVEL_3,
                   "Notice: message '%s', type '%s', Clear last msg '%s', Force '%s', State msg '%s', Sensitive msg "
                   "'%s', Error suppressed mode '%s', Previous msg a state msg '%s', Permit display of msg '%s'",
                   logged.c_str(), getNoticeTypeText(data.m_type).c_str(), yesNo(data.m_clearLastMessage),
                   yesNo(data.m_force), yesNo(data.m_stateMessage), yesNo(data.m_sensitive), yesNo(suppressed),
                   yesNo(previousState), yesNo(permitted));
    if (!permitted) return;
    // Clearing comes before adding so the new notice replaces the previous one instead of stacking
    // after it.
    if (data.m_clearLastMessage) m_eventMgr->clearMessage();
    m_eventMgr->addMessage(data);
    // Empty notices leave the flag alone, so an empty one cannot break a run of state messages.
    if (!empty) m_previousMessageWasStateMessage.store(data.m_stateMessage);
}

// Translates the text and records it in m_constructionMarker under m_standaloneLock before the
// readiness check, so it is kept even when the event manager is missing or shut down; the event
// manager receives it only when live.
void ClientIfcInternal::ExitNotice(const std::string& text, int code)
{
    std::string translatedText;
    MsgCatalog::getMessage(text.c_str(), translatedText);
    {
        std::lock_guard<CManualLock> guard(m_standaloneLock);
        m_constructionMarker = translatedText;
    }
    VX_LOG_INFO("%s", translatedText.c_str());
    if (!m_eventMgr || m_eventMgr->isShutdown()) {
        VX_LOG_WARNING("Exit notice received when API service not ready.\n%s", translatedText.c_str());
        return;
    }
    m_eventMgr->setExitNotice(translatedText, code);
}

// Ignores the text and ends the process with the given code through std::exit, which runs static
// destructors but does not unwind any thread's stack.
void ClientIfcInternal::ExitNoticeCB(const std::string&, int code)
{
    VX_LOG_INFO("Exiting application");
    std::exit(code);
}

void ClientIfcInternal::setWMHint(WMHint hint, WMHintReason reason)
{
    if (!m_eventMgr || m_eventMgr->isShutdown()) {
        VX_LOG_WARNING("Received when API service not ready.");
        return;
    }
    m_eventMgr->setWMHint(hint, reason);
}

void ClientIfcInternal::setStats(const VPNStats& stats)
{
    if (!m_eventMgr || m_eventMgr->isShutdown()) {
        VX_LOG_WARNING("Called when API service not ready.");
        return;
    }
    // The event manager receives a pointer to this local copy, which is valid only for the
    // duration of the call.
    VPNStats copy(stats);
    m_eventMgr->setStats(&copy);
}

void ClientIfcInternal::setBanner(const std::string& banner)
{
    // The answer flag is cleared before the readiness check, so an answer left from an earlier
    // question is never read as the answer to this one, even if this question is then dropped.
    clearUserSetResponseFlag();
    if (!m_eventMgr || m_eventMgr->isShutdown()) {
        VX_LOG_WARNING("Notice received when API service not ready");
        return;
    }
    m_eventMgr->setBanner(banner);
}

void ClientIfcInternal::setPreConnectReminder(const std::string& reminder)
{
    clearUserSetResponseFlag();
    if (!m_eventMgr || m_eventMgr->isShutdown()) {
        VX_LOG_WARNING("Notice received when API service not ready");
        return;
    }
    m_eventMgr->setPreConnectReminder(reminder);
}

void ClientIfcInternal::setCertBlocked(const std::string& host)
{
    clearUserSetResponseFlag();
    if (!m_eventMgr || m_eventMgr->isShutdown()) {
        VX_LOG_WARNING("Cert blocked error received when API service not ready");
        return;
    }
    m_eventMgr->setCertBlocked(host);
}

void ClientIfcInternal::setCertWarning(const std::string& host, const std::list<std::string>& reasons,
                                       bool importAllowed)
{
    clearUserSetResponseFlag();
    if (!m_eventMgr || m_eventMgr->isShutdown()) {
        VX_LOG_WARNING("Cert warning received when API service not ready");
        return;
    }
    m_eventMgr->setCertWarning(host, reasons, importAllowed);
}

// Records the answer and marks it set under m_connectionLock; in the event model the waiting side
// is also woken, otherwise the answer is visible only through isUserResponseSet and
// getUserResponse.
void ClientIfcInternal::setBannerResponse(bool accepted)
{
    std::lock_guard<CManualLock> guard(m_connectionLock);
    m_userResponseSet = true;
    m_userResponse = accepted;
    if (m_eventModel.load()) cmActivateUserResponseEvent();
}

// A reminder has no yes/no answer, so only the wake-up is sent and m_userResponseSet stays as it
// was.
void ClientIfcInternal::setPreConnectReminderResponse()
{
    std::lock_guard<CManualLock> guard(m_connectionLock);
    if (m_eventModel.load()) cmActivateUserResponseEvent();
}

// A blocked-certificate answer lands in the same fields as a banner answer.
void ClientIfcInternal::setCertBlockedResponse(bool accepted) { setBannerResponse(accepted); }

void ClientIfcInternal::setCertWarningResponse(bool connect, bool importCert)
{
    std::lock_guard<CManualLock> guard(m_connectionLock);
    // The import choice is stored before setBannerResponse marks the answer set and wakes the
    // waiter, so a woken reader already sees it.
    m_certImportResponse = importCert;
    setBannerResponse(connect);
}

void ClientIfcInternal::clearUserSetResponseFlag()
{
    std::lock_guard<CManualLock> guard(m_connectionLock);
    m_userResponseSet = false;
}

bool ClientIfcInternal::getUserResponse()
{
    return readUnder(m_connectionLock, m_userResponse);
}

bool ClientIfcInternal::isUserResponseSet()
{
    return readUnder(m_connectionLock, m_userResponseSet);
}

bool ClientIfcInternal::getCertImportResponse()
{
    return readUnder(m_connectionLock, m_certImportResponse);
}

// Clears any stale answer before the logout prompt goes out, the same order as the other
// questions.
void ClientIfcInternal::sendSSoLogoutPrompt(ConnectPromptInfo& prompt)
{
    clearUserSetResponseFlag();
    setUserPrompt(prompt);
}

void ClientIfcInternal::linuxCertImportWarnUser() {}

void ClientIfcInternal::linuxCertImportWarnUserResponse(bool) {}

void ClientIfcInternal::startStats()
{
    if (!isVPNServiceReady()) {
        VX_LOG_WARNING("Called when API service not ready.");
        return;
    }
    // Only switches the agent's delivery of statistics on; values reach the application through
    // setStats.
    getAgentIfc(false)->setStatsDeliveryEnabled(true);
}

void ClientIfcInternal::stopStats()
{
    if (!isVPNServiceReady()) {
        VX_LOG_WARNING("Called when API service not ready.");
        return;
    }
    getAgentIfc(false)->setStatsDeliveryEnabled(false);
}

void ClientIfcInternal::resetStats()
{
    if (!isVPNServiceReady()) {
        VX_LOG_WARNING("Called when API service not ready.");
        return;
    }
    getAgentIfc(false)->resetStats();
}

// Pulls a snapshot from the agent and republishes it through setStats, which repeats the readiness
// check on the event manager.
void ClientIfcInternal::getStats()
{
    if (!isVPNServiceReady()) {
        VX_LOG_WARNING("Called when API service not ready.");
        return;
    }
    const VPNStats stats = getAgentIfc(false)->getStats();
    setStats(stats);
}

// Has no readiness check; returns true whenever an agent exists, since the export call's own
// outcome is not examined.
bool ClientIfcInternal::exportStats(const std::string& path)
{
    AgentIfc* agent = getAgentIfc(false);
    if (agent == nullptr) return false;
    agent->exportStats(path);
    return true;
}

void ClientIfcInternal::getState()
{
    if (!isVPNServiceReady()) {
        VX_LOG_WARNING("API service not ready.");
        return;
    }
    m_eventMgr->notifyState();
}

// Needs both a live event manager and an agent; otherwise VPNSTATE_UNKNOWN is reported.
VPNState ClientIfcInternal::getCurrentVPNState()
{
    if (!m_eventMgr || m_eventMgr->isShutdown() || !m_agentIfc) {
        VX_LOG_WARNING("API service not ready");
        return VPNSTATE_UNKNOWN;
    }
    return AgentIfc::convertToVPNState(m_agentIfc->getCurrentState());
}

// When not ready, both sub-state readers report VPNSUBSTATE_NORMAL rather than an error.
VPNSubState ClientIfcInternal::getCurrentVPNSubState()
{
    if (!m_eventMgr || m_eventMgr->isShutdown() || !m_agentIfc) {
        VX_LOG_WARNING("API service not ready");
        return VPNSUBSTATE_NORMAL;
    }
    return AgentIfc::convertToVPNSubState(m_agentIfc->getCurrentSubState());
}

VPNSubState ClientIfcInternal::getPreviousVPNSubState()
{
    if (!m_eventMgr || m_eventMgr->isShutdown() || !m_agentIfc) {
        VX_LOG_WARNING("API service not ready");
        return VPNSUBSTATE_NORMAL;
    }
    return AgentIfc::convertToVPNSubState(m_agentIfc->getPreviousSubState());
}

// Returns the agent's raw state without conversion; the not-ready fallback is the raw value
// STATE(9).
STATE ClientIfcInternal::getCurrentState()
{
    if (!m_eventMgr || m_eventMgr->isShutdown() || !m_agentIfc) {
        VX_LOG_WARNING("API service not ready");
        return STATE(9);
    }
    return m_agentIfc->getCurrentState();
}

// False when the service is not ready or no agent is returned for noCheck; otherwise reports
// whether the agent's tunnel is active.
bool ClientIfcInternal::isConnected(bool noCheck)
{
    if (!isVPNServiceReady()) {
        VX_LOG_WARNING("Called when API service not ready.");
        return false;
    }
    AgentIfc* agent = getAgentIfc(noCheck);
    return agent != nullptr && agent->isTunnelActive();
}
