// ConnectMgr: the answers to the agent's USER_AUTHENTICATION requests, one per request, and
// their common send step. Part of the client API in vpn/Api/ConnectMgr.
#include "ConnectMgr/ConnectMgr.h"

#include <functional>
#include <memory>
#include <utility>

#include "CDataCrypt.h"
#include "IPC/CIpcMessage.h"
#include "Logging/CAppLog.h"
#include "ResultCodes.h"
#include "TLV/CCertificateInfoTlv.h"
#include "TLV/UserAuthenticationTlv.h"
#include "Prefs/UserPreferences.h"

long ConnectMgr::answerPendingUserAuth(const char* setterName,
                                       const std::function<long(UserAuthenticationTlv&)>& fill)
{
    if (!m_pendingUserAuth) {
        VX_LOG_ERROR("No Response Info for response");
        return CONNECTMGR_ERROR_NOT_INITIALIZED;
    }
    long rc = CONNECTMGR_ERROR_UNKNOWN;
    UserAuthenticationTlv answer(rc, static_cast<const CIpcResponseInfo&>(*m_pendingUserAuth),
                                 &CDataCrypt::CreateDataCrypt);
    // Consumed before anything can fail: a request is never answered twice.
    setPendingUserAuth(nullptr);
    if (rc != 0) {
        VX_LOG_RC('E', "UserAuthenticationTlv::UserAuthenticationTlv", rc);
        return rc;
    }
    rc = fill(answer);
    if (rc != 0) {
        VX_LOG_RC('E', setterName, rc);
        return rc;
    }
    rc = sendUserAuthenticationTlvToAgent(answer);
    if (rc != 0) {
        VX_LOG_RC('E', "ConnectMgr::sendUserAuthenticationTlvToAgent", rc);
        return rc;
    }
    return 0;
}

void ConnectMgr::setPendingUserAuth(std::unique_ptr<UserAuthenticationTlv> request)
{
    m_pendingUserAuth = std::move(request);
    ++m_userAuthGeneration;
}

long ConnectMgr::sendAggAuthResponseToAgent(const std::string& xml, bool emptyCertThumbprint, bool bannerAccepted,
                                            bool emptyAggAuthCertThumbprint)
{
    // Every answer to the gateway's documents leaves here, whatever decided to send it.
    if (!admitRequest()) {
        // Answered without the user (a hello, a certificate request none can satisfy, a token page
        // the client answers itself, a sign-on page) time and again: the gateway makes no progress,
        // and would hold the attempt for ever. The request stays pending for the cancel's logout.
        VX_LOG_ERROR("The gateway's documents were answered %u times in a row without the user; giving up",
                     MAX_IDLE_RESENDS);
        giveUpAgentRequest(true);
        // Remapped: the answer was not sent because the documents were answered too often.
        return CONNECTMGR_ERROR_UNABLE_TO_PROCESS_AGGAUTH;
    }
    return answerPendingUserAuth(
        "UserAuthenticationTlv::SetAggAuthResponse",
        [&](UserAuthenticationTlv& answer) {
            return answer.SetAggAuthResponse(xml, emptyCertThumbprint, bannerAccepted, emptyAggAuthCertThumbprint);
        });
}

long ConnectMgr::sendEapCredentialsResponseToAgent(std::string identity, std::string password)
{
    const long rc = answerPendingUserAuth(
        "UserAuthenticationTlv::SetEapCredentialsResponse",
        [&](UserAuthenticationTlv& answer) { return answer.SetEapCredentialsResponse(identity, password); });
    // The copies of the credentials are wiped before they are released.
    password.assign(password.size(), '\0');
    identity.assign(identity.size(), '\0');
    return rc;
}

long ConnectMgr::sendCertThumbprintResponseToAgent(const CCertificateInfoTlv& info, bool aggAuth)
{
    long rc = answerPendingUserAuth(
        aggAuth ? "UserAuthenticationTlv::SetAggAuthCertThumbprintResponse"
                : "UserAuthenticationTlv::SetCertThumbprintResponse",
        [&](UserAuthenticationTlv& answer) {
            return aggAuth ? answer.SetAggAuthCertThumbprintResponse(info) : answer.SetCertThumbprintResponse(info);
        });
    if (rc != 0) return rc;

    std::string thumbprint;
    rc = info.GetThumbprint(thumbprint);
    if (rc != 0) {
        VX_LOG_RC('E', "CCertificateInfoTlv::GetThumbprint", rc);
        return rc;
    }
    if (!aggAuth) {
        // The certificate chosen now is the one remembered for the next attempt.
        UserPreferences* preferences = getUserPreferences();
        if (preferences == nullptr) {
            VX_LOG_WARNING("No user preferences: client certificate thumbprint not stored");
        } else {
            preferences->setClientCertThumbprint(thumbprint);
        }
    }
    return 0;
}

long ConnectMgr::sendCertThumbprintFailureResponseToAgent(long status, bool aggAuth)
{
    return answerPendingUserAuth(
        aggAuth ? "UserAuthenticationTlv::SetAggAuthCertThumbprintFailureResponse"
                : "UserAuthenticationTlv::SetCertThumbprintFailureResponse",
        [&](UserAuthenticationTlv& answer) {
            return aggAuth ? answer.SetAggAuthCertThumbprintFailureResponse(status)
                           : answer.SetCertThumbprintFailureResponse(status);
        });
}

long ConnectMgr::sendCertSigningResponseToAgent(const std::vector<unsigned char>& signature,
                                                const CCertificateInfoTlv& info)
{
    return answerPendingUserAuth(
        "UserAuthenticationTlv::SetCertSigningResponse",
        [&](UserAuthenticationTlv& answer) { return answer.SetCertSigningResponse(signature, info); });
}

long ConnectMgr::sendCertSigningFailureResponseToAgent(long status)
{
    return answerPendingUserAuth(
        "UserAuthenticationTlv::SetCertSigningFailureResponse",
        [&](UserAuthenticationTlv& answer) { return answer.SetCertSigningFailureResponse(status); });
}

long ConnectMgr::sendAuthCompleteResponseToAgent(long status)
{
    return answerPendingUserAuth(
        "UserAuthenticationTlv::SetAuthCompleteResponse",
        [&](UserAuthenticationTlv& answer) { return answer.SetAuthCompleteResponse(status); });
}

long ConnectMgr::sendServerCertResponseToAgent(long status)
{
    return answerPendingUserAuth(
        "UserAuthenticationTlv::SetServerCertResponse",
        [&](UserAuthenticationTlv& answer) { return answer.SetServerCertResponse(status); });
}

long ConnectMgr::sendUserAuthenticationTlvToAgent(UserAuthenticationTlv& message)
{
    CIpcMessage* serialized = nullptr;
    long rc = message.getIpcMessage(serialized);
    if (rc != 0) {
        VX_LOG_RC('E', "UserAuthenticationTlv::getIpcMessage", rc);
        return rc;
    }
    if (serialized == nullptr) {
        VX_LOG_ERROR("UserAuthenticationTlv::getIpcMessage return pIpcMessage equal to NULL");
        return CONNECTMGR_ERROR_NULL_POINTER;
    }
    rc = m_agent.SendIpcMessageToAgent(*serialized);
    serialized->destroyIpcMessage();
    if (rc != 0) {
        VX_LOG_RC('E', "AgentIfc::sendIpcMessageToAgent", rc);
        return rc;
    }
    return 0;
}
