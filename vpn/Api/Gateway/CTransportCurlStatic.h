// CTransportCurlStatic: the gateway transport over one libcurl easy handle, with TLS decisions of
// its own (protocol bounds, server-certificate check, client certificate signed in its store).
// Part of the gateway exchange in vpn/Api/Gateway.
#pragma once

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Gateway/CTransport.h"
#include "TlsSigning/CTlsCertificateSigner.h"
#include "TlsSigning/ITlsSigningTransport.h"
#include "Utility/CurlOwners.h"
#include "Utility/SecureString.h"

// Owned by the thread that runs the gateway exchange: every call and every libcurl and OpenSSL
// callback (they run inside SendRequest) happen on it; no lock. TLS: libcurl's own peer and host
// checks are off; SslCtxFun installs PeerCertVerifyCB, which checks the chain against the user's
// keychain, pins and policy, and asks ITransportCB about a certificate that needs a decision.
// TLS sessions are not reused, so every new connection is checked again. A transfer runs on the
// transport's own multi handle (which keeps its connections between requests), woken at least
// every ABORT_CHECK_MS, so that ITransportCB::ShouldAbortTransfer is asked that often even while
// the server holds its reply.
class CTransportCurlStatic : public CTransport, public ITlsSigningTransport
{
public:
    // The in-memory body limit setting (bytes, decoded); a larger body ends the request with
    // CTRANSPORT_ERROR_RECV.
    static constexpr const char* SETTING_BODY_LIMIT = "transport_body_limit_bytes";
    static constexpr std::size_t DEFAULT_BODY_LIMIT = 16U * 1024U * 1024U;
    // The limit of a body written to the file downloader (bytes, decoded: a small compressed
    // reply may decode to any size). A larger body ends the request with CTRANSPORT_ERROR_RECV,
    // closes the downloader and removes its file. The default is a few times the largest file a
    // gateway serves here (the downloader script, the posture libraries).
    static constexpr const char* SETTING_FILE_LIMIT = "transport_file_limit_bytes";
    static constexpr std::size_t DEFAULT_FILE_LIMIT = 64U * 1024U * 1024U;
    // The longest a running transfer goes without asking its owner whether to give it up.
    // libcurl on its own asks about once a second while no data moves.
    static constexpr long ABORT_CHECK_MS = 100;
    // The file limit in force: the setting, else its default. A file that a download brings in
    // compressed is held to it once decompressed too.
    static std::size_t FileLimitBytes();

    // result: 0; CTRANSPORT_ERROR_INIT when no handle could be made; CTRANSPORT_ERROR_CONFIG
    // when an option was refused; or the code of the default limits or the policy snapshot (a
    // preference manager must exist). Any other result leaves an object that may only be destroyed.
    explicit CTransportCurlStatic(long& result);
    ~CTransportCurlStatic() override;

    [[nodiscard]] long SetPeerURL(const std::string& url, bool cache) override;
    [[nodiscard]] long SetConnectTimeout(const int& seconds) override;
    // The handle's total limit becomes the connect limit plus seconds; that sum is what
    // GetReceiveTimeout reports.
    [[nodiscard]] long SetReceiveTimeout(const int& seconds) override;
    [[nodiscard]] long SetHttpUserAgent(const std::string& userAgent) override;
    [[nodiscard]] long SetUseHttpGet(bool useGet) override;
    [[nodiscard]] long SetHttpVersion(const std::string& version) override;
    [[nodiscard]] long AddRequestHeader(const std::string& name, const std::string& value, bool persistent) override;
    [[nodiscard]] long OnRequestHeaderRemoved() override;
    // Host, port and the credentials of the proxy's own scheme: Basic for type 0, NTLM with the
    // domain-qualified user for type 1, so a password never goes as Basic to an NTLM proxy.
    [[nodiscard]] long SetProxy(ProxyIfc* proxy) override;
    [[nodiscard]] long SetNoProxy() override;
    // The cookie is sent only to the host of the original URL at the time it is set (or, set
    // before any URL, at the first request); CTRANSPORT_ERROR_SET_PROXY for an empty text.
    [[nodiscard]] long SetGroupURLCookie(const std::string& cookie) override;
    // The session cookie "qelvix=value", bound to a host as the group-URL cookie is; while set
    // it is sent instead of the group-URL cookie.
    [[nodiscard]] long SetQelvixCookie(const std::string& value) override;
    // After a server asked for a client certificate, the first certificate set replaces the
    // handle by a duplicate of itself, and the multi handle by a new one (the old one keeps the
    // connections made without the certificate); false (nothing stored) when either cannot be made.
    bool SetClientCert(CCertificate* certificate) override;
    void SetClientAuthCertNeeded() override { m_clientCertRequested = true; }
    bool IsClientAuthCertNeeded() override { return m_clientCertRequested; }
    bool Disconnect() override { return true; }
    // One request, tried at most four times (server errors 500, 502, 503, 504 and time-outs,
    // within 24 s of the first attempt). 0 with the response in the base; otherwise a transport
    // code (a refused server certificate through TranslateCertificateErrors).
    [[nodiscard]] long SendRequest() override;

