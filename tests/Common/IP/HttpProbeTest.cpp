// Tests of HttpProbe against the loopback stand-ins: what each result mask fills, failures that
// still report their time, proxies with challenges and credentials, and the request on the wire.
// ctest label: http
#include "IP/HttpProbe.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "HttpStandins.h"
#include "ResultCodes.h"
#include "Utility/CHttpHeaderResponse.h"

namespace {

using vxstandin::ConnectProxy;
using vxstandin::GatewayOptions;
using vxstandin::GatewayServer;
using vxstandin::ProxyOptions;

// Sets all five result bits. From the cases below, 0x01 fills the headers, 0x02 the status code,
// 0x04 curlError, 0x08 elapsedMs and 0x10 the location, and 0x10 fills the status code too.
constexpr unsigned int ALL_RESULTS = 0x1F;

// A script for GatewayServer: "/found" answers 302 with a Location, and every other path answers
// 200 with an extra header and a body.
const char* PROBE_SCRIPT = R"({"routes": {
  "/found": {"status": 302, "reason": "Found", "headers": [["Location", "https://gw2.test/"]]}
}, "default": {"status": 200, "headers": [["X-Pelorin-Version", "1"]], "body": "a body"}})";

// Results set to values a probe never produces, to see which it writes.
HttpProbe::HTTP_PROBE_RESULTS Stale()
{
    HttpProbe::HTTP_PROBE_RESULTS results;
    results.elapsedMs = 99999;
    results.statusCode = 999;
    results.curlError = 777;
    results.responseHeaders = "stale";
    results.location = "stale";
    return results;
}

std::string Host(unsigned short port, const std::string& path = "")
{
    return "127.0.0.1:" + std::to_string(port) + path;
}

TEST(HttpProbe, FillsWhatTheMaskAsks)
{
    GatewayServer server;
    GatewayOptions options;
    options.script = PROBE_SCRIPT;
    ASSERT_TRUE(server.Start(options));
    struct Case
    {
        const char* path;
        unsigned int mask;
        unsigned int status;
        const char* location;
        bool headers;
    } const cases[] = {
        {"/", 0x0E, 200, "stale", false},
        {"/", 0x0F, 200, "stale", true},
        {"/", 0x10, 200, "stale", false},  // a 200 leaves location alone
        {"/found", 0x10, 302, "https://gw2.test/", false},
        {"/found", 0x02, 302, "stale", false},
        {"/found", 0x00, 0, "stale", false},
    };
    // Captures stdout, where libcurl writes a body when no write callback is set; the capture must
    // stay empty.
    vxstandin::StdoutCapture capture;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " mask " + std::to_string(c.mask));
        HttpProbe::HTTP_PROBE_RESULTS results = Stale();
        ASSERT_EQ(HttpProbe::SendHttpProbe(Host(server.port(), c.path), false, false, 0,
                                           "vx-probe/1", 5, PROXY_DATA{}, c.mask, results),
                  0);
        // elapsedMs, statusCode and responseHeaders are reset on every call, so the ones not asked
        // for read 0 or empty. curlError and location keep their stale values unless asked for,
        // and location changes only on a redirect.
        EXPECT_EQ(results.statusCode, c.status);
        EXPECT_EQ(results.location, c.location);
        EXPECT_EQ(results.curlError, (c.mask & 0x04) != 0 ? 0u : 777u);
        if ((c.mask & 0x08) == 0)
            EXPECT_EQ(results.elapsedMs, 0u);
        else
            EXPECT_LT(results.elapsedMs, 5000u);
        EXPECT_EQ(!results.responseHeaders.empty(), c.headers);
        if (c.headers) {
            CHttpHeaderResponse parsed;
            ASSERT_TRUE(parsed.set(results.responseHeaders));
            EXPECT_TRUE(parsed.hasTovikHeader());
        }
    }
    // The reply bodies went nowhere.
    EXPECT_EQ(capture.Text(), "");
    const auto requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    // The first request is checked byte for byte: the header order, the given user agent, the
    // extra version header and Connection: Close.
    EXPECT_EQ(requests[0], "GET / HTTP/1.1\r\nHost: " + Host(server.port()) +
                               "\r\nUser-Agent: vx-probe/1\r\nAccept: */*\r\n"
                               "X-Pelorin-Version: 1\r\nConnection: Close\r\n\r\n");
}

