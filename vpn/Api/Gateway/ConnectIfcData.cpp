// ConnectIfcData: the per-connection record: its fields, reset and copy, the gateway address
// rules, the posture-scan event, and the mapping into and out of the agent's message.
// Part of vpn/Api/Gateway.
#include "Gateway/ConnectIfcData.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <sstream>

#include "CHash.h"
#include "Public/CertObj.h"
#include "Conversion/lBase64.h"
#include "IPC/CCEvent.h"
#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "Gateway/ProxyIfc.h"
#include "Gateway/ReadTlvBytes.h"
#include "ResultCodes.h"
#include "TLV/CConnectIfcDataTLV.h"
#include "Gateway/xml/AggAuth.h"

// Process-wide lock shared by every ConnectIfcData instance; it guards the cert-auth timeout flag,
// the posture-scan API flags, state and texts, and the aggregate-auth request when cleared through
// clearAggAuthData, so these can be read and set from more than one thread.
CManualLock ConnectIfcData::sm_ConnectIfcDataLock;

namespace {

// Marker of the posture-scan token inside a '#'-separated host suffix; takeHXTToken compares the
// first 9 characters of each segment, which is this marker's exact length.
constexpr const char* HXT_TOKEN_MARKER = "hxttoken=";
// Mixed into the posture-scan event name; whatever signals the event knows it too.
constexpr const char* HXT_EVENT_GUID = "{6E1B9C3A-52D4-4F7E-A0B8-3C9D71E4F25A}";

// Indexed directly by ResponseType value, so each position must stay aligned with its enum value;
// nullptr slots are values with no text, which GetResponseTypeString reports as "undefined".
const char* const RESPONSE_TYPE_TEXTS[] = {
    "failed",
    "connected",
    "request client cert",
    "request client cert pin",
    "request proxy auth",
    "user authenticated",
    "downloader success",
    "update file success",
    "HXT stub success",
    "HXT failed",
    "HXT token valid",
    "HXT event fired",
    "HXT bypass success",
    "host unreachable",
    "server cert error",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "not supported by profile settings",
    "DNS resolution failed",
    "no acceptable source address available",
    "IPv6 connnection not supported",
    "no network connectivity",
    "internal error",
    "Captive Portal detected",
    "local proxy connection not allowed",
    "Waiting for the authentication.",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "connect already pending",
};

// Indexed by ContentType value in the same way: five texts for values 0 to 4.
const char* const CONTENT_TYPE_TEXTS[] = {"xml", "html", "pkcs12", "text", "unknown"};

// Clears the text through SecureString so a secret it held does not linger in memory.
void wipe(std::string& text) { SecureString<std::string>::Reset(text); }

// One gateway address from its text. CIPAddr also reads an IPv6 network with its prefix length
// ("2001:db8::/32"), which names no single host to connect to: that is refused as an invalid
// address.
long setHostAddress(CIPAddr& address, const std::string& text)
{
    // Any '/' is refused before parsing, so "2001:db8::/32" returns
    // IPADDR_ERROR_INVALID_IP_ADDRESS and updateHostAddresses maps it to
    // GLOBAL_ERROR_BAD_PARAMETER.
    if (text.find('/') != std::string::npos) return IPADDR_ERROR_INVALID_IP_ADDRESS;
    return address.setIPAddress(text.c_str());
}

// The address text of the wire: empty while the address is unset.
std::string addressText(CIPAddr& address)
{
    // A zero address counts as unset and is sent as empty text, which populateDataFromTlv reads
    // back as an address left unset.
    if (address.isZero()) return std::string();
    const char* text = address.getIPAddrStr();
    return text == nullptr ? std::string() : std::string(text);
}

}  // namespace

// Until setLastError is called, the last error code reads as GLOBAL_ERROR_UNEXPECTED rather than
// success.
ConnectIfcData::ConnectIfcData() : m_lastErrorCode(GLOBAL_ERROR_UNEXPECTED) {}

// Delegates to the default constructor first so every member has its default before copyFrom
// overwrites the ones it copies.
ConnectIfcData::ConnectIfcData(const ConnectIfcData& other) : ConnectIfcData() { copyFrom(other); }

ConnectIfcData& ConnectIfcData::operator=(const ConnectIfcData& other)
{
    if (this != &other) copyFrom(other);
    return *this;
}

// Credentials, the aggregate-auth request and both SSO session ids are wiped, and the posture-scan
// event is deleted only if this record created it.
ConnectIfcData::~ConnectIfcData()
{
    m_credentials.clear();
    clearAggAuthData();
    destroyOwnedEvent();
    wipe(m_ssoSessionId);
    wipe(m_ssoSessionIdBase64);
}

void ConnectIfcData::copyFrom(const ConnectIfcData& other)
{
    // Copies field by field; the proxy is cloned and the event pointer is shared without
    // ownership, so both records can be destroyed in any order.
    m_url = other.m_url;
    m_unparsedHost = other.m_unparsedHost;
    m_origUrl = other.m_origUrl;
    m_peerPrimary = other.m_peerPrimary;
    m_peerSecondary = other.m_peerSecondary;
    m_usePeerPrimary = other.m_usePeerPrimary;
    m_vpnTunnelScope = other.m_vpnTunnelScope;
    m_sgFriendlyHostName = other.m_sgFriendlyHostName;
    m_opcode = other.m_opcode;
    m_destFilePath = other.m_destFilePath;
    m_isSBL = other.m_isSBL;
    m_gui = other.m_gui;
    // Deep copy: each record owns its own ProxyIfc, so resetting or freeing one proxy never
    // touches the other record.
    m_proxy.reset(other.m_proxy ? new ProxyIfc(*other.m_proxy) : nullptr);
    m_cachedProxyString = other.m_cachedProxyString;
    m_proxyNotSupportedWithAlwaysOn = other.m_proxyNotSupportedWithAlwaysOn;
    m_proxyMayBeRequired = other.m_proxyMayBeRequired;
    m_strapPubKey = other.m_strapPubKey;
    m_strapDHPubKey = other.m_strapDHPubKey;
    m_authCookie = other.m_authCookie;
    m_configCookie = other.m_configCookie;
    m_groupURLCookie = other.m_groupURLCookie;
    m_responseString = other.m_responseString;
    m_responseBlob = other.m_responseBlob;
    m_contentType = other.m_contentType;
    m_responseType = other.m_responseType;
    m_lastConnectError = other.m_lastConnectError;
    m_connectMessageResult = other.m_connectMessageResult;
    m_pid = other.m_pid;
    m_agentResponseReceived = other.m_agentResponseReceived;
    m_resendRequest = other.m_resendRequest;
    // Goes through setAggAuthRequest so the previous request text is wiped before it is replaced.
    setAggAuthRequest(other.m_aggAuthRequest);
    m_aggAuthFlag = other.m_aggAuthFlag;
    m_credentials = other.m_credentials;
    m_serverCertThumbprint = other.m_serverCertThumbprint;
    m_clientAuthCert = other.m_clientAuthCert;
    m_clientCertThumbprint = other.m_clientCertThumbprint;
    m_certMatchPattern = other.m_certMatchPattern;
    m_enrollmentCAHref = other.m_enrollmentCAHref;
    m_useEnrollmentCA = other.m_useEnrollmentCA;
    m_hashAlgorithm = other.m_hashAlgorithm;
    m_hashAlgorithmText = other.m_hashAlgorithmText;
    m_multiCertRequestData = other.m_multiCertRequestData;
    m_hxtToken = other.m_hxtToken;
    m_hxtTicket = other.m_hxtTicket;
    m_hxtStubUrl = other.m_hxtStubUrl;
    m_hxtStartUrl = other.m_hxtStartUrl;
    m_hxtTokenVerified = other.m_hxtTokenVerified;
    m_processedHXTData = other.m_processedHXTData;
    m_verifyHXTTokenOnly = other.m_verifyHXTTokenOnly;
    // The copy refers to the event but never owns it: only the record that made it ends it.
    if (m_hxtEvent != other.m_hxtEvent) destroyOwnedEvent();
    m_hxtEvent = other.m_hxtEvent;
    // Ownership survives only when the same event was already held before the copy; a newly taken
    // pointer from other arrives unowned, because destroyOwnedEvent just cleared the flag.
    m_ownsHxtEvent = m_ownsHxtEvent && m_hxtEvent != nullptr;
}

