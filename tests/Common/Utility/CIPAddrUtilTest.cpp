// Tests of CIPAddrUtil: random addresses, masks, and conversions between addresses and networks.
// Mirrors vpn/Common/Utility/CIPAddrUtil.cpp.
// ctest label: net
#include "Utility/CIPAddrUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ReferenceTool.h"
#include "ResultCodes.h"
#include "TestSupport.h"
#include "Utility/CNetworkList.h"

TEST(CIPAddrUtil, RandomAddressesKeepThePrefixAndStayInRange)
{
    CIPAddr net;
    ASSERT_EQ(net.setIPAddress("10.0.0.0"), 0);
    // Fifty draws make an out-of-range byte likely to show up without slowing the test much.
    for (int i = 0; i < 50; ++i) {
        CIPAddr out;
        ASSERT_EQ(CIPAddrUtil::GenerateRandomAddress(net, 8, out), 0);
        const unsigned char* b = out.getAddressBytes();
        EXPECT_EQ(b[0], 10);
        for (int j = 1; j < 4; ++j) {
            // Every random byte must fall between 31 and 223 inclusive.
            EXPECT_GE(b[j], 31);
            EXPECT_LE(b[j], 223);
        }
    }
    CIPAddr net6;
    ASSERT_EQ(net6.setIPAddress("fd00:1234::"), 0);
    CIPAddr out6;
    // Prefix 32 on IPv6 keeps the first two 16-bit groups, fd00 and 1234, so bytes 0 to 3 are
    // fixed and groups 2 to 7 are random.
    ASSERT_EQ(CIPAddrUtil::GenerateRandomAddress(net6, 32, out6), 0);
    const unsigned char* b = out6.getAddressBytes();
    EXPECT_EQ(b[0], 0xFD);
    EXPECT_EQ(b[3], 0x34);
    for (int group = 2; group < 8; ++group) {
        // Rebuilds each group big-endian from its two bytes, e.g. bytes 0x12 and 0x34 give 0x1234,
        // before the range check.
        const unsigned int value = static_cast<unsigned int>(b[2 * group]) << 8 | b[2 * group + 1];
        EXPECT_GE(value, 0x1FFFu);
        EXPECT_LE(value, 0xDFFFu);
    }
    // Captures the log so the error calls below don't print into the test output.
    vxtest::ScopedLogCapture capture;
    CIPAddr out;
    // Lengths within the address width are still refused here with a bad-parameter code (20 for
    // IPv6, 12 for IPv4), while lengths wider than the address (40 over 32 bits, 144 over 128)
    // report an invalid address instead.
    EXPECT_EQ(CIPAddrUtil::GenerateRandomAddress(net6, 20, out), IPADDR_ERROR_BAD_PARAMETER);
    EXPECT_EQ(CIPAddrUtil::GenerateRandomAddress(net, 12, out), IPADDR_ERROR_BAD_PARAMETER);
    EXPECT_EQ(CIPAddrUtil::GenerateRandomAddress(net, 40, out), IPADDR_ERROR_INVALID_IP_ADDRESS);
    EXPECT_EQ(CIPAddrUtil::GenerateRandomAddress(net6, 144, out), IPADDR_ERROR_INVALID_IP_ADDRESS);
}

