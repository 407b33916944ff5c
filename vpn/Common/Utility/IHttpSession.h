// IHttpSession: the interface of one HTTP(S) session to one server, and the option, verb, query
// and trust-mode values it takes. Part of the network library in vpn/Common/Utility.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "CertVerifyTypes.h"

// The session's own option numbers; CHttpSessionCurl::TranslateSessionOptions maps each to its
// libcurl option. Numbers below 4, above 46, and 34 and 41 are invalid. A plain unsigned type,
// because SetOption takes its arguments after the option number as a variable list. Arguments:
// a long for CONNECTTIMEOUT, FOLLOWLOCATION, FORBID_REUSE, NOPROGRESS, BUFFERSIZE, PROXYPORT,
// PORT, SSL_VERIFYPEER, SSL_VERIFYHOST, SSLVERSION, VERBOSE, NOSIGNAL, HTTPGET, POST,
// POSTFIELDSIZE, LOW_SPEED_LIMIT, LOW_SPEED_TIME and FAILONERROR; two const char* (name, value)
// for COOKIE; one pointer for every other option (functions passed as void*, PROGRESSFUNCTION an
// HttpProgressFunction, HTTPHEADER and RESOLVE a curl_slist*, COPYPOSTFIELDS read in place).
using HTTP_SESSION_OPTIONS = unsigned int;
inline constexpr HTTP_SESSION_OPTIONS HTTP_SESSION_OPTION_CONNECTTIMEOUT = 4;
inline constexpr HTTP_SESSION_OPTIONS HTTP_SESSION_OPTION_FOLLOWLOCATION = 5;
inline constexpr HTTP_SESSION_OPTIONS HTTP_SESSION_OPTION_FORBID_REUSE = 6;
inline constexpr HTTP_SESSION_OPTIONS HTTP_SESSION_OPTION_COOKIEFILE = 7;
inline constexpr HTTP_SESSION_OPTIONS HTTP_SESSION_OPTION_COOKIE = 8;
inline constexpr HTTP_SESSION_OPTIONS HTTP_SESSION_OPTION_WRITEFUNCTION = 9;
inline constexpr HTTP_SESSION_OPTIONS HTTP_SESSION_OPTION_WRITEDATA = 10;
inline constexpr HTTP_SESSION_OPTIONS HTTP_SESSION_OPTION_HEADERFUNCTION = 11;
inline constexpr HTTP_SESSION_OPTIONS HTTP_SESSION_OPTION_HEADERDATA = 12;
inline constexpr HTTP_SESSION_OPTIONS HTTP_SESSION_OPTION_PROGRESSFUNCTION = 13;
inline constexpr HTTP_SESSION_OPTIONS HTTP_SESSION_OPTION_PROGRESSDATA = 14;
inline constexpr HTTP_SESSION_OPTIONS HTTP_SESSION_OPTION_NOPROGRESS = 15;
inline constexpr HTTP_SESSION_OPTIONS HTTP_SESSION_OPTION_SSL_CTX_FUNCTION = 16;
inline constexpr HTTP_SESSION_OPTIONS HTTP_SESSION_OPTION_SSL_CTX_DATA = 17;
inline constexpr HTTP_SESSION_OPTIONS HTTP_SESSION_OPTION_USERAGENT = 18;
inline constexpr HTTP_SESSION_OPTIONS HTTP_SESSION_OPTION_BUFFERSIZE = 19;
inline constexpr HTTP_SESSION_OPTIONS HTTP_SESSION_OPTION_PROXY = 20;
inline constexpr HTTP_SESSION_OPTIONS HTTP_SESSION_OPTION_PROXYPORT = 21;
inline constexpr HTTP_SESSION_OPTIONS HTTP_SESSION_OPTION_PORT = 22;
inline constexpr HTTP_SESSION_OPTIONS HTTP_SESSION_OPTION_SSL_VERIFYPEER = 23;
inline constexpr HTTP_SESSION_OPTIONS HTTP_SESSION_OPTION_SSL_VERIFYHOST = 24;
inline constexpr HTTP_SESSION_OPTIONS HTTP_SESSION_OPTION_URL = 25;
inline constexpr HTTP_SESSION_OPTIONS HTTP_SESSION_OPTION_HTTPHEADER = 26;
inline constexpr HTTP_SESSION_OPTIONS HTTP_SESSION_OPTION_SSLVERSION = 27;
inline constexpr HTTP_SESSION_OPTIONS HTTP_SESSION_OPTION_ERRORBUFFER = 28;
inline constexpr HTTP_SESSION_OPTIONS HTTP_SESSION_OPTION_VERBOSE = 29;
inline constexpr HTTP_SESSION_OPTIONS HTTP_SESSION_OPTION_STDERR = 30;
inline constexpr HTTP_SESSION_OPTIONS HTTP_SESSION_OPTION_NOSIGNAL = 31;
inline constexpr HTTP_SESSION_OPTIONS HTTP_SESSION_OPTION_PROXYUSERNAME = 32;
inline constexpr HTTP_SESSION_OPTIONS HTTP_SESSION_OPTION_PROXYPASSWORD = 33;
inline constexpr HTTP_SESSION_OPTIONS HTTP_SESSION_OPTION_HTTPGET = 35;
inline constexpr HTTP_SESSION_OPTIONS HTTP_SESSION_OPTION_POST = 36;
inline constexpr HTTP_SESSION_OPTIONS HTTP_SESSION_OPTION_COPYPOSTFIELDS = 37;
inline constexpr HTTP_SESSION_OPTIONS HTTP_SESSION_OPTION_POSTFIELDSIZE = 38;
inline constexpr HTTP_SESSION_OPTIONS HTTP_SESSION_OPTION_LOW_SPEED_LIMIT = 39;
inline constexpr HTTP_SESSION_OPTIONS HTTP_SESSION_OPTION_LOW_SPEED_TIME = 40;
inline constexpr HTTP_SESSION_OPTIONS HTTP_SESSION_OPTION_FAILONERROR = 42;
inline constexpr HTTP_SESSION_OPTIONS HTTP_SESSION_OPTION_DEBUGFUNCTION = 43;
inline constexpr HTTP_SESSION_OPTIONS HTTP_SESSION_OPTION_RESOLVE = 44;
inline constexpr HTTP_SESSION_OPTIONS HTTP_SESSION_OPTION_TLS12_CIPHERS = 45;
inline constexpr HTTP_SESSION_OPTIONS HTTP_SESSION_OPTION_TLS13_CIPHERS = 46;

