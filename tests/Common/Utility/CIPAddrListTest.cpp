// Tests of CIPAddrList: duplicates, family filters, comparisons and differences.
// ctest label: net
#include "Utility/CIPAddrList.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "NetTestUtil.h"
#include "ResultCodes.h"

namespace {

using vxtest::Addr;

CIPAddrList listOf(std::initializer_list<const char*> texts)
{
    CIPAddrList list;
    // AddAddress returns 0 for a new entry, so a repeated text fails the test and names the text;
    // callers must pass distinct addresses, in the order the list should hold them.
    for (const char* text : texts) EXPECT_EQ(list.AddAddress(Addr(text)), 0) << text;
    return list;
}

// count distinct addresses, enough for several growths of the list's index: IPv4 ones, IPv6
// ones, and IPv6 ones with the bytes of the one before and another prefix length (unequal).
std::vector<CIPAddr> manyAddresses(unsigned count)
{
    std::vector<CIPAddr> result;
    for (unsigned i = 0; i < count; ++i) {
        CIPAddr address;
        // Each index divisible by 3 becomes an IPv4 address 10.x.y.z that holds the low 24 bits of
        // i, so these stay distinct for any count up to 2^24.
        if (i % 3 == 0) {
            const unsigned char bytes[4] = {10, static_cast<unsigned char>(i >> 16), static_cast<unsigned char>(i >> 8),
                                            static_cast<unsigned char>(i)};
            EXPECT_EQ(address.setIPAddress(bytes, 4), 0);
        } else {
            // An index with i % 3 == 2 takes the bytes of i - 1 (for example, i = 5 uses j = 4),
            // so it differs from its neighbour only in prefix length, 64 against 128.
            const unsigned j = i % 3 == 1 ? i : i - 1;
            unsigned char bytes[16] = {0x20, 0x01, 0x0d, 0xb8};
            // Only the low 16 bits of j are stored, so the IPv6 bytes stay distinct while j <
            // 65536; the tests use at most 6000.
            bytes[14] = static_cast<unsigned char>(j >> 8);
            bytes[15] = static_cast<unsigned char>(j);
            EXPECT_EQ(address.setIPAddress(bytes, 16), 0);
            address.setIPv6PrefixLength(i % 3 == 1 ? 128 : 64);
        }
        result.push_back(address);
    }
    return result;
}

// Adds the addresses in vector order, so the list's order is the vector's order.
CIPAddrList listOf(const std::vector<CIPAddr>& addresses)
{
    CIPAddrList list;
    for (const CIPAddr& address : addresses) EXPECT_EQ(list.AddAddress(address), 0);
    return list;
}

// Whether list holds exactly the entries of input marked kept, in input's order; otherwise
// where the first difference is.
::testing::AssertionResult holdsInOrder(const CIPAddrList& list, const std::vector<CIPAddr>& input,
                                        const std::vector<bool>& kept)
{
    // next walks the list while i walks the input, so the kept entries must appear one after
    // another with nothing between them.
    std::size_t next = 0;
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (!kept[i]) continue;
        if (next >= list.size() || !(list[next] == input[i]))
            return ::testing::AssertionFailure() << "entry " << next << " is not input " << i;
        ++next;
    }
    // The list may hold nothing after the last kept entry; any extra entries are counted in the
    // failure message.
    if (next != list.size()) return ::testing::AssertionFailure() << list.size() - next << " entries too many";
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(CIPAddrList, RefusesDuplicatesByAddressEquality)
{
    CIPAddrList list = listOf({"10.0.0.1", "2001:db8::1", "10.0.0.2"});
    // The list refuses an exact duplicate with its own result code, and the size stays unchanged.
    EXPECT_EQ(list.AddAddress(Addr("10.0.0.1")), IPADDRLIST_ERROR_ALREADY_IN_LIST);
    // IPv6 equality includes the prefix length, so the same bytes with another prefix are new.
    EXPECT_EQ(list.AddAddress(Addr("2001:db8::1/64")), 0);
    EXPECT_EQ(list.size(), 4u);
    // The printed form follows insertion order, writes IPv6 in upper case and keeps the /64 suffix
    // on the entry added with it.
    EXPECT_EQ(list.GetAddrListString(), "10.0.0.1, 2001:DB8::1, 10.0.0.2, 2001:DB8::1/64");
    EXPECT_TRUE(list.Contains(Addr("10.0.0.2")));
    EXPECT_FALSE(list.Contains(Addr("10.0.0.3")));
}

TEST(CIPAddrList, FamilyFiltersAndRemoval)
{
    CIPAddrList list = listOf({"10.0.0.1", "2001:db8::1", "10.0.0.2", "fe80::1"});
    // ANY counts every entry and NONE counts none, whatever the list holds.
    EXPECT_EQ(list.CountMatching(ADDR_FAMILY_ANY), 4u);
    EXPECT_EQ(list.CountMatching(ADDR_FAMILY_IPV4), 2u);
    EXPECT_EQ(list.CountMatching(ADDR_FAMILY_IPV6), 2u);
    EXPECT_EQ(list.CountMatching(ADDR_FAMILY_NONE), 0u);

    // The test works on a copy, so the removal checks further down still see all four entries in
    // list.
    CIPAddrList copy = list;
    copy.ClearMatching(ADDR_FAMILY_NONE);
    EXPECT_EQ(copy.size(), 4u);
    copy.ClearMatching(ADDR_FAMILY_IPV6);
    EXPECT_EQ(copy.GetAddrListString(), "10.0.0.1, 10.0.0.2");
    copy.ClearMatching(ADDR_FAMILY_ANY);
    EXPECT_TRUE(copy.empty());
    // An empty list prints as an empty string, with no separators.
    EXPECT_EQ(copy.GetAddrListString(), "");

    list.RemoveAddress(Addr("10.0.0.1"));
    EXPECT_FALSE(list.Contains(Addr("10.0.0.1")));
    EXPECT_EQ(list.AddAddress(Addr("10.0.0.1")), 0);  // the index forgot the removed entry
    list.RemoveAddressList(listOf({"2001:db8::1", "fe80::1"}));
    EXPECT_EQ(list.GetAddrListString(), "10.0.0.2, 10.0.0.1");
}

TEST(CIPAddrList, ComparesAsSetsAndReportsDifferences)
{
    const CIPAddrList ab = listOf({"10.0.0.1", "10.0.0.2"});
    const CIPAddrList ba = listOf({"10.0.0.2", "10.0.0.1"});
    const CIPAddrList bc = listOf({"10.0.0.2", "10.0.0.3"});
    // Equality ignores order: the same two addresses in either order compare equal.
    EXPECT_TRUE(ab == ba);
    EXPECT_FALSE(ab == bc);
    // Every list contains the empty list.
    EXPECT_TRUE(ab.Contains(CIPAddrList()));
    EXPECT_FALSE(ab.Contains(bc));

    CIPAddrList onlyInOther;
    CIPAddrList onlyInThis = listOf({"192.0.2.9"});
    ab.GetDifferences(bc, onlyInOther, onlyInThis);
    EXPECT_EQ(onlyInOther.GetAddrListString(), "10.0.0.3");
    EXPECT_EQ(onlyInThis.GetAddrListString(), "10.0.0.1");

    CIPAddrList self = ab;
    const CIPAddrList& alias = self;
    // Assigning a list to itself through an alias must leave its entries and its lookups
    // unchanged.
    self = alias;
    EXPECT_TRUE(self == ab);
}

TEST(CIPAddrList, KeepsOrderAndRefusesDuplicatesInLongLists)
{
    // 6000 entries grow the list's index several times, which exercises lookups across rehashing
    // or reallocation.
    const std::vector<CIPAddr> input = manyAddresses(6000);
    CIPAddrList list = listOf(input);
    ASSERT_EQ(list.size(), input.size());
    EXPECT_TRUE(holdsInOrder(list, input, std::vector<bool>(input.size(), true)));

    std::size_t accepted = 0;
    // Adding every entry again, in reverse order, must be refused each time; any accepted one
    // shows that the index lost an entry.
    for (auto it = input.rbegin(); it != input.rend(); ++it)
        if (list.AddAddress(*it) != IPADDRLIST_ERROR_ALREADY_IN_LIST) ++accepted;
    EXPECT_EQ(accepted, 0u);
    EXPECT_EQ(list.size(), input.size());

    // 2001:db8::/32's first four bytes as an IPv4 address, and an IPv6 prefix length not used
    // above: both new.
    CIPAddr sameBytesOtherPrefix = input[1];
    sameBytesOtherPrefix.setIPv6PrefixLength(96);
    // Each new address must be missing before it is added, found afterwards, and placed last.
    for (const CIPAddr& address : {Addr("32.1.13.184"), sameBytesOtherPrefix, Addr("192.0.2.1")}) {
        EXPECT_FALSE(list.Contains(address));
        EXPECT_EQ(list.AddAddress(address), 0);
        EXPECT_TRUE(list.Contains(address));
        EXPECT_TRUE(list[list.size() - 1] == address);
    }
}

TEST(CIPAddrList, LookupsFollowRemovalCopyAndAssignment)
{
    const std::vector<CIPAddr> input = manyAddresses(3000);
    const std::size_t half = input.size() / 2;
    const std::vector<CIPAddr> firstHalf(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(half));
    // Each case changes a freshly built full list. keeps says which input entries the result
    // should still hold.
    struct Case
    {
        const char* name;
        std::function<CIPAddrList(CIPAddrList&)> change;  // gets the full list, returns the result
        std::function<bool(std::size_t)> keeps;           // whether input[i] is still there
    };
    const Case cases[] = {
        {"RemoveAddress of every third",
         [&input](CIPAddrList& list) {
             for (std::size_t i = 0; i < input.size(); i += 3) list.RemoveAddress(input[i]);
             list.RemoveAddress(Addr("192.0.2.1"));
             return list;
         },
         [](std::size_t i) { return i % 3 != 0; }},
        {"RemoveAddressList of the first half",
         [&firstHalf](CIPAddrList& list) {
             list.RemoveAddressList(listOf(firstHalf));
             return list;
         },
         [half](std::size_t i) { return i >= half; }},
        {"RemoveAddressList of itself",
         [](CIPAddrList& list) {
             // Passing the list itself as the argument must empty it.
             list.RemoveAddressList(list);
             return list;
         },
         [](std::size_t) { return false; }},
        {"ClearMatching of IPv6",
         [](CIPAddrList& list) {
             // The IPv6 entries are the indices with i % 3 != 0, so only the IPv4 ones remain.
             list.ClearMatching(ADDR_FAMILY_IPV6);
             return list;
         },
         [](std::size_t i) { return i % 3 == 0; }},
        {"a copy of a list then emptied",
         [](CIPAddrList& list) {
             // The copy must keep its own entries and lookups after the original is cleared.
             CIPAddrList copy(list);
             list.clear();
             return copy;
         },
         [](std::size_t) { return true; }},
        {"assignment over a list that held others",
         [&firstHalf](CIPAddrList& list) {
             // The target's earlier entries, in reverse order with one removed, must leave no
             // trace in its index once the full list is assigned over it.
             CIPAddrList target = listOf(std::vector<CIPAddr>(firstHalf.rbegin(), firstHalf.rend()));
             target.RemoveAddress(firstHalf.back());
             target = list;
             // Clearing the source after the assignment must not affect the target.
             list.ClearMatching(ADDR_FAMILY_ANY);
             return target;
         },
         [](std::size_t) { return true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh list is built for each case, because change modifies its argument.
        CIPAddrList full = listOf(input);
        CIPAddrList list = c.change(full);
        std::vector<bool> kept;
        for (std::size_t i = 0; i < input.size(); ++i) kept.push_back(c.keeps(i));
        EXPECT_TRUE(holdsInOrder(list, input, kept));

        // Lookups agree with what is left, and what left can come back, at the end.
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < input.size(); ++i) {
            if (list.Contains(input[i]) != kept[i]) ++wrong;
            // A kept entry must be refused as a duplicate. A removed one must be accepted again
            // and appended.
            if (list.AddAddress(input[i]) != (kept[i] ? IPADDRLIST_ERROR_ALREADY_IN_LIST : 0)) ++wrong;
        }
        EXPECT_EQ(wrong, 0u);
        // The expected order is the survivors in input order, followed by the re-added entries in
        // input order.
        std::vector<CIPAddr> expected;
        for (std::size_t i = 0; i < input.size(); ++i)
            if (kept[i]) expected.push_back(input[i]);
        for (std::size_t i = 0; i < input.size(); ++i)
            if (!kept[i]) expected.push_back(input[i]);
        EXPECT_TRUE(holdsInOrder(list, expected, std::vector<bool>(expected.size(), true)));
        // After re-adding, the list equals the full input as a set, whatever its order.
        EXPECT_TRUE(list == listOf(input));
    }
}

TEST(CIPAddrList, ComparesAndDiffersLongLists)
{
    const std::vector<CIPAddr> input = manyAddresses(3000);
    // Copies input[from, to) into a new vector.
    const auto slice = [&input](std::size_t from, std::size_t to) {
        return std::vector<CIPAddr>(input.begin() + static_cast<std::ptrdiff_t>(from),
                                    input.begin() + static_cast<std::ptrdiff_t>(to));
    };
    const CIPAddrList forward = listOf(input);
    const CIPAddrList backward = listOf(std::vector<CIPAddr>(input.rbegin(), input.rend()));
    EXPECT_TRUE(forward == backward);
    // This list drops input[0] and adds an outside address, so it has 3000 entries like forward
    // but is neither equal to it nor contained in it.
    CIPAddrList oneOther = listOf(slice(1, input.size()));
    ASSERT_EQ(oneOther.AddAddress(Addr("192.0.2.1")), 0);
    EXPECT_FALSE(forward == oneOther);
    EXPECT_FALSE(forward.Contains(oneOther));
    EXPECT_TRUE(forward.Contains(listOf(slice(1000, 2000))));

    const CIPAddrList front = listOf(slice(0, 2000));
    const CIPAddrList back = listOf(slice(1000, 3000));
    CIPAddrList onlyInOther;
    CIPAddrList onlyInThis;
    // front holds inputs 0–1999 and back holds 1000–2999. onlyInOther gets back's 2000–2999 and
    // onlyInThis gets front's 0–999, each in input order.
    front.GetDifferences(back, onlyInOther, onlyInThis);
    EXPECT_TRUE(holdsInOrder(onlyInOther, slice(2000, 3000), std::vector<bool>(1000, true)));
    EXPECT_TRUE(holdsInOrder(onlyInThis, slice(0, 1000), std::vector<bool>(1000, true)));
}
