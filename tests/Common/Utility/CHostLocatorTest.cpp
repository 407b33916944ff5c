// Tests of CHostLocator: literals per family, loopback names through the system resolver,
// the time-limit classification, locations and equality.
// ctest label: net
#include "Utility/CHostLocator.h"

#include <gtest/gtest.h>

#include "IPC/CSocketSupport.h"
#include "NetTestUtil.h"
#include "ResultCodes.h"
#include "TestSupport.h"
#include "Utility/CTimeVal.h"
#include "Utility/sysutils.h"

namespace {

using vxtest::Addr;

std::string text(const CIPAddr& address)
{
    CIPAddr copy(address);
    return copy.getIPAddrStr();
}

class NoDns : public IHostLocatorCB
{
public:
    long GetDnsServersForNameResolution(CIPAddrList&) override { return 1; }
};

}  // namespace

TEST(CHostLocator, LiteralsArePlacedByFamilyWithoutLookup)
{
    struct Case
    {
        const char* host;
        ADDR_FAMILY family;
        long rc;
        const char* ipv4;
        const char* ipv6;
        unsigned short port;
    };
    const Case cases[] = {
        {"192.0.2.10", ADDR_FAMILY_ANY, 0, "192.0.2.10", "0.0.0.0", 443},
        {"192.0.2.10", ADDR_FAMILY_IPV4, 0, "192.0.2.10", "0.0.0.0", 443},
        {"192.0.2.10", ADDR_FAMILY_IPV6, HOSTLOCATOR_ERROR_BAD_PARAMETER, "", "", 0},
        {"https://[2001:db8::5]:444/crl", ADDR_FAMILY_ANY, 0, "0.0.0.0", "2001:DB8::5", 444},
        {"[2001:db8::5]", ADDR_FAMILY_IPV4, HOSTLOCATOR_ERROR_BAD_PARAMETER, "", "", 0},
        {"192.0.2.10:8443", ADDR_FAMILY_NONE, HOSTLOCATOR_ERROR_BAD_PARAMETER, "", "", 0},
        {"", ADDR_FAMILY_ANY, HOSTLOCATOR_ERROR_BAD_PARAMETER, "", "", 0},
        {"https://gw:99999", ADDR_FAMILY_ANY, URL_ERROR_BAD_URL_PORT, "", "", 0},
    };
    vxtest::ScopedLogCapture capture;
    for (const Case& c : cases) {
        long rc = -1;
        CHostLocator locator(rc, c.host, nullptr, nullptr, false, nullptr, c.family);
        EXPECT_EQ(rc, c.rc) << c.host;
        if (c.rc != 0) continue;
        EXPECT_EQ(locator.getResolutionState(), CHostLocator::STATE_ADDRESS_LITERAL) << c.host;
        EXPECT_EQ(text(locator.m_ipv4Addr), c.ipv4) << c.host;
        EXPECT_EQ(text(locator.m_ipv6Addr), c.ipv6) << c.host;
        EXPECT_EQ(locator.getPort(), c.port) << c.host;
    }
    long rc = 0;
    CHostLocator nothing(rc, static_cast<const char*>(nullptr), nullptr, nullptr, false, nullptr, ADDR_FAMILY_ANY);
    EXPECT_EQ(rc, HOSTLOCATOR_ERROR_BAD_PARAMETER);
    EXPECT_TRUE(capture.Contains("Invalid URL."));
    EXPECT_TRUE(capture.Contains("CHostLocator not configured to support IPv4 addresses"));
}

