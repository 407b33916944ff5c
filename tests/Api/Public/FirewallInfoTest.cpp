// Tests of FirewallInfo: the words, port ranges and destination of a rule and its line of the
// statistics text.
// ctest label: agent
#include "Public/FirewallInfo.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

FirewallInfo Rule(std::uint32_t interfaceType, std::uint32_t permission, std::uint32_t protocol)
{
    return FirewallInfo(static_cast<FW_Interface>(interfaceType), static_cast<FW_Permission>(permission),
                        static_cast<FW_Protocol>(protocol), 0, 0, 0, 0, "10.0.0.0", 8);
}

}  // namespace

TEST(FirewallInfo, WordsOfEachValueMisspelledUnknownsIncluded)
{
    // Each row holds one number and the word each of the three lookups gives for it; the spellings
    // are what the class returns, and the table is compared against them as they are.
    struct Case
    {
        std::uint32_t value;
        const char* interfaceWord;
        const char* permissionWord;
        const char* protocolWord;
    } cases[] = {
        {0, "Uknown", "Uknown", "UKNOWN"}, {1, "Public", "Allow", "TCP"},   {2, "Private", "Deny", "UDP"},
        {3, "Uknown", "Uknown", "ICMP"},   {4, "Uknown", "Uknown", "ANY"}, {5, "Uknown", "Uknown", "UKNOWN"},
        {0xFFFFFFFF, "Uknown", "Uknown", "UKNOWN"},
    };
    // The same number goes into all three fields. Interface and permission know only 1 and 2, and
    // protocol knows 1 to 4, so 0, 5 and 0xFFFFFFFF fall to the unknown words in every table.
    for (const Case& c : cases) {
        const FirewallInfo rule = Rule(c.value, c.value, c.value);
        EXPECT_EQ(rule.getInterface(), c.interfaceWord) << c.value;
        EXPECT_EQ(rule.getPermission(), c.permissionWord) << c.value;
        EXPECT_EQ(rule.getProtocol(), c.protocolWord) << c.value;
    }
}

TEST(FirewallInfo, PortRangesAndDestination)
{
    struct Case
    {
        unsigned short first, last;
        const char* expected;
    } cases[] = {{443, 443, "443"}, {1, 65535, "1-65535"}, {0, 0, "0"}, {65535, 65535, "65535"}, {80, 79, "80-79"}};
    for (const Case& c : cases) {
        // The source range is given as first..last and the destination range reversed, as
        // last..first. The destination text is therefore the reverse unless the two are equal:
        // 80..79 prints "80-79" and 79..80 prints "79-80", unswapped.
        const FirewallInfo rule(FW_INTERFACE_PUBLIC, FW_PERMISSION_ALLOW, FW_PROTOCOL_TCP, c.first, c.last, c.last,
                                c.first, "10.0.0.0", 8);
        EXPECT_EQ(rule.getSrcPortRange(), c.expected);
        EXPECT_EQ(rule.getDstPortRange(), c.first == c.last ? c.expected : std::to_string(c.last) + "-" +
                                                                                std::to_string(c.first));
    }
    const auto destination = [](unsigned int prefix) {
        // Only the prefix varies, and it is appended after a slash to the address text as given,
        // with no check against the address family or the 128 bits of IPv6.
        return FirewallInfo(FW_INTERFACE_PUBLIC, FW_PERMISSION_ALLOW, FW_PROTOCOL_TCP, 0, 0, 0, 0, "fd00::", prefix)
            .getDstAddr();
    };
    EXPECT_EQ(destination(64), "fd00::/64");
    EXPECT_EQ(destination(0), "fd00::/0");
    // The suffix keeps to its seven characters whatever the agent sent.
    EXPECT_EQ(destination(4294967295U), "fd00::/429496");
}

TEST(FirewallInfo, LineEndsInABlankAndCopiesAlike)
{
    // The expected line is built from the fields in this order: interface, permission, protocol,
    // source range, destination address/prefix, destination range. Each is followed by one blank,
    // hence the trailing one.
    const FirewallInfo rule(FW_INTERFACE_PRIVATE, FW_PERMISSION_ALLOW, FW_PROTOCOL_TCP, 0, 65535, 443, 443,
                            "192.168.1.0", 24);
    std::ostringstream out;
    out << rule;
    EXPECT_EQ(out.str(), "Private Allow TCP 0-65535 192.168.1.0/24 443 ");
    std::ostringstream copied;
    // Printing a copy must give the same line, so the copy constructor keeps every field the line
    // shows.
    copied << FirewallInfo(rule);
    EXPECT_EQ(copied.str(), out.str());
}
