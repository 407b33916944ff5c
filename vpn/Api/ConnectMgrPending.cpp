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

// ---------------- replies and forms ----------------
bool ConnectMgr::processResponseStringFromSG(const std::string&, ConnectPromptInfo&, std::string&, bool&, bool&)
{
    VX_LOG_WARNING("ConnectMgr::processResponseStringFromSG not available");
    return false;
}

long ConnectMgr::processXml(XmlIfcMgr&, const std::string&)
{
    VX_LOG_WARNING("ConnectMgr::processXml not available");
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

void ConnectMgr::processAuthError(const std::string&, const std::string&, const std::string&, bool&, ConnectPromptInfo&)
{
    VX_LOG_WARNING("ConnectMgr::processAuthError not available");
}

bool ConnectMgr::setPromptAttributes(XmlIfcMgr&, ConnectPromptInfo&)
{
    VX_LOG_WARNING("ConnectMgr::setPromptAttributes not available");
    return false;
}

void ConnectMgr::copySDIAttributes(ConnectPromptInfo&, ConnectPromptInfo&, bool)
{
    VX_LOG_WARNING("ConnectMgr::copySDIAttributes not available");
}

void ConnectMgr::getAutomaticPreferences(UserPreferences&, ConnectPromptInfo&)
{
    VX_LOG_WARNING("ConnectMgr::getAutomaticPreferences not available");
}

void ConnectMgr::setAutomaticPreferences(UserPreferences&, ConnectPromptInfo&)
{
    VX_LOG_WARNING("ConnectMgr::setAutomaticPreferences not available");
}

std::string& ConnectMgr::getAttribute(NVAttributes&, XmlElement*, std::string& value, const std::string&)
{
    VX_LOG_WARNING("ConnectMgr::getAttribute not available");
    value.clear();
    return value;
}

std::string& ConnectMgr::getNameAttribute(NVAttributes&, XmlElement*, std::string& value)
{
    VX_LOG_WARNING("ConnectMgr::getNameAttribute not available");
    value.clear();
    return value;
}

std::string& ConnectMgr::getLabelAttribute(NVAttributes&, XmlElement*, std::string& value)
{
    VX_LOG_WARNING("ConnectMgr::getLabelAttribute not available");
    value.clear();
    return value;
}

std::string ConnectMgr::translateElement(XmlElement*)
{
    VX_LOG_WARNING("ConnectMgr::translateElement not available");
    return {};
}

std::string ConnectMgr::translateElement(XmlElement*, MsgWithArg&)
{
    VX_LOG_WARNING("ConnectMgr::translateElement not available");
    return {};
}

long ConnectMgr::getHashAlgorithmType(const std::string&, eHashAlg&)
{
    VX_LOG_WARNING("ConnectMgr::getHashAlgorithmType not available");
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

long ConnectMgr::getHashAlgorithmString(std::string&)
{
    VX_LOG_WARNING("ConnectMgr::getHashAlgorithmString not available");
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

void ConnectMgr::initFieldLabels()
{
    VX_LOG_WARNING("ConnectMgr::initFieldLabels not available");
}


// ---------------- answers and hand-over ----------------

// ---------------- single sign-on ----------------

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
