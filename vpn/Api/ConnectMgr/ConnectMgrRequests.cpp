// ConnectMgr: connect requests, their flags and host state, cancellation, disconnect, the
// user-answer waits and the manager's small services. Part of the client API in vpn/Api/ConnectMgr.
#include "ConnectMgr/ConnectMgr.h"

#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "Gateway/ConnectIfc.h"
#include "Prefs/HostInitSettings.h"
#include "Prefs/HostProfile.h"
#include "Public/IClientIfcBase.h"
#include "IPC/CCEvent.h"
#include "Logging/CAppLog.h"
#include "Logging/LogComponents.h"
#include "Prefs/PreferenceMgr.h"
#include "Prefs/ProfileMgr.h"
#include "ResultCodes.h"
#include "ConnectMgr/SDIMgr.h"
#include "TLV/CNotifyAgentPreTunnelTlv.h"
#include "Prefs/UserPreferences.h"
#include "Utility/CStringUtils.h"
#include "Utility/CTimer.h"

namespace {

// Headend selection's 2nd to 5th hosts become backup servers.
constexpr std::size_t AHS_FIRST_BACKUP = 1;
constexpr std::size_t AHS_LAST_BACKUP = 4;

}  // namespace

// ---------------- admission ----------------

bool ConnectMgr::connectRequest(const std::string& host, bool useWorkerThread, bool isNewConnect)
{
    {
        // The test and the marking are one step: two requests at the same moment cannot both
        // be admitted.
        std::lock_guard<CManualLock> guard(m_managerLock);
        if (!canConnect()) return false;
        setConnectRequestActive(true);
        // A cancel of an earlier attempt does not give this one up.
        m_cancelQueued = false;
    }
    if (m_attemptKind == ATTEMPT_IPSEC) (void)m_agent.disconnect();
    m_attemptKind = ATTEMPT_IDLE;
    m_agentFailureReason = CONNECT_FAILURE_REASON{};
    SetConnectHost(host);
    setBackupHostList(host);

    if (useWorkerThread) {
        if (!activateConnectEvent(isNewConnect ? CONNECT_EVENT_NEW_CONNECTION : CONNECT_EVENT_RECONNECT)) {
            VX_LOG_ERROR("Failed to activate connect event");
            return false;
        }
        return true;
    }
    freeHxtApi("Connection attempt started");
    const long rc = initiateConnect(host, isNewConnect);
    if (rc != 0) {
        VX_LOG_RC('E', "ConnectMgr::initiateConnect", rc);
        return false;
    }
    return true;
}

bool ConnectMgr::canConnect()
{
    if (isConnectRequestActive()) {
        VX_LOG_WARNING("Connection already in progress");
        return false;
    }
    {
        std::lock_guard<CManualLock> guard(m_managerLock);
        if (completingOnAnotherThreadLocked()) {
            VX_LOG_WARNING("The previous connection request is still being cleaned up");
            return false;
        }
    }
    const STATE state = m_agent.getCurrentState();
    if (state != STATE_DISCONNECTED) {
        const std::string text =
            m_agent.getStateText(state, m_agent.getCurrentSubState(), m_client.getCurrentNetEnvState());
        VX_LOG_WARNING("Current state: %s. A new connection will not be initiated", text.c_str());
        return false;
    }
    return true;
}

// ---------------- request flags ----------------

bool ConnectMgr::isConnectRequestActive()
{
    std::lock_guard<CManualLock> guard(m_managerLock);
    return m_connectRequestActive;
}

void ConnectMgr::setConnectRequestActive(bool active)
{
    std::lock_guard<CManualLock> guard(m_managerLock);
    m_connectRequestActive = active;
    if (active) {
        m_authCancelled = false;
        m_cancelPosted = false;
    }
}

void ConnectMgr::setConnectRequestCleanup(bool cleanup)
{
    std::lock_guard<CManualLock> guard(m_managerLock);
    m_connectRequestCleanup = cleanup;
}

bool ConnectMgr::isAuthCancelled()
{
    std::lock_guard<CManualLock> guard(m_managerLock);
    return m_authCancelled;
}

void ConnectMgr::setAuthCancelled(bool cancelled)
{
    std::lock_guard<CManualLock> guard(m_managerLock);
    m_authCancelled = cancelled;
}

