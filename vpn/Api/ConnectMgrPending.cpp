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
