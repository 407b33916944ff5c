// ConnectMgr, IPsec start: the start parameters of an IKEv2 attempt handed to the agent, and the
// walk through the requested host's backup servers. Part of the connection manager in vpn/Api/ConnectMgr.
#include "ConnectMgr/ConnectMgr.h"

#include <string>

#include "Prefs/HostProfile.h"
#include "Public/IClientIfcBase.h"
#include "Logging/CAppLog.h"
#include "Logging/LogComponents.h"
#include "Prefs/PreferenceMgr.h"
#include "Prefs/ProfileMgr.h"
#include "ResultCodes.h"
#include "ConnectMgr/SDIMgr.h"
#include "TLV/CNotifyAgentPreTunnelTlv.h"
#include "Utility/CInstanceSmartPtr.h"
#include "i18n/MsgWithArg.h"

namespace {

constexpr unsigned int MGMT_TERMINATING_PAUSE_MS = 1000;
// Re-queues of one attempt while the management tunnel goes down; the same bound as the SSL path.
constexpr unsigned int MAX_MGMT_TERMINATING_REQUEUES = 8;

// The agent's stop reasons that decide the failure path.
constexpr CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON STOP_REASON_UNREACHABLE{9};
constexpr CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON STOP_REASON_MGMT_TERMINATING{13};

// The method named in the host entry as the start parameters carry it; wider than the record's
// mapping, which keeps 8 for every EAP method.
USER_AUTH_METHOD startParamsAuthMethod(const std::string& method)
{
    if (method == HostProfile::AuthMethodIKE_RSA) return USER_AUTH_METHOD_IKE_RSA;
    if (method == HostProfile::AuthMethodIKE_ECDSA) return USER_AUTH_METHOD_IKE_ECDSA;
    if (method == HostProfile::AuthMethodEAP_MD5) return USER_AUTH_METHOD_EAP_MD5;
    if (method == HostProfile::AuthMethodEAP_MSCHAPv2) return USER_AUTH_METHOD_EAP_MSCHAPV2;
    if (method == HostProfile::AuthMethodEAP_GTC) return USER_AUTH_METHOD_EAP_GTC;
    return USER_AUTH_METHOD_OTHER;
}

}  // namespace

std::string ConnectMgr::peerAddressText(const CIPAddr& address)
{
    if (address.isZero()) return std::string();
    CIPAddr copy(address);
    const char* text = copy.getIPAddrStr();
    return text != nullptr ? std::string(text) : std::string();
}

