// CTransportCurlStatic: the gateway transport over one libcurl easy handle, with TLS decisions of
// its own (protocol bounds, server-certificate check, client certificate signed in its store).
// Part of the gateway exchange in vpn/Api/Gateway.
#include "Gateway/CTransportCurlStatic.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <strings.h>

#include "COpensslUtility.h"
#include "Certificates/CCertHelper.h"
#include "Certificates/CCertPKCS7.h"
#include "Certificates/CCertStore.h"
#include "Certificates/CCertificate.h"
#include "CertVerifyTypes.h"
#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "OpenSSLOwners.h"
#include "PlatformSettings.h"
#include "Prefs/PreferenceBase.h"
#include "Prefs/PreferenceMgr.h"
#include "Gateway/ProxyIfc.h"
#include "ResultCodes.h"
#include "TlsSigning/CryptoProvider.h"
#include "Utility/CHttpSessionCurl.h"
#include "Utility/CInstanceSmartPtr.h"
#include "Utility/sysutils.h"
#include "Xml/LocalVXPolicyInfo.h"

// Stays -1 until SslCtxFun first runs; the index is then reserved once for the whole process, and
// ClientCertRequestCB reads it back to find the transport from an SSL_CTX, since OpenSSL hands
// that callback no user pointer.
int CTransportCurlStatic::sm_iSSLCTX_idx = -1;

namespace {

// libcurl takes both bounds in one value: the minimum in the low bits and the maximum in the high
// bits, so OR-ing them allows TLS 1.0 through TLS 1.3. SslCtxFun sets the same bounds again
// directly on the OpenSSL context.
constexpr long SSL_VERSION_RANGE =
    static_cast<long>(CURL_SSLVERSION_TLSv1_0) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3);
// Seconds. While a client certificate is in use, applyClientCertLimits raises the connect limit
// and the owner's receive limit to at least this value.
constexpr int CLIENT_CERT_MIN_LIMIT_S = 120;
// Retries after the first attempt, so at most four attempts per request; performWithRetries counts
// m_retriesLeft down from this value.
constexpr int MAX_RETRIES = 3;
// Counted in milliseconds from the first attempt. Once this much time has passed, no further retry
// is started, whatever retries are still left.
constexpr std::uint32_t RETRY_WINDOW_MS = 23999;
// Prefix that SetQelvixCookie puts before the value, giving the complete "name=value" text that
// applyCookies hands to CURLOPT_COOKIE.
constexpr const char* COOKIE_NAME = "qelvix=";

// Confirm reasons that leave the decision to the user, and those that never may.
constexpr unsigned int ASK_USER_REASONS = 0xFC083F;
// Any of these bits in the confirm reasons makes CheckUntrustedCertificate refuse the certificate
// outright, even when an ask-user bit is set as well.
constexpr unsigned int UNRECOVERABLE_CERT_REASONS = 0x3F5C0;

// The ex-data index is made once for every transport of the process.
std::once_flag g_indexOnce;

// SendRequest uses this to skip the resolve-cache entry when the URL already names an address:
// there is no host name to pin.
bool IsAddressLiteral(const std::string& host)
{
    // Both checks work on the C string, so a host that holds an embedded NUL is judged only on its
    // text up to that NUL.
    return CIPAddr::IsIPv4Address(host.c_str()) || CIPAddr::IsIPv6Address(host.c_str());
}

// Hosts are compared without regard to case, and an empty first host never matches. This keeps a
// cookie whose host was never recorded from being sent to every server.
bool SameHost(const std::string& a, const std::string& b)
{
    // Comparing the sizes first lets strcasecmp decide only between strings of equal length; "GW"
    // and "gw" match, "gw" and "gw2" do not.
    return !a.empty() && a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Produces the one-line subject of a certificate for the log. Subjects longer than the buffer come
// back cut short, and control characters are escaped.
std::string SubjectOf(X509* certificate)
{
    // The buffer is zero-filled so that it is NUL-terminated even if X509_NAME_oneline writes
    // nothing into it.
    char line[512] = {};
    X509_NAME_oneline(X509_get_subject_name(certificate), line, sizeof(line));
    return LogSafeText::Escape(line, sizeof(line));
}

// The user whose stores a certificate helper opens: the login name. Test builds that move the
// home folder name the current user without a name, so the moved home is the one opened.
std::string StoreUserName()
{
#ifdef VX_TEST_SEAMS
    // An empty name here makes the certificate helper open the stores of the current process user.
    if (!vxplatform::GetSetting(vxplatform::SETTING_HOME_DIR, std::string()).empty()) return std::string();
#endif
    return CTransportCurlStatic::getUserName();
}

// Deleter for an OpenSSL certificate stack. It frees the stack and every certificate that is still
// in it, so an entry set to null beforehand escapes the free.
struct X509StackFree
{
    void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};
using X509StackPtr = std::unique_ptr<STACK_OF(X509), X509StackFree>;

// A byte limit from a setting: a positive decimal number, else the default.
std::size_t ByteLimitSetting(const char* name, std::size_t defaultLimit)
{
    // An unset or empty setting falls straight back to the default.
    const std::string text = vxplatform::GetSetting(name, std::string());
    if (text.empty()) return defaultLimit;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    // Only text that parses completely as a decimal number greater than zero is accepted. For
    // example, "1048576" gives 1048576 bytes, while "10k", "0" and "" all give defaultLimit.
    return end != nullptr && *end == '\0' && value > 0 ? static_cast<std::size_t>(value) : defaultLimit;
}

// Header lines carry cookies: each chunk is wiped before the list is emptied.
void WipeHeaderChunks(std::vector<std::string>& chunks)
{
    // Reset zeroes each chunk's bytes before clear() releases the storage.
    for (std::string& chunk : chunks) SecureString<std::string>::Reset(chunk);
    chunks.clear();
}

}  // namespace

// Every failure is reported through result instead of an exception. The object always exists
// afterwards, so the caller must check result before using it; a non-zero result leaves a
// transport that may not be initialised.
CTransportCurlStatic::CTransportCurlStatic(long& result)
{
    // Preset so that the caller still sees a failure code if construct() never returns normally.
    result = CTRANSPORT_ERROR_INIT;
    try {
        result = construct();
    } catch (...) {
        // Any exception thrown during setup, whether from libcurl wrappers or allocation, is
        // reported as a memory failure.
        result = CTRANSPORT_ERROR_MEMALLOC_FAILED;
        VX_LOG_RC('E', "CTransportCurlStatic::CTransportCurlStatic", result);
    }
}

// Static, so the file limit can be read without a transport; construct() uses it to fill
// m_fileLimit.
std::size_t CTransportCurlStatic::FileLimitBytes() { return ByteLimitSetting(SETTING_FILE_LIMIT, DEFAULT_FILE_LIMIT); }

