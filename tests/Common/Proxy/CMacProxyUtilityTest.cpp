// Tests of CMacProxyUtility on fixture proxy settings: the proxy and exception strings, the
// enable flags and the automatic-configuration tests.
// ctest label: net
#include "Proxy/CMacProxyUtility.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "NetTypes.h"
#include "ResultCodes.h"
#include "TestSupport.h"

namespace {

// Serves the given "proxies" member (or none when null) for the scope of the object.
class ProxyFixture
{
public:
    // The initialiser of m_setting calls write, which uses m_dir. Members are built in declaration
    // order, so m_dir, declared first, already exists. On exit the setting is restored before the
    // directory goes.
    explicit ProxyFixture(const char* proxies)
        : m_setting(vxplatform::SETTING_NETWORK_FIXTURE, write(proxies))
    {
    }

private:
    std::string write(const char* proxies)
    {
        // A null argument writes "{}" with no "proxies" member, the case the utility reports as
        // MACPROXYUTILITY_ERROR_SYS_CONF_FAILED. Otherwise the text is spliced in as raw JSON.
        m_dir.write("net.json", proxies == nullptr ? std::string("{}") : std::string("{\"proxies\": ") + proxies + "}");
        return m_dir.file("net.json");
    }
    vxtest::TempDir m_dir;
    vxtest::ScopedSetting m_setting;
};

}  // namespace

TEST(CMacProxyUtility, ProxyAndExceptionStrings)
{
    struct Case
    {
        const char* proxies;
        long rc;
        const char* proxy;
        const char* bypass;
    };
    // Only the HTTPS host and port become "https=host:port;", and exceptions are joined with
    // blanks. A bare IPv6 host gains brackets. A port given as a string is read only when it is
    // all digits, else the result is NO_PROXY_PORT. A host containing ';' gives NO_PROXY_STRING. A
    // non-ASCII host passes through in UTF-8 form.
    const Case cases[] = {
        {R"({"HTTPSEnable": 1, "HTTPSProxy": "proxy.example", "HTTPSPort": 8080,
             "ExceptionsList": ["*.corp.example", "<local>"]})",
         0, "https=proxy.example:8080;", "*.corp.example <local>"},
        // No port: nothing is read, exceptions included.
        {R"({"HTTPSProxy": "proxy.example", "ExceptionsList": ["a"]})", 0, "", ""},
        {R"({"ExceptionsList": ["a", "b"]})", 0, "", ""},
        // The enable flag is the caller's business.
        {R"({"HTTPSEnable": 0, "HTTPSProxy": "[2001:db8::8]", "HTTPSPort": "3128"})", 0,
         "https=[2001:db8::8]:3128;", ""},
        {R"({"HTTPSProxy": "2001:db8::8", "HTTPSPort": 3128})", 0, "https=[2001:db8::8]:3128;", ""},
        {R"({"HTTPSProxy": "proxy.example", "HTTPSPort": "80a"})", MACPROXYUTILITY_ERROR_NO_PROXY_PORT, "", ""},
        {R"({"HTTPSProxy": "prox\u00ff", "HTTPSPort": 1})", 0, "https=prox\xC3\xBF:1;", ""},
        {R"({"HTTPSProxy": "a;https=evil", "HTTPSPort": 1})", MACPROXYUTILITY_ERROR_NO_PROXY_STRING, "", ""},
        {nullptr, MACPROXYUTILITY_ERROR_SYS_CONF_FAILED, "", ""},
    };
    for (const Case& c : cases) {
        ProxyFixture fixture(c.proxies);
        vxtest::ScopedLogCapture capture;
        CMacProxyUtility utility;
        std::string proxies;
        std::string bypass;
        // On every failing row both outputs stay empty.
        EXPECT_EQ(utility.GetMacSystemProxyStrings(proxies, bypass), c.rc) << (c.proxies ? c.proxies : "none");
        EXPECT_EQ(proxies, c.proxy);
        EXPECT_EQ(bypass, c.bypass);
    }
}

