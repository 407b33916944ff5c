// CHttpSessionCurl: an HTTP(S) session to one host over one libcurl easy handle, with a proxy
// list walked on connection failures, a pinned address, its own TLS context and server check.
// Part of the network library in vpn/Common/Utility.
#pragma once

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <chrono>
#include <list>
#include <string>
#include <vector>

#include "Utility/CurlOwners.h"
#include "Utility/IHttpSession.h"
#include "Utility/SecureString.h"

// Owned by one thread: every call, and libcurl's callbacks (which run inside SendRequest), happen
// on it; no lock is held. Sessions on different threads share nothing. A session whose
// constructor result is not 0 may only be destroyed.
//
// TLS: libcurl's own peer and host checks are off; the context hook fixes protocol bounds,
// ciphers and signature algorithms and installs ServerCertVerify, which accepts a certificate by
// its pinned SHA-1 thumbprint or by the owner's verification function, so it is the only check.
class CHttpSessionCurl : public IHttpSession
{
public:
    // result: 0, or the code of the first failed step (URL parse, handle creation, an option,
    // the first proxy). proxyUser and proxyPassword are used for every proxy of the list.
    CHttpSessionCurl(long& result, const std::string& url, const std::string& resolveAddress,
                     const std::list<std::string>& proxies, const std::string& proxyUser,
                     const std::string& proxyPassword, const std::string& cookieValue,
                     const std::string& userAgent, unsigned short port, bool secure, bool unused,
                     HTTP_CERT_TRUST_MODE trustMode, const std::string& serverThumbprint,
                     void* verifyContext, fpCryptoVerifyCert verifyFunction,
                     unsigned int bufferSize, HttpProgressFunction progressFunction,
                     void* progressContext);
    ~CHttpSessionCurl() override;
    CHttpSessionCurl(const CHttpSessionCurl&) = delete;
    CHttpSessionCurl& operator=(const CHttpSessionCurl&) = delete;

    // The ciphers every session offers: up to TLS 1.2, then the TLS 1.3 suites.
    static constexpr const char* TLS12_CIPHER_LIST =
        "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-SHA384:"
        "ECDHE-ECDSA-AES256-SHA384:DHE-RSA-AES256-GCM-SHA384:DHE-RSA-AES256-SHA256:AES256-GCM-SHA384:"
        "AES256-SHA256:AES256-SHA:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES128-GCM-SHA256:"
        "ECDHE-RSA-AES128-SHA256:ECDHE-ECDSA-AES128-SHA256:DHE-RSA-AES128-GCM-SHA256:"
        "DHE-RSA-AES128-SHA256:DHE-RSA-AES128-SHA:AES128-GCM-SHA256:AES128-SHA256:AES128-SHA:"
        "!ECDHE-ECDSA-AES256-SHA:!ECDHE-RSA-AES256-SHA:!DHE-RSA-AES256-SHA:!ECDHE-ECDSA-AES128-SHA:"
        "!ECDHE-RSA-AES128-SHA";
    static constexpr const char* TLS13_CIPHER_SUITES = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384";
    // The signature algorithms every session accepts from a server.
    static constexpr const char* SIGNATURE_ALGORITHMS =
        "ECDSA+SHA256:ECDSA+SHA384:ECDSA+SHA512:RSA-PSS+SHA256:RSA-PSS+SHA384:RSA-PSS+SHA512:"
        "RSA+SHA256:RSA+SHA384:RSA+SHA512:RSA+SHA1";

    [[nodiscard]] long OpenRequest(const std::string& url, HTTP_SESSION_REQUEST_FLAGS flags,
                                   void* reserved, HTTP_SESSION_VERB verb) override;
    [[nodiscard]] long CloseRequest() override;
    // Refuses (HTTP_SESSION_ERROR_BAD_PARAMETER) a name or value holding CR, LF or NUL, and a
    // name that is empty or holds a colon, so no caller can add or split a header line.
    [[nodiscard]] long SetRequestHeader(const std::string& name, const std::string& value) override;
    void SetDownloadToBuffer(bool download) override { m_downloadToBuffer = download; }
    // Redirects are followed (at most ten, to https only) when OpenRequest allowed them and no
    // session cookie is set by now; a FOLLOWLOCATION set through SetOption is overridden. A
    // redirect loop ends with HTTP_SESSION_ERROR_INVALID_SERVER_RESPONSE.
    [[nodiscard]] long SendRequest(unsigned int& curlError, bool retry, const void* body,
                                   unsigned int bodyLength, void* reserved) override;
    [[nodiscard]] long QueryOption(void* handle, unsigned int& curlError,
                                   HTTP_SESSION_OPTIONS option, void* value,
                                   unsigned int* size) override;
    [[nodiscard]] long SetOption(const void* handle, unsigned int& curlError,
                                 HTTP_SESSION_OPTIONS option, ...) override;
    [[nodiscard]] long HttpQueryHeaders(unsigned int& curlError, HTTP_SESSION_QUERY_TYPE type,
                                        void* buffer, unsigned int* size,
                                        unsigned int* reserved) override;
    [[nodiscard]] long GetServerCert(unsigned int& curlError, void* buffer,
                                     unsigned int* size) override;
    [[nodiscard]] long GetServerCertThumbprint(std::string& thumbprint) override;
    [[nodiscard]] long GetProxyServer(char* buffer, unsigned long& size) override;
    [[nodiscard]] long GetProxyUser(char* buffer, unsigned long& size) override;
    [[nodiscard]] long GetProxyPassword(char* buffer, unsigned long& size) override;
    [[nodiscard]] long GetProxyAuthority(char* buffer, unsigned long& size) override;
    [[nodiscard]] long GetStatusCode(unsigned int& curlError, unsigned int* status) override;
    [[nodiscard]] long GetContentLength(unsigned int& curlError, unsigned int* length) override;
    [[nodiscard]] long GetResponseHeaders(unsigned int& curlError, std::string& headers) override;
    bool HandleError(unsigned int curlError, long& reserved) override;
    [[nodiscard]] long ReadFile(unsigned char* buffer, unsigned int size,
                                unsigned int* read) override;
    [[nodiscard]] long WriteFile(unsigned char* buffer, unsigned int size,
                                 unsigned int* written) override;
    [[nodiscard]] long SetDestinationFileHandle(void* file) override;
    [[nodiscard]] long GetDownloadedFile(std::vector<unsigned char>& body) override;

