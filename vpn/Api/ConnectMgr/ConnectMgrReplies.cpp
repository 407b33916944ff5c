// ConnectMgr: the reading of one aggregate-auth reply of the secure gateway (and of a reply of
// the older form protocol) into record changes, a prompt or the next document, and the handling
// of the gateway's error ids. Part of the connection manager in vpn/Api/ConnectMgr.
#include "ConnectMgr/ConnectMgr.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <sstream>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "Public/CertObj.h"
#include "Gateway/ConnectIfc.h"
#include "Public/IClientIfcBase.h"
#include "Logging/CAppLog.h"
#include "Prefs/UserPreferences.h"
#include "Xml/XmlHierarchicalElement.h"
#include "Xml/XmlParser.h"
#include "i18n/MsgCatalog.h"
#include "Gateway/xml/AggAuth.h"
#include "Gateway/xml/XmlAggAuthMgr.h"
#include "Gateway/xml/XmlIfcMgr.h"

namespace {

// The gateway's "url_error" notice: a JSON object the application opens as a link.
constexpr MessageType MSGTYPE_URL_ERROR = static_cast<MessageType>(5);
// Response types set on the record by processScoutraRequest and processMultiCertRequest; no named
// constants for them are used in this file.
constexpr ResponseType RESPONSE_TYPE_HTTPS_NOT_ALLOWED = static_cast<ResponseType>(16);
constexpr ResponseType RESPONSE_MULTI_CERT_REQUESTED = static_cast<ResponseType>(28);

}  // namespace

// Every output is reset first. Without aggregate auth, the reply is parsed as the older form
// protocol straight into the prompt. With it, the reply is parsed into a tree and dispatched on
// its document type: "hello" yields an init to send, "auth-pending" marks the record as waiting,
// "complete" and "auth-request" go to their handlers, and any other type returns false. When
// documentType is given, it receives the parsed type as soon as parsing succeeds, even if a
// handler fails afterwards.
bool ConnectMgr::processResponseStringFromSG(const std::string& reply, ConnectPromptInfo& prompt,
                                             std::string& replyToSend, bool& certificateNeeded,
                                             bool& multiCertReplyReady, std::string* documentType)
{
    certificateNeeded = false;
    multiCertReplyReady = false;
    m_certificateAsked = false;
    // The outgoing text is emptied first so that nothing from an earlier reply is left in it when
    // this call returns false.
    SecureString<std::string>::Reset(replyToSend);
    if (documentType != nullptr) documentType->clear();

    if (!replyAggAuthEnabled()) {
        // Under the form protocol an empty body is a failure, not an empty prompt.
        if (reply.empty()) return false;
        XmlIfcMgr list;
        const long rc = processXml(list, reply);
        if (rc != 0) {
            VX_LOG_RC('E', "ConnectMgr::processXml", rc);
            return false;
        }
        // The result of setPromptAttributes is the result of the whole call here; a failure is
        // also logged.
        const bool ok = setPromptAttributes(list, prompt);
        if (!ok) VX_LOG_ERROR("ConnectMgr::setPromptAttributes failed");
        return ok;
    }

    XmlIfcMgr list;
    XmlAggAuthMgr tree;
    long rc = 0;
    {
        // The session token, id and configuration are read by the downloader-argument answer on
        // the IPC thread.
        std::lock_guard<std::mutex> guard(m_dnldrArgsLock);
        // The parse runs under the lock because it changes the session data that the IPC thread
        // reads; only the parse is held, not the dispatch that follows.
        rc = m_aggAuth.processXML(reply, tree, true);
    }
    if (rc != 0) {
        VX_LOG_RC('E', "AggrAuth::processXML", rc);
        return false;
    }
    const std::string type = tree.getDocType();
    if (documentType != nullptr) *documentType = type;
    if (type != "auth-pending" && !isLastConnectType(ConnectPrompt_SsoLogin)) {
        // The gateway has answered whatever a wait polled for (the browser sign-on keeps polling
        // on its own): the wait is over, and a later one (after the dialogue starts over, say)
        // gets a limit and a poll of its own.
        dropEarlierWait();
    }
    if (type == "hello") {
        // A hello is answered with an init built for the aggregate-auth version that the hello
        // itself announced.
        replyToSend = m_aggAuth.CreateInitXML(tree.getAggAuthVersion()).str();
        return true;
    }
    if (type == "auth-pending") {
        // Only the record's response type changes; no reply is sent, and the dispatch polls for
        // the outcome.
        m_connectIfcData.setResponseType(RESPONSE_WAITING_FOR_AUTH);
        return true;
    }
    if (type == "complete") return processCompleteReply(tree, list, prompt, replyToSend);
    if (type == "auth-request")
        return processAuthRequestReply(reply, tree, list, prompt, replyToSend, certificateNeeded, multiCertReplyReady);
    // Any document type other than the four handled above fails the reply.
    return false;
}

