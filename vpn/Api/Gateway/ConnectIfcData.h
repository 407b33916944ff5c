// ConnectIfcData: the record of one connection attempt, shared by the connection manager, the
// gateway exchange and the agent link, and its mapping into the agent's CONNECTIFCDATA message.
// Part of the secure-gateway exchange in vpn/Api/Gateway.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "IPC/VpnTunnelScope.h"
#include "ProtocolTypes.h"
#include "UserAuthMethod.h"
#include "Utility/CIPAddr.h"
#include "Utility/CManualLock.h"
#include "Utility/CTimeVal.h"
#include "Utility/SecureString.h"
#include "Utility/URL.h"

class CCEvent;
class CConnectIfcDataTLV;
class CertObj;
class ProxyIfc;

// Outcome of the last exchange: 32-bit in the record, 16-bit on the wire.
enum ResponseType : std::uint32_t
{
    RESPONSE_FAILED = 0,
    RESPONSE_CONNECTED = 1,
    RESPONSE_REQUEST_CLIENT_CERT = 2,
    RESPONSE_REQUEST_CLIENT_CERT_PIN = 3,
    RESPONSE_REQUEST_PROXY_AUTH = 4,
    RESPONSE_USER_AUTHENTICATED = 5,
    RESPONSE_DOWNLOADER_SUCCESS = 6,
    RESPONSE_UPDATE_FILE_SUCCESS = 7,
    RESPONSE_HXT_STUB_SUCCESS = 8,
    RESPONSE_HXT_FAILED = 9,
    RESPONSE_HXT_TOKEN_VALID = 10,
    RESPONSE_HXT_EVENT_FIRED = 11,
    RESPONSE_HXT_BYPASS_SUCCESS = 12,
    RESPONSE_HOST_UNREACHABLE = 13,
    RESPONSE_SERVER_CERT_ERROR = 14,
    RESPONSE_NOT_SUPPORTED_BY_PROFILE = 19,
    RESPONSE_DNS_RESOLUTION_FAILED = 20,
    RESPONSE_NO_SOURCE_ADDRESS = 21,
    RESPONSE_IPV6_NOT_SUPPORTED = 22,
    RESPONSE_NO_NETWORK = 23,
    RESPONSE_INTERNAL_ERROR = 24,
    RESPONSE_CAPTIVE_PORTAL = 25,
    RESPONSE_LOCAL_PROXY_NOT_ALLOWED = 26,
    RESPONSE_WAITING_FOR_AUTH = 27,
    RESPONSE_CONNECT_ALREADY_PENDING = 33,
};

// Kind of the last reply body.
enum ContentType : std::uint32_t
{
    CONTENT_XML = 0,
    CONTENT_HTML = 1,
    CONTENT_PKCS12 = 2,
    CONTENT_TEXT = 3,
    CONTENT_UNKNOWN = 4,
};

// The HTTP method of the next request; no other value can be stored.
enum Operation : std::uint32_t
{
    OPERATION_GET = 1,
    OPERATION_POST = 2,
};

// State of the posture-scan library; only stored here.
using HXTApiStateType = std::uint32_t;

// Owned by the connection manager (one for its life) and copied by the agent link. Fields are
// unsynchronised and used by one thread at a time, except those behind the class-wide
// sm_ConnectIfcDataLock (posture library state and texts, the certificate time-out and the
// wiping of the aggregate-auth request), which every record shares.
class ConnectIfcData
{
public:
    using CredentialMap = std::map<std::string, SecureString<std::string>>;

    static constexpr const char* DEFAULT_SCAN_TEXT = "Contact your IT administrator for more assistance.";
    static constexpr const char* DEFAULT_HXT_WAIT_URL = "/+PLOQE+/pravlet/wait.html";

    ConnectIfcData();
    ConnectIfcData(const ConnectIfcData& other);
    ConnectIfcData& operator=(const ConnectIfcData& other);
    virtual ~ConnectIfcData();

    // Starts a new attempt: the fields that belong to one attempt go back to their start.
    void reset();

    static std::string GetResponseTypeString(ResponseType type);
    static std::string GetContentTypeString(ContentType type);