// The order matters here. The handle options that pass this pointer to callbacks are set first, so
// the object must stay at one address for its whole life (copying is deleted). setInitialized()
// has to come before SetHttpVersion and setDefaultTimeouts, because both refuse to run on an
// uninitialised transport. The policy snapshot comes last.
long CTransportCurlStatic::construct()
{
    (void)COpensslUtility::InitOpenSSL(true);
    // The error buffer is registered with CURLOPT_ERRORBUFFER further down. performWithRetries
    // treats a non-empty first byte as a new message, so the buffer starts out empty.
    std::memset(m_errorBuffer, 0, sizeof(m_errorBuffer));
    // The easy handle carries every option. The multi handle is used only by performTransfer, to
    // run the handle while keeping the connection pool between requests.
    m_handle.reset(curl_easy_init());
    if (!m_handle) return CTRANSPORT_ERROR_INIT;
    m_multi.reset(curl_multi_init());
    if (!m_multi) return CTRANSPORT_ERROR_INIT;

    // The limits are read once, when the transport is built; a setting changed later takes effect
    // only in a new transport.
    m_bodyLimit = ByteLimitSetting(SETTING_BODY_LIMIT, DEFAULT_BODY_LIMIT);
    m_fileLimit = FileLimitBytes();

    CURL* curl = m_handle.get();
    // Each option failure is logged with its name and the importance given at the call. Any
    // failure still ends construction with CTRANSPORT_ERROR_CONFIG.
    auto set = [curl](CURLoption option, auto value, const char* name, char importance) {
        const CURLcode code = curl_easy_setopt(curl, option, value);
        if (code == CURLE_OK) return true;
        CAppLog::LogDebugMessage("CTransportCurlStatic", __FILE__, __LINE__, importance,
                                 "curl_easy_setopt(%s) failed: %s", name, curl_easy_strerror(code));
        return false;
    };
    if (!set(CURLOPT_WRITEFUNCTION, &CurlDataCB, "WRITEFUNCTION", 'E') ||
        !set(CURLOPT_WRITEDATA, static_cast<void*>(this), "WRITEDATA", 'E') ||
        !set(CURLOPT_HEADERFUNCTION, &CurlHeaderCB, "HEADERFUNCTION", 'E') ||
        !set(CURLOPT_HEADERDATA, static_cast<void*>(this), "HEADERDATA", 'E') ||
        !set(CURLOPT_SSL_CTX_FUNCTION, &SslCtxFun, "SSL_CTX_FUNCTION", 'E') ||
        !set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(this), "SSL_CTX_DATA", 'E') ||
        !set(CURLOPT_XFERINFOFUNCTION, &CurlProgressCB, "XFERINFOFUNCTION", 'E') ||
        !set(CURLOPT_XFERINFODATA, static_cast<void*>(this), "XFERINFODATA", 'E') ||
        // The verify callback decides about the server; libcurl's own checks would only repeat
        // it against the system's trust store.
        !set(CURLOPT_SSL_VERIFYHOST, 0L, "SSL_VERIFYHOST", 'E') ||
        !set(CURLOPT_SSL_VERIFYPEER, 0L, "SSL_VERIFYPEER", 'E') ||
        !set(CURLOPT_SSL_SESSIONID_CACHE, 0L, "SSL_SESSIONID_CACHE", 'E') ||
        !set(CURLOPT_CAINFO, "", "CAINFO", 'E') || !set(CURLOPT_FOLLOWLOCATION, 0L, "FOLLOWLOCATION", 'E') ||
        !set(CURLOPT_COOKIESESSION, 1L, "COOKIESESSION", 'E') || !set(CURLOPT_COOKIEFILE, "", "COOKIEFILE", 'E') ||
        !set(CURLOPT_DNS_CACHE_TIMEOUT, 0L, "DNS_CACHE_TIMEOUT", 'E') ||
        !set(CURLOPT_SSLVERSION, SSL_VERSION_RANGE, "SSLVERSION", 'E') ||
        !set(CURLOPT_FAILONERROR, 1L, "FAILONERROR", 'W'))
        return CTRANSPORT_ERROR_CONFIG;
    // Persistent "Expect:" line: it asks libcurl to leave out its own Expect header on POST and
    // lasts across header removals. A failure here counts as a configuration error.
    if (const long rc = clearRequestHeader("Expect", true); rc != 0) return CTRANSPORT_ERROR_CONFIG;
    setInitialized();
    // An empty version maps to CURL_HTTP_VERSION_NONE in SetHttpVersion, which leaves the choice
    // to libcurl.
    if (const long rc = SetHttpVersion(""); rc != 0) return rc;
    // Connect timeout 8 s and receive timeout 30 s, so through SetReceiveTimeout the
    // whole-transfer limit becomes 38 s.
    if (const long rc = setDefaultTimeouts(); rc != 0) {
        VX_LOG_RC('E', "CTransport::setDefaultTimeouts", rc);
        return rc;
    }
    // VERBOSE is needed for the debug callback to receive the trace. MAXREDIRS 0 goes together
    // with FOLLOWLOCATION 0 set above, so a redirect comes back as a response for the owner to
    // handle. An empty ACCEPT_ENCODING offers every encoding that libcurl supports.
    if (!set(CURLOPT_DEBUGFUNCTION, &CHttpSessionCurl::curl_trace_cb, "DEBUGFUNCTION", 'E') ||
        !set(CURLOPT_VERBOSE, 1L, "VERBOSE", 'E') || !set(CURLOPT_HEADER, 0L, "HEADER", 'W') ||
        // On: the progress callback is how a running transfer learns that its owner gave it up.
        !set(CURLOPT_NOPROGRESS, 0L, "NOPROGRESS", 'W') || !set(CURLOPT_NOSIGNAL, 1L, "NOSIGNAL", 'W') ||
        !set(CURLOPT_AUTOREFERER, 1L, "AUTOREFERER", 'W') ||
        !set(CURLOPT_ACCEPT_ENCODING, "", "ACCEPT_ENCODING", 'W') ||
        !set(CURLOPT_UNRESTRICTED_AUTH, 1L, "UNRESTRICTED_AUTH", 'W') ||
        !set(CURLOPT_MAXREDIRS, 0L, "MAXREDIRS", 'W') ||
        !set(CURLOPT_ERRORBUFFER, static_cast<char*>(m_errorBuffer), "ERRORBUFFER", 'W'))
        return CTRANSPORT_ERROR_CONFIG;
    // Only the proxy the owner sets is used: no environment variable names one.
    if (!set(CURLOPT_NOPROXY, "", "NOPROXY", 'W') || !set(CURLOPT_PROXY, "", "PROXY", 'W'))
        return CTRANSPORT_ERROR_CONFIG;
    // Fills the policy snapshot that verifyPeer and supplyClientCert read for the excluded
    // certificate stores and strict trust mode.
    if (const long rc = InitializePolicyInfo(); rc != 0) {
        VX_LOG_RC('E', "CTransport::InitializePolicyInfo", rc);
        return rc;
    }
    // Zero means the handle is fully configured.
    return 0;
}

CTransportCurlStatic::~CTransportCurlStatic()
{
    // libcurl may still point at the lists and buffers below; end the handle first (it is in the
    // multi handle only while a transfer runs).
    m_handle.reset();
    // The multi handle goes only after the easy handle, because the easy handle may still belong
    // to it.
    m_multi.reset();
    // The header and resolve lists are freed only once no handle can read them.
    m_headerList.reset();
    m_resolveList.reset();
    SecureString<std::string>::Reset(m_postBuffer);
    clearCollected();
    // The cookies are zeroed before their storage is freed.
    SecureString<std::string>::Reset(m_sessionCookie.str());
    SecureString<std::string>::Reset(m_groupCookie.str());
}

// The base class parses and stores the URL. This override then hands the full https URL, with
// spaces percent-encoded, to the handle.
long CTransportCurlStatic::SetPeerURL(const std::string& url, bool cache)
{
    // Before initialisation there is no handle to give the URL to.
    if (!isInitialized()) return CTRANSPORT_ERROR_NOT_INITIALIZED;
    if (url.empty()) return CTRANSPORT_ERROR_BAD_PARAMETER;
    if (const long rc = CTransport::SetPeerURL(url, cache); rc != 0) return rc;
    std::string text = GetPeerURL();
    if (text.empty()) return CTRANSPORT_ERROR_BAD_PARAMETER;
    // Each replacement makes the text 2 bytes longer, so the next search starts 3 bytes after the
    // match, just past "%20". For example, "a b c" becomes "a%20b c" and then "a%20b%20c".
    for (std::size_t at = text.find(' '); at != std::string::npos; at = text.find(' ', at + 3))
        text.replace(at, 1, "%20");
    // The encoded text is kept in a member, so the pointer handed to the handle points at storage
    // owned by the transport.
    m_urlBuffer = text;
    const CURLcode code = curl_easy_setopt(m_handle.get(), CURLOPT_URL, m_urlBuffer.c_str());
    if (code != CURLE_OK) {
        VX_LOG_RC_MSG('E', "curl_easy_setopt", CTRANSPORT_ERROR_SET_PEER, "%s", curl_easy_strerror(code));
        return CTRANSPORT_ERROR_SET_PEER;
    }
    return 0;
}

// The value is kept in m_connectTimeoutCopy because SetReceiveTimeout adds it to the receive
// limit. The connect limit must therefore be set before the receive limit for the total to come
// out right.
long CTransportCurlStatic::SetConnectTimeout(const int& seconds)
{
    if (!isInitialized()) return CTRANSPORT_ERROR_NOT_INITIALIZED;
    m_connectTimeoutCopy = seconds;
    // The handle is set first; the base class records the value only once libcurl has accepted it.
    const CURLcode code = curl_easy_setopt(m_handle.get(), CURLOPT_CONNECTTIMEOUT, static_cast<long>(seconds));
    if (code != CURLE_OK) {
        VX_LOG_RC_MSG('E', "curl_easy_setopt", CTRANSPORT_ERROR_SET_TIMEOUT, "%s", curl_easy_strerror(code));
        return CTRANSPORT_ERROR_SET_TIMEOUT;
    }
    return CTransport::SetConnectTimeout(seconds);
}

// libcurl has no separate receive limit, so CURLOPT_TIMEOUT, which covers the whole transfer, is
// set to connect plus receive. For example, 8 s connect and 30 s receive give 38. The base class
// stores that total, so GetReceiveTimeout returns 38, while m_requestedReceiveTimeout keeps the 30
// that was asked for.
long CTransportCurlStatic::SetReceiveTimeout(const int& seconds)
{
    if (!isInitialized()) return CTRANSPORT_ERROR_NOT_INITIALIZED;
    const int total = m_connectTimeoutCopy + seconds;
    const CURLcode code = curl_easy_setopt(m_handle.get(), CURLOPT_TIMEOUT, static_cast<long>(total));
    if (code != CURLE_OK) {
        VX_LOG_RC_MSG('E', "curl_easy_setopt", CTRANSPORT_ERROR_SET_TIMEOUT, "%s", curl_easy_strerror(code));
        return CTRANSPORT_ERROR_SET_TIMEOUT;
    }
    // The owner's own value is saved here so that applyClientCertLimits can work from it.
    m_requestedReceiveTimeout = seconds;
    return CTransport::SetReceiveTimeout(total);
}

// An empty agent is refused; otherwise the text is copied into a member and that copy is given to
// the handle.
long CTransportCurlStatic::SetHttpUserAgent(const std::string& userAgent)
{
    if (!isInitialized()) return CTRANSPORT_ERROR_NOT_INITIALIZED;
    if (userAgent.empty()) return CTRANSPORT_ERROR_BAD_PARAMETER;
    m_userAgentBuffer = userAgent;
    const CURLcode code = curl_easy_setopt(m_handle.get(), CURLOPT_USERAGENT, m_userAgentBuffer.c_str());
    if (code != CURLE_OK) {
        VX_LOG_RC_MSG('E', "curl_easy_setopt", CTRANSPORT_ERROR_SET_USERAGENT, "%s", curl_easy_strerror(code));
        return CTRANSPORT_ERROR_SET_USERAGENT;
    }
    return CTransport::SetHttpUserAgent(userAgent);
}

// The two choices are different libcurl options. POST needs the request string as its body, which
// SendRequest sets through POSTFIELDS.
long CTransportCurlStatic::SetUseHttpGet(bool useGet)
{
    if (!isInitialized()) return CTRANSPORT_ERROR_NOT_INITIALIZED;
    const CURLcode code = useGet ? curl_easy_setopt(m_handle.get(), CURLOPT_HTTPGET, 1L)
                                 : curl_easy_setopt(m_handle.get(), CURLOPT_POST, 1L);
    if (code != CURLE_OK) {
        const long rc = useGet ? CTRANSPORT_ERROR_SET_GETREQ : CTRANSPORT_ERROR_SET_POSTREQ;
        VX_LOG_RC_MSG('E', "curl_easy_setopt", rc, "%s", curl_easy_strerror(code));
        return rc;
    }
    return CTransport::SetUseHttpGet(useGet);
}

