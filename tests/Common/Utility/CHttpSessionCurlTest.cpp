// Tests of CHttpSessionCurl against the loopback stand-ins: statuses and headers, the proxy walk,
// proxy challenges, name pinning, the TLS server check with thumbprint pins, and request bytes.
// ctest label: http
#include "Utility/CHttpSessionCurl.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

#include "HttpStandins.h"
#include "PlatformSettings.h"
#include "ResultCodes.h"
#include "TestSupport.h"
#include "Utility/CHttpHeaderResponse.h"

namespace {

using vxstandin::ConnectProxy;
using vxstandin::GatewayOptions;
using vxstandin::GatewayServer;
using vxstandin::ProxyOptions;

constexpr unsigned int BUFFER_SIZE = 16384;

// The owner's verification function in these tests: OpenSSL's own chain and name check against
// the stand-in root, so the session is checked against a reference no one here wrote.
struct Verifier
{
    std::string rootFile = vxstandin::CertFile("root.pem");
    int calls = 0;
    std::string host;
    unsigned int reasonsOnFailure = 0x10;
};

long VerifyWithOpenSsl(void* context, const X509_STORE_CTX* store, eCertContextID purpose,
                       const std::string& host, HTTP_CERT_TRUST_MODE, const std::string&,
                       unsigned int& confirmReasons)
{
    auto* verifier = static_cast<Verifier*>(context);
    ++verifier->calls;
    verifier->host = host;
    if (purpose != CERT_CONTEXT_TLS_SERVER) return HTTP_SESSION_ERROR_BAD_PARAMETER;
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> trust(X509_STORE_new(),
                                                                  X509_STORE_free);
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> check(X509_STORE_CTX_new(),
                                                                          X509_STORE_CTX_free);
    bool ok = trust && check &&
              X509_STORE_load_file(trust.get(), verifier->rootFile.c_str()) == 1 &&
              X509_STORE_CTX_init(check.get(), trust.get(), X509_STORE_CTX_get0_cert(store),
                                  X509_STORE_CTX_get0_untrusted(store)) == 1;
    if (ok) {
        X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(check.get());
        if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1)
            X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
        X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
        ok = X509_verify_cert(check.get()) == 1;
    }
    if (ok) return 0;
    confirmReasons |= verifier->reasonsOnFailure;
    return HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE;
}

std::string Thumbprint(const std::string& pemFile)
{
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(pemFile.c_str(), "r"),
                                                       std::fclose);
    if (!file) return {};
    std::unique_ptr<X509, decltype(&X509_free)> cert(
        PEM_read_X509(file.get(), nullptr, nullptr, nullptr), X509_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!cert || X509_digest(cert.get(), EVP_sha1(), digest, &length) != 1) return {};
    std::string hex;
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof(pair), "%02X", digest[i]);
        hex += pair;
    }
    return hex;
}

struct SessionArgs
{
    std::string url;
    std::string resolveAddress;
    std::list<std::string> proxies;
    std::string proxyUser;
    std::string proxyPassword;
    std::string cookie;
    HTTP_CERT_TRUST_MODE trustMode = HTTP_CERT_TRUST_VERIFY;
    std::string thumbprint;
    Verifier* verifier = nullptr;
};

std::unique_ptr<CHttpSessionCurl> MakeSession(const SessionArgs& a, long& rc)
{
    return std::make_unique<CHttpSessionCurl>(
        rc, a.url, a.resolveAddress, a.proxies, a.proxyUser, a.proxyPassword, a.cookie,
        "vx-test/1.0", 0, true, false, a.trustMode, a.thumbprint, a.verifier,
        a.verifier != nullptr ? &VerifyWithOpenSsl : nullptr, BUFFER_SIZE, nullptr, nullptr);
}

struct Outcome
{
    long rc = -1;
    unsigned int curlError = 0;
    unsigned int status = 0;
    std::string headers;
};

// One GET (or POST with body) of url through the session, with a bounded connect time.
Outcome Fetch(CHttpSessionCurl& session, const std::string& url, bool retry = false,
              HTTP_SESSION_REQUEST_FLAGS flags = HTTP_SESSION_REQUEST_NO_REDIRECT,
              HTTP_SESSION_VERB verb = HTTP_SESSION_VERB_GET, const std::string& body = "")
{
    Outcome out;
    out.rc = session.OpenRequest(url, flags, nullptr, verb);
    if (out.rc != 0) return out;
    unsigned int ignored = 0;
    EXPECT_EQ(session.SetOption(nullptr, ignored, HTTP_SESSION_OPTION_CONNECTTIMEOUT, 5L), 0);
    out.rc = session.SendRequest(out.curlError, retry, body.empty() ? nullptr : body.data(),
                                 static_cast<unsigned int>(body.size()), nullptr);
    unsigned int statusError = 0;
    if (out.rc == 0) EXPECT_EQ(session.GetStatusCode(statusError, &out.status), 0);
    EXPECT_EQ(session.GetResponseHeaders(statusError, out.headers), 0);
    return out;
}

