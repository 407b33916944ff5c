// CHttpSessionCurl: an HTTP(S) session to one host over one libcurl easy handle, with a proxy
// list walked on connection failures, a pinned address, its own TLS context and server check.
// Part of the network library in vpn/Common/Utility.
#include "Utility/CHttpSessionCurl.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "Conversion/CBinHex.h"
#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "ResultCodes.h"
#include "Utility/CHttpHeaderResponse.h"
#include "Utility/CIPAddr.h"
#include "Utility/CStringUtils.h"
#include "Utility/CurlTraceText.h"
#include "Utility/URL.h"

static_assert(std::is_same_v<curl_off_t, std::int64_t>, "progress offsets are 64-bit");

namespace {

constexpr const char* COOKIE_NAME = "qelvix";
constexpr long SSL_VERSION_RANGE =
    static_cast<long>(CURL_SSLVERSION_TLSv1_0) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3);
constexpr long LOW_SPEED_LIMIT_BYTES = 1;
constexpr long LOW_SPEED_TIME_SECONDS = 60;
constexpr long MAX_REDIRECTS = 10;
// A handshake that failed after this long may have met a slow server rather than a refusal.
std::atomic<std::chrono::milliseconds::rep> g_tlsRetryAfterMs{15000};

struct OptionRow
{
    HTTP_SESSION_OPTIONS number;
    const char* name;
    CURLoption option;
};

// Option 13 and 14 use libcurl's 64-bit progress callback, the successor of the deprecated one.
constexpr OptionRow OPTION_TABLE[] = {
    {HTTP_SESSION_OPTION_CONNECTTIMEOUT, "CONNECTTIMEOUT", CURLOPT_CONNECTTIMEOUT},
    {HTTP_SESSION_OPTION_FOLLOWLOCATION, "FOLLOWLOCATION", CURLOPT_FOLLOWLOCATION},
    {HTTP_SESSION_OPTION_FORBID_REUSE, "FORBID_REUSE", CURLOPT_FORBID_REUSE},
    {HTTP_SESSION_OPTION_COOKIEFILE, "COOKIEFILE", CURLOPT_COOKIEFILE},
    {HTTP_SESSION_OPTION_COOKIE, "COOKIE", CURLOPT_COOKIE},
    {HTTP_SESSION_OPTION_WRITEFUNCTION, "WRITEFUNCTION", CURLOPT_WRITEFUNCTION},
    {HTTP_SESSION_OPTION_WRITEDATA, "WRITEDATA", CURLOPT_WRITEDATA},
    {HTTP_SESSION_OPTION_HEADERFUNCTION, "HEADERFUNCTION", CURLOPT_HEADERFUNCTION},
    {HTTP_SESSION_OPTION_HEADERDATA, "HEADERDATA", CURLOPT_HEADERDATA},
    {HTTP_SESSION_OPTION_PROGRESSFUNCTION, "PROGRESSFUNCTION", CURLOPT_XFERINFOFUNCTION},
    {HTTP_SESSION_OPTION_PROGRESSDATA, "PROGRESSDATA", CURLOPT_XFERINFODATA},
    {HTTP_SESSION_OPTION_NOPROGRESS, "NOPROGRESS", CURLOPT_NOPROGRESS},
    {HTTP_SESSION_OPTION_SSL_CTX_FUNCTION, "SSL_CTX_FUNCTION", CURLOPT_SSL_CTX_FUNCTION},
    {HTTP_SESSION_OPTION_SSL_CTX_DATA, "SSL_CTX_DATA", CURLOPT_SSL_CTX_DATA},
    {HTTP_SESSION_OPTION_USERAGENT, "USERAGENT", CURLOPT_USERAGENT},
    {HTTP_SESSION_OPTION_BUFFERSIZE, "BUFFERSIZE", CURLOPT_BUFFERSIZE},
    {HTTP_SESSION_OPTION_PROXY, "PROXY", CURLOPT_PROXY},
    {HTTP_SESSION_OPTION_PROXYPORT, "PROXYPORT", CURLOPT_PROXYPORT},
    {HTTP_SESSION_OPTION_PORT, "PORT", CURLOPT_PORT},
    {HTTP_SESSION_OPTION_SSL_VERIFYPEER, "SSL_VERIFYPEER", CURLOPT_SSL_VERIFYPEER},
    {HTTP_SESSION_OPTION_SSL_VERIFYHOST, "SSL_VERIFYHOST", CURLOPT_SSL_VERIFYHOST},
    {HTTP_SESSION_OPTION_URL, "URL", CURLOPT_URL},
    {HTTP_SESSION_OPTION_HTTPHEADER, "HTTPHEADER", CURLOPT_HTTPHEADER},
    {HTTP_SESSION_OPTION_SSLVERSION, "SSLVERSION", CURLOPT_SSLVERSION},
    {HTTP_SESSION_OPTION_ERRORBUFFER, "ERRORBUFFER", CURLOPT_ERRORBUFFER},
    {HTTP_SESSION_OPTION_VERBOSE, "VERBOSE", CURLOPT_VERBOSE},
    {HTTP_SESSION_OPTION_STDERR, "STDERR", CURLOPT_STDERR},
    {HTTP_SESSION_OPTION_NOSIGNAL, "NOSIGNAL", CURLOPT_NOSIGNAL},
    {HTTP_SESSION_OPTION_PROXYUSERNAME, "PROXYUSERNAME", CURLOPT_PROXYUSERNAME},
    {HTTP_SESSION_OPTION_PROXYPASSWORD, "PROXYPASSWORD", CURLOPT_PROXYPASSWORD},
    {HTTP_SESSION_OPTION_HTTPGET, "HTTPGET", CURLOPT_HTTPGET},
    {HTTP_SESSION_OPTION_POST, "POST", CURLOPT_POST},
    {HTTP_SESSION_OPTION_COPYPOSTFIELDS, "COPYPOSTFIELDS", CURLOPT_POSTFIELDS},
    {HTTP_SESSION_OPTION_POSTFIELDSIZE, "POSTFIELDSIZE", CURLOPT_POSTFIELDSIZE},
    {HTTP_SESSION_OPTION_LOW_SPEED_LIMIT, "LOW_SPEED_LIMIT", CURLOPT_LOW_SPEED_LIMIT},
    {HTTP_SESSION_OPTION_LOW_SPEED_TIME, "LOW_SPEED_TIME", CURLOPT_LOW_SPEED_TIME},
    {HTTP_SESSION_OPTION_FAILONERROR, "FAILONERROR", CURLOPT_FAILONERROR},
    {HTTP_SESSION_OPTION_DEBUGFUNCTION, "DEBUGFUNCTION", CURLOPT_DEBUGFUNCTION},
    {HTTP_SESSION_OPTION_RESOLVE, "RESOLVE", CURLOPT_RESOLVE},
    {HTTP_SESSION_OPTION_TLS12_CIPHERS, "TLS12_CIPHERS", CURLOPT_SSL_CIPHER_LIST},
    {HTTP_SESSION_OPTION_TLS13_CIPHERS, "TLS13_CIPHERS", CURLOPT_TLS13_CIPHERS},
};

