// ConnectMgr, answers to the gateway: the user's answers checked, stored as credentials or a
// query, turned into the "auth-reply" document and sent, and the reply handed on.
// Part of the connection manager in vpn/Api/ConnectMgr.
#include "ConnectMgr/ConnectMgr.h"

#include "Public/CertObj.h"
#include "Gateway/ConnectIfc.h"
#include "ConnectMgr/GatewayAuthErrors.h"
#include "Public/IClientIfcBase.h"
#include "Logging/CAppLog.h"
#include "Public/PromptEntry.h"
#include "Gateway/ProxyIfc.h"
#include "ResultCodes.h"
#include "ConnectMgr/SDIMgr.h"
#include "Prefs/UserPreferences.h"
#include "Utility/CURIUtility.h"
#include "Utility/OsVersion.h"
#include "Utility/SecureString.h"
#include "Utility/URL.h"

namespace {

// Prompt names that generateResponse treats specially; the certificate-store password is kept
// local, and the password is also stored on a pending local request.
constexpr const char* CERT_STORE_PASSWORD_TAG = "certstorepswd";
constexpr const char* PASSWORD_TAG = "password";
// Name under which buildAggAuthAnswer adds the HXT token to the answers.
constexpr const char* SCOUTRA_TOKEN_TAG = "scoutra-token";
// When the record's scan text equals this default, buildAggAuthAnswer does not show it to the
// user.
constexpr const char* SCAN_DEFAULT_TEXT = "Contact your IT administrator for more assistance.";
// Published while the browser login runs and the gateway is polled.
constexpr VPNState VPNSTATE_WAITING_FOR_SSO = static_cast<VPNState>(8);

// One row of the table in getAuthErrInfoFromUserResponseError: the code and text reported for a
// user response error.
struct AuthErrorRow
{
    int code;
    const char* message;
};

}  // namespace

// Each answer's value is reset through SecureString when the list is destroyed.
ConnectMgr::CredentialList::~CredentialList()
{
    for (auto& answer : *this) SecureString<std::string>::Reset(answer.second);
}

// ---------------------------------------------------------------------------------------------
// Error texts and checks

void ConnectMgr::getAuthErrInfoFromUserResponseError(UserResponseError error, std::string& message, int& code)
{
    // Indexed by the error's numeric value, so 3 gives code 1005 and its single sign-on URL text.
    // A value past the last row falls back to row 1, the unexpected-error text with code 1001.
    static const AuthErrorRow rows[] = {
        {0, "No error"},
        {1001, "Authentication failed due to unexpected error."},
        {1004, "Authentication failed due to problem verifying server certificate."},
        {1005, "Authentication failed due to problem navigating to the single sign-on URL."},
        {1006, "Authentication failed due to problem retrieving the single sign-on cookie."},
        {1007, "Authentication failed due to navigation timeout."},
        {1008, "You are missing the required libraries for the authentication method you requested."},
        {1010, "Authentication failed due to problem retrieving the client certificate."},
        {1011, "Authentication failed due to aborted connection."},
    };
    const auto value = static_cast<std::size_t>(error);
    const std::size_t index = value < std::size(rows) ? value : 1;
    code = rows[index].code;
    message = rows[index].message;
}

// Passes the answers to the aggregate-auth checker. On failure it shows one text per known error
// code, or a generic text for any other code, and returns false.
bool ConnectMgr::userInputValid(CredentialList& answers)
{
    const long rc = m_aggAuth.verifyCredentials(answers);
    if (rc == 0) return true;
    const char* text = nullptr;
    switch (rc) {
    case AGGAUTH_ERROR_PASSWORDS_DONT_MATCH: text = "Passwords do not match."; break;
    case AGGAUTH_ERROR_PASSWORD_TOO_SHORT: text = "The new password is too short."; break;
    case AGGAUTH_ERROR_PINS_DONT_MATCH: text = "The PINs do not match."; break;
    case AGGAUTH_ERROR_PIN_TOO_SHORT: text = "The new PIN is too short."; break;
    case AGGAUTH_ERROR_PIN_TOO_LONG: text = "The new PIN is too long."; break;
    case AGGAUTH_ERROR_PIN_INVALID_CHARACTERS: text = "The new PIN contains invalid characters."; break;
    default:
        VX_LOG_RC_MSG('E', "mo_AggAuth.verifyCredentials", rc, "Unexpected error code.");
        text = "Failed to verify user credentials.";
        break;
    }
    errorNotice(text, false, std::string());
    return false;
}