std::string Http(unsigned short port, const std::string& path = "/")
{
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

std::string GwUrl(unsigned short port, const std::string& path = "/")
{
    return "https://gw.test:" + std::to_string(port) + path;
}

GatewayOptions Tls(const std::string& cert = "leaf")
{
    GatewayOptions options;
    options.tls = true;
    options.certName = cert;
    return options;
}

GatewayOptions Scripted(const char* script)
{
    GatewayOptions options;
    options.script = script;
    return options;
}

// A session to the plain HTTP stand-in on port.
SessionArgs Plain(unsigned short port)
{
    SessionArgs args;
    args.url = Http(port);
    return args;
}

// A session to the TLS stand-in on port as gw.test, pinned to loopback, checked by verifier.
SessionArgs PinnedGateway(unsigned short port, Verifier& verifier)
{
    SessionArgs args;
    args.url = GwUrl(port);
    args.resolveAddress = "127.0.0.1";
    args.verifier = &verifier;
    return args;
}

// The session of args, or null (with a failed expectation) when its construction failed.
std::unique_ptr<CHttpSessionCurl> Open(const SessionArgs& args)
{
    long rc = -1;
    auto session = MakeSession(args, rc);
    EXPECT_EQ(rc, 0);
    return rc == 0 ? std::move(session) : nullptr;
}

const char* SCRIPT = R"({"routes": {
  "/found": {"status": 302, "reason": "Found", "headers": [["Location", "https://gw.test/next"]]},
  "/moved": {"status": 301, "reason": "Moved", "headers": [["Location", "/elsewhere"]]},
  "/lower": {"status": 302, "reason": "Found", "headers": [["location", "/lower-case"]]},
  "/missing": {"status": 404, "reason": "Not Found"},
  "/cookie": {"status": 200, "headers": [["Set-Cookie", "a=1"], ["X-Aggregate-Auth", "1"]]},
  "/silent": {"action": "close"}
}})";

TEST(CHttpSessionCurl, ReportsStatusesAndLocationsOverHttp)
{
    GatewayServer server;
    ASSERT_TRUE(server.Start(Scripted(SCRIPT)));
    struct Case
    {
        const char* path;
        unsigned int status;
        long locationResult;
        const char* location;
    } const cases[] = {
        {"/", 200, HTTP_SESSION_ERROR_HEADER_NOT_FOUND, ""},
        {"/found", 302, 0, "https://gw.test/next"},
        {"/moved", 301, 0, "/elsewhere"},
        {"/lower", 302, 0, "/lower-case"},  // field names are case-insensitive
        {"/missing", 404, HTTP_SESSION_ERROR_HEADER_NOT_FOUND, ""},
    };
    auto session = Open(Plain(server.port()));
    ASSERT_TRUE(session);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Outcome out =
            Fetch(*session, Http(server.port(), c.path), false,
                  HTTP_SESSION_REQUEST_KEEP_CONNECTION | HTTP_SESSION_REQUEST_NO_REDIRECT);
        ASSERT_EQ(out.rc, 0);
        EXPECT_EQ(out.status, c.status);
        char location[512] = {};
        unsigned int size = sizeof(location);
        unsigned int curlError = 0;
        EXPECT_EQ(
            session->HttpQueryHeaders(curlError, HTTP_QUERY_LOCATION, location, &size, nullptr),
            c.locationResult);
        EXPECT_STREQ(location, c.location);
        unsigned int length = 99;
        EXPECT_EQ(session->GetContentLength(curlError, &length), 0);
        EXPECT_EQ(length, c.status == 200 ? 2u : 0u);  // the default reply's body is "ok"
        // The header text holds this reply only, and parses as a response.
        CHttpHeaderResponse parsed;
        ASSERT_TRUE(parsed.set(out.headers));
        EXPECT_EQ(parsed.getResponseCode(), std::to_string(c.status));
        EXPECT_EQ(out.headers.find("HTTP/1.1", 1), std::string::npos);
    }
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), std::size(cases));
    EXPECT_EQ(requests[1].rfind("GET /found HTTP/1.1\r\n", 0), 0u);
    EXPECT_NE(requests[1].find("\r\nUser-Agent: vx-test/1.0\r\n"), std::string::npos);
}

TEST(CHttpSessionCurl, SendsHeadersAndBodiesAsAsked)
{
    GatewayServer server;
    ASSERT_TRUE(server.Start(Scripted(SCRIPT)));
    SessionArgs args = Plain(server.port());
    args.cookie = "s3cr3t";
    auto session = Open(args);
    ASSERT_TRUE(session);

    ASSERT_EQ(
        session->OpenRequest(Http(server.port(), "/post"), 0, nullptr, HTTP_SESSION_VERB_POST), 0);
    for (const auto& bad : {std::pair<std::string, std::string>{"X-Bad", "a\r\nInjected: 1"},
                            {"X-Bad\n", "v"},
                            {"", "v"},
                            {"X:Bad", "v"},
                            {"X-Bad", std::string("a\0b", 3)}})
        EXPECT_EQ(session->SetRequestHeader(bad.first, bad.second),
                  HTTP_SESSION_ERROR_BAD_PARAMETER);
    ASSERT_EQ(session->SetRequestHeader("X-Pelorin-Version", "1"), 0);
    const std::string body = "<config-auth/>";
    unsigned int curlError = 0;
    ASSERT_EQ(session->SendRequest(curlError, false, body.data(), body.size(), nullptr), 0);

    // Headers last for one request; a POST without a body sends none; a GET refuses a body.
    ASSERT_EQ(
        session->OpenRequest(Http(server.port(), "/empty"), 0, nullptr, HTTP_SESSION_VERB_POST), 0);
    ASSERT_EQ(session->SendRequest(curlError, false, nullptr, 0, nullptr), 0);
    ASSERT_EQ(session->OpenRequest(Http(server.port(), "/get"), 0, nullptr, HTTP_SESSION_VERB_GET),
              0);
    EXPECT_EQ(session->SendRequest(curlError, false, body.data(), body.size(), nullptr),
              HTTP_SESSION_ERROR_BAD_PARAMETER);

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].rfind("POST /post HTTP/1.1\r\n", 0), 0u);
    EXPECT_NE(requests[0].find("\r\nX-Pelorin-Version: 1\r\n"), std::string::npos);
    EXPECT_NE(requests[0].find("\r\nCookie: qelvix=s3cr3t\r\n"), std::string::npos);
    EXPECT_EQ(requests[0].find("Injected"), std::string::npos);
    EXPECT_EQ(requests[0].substr(requests[0].size() - body.size()), body);
    EXPECT_EQ(requests[1].rfind("POST /empty HTTP/1.1\r\n", 0), 0u);
    EXPECT_EQ(requests[1].find("X-Pelorin-Version"), std::string::npos);
    EXPECT_NE(requests[1].find("\r\nContent-Length: 0\r\n"), std::string::npos);
}