// Test builds may skip the server check; a release build always checks the server.
HTTP_CERT_TRUST_MODE EffectiveTrustMode(HTTP_CERT_TRUST_MODE mode)
{
#ifdef VX_TEST_SEAMS
    return mode;
#else
    return mode == HTTP_CERT_TRUST_NO_CHECK ? HTTP_CERT_TRUST_VERIFY : mode;
#endif
}

bool HoldsLineBreak(const std::string& text)
{
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// A proxy entry may come as "scheme=url" (a per-scheme proxy setting); libcurl takes the url.
std::string StripSchemeAssignment(const std::string& proxy)
{
    const std::size_t equals = proxy.find('=');
    if (equals == std::string::npos || equals == 0) return proxy;
    const std::size_t separator = proxy.find("://");
    if (separator != std::string::npos && separator < equals) return proxy;
    for (std::size_t i = 0; i < equals; ++i) {
        const unsigned char c = static_cast<unsigned char>(proxy[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return proxy;
    }
    return proxy.substr(equals + 1);
}

long CopyOut(const std::string& text, char* buffer, unsigned long& size)
{
    if (buffer == nullptr || size <= text.size()) {
        size = text.size() + 1;
        return HTTP_SESSION_ERROR_INSUFFICIENT_BUFFER;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    size = text.size() + 1;
    return 0;
}

// A numeric query narrowed to 32 bits: *out is 0 unless the value fits; one that does not fit
// is refused rather than cut.
long QueryNumber(CHttpSessionCurl& session, unsigned int& curlError, HTTP_SESSION_QUERY_TYPE type,
                 unsigned int* out)
{
    curlError = 0;
    if (out == nullptr) return HTTP_SESSION_ERROR_BAD_PARAMETER;
    *out = 0;
    std::uint64_t value = 0;
    unsigned int size = sizeof(value);
    const long rc = session.HttpQueryHeaders(curlError, type, &value, &size, nullptr);
    if (rc != 0) return rc;
    if (value > 0xFFFFFFFFULL) return HTTP_SESSION_ERROR_INSUFFICIENT_BUFFER;
    *out = static_cast<unsigned int>(value);
    return 0;
}

}  // namespace

CHttpSessionCurl::CHttpSessionCurl(
    long& result, const std::string& url, const std::string& resolveAddress,
    const std::list<std::string>& proxies, const std::string& proxyUser,
    const std::string& proxyPassword, const std::string& cookieValue, const std::string& userAgent,
    unsigned short port, bool secure, bool /*unused*/, HTTP_CERT_TRUST_MODE trustMode,
    const std::string& serverThumbprint, void* verifyContext, fpCryptoVerifyCert verifyFunction,
    unsigned int bufferSize, HttpProgressFunction progressFunction, void* progressContext)
    : m_secure(secure),
      m_resolveAddress(resolveAddress),
      m_port(port),
      m_userAgent(userAgent),
      m_trustMode(EffectiveTrustMode(trustMode)),
      m_serverThumbprint(serverThumbprint),
      m_verifyContext(verifyContext),
      m_proxies(proxies),
      m_proxyUser(proxyUser.c_str()),
      m_proxyPassword(proxyPassword.c_str()),
      m_fpCryptoVerifyCert(verifyFunction)
{
    result = 0;
    try {
        long rc = 0;
        const URL parsed(rc, url);
        if (rc != 0) {
            VX_LOG_RC('E', "URL::URL", rc);
            result = rc;
            return;
        }
        m_host = parsed.getHost();

        m_handle.reset(curl_easy_init());
        if (!m_handle) {
            result = HTTP_SESSION_ERROR_NOT_INITIALIZED;
            VX_LOG_RC('E', "curl_easy_init", result);
            return;
        }

        unsigned int curlError = 0;
        auto fail = [&result](long code) {
            result = code;
            return code != 0;
        };
        if (fail(setPointer(HTTP_SESSION_OPTION_DEBUGFUNCTION,
                            reinterpret_cast<void*>(&curl_trace_cb))) ||
            fail(setLong(HTTP_SESSION_OPTION_VERBOSE, 1)) ||
            fail(setPointer(HTTP_SESSION_OPTION_ERRORBUFFER, m_errorBuffer)) ||
            fail(setPointer(HTTP_SESSION_OPTION_COOKIEFILE, "")))
            return;
        if (!cookieValue.empty() && fail(SetOption(nullptr, curlError, HTTP_SESSION_OPTION_COOKIE,
                                                   COOKIE_NAME, cookieValue.c_str())))
            return;
        if (fail(setPointer(HTTP_SESSION_OPTION_HEADERFUNCTION,
                            reinterpret_cast<void*>(&CurlHeader))) ||
            fail(setPointer(HTTP_SESSION_OPTION_HEADERDATA, this)) ||
            fail(setPointer(HTTP_SESSION_OPTION_PROGRESSFUNCTION,
                            reinterpret_cast<void*>(progressFunction))) ||
            fail(setPointer(HTTP_SESSION_OPTION_PROGRESSDATA, progressContext)) ||
            fail(setLong(HTTP_SESSION_OPTION_NOPROGRESS, progressFunction == nullptr ? 1 : 0)) ||
            fail(setPointer(HTTP_SESSION_OPTION_SSL_CTX_FUNCTION,
                            reinterpret_cast<void*>(&CurlSslCtx))) ||
            fail(setPointer(HTTP_SESSION_OPTION_SSL_CTX_DATA, this)) ||
            fail(setPointer(HTTP_SESSION_OPTION_USERAGENT, m_userAgent.c_str())) ||
            fail(setLong(HTTP_SESSION_OPTION_SSLVERSION, SSL_VERSION_RANGE)) ||
            fail(setPointer(HTTP_SESSION_OPTION_TLS13_CIPHERS, CHttpSessionCurl::TLS13_CIPHER_SUITES)) ||
            fail(setLong(HTTP_SESSION_OPTION_BUFFERSIZE, static_cast<long>(bufferSize))))
            return;
        // HTTP/1.1 over http or https only; redirects, when followed, only to https and at most
        // MAX_REDIRECTS of them (libcurl would follow a loop without end). A reply
        // body goes nowhere unless the owner asks for it (never to the program's stdout), and
        // the proxy list alone decides about proxies (no environment variable does).
        if (fail(setCurl(CURLOPT_HTTP_VERSION, "HTTP_VERSION", CURL_HTTP_VERSION_1_1)) ||
            fail(setCurl(CURLOPT_PROTOCOLS_STR, "PROTOCOLS_STR", "http,https")) ||
            fail(setCurl(CURLOPT_REDIR_PROTOCOLS_STR, "REDIR_PROTOCOLS_STR", "https")) ||
            fail(setCurl(CURLOPT_MAXREDIRS, "MAXREDIRS", MAX_REDIRECTS)) ||
            fail(setCurl(CURLOPT_NOPROXY, "NOPROXY", "")) || fail(setDiscardingWriter()))
            return;

        if (!m_proxies.empty()) {
            if (fail(setNextProxy())) {
                VX_LOG_RC('E', "CHttpSessionCurl::setNextProxy", result);
                return;
            }
            if (m_proxyUser.length() != 0 &&
                fail(setPointer(HTTP_SESSION_OPTION_PROXYUSERNAME, m_proxyUser.c_str())))
                return;
            if (m_proxyPassword.length() != 0 &&
                fail(setPointer(HTTP_SESSION_OPTION_PROXYPASSWORD, m_proxyPassword.c_str())))
                return;
        } else if (fail(setNoProxy())) {
            VX_LOG_RC('E', "CHttpSessionCurl::setNoProxy", result);
            return;
        }

        if (m_port != 0 && fail(setLong(HTTP_SESSION_OPTION_PORT, m_port))) return;

        // The context hook checks the server itself; libcurl's own checks would only duplicate
        // it with the system's trust store.
        const long peerResult = setLong(HTTP_SESSION_OPTION_SSL_VERIFYPEER, 0);
        if (peerResult != 0) VX_LOG_RC('W', "SetOption(SSL_VERIFYPEER)", peerResult);
        result = setLong(HTTP_SESSION_OPTION_SSL_VERIFYHOST, 0);
        if (result != 0) VX_LOG_RC('W', "SetOption(SSL_VERIFYHOST)", result);
    } catch (...) {
        result = HTTP_SESSION_ERROR_MEMALLOC_FAILED;
        VX_LOG_RC('E', "CHttpSessionCurl::CHttpSessionCurl", result);
    }
}

CHttpSessionCurl::~CHttpSessionCurl()
{
    // libcurl may still point at the lists and buffers below; end the handle first.
    m_handle.reset();
    m_requestHeaders.reset();
    m_resolveList.reset();
    clearCachedProxyCredentials();
}

CURLoption CHttpSessionCurl::TranslateSessionOptions(HTTP_SESSION_OPTIONS option, std::string& name)
{
    for (const OptionRow& row : OPTION_TABLE) {
        if (row.number == option) {
            name = row.name;
            return row.option;
        }
    }
    VX_LOG_ERROR("Invalid option: %d", static_cast<int>(option));
    name = "!BAD OPTION!";
    return CURLOPT_LASTENTRY;
}

long CHttpSessionCurl::setCurl(CURLoption option, const char* name, long value)
{
    const CURLcode code = curl_easy_setopt(m_handle.get(), option, value);
    if (code == CURLE_OK) return 0;
    VX_LOG_ERROR("curl_easy_setopt(%s) failed: %s", name, curl_easy_strerror(code));
    return HTTP_SESSION_ERROR_SET_OPTION;
}

long CHttpSessionCurl::setCurl(CURLoption option, const char* name, const void* value)
{
    const CURLcode code = curl_easy_setopt(m_handle.get(), option, value);
    if (code == CURLE_OK) return 0;
    VX_LOG_ERROR("curl_easy_setopt(%s) failed: %s", name, curl_easy_strerror(code));
    return HTTP_SESSION_ERROR_SET_OPTION;
}

long CHttpSessionCurl::setLong(HTTP_SESSION_OPTIONS option, long value)
{
    unsigned int curlError = 0;
    return SetOption(nullptr, curlError, option, value);
}

long CHttpSessionCurl::setPointer(HTTP_SESSION_OPTIONS option, const void* value)
{
    unsigned int curlError = 0;
    return SetOption(nullptr, curlError, option, value);
}

long CHttpSessionCurl::setDiscardingWriter()
{
    const long rc =
        setPointer(HTTP_SESSION_OPTION_WRITEFUNCTION, reinterpret_cast<void*>(&CurlDiscard));
    return rc != 0 ? rc : setPointer(HTTP_SESSION_OPTION_WRITEDATA, nullptr);
}

long CHttpSessionCurl::SetOption(const void* handle, unsigned int& curlError,
                                 HTTP_SESSION_OPTIONS option, ...)
{
    // Only this session's handle is ever touched: a foreign handle would be an unowned object.
    if (!m_handle || (handle != nullptr && handle != m_handle.get())) {
        VX_LOG_ERROR("SetOption on a handle that is not the session's");
        return HTTP_SESSION_ERROR_BAD_PARAMETER;
    }
    std::string name;
    const CURLoption curlOption = TranslateSessionOptions(option, name);
    if (curlOption == CURLOPT_LASTENTRY) {
        VX_LOG_ERROR("bad option: %d", static_cast<int>(option));
        return HTTP_SESSION_ERROR_BAD_PARAMETER;
    }

    va_list args;
    va_start(args, option);
    CURLcode code = CURLE_OK;
    if (option == HTTP_SESSION_OPTION_COOKIE) {
        const char* cookieName = va_arg(args, const char*);
        const char* cookieValue = va_arg(args, const char*);
        const std::string nameText = cookieName != nullptr ? cookieName : "";
        const std::string valueText = cookieValue != nullptr ? cookieValue : "";
        // A line break in the cookie would let it add header lines of its own.
        if (nameText.empty() || HoldsLineBreak(nameText) || HoldsLineBreak(valueText)) {
            va_end(args);
            VX_LOG_ERROR("Refusing a cookie whose name is empty or that holds a line break");
            return HTTP_SESSION_ERROR_BAD_PARAMETER;
        }
        m_cookieText = SecureString<std::string>(nameText + "=" + valueText);
        code = curl_easy_setopt(m_handle.get(), curlOption, m_cookieText.c_str());
    } else if (curlOption < CURLOPTTYPE_OBJECTPOINT) {
        code = curl_easy_setopt(m_handle.get(), curlOption, va_arg(args, long));
    } else if (curlOption < CURLOPTTYPE_OFF_T) {
        code = curl_easy_setopt(m_handle.get(), curlOption, va_arg(args, void*));
    } else {
        VX_LOG_ERROR("unhandled CURLoption %d", static_cast<int>(curlOption));
        code = CURLE_FAILED_INIT;
    }
    va_end(args);
    if (code == CURLE_OK) return 0;
    VX_LOG_ERROR("curl_easy_setopt(%s) failed: %s", name.c_str(), curl_easy_strerror(code));
    curlError = code;
    return HTTP_SESSION_ERROR_SET_OPTION;
}

long CHttpSessionCurl::SetFailOnHttpError(bool fail)
{
    const long rc = setLong(HTTP_SESSION_OPTION_FAILONERROR, fail ? 1 : 0);
    if (rc != 0) VX_LOG_RC('E', "SetOption", rc);
    return rc;
}

long CHttpSessionCurl::OpenRequest(const std::string& url, HTTP_SESSION_REQUEST_FLAGS flags,
                                   void* /*reserved*/, HTTP_SESSION_VERB verb)
{
    try {
        long rc = 0;
        const URL parsed(rc, url);
        if (rc != 0) {
            VX_LOG_RC('E', "URL::URL", rc);
            return rc;
        }
        if (parsed.getHost() != m_host) {
            VX_LOG_ERROR("OpenRequest server mismatch, got %s, expected %s",
                         URL::LoggableText(url).c_str(), LogSafeText::Escape(m_host).c_str());
            return HTTP_SESSION_ERROR_BAD_PARAMETER;
        }
        // Whether redirects are followed is settled by SendRequest, once every option is set.
        m_followRequested = (flags & HTTP_SESSION_REQUEST_NO_REDIRECT) == 0;
        if ((rc = setPointer(HTTP_SESSION_OPTION_URL, url.c_str())) != 0 ||
            (rc = setLong(HTTP_SESSION_OPTION_FORBID_REUSE,
                          (flags & HTTP_SESSION_REQUEST_KEEP_CONNECTION) == 0 ? 1 : 0)) != 0 ||
            (rc = setLong(verb == HTTP_SESSION_VERB_POST ? HTTP_SESSION_OPTION_POST
                                                         : HTTP_SESSION_OPTION_HTTPGET,
                          1)) != 0) {
            VX_LOG_RC('E', "SetOption", rc);
            return rc;
        }
        m_verb = verb;
        if ((rc = setLong(HTTP_SESSION_OPTION_LOW_SPEED_LIMIT, LOW_SPEED_LIMIT_BYTES)) != 0 ||
            (rc = setLong(HTTP_SESSION_OPTION_LOW_SPEED_TIME, LOW_SPEED_TIME_SECONDS)) != 0) {
            VX_LOG_RC('E', "SetOption", rc);
            return rc;
        }

        if (CIPAddr::IsIPv4Address(m_host.c_str()) || CIPAddr::IsIPv6Address(m_host.c_str()) ||
            m_resolveAddress.empty()) {
            VX_LOG_VERBOSE(CUST_LOG_VPN_CURL, CUST_LOG_LEVEL_1,
                           "Not populating resolve cache for host: %s",
                           LogSafeText::Escape(m_host).c_str());
            return 0;
        }

        std::string port;
        if (m_port != 0) {
            port = std::to_string(m_port);
        } else if (!parsed.getPort().empty()) {
            port = parsed.getPort();
        } else if (parsed.getProtocol() == URL::PROTOCOL_HTTP) {
            port = "80";
        } else if (parsed.getProtocol() == URL::PROTOCOL_HTTPS) {
            port = "443";
        } else {
            VX_LOG_ERROR("No port specified for curl resolve");
        }
        const std::string entry = m_host + ":" + port + ":" + m_resolveAddress;
        curl_slist* appended = curl_slist_append(m_resolveList.get(), entry.c_str());
        if (appended == nullptr) {
            VX_LOG_RC('E', "curl_slist_append", HTTP_SESSION_ERROR_NULL_POINTER);
            return HTTP_SESSION_ERROR_NULL_POINTER;
        }
        (void)m_resolveList.release();
        m_resolveList.reset(appended);
        m_resolveRemoval =
            "-" + m_host + ":" + (m_port != 0 ? std::to_string(m_port) : parsed.getPort());

        for (const curl_slist* item = m_resolveList.get(); item != nullptr; item = item->next)
            VX_LOG_VERBOSE(CUST_LOG_VPN_CURL, CUST_LOG_LEVEL_1,
                           "Populating resolve cache for next request with entry: %s",
                           LogSafeText::Escape(item->data).c_str());
        rc = setPointer(HTTP_SESSION_OPTION_RESOLVE, m_resolveList.get());
        if (rc != 0) VX_LOG_RC('E', "SetOption(RESOLVE)", rc);
        return rc;
    } catch (...) {
        VX_LOG_RC('E', "CHttpSessionCurl::OpenRequest", HTTP_SESSION_ERROR_MEMALLOC_FAILED);
        return HTTP_SESSION_ERROR_MEMALLOC_FAILED;
    }
}

long CHttpSessionCurl::CloseRequest()
{
    if (CIPAddr::IsIPv4Address(m_host.c_str()) || CIPAddr::IsIPv6Address(m_host.c_str()) ||
        m_resolveAddress.empty())
        return 0;
    // The removal entry reaches libcurl with the next OpenRequest, ahead of its new pinning.
    m_resolveList.reset(curl_slist_append(nullptr, m_resolveRemoval.c_str()));
    m_resolveRemoval.clear();
    if (!m_resolveList) {
        VX_LOG_RC('E', "curl_slist_append", HTTP_SESSION_ERROR_NULL_POINTER);
        return HTTP_SESSION_ERROR_NULL_POINTER;
    }
    return 0;
}

long CHttpSessionCurl::SetRequestHeader(const std::string& name, const std::string& value)
{
    if (name.empty() || name.find(':') != std::string::npos || HoldsLineBreak(name) ||
        HoldsLineBreak(value)) {
        VX_LOG_ERROR(
            "Refusing request header %s: a name must be set and neither name nor "
            "value may hold a line break",
            LogSafeText::Escape(name, 64).c_str());
        return HTTP_SESSION_ERROR_BAD_PARAMETER;
    }
    const std::string line = name + ": " + value;
    curl_slist* appended = curl_slist_append(m_requestHeaders.get(), line.c_str());
    if (appended == nullptr) {
        VX_LOG_RC('E', "curl_slist_append", HTTP_SESSION_ERROR_NULL_POINTER);
        return HTTP_SESSION_ERROR_NULL_POINTER;
    }
    (void)m_requestHeaders.release();
    m_requestHeaders.reset(appended);
    return 0;
}

long CHttpSessionCurl::SendRequest(unsigned int& curlError, bool retry, const void* body,
                                   unsigned int bodyLength, void* /*reserved*/)
{
    curlError = 0;
    long rc = 0;
    if (m_requestHeaders &&
        (rc = setPointer(HTTP_SESSION_OPTION_HTTPHEADER, m_requestHeaders.get())) != 0) {
        VX_LOG_RC('E', "SetOption(HTTPHEADER)", rc);
        return rc;
    }
    // With a session cookie the caller follows redirects itself, so the cookie can never travel
    // to a host it was not meant for; decided here, after any cookie set since OpenRequest.
    const bool follow = m_followRequested && m_cookieText.length() == 0;
    if ((rc = setLong(HTTP_SESSION_OPTION_FOLLOWLOCATION, follow ? 1 : 0)) != 0) {
        VX_LOG_RC('E', "SetOption(FOLLOWLOCATION)", rc);
        return rc;
    }
    const bool hasBody = body != nullptr && bodyLength != 0;
    m_downloadBuffer.clear();
    if (hasBody) {
        if (m_verb != HTTP_SESSION_VERB_POST) {
            VX_LOG_ERROR("Cannot send data with HTTP GET");
            return HTTP_SESSION_ERROR_BAD_PARAMETER;
        }
        m_bodyCopy = SecureString<std::string>(static_cast<const char*>(body), bodyLength);
        if ((rc = setLong(HTTP_SESSION_OPTION_POSTFIELDSIZE, bodyLength)) != 0 ||
            (rc = setPointer(HTTP_SESSION_OPTION_COPYPOSTFIELDS, m_bodyCopy.c_str())) != 0) {
            VX_LOG_RC('E', "SetOption", rc);
            return rc;
        }
    }
    const bool toBuffer = m_downloadToBuffer;
    if (toBuffer) {
        if ((rc = setPointer(HTTP_SESSION_OPTION_WRITEFUNCTION,
                             reinterpret_cast<void*>(&CurlWriteBuf))) != 0) {
            VX_LOG_RC('E', "SetOption(WRITEFUNCTION)", rc);
            return rc;
        }
        const long dataResult = setPointer(HTTP_SESSION_OPTION_WRITEDATA, this);
        if (dataResult != 0) VX_LOG_RC('E', "SetOption(WRITEDATA)", dataResult);
    }

    const long result = performWithRetries(curlError, retry);

    if (toBuffer) {
        m_downloadToBuffer = false;
        const long writerResult = setDiscardingWriter();
        if (writerResult != 0) VX_LOG_RC('E', "SetOption(WRITEFUNCTION)", writerResult);
    }
    const long headerResult = setPointer(HTTP_SESSION_OPTION_HTTPHEADER, nullptr);
    if (headerResult != 0) VX_LOG_RC('E', "SetOption(HTTPHEADER)", headerResult);
    m_requestHeaders.reset();
    if (m_verb == HTTP_SESSION_VERB_POST) {
        const long sizeResult = setLong(HTTP_SESSION_OPTION_POSTFIELDSIZE, 0);
        if (sizeResult != 0) VX_LOG_RC('E', "SetOption(POSTFIELDSIZE)", sizeResult);
        const long fieldsResult = setPointer(HTTP_SESSION_OPTION_COPYPOSTFIELDS, nullptr);
        if (fieldsResult != 0) VX_LOG_RC('E', "SetOption(COPYPOSTFIELDS)", fieldsResult);
    }
    return result;
}

long CHttpSessionCurl::performWithRetries(unsigned int& curlError, bool retry)
{
    using Clock = std::chrono::steady_clock;
    bool tlsRetryUsed = false;
    long result = 0;
    // Bounded: HandleError agrees only while the proxy list shrinks, and TLS retries once.
    while (true) {
        // The texts of a reply describe only the transfer whose result is reported.
        m_responseHeaders.clear();
        const Clock::time_point start = Clock::now();
        const CURLcode code = curl_easy_perform(m_handle.get());
        const Clock::duration took = Clock::now() - start;
        if (code == CURLE_OK) return 0;

        curlError = code;
        result = TranslateRequestErrorToStatuscode(code);
        if (!retry) return result;
        long unused = 0;
        if (HandleError(code, unused)) continue;
        VX_LOG_INFO("curl_easy_perform error - %i %s", static_cast<int>(code),
                    curl_easy_strerror(code));
        if (code == CURLE_SSL_CONNECT_ERROR && !tlsRetryUsed &&
            took >= std::chrono::milliseconds(g_tlsRetryAfterMs.load())) {
            VX_LOG_INFO("SSL/TLS handshake error possibly due to timeout. Retrying...");
            tlsRetryUsed = true;
            continue;
        }
        return result;
    }
}

bool CHttpSessionCurl::HandleError(unsigned int curlError, long& /*reserved*/)
{
    const CURLcode code = static_cast<CURLcode>(curlError);
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT: {
            if (m_proxies.empty()) {
                VX_LOG_WARNING("%s", curl_easy_strerror(code));
                return false;
            }
            const long rc = setNextProxy();
            if (rc != 0) VX_LOG_RC('W', "CHttpSessionCurl::setNextProxy", rc);
            return rc == 0;
        }
        case CURLE_OK:
        case CURLE_PEER_FAILED_VERIFICATION:
            return false;
        default:
            VX_LOG_WARNING("%s", curl_easy_strerror(code));
            return false;
    }
}

#ifdef VX_TEST_SEAMS
void CHttpSessionCurl::SetTlsRetryAfterForTest(std::chrono::milliseconds after)
{
    g_tlsRetryAfterMs.store(after.count());
}
#endif

long CHttpSessionCurl::TranslateRequestErrorToStatuscode(unsigned int curlError) const
{
    switch (static_cast<CURLcode>(curlError)) {
        case CURLE_OK:
            return 0;
        case CURLE_COULDNT_RESOLVE_HOST:
            return HTTP_SESSION_ERROR_DNS_RESOLUTION;
        case CURLE_COULDNT_CONNECT:
            return HTTP_SESSION_ERROR_CANNOT_CONNECT;
        case CURLE_OPERATION_TIMEDOUT:
            return HTTP_SESSION_ERROR_TIMEOUT;
        case CURLE_GOT_NOTHING:
            return HTTP_SESSION_ERROR_INVALID_SERVER_RESPONSE;
        case CURLE_TOO_MANY_REDIRECTS:
            VX_LOG_WARNING("More than %ld redirects; the server sends the request round in a loop", MAX_REDIRECTS);
            return HTTP_SESSION_ERROR_INVALID_SERVER_RESPONSE;
        case CURLE_SSL_CERTPROBLEM:
            return HTTP_SESSION_ERROR_CLIENT_AUTH_CERT_NEEDED;
        case CURLE_PEER_FAILED_VERIFICATION:
            return (m_confirmReasons & CONFIRM_REASON_PIN_FAILED) != 0
                       ? HTTP_SESSION_ERROR_VERIFY_CERT_PIN_CHECK_FAILED
                       : HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE;
        default:
            VX_LOG_WARNING("Unexpected curl error: %d", static_cast<int>(curlError));
            return HTTP_SESSION_ERROR_SEND_REQUEST;
    }
}

CURLINFO CHttpSessionCurl::TranslateQueryType(HTTP_SESSION_QUERY_TYPE type)
{
    switch (type) {
        case HTTP_QUERY_STATUS_CODE:
            return CURLINFO_RESPONSE_CODE;
        case HTTP_QUERY_CONTENT_LENGTH:
            return CURLINFO_CONTENT_LENGTH_DOWNLOAD_T;
        case HTTP_QUERY_LOCATION:
        case HTTP_QUERY_RAW_HEADERS:
        case HTTP_QUERY_RESERVED:
            return CURLINFO_NONE;
    }
    VX_LOG_ERROR("Invalid type: %d", static_cast<int>(type));
    return CURLINFO_NONE;
}

long CHttpSessionCurl::getHeader(HTTP_SESSION_QUERY_TYPE type, std::string& out) const
{
    out.clear();
    const char* name = nullptr;
    switch (type) {
        case HTTP_QUERY_CONTENT_LENGTH:
            name = "content-length";
            break;
        case HTTP_QUERY_LOCATION:
            name = "location";
            break;
        case HTTP_QUERY_RAW_HEADERS:
            out = m_responseHeaders;
            return 0;
        case HTTP_QUERY_STATUS_CODE:
        case HTTP_QUERY_RESERVED:
            return HTTP_SESSION_ERROR_NOT_IMPLEMENTED;
        default:
            return HTTP_SESSION_ERROR_BAD_PARAMETER;
    }
    // Read from the reply's own header block: a proxy's CONNECT answer, an interim reply or a
    // folded line must never supply the reply's fields. A field given twice has no one value.
    CHttpHeaderResponse reply;
    if (!reply.set(m_responseHeaders)) return HTTP_SESSION_ERROR_HEADER_NOT_FOUND;
    out = reply.getFieldValueUnique(name);
    return out.empty() ? HTTP_SESSION_ERROR_HEADER_NOT_FOUND : 0;
}

long CHttpSessionCurl::HttpQueryHeaders(unsigned int& curlError, HTTP_SESSION_QUERY_TYPE type,
                                        void* buffer, unsigned int* size,
                                        unsigned int* /*reserved*/)
{
    if (type == HTTP_QUERY_RESERVED) return HTTP_SESSION_ERROR_NOT_IMPLEMENTED;
    if (type > HTTP_QUERY_RESERVED) {
        (void)TranslateQueryType(type);
        return HTTP_SESSION_ERROR_BAD_PARAMETER;
    }
    if (size == nullptr) return HTTP_SESSION_ERROR_BAD_PARAMETER;
    if (type == HTTP_QUERY_STATUS_CODE || type == HTTP_QUERY_CONTENT_LENGTH) {
        if (*size < sizeof(std::uint64_t) || buffer == nullptr) {
            *size = sizeof(std::uint64_t);
            return HTTP_SESSION_ERROR_INSUFFICIENT_BUFFER;
        }
        std::uint64_t value = 0;
        CURLcode code = CURLE_OK;
        if (type == HTTP_QUERY_STATUS_CODE) {
            long status = 0;
            code = curl_easy_getinfo(m_handle.get(), TranslateQueryType(type), &status);
            value = static_cast<std::uint64_t>(status);
        } else {
            curl_off_t length = 0;
            code = curl_easy_getinfo(m_handle.get(), TranslateQueryType(type), &length);
            value = static_cast<std::uint64_t>(length);
        }
        if (code != CURLE_OK) {
            curlError = code;
            VX_LOG_ERROR("curl_easy_getinfo failed: %s", curl_easy_strerror(code));
            return HTTP_SESSION_ERROR_QUERY_INFO;
        }
        std::memcpy(buffer, &value, sizeof(value));
        return 0;
    }
    std::string text;
    const long rc = getHeader(type, text);
    if (rc != 0) {
        VX_LOG_RC('W', "CHttpSessionCurl::getHeader", rc);
        return rc;
    }
    if (buffer == nullptr || *size < text.size() + 1) {
        *size = static_cast<unsigned int>(text.size() + 1);
        return HTTP_SESSION_ERROR_INSUFFICIENT_BUFFER;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 0;
}

long CHttpSessionCurl::GetStatusCode(unsigned int& curlError, unsigned int* status)
{
    return QueryNumber(*this, curlError, HTTP_QUERY_STATUS_CODE, status);
}

long CHttpSessionCurl::GetContentLength(unsigned int& curlError, unsigned int* length)
{
    return QueryNumber(*this, curlError, HTTP_QUERY_CONTENT_LENGTH, length);
}

long CHttpSessionCurl::GetResponseHeaders(unsigned int& /*curlError*/, std::string& headers)
{
    headers = m_responseHeaders;
    return 0;
}

long CHttpSessionCurl::GetProxyServer(char* buffer, unsigned long& size)
{
    return CopyOut(m_currentProxy, buffer, size);
}

long CHttpSessionCurl::GetProxyUser(char* buffer, unsigned long& size)
{
    return CopyOut(m_proxyUser, buffer, size);
}

long CHttpSessionCurl::GetProxyPassword(char* buffer, unsigned long& size)
{
    return CopyOut(m_proxyPassword, buffer, size);
}

long CHttpSessionCurl::GetProxyAuthority(char*, unsigned long&)
{
    return HTTP_SESSION_ERROR_NOT_IMPLEMENTED;
}

long CHttpSessionCurl::QueryOption(void*, unsigned int&, HTTP_SESSION_OPTIONS, void*, unsigned int*)
{
    return HTTP_SESSION_ERROR_NOT_IMPLEMENTED;
}

long CHttpSessionCurl::GetServerCert(unsigned int&, void*, unsigned int*)
{
    return HTTP_SESSION_ERROR_NOT_IMPLEMENTED;
}

long CHttpSessionCurl::GetServerCertThumbprint(std::string&)
{
    return HTTP_SESSION_ERROR_NOT_IMPLEMENTED;
}

long CHttpSessionCurl::ReadFile(unsigned char*, unsigned int, unsigned int*)
{
    return 0;
}

long CHttpSessionCurl::WriteFile(unsigned char*, unsigned int, unsigned int*)
{
    return HTTP_SESSION_ERROR_NOT_IMPLEMENTED;
}

long CHttpSessionCurl::SetDestinationFileHandle(void* file)
{
    if (file == nullptr) {
        VX_LOG_WARNING("SetDestinationFileHandle NULL parameter.");
        return 0;
    }
    long rc = setPointer(HTTP_SESSION_OPTION_WRITEFUNCTION, reinterpret_cast<void*>(&CurlWrite));
    if (rc == 0) rc = setPointer(HTTP_SESSION_OPTION_WRITEDATA, file);
    if (rc != 0) VX_LOG_RC('E', "SetOption", rc);
    return rc;
}

long CHttpSessionCurl::GetDownloadedFile(std::vector<unsigned char>& body)
{
    try {
        body = m_downloadBuffer;
    } catch (...) {
        return HTTP_SESSION_ERROR_MEMALLOC_FAILED;
    }
    return 0;
}

long CHttpSessionCurl::setNextProxy()
{
    if (!m_handle || m_proxies.empty()) return HTTP_SESSION_ERROR_UNEXPECTED;
    m_currentProxy.clear();
    while (!m_proxies.empty() && m_currentProxy.empty()) {
        m_currentProxy = StripSchemeAssignment(m_proxies.front());
        m_proxies.pop_front();
    }
    if (m_currentProxy.empty()) {
        VX_LOG_ERROR("Invalid Proxy address specified");
        return HTTP_SESSION_ERROR_UNEXPECTED;
    }
    return setPointer(HTTP_SESSION_OPTION_PROXY, m_currentProxy.c_str()) == 0
               ? 0
               : HTTP_SESSION_ERROR_SET_OPTION;
}

long CHttpSessionCurl::setNoProxy()
{
    if (!m_handle) return HTTP_SESSION_ERROR_UNEXPECTED;
    if (setPointer(HTTP_SESSION_OPTION_PROXY, "") != 0 ||
        setLong(HTTP_SESSION_OPTION_PROXYPORT, 0) != 0)
        return HTTP_SESSION_ERROR_SET_OPTION;
    return 0;
}

void CHttpSessionCurl::clearCachedProxyCredentials()
{
    SecureString<std::string>::Reset(m_proxyUser.str());
    SecureString<std::string>::Reset(m_proxyPassword.str());
}

size_t CHttpSessionCurl::CurlHeader(char* data, size_t size, size_t count, void* session)
{
    if (data == nullptr || session == nullptr || size == 0 || count == 0) return 0;
    const size_t total = size * count;
    if (total / size != count) return 0;
    try {
        auto* self = static_cast<CHttpSessionCurl*>(session);
        const std::string line(data, strnlen(data, total));
        self->m_responseHeaders += line;
    } catch (...) {
        return 0;  // ends the transfer: the reply could not be kept whole
    }
    return total;
}

size_t CHttpSessionCurl::CurlWrite(char* data, size_t size, size_t count, void* file)
{
    if (file == nullptr) return 0;
    // A short count makes libcurl end the transfer with a write error, so a body that did not
    // reach the file (disk full, a stream not open for writing) is never reported as received.
    return std::fwrite(data, size, count, static_cast<FILE*>(file)) * size;
}

size_t CHttpSessionCurl::CurlWriteBuf(char* data, size_t size, size_t count, void* session)
{
    if (session == nullptr) return 0;
    try {
        auto* self = static_cast<CHttpSessionCurl*>(session);
        self->m_downloadBuffer.insert(self->m_downloadBuffer.end(), data, data + size * count);
    } catch (...) {
        return 0;
    }
    return size * count;
}

size_t CHttpSessionCurl::CurlDiscard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

int CHttpSessionCurl::curl_trace_cb(CURL*, curl_infotype type, char* data, size_t size, void*)
{
    if (type != CURLINFO_TEXT || data == nullptr) return 0;
    // The text names the cookies libcurl takes in, the session cookie among them: none of it is
    // copied unless it is to be logged, and then only by the redaction.
    if (CAppLog::IsLogVerboseMessage(CUST_LOG_VPN_CURL, CUST_LOG_LEVEL_2).empty()) return 0;
    try {
        std::string_view text(data, size);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
        VX_LOG_VERBOSE(CUST_LOG_VPN_CURL, CUST_LOG_LEVEL_2, "%s",
                       LogSafeText::Escape(CurlTraceText::Redact(text), 512).c_str());
    } catch (...) {
    }
    return 0;
}

CURLcode CHttpSessionCurl::CurlSslCtx(CURL*, void* sslContext, void* session)
{
    if (session == nullptr) {
        VX_LOG_ERROR("Received NULL curl session");
        return CURLE_FAILED_INIT;
    }
    if (sslContext == nullptr) {
        VX_LOG_ERROR("Received NULL SSL context");
        return CURLE_FAILED_INIT;
    }
    auto* self = static_cast<CHttpSessionCurl*>(session);
    SSL_CTX* context = static_cast<SSL_CTX*>(sslContext);
    SSL_CTX_set_client_cert_cb(context, &ClientCertRequestCB);
    if (self->m_trustMode != HTTP_CERT_TRUST_NO_CHECK) {
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
        SSL_CTX_set_cert_verify_callback(context, &ServerCertVerifyCB, self);
    }
    SSL_CTX_set_options(context, SSL_OP_NO_TICKET);
    SSL_CTX_set_options(context, SSL_OP_ALL);
    // The bounds and lists narrow what OpenSSL offers; its security level is left as the system
    // configures it, so nothing it refuses is allowed again here.
    if (SSL_CTX_set_min_proto_version(context, TLS1_VERSION) != 1) {
        VX_LOG_ERROR("Failed to set minimum SSL protocol version");
        return CURLE_SSL_CIPHER;
    }
    if (SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION) != 1) {
        VX_LOG_ERROR("Failed to set maximum SSL protocol version");
        return CURLE_SSL_CIPHER;
    }
    if (SSL_CTX_set_cipher_list(context, CHttpSessionCurl::TLS12_CIPHER_LIST) != 1) return CURLE_SSL_CIPHER;
    if (SSL_CTX_set_ciphersuites(context, CHttpSessionCurl::TLS13_CIPHER_SUITES) != 1)
        VX_LOG_INFO("Failed to set ciphersuite list");
    VX_LOG_INFO("Calling SSL_CTX_set1_sigalgs_list(ctx, %s)", CHttpSessionCurl::SIGNATURE_ALGORITHMS);
    if (SSL_CTX_set1_sigalgs_list(context, CHttpSessionCurl::SIGNATURE_ALGORITHMS) != 1)
        VX_LOG_ERROR("SSL_CTX_set1_sigalgs_list failed");
    return CURLE_OK;
}

int CHttpSessionCurl::ClientCertRequestCB(SSL*, X509**, EVP_PKEY**)
{
    return 0;
}

int CHttpSessionCurl::ServerCertVerifyCB(X509_STORE_CTX* store, void* session)
{
    if (store == nullptr || session == nullptr) {
        VX_LOG_WARNING("Unable to verify server certificate due to invalid NULL parameter.");
        return 0;
    }
    long rc = HTTP_SESSION_ERROR_UNEXPECTED;
    try {
        rc = static_cast<CHttpSessionCurl*>(session)->ServerCertVerify(store);
    } catch (...) {
        rc = HTTP_SESSION_ERROR_MEMALLOC_FAILED;
    }
    if (rc != 0) {
        VX_LOG_RC('W', "CHttpSessionCurl::ServerCertVerify", rc);
        X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
        return 0;
    }
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
}

long CHttpSessionCurl::ServerCertVerify(X509_STORE_CTX* store)
{
    if (store == nullptr) {
        VX_LOG_WARNING("Unable to verify server certificate due to invalid NULL parameter.");
        return HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE;
    }
    if (m_verifyContext == nullptr || m_fpCryptoVerifyCert == nullptr) {
        VX_LOG_WARNING(
            "Unable to verify server certificate due to invalid verification functions.");
        return HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE;
    }
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (leaf == nullptr || X509_digest(leaf, EVP_sha1(), digest, &digestLength) != 1) {
        VX_LOG_ERROR("X509_digest failed");
        return HTTP_SESSION_ERROR_UNEXPECTED;
    }
    char hex[2 * EVP_MAX_MD_SIZE + 1];
    unsigned int hexLength = sizeof(hex);
    const long hexResult = CBinHex::bin2hex(digest, digestLength, hex, hexLength);
    if (hexResult != 0) {
        VX_LOG_RC('E', "CBinHex::bin2hex", hexResult);
        return hexResult;
    }
    const std::string thumbprint = hex;

    if (!m_serverThumbprint.empty()) {
        if (thumbprint == m_serverThumbprint) return 0;
        VX_LOG_ERROR(
            "Terminating connection because the server certificate has changed. This is "
            "unexpected and a possible security threat.");
        return HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE;
    }
    unsigned int reasons = 0;
    const long rc = m_fpCryptoVerifyCert(m_verifyContext, store, CERT_CONTEXT_TLS_SERVER, m_host,
                                         m_trustMode, m_serverThumbprint, reasons);
    if (rc != 0) {
        m_confirmReasons |= reasons;
        VX_LOG_RC('W', "fpCryptoVerifyCert", rc);
        return rc;
    }
    m_serverThumbprint = thumbprint;
    return 0;
}