    // Gateway address and request. A "#" part whose segment begins with "hxttoken=" carries the
    // posture-scan token (the text after the marker).
    void setHost(const std::string& host);
    void setURL(const std::string& url);
    bool hasHost() const { return !getHost().empty(); }
    std::string getHost() const;
    std::string getHostURL() const;
    std::string getURL() const;
    void setPort(unsigned short port) { m_url.setPort(port); }
    bool hasPort() const { return !m_url.getPort().empty(); }
    std::string getPort() const { return m_url.getPort(); }
    void setLocation(const std::string& location) { m_url.setLocation(location); }
    std::string getLocation() const { return m_url.getLocation(); }
    URL::URL_PROTOCOL getProtocol() const;
    void setOrigURL() { m_origUrl = m_url; }
    void setOrigURL(const std::string& url) { m_origUrl = url; }
    std::string getOrigURL() const { return m_origUrl.getURL(URL::PROTOCOL_HTTPS); }
    std::string getOrigLocation() const { return m_origUrl.getLocation(); }
    // Both addresses unset, then set from the texts, each one host address (no prefix length).
    // GLOBAL_ERROR_BAD_PARAMETER for a missing or invalid primary or an invalid secondary (the
    // primary then stays set).
    [[nodiscard]] long updateHostAddresses(const std::string& primary, const std::string& secondary);
    const CIPAddr& getPeerPrimaryIPAddress() const { return m_peerPrimary; }
    const CIPAddr& getPeerSecondaryIPAddress() const { return m_peerSecondary; }
    bool getUsePeerPrimaryIPAddress() const { return m_usePeerPrimary; }
    void setUsePeerPrimaryIPAddress(bool use) { m_usePeerPrimary = use; }
    VPN_TUNNEL_SCOPE getVpnTunnelScope() const { return m_vpnTunnelScope; }
    void setVpnTunnelScope(VPN_TUNNEL_SCOPE scope) { m_vpnTunnelScope = scope; }
    ConnectProtocolType getProtocolType() const { return m_protocolType; }
    void setProtocolType(ConnectProtocolType type) { m_protocolType = type; }
    ProtocolVersion getProtocolVersion() const { return m_protocolVersion; }
    void setProtocolVersion(ProtocolVersion version) { m_protocolVersion = version; }
    USER_AUTH_METHOD getIKEAuthMethod() const { return m_ikeAuthMethod; }
    void setIKEAuthMethod(USER_AUTH_METHOD method) { m_ikeAuthMethod = method; }
    const std::string& getIKEIdentity() const { return m_ikeIdentity; }
    void setIKEIdentity(const std::string& identity) { m_ikeIdentity = identity; }
    const std::string& getSGFriendlyHostName() const { return m_sgFriendlyHostName; }
    void setSGFriendlyHostName(const std::string& name) { m_sgFriendlyHostName = name; }
    // False, and nothing changed, for anything but GET and POST.
    bool setOpcode(Operation operation);
    Operation getOpcode() const { return m_opcode; }
    void setDestFilePath(const std::string& path) { m_destFilePath = path; }
    const std::string& getDestFilePath() const { return m_destFilePath; }
    const std::string& getBasePackageUri() const { return m_basePackageUri; }
    void setBasePackageUri(const std::string& uri) { m_basePackageUri = uri; }
    void setAvailableVersion(const std::string& version) { m_availableVersion = version; }
    bool hasAvailableVersion() const { return !m_availableVersion.empty(); }
    const std::string& getAvailableVersion() const { return m_availableVersion; }
    void clearAvailableVersion() { m_availableVersion.clear(); }
    bool isSBL() const { return m_isSBL; }
    void setSBL(bool sbl) { m_isSBL = sbl; }
    void setGUI(bool gui) { m_gui = gui; }
    bool isGUI() const { return m_gui; }