// With a critical error, the whole tree is flattened so that setPromptAttributes can report the
// error. Otherwise the client-services port is applied, the auth part is flattened and the
// base-package URI is taken from the config part; a missing auth or config part fails before any
// cookie is set. Both branches then store the session token as the auth cookie, store the
// available version and return an acknowledgement. The prompt result is ignored, so the reply
// counts as handled even if the prompt attributes fail.
bool ConnectMgr::processCompleteReply(XmlAggAuthMgr& tree, XmlIfcMgr& list, ConnectPromptInfo& prompt,
                                      std::string& replyToSend)
{
    if (tree.isCriticalErrorReceived()) {
        // The whole reply goes to the form translation, which reports the error.
        if (tree.getRoot() != nullptr) ElemToFlatList(*tree.getRoot(), list);
    } else {
        const std::string port = tree.getDescendantValue("csport");
        if (!port.empty()) handleClientServicesPort(port);
        const XmlHierarchicalElement* auth = tree.getAuthPart();
        if (auth == nullptr) {
            VX_LOG_ERROR("Received xml COMPLETE with no <auth> element");
            return false;
        }
        ElemToFlatList(*auth, list);
        const XmlHierarchicalElement* config = tree.getConfigPart();
        if (config == nullptr) {
            VX_LOG_ERROR("Received xml COMPLETE with no <config> element");
            return false;
        }
        m_connectIfcData.setBasePackageUri(config->getDescendantValue("base-package-uri"));
        // Only an SSL attempt changes its exchange's connection state here.
        if (m_attemptKind == ATTEMPT_SSL) {
            // A missing exchange has no state to change.
            if (ConnectIfc* exchange = replyConnectIfc()) exchange->setConnectionState(2);
        }
    }
    // This also runs on the critical-error branch, so the session token becomes the auth cookie
    // even when the reply reports an error.
    m_connectIfcData.setAuthCookie(m_aggAuth.getSessionToken());
    m_connectIfcData.setAvailableVersion(m_aggAuth.getAvailableVersion());
    (void)setPromptAttributes(list, prompt);
    replyToSend = m_aggAuth.CreateAckXML().str();
    return true;
}

