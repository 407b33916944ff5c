// Tests of the gateway exchange against the loopback stand-ins: connect and send with their
// classification, redirects, cookies, public proxies, logout, the posture poll, the package
// search and downloads, and the pure rules (status texts, base URLs, the agent's answer).
// Part of tests/Api.
// ctest label: gateway
// ctest needs: seams
#include "Gateway/ConnectIfc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Gateway/CPublicProxies.h"
#include "Gateway/CTransport.h"
#include "FreedTextWatch.h"
#include "GatewayEnvironment.h"
#include "HttpStandins.h"
#include "Gateway/IConnectIfcCB.h"
#include "Gateway/ProxyIfc.h"
#include "ResultCodes.h"
#include "TestSupport.h"
#include "Utility/CHttpHeaderResponse.h"
#include "Utility/SecureString.h"

namespace {

using vxstandin::ConnectProxy;
using vxstandin::GatewayOptions;
using vxstandin::GatewayServer;
using vxstandin::ProxyOptions;
using vxtest::GatewayEnvironment;

// Header pair that Reply adds by default. The "two version fields" case adds it a second time and
// expects CTRANSPORT_ERROR_NON_TOVIK_GATEWAY, so connect takes a reply as a gateway's only when it
// carries exactly one copy.
constexpr const char* GATEWAY_HEADER = "[\"X-Pelorin-Version\", \"1\"]";
// RedirectTable looks for "second host" in every request that reaches the second server. Finding
// it shows that the request sent there was rebuilt from this document and not carried over from
// the first host.
constexpr const char* INIT_FOR_NEW_HOST = "<config-auth type=\"init\">second host</config-auth>";

// The connection manager as the exchange sees it: records what it is asked and, like the real
// one, applies the agent's answer for a new host and rebuilds the aggregate-auth request.
class RecordingConnectCB final : public IConnectIfcCB
{
public:
    // Counts each question and answers with certAnswer. CertificateOutcomesOfConnect expects one
    // question per connect: answer 0 lets the connect go on, and a declining code becomes
    // CTRANSPORT_ERROR_PEER_CERT_REJECTED.
    long OnPeerCertVerificationError(const std::string&, unsigned int, const std::vector<unsigned char>&) override
    {
        ++certQuestions;
        return certAnswer;
    }
    // Records each host in the order it is notified and expects determineProxy to be true on every
    // call. When data is set, it pins the record to loopback again, so the redirected request
    // still reaches a local server. It then swaps in INIT_FOR_NEW_HOST, so the new host gets none
    // of the answers meant for the first one.
    long NotifyAgentOfConnectHostCB(const std::string& host, bool determineProxy) override
    {
        hosts.push_back(host);
        EXPECT_TRUE(determineProxy);
        if (data != nullptr) {
            EXPECT_EQ(data->updateHostAddresses("127.0.0.1", ""), 0);
            data->setAggAuthRequest(INIT_FOR_NEW_HOST);
        }
        return notifyAnswer;
    }
    // Counted only; no test here reads acceptableCerts.
    long NotifyAgentOfAcceptableServerCert(const CIPAddr&) override
    {
        ++acceptableCerts;
        return 0;
    }
    // AgentAnswerApplied expects this text as the record's last error, marked critical, in the
    // captive-portal case.
    std::string GetCaptivePortalDetectedMsg() override { return "portal text"; }
    // PosturePollEndsWhenTheOwnerGivesUp sets this, and the poll must then return
    // CTRANSPORT_ERROR_USER_CANCELED without sleeping or sending another request.
    bool ShouldAbortTransfer() override { return giveUp; }