    // Proxy: the record owns it.
    void setProxy(ProxyIfc* proxy);
    bool hasProxy() const { return m_proxy != nullptr; }
    ProxyIfc* getProxy() const { return m_proxy.get(); }
    void clearProxy();
    void setCachedProxyString(const std::string& text) { m_cachedProxyString = text; }
    const std::string& getCachedProxyString() const { return m_cachedProxyString; }
    void clearCachedProxyString() { m_cachedProxyString.clear(); }
    void setDetermineProxy(bool determine) { m_determineProxy = determine; }
    bool getDetermineProxy() const { return m_determineProxy; }
    bool getProxyNotSupportedWithAlwaysOn() const { return m_proxyNotSupportedWithAlwaysOn; }
    void setProxyNotSupportedWithAlwaysOn(bool value) { m_proxyNotSupportedWithAlwaysOn = value; }
    bool getProxyMayBeRequired() const { return m_proxyMayBeRequired; }
    void setProxyMayBeRequired(bool value) { m_proxyMayBeRequired = value; }
    void setStrapPubKeys(const std::string& publicKey, const std::string& dhPublicKey);
    const std::string& getStrapPubKey() const { return m_strapPubKey; }
    const std::string& getStrapDHPubKey() const { return m_strapDHPubKey; }

    // Cookies, reply and error.
    void setAuthCookie(const std::string& cookie);
    bool hasAuthCookie() const { return m_authCookie.length() != 0; }
    const SecureString<std::string>& getAuthCookie() const { return m_authCookie; }
    void clearAuthCookie();
    void setConfigCookie(const std::string& cookie) { m_configCookie = cookie; }
    bool hasConfigCookie() const { return !m_configCookie.empty(); }
    const std::string& getConfigCookie() const { return m_configCookie; }
    void clearConfigCookie() { m_configCookie.clear(); }
    void setGroupURLCookie(const std::string& cookie) { m_groupURLCookie = cookie; }
    bool hasGroupURLCookie() const { return !m_groupURLCookie.empty(); }
    const std::string& getGroupURLCookie() const { return m_groupURLCookie; }
    // Keeps the reply text; a reply that should be a document but has bytes before its first
    // "<" loses them (logged once, masked).
    void setResponseString(const std::string& text);
    const SecureString<std::string>& getResponseString() const { return m_responseString; }
    void clearResponseString();
    void setResponseBlob(const unsigned char* bytes, std::uint32_t length);
    const std::vector<unsigned char>& getResponseBlob() const { return m_responseBlob; }
    void clearResponseBlob();
    void setContentType(ContentType type) { m_contentType = type; }
    ContentType getContentType() const { return m_contentType; }
    void setResponseType(ResponseType type) { m_responseType = type; }
    ResponseType getResponseType() const { return m_responseType; }
    // Null text: the error text empties and the critical flag clears; the code is always kept.
    void setLastError(const char* text, long code, bool critical);
    const std::string& getLastError() const { return m_lastConnectError; }
    long getLastErrorCode() const { return m_lastErrorCode; }
    bool isLastErrorCritical() const { return m_lastErrorCritical; }
    long getConnectMessageResult() const { return m_connectMessageResult; }
    void setConnectMessageResult(long result) { m_connectMessageResult = result; }
    int getPID() const { return m_pid; }
    void setPID(int pid) { m_pid = pid; }
    bool getAgentResponseReceived() const { return m_agentResponseReceived; }
    void setAgentResponseReceived(bool received) { m_agentResponseReceived = received; }
    bool getResendRequest() const { return m_resendRequest; }
    void setResendRequest(bool resend) { m_resendRequest = resend; }
    const std::string& getAggAuthRequest() const { return m_aggAuthRequest; }
    void setAggAuthRequest(const std::string& document);
    void clearAggAuthData();
    const std::string& getAggAuthFlag() const { return m_aggAuthFlag; }
    void setAggAuthFlag(const std::string& flag) { m_aggAuthFlag = flag; }

    // Credentials: the first value given for a name stays.
    void addCredential(const std::string& name, const std::string& value);
    bool hasCredentials() const { return !m_credentials.empty(); }
    std::list<std::string>& getCredentialNames(std::list<std::string>& names) const;
    const SecureString<std::string>& getCredentialValue(const std::string& name) const;
    CredentialMap& getCredentialMapCopy(CredentialMap& map) const;
    void clearCredentialsMap() { m_credentials.clear(); }
    static void clearCredentialsMap(CredentialMap& map) { map.clear(); }

