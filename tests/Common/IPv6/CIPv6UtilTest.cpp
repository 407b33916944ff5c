// Tests of CIPv6Util's in6_addr helpers and capability answers.
// ctest label: net
#include "IPv6/CIPv6Util.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "IPC/CSocketSupport.h"

namespace {

// A parse failure is reported together with the offending text, so a mistyped literal is not
// mistaken for a fault in the helper under test.
in6_addr v6(const char* text)
{
    in6_addr a{};
    EXPECT_EQ(inet_pton(AF_INET6, text, &a), 1) << text;
    return a;
}

}  // namespace

TEST(CIPv6Util, RawAddressHelpers)
{
    // Two spellings of the same address compare equal, so the comparison works on the parsed
    // bytes, not on the text.
    EXPECT_TRUE(CIPv6Util::IPv6SameAddress(v6("2001:db8::1"), v6("2001:db8:0::1")));
    EXPECT_FALSE(CIPv6Util::IPv6SameAddress(v6("2001:db8::1"), v6("2001:db8::2")));
    // The AND works group by group: 2001&ffff=2001, 0db8&ffff=0db8, and the last group
    // ffff&ff00=ff00, which gives 2001:db8::ff00.
    EXPECT_TRUE(CIPv6Util::IPv6SameAddress(CIPv6Util::IPv6AndAddress(v6("2001:db8::ffff"), v6("ffff:ffff::ff00")),
                                           v6("2001:db8::ff00")));
    EXPECT_TRUE(CIPv6Util::IPv6IsDefaultAddress(v6("::")));
    EXPECT_FALSE(CIPv6Util::IPv6IsDefaultAddress(v6("::1")));
    // The solicited-node address is ff02::1:ff followed by the low 24 bits of the address. For
    // ...:12:3456 those bits are 12 and 3456, giving ff02::1:ff12:3456.
    EXPECT_TRUE(CIPv6Util::IPv6SameAddress(CIPv6Util::IPv6DeriveSolicitedNodeAddress(v6("2001:db8::12:3456")),
                                           v6("ff02::1:ff12:3456")));
}

TEST(CIPv6Util, CapabilityFollowsTheSocketSupport)
{
    // ipv6Enabled returns 0 when IPv6 is usable, and each of the four capability answers is
    // expected to match that one flag.
    const bool enabled = CSocketSupport::ipv6Enabled() == 0;
    EXPECT_EQ(CIPv6Util::IsIPv6FullCapabilitySupported(), enabled);
    EXPECT_EQ(CIPv6Util::IsIPv6VpnConnectionSupported(), enabled);
    EXPECT_EQ(CIPv6Util::IsIPv6SplitTunnelingSupported(), enabled);
    EXPECT_EQ(CIPv6Util::IsIPv6ClientDnsServerSupported(), enabled);
}
