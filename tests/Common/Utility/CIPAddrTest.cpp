// Tests of CIPAddr: parsing and printing (also against inet_pton/inet_ntop), comparison, masks,
// classification and the IPv6 scope helpers. Mirrors vpn/Common/Utility/CIPAddr.cpp.
// ctest label: net
#include "Utility/CIPAddr.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "NetTestUtil.h"
#include "ReferenceTool.h"
#include "ResultCodes.h"
#include "TestSupport.h"
#include "Utility/CAddressText.h"

namespace {

using vxtest::Addr;

std::string bytesOf(const CIPAddr& address)
{
    // Returns the raw address bytes, 16 for IPv6 and 4 otherwise, in a string so that EXPECT_EQ
    // can compare and print them.
    return std::string(reinterpret_cast<const char*>(address.getAddressBytes()), address.isIPv6() ? 16 : 4);
}

}  // namespace

// Every text the syntax rules accept or refuse, parsed both by CIPAddr and by the C library.
// Where the two differ on purpose, the row says why.
TEST(CIPAddr, ParsesLikeInetPtonExceptWhereDeliberate)
{
    // SAME means both parsers accept with the same bytes, or both refuse. OURS_ONLY means only
    // CIPAddr accepts, and PTON_ONLY means only inet_pton does.
    enum Expect { SAME, OURS_ONLY, PTON_ONLY };
    struct Case
    {
        const char* text;
        bool ipv6;
        Expect expect;
    };
    const Case cases[] = {
        {"10.1.1.1", false, SAME},
        {"0.0.0.0", false, SAME},
        {"255.255.255.255", false, SAME},
        {"1.2.3.256", false, SAME},
        {"1.2.3", false, SAME},
        {"1.2.3.4.5", false, SAME},
        {"1.2.3.4/24", false, SAME},
        {"300.1.1.1", false, SAME},
        {"a.b.c.d", false, SAME},
        {"0x7f.0.0.1", false, SAME},
        {"1.2.3.-4", false, SAME},
        {"192.0.2.1:443", false, SAME},  // host and port passes the syntax check, never as an address
        {"01.2.3.4", false, OURS_ONLY},  // leading zeros read as decimal; inet_pton refuses them
        {"010.1.1.1", false, OURS_ONLY},
        {"1.2.3.4 ", false, OURS_ONLY},  // trailing white space is allowed by the syntax rules
        {"::", true, SAME},
        {"::1", true, SAME},
        {"fe80::1", true, SAME},
        {"2001:DB8::1", true, SAME},
        {"1:2:3:4:5:6:7:8", true, SAME},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true, SAME},
        {":::1", true, SAME},
        {"1::2::3", true, SAME},
        {"1:2:3:4:5:6:7", true, SAME},
        {"1:2:3:4:5:6:7:8:", true, SAME},
        {"12345::1", true, SAME},
        {":1::2", true, SAME},
        {"fe80::1%eth0", true, SAME},
        {"::ffff:1.2.3.4", true, PTON_ONLY},     // embedded IPv4 form is refused by the syntax rules
        {"1:2:3:4:5:6:7::", true, PTON_ONLY},    // eight colons
        {"::2:3:4:5:6:7:8", true, PTON_ONLY},    // a double colon standing for one group
        {"fe80::1/64", true, OURS_ONLY},         // prefix suffix
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff/64", true, OURS_ONLY},
        {"fe80::/", true, SAME},                 // a prefix is one or more decimal digits
        {"fe80::1/6a", true, SAME},
    };
    for (const Case& c : cases) {
        unsigned char reference[16] = {};
        // The row's ipv6 flag picks the family for inet_pton, which returns 1 on success.
        const bool ptonOk = ::inet_pton(c.ipv6 ? AF_INET6 : AF_INET, c.text, reference) == 1;
        long rc = 0;
        // The constructor reports through rc, where 0 means the text was accepted.
        CIPAddr address(rc, c.text);
        const bool oursOk = rc == 0;
        switch (c.expect) {
        case SAME:
            EXPECT_EQ(oursOk, ptonOk) << c.text;
            // Bytes are compared only when both parsers accepted the text.
            if (oursOk && ptonOk) {
                EXPECT_EQ(address.isIPv6(), c.ipv6) << c.text;
                EXPECT_EQ(std::memcmp(address.getAddressBytes(), reference, c.ipv6 ? 16 : 4), 0) << c.text;
            }
            break;
        case OURS_ONLY:
            EXPECT_TRUE(oursOk && !ptonOk) << c.text;
            break;
        case PTON_ONLY:
            EXPECT_TRUE(!oursOk && ptonOk) << c.text;
            break;
        }
        if (!oursOk) {
            EXPECT_STREQ(address.getIPAddrStr(), "0.0.0.0") << c.text;
            EXPECT_FALSE(address.isIPv6()) << c.text;
            EXPECT_EQ(address.getIPv6PrefixLength(), 128u) << c.text;
        }
    }
}

