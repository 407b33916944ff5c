// Tests of NETWORK and CNetworkList: widening on add, the local-LAN marker, family checks,
// replacement and printing.
// ctest label: net
#include "Utility/CNetworkList.h"

#include <gtest/gtest.h>

#include "NetTestUtil.h"
#include "ResultCodes.h"
#include "TestSupport.h"
#include "Utility/CIPAddrList.h"

namespace {

using vxtest::Addr;

NETWORK net(const char* address, const char* mask)
{
    NETWORK n;
    n.address = Addr(address);
    n.mask = Addr(mask);
    return n;
}

}  // namespace

TEST(CNetworkList, AddingTheSameAddressWidensANarrowerEntry)
{
    CNetworkList list;
    EXPECT_EQ(list.AddNetwork("10.0.0.0", "255.255.255.0"), 0);
    EXPECT_EQ(list.AddNetwork("10.0.0.0", "255.255.0.0"), NETWORKLIST_ERROR_ALREADY_IN_LIST);
    EXPECT_EQ(list.ToString(), "10.0.0.0/16");

    CNetworkList other;
    EXPECT_EQ(other.AddNetwork("10.0.0.0", "255.255.0.0"), 0);
    EXPECT_EQ(other.AddNetwork("10.0.0.0", "255.255.255.0"), NETWORKLIST_ERROR_ALREADY_IN_LIST);
    EXPECT_EQ(other.ToString(), "10.0.0.0/16");
    EXPECT_TRUE(list == other);
}

TEST(CNetworkList, LocalLanMarkerAndFamilyChecks)
{
    CNetworkList list;
    EXPECT_FALSE(list.ContainsLocalLanSplitExcludeNetwork());
    EXPECT_EQ(list.AddNetwork("0.0.0.0", "255.255.255.255"), 0);
    EXPECT_EQ(list.AddNetwork("0.0.0.0", "255.255.255.255"), 0);
    EXPECT_EQ(list.size(), 2u);
    EXPECT_TRUE(list.ContainsLocalLanSplitExcludeNetwork());
    EXPECT_TRUE(net("::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff").IsLocalLanSplitExclude());
    EXPECT_FALSE(net("0.0.0.0", "255.255.255.0").IsLocalLanSplitExclude());

    vxtest::ScopedLogCapture capture;
    EXPECT_EQ(list.AddNetwork("10.0.0.0", "ffff::"), NETWORKLIST_ERROR_IPADDR_AND_MASK_DIFF_TYPES);
    EXPECT_TRUE(capture.Contains("CNetworkList::AddNetwork"));
    EXPECT_EQ(list.RemoveNetwork("10.0.0.0", "ffff::"), NETWORKLIST_ERROR_IPADDR_AND_MASK_DIFF_TYPES);
    EXPECT_EQ(list.AddNetwork("10.0.0.300", "255.0.0.0"), IPADDR_ERROR_INVALID_IP_ADDRESS);
    EXPECT_TRUE(capture.Contains("CIPAddr::setIPAddress"));
}

TEST(CNetworkList, CountsRemovalsAndPrinting)
{
    CNetworkList list;
    CIPAddr v6;
    const unsigned char bytes[16] = {0x20, 0x01, 0x0d, 0xb8};
    ASSERT_EQ(v6.setIPAddress(bytes, 16), 0);
    CIPAddr v6mask;
    const in6_addr mask32 = CIPAddr::ConvertPrefixLengthToIPv6Mask(32);
    ASSERT_EQ(v6mask.setIPAddress(&mask32, 16), 0);
    EXPECT_EQ(list.AddNetwork("10.0.0.0", "255.0.0.0"), 0);
    EXPECT_EQ(list.AddNetwork("192.168.1.7", "255.255.255.255"), 0);
    EXPECT_EQ(list.AddNetwork(v6, v6mask), 0);
    EXPECT_EQ(list.ToString(), "10.0.0.0/8, 192.168.1.7, 2001:DB8:0:0:0:0:0:0/32");
    EXPECT_EQ(list.CountMatching(ADDR_FAMILY_ANY), 2u);  // every value but IPv6 counts IPv4
    EXPECT_EQ(list.CountMatching(ADDR_FAMILY_IPV6), 1u);
    EXPECT_NE(list.GetNetworkFromList(2), nullptr);
    EXPECT_EQ(list.GetNetworkFromList(3), nullptr);

    // Removal matches the network, not the exact address text.
    EXPECT_EQ(list.RemoveNetwork("10.1.2.3", "255.0.0.0"), 0);
    EXPECT_EQ(list.ToString(), "192.168.1.7, 2001:DB8:0:0:0:0:0:0/32");
    EXPECT_EQ(list.RemoveNetwork("10.1.2.3", "255.0.0.0"), 0);
    list.ClearMatching(ADDR_FAMILY_IPV4);
    EXPECT_EQ(list.ToString(), "2001:DB8:0:0:0:0:0:0/32");
}