void ConnectMgr::SetQuarantinedReconnect(bool reconnect)
{
    std::lock_guard<CManualLock> guard(m_managerLock);
    m_quarantinedReconnect = reconnect;
}

bool ConnectMgr::takeQuarantinedReconnect()
{
    std::lock_guard<CManualLock> guard(m_managerLock);
    const bool reconnect = m_quarantinedReconnect;
    m_quarantinedReconnect = false;
    return reconnect;
}

bool ConnectMgr::isLastConnectType(ConnectPromptType type)
{
    std::lock_guard<CManualLock> guard(m_promptTypeLock);
    return m_lastConnectType == type;
}

void ConnectMgr::setLastConnectType(ConnectPromptType type)
{
    std::lock_guard<CManualLock> guard(m_promptTypeLock);
    m_lastConnectType = type;
}

// ---------------- host state ----------------

void ConnectMgr::SetConnectHost(const std::string& host)
{
    std::lock_guard<CManualLock> guard(m_managerLock);
    m_connectHost = host;
    m_connectHostCurrent = host;
}

std::string ConnectMgr::getConnectHost()
{
    std::lock_guard<CManualLock> guard(m_managerLock);
    return m_connectHost;
}

std::string ConnectMgr::GetConnectHostCurrent()
{
    std::lock_guard<CManualLock> guard(m_managerLock);
    return m_connectHostCurrent;
}

std::string ConnectMgr::getConnectHostFqdn()
{
    std::lock_guard<CManualLock> guard(m_managerLock);
    return m_connectHostFqdn;
}

std::string ConnectMgr::getConnectGroup()
{
    std::lock_guard<CManualLock> guard(m_managerLock);
    return m_connectGroup;
}

void ConnectMgr::setConnectGroup(const std::string& group)
{
    std::lock_guard<CManualLock> guard(m_managerLock);
    m_connectGroup = group;
}

void ConnectMgr::setBackupHostList(const std::string& host)
{
    std::list<std::string> servers;
    ProfileMgr* profiles = getProfileMgr();
    if (profiles == nullptr) {
        VX_LOG_WARNING("No profiles: backup servers of %s skipped", host.c_str());
    } else {
        const HostProfile* entry = profiles->getHostProfile(host);
        const HostInitSettings* settings = profiles->getHostInitSettings(host, false);
        if (entry != nullptr && !entry->getBackupServerList().empty()) {
            servers = entry->getBackupServerList();
        } else if (settings != nullptr) {
            servers = settings->getBackupServerList();
        }
    }
    const std::list<std::string> ahsHosts = m_client.getAHSHostList();
    if (ahsHosts.size() >= 2) {
        std::size_t index = 0;
        for (const std::string& ahsHost : ahsHosts) {
            if (index >= AHS_FIRST_BACKUP && index <= AHS_LAST_BACKUP) {
                const HostProfile* entry = profiles != nullptr ? profiles->getHostProfile(ahsHost) : nullptr;
                servers.push_back(entry != nullptr ? entry->getHostAddress() : ahsHost);
            }
            ++index;
        }
    }
    std::lock_guard<CManualLock> guard(m_managerLock);
    m_backupServers = std::move(servers);
}

bool ConnectMgr::isAggAuthEnabled() const
{
    return !m_aggAuth.getAggAuthFlag().empty();
}

bool ConnectMgr::isAggAuthEnabledGuarded()
{
    // The worker writes the flag under this lock as each gateway reply arrives.
    std::lock_guard<std::mutex> guard(m_dnldrArgsLock);
    return isAggAuthEnabled();
}

// ---------------- cancellation ----------------

long ConnectMgr::cancelUserAuth(bool useWorkerThread)
{
    // The agent link's thread answers the agent's requests from the record and the
    // aggregate-auth state the cancel clears, and may be inside one now: the cancel is made
    // there, after it, as the user's answer is.
    const bool toAgentLink = !useWorkerThread && m_attemptKind == ATTEMPT_IPSEC && !m_client.isUsingEventModel() &&
                             !onAgentRequestThread();
    {
        std::lock_guard<CManualLock> guard(m_managerLock);
        if (m_authCancelled) return 0;
        m_authCancelled = true;
        if (toAgentLink) {
            if (postCancelLocked()) return 0;
            // No link thread runs: none handles a request either.
            VX_LOG_WARNING("Failed to post the cancel to the agent link; cancelling at once");
        }
    }
    return cancelMarkedAuth(useWorkerThread);
}