TEST(CHttpSessionCurl, DoesNotFollowRedirectsWithACookie)
{
    GatewayServer server;
    ASSERT_TRUE(server.Start(Scripted(SCRIPT)));
    SessionArgs args = Plain(server.port());
    args.cookie = "s3cr3t";
    auto session = Open(args);
    ASSERT_TRUE(session);
    // Follow requested, but the cookie must never travel to the redirect's host.
    const Outcome out = Fetch(*session, Http(server.port(), "/found"), false, 0);
    ASSERT_EQ(out.rc, 0);
    EXPECT_EQ(out.status, 302u);
    EXPECT_EQ(server.Requests().size(), 1u);
}

// Whether a redirect is followed is decided when the request goes out: a session cookie set
// after OpenRequest must not reach the redirect's target any more than one set before.
TEST(CHttpSessionCurl, DecidesOnRedirectsWhenSending)
{
    GatewayServer server;
    GatewayOptions options = Tls();
    options.script = R"({"routes": {"/hop": {"status": 302, "headers": [["Location", "/landing"]]}}})";
    ASSERT_TRUE(server.Start(options));
    Verifier verifier;
    auto session = Open(PinnedGateway(server.port(), verifier));
    ASSERT_TRUE(session);

    // Without a cookie the redirect is followed.
    const Outcome followed = Fetch(*session, GwUrl(server.port(), "/hop"), false, 0);
    ASSERT_EQ(followed.rc, 0);
    EXPECT_EQ(followed.status, 200u);
    ASSERT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(server.Requests()[1].rfind("GET /landing HTTP/1.1\r\n", 0), 0u);

    ASSERT_EQ(session->CloseRequest(), 0);
    ASSERT_EQ(session->OpenRequest(GwUrl(server.port(), "/hop"), 0, nullptr, HTTP_SESSION_VERB_GET), 0);
    unsigned int curlError = 0;
    ASSERT_EQ(session->SetOption(nullptr, curlError, HTTP_SESSION_OPTION_COOKIE, "qelvix", "late-s3cr3t"), 0);
    ASSERT_EQ(session->SendRequest(curlError, false, nullptr, 0, nullptr), 0);
    unsigned int status = 0;
    ASSERT_EQ(session->GetStatusCode(curlError, &status), 0);
    EXPECT_EQ(status, 302u);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[2].find("\r\nCookie: qelvix=late-s3cr3t\r\n"), std::string::npos);
}

// A server that keeps redirecting gets ten redirects, then the request ends with a code. The
// stand-in's chain has twelve hops and an end, so the test ends even where nothing stops it.
TEST(CHttpSessionCurl, EndsARedirectChainAfterTen)
{
    std::string routes;
    for (int hop = 0; hop < 12; ++hop)
        routes += "\"/hop" + std::to_string(hop) + "\": {\"status\": 302, \"headers\": [[\"Location\", \"/hop" +
                  std::to_string(hop + 1) + "\"]]},";
    routes.pop_back();
    GatewayServer server;
    GatewayOptions options = Tls();
    options.script = "{\"routes\": {" + routes + "}}";
    ASSERT_TRUE(server.Start(options));
    Verifier verifier;
    auto session = Open(PinnedGateway(server.port(), verifier));
    ASSERT_TRUE(session);
    vxtest::ScopedLogCapture log;
    const Outcome out = Fetch(*session, GwUrl(server.port(), "/hop0"), false, 0);
    EXPECT_EQ(out.rc, HTTP_SESSION_ERROR_INVALID_SERVER_RESPONSE);
    EXPECT_EQ(out.curlError, static_cast<unsigned int>(CURLE_TOO_MANY_REDIRECTS));
    EXPECT_EQ(server.Requests().size(), 11u);
    EXPECT_TRUE(log.Contains("More than 10 redirects"));
}

TEST(CHttpSessionCurl, CollectsABodyForOneRequestOnlyAndNeverWritesStdout)
{
    GatewayServer server;
    ASSERT_TRUE(server.Start({}));
    auto session = Open(Plain(server.port()));
    ASSERT_TRUE(session);
    vxstandin::StdoutCapture capture;
    session->SetDownloadToBuffer(true);
    ASSERT_EQ(Fetch(*session, Http(server.port())).rc, 0);
    std::vector<unsigned char> body;
    ASSERT_EQ(session->GetDownloadedFile(body), 0);
    EXPECT_EQ(std::string(body.begin(), body.end()), "ok");
    ASSERT_EQ(Fetch(*session, Http(server.port())).rc, 0);
    ASSERT_EQ(session->GetDownloadedFile(body), 0);
    EXPECT_TRUE(body.empty());
    EXPECT_EQ(capture.Text(), "");
}

