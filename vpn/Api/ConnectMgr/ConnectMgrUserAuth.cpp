// ConnectMgr, the agent's USER_AUTHENTICATION requests on the IPsec path: the one pending
// request, the dispatch by sub-type and each sub-type's handling up to its answer (completion and
// the gateway-certificate check have files of their own). Part of the connection manager in vpn/Api/ConnectMgr.
#include "ConnectMgr/ConnectMgr.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CDataCrypt.h"
#include "Public/CertObj.h"
#include "ConnectMgr/GatewayAuthErrors.h"
#include "Public/IClientIfcBase.h"
#include "IPC/CIpcMessage.h"
#include "Logging/CAppLog.h"
#include "Public/PromptEntry.h"
#include "ResultCodes.h"
#include "ConnectMgr/SDIMgr.h"
#include "TLV/CCertificateInfoTlv.h"
#include "TLV/UserAuthenticationTlv.h"
#include "Prefs/UserPreferences.h"
#include "Utility/OsVersion.h"
#include "i18n/MsgCatalog.h"

namespace {

// Reply kinds of the record that stop an IPsec attempt when the gateway's document fails.
constexpr ResponseType RESPONSE_HTTPS_NOT_ALLOWED = static_cast<ResponseType>(16);
constexpr ResponseType RESPONSE_HTTPS_UNTRUSTED = static_cast<ResponseType>(17);

using namespace gatewayauth;

// Names the calling thread in record for its own life, as the thread handling an agent request.
class HandlingThread
{
public:
    explicit HandlingThread(std::atomic<std::thread::id>& record)
        : m_record(record), m_outer(record.exchange(std::this_thread::get_id()))
    {
    }
    ~HandlingThread() { m_record = m_outer; }
    HandlingThread(const HandlingThread&) = delete;
    HandlingThread& operator=(const HandlingThread&) = delete;

private:
    std::atomic<std::thread::id>& m_record;
    std::thread::id m_outer;
};

}  // namespace