// "1.0" and "1.1" select that version; any other text, the empty string included, lets libcurl
// choose.
long CTransportCurlStatic::SetHttpVersion(const std::string& version)
{
    if (!isInitialized()) return CTRANSPORT_ERROR_NOT_INITIALIZED;
    long value = CURL_HTTP_VERSION_NONE;
    if (version == "1.0") value = CURL_HTTP_VERSION_1_0;
    if (version == "1.1") value = CURL_HTTP_VERSION_1_1;
    const CURLcode code = curl_easy_setopt(m_handle.get(), CURLOPT_HTTP_VERSION, value);
    if (code != CURLE_OK) {
        VX_LOG_RC_MSG('E', "curl_easy_setopt", CTRANSPORT_ERROR_SET_HTTP_VERSION, "%s", curl_easy_strerror(code));
        return CTRANSPORT_ERROR_SET_HTTP_VERSION;
    }
    return CTransport::SetHttpVersion(version);
}

// The line goes onto the libcurl list first and then into the base class's list, which keeps the
// persistent flag that OnRequestHeaderRemoved relies on when it rebuilds.
long CTransportCurlStatic::AddRequestHeader(const std::string& name, const std::string& value, bool persistent)
{
    // This check keeps CR, LF and NUL out of the line, so libcurl never receives a header that
    // could split into two.
    if (!IsValidHeader(name, value)) {
        VX_LOG_RC('E', "CTransportCurlStatic::AddRequestHeader", CTRANSPORT_ERROR_BAD_PARAMETER);
        return CTRANSPORT_ERROR_BAD_PARAMETER;
    }
    const std::string line = name + ": " + value;
    // When the list is not empty, curl_slist_append returns the same head it was given. Releasing
    // and then resetting the owner hands that head back without freeing it twice.
    curl_slist* list = curl_slist_append(m_headerList.get(), line.c_str());
    if (list == nullptr) {
        VX_LOG_RC('E', "curl_slist_append", CTRANSPORT_ERROR_ADD_HEADER);
        return CTRANSPORT_ERROR_ADD_HEADER;
    }
    (void)m_headerList.release();
    m_headerList.reset(list);
    if (const CURLcode code = curl_easy_setopt(m_handle.get(), CURLOPT_HTTPHEADER, m_headerList.get());
        code != CURLE_OK) {
        VX_LOG_RC_MSG('E', "curl_easy_setopt", CTRANSPORT_ERROR_ADD_HEADER, "%s", curl_easy_strerror(code));
        return CTRANSPORT_ERROR_ADD_HEADER;
    }
    return CTransport::AddRequestHeader(name, value, persistent);
}

// Called by the base class after lines were removed. It rebuilds the libcurl list from the base
// class's remaining lines, in order. If nothing is left, the list is null and the handle sends no
// custom headers.
long CTransportCurlStatic::OnRequestHeaderRemoved()
{
    CurlSlistPtr rebuilt;
    for (const std::string& line : GetRequestHeaderLines()) {
        curl_slist* list = curl_slist_append(rebuilt.get(), line.c_str());
        // On this failure rebuilt frees the partial list. The handle keeps the old list, which
        // m_headerList still owns.
        if (list == nullptr) {
            VX_LOG_RC('E', "curl_slist_append", CTRANSPORT_ERROR_ADD_HEADER);
            return CTRANSPORT_ERROR_ADD_HEADER;
        }
        (void)rebuilt.release();
        rebuilt.reset(list);
    }
    // The handle takes the new list before the old one is freed.
    if (const CURLcode code = curl_easy_setopt(m_handle.get(), CURLOPT_HTTPHEADER, rebuilt.get()); code != CURLE_OK) {
        VX_LOG_RC_MSG('E', "curl_easy_setopt", CTRANSPORT_ERROR_ADD_HEADER, "%s", curl_easy_strerror(code));
        return CTRANSPORT_ERROR_ADD_HEADER;
    }
    // The assignment frees the old list only now, once the handle no longer points at it.
    m_headerList = std::move(rebuilt);
    return 0;
}

// Every accepted option is applied to the handle before the base class stores the copy. A later
// refusal therefore returns CTRANSPORT_ERROR_SET_PROXY without a stored proxy, but the options
// already accepted stay on the handle.
long CTransportCurlStatic::SetProxy(ProxyIfc* proxy)
{
    if (!isInitialized()) return CTRANSPORT_ERROR_NOT_INITIALIZED;
    if (proxy == nullptr) {
        VX_LOG_RC('E', "CTransportCurlStatic::SetProxy", CTRANSPORT_ERROR_BAD_PARAMETER);
        return CTRANSPORT_ERROR_BAD_PARAMETER;
    }
    CURL* curl = m_handle.get();
    auto refused = [](CURLcode code, char importance, const char* option) {
        VX_LOG_RC_MSG(importance, "curl_easy_setopt", CTRANSPORT_ERROR_SET_PROXY, "%s: %s", option,
                      curl_easy_strerror(code));
        return CTRANSPORT_ERROR_SET_PROXY;
    };
    // An empty host or port leaves that handle option as it was; construct() starts the proxy out
    // as "".
    if (!proxy->getProxyHost().empty()) {
        if (const CURLcode code = curl_easy_setopt(curl, CURLOPT_PROXY, proxy->getProxyHost().c_str()); code != CURLE_OK)
            return refused(code, 'E', "PROXY");
    }
    if (!proxy->getProxyPort().empty()) {
        char* end = nullptr;
        // The port must be an entire decimal number from 1 to 65535. For example, "8080" is
        // accepted, while "80a", "0" and "70000" are refused before libcurl sees them.
        const long port = std::strtol(proxy->getProxyPort().c_str(), &end, 10);
        if (end == nullptr || *end != '\0' || port <= 0 || port > 65535) return refused(CURLE_BAD_FUNCTION_ARGUMENT, 'W', "PROXYPORT");
        if (const CURLcode code = curl_easy_setopt(curl, CURLOPT_PROXYPORT, port); code != CURLE_OK)
            return refused(code, 'W', "PROXYPORT");
    }
    // The scheme follows the proxy's type: credentials meant for NTLM never travel as Basic.
    const bool ntlm = proxy->getProxyType() == ProxyType_Ntlm;
    if (const CURLcode code =
            curl_easy_setopt(curl, CURLOPT_PROXYAUTH, ntlm ? static_cast<unsigned long>(CURLAUTH_NTLM) : CURLAUTH_BASIC);
        code != CURLE_OK)
        return refused(code, 'W', "PROXYAUTH");
    {
        // For NTLM the qualified form of the user name is sent. A password is set only together
        // with a user name.
        const ProxyIfc::UnprotectedCredential user = ntlm ? proxy->getProxyQualifiedUser() : proxy->getProxyUser();
        if (user.length() != 0) {
            if (const CURLcode code = curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, user.c_str()); code != CURLE_OK)
                return refused(code, 'W', "PROXYUSERNAME");
            const ProxyIfc::UnprotectedCredential password = proxy->getProxyPswd();
            if (password.length() != 0) {
                if (const CURLcode code = curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, password.c_str());
                    code != CURLE_OK)
                    return refused(code, 'W', "PROXYPASSWORD");
            }
        }
    }
    // The base class stores its copy only after every handle option has been accepted.
    if (const long rc = CTransport::SetProxy(proxy); rc != 0) {
        VX_LOG_RC('E', "CTransport::SetProxy", rc);
        return rc;
    }
    return 0;
}

long CTransportCurlStatic::SetNoProxy()
{
    if (!isInitialized()) return CTRANSPORT_ERROR_NOT_INITIALIZED;
    // An empty proxy string turns proxying off in libcurl, and port 0 brings back the default.
    if (curl_easy_setopt(m_handle.get(), CURLOPT_PROXY, "") != CURLE_OK ||
        curl_easy_setopt(m_handle.get(), CURLOPT_PROXYPORT, 0L) != CURLE_OK) {
        VX_LOG_RC('E', "curl_easy_setopt", CTRANSPORT_ERROR_SET_PROXY);
        return CTRANSPORT_ERROR_SET_PROXY;
    }
    return CTransport::SetNoProxy();
}

// The cookie is tied to the host of the original URL as it stands at this call. applyCookies then
// runs at once, so the handle carries the cookie from now on.
long CTransportCurlStatic::SetGroupURLCookie(const std::string& cookie)
{
    if (cookie.empty()) {
        VX_LOG_RC('E', "CTransportCurlStatic::SetGroupURLCookie", CTRANSPORT_ERROR_SET_PROXY);
        return CTRANSPORT_ERROR_SET_PROXY;
    }
    // The old cookie is zeroed before it is overwritten.
    SecureString<std::string>::Reset(m_groupCookie.str());
    m_groupCookie.str() = cookie;
    m_groupCookieHost = GetOrigURL().getHost();
    applyCookies();
    return 0;
}

// Unlike the group cookie, this one reaches the handle only at the next applyCookies, which
// SendRequest runs before every request. An empty value just removes the session cookie.
long CTransportCurlStatic::SetQelvixCookie(const std::string& value)
{
    SecureString<std::string>::Reset(m_sessionCookie.str());
    if (!value.empty()) {
        // Reserving the final size first means the appends below never reallocate, so no copy of
        // the value is left behind in a freed block.
        m_sessionCookie.str().reserve(std::strlen(COOKIE_NAME) + value.size());
        m_sessionCookie.str() = COOKIE_NAME;
        m_sessionCookie.str() += value;
    }
    m_sessionCookieHost = GetOrigURL().getHost();
    return 0;
}

// At most one cookie is sent, and the session cookie comes first. If a session cookie exists but
// belongs to another host, no cookie goes out, not even a group cookie that matches. For example,
// session cookie for host A, group cookie for host B, request to B: nothing is sent.
void CTransportCurlStatic::applyCookies()
{
    // A cookie set before any URL belongs to the host of the first request.
    const std::string host = GetOrigURL().getHost();
    // A cookie set while the original URL had no host is given the host of the request being
    // prepared.
    if (m_sessionCookie.length() != 0 && m_sessionCookieHost.empty()) m_sessionCookieHost = host;
    if (m_groupCookie.length() != 0 && m_groupCookieHost.empty()) m_groupCookieHost = host;
    // Null clears CURLOPT_COOKIE, so a cookie for another host never carries over from an earlier
    // request.
    const char* cookie = nullptr;
    if (m_sessionCookie.length() != 0) {
        if (SameHost(m_sessionCookieHost, host)) cookie = m_sessionCookie.c_str();
    } else if (m_groupCookie.length() != 0 && SameHost(m_groupCookieHost, host)) {
        cookie = m_groupCookie.c_str();
    }
    (void)curl_easy_setopt(m_handle.get(), CURLOPT_COOKIE, cookie);
}