    // The record that NotifyAgentOfConnectHostCB rewrites. Null leaves the record untouched. Only
    // RedirectTable sets it, and it points at a record that lives for the whole connect.
    ConnectIfcData* data = nullptr;
    bool giveUp = false;
    std::vector<std::string> hosts;
    long notifyAnswer = 0;
    long certAnswer = 0;
    int certQuestions = 0;
    int acceptableCerts = 0;
};

// A script for the gateway stand-in: routes (path to one reply or a JSON list of replies) and
// the default reply, each given as JSON text.
std::string Script(const std::vector<std::pair<std::string, std::string>>& routes, const std::string& defaultReply = "")
{
    // Route values go in raw, so each caller passes ready JSON: either one reply object or a JSON
    // list of replies. For example, Script({{"/", Reply(200)}}) gives {"routes": {"/": {...}}}. An
    // empty defaultReply leaves the "default" key out, so the server's own default applies.
    std::ostringstream out;
    out << "{\"routes\": {";
    for (std::size_t i = 0; i < routes.size(); ++i)
        out << (i ? ", " : "") << "\"" << routes[i].first << "\": " << routes[i].second;
    out << "}";
    if (!defaultReply.empty()) out << ", \"default\": " << defaultReply;
    out << "}";
    return out.str();
}

// One reply: status, extra headers (JSON pairs, without the gateway header unless asked) and body.
std::string Reply(int status, const std::string& headers = "", bool gateway = true, const std::string& body = "ok")
{
    // The gateway header comes first, then the caller's pairs, joined by a comma. The body goes
    // between JSON quotes without escaping, so callers escape quotes themselves, as SignInReplies
    // does. Example: Reply(404) gives {"status": 404, "headers": [["X-Pelorin-Version", "1"]],
    // "body": "ok"}.
    std::string all = gateway ? std::string(GATEWAY_HEADER) : std::string();
    if (!headers.empty()) all += (all.empty() ? "" : ", ") + headers;
    return "{\"status\": " + std::to_string(status) + ", \"headers\": [" + all + "], \"body\": \"" + body + "\"}";
}

// A 302 reply whose Location comes first, followed by any extra pairs. Because it goes through
// Reply, it also carries the gateway header.
std::string Redirect(const std::string& location, const std::string& headers = "")
{
    return Reply(302, "[\"Location\", \"" + location + "\"]" + (headers.empty() ? "" : ", " + headers));
}

// Only tls and script are set. The port stays at its default unless a caller sets options.port, as
// the tests that write the port into their script do.
GatewayOptions Tls(const std::string& script)
{
    GatewayOptions options;
    options.tls = true;
    options.script = script;
    return options;
}

// A record aimed at gw.test on port, pinned to the loopback address, direct.
void AimRecord(ConnectIfcData& data, unsigned short port, const std::string& host = "gw.test")
{
    data.setURL("https://" + host + ":" + std::to_string(port) + "/");
    EXPECT_EQ(data.updateHostAddresses("127.0.0.1", ""), 0);
    data.setProxy(new ProxyIfc(ProxyType_None, false));
}

// The gateway's replies to a sign-in: an auth-request for the first document, then "complete"
// with the given extra headers (JSON pairs).
std::string SignInReplies(const std::string& completeHeaders)
{
    // Two replies for one route, served in turn. The first is an auth-request with
    // X-Aggregate-Auth; the second is "complete" with the caller's headers. Each triple backslash
    // becomes \" inside the JSON body, so the attribute quotes reach the client:
    // SendPostsAnswersAndTakesCookies reads back <config-auth type="auth-request"/>.
    return "[" +
           Reply(200, "[\"X-Aggregate-Auth\", \"1\"], [\"Content-Type\", \"text/xml\"]", true,
                 "<config-auth type=\\\"auth-request\\\"/>") +
           ", " +
           Reply(200, completeHeaders + ", [\"Content-Type\", \"text/xml\"]", true,
                 "<config-auth type=\\\"complete\\\"/>") +
           "]";
}

// Connects with the first aggregate-auth document: the record then holds the auth-request.
void ConnectForAnswers(ConnectIfc& exchange, ConnectIfcData& data, unsigned short port)
{
    // The ASSERT below returns only from this helper, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    AimRecord(data, port);
    data.setAggAuthRequest("<config-auth type=\"init\"/>");
    // With the flag set to "1", getRequestString returns the document rather than the credential
    // form, as FormTextFromCredentials shows, so the first request posts the init document.
    data.setAggAuthFlag("1");
    ASSERT_EQ(exchange.connect(data), 0);
}

// The constructor reports through rc. Starting rc at -1 makes the expectation fail if the
// constructor never writes it.
std::unique_ptr<ConnectIfc> MakeExchange(IConnectIfcCB* callback)
{
    long rc = -1;
    auto exchange = std::make_unique<ConnectIfc>(rc, PROTOCOL_TYPE_SSL, callback);
    EXPECT_EQ(rc, 0);
    return exchange;
}

// Returns the text up to the first CRLF, or the whole request when there is none.
std::string RequestLine(const std::string& request) { return request.substr(0, request.find("\r\n")); }

// rfind with position 0 matches only at the start of a line, so a prefix like "Cookie:" does not
// match "Set-Cookie:". The tests use this to check that header lines the exchange added for one
// call are gone from the transport afterwards.
bool HasHeaderLine(const std::list<std::string>& lines, const std::string& prefix)
{
    for (const std::string& line : lines)
        if (line.rfind(prefix, 0) == 0) return true;
    return false;
}

// Each row serves one reply to a fresh exchange. In these rows, state 1 goes with
// RESPONSE_CONNECTED, 2 with RESPONSE_USER_AUTHENTICATED and 0 with a failure. The result code
// must also be stored as the record's last error code.
TEST(ConnectIfc, ConnectClassifiesReplies)
{
    struct Case
    {
        const char* name;
        std::string reply;
        bool post;  // the record posts an aggregate-auth document
        long result;
        ResponseType type;
        int state;
        const char* session;
        const char* config;
    };
    // A session cookie and a config cookie. Only the "both cookies" row, which sends both, reaches
    // state 2; the config cookie alone leaves the exchange connected but not authenticated.
    const std::string session = "[\"Set-Cookie\", \"qelvix=S3SS10N; path=/; secure\"]";
    const std::string config = "[\"Set-Cookie\", \"qelvixc=bu:/CACHE/pkg&iu:1; path=/\"]";
    // The "empty session cookie" row shows that a blank qelvix value is not taken. The two
    // empty-reply rows return the same code but differ in response type: RESPONSE_FAILED after a
    // POST, RESPONSE_HOST_UNREACHABLE after a GET.
    const Case cases[] = {
        {"gateway page", Reply(200), false, 0, RESPONSE_CONNECTED, 1, "", ""},
        {"not a gateway", Reply(200, "", false), false, CTRANSPORT_ERROR_NON_TOVIK_GATEWAY, RESPONSE_FAILED, 0, "", ""},
        {"two version fields", Reply(200, GATEWAY_HEADER), false, CTRANSPORT_ERROR_NON_TOVIK_GATEWAY, RESPONSE_FAILED,
         0, "", ""},
        {"both cookies", Reply(200, session + ", " + config), false, 0, RESPONSE_USER_AUTHENTICATED, 2, "S3SS10N",
         "bu:/CACHE/pkg&iu:1"},
        {"config cookie alone", Reply(200, config), false, 0, RESPONSE_CONNECTED, 1, "", ""},
        {"empty session cookie", Reply(200, "[\"Set-Cookie\", \" qelvix= ; path=/\"]"), false, 0, RESPONSE_CONNECTED,
         1, "", ""},
        {"client certificate failed", Reply(200, "[\"Set-Cookie\", \"ClientCertAuthFailed=1\"]"), false, 0,
         RESPONSE_REQUEST_CLIENT_CERT, 1, "", ""},
        {"empty reply to a POST", "{\"action\": \"close\"}", true, CTRANSPORT_ERROR_EMPTY_REPLY, RESPONSE_FAILED, 0,
         "", ""},
        {"empty reply to a GET", "{\"action\": \"close\"}", false, CTRANSPORT_ERROR_EMPTY_REPLY,
         RESPONSE_HOST_UNREACHABLE, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GatewayEnvironment environment;
        GatewayServer server;
        ASSERT_TRUE(server.Start(Tls(Script({}, c.reply))));
        RecordingConnectCB callback;
        // The capture starts before the exchange is made, so the checks at the end of the loop
        // cover everything logged from construction on, including that neither the username nor
        // the session cookie is written out.
        vxtest::ScopedLogCapture log;
        auto exchange = MakeExchange(&callback);
        ConnectIfcData data;
        AimRecord(data, server.port());
        data.addCredential("username", "bob");
        // Only POST rows set the document. The others send a GET with the credential attached.
        if (c.post) {
            data.setAggAuthRequest("<config-auth type=\"init\"/>");
            data.setAggAuthFlag("1");
        }
        EXPECT_EQ(exchange->connect(data), c.result);
        EXPECT_EQ(data.getResponseType(), c.type);
        EXPECT_EQ(exchange->getConnectionState(), c.state);
        EXPECT_EQ(data.getAuthCookie().str(), c.session);
        EXPECT_EQ(data.getConfigCookie(), c.config);
        EXPECT_EQ(data.getLastErrorCode(), c.result);
        // The message text is checked only for the non-gateway rows.
        if (c.result == CTRANSPORT_ERROR_NON_TOVIK_GATEWAY)
            EXPECT_EQ(data.getLastError(), "Cannot connect to this gateway. Please choose another gateway and try again");
        if (c.post) {
            // The next try is a GET carrying the answers as its query.
            EXPECT_EQ(data.getOpcode(), OPERATION_GET);
            // After the failed POST, the transport holds the credentials as unencoded form text,
            // ready for the next try.
            EXPECT_EQ(exchange->getTransport()->GetRequestString(), "username=bob");
        }
        const std::vector<std::string> requests = server.Requests();
        ASSERT_FALSE(requests.empty());
        // Every request carries the version header and "Connection: close" when sent. The next
        // check shows the Connection line is not left among the transport's header lines once
        // connect returns.
        EXPECT_NE(requests[0].find("X-Pelorin-Version: 1\r\n"), std::string::npos);
        EXPECT_NE(requests[0].find("Connection: close\r\n"), std::string::npos);
        EXPECT_FALSE(HasHeaderLine(exchange->getTransport()->GetRequestHeaderLines(), "Connection:"));
        EXPECT_FALSE(log.Contains("S3SS10N"));
        EXPECT_FALSE(log.Contains("bob"));
    }
}

// The reply lacks the gateway header, but it sets a qelvix cookie and carries a session-token
// element. The log must record the detection but neither secret.
TEST(ConnectIfc, NonGatewayLogMasksCookiesAndSession)
{
    GatewayEnvironment environment;
    GatewayServer server;
    const std::string body = "<config-auth><session-token>T0K3N</session-token></config-auth>";
    ASSERT_TRUE(server.Start(Tls(Script({}, Reply(200, "[\"Set-Cookie\", \"qelvix=S3CR3T\"]", false, body)))));
    RecordingConnectCB callback;
    vxtest::ScopedLogCapture log;
    auto exchange = MakeExchange(&callback);
    ConnectIfcData data;
    AimRecord(data, server.port());
    EXPECT_EQ(exchange->connect(data), CTRANSPORT_ERROR_NON_TOVIK_GATEWAY);
    EXPECT_TRUE(log.Contains("Non-Tovik gateway detected."));
    EXPECT_FALSE(log.Contains("S3CR3T"));
    EXPECT_FALSE(log.Contains("T0K3N"));
}

// The server presents the certificate selected by certName. Both rows expect exactly one question
// to the callback, and they differ only in the answer given.
TEST(ConnectIfc, CertificateOutcomesOfConnect)
{
    struct Case
    {
        const char* certName;
        long answer;
        long result;
        ResponseType type;
    };
    const Case cases[] = {
        {"wrongname", 0, 0, RESPONSE_CONNECTED},
        {"wrongname", CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE, CTRANSPORT_ERROR_PEER_CERT_REJECTED,
         static_cast<ResponseType>(18)},
    };
    for (const Case& c : cases) {
        // Traced by result, because both rows share the certificate name.
        SCOPED_TRACE(c.result);
        GatewayEnvironment environment;
        GatewayServer server;
        GatewayOptions options = Tls("");
        options.certName = c.certName;
        ASSERT_TRUE(server.Start(options));
        RecordingConnectCB callback;
        callback.certAnswer = c.answer;
        auto exchange = MakeExchange(&callback);
        ConnectIfcData data;
        AimRecord(data, server.port());
        EXPECT_EQ(exchange->connect(data), c.result);
        EXPECT_EQ(data.getResponseType(), c.type);
        EXPECT_EQ(callback.certQuestions, 1);
    }
}

// The proxy demands credentials with ntlm on, while the record sets a Basic proxy. connect stops
// at PROXY_AUTH_REQUIRED, changes the record's proxy type to Ntlm, and stays in state 0. The
// gateway server gets no request, because no tunnel was opened.
TEST(ConnectIfc, ProxyAuthenticationRequest)
{
    GatewayEnvironment environment;
    GatewayServer server;
    ASSERT_TRUE(server.Start(Tls("")));
    ConnectProxy proxy;
    ProxyOptions proxyOptions;
    proxyOptions.user = "u";
    proxyOptions.password = "p";
    proxyOptions.ntlm = true;
    ASSERT_TRUE(proxy.Start(proxyOptions));
    RecordingConnectCB callback;
    auto exchange = MakeExchange(&callback);
    ConnectIfcData data;
    AimRecord(data, server.port());
    auto* configured = new ProxyIfc(ProxyType_Basic, false);
    configured->setProxyHost("127.0.0.1");
    configured->setProxyPort(std::to_string(proxy.port()));
    data.setProxy(configured);
    EXPECT_EQ(exchange->connect(data), CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED);
    EXPECT_EQ(data.getResponseType(), RESPONSE_REQUEST_PROXY_AUTH);
    EXPECT_EQ(data.getProxy()->getProxyType(), ProxyType_Ntlm);
    EXPECT_EQ(exchange->getConnectionState(), 0);
    // Empty because the exchange stopped at the proxy.
    EXPECT_TRUE(server.Requests().empty());
}

TEST(ConnectIfc, RedirectTable)
{
    struct Case
    {
        const char* name;
        // "$2" stands for the second stand-in's host and port.
        std::vector<std::pair<std::string, std::string>> routes;
        // Expected return of connect for this row.
        long result;
        // Expected count of NotifyAgentOfConnectHostCB calls.
        int notified;
        // Expected count of requests reaching the second server.
        std::size_t secondRequests;
    };
    const std::string sessionCookie = "[\"Set-Cookie\", \"qelvix=S3SS10N\"]";
    // Nine redirects and then a 200, all served in turn on /r. The "ten in a row" row expects
    // CONNECTIFC_ERROR_HTTP_MAX_REDIRS_EXCEEDED with 11 requests at the first server.
    std::string tenRedirects = "[";
    for (int i = 0; i < 9; ++i) tenRedirects += Redirect("/r") + ", ";
    tenRedirects += Reply(200) + "]";
    const Case cases[] = {
        {"relative", {{"/", Redirect("/+PLOQE+/next")}, {"/+PLOQE+/next", Reply(200)}}, 0, 0, 0},
        {"same host", {{"/", Redirect("https://gw.test:$1/same")}, {"/same", Reply(200)}}, 0, 0, 0},
        {"second stand-in", {{"/", Redirect("https://gw2.test:$2/other")}}, 0, 1, 1},
        {"ten in a row", {{"/", Redirect("/r")}, {"/r", tenRedirects}}, CONNECTIFC_ERROR_HTTP_MAX_REDIRS_EXCEEDED, 0, 0},
        {"plain http", {{"/", Redirect("http://portal.test/login?x=1")}}, CONNECTIFC_ERROR_CAPTIVE_PORTAL_REDIRECT, 0, 0},
        {"another host after the session cookie",
         {{"/", Redirect("https://gw2.test:$2/other", sessionCookie)}},
         CONNECTIFC_ERROR_HOST_CHANGED, 0, 0},
    };
    // True when any route's reply text contains mark.
    const auto anyRouteNames = [](const std::vector<std::pair<std::string, std::string>>& routes, const char* mark) {
        return std::any_of(routes.begin(), routes.end(),
                           [&](const auto& route) { return route.second.find(mark) != std::string::npos; });
    };
    vxtest::ScopedLogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GatewayEnvironment environment;
        // The second stand-in runs only for the cases that send the client there; for the others
        // it stays without a request all the same.
        GatewayServer second;
        // Started only for rows that name it; for every other row, Requests() must still come back
        // empty.
        if (anyRouteNames(c.routes, "$2")) ASSERT_TRUE(second.Start(Tls("")));
        GatewayServer server;
        // The port of the first stand-in is known only once it runs: same-host locations name
        // it through a route that is rewritten after start (the stand-in reads its script once).
        std::vector<std::pair<std::string, std::string>> routes = c.routes;
        for (auto& route : routes) {
            // Only the first "$2" in each reply is replaced, which is enough because each route
            // here holds at most one.
            const std::size_t at = route.second.find("$2");
            if (at != std::string::npos) route.second.replace(at, 2, std::to_string(second.port()));
        }
        // Same-host full URLs: try ports until the stand-in takes the one written in its script.
        if (anyRouteNames(routes, "$1")) {
            // Starts and stops a server only to learn a free port. The real server is then started
            // on that port with the port already written into its script.
            GatewayOptions probe = Tls("");
            GatewayServer probeServer;
            ASSERT_TRUE(probeServer.Start(probe));
            const unsigned short port = probeServer.port();
            probeServer.Stop();
            for (auto& route : routes) {
                const std::size_t at = route.second.find("$1");
                if (at != std::string::npos) route.second.replace(at, 2, std::to_string(port));
            }
            GatewayOptions options = Tls(Script(routes));
            options.port = port;
            ASSERT_TRUE(server.Start(options));
        } else {
            ASSERT_TRUE(server.Start(Tls(Script(routes))));
        }
        RecordingConnectCB callback;
        auto exchange = MakeExchange(&callback);
        ConnectIfcData data;
        // Lets a notified host change repin the record and rebuild its document before the request
        // goes to the new host.
        callback.data = &data;
        AimRecord(data, server.port());
        // The blank and the ampersand show how the answer is encoded as a query: the relative row
        // expects "hunter%202%26x".
        data.addCredential("password", "hunter 2&x");
        // The password inside this document, like the form answer above, must never reach the
        // second server or the log.
        data.setAggAuthRequest("<config-auth type=\"auth-reply\"><auth><password>hunter2</password></auth></config-auth>");
        data.setAggAuthFlag("1");
        EXPECT_EQ(exchange->connect(data), c.result);
        EXPECT_EQ(static_cast<int>(callback.hosts.size()), c.notified);
        const std::vector<std::string> others = second.Requests();
        EXPECT_EQ(others.size(), c.secondRequests);
        for (const std::string& request : others) {
            // The other host gets the request rebuilt for it: no answers, no cookie, no query.
            EXPECT_NE(request.find("second host"), std::string::npos);
            EXPECT_EQ(request.find("hunter"), std::string::npos);
            EXPECT_EQ(request.find("qelvix"), std::string::npos);
            EXPECT_EQ(RequestLine(request).find('?'), std::string::npos);
        }
        if (c.notified == 1) EXPECT_EQ(callback.hosts[0], "gw2.test");
        const std::vector<std::string> requests = server.Requests();
        // Only the relative row keeps the answers, sending them as the query of a GET on the same
        // host.
        if (std::string(c.name) == "relative") {
            ASSERT_EQ(requests.size(), 2u);
            // Same host: a GET that keeps the answers as its query for the gateway.
            EXPECT_EQ(RequestLine(requests[1]), "GET /+PLOQE+/next?password=hunter%202%26x HTTP/1.1");
        }
        // One request for "/" plus those the redirect chain caused on /r.
        if (std::string(c.name) == "ten in a row") EXPECT_EQ(requests.size(), 11u);
    }
    EXPECT_FALSE(log.Contains("hunter"));
    EXPECT_FALSE(log.Contains("S3SS10N"));
    EXPECT_FALSE(log.Contains("x=1"));
}

// connect fetches the auth-request, and send posts the auth-reply with X-Aggregate-Auth. The
// "complete" reply then sets both cookies, which moves the exchange to state 2. After send, the
// transport's request string is empty.
TEST(ConnectIfc, SendPostsAnswersAndTakesCookies)
{
    GatewayEnvironment environment;
    GatewayServer server;
    const std::string replies =
        SignInReplies("[\"Set-Cookie\", \"qelvix=S3SS10N; path=/\"], [\"Set-Cookie\", \"qelvixc=bu:/pkg\"]");
    ASSERT_TRUE(server.Start(Tls(Script({{"/", replies}}))));
    RecordingConnectCB callback;
    auto exchange = MakeExchange(&callback);
    ConnectIfcData data;
    ASSERT_NO_FATAL_FAILURE(ConnectForAnswers(*exchange, data, server.port()));
    EXPECT_EQ(data.getResponseString().str(), "<config-auth type=\"auth-request\"/>");
    EXPECT_EQ(data.getAggAuthFlag(), "1");
    data.setAggAuthRequest("<config-auth type=\"auth-reply\"/>");
    EXPECT_EQ(exchange->send(data), 0);
    EXPECT_EQ(data.getResponseType(), RESPONSE_USER_AUTHENTICATED);
    EXPECT_EQ(exchange->getConnectionState(), 2);
    EXPECT_EQ(data.getConfigCookie(), "bu:/pkg");
    EXPECT_EQ(exchange->getTransport()->GetRequestString(), "");
    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[1].find("X-Aggregate-Auth: 1\r\n"), std::string::npos);
    EXPECT_NE(requests[1].find("auth-reply"), std::string::npos);
}