// ---------------------------------------------------------------------------------------------
// Prompt entries to the record

void ConnectMgr::generateResponse(ConnectIfcData& data, ConnectPromptInfo& prompt)
{
    // Turns the filled prompt into the outgoing record. Credential-type answers become credentials
    // for a POST or an encoded query on the location, and a proxy answer fills the record's proxy.
    // For a POST the hidden fields are added last.
    std::list<std::string> names;
    prompt.getListPromptNames(names);
    const bool post = data.getOpcode() == OPERATION_POST;
    const ConnectPromptType type = prompt.getConnectPromptType();
    LocalRequest* request = m_pendingLocalRequest.get();
    // While a certificate-store password request is pending, answers go into the query string even
    // for a POST.
    const bool certPasswordPending = request != nullptr && request->m_requestType == LocalRequest::CERT_STORE_PASSWORD;

    if (type == ConnectPrompt_Credentials || type == ConnectPrompt_CertPassword ||
        type == ConnectPrompt_SsoCredentials) {
        SecureString<std::string> query;
        for (const std::string& name : names) {
            const PromptEntry* entry = prompt.getPromptEntry(name);
            // Missing entries and the banner carry no answer.
            if (entry == nullptr || name == PromptEntry::Banner) continue;
            // The certificate-store password unlocks a local store: it never leaves this host.
            if (name == CERT_STORE_PASSWORD_TAG) {
                // Without a pending local request the certificate-store password is dropped; for a
                // request of another type it is only kept on that request.
                if (request == nullptr) continue;
                if (request->m_requestType != LocalRequest::CERT_STORE_PASSWORD) {
                    request->m_certStorePassword = entry->getValue();
                    continue;
                }
                if (CertObj* certificate = data.getClientAuthCert(); certificate != nullptr)
                    certificate->setCertPin(entry->getValue());
                else
                    VX_LOG_ERROR("A certificate password was given while no client certificate is in use.");
                // With the password set on the certificate, any query gathered so far is reset;
                // names that follow build it again.
                SecureString<std::string>::Reset(query.str());
                continue;
            }
            // For a POST the true value goes into the credentials map instead of the location.
            if (post && !certPasswordPending) {
                data.addCredential(name, entry->getTrueValue());
                continue;
            }
            std::string encoded;
            CURIUtility::URIEncode(entry->getValue(), encoded);
            // Entries join as name=encoded value separated by '&', so two answers give
            // "first=...&second=...".
            if (query.length() != 0) query += "&";
            query += name;
            query += "=";
            query += encoded;
            SecureString<std::string>::Reset(encoded);
            // A pending local request also keeps the plain password.
            if (request != nullptr && name == PASSWORD_TAG) request->m_password = entry->getValue();
        }
        if (query.length() != 0) {
            // The answers ride in the query of a path on the record's own host, whose URL is
            // always built as https; the location is never logged with its query.
            SecureString<std::string> location(data.getLocation());
            location += "?";
            location += query.str();
            data.setLocation(location.str());
        }
    } else if (type == ConnectPrompt_Proxy) {
        // The proxy answer moves into the record's proxy, and the agent is given that same proxy.
        if (ProxyIfc* proxy = data.getProxy(); proxy != nullptr) {
            proxy->transferFromConnectPromptInfo(prompt);
            m_agent.setProxy(proxy);
        } else {
            VX_LOG_RC_MSG('E', "ConnectMgr::generateResponse", CONNECTMGR_ERROR_UNEXPECTED,
                          "Gateway error: prompt type set as proxy when interface has not requested it.  "
                          "Interface may have been reset.");
        }
    }

    // Copied only when the record has an enrollment href and the prompt carries the enrollment
    // choice.
    if (data.hasEnrollmentCAHref() && prompt.hasEnrollmentCA()) data.setUseEnrollmentCA(prompt.useEnrollmentCA());
    // Hidden fields from the last prompt go with every POST, whatever the prompt type.
    if (post) {
        for (const PromptEntry* hidden : m_hiddenFieldPrompt.getListPromptEntry())
            if (hidden != nullptr) data.addCredential(hidden->getPromptName(), hidden->getValue());
    }
}