TEST(CHostLocator, NamesKeepHintsOfAdmittedFamiliesAndResolveLocalhost)
{
    const CIPAddr v4 = Addr("192.0.2.7");
    const CIPAddr v6 = Addr("2001:db8::7");
    long rc = -1;
    vxtest::ScopedLogCapture capture;
    CHostLocator hinted(rc, "gw", &v4, &v6, true, nullptr, ADDR_FAMILY_IPV6);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(hinted.getResolutionState(), CHostLocator::STATE_NAME);
    EXPECT_EQ(hinted.getURL().getProtocol(), URL::PROTOCOL_NONE);
    EXPECT_EQ(hinted.getPort(), 443);
    EXPECT_TRUE(hinted.m_ipv4Addr.isZero());
    EXPECT_EQ(text(hinted.m_ipv6Addr), "2001:DB8::7");
    EXPECT_TRUE(capture.Contains("CHostLocator not configured to support IPv4 addresses"));

    CHostLocator wrongHint(rc, "gw", &v6, nullptr, false, nullptr, ADDR_FAMILY_ANY);
    EXPECT_EQ(rc, HOSTLOCATOR_ERROR_BAD_PARAMETER);
    EXPECT_TRUE(capture.Contains("Invalid IP address family."));

    CHostLocator local(rc, "localhost", nullptr, nullptr, false, nullptr, ADDR_FAMILY_IPV4, 5000);
    ASSERT_EQ(rc, 0);
    const std::uint32_t start = GetCurrentTimeMillis();
    ASSERT_EQ(local.ResolveHostname(nullptr), 0);
    EXPECT_LE(GetCurrentTimeMillis() - start, 5000u);
    EXPECT_TRUE(local.m_ipv4Addr.IsLoopbackAddress());
    EXPECT_TRUE(local.m_ipv6Addr.isZero());
    EXPECT_TRUE(capture.Contains("Host localhost has been resolved to IP address "));

    if (CSocketSupport::ipv6Enabled() == 0) {
        CHostLocator v6only(rc, "ip6-localhost", nullptr, nullptr, true, nullptr, ADDR_FAMILY_IPV6);
        ASSERT_EQ(rc, 0);
        if (!v6only.m_ipv6Addr.isZero()) EXPECT_TRUE(v6only.m_ipv6Addr.IsLoopbackAddress());
        EXPECT_TRUE(v6only.m_ipv4Addr.isZero());
    }

    // Neither family admitted: nothing is looked up.
    CHostLocator none;
    EXPECT_EQ(none.getFamily(), ADDR_FAMILY_NONE);
    EXPECT_EQ(none.ResolveHostname(nullptr), 0);
}

#if VX_TEST_SEAMS
TEST(CHostLocator, FailedLookupsPastTheLimitReportTheLimit)
{
    long rc = -1;
    // The constructor still succeeds when resolution at construction fails.
    vxtest::ScopedLogCapture capture;
    CHostLocator locator(rc, "no..such-gateway.invalid", nullptr, nullptr, true, nullptr, ADDR_FAMILY_ANY, 5000);
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(capture.Contains("failed to resolve host name no..such-gateway.invalid to IPv4 address"));
    EXPECT_TRUE(capture.Contains("failed to resolve host name no..such-gateway.invalid to IPv6 address"));
    EXPECT_TRUE(capture.Contains("CHostLocator::ResolveHostname"));
    EXPECT_EQ(locator.ResolveHostname(nullptr), SOCKETSUPPORT_ERROR_GETADDRINFO);

    // The clock moves 5,001 ms while the lookups run.
    struct Restore
    {
        ~Restore()
        {
            CHostLocator::sm_afterLookupsForTest = nullptr;
            SetTestClock(nullptr);
        }
    } restore;
    static CTimeVal s_now;
    s_now = GetMonotonicTime();
    SetTestClock(&s_now);
    CHostLocator::sm_afterLookupsForTest = [] {
        s_now += CTimeVal(5, 1000);
        SetTestClock(&s_now);
    };
    EXPECT_EQ(locator.ResolveHostname(nullptr), HOSTLOCATOR_ERROR_DNS_TIME_LIMIT_EXCEEDED);
    EXPECT_TRUE(capture.Contains("Failed to resolve host no..such-gateway.invalid after more than 5000 ms"));
    CHostLocator::sm_afterLookupsForTest = [] {
        s_now += CTimeVal(5, 0);
        SetTestClock(&s_now);
    };
    EXPECT_EQ(locator.ResolveHostname(nullptr), SOCKETSUPPORT_ERROR_GETADDRINFO);
}
#endif

TEST(CHostLocator, LogsHostTextsEscapedAndWithoutUserInformation)
{
    vxtest::ScopedLogCapture capture;
    long rc = 0;
    CHostLocator given(rc, "https://alice:s3cret@gw.example/", nullptr, nullptr, false, nullptr, ADDR_FAMILY_ANY);
    EXPECT_EQ(rc, URL_ERROR_BAD_URL_PORT);
    CHostLocator located;
    EXPECT_EQ(located.SetLocation("https://bob:pw-2@gw.example/", 443), URL_ERROR_BAD_URL_PORT);
    EXPECT_TRUE(capture.Contains("Failed to parse URL https://***@gw.example/"));
    EXPECT_FALSE(capture.Contains("s3cret"));
    EXPECT_FALSE(capture.Contains("pw-2"));

    // A name with a control character fails to resolve (its empty label stops the lookup before
    // any query) and is logged escaped, so it cannot forge or colour log lines.
    CHostLocator named(rc, "no..such\x1b[2J.invalid", nullptr, nullptr, true, nullptr, ADDR_FAMILY_IPV4, 5000);
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(capture.Contains("failed to resolve host name no..such\\x1B[2J.invalid to IPv4 address"));
    EXPECT_FALSE(capture.Contains("\x1b"));
}

