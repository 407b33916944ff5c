// ConnectIfc: the HTTPS exchange with one secure gateway: requests, redirects, cookies, connect
// and send with their classification, status texts, logout, the agent's pre-tunnel answer,
// the posture-scan poll and downloads. Part of the secure-gateway exchange in vpn/Api/Gateway.
#include "Gateway/ConnectIfc.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <list>
#include <string_view>
#include <strings.h>
#include <thread>

#include "Gateway/CPublicProxies.h"
#include "Gateway/CTransportCurlStatic.h"
#include "Public/CertObj.h"
#include "Certificates/CCertStore.h"
#include "Gateway/IConnectIfcCB.h"
#include "Logging/CAppLog.h"
#include "Logging/CLoggingMessages.h"
#include "Logging/LogComponents.h"
#include "Logging/LogSafeText.h"
#include "Prefs/PreferenceMgr.h"
#include "Gateway/ProxyIfc.h"
#include "ResultCodes.h"
#include "Utility/CInstanceSmartPtr.h"
#include "Utility/CURIUtility.h"
#include "Utility/SecureString.h"
#include "Utility/SecureWipe.h"
#include "Utility/URL.h"
#include "Utility/VXUserAgent.h"
#include "IPC/CCEvent.h"
#include "Gateway/xml/AggAuth.h"

// The cookie names GetCookieFromHeader looks for, indexed by CookieType; the range check there
// keeps the index within these three entries. A Set-Cookie token is taken when it starts with the
// entry's text and has a non-empty value after its first '='.
const char* const ConnectIfc::sm_cookieStrs[3] = {"qelvix=", "qelvixc=", "ClientCertAuthFailed"};
// Milliseconds per posture state index 0 to 3. pollLoop divides by 1000 to get its round limit, so
// index 3 allows 540 one-second rounds and index 1 allows 14400. checkHXTTokenValidity clamps the
// index to 3, so reads stay inside the table.
const std::uint64_t ConnectIfc::sm_HXTApiStateTimeoutValues[4] = {300000, 14400000, 1200000, 540000};

namespace {

// Seconds used when the profile's AuthenticationTimeout is outside 10 to 120 or is not read (state
// 2), and as the fixed receive limit of the logout requests.
constexpr int DEFAULT_RECEIVE_LIMIT_S = 30;
// Joined to the record's HXT token by addPostureCookie to form the Cookie header that the posture
// requests carry.
constexpr const char* POSTURE_COOKIE = "pravlet=";
// A path with no host: bypassSteps gives it to SetPeerURL only after the transport was checked to
// be on the record's host.
constexpr const char* BYPASS_PATH = "/+PLOQE+/pravlet/scan.xml";
// Appended to a candidate base URL in packageSearch; a found, OK reply to it marks that base as
// the package location.
constexpr const char* PACKAGE_PROBE = "Darwin_i386";

#ifdef VX_TEST_SEAMS
// Set only in test builds: when not null, sleepMs hands its delay to this function instead of
// sleeping, so the poll loops run without real waits.
void (*g_sleepForTest)(unsigned int) = nullptr;
#endif

// Wipes a local copy of a request body or cookie value before it is freed.
void Wipe(std::string& text)
{
    // The bytes are overwritten in place before clear, so the released buffer holds no request
    // text or cookie; an empty string has nothing to overwrite.
    if (!text.empty()) VxSecureWipe(text.data(), text.size());
    text.clear();
}

// rfind starting at position 0 can only match at the start, so this tests a prefix without
// scanning the rest; an empty prefix always matches.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

std::string BodyText(const CTransport& transport)
{
    unsigned int length = 0;
    const unsigned char* data = transport.GetResponseData(length);
    // The body is copied with its length, so embedded NUL bytes are kept; a transport without a
    // body yields an empty string.
    return data == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(data), length);
}

// A host as a URL or the agent writes it: an IPv6 literal in brackets.
std::string HostText(const std::string& host)
{
    // A host holding a colon that is not already bracketed is wrapped: 2001:db8::1 becomes
    // [2001:db8::1], while gw.example.com and [2001:db8::1] come back unchanged.
    return host.find(':') != std::string::npos && host.front() != '[' ? "[" + host + "]" : host;
}

// "https://" + host [+ ":" + port] + location, or empty when the record has no usable host.
std::string GatewayURL(const ConnectIfcData& data, const std::string& location)
{
    URL url;
    std::string text = "https://" + HostText(data.getHost());
    if (data.hasPort()) text += ":" + data.getPort();
    // The text is parsed with a trailing slash so it is a whole URL before location replaces its
    // path. A text that fails to parse or has no host gives an empty result, which the base-URL
    // callers pass on as "no base".
    if (url.setURL(text + "/") != 0 || url.getHost().empty()) return std::string();
    url.setLocation(location);
    return url.getURL(URL::PROTOCOL_HTTPS);
}

// url resolved against base (a path keeps base's host and port); empty when it does not parse.
URL Resolve(const std::string& base, const std::string& url, bool& ok)
{
    URL result;
    // Both parses run on one object, so a path-only url inherits base's host; ok is false when
    // either parse fails or the result has no host, and the returned URL must then not be used.
    ok = result.setURL(base) == 0 && result.setURL(url) == 0 && !result.getHost().empty();
    return result;
}

// The raw header with each Set-Cookie value replaced, so cookies never reach the log; no line
// holding one is copied.
std::string MaskSetCookies(const std::string& raw)
{
    // Compared case-insensitively against the start of each line, so Set-Cookie and set-cookie are
    // both masked.
    static constexpr std::string_view SET_COOKIE = "set-cookie:";
    const std::string_view text(raw);
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        // The kept prefix keeps the reply's own spelling: "Set-Cookie: qelvix=x; path=/" becomes
        // "Set-Cookie: ****". A '\r' stays on other lines but goes with the masked part of a
        // cookie line.
        if (line.size() >= SET_COOKIE.size() && strncasecmp(line.data(), SET_COOKIE.data(), SET_COOKIE.size()) == 0) {
            out.append(line.substr(0, SET_COOKIE.size()));
            out += " ****";
        } else {
            out.append(line);
        }
        // The '\n' is restored only where the input had one, so a text without a final newline
        // gets none added.
        if (end < text.size()) out += "\n";
        start = end + 1;
    }
    return out;
}

// The transport codes after which the public-proxy walk tries the next candidate.
bool IsProxyRetryCode(long code)
{
    // Route failures: name resolution, connection, receive, time-out, bad gateway and response
    // receive. After these sendViaPublicProxies tries the next proxy, as it does after an HTTP
    // error that is not a proxy's authentication request.
    return code == CTRANSPORT_ERROR_HOST_RESOLUTION || code == CTRANSPORT_ERROR_CONNECT_FAILED ||
           code == CTRANSPORT_ERROR_RECV || code == CTRANSPORT_ERROR_TIMEOUT || code == CTRANSPORT_ERROR_BAD_GATEWAY ||
           code == CTRANSPORT_ERROR_RECEIVE_RESPONSE;
}

// One row of the status-text table; a null text makes TranslateStatusCode return null, so the
// caller shows no text for that code.
struct StatusText
{
    long code;
    const char* text;
};

const char* const TEXT_GENERAL = "Connection attempt failed.  Please try again.";
const char* const TEXT_NETWORK = "Connection attempt has failed due to network or PC issue.";
const char* const TEXT_INVALID_HOST = "Connection attempt has failed due to invalid host entry.";
const char* const TEXT_SERVER_COMM =
    "Connection attempt has failed due to server communication errors. Please retry the connection.";
const char* const TEXT_UNTRUSTED = "Tovik Solvane cannot confirm it is connected to your secure gateway.  The local "
                                   "network may not be trustworthy.  Please try another network.";

// Searched in order by TranslateStatusCode and the first row with the code wins; a code not listed
// gets TEXT_GENERAL. The first three rows give proxy authentication, captive-portal redirects and
// HTTP errors no text.
const StatusText STATUS_TEXTS[] = {
    {CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED, nullptr},
    {CONNECTIFC_ERROR_CAPTIVE_PORTAL_REDIRECT, nullptr},
    {CTRANSPORT_ERROR_HTTP_RETURNED_ERROR, nullptr},
    {CONNECTIFC_ERROR_TRANSPORT_INIT, TEXT_NETWORK},
    {CONNECTIFC_ERROR_FILE_OPEN_FAILED, TEXT_NETWORK},
    {CONNECTIFC_ERROR_FILE_NOT_SPECIFIED, TEXT_NETWORK},
    {CTRANSPORT_ERROR_INIT, TEXT_NETWORK},
    {CTRANSPORT_ERROR_SET_TIMEOUT, TEXT_NETWORK},
    {CTRANSPORT_ERROR_SET_OPTION, TEXT_NETWORK},
    {CTRANSPORT_ERROR_CONNECT, TEXT_NETWORK},
    {CTRANSPORT_ERROR_SEND_FAILED, TEXT_NETWORK},
    {CTRANSPORT_ERROR_OPEN_REQUEST, TEXT_NETWORK},
    {CTRANSPORT_ERROR_SEND_REQUEST, TEXT_NETWORK},
    {CTRANSPORT_ERROR_SSL_EMPTY_CACHE, TEXT_NETWORK},
    {CONNECTIFC_ERROR_HOST_NOT_SPECIFIED, TEXT_INVALID_HOST},
    {CTRANSPORT_ERROR_INVALID_URL, TEXT_INVALID_HOST},
    {CONNECTIFC_ERROR_HOST_CHANGED, TEXT_SERVER_COMM},
    {CONNECTIFC_ERROR_HTTP_MAX_REDIRS_EXCEEDED, TEXT_SERVER_COMM},
    {CTRANSPORT_ERROR_EMPTY_REPLY, TEXT_SERVER_COMM},
    {CTRANSPORT_ERROR_SSL_HANDSHAKE, TEXT_SERVER_COMM},
    {CTRANSPORT_ERROR_CIPHER_LIST, TEXT_SERVER_COMM},
    {CONNECTIFC_ERROR_ALREADY_CONNECTED, "Internal Error (state: not idle)."},
    {CONNECTIFC_ERROR_NOT_CONNECTED, "Internal Error (state: not connected)."},
    {CONNECTIFC_ERROR_NEED_CONFIG_COOKIE, "Internal Error (missing config cookie)."},
    {CONNECTIFC_ERROR_STATE_NOT_AUTHENTICATED, "Internal Error (state: not authenticated)."},
    {CONNECTIFC_ERROR_DOWNLOADER_NOT_FOUND,
     "The Tovik Solvane package on the secure gateway could not be located. You may be experiencing network "
     "connectivity issues. Please try connecting again."},
    {CONNECTIFC_ERROR_HXT_TOKEN_INVALID, "Posture Assessment: Failed"},
    {CONNECTIFC_ERROR_FILE_DOWNLOAD_FAILED, "Connection attempt has failed (download failed)."},
    {CONNECTIFC_ERROR_HTTPS_NOT_ALLOWED, "HTTPS access to the gateway is not permitted due to gateway policy."},
    {CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED, "The client could not handle properly an HTTP redirect."},
    {CTRANSPORT_ERROR_HOST_RESOLUTION,
     "The client could not connect because of a secure gateway address resolution failure.  Please verify Internet "
     "connectivity and server address."},
    {CTRANSPORT_ERROR_CONNECT_FAILED, "Could not connect to server.  Please verify Internet connectivity and server address."},
    {CTRANSPORT_ERROR_TIMEOUT, "Connection attempt has timed out.  Please verify Internet connectivity."},
    {CTRANSPORT_ERROR_PEER_CERT, TEXT_UNTRUSTED},
    {CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED, TEXT_UNTRUSTED},
    {CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED_WITH_ALWAYS_ON, TEXT_UNTRUSTED},
    {CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED_WITH_SBL, TEXT_UNTRUSTED},
    {CTRANSPORT_ERROR_USER_CERT, "Internal Error (client certificate error)."},
    {CTRANSPORT_ERROR_SET_RESPONSE_HEADER, "Connection attempt has failed (error in response header)."},
    {CTRANSPORT_ERROR_SET_RESPONSE_DATA, "Connection attempt has failed (error in response data)."},
    {CTRANSPORT_ERROR_NON_FIPS_SERVER_CERT,
     "The server certificate received or its chain does not meet the requirements based on the configuration. A "
     "VPN connection will not be established."},
    {CTRANSPORT_ERROR_USER_CERT_SIGNHASH, "An error occurred performing an operation using the client certificate."},
    {CTRANSPORT_ERROR_BAD_GATEWAY,
     "Connection attempt has failed: Gateway/proxy received an invalid response from the host or was unable to "
     "contact the host. Verify the host is valid."},
    {CTRANSPORT_ERROR_CERTIFICATE_SECURITY_THREAT_DETECTED,
     "Potential security threat detected with Secure Gateway's server certificate. Connection attempt has been "
     "terminated."},
    {CTRANSPORT_ERROR_NSS_INIT_FAILED,
     "Firefox certificate libraries could not be loaded. VPN connection cannot be established."},
    {CTRANSPORT_ERROR_NO_CERT_STORE, "No certificate store has been found. VPN connection cannot be established."},
    {CTRANSPORT_ERROR_CONNECTION_AVAILABLE_BUT_NOT_ACTIVE,
     "Please establish an Internet connection. If a browser or other application opened a connections dialog "
     "window, please respond so that Tovik Solvane can proceed."},
    {CTRANSPORT_ERROR_NON_TOVIK_GATEWAY, "Cannot connect to this gateway. Please choose another gateway and try again"},
    {CTRANSPORT_ERROR_VERIFY_CERT_PIN_CHECK_FAILED,
     "The VPN connection attempt was aborted due to server certificate pin verification failure. Please contact "
     "your network administrator."},
};