// ---------------------------------------------------------------------------------------------
// The answer step

void ConnectMgr::disconnectedOutcome()
{
    // Publishes the disconnected state, with the current state as the previous one. An IPsec
    // attempt also has the agent disconnect, and that result is ignored.
    m_client.setState(VPNSTATE_DISCONNECTED, m_client.getCurrentVPNState(), static_cast<VPNSubState>(0), false,
                      false);
    if (m_attemptKind == ATTEMPT_IPSEC) (void)m_agent.disconnect();
}

bool ConnectMgr::offerPromptAgain(const std::string& message, int code)
{
    // Shows the held prompt again with the error, but only when its group list has at least two
    // groups; with fewer, the client cancels and false is returned.
    ConnectPromptInfo held = m_client.getConnectPromptInfo();
    const PromptEntry* groups = held.getPromptEntry(PromptEntry::GroupList);
    if (groups == nullptr || groups->GetGroupAttributesCount() < 2) {
        m_client.cancel();
        return false;
    }
    // An SSO prompt loses its token entry, and the SSO state is cleaned up before it is shown
    // again.
    if (isLastConnectType(ConnectPrompt_SsoCredentials)) {
        held.removeMatchingPromptEntry(Prompt_SsoToken);
        cleanupSsoData();
    }
    held.setAuthenticationErrorMessage(message);
    held.setAuthenticationError(code);
    held.setResponseError(UserResponse_NoError);
    m_connectIfcData.setUserPromptDisplayed();
    m_client.setUserPrompt(held);
    return true;
}