// Request flags of OpenRequest; other bits have no effect.
using HTTP_SESSION_REQUEST_FLAGS = unsigned int;
inline constexpr HTTP_SESSION_REQUEST_FLAGS HTTP_SESSION_REQUEST_KEEP_CONNECTION = 0x01;
inline constexpr HTTP_SESSION_REQUEST_FLAGS HTTP_SESSION_REQUEST_NO_REDIRECT = 0x10;

enum HTTP_SESSION_VERB : unsigned int
{
    HTTP_SESSION_VERB_GET = 0,  // every value but POST is a GET
    HTTP_SESSION_VERB_POST = 1,
};

enum HTTP_SESSION_QUERY_TYPE : unsigned int
{
    HTTP_QUERY_STATUS_CODE = 0,
    HTTP_QUERY_CONTENT_LENGTH = 1,
    HTTP_QUERY_LOCATION = 2,
    HTTP_QUERY_RAW_HEADERS = 3,
    HTTP_QUERY_RESERVED = 4,  // not implemented
};

// How the server certificate is checked: HTTP_CERT_TRUST_NO_CHECK skips the check (test builds
// only); any other value installs it and is handed to the verification function unchanged.
using HTTP_CERT_TRUST_MODE = unsigned int;
inline constexpr HTTP_CERT_TRUST_MODE HTTP_CERT_TRUST_VERIFY = 3;
inline constexpr HTTP_CERT_TRUST_MODE HTTP_CERT_TRUST_NO_CHECK = 4;