// The first time a server has asked for a certificate and the owner supplies one, the handle is
// duplicated with all its options and a new pool is made. The next connection then runs a new
// handshake in which the certificate can be presented. Every call passes the certificate on to the
// signer and to the base class.
bool CTransportCurlStatic::SetClientCert(CCertificate* certificate)
{
    // A second certificate, or one given before any server asked, keeps the current handle and
    // pool.
    if (IsClientAuthCertNeeded() && certificate != nullptr && GetClientCert() == nullptr) {
        // A fresh handle and pool keep no connection whose handshake went without a certificate.
        CurlEasyPtr duplicate(curl_easy_duphandle(m_handle.get()));
        if (!duplicate) {
            VX_LOG_ERROR("curl_easy_duphandle");
            return false;
        }
        CurlMultiPtr pool(curl_multi_init());
        if (!pool) {
            VX_LOG_ERROR("curl_multi_init");
            return false;
        }
        m_handle = std::move(duplicate);
        m_multi = std::move(pool);
    }
    m_signer.SetCertificate(certificate);
    return CTransport::SetClientCert(certificate);
}

// The text is percent-encoded with libcurl's escape function. Failure gives an empty string, which
// callers cannot tell apart from an empty input.
std::string CTransportCurlStatic::URIEncode(const std::string& text)
{
    CurlStringPtr encoded(curl_easy_escape(m_handle.get(), text.c_str(), static_cast<int>(text.size())));
    return encoded ? std::string(encoded.get()) : std::string();
}

// The login name of the process's real user, taken from the password database.
std::string CTransportCurlStatic::getUserName()
{
    passwd entry{};
    passwd* found = nullptr;
    char buffer[512];
    // The entry's strings live in buffer. An entry whose strings need more than 512 bytes fails
    // here and gives an empty name.
    const int rc = getpwuid_r(getuid(), &entry, buffer, sizeof(buffer), &found);
    // rc 0 with found null means the user has no entry. That case is logged with rc 0.
    if (rc != 0 || found == nullptr) {
        VX_LOG_RC('E', "getpwuid_r", rc);
        return std::string();
    }
    VX_LOG_INFO("PasswordEntry username is %s", LogSafeText::Escape(found->pw_name).c_str());
    return found->pw_name;
}

// Maps a libcurl result to a transport code; every code not listed here becomes
// CTRANSPORT_ERROR_CONN_UNKNOWN.
long CTransportCurlStatic::mapCurlError(CURLcode code) const
{
    switch (code) {
        case CURLE_OK:
            return 0;
        case CURLE_FAILED_INIT:
            return CTRANSPORT_ERROR_INIT;
        case CURLE_URL_MALFORMAT:
            return CTRANSPORT_ERROR_INVALID_URL;
        case CURLE_COULDNT_RESOLVE_HOST:
            return CTRANSPORT_ERROR_HOST_RESOLUTION;
        case CURLE_COULDNT_CONNECT:
            return CTRANSPORT_ERROR_CONNECT_FAILED;
        case CURLE_PARTIAL_FILE:
            return CTRANSPORT_ERROR_PARTIAL_DATA;
        case CURLE_WRITE_ERROR:
            return CTRANSPORT_ERROR_PARSE_RESPONSE;
        case CURLE_OPERATION_TIMEDOUT:
            return CTRANSPORT_ERROR_TIMEOUT;
        case CURLE_SSL_CONNECT_ERROR:
            // EVPSign sets these flags while the handshake signs. SendRequest clears them before
            // each request, so a handshake failure is blamed on signing only if signing failed in
            // this request.
            if (m_signingFailed) {
                VX_LOG_INFO("user cert SignHash error");
                return CTRANSPORT_ERROR_USER_CERT_SIGNHASH;
            }
            if (m_signingBadPassword) {
                VX_LOG_INFO("user cert password error");
                return CTRANSPORT_ERROR_USER_CERT_PASSWORD;
            }
            return CTRANSPORT_ERROR_SSL_HANDSHAKE;
        case CURLE_GOT_NOTHING:
            return CTRANSPORT_ERROR_EMPTY_REPLY;
        case CURLE_SEND_ERROR:
            return CTRANSPORT_ERROR_SEND_FAILED;
        case CURLE_RECV_ERROR:
            return CTRANSPORT_ERROR_RECV;
        case CURLE_SSL_CERTPROBLEM:
            return CTRANSPORT_ERROR_USER_CERT;
        case CURLE_SSL_CIPHER:
            return CTRANSPORT_ERROR_CIPHER_LIST;
        case CURLE_PEER_FAILED_VERIFICATION:
            return CTRANSPORT_ERROR_PEER_CERT;
        case CURLE_ABORTED_BY_CALLBACK:
            // Only the progress callback aborts, and only when the owner gave the request up.
            return CTRANSPORT_ERROR_USER_CANCELED;
        default:
            return CTRANSPORT_ERROR_CONN_UNKNOWN;
    }
}

// With append set, the entry is added to the current list. Without it, the entry starts a new list
// that replaces the old one once the handle has taken it; SendRequest uses this for the
// "-host:port" removal entry.
long CTransportCurlStatic::setResolveList(const std::string& entry, bool append)
{
    curl_slist* list = curl_slist_append(append ? m_resolveList.get() : nullptr, entry.c_str());
    if (list == nullptr) {
        VX_LOG_RC('E', "curl_slist_append", CTRANSPORT_ERROR_SET_RESOLVE_LIST);
        return CTRANSPORT_ERROR_SET_RESOLVE_LIST;
    }
    // The head stays the same when appending, so ownership moves from m_resolveList to owned
    // without a double free.
    if (append) (void)m_resolveList.release();
    CurlSlistPtr owned(list);
    if (const CURLcode code = curl_easy_setopt(m_handle.get(), CURLOPT_RESOLVE, owned.get()); code != CURLE_OK) {
        // When the handle refuses an appended list, ownership goes back to m_resolveList, which
        // now also holds the new entry. When the list was new, owned frees it.
        if (append) (void)owned.release(), m_resolveList.reset(list);
        VX_LOG_RC_MSG('E', "curl_easy_setopt", CTRANSPORT_ERROR_SET_RESOLVE_LIST, "%s", curl_easy_strerror(code));
        return CTRANSPORT_ERROR_SET_RESOLVE_LIST;
    }
    // For a new list, this frees the old one only after the handle has taken the replacement.
    m_resolveList = std::move(owned);
    return 0;
}

// Applies only while a client certificate is set; SendRequest calls it before each request. The
// connect limit is raised to at least 120 s. The receive limit is raised too, unless the
// AuthenticationTimeout preference is marked Available, and it stays unchanged if the preferences
// cannot be read. For example, with connect 8 and receive 30, connect becomes 120 and the total
// becomes 120 + 120 = 240.
long CTransportCurlStatic::applyClientCertLimits()
{
    if (GetConnectTimeout() < CLIENT_CERT_MIN_LIMIT_S) {
        if (const long rc = SetConnectTimeout(CLIENT_CERT_MIN_LIMIT_S); rc != 0) return rc;
    }
    // Counted from the receive limit the owner asked for, not from the total of the last
    // request, so the limit does not grow from one request to the next.
    const int receive = std::max(m_requestedReceiveTimeout, CLIENT_CERT_MIN_LIMIT_S);
    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    if (!preferences) {
        VX_LOG_RC('W', "PreferenceMgr::acquireInstance", PREFERENCEMGR_ERROR_NO_INSTANCE);
        // Missing preferences are not an error for the request. The connect limit may already have
        // been raised by this point.
        return 0;
    }
    Preference* preference = nullptr;
    if (const long rc = preferences->getPreference(AuthenticationTimeout, preference); rc != 0 || preference == nullptr) {
        VX_LOG_RC('W', "PreferenceMgr::getPreference", rc);
        return 0;
    }
    if (preference->getPreferenceAttribute(Available)) return 0;
    // SetReceiveTimeout records what it is given as the owner's value. Restoring the saved value
    // keeps the owner's 30 for the next request instead of the raised 120.
    const int keep = m_requestedReceiveTimeout;
    const long rc = SetReceiveTimeout(receive);
    m_requestedReceiveTimeout = keep;
    return rc;
}

// Drops everything the current attempt collected: header chunks and body are zeroed, and the limit
// and file flags go back to false. Each attempt and each ending of a request passes through here.
void CTransportCurlStatic::clearCollected()
{
    WipeHeaderChunks(m_headerChunks);
    if (!m_body.empty()) OPENSSL_cleanse(m_body.data(), m_body.size());
    m_body.clear();
    m_bodyOverLimit = false;
    m_fileWritten = 0;
    m_fileOverLimit = false;
    m_fileWriteFailed = false;
}

// Used when a download exceeds the file limit: the partial file is closed and deleted.
void CTransportCurlStatic::discardFileDownloader()
{
    // The path is copied before the close, so the removal does not depend on what closing does to
    // the stored path.
    const std::string path = fileDownloaderPath();
    CloseFileDownloader();
    std::error_code error;
    // A file that is already missing is not reported; only a real removal error is logged.
    if (!path.empty() && !std::filesystem::remove(path, error) && error)
        VX_LOG_WARNING("Could not remove the partial download '%s': %s", LogSafeText::Escape(path).c_str(),
                       error.message().c_str());
}

// Puts the open download file back where it stood before the first attempt, so a retry writes over
// the failed attempt's bytes rather than after them.
void CTransportCurlStatic::rewindFileDownloader()
{
    if (!IsFileDownloaderOpen()) return;
    std::ofstream& file = fileDownloader();
    // Flushing first keeps buffered bytes from being written past the truncation point afterwards.
    file.flush();
    std::error_code error;
    // A failure to resize is ignored; the write position is still reset below.
    std::filesystem::resize_file(fileDownloaderPath(), static_cast<std::uintmax_t>(m_fileStart), error);
    // clear() resets any failure flags left by the last attempt; otherwise seekp and later writes
    // would fail.
    file.clear();
    file.seekp(m_fileStart);
}