// Handles the user's answer to a prompt. Enrollment-CA answers point the record at the enrollment
// href; others go through the SDI manager and generateResponse. The dispatch then picks a
// certificate-password retry, a held send, a proxy reconnect, a multi-certificate reply or an
// aggregate-auth reply. The answer goes through the agent for IPsec or the exchange for SSL, and
// then the reply is handled.
void ConnectMgr::sendResponse(ConnectPromptInfo& prompt, bool automaticAnswer)
{
    // Outside macOS the browser is never too old for single sign-on.
    const bool osTooOld = IsOs_MAC() && !IsOS_MacOSX_10_10_OrGreater();
    // Automatic-answer preferences are saved from the prompt first, when preferences exist.
    if (UserPreferences* preferences = getUserPreferences(); preferences != nullptr)
        setAutomaticPreferences(*preferences, prompt);

    bool send = true;
    if (prompt.useEnrollmentCA()) {
        if (!m_connectIfcData.hasEnrollmentCAHref()) {
            VX_LOG_ERROR("CA Enrollment URL is not available as expected.");
        } else {
            if (isAggAuthEnabled()) {
                // An IPsec attempt is disconnected, switched to SSL and marked not to send; an SSL
                // attempt only logs out of its aggregate-auth session.
                if (m_attemptKind == ATTEMPT_IPSEC) {
                    if (const long rc = Disconnect(VPN_DISCONNECT_REASON_NONE); rc != 0)
                        VX_LOG_RC('W', "ConnectMgr::Disconnect", rc);
                    m_attemptKind = ATTEMPT_SSL;
                    send = false;
                } else if (const long rc = sendAggAuthLogout("Local CA in use."); rc != 0) {
                    VX_LOG_RC('W', "ConnectMgr::sendAggAuthLogout", rc);
                }
                m_connectIfcData.clearAggAuthData();
                // The flag is emptied in the record and, under the downloader-argument lock, in
                // the aggregate-auth object.
                m_connectIfcData.setAggAuthFlag(std::string());
                {
                    // Read by the downloader-argument answer on the IPC thread.
                    std::lock_guard<std::mutex> guard(m_dnldrArgsLock);
                    m_aggAuth.setAggAuthFlag(std::string());
                }
            }
            m_connectIfcData.setLocation(m_connectIfcData.getEnrollmentCAHref());
            (void)m_connectIfcData.setOpcode(OPERATION_GET);
            // This local request then governs the dispatch: unless its m_pending is 1, nothing is
            // sent now.
            replacePendingLocalRequest(std::make_unique<LocalRequest>(LocalRequest::LOCAL_CA_ENROLLMENT));
        }
    } else {
        // SDI handling applies only to answers the user typed, not to automatic ones.
        if (!automaticAnswer && m_sdiMgr) {
            if (const PromptEntry* groups = prompt.getPromptEntry(PromptEntry::GroupList); groups != nullptr) {
                if (const long rc = m_sdiMgr->UpdateSDIState(*groups); rc != 0)
                    VX_LOG_RC('E', "SDIMgr::updateSDIState", rc);
            }
            if (m_sdiMgr->IsSDIActive()) {
                const long rc = m_sdiMgr->ProcessInputData(prompt.getPromptEntry(PromptEntry::Password),
                                                           prompt.getPromptEntry(PromptEntry::Pin),
                                                           prompt.getPromptEntry(PromptEntry::Username));
                if (rc != 0) {
                    VX_LOG_RC('E', "SDIMgr::processInputData", rc);
                    m_client.notice("Passcode processing failure.", MSGTYPE_INFO, false, false, false, false);
                    // A passcode failure ends the attempt without sending anything.
                    disconnectedOutcome();
                    return;
                }
            }
        }
        generateResponse(m_connectIfcData, prompt);
        // The automatic answer is used once, after the response is generated.
        if (m_sdiMgr) m_sdiMgr->clearAutomaticAnswer();
    }

    // Dispatch.
    setLastConnectType(prompt.getConnectPromptType());
    // A pending certificate-store password request is settled first and removed. The answer then
    // either signs the IPsec certificate request or restarts the SSL connect with the unlocked
    // certificate.
    if (m_pendingLocalRequest && m_pendingLocalRequest->m_requestType == LocalRequest::CERT_STORE_PASSWORD) {
        replacePendingLocalRequest(nullptr);
        if (isAggAuthEnabled() && m_attemptKind == ATTEMPT_IPSEC) {
            if (!m_pendingUserAuth) {
                VX_LOG_ERROR("Unexpected cert pin response");
                // Over IPsec without a pending user-auth request the password completes nothing,
                // so the connection is reset.
                resetConnection(true);
            } else if (const long rc = handleCertSigningRequest(); rc != 0) {
                VX_LOG_RC('E', "ConnectMgr::handleCertSigningRequest", rc);
            }
            return;
        }
        // The password unlocks the record's certificate; without one there is nothing to retry.
        if (!m_connectIfcData.hasClientAuthCert()) {
            VX_LOG_ERROR("Certificate password received without a client certificate; the attempt ends.");
            disconnectedOutcome();
            return;
        }
        // The old exchange is dropped, and connect runs again on the host of the record's URL with
        // aggregate-auth version 1.
        m_connectIfc.reset();
        const std::string host = URL(m_connectIfcData.getURL()).getHostFragment();
        if (!connect(host, false, AGGAUTH_VERSION_1)) {
            VX_LOG_ERROR("ConnectMgr::connect failed");
            endAnsweredAttempt();
        }
        return;
    }
    bool sendNow = true;
    // A local request pending with any value other than 1 holds the send back, though
    // handleAnswerReply still runs.
    if (m_pendingLocalRequest && m_pendingLocalRequest->m_pending != 1) {
        sendNow = false;
    } else if (prompt.getConnectPromptType() == ConnectPrompt_Proxy) {
        // The exchange starts its first request again, now with the proxy's credentials.
        if (const long rc = doConnectIfcConnect(false); rc != 0) {
            // Not sent: no reply will come to carry the attempt on.
            VX_LOG_RC('E', "ConnectMgr::doConnectIfcConnect", rc);
            endAnsweredAttempt();
            return;
        }
        sendNow = false;
    } else if (m_connectIfcData.getMultiCertAuthRequired()) {
        VX_LOG_INFO("[MCA] Received request for Multiple Certificate Authentication from secure gateway");
        bool ready = false;
        // Candidates are tried in turn, first the record's aggregate-auth client certificate and
        // then each next one, until a reply document builds. Each failed document is reset before
        // the next try.
        for (CertObj* candidate = m_connectIfcData.getAggAuthClientCert(); candidate != nullptr;
             candidate = getNextAggAuthClientCert()) {
            std::string document;
            const long rc = createMultiCertAuthReplyXML(candidate, document);
            if (rc == 0) {
                m_connectIfcData.setAggAuthRequest(document);
                SecureString<std::string>::Reset(document);
                VX_LOG_INFO("[MCA] Multiple Certificate Authentication response ready to send to secure gateway");
                ready = true;
                break;
            }
            SecureString<std::string>::Reset(document);
        }
        // When every candidate fails, the multi-certificate request is dropped and certificate
        // auth is reported as failed; the send below still goes ahead.
        if (!ready) {
            VX_LOG_INFO("[MCA] No more users certificates found.  Multiple Certificate Authentication has failed.");
            m_connectIfcData.clearMultiClientCertRequestInfo();
            certAuthHasFailed(prompt);
        }
    } else if (!isAggAuthEnabled()) {
        // Without aggregate auth, no document goes with the request.
        m_connectIfcData.clearAggAuthData();
    } else if (!buildAggAuthAnswer(prompt, osTooOld)) {
        return;
    }

    if (sendNow) {
        // IPsec answers go through the agent and return without handleAnswerReply. SSL answers,
        // and an unknown kind after its log, go through the exchange.
        switch (m_attemptKind) {
        case ATTEMPT_IPSEC:
            // An earlier wait ended with the question this answers (as in handleAnswerReply);
            // cleared before the send, since the reply comes back through the agent.
            m_connectIfcData.clearSsoAuthPollExpireTime();
            sendResponseIkev2(prompt);
            m_connectIfcData.clearAggAuthData();
            return;
        case ATTEMPT_SSL:
            break;
        default:
            VX_LOG_ERROR("Unknown Connection Type (%d)", static_cast<int>(m_attemptKind));
            break;
        }
        // send is false only after an IPsec attempt was switched to SSL for enrollment; it is
        // passed on unchanged.
        if (const long rc = doConnectIfcConnect(send); rc != 0) {
            // Not sent (one answer too many that the client gave by itself, or no exchange): no
            // reply will come to carry the attempt on.
            VX_LOG_RC('E', "ConnectMgr::doConnectIfcConnect", rc);
            prompt.clearPasswordData();
            m_connectIfcData.clearCredentialsMap();
            endAnsweredAttempt();
            return;
        }
    }
    handleAnswerReply(prompt);
}