TEST(CHostLocator, LocationsEqualityAndClearing)
{
    long rc = -1;
    NoDns one;
    NoDns two;
    CHostLocator a(rc, "https://gw.example:8443/path", nullptr, nullptr, false, &one, ADDR_FAMILY_ANY);
    ASSERT_EQ(rc, 0);
    CHostLocator b(rc, "https://gw.example:8443/path", nullptr, nullptr, false, &two, ADDR_FAMILY_ANY);
    EXPECT_TRUE(a == b);

    URL http(rc, "http://gw.example:8080/x");
    ASSERT_EQ(rc, 0);
    CHostLocator fromUrl(rc, http, nullptr, nullptr, false, nullptr, ADDR_FAMILY_ANY);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(fromUrl.getURL().getProtocol(), URL::PROTOCOL_HTTPS);
    EXPECT_EQ(fromUrl.getPort(), 8080);

    ASSERT_EQ(a.SetLocation(Addr("2001:db8::fe:1"), 9443), 0);
    EXPECT_EQ(a.getResolutionState(), CHostLocator::STATE_ADDRESS_LITERAL);
    EXPECT_EQ(a.getURL().getHost(), "2001:DB8::FE:1");
    EXPECT_EQ(a.getPort(), 9443);
    EXPECT_FALSE(a == b);

    ASSERT_EQ(a.SetLocation(std::string("https://192.0.2.20:1234/x"), 555), 0);
    EXPECT_EQ(text(a.m_ipv4Addr), "192.0.2.20");
    EXPECT_EQ(a.getPort(), 555);  // the address form takes the port argument

    CHostLocator v4only(rc, "gw.example", nullptr, nullptr, false, nullptr, ADDR_FAMILY_IPV4);
    vxtest::ScopedLogCapture capture;
    EXPECT_EQ(v4only.SetLocation(Addr("2001:db8::1"), 443), HOSTLOCATOR_ERROR_BAD_PARAMETER);
    EXPECT_EQ(v4only.getResolutionState(), CHostLocator::STATE_NAME);
    EXPECT_TRUE(v4only.getURL().getHost().empty());

    a.ClearAddr(ADDR_FAMILY_NONE);
    EXPECT_FALSE(a.m_ipv4Addr.isZero());
    a.ClearAddr(ADDR_FAMILY_ANY);
    EXPECT_TRUE(a.m_ipv4Addr.isZero());
    a.ClearLocation();
    EXPECT_EQ(a.getResolutionState(), CHostLocator::STATE_NAME);
    EXPECT_EQ(a.resolveHostNameAlt("x", false, 0, a.m_ipv4Addr), HOSTLOCATOR_ERROR_NOT_IMPLEMENTED);
}

TEST(CHostLocator, ReverseLookupReplacesTheHostButKeepsTheInitialUrl)
{
    long rc = -1;
    vxtest::ScopedLogCapture capture;
    CHostLocator locator(rc, "https://127.0.0.1:8443/x", nullptr, nullptr, true, nullptr, ADDR_FAMILY_ANY);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(locator.getInitialURL().getHost(), "127.0.0.1");
    EXPECT_EQ(text(locator.m_ipv4Addr), "127.0.0.1");
    std::string name;
    if (CSocketSupportBase::getHostName(locator.m_ipv4Addr, 8443, name) != 0) {
        EXPECT_EQ(locator.getResolutionState(), CHostLocator::STATE_ADDRESS_LITERAL);
        return;
    }
    EXPECT_EQ(locator.getResolutionState(), CHostLocator::STATE_REVERSE_RESOLVED);
    EXPECT_EQ(locator.getURL().getHost(), name);
    EXPECT_EQ(locator.getPort(), 8443);
    EXPECT_EQ(locator.getURL().getLocation(), "/x");
    EXPECT_TRUE(capture.Contains("FQDN: " + name));
}
