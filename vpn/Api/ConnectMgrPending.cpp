// ConnectMgr: the members whose work is not built yet: each logs that it is not available and
// refuses. Part of the client API in vpn/Api.
#include "ConnectMgr.h"

#include "Logging/CAppLog.h"
#include "ResultCodes.h"


// ---------------- agent messages ----------------
long ConnectMgr::processUserAuthenticationIpcMessage(CIpcMessage&)
{
    // The message is not read. The warning is logged and GLOBAL_ERROR_UNEXPECTED is returned
    // whatever the message holds.
    VX_LOG_WARNING("ConnectMgr::processUserAuthenticationIpcMessage not available");
    return GLOBAL_ERROR_UNEXPECTED;
}

// The same holds for each authentication request: the request is not read, and only the warning
// and GLOBAL_ERROR_UNEXPECTED result.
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

// The response string and the three flags are left as the caller passed them, and false is
// returned.
bool ConnectMgr::processResponseStringFromSGIkev2(const std::string&, std::string&, bool&, bool&, bool&)
{
    VX_LOG_WARNING("ConnectMgr::processResponseStringFromSGIkev2 not available");
    return false;
}

// The downloader and redirect messages get the same warning and GLOBAL_ERROR_UNEXPECTED, and their
// contents are not read.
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


// ---------------- answers and hand-over ----------------

// ---------------- single sign-on ----------------

// ---------------- certificates ----------------

// ---------------- posture and downloader ----------------

// ---------------- IPsec ----------------
long ConnectMgr::connectIkev2(const std::string&, bool, bool)
{
    // The IPsec members return CONNECTMGR_ERROR_NOT_IMPLEMENTED rather than
    // GLOBAL_ERROR_UNEXPECTED, so a caller can tell them from the agent-message members by code.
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

// Gives an empty host name, not an error code.
std::string ConnectMgr::getNextBackupServer()
{
    VX_LOG_WARNING("ConnectMgr::getNextBackupServer not available");
    return {};
}

// The void members only log the warning. Their arguments, including any prompt info, are left
// unchanged.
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

// Every input is reported as not valid.
bool ConnectMgr::userInputValidEap(ConnectPromptInfo&)
{
    VX_LOG_WARNING("ConnectMgr::userInputValidEap not available");
    return false;
}

void ConnectMgr::generateResponseIkev2(ConnectPromptInfo&)
{
    VX_LOG_WARNING("ConnectMgr::generateResponseIkev2 not available");
}