void ConnectIfcData::reset()
{
    // Returns the record to its empty state; populateDataFromTlv relies on this so any attribute
    // missing from a message keeps these defaults.
    m_url.clear();
    m_unparsedHost.clear();
    m_peerPrimary = CIPAddr();
    m_peerSecondary = CIPAddr();
    m_usePeerPrimary = true;
    m_vpnTunnelScope = VPN_TUNNEL_SCOPE_UNDEFINED;
    m_protocolVersion = static_cast<ProtocolVersion>(0);
    m_sgFriendlyHostName.clear();
    m_opcode = OPERATION_GET;
    m_destFilePath.clear();
    m_availableVersion.clear();
    m_proxy.reset();
    m_cachedProxyString.clear();
    m_determineProxy = false;
    m_proxyNotSupportedWithAlwaysOn = false;
    m_proxyMayBeRequired = false;
    m_strapPubKey.clear();
    m_strapDHPubKey.clear();
    clearAuthCookie();
    m_configCookie.clear();
    m_groupURLCookie.clear();
    clearResponseString();
    clearResponseBlob();
    m_contentType = CONTENT_UNKNOWN;
    m_responseType = RESPONSE_FAILED;
    m_lastConnectError.clear();
    m_credentials.clear();
    m_certificatePinList.clear();
    m_clientAuthCertNeeded = false;
    m_certAuthHasFailed = false;
    // Uses the locked setter because other threads read this flag through isCertAuthTimedOut.
    setCertAuthTimedOut(false);
    m_certMatchPattern.clear();
    m_enrollmentCAHref.clear();
    m_multiCertAuthRequested = false;
    m_multiCertAuthRequired = false;
    m_authIdleTimeout = 0;
    clearHXTData();
    m_hxtTokenVerified = 0;
    m_processedHXTData = 0;
    m_verifyHXTTokenOnly = 0;
    m_hxtEventFired = 0;
    // Frees the event only if this record created it; a borrowed pointer is only dropped.
    removeHXTEvent();
    {
        // The posture-scan flags and texts are shared with threads that use the locked accessors,
        // so they are reset under the same lock.
        std::lock_guard<CManualLock> guard(sm_ConnectIfcDataLock);
        m_useHxtApi = false;
        m_hxtApiState = 0;
        m_hxtErrorText = DEFAULT_SCAN_TEXT;
        m_scoutraText = DEFAULT_SCAN_TEXT;
    }
    m_userPromptDisplayed = false;
    clearSsoSessionId();
    clearSsoSessionIdBase64();
    m_ssoSessionIdHash.clear();
    m_ssoLoginUrl.clear();
    m_ssoLoginFinalUrl.clear();
    m_ssoTokenCookieName.clear();
    m_ssoErrorCookieName.clear();
}

std::string ConnectIfcData::GetResponseTypeString(ResponseType type)
{
    // Example: type 15 lands on a nullptr slot and gives "undefined"; type 33 gives "connect
    // already pending"; any type of 34 or more is out of range and also gives "undefined".
    constexpr std::size_t count = sizeof RESPONSE_TYPE_TEXTS / sizeof RESPONSE_TYPE_TEXTS[0];
    if (type >= count || RESPONSE_TYPE_TEXTS[type] == nullptr) return "undefined";
    return RESPONSE_TYPE_TEXTS[type];
}

std::string ConnectIfcData::GetContentTypeString(ContentType type)
{
    constexpr std::size_t count = sizeof CONTENT_TYPE_TEXTS / sizeof CONTENT_TYPE_TEXTS[0];
    // Five texts, so types 0 to 4 map to "xml" through "unknown" and anything higher gives
    // "undefined".
    return type < count ? CONTENT_TYPE_TEXTS[type] : "undefined";
}