// The order matters. The port, the multi-cert flag and the idle timeout are recorded first.
// Posture can then end the reply, followed by a certificate request, a multi-certificate request
// and the timeout case. Only a reply that reaches none of these is read as a form from its auth
// part.
bool ConnectMgr::processAuthRequestReply(const std::string& reply, XmlAggAuthMgr& tree, XmlIfcMgr& list,
                                         ConnectPromptInfo& prompt, std::string& replyToSend,
                                         bool& certificateNeeded, bool& multiCertReplyReady)
{
    const std::string port = tree.getDescendantValue("csport");
    if (!port.empty()) handleClientServicesPort(port);
    m_connectIfcData.setMultiCertAuthRequired(tree.isMultiCertAuthRequired());
    const std::string idle = tree.getDescendantValue("auth-idle-timeout");
    // Overflowing text already reads as 0 and max clamps negatives: "30" gives 30, "-5" gives 0
    // and "99999999999" gives 0.
    if (!idle.empty()) // A negative value reads as 0 like one beyond 32 bits: the timer's default limits apply.
        m_connectIfcData.setAuthIdleTimeout(std::max(0, readGatewayDecimal(idle)));

    // Posture runs only while no posture data has been processed, so an auth-request that arrives
    // after a run skips this step.
    if (tree.isScoutraRequired() && m_connectIfcData.getProcessedHXTData() == 0) {
        bool finished = false;
        const bool ok = processScoutraRequest(tree, finished);
        // Only a run that did not yet report completed authentication leaves finished false and
        // lets the reply go on to the checks below.
        if (finished) return ok;
    }

    const XmlHierarchicalElement* firstError = tree.getDescendant("error");
    // Only the first error element in the tree is examined. An id of "86" there marks the reply as
    // a timeout, which is used below only when no certificate is asked for.
    const bool timedOut = firstError != nullptr && firstError->getAttribute("id") == "86";

    // This is set on every auth-request that gets this far; processResponseStringFromSG cleared it
    // at entry.
    m_certificateAsked = tree.isCertRequired() || tree.isMultiCertAuthRequired();
    if (tree.isCertRequired()) return processCertRequest(tree, replyToSend, certificateNeeded);
    if (tree.isMultiCertAuthRequired())
        return processMultiCertRequest(reply, tree, prompt, replyToSend, certificateNeeded, multiCertReplyReady);
    // The timeout is taken only on an already connected response with no earlier certificate
    // failure. Returning false with the timed-out flag set leads processIfcData to show its
    // timeout warning instead of the generic failure.
    if (timedOut && !m_connectIfcData.getCertAuthHasFailed() &&
        m_connectIfcData.getResponseType() == RESPONSE_CONNECTED) {
        m_connectIfcData.setCertAuthTimedOut(true);
        return false;
    }

    const XmlHierarchicalElement* auth = tree.getAuthPart();
    if (auth == nullptr) {
        VX_LOG_ERROR("Received xml AUTH_REQUEST with no <auth> and no <client-cert-request> element");
        return false;
    }
    ElemToFlatList(*auth, list);
    const bool ok = setPromptAttributes(list, prompt);
    CertObj* second = m_connectIfcData.getAggAuthClientCert();
    // The "multi-cert-authenticated" marker counts only when a second certificate was offered.
    // That certificate's thumbprint is then saved as the user's multi-certificate choice.
    if (auth->getDescendant("multi-cert-authenticated", std::string(), std::string()) != nullptr && second != nullptr) {
        m_connectIfcData.setMultiCertAuthenticated(true);
        if (UserPreferences* preferences = replyUserPreferences())
            preferences->setMultiClientCertThumbprints({second->getCertThumbprint()});
    }
    // The result comes from setPromptAttributes alone; the multi-certificate marking above does
    // not change it.
    return ok;
}

// finished is left true on every path that ends the reply: no exchange, HTTPS not allowed, a
// failed run, or a run whose reply already reports completed authentication. Only a successful run
// without that marker sets it false, so processAuthRequestReply goes on.
bool ConnectMgr::processScoutraRequest(XmlAggAuthMgr& tree, bool& finished)
{
    finished = true;
    VX_LOG_RC_MSG('I', "processResponseStringFromSG", 0, "Scoutra request detected.");
    ConnectIfc* exchange = replyConnectIfc();
    if (exchange == nullptr) {
        // Without the exchange the gateway's HTTPS policy is unknown: nothing is launched.
        VX_LOG_RC_MSG('E', "ConnectMgr::getConnectIfc", CONNECTMGR_ERROR_UNEXPECTED,
                      "HTTPS access to the gateway cannot be determined - cannot launch HXT");
        return false;
    }
    if (exchange->isHttpNotAllowed()) {
        VX_LOG_ERROR("HTTPS access to the gateway not allowed due to gateway policy - cannot launch HXT");
        // Marking the data as processed keeps the next auth-request from starting a run again
        // under the same policy.
        m_connectIfcData.setProcessedHXTData();
        m_connectIfcData.setResponseType(RESPONSE_TYPE_HTTPS_NOT_ALLOWED);
        return false;
    }
    const std::string base = tree.getDescendantValue("scoutra-base-uri");
    // Both install URLs are built by appending fixed paths to the base URI; an empty base gives
    // paths that start with "/".
    m_connectIfcData.setHXTData(tree.getDescendantValue("scoutra-token"), tree.getDescendantValue("scoutra-ticket"),
                                base + "/pravlet/install/binaries/", base + "/pravlet/install/result.htm");
    m_connectIfcData.setHXTWaitUrl(tree.getDescendantValue("scoutra-wait-uri"));
    if (!replyProcessHXTData()) {
        // A failed run also turns off the posture API on the record before the reply fails.
        m_connectIfcData.clearUseHxtApi();
        VX_LOG_ERROR("Scoutra Processing Failed");
        return false;
    }
    m_connectIfcData.setProcessedHXTData();
    if (tree.getDescendant("authentication-complete") != nullptr) {
        // Authentication is already complete, so only the token is to be verified, and the held
        // prompt is answered at once.
        m_connectIfcData.setVerifyHXTTokenOnly();
        replyUserResponse();
        return true;
    }
    finished = false;
    return true;
}