long ConnectMgr::cancelMarkedAuth(bool useWorkerThread)
{
    if (useWorkerThread) {
        // Set before the event is queued: the worker may be waiting for the gateway, and gives
        // that request up (see givingUp) rather than finish it before it takes the cancel.
        m_cancelQueued = true;
        if (!activateConnectEvent(CONNECT_EVENT_CANCEL_AUTH)) m_cancelQueued = false;
        return 0;
    }
    dropSsoDataUnlessAuthenticated();
    return cancelAuthOnCaller();
}

void ConnectMgr::dropSsoDataUnlessAuthenticated()
{
    if (!m_connectIfcData.hasAuthCookie() && runHandler("cleanupSsoData")) cleanupSsoData();
}

bool ConnectMgr::onAgentRequestThread() const
{
    return m_agent.isIpcThread() || m_agentRequestThread.load() == std::this_thread::get_id();
}

bool ConnectMgr::postToAgentLink(std::function<void(ConnectMgr&)> work, std::function<void(ConnectMgr&)> onDropped)
{
    const auto onManager = [target = m_postTarget](std::function<void(ConnectMgr&)> part) {
        return [target, part = std::move(part)] {
            std::lock_guard<std::mutex> guard(target->lock);
            if (target->manager != nullptr) part(*target->manager);
        };
    };
    return m_agent.postToIpcThread(onManager(std::move(work)), onManager(std::move(onDropped)));
}

bool ConnectMgr::postCancelLocked()
{
    const auto cancel = [](ConnectMgr& manager) { manager.runPostedCancel(); };
    // Dropped as the link stops, the cancel is made all the same, there: the request would
    // otherwise stay active for good, and refuse every later attempt. Telling the agent may
    // then fail; that is logged and ends nothing else.
    const bool posted = postToAgentLink(cancel, cancel);
    // Set under the same hold: the posted cancel cannot look before it is set.
    m_cancelPosted = posted;
    return posted;
}

void ConnectMgr::runPostedCancel()
{
    {
        std::lock_guard<CManualLock> guard(m_managerLock);
        if (!std::exchange(m_cancelPosted, false)) {
            VX_LOG_INFO("Cancel dropped: a connection attempt admitted since has taken the cancelled one's place");
            return;
        }
    }
    const long rc = cancelMarkedAuth(false);
    if (rc != 0) VX_LOG_RC('W', "ConnectMgr::cancelMarkedAuth", rc);
}

long ConnectMgr::cancelAuthOnCaller()
{
    // A wait of the attempt ends with it: no poll may follow the cancel.
    dropEarlierWait();
    setConnectRequestActive(false);
    if (isAggAuthEnabled() && m_connectIfcData.getProtocolType() == PROTOCOL_TYPE_SSL) {
        m_connectIfcData.clearHXTData();
        const long rc = runHandler("requestLogout") ? requestLogout("User canceled authentication.") : 0;
        if (rc != 0) VX_LOG_RC('E', "ConnectMgr::requestLogout", rc);
    }
    (void)m_agent.disconnect();
    VX_LOG_INFO("Authentication cancelled");
    const bool update =
        m_client.getConnectPromptInfo().isCanceled() || !m_client.isOperatingMode(OM_ERROR_NOTICE_SHOWN);
    m_client.setState(VPNSTATE_DISCONNECTED, m_client.getCurrentVPNState(), VPNSUBSTATE_NORMAL, update, false);
    m_usePrimaryAddress = true;
    return notifyAgentAuthCancelled();
}