TEST(CIPAddrUtil, MasksAndRandomRange)
{
    CIPAddr mask;
    // ADDR_FAMILY_ANY yields an IPv4 mask: 20 bits are 8 + 8 + 4, so the third byte is 0xF0, which
    // is 240.
    ASSERT_EQ(CIPAddrUtil::ConvertPrefixLengthToMask(ADDR_FAMILY_ANY, 20, mask), 0);
    EXPECT_STREQ(mask.getIPAddrStr(), "255.255.240.0");
    ASSERT_EQ(CIPAddrUtil::ConvertPrefixLengthToMask(ADDR_FAMILY_IPV6, 20, mask), 0);
    // The same 20 bits as IPv6 fill one group and the top four bits of the next, giving F000.
    EXPECT_STREQ(mask.getIPAddrStr(), "FFFF:F000:0:0:0:0:0:0");
    unsigned short value = 7;
    // An empty range, low equal to high, is refused and the output is reset to 0 rather than left
    // at 7.
    EXPECT_EQ(CIPAddrUtil::randGenerate(5, 5, value), IPADDR_ERROR_BAD_PARAMETER);
    EXPECT_EQ(value, 0);
    for (int i = 0; i < 100; ++i) {
        // The high bound is exclusive, so only 10, 11 and 12 may come out.
        ASSERT_EQ(CIPAddrUtil::randGenerate(10, 13, value), 0);
        EXPECT_GE(value, 10);
        EXPECT_LT(value, 13);
    }
}

TEST(CIPAddrUtil, ParsesNetworkTexts)
{
    struct Case
    {
        const char* text;
        long rc;
        const char* address;
        unsigned prefix;
        bool ipv6;
    };
    // A text without a slash gets the full host prefix, 32 or 128, and /0 is accepted; 4294967304
    // is 2^32 + 8, so a reader that wrapped at 32 bits would wrongly accept it as /8.
    const Case cases[] = {
        {"10.1.0.0/16", 0, "10.1.0.0", 16, false},
        {"10.1.2.3", 0, "10.1.2.3", 32, false},
        {"2001:db8::/64", 0, "2001:DB8::", 64, true},
        {"fe80::1", 0, "FE80::1", 128, true},
        {"10.1.2.3/0", 0, "10.1.2.3", 0, false},
        {"10.1.2.3/33", IPADDR_ERROR_BAD_PARAMETER, "", 0, false},
        {"10.1.2.3/-1", IPADDR_ERROR_BAD_PARAMETER, "", 0, false},
        {"10.1.2.3/4294967304", IPADDR_ERROR_BAD_PARAMETER, "", 0, false},  // not 8 after a wrap
        {"2001:db8::/99999999999999999999", IPADDR_ERROR_BAD_PARAMETER, "", 0, false},
        {"2001:db8::/129", IPADDR_ERROR_BAD_PARAMETER, "", 0, false},
        {"1.2.3.4/8/9", IPADDR_ERROR_BAD_PARAMETER, "", 0, false},
        {"", IPADDR_ERROR_BAD_PARAMETER, "", 0, false},
        {"host.example/8", IPADDR_ERROR_INVALID_IP_ADDRESS, "", 0, false},
    };
    vxtest::ScopedLogCapture capture;
    for (const Case& c : cases) {
        NETWORK network;
        // The text is streamed with each failure so the failing case can be told apart.
        EXPECT_EQ(CIPAddrUtil::ConvertAddressToNetwork(c.text, network), c.rc) << c.text;
        // On a failure code the NETWORK contents are not checked.
        if (c.rc != 0) continue;
        EXPECT_STREQ(network.address.getIPAddrStr(), c.address) << c.text;
        EXPECT_EQ(network.mask.getPrefixLength(), c.prefix) << c.text;
        EXPECT_EQ(network.mask.isIPv6(), c.ipv6) << c.text;
    }
    NETWORK unused;
    // A null text is refused with a bad-parameter code; the cast picks the text overload over the
    // CIPAddr one.
    EXPECT_EQ(CIPAddrUtil::ConvertAddressToNetwork(static_cast<const char*>(nullptr), unused),
              IPADDR_ERROR_BAD_PARAMETER);
    // The text holds a raw escape byte; the log must show it as the four characters \x1B and must
    // not contain the byte itself.
    EXPECT_EQ(CIPAddrUtil::ConvertAddressToNetwork("host\x1b[2J/8", unused), IPADDR_ERROR_INVALID_IP_ADDRESS);
    EXPECT_TRUE(capture.Contains("host\\x1B[2J/8"));  // the text is logged escaped
    EXPECT_FALSE(capture.Contains("\x1b"));
}