    // Certificates. The record never destroys a certificate.
    void setServerCertThumbprint(const std::string& thumbprint) { m_serverCertThumbprint = thumbprint; }
    const std::string& getServerCertThumbprint() const { return m_serverCertThumbprint; }
    bool hasServerCertHash() const { return !m_serverCertThumbprint.empty(); }
    void clearServerCertHash() { m_serverCertThumbprint.clear(); }
    std::list<std::string>& certificatePinList() { return m_certificatePinList; }
    void setClientAuthCert(CertObj* cert) { m_clientAuthCert = cert; }
    bool hasClientAuthCert() const { return m_clientAuthCert != nullptr; }
    CertObj* getClientAuthCert() const { return m_clientAuthCert; }
    void clearClientAuthCert() { m_clientAuthCert = nullptr; }
    const std::string& getClientCertThumbprint() const { return m_clientCertThumbprint; }
    void setClientCertThumbprint(const std::string& thumbprint) { m_clientCertThumbprint = thumbprint; }
    bool getClientAuthCertNeeded() const { return m_clientAuthCertNeeded; }
    void setClientAuthCertNeeded(bool needed) { m_clientAuthCertNeeded = needed; }
    bool getCertAuthHasFailed() const { return m_certAuthHasFailed; }
    void setCertAuthHasFailed(bool failed) { m_certAuthHasFailed = failed; }
    void setClientAuthCertAccepted() { m_clientAuthCertAccepted = true; }
    void clearClientAuthCertAccepted() { m_clientAuthCertAccepted = false; }
    bool isClientAuthCertAccepted() const { return m_clientAuthCertAccepted; }
    void setCertAuthTimedOut(bool timedOut);
    bool isCertAuthTimedOut() const;
    void setCertMatchPattern(const std::string& pattern) { m_certMatchPattern = pattern; }
    const std::string& getCertMatchPattern() const { return m_certMatchPattern; }
    void setEnrollmentCAHref(const std::string& href) { m_enrollmentCAHref = href; }
    bool hasEnrollmentCAHref() const { return !m_enrollmentCAHref.empty(); }
    const std::string& getEnrollmentCAHref() const { return m_enrollmentCAHref; }
    void setUseEnrollmentCA(bool use) { m_useEnrollmentCA = use; }
    bool useEnrollmentCA() const { return m_useEnrollmentCA; }
    void setAggAuthClientCert(CertObj* cert) { m_aggAuthClientCert = cert; }
    bool hasAggAuthClientCert() const { return m_aggAuthClientCert != nullptr; }
    CertObj* getAggAuthClientCert() const { return m_aggAuthClientCert; }
    void clearAggAuthClientCert() { m_aggAuthClientCert = nullptr; }
    std::uint32_t getHashAlgorithm() const { return m_hashAlgorithm; }
    void setHashAlgorithm(std::uint32_t algorithm) { m_hashAlgorithm = algorithm; }
    const std::string& getHashAlgorithmText() const { return m_hashAlgorithmText; }
    void setHashAlgorithmText(const std::string& text) { m_hashAlgorithmText = text; }
    const std::string& getMultiClientCertRequestMessageData() const { return m_multiCertRequestData; }
    void setMultiClientCertRequestMessageData(const std::string& data) { m_multiCertRequestData = data; }
    bool getMultiCertAuthRequested() const { return m_multiCertAuthRequested; }
    void setMultiCertAuthRequested(bool value) { m_multiCertAuthRequested = value; }
    bool getMultiCertAuthRequired() const { return m_multiCertAuthRequired; }
    void setMultiCertAuthRequired(bool value) { m_multiCertAuthRequired = value; }
    bool getMultiCertAuthenticated() const { return m_multiCertAuthenticated; }
    void setMultiCertAuthenticated(bool value) { m_multiCertAuthenticated = value; }
    bool getMultiCertExchangeDone() const { return m_multiCertExchangeDone; }
    void setMultiCertExchangeDone(bool value) { m_multiCertExchangeDone = value; }
    int getAuthIdleTimeout() const { return m_authIdleTimeout; }
    void setAuthIdleTimeout(int seconds) { m_authIdleTimeout = seconds; }
    void clearMultiClientCertRequestInfo();
    // Signs the multiple-certificate request data with cert and the record's hash algorithm;
    // the signature in base64 (64-character lines) in out. GLOBAL_ERROR_BAD_PARAMETER without
    // a certificate, data or algorithm; CERTIFICATE_ERROR_BAD_PASSWORD unlogged.
    [[nodiscard]] long HashAndSignMultiCertRequestData(CertObj* cert, std::string& out) const;

