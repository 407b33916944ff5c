// Tests of CProxyCommonInfo on a fixture host: settings, proxy entries, the family filter, local
// proxies, the gateway bypass rules, the walk and the credential cache.
// ctest label: net
#include "Proxy/CProxyCommonInfo.h"

#include <gtest/gtest.h>

#include "NetTypes.h"
#include "ResultCodes.h"
#include "TestSupport.h"
#include "Utility/CHostLocator.h"

namespace {

// The loopback and en0 addresses are what IsLocalProxy compares against. The proxy host and
// exceptions are in mixed case to show how case is handled.
const char* HOST = R"({
  "ifaddrs": [
    {"name": "lo0", "index": 1, "flags": ["up", "running", "loopback"], "family": "inet",
     "address": "127.0.0.1", "netmask": "255.0.0.0"},
    {"name": "en0", "index": 4, "flags": ["up", "running"], "family": "inet",
     "address": "192.0.2.10", "netmask": "255.255.255.0"}
  ],
  "proxies": {"HTTPSEnable": 1, "HTTPSProxy": "Proxy.Example", "HTTPSPort": 8080,
              "ExceptionsList": ["*.Corp.Example", "<local>"]}
})";

// The HTTPS proxy is disabled and no interfaces are listed.
const char* HOST_WITHOUT_PROXY = R"({"proxies": {"HTTPSEnable": 0}})";

// Serves a fixture host for the scope of the object.
class HostFixture
{
public:
    // The member order matters here too: m_dir must be built before write runs inside m_setting's
    // initialiser.
    explicit HostFixture(const char* content) : m_setting(vxplatform::SETTING_NETWORK_FIXTURE, write(content)) {}

private:
    std::string write(const char* content)
    {
        m_dir.write("host.json", content);
        return m_dir.file("host.json");
    }
    vxtest::TempDir m_dir;
    vxtest::ScopedSetting m_setting;
};

// The policy hooks of the gateway exchange, reduced to fixed answers.
class TestProxies : public CProxyCommonInfo
{
public:
    // The plain class returns PROXYCOMMON_ERROR_NOT_IMPLEMENTED from AddProxyServersToList, so
    // every test that adds entries uses this subclass with fixed family answers.
    TestProxies(long& rc, ADDR_FAMILY primary, ADDR_FAMILY secondary)
        : CProxyCommonInfo(rc), m_primary(primary), m_secondary(secondary)
    {
    }
    long GetProxySupportedIPProtocols(ADDR_FAMILY& primary, ADDR_FAMILY& secondary) override
    {
        primary = m_primary;
        secondary = m_secondary;
        return 0;
    }
    // An address is refused only when its text equals m_refused. That field is empty unless a test
    // sets it, so by default every address is accepted.
    bool IsProxyConnectionFeasible(const CIPAddr& address) override
    {
        CIPAddr copy(address);
        return std::string(copy.getIPAddrStr()) != m_refused;
    }
    std::string m_refused;

private:
    ADDR_FAMILY m_primary;
    ADDR_FAMILY m_secondary;
};

// This builds a gateway from a name or URL. When ipv4 is given, the address is attached as a hint,
// so the bypass check has an address for a gateway that otherwise carries only a name.
CHostLocator gatewayOf(const char* text, const char* ipv4 = nullptr)
{
    long rc = 0;
    CIPAddr hint;
    // EXPECT is used rather than ASSERT because gtest's ASSERT macros can only appear in functions
    // returning void.
    if (ipv4 != nullptr) EXPECT_EQ(hint.setIPAddress(ipv4), 0);
    CHostLocator gateway(rc, text, ipv4 != nullptr ? &hint : nullptr, nullptr, false, nullptr, ADDR_FAMILY_ANY);
    EXPECT_EQ(rc, 0) << text;
    return gateway;
}

}  // namespace

