// Tests of the public proxy list: the single instance, the preference rules that fill it and
// the answers given without a callback. Part of tests/Api.
// ctest label: gateway
// ctest needs: seams
#include "Gateway/CPublicProxies.h"

#include <gtest/gtest.h>

#include "GatewayEnvironment.h"
#include "ResultCodes.h"
#include "Utility/CIPAddrList.h"

namespace {

TEST(CPublicProxies, OneInstanceSharedByCount)
{
    // No instance exists before creation, so acquireInstance returns null.
    EXPECT_EQ(CPublicProxies::acquireInstance(), nullptr);
    CPublicProxies* first = nullptr;
    ASSERT_EQ(CPublicProxies::CreateSingletonInstance(first, nullptr), 0);
    CPublicProxies* second = nullptr;
    // A second creation fails and leaves its out pointer null.
    EXPECT_EQ(CPublicProxies::CreateSingletonInstance(second, nullptr), PUBLICPROXIES_ERROR_INSTANCE_ALREADY_EXISTS);
    EXPECT_EQ(second, nullptr);
    CPublicProxies* acquired = CPublicProxies::acquireInstance();
    EXPECT_EQ(acquired, first);
    // Both references, the acquired one and the creator's, are released; after that,
    // acquireInstance finds no instance.
    acquired->releaseInstance();
    first->releaseInstance();
    EXPECT_EQ(CPublicProxies::acquireInstance(), nullptr);
}

TEST(CPublicProxies, PreferenceRulesAndDefaultAnswers)
{
    struct Case
    {
        const char* settings;
        std::size_t entries;
    };
    const Case cases[] = {
        {"<ProxySettings>IgnoreProxy</ProxySettings>", 0},
        {"<ProxySettings>Override</ProxySettings><PublicProxyServerAddress>127.0.0.1:3128"
         "</PublicProxyServerAddress>",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        // Each case builds its own environment from the settings fragment and creates the
        // singleton inside it.
        vxtest::GatewayEnvironment environment(c.settings);
        CPublicProxies* proxies = nullptr;
        ASSERT_EQ(CPublicProxies::CreateSingletonInstance(proxies, nullptr), 0);
        EXPECT_EQ(proxies->ObtainProxySettings(false), 0);
        // Servers are determined only in the Override case. For IgnoreProxy, zero entries are
        // expected after the settings are read.
        if (c.entries > 0) EXPECT_EQ(proxies->DetermineProxyServers(nullptr, false), 0);
        EXPECT_EQ(proxies->GetProxyServerCount(), c.entries);
        CIPAddrList servers;
        // The remaining queries give the same answers in both cases: DNS lookup not implemented,
        // any address feasible, and IPv4 as the primary family.
        EXPECT_EQ(proxies->GetDnsServersForNameResolution(servers), GLOBAL_ERROR_NOT_IMPLEMENTED);
        EXPECT_TRUE(proxies->IsProxyConnectionFeasible(CIPAddr()));
        ADDR_FAMILY primary = ADDR_FAMILY_ANY;
        ADDR_FAMILY secondary = ADDR_FAMILY_ANY;
        EXPECT_EQ(proxies->GetProxySupportedIPProtocols(primary, secondary), 0);
        EXPECT_EQ(primary, ADDR_FAMILY_IPV4);
        // Released at the end of each case, so the next case can create the singleton again.
        proxies->releaseInstance();
    }
}

}  // namespace