// Body bytes go to the download file only when a file is open and the response status is in the
// 2xx range. Any other status keeps its body in memory, under the body limit.
bool CTransportCurlStatic::streamsToFile()
{
    if (!IsFileDownloaderOpen()) return false;
    long status = 0;
    (void)curl_easy_getinfo(m_handle.get(), CURLINFO_RESPONSE_CODE, &status);
    return status >= 200 && status <= 299;
}

// One request, step by step: check the peer and clear the last response; pin the peer address if
// one is set; attach the query or POST body; apply the certificate limits, cookies and Expect
// header; run the attempts; remove the pinned address; then turn the outcome into a response or an
// error code. The first non-zero code stops the later steps, except the pin removal.
long CTransportCurlStatic::SendRequest()
{
    const URL url(GetPeerURL());
    if (!isInitialized()) return CTRANSPORT_ERROR_NOT_INITIALIZED;
    if (url.getHost().empty()) {
        VX_LOG_RC('E', "URL::getHost", CTRANSPORT_ERROR_PEER_NOT_SPECIFIED);
        return CTRANSPORT_ERROR_PEER_NOT_SPECIFIED;
    }
    // A signing failure belongs to the handshake it happened in.
    m_signingBadPassword = false;
    m_signingFailed = false;
    // Whatever this request ends with, nothing of the last one's response is left to be read.
    clearResponseBuffers();
    // The query may carry tokens: the note names the URL without it.
    const std::string note = "Send Request URL '" + URL::LoggableText(url.getNetworkLocation()) + "'";
    // With true, the port is included even when it is the scheme's default, which libcurl's
    // resolve entries need.
    const std::string hostAndPort = url.getHostAndPort(true);

    bool resolveAdded = false;
    CIPAddr address(GetPeerAddress());
    // Gives libcurl the address to connect to for this host and port, in the form
    // "host:port:address" (an IPv6 address goes in brackets). TLS and the Host header still use
    // the name.
    if (!IsAddressLiteral(url.getHost()) && !address.isZero()) {
        const std::string text = address.getIPAddrStr();
        const std::string entry =
            hostAndPort + ":" + (CIPAddr::IsIPv6Address(text.c_str()) ? "[" + text + "]" : text);
        if (const long rc = setResolveList(entry, true); rc != 0) return rc;
        for (const curl_slist* item = m_resolveList.get(); item != nullptr; item = item->next)
            VX_LOG_VERBOSE(CUST_LOG_VPN_CURL, CUST_LOG_LEVEL_1,
                           "Populating resolve cache for next request with entry '%s'. %s.",
                           LogSafeText::Escape(item->data).c_str(), note.c_str());
        // Marks that the entry must be removed after the attempts, whatever their outcome.
        resolveAdded = true;
    } else {
        VX_LOG_VERBOSE(CUST_LOG_VPN_CURL, CUST_LOG_LEVEL_1, "Not populating resolve cache for host '%s'. %s.",
                       LogSafeText::Escape(url.getHost()).c_str(), note.c_str());
    }

    const bool useGet = GetUseHttpGet();
    // A POST needs a body; a GET without a request string is sent with the URL unchanged.
    if (!useGet && GetRequestString().empty()) {
        VX_LOG_RC('E', "CTransportCurlStatic::SendRequest", CTRANSPORT_ERROR_BAD_PARAMETER);
        return CTRANSPORT_ERROR_BAD_PARAMETER;
    }
    long result = 0;
    if (!GetRequestString().empty()) {
        if (useGet) {
            std::string withQuery = GetPeerURL() + "?" + GetRequestString();
            result = SetPeerURL(withQuery, true);
            SecureString<std::string>::Reset(withQuery);
        } else {
            SecureString<std::string>::Reset(m_postBuffer);
            // The body is copied into a member because the handle keeps a pointer to it until the
            // transfer ends. The size is set before the data pointer.
            m_postBuffer = GetRequestString();
            CURLcode code = curl_easy_setopt(m_handle.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(m_postBuffer.size()));
            if (code == CURLE_OK) code = curl_easy_setopt(m_handle.get(), CURLOPT_POSTFIELDS, m_postBuffer.c_str());
            if (code != CURLE_OK) {
                VX_LOG_ERROR("CURL error '%d' is '%s'. %s.", static_cast<int>(code), curl_easy_strerror(code),
                             note.c_str());
                result = CTRANSPORT_ERROR_SET_POSTREQ;
            }
        }
    }
    // A certificate request can take longer than the default limits allow.
    if (result == 0 && GetClientCert() != nullptr) result = applyClientCertLimits();
    if (result == 0) {
        // The cookies are applied here rather than when set, so they follow the host of this
        // request's original URL.
        clearCollected();
        applyCookies();
        // One empty Expect line per request, however many requests the handle has made.
        result = ReplaceRequestHeader("Expect", "");
    }
    CURLcode code = CURLE_OK;
    long status = 0;
    // On success, code and status hold the last attempt's libcurl result and its HTTP status (the
    // status only for an HTTP error).
    if (result == 0) result = performWithRetries(code, status, note);
    if (resolveAdded) {
        // Takes the pinned entry out of the library's cache again, whatever the outcome; a
        // failure here never hides the request's own.
        const long removed = setResolveList("-" + hostAndPort, false);
        // The removal's error is kept only when the request itself succeeded.
        if (result == 0) result = removed;
    }
    // Reached only when the attempts produced no transport error of their own: this turns code and
    // status into the stored response or an error.
    if (result == 0) result = finishRequest(code, status, note);
    // The body is zeroed but kept allocated; the next request resets it before reuse.
    if (!m_postBuffer.empty()) OPENSSL_cleanse(m_postBuffer.data(), m_postBuffer.size());
    return result;
}

// Runs the transfer up to four times. A retry is made only after a timeout or an HTTP 500, 502,
// 503 or 504, and only within RETRY_WINDOW_MS of the start. A failed certificate check returns its
// own code at once. Otherwise the return is 0 and the outcome lies in code and status.
long CTransportCurlStatic::performWithRetries(CURLcode& code, long& status, const std::string& note)
{
    m_retriesLeft = MAX_RETRIES;
    const std::uint32_t start = GetCurrentTimeMillis();
    // The file position before the first attempt is what rewindFileDownloader goes back to before
    // each retry.
    if (IsFileDownloaderOpen()) m_fileStart = fileDownloader().tellp();
    for (;;) {
        status = 0;
        // Asked before every attempt too: a request given up never reaches the server again,
        // neither as a retry nor as the next request of an owner still winding down.
        if (ownerGivesUp()) {
            VX_LOG_INFO("The request is given up before it is sent. %s.", note.c_str());
            // Returning 0 with this code lets finishRequest map it through mapCurlError to
            // CTRANSPORT_ERROR_USER_CANCELED.
            code = CURLE_ABORTED_BY_CALLBACK;
            return 0;
        }
        // Each attempt starts from nothing: a retried reply must not follow the failed one's.
        clearCollected();
        rewindFileDownloader();
        code = performTransfer();
        // libcurl writes a message here only on failure. The buffer is emptied after logging, so a
        // later attempt never logs an old message again.
        if (code != CURLE_OK && m_errorBuffer[0] != '\0') {
            VX_LOG_ERROR("CURL error '%d' is '%s'. %s.", static_cast<int>(code),
                         LogSafeText::Escape(m_errorBuffer).c_str(), note.c_str());
            std::memset(m_errorBuffer, 0, sizeof(m_errorBuffer));
        }
        // The verify callback records its result. That result is reported instead of libcurl's
        // handshake error, and it is reset so the next request starts at 0.
        if (m_lastVerifyResult != 0) {
            const long result = TranslateCertificateErrors(m_lastVerifyResult);
            m_lastVerifyResult = 0;
            return result;
        }
        if (code == CURLE_HTTP_RETURNED_ERROR) {
            // With FAILONERROR, an HTTP status of 400 or more arrives only as this code, so the
            // status itself is read here for both the retry decision and finishRequest.
            if (const CURLcode info = curl_easy_getinfo(m_handle.get(), CURLINFO_RESPONSE_CODE, &status);
                info != CURLE_OK) {
                const long rc = mapCurlError(info);
                VX_LOG_RC_MSG('E', "curl_easy_getinfo", rc, "%s", curl_easy_strerror(info));
                return rc;
            }
        }
        if (m_retriesLeft == 0) return 0;
        // The subtraction is done on unsigned 32-bit values, so it stays correct when the
        // millisecond counter wraps around between start and now.
        if (static_cast<std::uint32_t>(GetCurrentTimeMillis() - start) > RETRY_WINDOW_MS) return 0;
        bool retry = false;
        if (code == CURLE_HTTP_RETURNED_ERROR)
            retry = status == 500 || status == 502 || status == 503 || status == 504;
        else if (code == CURLE_OPERATION_TIMEDOUT)
            retry = true;
        if (!retry) return 0;
        --m_retriesLeft;
        VX_LOG_INFO("Retrying the request (%d left). %s.", m_retriesLeft, note.c_str());
    }
}