TEST(CNetworkList, SubnetsAndSameNets)
{
    struct Case
    {
        NETWORK a;
        NETWORK b;
        bool subnet;
        bool same;
    };
    const Case cases[] = {
        {net("10.1.0.0", "255.255.0.0"), net("10.0.0.0", "255.0.0.0"), true, false},
        {net("10.0.0.0", "255.0.0.0"), net("10.0.0.0", "255.0.0.0"), false, true},
        {net("10.9.9.9", "255.0.0.0"), net("10.0.0.0", "255.0.0.0"), false, true},
        {net("192.0.2.0", "255.255.255.0"), net("0.0.0.0", "0.0.0.0"), true, false},
        {net("192.0.2.0", "255.255.255.0"), net("1.0.0.0", "0.0.0.0"), false, false},
        {net("11.1.0.0", "255.255.0.0"), net("10.0.0.0", "255.0.0.0"), false, false},
        {net("10.1.0.0", "255.255.0.0"), net("2001:db8::", "ffff::"), false, false},
        {net("2001:db8:1::", "ffff:ffff:ffff::"), net("2001:db8::", "ffff:ffff::"), true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CNetworkList::IsSubnet(c.a, c.b), c.subnet) << &c - cases;
        EXPECT_EQ(CNetworkList::IsSupernet(c.b, c.a), c.subnet) << &c - cases;
        EXPECT_EQ(CNetworkList::IsSameNet(c.a, c.b), c.same) << &c - cases;
    }
}

TEST(CNetworkList, ReplaceWithHandsOverTheRecords)
{
    CNetworkList current;
    ASSERT_EQ(current.AddNetwork("10.0.0.0", "255.0.0.0"), 0);
    ASSERT_EQ(current.AddNetwork("172.16.0.0", "255.240.0.0"), 0);
    CNetworkList next;
    ASSERT_EQ(next.AddNetwork("172.16.0.0", "255.240.0.0"), 0);
    ASSERT_EQ(next.AddNetwork("192.168.0.0", "255.255.0.0"), 0);
    CNetworkList removed;
    ASSERT_EQ(removed.AddNetwork("1.0.0.0", "255.0.0.0"), 0);

    current.ReplaceWith(next, removed);
    EXPECT_EQ(current.ToString(), "172.16.0.0/12, 192.168.0.0/16");
    EXPECT_EQ(removed.ToString(), "10.0.0.0/8");
    EXPECT_EQ(next.size(), 0u);
    // A network handed over can still be found by address.
    EXPECT_EQ(current.AddNetwork("192.168.0.0", "255.255.0.0"), NETWORKLIST_ERROR_ALREADY_IN_LIST);

    CNetworkList copy = current;
    current.ReplaceWith(current, removed);
    EXPECT_EQ(removed.size(), 0u);
    EXPECT_TRUE(copy == current);
}

TEST(CNetworkList, AddAddressListAddsHostNetworks)
{
    CIPAddrList addresses;
    ASSERT_EQ(addresses.AddAddress(Addr("192.0.2.1")), 0);
    ASSERT_EQ(addresses.AddAddress(Addr("2001:db8::1/64")), 0);
    CNetworkList list;
    ASSERT_EQ(list.AddNetwork("192.0.2.1", "255.255.255.0"), 0);
    EXPECT_EQ(list.AddAddressList(addresses), 0);
    // The existing /24 is wider than the host network, so it stays as it was.
    EXPECT_EQ(list.ToString(), "192.0.2.1/24, 2001:DB8:0:0:0:0:0:1/64");
}
