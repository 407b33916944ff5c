// ConnectMgr, single sign-on: the session id and its digest, the browser login and its polls,
// the logout in the application's or the default browser, and the aggregate-auth logout.
// Part of the connection manager in vpn/Api/ConnectMgr.
#include "ConnectMgr/ConnectMgr.h"

#include <array>
#include <sstream>

#include "CHash.h"
#include "COpenSSLHash.h"
#include "COpensslUtility.h"
#include "Gateway/ConnectIfc.h"
#include "Conversion/lBase64.h"
#include "Public/IClientIfcBase.h"
#include "Logging/CAppLog.h"
#include "Logging/LogComponents.h"
#include "PlatformSettings.h"
#include "Public/PromptEntry.h"
#include "ResultCodes.h"
#include "ConnectMgr/SsoBrowserUrl.h"
#include "Utility/BrowserApi.h"
#include "Utility/CTimer.h"
#include "Utility/SecureWipe.h"
#include "Utility/URL.h"
#include "Utility/VXUserAgent.h"

namespace {

constexpr const char* SSO_SESSION_TAG = "{session}";
// 32 random bytes as 64 hexadecimal digits and a NUL, in a buffer with room to spare.
constexpr unsigned int SSO_SESSION_BYTES = 32;
constexpr std::size_t SSO_SESSION_TEXT = 2 * SSO_SESSION_BYTES + 1;
constexpr std::size_t SSO_SESSION_BUFFER = 91;
// How long a browser login, or a gateway that answered "auth-pending", is polled.
constexpr unsigned int SSO_POLL_LIFE_MS = 120000;

std::string Base64(const std::string& text, int lineLength)
{
    std::istringstream in(text);
    std::ostringstream out;
    lBase64::Encode(in, out, lineLength);
    return out.str();
}

// url with its first "{session}" replaced by value; unchanged without the placeholder.
bool ReplaceSessionTag(std::string& url, const std::string& value)
{
    const std::size_t at = url.find(SSO_SESSION_TAG);
    if (at == std::string::npos) return false;
    url.replace(at, std::char_traits<char>::length(SSO_SESSION_TAG), value);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Session id and digest

long ConnectMgr::generateSsoSessionId()
{
    std::array<char, SSO_SESSION_BUFFER> buffer{};
    const long rc = COpensslUtility::GenerateKey(buffer.data(), static_cast<unsigned int>(buffer.size()),
                                                 SSO_SESSION_BYTES);
    if (rc != 0) {
        VX_LOG_RC('E', "COpensslUtility::GenerateKey", rc);
        VxSecureWipe(buffer.data(), SSO_SESSION_TEXT);
        return rc;
    }
    m_connectIfcData.clearSsoSessionId();
    m_connectIfcData.setSsoSessionId(std::string(buffer.data(), SSO_SESSION_TEXT));
    std::string hex(buffer.data(), SSO_SESSION_TEXT - 1);
    m_connectIfcData.clearSsoSessionIdBase64();
    m_connectIfcData.setSsoSessionIdBase64(Base64(hex, static_cast<int>(SSO_SESSION_BUFFER)));
    VxSecureWipe(hex.data(), hex.size());
    VxSecureWipe(buffer.data(), SSO_SESSION_TEXT);
    return 0;
}

long ConnectMgr::generateSsoSessionIdHash()
{
    if (!m_connectIfcData.hasSsoSessionId()) return CONNECTMGR_ERROR_BAD_PARAMETER;
    const char* digestName = nullptr;
    switch (m_connectIfcData.getHashAlgorithm()) {
    case 4: digestName = "sha256"; break;
    case 5: digestName = "sha384"; break;
    case 6: digestName = "sha512"; break;
    default: VX_LOG_ERROR("Hash algorithm not set"); break;
    }
    long rc = 0;
    std::string digest;
    if (digestName == nullptr) {
        rc = CONNECTMGR_ERROR_UNEXPECTED;
        VX_LOG_RC('E', "CHash", rc);
    } else {
        COpenSSLHash hash(rc, digestName);
        const std::string& id = m_connectIfcData.getSsoSessionId();
        const unsigned int length = static_cast<unsigned int>(id.size() - 1);
        if (rc != 0)
            VX_LOG_RC('E', "CHash", rc);
        else if ((rc = hash.Update(reinterpret_cast<const unsigned char*>(id.data()), length)) != 0)
            VX_LOG_RC('E', "CHash::Update", rc);
        else if ((rc = hash.GetHash(digest)) != 0)
            VX_LOG_RC('E', "CHash::GetHash", rc);
    }
    if (rc == 0) {
        m_connectIfcData.setSsoSessionIdHash(digest);
        m_connectIfcData.setSsoSessionIdHashBase64(Base64(digest, static_cast<int>(digest.size() * 14 / 10)));
    }
    // Only the base64 form stays usable: the id itself is overwritten, its length kept.
    const std::size_t idLength = m_connectIfcData.getSsoSessionId().size();
    std::string wiped(idLength, '\0');
    wiped.back() = m_connectIfcData.getSsoSessionId().back();
    m_connectIfcData.clearSsoSessionId();
    m_connectIfcData.setSsoSessionId(wiped);
    return rc;
}

std::string ConnectMgr::getSsoLogoutUrl()
{
    std::string url = m_connectIfcData.getSsoLogoutUrl();
    (void)ReplaceSessionTag(url, m_connectIfcData.getSsoSessionIdHashBase64());
    return url;
}

void ConnectMgr::setExternalSSOLogoutUrlFromAgent(const std::string& url)
{
    VX_LOG_VERBOSE(CUST_LOG_VPN_SAML, CUST_LOG_LEVEL_1, "setExternalSSOLogoutUrlFromAgent %s data=%p",
                   URL::LoggableText(url).c_str(), static_cast<void*>(&m_connectIfcData));
    m_connectIfcData.setSsoUrls(m_connectIfcData.getSsoLoginUrl(), url, m_connectIfcData.getSsoLoginFinalUrl(), url);
    m_connectIfcData.setSsoBrowserMode("external");
    setLastConnectType(ConnectPrompt_SsoCredentials);
}

// ---------------------------------------------------------------------------------------------
// Browser login and polls

std::string ConnectMgr::getSsoLoginUrl(ConnectPromptInfo&)
{
    if (generateSsoSessionId() != 0 || generateSsoSessionIdHash() != 0) {
        cleanupSsoData();
        return std::string();
    }
    std::string url = m_connectIfcData.getSsoLoginUrl();
    if (!ReplaceSessionTag(url, m_connectIfcData.getSsoSessionIdHashBase64())) {
        VX_LOG_ERROR("Invalid format of the single sign-on login url.");
        return std::string();
    }
    return url;
}

long ConnectMgr::launchDefaultBrowser(const std::string& url)
{
    if (url.empty()) return CONNECTMGR_ERROR_INVALID_SSO_LOGIN_URL;
    if (m_client.isOperatingMode(OM_START_BEFORE_LOGON)) {
        const std::string text = "Web browser is needed for SSO logon but cannot be launched on logon screen. "
                                 "Please select a different tunnel group.";
        errorNotice(text, false, std::string());
        m_client.notice(text, MSGTYPE_INFO, false, false, false, false);
        return CONNECTMGR_ERROR_BROWSER_NOT_ALLOWED_AT_LOGON_SCREEN;
    }
    // The address comes from the gateway or the agent: a script, a local file or a page that
    // is not plainly a named host over HTTPS never reaches the browser.
    if (!SsoBrowserUrl::IsOpenable(url)) {
        // The address may carry the session digest, so only its length is logged.
        VX_LOG_ERROR("Refusing to open a single sign-on address that is not an https URL (%zu characters).",
                     url.size());
        return CONNECTMGR_ERROR_INVALID_SSO_LOGIN_URL;
    }
    return BrowserApiLaunchDefault(false, std::string(), nullptr, url.c_str());
}

unsigned int ConnectMgr::ssoPollLifeMs()
{
    return static_cast<unsigned int>(
        vxplatform::ShortenedForTestsMs(vxplatform::SETTING_SSO_POLL_LIFE_MS, SSO_POLL_LIFE_MS, 1));
}

void ConnectMgr::pollPendingAuthentication()
{
    if (!m_connectIfcData.hasSsoAuthPollExpireTime()) {
        // The gateway waits for something outside the dialogue, such as an approval on another
        // device, after an answer or a first request: the wait begins with this reply. (A browser
        // login began its own at the launch, with its own poll document.)
        m_connectIfcData.setSsoAuthPollExpireTime(ssoPollLifeMs());
        // Each poll names the session and the kept group only: the answers, a password among
        // them, are not posted to the gateway again with every poll.
        CredentialList group;
        if (!m_aggAuth.getGroupSelect().empty())
            group.emplace_back(PromptEntry::GroupList, m_aggAuth.getGroupSelect());
        const AggAuth::Document poll =
            m_aggAuth.CreateAuthPollXML(std::string(), std::string(), std::string(), group);
        m_connectIfcData.setAggAuthRequest(poll.str());
    }
    startSsoPollTimer();
}

void ConnectMgr::dropEarlierWait()
{
    // The record outlives attempts: an earlier limit would end the new attempt's first wait at
    // its first poll, and an armed poll would reach its gateway or, with the limit cleared,
    // cancel it.
    stopSsoPollTimer();
    m_connectIfcData.clearSsoAuthPollExpireTime();
}

long ConnectMgr::resendAuthPollRequest()
{
    // Every wait sets its limit before its poll timer starts, so a tick without one is of a wait
    // that a new attempt dropped after the tick was queued: it is no poll of the new attempt's.
    if (!m_connectIfcData.hasSsoAuthPollExpireTime()) {
        VX_LOG_INFO("Passing over a poll of a wait that has ended");
        return 0;
    }
    if (m_connectIfcData.isSsoAuthPollTimeExpired()) {
        m_client.notice("Your browser authentication was not completed in the required time. Please try to "
                        "connect again.",
                        MSGTYPE_WARNING, true, false, false, false);
        m_client.cancel();
        return 0;
    }
    m_client.notice("Checking status of browser based authentication...", MSGTYPE_INFO, true, true, false, false);
    bool viaAgent = false;
    const std::string requestedHost = recordHostAndPort();
    long rc = 0;
    {
        // Bounded by the wait's limit and spaced by its timer, not by the count.
        const RequestKindScope poll(REQUEST_POLL);
        rc = sendRecordRequest(viaAgent);
    }
    if (rc == 0) {
        // The agent's answer comes back through the IPsec reply handling.
        if (viaAgent) return 0;
        if (processIfcData()) {
            // A poll that found the gateway gone moves on to its other address or the next backup
            // server; unsent, the attempt would wait for a reply that never comes.
            if (m_connectIfcData.getResendRequest()) sendRequestAgain(requestedHost);
            return 0;
        }
        if (m_ssoPollTimer && m_ssoPollTimer->IsRunning()) return 0;
        VX_LOG_ERROR("ConnectMgr::processIfcData failed");
    } else {
        // A poll that cannot go out leaves nothing to wait for.
        VX_LOG_RC('E', "ConnectMgr::sendRecordRequest", rc);
    }
    if (const long reported = HandleConnectFailures(m_connectIfcData.getURL()); reported != 0)
        VX_LOG_RC('W', "ConnectMgr::HandleConnectFailures", reported);
    resetConnection(true);
    m_client.cancel();
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Logout

void ConnectMgr::handleSsoLogout()
{
    VX_LOG_VERBOSE(CUST_LOG_VPN_SAML, CUST_LOG_LEVEL_1, "handleSsoLogout %p %s",
                   static_cast<void*>(&m_connectIfcData),
                   URL::LoggableText(m_connectIfcData.getSsoLogoutUrl()).c_str());
    const VPNDisconnectReason reason = getVpnDisconnectReason();
    if (!m_connectIfcData.getSsoLogoutFinalUrl().empty() && reason != VPN_DISCONNECT_REASON_USER) {
        const bool lastWasSsoForm = isLastConnectType(ConnectPrompt_SsoCredentials);
        VX_LOG_VERBOSE(CUST_LOG_VPN_SAML, CUST_LOG_LEVEL_1,
                       "has logoutUrl shouldHandleLogout=%i isLastConnectTypeSingleSignOn=%i", 1,
                       lastWasSsoForm ? 1 : 0);
        if (lastWasSsoForm) {
            ConnectPromptInfo prompt(std::string{});
            prompt.setConnectPromptType(ConnectPrompt_SsoLogout);
            auto* entry = new PromptEntry("sso-token", "Single Sign-on Token:", Prompt_SsoToken, std::string());
            PromptEntryBase::SingleAttributes attributes;
            attributes.secondaryAuthentication = false;
            attributes.ssoUrl = m_connectIfcData.getSsoLogoutUrl();
            attributes.ssoFinalUrl = m_connectIfcData.getSsoLogoutFinalUrl();
            attributes.ssoTokenCookieName = m_connectIfcData.getSsoTokenCookieName();
            attributes.ssoErrorCookieName = m_connectIfcData.getSsoErrorCookieName();
            attributes.ssoKind = 5;
            attributes.userAgent = VXUserAgent::GenerateUserAgent(VX_USERAGENT_PRODUCT_VERSION);
            attributes.externalBrowser = m_connectIfcData.isSsoBrowserModeExternal();
            entry->setSingleAttributes(attributes);
            prompt.addPromptEntry(entry);
            VX_LOG_VERBOSE(CUST_LOG_VPN_SAML, CUST_LOG_LEVEL_1, "invoking sendSSoLogoutPrompt");
            m_client.sendSSoLogoutPrompt(prompt);
            if (const long rc = waitForUserResponse(); rc != 0) VX_LOG_RC('E', "waitForUserResponse", rc);
        }
    } else if (!m_connectIfcData.getSsoLogoutUrl().empty() && reason != VPN_DISCONNECT_REASON_USER) {
        if (const long rc = launchDefaultBrowser(getSsoLogoutUrl()); rc != 0)
            VX_LOG_RC('E', "ConnectMgr::launchDefaultBrowser", rc);
    }
    cleanupSsoData();
}

void ConnectMgr::cleanupSsoData()
{
    m_connectIfcData.setSsoUrls(std::string(), std::string(), std::string(), std::string());
    m_connectIfcData.setSsoCookieNames(std::string(), std::string());
    m_connectIfcData.setSsoBrowserMode(std::string());
    m_connectIfcData.setHashAlgorithm(0);
    m_connectIfcData.clearSsoSessionId();
    m_connectIfcData.clearSsoSessionIdBase64();
    m_connectIfcData.clearSsoSessionIdHash();
    m_connectIfcData.clearSsoSessionIdHashBase64();
}

long ConnectMgr::requestLogout(const std::string& reason)
{
    // The attempt's last word: never held back by the count of requests sent unasked.
    const RequestKindScope logout(REQUEST_LOGOUT);
    const NETENV_STATE netEnv = m_client.getCurrentNetEnvState();
    if (netEnv == NETENV_NO_NETWORK || netEnv == NETENV_NO_NETWORK_2) {
        VX_LOG_INFO("No network connectivity, skipping logout request.");
        return 0;
    }
    if (!isAggAuthEnabled()) {
        ConnectIfc* exchange = getConnectIfc();
        if (exchange == nullptr) return CONNECTMGR_ERROR_NOT_INITIALIZED;
        if (const long rc = exchange->requestLogout(m_connectIfcData); rc != 0) {
            VX_LOG_RC('E', "ConnectIfc::requestLogout", rc);
            return rc;
        }
        return 0;
    }
    const AggAuth::Document document = m_aggAuth.CreateLogoutXML(reason);
    if (m_connectIfcData.getProtocolType() == PROTOCOL_TYPE_SSL) {
        if (!m_connectIfc) return 0;
        m_connectIfcData.setAggAuthRequest(document.str());
        if (const long rc = m_connectIfc->send(m_connectIfcData); rc != 0) {
            VX_LOG_RC('E', "ConnectIfc::send", rc);
            return rc;
        }
        return 0;
    }
    if (const long rc = sendAggAuthResponseToAgent(document.str(), false, true, false); rc != 0) {
        VX_LOG_RC('E', "ConnectMgr::sendAggAuthResponseToAgent", rc);
        return rc;
    }
    return 0;
}

long ConnectMgr::sendAggAuthLogout(const std::string& reason)
{
    {
        const AggAuth::Document document = m_aggAuth.CreateLogoutXML(reason);
        m_connectIfcData.setAggAuthRequest(document.str());
    }
    bool viaAgent = false;
    const RequestKindScope logout(REQUEST_LOGOUT);
    return sendRecordRequest(viaAgent);
}

long ConnectMgr::sendRecordRequest(bool& viaAgent)
{
    viaAgent = false;
    switch (m_attemptKind) {
    case ATTEMPT_SSL:
        if (const long rc = doConnectIfcConnect(true); rc != 0) {
            VX_LOG_RC('E', "ConnectMgr::doConnectIfcConnect", rc);
            return rc;
        }
        return 0;
    case ATTEMPT_IPSEC: {
        ConnectPromptInfo prompt = m_client.getConnectPromptInfo();
        sendResponseIkev2(prompt);
        viaAgent = true;
        return 0;
    }
    default:
        VX_LOG_ERROR("Unknown Connection Type (%d)", static_cast<int>(m_attemptKind));
        return 0;
    }
}