TEST(CHttpSessionCurl, WritesTheBodyToTheFileOrFailsTheTransfer)
{
    GatewayServer server;
    ASSERT_TRUE(server.Start({}));
    auto session = Open(Plain(server.port()));
    ASSERT_TRUE(session);
    vxtest::TempDir dir;
    dir.write("readonly", "");
    using File = std::unique_ptr<FILE, decltype(&std::fclose)>;
    // A stream not open for writing takes no byte: the transfer must fail, not report success.
    File readOnly(std::fopen(dir.file("readonly").c_str(), "r"), std::fclose);
    ASSERT_TRUE(readOnly);
    ASSERT_EQ(session->SetDestinationFileHandle(readOnly.get()), 0);
    const Outcome failed = Fetch(*session, Http(server.port()));
    EXPECT_EQ(failed.rc, HTTP_SESSION_ERROR_SEND_REQUEST);
    EXPECT_EQ(failed.curlError, static_cast<unsigned int>(CURLE_WRITE_ERROR));

    File writable(std::fopen(dir.file("body").c_str(), "w"), std::fclose);
    ASSERT_TRUE(writable);
    ASSERT_EQ(session->SetDestinationFileHandle(writable.get()), 0);
    ASSERT_EQ(Fetch(*session, Http(server.port())).rc, 0);
    ASSERT_EQ(std::fflush(writable.get()), 0);
    EXPECT_EQ(vxtest::ReadFile(dir.file("body")), "ok");
}

TEST(CHttpSessionCurl, ReportsAServerThatSendsNothing)
{
    GatewayServer server;
    ASSERT_TRUE(server.Start(Scripted(SCRIPT)));
    auto session = Open(Plain(server.port()));
    ASSERT_TRUE(session);
    const Outcome out = Fetch(*session, Http(server.port(), "/silent"));
    EXPECT_EQ(out.rc, HTTP_SESSION_ERROR_INVALID_SERVER_RESPONSE);
    EXPECT_EQ(out.curlError, static_cast<unsigned int>(CURLE_GOT_NOTHING));
}

TEST(CHttpSessionCurl, SizesTheLocationBuffer)
{
    for (const std::size_t length : {511u, 512u}) {
        SCOPED_TRACE(length);
        const std::string target = "/" + std::string(length - 1, 'a');
        GatewayServer server;
        GatewayOptions options;
        options.script =
            R"({"default": {"status": 302, "headers": [["Location", ")" + target + R"("]]}})";
        ASSERT_TRUE(server.Start(options));
        auto session = Open(Plain(server.port()));
        ASSERT_TRUE(session);
        ASSERT_EQ(Fetch(*session, Http(server.port())).rc, 0);
        char buffer[512];
        unsigned int size = sizeof(buffer);
        unsigned int curlError = 0;
        const long result =
            session->HttpQueryHeaders(curlError, HTTP_QUERY_LOCATION, buffer, &size, nullptr);
        if (length == 511) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(buffer, target);
        } else {
            EXPECT_EQ(result, HTTP_SESSION_ERROR_INSUFFICIENT_BUFFER);
            EXPECT_EQ(size, 513u);
        }
    }
}