    // Posture scan.
    bool hasHXTToken() const { return !m_hxtToken.empty(); }
    const std::string& getHXTToken() const { return m_hxtToken; }
    void setHXTData(const std::string& token, const std::string& ticket, const std::string& stubUrl,
                    const std::string& startUrl);
    const std::string& getHXTTicket() const { return m_hxtTicket; }
    const std::string& getHXTStubUrl() const { return m_hxtStubUrl; }
    const std::string& getHXTStartUrl() const { return m_hxtStartUrl; }
    bool hasHXTData() const;
    void clearHXTData();
    void setHXTWaitUrl(const std::string& url) { m_hxtWaitUrl = url; }
    std::string getHXTWaitUrl() const;
    void setHXTTokenVerified() { m_hxtTokenVerified = 1; }
    void clearHXTTokenVerified() { m_hxtTokenVerified = 0; }
    bool isHXTTokenVerified() const { return m_hxtTokenVerified != 0; }
    void setProcessedHXTData() { m_processedHXTData = 1; }
    int getProcessedHXTData() const { return m_processedHXTData; }
    void clearProcessedHXTData() { m_processedHXTData = 0; }
    void setVerifyHXTTokenOnly() { m_verifyHXTTokenOnly = 1; }
    int getVerifyHXTTokenOnly() const { return m_verifyHXTTokenOnly; }
    void clearVerifyHXTTokenOnly() { m_verifyHXTTokenOnly = 0; }
    void setHXTEventFired() { m_hxtEventFired = 1; }
    bool hasHXTEventFired() const { return m_hxtEventFired != 0; }
    void clearHXTEventFired() { m_hxtEventFired = 0; }
    // A held event is destroyed and false returned; otherwise the named event is made for the
    // token (false without a token or when it cannot be made).
    bool createHXTEvent();
    CCEvent* getHXTEvent() const { return m_hxtEvent; }
    void removeHXTEvent();
    std::string getHXTEventName() const;
    void setUseHxtApi();
    void clearUseHxtApi();
    bool getUseHxtApi() const;
    void setHxtApiInitialized();
    void clearHxtApiInitialized();
    bool isHxtApiInitialized() const;
    void setHXTApiState(HXTApiStateType state);
    void resetHXTApiState();
    HXTApiStateType getHXTApiState() const;
    void setHxtErrorText(const std::string& text);
    void resetHxtErrorText();
    std::string getHxtErrorText() const;
    void setScoutraText(const std::string& text);
    void resetScoutraText();
    std::string getScoutraText() const;
    void setUserPromptDisplayed() { m_userPromptDisplayed = true; }
    void clearUserPromptDisplayed() { m_userPromptDisplayed = false; }
    bool getUserPromptDisplayed() const { return m_userPromptDisplayed; }

