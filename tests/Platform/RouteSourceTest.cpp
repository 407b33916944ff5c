// Tests of the route source on the running system (loopback only) and on a fixture.
// Mirrors vpn/Platform/RouteSource*.cpp.
// ctest label: net
#include "IRouteSource.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "IInterfaceSource.h"
#include "TestSupport.h"

// With the fixture setting empty, the sources read the running system; only loopback is looked at,
// so the test holds on any host that has "lo".
TEST(RouteSource, LookupOfLoopbackGivesAClonedRouteWithTheInterfaceMtu)
{
    vxtest::ScopedSetting real(vxplatform::SETTING_NETWORK_FIXTURE, "");
    auto routes = vxplatform::CreateRouteSource();
    auto interfaces = vxplatform::CreateInterfaceSource();
    vxplatform::NetAddress loopback;
    ASSERT_TRUE(vxplatform::ParseNetAddress("127.0.0.1", loopback));
    std::vector<vxplatform::RouteRecord> found;
    ASSERT_EQ(routes->RoutesTowards(loopback, found), 0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].cloned);
    EXPECT_EQ(found[0].destination, loopback);
    std::string name;
    // The route's interface index is turned back into a name, which must be "lo"; that interface's
    // MTU, looked up by name with -1 in the index argument, must equal the route's mtu.
    ASSERT_EQ(interfaces->NameOf(found[0].interfaceIndex, name), 0);
    EXPECT_EQ(name, "lo");
    unsigned mtu = 0;
    ASSERT_EQ(interfaces->GetMtu(-1, "lo", mtu), 0);
    EXPECT_EQ(found[0].mtu, mtu);

    vxplatform::NetAddress unset;
    // A default-constructed address is refused with EINVAL.
    EXPECT_EQ(routes->RoutesTowards(unset, found), EINVAL);
    std::vector<vxplatform::RouteRecord> defaults;
    // The host may have any number of default routes; each one must have prefix length 0.
    EXPECT_EQ(routes->DefaultRoutes(defaults), 0);
    for (const auto& route : defaults) EXPECT_EQ(route.prefixLength, 0u);
}

TEST(RouteSource, FixtureServesItsRoutesAndDefaults)
{
    vxtest::TempDir dir;
    dir.write("net.json", R"({"routes": [
        {"destination": "", "prefix": 0, "gateway": "192.0.2.1", "index": 2, "metric": 100},
        {"destination": "198.51.100.7", "prefix": 32, "index": 2, "mtu": 1300, "cloned": "true"}]})");
    vxtest::ScopedSetting fixture(vxplatform::SETTING_NETWORK_FIXTURE, dir.file("net.json"));
    auto routes = vxplatform::CreateRouteSource();
    vxplatform::NetAddress destination;
    ASSERT_TRUE(vxplatform::ParseNetAddress("198.51.100.7", destination));
    std::vector<vxplatform::RouteRecord> found;
    // A lookup towards the host gives both routes, the default first and the host route second, so
    // found[1] carries the mtu 1300 and the cloned flag.
    ASSERT_EQ(routes->RoutesTowards(destination, found), 0);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1].mtu, 1300u);
    EXPECT_TRUE(found[1].cloned);
    // found still holds two routes here; its size of 1 afterwards shows that DefaultRoutes
    // replaces the vector's contents rather than appending to them.
    ASSERT_EQ(routes->DefaultRoutes(found), 0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(vxplatform::FormatNetAddress(found[0].gateway), "192.0.2.1");
    EXPECT_EQ(found[0].metric, 100u);
}