TEST(CHttpSessionCurl, RefusesBadOptionsAndQueries)
{
    vxtest::ScopedLogCapture log;
    long rc = -1;
    SessionArgs args;
    args.url = "http://127.0.0.1:1/";
    auto session = MakeSession(args, rc);
    ASSERT_EQ(rc, 0);
    unsigned int curlError = 0;
    for (const HTTP_SESSION_OPTIONS option : {0u, 3u, 34u, 41u, 47u}) {
        EXPECT_EQ(session->SetOption(nullptr, curlError, option, 1L),
                  HTTP_SESSION_ERROR_BAD_PARAMETER);
        EXPECT_TRUE(log.Contains("bad option: " + std::to_string(option)));
    }
    std::string name;
    EXPECT_EQ(CHttpSessionCurl::TranslateSessionOptions(41, name), CURLOPT_LASTENTRY);
    EXPECT_EQ(name, "!BAD OPTION!");
    EXPECT_EQ(CHttpSessionCurl::TranslateSessionOptions(HTTP_SESSION_OPTION_TLS12_CIPHERS, name),
              CURLOPT_SSL_CIPHER_LIST);
    EXPECT_EQ(name, "TLS12_CIPHERS");
    int foreign = 0;
    EXPECT_EQ(session->SetOption(&foreign, curlError, HTTP_SESSION_OPTION_VERBOSE, 0L),
              HTTP_SESSION_ERROR_BAD_PARAMETER);
    char buffer[8];
    unsigned int size = 4;
    EXPECT_EQ(session->HttpQueryHeaders(curlError, HTTP_QUERY_STATUS_CODE, buffer, &size, nullptr),
              HTTP_SESSION_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(session->HttpQueryHeaders(curlError, HTTP_QUERY_RESERVED, buffer, &size, nullptr),
              HTTP_SESSION_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(session->HttpQueryHeaders(curlError, static_cast<HTTP_SESSION_QUERY_TYPE>(5), buffer,
                                        &size, nullptr),
              HTTP_SESSION_ERROR_BAD_PARAMETER);
    EXPECT_EQ(session->GetStatusCode(curlError, nullptr), HTTP_SESSION_ERROR_BAD_PARAMETER);
    // The host must match exactly, letter case included.
    EXPECT_EQ(session->OpenRequest("http://127.0.0.2:1/?token=t0k3n", 0, nullptr, HTTP_SESSION_VERB_GET),
              HTTP_SESSION_ERROR_BAD_PARAMETER);
    EXPECT_TRUE(log.Contains("OpenRequest server mismatch, got http://127.0.0.2:1/?..."));
    EXPECT_FALSE(log.Contains("t0k3n"));  // a query may carry a token

    SessionArgs named;
    named.url = "https://gw.test/";
    auto gw = MakeSession(named, rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(gw->OpenRequest("https://GW.test/", 0, nullptr, HTTP_SESSION_VERB_GET),
              HTTP_SESSION_ERROR_BAD_PARAMETER);
    // The port of this text is "443@127.0.0.1": libcurl would take gw.test:443 for user
    // information and go to 127.0.0.1 with the session's cookie.
    EXPECT_EQ(gw->OpenRequest("https://gw.test:443@127.0.0.1/", 0, nullptr, HTTP_SESSION_VERB_GET),
              URL_ERROR_BAD_URL);
}

TEST(CHttpSessionCurl, FailsConstructionOnBadInput)
{
    vxtest::ScopedLogCapture log;
    long rc = 0;
    SessionArgs args;
    args.url = "ftp://gw.test/";
    MakeSession(args, rc);
    EXPECT_EQ(rc, URL_ERROR_BAD_PROTOCOL);

    args.url = "https://gw.test/";
    args.proxies = {"", ""};
    MakeSession(args, rc);
    EXPECT_EQ(rc, HTTP_SESSION_ERROR_UNEXPECTED);
    EXPECT_TRUE(log.Contains("Invalid Proxy address specified"));

    args.proxies.clear();
    args.cookie = "v\r\nX-Injected: 1";
    MakeSession(args, rc);
    EXPECT_EQ(rc, HTTP_SESSION_ERROR_BAD_PARAMETER);
}

TEST(CHttpSessionCurl, WalksTheProxyListOnlyWithRetry)
{
    GatewayServer server;
    ASSERT_TRUE(server.Start({}));
    ConnectProxy proxy;
    ASSERT_TRUE(proxy.Start({}));
    const std::string closed = "127.0.0.1:" + std::to_string(vxstandin::PickFreePort());
    const std::string live = "127.0.0.1:" + std::to_string(proxy.port());

    for (const bool retry : {false, true}) {
        SCOPED_TRACE(retry);
        long rc = -1;
        SessionArgs args;
        args.url = Http(server.port());
        args.proxies = {closed, live};
        auto session = MakeSession(args, rc);
        ASSERT_EQ(rc, 0);
        const Outcome out = Fetch(*session, Http(server.port(), "/via"), retry);
        char current[64];
        unsigned long size = sizeof(current);
        ASSERT_EQ(session->GetProxyServer(current, size), 0);
        if (retry) {
            EXPECT_EQ(out.rc, 0);
            EXPECT_EQ(out.status, 200u);
            EXPECT_EQ(current, live);
        } else {
            EXPECT_EQ(out.rc, HTTP_SESSION_ERROR_CANNOT_CONNECT);
            EXPECT_EQ(out.curlError, static_cast<unsigned int>(CURLE_COULDNT_CONNECT));
            EXPECT_EQ(current, closed);
        }
    }
    const auto seen = proxy.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].rfind("GET " + Http(server.port(), "/via") + " HTTP/1.1\r\n", 0), 0u);
}

TEST(CHttpSessionCurl, ShowsTheProxyChallengeAndAuthenticates)
{
    GatewayServer server;
    ASSERT_TRUE(server.Start({}));
    ConnectProxy proxy;
    ProxyOptions proxyOptions;
    proxyOptions.user = "alice";
    proxyOptions.password = "pa:ss";
    proxyOptions.realm = "Corp Proxy";
    proxyOptions.ntlm = true;
    ASSERT_TRUE(proxy.Start(proxyOptions));
    // A per-scheme entry ("http=") reaches libcurl as its URL.
    const std::string proxyText = "http=http://127.0.0.1:" + std::to_string(proxy.port());

    long rc = -1;
    SessionArgs args;
    args.url = Http(server.port());
    args.proxies = {proxyText};
    auto anonymous = MakeSession(args, rc);
    ASSERT_EQ(rc, 0);
    const Outcome challenged = Fetch(*anonymous, Http(server.port()));
    ASSERT_EQ(challenged.rc, 0);
    EXPECT_EQ(challenged.status, 407u);
    CHttpHeaderResponse response;
    ASSERT_TRUE(response.set(challenged.headers));
    EXPECT_TRUE(response.isProxyAuthRequest());
    EXPECT_EQ(response.getProxyAuthSchemes(), (std::list<std::string>{"NTLM", "Basic"}));
    EXPECT_EQ(response.getProxyAuthRealm("Basic"), "\"Corp Proxy\"");

    args.proxyUser = "alice";
    args.proxyPassword = "pa:ss";
    auto authenticated = MakeSession(args, rc);
    ASSERT_EQ(rc, 0);
    const Outcome passed = Fetch(*authenticated, Http(server.port()));
    ASSERT_EQ(passed.rc, 0);
    EXPECT_EQ(passed.status, 200u);
    char user[16];
    unsigned long size = 3;
    EXPECT_EQ(authenticated->GetProxyUser(user, size), HTTP_SESSION_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, 6u);
    ASSERT_EQ(authenticated->GetProxyUser(user, size), 0);
    EXPECT_STREQ(user, "alice");
    const auto seen = proxy.Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[1].find("\r\nProxy-Authorization: Basic YWxpY2U6cGE6c3M=\r\n"),
              std::string::npos);
}

