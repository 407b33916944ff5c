// Tests of the transport's library-independent rules: the request header list, the rewrite to a
// pinned gateway address, the proxy scheme choice, certificate-error translation and the
// response-body file. Part of tests/Api.
// ctest label: gateway
#include "Gateway/CTransport.h"

#include <gtest/gtest.h>

#include <list>
#include <string>

#include "ResultCodes.h"
#include "TestSupport.h"
#include "Utility/CHttpHeaderResponse.h"
#include "Utility/CIPAddr.h"

namespace {

// The base with its pure operations answered: counts the list rebuilds it is told about.
class TransportDouble final : public CTransport
{
public:
    // SendRequest answers CTRANSPORT_ERROR_NOT_IMPLEMENTED, so no test here can reach the network.
    // Disconnect and the cookie setter simply report success, which is all the base's header, URL
    // and file logic needs from them.
    long SendRequest() override { return CTRANSPORT_ERROR_NOT_IMPLEMENTED; }
    bool Disconnect() override { return true; }
    long SetQelvixCookie(const std::string&) override { return 0; }
    // The base calls this hook after a removal. Counting the calls lets the header test check
    // which removals lead to a list rebuild and which do not.
    long OnRequestHeaderRemoved() override
    {
        ++rebuilds;
        return 0;
    }
    // Each test builds its own double, so this count starts at zero every time and never carries
    // over from another test.
    int rebuilds = 0;
};

// Parses the text into a CIPAddr. A nonzero parse result is recorded as a test failure naming the
// text, but the address is still returned so the caller can go on.
CIPAddr Address(const char* text)
{
    long rc = 0;
    CIPAddr address(rc, text);
    EXPECT_EQ(rc, 0) << text;
    return address;
}

// The list gets seven lines: two Cookie, two Host, a persistent version line, Hostname, and a
// persistent bare "Expect:" line from clearRequestHeader. The removals below then show what each
// kind of line survives.
TEST(CTransport, HeaderListKeepsOrderPersistenceAndPrefixRule)
{
    TransportDouble transport;
    ASSERT_EQ(transport.AddRequestHeader("Cookie", "a=1", false), 0);
    ASSERT_EQ(transport.AddRequestHeader("X-Pelorin-Version", "1", true), 0);
    ASSERT_EQ(transport.AddRequestHeader("Hostname", "keep", false), 0);
    ASSERT_EQ(transport.AddRequestHeader("Host", "gw.test", false), 0);
    ASSERT_EQ(transport.AddRequestHeader("Cookie", "b=2", false), 0);
    ASSERT_EQ(transport.AddRequestHeader("Host", "gw.test:443", false), 0);
    ASSERT_EQ(transport.clearRequestHeader("Expect", true), 0);

    // The last Cookie goes; the first stays.
    ASSERT_EQ(transport.RemoveLastFromRequestHeader("Cookie"), 0);
    // Both Host lines go at once; Hostname has another prefix.
    ASSERT_EQ(transport.RemoveRequestHeader("Host"), 0);
    // Persistent lines and "name:" lines survive removal.
    ASSERT_EQ(transport.RemoveRequestHeader("X-Pelorin-Version"), 0);
    // "Expect" was cleared as persistent, so its "Expect:" line stays. The four lines that remain
    // keep their insertion order: Cookie a=1, the version line, Hostname, Expect:.
    ASSERT_EQ(transport.RemoveRequestHeader("Expect"), 0);
    EXPECT_EQ(transport.GetRequestHeaderLines(),
              (std::list<std::string>{"Cookie: a=1", "X-Pelorin-Version: 1", "Hostname: keep", "Expect:"}));
    // The two rebuilds come from the Cookie removal and the Host removal. Removing the two
    // persistent names took nothing away, so neither caused a rebuild.
    EXPECT_EQ(transport.rebuilds, 2);  // only removals that removed something rebuild

    // The replace drops the one Cookie line left and appends the new one at the back. That leaves
    // the version line at the front.
    ASSERT_EQ(transport.ReplaceRequestHeader("Cookie", "c=3"), 0);
    EXPECT_EQ(transport.GetRequestHeaderLines().back(), "Cookie: c=3");
    EXPECT_EQ(transport.GetRequestHeaderLines().front(), "X-Pelorin-Version: 1");
    // A name that is absent still returns 0. The third rebuild must come from the replace, because
    // a removal that finds nothing does not rebuild.
    EXPECT_EQ(transport.RemoveLastFromRequestHeader("Absent"), 0);
    EXPECT_EQ(transport.rebuilds, 3);
}

// Each refused pair would give a name that is empty or holds a colon, CR, LF or NUL, or a value
// that holds CR, LF or NUL. Any of these could let one call write more than one header line.
TEST(CTransport, RefusesHeadersThatWouldAddOrSplitLines)
{
    struct Case
    {
        std::string name;
        std::string value;
    };
    const Case refused[] = {
        {"", "v"},
        {"X-A:", "v"},
        {"X:Injected", "v"},
        {"X-A\r\nEvil", "v"},
        {"X-A", "v\r\nEvil: 1"},
        {"X-A", "v\nEvil: 1"},
        {"X-A", std::string("v\0w", 3)},
        {std::string("X\0A", 3), "v"},
    };
    // A fresh double for each case means a case that was wrongly accepted shows up as a non-empty
    // list right away.
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name + "|" + c.value);
        TransportDouble transport;
        EXPECT_EQ(transport.AddRequestHeader(c.name, c.value, false), CTRANSPORT_ERROR_BAD_PARAMETER);
        EXPECT_TRUE(transport.GetRequestHeaderLines().empty());
    }
    TransportDouble transport;
    // clearRequestHeader applies the same name rule. A colon is still allowed inside a value.
    EXPECT_EQ(transport.clearRequestHeader("X:Y", false), CTRANSPORT_ERROR_BAD_PARAMETER);
    EXPECT_EQ(transport.AddRequestHeader("X-A", "v: with colon", false), 0);
}