// Builds the aggregate-auth reply from the record's credentials. It returns true only when the
// auth-reply document was placed on the record; false means the answer was refused or diverted,
// and the caller sends nothing.
bool ConnectMgr::buildAggAuthAnswer(ConnectPromptInfo& prompt, bool osTooOld)
{
    CredentialList answers;
    {
        // The map is copied into a CredentialList, which wipes itself, and the copy is cleared at
        // once.
        ConnectIfcData::CredentialMap copy;
        m_connectIfcData.getCredentialMapCopy(copy);
        for (const auto& [name, value] : copy) answers.emplace_back(name, value.str());
        ConnectIfcData::clearCredentialsMap(copy);
    }
    if (!userInputValid(answers)) {
        VX_LOG_ERROR("Invalid user input.");
        m_connectIfcData.clearCredentialsMap();
        ConnectPromptInfo held = m_client.getConnectPromptInfo();
        // Invalid input clears the credentials and shows the held prompt again as it was.
        m_client.setUserPrompt(held);
        return false;
    }

    if (m_connectIfcData.hasHXTToken() && !m_connectIfcData.isHXTTokenVerified()) {
        VX_LOG_INFO("Validating HXT Token");
        const std::string scanText = m_connectIfcData.getScoutraText();
        // The scan text is shown only while the HXT API state is 1 and the text differs from the
        // default.
        if (m_connectIfcData.getHXTApiState() == 1 && scanText != SCAN_DEFAULT_TEXT) {
            m_client.notice(scanText, MSGTYPE_INFO, false, false, false, false);
            VX_LOG_INFO("Scoutra still in progress after authentication");
        } else {
            VX_LOG_INFO("Scoutra already complete after authentication");
        }
        // Tracked: the posture library's status texts reach the user only while this poll runs.
        const long rc = checkHXTTokenValidityTracked();
        if (rc == 0 && m_connectIfcData.isHXTTokenVerified()) {
            VX_LOG_INFO("HXT Token validated successfully");
        } else {
            VX_LOG_RC_MSG('E', "ConnectIfc::checkHXTTokenValidity", rc, "HXT Token Validation failed.");
            m_client.notice("An error has occurred while running Scoutra. Please attempt to connect again.",
                            MSGTYPE_ERROR, true, false, false, false);
            // A failed token check ends the attempt: HXT data and credentials are cleared and the
            // disconnected state is published.
            m_connectIfcData.setResponseType(RESPONSE_HXT_FAILED);
            m_connectIfcData.clearHXTData();
            m_connectIfcData.clearCredentialsMap();
            disconnectedOutcome();
            return false;
        }
    }
    // When HXT data has been processed, the token joins the answers under the scoutra-token name.
    if (m_connectIfcData.getProcessedHXTData() != 0) answers.emplace_back(SCOUTRA_TOKEN_TAG, m_connectIfcData.getHXTToken());

    // A response error on the prompt is shown as a notice, and the prompt is offered again with
    // its code and text.
    if (prompt.getResponseError() != UserResponse_NoError) {
        std::string message;
        int code = 0;
        getAuthErrInfoFromUserResponseError(prompt.getResponseError(), message, code);
        m_client.notice(message, MSGTYPE_ERROR, true, false, false, false);
        (void)offerPromptAgain(message, code);
        return false;
    }

    if (isLastConnectType(ConnectPrompt_SsoCredentials)) {
        const bool beforeLogon = m_client.isOperatingMode(OM_START_BEFORE_LOGON);
        const bool commandLine = m_client.isOperatingMode(OM_COMMAND_LINE);
        // SSO credentials are refused before logon, on the command line, or with a macOS browser
        // too old. The refusal text and code come from gatewayauth::ssoRefusal, and the prompt is
        // offered again.
        if (beforeLogon || commandLine || osTooOld) {
            const gatewayauth::SsoRefusal refusal = gatewayauth::ssoRefusal(!osTooOld, beforeLogon);
            errorNotice(refusal.text, false, std::string());
            (void)offerPromptAgain(refusal.text, refusal.code);
            return false;
        }
    }

    // An SSO login prompt opens the browser and starts polling instead of sending a reply.
    if (isLastConnectType(ConnectPrompt_SsoLogin)) {
        startBrowserLogin(answers);
        return false;
    }

    AggAuth::Document document;
    m_aggAuth.CreateAuthReplyXML(answers, document, nullptr);
    m_connectIfcData.setAggAuthRequest(document.str());
    return true;
}