// Verifies the server chain of a TLS handshake for purpose and host; 0 for a trusted certificate,
// otherwise a result code with the reasons of the refusal or-ed into confirmReasons (bit
// CONFIRM_REASON_PIN_FAILED for a failed pin check). Runs on the transfer's thread.
using fpCryptoVerifyCert = long (*)(void* verifyContext, const X509_STORE_CTX* store,
                                    eCertContextID purpose, const std::string& host,
                                    HTTP_CERT_TRUST_MODE trustMode, const std::string& thumbprint,
                                    unsigned int& confirmReasons);

// Transfer progress (bytes to download, downloaded, to upload, uploaded); non-zero aborts.
using HttpProgressFunction = int (*)(void* context, std::int64_t downloadTotal,
                                     std::int64_t downloaded, std::int64_t uploadTotal,
                                     std::int64_t uploaded);

// One HTTP(S) session bound to one host. Calling order: OpenRequest; SetRequestHeader and
// SetOption; optionally SetDownloadToBuffer or SetDestinationFileHandle; SendRequest; then the
// readers; optionally CloseRequest and another OpenRequest to the same host. Every operation
// returns 0 or a result code of the HTTP_SESSION row; libcurl's own code goes to curlError.
class IHttpSession
{
public:
    virtual ~IHttpSession() = default;

    [[nodiscard]] virtual long OpenRequest(const std::string& url, HTTP_SESSION_REQUEST_FLAGS flags,
                                           void* reserved, HTTP_SESSION_VERB verb) = 0;
    [[nodiscard]] virtual long CloseRequest() = 0;
    [[nodiscard]] virtual long SetRequestHeader(const std::string& name,
                                                const std::string& value) = 0;
    virtual void SetDownloadToBuffer(bool download) = 0;
    [[nodiscard]] virtual long SendRequest(unsigned int& curlError, bool retry, const void* body,
                                           unsigned int bodyLength, void* reserved) = 0;
    [[nodiscard]] virtual long QueryOption(void* handle, unsigned int& curlError,
                                           HTTP_SESSION_OPTIONS option, void* value,
                                           unsigned int* size) = 0;
    // Integer options take one long, COOKIE two const char*, every other option one pointer
    // (functions passed as void*). handle is null or the session's own handle.
    [[nodiscard]] virtual long SetOption(const void* handle, unsigned int& curlError,
                                         HTTP_SESSION_OPTIONS option, ...) = 0;
    [[nodiscard]] virtual long HttpQueryHeaders(unsigned int& curlError,
                                                HTTP_SESSION_QUERY_TYPE type, void* buffer,
                                                unsigned int* size, unsigned int* reserved) = 0;
    [[nodiscard]] virtual long GetServerCert(unsigned int& curlError, void* buffer,
                                             unsigned int* size) = 0;
    [[nodiscard]] virtual long GetServerCertThumbprint(std::string& thumbprint) = 0;
    [[nodiscard]] virtual long GetProxyServer(char* buffer, unsigned long& size) = 0;
    [[nodiscard]] virtual long GetProxyUser(char* buffer, unsigned long& size) = 0;
    [[nodiscard]] virtual long GetProxyPassword(char* buffer, unsigned long& size) = 0;
    [[nodiscard]] virtual long GetProxyAuthority(char* buffer, unsigned long& size) = 0;
    [[nodiscard]] virtual long GetStatusCode(unsigned int& curlError, unsigned int* status) = 0;
    [[nodiscard]] virtual long GetContentLength(unsigned int& curlError, unsigned int* length) = 0;
    [[nodiscard]] virtual long GetResponseHeaders(unsigned int& curlError,
                                                  std::string& headers) = 0;
    // Whether a failed transfer is tried again (through the next proxy).
    virtual bool HandleError(unsigned int curlError, long& reserved) = 0;
    [[nodiscard]] virtual long ReadFile(unsigned char* buffer, unsigned int size,
                                        unsigned int* read) = 0;
    [[nodiscard]] virtual long WriteFile(unsigned char* buffer, unsigned int size,
                                         unsigned int* written) = 0;
    [[nodiscard]] virtual long SetDestinationFileHandle(void* file) = 0;
    [[nodiscard]] virtual long GetDownloadedFile(std::vector<unsigned char>& body) = 0;
};