TEST(ConnectIfc, SendLeavesNoAnswerOrSessionCopyInFreedMemory)
{
    // FreedTextWatch reports listed texts found in memory after it is released. Builds that cannot
    // watch releases skip the test.
    if (!vxtest::FreedTextWatch::Available()) GTEST_SKIP() << "releases cannot be watched in this build";
    const std::string password = "Pw-7c1e9a44-Secret";
    const std::string session = "Sn-52b8d0f3-Token";
    const std::string replies = SignInReplies("[\"Set-Cookie\", \"qelvix=" + session + "; path=/; secure\"]");
    // The answers go as an aggregate-auth document, or as a form.
    for (const bool document : {true, false}) {
        SCOPED_TRACE(document ? "answers document" : "answers form");
        GatewayEnvironment environment;
        GatewayServer server;
        ASSERT_TRUE(server.Start(Tls(Script({{"/", replies}}))));
        RecordingConnectCB callback;
        auto exchange = MakeExchange(&callback);
        ConnectIfcData data;
        ASSERT_NO_FATAL_FAILURE(ConnectForAnswers(*exchange, data, server.port()));
        {
            // The watch starts after the connect, so it covers what send and the exchange's
            // teardown release.
            vxtest::FreedTextWatch watch({password, session});
            if (document) {
                // Built in wiping storage, as the connection manager builds it.
                SecureString<std::string> reply("<config-auth type=\"auth-reply\"><auth><password>");
                // SecureString appends keep the password in wiping storage while the document is
                // built.
                reply += password;
                reply += "</password></auth></config-auth>";
                data.setAggAuthRequest(reply);
            } else {
                // An empty flag and a POST make send use the credential form instead of a
                // document.
                data.setAggAuthFlag("");
                (void)data.setOpcode(OPERATION_POST);
                data.addCredential("username", "alice");
                data.addCredential("password", password);
            }
            EXPECT_EQ(exchange->send(data), 0);
            EXPECT_EQ(data.getResponseType(), RESPONSE_USER_AUTHENTICATED);
            // The exchange is destroyed before Found, so its own buffers are released and checked
            // too.
            exchange.reset();
            EXPECT_EQ(watch.Found(), "");
        }
        // The record lives outside the watched scope and must still hold the session from the
        // reply.
        EXPECT_EQ(data.getAuthCookie().str(), session);
        // Proves that the password was really sent, so an empty Found means no stray copy was
        // left, not that the password never went out.
        EXPECT_NE(server.Requests().back().find(password), std::string::npos);
    }
}