// One row of STOP_REASONS: the response type the record gets and the error text set on it.
// processNotifyAgentConnectResponse picks the row at stop code minus 1.
struct StopReasonRow
{
    ResponseType type;
    const char* text;  // null: the captive-portal text
};

// Rows 1 to 12 of the agent's stop reasons.
const StopReasonRow STOP_REASONS[] = {
    {RESPONSE_INTERNAL_ERROR,
     "The VPN connection failed due to an unexpected internal error encountered by the VPN client."},
    {RESPONSE_DNS_RESOLUTION_FAILED, "The VPN connection failed due to unsuccessful domain name resolution."},
    {RESPONSE_NOT_SUPPORTED_BY_PROFILE,
     "The IPProtocolSupport profile setting for the specified secure gateway requires an IPv4 connection, but the "
     "secure gateway could only be resolved to an IPv6 address."},
    {RESPONSE_NOT_SUPPORTED_BY_PROFILE,
     "The IPProtocolSupport profile setting for the specified secure gateway requires an IPv6 connection, but the "
     "secure gateway could only be resolved to an IPv4 address."},
    {RESPONSE_NO_SOURCE_ADDRESS,
     "The VPN connection to the selected secure gateway requires a routable IPv4 physical adapter address. Please "
     "move to an IPv4 network and retry the connection or select a different secure gateway."},
    {RESPONSE_NO_SOURCE_ADDRESS,
     "The VPN connection to the selected secure gateway requires a routable IPv6 physical adapter address. Please "
     "move to an IPv6 network and retry the connection or select a different secure gateway."},
    {RESPONSE_NO_SOURCE_ADDRESS,
     "The VPN connection to the selected secure gateway requires a routable IPv4 or IPv6 physical adapter address."},
    {RESPONSE_IPV6_NOT_SUPPORTED,
     "The IPProtocolSupport profile setting for the selected secure gateway requires an IPv6 connection, which is "
     "not supported on this operating system."},
    {RESPONSE_NO_NETWORK, "Could not connect to server.  Please verify Internet connectivity and server address."},
    {RESPONSE_CAPTIVE_PORTAL, nullptr},
    {RESPONSE_LOCAL_PROXY_NOT_ALLOWED,
     "The VPN connection is not allowed via a local proxy. This can be changed through Tovik Solvane profile "
     "settings."},
    {RESPONSE_CONNECT_ALREADY_PENDING,
     "Another connection is already pending, the VPN connection is not possible at this time."},
};

// Used by processNotifyAgentConnectResponse for the captive-portal row when no callback was given
// that could supply its own message.
const char* const CAPTIVE_PORTAL_DEFAULT_TEXT =
    "You need to log on with the service provider before you can establish a VPN session. You can try this by "
    "visiting any website with your browser.";

}  // namespace

// ---------------------------------------------------------------------------------------------
// Object and transport preparation

ConnectIfc::ConnectIfc(long& result, ConnectProtocolType /*protocol*/, IConnectIfcCB* callback)
{
    initConnectIfc(result, callback);
}

ConnectIfc::~ConnectIfc() = default;

void ConnectIfc::initConnectIfc(long& result, IConnectIfcCB* callback)
{
    // State values set in this file: 0 before connect (connectSteps refuses any other), 1 after
    // connectSteps succeeds, 2 once applySuccessRules finds the config cookie.
    m_connectionState = 0;
    m_pollInProgress = false;
    m_httpNotAllowed = false;
    m_callback = callback;
    // Built in a local and moved into m_transport only when its constructor reported 0, so a
    // failed construction leaves m_transport empty and the methods that check it return
    // CONNECTIFC_ERROR_NOT_INITIALIZED. A failing user agent or persistent header keeps the
    // transport but leaves result non-zero.
    auto transport = std::make_unique<CTransportCurlStatic>(result);
    if (result != 0) {
        VX_LOG_RC('E', "CTransport", result);
        return;
    }
    m_transport = std::move(transport);
    // The callback reaches the transport only when one was given; without it the transport has no
    // owner to ask whether to give a transfer up.
    if (callback != nullptr) m_transport->SetCallback(callback);
    result = m_transport->SetHttpUserAgent(VXUserAgent::GenerateUserAgent(VX_USERAGENT_VPN_CLIENT));
    if (result != 0) {
        VX_LOG_RC('E', "CTransport::SetHttpUserAgent", result);
        return;
    }
    result = AddPersistentHeaders();
    if (result != 0) VX_LOG_RC('E', "ConnectIfc::AddPersistentHeaders", result);
}

long ConnectIfc::AddPersistentHeaders()
{
    if (!m_transport) return CONNECTIFC_ERROR_NOT_INITIALIZED;
    // Persistent, so it goes with every request of this transport; the per-request headers added
    // elsewhere are non-persistent and are removed or replaced around their request.
    const long rc = m_transport->AddRequestHeader("X-Pelorin-Version", "1", true);
    if (rc != 0) VX_LOG_RC('E', "CTransport::addRequestHeader", rc);
    return rc;
}

const CIPAddr& ConnectIfc::selectedAddress(const ConnectIfcData& data) const
{
    // The record's flag picks primary or secondary; a zero address means none. sendRequest and
    // packageSearch refuse a direct route without one, while initTransportData and bypassSteps
    // just leave the peer address as it was.
    return data.getUsePeerPrimaryIPAddress() ? data.getPeerPrimaryIPAddress() : data.getPeerSecondaryIPAddress();
}

bool ConnectIfc::isDirect(const ConnectIfcData& data)
{
    return !data.hasProxy() || data.getProxy()->getProxyType() == ProxyType_None;
}

void ConnectIfc::notifyAcceptableCert(const ConnectIfcData& data)
{
    const CIPAddr& address = selectedAddress(data);
    // No notice without an address or callback; a failing notice is only logged and does not fail
    // the exchange.
    if (address.isZero() || m_callback == nullptr) return;
    if (const long rc = m_callback->NotifyAgentOfAcceptableServerCert(address); rc != 0)
        VX_LOG_RC('W', "IConnectIfcCB::NotifyAgentOfAcceptableServerCert", rc);
}