TEST(CHttpSessionCurl, PinsTheGatewayNameWithoutDns)
{
    GatewayServer server;
    ASSERT_TRUE(server.Start(Tls()));
    Verifier verifier;
    long rc = -1;
    SessionArgs args;
    args.url = GwUrl(server.port());
    args.verifier = &verifier;
    auto unresolved = MakeSession(args, rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(Fetch(*unresolved, GwUrl(server.port())).rc, HTTP_SESSION_ERROR_DNS_RESOLUTION);

    args.resolveAddress = "127.0.0.1";
    auto pinned = MakeSession(args, rc);
    ASSERT_EQ(rc, 0);
    const Outcome out = Fetch(*pinned, GwUrl(server.port()));
    ASSERT_EQ(out.rc, 0);
    EXPECT_EQ(out.status, 200u);
    EXPECT_EQ(verifier.host, "gw.test");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].find("\r\nHost: gw.test:" + std::to_string(server.port()) + "\r\n"),
              std::string::npos);
    // A closed request can be opened again: the old pinning is removed before the new one.
    ASSERT_EQ(pinned->CloseRequest(), 0);
    EXPECT_EQ(Fetch(*pinned, GwUrl(server.port(), "/again")).rc, 0);
}

// The session's log, with libcurl's trace at its most verbose, captured for the object's scope.
class VerboseLog
{
public:
    // The level file is in place before the capturing log reads it.
    VerboseLog()
    {
        m_install.write("debuglogconfig.json", R"({"vpn_curl": 3})");
        m_capture = std::make_unique<vxtest::ScopedLogCapture>();
    }
    bool Contains(const std::string& fragment) const { return m_capture->Contains(fragment); }

private:
    vxtest::TempDir m_install;
    vxtest::ScopedSetting m_installDir{vxplatform::SETTING_INSTALL_DIR, m_install.path()};
    std::unique_ptr<vxtest::ScopedLogCapture> m_capture;
};

// A session to the TLS stand-in on port through a proxy that asks for Basic credentials, which
// the session has.
SessionArgs ThroughAuthenticatingProxy(unsigned short port, Verifier& verifier, ConnectProxy& proxy,
                                       const std::string& user, const std::string& password)
{
    ProxyOptions proxyOptions;
    proxyOptions.user = user;
    proxyOptions.password = password;
    EXPECT_TRUE(proxy.Start(proxyOptions));
    SessionArgs args = PinnedGateway(port, verifier);
    args.proxies = {"127.0.0.1:" + std::to_string(proxy.port())};
    args.proxyUser = user;
    args.proxyPassword = password;
    return args;
}

TEST(CHttpSessionCurl, LogsItsPinningButNoSecret)
{
    VerboseLog log;
    GatewayServer server;
    ASSERT_TRUE(server.Start(Tls()));
    ConnectProxy proxy;
    Verifier verifier;
    long rc = -1;
    SessionArgs args = ThroughAuthenticatingProxy(server.port(), verifier, proxy, "alice", "pw-secret-1");
    args.cookie = "cookie-secret-2";
    auto session = MakeSession(args, rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(Fetch(*session, GwUrl(server.port())).rc, 0);
    const std::string port = std::to_string(server.port());
    EXPECT_TRUE(log.Contains(
        "Populating resolve cache for next request with entry: gw.test:" + port + ":127.0.0.1"));
    EXPECT_TRUE(log.Contains("Calling SSL_CTX_set1_sigalgs_list(ctx, ECDSA+SHA256"));
    ASSERT_EQ(session->CloseRequest(), 0);
    ASSERT_EQ(Fetch(*session, GwUrl(server.port())).rc, 0);
    EXPECT_TRUE(
        log.Contains("Populating resolve cache for next request with entry: -gw.test:" + port));
    // The proxy's CONNECT carried the credentials and the request the cookie, but no log did.
    EXPECT_NE(server.Requests().at(0).find("Cookie: qelvix=cookie-secret-2"), std::string::npos);
    EXPECT_FALSE(log.Contains("pw-secret-1"));
    EXPECT_FALSE(log.Contains("cookie-secret-2"));
    EXPECT_FALSE(log.Contains("YWxpY2U6cHctc2VjcmV0LTE="));  // base64 of alice:pw-secret-1

    SessionArgs literal;
    literal.url = "http://127.0.0.1:1/";
    literal.resolveAddress = "127.0.0.2";
    auto plain = MakeSession(literal, rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(plain->OpenRequest(literal.url, 0, nullptr, HTTP_SESSION_VERB_GET), 0);
    EXPECT_TRUE(log.Contains("Not populating resolve cache for host: 127.0.0.1"));
}

// libcurl's trace names the cookies it receives, the user it authenticates as and the URLs it
// follows: with the trace at its most verbose, none of the markers reaches the log.
TEST(CHttpSessionCurl, TraceRedactsCookiesUsersAndUrlParts)
{
    VerboseLog log;
    GatewayServer server;
    GatewayOptions options = Tls();
    options.script = R"({"routes": {
      "/hop": {"status": 302, "headers": [["Location", "/landing?token=QUERYMARK#FRAGMARK"],
                                          ["Set-Cookie", "qelvix=COOKIEMARK; Secure"]]},
      "/landing": {"status": 200, "headers": [["Set-Cookie", "other=\"QUOTED MARK\"; Path=/"]]}}})";
    ASSERT_TRUE(server.Start(options));
    ConnectProxy proxy;
    Verifier verifier;
    auto session = Open(ThroughAuthenticatingProxy(server.port(), verifier, proxy, "USERMARK", "PASSMARK"));
    ASSERT_TRUE(session);
    const Outcome out = Fetch(*session, GwUrl(server.port(), "/hop?first=QUERYMARK#FRAGMARK"), false, 0);
    ASSERT_EQ(out.rc, 0);
    EXPECT_EQ(out.status, 200u);
    ASSERT_EQ(server.Requests().size(), 2u);

    // The trace ran and spoke of each thing, masked.
    EXPECT_TRUE(log.Contains("cookie qelvix=\"***\" for domain gw.test"));
    EXPECT_TRUE(log.Contains("with user '***'"));
    EXPECT_TRUE(log.Contains("/landing?..."));
    for (const char* marker : {"COOKIEMARK", "QUOTED MARK", "USERMARK", "PASSMARK", "QUERYMARK", "FRAGMARK"})
        EXPECT_FALSE(log.Contains(marker)) << marker;
}