// Runs the handle through the multi handle until libcurl reports it done. Between steps it waits
// at most ABORT_CHECK_MS, so the progress callback gets to ask the owner about giving up even when
// no data arrives.
CURLcode CTransportCurlStatic::performTransfer()
{
    CURLM* pool = m_multi.get();
    CURL* handle = m_handle.get();
    // A handle that still belonged to the pool from an earlier transfer would be refused here; the
    // removal at the end of this function prevents that.
    if (const CURLMcode added = curl_multi_add_handle(pool, handle); added != CURLM_OK) {
        VX_LOG_ERROR("curl_multi_add_handle failed: %s", curl_multi_strerror(added));
        return CURLE_FAILED_INIT;
    }
    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        const char* function = "curl_multi_perform";
        CURLMcode step = curl_multi_perform(pool, &running);
        bool done = false;
        int queued = 0;
        while (const CURLMsg* message = curl_multi_info_read(pool, &queued)) {
            // Only the completion message for this handle counts. Other messages are read off the
            // queue and skipped.
            if (message->msg != CURLMSG_DONE || message->easy_handle != handle) continue;
            result = message->data.result;
            done = true;
        }
        if (done) break;
        // libcurl reports every transfer it ends; one that is no longer running without a report
        // would otherwise leave this loop waking for ever.
        if (step == CURLM_OK && running == 0) step = CURLM_INTERNAL_ERROR;
        // Wakes on the sockets, on libcurl's own timers, or after ABORT_CHECK_MS at the latest;
        // each wake runs the transfer, and with it the progress callback.
        if (step == CURLM_OK) {
            function = "curl_multi_poll";
            step = curl_multi_poll(pool, nullptr, 0, static_cast<int>(ABORT_CHECK_MS), nullptr);
        }
        if (step != CURLM_OK) {
            VX_LOG_ERROR("%s failed: %s", function, curl_multi_strerror(step));
            // As curl_easy_perform reports a failure of its own multi handle.
            result = step == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_BAD_FUNCTION_ARGUMENT;
            break;
        }
    }
    // The connection stays in the pool for the next request; only the handle leaves it.
    (void)curl_multi_remove_handle(pool, handle);
    return result;
}

// True only when a callback is set and it asks for the transfer to stop; without a callback the
// transfer always continues.
bool CTransportCurlStatic::ownerGivesUp() const
{
    ITransportCB* callback = GetCallback();
    return callback != nullptr && callback->ShouldAbortTransfer();
}

// The checks run in order: body or file over the limit, file write failure, HTTP error status,
// other libcurl failure or proxy refusal, and finally parsing the collected header. Only a 2xx
// response keeps its body, and every path empties what was collected.
long CTransportCurlStatic::finishRequest(CURLcode code, long status, const std::string& note)
{
    bool proxyChallenge = false;
    if (m_bodyOverLimit) {
        VX_LOG_RC_MSG('E', "CTransportCurlStatic::CurlDataCB", CTRANSPORT_ERROR_RECV,
                      "Response body larger than %zu bytes. %s.", m_bodyLimit, note.c_str());
        clearCollected();
        return CTRANSPORT_ERROR_RECV;
    }
    if (m_fileOverLimit) {
        VX_LOG_RC_MSG('E', "CTransportCurlStatic::CurlDataCB", CTRANSPORT_ERROR_RECV,
                      "Downloaded file larger than %zu bytes; the partial file is removed. %s.", m_fileLimit,
                      note.c_str());
        discardFileDownloader();
        clearCollected();
        return CTRANSPORT_ERROR_RECV;
    }
    if (m_fileWriteFailed) {
        VX_LOG_RC_MSG('E', "std::ofstream::write", CTRANSPORT_ERROR_SET_RESPONSE_DATA, "%s.", note.c_str());
        clearCollected();
        return CTRANSPORT_ERROR_SET_RESPONSE_DATA;
    }
    // An HTTP error keeps only the status code as the response, and no header or body. 502 has its
    // own code.
    if (code == CURLE_HTTP_RETURNED_ERROR && status != 0) {
        clearResponseBuffers();
        responseHeader().setResponseCode(std::to_string(status));
        clearCollected();
        const long rc = status == 502 ? CTRANSPORT_ERROR_BAD_GATEWAY : CTRANSPORT_ERROR_HTTP_RETURNED_ERROR;
        VX_LOG_RC_MSG('E', "curl_easy_perform", rc, "HTTP status code received '%ld'. %s.", status, note.c_str());
        return rc;
    }
    if (code != CURLE_OK) {
        // A proxy that refuses the tunnel ends the transfer before the gateway answers.
        long connectCode = 0;
        // libcurl reports a proxy's refusal of CONNECT as one of these codes. The proxy's status
        // is read to tell that case apart from a gateway failure.
        if (code == CURLE_HTTP_RETURNED_ERROR || code == CURLE_RECV_ERROR) {
            if (const CURLcode info = curl_easy_getinfo(m_handle.get(), CURLINFO_HTTP_CONNECTCODE, &connectCode);
                info != CURLE_OK) {
                const long rc = mapCurlError(info);
                VX_LOG_RC_MSG('E', "curl_easy_getinfo", rc, "%s", curl_easy_strerror(info));
                return rc;
            }
        }
        // Everything except a proxy answer is reported through mapCurlError. For example,
        // RECV_ERROR with connect code 407 goes on as a proxy challenge, RECV_ERROR with connect
        // code 0 becomes CTRANSPORT_ERROR_RECV, and ABORTED_BY_CALLBACK becomes
        // CTRANSPORT_ERROR_USER_CANCELED.
        if (connectCode == 0 || (code != CURLE_HTTP_RETURNED_ERROR && connectCode != 407)) {
            const long rc = mapCurlError(code);
            VX_LOG_RC_MSG('E', "curl_easy_perform", rc, "CURL error '%d' is '%s'. %s.", static_cast<int>(code),
                          curl_easy_strerror(code), note.c_str());
            clearCollected();
            return rc;
        }
        // The proxy's headers are stored below, so the owner can read its Proxy-Authenticate
        // challenge through PickProxyAuthScheme.
        proxyChallenge = connectCode == 407;
        status = connectCode;
    }

    clearResponseBuffers();
    // The header carries the session cookie: the joined text is wiped however this ends.
    SecureString<std::string> raw;
    raw.str() = JoinHeaderChunks(m_headerChunks);
    if (!responseHeader().set(raw)) {
        VX_LOG_RC_MSG('E', "CHttpHeaderResponse::set", CTRANSPORT_ERROR_SET_RESPONSE_HEADER, "%s.", note.c_str());
        clearCollected();
        return CTRANSPORT_ERROR_SET_RESPONSE_HEADER;
    }
    setRawResponseHeader(raw);
    if (proxyChallenge) {
        responseHeader().setResponseCode("407");
        clearCollected();
        VX_LOG_RC_MSG('E', "curl_easy_perform", CTRANSPORT_ERROR_HTTP_RETURNED_ERROR,
                      "Proxy status code received '407'. %s.", note.c_str());
        return CTRANSPORT_ERROR_HTTP_RETURNED_ERROR;
    }
    const std::string& statusText = responseHeader().getResponseCode();
    // Success needs a three-character code starting with 2, for example "200". A "302" keeps its
    // header, but its body is dropped by clearCollected.
    const bool success = statusText.size() == 3 && statusText[0] == '2';
    // The body is moved, not copied, so the only copy is the one the base class holds and wipes.
    if (success && !m_body.empty()) setResponseData(std::move(m_body));
    clearCollected();
    return 0;
}

// Through a proxy, the CONNECT reply's header block ends with a bare "\r\n". When the gateway's
// first line arrives after it, the proxy's lines are wiped, so only the last response's header is
// kept. Without a proxy, every chunk of the transfer is kept.
void CTransportCurlStatic::CollectHeaderChunk(std::vector<std::string>& chunks, const char* data, std::size_t length,
                                              bool proxyInUse)
{
    if (proxyInUse && !chunks.empty() && chunks.back() == "\r\n") WipeHeaderChunks(chunks);
    chunks.emplace_back(data, length);
}

std::string CTransportCurlStatic::JoinHeaderChunks(const std::vector<std::string>& chunks)
{
    // Sized first, so the text never moves and leaves no header line behind in a freed block.
    std::size_t length = 0;
    for (const std::string& chunk : chunks) length += chunk.size();
    std::string joined;
    joined.reserve(length);
    // strnlen stops at an embedded NUL, so a header chunk never puts a NUL into the joined text.
    for (const std::string& chunk : chunks) joined.append(chunk.c_str(), strnlen(chunk.c_str(), chunk.size()));
    return joined;
}

// libcurl's write callback. Returning fewer bytes than it was given makes libcurl stop the
// transfer. The flags set here tell finishRequest why, because libcurl itself reports only a write
// error.
size_t CTransportCurlStatic::CurlDataCB(char* data, size_t size, size_t count, void* transport)
{
    if (transport == nullptr || data == nullptr) return 0;
    // Rejects a size and count whose product would overflow size_t.
    if (size != 0 && count > SIZE_MAX / size) return 0;
    const size_t length = size * count;
    auto* self = static_cast<CTransportCurlStatic*>(transport);
    try {
        if (self->streamsToFile()) {
            // Counted as delivered, that is after content decoding.
            if (length > self->m_fileLimit - std::min(self->m_fileLimit, self->m_fileWritten)) {
                self->m_fileOverLimit = true;
                return 0;
            }
            self->m_fileWritten += length;
            // The count is raised before the write, so a failed write still counts against the
            // limit.
            self->fileDownloader().write(data, static_cast<std::streamsize>(length));
            if (!self->fileDownloader()) {
                self->m_fileWriteFailed = true;
                return 0;
            }
        } else {
            if (length > self->m_bodyLimit - std::min(self->m_bodyLimit, self->m_body.size())) {
                self->m_bodyOverLimit = true;
                return 0;
            }
            if (self->m_body.capacity() == 0) {
                // A body of announced length is received into one buffer, without regrowth.
                curl_off_t announced = -1;
                // A reported length larger than the limit is not reserved; such a body fails the
                // limit check as its bytes arrive.
                if (curl_easy_getinfo(self->m_handle.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) ==
                        CURLE_OK &&
                    announced > 0 && static_cast<std::uint64_t>(announced) <= self->m_bodyLimit)
                    self->m_body.reserve(static_cast<std::size_t>(announced));
            }
            if (self->m_body.capacity() < self->m_body.size() + length) {
                // Grows by doubling; the buffer given up is wiped first.
                std::vector<unsigned char> larger;
                // Doubling keeps the number of copies small. For example, 10 bytes held at
                // capacity 10 plus 4 new bytes give capacity 20, not 14.
                larger.reserve(std::max(self->m_body.size() + length, self->m_body.capacity() * 2));
                larger.assign(self->m_body.begin(), self->m_body.end());
                if (!self->m_body.empty()) OPENSSL_cleanse(self->m_body.data(), self->m_body.size());
                self->m_body.swap(larger);
            }
            const auto* bytes = reinterpret_cast<const unsigned char*>(data);
            self->m_body.insert(self->m_body.end(), bytes, bytes + length);
        }
    } catch (...) {
        // A failed allocation stops the transfer as a write error rather than letting the
        // exception leave libcurl.
        return 0;
    }
    // libcurl's receive buffer is zeroed once its bytes have been copied, so response data does
    // not stay in it.
    OPENSSL_cleanse(data, length);
    return length;
}