long ConnectMgr::processUserAuthenticationIpcMessage(CIpcMessage& message)
{
    // A cancel made while the request is handled (giving it up, a status notice, the user's from
    // a prompt callback) is made at once: this thread is the one the cancel would wait for.
    const HandlingThread handling(m_agentRequestThread);
    long rc = CONNECTMGR_ERROR_UNKNOWN;
    auto request = std::make_unique<UserAuthenticationTlv>(rc, message, &CDataCrypt::CreateDataCrypt);
    if (rc != 0) {
        VX_LOG_RC('E', "CUserAuthenticationTlv::CUserAuthenticationTlv", rc);
        giveUpAgentRequest();
        return rc;
    }
    if (m_pendingUserAuth) VX_LOG_WARNING("Unexpected User Auth while User Auth is in progress");
    setPendingUserAuth(std::move(request));
    UserAuthenticationTlv& pending = *m_pendingUserAuth;
    if (m_deferredTunnelGroup && pending.IsTypeAggAuth()) {
        // The gateway's reply to an answer of the earlier tunnel group: the user has chosen
        // another group since, whose dialogue starts in answer to it.
        const std::string group = *m_deferredTunnelGroup;
        rc = restartDialogueWithGroup(group);
        if (rc != 0) VX_LOG_RC('E', "ConnectMgr::restartDialogueWithGroup", rc);
        return rc;
    }

    // In this order: the first sub-type that matches takes the request.
    struct Route
    {
        bool (UserAuthenticationTlv::*matches)() const;
        long (ConnectMgr::*handle)(UserAuthenticationTlv&);
        const char* name;
    };
    static const Route ROUTES[] = {
        {&UserAuthenticationTlv::IsTypeAggAuth, &ConnectMgr::processAggAuthRequest, "ConnectMgr::processAggAuthRequest"},
        {&UserAuthenticationTlv::IsTypeEapCredentials, &ConnectMgr::processEapCredentials,
         "ConnectMgr::processEapCredentials"},
        {&UserAuthenticationTlv::IsTypeCertThumbprint, &ConnectMgr::processCertThumbprintRequest,
         "ConnectMgr::processCertThumbprintRequest"},
        {&UserAuthenticationTlv::IsTypeAggAuthCertThumbprint, &ConnectMgr::processAggAuthCertThumbprintRequest,
         "ConnectMgr::processAggAuthCertThumbprintRequest"},
        {&UserAuthenticationTlv::IsTypeCertSigning, &ConnectMgr::processCertSigningRequest,
         "ConnectMgr::processCertSigningRequest"},
        {&UserAuthenticationTlv::IsTypeAuthComplete, &ConnectMgr::processAuthCompleteRequest,
         "ConnectMgr::processAuthCompleteRequest"},
        {&UserAuthenticationTlv::IsTypeServerCert, &ConnectMgr::processServerCertRequest,
         "ConnectMgr::processServerCertRequest"},
    };
    for (const Route& route : ROUTES) {
        if (!(pending.*route.matches)()) continue;
        // The handler may consume the request: pending is not touched again, only its address
        // compared.
        rc = (this->*route.handle)(pending);
        if (rc != 0) {
            VX_LOG_RC('E', route.name, rc);
            // Failed with the request neither answered nor put to the user: nothing follows it,
            // unless the handler has given the attempt up itself.
            if (m_pendingUserAuth.get() == &pending && !isAuthCancelled()) giveUpAgentRequest();
        }
        return rc;
    }
    VX_LOG_ERROR("Unknown User Authentication type");
    giveUpAgentRequest();
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

void ConnectMgr::giveUpAgentRequest(bool resendLimit)
{
    if (m_attemptKind != ATTEMPT_IPSEC) {
        VX_LOG_WARNING("An authentication request of the agent outside an IPsec attempt is left unanswered");
        return;
    }
    // The agent waits for this answer and the user for the attempt: both are told it is given
    // up, as a cancel tells them.
    VX_LOG_ERROR("The agent's authentication request cannot be answered; the attempt ends");
    if (resendLimit)
        showAutomaticResendLimit();
    else
        showConnectError(FAILED_TEXT, false);
    const long rc = cancelUserAuth(m_client.isUsingEventModel());
    if (rc != 0) VX_LOG_RC('W', "ConnectMgr::cancelUserAuth", rc);
}

long ConnectMgr::processAggAuthRequest(UserAuthenticationTlv& request)
{
    {
        std::lock_guard<std::mutex> guard(m_dnldrArgsLock);
        m_aggAuth.setAggAuthFlag("1");
    }
    std::string xml;
    long rc = request.GetAggAuthRequest(xml);
    if (rc != 0) {
        VX_LOG_RC('E', "UserAuthenticationTlv::GetAggAuthRequest", rc);
        return rc;
    }
    std::string response;
    bool clientCertInUse = false;
    bool bannerAccepted = true;
    bool aggAuthCertInUse = false;
    m_resendOffersNext = false;
    const bool parsed =
        processResponseStringFromSGIkev2(xml, response, clientCertInUse, bannerAccepted, aggAuthCertInUse);
    SecureString<std::string>::Reset(xml);
    if (!parsed) {
        SecureString<std::string>::Reset(response);
        VX_LOG_RC('E', "ConnectMgr::processResponseStringFromSGIkev2", CONNECTMGR_ERROR_UNABLE_TO_PROCESS_AGGAUTH);
        return CONNECTMGR_ERROR_UNABLE_TO_PROCESS_AGGAUTH;
    }
    // Empty: the answer follows the user's submit or a poll, or was sent while the document was
    // handled (a token page the client answers itself).
    if (response.empty()) return 0;
    // Answered without the user (a hello, a certificate request): counted where it leaves.
    rc = sendAggAuthResponseToAgent(response, clientCertInUse, bannerAccepted, aggAuthCertInUse);
    SecureString<std::string>::Reset(response);
    if (rc != 0) {
        VX_LOG_RC('E', "ConnectMgr::sendAggAuthResponseToAgent", rc);
        return rc;
    }
    return 0;
}

bool ConnectMgr::processResponseStringFromSGIkev2(const std::string& xml, std::string& response,
                                                  bool& clientCertInUse, bool& bannerAccepted,
                                                  bool& aggAuthCertInUse)
{
    ConnectPromptInfo question("");
    const bool modernOs = IsOS_MacOSX_10_10_OrGreater();
    std::string documentType;
    if (!processResponseStringFromSG(xml, question, response, clientCertInUse, aggAuthCertInUse, &documentType)) {
        VX_LOG_RC('E', "ConnectMgr::processResponseStringFromSG", CONNECTMGR_ERROR_UNABLE_TO_PROCESS_AGGAUTH);
        const ResponseType type = m_connectIfcData.getResponseType();
        bool reset = true;
        if (type == RESPONSE_HXT_FAILED) {
            m_client.notice(logAndRetreiveHXTOrScoutraErrorText(), MSGTYPE_ERROR, true, false, false, false);
        } else if (type == RESPONSE_HTTPS_NOT_ALLOWED) {
            VX_LOG_ERROR("HTTPS access to the gateway is not allowed due to gateway policy; the client services port "
                         "is disabled.  HXT cannot run.");
            m_client.notice("A VPN connection is not allowed due to administrative policy.  HTTPS access to the "
                            "secure gateway is not allowed during IPsec connections.  This prevents file downloads "
                            "and does not allow Tovik Scoutra to run.",
                            MSGTYPE_ERROR, true, false, false, false);
            (void)logAndRetreiveHXTOrScoutraErrorText();
        } else if (type == RESPONSE_HTTPS_UNTRUSTED) {
            VX_LOG_ERROR("HTTPS access to the gateway is not allowed because the server certificate is not trusted.");
        } else {
            reset = false;
        }
        if (reset) {
            if (m_connectIfcData.getProtocolType() == PROTOCOL_TYPE_IPSEC) (void)m_agent.disconnect();
            m_connectIfcData.setProtocolType(PROTOCOL_TYPE_UNKNOWN);
            SetConnectFailureReasonFromAgent(CONNECT_FAILURE_REASON_NONE);
        }
        return false;
    }

    if (m_aggAuth.getSessionToken().length() != 0) {
        if (isLastConnectType(ConnectPrompt_SsoLogin))
            m_client.setWMHint(static_cast<WMHint>(6), static_cast<WMHintReason>(6));
        if (!m_postLoginBanner.empty()) {
            std::string rejection;
            (void)askPostLoginBanner(rejection);
            m_postLoginBanner.clear();
            if (!rejection.empty()) {
                bannerAccepted = false;
                SecureString<std::string>::Reset(response);
                response = m_aggAuth.CreateLogoutXML(rejection).str();
                return true;
            }
            bannerAccepted = true;
        }
        if (UserPreferences* preferences = getUserPreferences(); preferences != nullptr) {
            const long stored = preferences->storeAutomaticPreferences();
            if (stored != 0) VX_LOG_RC('W', "UserPreferences::storeAutomaticPreferences", stored);
        }
        return true;
    }

    if (m_sdiMgr && m_sdiMgr->isAutomaticAnswer()) {
        sendResponse(question, true);
        return true;
    }

    bool cancelAfter = false;
    const ConnectPromptType kind = question.getConnectPromptType();
    if (kind == ConnectPrompt_SsoCredentials &&
        (m_client.isOperatingMode(OM_START_BEFORE_LOGON) || m_client.isOperatingMode(OM_COMMAND_LINE) || !modernOs)) {
        const auto [text, code] = ssoRefusal(modernOs, m_client.isOperatingMode(OM_START_BEFORE_LOGON));
        errorNotice(text, false, "");
        if (offersGroups(question)) {
            cleanupSsoData();
        } else {
            question.setConnectPromptType(ConnectPrompt_StatusNotice);
            cancelAfter = true;
        }
        question.removeMatchingPromptEntry(Prompt_SsoToken);
        question.setAuthenticationErrorMessage(text);
        question.setAuthenticationError(code);
        question.setResponseError(static_cast<UserResponseError>(0));
        m_connectIfcData.setUserPromptDisplayed();
        m_client.setUserPrompt(question);
        if (cancelAfter) {
            handleSsoLogout();
            (void)cancelUserAuth(m_client.isUsingEventModel());
        }
        return true;
    }

    // A page that only asks to go on is put to the user below like any form.
    if (question.countPromptEntry() == 0 && !question.hasAuthenticationError() && !isContinuePage(question)) {
        if (kind == ConnectPrompt_SsoLogin) {
            m_client.notice(question.getMessage(), MSGTYPE_INFO, false, false, false, false);
            m_connectIfcData.setVerifyHXTTokenOnly();
            sendResponse(question, false);
        } else if (documentType == "auth-pending") {
            // This document's own type: the record keeps the type of an earlier wait.
            pollPendingAuthentication();
        } else if (response.empty() && m_connectIfcData.getProcessedHXTData() == 0) {
            // No entries, no error, no wait and no document to send: nothing to put to the user
            // and nothing to answer. (A finished posture run has handed the answer on itself.)
            VX_LOG_ERROR("The gateway's document asks nothing and reports no error");
            return false;
        }
        return true;
    }

    if (question.hasAuthenticationError()) {
        const int error = question.getAuthenticationError();
        if (error == AUTH_ERROR_NOTICE_9 || error == AUTH_ERROR_NOTICE_112) {
            question.setConnectPromptType(ConnectPrompt_StatusNotice);
            cancelAfter = true;
        } else if (error == AUTH_ERROR_ENROLLMENT) {
            updateConnectPromptForManualSCEP(getConnectHost(), question);
        } else {
            const bool afterSso = isLastConnectType(ConnectPrompt_SsoCredentials);
            if ((afterSso || error == AUTH_ERROR_SSO_FAILED) && !offersGroups(question))
                question.setConnectPromptType(ConnectPrompt_StatusNotice);
            if (afterSso) question.removeMatchingPromptEntry(Prompt_SsoToken);
        }
    }
    if (question.getConnectPromptType() == ConnectPrompt_SsoLogin) question.setAutoSubmit(true);
    m_connectIfcData.setUserPromptDisplayed();
    m_client.setUserPrompt(question);
    if (cancelAfter) {
        handleSsoLogout();
        (void)cancelUserAuth(m_client.isUsingEventModel());
    }
    return true;
}

long ConnectMgr::askPostLoginBanner(std::string& rejection)
{
    rejection.clear();
    m_client.notice("Please respond to banner.", MSGTYPE_INFO, false, false, false, false);
    m_client.setBanner(m_postLoginBanner);
    const long rc = waitForUserResponse();
    if (rc != 0) {
        VX_LOG_RC('E', "ConnectMgr::bannerRequest", rc);
        rejection = "Failed to display the post-authentication banner.";
    } else if (!m_client.getUserResponse()) {
        rejection = "User rejected the post-authentication banner.";
    }
    return rc;
}

long ConnectMgr::processEapCredentials(UserAuthenticationTlv& request)
{
    ConnectPromptInfo question(translatedText("Connect"));
    {
        std::lock_guard<std::mutex> guard(m_dnldrArgsLock);
        m_aggAuth.setAggAuthFlag("");
    }
    std::string message;
    std::string identity;
    std::string password;
    std::string verifyPassword;
    const long rc = request.GetEapCredentialsRequest(message, identity, password, verifyPassword);
    if (rc != 0) {
        VX_LOG_RC('E', "UserAuthenticationTlv::GetEapCredentialsRequest", rc);
        return rc;
    }
    setPromptAttributeEap(message, identity, password, verifyPassword, question);
    m_client.setUserPrompt(question);
    return 0;
}

long ConnectMgr::processCertThumbprintRequest(UserAuthenticationTlv&)
{
    if (UserPreferences* preferences = getUserPreferences(); preferences != nullptr)
        preferences->setClientCertThumbprint("");
    CertObj* certificate = nextClientCert(true);
    m_connectIfcData.setClientAuthCert(certificate);
    return answerCertThumbprint(certificate, false);
}

long ConnectMgr::processAggAuthCertThumbprintRequest(UserAuthenticationTlv&)
{
    return answerCertThumbprint(m_connectIfcData.getAggAuthClientCert(), true);
}

long ConnectMgr::answerCertThumbprint(CertObj* certificate, bool aggAuth)
{
    const char* sender = "ConnectMgr::sendCertThumbprintFailureResponseToAgent";
    long rc = 0;
    if (certificate == nullptr) {
        VX_LOG_ERROR(aggAuth ? "Agg auth client cert is null" : "getNextClientCert return no certs");
        rc = sendCertThumbprintFailureResponseToAgent(CONNECTMGR_ERROR_UNKNOWN, aggAuth);
    } else {
        CCertificateInfoTlv info;
        const long got = certificate->GetCertificateInfo(info, true);
        if (got != 0) {
            VX_LOG_RC('E', "CertObj::GetClientCertificateInfo", got);
            rc = sendCertThumbprintFailureResponseToAgent(got, aggAuth);
        } else {
            sender = "ConnectMgr::sendCertThumbprintResponseToAgent";
            rc = sendCertThumbprintResponseToAgent(info, aggAuth);
        }
    }
    if (rc != 0) {
        VX_LOG_RC('E', sender, rc);
        return rc;
    }
    return 0;
}

long ConnectMgr::processCertSigningRequest(UserAuthenticationTlv& request)
{
    std::string thumbprint;
    std::uint32_t storeType = 0;
    std::vector<unsigned char> data;
    std::uint32_t hashAlgorithm = 0;
    setCertSigningRequest(nullptr, {}, 0);
    long rc = request.GetCertSigningRequest(thumbprint, storeType, data, hashAlgorithm);
    if (rc != 0) {
        VX_LOG_RC('E', "UserAuthenticationTlv::GetCertSigningRequest", rc);
        return rc;
    }

    CertObj* certificate = m_connectIfcData.getClientAuthCert();
    if (certificate == nullptr || thumbprint.empty() || certificate->getCertThumbprint() != thumbprint) {
        std::fill(data.begin(), data.end(), 0);
        VX_LOG_ERROR("Certificate thumbprint does not match expected value");
        // Answered with a failure, so that the agent does not wait for a signature that will
        // never come.
        rc = sendCertSigningFailureResponseToAgent(CONNECTMGR_ERROR_INVALID_CERT);
        if (rc != 0) VX_LOG_RC('E', "ConnectMgr::sendCertSigningFailureResponseToAgent", rc);
        return CONNECTMGR_ERROR_INVALID_CERT;
    }

    setCertSigningRequest(certificate, data, hashAlgorithm);
    std::fill(data.begin(), data.end(), 0);
    rc = handleCertSigningRequest();
    if (rc != 0) {
        setCertSigningRequest(nullptr, {}, 0);
        VX_LOG_RC('E', "ConnectMgr::handleCertSigningRequest", rc);
        return rc;
    }
    return 0;
}