TEST(CProxyCommonInfo, SystemProxyIsNormalisedAndBypassedForMatchingGateways)
{
    HostFixture host(HOST);
    struct Case
    {
        const char* gateway;
        CProxyCommonInfo::PROXY_STATE state;
    };
    // The list holds the proxy host in lower case, while the logged text keeps "Proxy.Example".
    // "*.Corp.Example" matches "gw.corp.example" regardless of case. "<local>" bypasses a dotless
    // name but not an IP address.
    const Case cases[] = {
        {"gw.other.example", CProxyCommonInfo::PROXY_STATE_ENTRIES_FOUND},
        {"gw.corp.example", CProxyCommonInfo::PROXY_STATE_BYPASS},
        {"vpn", CProxyCommonInfo::PROXY_STATE_BYPASS},  // "<local>" ends the list
        {"192.0.2.77", CProxyCommonInfo::PROXY_STATE_ENTRIES_FOUND},
    };
    for (const Case& c : cases) {
        long rc = -1;
        TestProxies proxies(rc, ADDR_FAMILY_IPV4, ADDR_FAMILY_NONE);
        vxtest::ScopedLogCapture capture;
        // An empty override with NATIVE reads the fixture's system settings, and an enabled HTTPS
        // proxy makes the type FIXED.
        ASSERT_EQ(proxies.ObtainProxySettings("", CProxyCommonInfo::PROXY_PREFERENCE_NATIVE, false), 0);
        EXPECT_EQ(proxies.getSettingsType(), CProxyCommonInfo::PROXY_SETTINGS_FIXED);
        const CHostLocator gateway = gatewayOf(c.gateway);
        EXPECT_EQ(proxies.DetermineProxyServers(&gateway, false), 0) << c.gateway;
        // Even in BYPASS state the list still holds the proxy. The state, not the list, tells the
        // caller whether to use it.
        EXPECT_EQ(proxies.getProxyState(), c.state) << c.gateway;
        EXPECT_EQ(proxies.GetProxyServerList(), "proxy.example:8080;");
        EXPECT_TRUE(proxies.hasRemoteProxy());
        EXPECT_FALSE(proxies.hasLocalProxy());
        EXPECT_TRUE(capture.Contains("obtained the following proxy server configuration from the operating system:\n"
                                     "https=Proxy.Example:8080;"));
        EXPECT_TRUE(capture.Contains("proxy exception list from the operating system:\n*.Corp.Example <local>"));
    }
}

TEST(CProxyCommonInfo, PreferencesAndMissingProxies)
{
    HostFixture host(HOST_WITHOUT_PROXY);
    long rc = 0;
    TestProxies proxies(rc, ADDR_FAMILY_IPV4, ADDR_FAMILY_NONE);
    // The value 3 is refused with BAD_PARAMETER and leaves the preference at IGNORE.
    EXPECT_EQ(proxies.ObtainProxySettings("https=p:1", static_cast<CProxyCommonInfo::PROXY_PREFERENCE>(3), false),
              PROXYCOMMON_ERROR_BAD_PARAMETER);
    EXPECT_EQ(proxies.getPreference(), CProxyCommonInfo::PROXY_PREFERENCE_IGNORE);

    // Under IGNORE the override text is not used. The call succeeds with no entries and the state
    // is RESET.
    ASSERT_EQ(proxies.ObtainProxySettings("https=p:1", CProxyCommonInfo::PROXY_PREFERENCE_IGNORE, false), 0);
    EXPECT_EQ(proxies.DetermineProxyServers(nullptr, false), 0);
    EXPECT_EQ(proxies.GetProxyServerCount(), 0u);
    EXPECT_EQ(proxies.getProxyState(), CProxyCommonInfo::PROXY_STATE_RESET);

    // With the system's HTTPS proxy disabled the type is SYSTEM_NO_FIXED, and no server can be
    // determined.
    ASSERT_EQ(proxies.ObtainProxySettings("", CProxyCommonInfo::PROXY_PREFERENCE_NATIVE, false), 0);
    EXPECT_EQ(proxies.getSettingsType(), CProxyCommonInfo::PROXY_SETTINGS_SYSTEM_NO_FIXED);
    EXPECT_EQ(proxies.DetermineProxyServers(nullptr, false), PROXYCOMMON_ERROR_NO_PROXY_SERVER);

    // An empty override falls back on the system settings but keeps the preference.
    ASSERT_EQ(proxies.ObtainProxySettings("", CProxyCommonInfo::PROXY_PREFERENCE_OVERRIDE, false), 0);
    EXPECT_EQ(proxies.getPreference(), CProxyCommonInfo::PROXY_PREFERENCE_OVERRIDE);
    EXPECT_EQ(proxies.getSettingsType(), CProxyCommonInfo::PROXY_SETTINGS_SYSTEM_NO_FIXED);

    // The override string is taken as written: split on ';' only, its case kept.
    ASSERT_EQ(proxies.ObtainProxySettings("HTTPS=upper:1;https=Mixed.Example:3128", CProxyCommonInfo::PROXY_PREFERENCE_OVERRIDE,
                                          false),
              0);
    vxtest::ScopedLogCapture capture;
    // "HTTPS=upper:1" fails the lower-case protocol check and is logged. The second entry is added
    // with its case kept.
    EXPECT_EQ(proxies.DetermineProxyServers(nullptr, false), 0);
    EXPECT_EQ(proxies.GetProxyServerList(), "Mixed.Example:3128;");
    EXPECT_TRUE(capture.Contains("PROXYCOMMON_ERROR_PROXY_NO_HTTPS_PROTOCOL"));

    // ClearCachedProxySettings resets the preference but leaves the server list. Only
    // ResetProxyState empties it.
    proxies.ClearCachedProxySettings();
    EXPECT_EQ(proxies.getPreference(), CProxyCommonInfo::PROXY_PREFERENCE_IGNORE);
    EXPECT_EQ(proxies.GetProxyServerCount(), 1u);
    proxies.ResetProxyState();
    EXPECT_EQ(proxies.GetProxyServerCount(), 0u);
}