TEST(HttpProbe, ReportsTheTimeOfAFailedProbe)
{
    // PickFreePort gives a port that nothing listens on, so the connection is refused.
    const unsigned short closed = vxstandin::PickFreePort();
    for (const unsigned int mask : {0x08u, 0x0Cu}) {
        SCOPED_TRACE(mask);
        HttpProbe::HTTP_PROBE_RESULTS results = Stale();
        EXPECT_EQ(HttpProbe::SendHttpProbe(Host(closed), false, false, 0, "ua", 5, PROXY_DATA{},
                                           mask, results),
                  HTTP_SESSION_ERROR_CANNOT_CONNECT);
        // The time is reported even though the probe failed. curlError carries
        // CURLE_COULDNT_CONNECT only when 0x04 is asked for, and the status and headers are
        // cleared.
        EXPECT_LT(results.elapsedMs, 5000u);
        EXPECT_EQ(results.curlError,
                  mask == 0x0C ? static_cast<unsigned int>(CURLE_COULDNT_CONNECT) : 777u);
        EXPECT_EQ(results.statusCode, 0u);
        EXPECT_EQ(results.responseHeaders, "");
        EXPECT_EQ(results.location, "stale");
    }
}

TEST(HttpProbe, StallLimitEndsAProbeThePeerHolds)
{
    GatewayServer server;
    GatewayOptions options;
    options.stallMs = 20000;  // accepts, never answers
    ASSERT_TRUE(server.Start(options));
    HttpProbe::HTTP_PROBE_RESULTS results = Stale();
    // The trailing 1 is the stall limit named in the test. It ends the probe well before the
    // server's 20 s hold and within the 5000 ms bound.
    EXPECT_EQ(HttpProbe::SendHttpProbe(Host(server.port()), false, false, 0, "ua", 5, PROXY_DATA{}, 0x0C,
                                       results, 1),
              HTTP_SESSION_ERROR_TIMEOUT);
    EXPECT_LT(results.elapsedMs, 5000u);
    EXPECT_EQ(results.curlError, static_cast<unsigned int>(CURLE_OPERATION_TIMEDOUT));
}

TEST(HttpProbe, ClearsResultsWhenTheHostIsNoUrl)
{
    HttpProbe::HTTP_PROBE_RESULTS results = Stale();
    // An ftp URL is rejected before any connection. The time, status and headers are cleared,
    // while curlError and location keep their stale values.
    EXPECT_EQ(HttpProbe::SendHttpProbe("ftp://gw.test", false, false, 0, "ua", 5, PROXY_DATA{},
                                       ALL_RESULTS, results),
              URL_ERROR_BAD_PROTOCOL);
    EXPECT_EQ(results.elapsedMs, 0u);
    EXPECT_EQ(results.statusCode, 0u);
    EXPECT_EQ(results.responseHeaders, "");
    EXPECT_EQ(results.curlError, 777u);
    EXPECT_EQ(results.location, "stale");
}

TEST(HttpProbe, StopsAtTheCertificateOfASecureGateway)
{
    GatewayServer server;
    GatewayOptions options;
    options.tls = true;
    ASSERT_TRUE(server.Start(options));
    HttpProbe::HTTP_PROBE_RESULTS results = Stale();
    // With the second argument true the probe uses TLS. It stops at the server's certificate with
    // CURLE_PEER_FAILED_VERIFICATION, so no request reaches the server.
    EXPECT_EQ(HttpProbe::SendHttpProbe(Host(server.port()), true, false, 0, "ua", 5, PROXY_DATA{},
                                       0x0F, results),
              HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE);
    EXPECT_EQ(results.curlError, static_cast<unsigned int>(CURLE_PEER_FAILED_VERIFICATION));
    EXPECT_LT(results.elapsedMs, 5000u);
    EXPECT_TRUE(server.Requests().empty());
}