// Returning non-zero makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK; the transfer
// counts are not used.
int CTransportCurlStatic::CurlProgressCB(void* transport, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* self = static_cast<const CTransportCurlStatic*>(transport);
    if (self == nullptr || !self->ownerGivesUp()) return 0;
    VX_LOG_INFO("The request is given up while it runs.");
    return 1;
}

// Collects each header line as libcurl delivers it. proxyInUse is asked on every line, because the
// proxy setting decides how header blocks are separated.
size_t CTransportCurlStatic::CurlHeaderCB(char* data, size_t size, size_t count, void* transport)
{
    if (transport == nullptr || data == nullptr) return 0;
    if (size != 0 && count > SIZE_MAX / size) return 0;
    auto* self = static_cast<CTransportCurlStatic*>(transport);
    try {
        CollectHeaderChunk(self->m_headerChunks, data, size * count, self->proxyInUse());
    } catch (...) {
        return 0;
    }
    return size * count;
}

// Runs when libcurl creates the TLS context for a connection. It sets the protocol bounds, the
// cipher and signature lists, the verify callback and the client certificate callback, all bound
// to this transport. It also records whether the client certificate can sign for TLS 1.3.
CURLcode CTransportCurlStatic::SslCtxFun(CURL*, void* sslContext, void* transport)
{
    if (sslContext == nullptr || transport == nullptr) return CURLE_FAILED_INIT;
    auto* self = static_cast<CTransportCurlStatic*>(transport);
    auto* context = static_cast<SSL_CTX*>(sslContext);
    // The bounds and lists narrow what OpenSSL offers; its security level stays as the system
    // configures it, so nothing it refuses is allowed again here.
    if (SSL_CTX_set_min_proto_version(context, TLS1_VERSION) != 1) {
        VX_LOG_ERROR("Failed to set minimum TLS protocol version");
        return CURLE_FAILED_INIT;
    }
    std::string clientSigalgs;
    bool maySignTls13 = true;
    // The client certificate's own signature algorithms narrow what is offered for client signing.
    // If they cannot be read, the general list is kept; an empty list without an error is only
    // logged.
    if (CCertificate* certificate = self->GetClientCert(); certificate != nullptr) {
        const long rc = certificate->GetClientSignCapabilities(clientSigalgs, maySignTls13);
        if (rc != 0 || clientSigalgs.empty())
            VX_LOG_RC('E', "CCertificate::GetClientSignCapabilities", rc != 0 ? rc : CTRANSPORT_ERROR_USER_CERT);
        if (rc != 0) clientSigalgs.clear();
    }
    // supplyClientCert reads this during the handshake and declines to present the certificate on
    // TLS 1.3 when it is false.
    self->m_clientCertMaySignTls13 = maySignTls13;
    if (SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION) != 1) {
        VX_LOG_ERROR("Failed to set maximum TLS protocol version");
        return CURLE_FAILED_INIT;
    }
    // A rejected TLS 1.3 suite list is only logged, but a rejected TLS 1.2 list fails the context,
    // which mapCurlError reports as CTRANSPORT_ERROR_CIPHER_LIST.
    if (SSL_CTX_set_ciphersuites(context, CHttpSessionCurl::TLS13_CIPHER_SUITES) != 1) VX_LOG_INFO("Failed to set ciphersuite list");
    if (SSL_CTX_set_cipher_list(context, CHttpSessionCurl::TLS12_CIPHER_LIST) != 1) return CURLE_SSL_CIPHER;
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    // Replaces OpenSSL's chain check with PeerCertVerifyCB. Because libcurl's own checks are off,
    // this callback is the only server check.
    SSL_CTX_set_cert_verify_callback(context, &PeerCertVerifyCB, self);
    std::call_once(g_indexOnce, [] { sm_iSSLCTX_idx = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr); });
    if (sm_iSSLCTX_idx == -1) {
        VX_LOG_ERROR("SSL_CTX_get_ex_new_index failed");
        return CURLE_FAILED_INIT;
    }
    // Stores this transport on the context, so the client certificate callback, which receives
    // only an SSL, can find it.
    if (SSL_CTX_set_ex_data(context, sm_iSSLCTX_idx, self) != 1) {
        VX_LOG_ERROR("SSL_CTX_set_ex_data failed");
        return CURLE_FAILED_INIT;
    }
    SSL_CTX_set_client_cert_cb(context, &ClientCertRequestCB);
    VX_LOG_INFO("Calling SSL_CTX_set1_sigalgs_list(ctx, %s)", CHttpSessionCurl::SIGNATURE_ALGORITHMS);
    if (SSL_CTX_set1_sigalgs_list(context, CHttpSessionCurl::SIGNATURE_ALGORITHMS) != 1) VX_LOG_ERROR("SSL_CTX_set1_sigalgs_list failed");
    if (!clientSigalgs.empty()) {
        VX_LOG_INFO("Calling SSL_CTX_set1_client_sigalgs_list(ctx, %s)", LogSafeText::Escape(clientSigalgs).c_str());
        if (SSL_CTX_set1_client_sigalgs_list(context, clientSigalgs.c_str()) != 1)
            VX_LOG_ERROR("SSL_CTX_set1_client_sigalgs_list failed");
    }
    return CURLE_OK;
}

// OpenSSL's verify hook: 1 accepts the server and 0 aborts the handshake. The detailed result is
// kept in m_lastVerifyResult, where performWithRetries reads it after the transfer, because
// libcurl reports a rejected handshake only in general terms.
int CTransportCurlStatic::PeerCertVerifyCB(X509_STORE_CTX* store, void* transport)
{
    if (store == nullptr || transport == nullptr) {
        VX_LOG_ERROR("Unexpected NULL pointer");
        return 0;
    }
    auto* self = static_cast<CTransportCurlStatic*>(transport);
    std::string thumbprint;
    long result = CTRANSPORT_ERROR_UNKNOWN;
    try {
        result = self->verifyPeer(store, thumbprint);
    } catch (...) {
        result = CTRANSPORT_ERROR_MEMALLOC_FAILED;
    }
    // The thumbprint is kept even when verification fails, so the owner can refer to the
    // certificate it was asked about.
    if (!thumbprint.empty()) self->setPeerCertThumbprint(thumbprint);
    self->m_lastVerifyResult = result;
    if (result != 0) {
        // Leaves an application error on the context, so OpenSSL does not report the failure as a
        // plain success error code.
        X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
        return 0;
    }
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
}

// A clean chain returns 0 at once. Otherwise the reasons are recorded; CheckUntrustedCertificate,
// Always-On and strict mode can each refuse; and if none does, the owner's callback decides with
// the certificate's DER bytes. The callback's return is the result, so 0 accepts.
long CTransportCurlStatic::verifyPeer(X509_STORE_CTX* store, std::string& thumbprint)
{
    const LocalVXPolicyInfo* policy = GetLocalPolicy();
    // Stores that the policy excludes are left out of the set the helper opens.
    const unsigned int excluded = policy != nullptr ? policy->ExcludeCertStores() : 0;
    long rc = 0;
    CCertHelper helper(rc, CERT_STORE_MAC & ~excluded, StoreUserName());
    if (rc != 0) {
        VX_LOG_RC('E', "CCertHelper", rc);
        return rc;
    }
    unsigned int length = 0;
    unsigned char* derBytes = nullptr;
    rc = CCertHelper::X509ToDER(X509_STORE_CTX_get0_cert(store), length, derBytes);
    if (rc != 0) {
        VX_LOG_RC('E', "CCertHelper::X509ToDER", rc);
        return rc;
    }
    const std::unique_ptr<unsigned char[]> derOwner(derBytes);
    // A copy of the DER bytes is kept for the owner's callback, which gets the raw certificate.
    const std::vector<unsigned char> der(derBytes, derBytes + length);

    // The previous server's certificate is dropped first, so a failure below never leaves an old
    // certificate readable.
    setPeerCert(nullptr);
    CCertificate* opened = nullptr;
    rc = helper.OpenCertificate(length, derBytes, opened);
    std::unique_ptr<CCertificate> peer(opened);
    if (rc != 0) {
        VX_LOG_RC('E', "CCertHelper::OpenCertificate", rc);
        return rc;
    }
    if (!peer) {
        VX_LOG_ERROR("No certificate object for the server certificate");
        return CTRANSPORT_ERROR_PEER_CERT;
    }
    // Stored before the check, so the owner can see the certificate even when it is rejected.
    setPeerCert(std::move(peer));

    rc = helper.SetCertificatePinList(GetCertificatePins());
    if (rc != 0) {
        VX_LOG_RC('E', "CCertHelper::SetCertificatePinList", rc);
        return rc;
    }
    // The name is checked against the host of the original URL rather than the peer URL, whose
    // host SetPeerAddress may have replaced with an address.
    const std::string serverName = GetOrigURL().getHost();
    unsigned int reasons = 0;
    rc = helper.VerifyServerCertificate(store, CERT_CONTEXT_TLS_SERVER, serverName.c_str(), thumbprint, reasons,
                                        static_cast<eCertVerifyRevocationType>(2), true, CERT_STORE_MAC);
    if (rc == 0 && reasons == 0) {
        VX_LOG_INFO("Return success from VerifyServerCertificate");
        return 0;
    }
    setCertConfirmReasons(reasons);
    // Anything CheckUntrustedCertificate does not refuse may still be refused below.
    if (rc = CheckUntrustedCertificate(rc, reasons); rc != 0) return rc;
    if (IsAlwaysOnEnabled()) {
        VX_LOG_RC('E', "CTransport::IsAlwaysOnEnabled", CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED_WITH_ALWAYS_ON);
        return CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED_WITH_ALWAYS_ON;
    }
    if (policy != nullptr && policy->StrictCertTrustMode()) {
        VX_LOG_RC('E', "LocalVXPolicyInfo::StrictCertTrustMode", CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED);
        return CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED;
    }
    ITransportCB* callback = GetCallback();
    if (callback == nullptr) {
        VX_LOG_RC('E', "CTransport::GetCallback", CTRANSPORT_ERROR_PEER_CERT);
        return CTRANSPORT_ERROR_PEER_CERT;
    }
    rc = callback->OnPeerCertVerificationError(serverName, reasons, der);
    if (rc != 0) VX_LOG_RC('E', "ITransportCB::OnPeerCertVerificationError", rc);
    return rc;
}