TEST(CProxyCommonInfo, ParsesProxyEntries)
{
    struct Case
    {
        const char* entry;
        long rc;
        const char* host;
        unsigned short port;
    };
    // The "https=" prefix is optional but must be lower case when present. A missing port or port
    // 0 gives 80. A URL form keeps its host and port and drops the scheme and path. Brackets are
    // stripped from IPv6. In a blank-separated entry the https item is used. A port above 65535,
    // an empty host, or user info is an error.
    const Case cases[] = {
        {"https=proxy.example:8080", 0, "proxy.example", 8080},
        {"proxy.example:8080", 0, "proxy.example", 8080},
        {"https=proxy.example", 0, "proxy.example", 80},
        {"https=proxy.example:0", 0, "proxy.example", 80},
        {"https=http://proxy.example:3128/path/pac", 0, "proxy.example", 3128},
        {"https=[2001:db8::8]:3128", 0, "2001:db8::8", 3128},
        {"ftp=a:1 https=proxy.example:1", 0, "proxy.example", 1},
        {"http=proxy.example:8080", PROXYCOMMON_ERROR_PROXY_NO_HTTPS_PROTOCOL, "", 0},
        {"socks=proxy.example:1080", PROXYCOMMON_ERROR_PROXY_NO_HTTPS_PROTOCOL, "", 0},
        {"HTTPS=proxy.example:8080", PROXYCOMMON_ERROR_PROXY_NO_HTTPS_PROTOCOL, "", 0},
        {"", PROXYCOMMON_ERROR_BAD_PARAMETER, "", 0},
        {"https=proxy.example:65536", URL_ERROR_BAD_URL_PORT, "", 0},
        {"https=", URL_ERROR_BAD_URL, "", 0},
        {"https=user:pw@proxy.example:8080", URL_ERROR_BAD_URL, "", 0},
    };
    long rc = 0;
    CProxyCommonInfo proxies(rc);
    vxtest::ScopedLogCapture capture;
    for (const Case& c : cases) {
        // Stale starting values show that each error path resets host to "" and port to 0.
        std::string host = "stale";
        unsigned short port = 9;
        EXPECT_EQ(proxies.getProxyNamePort(c.entry, host, port), c.rc) << c.entry;
        EXPECT_EQ(host, c.host) << c.entry;
        EXPECT_EQ(port, c.port) << c.entry;
    }
}

