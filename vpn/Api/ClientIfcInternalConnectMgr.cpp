// ClientIfcInternal: the connection manager's life in the core (creation, worker thread,
// teardown) and every question the core puts to it. Part of the client API in vpn/Api.
#include "ClientIfcInternal.h"

#include "ApiThread.h"
#include "CertObj.h"
#include "ResultCodes.h"

// Until the connection manager is built into the core these answer as a core without one:
// no request is active, nothing is queued, and agent messages for it are refused (logged).

void ClientIfcInternal::createConnectMgr() {}

void ClientIfcInternal::deleteConnectMgr() {}

bool ClientIfcInternal::startConnectThread() { return true; }

void ClientIfcInternal::stopConnectThread()
{
    if (!m_connectThread) return;
    m_connectThread->JoinThread();
    m_connectThread.reset();
}

bool ClientIfcInternal::forwardToConnectMgr(CIpcMessage*)
{
    VX_LOG_RC('E', "ConnectMgr::SetInboundIpcMessage", GLOBAL_ERROR_NOT_INITIALIZED);
    return false;
}

bool ClientIfcInternal::cmConnectRequestActive() { return false; }
bool ClientIfcInternal::cmAuthCancelled() { return false; }
bool ClientIfcInternal::cmConnectRequestFailed() { return false; }
std::string ClientIfcInternal::cmConnectHost() { return std::string(); }
std::string ClientIfcInternal::cmConnectHostCurrent() { return std::string(); }
void ClientIfcInternal::cmSetQuarantinedReconnect(bool) {}
void ClientIfcInternal::cmActivateUserResponseEvent() {}
bool ClientIfcInternal::cmConnectRequest(const std::string&) { return false; }
long ClientIfcInternal::cmDisconnect(VPNDisconnectReason) { return 0; }
long ClientIfcInternal::cmCancelUserAuth() { return 0; }
void ClientIfcInternal::cmUserResponse() {}
void ClientIfcInternal::cmCancelAuthIdleTimer() {}
bool ClientIfcInternal::cmHasBackupServers() { return false; }
long ClientIfcInternal::cmAttemptBackupServers() { return 0; }
bool ClientIfcInternal::cmCompleteConnectRequest(CONNECT_FAILURE_REASON, VPNState) { return false; }
bool ClientIfcInternal::cmEnrollmentCaRequestPending() { return false; }
bool ClientIfcInternal::cmShouldAutoSCEPEnroll() { return false; }
bool ClientIfcInternal::cmIsAggAuthEnabled() { return false; }
long ClientIfcInternal::cmSetNewTunnelGroup(const std::string&) { return 0; }
void ClientIfcInternal::cmOnUserPromptRequested(ConnectPromptInfo&) {}

bool ClientIfcInternal::isConnectRequestActive() { return cmConnectRequestActive(); }
bool ClientIfcInternal::isConnectRequestCleanup() { return false; }
bool ClientIfcInternal::isLastConnectType(ConnectPromptType) { return false; }
void ClientIfcInternal::resetQuarantinedReconnect() { cmSetQuarantinedReconnect(false); }
void ClientIfcInternal::activateConnectMgrTunnelInitiationCompletionEvent() {}
void ClientIfcInternal::setEnrollClientCert(CertObj* certificate) { delete certificate; }
void ClientIfcInternal::setExternalSSOLogoutUrlFromAgent(const std::string&) {}
bool ClientIfcInternal::IsHxtTokenVerified() const { return false; }