// The init is cached on the record in every case. On SSL, the record is set either to ask the
// client for a certificate or to resend the request, and no reply text is produced. Otherwise the
// certificate candidates are gathered: a non-empty list returns an init and sets
// certificateNeeded, and an empty one returns a certificate-failure reply and marks the failure.
bool ConnectMgr::processCertRequest(XmlAggAuthMgr& tree, std::string& replyToSend, bool& certificateNeeded)
{
    VX_LOG_INFO("Client certificate requested by peer (via AggAuth)");
    m_connectIfcData.setAggAuthRequest(m_aggAuth.CreateInitXMLusingCachedAggAuthVersion());
    if (m_connectIfcData.getProtocolType() == PROTOCOL_TYPE_SSL) {
        if (m_connectIfcData.getClientAuthCertNeeded())
            m_connectIfcData.setResponseType(RESPONSE_REQUEST_CLIENT_CERT);
        else
            m_connectIfcData.setResendRequest(true);
        return true;
    }
    getCertForIpsecProtocol();
    if (!m_clientCertList.empty()) {
        certificateNeeded = true;
        replyToSend = m_aggAuth.CreateInitXML(tree.getAggAuthVersion()).str();
    } else {
        replyToSend = m_aggAuth.CreateCertFailXML().str();
        // The record's flag is what the enrollment check and the next attempt's setup read.
        m_connectIfcData.setCertAuthHasFailed(true);
    }
    return true;
}

// SSL returns early: before parsing while the first certificate is not accepted, or right after
// parsing. Otherwise, when the first certificate is accepted or a saved pair exists on a first
// exchange, candidates are walked until one yields a reply carrying a second certificate. Failing
// that, the certificate candidates are gathered and a reply without a second certificate is built.
// Running out of candidates on either path reports a certificate failure. The exchange-done flag
// set at the end limits the saved-pair shortcut to the first exchange.
bool ConnectMgr::processMultiCertRequest(const std::string& reply, XmlAggAuthMgr& tree, ConnectPromptInfo& prompt,
                                         std::string& replyToSend, bool& certificateNeeded,
                                         bool& multiCertReplyReady)
{
    ConnectIfcData& data = m_connectIfcData;
    VX_LOG_INFO("[MCA] Multiple client cert auth requested by peer (via AggAuth)");
    data.setMultiCertAuthRequested(true);
    data.setResponseType(RESPONSE_MULTI_CERT_REQUESTED);
    if (tree.getDescendant("cert-authenticated") != nullptr) {
        VX_LOG_INFO("[MCA] Client certificate accepted at protocol level");
        data.setClientAuthCertAccepted();
    }
    const bool ssl = data.getProtocolType() == PROTOCOL_TYPE_SSL;
    if (ssl && !data.isClientAuthCertAccepted()) return true;
    if (!setMultiClientCertRequestMessageData(reply, tree)) {
        VX_LOG_INFO("[MCA] Failed to parse Multiple Certificate Authentication request from secure gateway.");
        return false;
    }
    VX_LOG_INFO("[MCA] Received and successfully parsed Multiple Certificate Authentication request from secure "
                "gateway.");
    if (ssl) return true;

    UserPreferences* preferences = replyUserPreferences();
    const bool savedPair = preferences != nullptr && preferences->hasClientCertThumbprint() &&
                           preferences->hasMultiClientCertThumbprints();
    if (data.isClientAuthCertAccepted() || (!data.getMultiCertExchangeDone() && savedPair)) {
        // A second certificate kept from an earlier exchange that was not authenticated is dropped
        // so that the walk picks a new one.
        if (data.hasAggAuthClientCert() && !data.getMultiCertAuthenticated() && data.getMultiCertExchangeDone())
            data.clearAggAuthClientCert();
        bool sent = false;
        // Each failed reply build clears the current second certificate so the next pass fetches
        // another. The loop ends on the first reply built, on an empty list or when no next
        // certificate is found.
        while (!sent && !m_clientCertList.empty()) {
            if (!data.hasAggAuthClientCert() && getNextAggAuthClientCert() == nullptr) break;
            VX_LOG_INFO("[MCA] Second certificate for Multiple Certificate Authentication found - sending 2nd "
                        "certificate to secure gateway.");
            if (!data.isClientAuthCertAccepted()) certificateNeeded = true;
            if (createMultiCertAuthReplyXML(data.getAggAuthClientCert(), replyToSend) == 0) {
                sent = true;
                multiCertReplyReady = true;
                VX_LOG_INFO("[MCA] Multiple Certificate Authentication response ready to send to secure gateway");
            } else {
                data.clearAggAuthClientCert();
            }
        }
        if (!sent) {
            VX_LOG_INFO("[MCA] No more users certificates found.  Multiple Certificate Authentication has failed.");
            data.clearMultiClientCertRequestInfo();
            certAuthHasFailed(prompt, replyToSend);
        }
    } else {
        getCertForIpsecProtocol();
        if (m_clientCertList.empty()) {
            VX_LOG_INFO("[MCA] No more certificates found for IKEv2. Multiple Certificate Authentication has failed.");
            data.clearMultiClientCertRequestInfo();
            certAuthHasFailed(prompt, replyToSend);
        } else {
            certificateNeeded = true;
            // A failed build returns false before the exchange is marked done, so the saved-pair
            // shortcut still applies on the next request.
            if (createMultiCertAuthReplyXML(nullptr, replyToSend) != 0) return false;
            VX_LOG_INFO("[MCA] Multiple Certificate Authentication response ready to send to secure gateway");
        }
    }
    data.setMultiCertExchangeDone(true);
    return true;
}