TEST(CProxyCommonInfo, FamilyFilterDecidesWhichEntriesAreAdded)
{
    HostFixture host(HOST);
    // The list mixes an IPv6 entry, an http entry that is never added, an IPv4 entry, an empty
    // item between ";;", and a host name. A name passes every filter. An address passes only when
    // its family is the primary, the secondary or ANY. IPv6 is printed in upper case.
    const std::string list = "https=[2001:db8::8]:3128;http=skip.example:1;https=192.0.2.80:8080;;host2.example:8081";
    struct Case
    {
        ADDR_FAMILY primary;
        ADDR_FAMILY secondary;
        const char* expected;
    };
    const Case cases[] = {
        {ADDR_FAMILY_IPV4, ADDR_FAMILY_NONE, "192.0.2.80:8080;host2.example:8081;"},
        {ADDR_FAMILY_IPV4, ADDR_FAMILY_IPV6, "[2001:DB8::8]:3128;192.0.2.80:8080;host2.example:8081;"},
        {ADDR_FAMILY_NONE, ADDR_FAMILY_IPV6, "[2001:DB8::8]:3128;host2.example:8081;"},
        {ADDR_FAMILY_NONE, ADDR_FAMILY_NONE, "host2.example:8081;"},
        {ADDR_FAMILY_ANY, ADDR_FAMILY_NONE, "[2001:DB8::8]:3128;192.0.2.80:8080;host2.example:8081;"},
    };
    for (const Case& c : cases) {
        long rc = 0;
        TestProxies proxies(rc, c.primary, c.secondary);
        vxtest::ScopedLogCapture capture;
        EXPECT_EQ(proxies.AddProxyServersToList(list, false), 0);
        EXPECT_EQ(proxies.GetProxyServerList(), c.expected);
        EXPECT_EQ(proxies.getProxyState(), CProxyCommonInfo::PROXY_STATE_ENTRIES_FOUND);
        // Whenever the IPv6 entry was filtered out, a log line names it in its upper-case form.
        if (std::string(c.expected).find('[') == std::string::npos)
            EXPECT_TRUE(capture.Contains("Proxy server 2001:DB8::8 not supported for current connection, skip"));
    }

    long rc = 0;
    TestProxies refusing(rc, ADDR_FAMILY_ANY, ADDR_FAMILY_NONE);
    // The only entry is refused as not feasible, so nothing is added and the state stays INITIAL
    // rather than ENTRIES_FOUND.
    refusing.m_refused = "192.0.2.80";
    EXPECT_EQ(refusing.AddProxyServersToList("https=192.0.2.80:8080", false), 0);
    EXPECT_EQ(refusing.GetProxyServerCount(), 0u);
    EXPECT_EQ(refusing.getProxyState(), CProxyCommonInfo::PROXY_STATE_INITIAL);

    CProxyCommonInfo plain(rc);
    EXPECT_EQ(plain.AddProxyServersToList(list, false), PROXYCOMMON_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(plain.GetProxyServerCount(), 0u);
}

TEST(CProxyCommonInfo, LocalProxiesAndResolvedNames)
{
    HostFixture host(HOST);
    long rc = 0;
    TestProxies proxies(rc, ADDR_FAMILY_IPV4, ADDR_FAMILY_NONE);
    EXPECT_TRUE(proxies.IsLocalProxy("LocalHost", false));
    EXPECT_TRUE(proxies.IsLocalProxy("127.0.0.1", false));
    EXPECT_TRUE(proxies.IsLocalProxy("192.0.2.10", false));
    EXPECT_FALSE(proxies.IsLocalProxy("192.0.2.11", false));
    EXPECT_FALSE(proxies.IsLocalProxy("proxy.example", false));

    // With the second argument true, localhost appears in the list as 127.0.0.1. Both entries are
    // local, so only hasLocalProxy holds.
    ASSERT_EQ(proxies.AddProxyServersToList("https=localhost:3128;https=192.0.2.10:8080", true), 0);
    EXPECT_EQ(proxies.GetProxyServerList(), "127.0.0.1:3128;192.0.2.10:8080;");
    EXPECT_TRUE(proxies.hasLocalProxy());
    EXPECT_FALSE(proxies.hasRemoteProxy());
    // Both entries were local, so clearing local servers empties the list and clears the local
    // flag.
    proxies.ClearLocalProxyServers();
    EXPECT_EQ(proxies.GetProxyServerCount(), 0u);
    EXPECT_FALSE(proxies.hasLocalProxy());
}

TEST(CProxyCommonInfo, BypassRules)
{
    struct Case
    {
        const char* bypass;
        const char* gateway;
        const char* ipv4;
        long rc;
        bool bypassed;
    };
    // "<local>" counts only as the last item. A pattern's port must equal the gateway's, and a
    // gateway without a port matches 443. A scheme in the pattern is ignored. An IP pattern needs
    // the gateway's address, literal or hinted. Malformed items are skipped. An empty list is
    // BAD_PARAMETER. "*" matches anything. A bare domain does not match its subdomains.
    const Case cases[] = {
        {"*.corp.example;<local>", "vpn", nullptr, 0, true},
        {"<local>;*.lab", "vpn", nullptr, 0, false},
        {"*.corp.example;<local>", "gw.other.example", nullptr, 0, false},
        {"*.corp.example;<local>", "gw.corp.example", nullptr, 0, true},
        {"<local>", "192.0.2.5", nullptr, 0, false},
        {"x<local>", "vpn", nullptr, 0, false},
        {"*.corp.example:443", "gw.corp.example", nullptr, 0, true},
        {"*.corp.example:443", "gw.corp.example:8443", nullptr, 0, false},
        {"*.corp.example:8443", "https://GW.Corp.Example:8443/x", nullptr, 0, true},
        {"https://gw.corp.example", "gw.corp.example", nullptr, 0, true},
        {"192.0.2.5", "192.0.2.5", nullptr, 0, true},
        {"192.0.2.5", "gw.example", "192.0.2.5", 0, true},
        {"192.0.2.5", "gw.example", nullptr, 0, false},
        {"[2001:db8::5]", "[2001:db8::5]", nullptr, 0, true},
        {"[2001:db8::5]:443", "https://[2001:db8::5]:444", nullptr, 0, false},
        {"bad:port:here;gw.example", "gw.example", nullptr, 0, true},
        {";;;", "gw.example", nullptr, 0, false},
        {"", "gw.example", nullptr, PROXYCOMMON_ERROR_BAD_PARAMETER, false},
        {"*", "anything.example", nullptr, 0, true},
        {"corp.example", "gw.corp.example", nullptr, 0, false},
    };
    for (const Case& c : cases) {
        long rc = 0;
        CProxyCommonInfo proxies(rc);
        const CHostLocator gateway = gatewayOf(c.gateway, c.ipv4);
        vxtest::ScopedLogCapture capture;
        // Every case uses a fresh object, so BYPASS can only come from this call.
        EXPECT_EQ(proxies.determineSGProxyBypass(gateway, c.bypass), c.rc) << c.bypass << " / " << c.gateway;
        EXPECT_EQ(proxies.getProxyState() == CProxyCommonInfo::PROXY_STATE_BYPASS, c.bypassed)
            << c.bypass << " / " << c.gateway;
    }

    long rc = 0;
    CProxyCommonInfo proxies(rc);
    vxtest::ScopedLogCapture capture;
    // A gateway known only by name logs that only the domain is compared.
    EXPECT_EQ(proxies.determineSGProxyBypass(gatewayOf("gw.example"), "other.example"), 0);
    EXPECT_TRUE(capture.Contains("No Secure Gateway IP Address.  Checking domain name only for proxy bypass."));
    // A default-built locator has no name, which is reported as
    // HOSTLOCATOR_ERROR_DOMAIN_NAME_NOT_PRESENT.
    CHostLocator empty;
    EXPECT_EQ(proxies.determineSGProxyBypass(empty, "x"), HOSTLOCATOR_ERROR_DOMAIN_NAME_NOT_PRESENT);
}

TEST(CProxyCommonInfo, CommaListsBecomeSemicolonListsWithDomainPatterns)
{
    // Commas become semicolons, and every item after the first that starts with '.' gains a
    // leading '*'. So ".a.example" stays unchanged while ".b.example" becomes "*.b.example". Empty
    // items are kept.
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {".a.example,.b.example,c.example", ".a.example;*.b.example;c.example"},
        {"a,,.b", "a;;*.b"},
        {"a,", "a;"},
        {"", ""},
    };
    long rc = 0;
    CProxyCommonInfo proxies(rc);
    for (const auto& c : cases) {
        std::string text = c.in;
        EXPECT_EQ(proxies.convertNoProxyStringFormat(text), 0);
        EXPECT_EQ(text, c.out);
    }
}

