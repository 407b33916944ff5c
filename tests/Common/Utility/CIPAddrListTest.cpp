// Tests of CIPAddrList: duplicates, family filters, comparisons and differences.
// ctest label: net
#include "Utility/CIPAddrList.h"

#include <gtest/gtest.h>

#include "NetTestUtil.h"
#include "ResultCodes.h"

namespace {

using vxtest::Addr;

CIPAddrList listOf(std::initializer_list<const char*> texts)
{
    CIPAddrList list;
    for (const char* text : texts) EXPECT_EQ(list.AddAddress(Addr(text)), 0) << text;
    return list;
}

}  // namespace

TEST(CIPAddrList, RefusesDuplicatesByAddressEquality)
{
    CIPAddrList list = listOf({"10.0.0.1", "2001:db8::1", "10.0.0.2"});
    EXPECT_EQ(list.AddAddress(Addr("10.0.0.1")), IPADDRLIST_ERROR_ALREADY_IN_LIST);
    // IPv6 equality includes the prefix length, so the same bytes with another prefix are new.
    EXPECT_EQ(list.AddAddress(Addr("2001:db8::1/64")), 0);
    EXPECT_EQ(list.size(), 4u);
    EXPECT_EQ(list.GetAddrListString(), "10.0.0.1, 2001:DB8::1, 10.0.0.2, 2001:DB8::1/64");
    EXPECT_TRUE(list.Contains(Addr("10.0.0.2")));
    EXPECT_FALSE(list.Contains(Addr("10.0.0.3")));
}

TEST(CIPAddrList, FamilyFiltersAndRemoval)
{
    CIPAddrList list = listOf({"10.0.0.1", "2001:db8::1", "10.0.0.2", "fe80::1"});
    EXPECT_EQ(list.CountMatching(ADDR_FAMILY_ANY), 4u);
    EXPECT_EQ(list.CountMatching(ADDR_FAMILY_IPV4), 2u);
    EXPECT_EQ(list.CountMatching(ADDR_FAMILY_IPV6), 2u);
    EXPECT_EQ(list.CountMatching(ADDR_FAMILY_NONE), 0u);

    CIPAddrList copy = list;
    copy.ClearMatching(ADDR_FAMILY_NONE);
    EXPECT_EQ(copy.size(), 4u);
    copy.ClearMatching(ADDR_FAMILY_IPV6);
    EXPECT_EQ(copy.GetAddrListString(), "10.0.0.1, 10.0.0.2");
    copy.ClearMatching(ADDR_FAMILY_ANY);
    EXPECT_TRUE(copy.empty());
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
    EXPECT_TRUE(ab == ba);
    EXPECT_FALSE(ab == bc);
    EXPECT_TRUE(ab.Contains(CIPAddrList()));
    EXPECT_FALSE(ab.Contains(bc));

    CIPAddrList onlyInOther;
    CIPAddrList onlyInThis = listOf({"192.0.2.9"});
    ab.GetDifferences(bc, onlyInOther, onlyInThis);
    EXPECT_EQ(onlyInOther.GetAddrListString(), "10.0.0.3");
    EXPECT_EQ(onlyInThis.GetAddrListString(), "10.0.0.1");

    CIPAddrList self = ab;
    const CIPAddrList& alias = self;
    self = alias;
    EXPECT_TRUE(self == ab);
}