TEST(CHttpSessionCurl, ChecksTheServerCertificate)
{
    struct Case
    {
        const char* cert;
        HTTP_CERT_TRUST_MODE mode;
        bool withVerifier;
        long result;
        int calls;
    } const cases[] = {
        {"leaf", HTTP_CERT_TRUST_VERIFY, true, 0, 1},
        {"expired", HTTP_CERT_TRUST_VERIFY, true, HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE, 1},
        {"unknownca", HTTP_CERT_TRUST_VERIFY, true, HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE, 1},
        {"wrongname", HTTP_CERT_TRUST_VERIFY, true, HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE, 1},
        {"selfsigned", HTTP_CERT_TRUST_VERIFY, true, HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE, 1},
        {"leaf", HTTP_CERT_TRUST_VERIFY, false, HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE, 0},
#ifdef VX_TEST_SEAMS
        {"selfsigned", HTTP_CERT_TRUST_NO_CHECK, true, 0, 0},
#else
        // Outside test builds "no check" is refused: the server is checked as in mode 3.
        {"selfsigned", HTTP_CERT_TRUST_NO_CHECK, true, HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE, 1},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cert) + " mode " + std::to_string(c.mode));
        GatewayServer server;
        ASSERT_TRUE(server.Start(Tls(c.cert)));
        Verifier verifier;
        SessionArgs args = PinnedGateway(server.port(), verifier);
        args.trustMode = c.mode;
        if (!c.withVerifier) args.verifier = nullptr;
        auto session = Open(args);
        ASSERT_TRUE(session);
        const Outcome out = Fetch(*session, GwUrl(server.port()));
        EXPECT_EQ(out.rc, c.result);
        EXPECT_EQ(verifier.calls, c.calls);
        if (c.result != 0) {
            EXPECT_EQ(out.curlError, static_cast<unsigned int>(CURLE_PEER_FAILED_VERIFICATION));
            EXPECT_TRUE(server.Requests().empty());  // nothing was sent to a refused server
        }
    }
}

TEST(CHttpSessionCurl, ReportsAFailedPinCheck)
{
    GatewayServer server;
    ASSERT_TRUE(server.Start(Tls("unknownca")));
    Verifier verifier;
    verifier.reasonsOnFailure = CONFIRM_REASON_PIN_FAILED;
    auto session = Open(PinnedGateway(server.port(), verifier));
    ASSERT_TRUE(session);
    EXPECT_EQ(Fetch(*session, GwUrl(server.port())).rc,
              HTTP_SESSION_ERROR_VERIFY_CERT_PIN_CHECK_FAILED);
    EXPECT_EQ(session->GetConfirmReasons(), CONFIRM_REASON_PIN_FAILED);
}

TEST(CHttpSessionCurl, HoldsEveryConnectionToTheThumbprint)
{
    const std::string leafPrint = Thumbprint(vxstandin::CertFile("leaf.pem"));
    ASSERT_EQ(leafPrint.size(), 40u);
    std::string lower = leafPrint;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    GatewayServer server;
    ASSERT_TRUE(server.Start(Tls("leaf")));
    struct Case
    {
        std::string pin;
        long result;
    } const cases[] = {{leafPrint, 0}, {lower, HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE}};
    for (const Case& c : cases) {
        vxtest::ScopedLogCapture log;
        Verifier verifier;
        SessionArgs args = PinnedGateway(server.port(), verifier);
        args.thumbprint = c.pin;
        auto session = Open(args);
        ASSERT_TRUE(session);
        EXPECT_EQ(Fetch(*session, GwUrl(server.port())).rc, c.result);
        EXPECT_EQ(verifier.calls, 0);  // a pin decides alone
        EXPECT_EQ(log.Contains("the server certificate has changed"), c.result != 0);
    }

    // The first accepted certificate pins the session: after a restart with another leaf of the
    // same trusted CA, the session refuses what the verification function would accept.
    Verifier verifier;
    auto session = Open(PinnedGateway(server.port(), verifier));
    ASSERT_TRUE(session);
    ASSERT_EQ(Fetch(*session, GwUrl(server.port())).rc, 0);
    const unsigned short port = server.port();
    server.Stop();
    GatewayOptions restarted = Tls("leaf2");
    restarted.port = port;
    ASSERT_TRUE(server.Start(restarted));
    EXPECT_EQ(Fetch(*session, GwUrl(port, "/after")).rc, HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE);
    EXPECT_EQ(verifier.calls, 1);
    EXPECT_TRUE(server.Requests().empty());

    Verifier freshVerifier;
    auto other = Open(PinnedGateway(port, freshVerifier));
    ASSERT_TRUE(other);
    EXPECT_EQ(Fetch(*other, GwUrl(port)).rc, 0);
}

TEST(CHttpSessionCurl, ReachesAnIpv6LiteralWithoutPinning)
{
    GatewayServer server;
    GatewayOptions options = Tls();
    options.bindHost = "::1";
    if (!server.Start(options)) GTEST_SKIP() << "no IPv6 loopback here";
    Verifier verifier;
    long rc = -1;
    SessionArgs args;
    args.url = "https://[::1]:" + std::to_string(server.port()) + "/";
    args.resolveAddress = "127.0.0.1";  // ignored for an address literal
    args.verifier = &verifier;
    auto session = MakeSession(args, rc);
    ASSERT_EQ(rc, 0);
    const Outcome out = Fetch(*session, args.url);
    EXPECT_EQ(out.rc, 0);
    EXPECT_EQ(verifier.host, "::1");
}