// The state is forced with setConnectionState. State 0 gives NOT_CONNECTED, a closed connection
// gives EMPTY_REPLY, and a 500 gives HTTP_RETURNED_ERROR. In each case the content type stays
// unknown and the result becomes the last error code.
TEST(ConnectIfc, SendClassifiesFailures)
{
    struct Case
    {
        int state;
        std::string reply;
        long result;
        ResponseType type;
    };
    const Case cases[] = {
        {0, Reply(200), CONNECTIFC_ERROR_NOT_CONNECTED, RESPONSE_FAILED},
        {1, "{\"action\": \"close\"}", CTRANSPORT_ERROR_EMPTY_REPLY, RESPONSE_FAILED},
        {1, Reply(500), CTRANSPORT_ERROR_HTTP_RETURNED_ERROR, RESPONSE_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        GatewayEnvironment environment;
        GatewayServer server;
        ASSERT_TRUE(server.Start(Tls(Script({}, c.reply))));
        RecordingConnectCB callback;
        auto exchange = MakeExchange(&callback);
        ConnectIfcData data;
        AimRecord(data, server.port());
        (void)data.setOpcode(OPERATION_POST);
        data.setAggAuthRequest("<config-auth type=\"auth-reply\"/>");
        data.setAggAuthFlag("1");
        exchange->setConnectionState(c.state);
        EXPECT_EQ(exchange->send(data), c.result);
        EXPECT_EQ(data.getResponseType(), c.type);
        EXPECT_EQ(data.getContentType(), CONTENT_UNKNOWN);
        EXPECT_EQ(data.getLastErrorCode(), c.result);
    }
}

// Sets up a public proxy list of two entries. The first is always a refused port; the second is
// either a working proxy or the refused port again. connect succeeds in both rows: through the
// second proxy, whose Basic type the record keeps, or by falling back to a direct connect with
// type None.
TEST(ConnectIfc, PublicProxiesWalk)
{
    struct Case
    {
        const char* name;
        bool secondWorks;
        bool fallback;
    };
    const Case cases[] = {{"second answers", true, false}, {"all fail", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GatewayEnvironment environment;
        GatewayServer server;
        ASSERT_TRUE(server.Start(Tls("")));
        ConnectProxy proxy;
        ASSERT_TRUE(proxy.Start(ProxyOptions()));
        // Nothing in the test listens on this port, so each entry naming it is expected to fail.
        const unsigned short refused = vxstandin::PickFreePort();
        CPublicProxies* proxies = nullptr;
        // Creates the process-wide list. The release at the end of each row must leave no
        // instance, so the next row starts with a fresh list.
        ASSERT_EQ(CPublicProxies::CreateSingletonInstance(proxies, nullptr), 0);
        const std::string list = "127.0.0.1:" + std::to_string(refused) + ";127.0.0.1:" +
                                 std::to_string(c.secondWorks ? proxy.port() : refused);
        ASSERT_EQ(proxies->AddProxyServersToList(list, false), 0);
        ASSERT_EQ(proxies->getProxyState(), CProxyCommonInfo::PROXY_STATE_ENTRIES_FOUND);

        vxtest::ScopedLogCapture log;
        RecordingConnectCB callback;
        auto exchange = MakeExchange(&callback);
        ConnectIfcData data;
        AimRecord(data, server.port());
        // Without a proxy on the record, connect has to choose one from the public list.
        data.clearProxy();
        EXPECT_EQ(exchange->connect(data), 0);
        // The log must show the first, refused entry being tried in both rows.
        EXPECT_TRUE(log.Contains("connection via proxy [127.0.0.1]:" + std::to_string(refused)));
        EXPECT_EQ(log.Contains("Falling back to direct connect to gw.test at IP address 127.0.0.1"), c.fallback);
        EXPECT_EQ(proxy.Requests().size(), c.secondWorks ? 1u : 0u);
        EXPECT_EQ(data.getProxy()->getProxyType(), c.fallback ? ProxyType_None : ProxyType_Basic);
        EXPECT_EQ(proxies->getProxyState(), CProxyCommonInfo::PROXY_STATE_ENTRIES_FOUND);
        proxies->releaseInstance();
        EXPECT_EQ(CPublicProxies::acquireInstance(), nullptr);
    }
}

// The config cookie "iu:1" names no base, so the logout path is "/" plus "logout", which gives the
// "//logout" route. The logout GET carries a Cookie line with the config cookie. The following
// request for /bye does not, and /again is never asked for, so exactly one redirect is followed.
TEST(ConnectIfc, LogoutFollowsOneRedirectWithoutTheCookie)
{
    GatewayEnvironment environment;
    GatewayServer server;
    const std::string authenticated =
        Reply(200, "[\"Set-Cookie\", \"qelvix=S3SS10N\"], [\"Set-Cookie\", \"qelvixc=iu:1\"]");
    ASSERT_TRUE(server.Start(Tls(Script({{"/", authenticated},
                                         {"//logout", Redirect("/bye")},
                                         {"/bye", Redirect("/again")}}))));
    RecordingConnectCB callback;
    auto exchange = MakeExchange(&callback);
    ConnectIfcData data;
    AimRecord(data, server.port());
    ASSERT_EQ(exchange->connect(data), 0);
    ASSERT_EQ(exchange->getConnectionState(), 2);
    EXPECT_EQ(exchange->requestLogout(data), 0);
    EXPECT_EQ(data.getLastErrorCode(), 0);
    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(RequestLine(requests[1]), "GET //logout HTTP/1.1");
    EXPECT_NE(requests[1].find("Cookie: qelvixc=iu:1\r\n"), std::string::npos);
    EXPECT_EQ(RequestLine(requests[2]), "GET /bye HTTP/1.1");
    // The transport's cookie engine sends what the gateway set; the line the logout added is gone.
    EXPECT_EQ(requests[2].find("Cookie: qelvixc=iu:1\r\n"), std::string::npos);
    // The Cookie line added for the logout is removed from the transport once requestLogout
    // returns.
    EXPECT_FALSE(HasHeaderLine(exchange->getTransport()->GetRequestHeaderLines(), "Cookie:"));
}

// Failures in order. Before any connect, the result is HOST_CHANGED. After a connect whose reply
// set no config cookie, it is NEED_CONFIG_COOKIE. With "bu:/x", the request goes to /x/logout,
// which closes with no reply. None of them leaves a Cookie line behind.
TEST(ConnectIfc, LogoutFailuresLeaveNoCookieLine)
{
    GatewayEnvironment environment;
    GatewayServer server;
    ASSERT_TRUE(server.Start(Tls(Script({{"/", Reply(200)}, {"/x/logout", "{\"action\": \"close\"}"}}))));
    RecordingConnectCB callback;
    auto exchange = MakeExchange(&callback);
    ConnectIfcData data;
    AimRecord(data, server.port());
    EXPECT_EQ(exchange->requestLogout(data), CONNECTIFC_ERROR_HOST_CHANGED);
    ASSERT_EQ(exchange->connect(data), 0);
    EXPECT_EQ(exchange->requestLogout(data), CONNECTIFC_ERROR_NEED_CONFIG_COOKIE);
    data.setConfigCookie("bu:/x");
    EXPECT_EQ(exchange->requestLogout(data), CTRANSPORT_ERROR_EMPTY_REPLY);
    EXPECT_EQ(data.getResponseType(), RESPONSE_FAILED);
    EXPECT_FALSE(HasHeaderLine(exchange->getTransport()->GetRequestHeaderLines(), "Cookie:"));
}

// Counts the waits that CountSleep stands in for. The poll tests reset it before each poll.
int g_sleeps = 0;
// Installed through SetSleepForTest so polls run without delay. The tests put nullptr back
// afterwards, so later polls use the normal wait.
void CountSleep(unsigned int) { ++g_sleeps; }

// A posture poll's setting: a gateway whose wait page answers with polls in turn, an exchange
// connected to it and a record carrying the posture token.
struct PosturePoll
{
    // false (the failure reported) when the setting cannot be made.
    bool Start(const std::string& polls)
    {
        // The wait page replies with polls: a single reply, or a list served in turn.
        if (!server.Start(Tls(Script({{"/+PLOQE+/pravlet/wait.html", polls}})))) {
            ADD_FAILURE() << "the gateway stand-in did not start";
            return false;
        }
        exchange = MakeExchange(&callback);
        AimRecord(data, server.port());
        if (exchange->connect(data) != 0) {
            ADD_FAILURE() << "the first request failed";
            return false;
        }
        // The token travels in the URL fragment. Start succeeds only if the record picks the token
        // up from there.
        data.setURL("https://gw.test:" + std::to_string(server.port()) + "/#hxttoken=P0STUR3");
        return data.hasHXTToken();
    }

    GatewayEnvironment environment;
    GatewayServer server;
    RecordingConnectCB callback;
    std::unique_ptr<ConnectIfc> exchange;
    ConnectIfcData data;
};

// The first two polls get 200 and the third gets a redirect, so there are two waits, one after
// each 200. That makes four requests: the connect plus three polls. The last poll carries the
// token as the pravlet cookie. The token is then marked verified, the Cookie line is removed, and
// the record's POST opcode is kept.
TEST(ConnectIfc, PosturePollUntilRedirect)
{
    PosturePoll poll;
    ASSERT_TRUE(poll.Start("[" + Reply(200) + ", " + Reply(200) + ", " + Redirect("/+PLOQE+/done") + "]"));
    GatewayServer& server = poll.server;
    auto& exchange = poll.exchange;
    ConnectIfcData& data = poll.data;
    (void)data.setOpcode(OPERATION_POST);
    g_sleeps = 0;
    ConnectIfc::SetSleepForTest(CountSleep);
    EXPECT_EQ(exchange->checkHXTTokenValidity(data), 0);
    ConnectIfc::SetSleepForTest(nullptr);
    EXPECT_TRUE(data.isHXTTokenVerified());
    EXPECT_EQ(data.getResponseType(), RESPONSE_HXT_TOKEN_VALID);
    EXPECT_EQ(g_sleeps, 2);
    EXPECT_FALSE(exchange->isPollInProgress());
    EXPECT_EQ(data.getOpcode(), OPERATION_POST);
    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_NE(requests[3].find("Cookie: pravlet=P0STUR3\r\n"), std::string::npos);
    EXPECT_FALSE(HasHeaderLine(exchange->getTransport()->GetRequestHeaderLines(), "Cookie:"));
}

// Once the owner gives the attempt up, the poll neither waits nor asks the gateway again.
TEST(ConnectIfc, PosturePollEndsWhenTheOwnerGivesUp)
{
    PosturePoll poll;
    ASSERT_TRUE(poll.Start(Reply(200)));
    GatewayServer& server = poll.server;
    auto& exchange = poll.exchange;
    ConnectIfcData& data = poll.data;
    // Set before the poll starts, so the exchange is told at once to abort. The server sees only
    // the connect's request.
    poll.callback.giveUp = true;
    g_sleeps = 0;
    ConnectIfc::SetSleepForTest(CountSleep);
    EXPECT_EQ(exchange->checkHXTTokenValidity(data), CTRANSPORT_ERROR_USER_CANCELED);
    ConnectIfc::SetSleepForTest(nullptr);
    EXPECT_EQ(g_sleeps, 0);
    EXPECT_FALSE(data.isHXTTokenVerified());
    EXPECT_FALSE(exchange->isPollInProgress());
    EXPECT_EQ(server.Requests().size(), 1u);
}

// Wait, stub and update URLs on another host are all refused with HOST_CHANGED before anything is
// sent. The server sees only the connect, and no Cookie line is left.
TEST(ConnectIfc, PostureUrlsOnAnotherHostAreRefused)
{
    GatewayEnvironment environment;
    GatewayServer server;
    ASSERT_TRUE(server.Start(Tls("")));
    RecordingConnectCB callback;
    auto exchange = MakeExchange(&callback);
    ConnectIfcData data;
    AimRecord(data, server.port());
    ASSERT_EQ(exchange->connect(data), 0);
    data.setURL("https://gw.test:" + std::to_string(server.port()) + "/#hxttoken=P0STUR3");
    data.setHXTWaitUrl("https://elsewhere.test/wait.html");
    EXPECT_EQ(exchange->checkHXTTokenValidity(data), CONNECTIFC_ERROR_HOST_CHANGED);
    data.setHXTData("P0STUR3", "ticket", "https://elsewhere.test/stub/lib.so", "/start");
    data.setDestFilePath(vxtest::TempDir().file("stub"));
    EXPECT_EQ(exchange->getHXTStub(data), CONNECTIFC_ERROR_HOST_CHANGED);
    EXPECT_EQ(exchange->getHXTUpdateFileContent(data), CONNECTIFC_ERROR_HOST_CHANGED);
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_FALSE(HasHeaderLine(exchange->getTransport()->GetRequestHeaderLines(), "Cookie:"));
}

// An authenticated exchange on the stand-in whose configuration cookie is cfg.
struct Authenticated
{
    // The caller's routes come first and "/" is added last. Any other path gets a 404. The
    // constructor cannot ASSERT, so it uses EXPECT, and the test goes on even if setup fails.
    Authenticated(const std::string& cfg, std::vector<std::pair<std::string, std::string>> routes)
    {
        routes.emplace_back("/", Reply(200, "[\"Set-Cookie\", \"qelvix=S3SS10N\"], [\"Set-Cookie\", \"qelvixc=" + cfg +
                                                "\"]"));
        EXPECT_TRUE(server.Start(Tls(Script(routes, Reply(404)))));
        exchange = MakeExchange(&callback);
        AimRecord(data, server.port());
        EXPECT_EQ(exchange->connect(data), 0);
        EXPECT_EQ(exchange->getConnectionState(), 2);
    }
    // Builds a URL on the server's real port, to compare with what getPackageURL returns.
    std::string Base(const std::string& path) const { return "https://gw.test:" + std::to_string(server.port()) + path; }

    GatewayEnvironment environment;
    GatewayServer server;
    RecordingConnectCB callback;
    std::unique_ptr<ConnectIfc> exchange;
    ConnectIfcData data;
};

// The search tries slots in order. For each slot it asks for index.html and then Darwin_i386, and
// it takes the first slot where both answer 200. "second slot" makes 4 requests, two per slot. A
// redirect away from the slots, or a 204, ends the search with no package.
TEST(ConnectIfc, PackageSearchAndItsStops)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::string, std::string>> routes;
        const char* package;  // path, or empty when none is found
        std::size_t requests;  // after the connect
    };
    const Case cases[] = {
        {"second slot", {{"/pkg/1/index.html", Reply(200)}, {"/pkg/2/index.html", Reply(200)},
                         {"/pkg/2/Darwin_i386", Reply(200)}}, "/pkg/2", 4},
        {"redirect elsewhere", {{"/pkg/1/index.html", Redirect("/other/index.html")}}, "", 1},
        {"every slot 404", {}, "", 20},
        {"no content", {{"/pkg/1/Darwin_i386", Reply(204)}}, "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, std::string>> routes = c.routes;
        // Index pages answer 200 unless the case says otherwise; the default is 404.
        for (int slot = 1; slot <= 11; ++slot) {
            const std::string index = "/pkg/" + std::to_string(slot) + "/index.html";
            bool named = false;
            for (const auto& route : routes) named = named || route.first == index;
            if (!named) routes.emplace_back(index, Reply(200));
        }
        Authenticated gateway("bu:/pkg&iu:1", routes);
        const std::string package = gateway.exchange->getPackageURL(gateway.data);
        EXPECT_EQ(package, *c.package ? gateway.Base(c.package) : "");
        // The 1 subtracted is the connect's own request for "/".
        EXPECT_EQ(gateway.server.Requests().size() - 1, c.requests);
    }
}

// A slot-1 index redirect to the same host's slot-3 index, given as a full URL with the port, is
// followed. The package is then reported at slot 3.
TEST(ConnectIfc, PackageSearchFollowsASlotRedirect)
{
    // The stand-in's port is part of the location the search compares, so the stand-in first
    // runs to learn a free port, then again on that port with the location written in.
    GatewayServer probe;
    ASSERT_TRUE(probe.Start(Tls("")));
    const unsigned short port = probe.port();
    probe.Stop();
    GatewayEnvironment environment;
    GatewayServer server;
    GatewayOptions options = Tls(Script(
        {{"/pkg/1/index.html", Redirect("https://gw.test:" + std::to_string(port) + "/pkg/3/index.html")},
         {"/pkg/3/index.html", Reply(200)},
         {"/pkg/3/Darwin_i386", Reply(200)},
         {"/", Reply(200, "[\"Set-Cookie\", \"qelvix=S3SS10N\"], [\"Set-Cookie\", \"qelvixc=bu:/pkg&iu:1\"]")}},
        Reply(404)));
    options.port = port;
    ASSERT_TRUE(server.Start(options));
    RecordingConnectCB callback;
    auto exchange = MakeExchange(&callback);
    ConnectIfcData data;
    AimRecord(data, port);
    ASSERT_EQ(exchange->connect(data), 0);
    EXPECT_EQ(exchange->getPackageURL(data), "https://gw.test:" + std::to_string(port) + "/pkg/3");
}

// getDownloader writes the reply body to the destination path, and getUpdateFileContent returns
// the body as the response string. After setHttpNotAllowed(true), the update file returns
// HTTPS_NOT_ALLOWED and the downloader returns NOT_INITIALIZED.
TEST(ConnectIfc, Downloads)
{
    Authenticated gateway("bu:/pkg&iu:1", {{"/pkg/1/index.html", Reply(200)},
                                           {"/pkg/1/Darwin_i386", Reply(200)},
                                           {"/pkg/1/binaries/vozuvirivirad.sh", Reply(200, "", true, "#!/bin/sh")},
                                           {"/pkg/1/binaries/update.txt",
                                            Reply(200, "[\"Content-Type\", \"text/plain\"]", true, "5.1.2")}});
    vxtest::TempDir dir;
    gateway.data.setDestFilePath(dir.file("downloader.sh"));
    EXPECT_EQ(gateway.exchange->getDownloader(gateway.data), 0);
    EXPECT_EQ(gateway.data.getResponseType(), RESPONSE_DOWNLOADER_SUCCESS);
    std::ifstream file(dir.file("downloader.sh"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "#!/bin/sh");
    EXPECT_EQ(gateway.exchange->getUpdateFileContent(gateway.data), 0);
    EXPECT_EQ(gateway.data.getResponseType(), RESPONSE_UPDATE_FILE_SUCCESS);
    EXPECT_EQ(gateway.data.getResponseString().str(), "5.1.2");
    gateway.exchange->setHttpNotAllowed(true);
    EXPECT_EQ(gateway.exchange->getUpdateFileContent(gateway.data), CONNECTIFC_ERROR_HTTPS_NOT_ALLOWED);
    EXPECT_EQ(gateway.exchange->getDownloader(gateway.data), CONNECTIFC_ERROR_NOT_INITIALIZED);
}

// Worked rows. "bu:/CACHE/pkg//" loses its trailing slashes, and slot iu 1 plus offset 2 gives
// ".../3". Without a slot, only the base is kept. "bu:CACHE" has no leading slash, so it is not
// taken and only "/4" remains. Where bu appears twice, the first one wins. With no cookie, a set
// flag gives the host root or the stored package URI with a slash added, and no flag gives an
// empty string.
TEST(ConnectIfc, BaseUrls)
{
    struct Case
    {
        const char* cookie;
        const char* flag;
        const char* packageUri;
        int offset;
        bool slot;
        const char* expected;
    };
    const Case cases[] = {
        {"bu:/CACHE/pkg//&iu:1", "", "", 2, true, "https://gw.test/CACHE/pkg/3"},
        {"bu:/CACHE/pkg//&iu:1", "", "", 2, false, "https://gw.test/CACHE/pkg"},
        {"bu:/CACHE/pkg&iu:12", "", "", 0, true, "https://gw.test/CACHE/pkg"},
        {"bu:CACHE&iu:4", "", "", 0, true, "https://gw.test/4"},
        // A base the gateway wrote with a blank or a control character is not taken.
        {"bu:/a b&iu:3", "", "", 0, true, "https://gw.test/3"},
        {"bu:/a\x01&iu:3", "", "", 0, true, "https://gw.test/3"},
        {"x:1&iu:7&bu:/a&bu:/b", "", "", 0, true, "https://gw.test/a/7"},
        {"iu:9", "", "", 9999, true, "https://gw.test/1000"},
        {"iu:1", "", "", 0, false, "https://gw.test/"},
        {"", "", "", 0, true, ""},
        {"", "1", "", 0, true, "https://gw.test/"},
        {"", "1", "/base/pkg", 0, true, "https://gw.test/base/pkg/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cookie) + " " + c.packageUri);
        ConnectIfcData data;
        data.setURL("https://gw.test/");
        data.setConfigCookie(c.cookie);
        data.setAggAuthFlag(c.flag);
        data.setBasePackageUri(c.packageUri);
        EXPECT_EQ(ConnectIfc::getBaseURL(data, c.offset, c.slot), c.expected);
    }
    ConnectIfcData data;
    data.setURL("https://gw.test/");
    data.setBasePackageUri("/base/pkg");
    (void)ConnectIfc::getBaseURLFromAggConfig(data);
    EXPECT_EQ(data.getBasePackageUri(), "/base/pkg/");
}

TEST(ConnectIfc, PackageSlotAndTrimming)
{
    const std::pair<const char*, int> slots[] = {
        {"/CACHE/pkg/2/index.html", 2}, {"/index.html", 0}, {"index.html", 0}, {"/a/x7/f", 0},
        {"/a/12abc/f", 12}, {"/a/99999999999999/f", 0}, {"", 0}, {"//f", 0}, {"https://gw.test/p/3/index.html", 3},
    };
    // The slot is read from the segment before the last one. Leading digits count, so "12abc"
    // gives 12. "x7", a digit run too long to read and a missing segment all give 0. A full URL
    // works the same way as a bare path.
    for (const auto& [path, slot] : slots) EXPECT_EQ(ConnectIfc::GetPackageSlot(path), slot) << path;
    std::string text = " \r\tvalue\n \r";
    // Spaces and CRs are stripped at both ends, but the tab and newline are kept, as the expected
    // "\tvalue\n" shows.
    ConnectIfc::TrimWhiteSpace(text);
    EXPECT_EQ(text, "\tvalue\n");
    text = "/a//";
    // Only trailing slashes are removed; the leading one stays.
    ConnectIfc::TrimSlashes(text);
    EXPECT_EQ(text, "/a");
}

TEST(ConnectIfc, StatusTexts)
{
    vxtest::ScopedLogCapture log;
    // Success and the two codes callers handle themselves have no text, and looking them up logs
    // nothing.
    EXPECT_EQ(ConnectIfc::TranslateStatusCode(0), nullptr);
    EXPECT_EQ(ConnectIfc::TranslateStatusCode(CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED), nullptr);
    EXPECT_EQ(ConnectIfc::TranslateStatusCode(CONNECTIFC_ERROR_CAPTIVE_PORTAL_REDIRECT), nullptr);
    EXPECT_FALSE(log.Contains("TranslateStatusCode"));
    const std::pair<long, const char*> texts[] = {
        {static_cast<long>(0xFE370099UL), "Connection attempt failed.  Please try again."},
        {CONNECTIFC_ERROR_UNKNOWN, "Connection attempt failed.  Please try again."},
        {CONNECTIFC_ERROR_HTTP_MAX_REDIRS_EXCEEDED,
         "Connection attempt has failed due to server communication errors. Please retry the connection."},
        {CTRANSPORT_ERROR_TIMEOUT, "Connection attempt has timed out.  Please verify Internet connectivity."},
        {CONNECTIFC_ERROR_HXT_TOKEN_INVALID, "Posture Assessment: Failed"},
    };
    for (const auto& [code, text] : texts) {
        const char* got = ConnectIfc::TranslateStatusCode(code);
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, text);
    }
    // The log now names TranslateStatusCode, which the checks earlier showed the three text-less
    // codes did not do.
    EXPECT_TRUE(log.Contains("TranslateStatusCode"));
}

TEST(ConnectIfc, FormTextFromCredentials)
{
    ConnectIfcData data;
    data.addCredential("username", "a b");
    data.addCredential("password", "x&y=z");
    // Encoding mode 1 percent-encodes the blank, "&" and "=" in values. Mode 0 leaves them raw and
    // just joins the pairs with the given separator. In both modes, password comes out before
    // username, the reverse of the order they were added.
    EXPECT_EQ(ConnectIfc::getRequestStringFromCredentials(data, "&", 1), "password=x%26y%3Dz&username=a%20b");
    EXPECT_EQ(ConnectIfc::getRequestStringFromCredentials(data, "\n", 0), "password=x&y=z\nusername=a b");
    data.setAggAuthRequest("<doc/>");
    // A document is present, but without the flag "1" the form is still returned. Only with the
    // flag does the document replace it.
    EXPECT_EQ(ConnectIfc::getRequestString(data, "&", 1), "password=x%26y%3Dz&username=a%20b");
    data.setAggAuthFlag("1");
    EXPECT_EQ(ConnectIfc::getRequestString(data, "&", 1), "<doc/>");
}

TEST(ConnectIfc, CookieRules)
{
    struct Case
    {
        const char* raw;
        const char* session;  // null: none
        const char* group;    // null: none
    };
    // Across Set-Cookie headers, the last qelvix wins (B). Within one header, the first qelvix
    // wins (C). A blank value counts as no cookie. A group cookie is the whole Set-Cookie value,
    // attributes included. When tg comes first and xtg later, "xtg=0y" is returned. A header other
    // than Set-Cookie is ignored.
    const Case cases[] = {
        {"Set-Cookie: qelvix=A; path=/; secure\r\n", "A", nullptr},
        {"Set-Cookie: qelvix=A\r\nSet-Cookie: qelvix=B\r\n", "B", nullptr},
        {"Set-Cookie:  qelvix= \r\n", nullptr, nullptr},
        {"Set-Cookie: other=1; qelvix=C; qelvix=D\r\n", "C", nullptr},
        {"Set-Cookie: tg=0; path=/\r\nSet-Cookie: xtg=0y\r\n", nullptr, "xtg=0y"},
        {"Set-Cookie: tg=0; path=/\r\n", nullptr, "tg=0; path=/"},
        {"X-Other: qelvix=E\r\n", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        CHttpHeaderResponse header;
        // Wraps each row in a status line and the blank line that ends the header, so set parses
        // it as a full response header.
        ASSERT_TRUE(header.set(std::string("HTTP/1.1 200 OK\r\n") + c.raw + "\r\n"));
        std::string value;
        EXPECT_EQ(ConnectIfc::GetCookieFromHeader(header, ConnectIfc::COOKIE_SESSION, value), c.session != nullptr);
        if (c.session != nullptr) EXPECT_EQ(value, c.session);
        std::string group;
        EXPECT_EQ(ConnectIfc::GetGroupURLCookieFromHeader(header, group), c.group != nullptr);
        if (c.group != nullptr) EXPECT_EQ(group, c.group);
    }
}

// Each row checks that the keys and both proxy flags are stored whatever the outcome. When no
// cached proxy is given, a direct proxy is set. When the agent says go on, the peer address is
// pinned. Stop reasons 0 and 14 give BAD_PARAMETER. Reason 2 with a cached proxy returns 0 rather
// than a denial.
TEST(ConnectIfc, AgentAnswerApplied)
{
    struct Case
    {
        const char* name;
        bool proceed;
        std::uint32_t reason;
        const char* cachedProxy;
        long result;
        ResponseType type;
        const char* text;  // prefix of the last error, or null for none
        bool critical;
    };
    const Case cases[] = {
        {"go on", true, 0, "", 0, RESPONSE_FAILED, nullptr, false},
        {"DNS without proxy", false, 2, "", CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT, RESPONSE_DNS_RESOLUTION_FAILED,
         "The VPN connection failed due to unsuccessful domain name resolution.", false},
        {"DNS through a proxy", false, 2, "proxy.test:8080", 0, RESPONSE_FAILED, nullptr, false},
        {"captive portal", false, 10, "", CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT, RESPONSE_CAPTIVE_PORTAL,
         "portal text", true},
        {"reason 13", false, 13, "", CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT, RESPONSE_FAILED, nullptr, false},
        {"reason 0", false, 0, "", CONNECTIFC_ERROR_BAD_PARAMETER, RESPONSE_FAILED, nullptr, false},
        {"reason 14", false, 14, "", CONNECTIFC_ERROR_BAD_PARAMETER, RESPONSE_FAILED, nullptr, false},
    };
    GatewayEnvironment environment;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingConnectCB callback;
        auto exchange = MakeExchange(&callback);
        ConnectIfcData data;
        data.setURL("https://gw.test/");
        const bool determine = true;
        EXPECT_EQ(exchange->processNotifyAgentConnectResponse(
                      c.proceed, static_cast<CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON>(c.reason), "127.0.0.1", "",
                      c.cachedProxy, "PUB", "DH", true, true, determine, data),
                  c.result);
        EXPECT_EQ(data.getResponseType(), c.type);
        EXPECT_EQ(data.getStrapPubKey(), "PUB");
        EXPECT_EQ(data.getStrapDHPubKey(), "DH");
        EXPECT_TRUE(data.getProxyNotSupportedWithAlwaysOn());
        EXPECT_TRUE(data.getProxyMayBeRequired());
        // With an empty cached proxy, the record gets a ProxyType_None proxy whether the answer is
        // proceed or stop.
        if (*c.cachedProxy == '\0') {
            ASSERT_TRUE(data.hasProxy());
            EXPECT_EQ(data.getProxy()->getProxyType(), ProxyType_None);
        }
        if (c.text != nullptr) {
            EXPECT_EQ(data.getLastError(), c.text);
            EXPECT_EQ(data.isLastErrorCritical(), c.critical);
        }
        if (c.proceed) EXPECT_FALSE(data.getPeerPrimaryIPAddress().isZero());
    }
}

}  // namespace