TEST(CMacProxyUtility, EnableFlagsCountOnlyTheValueOne)
{
    struct Case
    {
        const char* proxies;
        bool fixed;
        bool autodetect;
        bool localPac;
        bool remotePac;
    };
    const Case cases[] = {
        {R"({"HTTPSEnable": 1, "ProxyAutoDiscoveryEnable": 1})", true, true, false, false},
        {R"({"HTTPSEnable": 2, "ProxyAutoDiscoveryEnable": "x"})", false, false, false, false},
        {R"({"ProxyAutoConfigEnable": 1, "ProxyAutoConfigURLString": "file:///etc/proxy.pac"})", false, false, true,
         false},
        {R"({"ProxyAutoConfigEnable": 1, "ProxyAutoConfigURLString": "https://wpad.example/proxy.pac"})", false, false,
         false, true},
        {R"({"ProxyAutoConfigEnable": 1, "ProxyAutoConfigURLString": "FILE:///x"})", false, false, false, true},
        // Not ASCII: the URL reads as empty, which counts as remote.
        {R"({"ProxyAutoConfigEnable": 1, "ProxyAutoConfigURLString": "file:///pr\u00e9"})", false, false, false,
         true},
        {R"({"ProxyAutoConfigEnable": 0, "ProxyAutoConfigURLString": "file:///x"})", false, false, false, false},
        {R"({"ProxyAutoConfigEnable": 1})", false, false, false, true},
    };
    for (const Case& c : cases) {
        ProxyFixture fixture(c.proxies);
        CMacProxyUtility utility;
        EXPECT_EQ(utility.IsMacProxySettingFixedLocal(), c.fixed) << c.proxies;
        EXPECT_EQ(utility.IsMacProxySettingAutodetect(), c.autodetect) << c.proxies;
        EXPECT_EQ(utility.IsMacProxySettingLocalPacFile(), c.localPac) << c.proxies;
        EXPECT_EQ(utility.IsMacProxySettingRemotePacFile(), c.remotePac) << c.proxies;
    }
}

TEST(CMacProxyUtility, ProblemsAreLoggedAndReadAsDisabled)
{
    {
        // Without a "proxies" member the store is null. Every query then logs that it could not
        // get the settings dictionary and answers false or an empty URL.
        ProxyFixture fixture(nullptr);
        vxtest::ScopedLogCapture capture;
        CMacProxyUtility utility;
        // The store is checked first, since every later failure in this block follows from it
        // being null.
        EXPECT_EQ(utility.getSystemConfigurationStore(), nullptr);
        EXPECT_FALSE(utility.IsMacProxySettingFixedLocal());
        EXPECT_TRUE(capture.Contains(
            "CMacProxyUtility::isMacProxySettingDetect failed to acquire instance of system settings dictionary"));
        EXPECT_EQ(utility.macGetPACUrl(), "");
        EXPECT_TRUE(capture.Contains(
            "CMacProxyUtility::macGetPACUrl failed to acquire instance of system settings dictionary"));
    }
    // Here the dictionary exists but holds no keys, so the failures are per key: a missing value
    // or an unreadable PAC URL.
    ProxyFixture fixture("{}");
    vxtest::ScopedLogCapture capture;
    CMacProxyUtility utility;
    // A null key is refused and logged before any lookup.
    EXPECT_FALSE(utility.isMacProxySettingEnabled(nullptr));
    EXPECT_TRUE(capture.Contains("CMacProxyUtility::isMacProxySettingDetect parameter key should not be NULL"));
    EXPECT_FALSE(utility.IsMacProxySettingAutodetect());
    EXPECT_TRUE(capture.Contains("CMacProxyUtility::isMacProxySettingDetect cfnrKeyVal was null."));
    EXPECT_EQ(utility.macGetPACUrl(), "");
    EXPECT_TRUE(capture.Contains("CMacProxyUtility::macGetPACUrl Failed to extract PAC url from system configuration"));
}

// Texts that are not UTF-8 can only come from the system (a file cannot carry them), so the
// environment that the Linux settings are read from supplies them here.
TEST(CMacProxyUtility, TextsThatAreNotUtf8AreRefused)
{
    struct Case
    {
        const char* httpsProxy;
        const char* noProxy;
        long rc;
        const char* proxy;
        const char* bypass;
    };
    // A bad byte in the proxy host refuses the whole proxy. A bad item in the bypass list returns
    // NO_PROXY_BYPASS but keeps the proxy and the items read before it, so "*.ok " survives with
    // its trailing blank.
    const Case cases[] = {
        {"http://bad\xFF:3128", "", MACPROXYUTILITY_ERROR_NO_PROXY_STRING, "", ""},
        {"http://p:3128", "*.ok,bad\xC0\xAF,*.c", MACPROXYUTILITY_ERROR_NO_PROXY_BYPASS, "https=p:3128;", "*.ok "},
        {"http://p:3128", "*.ok,*.c", 0, "https=p:3128;", "*.ok *.c"},
    };
    // The upper-case names are removed so that the lower-case ones set in the loop are the only
    // inputs each case controls.
    vxtest::ScopedSetting real(vxplatform::SETTING_NETWORK_FIXTURE, "");
    ::unsetenv("HTTPS_PROXY");
    ::unsetenv("NO_PROXY");
    // setenv's last argument 1 overwrites the value left by the previous case.
    for (const Case& c : cases) {
        ::setenv("https_proxy", c.httpsProxy, 1);
        ::setenv("no_proxy", c.noProxy, 1);
        vxtest::ScopedLogCapture capture;
        CMacProxyUtility utility;
        std::string proxies;
        std::string bypass;
        EXPECT_EQ(utility.GetMacSystemProxyStrings(proxies, bypass), c.rc) << c.httpsProxy;
        EXPECT_EQ(proxies, c.proxy);
        EXPECT_EQ(bypass, c.bypass);
    }
    ::unsetenv("https_proxy");
    ::unsetenv("no_proxy");
}