long ConnectMgr::cancelAuthOnWorker()
{
    // The cancel has begun: its own logout request is not to be given up.
    m_cancelQueued = false;
    // Here rather than on the cancelling thread: a poll of the single sign-on reads these.
    dropSsoDataUnlessAuthenticated();
    VX_LOG_INFO("Authentication cancelled");
    bool pollTimeExpired = false;
    if (isLastConnectType(ConnectPrompt_SsoLogin) && isConnectRequestActive()) {
        pollTimeExpired = m_connectIfcData.isSsoAuthPollTimeExpired();
    }
    // A wait of the attempt ends with it: a poll already queued finds none and sends nothing.
    dropEarlierWait();
    setConnectRequestActive(false);
    if (isAggAuthEnabled()) {
        m_connectIfcData.clearHXTData();
        const long rc = runHandler("requestLogout") ? requestLogout("User canceled authentication.") : 0;
        if (rc != 0) VX_LOG_RC('E', "ConnectMgr::requestLogout", rc);
    }
    (void)m_agent.disconnect();
    const bool update = m_client.getConnectPromptInfo().isCanceled() || (isAuthCancelled() && !pollTimeExpired);
    m_client.setState(VPNSTATE_DISCONNECTED, m_client.getCurrentVPNState(), VPNSUBSTATE_NORMAL, update, false);
    m_usePrimaryAddress = true;
    const long rc = notifyAgentAuthCancelled();
    if (rc == 0) cancelAuthIdleTimer();
    return rc;
}

long ConnectMgr::notifyAgentAuthCancelled()
{
    const IPC_MESSAGE_ID id = m_agentFailureReason == CONNECT_FAILURE_REASON{1} ? IPC_MESSAGE_ID::NAPT_CONNECT_FAILURE
                                                                                 : IPC_MESSAGE_ID::NAPT_CONNECT_CANCELED;
    long rc = 0;
    CNotifyAgentPreTunnelTlv notification(rc, id);
    if (rc != 0) {
        VX_LOG_RC('E', "CNotifyAgentPreTunnelTlv", rc);
        return rc;
    }
    VX_LOG_VERBOSE(CUST_LOG_VPN_API, CUST_LOG_LEVEL_3, "CNotifyAgentPreTunnelTlv request message ID '%s'",
                   CStringUtils::IpcMessageIdToString(id, false).c_str());
    rc = m_agent.sendPreTunnelNotification(notification);
    if (rc != 0) {
        VX_LOG_RC('E', "AgentIfc::sendPreTunnelNotification", rc);
        return rc;
    }
    m_aggAuth.Clear();
    m_connectIfcData.clearAuthCookie();
    return 0;
}

// ---------------- tunnel group, disconnect, cleanup ----------------