// The reply is parsed under GATEWAY_XML_LIMITS into list, and the parser's code is returned. On
// failure the reply is logged masked and cut to 1024 characters.
long ConnectMgr::processXml(XmlIfcMgr& list, const std::string& reply)
{
    XmlParser parser(&list, true, GATEWAY_XML_LIMITS);
    const long rc = parser.parseXml(reply, false);
    if (rc != 0) {
        // The reply may carry session data: it is logged masked, escaped and cut.
        VX_LOG_RC_MSG('E', "XmlParser::parseXml", rc, "Unable to process response from Gateway.\n%s",
                      AggAuth::MaskForLog(reply, 1024).c_str());
    }
    return rc;
}

// Each error id has its own outcome. Ids 15, 16 and 88 only request a token retry. Ids 9 and 112
// show the text (112 as a JSON notice carrying the URI) and reset the prompt message. Ids 86 and
// 92 clear the offered certificate when candidates remain, and otherwise show the text. Id 98 on
// an SSL aggregate-auth exchange above version 1 is left silent. Any other id shows a non-empty
// text and sets it as the prompt's error message.
void ConnectMgr::processAuthError(const std::string& errorId, const std::string& errorText,
                                  const std::string& errorUri, bool& tokenRetry, ConnectPromptInfo& prompt)
{
    if (errorId == "15" || errorId == "16" || errorId == "88") {
        tokenRetry = true;
        return;
    }
    if (errorId == "9" || errorId == "112") {
        // For ids 9 and 112 an empty text is only logged: neither a notice nor the prompt message
        // changes.
        if (errorText.empty()) {
            VX_LOG_ERROR("Unexpected empty last error message with error id %s", errorId.c_str());
            return;
        }
        if (errorId == "9") {
            replyErrorNotice(errorText, m_client.suppressConnectionErrorPopups());
        } else {
            std::string json;
            try {
                boost::property_tree::ptree tree;
                tree.put_value(std::string());
                tree.push_back({"notice", boost::property_tree::ptree(errorText)});
                tree.push_back({"url", boost::property_tree::ptree(errorUri)});
                std::ostringstream out;
                boost::property_tree::write_json(out, tree, true);
                json = out.str();
            } catch (const std::exception& error) {
                // write_json can throw. The notice is then skipped and the prompt message stays
                // unchanged.
                VX_LOG_ERROR("boost::property_tree::write_json failed: %s", error.what());
                return;
            }
            m_client.notice(json, MSGTYPE_URL_ERROR, false, false, false, false);
        }
        prompt.setMessage(translatedText("Ready to connect"));
        return;
    }
    if (errorId == "86" || errorId == "92") {
        if (!m_clientCertList.empty()) {
            // Only the form protocol asks for a client certificate through the response type;
            // under aggregate auth just the offered certificate is cleared.
            if (!replyAggAuthEnabled()) m_connectIfcData.setResponseType(RESPONSE_REQUEST_CLIENT_CERT);
            m_connectIfcData.clearClientAuthCert();
        } else {
            replyErrorNotice(errorText, m_client.suppressConnectionErrorPopups());
        }
        return;
    }
    if (errorId == "98" && m_connectIfcData.getProtocolType() == PROTOCOL_TYPE_SSL && replyAggAuthEnabled() &&
        m_aggAuth.GetAggAuthVersion() != AGGAUTH_VERSION_1)
        return;  // the reply dispatch falls back to version 1
    // This notice is never marked as a warning. The prompt's error message is set even when the
    // text is empty.
    if (!errorText.empty()) replyErrorNotice(errorText, false);
    prompt.setAuthenticationErrorMessage(errorText);
}

