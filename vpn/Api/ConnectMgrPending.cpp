// ConnectMgr: the members whose work is not built yet: each logs that it is not available and
// refuses. Part of the client API in vpn/Api.
#include "ConnectMgr.h"

#include "Logging/CAppLog.h"
#include "ResultCodes.h"


// ---------------- agent messages ----------------
long ConnectMgr::processUserAuthenticationIpcMessage(CIpcMessage&)
{
    VX_LOG_WARNING("ConnectMgr::processUserAuthenticationIpcMessage not available");
    return GLOBAL_ERROR_UNEXPECTED;
}

long ConnectMgr::processAggAuthRequest(UserAuthenticationTlv&)
{
    VX_LOG_WARNING("ConnectMgr::processAggAuthRequest not available");
    return GLOBAL_ERROR_UNEXPECTED;
}

long ConnectMgr::processEapCredentials(UserAuthenticationTlv&)
{
    VX_LOG_WARNING("ConnectMgr::processEapCredentials not available");
    return GLOBAL_ERROR_UNEXPECTED;
}

long ConnectMgr::processCertThumbprintRequest(UserAuthenticationTlv&)
{
    VX_LOG_WARNING("ConnectMgr::processCertThumbprintRequest not available");
    return GLOBAL_ERROR_UNEXPECTED;
}

long ConnectMgr::processAggAuthCertThumbprintRequest(UserAuthenticationTlv&)
{
    VX_LOG_WARNING("ConnectMgr::processAggAuthCertThumbprintRequest not available");
    return GLOBAL_ERROR_UNEXPECTED;
}

long ConnectMgr::processCertSigningRequest(UserAuthenticationTlv&)
{
    VX_LOG_WARNING("ConnectMgr::processCertSigningRequest not available");
    return GLOBAL_ERROR_UNEXPECTED;
}

long ConnectMgr::processAuthCompleteRequest(UserAuthenticationTlv&)
{
    VX_LOG_WARNING("ConnectMgr::processAuthCompleteRequest not available");
    return GLOBAL_ERROR_UNEXPECTED;
}

bool ConnectMgr::processResponseStringFromSGIkev2(const std::string&, std::string&, bool&, bool&, bool&)
{
    VX_LOG_WARNING("ConnectMgr::processResponseStringFromSGIkev2 not available");
    return false;
}

long ConnectMgr::processDnldrArgsRequest(const CIpcMessage&)
{
    VX_LOG_WARNING("ConnectMgr::processDnldrArgsRequest not available");
    return GLOBAL_ERROR_UNEXPECTED;
}

long ConnectMgr::processRedirectIpcMessage(CIpcMessage&)
{
    VX_LOG_WARNING("ConnectMgr::processRedirectIpcMessage not available");
    return GLOBAL_ERROR_UNEXPECTED;
}

long ConnectMgr::processWarnCertExpiryIpcMessage(CIpcMessage&)
{
    VX_LOG_WARNING("ConnectMgr::processWarnCertExpiryIpcMessage not available");
    return GLOBAL_ERROR_UNEXPECTED;
}