// A verification error passes through unless it is an ask-user code. After that, the reasons must
// include at least one ask-user bit and no unrecoverable bit; otherwise the certificate is
// refused. For example, an ask-user code with reasons 0 is refused, since 0 has no ask-user bit.
long CTransportCurlStatic::CheckUntrustedCertificate(long code, unsigned int reasons)
{
    if (code != 0 && !CCertStore::IsAskUserCode(code)) {
        VX_LOG_RC('E', "CCertHelper::VerifyServerCertificate", code);
        return code;
    }
    if ((reasons & ASK_USER_REASONS) == 0 || (reasons & UNRECOVERABLE_CERT_REASONS) != 0) {
        VX_LOG_ERROR("An unrecoverable error has been encountered with the received server certificate");
        return CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED;
    }
    return 0;
}

// OpenSSL calls this when the server requests a certificate; returning 1 supplies *x509 and *key.
// It first marks the request through SetClientAuthCertNeeded, so a certificate set later through
// SetClientCert starts a fresh handle. Any answer other than 1 frees whatever supplyClientCert
// left in the outputs.
int CTransportCurlStatic::ClientCertRequestCB(SSL* ssl, X509** x509, EVP_PKEY** key)
{
    VX_LOG_INFO("Client certificate requested by peer");
    if (ssl == nullptr || x509 == nullptr || key == nullptr) {
        VX_LOG_ERROR("All parameters are NULL.");
        return -1;
    }
    SSL_CTX* context = SSL_get_SSL_CTX(ssl);
    if (context == nullptr) {
        VX_LOG_RC('E', "SSL_get_SSL_CTX", CTRANSPORT_ERROR_NULL_POINTER);
        return -1;
    }
    const STACK_OF(X509_NAME)* caNames = SSL_get_client_CA_list(ssl);
    if (caNames == nullptr) VX_LOG_INFO("SSL_get_client_CA_list returned NULL");
    auto* self = sm_iSSLCTX_idx == -1 ? nullptr
                                      : static_cast<CTransportCurlStatic*>(SSL_CTX_get_ex_data(context, sm_iSSLCTX_idx));
    if (self == nullptr) {
        VX_LOG_ERROR("Unexpected NULL pointer");
        return -1;
    }
    self->SetClientAuthCertNeeded();
    int answer = -1;
    try {
        answer = self->supplyClientCert(ssl, caNames, x509, key);
    } catch (...) {
        answer = -1;
    }
    if (answer != 1) {
        // supplyClientCert may already have filled both outputs before declining, as it does when
        // the issuer check fails. Both frees accept null.
        X509_free(*x509);
        *x509 = nullptr;
        EVP_PKEY_free(*key);
        *key = nullptr;
    }
    return answer;
}

// Presents the borrowed certificate with a key whose signing goes through a crypto provider back
// to EVPSign on this transport. The private key is never loaded into OpenSSL. The chain from the
// stores is added when it can be found. Returning 0 sends no certificate, and that includes a
// certificate whose issuers the server does not list.
int CTransportCurlStatic::supplyClientCert(SSL* ssl, const STACK_OF(X509_NAME) * caNames, X509** x509, EVP_PKEY** key)
{
    CCertificate* certificate = GetClientCert();
    if (certificate == nullptr) {
        VX_LOG_ERROR("No client certificate.");
        return 0;
    }
    // A certificate that cannot sign for TLS 1.3 is withheld on a TLS 1.3 connection, rather than
    // letting the signature fail.
    if (SSL_version(ssl) >= TLS1_3_VERSION && !m_clientCertMaySignTls13) {
        VX_LOG_INFO("Not signing due to TLS 1.3 unsupported for this client cert");
        return 0;
    }
    unsigned int length = 0;
    unsigned char* der = nullptr;
    if (const long rc = certificate->GetCertDERAlloc(length, der); rc != 0) {
        VX_LOG_RC('E', "CCertificate::GetCertDERAlloc", rc);
        return -1;
    }
    const std::unique_ptr<unsigned char[]> derOwner(der);
    const unsigned char* cursor = der;
    // d2i_X509 moves cursor forward, so der itself stays available for derOwner to free.
    vxossl::X509Ptr parsed(d2i_X509(nullptr, &cursor, static_cast<long>(length)));
    if (!parsed) {
        VX_LOG_ERROR("d2i_X509 failed");
        return -1;
    }
    EVP_PKEY* publicKey = X509_get_pubkey(parsed.get());
    if (publicKey == nullptr) {
        VX_LOG_ERROR("X509_get_pubkey failed");
        return -1;
    }
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> publicOwner(publicKey, &EVP_PKEY_free);
    if (const long rc = CryptoProvider::Load(); rc != 0) {
        VX_LOG_RC('E', "CryptoProvider::Load", rc);
        return -1;
    }
    // The provider key holds this transport, and the handshake's signature calls then reach
    // EVPSign.
    EVP_PKEY* providerKey = CryptoProvider::CreateProviderKey(this, publicKey);
    if (providerKey == nullptr) {
        VX_LOG_ERROR("Unable to create provider based key");
        // Without a key the certificate cannot be presented, so the handshake continues without
        // one rather than failing.
        return 0;
    }
    // The signer gets the certificate again here, in case the one it held has changed since
    // SetClientCert.
    m_signer.SetCertificate(certificate);
    const std::string subject = SubjectOf(parsed.get());
    *x509 = parsed.release();
    *key = providerKey;
    VX_LOG_INFO("Using client cert: %s", subject.c_str());

    // The chain from the stores; without it the certificate goes alone.
    long rc = 0;
    CCertPKCS7 container(rc);
    if (rc != 0) {
        VX_LOG_RC('E', "CCertPKCS7::CCertPKCS7", rc);
        return 1;
    }
    const LocalVXPolicyInfo* policy = GetLocalPolicy();
    const unsigned int excluded = policy != nullptr ? policy->ExcludeCertStores() : 0;
    CCertHelper helper(rc, CCollectiveCertStore::ALL_STORES & ~excluded, StoreUserName());
    if (rc != 0) {
        VX_LOG_RC('E', "CCertHelper", rc);
        return 1;
    }
    if (rc = helper.GetCertPKCS7(certificate, container); rc != 0) {
        VX_LOG_RC('E', "CCertHelper::GetCertPKCS7", rc);
        return 1;
    }
    STACK_OF(X509)* rawStack = nullptr;
    if (rc = container.GetX509StackAlloc(rawStack); rc != 0) {
        VX_LOG_RC('E', "CCertPKCS7::GetX509StackAlloc", rc);
        return 1;
    }
    X509StackPtr stack(rawStack);

    // When the server names acceptable CAs, some certificate in the stored chain must be issued by
    // one of them. If no chain could be read, stack is null and no issuer is ever found.
    if (caNames != nullptr && sk_X509_NAME_num(caNames) > 0) {
        bool issuerFound = false;
        for (int i = 0; stack && i < sk_X509_num(stack.get()) && !issuerFound; ++i) {
            X509* member = sk_X509_value(stack.get(), i);
            if (member == nullptr) continue;
            for (int j = 0; j < sk_X509_NAME_num(caNames) && !issuerFound; ++j)
                issuerFound = X509_NAME_cmp(X509_get_issuer_name(member), sk_X509_NAME_value(caNames, j)) == 0;
        }
        if (!issuerFound) {
            VX_LOG_INFO("Issuer not found in CA Names from server for cert: %s", subject.c_str());
            return 0;
        }
    }
    SSL_CTX* context = SSL_get_SSL_CTX(ssl);
    // Starts at index 1, leaving index 0 out of the extra chain; the certificates from index 1 on
    // are added in stack order. If one is refused, the chain stops there, but the certificate is
    // still presented.
    for (int i = 1; stack && i < sk_X509_num(stack.get()); ++i) {
        X509* member = sk_X509_value(stack.get(), i);
        if (member == nullptr) {
            VX_LOG_ERROR("unexpected null pointer in X509 stack");
            break;
        }
        // The context is shared by every handshake made with it, so chain certificates added here
        // stay for later connections too.
        if (SSL_CTX_add_extra_chain_cert(context, member) != 1) {
            VX_LOG_ERROR("SSL_CTX_add_extra_chain_cert %s", COpensslUtility::GetLastOpenSSLError().c_str());
            break;
        }
        // The context owns the certificate now.
        (void)sk_X509_set(stack.get(), i, nullptr);
    }
    return 1;
}

// Reached through the provider key during the handshake. It returns 1 with the signature, or 0 on
// failure, after setting a flag that mapCurlError uses to turn the resulting handshake error into
// a signing or password code.
int CTransportCurlStatic::EVPSign(unsigned char* signature, unsigned long* signatureLength, eRSAPaddingType padding,
                                  eHashAlg hash, eCertKeyType keyType, const unsigned char* data,
                                  unsigned long dataLength)
{
    // The signer always uses the certificate currently held by the transport.
    m_signer.SetCertificate(GetClientCert());
    const int signedOk = m_signer.EVPSign(signature, signatureLength, padding, hash, keyType, data, dataLength);
    if (signedOk == 1) return 1;
    const long rc = m_signer.LastSignResult();
    // Failures other than these three leave both flags clear, so they surface as a plain handshake
    // error.
    if (rc == CERTIFICATE_ERROR_SIGN_FAILED || rc == CERTIFICATE_ERROR_PROVIDER_ERROR) {
        VX_LOG_RC('E', "HashAndSignData failed", rc);
        m_signingFailed = true;
    } else if (rc == CERTIFICATE_ERROR_BAD_PASSWORD) {
        VX_LOG_RC('E', "Bad password", rc);
        m_signingBadPassword = true;
    }
    return 0;
}
