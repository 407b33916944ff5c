// Tests of the dynamic-store stand-in: the fixture backend and the keys the Linux backend makes.
// Mirrors vpn/Platform/DynamicStore*.cpp.
// ctest label: net
#include "IDynamicStore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NetTypes.h"
#include "TestSupport.h"

namespace {

const char* FIXTURE = R"({
  "store": {
    "Setup:/Network/Service/en0/Interface": { "DeviceName": "en0" },
    "State:/Network/Service/en0/IPv4": { "InterfaceName": "en0", "Router": "192.0.2.1" },
    "State:/Network/Service/en0/DNS": { "DomainName": "corp.example", "ServerAddresses": ["192.0.2.53", "2001:db8::53"] },
    "State:/Network/Global/IPv4": { "PrimaryInterface": "en0", "Router": "192.0.2.1" }
  },
  "proxies": { "HTTPSEnable": 1, "HTTPSProxy": "proxy.example", "HTTPSPort": "8080" },
  "interfaces": ["en0", "en1"]
})";

std::string textOf(const vxplatform::StoreDict& dict, const char* key)
{
    std::string text;
    EXPECT_TRUE(dict.ReadText(key, text)) << key;
    return text;
}

}  // namespace

TEST(DynamicStore, FixtureServesKeysByPatternInFileOrder)
{
    vxtest::TempDir dir;
    dir.write("net.json", FIXTURE);
    vxtest::ScopedSetting fixture(vxplatform::SETTING_NETWORK_FIXTURE, dir.file("net.json"));
    auto store = vxplatform::CreateDynamicStore("test");
    ASSERT_NE(store, nullptr);

    std::vector<std::string> keys;
    ASSERT_TRUE(store->CopyKeyList(".*:/Network/Service/en0/.*", keys));
    EXPECT_EQ(keys, (std::vector<std::string>{"Setup:/Network/Service/en0/Interface",
                                              "State:/Network/Service/en0/IPv4", "State:/Network/Service/en0/DNS"}));
    // The pattern must match the whole key.
    ASSERT_TRUE(store->CopyKeyList("State:/Network/Global", keys));
    EXPECT_TRUE(keys.empty());
    EXPECT_FALSE(store->CopyKeyList("State:/(", keys));

    vxplatform::StoreDict dns;
    ASSERT_TRUE(store->CopyValue("State:/Network/Service/en0/DNS", dns));
    std::vector<std::string> servers;
    ASSERT_TRUE(dns.ReadTextList(vxplatform::DS_PROP_DNS_SERVER_ADDRESSES, servers));
    EXPECT_EQ(servers, (std::vector<std::string>{"192.0.2.53", "2001:db8::53"}));
    EXPECT_FALSE(store->CopyValue("State:/Network/Service/en9/DNS", dns));

    vxplatform::StoreDict proxies;
    ASSERT_TRUE(store->CopyProxies(proxies));
    long long port = 0;
    EXPECT_TRUE(proxies.ReadNumber(vxplatform::DS_PROXY_HTTPS_PORT, port));
    EXPECT_EQ(port, 8080);
    long long enable = 0;
    EXPECT_TRUE(proxies.ReadNumber(vxplatform::DS_PROXY_HTTPS_ENABLE, enable));
    EXPECT_EQ(enable, 1);

    std::vector<std::string> names;
    store->CopyAllInterfaceNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"en0", "en1"}));
}

TEST(DynamicStore, FixtureThatCannotBeReadGivesNoStore)
{
    vxtest::TempDir dir;
    const char* bad[] = {"{", R"({"store": {"k": {"p": {"nested": 1}}}})", R"({"ifaddrs": [{"family": "inet"}]})"};
    for (const char* content : bad) {
        dir.write("net.json", content);
        vxtest::ScopedSetting fixture(vxplatform::SETTING_NETWORK_FIXTURE, dir.file("net.json"));
        EXPECT_EQ(vxplatform::CreateDynamicStore("test"), nullptr) << content;
    }
    vxtest::ScopedSetting missing(vxplatform::SETTING_NETWORK_FIXTURE, dir.file("absent.json"));
    EXPECT_EQ(vxplatform::CreateDynamicStore("test"), nullptr);
}

TEST(DynamicStore, StoreDictReadsNumbersStrictly)
{
    vxplatform::StoreDict dict;
    dict.Set("n", 7LL);
    dict.Set("t", std::string("12"));
    dict.Set("bad", std::string("12x"));
    dict.Set("list", std::vector<std::string>{"a"});
    long long value = 0;
    EXPECT_TRUE(dict.ReadNumber("n", value));
    EXPECT_EQ(value, 7);
    EXPECT_TRUE(dict.ReadNumber("t", value));
    EXPECT_EQ(value, 12);
    EXPECT_FALSE(dict.ReadNumber("bad", value));
    EXPECT_FALSE(dict.ReadNumber("list", value));
    std::string text;
    EXPECT_FALSE(dict.ReadText("n", text));
    EXPECT_EQ(vxplatform::EscapeStorePattern("eth0.100"), "eth0\\.100");
}