// Opens the default browser at the SSO login URL and puts an auth-poll document on the record. It
// then starts the poll timer or fires the SSO poll event at once, and publishes the waiting state.
void ConnectMgr::startBrowserLogin(const CredentialList& answers)
{
    // The browser opened for a sign-on page that no user asked for (one that the gateway shows
    // again in answer to each poll, say) is counted as a request the client sends unasked.
    if (!admitRequest()) {
        // Once admitRequest refuses, the earlier wait is dropped and the attempt ends. For IPsec
        // the agent's request is given up; otherwise failIdleResends and endAnsweredAttempt run.
        VX_LOG_ERROR("The sign-on page was opened %u times without the user; giving up", MAX_IDLE_RESENDS);
        // The page's wait ends with the attempt: no poll of it follows.
        dropEarlierWait();
        if (m_attemptKind == ATTEMPT_IPSEC) {
            // The agent's pending request is answered by the cancel's logout.
            giveUpAgentRequest(true);
        } else {
            (void)failIdleResends();
            endAnsweredAttempt();
        }
        return;
    }
    std::string algorithm;
    // The hash algorithm name goes into the poll document; without it the attempt is cancelled.
    if (const long rc = getHashAlgorithmString(algorithm); rc != 0) {
        VX_LOG_RC('E', "ConnectMgr::getHashAlgorithmString", rc);
        m_client.notice("Authentication Failure (Secure Algorithm selection failure). Please contact your "
                        "administrator.",
                        MSGTYPE_INFO, false, false, false, false);
        m_client.cancel();
        return;
    }
    ConnectPromptInfo unused(std::string{});
    // getSsoLoginUrl is given an empty prompt here.
    if (const long rc = launchDefaultBrowser(getSsoLoginUrl(unused)); rc != 0) {
        VX_LOG_RC('E', "ConnectMgr::launchDefaultBrowser", rc);
        // A browser barred at the logon screen cancels without the launch-failure notice.
        if (rc != CONNECTMGR_ERROR_BROWSER_NOT_ALLOWED_AT_LOGON_SCREEN)
            m_client.notice("Browser required for authentication failed to launch properly. Restart or change "
                            "default browser.",
                            MSGTYPE_INFO, false, false, false, false);
        m_client.cancel();
        return;
    }
    // A page that comes again while its wait runs belongs to that wait: it keeps its limit, and
    // its next poll comes at the interval, not at once.
    const bool waiting =
        m_connectIfcData.hasSsoAuthPollExpireTime() && !m_connectIfcData.isSsoAuthPollTimeExpired();
    // A new wait sets its expiry from ssoPollLifeMs; a wait still running keeps the expiry it had.
    if (!waiting) m_connectIfcData.setSsoAuthPollExpireTime(ssoPollLifeMs());
    {
        const AggAuth::Document poll =
            m_aggAuth.CreateAuthPollXML(m_connectIfcData.getSsoSessionIdBase64(),
                                        m_connectIfcData.getSsoSessionIdHashBase64(), algorithm, answers);
        m_connectIfcData.setAggAuthRequest(poll.str());
    }
    if (waiting)
        startSsoPollTimer();
    else
        (void)activateConnectEvent(CONNECT_EVENT_SSO_POLL);
    m_client.setState(VPNSTATE_WAITING_FOR_SSO, m_client.getCurrentVPNState(), static_cast<VPNSubState>(0), false,
                      true);
}

