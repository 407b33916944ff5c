// Tests of NETWORK and CNetworkList: widening on add, the local-LAN marker, family checks,
// replacement and printing.
// ctest label: net
#include "Utility/CNetworkList.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "NetTestUtil.h"
#include "ResultCodes.h"
#include "TestSupport.h"
#include "Utility/CIPAddrList.h"

namespace {

using vxtest::Addr;

// Parses both texts through Addr without checking that they share a family.
NETWORK net(const char* address, const char* mask)
{
    NETWORK n;
    n.address = Addr(address);
    n.mask = Addr(mask);
    return n;
}

// Fails the current test through EXPECT_EQ if the bytes are rejected, and returns the address
// either way.
CIPAddr fromBytes(const unsigned char* bytes, unsigned length)
{
    CIPAddr address;
    EXPECT_EQ(address.setIPAddress(bytes, length), 0);
    return address;
}

// The mask's bytes are read in memory order, so the 32-bit value must already be laid out in
// address byte order.
CIPAddr ipv4Mask(unsigned prefixLength)
{
    const std::uint32_t mask = CIPAddr::ConvertPrefixLengthToIPv4Mask(prefixLength);
    return fromBytes(reinterpret_cast<const unsigned char*>(&mask), 4);
}

CIPAddr ipv6Mask(unsigned prefixLength)
{
    const in6_addr mask = CIPAddr::ConvertPrefixLengthToIPv6Mask(prefixLength);
    return fromBytes(reinterpret_cast<const unsigned char*>(&mask), 16);
}

// count distinct networks, enough for several growths of the list's index: IPv4 /24s at even
// positions, IPv6 /48s at odd ones.
std::vector<NETWORK> manyNetworks(unsigned count)
{
    std::vector<NETWORK> result;
    for (unsigned i = 0; i < count; ++i) {
        NETWORK n;
        if (i % 2 == 0) {
            const unsigned char bytes[4] = {10, static_cast<unsigned char>(i >> 8), static_cast<unsigned char>(i), 0};
            n.address = fromBytes(bytes, 4);
            n.mask = ipv4Mask(24);
        } else {
            // An odd i puts the same two bytes after 2001:db8 in a /48; for example, i = 3 gives
            // 2001:db8:3::/48.
            const unsigned char bytes[16] = {0x20, 0x01, 0x0d, 0xb8, static_cast<unsigned char>(i >> 8),
                                             static_cast<unsigned char>(i)};
            n.address = fromBytes(bytes, 16);
            n.mask = ipv6Mask(48);
        }
        result.push_back(n);
    }
    return result;
}

CNetworkList listOf(const std::vector<NETWORK>& networks)
{
    CNetworkList list;
    // Every add must be accepted, so the input must not repeat a network.
    for (const NETWORK& n : networks) EXPECT_EQ(list.AddNetwork(n.address, n.mask), 0);
    return list;
}

// Whether list holds exactly expected's networks in expected's order; otherwise where the
// first difference is.
::testing::AssertionResult holdsInOrder(const CNetworkList& list, const std::vector<NETWORK>& expected)
{
    // Checking the size first keeps GetNetworkFromList within range, where it returns an entry
    // rather than null.
    if (list.size() != expected.size())
        return ::testing::AssertionFailure() << list.size() << " entries, not " << expected.size();
    for (unsigned i = 0; i < expected.size(); ++i) {
        const NETWORK* entry = list.GetNetworkFromList(i);
        if (!(entry->address == expected[i].address && entry->mask == expected[i].mask))
            return ::testing::AssertionFailure() << "entry " << i << " differs";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(CNetworkList, AddingTheSameAddressWidensANarrowerEntry)
{
    CNetworkList list;
    EXPECT_EQ(list.AddNetwork("10.0.0.0", "255.255.255.0"), 0);
    // A wider mask for a known address widens the entry to /16 yet still reports ALREADY_IN_LIST.
    EXPECT_EQ(list.AddNetwork("10.0.0.0", "255.255.0.0"), NETWORKLIST_ERROR_ALREADY_IN_LIST);
    EXPECT_EQ(list.ToString(), "10.0.0.0/16");

    CNetworkList other;
    EXPECT_EQ(other.AddNetwork("10.0.0.0", "255.255.0.0"), 0);
    // A narrower mask for a known address is refused and leaves the /16, so both orders end equal.
    EXPECT_EQ(other.AddNetwork("10.0.0.0", "255.255.255.0"), NETWORKLIST_ERROR_ALREADY_IN_LIST);
    EXPECT_EQ(other.ToString(), "10.0.0.0/16");
    EXPECT_TRUE(list == other);
}

TEST(CNetworkList, LocalLanMarkerAndFamilyChecks)
{
    CNetworkList list;
    EXPECT_FALSE(list.ContainsLocalLanSplitExcludeNetwork());
    EXPECT_EQ(list.AddNetwork("0.0.0.0", "255.255.255.255"), 0);
    // The all-ones marker is not merged: a second copy is added and the list holds two.
    EXPECT_EQ(list.AddNetwork("0.0.0.0", "255.255.255.255"), 0);
    EXPECT_EQ(list.size(), 2u);
    EXPECT_TRUE(list.ContainsLocalLanSplitExcludeNetwork());
    EXPECT_TRUE(net("::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff").IsLocalLanSplitExclude());
    EXPECT_FALSE(net("0.0.0.0", "255.255.255.0").IsLocalLanSplitExclude());

    vxtest::ScopedLogCapture capture;
    // An address and mask of different families are refused, and the log names AddNetwork.
    EXPECT_EQ(list.AddNetwork("10.0.0.0", "ffff::"), NETWORKLIST_ERROR_IPADDR_AND_MASK_DIFF_TYPES);
    EXPECT_TRUE(capture.Contains("CNetworkList::AddNetwork"));
    EXPECT_EQ(list.RemoveNetwork("10.0.0.0", "ffff::"), NETWORKLIST_ERROR_IPADDR_AND_MASK_DIFF_TYPES);
    // An invalid octet fails inside the address parser with that parser's own error.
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
    // A /32 prints without a prefix, and the IPv6 network prints uncompressed.
    EXPECT_EQ(list.ToString(), "10.0.0.0/8, 192.168.1.7, 2001:DB8:0:0:0:0:0:0/32");
    EXPECT_EQ(list.CountMatching(ADDR_FAMILY_ANY), 2u);  // every value but IPv6 counts IPv4
    EXPECT_EQ(list.CountMatching(ADDR_FAMILY_IPV6), 1u);
    // Index 2 is the last of three entries; index 3 is past the end and yields null.
    EXPECT_NE(list.GetNetworkFromList(2), nullptr);
    EXPECT_EQ(list.GetNetworkFromList(3), nullptr);

    // Removal matches the network, not the exact address text.
    EXPECT_EQ(list.RemoveNetwork("10.1.2.3", "255.0.0.0"), 0);
    EXPECT_EQ(list.ToString(), "192.168.1.7, 2001:DB8:0:0:0:0:0:0/32");
    // Removing a network that is no longer present still returns 0.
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
        // &c - cases prints the row index of a failing case.
        EXPECT_EQ(CNetworkList::IsSubnet(c.a, c.b), c.subnet) << &c - cases;
        // IsSupernet is checked as the mirror of IsSubnet with the arguments swapped.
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
    // Replacing a list with itself changes nothing and leaves removed empty.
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
    // The IPv4 address adds nothing over the existing /24; the IPv6 address comes in with its /64.
    EXPECT_EQ(list.AddAddressList(addresses), 0);
    // The existing /24 is wider than the host network, so it stays as it was.
    EXPECT_EQ(list.ToString(), "192.0.2.1/24, 2001:DB8:0:0:0:0:0:1/64");
}

TEST(CNetworkList, WidensAndRefusesInLongLists)
{
    const std::vector<NETWORK> input = manyNetworks(4000);
    const NETWORK marker = net("0.0.0.0", "255.255.255.255");
    const NETWORK everything = net("0.0.0.0", "0.0.0.0");
    const auto half = static_cast<std::ptrdiff_t>(input.size() / 2);
    std::vector<NETWORK> expected{marker};
    expected.insert(expected.end(), input.begin(), input.begin() + half);
    expected.push_back(marker);
    expected.insert(expected.end(), input.begin() + half, input.end());
    expected.push_back(marker);
    expected.push_back(everything);

    CNetworkList list;
    for (const NETWORK& n : expected) EXPECT_EQ(list.AddNetwork(n.address, n.mask), 0);
    EXPECT_TRUE(holdsInOrder(list, expected));
    // The markers share the whole space's address but are not it.
    EXPECT_EQ(list.AddNetwork(everything.address, everything.mask), NETWORKLIST_ERROR_ALREADY_IN_LIST);
    EXPECT_EQ(list.AddNetwork(marker.address, marker.mask), 0);
    expected.push_back(marker);

    // Every other network of each family comes again wider, the rest narrower: the wider ones
    // widen their entry in place, nothing is added.
    std::size_t accepted = 0;
    for (std::size_t i = 0; i < input.size(); ++i) {
        const bool ipv4 = i % 2 == 0;
        // i % 4 chooses the new mask: 0 moves IPv4 to /16 and 1 moves IPv6 to /32 (both wider); 2
        // moves IPv4 to /32 and 3 moves IPv6 to /64 (both narrower).
        const bool wider = i % 4 < 2;
        const CIPAddr mask = ipv4 ? ipv4Mask(wider ? 16 : 32) : ipv6Mask(wider ? 32 : 64);
        if (list.AddNetwork(input[i].address, mask) != NETWORKLIST_ERROR_ALREADY_IN_LIST) ++accepted;
        // Input i sits at expected[i + 1] in the first half and at expected[i + 2] in the second,
        // past the extra marker; for example, i = 2000 maps to expected[2002].
        if (wider) expected[i + 1 + (i >= input.size() / 2 ? 1 : 0)].mask = mask;
    }
    // Widened IPv4 /16s can cover the same range, as i = 0 and i = 4 both do, yet each stays its
    // own entry.
    EXPECT_EQ(accepted, 0u);
    EXPECT_TRUE(holdsInOrder(list, expected));
    EXPECT_TRUE(list.ContainsNetwork(marker));
    EXPECT_TRUE(list.ContainsNetwork(everything));
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < input.size(); ++i)
        if (list.ContainsNetwork(input[i]) != (i % 4 >= 2)) ++wrong;
    EXPECT_EQ(wrong, 0u);
}

TEST(CNetworkList, LookupsFollowRemovalCopyAndReplacement)
{
    const std::vector<NETWORK> input = manyNetworks(3000);
    const std::size_t half = input.size() / 2;
    const std::vector<NETWORK> secondHalf(input.begin() + static_cast<std::ptrdiff_t>(half), input.end());
    struct Case
    {
        const char* name;
        std::function<CNetworkList(CNetworkList&)> change;  // gets the full list, returns the result
        std::function<bool(std::size_t)> keeps;            // whether input[i] is still there
    };
    const Case cases[] = {
        {"RemoveNetwork of every third",
         [&input](CNetworkList& list) {
             // Steps by three, so removals hit both even (IPv4) and odd (IPv6) positions.
             for (std::size_t i = 0; i < input.size(); i += 3)
                 EXPECT_EQ(list.RemoveNetwork(input[i].address, input[i].mask), 0);
             return list;
         },
         [](std::size_t i) { return i % 3 != 0; }},
        {"ClearMatching of IPv4",
         [](CNetworkList& list) {
             list.ClearMatching(ADDR_FAMILY_IPV4);
             return list;
         },
         [](std::size_t i) { return i % 2 == 1; }},
        {"a copy of a list then emptied",
         [](CNetworkList& list) {
             // The copy must stay whole after the original is emptied.
             CNetworkList copy(list);
             list.ResetNetworkList();
             return copy;
         },
         [](std::size_t) { return true; }},
        {"assignment over a list that held others",
         [&secondHalf](CNetworkList& list) {
             // The target starts with other content, in reverse order and with one entry removed,
             // all of which the assignment must replace.
             CNetworkList target = listOf(std::vector<NETWORK>(secondHalf.rbegin(), secondHalf.rend()));
             EXPECT_EQ(target.RemoveNetwork(secondHalf.back().address, secondHalf.back().mask), 0);
             target = list;
             list.ResetNetworkList();
             return target;
         },
         [](std::size_t) { return true; }},
        {"what ReplaceWith keeps",
         [&secondHalf](CNetworkList& list) {
             CNetworkList next = listOf(secondHalf);
             CNetworkList removed;
             list.ReplaceWith(next, removed);
             return list;
         },
         [half](std::size_t i) { return i >= half; }},
        {"what ReplaceWith removes",
         [&secondHalf](CNetworkList& list) {
             CNetworkList next = listOf(secondHalf);
             // removed starts full, and after the call it holds only the first half.
             CNetworkList removed = listOf(secondHalf);
             list.ReplaceWith(next, removed);
             return removed;
         },
         [half](std::size_t i) { return i < half; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CNetworkList full = listOf(input);
        // change works on full in place and returns the list to check by value.
        CNetworkList list = c.change(full);
        std::vector<NETWORK> expected;
        std::vector<NETWORK> comeBack;
        // Splits the input into survivors, in order, and the rest, which are re-added later.
        for (std::size_t i = 0; i < input.size(); ++i) (c.keeps(i) ? expected : comeBack).push_back(input[i]);
        EXPECT_TRUE(holdsInOrder(list, expected));

        // Lookups agree with what is left, and what left can come back, at the end.
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < input.size(); ++i) {
            const bool kept = c.keeps(i);
            if (list.ContainsNetwork(input[i]) != kept) ++wrong;
            // A kept network must be refused as a repeat; a gone one must be accepted, which
            // re-adds it at the end.
            if (list.AddNetwork(input[i].address, input[i].mask) != (kept ? NETWORKLIST_ERROR_ALREADY_IN_LIST : 0))
                ++wrong;
        }
        EXPECT_EQ(wrong, 0u);
        expected.insert(expected.end(), comeBack.begin(), comeBack.end());
        EXPECT_TRUE(holdsInOrder(list, expected));
        // In most cases the re-added networks now sit at the end, unlike in listOf(input), so this
        // equality does not depend on order.
        EXPECT_TRUE(list == listOf(input));
    }
}