// Splits off everything from the first '#' and returns the part before it; if a later segment
// starts with "hxttoken=", the rest of the text is stored as the token. Example:
// "host#a#hxttoken=ab#c" returns "host" and stores "ab#c".
std::string ConnectIfcData::takeHXTToken(const std::string& text)
{
    const std::size_t hash = text.find('#');
    // Without any '#' the text is returned whole and the stored token is left as it was.
    if (hash == std::string::npos) return text;
    std::size_t start = hash + 1;
    for (;;) {
        const std::size_t end = text.find('#', start);
        const std::string segment = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (segment.compare(0, 9, HXT_TOKEN_MARKER) == 0) {
            // The token runs to the end of the text: it may itself hold "#".
            m_hxtToken = text.substr(start + 9);
            break;
        }
        // No segment carried the marker: the token is left unchanged, but the suffix is still
        // removed from the returned text.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return text.substr(0, hash);
}

void ConnectIfcData::setHost(const std::string& host)
{
    // An empty host changes nothing, so the previous URL or unparsed host stays in place.
    if (host.empty()) return;
    const std::string hostPart = takeHXTToken(host);
    long rc = 0;
    URL parsed(rc, hostPart);
    // Text that URL cannot parse is kept verbatim in m_unparsedHost; getHost then returns it and
    // getProtocol reports PROTOCOL_NONE.
    if (rc != 0) {
        VX_LOG_ERROR("Failed to parse URL %s.", LogSafeText::Escape(URL::LoggableText(hostPart)).c_str());
        m_url.clear();
        m_unparsedHost = hostPart;
        return;
    }
    m_url = parsed;
    // A parsed URL replaces any earlier unparsed text so getHost reads from the URL again.
    m_unparsedHost.clear();
}

void ConnectIfcData::setURL(const std::string& url)
{
    if (url.empty()) return;
    const std::string urlPart = takeHXTToken(url);
    long rc = 0;
    // Unlike setHost, the parse result is not checked: whatever URL builds from the text is
    // stored, and the unparsed host is cleared.
    m_url = URL(rc, urlPart);
    m_unparsedHost.clear();
}

// The unparsed text, when present, wins over the URL, because setHost clears m_url when it keeps
// that text.
std::string ConnectIfcData::getHost() const { return m_unparsedHost.empty() ? m_url.getHost() : m_unparsedHost; }

URL::URL_PROTOCOL ConnectIfcData::getProtocol() const
{
    return m_unparsedHost.empty() ? m_url.getProtocol() : URL::PROTOCOL_NONE;
}

// HTTPS is passed as the protocol for URL to use when building the host text.
std::string ConnectIfcData::getHostURL() const { return m_url.getHostURL(URL::PROTOCOL_HTTPS); }

std::string ConnectIfcData::getURL() const { return m_url.getURL(URL::PROTOCOL_HTTPS); }

// Both addresses are cleared first, so a failed call never leaves a stale pair: a bad primary
// leaves both unset, and a bad secondary keeps the new primary with the secondary unset.
long ConnectIfcData::updateHostAddresses(const std::string& primary, const std::string& secondary)
{
    m_peerPrimary = CIPAddr();
    m_peerSecondary = CIPAddr();
    if (primary.empty()) {
        VX_LOG_ERROR("Primary IP address is not available.");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    CIPAddr address;
    // Invalid text, including a prefix such as "/32", becomes GLOBAL_ERROR_BAD_PARAMETER; any
    // other non-zero code from CIPAddr is logged and returned unchanged.
    long rc = setHostAddress(address, primary);
    if (rc == IPADDR_ERROR_INVALID_IP_ADDRESS) {
        VX_LOG_ERROR("Invalid primary address %s", LogSafeText::Escape(primary).c_str());
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    if (rc != 0) {
        VX_LOG_RC('E', "CIPAddr", rc);
        return rc;
    }
    m_peerPrimary = address;
    // The secondary address is optional: empty text succeeds with only the primary set.
    if (secondary.empty()) return 0;
    CIPAddr second;
    rc = setHostAddress(second, secondary);
    if (rc == IPADDR_ERROR_INVALID_IP_ADDRESS) {
        VX_LOG_ERROR("Invalid secondary address %s", LogSafeText::Escape(secondary).c_str());
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    if (rc != 0) {
        VX_LOG_RC('E', "CIPAddr::setIPAddress", rc);
        return rc;
    }
    m_peerSecondary = second;
    return 0;
}

bool ConnectIfcData::setOpcode(Operation operation)
{
    // Only GET and POST are accepted; any other value returns false and keeps the current
    // operation.
    if (operation != OPERATION_GET && operation != OPERATION_POST) return false;
    m_opcode = operation;
    return true;
}

// The record takes ownership of the pointer and frees any proxy it held before; passing nullptr
// just drops the current one.
void ConnectIfcData::setProxy(ProxyIfc* proxy) { m_proxy.reset(proxy); }

void ConnectIfcData::clearProxy() { m_proxy.reset(); }

void ConnectIfcData::setStrapPubKeys(const std::string& publicKey, const std::string& dhPublicKey)
{
    m_strapPubKey = publicKey;
    m_strapDHPubKey = dhPublicKey;
}

// Stored as a SecureString so the cookie can be wiped by clearAuthCookie and reset.
void ConnectIfcData::setAuthCookie(const std::string& cookie) { m_authCookie = SecureString<std::string>(cookie); }

void ConnectIfcData::clearAuthCookie() { SecureString<std::string>::Reset(m_authCookie); }

// The old text is wiped first. Empty text, a reply that starts with '<', or a response type other
// than RESPONSE_FAILED is stored as given.
void ConnectIfcData::setResponseString(const std::string& text)
{
    SecureString<std::string>::Reset(m_responseString);
    if (text.empty() || m_responseType != RESPONSE_FAILED || text[0] == '<') {
        m_responseString = SecureString<std::string>(text.c_str(), text.length());
        return;
    }
    // A reply that should be a document: what stands before its first tag is dropped. The log
    // copy has its session values masked.
    VX_LOG_RC_MSG('E', "ConnectIfcData::setResponseString", GLOBAL_ERROR_UNEXPECTED,
                  "Incorrectly constructed response string.\n%s", AggAuth::MaskForLog(text, 256).c_str());
    // Example: "junk<a/>" is stored as "<a/>". Text with no '<' at all leaves the response string
    // empty after the wipe above.
    const std::size_t tag = text.find('<');
    if (tag != std::string::npos)
        m_responseString = SecureString<std::string>(text.c_str() + tag, text.length() - tag);
}

void ConnectIfcData::clearResponseString() { SecureString<std::string>::Reset(m_responseString); }

void ConnectIfcData::setResponseBlob(const unsigned char* bytes, std::uint32_t length)
{
    // A null pointer gives an empty blob whatever length is passed, so the length is never used
    // without data.
    m_responseBlob.assign(bytes, bytes + (bytes == nullptr ? 0 : length));
}

void ConnectIfcData::clearResponseBlob()
{
    m_responseBlob.clear();
    // clear keeps the capacity; shrink_to_fit asks for the buffer itself to be released.
    m_responseBlob.shrink_to_fit();
}

void ConnectIfcData::setLastError(const char* text, long code, bool critical)
{
    // Null text clears both the message and the critical flag, but the code is still stored, so
    // callers can record a code without a message.
    if (text == nullptr) {
        m_lastConnectError.clear();
        m_lastErrorCritical = false;
    } else {
        m_lastConnectError = text;
        m_lastErrorCritical = critical;
    }
    m_lastErrorCode = code;
}

void ConnectIfcData::setAggAuthRequest(const std::string& document)
{
    wipe(m_aggAuthRequest);
    m_aggAuthRequest = document;
}

void ConnectIfcData::clearAggAuthData()
{
    // Taken under the shared lock so the wipe cannot overlap another thread that holds the same
    // lock.
    std::lock_guard<CManualLock> guard(sm_ConnectIfcDataLock);
    wipe(m_aggAuthRequest);
}

void ConnectIfcData::addCredential(const std::string& name, const std::string& value)
{
    // The value is copied into a SecureString at once so the map entry can be wiped with the
    // record.
    m_credentials.emplace(name, SecureString<std::string>(value.c_str(), value.length()));
}

std::list<std::string>& ConnectIfcData::getCredentialNames(std::list<std::string>& names) const
{
    // Appends to the caller's list without clearing it and returns the same list.
    for (const auto& entry : m_credentials) names.push_back(entry.first);
    return names;
}

const SecureString<std::string>& ConnectIfcData::getCredentialValue(const std::string& name) const
{
    // A missing name returns a reference to one static empty value, valid for the life of the
    // program, instead of failing.
    static const SecureString<std::string> none;
    const auto found = m_credentials.find(name);
    return found == m_credentials.end() ? none : found->second;
}

ConnectIfcData::CredentialMap& ConnectIfcData::getCredentialMapCopy(CredentialMap& map) const
{
    // Copies each entry into the caller's map without clearing it first; the map reference is
    // returned for chaining.
    for (const auto& entry : m_credentials) map.emplace(entry.first, entry.second);
    return map;
}

void ConnectIfcData::setCertAuthTimedOut(bool timedOut)
{
    std::lock_guard<CManualLock> guard(sm_ConnectIfcDataLock);
    m_certAuthTimedOut = timedOut;
}

bool ConnectIfcData::isCertAuthTimedOut() const
{
    std::lock_guard<CManualLock> guard(sm_ConnectIfcDataLock);
    return m_certAuthTimedOut;
}

// Drops the data, hash algorithm, chosen certificate and flags of a multi-certificate request so a
// later request starts from nothing; the certificate pointer is cleared without being freed.
void ConnectIfcData::clearMultiClientCertRequestInfo()
{
    m_multiCertRequestData.clear();
    m_hashAlgorithm = 0;
    m_aggAuthClientCert = nullptr;
    m_authIdleTimeout = 0;
    m_clientAuthCertAccepted = false;
    m_multiCertAuthRequested = false;
    m_multiCertAuthRequired = false;
    m_multiCertAuthenticated = false;
}

long ConnectIfcData::HashAndSignMultiCertRequestData(CertObj* cert, std::string& out) const
{
    // All three are needed: a certificate, data to sign and a non-zero hash algorithm; otherwise
    // nothing is signed and GLOBAL_ERROR_BAD_PARAMETER is returned.
    if (cert == nullptr || m_multiCertRequestData.empty() || m_hashAlgorithm == 0) return GLOBAL_ERROR_BAD_PARAMETER;
    // The string data is copied into the byte vector form that HashAndSignData takes.
    const std::vector<unsigned char> data(m_multiCertRequestData.begin(), m_multiCertRequestData.end());
    std::vector<unsigned char> signature;
    const long rc = cert->HashAndSignData(data, signature, static_cast<eHashAlg>(m_hashAlgorithm));
    // A bad password is returned as is without a log line; every other failure is logged first.
    if (rc == CERTIFICATE_ERROR_BAD_PASSWORD) return rc;
    if (rc != 0) {
        VX_LOG_RC('E', "CertObj::HashAndSignData", rc);
        return rc;
    }
    // The raw signature bytes are streamed into lBase64::Encode, and out receives the Base64 text
    // only on success.
    std::istringstream in(std::string(signature.begin(), signature.end()));
    std::ostringstream encoded;
    lBase64::Encode(in, encoded, 64);
    out = encoded.str();
    return 0;
}

// Stores the four posture-scan values as given; hasHXTData is true only once none of them is
// empty.
void ConnectIfcData::setHXTData(const std::string& token, const std::string& ticket, const std::string& stubUrl,
                                const std::string& startUrl)
{
    m_hxtToken = token;
    m_hxtTicket = ticket;
    m_hxtStubUrl = stubUrl;
    m_hxtStartUrl = startUrl;
}

bool ConnectIfcData::hasHXTData() const
{
    return !m_hxtToken.empty() && !m_hxtTicket.empty() && !m_hxtStubUrl.empty() && !m_hxtStartUrl.empty();
}

void ConnectIfcData::clearHXTData()
{
    m_hxtToken.clear();
    m_hxtTicket.clear();
    m_hxtStubUrl.clear();
    m_hxtStartUrl.clear();
}

// An unset wait URL falls back to DEFAULT_HXT_WAIT_URL.
std::string ConnectIfcData::getHXTWaitUrl() const { return m_hxtWaitUrl.empty() ? DEFAULT_HXT_WAIT_URL : m_hxtWaitUrl; }

std::string ConnectIfcData::getHXTEventName() const
{
    // No token means no name, and createHXTEvent then creates nothing.
    if (m_hxtToken.empty()) return std::string();
    // The name is the SHA-1 of token plus fixed GUID, as hex turned to upper case, under "Local\":
    // any other party that knows the same token and GUID derives the same name.
    const std::string input = m_hxtToken + HXT_EVENT_GUID;
    std::string hex;
    const long rc = CHash::GetHash(CHash::HASH_PROVIDER_OPENSSL, "sha1",
                                   reinterpret_cast<const unsigned char*>(input.data()),
                                   static_cast<unsigned int>(input.size()), hex);
    // A failed hash or empty digest yields an empty name rather than a name made only of the
    // prefix.
    if (rc != 0 || hex.empty()) return std::string();
    std::transform(hex.begin(), hex.end(), hex.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return "Local\\" + hex;
}

void ConnectIfcData::destroyOwnedEvent()
{
    // Only an event this record created is deleted; a borrowed pointer is just dropped, and in
    // both cases the record ends up holding no event.
    if (m_ownsHxtEvent) delete m_hxtEvent;
    m_hxtEvent = nullptr;
    m_ownsHxtEvent = false;
}

// When an event is already held it is let go and false is returned; a following call with a token
// then creates a new one.
bool ConnectIfcData::createHXTEvent()
{
    if (m_hxtEvent != nullptr) {
        destroyOwnedEvent();
        return false;
    }
    const std::string name = getHXTEventName();
    if (name.empty()) return false;
    long rc = 0;
    // rc reports whether the event could be created; on failure the half-built object is deleted
    // and the record keeps no event.
    auto* event = new CCEvent(rc, 0, CCEvent::EVENT_HANDLE_NONE, name.c_str());
    if (rc != 0) {
        delete event;
        return false;
    }
    // The creating record becomes the owner; copies made later only borrow the pointer.
    m_hxtEvent = event;
    m_ownsHxtEvent = true;
    return true;
}

void ConnectIfcData::removeHXTEvent() { destroyOwnedEvent(); }

// This flag and the ones below are shared with other threads, so every setter and getter takes the
// process-wide lock.
void ConnectIfcData::setUseHxtApi()
{
    std::lock_guard<CManualLock> guard(sm_ConnectIfcDataLock);
    m_useHxtApi = true;
}

void ConnectIfcData::clearUseHxtApi()
{
    std::lock_guard<CManualLock> guard(sm_ConnectIfcDataLock);
    m_useHxtApi = false;
}

bool ConnectIfcData::getUseHxtApi() const
{
    std::lock_guard<CManualLock> guard(sm_ConnectIfcDataLock);
    return m_useHxtApi;
}

void ConnectIfcData::setHxtApiInitialized()
{
    std::lock_guard<CManualLock> guard(sm_ConnectIfcDataLock);
    m_hxtApiInitialized = true;
}

void ConnectIfcData::clearHxtApiInitialized()
{
    std::lock_guard<CManualLock> guard(sm_ConnectIfcDataLock);
    m_hxtApiInitialized = false;
}

bool ConnectIfcData::isHxtApiInitialized() const
{
    std::lock_guard<CManualLock> guard(sm_ConnectIfcDataLock);
    return m_hxtApiInitialized;
}

void ConnectIfcData::setHXTApiState(HXTApiStateType state)
{
    std::lock_guard<CManualLock> guard(sm_ConnectIfcDataLock);
    m_hxtApiState = state;
}

// Goes through the locked setter, so reset also holds the lock.
void ConnectIfcData::resetHXTApiState() { setHXTApiState(0); }

HXTApiStateType ConnectIfcData::getHXTApiState() const
{
    std::lock_guard<CManualLock> guard(sm_ConnectIfcDataLock);
    return m_hxtApiState;
}

void ConnectIfcData::setHxtErrorText(const std::string& text)
{
    std::lock_guard<CManualLock> guard(sm_ConnectIfcDataLock);
    m_hxtErrorText = text;
}

// Restores DEFAULT_SCAN_TEXT through the locked setter.
void ConnectIfcData::resetHxtErrorText() { setHxtErrorText(DEFAULT_SCAN_TEXT); }

std::string ConnectIfcData::getHxtErrorText() const
{
    std::lock_guard<CManualLock> guard(sm_ConnectIfcDataLock);
    return m_hxtErrorText;
}

void ConnectIfcData::setScoutraText(const std::string& text)
{
    std::lock_guard<CManualLock> guard(sm_ConnectIfcDataLock);
    m_scoutraText = text;
}

// Restores DEFAULT_SCAN_TEXT through the locked setter, as for the error text.
void ConnectIfcData::resetScoutraText() { setScoutraText(DEFAULT_SCAN_TEXT); }

std::string ConnectIfcData::getScoutraText() const
{
    std::lock_guard<CManualLock> guard(sm_ConnectIfcDataLock);
    return m_scoutraText;
}

// The session ids are wiped, not only cleared, because they stand for a live login session.
void ConnectIfcData::clearSsoSessionId() { wipe(m_ssoSessionId); }

void ConnectIfcData::clearSsoSessionIdBase64() { wipe(m_ssoSessionIdBase64); }

void ConnectIfcData::setSsoAuthPollExpireTime(unsigned int milliseconds)
{
    // The expiry is now plus the given milliseconds; example: 30000 sets it 30 seconds ahead of
    // the moment of the call.
    m_ssoAuthPollExpireTime.TimeStamp();
    m_ssoAuthPollExpireTime += CTimeVal::FromMilliseconds(milliseconds);
}

bool ConnectIfcData::isSsoAuthPollTimeExpired() const
{
    CTimeVal now;
    now.TimeStamp();
    // True once the stored expiry compares at or before the current time.
    return m_ssoAuthPollExpireTime.CompareTime(now) <= 0;
}

void ConnectIfcData::setSsoUrls(const std::string& loginUrl, const std::string& logoutUrl,
                                const std::string& loginFinalUrl, const std::string& logoutFinalUrl)
{
    m_ssoLoginUrl = loginUrl;
    m_ssoLogoutUrl = logoutUrl;
    m_ssoLoginFinalUrl = loginFinalUrl;
    m_ssoLogoutFinalUrl = logoutFinalUrl;
}

void ConnectIfcData::setSsoCookieNames(const std::string& tokenCookie, const std::string& errorCookie)
{
    m_ssoTokenCookieName = tokenCookie;
    m_ssoErrorCookieName = errorCookie;
}

// Each step of the message mapping: a failure is logged with the call's name and ends the
// operation with its code.
#define VX_WRITE(call, name)             \
    do {                                 \
        const long stepRc = (call);      \
        if (stepRc != 0) {               \
            VX_LOG_RC('E', name, stepRc); \
            return stepRc;               \
        }                                \
    } while (false)
// Reading also goes on past an absent attribute.
#define VX_READ(call, name)                                         \
    do {                                                            \
        const long stepRc = (call);                                 \
        if (stepRc != 0 && stepRc != TLV_ERROR_NO_ATTRIBUTE) {      \
            VX_LOG_RC('E', name, stepRc);                           \
            return stepRc;                                          \
        }                                                           \
    } while (false)

// Writes each field into the message in a fixed order; the first setter that fails ends the call
// with its code, leaving the message partly filled.
long ConnectIfcData::populateTlvFromData(CConnectIfcDataTLV& message)
{
    VX_WRITE(message.SetConnectMessageResult(m_connectMessageResult), "CConnectIfcDataTLV::SetConnectMessageResult");
    VX_WRITE(message.SetPID(m_pid), "CConnectIfcDataTLV::SetPID");
    VX_WRITE(message.SetLastConnectError(m_lastConnectError), "CConnectIfcDataTLV::SetLastConnectError");
    VX_WRITE(message.SetConfigCookie(m_configCookie), "CConnectIfcDataTLV::SetConfigCookie");
    VX_WRITE(message.SetAuthCookie(m_authCookie), "CConnectIfcDataTLV::SetAuthCookie");
    VX_WRITE(message.SetResponseString(m_responseString), "CConnectIfcDataTLV::SetResponseString");
    VX_WRITE(message.SetCertMatchPattern(m_certMatchPattern), "CConnectIfcDataTLV::SetCertMatchPattern");
    VX_WRITE(message.SetEnrollmentCAHref(m_enrollmentCAHref), "CConnectIfcDataTLV::SetEnrollmentCAHref");
    VX_WRITE(message.SetResponseType(static_cast<std::uint16_t>(m_responseType)), "CConnectIfcDataTLV::SetResponseType");
    VX_WRITE(message.SetOpCode(static_cast<std::uint16_t>(m_opcode)), "CConnectIfcDataTLV::SetOpCode");
    VX_WRITE(message.SetServerCertThumbprint(m_serverCertThumbprint), "CConnectIfcDataTLV::SetServerCertThumbprint");
    VX_WRITE(message.SetClientCertThumbprint(m_clientCertThumbprint), "CConnectIfcDataTLV::SetClientCertThumbprint");
    // The store type is written only when a client certificate is attached; otherwise the
    // attribute is absent.
    if (m_clientAuthCert != nullptr) {
        VX_WRITE(message.SetClientCertStoreType(m_clientAuthCert->GetStoreType()),
                 "CConnectIfcDataTLV::SetClientCertStoreType");
    }
    VX_WRITE(message.SetClientAuthCertNeeded(m_clientAuthCertNeeded), "CConnectIfcDataTLV::SetClientAuthCertNeeded");
    // The URL text is built with HTTPS passed as the protocol, as getURL does elsewhere.
    VX_WRITE(message.SetPeerUrl(getURL()), "CConnectIfcDataTLV::SetPeerUrl");
    VX_WRITE(message.SetOrigPeerUrl(getOrigURL()), "CConnectIfcDataTLV::SetOrigPeerUrl");
    // Unset addresses go out as empty text, which the reading side treats as leaving the address
    // unset.
    VX_WRITE(message.SetPeerPrimaryIPAddress(addressText(m_peerPrimary)), "CConnectIfcDataTLV::SetPeerPrimaryIPAddress");
    VX_WRITE(message.SetPeerSecondaryIPAddress(addressText(m_peerSecondary)),
             "CConnectIfcDataTLV::SetPeerSecondaryIPAddress");
    VX_WRITE(message.SetUsePeerPrimaryIPAddress(m_usePeerPrimary), "CConnectIfcDataTLV::SetUsePeerPrimaryIPAddress");
    VX_WRITE(message.SetVpnTunnelScope(m_vpnTunnelScope), "CConnectIfcDataTLV::SetVpnTunnelScope");
    VX_WRITE(message.SetProxyString(m_cachedProxyString), "CConnectIfcDataTLV::SetProxyString");
    VX_WRITE(message.SetGroupURLCookie(m_groupURLCookie), "CConnectIfcDataTLV::SetGroupURLCookie");
    // Each name is followed by its value, so the n-th name and n-th value on the wire form one
    // pair.
    for (const auto& [name, value] : m_credentials) {
        VX_WRITE(message.AddCredentialsName(name), "CConnectIfcDataTLV::AddCredentialsName");
        VX_WRITE(message.AddCredentialsValue(value), "CConnectIfcDataTLV::AddCredentialsValue");
    }
    // The count travels as 16 bits; more than 65535 entries fails here, after the pairs themselves
    // have already been written.
    if (m_credentials.size() > 0xFFFF) return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    VX_WRITE(message.SetCredentialsCount(static_cast<std::uint16_t>(m_credentials.size())),
             "CConnectIfcDataTLV::SetCredentialsCount");
    VX_WRITE(message.SetContentType(static_cast<std::uint16_t>(m_contentType)), "CConnectIfcDataTLV::SetContentType");
    // The blob is written only when present, and only when its length fits 16 bits; longer data
    // ends the call with TLV_ERROR_MAX_VALUE_LEN_EXCEEDED.
    if (!m_responseBlob.empty()) {
        VX_WRITE(m_responseBlob.size() > 0xFFFF
                     ? TLV_ERROR_MAX_VALUE_LEN_EXCEEDED
                     : message.SetDataBlobBuffer(static_cast<std::uint16_t>(m_responseBlob.size()), m_responseBlob.data()),
                 "CConnectIfcDataTLV::SetDataBlobBuffer");
    }
    VX_WRITE(message.SetDestFilePath(m_destFilePath), "CConnectIfcDataTLV::SetDestFilePath");
    VX_WRITE(message.SetHXTToken(m_hxtToken), "CConnectIfcDataTLV::SetHXTToken");
    VX_WRITE(message.SetHXTTicket(m_hxtTicket), "CConnectIfcDataTLV::SetHXTTicket");
    VX_WRITE(message.SetHXTStubUrl(m_hxtStubUrl), "CConnectIfcDataTLV::SetHXTStubUrl");
    VX_WRITE(message.SetHXTStartUrl(m_hxtStartUrl), "CConnectIfcDataTLV::SetHXTStartUrl");
    VX_WRITE(message.SetHXTTokenVerified(m_hxtTokenVerified), "CConnectIfcDataTLV::SetHXTTokenVerified");
    VX_WRITE(message.SetProcessedHXTData(m_processedHXTData), "CConnectIfcDataTLV::SetProcessedHXTData");
    VX_WRITE(message.SetHXTEventFired(m_hxtEventFired), "CConnectIfcDataTLV::SetHXTEventFired");
    VX_WRITE(message.SetVerifyHXTTokenOnly(m_verifyHXTTokenOnly), "CConnectIfcDataTLV::SetVerifyHXTTokenOnly");
    // The copy that is sent may be destroyed on its own: it lets go of the event it borrowed
    // without ending it. The record that made the event keeps it, so it is neither lost nor
    // left to a copy.
    if (!m_ownsHxtEvent) m_hxtEvent = nullptr;
    // Proxy details are written only when a proxy is set; readProxy on the other side treats an
    // absent host as no proxy.
    if (m_proxy) {
        VX_WRITE(message.SetProxyHost(m_proxy->getProxyHost()), "CConnectIfcDataTLV::SetProxyHost");
        VX_WRITE(message.SetProxyPort(m_proxy->getProxyPort()), "CConnectIfcDataTLV::SetProxyPort");
        VX_WRITE(message.SetProxyRealm(m_proxy->getProxyRealm()), "CConnectIfcDataTLV::SetProxyRealm");
        VX_WRITE(message.SetProxyMessage(m_proxy->getProxyMessage()), "CConnectIfcDataTLV::SetProxyMessage");
        VX_WRITE(message.SetProxyType(static_cast<std::uint16_t>(m_proxy->getProxyType())),
                 "CConnectIfcDataTLV::SetProxyType");
        // Each row pairs a plain getter (used to test for an empty value), an encrypted getter and
        // the message setter, so one loop handles user, password and authority.
        struct Credential
        {
            ProxyIfc::UnprotectedCredential (ProxyIfc::*plain)() const;
            const unsigned char* (ProxyIfc::*encrypted)(unsigned int&);
            long (CConnectIfcDataTLV::*set)(std::uint16_t, const unsigned char*);
            const char* name;
        };
        static const Credential credentials[] = {
            {&ProxyIfc::getProxyUser, &ProxyIfc::getEncryptedProxyUser, &CConnectIfcDataTLV::SetProxyEnPrincipal,
             "CConnectIfcDataTLV::SetProxyEnPrincipal"},
            {&ProxyIfc::getProxyPswd, &ProxyIfc::getEncryptedProxyPswd, &CConnectIfcDataTLV::SetProxyEnPassword,
             "CConnectIfcDataTLV::SetProxyEnPassword"},
            {&ProxyIfc::getProxyAuthority, &ProxyIfc::getEncryptedProxyAuthority,
             &CConnectIfcDataTLV::SetProxyEnAuthority, "CConnectIfcDataTLV::SetProxyEnAuthority"},
        };
        for (const Credential& credential : credentials) {
            // An empty value is skipped, leaving its attribute absent from the message.
            if (((*m_proxy).*credential.plain)().length() == 0) continue;
            unsigned int length = 0;
            const unsigned char* bytes = ((*m_proxy).*credential.encrypted)(length);
            // A credential whose protected form is not available is skipped, not reported as an
            // error.
            if (bytes == nullptr) continue;
            // The protected length travels as 16 bits; anything above 65535 bytes ends the call
            // with TLV_ERROR_MAX_VALUE_LEN_EXCEEDED.
            VX_WRITE(length > 0xFFFF ? TLV_ERROR_MAX_VALUE_LEN_EXCEEDED
                                     : (message.*credential.set)(static_cast<std::uint16_t>(length), bytes),
                     credential.name);
        }
    }
    VX_WRITE(message.SetProtocolType(m_protocolType), "CConnectIfcDataTLV::SetProtocolType");
    VX_WRITE(message.SetProtocolVersion(m_protocolVersion), "CConnectIfcDataTLV::SetProtocolVersion");
    VX_WRITE(message.SetIKEAuthMethod(m_ikeAuthMethod), "CConnectIfcDataTLV::SetIKEAuthMethod");
    VX_WRITE(message.SetIKEIdentity(m_ikeIdentity), "CConnectIfcDataTLV::SetIKEIdentity");
    VX_WRITE(message.SetAggAuthRequest(m_aggAuthRequest), "CConnectIfcDataTLV::SetAggAuthRequest");
    VX_WRITE(message.SetAggAuthFlag(m_aggAuthFlag), "CConnectIfcDataTLV::SetAggAuthFlag");
    VX_WRITE(message.SetIsSBL(m_isSBL), "CConnectIfcDataTLV::SetIsSBL");
    VX_WRITE(message.SetStrapPubKey(m_strapPubKey, m_strapDHPubKey), "CConnectIfcDataTLV::SetStrapPubKey");
    VX_WRITE(message.SetSGFriendlyHostName(m_sgFriendlyHostName), "CConnectIfcDataTLV::SetSGFriendlyHostName");
    return 0;
}

// Rebuilds the proxy from the message; a missing or empty host means no proxy and success, leaving
// m_proxy as reset left it.
long ConnectIfcData::readProxy(CConnectIfcDataTLV& message)
{
    std::string host;
    VX_READ(message.GetProxyHost(host), "CConnectIfcDataTLV::GetProxyHost");
    if (host.empty()) return 0;
    // Created with the Basic type first; the type read below replaces it.
    m_proxy = std::make_unique<ProxyIfc>(ProxyType_Basic, false);
    std::string text;
    VX_READ(message.GetProxyPort(text), "CConnectIfcDataTLV::GetProxyPort");
    m_proxy->setProxyHost(host);
    // The port arrives as text and is handed to the proxy as read.
    m_proxy->setProxyPort(text);
    text.clear();
    VX_READ(message.GetProxyRealm(text), "CConnectIfcDataTLV::GetProxyRealm");
    m_proxy->setProxyRealm(text);
    text.clear();
    VX_READ(message.GetProxyMessage(text), "CConnectIfcDataTLV::GetProxyMessage");
    m_proxy->setProxyMessage(text);
    std::uint16_t proxyType = 0;
    // A missing type leaves 0 in proxyType, and that value is still stored.
    VX_READ(message.GetProxyType(proxyType), "CConnectIfcDataTLV::GetProxyType");
    m_proxy->setProxyType(static_cast<ProxyType>(proxyType));
    struct Credential
    {
        long (CConnectIfcDataTLV::*get)(std::uint32_t&, unsigned char*) const;
        const char* name;
        long (ProxyIfc::*set)(const std::string&);
    };
    static const Credential credentials[] = {
        {&CConnectIfcDataTLV::GetProxyEnPrincipal, "CConnectIfcDataTLV::GetProxyEnPrincipal", &ProxyIfc::setProxyUser},
        {&CConnectIfcDataTLV::GetProxyEnPassword, "CConnectIfcDataTLV::GetProxyEnPassword", &ProxyIfc::setProxyPswd},
        {&CConnectIfcDataTLV::GetProxyEnAuthority, "CConnectIfcDataTLV::GetProxyEnAuthority",
         &ProxyIfc::setProxyAuthority},
    };
    for (const Credential& credential : credentials) {
        // Read whole, whatever its size: a protected form cut short never decrypts.
        std::vector<unsigned char> blob;
        // TLV_ERROR_NO_ATTRIBUTE means this credential was not sent and is skipped; any other
        // failure ends the read.
        const long rc = ReadTlvBytes(message, credential.get, blob);
        if (rc == TLV_ERROR_NO_ATTRIBUTE) continue;
        VX_READ(rc, credential.name);
        ProxyIfc::UnprotectedCredential plain;
        // The protected bytes are turned back into plain text before the proxy setter stores them;
        // a decryption failure ends the read with its code.
        VX_READ(ProxyIfc::getUnencryptedProxyString(static_cast<unsigned int>(blob.size()), blob.data(), plain),
                "ConnectIfcData::getUnencryptedProxyString");
        (void)((*m_proxy).*credential.set)(plain);
    }
    return 0;
}

// Starts from reset, so every attribute the message lacks keeps its default, and an absent
// attribute is not an error; any other read failure ends the call.
long ConnectIfcData::populateDataFromTlv(CConnectIfcDataTLV& message)
{
    reset();
    std::string text;
    VX_READ(message.GetConnectMessageResult(m_connectMessageResult), "CConnectIfcDataTLV::GetConnectMessageResult");
    VX_READ(message.GetPID(m_pid), "CConnectIfcDataTLV::GetPID");
    VX_READ(message.GetLastConnectError(m_lastConnectError), "CConnectIfcDataTLV::GetLastConnectError");
    VX_READ(message.GetConfigCookie(m_configCookie), "CConnectIfcDataTLV::GetConfigCookie");
    VX_READ(message.GetAuthCookie(m_authCookie), "CConnectIfcDataTLV::GetAuthCookie");
    VX_READ(message.GetResponseString(m_responseString), "CConnectIfcDataTLV::GetResponseString");
    VX_READ(message.GetCertMatchPattern(m_certMatchPattern), "CConnectIfcDataTLV::GetCertMatchPattern");
    VX_READ(message.GetEnrollmentCAHref(m_enrollmentCAHref), "CConnectIfcDataTLV::GetEnrollmentCAHref");
    std::uint16_t value = 0;
    // A missing response type leaves 0 in value, and that is what is stored.
    VX_READ(message.GetResponseType(value), "CConnectIfcDataTLV::GetResponseType");
    m_responseType = static_cast<ResponseType>(value);
    // A sender always writes the operation; when it is missing the request is a GET.
    value = OPERATION_GET;
    // setOpcode accepts only GET or POST, so an unknown value leaves the GET that reset set.
    VX_READ(message.GetOpCode(value), "CConnectIfcDataTLV::GetOpCode");
    (void)setOpcode(static_cast<Operation>(value));
    VX_READ(message.GetServerCertThumbprint(m_serverCertThumbprint), "CConnectIfcDataTLV::GetServerCertThumbprint");
    VX_READ(message.GetClientCertThumbprint(m_clientCertThumbprint), "CConnectIfcDataTLV::GetClientCertThumbprint");
    VX_READ(message.GetClientAuthCertNeeded(m_clientAuthCertNeeded), "CConnectIfcDataTLV::GetClientAuthCertNeeded");
    VX_READ(message.GetPeerUrl(text), "CConnectIfcDataTLV::GetPeerUrl");
    // The peer URL text is assigned to m_url directly, without the HXT token handling setURL does.
    m_url = text;
    text.clear();
    VX_READ(message.GetOrigPeerUrl(text), "CConnectIfcDataTLV::GetOrigPeerUrl");
    m_origUrl = text;
    // The same steps run for both addresses; only the getter and log name differ.
    for (CIPAddr* address : {&m_peerPrimary, &m_peerSecondary}) {
        text.clear();
        VX_READ(address == &m_peerPrimary ? message.GetPeerPrimaryIPAddress(text)
                                          : message.GetPeerSecondaryIPAddress(text),
                address == &m_peerPrimary ? "CConnectIfcDataTLV::GetPeerPrimaryIPAddress"
                                          : "CConnectIfcDataTLV::GetPeerSecondaryIPAddress");
        // Empty text leaves the address as reset left it; non-empty text that CIPAddr refuses ends
        // the read.
        if (!text.empty()) VX_READ(address->setIPAddress(text.c_str()), "CIPAddr::setIPAddress");
    }
    VX_READ(message.GetUsePeerPrimaryIPAddress(m_usePeerPrimary), "CConnectIfcDataTLV::GetUsePeerPrimaryIPAddress");
    VX_READ(message.GetVpnTunnelScope(m_vpnTunnelScope), "CConnectIfcDataTLV::GetVpnTunnelScope");
    VX_READ(message.GetProxyString(m_cachedProxyString), "CConnectIfcDataTLV::GetProxyString");
    VX_READ(message.GetGroupURLCookie(m_groupURLCookie), "CConnectIfcDataTLV::GetGroupURLCookie");
    value = 0;
    // value is reused as the pair count, reset to 0 so a missing count reads no pairs.
    VX_READ(message.GetCredentialsCount(value), "CConnectIfcDataTLV::GetCredentialsCount");
    for (unsigned int index = 0; index < value; ++index) {
        std::string name;
        SecureString<std::string> secret;
        // The n-th name is the n-th occurrence of its attribute: once one is absent no later pair
        // is there, however large the count the agent gave (each read walks the whole message).
        const long nameRead = message.GetCredentialsName(index, name);
        if (nameRead == TLV_ERROR_NO_ATTRIBUTE) break;
        VX_READ(nameRead, "CConnectIfcDataTLV::GetCredentialsName");
        VX_READ(message.GetCredentialsValue(index, secret), "CConnectIfcDataTLV::GetCredentialsValue");
        // Stored through addCredential, the same path as locally added credentials.
        addCredential(name, secret);
    }
    value = 0;
    VX_READ(message.GetContentType(value), "CConnectIfcDataTLV::GetContentType");
    m_contentType = static_cast<ContentType>(value);
    // ReadTlvBytes reads the blob whole into the vector; an absent blob leaves it empty.
    VX_READ(ReadTlvBytes(message, &CConnectIfcDataTLV::GetDataBlobBuffer, m_responseBlob),
            "CConnectIfcDataTLV::GetDataBlobBuffer");
    VX_READ(message.GetDestFilePath(m_destFilePath), "CConnectIfcDataTLV::GetDestFilePath");
    VX_READ(message.GetHXTToken(m_hxtToken), "CConnectIfcDataTLV::GetHXTToken");
    VX_READ(message.GetHXTTicket(m_hxtTicket), "CConnectIfcDataTLV::GetHXTTicket");
    VX_READ(message.GetHXTStubUrl(m_hxtStubUrl), "CConnectIfcDataTLV::GetHXTStubUrl");
    VX_READ(message.GetHXTStartUrl(m_hxtStartUrl), "CConnectIfcDataTLV::GetHXTStartUrl");
    VX_READ(message.GetHXTTokenVerified(m_hxtTokenVerified), "CConnectIfcDataTLV::GetHXTTokenVerified");
    VX_READ(message.GetProcessedHXTData(m_processedHXTData), "CConnectIfcDataTLV::GetProcessedHXTData");
    VX_READ(message.GetHXTEventFired(m_hxtEventFired), "CConnectIfcDataTLV::GetHXTEventFired");
    VX_READ(message.GetVerifyHXTTokenOnly(m_verifyHXTTokenOnly), "CConnectIfcDataTLV::GetVerifyHXTTokenOnly");
    VX_READ(message.GetProtocolType(m_protocolType), "CConnectIfcDataTLV::GetProtocolType");
    VX_READ(message.GetProtocolVersion(m_protocolVersion), "CConnectIfcDataTLV::GetProtocolVersion");
    VX_READ(message.GetIKEAuthMethod(m_ikeAuthMethod), "CConnectIfcDataTLV::GetIKEAuthMethod");
    VX_READ(message.GetIKEIdentity(m_ikeIdentity), "CConnectIfcDataTLV::GetIKEIdentity");
    text.clear();
    // The request is read into a temporary, stored through setAggAuthRequest, and the temporary is
    // wiped so no copy of it stays behind.
    VX_READ(message.GetAggAuthRequest(text), "CConnectIfcDataTLV::GetAggAuthRequest");
    setAggAuthRequest(text);
    wipe(text);
    VX_READ(message.GetAggAuthFlag(m_aggAuthFlag), "CConnectIfcDataTLV::GetAggAuthFlag");
    VX_READ(message.GetIsSBL(m_isSBL), "CConnectIfcDataTLV::GetIsSBL");
    // Runs after reset, so a message with no proxy host leaves the record with no proxy.
    VX_READ(readProxy(message), "ConnectIfcData::readProxy");
    VX_READ(message.GetStrapPubKey(m_strapPubKey), "CConnectIfcDataTLV::GetStrapPubKey");
    VX_READ(message.GetStrapDHPubKey(m_strapDHPubKey), "CConnectIfcDataTLV::GetStrapDHPubKey");
    // Reaching here means every attribute was either read or absent.
    VX_READ(message.GetSGFriendlyHostName(m_sgFriendlyHostName), "CConnectIfcDataTLV::GetSGFriendlyHostName");
    return 0;
}

#undef VX_WRITE
#undef VX_READ