TEST(CIPAddr, DecimalLeadingZerosAndHostPortFailTheRightWay)
{
    EXPECT_EQ(bytesOf(Addr("010.1.1.1")), std::string("\x0A\x01\x01\x01", 4));  // never 8.1.1.1
    // Each text must fail with the invalid-address code, not some other code, and must not leave
    // an all-ones address.
    for (const char* text : {"192.0.2.1:443", "1. 2.3.4", "1.2.3.4/24", "nonsense"}) {
        long rc = 0;
        CIPAddr address(rc, text);
        EXPECT_EQ(rc, IPADDR_ERROR_INVALID_IP_ADDRESS) << text;
        EXPECT_FALSE(address.isOnes()) << text;  // never 255.255.255.255
    }
    long rc = 0;
    // The cast selects the text constructor. A null pointer is a bad parameter, not an invalid
    // address, and so is an empty string given to setIPAddress.
    CIPAddr address(rc, static_cast<const char*>(nullptr));
    EXPECT_EQ(rc, IPADDR_ERROR_BAD_PARAMETER);
    EXPECT_EQ(address.setIPAddress(""), IPADDR_ERROR_BAD_PARAMETER);
}

TEST(CIPAddr, PrintedFormsParseBackToTheSameBytesAsInetNtop)
{
    const char* texts[] = {"::", "::1", "fe80::211:22ff:fe33:4455", "2001:db8:0:0:1:0:0:1", "ffff::ffff",
                           "10.0.0.255", "255.255.255.255", "0.0.0.0"};
    for (const char* text : texts) {
        CIPAddr address = Addr(text);
        long rc = -1;
        // Building from raw bytes alone means the printed form comes only from the bytes and not
        // from the text that was parsed.
        CIPAddr fromBytes(rc, address.getAddressBytes(), address.isIPv6() ? 16u : 4u);
        ASSERT_EQ(rc, 0);
        const std::string printed = fromBytes.getIPAddrStr();
        unsigned char back[16] = {};
        // The printed text must be readable by inet_pton and give back the original bytes.
        ASSERT_EQ(::inet_pton(address.isIPv6() ? AF_INET6 : AF_INET, printed.c_str(), back), 1) << printed;
        EXPECT_EQ(std::memcmp(back, address.getAddressBytes(), address.isIPv6() ? 16 : 4), 0) << printed;
        char reference[INET6_ADDRSTRLEN];
        ASSERT_NE(::inet_ntop(address.isIPv6() ? AF_INET6 : AF_INET, address.getAddressBytes(), reference,
                              sizeof(reference)), nullptr);
        // The reverse direction also holds: inet_ntop's text, read by this class, gives the same
        // bytes.
        EXPECT_EQ(bytesOf(Addr(reference)), bytesOf(address)) << reference;
    }
}