TEST(CProxyCommonInfo, CredentialsBelongToOneEntryOfTheWalk)
{
    HostFixture host(HOST);
    long rc = 0;
    TestProxies proxies(rc, ADDR_FAMILY_IPV4, ADDR_FAMILY_NONE);
    ASSERT_EQ(proxies.AddProxyServersToList("https=a.example:1;https=b.example:2", false), 0);
    unsigned char secret[] = {1, 2, 3, 4};
    // The empty credential has length 0 over the same buffer and counts as no credential.
    const _ENCRYPTEDDATA credential{sizeof(secret), secret};
    const _ENCRYPTEDDATA empty{0, secret};

    bool first = true;
    // The walk restarts only when first is set back to true. The second call here moves on to
    // b.example.
    ASSERT_TRUE(proxies.NextProxyServer(first));
    EXPECT_EQ(proxies.getProxyState(), CProxyCommonInfo::PROXY_STATE_CURRENT);
    // Credentials are cached for the current entry, a.example. They stop applying on b.example and
    // past the end.
    ASSERT_EQ(proxies.CacheProxyCredentials(&credential, nullptr, &empty), 0);
    EXPECT_TRUE(proxies.AreCachedCredsForCurProxy());
    ASSERT_TRUE(proxies.NextProxyServer(first));
    EXPECT_FALSE(proxies.AreCachedCredsForCurProxy());
    EXPECT_FALSE(proxies.NextProxyServer(first));
    EXPECT_EQ(proxies.getProxyState(), CProxyCommonInfo::PROXY_STATE_PAST_END);
    EXPECT_FALSE(proxies.AreCachedCredsForCurProxy());

    first = true;
    // Restarting returns to a.example, where the cached credentials apply again.
    ASSERT_TRUE(proxies.NextProxyServer(first));
    EXPECT_TRUE(proxies.AreCachedCredsForCurProxy());
    // An empty first credential replaces the cached one, so none apply. After new credentials are
    // cached, ClearProxyCredentials drops them all.
    ASSERT_EQ(proxies.CacheProxyCredentials(&empty, nullptr, nullptr), 0);
    EXPECT_FALSE(proxies.AreCachedCredsForCurProxy());
    ASSERT_EQ(proxies.CacheProxyCredentials(nullptr, &credential, nullptr), 0);
    proxies.ClearProxyCredentials();
    EXPECT_FALSE(proxies.AreCachedCredsForCurProxy());
}