long ConnectIfc::initTransportData(ConnectIfcData& data, unsigned int& receiveLimitS)
{
    receiveLimitS = DEFAULT_RECEIVE_LIMIT_S;
    if (!m_transport) return CONNECTIFC_ERROR_NOT_INITIALIZED;
    if (const long rc = m_transport->SetPeerURL(data.getURL(), true); rc != 0) {
        VX_LOG_RC('E', "CTransport::setPeerURL", rc);
        return rc;
    }
    // Per the transport's contract, a group-URL cookie set after this is bound to the host of this
    // original URL.
    m_transport->CachePeerURLAsOrigURL();
    if (!selectedAddress(data).isZero()) m_transport->SetPeerAddress(selectedAddress(data));
    if (data.hasGroupURLCookie()) {
        if (const long rc = m_transport->SetGroupURLCookie(data.getGroupURLCookie()); rc != 0) {
            VX_LOG_RC('E', "CTransport::setGroupURLCookie", rc);
            return rc;
        }
    }
    // A certificate in the record is given to the transport, otherwise the transport's certificate
    // is cleared, so no certificate from an earlier record is offered.
    m_transport->SetUserCertSelectPrompt(false);
    if (data.hasClientAuthCert())
        m_transport->SetClientCert(data.getClientAuthCert()->getClientCertificate());
    else
        m_transport->ClearClientCert();
    // With the config cookie already held (state 2) the profile is not read and receiveLimitS
    // stays at the 30 s default.
    if (m_connectionState == 2) return 0;

    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    if (!preferences) {
        VX_LOG_RC('E', "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    std::string value;
    if (const long rc = preferences->getPreferenceValue(AuthenticationTimeout, value); rc != 0) {
        VX_LOG_RC_MSG('E', "PreferenceMgr::getPreferenceValue", rc, "%s", "AuthenticationTimeout");
        return rc;
    }
    // atoi yields 0 for text that is not a number, which then fails the range check: "45" gives 45
    // s, while "5" or "abc" log a warning and keep 30 s.
    const int seconds = std::atoi(value.c_str());
    if (seconds >= 10 && seconds <= 120)
        receiveLimitS = static_cast<unsigned int>(seconds);
    else
        VX_LOG_WARNING("The authentication timeout configured in the profile (%i s) is outside the allowed range. "
                       "The default timeout will be used (%u s)",
                       seconds, static_cast<unsigned int>(DEFAULT_RECEIVE_LIMIT_S));
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Single requests, request text and headers

long ConnectIfc::sendRequest(ConnectIfcData& data, const std::string& url, int receiveLimitS, bool offerCert,
                             bool useGet, const std::string& requestString)
{
    if (!m_transport) return CONNECTIFC_ERROR_NOT_INITIALIZED;
    // An empty url is refused before anything on the transport changes.
    if (url.empty()) return CONNECTIFC_ERROR_HOST_NOT_SPECIFIED;
    if (const long rc = m_transport->SetPeerURL(url, true); rc != 0) {
        VX_LOG_RC('E', "CTransport::setPeerURL", rc);
        return rc;
    }
    // Only a direct route pins the peer address and clears any proxy; a proxied request keeps the
    // proxy already set on the transport.
    if (isDirect(data)) {
        const CIPAddr& address = selectedAddress(data);
        if (address.isZero()) return CONNECTIFC_ERROR_NO_PEER_IP_ADDRESS_IN_CONNECTION_DATA;
        m_transport->SetPeerAddress(address);
        if (const long rc = m_transport->SetNoProxy(); rc != 0) {
            VX_LOG_RC('E', "CTransport::setNoProxy", rc);
            return rc;
        }
    }
    // A query carries the record's answers: it goes only to the record's host and over HTTPS.
    bool queryAllowed = true;
    if (useGet && !requestString.empty()) {
        URL target;
        queryAllowed = target.setURL(m_transport->GetPeerURL()) == 0 &&
                       target.getProtocol() == URL::PROTOCOL_HTTPS && target.getHost() == data.getHost();
        if (!queryAllowed) VX_LOG_WARNING("The request's query is left out: the target is not the gateway's host.");
    }
    if (const long rc = m_transport->SetUseHttpGet(useGet); rc != 0) {
        VX_LOG_RC('E', "CTransport::setUseHttpGet", rc);
        return rc;
    }
    if (const long rc = m_transport->SetReceiveTimeout(receiveLimitS); rc != 0) {
        VX_LOG_RC('E', "CTransport::SetReceiveTimeout", rc);
        return rc;
    }
    // Both sides name a string, so the request (perhaps the answers document) is not copied.
    static const std::string NO_REQUEST;
    if (const long rc = m_transport->SetRequestString(queryAllowed ? requestString : NO_REQUEST); rc != 0) {
        VX_LOG_RC('E', "CTransport::setRequestString", rc);
        return rc;
    }
    // offerCert false clears the certificate for this request; true with no certificate in the
    // record leaves whatever the transport already holds.
    if (!offerCert)
        m_transport->SetClientCert(nullptr);
    else if (data.hasClientAuthCert())
        m_transport->SetClientCert(data.getClientAuthCert()->getClientCertificate());
    // The STRAP headers are refreshed before each send, so a key changed in the record is picked
    // up on the next request.
    populateStrapHeader(data.getStrapPubKey(), data.getStrapDHPubKey());
    if (const long rc = m_transport->SendRequest(); rc != 0) {
        VX_LOG_RC('E', "CTransport::SendRequest", rc);
        return rc;
    }
    // The thumbprint is stored only after a successful send; a failure leaves the record's earlier
    // value.
    data.setServerCertThumbprint(m_transport->GetPeerCertThumbprint());
    return 0;
}

long ConnectIfc::changeHttpRequestType(ConnectIfcData& data, bool useGet)
{
    if (!m_transport) return CONNECTIFC_ERROR_NOT_INITIALIZED;
    (void)data.setOpcode(useGet ? OPERATION_GET : OPERATION_POST);
    if (const long rc = m_transport->SetUseHttpGet(useGet); rc != 0) {
        VX_LOG_RC('E', "CTransport::setUseHttpGet", rc);
        return rc;
    }
    if (useGet) {
        // The flag goes first, so the query is the credential form and never the document.
        data.setAggAuthFlag("");
        // Built encoded and joined with '&'; empty without credentials. Wiped right after the
        // transport has taken it.
        std::string query = data.hasCredentials() ? getRequestString(data, "&", 1) : std::string();
        const long rc = m_transport->SetRequestString(query);
        Wipe(query);
        if (rc != 0) {
            VX_LOG_RC('E', "CTransport::setRequestString", rc);
            return rc;
        }
        return 0;
    }
    // POST carries the aggregate-auth document as its body; the flag "1" and the X-Aggregate-Auth
    // header (non-persistent) mark this request as that form.
    if (const long rc = m_transport->SetRequestString(data.getAggAuthRequest()); rc != 0) {
        VX_LOG_RC('E', "CTransport::setRequestString", rc);
        return rc;
    }
    data.setAggAuthFlag("1");
    if (const long rc = m_transport->AddRequestHeader("X-Aggregate-Auth", "1", false); rc != 0) {
        VX_LOG_RC('E', "CTransport::addRequestHeader", rc);
        return rc;
    }
    return 0;
}

std::string ConnectIfc::getRequestString(const ConnectIfcData& data, const char* separator, int encode)
{
    const std::string& request = data.getAggAuthRequest();
    // The document is used only while the flag is set; the c_str copy ends at the first NUL.
    // Otherwise the credentials are sent.
    if (!request.empty() && !data.getAggAuthFlag().empty()) return std::string(request.c_str());
    return getRequestStringFromCredentials(data, separator, encode);
}

std::string ConnectIfc::getRequestStringFromCredentials(const ConnectIfcData& data, const char* separator, int encode)
{
    std::string out;
    if (!data.hasCredentials()) return out;
    std::list<std::string> names;
    data.getCredentialNames(names);
    // Sorting makes the text independent of storage order: names username and password give
    // password=...&username=....
    names.sort();
    const std::string_view glue = separator == nullptr ? "" : separator;
    // The text holds the answers: it is sized for the longest encoding first, so it never moves
    // and leaves no answer behind in a freed block, and the encoded value is wiped.
    std::size_t room = 0;
    // Every byte may become %XX, hence 3 per byte, plus '=' and a separator: glue "&", name
    // "user", value "bob" reserve 1 + 3*7 + 1 = 23 bytes.
    for (const std::string& name : names)
        room += glue.size() + 3 * (name.size() + data.getCredentialValue(name).length()) + 1;
    out.reserve(room);
    std::string encoded;
    bool first = true;
    for (const std::string& name : names) {
        const std::string& value = data.getCredentialValue(name).str();
        if (!first) out += glue;
        first = false;
        // encode 0 gives raw name=value pairs, as bypassSteps uses with "\n" between them.
        if (encode == 0) {
            out += name;
            out += '=';
            out += value;
            continue;
        }
        // URIEncode writes into encoded, which is reused for the name and then the value; only the
        // value copy is wiped.
        CURIUtility::URIEncode(name, encoded);
        out += encoded;
        out += '=';
        CURIUtility::URIEncode(value, encoded);
        out += encoded;
        Wipe(encoded);
    }
    return out;
}

void ConnectIfc::SetAggregateAuthFlag(ConnectIfcData& data, const CHttpHeaderResponse& header)
{
    const unsigned count = header.getGenericFieldCount("X-Aggregate-Auth");
    // Two or more X-Aggregate-Auth fields are ambiguous: logged and the flag cleared, which turns
    // later requests to the credential form.
    if (count >= 2) {
        CAppLog::LogMessage(MID_MXRAPI_MULTIPLE_HTTP_FIELDS_NOT_EXPECTED, "X-Aggregate-Auth");
        data.setAggAuthFlag("");
        return;
    }
    // One field sets the flag to its value; none clears it.
    data.setAggAuthFlag(count == 1 ? header.getUniqueGenericFieldValue("X-Aggregate-Auth") : std::string());
}

void ConnectIfc::populateStrapHeader(const std::string& publicKey, const std::string& dhPublicKey)
{
    if (!m_transport) return;
    // One row per STRAP header: the key, the header name, the verbose text when sent and the text
    // when the key is empty.
    const struct
    {
        const std::string& key;
        const char* header;
        const char* sending;
        const char* missing;
    } keys[] = {
        {publicKey, "X-Vexalink-STRAP-Pubkey", "Sending public key in header: %s", "STRAP Public key not set"},
        {dhPublicKey, "X-Vexalink-STRAP-DH-Pubkey", "Sending DH public key in header: %s", "STRAP DH Public key not set"},
    };
    for (const auto& entry : keys) {
        // An empty key is skipped with a verbose warning (only when that log level is on); the
        // loop goes on to the other key.
        if (entry.key.empty()) {
            if (!CAppLog::IsLogVerboseMessage(CUST_LOG_VPN_STRAP, CUST_LOG_LEVEL_1).empty())
                CAppLog::LogVerboseMessage(__func__, VxFileName(__FILE__), __LINE__, 'W', "vpn_strap", CUST_LOG_LEVEL_1,
                                           "%s", entry.missing);
            continue;
        }
        // The key is escaped before it reaches the verbose log.
        VX_LOG_VERBOSE(CUST_LOG_VPN_STRAP, CUST_LOG_LEVEL_1, entry.sending, LogSafeText::Escape(entry.key).c_str());
        (void)m_transport->RemoveLastFromRequestHeader(entry.header);
        // RemoveLastFromRequestHeader runs first, so calling this before each send in a chain, as
        // handleRedirects and packageSearch do, keeps one copy of each header.
        if (const long rc = m_transport->AddRequestHeader(entry.header, entry.key, false); rc != 0)
            VX_LOG_RC_MSG('E', "CTransport::addRequestHeader", rc, "%s", entry.header);
    }
}

// ---------------------------------------------------------------------------------------------
// Cookies and redirects

bool ConnectIfc::GetCookieFromHeader(const CHttpHeaderResponse& header, CookieType type, std::string& value)
{
    // Guards the index into sm_cookieStrs; an out-of-range type finds nothing and leaves value
    // untouched.
    if (type < COOKIE_SESSION || type > COOKIE_CLIENT_CERT_AUTH_FAILED) return false;
    const std::string prefix = sm_cookieStrs[type];
    bool found = false;
    // The copies of the Set-Cookie values hold the cookies: wiped before they are freed.
    std::list<std::string> setCookies = header.getCookies();
    for (const std::string& setCookie : setCookies) {
        std::size_t start = 0;
        // The <= bound also reads the text after the last ';', or a header with no ';'; start then
        // passes size and the loop ends.
        while (start <= setCookie.size()) {
            std::size_t end = setCookie.find(';', start);
            if (end == std::string::npos) end = setCookie.size();
            std::string token = setCookie.substr(start, end - start);
            TrimWhiteSpace(token);
            start = end + 1;
            const std::size_t equals = token.find('=');
            // A token with nothing after '=' (e.g. "qelvix=") is not taken, and value keeps any
            // earlier match.
            const bool taken =
                StartsWith(token, prefix.c_str()) && equals != std::string::npos && equals + 1 < token.size();
            if (taken) {
                Wipe(value);
                value = token.substr(equals + 1);
                found = true;
            }
            Wipe(token);  // any token may be another cookie
            // The scan of this header stops at its first match, but later Set-Cookie headers are
            // still read, so a match in a later header replaces value.
            if (taken) break;
        }
    }
    for (std::string& setCookie : setCookies) Wipe(setCookie);
    return found;
}

bool ConnectIfc::GetGroupURLCookieFromHeader(const CHttpHeaderResponse& header, std::string& value)
{
    bool found = false;
    std::list<std::string> setCookies = header.getCookies();
    for (const std::string& setCookie : setCookies) {
        // Any Set-Cookie holding "tg=0" anywhere; the whole header value, attributes included,
        // becomes the cookie, and the last such header wins.
        if (setCookie.find("tg=0") == std::string::npos) continue;
        value = setCookie;
        found = true;
    }
    for (std::string& setCookie : setCookies) Wipe(setCookie);
    return found;
}

bool ConnectIfc::getCookie(CookieType type, std::string& value) const
{
    // Reads the header of the last reply the transport received; false without a transport.
    return m_transport && GetCookieFromHeader(m_transport->GetResponseHeader(), type, value);
}

bool ConnectIfc::hasCookie(CookieType type) const
{
    std::string value;
    const bool found = getCookie(type, value);
    // The cookie value is needed only to test presence, so it is wiped at once.
    Wipe(value);
    return found;
}

void ConnectIfc::applyGroupURLCookie(ConnectIfcData& data) const
{
    std::string cookie;
    // The record's group-URL cookie changes only when the reply carries one.
    if (m_transport && GetGroupURLCookieFromHeader(m_transport->GetResponseHeader(), cookie))
        data.setGroupURLCookie(cookie);
}

long ConnectIfc::handleRedirects(ConnectIfcData& data)
{
    if (!m_transport) return CONNECTIFC_ERROR_NOT_INITIALIZED;
    // The cookie from the reply that led here is taken before any redirect is followed.
    applyGroupURLCookie(data);
    for (int followed = 0;; ++followed) {
        const CHttpHeaderResponse& reply = m_transport->GetResponseHeader();
        const std::string location = reply.getLocation();
        // Ten followed redirects are too many even when the tenth led to a final reply.
        if (followed == MAX_REDIRECTS) return CONNECTIFC_ERROR_HTTP_MAX_REDIRS_EXCEEDED;
        if (!reply.isRedirect() || location.empty()) return 0;

        URL url;
        // The current peer URL must parse; otherwise the redirect is dropped and the exchange ends
        // as a success with the redirect reply.
        if (url.setURL(m_transport->GetPeerURL()) != 0 || url.getHost().empty()) {
            VX_LOG_WARNING("Received redirect with empty URL");
            return 0;
        }
        if (location.find("http://") != std::string::npos) {
            VX_LOG_INFO("Captive portal redirect: %s", URL::LoggableText(location).c_str());
            return CONNECTIFC_ERROR_CAPTIVE_PORTAL_REDIRECT;
        }
        VX_LOG_VERBOSE(CUST_LOG_VPN_API, CUST_LOG_LEVEL_2, "Redirecting to '%s'", URL::LoggableText(location).c_str());
        // url still holds the peer URL, so a path-only location keeps its host and port.
        if (url.setURL(location) != 0 || url.getHost().empty()) {
            VX_LOG_RC_MSG('E', "URL::setURL", CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED, "%s",
                          URL::LoggableText(location).c_str());
            return CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED;
        }
        const std::string previousHost = m_transport->GetHost();
        const bool sameHost = url.getHost() == previousHost;
        // A session cookie in the reply being redirected bars moving to another host.
        if (!sameHost && hasCookie(COOKIE_SESSION)) return CONNECTIFC_ERROR_HOST_CHANGED;

        if (sameHost) {
            // On the same host the next request is a GET whose query is the credentials, built by
            // changeHttpRequestType.
            if (const long rc = changeHttpRequestType(data, true); rc != 0) {
                VX_LOG_RC('E', "ConnectIfc::changeHttpRequestType", rc);
                return rc;
            }
        } else {
            // The stored server-certificate hash belongs to the old host; a move to another host
            // needs the callback to tell the agent.
            data.clearServerCertHash();
            if (m_callback == nullptr) return CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED;
            const bool wasPrimary = data.getUsePeerPrimaryIPAddress();
            VX_LOG_VERBOSE(CUST_LOG_VPN_API, CUST_LOG_LEVEL_2, "Notify agent of connecting to '%s' (previous host '%s')",
                           LogSafeText::Escape(url.getHost()).c_str(), LogSafeText::Escape(previousHost).c_str());
            if (const long rc = m_callback->NotifyAgentOfConnectHostCB(HostText(url.getHost()), true); rc != 0) {
                VX_LOG_RC('E', "ConnectMgr::NotifyAgentOfConnectHostCB", rc);
                // Only a denial by the agent or the redirect limit ends the chain here; other
                // notice failures are logged and the redirect goes on.
                if (rc == CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT || rc == CONNECTIFC_ERROR_HTTP_MAX_REDIRS_EXCEEDED)
                    return rc;
            }
            // The primary address is used when there is no secondary or the primary was already in
            // use; otherwise the secondary stays chosen.
            if (data.getPeerSecondaryIPAddress().isZero() || wasPrimary) data.setUsePeerPrimaryIPAddress(true);
            if (isDirect(data)) {
                const CIPAddr& address = selectedAddress(data);
                if (address.isZero()) return CONNECTIFC_ERROR_NO_PEER_IP_ADDRESS_IN_CONNECTION_DATA;
                m_transport->SetPeerAddress(address);
            }
            // The method is switched after the agent was told, so the other host gets the request
            // rebuilt for it, never this host's document or answers; a GET carries no query.
            const bool useGet = data.hasHXTToken();
            if (const long rc = changeHttpRequestType(data, useGet); rc != 0) {
                VX_LOG_RC('E', "ConnectIfc::changeHttpRequestType", rc);
                return rc;
            }
            if (useGet) {
                if (const long rc = m_transport->SetRequestString(""); rc != 0) {
                    VX_LOG_RC('E', "CTransport::setRequestString", rc);
                    return rc;
                }
            }
        }
        // Forced to HTTPS; this becomes both the transport's peer URL and the record's URL.
        const std::string target = url.getURL(URL::PROTOCOL_HTTPS);
        if (const long rc = m_transport->SetPeerURL(target, true); rc != 0) {
            VX_LOG_RC('E', "CTransport::setPeerURL", rc);
            return rc;
        }
        VX_LOG_INFO("Redirecting to: %s", URL::LoggableText(target).c_str());
        data.setURL(target);
        populateStrapHeader(data.getStrapPubKey(), data.getStrapDHPubKey());
        if (const long rc = m_transport->SendRequest(); rc != 0) {
            VX_LOG_RC('E', "CTransport::SendRequest", rc);
            return rc;
        }
        // Each hop's reply updates the group cookie and aggregate flag and tells the agent the
        // certificate was accepted, as the first reply did in connectSteps.
        applyGroupURLCookie(data);
        SetAggregateAuthFlag(data, m_transport->GetResponseHeader());
        notifyAcceptableCert(data);
    }
}

// ---------------------------------------------------------------------------------------------
// The first exchange

long ConnectIfc::sendOnce(ConnectIfcData& data, unsigned int receiveLimitS)
{
    // The text is built with '&' and encoding; GET or POST follows the record's opcode, and the
    // certificate may be offered.
    std::string request = getRequestString(data, "&", 1);
    const long rc = sendRequest(data, data.getURL(), static_cast<int>(receiveLimitS), true,
                                data.getOpcode() == OPERATION_GET, request);
    Wipe(request);
    return rc;
}

long ConnectIfc::sendDirect(ConnectIfcData& data, unsigned int receiveLimitS, bool fallback)
{
    // The record's proxy becomes an explicit None, so later requests on this record (e.g.
    // packageSearch) also go direct.
    data.clearProxy();
    data.setProxy(new ProxyIfc(ProxyType_None, false));
    if (const long rc = m_transport->SetNoProxy(); rc != 0) {
        VX_LOG_RC('E', "CTransport::setNoProxy", rc);
        return rc;
    }
    // fallback true only logs that an earlier proxy route was given up.
    if (fallback) {
        CIPAddr primary = data.getPeerPrimaryIPAddress();
        VX_LOG_INFO("Falling back to direct connect to %s at IP address %s",
                    LogSafeText::Escape(HostText(data.getHost())).c_str(), primary.getIPAddrStr());
    }
    const long rc = sendOnce(data, receiveLimitS);
    if (rc != 0) VX_LOG_RC('E', "ConnectIfc::sendRequest", rc);
    return rc;
}

long ConnectIfc::sendViaPublicProxies(ConnectIfcData& data, unsigned int receiveLimitS, bool& done)
{
    done = false;
    // No instance is final (done true); any state but entries-found returns with done false, and
    // connectRoute then goes direct.
    CPublicProxies* proxies = CPublicProxies::acquireInstance();
    if (proxies == nullptr) {
        VX_LOG_RC('E', "CInstanceSmartPtr<CPublicProxies>", PUBLICPROXIES_ERROR_NO_INSTANCE);
        done = true;
        return PUBLICPROXIES_ERROR_NO_INSTANCE;
    }
    CInstanceSmartPtr<CPublicProxies> hold(proxies);
    if (proxies->getProxyState() != CProxyCommonInfo::PROXY_STATE_ENTRIES_FOUND) return 0;

    // Each candidate is tried as a Basic proxy; only host and port change between tries.
    data.setProxy(new ProxyIfc(ProxyType_Basic, false));
    bool first = true;
    bool fellBack = false;
    // NextProxyServer reports the end of the list, so the walk is bounded by its length.
    while (proxies->NextProxyServer(first)) {
        const CProxyServer& server = proxies->GetCurProxyServer();
        CIPAddr address = server.getAddress();
        // The candidate's address text is preferred; its host name is used when no address is
        // known.
        const std::string host = address.isZero() ? server.getHost() : std::string(address.getIPAddrStr());
        const std::string port = std::to_string(server.getPort());
        data.getProxy()->setProxyHost(host);
        data.getProxy()->setProxyPort(port);
        if (const long rc = m_transport->SetProxy(data.getProxy()); rc != 0) {
            VX_LOG_RC('E', "CTransport::setProxy", rc);
            done = true;
            return rc;
        }
        const long rc = sendOnce(data, receiveLimitS);
        // Success records the entries-found state and ends the walk (done true).
        if (rc == 0) {
            proxies->setProxyState(CProxyCommonInfo::PROXY_STATE_ENTRIES_FOUND);
            done = true;
            return 0;
        }
        const std::string text = "connection via proxy [" + LogSafeText::Escape(host) + "]:" + port;
        // A proxy's authentication request is told apart from other HTTP errors: only it stops the
        // walk with CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED.
        const bool proxyAuth =
            rc == CTRANSPORT_ERROR_HTTP_RETURNED_ERROR && m_transport->GetResponseHeader().isProxyAuthRequest();
        if (IsProxyRetryCode(rc) || (rc == CTRANSPORT_ERROR_HTTP_RETURNED_ERROR && !proxyAuth)) {
            VX_LOG_RC_MSG('E', "ConnectIfc::sendRequest", rc, "%s", text.c_str());
            fellBack = true;
            continue;
        }
        done = true;
        if (proxyAuth) {
            VX_LOG_RC_MSG('E', "ConnectIfc::sendRequest", CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED, "%s", text.c_str());
            return CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED;
        }
        VX_LOG_RC_MSG('E', "ConnectIfc::sendRequest", rc, "%s", text.c_str());
        return rc;
    }
    proxies->setProxyState(CProxyCommonInfo::PROXY_STATE_ENTRIES_FOUND);
    // The proxy instance is released before the direct attempt; fellBack makes sendDirect log that
    // a proxy route was given up.
    hold.reset();
    done = true;
    return sendDirect(data, receiveLimitS, fellBack);
}

long ConnectIfc::connectRoute(ConnectIfcData& data, unsigned int receiveLimitS)
{
    // Three routes: a configured proxy is used alone with no fallback; an explicit None goes
    // direct; no proxy at all walks the public proxies and then goes direct.
    if (data.hasProxy() && data.getProxy()->getProxyType() != ProxyType_None) {
        if (const long rc = m_transport->SetProxy(data.getProxy()); rc != 0) {
            VX_LOG_RC('E', "CTransport::setProxy", rc);
            return rc;
        }
        const long rc = sendOnce(data, receiveLimitS);
        if (rc == 0) return 0;
        VX_LOG_RC('E', "ConnectIfc::sendRequest", rc);
        if (rc == CTRANSPORT_ERROR_HTTP_RETURNED_ERROR && m_transport->GetResponseHeader().isProxyAuthRequest())
            return CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED;
        return rc;
    }
    if (data.hasProxy()) return sendDirect(data, receiveLimitS, false);
    bool done = false;
    const long rc = sendViaPublicProxies(data, receiveLimitS, done);
    return done ? rc : sendDirect(data, receiveLimitS, false);
}

long ConnectIfc::connectHXTCheck(ConnectIfcData& data)
{
    // The one-shot Connection: close added by connectSteps is dropped before the posture poll
    // sends its own requests.
    if (const long rc = m_transport->RemoveLastFromRequestHeader("Connection"); rc != 0) {
        VX_LOG_RC('E', "CTransport::removeLastFromRequestHeader", rc);
        return rc;
    }
    VX_LOG_INFO("Validating HXT Token.");
    long rc = checkHXTTokenValidity(data);
    if (rc != 0) {
        VX_LOG_RC_MSG('E', "ConnectIfc::checkHXTTokenValidity", rc, "HXT Token Validation failed.");
        data.clearHXTData();
        return CONNECTIFC_ERROR_HXT_TOKEN_INVALID;
    }
    // A verified token ends the check; otherwise the event fired, and only a verify-only record
    // checks once more.
    if (data.isHXTTokenVerified()) {
        VX_LOG_INFO("HXT Token validated successfully.");
        return 0;
    }
    VX_LOG_INFO("HXT Event Fired, proceeding to authentication.");
    if (data.getVerifyHXTTokenOnly() == 0) return 0;
    VX_LOG_INFO("Validating HXT Token.");
    rc = checkHXTTokenValidity(data);
    if (rc == 0 && data.isHXTTokenVerified()) {
        VX_LOG_INFO("HXT Token validated successfully.");
        return 0;
    }
    VX_LOG_RC_MSG('E', "ConnectIfc::checkHXTTokenValidity", rc, "HXT Token Validation failed.");
    data.clearHXTData();
    return CONNECTIFC_ERROR_HXT_TOKEN_INVALID;
}

long ConnectIfc::connectSteps(ConnectIfcData& data)
{
    // Only an idle object connects; a second connect without a reset returns
    // CONNECTIFC_ERROR_ALREADY_CONNECTED.
    if (m_connectionState != 0) return CONNECTIFC_ERROR_ALREADY_CONNECTED;
    if (!m_transport) return CONNECTIFC_ERROR_NOT_INITIALIZED;
    unsigned int receiveLimitS = DEFAULT_RECEIVE_LIMIT_S;
    if (const long rc = initTransportData(data, receiveLimitS); rc != 0) {
        VX_LOG_RC('E', "ConnectIfc::initTransportData", rc);
        return rc;
    }
    // Pins are set before the first request of this connect, so every handshake below is checked
    // against them.
    m_transport->SetCertificatePins(data.certificatePinList());
    // A set aggregate flag makes the first request a POST with the document.
    if (!data.getAggAuthFlag().empty()) {
        if (const long rc = changeHttpRequestType(data, false); rc != 0) {
            VX_LOG_RC('E', "ConnectIfc::changeHttpRequestType", rc);
            return rc;
        }
    }
    if (data.getClientAuthCertNeeded()) m_transport->SetClientAuthCertNeeded();
    // Non-persistent: connect() removes it after these steps whatever they returned.
    if (const long rc = m_transport->AddRequestHeader("Connection", "close", false); rc != 0) {
        VX_LOG_RC('E', "CTransport::addRequestHeader", rc);
        return rc;
    }
    if (data.hasHXTToken()) {
        if (const long rc = connectHXTCheck(data); rc != 0) return rc;
    }
    if (const long rc = connectRoute(data, receiveLimitS); rc != 0) return rc;

    SetAggregateAuthFlag(data, m_transport->GetResponseHeader());
    notifyAcceptableCert(data);
    if (const long rc = handleRedirects(data); rc != 0) {
        VX_LOG_RC('E', "ConnectIfc::handleRedirects", rc);
        return rc;
    }
    // State 1 is set only after redirects succeeded, so send() is refused after a failed connect.
    m_connectionState = 1;
    if (m_transport->IsClientAuthCertNeeded()) data.setClientAuthCertNeeded(true);
    std::string failed;
    // A cookie value of exactly "1" makes the record ask for a client certificate.
    if (getCookie(COOKIE_CLIENT_CERT_AUTH_FAILED, failed) && failed == "1")
        data.setResponseType(RESPONSE_REQUEST_CLIENT_CERT);
    data.setURL(m_transport->GetPeerURL());
    return 0;
}

long ConnectIfc::connect(ConnectIfcData& data)
{
    // The record starts as failed and its original URL is saved before any redirect changes its
    // URL.
    data.setResponseType(RESPONSE_FAILED);
    data.setOrigURL();
    const long rc = connectSteps(data);
    if (m_transport) {
        if (const long removed = m_transport->RemoveLastFromRequestHeader("Connection"); removed != 0)
            VX_LOG_RC('E', "CTranport::removeLastFromRequestHeader", removed);
    }
    return classifyConnect(data, rc);
}

void ConnectIfc::logNonGateway()
{
    // The reply may carry cookies and session values: both are masked before it is logged.
    VX_LOG_ERROR("Non-Tovik gateway detected.\nRequest URL: %s\nResponse:\n%s\nResponse headers:\n%s\n",
                 URL::LoggableText(m_transport->GetPeerURL()).c_str(),
                 AggAuth::MaskForLog(BodyText(*m_transport), 2048).c_str(),
                 LogSafeText::Escape(MaskSetCookies(m_transport->GetRawResponseHeader()), 2048).c_str());
}

void ConnectIfc::applyProxyAuthRules(ConnectIfcData& data)
{
    if (!data.hasProxy()) data.setProxy(new ProxyIfc(ProxyType_Basic, false));
    ProxyIfc* proxy = data.getProxy();
    const std::string scheme = m_transport ? m_transport->PickProxyAuthScheme() : std::string();
    if (scheme == "NTLM") proxy->setProxyType(ProxyType_Ntlm);
    if (scheme == "Basic") proxy->setProxyType(ProxyType_Basic);
    if (m_transport) proxy->setProxyRealm(m_transport->GetResponseHeader().getProxyAuthRealm(scheme));
    data.setResponseType(RESPONSE_REQUEST_PROXY_AUTH);
    m_connectionState = 0;
    data.setContentType(CONTENT_XML);
}

void ConnectIfc::applySuccessRules(ConnectIfcData& data, bool /*secureBody*/)
{
    if (data.getAggAuthFlag().empty() && data.getClientAuthCertNeeded() && !data.hasClientAuthCert() &&
        data.getResponseType() == RESPONSE_FAILED)
        data.setResponseType(RESPONSE_REQUEST_CLIENT_CERT);
    if (data.getResponseType() != RESPONSE_REQUEST_CLIENT_CERT) data.setResponseType(RESPONSE_CONNECTED);
    if (m_transport->GetResponseHeader().isContentTypeText()) {
        unsigned int length = 0;
        const unsigned char* body = m_transport->GetResponseData(length);
        SecureString<std::string> text(body == nullptr ? "" : reinterpret_cast<const char*>(body),
                                       body == nullptr ? 0 : length);
        data.setResponseString(text.str());
    }
    convertContentTypeToXML(data);
    std::string cookie;
    if (getCookie(COOKIE_SESSION, cookie)) {
        VX_LOG_INFO("Auth Cookie acquired");
        data.setAuthCookie(cookie);
        data.setResponseType(RESPONSE_USER_AUTHENTICATED);
        Wipe(cookie);
        if (getCookie(COOKIE_CONFIG, cookie)) {
            VX_LOG_INFO("Config Cookie acquired");
            data.setConfigCookie(cookie);
            m_connectionState = 2;
        }
    }
    Wipe(cookie);
}

long ConnectIfc::classifyConnect(ConnectIfcData& data, long result)
{
    if (result == 0) {
        // Over SSL a reply without the gateway's header is refused: logged masked, state back to
        // 0.
        if (data.getProtocolType() == PROTOCOL_TYPE_SSL && !m_transport->GetResponseHeader().hasTovikHeader()) {
            logNonGateway();
            m_connectionState = 0;
            data.setResponseType(RESPONSE_FAILED);
            data.setLastError(TranslateStatusCode(CTRANSPORT_ERROR_NON_TOVIK_GATEWAY), CTRANSPORT_ERROR_NON_TOVIK_GATEWAY,
                              false);
            return CTRANSPORT_ERROR_NON_TOVIK_GATEWAY;
        }
        applySuccessRules(data, false);
        data.setLastError(nullptr, 0, false);
        return 0;
    }
    // Maps the failure to the record's response type; each case but the agent's denial and the
    // FIPS case ends in the status text below.
    switch (result) {
    case CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT:
        return result;
    case CONNECTIFC_ERROR_HXT_TOKEN_INVALID:
        data.setResponseType(RESPONSE_HXT_FAILED);
        break;
    case CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED:
        applyProxyAuthRules(data);
        break;
    case CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED:
        data.setResponseType(RESPONSE_INTERNAL_ERROR);
        break;
    case CTRANSPORT_ERROR_HOST_RESOLUTION:
    case CTRANSPORT_ERROR_CONNECT_FAILED:
    case CTRANSPORT_ERROR_TIMEOUT:
        data.setResponseType(RESPONSE_HOST_UNREACHABLE);
        break;
    case CTRANSPORT_ERROR_EMPTY_REPLY:
        // An empty answer to a POST: the next try is a GET, with the answers as its query.
        if (data.getOpcode() == OPERATION_POST) {
            // The switch is only logged on failure; the record still reports RESPONSE_FAILED so
            // the caller can try again.
            if (const long rc = changeHttpRequestType(data, true); rc != 0)
                VX_LOG_RC('E', "ConnectIfc::changeHttpRequestType", rc);
            data.setResponseType(RESPONSE_FAILED);
        } else {
            data.setResponseType(RESPONSE_HOST_UNREACHABLE);
        }
        break;
    case CTRANSPORT_ERROR_PEER_CERT:
    case CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED:
    case CTRANSPORT_ERROR_CERTIFICATE_SECURITY_THREAT_DETECTED:
    case CTRANSPORT_ERROR_NSS_INIT_FAILED:
    case CTRANSPORT_ERROR_NO_CERT_STORE:
    case CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED_WITH_ALWAYS_ON:
    case CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED_WITH_SBL:
    case CTRANSPORT_ERROR_VERIFY_CERT_PIN_CHECK_FAILED:
        data.setResponseType(RESPONSE_SERVER_CERT_ERROR);
        break;
    case CTRANSPORT_ERROR_NON_FIPS_SERVER_CERT: {
        data.setResponseType(RESPONSE_SERVER_CERT_ERROR);
        std::string text;
        // Each FIPS reason of the transport's confirm-reason mask on its own line; a mask of 0 is
        // used without a transport.
        for (const std::string& reason :
             CCertStore::GetFIPSReasonStrings(m_transport ? m_transport->getCertConfirmReasons() : 0))
            text += reason + "\n";
        // Returns before the general status text, so the reason list stays as the last error.
        data.setLastError(text.c_str(), GLOBAL_ERROR_UNKNOWN, false);
        return result;
    }
    case CTRANSPORT_ERROR_PEER_CERT_REJECTED:
        data.setResponseType(static_cast<ResponseType>(18));
        break;
    case CTRANSPORT_ERROR_SSL_HANDSHAKE:
        data.setResponseType(static_cast<ResponseType>(30));
        break;
    case CTRANSPORT_ERROR_USER_CERT_PASSWORD:
        data.setResponseType(RESPONSE_REQUEST_CLIENT_CERT_PIN);
        break;
    case CTRANSPORT_ERROR_USER_CERT_SIGNHASH:
        data.setResponseType(static_cast<ResponseType>(31));
        break;
    default:
        data.setResponseType(RESPONSE_FAILED);
        break;
    }
    data.setLastError(TranslateStatusCode(result), result, false);
    return result;
}

// ---------------------------------------------------------------------------------------------
// Later exchanges

long ConnectIfc::send(ConnectIfcData& data)
{
    data.setResponseType(RESPONSE_FAILED);
    unsigned int receiveLimitS = DEFAULT_RECEIVE_LIMIT_S;
    long rc = 0;
    // Requires state 1 or 2; the chain stops at the first failure and rc carries it to
    // classifySendFailure.
    if (m_connectionState != 1 && m_connectionState != 2) {
        rc = CONNECTIFC_ERROR_NOT_CONNECTED;
        VX_LOG_RC('E', "ConnectIfc::send", rc);
    } else if (!m_transport) {
        rc = CONNECTIFC_ERROR_NOT_INITIALIZED;
    } else if ((rc = initTransportData(data, receiveLimitS)) != 0) {
        VX_LOG_RC('E', "ConnectIfc::initTransportData", rc);
    } else if (hasCookie(COOKIE_SESSION) && m_transport->GetHost() != data.getHost()) {
        rc = CONNECTIFC_ERROR_HOST_CHANGED;
    } else if (data.hasHXTToken() && !data.isHXTTokenVerified()) {
        VX_LOG_INFO("Validating HXT Token.");
        rc = checkHXTTokenValidity(data);
        if (rc == 0 && data.isHXTTokenVerified()) {
            VX_LOG_INFO("HXT Token validated successfully.");
        } else {
            VX_LOG_RC_MSG('E', "ConnectIfc::checkHXTTokenValidity", rc, "HXT Token Validation failed.");
            data.clearHXTData();
            rc = CONNECTIFC_ERROR_HXT_TOKEN_INVALID;
        }
    }
    if (rc == 0) {
        std::string request = getRequestString(data, "&", 1);
        rc = sendRequest(data, data.getURL(), static_cast<int>(receiveLimitS), true, data.getOpcode() == OPERATION_GET,
                         request);
        Wipe(request);
        if (rc != 0) VX_LOG_RC('E', "ConnectIfc::sendRequest", rc);
    }
    if (rc == 0 && (rc = handleRedirects(data)) != 0) VX_LOG_RC('E', "ConnectIfc::handleRedirects", rc);
    if (rc == 0) {
        // No request body stays behind in the transport.
        rc = m_transport->SetUseHttpGet(true);
        // Runs only if the method switch succeeded; either failure is logged with the same name.
        if (rc == 0) rc = m_transport->SetRequestString("");
        if (rc != 0) VX_LOG_RC('E', "CTransport::setRequestString", rc);
    }
    if (rc != 0) {
        classifySendFailure(data, rc);
        return rc;
    }
    std::string failed;
    // As in connectSteps, "1" asks for a client certificate before applySuccessRules decides the
    // final type.
    if (getCookie(COOKIE_CLIENT_CERT_AUTH_FAILED, failed) && failed == "1")
        data.setResponseType(RESPONSE_REQUEST_CLIENT_CERT);
    data.setURL(m_transport->GetPeerURL());
    applySuccessRules(data, true);
    data.setLastError(nullptr, 0, false);
    return 0;
}

void ConnectIfc::classifySendFailure(ConnectIfcData& data, long result)
{
    switch (result) {
    case CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT:
        return;
    case CONNECTIFC_ERROR_HXT_TOKEN_INVALID:
        data.setResponseType(RESPONSE_HXT_FAILED);
        break;
    case CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED:
        data.setResponseType(RESPONSE_INTERNAL_ERROR);
        break;
    case CTRANSPORT_ERROR_HOST_RESOLUTION:
    case CTRANSPORT_ERROR_CONNECT_FAILED:
    case CTRANSPORT_ERROR_TIMEOUT:
        data.setResponseType(RESPONSE_HOST_UNREACHABLE);
        break;
    case CTRANSPORT_ERROR_PEER_CERT:
        // Only logged: the record keeps RESPONSE_FAILED, which send set first.
        VX_LOG_RC_MSG('W', "ConnectIfc::send", result, "Unable to validate Server certificate.");
        break;
    case CTRANSPORT_ERROR_SSL_HANDSHAKE:
        data.setResponseType(static_cast<ResponseType>(30));
        break;
    case CTRANSPORT_ERROR_USER_CERT_SIGNHASH:
        data.setResponseType(static_cast<ResponseType>(31));
        break;
    default:
        break;
    }
    // A failed send leaves no response text or content type from an earlier reply.
    data.clearResponseString();
    data.setContentType(CONTENT_UNKNOWN);
    data.setLastError(TranslateStatusCode(result), result, false);
}

// ---------------------------------------------------------------------------------------------
// Status texts, content type, base URLs

const char* ConnectIfc::TranslateStatusCode(long code)
{
    // 0 has no text; every non-zero code is logged with its text, including codes whose row has a
    // null text.
    if (code == 0) return nullptr;
    const char* text = TEXT_GENERAL;
    for (const StatusText& row : STATUS_TEXTS) {
        if (row.code != code) continue;
        if (row.text == nullptr) return nullptr;
        text = row.text;
        break;
    }
    CAppLog::LogReturnCode(__func__, __FILE__, __LINE__, 'E', "TranslateStatusCode", static_cast<unsigned int>(code),
                           nullptr, "%s", text);
    return text;
}

void ConnectIfc::convertContentTypeToXML(ConnectIfcData& data)
{
    if (!m_transport) return;
    const CHttpHeaderResponse& header = m_transport->GetResponseHeader();
    // HTML, XML and plain text replies are all treated as XML content.
    if (header.isContentTypeHTML() || header.isContentTypeXML() || header.isContentTypePLAINTEXT()) {
        data.setContentType(CONTENT_XML);
    } else if (header.isContentTypePKCS12()) {
        unsigned int length = 0;
        const unsigned char* body = m_transport->GetResponseData(length);
        data.setContentType(CONTENT_PKCS12);
        // A PKCS12 reply is stored as a blob; a null body stores length 0.
        data.setResponseBlob(body, body == nullptr ? 0 : length);
    }
}

std::string ConnectIfc::getBaseURL(ConnectIfcData& data, int offset, bool addSlot)
{
    // A set aggregate flag takes the base from the aggregate configuration; otherwise from the
    // config cookie, where offset and addSlot apply.
    return data.getAggAuthFlag().empty() ? getBaseURLFromCfgCookie(data, offset, addSlot) : getBaseURLFromAggConfig(data);
}

std::string ConnectIfc::getBaseURLFromAggConfig(ConnectIfcData& data)
{
    const std::string& uri = data.getBasePackageUri();
    // The stored URI gains a trailing slash, e.g. /CACHE/pkg becomes /CACHE/pkg/, and the record
    // keeps the changed value.
    if (!uri.empty() && uri.back() != '/') data.setBasePackageUri(uri + "/");
    return GatewayURL(data, data.getBasePackageUri());
}

std::string ConnectIfc::getBaseURLFromCfgCookie(const ConnectIfcData& data, int offset, bool addSlot)
{
    // Without config cookie or host there is no base; callers treat empty as not found.
    if (!data.hasConfigCookie() || !data.hasHost()) return std::string();
    const std::string& cookie = data.getConfigCookie();
    std::string base;
    std::string slot;
    bool haveBase = false;
    bool haveSlot = false;
    std::size_t start = 0;
    // Tokens are split on '&'; the scan stops once both a base and a slot were found, so the first
    // valid one of each wins.
    while (start <= cookie.size() && !(haveBase && haveSlot)) {
        std::size_t end = cookie.find('&', start);
        if (end == std::string::npos) end = cookie.size();
        const std::string token = cookie.substr(start, end - start);
        start = end + 1;
        const bool isBase = StartsWith(token, "bu:");
        if (!isBase && !StartsWith(token, "iu:")) continue;
        // Both prefixes are three bytes with ':' at index 2, so the value starts after it.
        std::string value = token.substr(token.find(':') + 1);
        TrimSlashes(value);
        // The cookie is the gateway's text: a base holding a control character, a blank or a
        // byte past ASCII cannot be part of a URL and is not taken.
        const bool plain = std::all_of(value.begin(), value.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte > 0x20 && byte < 0x7f;
        });
        // The base must be a path starting with '/'; a full URL or relative text is skipped.
        if (isBase && plain && !value.empty() && value[0] == '/') {
            base = value;
            haveBase = true;
        } else if (!isBase && value.size() == 1 && value[0] >= '0' && value[0] <= '9') {
            slot = value;
            haveSlot = true;
        }
    }
    std::string location = base;
    if (addSlot && haveSlot) {
        // Example: cookie bu:/CACHE/pkg/&iu:1 with offset 2 gives location /CACHE/pkg/3.
        std::string number = std::to_string(static_cast<long long>(slot[0] - '0') + offset);
        // Cut to four characters so a large offset cannot grow the path without bound.
        if (number.size() > 4) number.resize(4);
        location += "/" + number;
    }
    return GatewayURL(data, location);
}

int ConnectIfc::GetPackageSlot(std::string path)
{
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return 0;
    path.resize(slash);
    if (path.empty()) return 0;
    slash = path.rfind('/');
    if (slash == std::string::npos) return 0;
    path = path.substr(slash + 1);
    // atoi's reading, bounded: a number past the int range gives 0 rather than overflowing.
    long long value = 0;
    std::size_t i = 0;
    while (i < path.size() && (path[i] == ' ' || path[i] == '\t')) ++i;
    bool negative = false;
    // One sign is read after leading blanks; parsing stops at the first non-digit, so "3a" gives 3
    // and "a3" gives 0.
    if (i < path.size() && (path[i] == '+' || path[i] == '-')) negative = path[i++] == '-';
    for (; i < path.size() && path[i] >= '0' && path[i] <= '9'; ++i) {
        value = value * 10 + (path[i] - '0');
        // Checked after each digit, so a negative number below -INT_MAX also gives 0.
        if (value > INT_MAX) return 0;
    }
    return static_cast<int>(negative ? -value : value);
}

void ConnectIfc::TrimWhiteSpace(std::string& text)
{
    // In place: the text is a cookie token.
    SecureString<std::string>::Trim(text, " \r");
}

// Removes every trailing slash: "/a//" becomes "/a" and "/" becomes empty.
void ConnectIfc::TrimSlashes(std::string& text)
{
    while (!text.empty() && text.back() == '/') text.pop_back();
}

// ---------------------------------------------------------------------------------------------
// Logout, HTTPS policy, the agent's pre-tunnel answer

long ConnectIfc::logoutSteps(ConnectIfcData& data)
{
    // Logout needs a transport on the record's host and the config cookie, checked in this order.
    if (!m_transport) return CONNECTIFC_ERROR_NOT_INITIALIZED;
    if (!data.hasHost()) return CONNECTIFC_ERROR_HOST_NOT_SPECIFIED;
    if (m_transport->GetHost() != data.getHost()) return CONNECTIFC_ERROR_HOST_CHANGED;
    if (!data.hasConfigCookie()) return CONNECTIFC_ERROR_NEED_CONFIG_COOKIE;
    // The config cookie name is joined to its value to form the Cookie header; the local copy is
    // wiped after the transport took it.
    std::string cookie = std::string(sm_cookieStrs[COOKIE_CONFIG]) + data.getConfigCookie();
    long rc = m_transport->AddRequestHeader("Cookie", cookie, false);
    Wipe(cookie);
    if (rc != 0) {
        VX_LOG_RC('E', "CTransport::addRequestHeader", rc);
        return rc;
    }
    // base URL without slot, plus /logout; GET, no body, no client certificate, 30 s.
    rc = sendRequest(data, getBaseURL(data, 0, false) + "/logout", DEFAULT_RECEIVE_LIMIT_S, false, true, "");
    // The cookie line goes whatever the request did, so no later request carries it.
    const long removed = m_transport->RemoveLastFromRequestHeader("Cookie");
    if (rc != 0) {
        VX_LOG_RC('E', "ConnectIfc::sendRequest", rc);
        return rc;
    }
    // A failed removal is reported only when the request itself succeeded.
    if (removed != 0) {
        VX_LOG_RC('E', "CTransport::removeLastFromRequestHeader", removed);
        return removed;
    }
    const CHttpHeaderResponse& reply = m_transport->GetResponseHeader();
    // At most one redirect is followed, resolved against the logout URL and sent as HTTPS with the
    // same settings.
    if (!reply.isRedirect() || reply.getLocation().empty()) return 0;
    bool ok = false;
    const URL target = Resolve(m_transport->GetPeerURL(), reply.getLocation(), ok);
    if (!ok) {
        VX_LOG_RC('E', "URL::setURL", CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED);
        return CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED;
    }
    data.setURL(target.getURL(URL::PROTOCOL_HTTPS));
    if (rc = sendRequest(data, data.getURL(), DEFAULT_RECEIVE_LIMIT_S, false, true, ""); rc != 0)
        VX_LOG_RC('E', "ConnectIfc::sendRequest", rc);
    return rc;
}

long ConnectIfc::requestLogout(ConnectIfcData& data)
{
    const long rc = logoutSteps(data);
    if (rc == 0) {
        data.setLastError(nullptr, 0, false);
        return 0;
    }
    data.setResponseType(RESPONSE_FAILED);
    data.setLastError(TranslateStatusCode(rc), rc, false);
    return rc;
}

void ConnectIfc::setHttpNotAllowed(bool notAllowed)
{
    m_httpNotAllowed = notAllowed;
    // Dropping the transport makes the methods that check it return
    // CONNECTIFC_ERROR_NOT_INITIALIZED; the posture poll and text downloads report
    // CONNECTIFC_ERROR_HTTPS_NOT_ALLOWED first.
    if (notAllowed) m_transport.reset();
}

long ConnectIfc::processNotifyAgentConnectResponse(bool connectContinue,
                                                   CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON reason,
                                                   const std::string& primary, const std::string& secondary,
                                                   const std::string& proxyString, const std::string& strapKey,
                                                   const std::string& strapDhKey, bool requiresProxy,
                                                   bool mightRequireProxy, bool determineProxy, ConnectIfcData& data)
{
    // The STRAP keys are stored first, so they are in place whether the agent continues or stops.
    data.setStrapPubKeys(strapKey, strapDhKey);
    VX_LOG_VERBOSE(CUST_LOG_VPN_STRAP, CUST_LOG_LEVEL_1, "Populating ConnectIfcData with public key: %s",
                   LogSafeText::Escape(strapKey).c_str());
    // Only when determineProxy: a proxy text is cached, or an empty one clears the cache and sets
    // an explicit None proxy.
    if (determineProxy) {
        if (!proxyString.empty()) {
            data.setCachedProxyString(proxyString);
        } else {
            data.clearCachedProxyString();
            data.setProxy(new ProxyIfc(ProxyType_None, false));
        }
        data.setProxyNotSupportedWithAlwaysOn(requiresProxy);
        data.setProxyMayBeRequired(mightRequireProxy);
    }
    // Continue only updates the addresses; its result is the method's.
    if (connectContinue) {
        const long rc = data.updateHostAddresses(primary, secondary);
        if (rc != 0) VX_LOG_RC('E', "ConnectIfcData::updateHostAddresses", rc);
        return rc;
    }
    const std::uint32_t code = static_cast<std::uint32_t>(reason);
    const bool viaProxy = (data.hasProxy() && data.getProxy()->getProxyType() != ProxyType_None) ||
                          !data.getCachedProxyString().empty();
    // Via a proxy over SSL, stop codes other than 1, 9 and 10 (internal error, no network, captive
    // portal by the table) are ignored and 0 returned.
    if (viaProxy && data.getProtocolType() == PROTOCOL_TYPE_SSL && code != 1 && code != 9 && code != 10) return 0;
    // 0 and codes above 13 are bad parameters; 13 is a plain denial with no row.
    if (code == 0 || code > 13) {
        if (code == 0) VX_LOG_ERROR("Invalid connect stop reason");
        return CONNECTIFC_ERROR_BAD_PARAMETER;
    }
    if (code == 13) return CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT;
    // Row index is code minus 1: code 2 gives the DNS row, code 12 the last row.
    const StopReasonRow& row = STOP_REASONS[code - 1];
    data.setResponseType(row.type);
    if (row.text != nullptr) {
        data.setLastError(row.text, GLOBAL_ERROR_UNKNOWN, false);
    } else {
        const std::string text = m_callback != nullptr ? m_callback->GetCaptivePortalDetectedMsg()
                                                       : std::string(CAPTIVE_PORTAL_DEFAULT_TEXT);
        // The captive-portal text is passed with true, unlike the fixed row texts.
        data.setLastError(text.c_str(), GLOBAL_ERROR_UNKNOWN, true);
    }
    // The response string names the type and the result is a denial, so the caller stops the
    // attempt.
    data.setResponseString(ConnectIfcData::GetResponseTypeString(row.type));
    return CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT;
}

// ---------------------------------------------------------------------------------------------
// Posture-scan token poll and bypass

#ifdef VX_TEST_SEAMS
void ConnectIfc::SetSleepForTest(void (*sleeper)(unsigned int ms)) { g_sleepForTest = sleeper; }
#endif

void ConnectIfc::sleepMs(unsigned int ms)
{
#ifdef VX_TEST_SEAMS
    if (g_sleepForTest != nullptr) {
        g_sleepForTest(ms);
        return;
    }
#endif
    // Blocks the calling thread for the whole delay.
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void ConnectIfc::removeCookieHeader()
{
    // Removes the last Cookie header; the posture methods call it on every path so their cookie
    // does not reach later requests.
    if (m_transport) (void)m_transport->RemoveLastFromRequestHeader("Cookie");
}

long ConnectIfc::addPostureCookie(const ConnectIfcData& data)
{
    // Without a token there is no cookie to send and the caller gets
    // CONNECTIFC_ERROR_NEED_HXT_DATA.
    if (!data.hasHXTToken()) return CONNECTIFC_ERROR_NEED_HXT_DATA;
    std::string cookie = std::string(POSTURE_COOKIE) + data.getHXTToken();
    const long rc = m_transport->AddRequestHeader("Cookie", cookie, false);
    Wipe(cookie);
    if (rc != 0) VX_LOG_RC('E', "CTransport::addRequestHeader", rc);
    return rc;
}

// The gateway-named URL as the posture cookie may be sent to it: over HTTPS, and only on the
// record's host (CONNECTIFC_ERROR_HOST_CHANGED otherwise). A path stays on the current host.
static long PostureTarget(const ConnectIfcData& data, const std::string& named, std::string& target)
{
    // A path starting with '/' is kept as it is and goes to the transport's current host.
    if (!named.empty() && named[0] == '/') {
        target = named;
        return 0;
    }
    URL url;
    // A full URL must parse and name the record's host; its result is forced to HTTPS.
    if (url.setURL(named) != 0 || url.getHost() != data.getHost()) {
        VX_LOG_RC_MSG('E', "ConnectIfc::PostureTarget", CONNECTIFC_ERROR_HOST_CHANGED, "%s",
                      URL::LoggableText(named).c_str());
        return CONNECTIFC_ERROR_HOST_CHANGED;
    }
    target = url.getURL(URL::PROTOCOL_HTTPS);
    return 0;
}

long ConnectIfc::pollPreconditions(ConnectIfcData& data)
{
    if (!m_transport) return CONNECTIFC_ERROR_NOT_INITIALIZED;
    // State 2 (config cookie held) refuses the poll, which belongs before authentication
    // completes.
    if (m_connectionState == 2) return CONNECTIFC_ERROR_STATE_NOT_AUTHENTICATED;
    if (!data.hasHost()) return CONNECTIFC_ERROR_HOST_NOT_SPECIFIED;
    if (!data.hasHXTToken()) return CONNECTIFC_ERROR_NEED_HXT_DATA;
    if (m_transport->GetHost() != data.getHost()) return CONNECTIFC_ERROR_HOST_CHANGED;
    std::string waitUrl;
    if (const long rc = PostureTarget(data, data.getHXTWaitUrl(), waitUrl); rc != 0) return rc;
    // The transport is aimed at the wait URL; pollLoop aims it back at the record's URL when it
    // ends.
    if (const long rc = m_transport->SetPeerURL(waitUrl, true); rc != 0) return rc;
    // Non-persistent copies for the poll requests, next to the persistent header.
    if (const long rc = m_transport->AddRequestHeader("X-Pelorin-Version", "1", false); rc != 0) return rc;
    if (!data.getAggAuthFlag().empty()) {
        if (const long rc = m_transport->AddRequestHeader("X-Aggregate-Auth", data.getAggAuthFlag(), false); rc != 0)
            return rc;
    }
    if (const long rc = addPostureCookie(data); rc != 0) return rc;
    // 30 s for connect, send and receive; per the transport, the total limit becomes connect plus
    // receive, 60 s.
    if (const long rc = m_transport->SetConnectTimeout(30); rc != 0) {
        VX_LOG_RC('E', "CTransport::SetConnectTimeout", rc);
        return rc;
    }
    if (const long rc = m_transport->SetSendTimeout(30); rc != 0) {
        VX_LOG_RC('E', "CTransport::SetSendTimeout", rc);
        return rc;
    }
    if (const long rc = m_transport->SetReceiveTimeout(30); rc != 0) {
        VX_LOG_RC('E', "CTransport::SetReceiveTimeout", rc);
        return rc;
    }
    return 0;
}

long ConnectIfc::pollLoop(ConnectIfcData& data, unsigned int stateIndex, bool& timedOut)
{
    (void)data.setOpcode(OPERATION_GET);
    m_pollInProgress = true;
    VX_LOG_INFO("Waiting for HXT token validity result.");
    const bool useApi = data.getUseHxtApi();
    std::uint64_t rounds = 0;
    long result = 0;
    bool verified = false;
    for (;;) {
        if (useApi) {
            if (!data.isHxtApiInitialized()) {
                VX_LOG_ERROR("HXT isn't loaded. Setting token to invalid.");
                m_pollInProgress = false;
                return CONNECTIFC_ERROR_HXT_TOKEN_INVALID;
            }
            // A new state of 0, 1 or 2 resets the round count, so each state gets its full limit
            // from the table.
            const unsigned int state = data.getHXTApiState();
            if (state != stateIndex && state <= 2) {
                stateIndex = state;
                rounds = 0;
            }
        }
        const std::uint64_t limitS = sm_HXTApiStateTimeoutValues[stateIndex] / 1000;
        bool leave = false;
        // Requests are sent only without the API, or in API state 2; in the other states the loop
        // just waits.
        if (!useApi || stateIndex == 2) {
            populateStrapHeader(data.getStrapPubKey(), data.getStrapDHPubKey());
            if (const long rc = m_transport->SendRequest(); rc != 0) {
                VX_LOG_RC('E', "CTransport::SendRequest", rc);
                result = rc;
                // The owner gave the attempt up: polling again would only wait in vain.
                if (rc == CTRANSPORT_ERROR_USER_CANCELED) break;
                // A failed send waits 5 s and counts 5 rounds, so the limit still roughly tracks
                // seconds.
                sleepMs(5000);
                rounds += 4;
                if (++rounds >= limitS) break;
                continue;
            }
            result = 0;
            std::string failed;
            if (getCookie(COOKIE_CLIENT_CERT_AUTH_FAILED, failed) && failed == "1")
                data.setResponseType(RESPONSE_REQUEST_CLIENT_CERT);
            const CHttpHeaderResponse& reply = m_transport->GetResponseHeader();
            // A redirect-found reply means the token is valid; the location is kept only when on
            // the record's host.
            if (reply.isRedirectFound()) {
                data.setHXTTokenVerified();
                verified = true;
                data.setResponseType(RESPONSE_HXT_TOKEN_VALID);
                data.setURL(m_transport->GetPeerURL());
                bool ok = false;
                const URL location = Resolve(m_transport->GetPeerURL(), reply.getLocation(), ok);
                if (ok && location.getHost() == data.getHost()) data.setLocation(location.getLocation());
                leave = true;
            }
        }
        // Without the API, a signalled event that has not fired before ends the loop with
        // RESPONSE_HXT_EVENT_FIRED; WaitEvent with 0 only polls.
        if (!leave && !useApi && data.getHXTEvent() != nullptr && !data.hasHXTEventFired() &&
            data.getHXTEvent()->WaitEvent(0, false) == 0) {
            data.setHXTEventFired();
            data.setResponseType(RESPONSE_HXT_EVENT_FIRED);
            result = 0;
            leave = true;
        }
        if (leave) break;
        // One second per round: index 3 gives 540 rounds, about nine minutes plus the request
        // time.
        sleepMs(1000);
        if (++rounds >= limitS) break;
    }
    VX_LOG_INFO("HXT token validity check completed.");
    m_pollInProgress = false;
    const std::uint64_t limitS = sm_HXTApiStateTimeoutValues[stateIndex] / 1000;
    // A time-out is reported when the count stopped at the state's limit without verification.
    if (!verified && rounds == limitS) {
        timedOut = true;
        return CONNECTIFC_ERROR_HXT_TOKEN_INVALID;
    }
    (void)m_transport->SetPeerURL(data.getURL(), true);
    // A failed last send is returned, unless a later round succeeded.
    if (result != 0) return result;
    VX_LOG_INFO(verified ? "HXT Token is now valid" : "HXT Event Fired");
    return 0;
}

long ConnectIfc::checkHXTTokenValidity(ConnectIfcData& data)
{
    VX_LOG_INFO("Checking HXT token for validity.");
    const bool useApi = data.getUseHxtApi();
    // Without the API index 3 is used; API states past 3 are clamped.
    unsigned int stateIndex = useApi ? data.getHXTApiState() : 3;
    if (stateIndex > 3) stateIndex = 3;
    const Operation savedOperation = data.getOpcode();
    // With the API and no prompt shown yet (unless verify-only), the check returns 0 at once so
    // the prompts show while the scan runs.
    if (useApi && !data.getUserPromptDisplayed() && data.getVerifyHXTTokenOnly() == 0) {
        VX_LOG_INFO("Displaying user credential prompts while the HXT scan is running.");
        return 0;
    }
    data.setResponseType(RESPONSE_FAILED);
    // After setHttpNotAllowed the poll is refused before the transport is touched.
    if (m_httpNotAllowed) return CONNECTIFC_ERROR_HTTPS_NOT_ALLOWED;
    long rc = pollPreconditions(data);
    bool timedOut = false;
    if (rc == 0) rc = pollLoop(data, stateIndex, timedOut);
    // Cookie header and opcode are restored whether the poll ran, failed early or succeeded.
    removeCookieHeader();
    (void)data.setOpcode(savedOperation);
    data.setLastError(TranslateStatusCode(rc), rc, false);
    return rc;
}

long ConnectIfc::bypassSteps(ConnectIfcData& data)
{
    if (!m_transport) return CONNECTIFC_ERROR_NOT_INITIALIZED;
    const ConnectProtocolType protocol = data.getProtocolType();
    // IPsec needs state 0, SSL state 1.
    if ((protocol == PROTOCOL_TYPE_IPSEC && m_connectionState != 0) ||
        (protocol == PROTOCOL_TYPE_SSL && m_connectionState != 1))
        return CONNECTIFC_ERROR_NOT_CONNECTED;
    if (!data.hasHost()) return CONNECTIFC_ERROR_HOST_NOT_SPECIFIED;
    // For IPsec the transport is aimed at the record's URL and address first, as initTransportData
    // does.
    if (protocol == PROTOCOL_TYPE_IPSEC) {
        if (const long rc = m_transport->SetPeerURL(data.getURL(), true); rc != 0) return rc;
        m_transport->CachePeerURLAsOrigURL();
        if (!selectedAddress(data).isZero()) m_transport->SetPeerAddress(selectedAddress(data));
    }
    if (m_transport->GetHost() != data.getHost()) return CONNECTIFC_ERROR_HOST_CHANGED;
    if (const long rc = m_transport->SetUseHttpGet(false); rc != 0) {
        VX_LOG_RC('E', "CTransport::setUseHttpGet", rc);
        return rc;
    }
    // The body is the raw credentials, one name=value per line.
    std::string body = getRequestStringFromCredentials(data, "\n", 0);
    const long set = m_transport->SetRequestString(body);
    Wipe(body);
    if (set != 0) return set;
    // Checked after the body is set; a missing token leaves that body in the transport.
    if (!data.hasHXTToken()) return CONNECTIFC_ERROR_NEED_HXT_DATA;
    if (const long rc = m_transport->SetPeerURL(BYPASS_PATH, true); rc != 0) return rc;
    if (const long rc = addPostureCookie(data); rc != 0) return rc;
    // No client certificate is offered for the bypass request.
    m_transport->SetClientCert(nullptr);
    populateStrapHeader(data.getStrapPubKey(), data.getStrapDHPubKey());
    if (const long rc = m_transport->SendRequest(); rc != 0) {
        VX_LOG_RC('E', "CTransport::SendRequest", rc);
        data.setResponseType(RESPONSE_HOST_UNREACHABLE);
        return rc;
    }
    // Only a 200 reply counts; a reply with any other status gives CONNECTIFC_ERROR_UNEXPECTED.
    if (m_transport->GetResponseHeader().isOk()) {
        data.setResponseType(RESPONSE_HXT_BYPASS_SUCCESS);
        VX_LOG_INFO("HXT bypassed");
        return 0;
    }
    data.setResponseType(RESPONSE_HOST_UNREACHABLE);
    return CONNECTIFC_ERROR_UNEXPECTED;
}

long ConnectIfc::doHXTBypass(ConnectIfcData& data)
{
    data.setResponseType(RESPONSE_FAILED);
    const long rc = bypassSteps(data);
    removeCookieHeader();
    data.setLastError(TranslateStatusCode(rc), rc, false);
    return rc;
}

// ---------------------------------------------------------------------------------------------
// Downloads

long ConnectIfc::finishDownload(ConnectIfcData& data, long result)
{
    // TranslateStatusCode(0) is null, so success clears the last error text.
    data.setLastError(TranslateStatusCode(result), result, false);
    return result;
}

long ConnectIfc::packageSearch(ConnectIfcData& data, std::string& packageURL)
{
    packageURL.clear();
    if (!m_transport) return CONNECTIFC_ERROR_UNKNOWN;
    // Package search needs state 2 (config cookie held).
    if (m_connectionState != 2) return CONNECTIFC_ERROR_STATE_NOT_AUTHENTICATED;
    if (!data.hasHost()) return CONNECTIFC_ERROR_HOST_NOT_SPECIFIED;
    if (hasCookie(COOKIE_SESSION) && m_transport->GetHost() != data.getHost()) return CONNECTIFC_ERROR_HOST_CHANGED;
    // With aggregate auth but no base URI the search ends at once with 0 and an empty URL, which
    // callers report as not found.
    if (!data.getAggAuthFlag().empty() && data.getBasePackageUri().empty()) return 0;
    if (const long rc = m_transport->SetUseHttpGet(true); rc != 0) {
        VX_LOG_RC('E', "CTransport::setUseHttpGet", rc);
        return rc;
    }
    if (const long rc = m_transport->SetRequestString(""); rc != 0) {
        VX_LOG_RC('E', "CTransport::setRequestString", rc);
        return rc;
    }
    if (data.hasProxy()) {
        const bool direct = data.getProxy()->getProxyType() == ProxyType_None;
        const long rc = direct ? m_transport->SetNoProxy() : m_transport->SetProxy(data.getProxy());
        if (rc != 0) {
            VX_LOG_RC('E', direct ? "CTransport::setNoProxy" : "CTransport::setProxy", rc);
            return rc;
        }
    }
    // No client certificate is offered during the search.
    m_transport->SetClientCert(nullptr);

    long lastCode = 0;
    std::list<std::string> seen;
    int offset = 0;
    // Bounded: a base URL seen before, or too many offsets, ends the search without a package.
    for (int tries = 0; tries < MAX_PACKAGE_OFFSETS; ++tries) {
        const std::string base = getBaseURL(data, offset, true);
        if (base.empty()) return lastCode;
        for (const std::string& earlier : seen)
            if (earlier == base) return lastCode;
        seen.push_back(base);

        (void)m_transport->SetPeerURL(base + "/index.html", true);
        if (isDirect(data)) {
            const CIPAddr& address = selectedAddress(data);
            if (address.isZero()) return CONNECTIFC_ERROR_NO_PEER_IP_ADDRESS_IN_CONNECTION_DATA;
            m_transport->SetPeerAddress(address);
        }
        // The session cookie goes with each base request; a failure is only a warning.
        if (const long rc = m_transport->SetQelvixCookie(data.getAuthCookie().str()); rc != 0)
            VX_LOG_RC('W', "CTransport::setQelvixCookie", rc);
        populateStrapHeader(data.getStrapPubKey(), data.getStrapDHPubKey());
        if (const long rc = m_transport->SendRequest(); rc != 0) {
            VX_LOG_RC('E', "CTransport::SendRequest", rc);
            return rc;
        }
        const CHttpHeaderResponse& first = m_transport->GetResponseHeader();
        // A redirect is followed only when its location is exactly the base for slot-1; the next
        // round then asks that base.
        if (first.isRedirect()) {
            VX_LOG_WARNING("Redirect encountered after authentication. This indicates the secure gateway did not "
                           "receive a valid credential.\nCheck the security settings in Internet Explorer; they may "
                           "be set too high.");
            const std::string location = first.getLocation();
            const int slot = GetPackageSlot(location);
            if (slot <= 0 || location != getBaseURL(data, slot - 1, true) + "/index.html") return 0;
            offset = slot - 1;
            continue;
        }
        (void)m_transport->SetPeerURL(base + "/" + PACKAGE_PROBE, true);
        populateStrapHeader(data.getStrapPubKey(), data.getStrapDHPubKey());
        const long rc = m_transport->SendRequest();
        const CHttpHeaderResponse& second = m_transport->GetResponseHeader();
        // A 404 on the probe moves to the next slot and keeps the code in case the search ends
        // without a package.
        if (rc == CTRANSPORT_ERROR_HTTP_RETURNED_ERROR && second.isNotFound()) {
            lastCode = rc;
            ++offset;
            continue;
        }
        if (rc != 0) {
            VX_LOG_RC('E', "CTransport::SendRequest", rc);
            return rc;
        }
        // A redirect on the probe, or any non-OK status, ends the search with 0 and no URL.
        if (second.isRedirect()) return 0;
        if (!second.isOk()) {
            VX_LOG_WARNING("Unexpected status %s while locating the package",
                           LogSafeText::Escape(second.getResponseCode()).c_str());
            return 0;
        }
        (void)m_transport->SetPeerURL(base, true);
        packageURL = m_transport->GetPeerURL();
        return 0;
    }
    return lastCode;
}

std::string ConnectIfc::getPackageURL(ConnectIfcData& data)
{
    std::string packageURL;
    const long rc = packageSearch(data, packageURL);
    data.setLastError(TranslateStatusCode(rc), rc, false);
    return packageURL;
}

long ConnectIfc::downloadPreconditions(ConnectIfcData& data, bool toFile)
{
    // Only text downloads are refused after setHttpNotAllowed; a file download goes on to fail on
    // the missing transport.
    if (!toFile && m_httpNotAllowed) return CONNECTIFC_ERROR_HTTPS_NOT_ALLOWED;
    if (!m_transport) return CONNECTIFC_ERROR_NOT_INITIALIZED;
    if (m_connectionState != 2) return CONNECTIFC_ERROR_STATE_NOT_AUTHENTICATED;
    if (!data.hasHost()) return CONNECTIFC_ERROR_HOST_NOT_SPECIFIED;
    if (toFile && data.getDestFilePath().empty()) return CONNECTIFC_ERROR_FILE_NOT_SPECIFIED;
    // With aggregate auth the config cookie and host checks are skipped.
    if (!data.getAggAuthFlag().empty()) return 0;
    if (!data.hasConfigCookie()) return CONNECTIFC_ERROR_NEED_CONFIG_COOKIE;
    if (hasCookie(COOKIE_SESSION) && m_transport->GetHost() != data.getHost()) return CONNECTIFC_ERROR_HOST_CHANGED;
    return 0;
}

long ConnectIfc::getDownloader(ConnectIfcData& data)
{
    data.setResponseType(RESPONSE_FAILED);
    long rc = downloadPreconditions(data, true);
    if (rc != 0) return finishDownload(data, rc);
    const std::string packageURL = getPackageURL(data);
    if (packageURL.empty()) {
        VX_LOG_WARNING("ConnectIfc::getPackageURL() is empty, unable to locate downloader");
        return finishDownload(data, CONNECTIFC_ERROR_DOWNLOADER_NOT_FOUND);
    }
    VX_LOG_INFO("Downloader located");
    // The file must open before the request; the downloader is closed whatever the request
    // returned.
    if (!m_transport->SetFileDownloader(data.getDestFilePath()))
        return finishDownload(data, CONNECTIFC_ERROR_FILE_OPEN_FAILED);
    rc = sendRequest(data, packageURL + "/binaries/vozuvirivirad.sh", 180, false, true, "");
    m_transport->CloseFileDownloader();
    if (rc != 0) {
        VX_LOG_RC('E', "ConnectIfc::sendRequest", rc);
        return finishDownload(data, rc);
    }
    std::string failed;
    if (getCookie(COOKIE_CLIENT_CERT_AUTH_FAILED, failed) && failed == "1")
        data.setResponseType(RESPONSE_REQUEST_CLIENT_CERT);
    // A successful transfer with a non-OK status still fails the download.
    if (!m_transport->GetResponseHeader().isOk()) return finishDownload(data, CONNECTIFC_ERROR_FILE_DOWNLOAD_FAILED);
    data.setURL(packageURL + "/index.html");
    data.setResponseType(RESPONSE_DOWNLOADER_SUCCESS);
    VX_LOG_INFO("Downloader downloaded");
    return finishDownload(data, 0);
}

long ConnectIfc::fetchText(ConnectIfcData& data, const std::string& url, int receiveLimitS, bool needOk)
{
    if (const long rc = sendRequest(data, url, receiveLimitS, false, true, ""); rc != 0) {
        VX_LOG_RC('E', "ConnectIfc::sendRequest", rc);
        return rc;
    }
    if (needOk && !m_transport->GetResponseHeader().isOk()) return CONNECTIFC_ERROR_FILE_DOWNLOAD_FAILED;
    data.setResponseType(RESPONSE_UPDATE_FILE_SUCCESS);
    // Only a text reply is stored as the response string; convertContentTypeToXML then sets the
    // content type.
    if (m_transport->GetResponseHeader().isContentTypeText()) data.setResponseString(BodyText(*m_transport));
    convertContentTypeToXML(data);
    return 0;
}

long ConnectIfc::getUpdateFileContent(ConnectIfcData& data)
{
    data.setResponseType(RESPONSE_FAILED);
    long rc = downloadPreconditions(data, false);
    if (rc != 0) return finishDownload(data, rc);
    const std::string packageURL = getPackageURL(data);
    if (packageURL.empty()) {
        VX_LOG_WARNING("Unable to locate Update file");
        return finishDownload(data, CONNECTIFC_ERROR_UPDATEFILE_NOT_FOUND);
    }
    VX_LOG_INFO("Update file located");
    // 8 s receive limit; any status is accepted (needOk false).
    rc = fetchText(data, packageURL + "/binaries/" + "update.txt", 8, false);
    if (rc == 0) {
        data.setURL(packageURL + "/index.html");
        data.setResponseType(RESPONSE_UPDATE_FILE_SUCCESS);
    }
    return finishDownload(data, rc);
}

long ConnectIfc::getHXTUpdateFileContent(ConnectIfcData& data)
{
    long rc = !m_transport ? CONNECTIFC_ERROR_NOT_INITIALIZED
              : !data.hasHost() ? CONNECTIFC_ERROR_HOST_NOT_SPECIFIED
              : !data.hasHXTData() ? CONNECTIFC_ERROR_NEED_HXT_DATA
                                   : 0;
    // A transport on another host is re-aimed at the record's URL and group cookie rather than
    // refused.
    if (rc == 0 && m_transport->GetHost() != data.getHost()) {
        if ((rc = m_transport->SetPeerURL(data.getURL(), true)) != 0)
            VX_LOG_RC('E', "CTransport::setPeerURL", rc);
        else if (data.hasGroupURLCookie() && (rc = m_transport->SetGroupURLCookie(data.getGroupURLCookie())) != 0)
            VX_LOG_RC('E', "CTransport::setGroupURLCookie", rc);
    }
    std::string target;
    if (rc == 0) {
        std::string stub = data.getHXTStubUrl();
        const std::size_t slash = stub.rfind('/');
        // update.txt is fetched beside the stub: .../pravlet/stub.bin gives
        // .../pravlet/update.txt, checked against the record's host.
        if (stub.empty() || slash == std::string::npos) rc = CONNECTIFC_ERROR_NEED_HXT_DATA;
        else rc = PostureTarget(data, stub.substr(0, slash) + "/update.txt", target);
    }
    if (rc == 0) rc = addPostureCookie(data);
    if (rc == 0) {
        VX_LOG_INFO("HXT version file located");
        rc = fetchText(data, target, 8, false);
    }
    removeCookieHeader();
    return finishDownload(data, rc);
}

long ConnectIfc::getHxtDllFileContent(ConnectIfcData& data)
{
    long rc = !m_transport ? CONNECTIFC_ERROR_NOT_INITIALIZED
              : !data.hasHost() ? CONNECTIFC_ERROR_HOST_NOT_SPECIFIED
              : !data.hasHXTData() ? CONNECTIFC_ERROR_NEED_HXT_DATA
              : m_transport->GetHost() != data.getHost() ? CONNECTIFC_ERROR_HOST_CHANGED
                                                          : 0;
    if (rc == 0) rc = addPostureCookie(data);
    // A fixed path on the current host; 5 s limit and only an OK reply accepted.
    if (rc == 0) rc = fetchText(data, "/CACHE/pravlet/paths.txt", 5, true);
    removeCookieHeader();
    return finishDownload(data, rc);
}

long ConnectIfc::getHXTStub(ConnectIfcData& data)
{
    data.setResponseType(RESPONSE_FAILED);
    long rc = 0;
    const ConnectProtocolType protocol = data.getProtocolType();
    if (!m_transport)
        rc = CONNECTIFC_ERROR_NOT_INITIALIZED;
    else if ((protocol == PROTOCOL_TYPE_IPSEC && m_connectionState != 0) ||
             (protocol == PROTOCOL_TYPE_SSL && m_connectionState != 1))
        rc = CONNECTIFC_ERROR_STATE_NOT_AUTHENTICATED;
    else if (!data.hasHost())
        rc = CONNECTIFC_ERROR_HOST_NOT_SPECIFIED;
    else if (data.getDestFilePath().empty())
        rc = CONNECTIFC_ERROR_FILE_NOT_SPECIFIED;
    else if (!data.hasHXTData())
        rc = CONNECTIFC_ERROR_NEED_HXT_DATA;
    else if (m_transport->GetHost() != data.getHost())
        rc = CONNECTIFC_ERROR_HOST_CHANGED;
    std::string target;
    // An empty stub URL sets its own error text before being reported as missing HXT data.
    if (rc == 0 && data.getHXTStubUrl().empty()) {
        data.setHxtErrorText("Download of HXT stub library failed, HXT stub URL is empty.");
        rc = CONNECTIFC_ERROR_NEED_HXT_DATA;
    }
    if (rc == 0) rc = PostureTarget(data, data.getHXTStubUrl(), target);
    if (rc == 0) rc = addPostureCookie(data);
    if (rc == 0) {
        VX_LOG_INFO("HXT Stub located");
        if (!m_transport->SetFileDownloader(data.getDestFilePath())) {
            // The text is chosen by the status of the last reply received, not by the file that
            // failed to open.
            data.setHxtErrorText(m_transport->GetResponseHeader().isNotFound()
                                     ? "Compatible Posture Assessment package not found on the server. Please "
                                       "contact your network administrator."
                                     : "Download of Scoutra library failed, cannot update cache.");
            rc = CONNECTIFC_ERROR_FILE_OPEN_FAILED;
        } else {
            // 180 s limit; the downloader is closed before the result is examined.
            rc = sendRequest(data, target, 180, false, true, "");
            m_transport->CloseFileDownloader();
            if (rc != 0) VX_LOG_RC('E', "ConnectIfc::sendRequest", rc);
            if (rc == 0 && !m_transport->GetResponseHeader().isOk()) rc = CONNECTIFC_ERROR_FILE_DOWNLOAD_FAILED;
            if (rc != 0)
                data.setHxtErrorText("Unable to download HXT library. Please try again");
            else
                data.setResponseType(RESPONSE_HXT_STUB_SUCCESS);
        }
    }
    removeCookieHeader();
    return finishDownload(data, rc);
}