// The text an address gives back is the canonical text of what was parsed, never the text as
// typed: what the resolver or any other reader makes of it must be this very address. Where
// Python's ipaddress accepts the text, the form is its canonical one (in upper case).
TEST(CIPAddr, TextFormIsTheCanonicalTextOfTheParsedAddress)
{
    const std::vector<std::string> texts = {
        "010.1.1.1",
        "1.2.3.4 ",
        "192.0.2.1",
        "FE80:0000:0000:0000:0000:0000:0000:0001",
        "fe80::1/064",
        "fe80::1/0",
        "2001:db8:0:0:1:0:0:1",   // of two equal runs of zeros the first is shortened
        "0:0:1:0:0:1:0:0",
        "1:0:0:0:0:0:0:0",
        "0:0:0:0:0:0:0:0",
        "1:2:3:4:5:6:7:0",        // one zero group is never shortened
        "abcd:ef01:2345:6789:abcd:ef01:2345:6789",
        "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff/64",
        "fe80::1/",
        "fe80::1/6a",
        "fe80::1/+64",
        "fe80::1/129",
    };
    // For each text, the script returns Python's canonical form in upper case, with the prefix
    // length when the text contains '/', or '-' when Python raises ValueError.
    const std::vector<std::string> reference = vxtest::PythonMap(R"(
import ipaddress
def f(data):
    text = data.decode()
    try:
        if '/' in text:
            return ipaddress.ip_interface(text).with_prefixlen.upper().encode()
        return str(ipaddress.ip_address(text)).upper().encode()
    except ValueError:
        return b'-'
)", texts);
    ASSERT_EQ(reference.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        long rc = 0;
        CIPAddr address(rc, texts[i].c_str());
        // Accepted here though Python refuses them: leading zeros read as decimal, and trailing
        // white space, which the syntax rules allow.
        const bool acceptedHereOnly = texts[i] == "010.1.1.1" || texts[i] == "1.2.3.4 ";
        // A text that Python refuses, other than the two accepted here only, must be refused here
        // too.
        if (reference[i] == "-" && !acceptedHereOnly) {
            EXPECT_NE(rc, 0);
            continue;
        }
        ASSERT_EQ(rc, 0);
        const std::string text = address.getIPAddrStr();
        // The two texts accepted here only have no reference form, so only the round trip below
        // checks them.
        if (reference[i] != "-") {
            EXPECT_EQ(text, reference[i]);
        }
        // Read back by inet_pton, without the prefix, it is the same address.
        unsigned char back[16] = {};
        // When the text has no '/', find returns npos and substr keeps the whole text.
        const std::string bare = text.substr(0, text.find('/'));
        ASSERT_EQ(::inet_pton(address.isIPv6() ? AF_INET6 : AF_INET, bare.c_str(), back), 1) << text;
        EXPECT_EQ(std::memcmp(back, address.getAddressBytes(), address.isIPv6() ? 16 : 4), 0) << text;
        // The printed text, prefix included, must parse back to the same bytes.
        EXPECT_EQ(bytesOf(Addr(text.c_str())), bytesOf(address)) << text;
    }
    // An address whose usual printed form embeds IPv4 still prints in a form this class reads.
    EXPECT_STREQ(Addr("::ffff:102:304").getIPAddrStr(), "::FFFF:102:304");
}

TEST(CIPAddr, TextFormAndPrefixLength)
{
    CIPAddr withPrefix = Addr("fe80::1/64");
    EXPECT_STREQ(withPrefix.getIPAddrStr(), "FE80::1/64");
    EXPECT_EQ(withPrefix.getIPv6PrefixLength(), 64u);
    long rc = -1;
    // Building from bytes carries over only the 16 address bytes, not the parsed prefix length.
    CIPAddr fromBytes(rc, withPrefix.getAddressBytes(), 16);
    EXPECT_STREQ(fromBytes.getIPAddrStr(), "FE80:0:0:0:0:0:0:1");
    // A prefix length of 0 is accepted, and a length above 128 is refused with the default address
    // left in place.
    EXPECT_EQ(Addr("fe80::/0").getIPv6PrefixLength(), 0u);
    CIPAddr tooLong(rc, "2001:db8::1/129");
    EXPECT_EQ(rc, IPADDR_ERROR_INVALID_IP_ADDRESS);
    EXPECT_STREQ(tooLong.getIPAddrStr(), "0.0.0.0");
    CIPAddr unset;
    EXPECT_STREQ(unset.getIPAddrStr(), "0.0.0.0");
    // The syntax check accepts the 39-character full form with or without /128, and refuses a
    // four-digit prefix, a trailing colon and a five-digit group.
    EXPECT_FALSE(CIPAddr::IsIPv6Address("0000:0000:0000:0000:0000:0000:0000:0000/1281"));
    EXPECT_TRUE(CIPAddr::IsIPv6Address("0000:0000:0000:0000:0000:0000:0000:0000"));  // 39 characters
    EXPECT_TRUE(CIPAddr::IsIPv6Address("0000:0000:0000:0000:0000:0000:0000:0000/128"));
    EXPECT_FALSE(CIPAddr::IsIPv6Address("0000:0000:0000:0000:0000:0000:0000:0000:"));
    EXPECT_FALSE(CIPAddr::IsIPv6Address("00000:0000:0000:0000:0000:0000:0000:000/64"));
}