TEST(HttpProbe, ShowsProxyChallengesAndSendsWholeCredentials)
{
    GatewayServer server;
    ASSERT_TRUE(server.Start({}));
    ConnectProxy proxy;
    ProxyOptions proxyOptions;
    proxyOptions.user = "a-user-name-of-25-letters";
    proxyOptions.password = "a-password-longer-than-19";
    proxyOptions.realm = "Probe Realm";
    proxyOptions.ntlm = true;
    ASSERT_TRUE(proxy.Start(proxyOptions));

    PROXY_DATA viaProxy;
    viaProxy.host = Host(proxy.port());
    HttpProbe::HTTP_PROBE_RESULTS challenged = Stale();
    // Without credentials the probe still returns 0. The 407 and the proxy's headers are in the
    // results, offering NTLM and then Basic, with the realm in quotes.
    ASSERT_EQ(HttpProbe::SendHttpProbe(Host(server.port()), false, false, 0, "ua", 5, viaProxy,
                                       0x0F, challenged),
              0);
    EXPECT_EQ(challenged.statusCode, 407u);
    CHttpHeaderResponse response;
    ASSERT_TRUE(response.set(challenged.responseHeaders));
    EXPECT_EQ(response.getProxyAuthSchemes(), (std::list<std::string>{"NTLM", "Basic"}));
    EXPECT_EQ(response.getProxyAuthRealm("Basic"), "\"Probe Realm\"");

    // A 25-letter user and a password of more than 19 characters check that both go into the Basic
    // value in full.
    viaProxy.user = proxyOptions.user;
    viaProxy.password = SecureString<std::string>(proxyOptions.password);
    HttpProbe::HTTP_PROBE_RESULTS passed = Stale();
    ASSERT_EQ(HttpProbe::SendHttpProbe(Host(server.port()), false, false, 0, "ua", 5, viaProxy,
                                       0x0F, passed),
              0);
    EXPECT_EQ(passed.statusCode, 200u);
    const auto seen = proxy.Requests();
    // Two requests reached the proxy, and the second carries the Proxy-Authorization header.
    ASSERT_EQ(seen.size(), 2u);
    // base64("a-user-name-of-25-letters:a-password-longer-than-19")
    EXPECT_NE(
        seen[1].find("Proxy-Authorization: Basic "
                     "YS11c2VyLW5hbWUtb2YtMjUtbGV0dGVyczphLXBhc3N3b3JkLWxvbmdlci10aGFuLTE5\r\n"),
        std::string::npos);
}

TEST(HttpProbe, RunsProbesSideBySide)
{
    GatewayServer server;
    ASSERT_TRUE(server.Start({}));
    constexpr int PROBES = 4;
    // The codes start at -1 so that a thread which never stored its result shows up. Each thread
    // writes only its own index, so the vectors need no lock.
    std::vector<long> codes(PROBES, -1);
    std::vector<unsigned int> statuses(PROBES, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < PROBES; ++i)
        threads.emplace_back([&, i] {
            HttpProbe::HTTP_PROBE_RESULTS results;
            // All four probes share one server, and each has its own results.
            codes[i] = HttpProbe::SendHttpProbe(Host(server.port()), false, false, 0, "ua", 5,
                                                PROXY_DATA{}, 0x0E, results);
            statuses[i] = results.statusCode;
        });
    for (std::thread& thread : threads) thread.join();
    for (int i = 0; i < PROBES; ++i) {
        EXPECT_EQ(codes[i], 0);
        EXPECT_EQ(statuses[i], 200u);
    }
}

}  // namespace