long ConnectMgr::connectIkev2(const std::string& host, bool backup, bool notifyAgent)
{
    VX_LOG_VERBOSE(CUST_LOG_VPN_API, CUST_LOG_LEVEL_2, "Connecting to host '%s', Notify Agent '%s'", host.c_str(),
                   notifyAgent ? "YES" : "NO");
    long rc = 0;
    if (notifyAgent) {
        rc = notifyAgentOfConnectHost(hostAddressFromName(host), true);
    } else {
        rc = processNotifyAgentConnectResponse(false);
        if (rc != 0 && rc != CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT)
            VX_LOG_RC('E', "ConnectMgr::processNotifyAgentConnectResponse", rc);
    }

    if (rc == CONNECTMGR_ERROR_NO_RESPONSE_FROM_AGENT || rc == CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT) {
        const CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON reason = m_agentNotifyConnectResponse.stopReason;
        if (reason == STOP_REASON_MGMT_TERMINATING) {
            // Bounded like the SSL path: an agent that keeps answering so would re-queue forever.
            if (++m_mgmtTerminatingRequeues > MAX_MGMT_TERMINATING_REQUEUES) {
                m_mgmtTerminatingRequeues = 0;
                VX_LOG_ERROR("The management tunnel kept terminating; giving up the IKEv2 VPN connection");
                return CONNECTMGR_ERROR_UNKNOWN;
            }
            VX_LOG_INFO("Delaying the IKEv2 VPN connection as the management tunnel is terminating");
            pauseMs(MGMT_TERMINATING_PAUSE_MS);
            setConnectRequestActive(false);
            return connectRequest(getConnectHost(), m_client.isUsingEventModel(), true) ? 0
                                                                                          : CONNECTMGR_ERROR_UNKNOWN;
        }
        m_mgmtTerminatingRequeues = 0;
        if (reason != STOP_REASON_UNREACHABLE && !getBackupServersEmpty())
            return AttemptBackupServers(m_client.isUsingEventModel());

        setFailureReport(FAILURE_REPORT_FAILED);
        MsgWithArg unable("Unable to contact %1$s.");
        unable.addArgument(host);
        m_client.notice(unable, MSGTYPE_WARNING, false, false, false, false);
        // The reply may carry a session token or id: it is logged only masked, escaped and cut.
        VX_LOG_ERROR("Unable to contact %s\n%s", host.c_str(),
                     AggAuth::MaskForLog(m_connectIfcData.getResponseString().str(), 1024).c_str());
        showConnectError(m_connectIfcData.getLastError(), m_connectIfcData.isLastErrorCritical());
        return rc;
    }
    m_mgmtTerminatingRequeues = 0;

    AgentIfc::START_PARAMS params;
    AgentIfc::ClearStartParams(params);
    m_client.setStandaloneConnection(true);
    m_attemptKind = ATTEMPT_IPSEC;
    // A group chosen in an earlier attempt is no answer to this one's requests.
    m_deferredTunnelGroup.reset();
    if (m_sdiMgr) m_sdiMgr->reset(SDIMgr::RESET_ALL);
    {
        // Aggregate authentication is off until the agent asks for it.
        std::lock_guard<std::mutex> guard(m_dnldrArgsLock);
        m_aggAuth.setAggAuthFlag("");
    }
    (void)m_connectIfcData.setOpcode(OPERATION_POST);

    // A backup server keeps the preferences and host entry of the host the user asked for.
    const std::string preferenceHost = backup ? getConnectHost() : host;
    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    if (!preferences) {
        VX_LOG_RC('E', "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    rc = preferences->loadPreferencesForHost(preferenceHost, m_client.getVpnTunnelScope());
    if (rc != 0) {
        VX_LOG_RC('E', "PreferenceMgr::loadPreferencesForHost", rc);
        return rc;
    }
    ProfileMgr* profiles = nullptr;
    HostProfile* entry = nullptr;
    if (preferences->getProfileMgr(profiles) == 0 && profiles != nullptr)
        entry = profiles->getHostProfile(preferenceHost);
    if (entry == nullptr || entry->getPrimaryProtocol() != HostProfile::ProtocolIPsec) {
        VX_LOG_ERROR("Protocol not IPsec in connectIkev2");
        return GLOBAL_ERROR_UNKNOWN;
    }

    params.profileName = preferences->getCurrentProfile();
    params.vpnType = PROTOCOL_TYPE_IPSEC;
    params.sgUrl = backup ? host : entry->getHostAddress();
    params.primarySgAddress = peerAddressText(m_connectIfcData.getPeerPrimaryIPAddress());
    params.secondarySgAddress = peerAddressText(m_connectIfcData.getPeerSecondaryIPAddress());
    params.invokedByCode = getInvokedByCode();
    params.authMethod = startParamsAuthMethod(entry->getAuthMethodDuringIKENegotiation());
    if (params.authMethod != USER_AUTH_METHOD_IKE_RSA && params.authMethod != USER_AUTH_METHOD_IKE_ECDSA)
        params.ikeIdentity = entry->getIKEIdentity();
    params.sgFriendlyHostName = getConnectHost();
    {
        std::lock_guard<std::mutex> guard(m_dnldrArgsLock);
        m_connectIfcData.setURL(params.sgUrl);
    }

    // The start parameters are the attempt's first request: the agent's requests that follow are
    // answered by the client, counted, until the user answers.
    m_userTurn = false;
    rc = m_agent.SendStartParams(params);
    if (rc != 0) {
        VX_LOG_RC('E', "AgentIfc::SendStartParams", rc);
        return rc;
    }
    return 0;
}

long ConnectMgr::AttemptBackupServers(bool useEventModel)
{
    if (getBackupServersEmpty()) return CONNECTMGR_ERROR_NO_BACKUP_HOSTS;
    if (useEventModel) {
        (void)activateConnectEvent(CONNECT_EVENT_BACKUP_SERVER);
        return 0;
    }
    const long rc = connectToNextIkev2BackupHost();
    if (rc != 0) VX_LOG_RC('E', "ConnectMgr::connectToNextIkev2BackupHost", rc);
    return rc;
}

long ConnectMgr::connectToNextIkev2BackupHost()
{
    const std::string next = getNextBackupServer();
    if (next.empty()) {
        // The list was emptied since the retry was queued: nothing is left to try.
        VX_LOG_WARNING("No backup server left to try");
        return CONNECTMGR_ERROR_NO_BACKUP_HOSTS;
    }
    // Before the agent is asked about the backup: a poll of the failed server's wait could
    // otherwise come due meanwhile.
    dropEarlierWait();
    showBackupServerAttemptMsg(m_connectIfcData.getHost(), next);
    {
        std::lock_guard<std::mutex> guard(m_dnldrArgsLock);
        m_connectIfcData.setHost(next);
    }
    setConnectHostCurrent(next);

    std::string group;
    std::string groupUrl;
    getGroupInfo(group, groupUrl, false);
    if (!groupUrl.empty()) m_aggAuth.SetInitXMLParameters(group, groupUrl);

    const long rc = connectIkev2(next, true, true);
    if (rc == 0) return 0;
    VX_LOG_RC('E', "ConnectMgr::connectIkev2", rc);
    const long reported = HandleConnectFailures(m_connectIfcData.getURL());
    if (reported != 0) VX_LOG_RC('W', "ConnectMgr::HandleConnectFailures", reported);
    m_client.setState(VPNSTATE_DISCONNECTED, m_client.getCurrentVPNState(), VPNSUBSTATE_NORMAL, false, false);
    return rc;
}

std::string ConnectMgr::getNextBackupServer()
{
    std::lock_guard<CManualLock> guard(m_managerLock);
    if (m_backupServers.empty()) return std::string();
    std::string next = m_backupServers.front();
    m_backupServers.pop_front();
    return next;
}

bool ConnectMgr::getBackupServersEmpty()
{
    std::lock_guard<CManualLock> guard(m_managerLock);
    return m_backupServers.empty();
}

void ConnectMgr::showBackupServerAttemptMsg(const std::string& failedHost, const std::string& nextHost)
{
    VX_LOG_WARNING("Failed to contact %s.  Attempting to contact %s", failedHost.c_str(), nextHost.c_str());
    MsgWithArg text("Failed contacting %1$s.  Trying backup %2$s");
    text.addArgument(failedHost);
    text.addArgument(nextHost);
    m_client.notice(text, MSGTYPE_WARNING, false, false, false, false);
}

void ConnectMgr::setConnectHostCurrent(const std::string& host)
{
    std::lock_guard<CManualLock> guard(m_managerLock);
    m_connectHostCurrent = host;
}
