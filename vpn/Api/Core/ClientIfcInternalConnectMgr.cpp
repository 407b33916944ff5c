// ClientIfcInternal: the connection manager's life in the core (creation, worker thread,
// teardown) and every question the core puts to it. Part of the client API in vpn/Api/Core.
#include "Core/ClientIfcInternal.h"

#include "Agent/AgentIfc.h"
#include "Core/ApiThread.h"
#include "Public/CertObj.h"
#include "ConnectMgr/ConnectMgr.h"
#include "ResultCodes.h"

void ClientIfcInternal::createConnectMgr()
{
    // No connection manager is created without an agent interface; every cm* call then sees null
    // and falls back to its default. The manager is owned here until deleteConnectMgr.
    if (m_agentIfc) m_connectMgr = new ConnectMgr(*m_facade, *m_agentIfc);
}

void ClientIfcInternal::deleteConnectMgr()
{
    // Stop the thread first; deleting the manager while its thread still runs would free an object
    // that thread is using.
    delete m_connectMgr;
    m_connectMgr = nullptr;
}

bool ClientIfcInternal::startConnectThread()
{
    // Returns true if a thread already exists, and false when there is no manager.
    if (m_connectMgr == nullptr || m_connectThread) return m_connectThread != nullptr;
    m_connectThread = std::make_unique<ApiThread>(m_connectMgr);
    if (!m_connectThread->StartThread()) {
        VX_LOG_RC('E', "ApiThread::StartThread", CONNECTMGR_ERROR_UNEXPECTED);
        return false;
    }
    // Waits until the manager's loop has started, so IPC forwarded right after this call has a
    // running loop to reach it.
    const long result = m_connectMgr->WaitForConnectThreadToStart();
    if (result != 0) {
        VX_LOG_RC('E', "ConnectMgr::WaitForConnectThreadToStart", result);
        return false;
    }
    return true;
}

void ClientIfcInternal::stopConnectThread()
{
    // The event loop is told to stop before the join, so the join waits on a loop that has been
    // asked to end; stopping happens even when no thread exists.
    if (m_connectMgr != nullptr) m_connectMgr->stopEventLoop();
    if (!m_connectThread) return;
    m_connectThread->JoinThread();
    m_connectThread.reset();
}

bool ClientIfcInternal::forwardToConnectMgr(CIpcMessage* message)
{
    if (m_connectMgr == nullptr) {
        VX_LOG_RC('E', "ConnectMgr::SetInboundIpcMessage", GLOBAL_ERROR_NOT_INITIALIZED);
        return false;
    }
    // The event model flag passed with each message is read at the moment of forwarding.
    const long result = m_connectMgr->SetInboundIpcMessage(message, m_eventModel.load());
    if (result != 0) {
        VX_LOG_RC('E', "ConnectMgr::SetInboundIpcMessage", result);
        return false;
    }
    return true;
}

// These wrappers return false or an empty string when no manager exists, so callers need no null
// checks.
bool ClientIfcInternal::cmConnectRequestActive() { return m_connectMgr != nullptr && m_connectMgr->isConnectRequestActive(); }
bool ClientIfcInternal::cmAuthCancelled() { return m_connectMgr != nullptr && m_connectMgr->isAuthCancelled(); }
bool ClientIfcInternal::cmConnectRequestFailed() { return m_connectMgr != nullptr && m_connectMgr->isConnectRequestFailed(); }
std::string ClientIfcInternal::cmConnectHost() { return m_connectMgr != nullptr ? m_connectMgr->getConnectHost() : std::string(); }

std::string ClientIfcInternal::cmConnectHostCurrent()
{
    return m_connectMgr != nullptr ? m_connectMgr->GetConnectHostCurrent() : std::string();
}

void ClientIfcInternal::cmSetQuarantinedReconnect(bool reconnect)
{
    if (m_connectMgr != nullptr) m_connectMgr->SetQuarantinedReconnect(reconnect);
}

void ClientIfcInternal::cmActivateUserResponseEvent()
{
    if (m_connectMgr != nullptr) m_connectMgr->activateUserResponseEvent();
}

bool ClientIfcInternal::cmConnectRequest(const std::string& host)
{
    return m_connectMgr != nullptr && m_connectMgr->connectRequest(host, m_eventModel.load(), true);
}

long ClientIfcInternal::cmDisconnect(VPNDisconnectReason reason)
{
    // With no manager, disconnect and cancel report success (0), while cmSetNewTunnelGroup reports
    // GLOBAL_ERROR_NOT_INITIALIZED.
    return m_connectMgr != nullptr ? m_connectMgr->Disconnect(reason) : 0;
}