TEST(CIPAddr, ComparisonIgnoresPrefixOnlyForIPv4)
{
    // For IPv6 the prefix length takes part in equality and in the hash. For IPv4 a prefix length
    // set on the address is ignored by both.
    CIPAddr a = Addr("2001:db8::1/64");
    CIPAddr b = Addr("2001:db8::1");
    EXPECT_NE(a, b);
    CIPAddr c = Addr("10.0.0.1");
    CIPAddr d = Addr("10.0.0.1");
    d.setIPv6PrefixLength(12);
    EXPECT_EQ(c, d);
    EXPECT_TRUE(Addr("::") == 0u);
    EXPECT_TRUE(Addr("0.0.0.0") == 0u);
    // In these cases the IPv4 address orders before the IPv6 one, and IPv4 addresses order by
    // value.
    EXPECT_TRUE(c < a);
    EXPECT_TRUE(a > c);
    EXPECT_TRUE(Addr("10.0.0.1") < Addr("10.0.0.2"));
    EXPECT_EQ(c.GetHashCode(), d.GetHashCode());
    EXPECT_NE(a.GetHashCode(), b.GetHashCode());
    CIPAddr masked = Addr("10.1.2.3");
    masked &= Addr("255.255.0.0");
    EXPECT_STREQ(masked.getIPAddrStr(), "10.1.0.0");
}

TEST(CIPAddr, MasksAndPrefixLengths)
{
    EXPECT_EQ(Addr("255.255.240.0").getPrefixLength(), 20u);
    EXPECT_EQ(Addr("255.0.255.0").getPrefixLength(), 8u);
    // A mask's prefix ends at its first gap, for IPv6 as for IPv4.
    EXPECT_EQ(Addr("ffff:0:ffff::").getPrefixLength(), 16u);
    // ffff:fff0 gives 16 + 12 = 28 bits, and the ff00 after the gap is ignored.
    EXPECT_EQ(Addr("ffff:fff0:ff00::").getPrefixLength(), 28u);
    EXPECT_EQ(Addr("ffff:ffff:ffff:ffff::").getPrefixLength(), 64u);
    // A mask whose first bit is zero has a prefix length of 0.
    EXPECT_EQ(Addr("7fff:ffff::").getPrefixLength(), 0u);
    EXPECT_EQ(Addr("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff").getPrefixLength(), 128u);
    // Length 0 gives all zeros and 127 ends in the byte 0xFE. A length above 128, such as 200,
    // gives all ones.
    const in6_addr zero = CIPAddr::ConvertPrefixLengthToIPv6Mask(0);
    const in6_addr p127 = CIPAddr::ConvertPrefixLengthToIPv6Mask(127);
    const in6_addr p200 = CIPAddr::ConvertPrefixLengthToIPv6Mask(200);
    EXPECT_EQ(std::memcmp(&zero, CIPAddr::sm_zeroAddr, 16), 0);
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(&p127)[15], 0xFE);
    EXPECT_EQ(std::memcmp(&p200, CIPAddr::sm_onesAddr, 16), 0);
    EXPECT_EQ(CIPAddr::ConvertPrefixLengthToIPv4Mask(0), 0u);
    // The IPv4 masks are in network byte order, so 24 becomes htonl(0xFFFFFF00).
    EXPECT_EQ(CIPAddr::ConvertPrefixLengthToIPv4Mask(24), htonl(0xFFFFFF00u));
    EXPECT_EQ(CIPAddr::ConvertIPv4MaskToPrefixLength(htonl(0xFFFFFFFFu)), 32u);
}

