// CTransport: the HTTP(S) transport of the gateway exchange: what the next request is made of
// and what the last response left behind, with the library-independent rules. Part of vpn/Api/Gateway.
#include "Gateway/CTransport.h"

#include <openssl/crypto.h>

#include <cstring>
#include <strings.h>

#include "Certificates/CCertificate.h"
#include "Logging/CAppLog.h"
#include "Prefs/PreferenceBase.h"
#include "Prefs/PreferenceMgr.h"
#include "Gateway/ProxyIfc.h"
#include "ResultCodes.h"
#include "Utility/CInstanceSmartPtr.h"
#include "Utility/SecureString.h"
#include "Xml/LocalVXPolicyInfo.h"

namespace {

// Default timeouts in seconds, applied together by setDefaultTimeouts.
constexpr int DEFAULT_CONNECT_TIMEOUT_S = 8;
constexpr int DEFAULT_RECEIVE_TIMEOUT_S = 30;
constexpr int DEFAULT_SEND_TIMEOUT_S = 8;

bool HoldsLineBreakOrNul(const std::string& text)
{
    // The explicit length of 3 keeps the NUL in the set; a plain literal would end at the NUL, so
    // only CR and LF would be searched.
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

struct TranslationRow
{
    long certificateCode;
    long transportCode;
    const char* transportName;
};

// Each row maps a certificate-layer code to the transport code returned for it and the name
// logged. Codes not listed fall back to CTRANSPORT_ERROR_PEER_CERT in TranslateCertificateErrors.
constexpr TranslationRow CERTIFICATE_TRANSLATION[] = {
    {CERTSTORE_ERROR_NSS_LIBRARIES_NOT_FOUND, CTRANSPORT_ERROR_NSS_INIT_FAILED, "CTRANSPORT_ERROR_NSS_INIT_FAILED"},
    {CERTSTORE_ERROR_NSS_INIT_FAILED, CTRANSPORT_ERROR_NSS_INIT_FAILED, "CTRANSPORT_ERROR_NSS_INIT_FAILED"},
    {CERTSTORE_ERROR_NO_STORE, CTRANSPORT_ERROR_NO_CERT_STORE, "CTRANSPORT_ERROR_NO_CERT_STORE"},
    {CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT, CTRANSPORT_ERROR_NON_FIPS_SERVER_CERT,
     "CTRANSPORT_ERROR_NON_FIPS_SERVER_CERT"},
    {CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED, CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED,
     "CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED"},
    {CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED, CTRANSPORT_ERROR_CERTIFICATE_SECURITY_THREAT_DETECTED,
     "CTRANSPORT_ERROR_CERTIFICATE_SECURITY_THREAT_DETECTED"},
    {CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE, CTRANSPORT_ERROR_PEER_CERT_REJECTED,
     "CTRANSPORT_ERROR_PEER_CERT_REJECTED"},
    {CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED, CTRANSPORT_ERROR_VERIFY_CERT_PIN_CHECK_FAILED,
     "CTRANSPORT_ERROR_VERIFY_CERT_PIN_CHECK_FAILED"},
};

}  // namespace

CTransport::CTransport() = default;

CTransport::~CTransport()
{
    // The response buffers and the request string are wiped rather than just released, and any
    // open download file is closed last.
    clearResponseBuffers();
    m_peerCert.reset();
    m_requestHeaders.clear();
    wipeRequestString();
    m_clientCert = nullptr;
    m_localPolicy.reset();
    m_proxy.reset();
    m_certificatePins.clear();
    CloseFileDownloader();
}

long CTransport::SetPeerURL(const std::string& url, bool cache)
{
    if (url.empty()) {
        VX_LOG_RC('E', "CTransport::SetPeerURL", CTRANSPORT_ERROR_BAD_PARAMETER);
        return CTRANSPORT_ERROR_BAD_PARAMETER;
    }
    // The URL is parsed into a copy, so a bad URL leaves both the current and the cached URL
    // unchanged.
    URL next = m_peerURL;
    if (const long rc = next.setURL(url); rc != 0) {
        VX_LOG_RC_MSG('E', "URL::setURL", rc, "%s", URL::LoggableText(url).c_str());
        return CTRANSPORT_ERROR_INVALID_URL;
    }
    m_peerURL = next;
    // Only callers passing cache keep m_origURL in step; the address rewrite in
    // PreparePeerUrlAndHeaderForRequest passes false, so m_origURL keeps the named URL.
    if (cache) m_origURL = m_peerURL;
    return 0;
}

void CTransport::SetPeerAddress(const CIPAddr& address)
{
    m_peerAddress = address;
}

long CTransport::SetConnectTimeout(const int& seconds)
{
    m_connectTimeout = seconds;
    return 0;
}

long CTransport::SetReceiveTimeout(const int& seconds)
{
    m_receiveTimeout = seconds;
    return 0;
}

long CTransport::SetSendTimeout(const int& seconds)
{
    m_sendTimeout = seconds;
    return 0;
}

long CTransport::SetHttpUserAgent(const std::string& userAgent)
{
    m_userAgent = userAgent;
    return 0;
}

long CTransport::SetRequestString(const std::string& request)
{
    wipeRequestString();
    m_requestString = request;
    return 0;
}

long CTransport::SetUseHttpGet(bool useGet)
{
    m_useGet = useGet;
    return 0;
}

long CTransport::SetHttpVersion(const std::string& version)
{
    m_httpVersion = version;
    return 0;
}

bool CTransport::IsValidHeader(const std::string& name, const std::string& value)
{
    // A name needs at least one character and no colon, and neither name nor value may hold CR, LF
    // or NUL, so a header cannot split into extra request lines.
    return !name.empty() && name.find(':') == std::string::npos && !HoldsLineBreakOrNul(name) &&
           !HoldsLineBreakOrNul(value);
}

long CTransport::AddRequestHeader(const std::string& name, const std::string& value, bool persistent)
{
    if (!IsValidHeader(name, value)) {
        VX_LOG_RC('E', "CTransport::AddRequestHeader", CTRANSPORT_ERROR_BAD_PARAMETER);
        return CTRANSPORT_ERROR_BAD_PARAMETER;
    }
    // Entries are appended as "name: value" in call order; the same name may appear more than
    // once.
    m_requestHeaders.push_back({name + ": " + value, persistent});
    return 0;
}

long CTransport::RemoveRequestHeader(const std::string& name)
{
    const std::string prefix = name + ": ";
    bool removed = false;
    for (auto it = m_requestHeaders.begin(); it != m_requestHeaders.end();) {
        // The match is a case-sensitive prefix "name: ". Persistent entries are never removed
        // here, and bare "name:" entries from clearRequestHeader lack the space, so they do not
        // match either.
        if (!it->persistent && it->line.compare(0, prefix.size(), prefix) == 0) {
            it = m_requestHeaders.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    // OnRequestHeaderRemoved runs once, and only when at least one entry was removed; its result
    // becomes this method's result.
    if (!removed) return 0;
    const long rc = OnRequestHeaderRemoved();
    if (rc != 0) VX_LOG_RC('E', "CTransport::OnRequestHeaderRemoved", rc);
    return rc;
}

long CTransport::ReplaceRequestHeader(const std::string& name, const std::string& value)
{
    (void)RemoveRequestHeader(name);
    const long rc = AddRequestHeader(name, value, false);
    if (rc != 0) VX_LOG_RC('E', "CTransport::AddRequestHeader", rc);
    return rc;
}

long CTransport::RemoveLastFromRequestHeader(const std::string& name)
{
    const std::string prefix = name + ": ";
    for (auto it = m_requestHeaders.rbegin(); it != m_requestHeaders.rend(); ++it) {
        if (it->persistent || it->line.compare(0, prefix.size(), prefix) != 0) continue;
        // A reverse iterator's base() points one past its element, so std::next(it).base() is the
        // forward iterator of the element it refers to.
        m_requestHeaders.erase(std::next(it).base());
        const long rc = OnRequestHeaderRemoved();
        if (rc != 0) VX_LOG_RC('E', "CTransport::OnRequestHeaderRemoved", rc);
        return rc;
    }
    return 0;
}

long CTransport::clearRequestHeader(const std::string& name, bool persistent)
{
    // The name is checked with an empty value, and the entry is stored as "name:" with nothing
    // after the colon.
    if (!IsValidHeader(name, std::string())) {
        VX_LOG_RC('E', "CTransport::clearRequestHeader", CTRANSPORT_ERROR_BAD_PARAMETER);
        return CTRANSPORT_ERROR_BAD_PARAMETER;
    }
    m_requestHeaders.push_back({name + ":", persistent});
    return 0;
}

std::list<std::string> CTransport::GetRequestHeaderLines() const
{
    std::list<std::string> lines;
    for (const HeaderEntry& entry : m_requestHeaders) lines.push_back(entry.line);
    return lines;
}

long CTransport::PreparePeerUrlAndHeaderForRequest()
{
    // Earlier non-persistent Host lines are removed first, so repeated calls never stack Host
    // headers.
    if (const long rc = RemoveRequestHeader("Host"); rc != 0) {
        VX_LOG_RC('E', "CTransport::RemoveRequestHeader", rc);
        return rc;
    }
    // Through a proxy, or with no peer address set, the named URL is kept and no Host header is
    // added.
    if (proxyInUse() || m_peerAddress.isZero()) return 0;

    const URL url(GetPeerURL());
    if (url.getHost().empty()) {
        VX_LOG_RC('E', "URL::getHost", CTRANSPORT_ERROR_NOT_INITIALIZED);
        return CTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    const std::string host = url.getHost();
    const std::string hostAndPort = url.getHostAndPort(false);

    CIPAddr address(m_peerAddress);
    const std::string addressText = address.getIPAddrStr();
    const bool v6 = CIPAddr::IsIPv6Address(addressText.c_str());
    std::string rewritten = "https://" + (v6 ? "[" + addressText + "]" : addressText);
    if (!url.getPort().empty()) rewritten += ":" + url.getPort();
    rewritten += url.getLocation();
    if (const long rc = SetPeerURL(rewritten, false); rc != 0) {
        VX_LOG_RC('E', "CTransport::SetPeerURL", rc);
        return rc;
    }
    // A Host header is added only when the URL named a host rather than a literal address; it
    // carries the original name from getHostAndPort(false).
    if (!CIPAddr::IsIPv6Address(host.c_str()) && !CIPAddr::IsIPv4Address(host.c_str())) {
        if (const long rc = AddRequestHeader("Host", hostAndPort, false); rc != 0) {
            VX_LOG_RC('E', "CTransport::AddRequestHeader", rc);
            return rc;
        }
    }
    return 0;
}

long CTransport::SetProxy(ProxyIfc* proxy)
{
    if (proxy == nullptr) {
        VX_LOG_RC('E', "CTransport::SetProxy", CTRANSPORT_ERROR_BAD_PARAMETER);
        return CTRANSPORT_ERROR_BAD_PARAMETER;
    }
    // The proxy is copied, so the caller keeps ownership of its own object; a null proxy is
    // rejected and any earlier copy stays.
    m_proxy = std::make_unique<ProxyIfc>(*proxy);
    return 0;
}

long CTransport::SetNoProxy()
{
    // The stored copy is kept but marked ProxyType_None, which proxyInUse reads as no proxy; with
    // no copy stored nothing changes.
    if (m_proxy) m_proxy->setProxyType(ProxyType_None);
    return 0;
}

bool CTransport::proxyInUse() const
{
    return m_proxy && m_proxy->getProxyType() != ProxyType_None;
}

long CTransport::SetGroupURLCookie(const std::string&)
{
    return 0;
}

bool CTransport::IsInternetConnected()
{
    return false;
}

bool CTransport::SetClientCert(CCertificate* certificate)
{
    m_clientCert = certificate;
    return true;
}

void CTransport::SetClientAuthCertNeeded() {}

bool CTransport::IsClientAuthCertNeeded()
{
    return false;
}

bool CTransport::GetUserCertSelectPrompt()
{
    return false;
}

void CTransport::SetUserCertSelectPrompt(bool) {}

long CTransport::PopulateDNSCache(const std::string&, unsigned short, const CIPAddr&)
{
    return CTRANSPORT_ERROR_NOT_IMPLEMENTED;
}

std::string CTransport::GetPeerURL() const
{
    return m_peerURL.getURL(URL::PROTOCOL_HTTPS);
}

long CTransport::setDefaultTimeouts()
{
    // Each setter's result is checked in turn, and the first failure stops the rest.
    if (const long rc = SetConnectTimeout(DEFAULT_CONNECT_TIMEOUT_S); rc != 0) {
        VX_LOG_RC('E', "CTransport::setConnectTimeout", rc);
        return rc;
    }
    if (const long rc = SetReceiveTimeout(DEFAULT_RECEIVE_TIMEOUT_S); rc != 0) {
        VX_LOG_RC('E', "CTransport::setReceiveTimeout", rc);
        return rc;
    }
    if (const long rc = SetSendTimeout(DEFAULT_SEND_TIMEOUT_S); rc != 0) {
        VX_LOG_RC('E', "CTransport::setSendTimeout", rc);
        return rc;
    }
    return 0;
}

long CTransport::InitializePolicyInfo()
{
    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    if (!preferences) {
        VX_LOG_RC('E', "PreferenceMgr::acquireInstance", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    // Any earlier policy object is replaced before it is filled; on failure the new object stays
    // in place and the error is returned.
    m_localPolicy = std::make_unique<LocalVXPolicyInfo>();
    const long rc = preferences->getLocalPolicyInfo(*m_localPolicy);
    if (rc != 0) VX_LOG_RC('E', "PreferenceMgr::getLocalPolicyInfo", rc);
    return rc;
}

void CTransport::clearResponseData()
{
    // The bytes are overwritten before the clear, and shrink_to_fit gives up the capacity; the
    // empty check keeps data() from being cleansed with no bytes.
    if (!m_responseData.empty()) OPENSSL_cleanse(m_responseData.data(), m_responseData.size());
    m_responseData.clear();
    m_responseData.shrink_to_fit();
}

void CTransport::clearResponseBuffers()
{
    // The header holds the session cookie: its fields and its raw text are wiped.
    m_responseHeader.clear();
    m_responseHeader.setResponseCode(std::string());
    SecureString<std::string>::Reset(m_rawResponseHeader);
    clearResponseData();
}

const unsigned char* CTransport::GetResponseData(unsigned int& length) const
{
    length = static_cast<unsigned int>(m_responseData.size());
    // An empty response reports length 0 and a null pointer rather than a pointer to no bytes.
    return m_responseData.empty() ? nullptr : m_responseData.data();
}

void CTransport::setResponseData(std::vector<unsigned char>&& data)
{
    // The old response is wiped before the new buffer is moved in, so its bytes are not simply
    // dropped.
    clearResponseData();
    m_responseData = std::move(data);
}

void CTransport::setRawResponseHeader(const std::string& raw)
{
    // The previous header text is wiped before the new one is copied over it.
    SecureString<std::string>::Reset(m_rawResponseHeader);
    m_rawResponseHeader = raw;
}

void CTransport::setPeerCert(std::unique_ptr<CCertificate> certificate)
{
    m_peerCert = std::move(certificate);
}

void CTransport::wipeRequestString()
{
    SecureString<std::string>::Reset(m_requestString);
}

bool CTransport::SetFileDownloader(const std::string& path)
{
    // A second downloader is refused while one file is open. The file is truncated on open, and
    // the path is recorded only when the open succeeds.
    if (m_fileDownloader.is_open()) return false;
    m_fileDownloader.open(path, std::ios::out | std::ios::binary | std::ios::trunc);
    if (m_fileDownloader.is_open()) m_fileDownloaderPath = path;
    return m_fileDownloader.is_open();
}

void CTransport::CloseFileDownloader()
{
    if (m_fileDownloader.is_open()) m_fileDownloader.close();
    // clear() resets the stream's error flags, so the next open starts from a clean state.
    m_fileDownloader.clear();
    m_fileDownloaderPath.clear();
}

bool CTransport::IsAlwaysOnEnabled() const
{
    // Platforms without this preference answer false without logging. Any read failure also
    // answers false, and both preferences must equal PreferenceEnabled.
    if (!PreferenceBase::isValidPreference(AutomaticVPNPolicy)) return false;
    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    if (!preferences) {
        VX_LOG_RC('E', "PreferenceMgr::acquireInstance", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return false;
    }
    std::string value;
    if (const long rc = preferences->getPreferenceValue(AutomaticVPNPolicy, value); rc != 0) {
        VX_LOG_RC('E', "PreferenceMgr::getPreferenceValue", rc);
        return false;
    }
    if (value != PreferenceBase::PreferenceEnabled) return false;
    if (const long rc = preferences->getPreferenceValue(AlwaysOn, value); rc != 0) {
        VX_LOG_RC('E', "PreferenceMgr::getPreferenceValue", rc);
        return false;
    }
    return value == PreferenceBase::PreferenceEnabled;
}

std::string CTransport::PickProxyAuthScheme(const CHttpHeaderResponse& response)
{
    bool basic = false;
    for (const std::string& scheme : response.getProxyAuthSchemes()) {
        // NTLM wins wherever it appears in the list, compared case-insensitively; Basic is chosen
        // only when NTLM is absent. For example, "basic" then "ntlm" gives "NTLM", and neither
        // gives an empty string.
        if (strcasecmp(scheme.c_str(), "NTLM") == 0) return "NTLM";
        if (strcasecmp(scheme.c_str(), "Basic") == 0) basic = true;
    }
    return basic ? "Basic" : std::string();
}

long CTransport::TranslateCertificateErrors(long code) const
{
    long translated = CTRANSPORT_ERROR_PEER_CERT;
    const char* name = "CTRANSPORT_ERROR_PEER_CERT";
    // The first row with a matching code is used; the original code is always logged alongside the
    // translated name.
    for (const TranslationRow& row : CERTIFICATE_TRANSLATION) {
        if (row.certificateCode == code) {
            translated = row.transportCode;
            name = row.transportName;
            break;
        }
    }
    VX_LOG_RC_MSG('E', "Certificate Error", code, "Translated to %s", name);
    return translated;
}
