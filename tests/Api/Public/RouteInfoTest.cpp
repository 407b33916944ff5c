// Tests of RouteInfo: the route's line of the statistics text and the hashes of routes and lists.
// ctest label: agent
#include "Public/RouteInfo.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// Prints a route to a string as the statistics text does.
std::string Text(const RouteInfo& route)
{
    std::ostringstream out;
    out << route;
    return out.str();
}

RouteInfo::List Routes(std::initializer_list<const char*> networks)
{
    RouteInfo::List list;
    // Every route gets subnet "24", so lists differ only in their networks, their order and their
    // length.
    for (const char* network : networks) list.push_back(std::make_unique<RouteInfo>(network, "24"));
    return list;
}

}  // namespace

TEST(RouteInfo, LinePutsTheSubnetInColumnFortyOneAndHostNamesAfterIt)
{
    const std::string network40(40, '1');
    const std::string network39(39, '1');
    struct Case
    {
        std::string network, subnet, hostNames, expected;
    } cases[] = {
        {"10.0.0.0", "8", "", "10.0.0.0" + std::string(32, ' ') + "8"},
        {"10.1.0.0", "24", "files.gw.test", "10.1.0.0" + std::string(32, ' ') + "24  (files.gw.test)"},
        {"2001:db8::", "128", "a.gw.test", "2001:db8::" + std::string(30, ' ') + "128 (a.gw.test)"},
        {network39, "8", "", network39 + " 8"},
        {network40, "8", "", ""},
        {"10.0.0.0", "1234", "", ""},
        {"", "0", "", std::string(40, ' ') + "0"},
    };
    for (const Case& c : cases) EXPECT_EQ(Text(RouteInfo(c.network, c.subnet, c.hostNames)), c.expected) << c.network;
}

TEST(RouteInfo, CopiesItsTextsAndAnAbsentRecordAsEmpty)
{
    const RouteInfo original("10.0.0.0", "8", "gw.test");
    const RouteInfo copy(&original);
    EXPECT_EQ(copy.getNetwork(), "10.0.0.0");
    EXPECT_EQ(copy.getSubnet(), "8");
    EXPECT_EQ(copy.getHostNames(), "gw.test");
    // A null record copies as empty texts; its line is just the 40 columns of network padding.
    const RouteInfo none(nullptr);
    EXPECT_EQ(Text(none), std::string(40, ' '));
    EXPECT_TRUE(none.getNetwork().empty() && none.getSubnet().empty() && none.getHostNames().empty());
}

TEST(RouteInfo, HashesTellListsApartByTheirRoutesInOrder)
{
    // An empty list hashes to 0.
    EXPECT_EQ(RouteInfo::HashCombine(RouteInfo::List()), 0U);
    const RouteInfo::List a = Routes({"10.0.0.0", "10.1.0.0"});
    const RouteInfo::List b = Routes({"10.0.0.0", "10.1.0.0"});
    EXPECT_EQ(RouteInfo::HashCombine(a), RouteInfo::HashCombine(b));
    // Order and length both change the hash: the same two routes swapped, or one route dropped,
    // give a different value.
    EXPECT_NE(RouteInfo::HashCombine(a), RouteInfo::HashCombine(Routes({"10.1.0.0", "10.0.0.0"})));
    EXPECT_NE(RouteInfo::HashCombine(a), RouteInfo::HashCombine(Routes({"10.0.0.0"})));
    // Each text counts on its own: moving a character from one field to the next changes the hash.
    EXPECT_NE(RouteInfo("10.0.0.1", "8").getHashCode(), RouteInfo("10.0.0.", "18").getHashCode());
    // An empty slot is passed over.
    RouteInfo::List withHole = Routes({"10.0.0.0"});
    // The null slot is passed over, so the list with a hole hashes like list a.
    withHole.push_back(nullptr);
    withHole.push_back(std::make_unique<RouteInfo>("10.1.0.0", "24"));
    EXPECT_EQ(RouteInfo::HashCombine(withHole), RouteInfo::HashCombine(a));
}