TEST(CIPAddr, SanitizesNetworkAndBroadcastAddresses)
{
    struct Case
    {
        const char* address;
        const char* mask;
        const char* expected;
    };
    // With a /24 mask, the all-zero and all-one host parts both become host .1 and other hosts
    // stay as they are. A /32 mask has no host bits, so .0 is kept.
    const Case cases[] = {
        {"10.1.2.0", "255.255.255.0", "10.1.2.1"},
        {"10.1.2.255", "255.255.255.0", "10.1.2.1"},
        {"10.1.2.7", "255.255.255.0", "10.1.2.7"},
        {"10.1.2.0", "255.255.255.255", "10.1.2.0"},
    };
    for (const Case& c : cases) {
        CIPAddr address = Addr(c.address);
        EXPECT_EQ(address.SanitizeInterfaceAddress(Addr(c.mask)), 0);
        EXPECT_STREQ(address.getIPAddrStr(), c.expected) << c.address;
    }
    CIPAddr v4 = Addr("10.0.0.0");
    // An IPv6 mask for an IPv4 address is refused as a bad parameter.
    EXPECT_EQ(v4.SanitizeInterfaceAddress(Addr("ffff::")), IPADDR_ERROR_BAD_PARAMETER);
}

TEST(CIPAddr, ClassifiesByScope)
{
    EXPECT_TRUE(Addr("224.0.0.1").IsMulticastAddress());
    EXPECT_TRUE(Addr("ff02::1").IsMulticastAddress());
    EXPECT_TRUE(Addr("169.254.1.1").IsLinkLocalAddress());
    // febf::1 still counts as link-local, since fe80::/10 runs up to febf.
    EXPECT_TRUE(Addr("febf::1").IsLinkLocalAddress());
    EXPECT_TRUE(Addr("fec0::1").IsIPv6SiteLocalAddress());
    EXPECT_TRUE(Addr("fd00::1").IsIPv6UniqueLocalAddress());
    EXPECT_TRUE(Addr("2001:db8::1").IsIPv6GlobalAddress());
    EXPECT_FALSE(Addr("::1").IsIPv6GlobalAddress());
    EXPECT_TRUE(Addr("127.1.2.3").IsLoopbackAddress());
    EXPECT_TRUE(Addr("::1").IsLoopbackAddress());
    EXPECT_TRUE(Addr("FE80::1").IsLoopbackAddress());
    EXPECT_FALSE(Addr("::1/64").IsLoopbackAddress());
    CIPAddr embedded;
    // The ISATAP form puts 0000:5efe before the IPv4 bytes. The embedded address is returned
    // through the argument and printed as IPv4.
    EXPECT_TRUE(Addr("fe80::5efe:c000:201").Is6in4IsatapAddress(embedded));
    EXPECT_STREQ(embedded.getIPAddrStr(), "192.0.2.1");
    EXPECT_TRUE(Addr("2001:0:1::1").Is6in4TunnelingAddress());
    EXPECT_TRUE(Addr("2002:c000:201::c000:201").Is6in4TunnelingAddress());
    // A 2002: address counts only in the first form, where the low 32 bits repeat the 32 bits
    // after the prefix; the same prefix with ::1 does not.
    EXPECT_FALSE(Addr("2002:c000:201::1").Is6in4TunnelingAddress());
    EXPECT_TRUE(Addr("2001:db8::1").HasSameScope(Addr("2001:db8::2")));
    EXPECT_FALSE(Addr("2001:db8::1").HasSameScope(Addr("fe80::2")));
    // Addresses of different families never have the same scope.
    EXPECT_FALSE(Addr("10.0.0.1").HasSameScope(Addr("2001:db8::2")));
}