// ---------------- SSL initiation ----------------
long ConnectMgr::initiateConnect(const std::string&, bool)
{
    VX_LOG_WARNING("ConnectMgr::initiateConnect not available");
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

bool ConnectMgr::connectNeedsDelay(const std::string&)
{
    VX_LOG_WARNING("ConnectMgr::connectNeedsDelay not available");
    return false;
}

bool ConnectMgr::connect(const std::string&, bool, AGGAUTH_VERSION)
{
    VX_LOG_WARNING("ConnectMgr::connect not available");
    return false;
}

long ConnectMgr::doConnectIfcConnect(bool)
{
    VX_LOG_WARNING("ConnectMgr::doConnectIfcConnect not available");
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

ConnectIfc* ConnectMgr::getConnectIfc()
{
    VX_LOG_WARNING("ConnectMgr::getConnectIfc not available");
    return nullptr;
}

long ConnectMgr::HandleConnectFailures(const std::string&)
{
    VX_LOG_WARNING("ConnectMgr::HandleConnectFailures not available");
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

void ConnectMgr::showConnectError(const std::string&, bool)
{
    VX_LOG_WARNING("ConnectMgr::showConnectError not available");
}

void ConnectMgr::showPreConnectMessage()
{
    VX_LOG_WARNING("ConnectMgr::showPreConnectMessage not available");
}

long ConnectMgr::NotifyAgentOfConnectHostCB(const std::string&, bool)
{
    VX_LOG_WARNING("ConnectMgr::NotifyAgentOfConnectHostCB not available");
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

long ConnectMgr::processNotifyAgentConnectResponse(bool)
{
    VX_LOG_WARNING("ConnectMgr::processNotifyAgentConnectResponse not available");
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

long ConnectMgr::connectViaAgent(AgentConnectRequestType)
{
    VX_LOG_WARNING("ConnectMgr::connectViaAgent not available");
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

bool ConnectMgr::certNeedsAgentConnect(CertObj*)
{
    VX_LOG_WARNING("ConnectMgr::certNeedsAgentConnect not available");
    return false;
}

bool ConnectMgr::certAgentConnectAllowed()
{
    VX_LOG_WARNING("ConnectMgr::certAgentConnectAllowed not available");
    return false;
}

bool ConnectMgr::processIfcData()
{
    VX_LOG_WARNING("ConnectMgr::processIfcData not available");
    return false;
}

long ConnectMgr::setConnectionData(const std::string&)
{
    VX_LOG_WARNING("ConnectMgr::setConnectionData not available");
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

void ConnectMgr::getConvertedHost(std::string&)
{
    VX_LOG_WARNING("ConnectMgr::getConvertedHost not available");
}

void ConnectMgr::getGroupInfo(std::string&, std::string&, bool)
{
    VX_LOG_WARNING("ConnectMgr::getGroupInfo not available");
}

void ConnectMgr::setProtocolSettings(const std::string&)
{
    VX_LOG_WARNING("ConnectMgr::setProtocolSettings not available");
}

void ConnectMgr::setConnectionDataCertificatePins(const HostProfile&)
{
    VX_LOG_WARNING("ConnectMgr::setConnectionDataCertificatePins not available");
}


// ---------------- replies and forms ----------------


// ---------------- answers and hand-over ----------------
void ConnectMgr::sendResponse(ConnectPromptInfo&, bool)
{
    VX_LOG_WARNING("ConnectMgr::sendResponse not available");
}

void ConnectMgr::generateResponse(ConnectIfcData&, ConnectPromptInfo&)
{
    VX_LOG_WARNING("ConnectMgr::generateResponse not available");
}

bool ConnectMgr::userInputValid(CredentialList&)
{
    VX_LOG_WARNING("ConnectMgr::userInputValid not available");
    return false;
}

void ConnectMgr::getAuthErrInfoFromUserResponseError(UserResponseError, std::string&, int&)
{
    VX_LOG_WARNING("ConnectMgr::getAuthErrInfoFromUserResponseError not available");
}

long ConnectMgr::initiateTunnel()
{
    VX_LOG_WARNING("ConnectMgr::initiateTunnel not available");
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

std::string ConnectMgr::getClientAuthCertHash()
{
    VX_LOG_WARNING("ConnectMgr::getClientAuthCertHash not available");
    return {};
}

long ConnectMgr::getProfileConfiguredOnSG(std::string&, std::string&, std::string&)
{
    VX_LOG_WARNING("ConnectMgr::getProfileConfiguredOnSG not available");
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

long ConnectMgr::verifyProfileHash(const std::string&, const std::string&)
{
    VX_LOG_WARNING("ConnectMgr::verifyProfileHash not available");
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

long ConnectMgr::verifyAndSync(const std::string&, const std::string&, const std::string&)
{
    VX_LOG_WARNING("ConnectMgr::verifyAndSync not available");
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

long ConnectMgr::reloadPreferencesAfterUpdates(const std::string&, const std::string&, HostProfile&)
{
    VX_LOG_WARNING("ConnectMgr::reloadPreferencesAfterUpdates not available");
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

long ConnectMgr::getServerCertHashFromSGConfig(std::string&)
{
    VX_LOG_WARNING("ConnectMgr::getServerCertHashFromSGConfig not available");
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

long ConnectMgr::synchronizeProfile()
{
    VX_LOG_WARNING("ConnectMgr::synchronizeProfile not available");
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}


// ---------------- single sign-on ----------------
std::string ConnectMgr::getSsoLoginUrl(ConnectPromptInfo&)
{
    VX_LOG_WARNING("ConnectMgr::getSsoLoginUrl not available");
    return {};
}

long ConnectMgr::launchDefaultBrowser(const std::string&)
{
    VX_LOG_WARNING("ConnectMgr::launchDefaultBrowser not available");
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

long ConnectMgr::resendAuthPollRequest()
{
    VX_LOG_WARNING("ConnectMgr::resendAuthPollRequest not available");
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

void ConnectMgr::handleSsoLogout()
{
    VX_LOG_WARNING("ConnectMgr::handleSsoLogout not available");
}

void ConnectMgr::cleanupSsoData()
{
    VX_LOG_WARNING("ConnectMgr::cleanupSsoData not available");
}

long ConnectMgr::requestLogout(const std::string&)
{
    VX_LOG_WARNING("ConnectMgr::requestLogout not available");
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

long ConnectMgr::sendAggAuthLogout(const std::string&)
{
    VX_LOG_WARNING("ConnectMgr::sendAggAuthLogout not available");
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

long ConnectMgr::generateSsoSessionId()
{
    VX_LOG_WARNING("ConnectMgr::generateSsoSessionId not available");
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

long ConnectMgr::generateSsoSessionIdHash()
{
    VX_LOG_WARNING("ConnectMgr::generateSsoSessionIdHash not available");
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

std::string ConnectMgr::getSsoLogoutUrl()
{
    VX_LOG_WARNING("ConnectMgr::getSsoLogoutUrl not available");
    return {};
}

void ConnectMgr::setExternalSSOLogoutUrlFromAgent(const std::string&)
{
    VX_LOG_WARNING("ConnectMgr::setExternalSSOLogoutUrlFromAgent not available");
}


// ---------------- certificates ----------------
void ConnectMgr::setClientCertList(const std::list<CertObj*>&)
{
    VX_LOG_WARNING("ConnectMgr::setClientCertList not available");
}

CertObj* ConnectMgr::nextClientCert(bool)
{
    VX_LOG_WARNING("ConnectMgr::nextClientCert not available");
    return nullptr;
}

CertObj* ConnectMgr::getNextClientCert()
{
    VX_LOG_WARNING("ConnectMgr::getNextClientCert not available");
    return nullptr;
}

CertObj* ConnectMgr::peekNextClientCert()
{
    VX_LOG_WARNING("ConnectMgr::peekNextClientCert not available");
    return nullptr;
}

void ConnectMgr::resetCertRegistration(const std::string&)
{
    VX_LOG_WARNING("ConnectMgr::resetCertRegistration not available");
}

void ConnectMgr::getCertForSslProtocol(ConnectPromptInfo&)
{
    VX_LOG_WARNING("ConnectMgr::getCertForSslProtocol not available");
}

CertObj* ConnectMgr::getNextAggAuthClientCert()
{
    VX_LOG_WARNING("ConnectMgr::getNextAggAuthClientCert not available");
    return nullptr;
}

long ConnectMgr::createMultiCertAuthReplyXML(CertObj*, std::string&)
{
    VX_LOG_WARNING("ConnectMgr::createMultiCertAuthReplyXML not available");
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

void ConnectMgr::certAuthHasFailed(ConnectPromptInfo&)
{
    VX_LOG_WARNING("ConnectMgr::certAuthHasFailed not available");
}

void ConnectMgr::certAuthHasFailed(ConnectPromptInfo&, std::string&)
{
    VX_LOG_WARNING("ConnectMgr::certAuthHasFailed not available");
}

long ConnectMgr::handleCertSigningRequest()
{
    VX_LOG_WARNING("ConnectMgr::handleCertSigningRequest not available");
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

long ConnectMgr::showServerCertBlockedError(const std::string&)
{
    VX_LOG_WARNING("ConnectMgr::showServerCertBlockedError not available");
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

const std::map<unsigned int, CertConfirmReason>& ConnectMgr::createCertConfirmEnumMap()
{
    VX_LOG_WARNING("ConnectMgr::createCertConfirmEnumMap not available");
    static const std::map<unsigned int, CertConfirmReason> empty;
    return empty;
}

std::list<CertConfirmReason> ConnectMgr::GetCertConfirmReasonEnums(unsigned int)
{
    VX_LOG_WARNING("ConnectMgr::GetCertConfirmReasonEnums not available");
    return {};
}

void ConnectMgr::processCertImport(bool)
{
    VX_LOG_WARNING("ConnectMgr::processCertImport not available");
}

void ConnectMgr::promptForCertPassword()
{
    VX_LOG_WARNING("ConnectMgr::promptForCertPassword not available");
}

void ConnectMgr::warnClientCertExpiry(CertObj*)
{
    VX_LOG_WARNING("ConnectMgr::warnClientCertExpiry not available");
}

bool ConnectMgr::displayGetCertFromExpirationThreshold()
{
    VX_LOG_WARNING("ConnectMgr::displayGetCertFromExpirationThreshold not available");
    return false;
}

void ConnectMgr::updateConnectPromptForManualSCEP(const std::string&, ConnectPromptInfo&)
{
    VX_LOG_WARNING("ConnectMgr::updateConnectPromptForManualSCEP not available");
}

bool ConnectMgr::ShouldAutoSCEPEnroll(bool)
{
    VX_LOG_WARNING("ConnectMgr::ShouldAutoSCEPEnroll not available");
    return false;
}

ConnectPromptInfo ConnectMgr::getCertPasswordRequestPrompts(bool)
{
    VX_LOG_WARNING("ConnectMgr::getCertPasswordRequestPrompts not available");
    return ConnectPromptInfo("");
}

bool ConnectMgr::isConnectHostAGroupURL()
{
    VX_LOG_WARNING("ConnectMgr::isConnectHostAGroupURL not available");
    return false;
}

bool ConnectMgr::needsCertEnrollment()
{
    VX_LOG_WARNING("ConnectMgr::needsCertEnrollment not available");
    return false;
}

bool ConnectMgr::isCertExpiringWithinThreshold(CertObj*, long&)
{
    VX_LOG_WARNING("ConnectMgr::isCertExpiringWithinThreshold not available");
    return false;
}

void ConnectMgr::setEnrollClientCert(CertObj*)
{
    VX_LOG_WARNING("ConnectMgr::setEnrollClientCert not available");
}

void ConnectMgr::getCertForIpsecProtocol()
{
    VX_LOG_WARNING("ConnectMgr::getCertForIpsecProtocol not available");
}

bool ConnectMgr::setMultiClientCertRequestMessageData(const std::string&, XmlAggAuthMgr&)
{
    VX_LOG_WARNING("ConnectMgr::setMultiClientCertRequestMessageData not available");
    return false;
}

std::string ConnectMgr::getMultiClientCertStoreId(unsigned int)
{
    VX_LOG_WARNING("ConnectMgr::getMultiClientCertStoreId not available");
    return {};
}

void ConnectMgr::handleClientServicesPort(const std::string&)
{
    VX_LOG_WARNING("ConnectMgr::handleClientServicesPort not available");
}

bool ConnectMgr::showLinuxCertWarning()
{
    VX_LOG_WARNING("ConnectMgr::showLinuxCertWarning not available");
    return false;
}

void ConnectMgr::ShowUserLinuxCertWarning(bool)
{
    VX_LOG_WARNING("ConnectMgr::ShowUserLinuxCertWarning not available");
}

long ConnectMgr::OnPeerCertVerificationError(const std::string&, unsigned int, const std::vector<unsigned char>&)
{
    VX_LOG_WARNING("ConnectMgr::OnPeerCertVerificationError not available");
    return CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE;
}

long ConnectMgr::NotifyAgentOfAcceptableServerCert(const CIPAddr&)
{
    VX_LOG_WARNING("ConnectMgr::NotifyAgentOfAcceptableServerCert not available");
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

std::string ConnectMgr::GetCaptivePortalDetectedMsg()
{
    VX_LOG_WARNING("ConnectMgr::GetCaptivePortalDetectedMsg not available");
    return {};
}

long ConnectMgr::importServerCert(std::vector<unsigned char>)
{
    VX_LOG_WARNING("ConnectMgr::importServerCert not available");
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

long ConnectMgr::processServerCertRequest(UserAuthenticationTlv&)
{
    VX_LOG_WARNING("ConnectMgr::processServerCertRequest not available");
    return GLOBAL_ERROR_UNEXPECTED;
}

long ConnectMgr::verifyServerCert(const std::string&, const std::vector<unsigned char>&, eCertContextID, unsigned&)
{
    VX_LOG_WARNING("ConnectMgr::verifyServerCert not available");
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

long ConnectMgr::askUserVerifyCert(const std::string&, const std::vector<unsigned char>&, unsigned, bool, bool&, bool&)
{
    VX_LOG_WARNING("ConnectMgr::askUserVerifyCert not available");
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}


// ---------------- posture and downloader ----------------
bool ConnectMgr::processHXTData()
{
    VX_LOG_WARNING("ConnectMgr::processHXTData not available");
    return false;
}

bool ConnectMgr::launchHXTStub()
{
    VX_LOG_WARNING("ConnectMgr::launchHXTStub not available");
    return false;
}

long ConnectMgr::getHXTAvailableVersion(std::string&)
{
    VX_LOG_WARNING("ConnectMgr::getHXTAvailableVersion not available");
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

std::string ConnectMgr::getHxtDllFileInformation()
{
    VX_LOG_WARNING("ConnectMgr::getHxtDllFileInformation not available");
    return {};
}

std::string ConnectMgr::getHXTCacheDir()
{
    VX_LOG_WARNING("ConnectMgr::getHXTCacheDir not available");
    return {};
}

std::string ConnectMgr::getHxtUpdateTextPath()
{
    VX_LOG_WARNING("ConnectMgr::getHxtUpdateTextPath not available");
    return {};
}

std::string ConnectMgr::getHXTInstalledVersion()
{
    VX_LOG_WARNING("ConnectMgr::getHXTInstalledVersion not available");
    return {};
}

bool ConnectMgr::useCachedHXTStub(const std::string&, const std::string&)
{
    VX_LOG_WARNING("ConnectMgr::useCachedHXTStub not available");
    return false;
}

bool ConnectMgr::launchCachedHXTStub(const std::string&)
{
    VX_LOG_WARNING("ConnectMgr::launchCachedHXTStub not available");
    return false;
}

bool ConnectMgr::launchRemoteHXTStub(const std::string&, const std::string&)
{
    VX_LOG_WARNING("ConnectMgr::launchRemoteHXTStub not available");
    return false;
}

bool ConnectMgr::doHxtLaunch(const std::string&)
{
    VX_LOG_WARNING("ConnectMgr::doHxtLaunch not available");
    return false;
}

bool ConnectMgr::doHxtApiLaunch(const std::string&)
{
    VX_LOG_WARNING("ConnectMgr::doHxtApiLaunch not available");
    return false;
}

bool ConnectMgr::doHXTStubLaunch(const std::string&)
{
    VX_LOG_WARNING("ConnectMgr::doHXTStubLaunch not available");
    return false;
}

void ConnectMgr::freeHxtApi(const std::string&)
{
    VX_LOG_WARNING("ConnectMgr::freeHxtApi not available");
}

std::string ConnectMgr::logAndRetreiveHXTOrScoutraErrorText()
{
    VX_LOG_WARNING("ConnectMgr::logAndRetreiveHXTOrScoutraErrorText not available");
    return {};
}

bool ConnectMgr::bypassHXTVerification()
{
    VX_LOG_WARNING("ConnectMgr::bypassHXTVerification not available");
    return false;
}

void ConnectMgr::handleHxtApiStateCB(void*, hxt_state*)
{
    VX_LOG_WARNING("ConnectMgr::handleHxtApiStateCB not available");
}

std::string ConnectMgr::buildHXTStubCmdLine()
{
    VX_LOG_WARNING("ConnectMgr::buildHXTStubCmdLine not available");
    return {};
}

void ConnectMgr::Split(const std::string&, const std::string&, std::vector<std::string>&)
{
    VX_LOG_WARNING("ConnectMgr::Split not available");
}

long ConnectMgr::launchDownloader()
{
    VX_LOG_WARNING("ConnectMgr::launchDownloader not available");
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

bool ConnectMgr::useCachedDownloader()
{
    VX_LOG_WARNING("ConnectMgr::useCachedDownloader not available");
    return false;
}

unsigned int ConnectMgr::launchCachedDownloader()
{
    VX_LOG_WARNING("ConnectMgr::launchCachedDownloader not available");
    return 1;
}

long ConnectMgr::launchRemoteDownloader(unsigned int&)
{
    VX_LOG_WARNING("ConnectMgr::launchRemoteDownloader not available");
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

std::string ConnectMgr::buildDownloaderCmdLine(bool)
{
    VX_LOG_WARNING("ConnectMgr::buildDownloaderCmdLine not available");
    return {};
}


// ---------------- IPsec ----------------
long ConnectMgr::connectIkev2(const std::string&, bool, bool)
{
    VX_LOG_WARNING("ConnectMgr::connectIkev2 not available");
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

long ConnectMgr::AttemptBackupServers(bool)
{
    VX_LOG_WARNING("ConnectMgr::AttemptBackupServers not available");
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

long ConnectMgr::connectToNextIkev2BackupHost()
{
    VX_LOG_WARNING("ConnectMgr::connectToNextIkev2BackupHost not available");
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

std::string ConnectMgr::getNextBackupServer()
{
    VX_LOG_WARNING("ConnectMgr::getNextBackupServer not available");
    return {};
}

void ConnectMgr::showBackupServerAttemptMsg(const std::string&, const std::string&)
{
    VX_LOG_WARNING("ConnectMgr::showBackupServerAttemptMsg not available");
}

void ConnectMgr::setConnectHostCurrent(const std::string&)
{
    VX_LOG_WARNING("ConnectMgr::setConnectHostCurrent not available");
}

void ConnectMgr::setPromptAttributeEap(const std::string&, const std::string&, const std::string&, const std::string&, ConnectPromptInfo&)
{
    VX_LOG_WARNING("ConnectMgr::setPromptAttributeEap not available");
}

void ConnectMgr::sendResponseIkev2(ConnectPromptInfo&)
{
    VX_LOG_WARNING("ConnectMgr::sendResponseIkev2 not available");
}

bool ConnectMgr::userInputValidEap(ConnectPromptInfo&)
{
    VX_LOG_WARNING("ConnectMgr::userInputValidEap not available");
    return false;
}

void ConnectMgr::generateResponseIkev2(ConnectPromptInfo&)
{
    VX_LOG_WARNING("ConnectMgr::generateResponseIkev2 not available");
}