// A network's prefix length is one or more decimal digits, as Python's ipaddress reads it:
// "/0x8" or "/" is never read as some other length (both were /0 before).
TEST(CIPAddrUtil, NetworkPrefixesAreReadAsPythonReadsThem)
{
    const std::vector<std::string> texts = {
        "1.2.3.4/8", "1.2.3.4/08", "1.2.3.4/0x8", "1.2.3.4/", "1.2.3.4/ 8", "1.2.3.4/+8", "1.2.3.4/8 ",
        "1.2.3.4/33", "fe80::1/64", "fe80::1/064", "fe80::1/6a", "fe80::1/", "fe80::1/-1",
    };
    // The embedded Python maps each text to its network's prefix length in decimal, or to "-" when
    // ipaddress raises ValueError, giving the expected answer for every text.
    const std::vector<std::string> reference = vxtest::PythonMap(R"(
import ipaddress
def f(data):
    try:
        return str(ipaddress.ip_interface(data.decode()).network.prefixlen).encode()
    except ValueError:
        return b'-'
)", texts);
    // One answer per text is needed, or the index-by-index comparison below would go out of step.
    ASSERT_EQ(reference.size(), texts.size());
    vxtest::ScopedLogCapture capture;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        NETWORK network;
        const long rc = CIPAddrUtil::ConvertAddressToNetwork(texts[i].c_str(), network);
        // Acceptance must agree with the reference; the prefix length is compared only when the
        // conversion succeeds.
        EXPECT_EQ(rc == 0, reference[i] != "-");
        if (rc == 0) {
            EXPECT_EQ(std::to_string(network.mask.getPrefixLength()), reference[i]);
        }
    }
}

TEST(CIPAddrUtil, ConvertsBetweenAddressesAndNetworks)
{
    long rc = 0;
    NETWORK network;
    // A plain address becomes a host network, so its mask has all 32 bits set.
    ASSERT_EQ(CIPAddrUtil::ConvertAddressToNetwork(CIPAddr(rc, "192.0.2.7"), network), 0);
    EXPECT_STREQ(network.mask.getIPAddrStr(), "255.255.255.255");
    ASSERT_EQ(CIPAddrUtil::ConvertAddressToNetwork(CIPAddr(rc, "2001:db8::7/48"), network), 0);
    EXPECT_EQ(network.mask.getPrefixLength(), 48u);
    // The address keeps its host bits: ::7 is not cleared by the /48 mask on this path.
    EXPECT_STREQ(network.address.getIPAddrStr(), "2001:DB8:0:0:0:0:0:7");

    CIPAddr out;
    ASSERT_EQ(CIPAddrUtil::ConvertAddressToNetwork("10.1.2.3/16", network), 0);
    ASSERT_EQ(CIPAddrUtil::ConvertNetworkToAddress(network, out), 0);
    EXPECT_STREQ(out.getIPAddrStr(), "10.1.0.0");
    ASSERT_EQ(CIPAddrUtil::ConvertAddressToNetwork("2001:db8::5/64", network), 0);
    ASSERT_EQ(CIPAddrUtil::ConvertNetworkToAddress(network, out), 0);
    EXPECT_EQ(out.getIPv6PrefixLength(), 64u);
    // An address that carries a prefix text of its own still converts.
    network.address = CIPAddr(rc, "2001:db8::5/80");
    ASSERT_EQ(CIPAddrUtil::ConvertNetworkToAddress(network, out), 0);
    // The prefix comes from the network's mask, 64, not from the /80 the address carries.
    EXPECT_EQ(out.getIPv6PrefixLength(), 64u);
    network.mask = CIPAddr(rc, "255.0.0.0");
    // An IPv4 mask over an IPv6 address is refused, and the output is reset to the all-zero IPv4
    // address.
    EXPECT_EQ(CIPAddrUtil::ConvertNetworkToAddress(network, out), IPADDR_ERROR_BAD_PARAMETER);
    EXPECT_STREQ(out.getIPAddrStr(), "0.0.0.0");
}