TEST(CIPAddr, KameScopeAndMacAddress)
{
    CIPAddr address = Addr("fe80::1");
    // Mangling writes the scope id into the second 16-bit group, so fe80::1 with scope 4 has the
    // bytes of fe80:4::1, and Fix clears that group again.
    EXPECT_EQ(address.MakeKameMangledAddress(4), 0);
    EXPECT_EQ(bytesOf(address), bytesOf(Addr("fe80:4::1")));
    EXPECT_TRUE(address.IsKameMangledAddress());
    EXPECT_EQ(address.FixKameMangledAddress(), 0);
    EXPECT_EQ(bytesOf(address), bytesOf(Addr("fe80::1")));
    CIPAddr global = Addr("2001:db8::1");
    // A global address is left unchanged by mangling, and mangling keeps the prefix length.
    EXPECT_EQ(global.MakeKameMangledAddress(4), 0);
    EXPECT_EQ(bytesOf(global), bytesOf(Addr("2001:db8::1")));
    CIPAddr withPrefix = Addr("fe80::1/64");
    EXPECT_EQ(withPrefix.MakeKameMangledAddress(2), 0);
    EXPECT_EQ(withPrefix.getIPv6PrefixLength(), 64u);
    CIPAddr v4 = Addr("10.0.0.1");
    in6_addr any{};
    // An IPv4 address refuses an IPv6 update with the unexpected-state code.
    EXPECT_EQ(v4.updateIPv6Address(any), IPADDR_ERROR_UNEXPECTED);
    std::string mac;
    // The interface id carries ff:fe in its middle. Taking those bytes out and flipping the 0x02
    // bit of the first byte gives 00:11:22:33:44:55.
    EXPECT_EQ(Addr("fe80::211:22ff:fe33:4455").ExtractMacAddress(mac), 0);
    EXPECT_EQ(mac, "00:11:22:33:44:55");
    // Without that pattern, extraction fails and leaves mac empty.
    EXPECT_EQ(Addr("fe80::1").ExtractMacAddress(mac), IPADDR_ERROR_UNEXPECTED);
    EXPECT_EQ(mac, "");
}

TEST(CIPAddr, SocketAddressesBothWays)
{
    sockaddr_storage storage;
    // The returned length matches the family's sockaddr struct, and the port field holds 443.
    EXPECT_EQ(Addr("2001:db8::1").getSocketStorageAddr(storage), sizeof(sockaddr_in6));
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    EXPECT_EQ(in6->sin6_family, AF_INET6);
    EXPECT_EQ(ntohs(in6->sin6_port), 443);
    long rc = -1;
    // Reading the filled storage back gives the same address bytes.
    CIPAddr back(rc, *reinterpret_cast<const sockaddr*>(&storage));
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(bytesOf(back), bytesOf(Addr("2001:db8::1")));
    EXPECT_EQ(Addr("10.2.3.4").getSocketStorageAddr(storage), sizeof(sockaddr_in));
    CIPAddr v4(rc, *reinterpret_cast<const sockaddr*>(&storage));
    EXPECT_STREQ(v4.getIPAddrStr(), "10.2.3.4");
    sockaddr other{};
    other.sa_family = AF_UNIX;
    CIPAddr kept = Addr("10.0.0.9");
    // A socket address of any other family is refused, and the previous address is kept.
    EXPECT_EQ(kept.setIPAddress(other), IPADDR_ERROR_BAD_PARAMETER);
    EXPECT_STREQ(kept.getIPAddrStr(), "10.0.0.9");
    // A byte length of 6, neither 4 nor 16, is refused as an invalid address.
    CIPAddr badLength(rc, "abcdef", 6);
    EXPECT_EQ(rc, IPADDR_ERROR_INVALID_IP_ADDRESS);
}

TEST(CAddressText, ConvertsStrictDecimalAndIPv6)
{
    in_addr v4{};
    EXPECT_EQ(CAddressText::ToIPv4("8.8.4.4", v4), 0);
    // For plain dotted decimal, the result equals what inet_addr gives.
    EXPECT_EQ(v4.s_addr, ::inet_addr("8.8.4.4"));
    in_addr untouched{};
    untouched.s_addr = 7;
    // Partial, dotted-suffix, hex, host:port, out-of-range, empty and space-led texts are all
    // refused, and the output is left untouched on failure.
    for (const char* text : {"1.2.3", "1.2.3.4.", "0x1.2.3.4", "1.2.3.4:80", "256.1.1.1", "", " 1.2.3.4"})
        EXPECT_EQ(CAddressText::ToIPv4(text, untouched), SOCKETSUPPORT_ERROR_STRING_TO_ADDRESS) << text;
    EXPECT_EQ(untouched.s_addr, 7u);
    // A null text is a bad parameter rather than a conversion failure.
    EXPECT_EQ(CAddressText::ToIPv4(nullptr, v4), SOCKETSUPPORT_ERROR_BAD_PARAMETER);
    in6_addr v6{};
    EXPECT_EQ(CAddressText::ToIPv6("zz::", v6), SOCKETSUPPORT_ERROR_STRING_TO_ADDRESS);
    EXPECT_EQ(CAddressText::ToIPv6("::1", v6), 0);
}