    [[nodiscard]] long SetFailOnHttpError(bool fail);

    // The libcurl option of a session option and its name; an invalid number gives the name
    // "!BAD OPTION!" and CURLOPT_LASTENTRY.
    static CURLoption TranslateSessionOptions(HTTP_SESSION_OPTIONS option, std::string& name);
    // The session's result code for a libcurl code of a failed transfer.
    long TranslateRequestErrorToStatuscode(unsigned int curlError) const;
    // The libcurl information item of a query type, or CURLINFO_NONE.
    static CURLINFO TranslateQueryType(HTTP_SESSION_QUERY_TYPE type);

    // The constructor's secure flag, kept for the owner; the session itself does not read it.
    bool IsSecure() const { return m_secure; }
    // libcurl's debug callback of every handle of ours: its informational lines, redacted, at
    // verbose level 2 of "vpn_curl"; every other kind of trace is dropped.
    static int curl_trace_cb(CURL* handle, curl_infotype type, char* data, size_t size, void* unused);

    // The confirm-reason bits the verification function reported over the session's life.
    unsigned int GetConfirmReasons() const { return m_confirmReasons; }

#ifdef VX_TEST_SEAMS
    // How long a failed TLS handshake must have taken to be tried once more (15 s otherwise).
    static void SetTlsRetryAfterForTest(std::chrono::milliseconds after);
#endif

private:
    [[nodiscard]] long getHeader(HTTP_SESSION_QUERY_TYPE type, std::string& out) const;
    [[nodiscard]] long setNextProxy();
    [[nodiscard]] long setNoProxy();
    void clearCachedProxyCredentials();
    [[nodiscard]] long setLong(HTTP_SESSION_OPTIONS option, long value);
    [[nodiscard]] long setPointer(HTTP_SESSION_OPTIONS option, const void* value);
    [[nodiscard]] long setCurl(CURLoption option, const char* name, long value);
    [[nodiscard]] long setCurl(CURLoption option, const char* name, const void* value);
    [[nodiscard]] long setDiscardingWriter();
    [[nodiscard]] long performWithRetries(unsigned int& curlError, bool retry);

    static size_t CurlHeader(char* data, size_t size, size_t count, void* session);
    static size_t CurlWrite(char* data, size_t size, size_t count, void* file);
    static size_t CurlWriteBuf(char* data, size_t size, size_t count, void* session);
    static size_t CurlDiscard(char* data, size_t size, size_t count, void* unused);

    // TLS context hook, called by libcurl for each new SSL_CTX: 0, or CURLE_FAILED_INIT (2) for
    // a null session or context, CURLE_SSL_CIPHER (59) when a protocol bound or the TLS 1.2
    // cipher list cannot be set.
    static CURLcode CurlSslCtx(CURL* curl, void* sslContext, void* session);
    // Offers no client certificate.
    static int ClientCertRequestCB(SSL* ssl, X509** cert, EVP_PKEY** key);
    // OpenSSL's verification hook: 1 when ServerCertVerify accepts the chain, else 0.
    static int ServerCertVerifyCB(X509_STORE_CTX* store, void* session);
    // The server check: 0 or HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE,
    // HTTP_SESSION_ERROR_UNEXPECTED or the verification function's code.
    [[nodiscard]] long ServerCertVerify(X509_STORE_CTX* store);

    CurlEasyPtr m_handle;
    bool m_secure;
    std::string m_host;
    std::string m_resolveAddress;
    unsigned short m_port;
    SecureString<std::string> m_cookieText;
    std::string m_userAgent;
    std::string m_responseHeaders;
    HTTP_SESSION_VERB m_verb = HTTP_SESSION_VERB_GET;
    bool m_followRequested = false;  // the open request allows redirects; SendRequest decides
    SecureString<std::string> m_bodyCopy;
    bool m_downloadToBuffer = false;
    std::vector<unsigned char> m_downloadBuffer;
    CurlSlistPtr m_requestHeaders;
    HTTP_CERT_TRUST_MODE m_trustMode;
    std::string m_serverThumbprint;
    void* m_verifyContext;
    CurlSlistPtr m_resolveList;
    std::string m_resolveRemoval;
    std::string m_currentProxy;
    std::list<std::string> m_proxies;
    SecureString<std::string> m_proxyUser;
    SecureString<std::string> m_proxyPassword;
    fpCryptoVerifyCert m_fpCryptoVerifyCert;
    unsigned int m_confirmReasons = 0;
    char m_errorBuffer[CURL_ERROR_SIZE] = {};
};