long ConnectMgr::setNewTunnelGroup(const std::string& group)
{
    if (!isAggAuthEnabledGuarded()) {
        VX_LOG_ERROR("ConnectPromptInfo::setTunnelGroup called when aggregate authentication is disabled");
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    stopSsoPollTimer();
    m_client.setStandaloneConnection(true);

    switch (m_attemptKind) {
    case ATTEMPT_IPSEC: {
        // The thread that handles the agent's requests answers them from the record: the change
        // is made there too, between two of them, as the SSL path's reconnect event is. That is
        // the worker, or without it the agent link's thread, where a change made at once would
        // race the request in hand. Posting never waits for the link's thread, which may be
        // inside a callback that waits for this caller's locks.
        const bool useWorkerThread = m_client.isUsingEventModel();
        // Held while handing on, so that a refused change takes back its own group.
        std::lock_guard<CManualLock> guard(m_managerLock);
        m_tunnelGroupRequests.push_back(group);
        const bool handedOn =
            useWorkerThread ? activateConnectEvent(CONNECT_EVENT_TUNNEL_GROUP) : postTunnelGroupChange();
        if (!handedOn) {
            m_tunnelGroupRequests.pop_back();
            VX_LOG_ERROR(useWorkerThread ? "Failed to activate tunnel group event"
                                         : "Failed to post the tunnel group change to the agent link");
            return CONNECTMGR_ERROR_UNKNOWN;
        }
        return 0;
    }
    case ATTEMPT_SSL:
        m_newConnection = false;
        VX_LOG_INFO("New tunnel group requested: %s", group.c_str());
        {
            std::lock_guard<CManualLock> guard(m_managerLock);
            if (m_connectRequestActive) {
                VX_LOG_INFO("ConnectPromptInfo::setTunnelGroup called while connect request was active.");
                m_connectRequestActive = false;
            }
            if (!group.empty()) m_connectGroup = group;
        }
        return connectRequest(getConnectHost(), m_client.isUsingEventModel(), false) ? 0 : CONNECTMGR_ERROR_UNKNOWN;
    default:
        VX_LOG_ERROR("Invalid Connection type (%d)", static_cast<int>(m_attemptKind.load()));
        m_newConnection = true;
        return CONNECTMGR_ERROR_UNKNOWN;
    }
}

bool ConnectMgr::postTunnelGroupChange()
{
    return postToAgentLink(
        [](ConnectMgr& manager) {
            const long rc = manager.changeTunnelGroup();
            if (rc != 0) VX_LOG_RC('E', "ConnectMgr::changeTunnelGroup", rc);
        },
        [](ConnectMgr& manager) { manager.dropTunnelGroupChange(); });
}

void ConnectMgr::dropTunnelGroupChange()
{
    std::string group;
    {
        std::lock_guard<CManualLock> guard(m_managerLock);
        if (m_tunnelGroupRequests.empty()) return;
        group = std::move(m_tunnelGroupRequests.front());
        m_tunnelGroupRequests.pop_front();
    }
    VX_LOG_WARNING("Tunnel group %s not taken: the agent link stopped before the change was made", group.c_str());
}

long ConnectMgr::changeTunnelGroup()
{
    std::string group;
    {
        std::lock_guard<CManualLock> guard(m_managerLock);
        if (m_tunnelGroupRequests.empty()) return 0;
        group = std::move(m_tunnelGroupRequests.front());
        m_tunnelGroupRequests.pop_front();
    }
    // Guarded: without the worker, the application's thread writes the flag as an attempt starts.
    if (m_attemptKind != ATTEMPT_IPSEC || !isAggAuthEnabledGuarded()) {
        VX_LOG_WARNING("Tunnel group %s not taken: the IPsec attempt it was chosen in has ended", group.c_str());
        return 0;
    }
    if (!m_pendingUserAuth) {
        // An answer of the earlier group, a poll say, is out with the gateway, and the agent asks
        // one thing at a time: its reply is answered with the new group's init instead. Until
        // then the earlier wait neither polls nor limits anything.
        dropEarlierWait();
        m_deferredTunnelGroup = std::move(group);
        VX_LOG_INFO("Tunnel group %s waits for the agent's next request", m_deferredTunnelGroup->c_str());
        return 0;
    }
    return restartDialogueWithGroup(group);
}

long ConnectMgr::restartDialogueWithGroup(const std::string& group)
{
    // The user's choice: the dialogue starts again from it, and the init below is the user's.
    noteUserAnswer();
    m_deferredTunnelGroup.reset();
    if (UserPreferences* preferences = getUserPreferences(); preferences != nullptr) {
        preferences->clearPendingPreferences();
    } else {
        VX_LOG_WARNING("No user preferences: pending changes not dropped");
    }
    m_sdiMgr->reset(SDIMgr::RESET_ALL);
    cleanupSsoData();
    // The dialogue starts again here, not through setConnectionData.
    dropEarlierWait();
    m_aggAuth.SetInitXMLParameters(group, "");
    const AggAuth::Document document = m_aggAuth.CreateInitXMLusingCachedAggAuthVersion();
    const long rc = sendAggAuthResponseToAgent(document.str(), false, true, false);
    if (rc != 0) {
        VX_LOG_RC('E', "ConnectMgr::sendAggAuthResponseToAgent", rc);
        return rc;
    }
    return 0;
}

long ConnectMgr::Disconnect(VPNDisconnectReason reason)
{
    setVpnDisconnectReason(reason);
    long rc = 0;
    if (m_attemptKind == ATTEMPT_IPSEC) rc = m_agent.disconnect() ? 0 : CONNECTMGR_ERROR_UNKNOWN;
    m_attemptKind = ATTEMPT_IDLE;
    m_agentFailureReason = CONNECT_FAILURE_REASON{};
    return rc;
}

void ConnectMgr::cleanAfterConnect()
{
    if (m_connectViaAgent) {
        const long rc = m_agent.sendAgentConnectIfcRequest(AgentConnectRequest_Clean);
        if (rc != 0) VX_LOG_RC('W', "AgentIfc::sendAgentConnectIfcRequest", rc);
        m_connectViaAgent = false;
    }
    m_connectIfcData.clearAggAuthData();
}

void ConnectMgr::resetConnection(bool clearPopupSuppression)
{
    m_connectIfc.reset();
    m_hiddenFieldPrompt.reset();
    m_sdiMgr = std::make_unique<SDIMgr>(m_client);
    if (UserPreferences* preferences = getUserPreferences(); preferences != nullptr) {
        preferences->clearPendingPreferences();
    } else {
        VX_LOG_WARNING("No user preferences: pending changes not dropped");
    }
    {
        // Read by the downloader-argument answer on the IPC thread.
        std::lock_guard<std::mutex> guard(m_dnldrArgsLock);
        m_connectIfcData.reset();
        m_alternativeProfileName.clear();
    }
    m_postLoginBanner.clear();
    replacePendingLocalRequest(nullptr);
    if (clearPopupSuppression) m_client.unsetOperatingMode(OM_ERROR_NOTICE_SHOWN);
}

// ---------------- user answers ----------------

void ConnectMgr::userResponse(bool useWorkerThread)
{
    noteUserAnswer();
    answerHeldPrompt(useWorkerThread);
}

void ConnectMgr::noteUserAnswer()
{
    m_automaticResends = 0;
    m_userTurn = true;
}

void ConnectMgr::answerHeldPrompt(bool useWorkerThread)
{
    VX_LOG_INFO("Processing user response.");
    if (useWorkerThread) {
        (void)activateConnectEvent(CONNECT_EVENT_USER_RESPONSE);
        return;
    }
    if (m_attemptKind == ATTEMPT_IPSEC) {
        // The answer goes to the agent's pending request, which the agent link's thread takes,
        // answers with a tunnel-group change and replaces as the agent's next one arrives: made
        // here, it would race all three. Posting never waits, so a callback on that thread may
        // submit too; its answer follows the handler it runs in.
        if (!postUserResponse()) VX_LOG_ERROR("Failed to post the user response to the agent link");
        return;
    }
    sendHeldPromptResponse();
}

bool ConnectMgr::postUserResponse()
{
    const std::uint64_t generation = m_userAuthGeneration;
    return postToAgentLink([generation](ConnectMgr& manager) { manager.sendPostedUserResponse(generation); },
                           [](ConnectMgr& manager) { manager.dropPostedUserResponse(); });
}

void ConnectMgr::sendPostedUserResponse(std::uint64_t generation)
{
    if (!m_pendingUserAuth || generation != m_userAuthGeneration || isAuthCancelled()) {
        // The prompt answered a request that is gone: sent now, its answers would go to the
        // agent's next request, which asks something else, if any. They are not kept either.
        m_client.resetConnectPromptPasswordData();
        VX_LOG_WARNING("User response dropped: the agent's request it answers was answered or given up");
        return;
    }
    sendHeldPromptResponse();
}

void ConnectMgr::dropPostedUserResponse()
{
    // The agent's request it answers goes with the link; the answers are not kept either.
    m_client.resetConnectPromptPasswordData();
    VX_LOG_WARNING("User response dropped: the agent link stopped before it was sent");
}

void ConnectMgr::sendHeldPromptResponse()
{
    ConnectPromptInfo copy = m_client.getConnectPromptInfo();
    m_client.resetConnectPromptPasswordData();
    if (runHandler("sendResponse")) sendResponse(copy, false);
}

long ConnectMgr::createUserResponseEvent()
{
    std::lock_guard<CManualLock> guard(m_managerLock);
    if (m_client.isEventShutdown()) {
        VX_LOG_ERROR("Unexpected: Events is shutdown.");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return makeStandAloneEvent(m_userResponseEvent, "user response");
}

void ConnectMgr::deleteUserResponseEvent()
{
    std::lock_guard<CManualLock> guard(m_managerLock);
    m_userResponseEvent.reset();
}

long ConnectMgr::waitForUserResponse()
{
    if (!m_client.isUsingEventModel()) {
        if (m_client.isUserResponseSet()) return 0;
        m_client.notice("Programming error: Banner response has not been set.", MSGTYPE_WARNING, false, false,
                        false, false);
        VX_LOG_ERROR("Programming error: Banner response has not been set.");
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    long rc = createUserResponseEvent();
    if (rc != 0) {
        VX_LOG_RC('E', "ConnectMgr::createUserResponseEvent", rc);
        return rc;
    }
    if (m_client.isUserResponseSet()) {
        deleteUserResponseEvent();
        return 0;
    }
    // Only this thread deletes the event, so it outlives the wait without the lock; a signal
    // given before the wait stays in the event.
    CCEvent* event = nullptr;
    {
        std::lock_guard<CManualLock> guard(m_managerLock);
        event = m_userResponseEvent.get();
    }
    rc = event->WaitEvent(0xFFFFFFFFU, false, false);
    deleteUserResponseEvent();
    if (rc != 0) {
        VX_LOG_RC('E', "CCEvent::WaitEvent", rc);
        return rc;
    }
    return 0;
}

void ConnectMgr::stopSsoPollTimer()
{
    std::lock_guard<CManualLock> guard(m_managerLock);
    if (!m_ssoPollTimer) return;
    const long rc = m_ssoPollTimer->StopTimer();
    if (rc != 0) VX_LOG_RC('E', "CTimer::StopTimer", rc);
}

void ConnectMgr::cancelAuthIdleTimer()
{
    std::lock_guard<CManualLock> guard(m_managerLock);
    if (!m_authIdleTimer) {
        VX_LOG_ERROR("Unexpected NULL auth idle timer");
        return;
    }
    if (m_authIdleTimer->IsRunning()) {
        const long rc = m_authIdleTimer->StopTimer();
        if (rc != 0) VX_LOG_RC('E', "CTimer::StopTimer", rc);
    }
}

// ---------------- notices and preferences ----------------

void ConnectMgr::errorNotice(const std::string& message, bool asWarning, const std::string& detail)
{
    if (!detail.empty()) m_client.notice(detail, MSGTYPE_INFO, false, false, false, false);
    if (asWarning && m_client.suppressConnectionErrorPopups()) m_client.setOperatingMode(OM_ERROR_NOTICE_SHOWN);
    m_client.notice(message, asWarning ? MSGTYPE_WARNING : MSGTYPE_ERROR, false, false, false, false);
}

UserPreferences* ConnectMgr::getUserPreferences()
{
    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    if (!preferences) {
        VX_LOG_RC('E', "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        m_client.notice("Unable to proceed. Unexpected error occurred.", MSGTYPE_ERROR, false, false, false, false);
        return nullptr;
    }
    UserPreferences* user = nullptr;
    const long rc = preferences->getParsedPreferenceFile(PreferenceScopeUser, user);
    if (rc != 0) {
        VX_LOG_RC('E', "PreferenceMgr::getParsedPreferenceFile", rc);
        m_client.notice("Unable to proceed. Unexpected error occurred.", MSGTYPE_ERROR, false, false, false, false);
        return nullptr;
    }
    return user;
}

ProfileMgr* ConnectMgr::getProfileMgr()
{
    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    if (!preferences) {
        VX_LOG_RC('E', "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        m_client.notice("Unable to proceed. Unexpected error occurred.", MSGTYPE_ERROR, false, false, false, false);
        return nullptr;
    }
    ProfileMgr* profiles = nullptr;
    const long rc = preferences->getProfileMgr(profiles);
    if (rc != 0) {
        VX_LOG_RC('E', "PreferenceMgr::getProfileMgr", rc);
        m_client.notice("Unable to proceed. Unexpected error occurred.", MSGTYPE_ERROR, false, false, false, false);
        return nullptr;
    }
    return profiles;
}

std::string ConnectMgr::getActiveProfile()
{
    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    if (!preferences) {
        VX_LOG_RC('E', "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return {};
    }
    return preferences->getCurrentProfile();
}

std::string ConnectMgr::getInvokedByCode()
{
    if (m_client.isOperatingMode(OM_START_BEFORE_LOGON)) return "vg";
    if (m_client.isOperatingMode(OM_GUI)) return "gc";
    if (m_client.isOperatingMode(OM_COMMAND_LINE)) return "tc";
    return "mc";
}