TEST(DynamicStore, LinuxProxiesComeFromTheEnvironmentWithoutCredentials)
{
    struct Case
    {
        const char* httpsProxy;
        const char* host;  // null: no proxy
        long long port;
    };
    const Case cases[] = {
        {"http://user:s3cret@proxy.example.com:3128/", "proxy.example.com", 3128},
        {"proxy.example.com:8080", "proxy.example.com", 8080},
        {"https://proxy.example.com", "proxy.example.com", 443},
        {"http://[2001:db8::8]:3128", "2001:db8::8", 3128},
        {"proxy.example.com", "proxy.example.com", 1080},
        {"http://proxy.example.com:99999", nullptr, 0},
        {"http://proxy.example.com:80a", nullptr, 0},
        {"http://[2001:db8::8", nullptr, 0},
        {"", nullptr, 0},
    };
    vxtest::ScopedEnv upper("HTTPS_PROXY", nullptr);
    vxtest::ScopedEnv noProxy("no_proxy", ".corp.example, localhost,10.1.2.3,,*.lab");
    vxtest::ScopedSetting real(vxplatform::SETTING_NETWORK_FIXTURE, "");
    for (const Case& c : cases) {
        vxtest::ScopedEnv proxy("https_proxy", c.httpsProxy);
        auto store = vxplatform::CreateDynamicStore("test");
        ASSERT_NE(store, nullptr);
        vxplatform::StoreDict proxies;
        ASSERT_TRUE(store->CopyProxies(proxies));
        long long enable = -1;
        ASSERT_TRUE(proxies.ReadNumber(vxplatform::DS_PROXY_HTTPS_ENABLE, enable));
        if (c.host == nullptr) {
            EXPECT_EQ(enable, 0) << c.httpsProxy;
            EXPECT_EQ(proxies.Find(vxplatform::DS_PROXY_HTTPS_PROXY), nullptr);
            continue;
        }
        EXPECT_EQ(enable, 1) << c.httpsProxy;
        EXPECT_EQ(textOf(proxies, vxplatform::DS_PROXY_HTTPS_PROXY), c.host);
        long long port = 0;
        EXPECT_TRUE(proxies.ReadNumber(vxplatform::DS_PROXY_HTTPS_PORT, port));
        EXPECT_EQ(port, c.port) << c.httpsProxy;
        std::vector<std::string> exceptions;
        ASSERT_TRUE(proxies.ReadTextList(vxplatform::DS_PROXY_EXCEPTIONS_LIST, exceptions));
        EXPECT_EQ(exceptions, (std::vector<std::string>{"*.corp.example", "localhost", "*.localhost", "10.1.2.3",
                                                        "*.lab"}));
    }
}

TEST(DynamicStore, LinuxDnsComesFromTheResolverConfiguration)
{
    vxtest::TempDir dir;
    dir.write("resolv.conf",
              "# generated\nsearch lab.example other.example\nnameserver 192.0.2.53\n"
              "nameserver fe80::53%eth0\nnameserver not-an-address\n;comment\nnameserver 2001:db8::53\n");
    vxtest::ScopedSetting real(vxplatform::SETTING_NETWORK_FIXTURE, "");
    vxtest::ScopedSetting resolv(vxplatform::SETTING_RESOLV_CONF, dir.file("resolv.conf"));
    auto store = vxplatform::CreateDynamicStore("test");
    ASSERT_NE(store, nullptr);
    vxplatform::StoreDict dns;
    ASSERT_TRUE(store->CopyValue(vxplatform::DS_KEY_GLOBAL_DNS, dns));
    EXPECT_EQ(textOf(dns, vxplatform::DS_PROP_DNS_DOMAIN_NAME), "lab.example");
    std::vector<std::string> servers;
    ASSERT_TRUE(dns.ReadTextList(vxplatform::DS_PROP_DNS_SERVER_ADDRESSES, servers));
    EXPECT_EQ(servers, (std::vector<std::string>{"192.0.2.53", "fe80::53", "2001:db8::53"}));

    // Every service key names an interface the system lists; loopback has no service.
    std::vector<std::string> keys;
    ASSERT_TRUE(store->CopyKeyList("Setup:/Network/Service/.*/Interface", keys));
    for (const auto& key : keys) {
        vxplatform::StoreDict setup;
        ASSERT_TRUE(store->CopyValue(key, setup));
        const std::string name = textOf(setup, vxplatform::DS_PROP_DEVICE_NAME);
        EXPECT_EQ(key, "Setup:/Network/Service/" + name + "/Interface");
        EXPECT_NE(name, "lo");
    }
}

TEST(DynamicStore, LinuxResolverReadingIsBounded)
{
    vxtest::ScopedSetting real(vxplatform::SETTING_NETWORK_FIXTURE, "");
    // A device that never ends: the store still opens, with no DNS from it.
    {
        vxtest::ScopedSetting resolv(vxplatform::SETTING_RESOLV_CONF, "/dev/zero");
        auto store = vxplatform::CreateDynamicStore("test");
        ASSERT_NE(store, nullptr);
        vxplatform::StoreDict dns;
        EXPECT_FALSE(store->CopyValue(vxplatform::DS_KEY_GLOBAL_DNS, dns));
    }
    // A long file: what lies before the bound counts; the line the bound cuts does not.
    vxtest::TempDir dir;
    std::string text = "nameserver 192.0.2.53\n";
    while (text.size() < 64 * 1024) text += "# " + std::string(640, 'x') + "\n";
    text.resize(64 * 1024 - 21);
    text += "\nnameserver 192.0.2.100\n";  // the bound falls after "192.0.2.1"
    dir.write("resolv.conf", text);
    vxtest::ScopedSetting resolv(vxplatform::SETTING_RESOLV_CONF, dir.file("resolv.conf"));
    auto store = vxplatform::CreateDynamicStore("test");
    ASSERT_NE(store, nullptr);
    vxplatform::StoreDict dns;
    ASSERT_TRUE(store->CopyValue(vxplatform::DS_KEY_GLOBAL_DNS, dns));
    std::vector<std::string> servers;
    ASSERT_TRUE(dns.ReadTextList(vxplatform::DS_PROP_DNS_SERVER_ADDRESSES, servers));
    EXPECT_EQ(servers, (std::vector<std::string>{"192.0.2.53"}));
}