// Each case pins an address and checks the rewritten URL. The scheme, port and path are kept, and
// an IPv6 address is bracketed and written in upper case. A Host line is expected only when the
// original host was a name.
TEST(CTransport, PeerUrlRewrittenToPinnedAddress)
{
    struct Case
    {
        const char* url;
        const char* address;
        const char* expectedUrl;
        const char* expectedHost;  // null: no Host line
    };
    const Case cases[] = {
        {"https://gw.test:8443/+PLOQE+/auth", "192.0.2.7", "https://192.0.2.7:8443/+PLOQE+/auth", "Host: gw.test:8443"},
        {"https://gw.test/", "2001:db8::5", "https://[2001:DB8::5]/", "Host: gw.test"},
        {"https://192.0.2.9:443/x", "192.0.2.7", "https://192.0.2.7:443/x", nullptr},
        {"https://[2001:db8::9]/x", "192.0.2.7", "https://192.0.2.7/x", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        TransportDouble transport;
        ASSERT_EQ(transport.SetPeerURL(c.url, true), 0);
        // This stale Host line must be replaced or dropped by the prepare step in every case,
        // including the cases where no Host line is expected at all.
        ASSERT_EQ(transport.AddRequestHeader("Host", "stale", false), 0);
        transport.SetPeerAddress(Address(c.address));
        ASSERT_EQ(transport.PreparePeerUrlAndHeaderForRequest(), 0);
        EXPECT_EQ(transport.GetPeerURL(), c.expectedUrl);
        std::list<std::string> expected;
        if (c.expectedHost != nullptr) expected.push_back(c.expectedHost);
        EXPECT_EQ(transport.GetRequestHeaderLines(), expected);
        // The original URL keeps the name the certificate is checked against.
        EXPECT_EQ(transport.GetOrigURL().getURL(URL::PROTOCOL_HTTPS), URL(c.url).getURL(URL::PROTOCOL_HTTPS));
    }
    // Without SetPeerAddress, the prepare step leaves the URL exactly as it was given.
    TransportDouble unpinned;
    ASSERT_EQ(unpinned.SetPeerURL("https://gw.test/", true), 0);
    ASSERT_EQ(unpinned.PreparePeerUrlAndHeaderForRequest(), 0);
    EXPECT_EQ(unpinned.GetPeerURL(), "https://gw.test/");
    // An empty URL is refused. With the second argument false, a bare path is joined to the
    // current peer's scheme and host, as the next check expects.
    EXPECT_EQ(unpinned.SetPeerURL("", true), CTRANSPORT_ERROR_BAD_PARAMETER);
    EXPECT_EQ(unpinned.SetPeerURL("/+PLOQE+/next", false), 0);
    EXPECT_EQ(unpinned.GetPeerURL(), "https://gw.test/+PLOQE+/next");
}

// Scheme names are matched without regard to case, and NTLM wins over Basic whatever the order of
// the lines. The result is spelled "NTLM" or "Basic". Negotiate alone, or no challenge at all,
// gives an empty string.
TEST(CTransport, PicksNtlmBeforeBasicWhateverTheOrder)
{
    struct Case
    {
        const char* challenges;
        const char* expected;
    };
    const Case cases[] = {
        {"Proxy-Authenticate: Basic realm=\"p\"\r\nProxy-Authenticate: NTLM\r\n", "NTLM"},
        {"Proxy-Authenticate: ntlm\r\nProxy-Authenticate: Basic realm=\"p\"\r\n", "NTLM"},
        {"Proxy-Authenticate: BASIC realm=\"p\"\r\n", "Basic"},
        {"Proxy-Authenticate: Negotiate\r\n", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.challenges);
        CHttpHeaderResponse response;
        // The response is built as a status line, the challenge lines, a zero Content-Length and a
        // blank line, so set() receives a complete header.
        ASSERT_TRUE(response.set(std::string("HTTP/1.1 407 Proxy Authentication Required\r\n") + c.challenges +
                                 "Content-Length: 0\r\n\r\n"));
        EXPECT_EQ(CTransport::PickProxyAuthScheme(response), c.expected);
    }
}

// Both NSS start-up failures become NSS_INIT_FAILED, and each listed certificate code has its own
// transport code. Revocation and the transport's own untrusted codes all fall to the generic
// PEER_CERT.
TEST(CTransport, TranslatesCertificateErrors)
{
    struct Case
    {
        long in;
        long out;
    };
    const Case cases[] = {
        {CERTSTORE_ERROR_NSS_LIBRARIES_NOT_FOUND, CTRANSPORT_ERROR_NSS_INIT_FAILED},
        {CERTSTORE_ERROR_NSS_INIT_FAILED, CTRANSPORT_ERROR_NSS_INIT_FAILED},
        {CERTSTORE_ERROR_NO_STORE, CTRANSPORT_ERROR_NO_CERT_STORE},
        {CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT, CTRANSPORT_ERROR_NON_FIPS_SERVER_CERT},
        {CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED, CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED},
        {CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED, CTRANSPORT_ERROR_CERTIFICATE_SECURITY_THREAT_DETECTED},
        {CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE, CTRANSPORT_ERROR_PEER_CERT_REJECTED},
        {CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED, CTRANSPORT_ERROR_VERIFY_CERT_PIN_CHECK_FAILED},
        {CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED_WITH_ALWAYS_ON, CTRANSPORT_ERROR_PEER_CERT},
        {CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED, CTRANSPORT_ERROR_PEER_CERT},
        {CERTIFICATE_ERROR_VERIFY_REVOKED, CTRANSPORT_ERROR_PEER_CERT},
    };
    TransportDouble transport;
    for (const Case& c : cases) {
        // The log is captured anew for each case, so every translation must write its own
        // "Translated to" line.
        vxtest::ScopedLogCapture log;
        EXPECT_EQ(transport.TranslateCertificateErrors(c.in), c.out) << std::hex << c.in;
        EXPECT_TRUE(log.Contains("Translated to CTRANSPORT_ERROR_"));
    }
}

// A second open fails while the first file is open. After the close, a path under a missing
// directory fails, and only then does "second" open.
TEST(CTransport, FileDownloaderOpensOneFileAtATime)
{
    vxtest::TempDir dir;
    TransportDouble transport;
    EXPECT_TRUE(transport.SetFileDownloader(dir.file("first")));
    EXPECT_FALSE(transport.SetFileDownloader(dir.file("second")));
    EXPECT_TRUE(transport.IsFileDownloaderOpen());
    transport.CloseFileDownloader();
    EXPECT_FALSE(transport.IsFileDownloaderOpen());
    EXPECT_FALSE(transport.SetFileDownloader(dir.file("missing/third")));
    EXPECT_TRUE(transport.SetFileDownloader(dir.file("second")));
}

// The defaults are 8, 30 and 8 for connect, receive and send, and always-on is off. With no
// preference manager instance, policy setup returns PREFERENCEMGR_ERROR_NO_INSTANCE. The base's
// PopulateDNSCache answers NOT_IMPLEMENTED.
TEST(CTransport, DefaultsAndNoPreferenceManager)
{
    TransportDouble transport;
    EXPECT_EQ(transport.setDefaultTimeouts(), 0);
    EXPECT_EQ(transport.GetConnectTimeout(), 8);
    EXPECT_EQ(transport.GetReceiveTimeout(), 30);
    EXPECT_EQ(transport.GetSendTimeout(), 8);
    EXPECT_FALSE(transport.IsAlwaysOnEnabled());
    EXPECT_EQ(transport.InitializePolicyInfo(), PREFERENCEMGR_ERROR_NO_INSTANCE);
    EXPECT_EQ(transport.PopulateDNSCache("gw.test", 443, CIPAddr()), CTRANSPORT_ERROR_NOT_IMPLEMENTED);
}

}  // namespace