    // Single sign-on.
    void setSsoSessionId(const std::string& id) { m_ssoSessionId = id; }
    bool hasSsoSessionId() const { return !m_ssoSessionId.empty(); }
    const std::string& getSsoSessionId() const { return m_ssoSessionId; }
    void clearSsoSessionId();
    void setSsoSessionIdBase64(const std::string& id) { m_ssoSessionIdBase64 = id; }
    bool hasSsoSessionIdBase64() const { return !m_ssoSessionIdBase64.empty(); }
    const std::string& getSsoSessionIdBase64() const { return m_ssoSessionIdBase64; }
    void clearSsoSessionIdBase64();
    void setSsoSessionIdHash(const std::string& hash) { m_ssoSessionIdHash = hash; }
    bool hasSsoSessionIdHash() const { return !m_ssoSessionIdHash.empty(); }
    const std::string& getSsoSessionIdHash() const { return m_ssoSessionIdHash; }
    void clearSsoSessionIdHash() { m_ssoSessionIdHash.clear(); }
    void setSsoSessionIdHashBase64(const std::string& hash) { m_ssoSessionIdHashBase64 = hash; }
    bool hasSsoSessionIdHashBase64() const { return !m_ssoSessionIdHashBase64.empty(); }
    const std::string& getSsoSessionIdHashBase64() const { return m_ssoSessionIdHashBase64; }
    void clearSsoSessionIdHashBase64() { m_ssoSessionIdHashBase64.clear(); }
    void setSsoAuthPollExpireTime(unsigned int milliseconds);
    // Expired also while no expiry is set (a fresh record, or one cleared for a new wait).
    bool isSsoAuthPollTimeExpired() const;
    // Whether a wait for the gateway has set its expiry; a new attempt or answer clears it.
    bool hasSsoAuthPollExpireTime() const { return !m_ssoAuthPollExpireTime.IsZero(); }
    void clearSsoAuthPollExpireTime() { m_ssoAuthPollExpireTime.Clear(); }
    void setSsoUrls(const std::string& loginUrl, const std::string& logoutUrl, const std::string& loginFinalUrl,
                    const std::string& logoutFinalUrl);
    const std::string& getSsoLoginUrl() const { return m_ssoLoginUrl; }
    const std::string& getSsoLogoutUrl() const { return m_ssoLogoutUrl; }
    void setSsoLogoutUrl(const std::string& url) { m_ssoLogoutUrl = url; }
    const std::string& getSsoLoginFinalUrl() const { return m_ssoLoginFinalUrl; }
    const std::string& getSsoLogoutFinalUrl() const { return m_ssoLogoutFinalUrl; }
    void setSsoCookieNames(const std::string& tokenCookie, const std::string& errorCookie);
    const std::string& getSsoTokenCookieName() const { return m_ssoTokenCookieName; }
    const std::string& getSsoErrorCookieName() const { return m_ssoErrorCookieName; }
    void setSsoBrowserMode(const std::string& mode) { m_ssoBrowserMode = mode; }
    bool isSsoBrowserModeExternal() const { return m_ssoBrowserMode == "external"; }

    // The agent message. Writing drops the record's reference to the posture event (never
    // destroying it); reading starts from a reset record. Both stop at the first failure
    // (logged) with its code; what was done stays.
    [[nodiscard]] long populateTlvFromData(CConnectIfcDataTLV& message);
    [[nodiscard]] long populateDataFromTlv(CConnectIfcDataTLV& message);

    static CManualLock sm_ConnectIfcDataLock;

private:
    // Splits "#" segments off text: the part before the first "#" and, when a segment begins
    // with "hxttoken=", the token after it.
    std::string takeHXTToken(const std::string& text);
    void copyFrom(const ConnectIfcData& other);
    void destroyOwnedEvent();
    [[nodiscard]] long readProxy(CConnectIfcDataTLV& message);