    // Signs for the TLS provider with the client certificate's key where it is stored.
    int EVPSign(unsigned char* signature, unsigned long* signatureLength, eRSAPaddingType padding, eHashAlg hash,
                eCertKeyType keyType, const unsigned char* data, unsigned long dataLength) override;

    // Percent-encoded text; empty when the library fails.
    std::string URIEncode(const std::string& text);
    // The login name of the user running the process; empty (logged) on failure.
    static std::string getUserName();
    // The transport code of a libcurl result (the signing flags refine a handshake failure; a
    // transfer the owner gave up is CTRANSPORT_ERROR_USER_CANCELED).
    long mapCurlError(CURLcode code) const;

    long GetLastVerificationResult() const { return m_lastVerifyResult; }
    bool ClientCertMaySignTls13() const { return m_clientCertMaySignTls13; }

    // The rule for a server certificate that was not trusted outright: 0 when the user may still
    // decide, else the verification result that refuses it. code is the verifier's result
    // (0 or a certificate code), reasons its confirm-reason mask (not 0 when code is 0).
    static long CheckUntrustedCertificate(long code, unsigned int reasons);

    // Header data as the library delivers it: after a proxy's CONNECT reply (the last chunk is
    // the blank line) the next header line starts a fresh block. Exposed for the fuzz target.
    static void CollectHeaderChunk(std::vector<std::string>& chunks, const char* data, std::size_t length,
                                   bool proxyInUse);
    // The chunks joined in order, each up to its first NUL byte.
    static std::string JoinHeaderChunks(const std::vector<std::string>& chunks);

    // libcurl's SSL_CTX callback: bounds, ciphers, signature algorithms and the callbacks below.
    static CURLcode SslCtxFun(CURL* handle, void* sslContext, void* transport);
    // OpenSSL's verification callback: 1 accepts the server's chain, 0 refuses the handshake.
    static int PeerCertVerifyCB(X509_STORE_CTX* store, void* transport);
    // OpenSSL's client-certificate callback: 1 certificate and key given, 0 none, -1 failure.
    static int ClientCertRequestCB(SSL* ssl, X509** x509, EVP_PKEY** key);

private:
    static size_t CurlDataCB(char* data, size_t size, size_t count, void* transport);
    static size_t CurlHeaderCB(char* data, size_t size, size_t count, void* transport);
    // libcurl's progress callback: non-zero (the transfer ends with CURLE_ABORTED_BY_CALLBACK)
    // once the owner gives the request up.
    static int CurlProgressCB(void* transport, curl_off_t downloadTotal, curl_off_t downloaded,
                              curl_off_t uploadTotal, curl_off_t uploaded);

    [[nodiscard]] long construct();
    [[nodiscard]] long verifyPeer(X509_STORE_CTX* store, std::string& thumbprint);
    [[nodiscard]] int supplyClientCert(SSL* ssl, const STACK_OF(X509_NAME) * caNames, X509** x509, EVP_PKEY** key);
    [[nodiscard]] long setResolveList(const std::string& entry, bool append);
    [[nodiscard]] long applyClientCertLimits();
    [[nodiscard]] long performWithRetries(CURLcode& code, long& status, const std::string& note);
    // One transfer of the easy handle on the multi handle, as curl_easy_perform would run it but
    // waking every ABORT_CHECK_MS; libcurl's result.
    CURLcode performTransfer();
    // Whether the owner (ITransportCB) gives the request up; false without one.
    bool ownerGivesUp() const;
    [[nodiscard]] long finishRequest(CURLcode code, long status, const std::string& note);
    void applyCookies();
    void clearCollected();
    void rewindFileDownloader();
    // Closes the file downloader and removes its file (a failure to remove is logged).
    void discardFileDownloader();
    bool streamsToFile();

    CurlEasyPtr m_handle;
    // Holds the connections (and the name cache) between requests; the easy handle is in it only
    // while a transfer runs.
    CurlMultiPtr m_multi;
    std::string m_urlBuffer;
    std::string m_userAgentBuffer;
    std::string m_postBuffer;
    bool m_signingBadPassword = false;
    bool m_signingFailed = false;
    bool m_clientCertRequested = false;
    bool m_clientCertMaySignTls13 = true;
    int m_retriesLeft = 3;
    CurlSlistPtr m_headerList;
    CurlSlistPtr m_resolveList;
    std::vector<std::string> m_headerChunks;
    std::vector<unsigned char> m_body;
    std::size_t m_bodyLimit = DEFAULT_BODY_LIMIT;
    bool m_bodyOverLimit = false;
    std::size_t m_fileLimit = DEFAULT_FILE_LIMIT;
    std::size_t m_fileWritten = 0;  // by the current attempt
    bool m_fileOverLimit = false;
    bool m_fileWriteFailed = false;
    std::streamoff m_fileStart = 0;
    int m_connectTimeoutCopy = 8;
    // The receive limit the owner asked for, before the connect limit is added to it.
    int m_requestedReceiveTimeout = 30;
    long m_lastVerifyResult = 0;
    SecureString<std::string> m_sessionCookie;
    std::string m_sessionCookieHost;
    SecureString<std::string> m_groupCookie;
    std::string m_groupCookieHost;
    CTlsCertificateSigner m_signer;
    char m_errorBuffer[CURL_ERROR_SIZE] = {};

    static int sm_iSSLCTX_idx;
};