// The collaborators of the reply handling, reached through one place each so that a test build
// can stand in for them.
bool ConnectMgr::replyAggAuthEnabled() const
{
#ifdef VX_TEST_SEAMS
    // When VX_TEST_SEAMS is defined and the hooks are active, the hook's value replaces the
    // manager's own answer. The seams below follow the same rule.
    if (m_repliesHooks.active) return m_repliesHooks.aggAuthEnabled;
#endif
    return isAggAuthEnabled();
}

UserPreferences* ConnectMgr::replyUserPreferences()
{
#ifdef VX_TEST_SEAMS
    if (m_repliesHooks.active) return m_repliesHooks.userPreferences;
#endif
    return getUserPreferences();
}

ConnectIfc* ConnectMgr::replyConnectIfc()
{
#ifdef VX_TEST_SEAMS
    if (m_repliesHooks.active) return m_repliesHooks.connectIfc;
#endif
    return getConnectIfc();
}

bool ConnectMgr::replyProcessHXTData()
{
#ifdef VX_TEST_SEAMS
    if (m_repliesHooks.active) {
        // In a test build the launch is counted and its result comes from the hooks; no posture
        // run happens.
        ++m_repliesHooks.postureLaunches;
        return m_repliesHooks.postureResult;
    }
#endif
    return processHXTData();
}

void ConnectMgr::replyUserResponse()
{
#ifdef VX_TEST_SEAMS
    if (m_repliesHooks.active) {
        ++m_repliesHooks.userResponses;
        return;
    }
#endif
    answerHeldPrompt(m_client.isUsingEventModel());
}

void ConnectMgr::replyErrorNotice(const std::string& text, bool asWarning)
{
#ifdef VX_TEST_SEAMS
    // Under active hooks the notice is recorded and still passed on to errorNotice, since there is
    // no early return.
    if (m_repliesHooks.active) m_repliesHooks.errorNotices.emplace_back(text, asWarning);
#endif
    errorNotice(text, asWarning, std::string());
}

// Skips leading whitespace, reads an optional sign, then reads digits up to the first non-digit.
// For example, " -42x" gives -42, while "abc", "" and "+" give 0. A value above INT_MAX during the
// scan gives 0 rather than a wrapped number, so "3000000000" and "-2147483648" both give 0.
int ConnectMgr::readGatewayDecimal(const std::string& text)
{
    std::size_t at = text.find_first_not_of(" \t\n\r\f\v");
    if (at == std::string::npos) return 0;
    bool negative = false;
    if (text[at] == '+' || text[at] == '-') negative = text[at++] == '-';
    long long value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = value * 10 + (text[at] - '0');
        // Checked after every digit. value is at most INT_MAX before each multiply, so the long
        // long never overflows.
        if (value > INT_MAX) return 0;
    }
    return static_cast<int>(negative ? -value : value);
}

// Returns out exactly as getMessage leaves it; the English text passed in serves as the catalog
// key.
std::string ConnectMgr::translatedText(const char* english)
{
    std::string out;
    MsgCatalog::getMessage(english, out);
    return out;
}