// Clears what the answer carried (credentials, aggregate-auth data, poll expiry, prompt passwords)
// and notes the host and port the request used. Then it processes the gateway's reply; a reply
// asking for a resend goes through sendRequestAgain with that host.
void ConnectMgr::handleAnswerReply(ConnectPromptInfo& prompt)
{
    m_connectIfcData.clearCredentialsMap();
    m_connectIfcData.clearAggAuthData();
    // An earlier wait for the gateway ended with its question: should the reply to this answer
    // be "auth-pending", the time it may take counts from that reply.
    m_connectIfcData.clearSsoAuthPollExpireTime();
    prompt.clearPasswordData();
    // Taken before processIfcData runs, so sendRequestAgain can tell whether the reply moved the
    // attempt to another host.
    const std::string requestedHost = recordHostAndPort();
    if (!processIfcData()) {
        VX_LOG_ERROR("ConnectMgr::processIfcData failed");
        endAnsweredAttempt();
        return;
    }
    if (m_connectIfcData.getResendRequest()) sendRequestAgain(requestedHost);
}

// Ends an attempt after a failed send or reply. Connect failures for the URL are handled, the
// connection is reset, the primary address is chosen for the next attempt, and the disconnected
// state is published.
void ConnectMgr::endAnsweredAttempt()
{
    if (const long rc = HandleConnectFailures(m_connectIfcData.getURL()); rc != 0)
        VX_LOG_RC('W', "ConnectMgr::HandleConnectFailures", rc);
    resetConnection(false);
    m_usePrimaryAddress = true;
    disconnectedOutcome();
}

// Drops the exchange and connects again to the record's current host and port. mayResend must
// admit the resend first and reports whether that host differs from requestedHost; a refusal or a
// failed connect ends the attempt.
void ConnectMgr::sendRequestAgain(const std::string& requestedHost)
{
    m_connectIfc.reset();
    // Counted as it leaves, as connect's own resends are. As there, the agent learns of another
    // host (a backup server, whatever the failure that moved the attempt there) before it is
    // contacted, so that the new host is reached on its own addresses and through its own proxy,
    // not the failed one's.
    bool otherHost = false;
    if (!mayResend(requestedHost, otherHost) || !connect(recordHostAndPort(), otherHost, AGGAUTH_VERSION_1)) {
        VX_LOG_ERROR("ConnectMgr::connect failed");
        endAnsweredAttempt();
    }
}