long ClientIfcInternal::cmCancelUserAuth()
{
    return m_connectMgr != nullptr ? m_connectMgr->cancelUserAuth(m_eventModel.load()) : 0;
}

void ClientIfcInternal::cmUserResponse()
{
    if (m_connectMgr != nullptr) m_connectMgr->userResponse(m_eventModel.load());
}

void ClientIfcInternal::cmCancelAuthIdleTimer()
{
    if (m_connectMgr != nullptr) m_connectMgr->cancelAuthIdleTimer();
}

// Tried by moving on to the next one: the manager says so when none is left.
bool ClientIfcInternal::cmTryNextBackupServer()
{
    // Any result other than "no backup hosts", including an error, counts as moving on, and
    // setState then drops the disconnect it was handling.
    if (m_connectMgr == nullptr) return false;
    const long result = m_connectMgr->AttemptBackupServers(m_eventModel.load());
    if (result == CONNECTMGR_ERROR_NO_BACKUP_HOSTS) return false;
    if (result != 0) VX_LOG_RC('E', "ConnectMgr::AttemptBackupServers", result);
    return true;
}

bool ClientIfcInternal::cmCompleteConnectRequest(CONNECT_FAILURE_REASON reason, VPNState previousState)
{
    if (m_connectMgr == nullptr) return false;
    // The agent's failure reason is recorded before the request is marked complete, so it is
    // already set when completion is handled.
    m_connectMgr->SetConnectFailureReasonFromAgent(reason);
    m_connectMgr->setConnectRequestComplete(m_eventModel.load());
    return m_connectMgr->isLastConnectType(ConnectPrompt_SsoCredentials) && previousState != VPNSTATE_UNKNOWN &&
           !m_connectMgr->isAuthCancelled();
}

bool ClientIfcInternal::cmEnrollmentCaRequestPending()
{
    return m_connectMgr != nullptr && m_connectMgr->isEnrollmentCaRequestPending();
}

bool ClientIfcInternal::cmShouldAutoSCEPEnroll() { return m_connectMgr != nullptr && m_connectMgr->ShouldAutoSCEPEnroll(true); }
bool ClientIfcInternal::cmIsAggAuthEnabled()
{
    return m_connectMgr != nullptr && m_connectMgr->isAggAuthEnabledGuarded();
}

long ClientIfcInternal::cmSetNewTunnelGroup(const std::string& group)
{
    return m_connectMgr != nullptr ? m_connectMgr->setNewTunnelGroup(group) : static_cast<long>(GLOBAL_ERROR_NOT_INITIALIZED);
}

void ClientIfcInternal::cmOnUserPromptRequested(ConnectPromptInfo& prompt)
{
    if (m_connectMgr != nullptr) m_connectMgr->onUserPromptRequested(prompt);
}

void ClientIfcInternal::cmSetProxyCredentials(const ProxyIfc& proxy)
{
    if (m_connectMgr != nullptr) m_connectMgr->setProxyCredentials(proxy);
}

bool ClientIfcInternal::isConnectRequestActive() { return cmConnectRequestActive(); }
bool ClientIfcInternal::isConnectRequestCleanup() { return m_connectMgr != nullptr && m_connectMgr->isConnectRequestCleanup(); }

bool ClientIfcInternal::isLastConnectType(ConnectPromptType type)
{
    return m_connectMgr != nullptr && m_connectMgr->isLastConnectType(type);
}

void ClientIfcInternal::resetQuarantinedReconnect() { cmSetQuarantinedReconnect(false); }

void ClientIfcInternal::activateConnectMgrTunnelInitiationCompletionEvent()
{
    if (m_connectMgr == nullptr) return;
    const long result = m_connectMgr->activateTunnelInitiationCompletionEvent();
    if (result != 0) VX_LOG_RC('W', "ConnectMgr::activateTunnelInitiationCompletionEvent", result);
}

void ClientIfcInternal::setEnrollClientCert(CertObj* certificate)
{
    // The certificate is given up by the caller either way: the manager receives it, or it is
    // deleted here when there is no manager.
    if (m_connectMgr != nullptr)
        m_connectMgr->setEnrollClientCert(certificate);
    else
        delete certificate;
}

void ClientIfcInternal::setExternalSSOLogoutUrlFromAgent(const std::string& url)
{
    if (m_connectMgr != nullptr) m_connectMgr->setExternalSSOLogoutUrlFromAgent(url);
}

bool ClientIfcInternal::IsHxtTokenVerified() const
{
    return m_connectMgr != nullptr && m_connectMgr->isHXTTokenVerified();
}