TEST(CProxyCommonInfo, DetermineProxyServersFromStoreOrOverride)
{
    struct Case
    {
        const char* proxies;  // the fixture's proxy settings
        const char* override;
        const char* gateway;
        long rc;
        const char* list;
        CProxyCommonInfo::PROXY_STATE state;
    };
    // A bare IPv6 store host is bracketed and upper-cased. An exception's port decides the bypass.
    // Override entries skip the exceptions. A missing port gives NO_PROXY_SERVER and RESET. A
    // non-numeric port passes the utility's error through. Port 99999 adds no entry, yet "*" still
    // bypasses.
    const Case cases[] = {
        {R"({"HTTPSEnable": 1, "HTTPSProxy": "2001:db8::8", "HTTPSPort": 3128})", "", "gw.example", 0,
         "[2001:DB8::8]:3128;", CProxyCommonInfo::PROXY_STATE_ENTRIES_FOUND},
        {R"({"HTTPSEnable": 1, "HTTPSProxy": "p.example", "HTTPSPort": 3128, "ExceptionsList": ["gw.example:443"]})", "",
         "gw.example", 0, "p.example:3128;", CProxyCommonInfo::PROXY_STATE_BYPASS},
        {R"({"HTTPSEnable": 1, "HTTPSProxy": "p.example", "HTTPSPort": 3128, "ExceptionsList": ["gw.example:444"]})", "",
         "gw.example", 0, "p.example:3128;", CProxyCommonInfo::PROXY_STATE_ENTRIES_FOUND},
        {R"({"HTTPSEnable": 1, "HTTPSProxy": "p.example", "HTTPSPort": 3128, "ExceptionsList": ["a.example", "<local>"]})",
         "", "gw", 0, "p.example:3128;", CProxyCommonInfo::PROXY_STATE_BYPASS},
        // Override entries are used as given and the system's exceptions are not consulted.
        {R"({"HTTPSEnable": 1, "HTTPSProxy": "p.example", "HTTPSPort": 3128, "ExceptionsList": ["<local>"]})",
         "https=[2001:db8::9]:8080;https=o.example:81", "gw", 0, "[2001:DB8::9]:8080;o.example:81;",
         CProxyCommonInfo::PROXY_STATE_ENTRIES_FOUND},
        {R"({"HTTPSEnable": 1, "HTTPSProxy": "p.example"})", "", "gw.example", PROXYCOMMON_ERROR_NO_PROXY_SERVER, "",
         CProxyCommonInfo::PROXY_STATE_RESET},
        {R"({"HTTPSEnable": 1, "HTTPSProxy": "p.example", "HTTPSPort": "x"})", "", "gw.example",
         MACPROXYUTILITY_ERROR_NO_PROXY_PORT, "", CProxyCommonInfo::PROXY_STATE_RESET},
        // The exceptions apply even when no entry could be added.
        {R"({"HTTPSEnable": 1, "HTTPSProxy": "p.example", "HTTPSPort": 99999, "ExceptionsList": ["*"]})", "", "gw.example", 0,
         "", CProxyCommonInfo::PROXY_STATE_BYPASS},
    };
    for (const Case& c : cases) {
        const std::string fixture = std::string("{\"proxies\": ") + c.proxies + "}";
        HostFixture host(fixture.c_str());
        long rc = 0;
        // Both IPv4 and IPv6 are allowed, so the IPv6 rows are not filtered out.
        TestProxies proxies(rc, ADDR_FAMILY_IPV4, ADDR_FAMILY_IPV6);
        vxtest::ScopedLogCapture capture;
        // A non-empty override selects OVERRIDE; otherwise NATIVE reads the fixture.
        const bool override = *c.override != '\0';
        ASSERT_EQ(proxies.ObtainProxySettings(c.override,
                                              override ? CProxyCommonInfo::PROXY_PREFERENCE_OVERRIDE
                                                       : CProxyCommonInfo::PROXY_PREFERENCE_NATIVE,
                                              false),
                  0);
        const CHostLocator gateway = gatewayOf(c.gateway);
        EXPECT_EQ(proxies.DetermineProxyServers(&gateway, false), c.rc) << c.proxies;
        EXPECT_EQ(proxies.GetProxyServerList(), c.list) << c.proxies;
        EXPECT_EQ(proxies.getProxyState(), c.state) << c.proxies;
    }
}

TEST(CProxyCommonInfo, CredentialsInProxyTextsNeverReachTheLog)
{
    HostFixture host(HOST_WITHOUT_PROXY);
    long rc = 0;
    TestProxies proxies(rc, ADDR_FAMILY_IPV4, ADDR_FAMILY_NONE);
    vxtest::ScopedLogCapture capture;
    // No entry is added: the two https entries with user info are refused, including the one with
    // port 99999. Their log lines show "***@" in place of the user part, and none of the three
    // passwords appears.
    EXPECT_EQ(proxies.AddProxyServersToList(
                  "https=user:s3cret@proxy.example:99999;http=u:p4ss@x.example:1;https=a:b4d@p.example:8080", false),
              0);
    EXPECT_TRUE(capture.Contains("***@proxy.example:99999"));
    EXPECT_TRUE(capture.Contains("***@p.example:8080"));
    EXPECT_EQ(proxies.GetProxyServerCount(), 0u);
    EXPECT_FALSE(capture.Contains("b4d"));
    EXPECT_FALSE(capture.Contains("s3cret"));
    EXPECT_FALSE(capture.Contains("p4ss"));
}