    // Gateway address and request.
    URL m_url;
    std::string m_unparsedHost;  // a host text the URL parser refused, kept as given
    URL m_origUrl;
    CIPAddr m_peerPrimary;
    CIPAddr m_peerSecondary;
    bool m_usePeerPrimary = true;
    VPN_TUNNEL_SCOPE m_vpnTunnelScope = VPN_TUNNEL_SCOPE_UNDEFINED;
    ConnectProtocolType m_protocolType = PROTOCOL_TYPE_SSL;
    ProtocolVersion m_protocolVersion = static_cast<ProtocolVersion>(0);
    USER_AUTH_METHOD m_ikeAuthMethod = static_cast<USER_AUTH_METHOD>(0);
    std::string m_ikeIdentity;
    std::string m_sgFriendlyHostName;
    Operation m_opcode = OPERATION_GET;
    std::string m_destFilePath;
    std::string m_basePackageUri;
    std::string m_availableVersion;
    bool m_isSBL = false;
    bool m_gui = false;
    // Proxy.
    std::unique_ptr<ProxyIfc> m_proxy;
    std::string m_cachedProxyString;
    bool m_determineProxy = false;
    bool m_proxyNotSupportedWithAlwaysOn = false;
    bool m_proxyMayBeRequired = false;
    std::string m_strapPubKey;
    std::string m_strapDHPubKey;
    // Cookies, reply and error.
    SecureString<std::string> m_authCookie;
    std::string m_configCookie;
    std::string m_groupURLCookie;
    SecureString<std::string> m_responseString;
    std::vector<unsigned char> m_responseBlob;
    ContentType m_contentType = CONTENT_UNKNOWN;
    ResponseType m_responseType = RESPONSE_FAILED;
    std::string m_lastConnectError;
    long m_lastErrorCode;
    bool m_lastErrorCritical = false;
    long m_connectMessageResult = 0;
    int m_pid = 0;
    bool m_agentResponseReceived = false;
    bool m_resendRequest = false;
    std::string m_aggAuthRequest;
    std::string m_aggAuthFlag;
    // Credentials.
    CredentialMap m_credentials;
    // Certificates.
    std::string m_serverCertThumbprint;
    std::list<std::string> m_certificatePinList;
    CertObj* m_clientAuthCert = nullptr;  // borrowed
    std::string m_clientCertThumbprint;
    bool m_clientAuthCertNeeded = false;
    bool m_certAuthHasFailed = false;
    bool m_clientAuthCertAccepted = false;
    bool m_certAuthTimedOut = false;  // sm_ConnectIfcDataLock
    std::string m_certMatchPattern;
    std::string m_enrollmentCAHref;
    bool m_useEnrollmentCA = false;
    CertObj* m_aggAuthClientCert = nullptr;  // borrowed
    std::uint32_t m_hashAlgorithm = 0;
    std::string m_hashAlgorithmText;
    std::string m_multiCertRequestData;
    bool m_multiCertAuthRequested = false;
    bool m_multiCertAuthRequired = false;
    bool m_multiCertAuthenticated = false;
    bool m_multiCertExchangeDone = false;
    int m_authIdleTimeout = 0;
    // Posture scan.
    std::string m_hxtToken;
    std::string m_hxtTicket;
    std::string m_hxtStubUrl;
    std::string m_hxtStartUrl;
    std::string m_hxtWaitUrl;
    int m_hxtTokenVerified = 0;
    int m_processedHXTData = 0;
    int m_verifyHXTTokenOnly = 0;
    int m_hxtEventFired = 0;
    CCEvent* m_hxtEvent = nullptr;  // owned only while m_ownsHxtEvent
    bool m_ownsHxtEvent = false;
    bool m_useHxtApi = false;          // sm_ConnectIfcDataLock
    bool m_hxtApiInitialized = false;  // sm_ConnectIfcDataLock
    HXTApiStateType m_hxtApiState = 0;  // sm_ConnectIfcDataLock
    std::string m_hxtErrorText = DEFAULT_SCAN_TEXT;  // sm_ConnectIfcDataLock
    std::string m_scoutraText = DEFAULT_SCAN_TEXT;   // sm_ConnectIfcDataLock
    bool m_userPromptDisplayed = false;
    // Single sign-on.
    std::string m_ssoSessionId;
    std::string m_ssoSessionIdBase64;
    std::string m_ssoSessionIdHash;
    std::string m_ssoSessionIdHashBase64;
    CTimeVal m_ssoAuthPollExpireTime;
    std::string m_ssoLoginUrl;
    std::string m_ssoLogoutUrl;
    std::string m_ssoLoginFinalUrl;
    std::string m_ssoLogoutFinalUrl;
    std::string m_ssoTokenCookieName;
    std::string m_ssoErrorCookieName;
    std::string m_ssoBrowserMode;
};
