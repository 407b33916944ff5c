// ConnectMgr: the end of a connect request, the failure report to the agent and the small
// request-state accessors. Part of the client API in vpn/Api/ConnectMgr.
#include "ConnectMgr/ConnectMgr.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "Public/IClientIfcBase.h"
#include "Logging/CAppLog.h"
#include "Logging/LogComponents.h"
#include "Gateway/ProxyIfc.h"
#include "ResultCodes.h"
#include "TLV/CNotifyAgentPreTunnelTlv.h"
#include "Utility/CStringUtils.h"

namespace {

// The text up to its first NUL.
std::string textUpToNul(const std::string& text)
{
    return text.substr(0, text.find('\0'));
}

}  // namespace

void ConnectMgr::setConnectRequestComplete(bool useWorkerThread)
{
    {
        std::lock_guard<CManualLock> guard(m_managerLock);
        if (!useWorkerThread && completingOnAnotherThreadLocked()) {
            // That thread ends the request as well; two cleanups at once would share the record.
            VX_LOG_INFO("Connect request cleanup already in progress on another thread.");
            return;
        }
        m_connectRequestCleanup = true;
        VX_LOG_INFO("Connect request complete. Proceeding to cleanup.");
        if (useWorkerThread) {
            // Held throughout: the worker takes event 2 only after the request-active flag is clear.
            if (activateConnectEvent(CONNECT_EVENT_REQUEST_COMPLETE)) ++m_workerCompletionsPending;
            updateCleanupFlagLocked();
            m_client.setStandaloneConnection(false);
            m_connectRequestActive = false;
            return;
        }
        ++m_completionDepth;
        m_completingThread = std::this_thread::get_id();
    }
    // Not under the manager lock: the cleanup calls the core (the prompt, the Disconnected
    // state), whose connection lock a connect or an answer on another thread may hold while it
    // asks this manager. Until the cleanup ends no other thread admits a request, so none of
    // it falls on the next request.
    cleanAfterConnect();
    if (runHandler("handleSsoLogout")) handleSsoLogout();
    const long rc = cancelUserAuth(false);
    if (rc != 0) VX_LOG_RC('W', "ConnectMgr::cancelUserAuth", rc);
    if (runHandler("freeHxtApi")) freeHxtApi("DISCONNECTED state received");

    std::lock_guard<CManualLock> guard(m_managerLock);
    if (--m_completionDepth == 0) m_completingThread = std::thread::id();
    // A completion handed to the worker meanwhile keeps the flag until the worker's pass ends.
    updateCleanupFlagLocked();
    m_client.setStandaloneConnection(false);
    m_connectRequestActive = false;
}

bool ConnectMgr::completingOnAnotherThreadLocked() const
{
    const std::thread::id self = std::this_thread::get_id();
    if (m_completionDepth != 0 && m_completingThread != self) return true;
    // The worker itself goes on: its cleanup may repeat a quarantined session's request.
    return m_workerCompletionsPending != 0 && m_workerThread != self;
}

void ConnectMgr::updateCleanupFlagLocked()
{
    m_connectRequestCleanup = m_completionDepth != 0 || m_workerCompletionsPending != 0;
}

void ConnectMgr::endWorkerCompletions(unsigned int count)
{
    std::lock_guard<CManualLock> guard(m_managerLock);
    // An event 2 queued by hand, without a completion, counts for nothing.
    m_workerCompletionsPending -= std::min(count, m_workerCompletionsPending);
    updateCleanupFlagLocked();
}

bool ConnectMgr::isConnectRequestCleanup()
{
    std::lock_guard<CManualLock> guard(m_managerLock);
    return m_connectRequestCleanup;
}

bool ConnectMgr::isConnectRequestFailed()
{
    std::lock_guard<CManualLock> guard(m_managerLock);
    return m_connectRequestFailed;
}

void ConnectMgr::setConnectRequestFailed(bool failed)
{
    std::lock_guard<CManualLock> guard(m_managerLock);
    m_connectRequestFailed = failed;
}

long ConnectMgr::notifyAgentConnectFailed(const std::string& hostAddress, bool cancelled)
{
    const IPC_MESSAGE_ID id = cancelled ? IPC_MESSAGE_ID::NAPT_CONNECT_CANCELED : IPC_MESSAGE_ID::NAPT_CONNECT_FAILURE;
    long rc = 0;
    CNotifyAgentPreTunnelTlv notification(rc, id);
    if (rc != 0) {
        VX_LOG_RC('E', "CNotifyAgentPreTunnelTlv", rc);
        return rc;
    }
    rc = notification.SetHostAddress(hostAddress);
    if (rc != 0) {
        VX_LOG_RC('E', "CNotifyAgentPreTunnelTlv::SetHostAddress", rc);
        return rc;
    }
    rc = notification.SetProfileName(getActiveProfile());
    if (rc != 0) {
        VX_LOG_RC('E', "CNotifyAgentPreTunnelTlv::SetProfileName", rc);
        return rc;
    }
    VX_LOG_VERBOSE(CUST_LOG_VPN_API, CUST_LOG_LEVEL_3, "CNotifyAgentPreTunnelTlv request message ID '%s'",
                   CStringUtils::IpcMessageIdToString(id, true).c_str());
    rc = m_agent.sendPreTunnelNotification(notification);
    if (rc != 0) {
        VX_LOG_RC('E', "AgentIfc::sendPreTunnelNotification", rc);
        return rc;
    }
    return 0;
}

void ConnectMgr::SetConnectFailureReasonFromAgent(CONNECT_FAILURE_REASON reason)
{
    m_agentFailureReason = reason;
}

void ConnectMgr::setVpnDisconnectReason(VPNDisconnectReason reason)
{
    std::lock_guard<std::mutex> guard(m_disconnectReasonMutex);
    m_disconnectReason = reason;
}

VPNDisconnectReason ConnectMgr::getVpnDisconnectReason()
{
    std::lock_guard<std::mutex> guard(m_disconnectReasonMutex);
    const VPNDisconnectReason reason = m_disconnectReason;
    m_disconnectReason = VPN_DISCONNECT_REASON_NONE;
    return reason;
}

void ConnectMgr::SetConnectHostFqdn(const std::string& fqdn)
{
    std::lock_guard<CManualLock> guard(m_managerLock);
    m_connectHostFqdn = textUpToNul(fqdn);
}

void ConnectMgr::setAggAuthCachedConnectGroup(const std::string& group)
{
    std::lock_guard<CManualLock> guard(m_managerLock);
    m_aggAuthCachedConnectGroup = group;
}

std::string ConnectMgr::getAggAuthCachedConnectGroup()
{
    std::lock_guard<CManualLock> guard(m_managerLock);
    return textUpToNul(m_aggAuthCachedConnectGroup);
}

void ConnectMgr::setProxyCredentials(const ProxyIfc& proxy)
{
    std::lock_guard<CManualLock> guard(m_managerLock);
    m_connectIfcData.setProxy(new ProxyIfc(proxy));
}