TEST(CHttpSessionCurl, KeepsToItsTls12CipherList)
{
    struct Case
    {
        const char* ciphers;
        bool reached;
    } const cases[] = {{"AES256-SHA", true},
                       {"ECDHE-RSA-AES256-GCM-SHA384", true},
                       {"ECDHE-RSA-AES256-SHA", false},
                       {"ECDHE-RSA-CHACHA20-POLY1305", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ciphers);
        GatewayServer server;
        GatewayOptions options = Tls();
        options.tlsMax = "1.2";
        options.ciphers = c.ciphers;
        ASSERT_TRUE(server.Start(options));
        Verifier verifier;
        auto session = Open(PinnedGateway(server.port(), verifier));
        ASSERT_TRUE(session);
        const Outcome out = Fetch(*session, GwUrl(server.port()));
        EXPECT_EQ(out.rc == 0, c.reached) << out.curlError;
    }
}

TEST(CHttpSessionCurl, KeepsToItsTls13Suites)
{
    struct Case
    {
        const char* suites;
        bool reached;
    } const cases[] = {{"TLS_AES_256_GCM_SHA384", true}, {"TLS_CHACHA20_POLY1305_SHA256", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suites);
        vxstandin::OpensslServer server;
        ASSERT_TRUE(server.Start({"-tls1_3", "-ciphersuites", c.suites}));
        Verifier verifier;
        auto session = Open(PinnedGateway(server.port(), verifier));
        ASSERT_TRUE(session);
        const Outcome out = Fetch(*session, GwUrl(server.port()));
        EXPECT_EQ(out.rc == 0, c.reached) << out.curlError;
        if (c.reached) EXPECT_EQ(out.status, 200u);
    }
}

TEST(CHttpSessionCurl, OffersNoClientCertificate)
{
    // A server that only asks goes on without one; a server that demands one ends the session.
    for (const char* ask : {"optional", "required"}) {
        SCOPED_TRACE(ask);
        GatewayServer server;
        GatewayOptions options = Tls();
        options.clientCert = ask;
        ASSERT_TRUE(server.Start(options));
        Verifier verifier;
        auto session = Open(PinnedGateway(server.port(), verifier));
        ASSERT_TRUE(session);
        const Outcome out = Fetch(*session, GwUrl(server.port()));
        EXPECT_EQ(out.rc == 0, std::string(ask) == "optional") << out.curlError;
        EXPECT_EQ(server.Requests().size(), std::string(ask) == "optional" ? 1u : 0u);
    }
}

#ifdef VX_TEST_SEAMS
TEST(CHttpSessionCurl, RetriesASlowFailedHandshakeOnce)
{
    // Handshakes that fail after 300 ms; the threshold stands in for the 15 s of a real run.
    struct Case
    {
        int thresholdMs;
        bool retry;
        std::size_t connections;
        bool retried;
    } const cases[] = {{100, true, 2, true}, {100, false, 1, false}, {10000, true, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.thresholdMs) + (c.retry ? " retry" : " no retry"));
        CHttpSessionCurl::SetTlsRetryAfterForTest(std::chrono::milliseconds(c.thresholdMs));
        vxtest::ScopedLogCapture log;
        GatewayServer server;
        GatewayOptions options = Tls();
        options.stallMs = 300;
        ASSERT_TRUE(server.Start(options));
        Verifier verifier;
        auto session = Open(PinnedGateway(server.port(), verifier));
        ASSERT_TRUE(session);
        const Outcome out = Fetch(*session, GwUrl(server.port()), c.retry);
        EXPECT_EQ(out.curlError, static_cast<unsigned int>(CURLE_SSL_CONNECT_ERROR));
        EXPECT_EQ(out.rc, HTTP_SESSION_ERROR_SEND_REQUEST);
        EXPECT_EQ(server.Requests().size(), c.connections);
        EXPECT_EQ(log.Contains("SSL/TLS handshake error possibly due to timeout. Retrying..."),
                  c.retried);
    }
    CHttpSessionCurl::SetTlsRetryAfterForTest(std::chrono::seconds(15));
}
#endif

TEST(CHttpSessionCurl, TunnelsThroughTinyproxy)
{
    if (!vxstandin::TinyProxy::Available()) GTEST_SKIP() << "tinyproxy is not installed";
    vxstandin::TinyProxy tinyproxy;
    ASSERT_TRUE(tinyproxy.Start());
    GatewayServer server;
    ASSERT_TRUE(server.Start(Tls()));
    Verifier verifier;
    long rc = -1;
    SessionArgs args;
    args.url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
    args.proxies = {"127.0.0.1:" + std::to_string(tinyproxy.port())};
    args.verifier = &verifier;
    auto session = MakeSession(args, rc);
    ASSERT_EQ(rc, 0);
    const Outcome out = Fetch(*session, args.url);
    ASSERT_EQ(out.rc, 0);
    EXPECT_EQ(out.status, 200u);
    EXPECT_EQ(verifier.calls, 1);
    // The proxy's answer to CONNECT comes first in the header text.
    EXPECT_EQ(out.headers.rfind("HTTP/1.", 0), 0u);
    EXPECT_NE(out.headers.find("X-Pelorin-Version: 1"), std::string::npos);
}

}  // namespace
