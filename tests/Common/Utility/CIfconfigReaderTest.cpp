// Tests of CIfconfigReader on fixture text of "ifconfig -vv".
// ctest label: net
#include "Utility/CIfconfigReader.h"

#include <gtest/gtest.h>

#include <sstream>

#include "TestSupport.h"

namespace {

// Splits the text at newlines; getline yields no empty piece after a trailing newline, so the
// fixture adds no blank line.
std::list<std::string> linesOf(const std::string& text)
{
    std::list<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) lines.push_back(line);
    return lines;
}

// Each block starts with an unindented "name: flags=..." line and continues with tab-indented
// lines; the blocks differ in type, subfamily, eflags and effective interface so that each
// expected flag below is driven by some block.
const char* IFCONFIG_TEXT =
    "lo0: flags=8049<UP,LOOPBACK,RUNNING,MULTICAST> mtu 16384 index 1\n"
    "\teflags=12000000<ECN_DISABLE,SENDLIST>\n"
    "\ttype: Loopback (0x18) family: 0 subfamily: 0\n"
    "en0: flags=8863<UP,BROADCAST,SMART,RUNNING,SIMPLEX,MULTICAST> mtu 1500 index 6\n"
    "\ttype: Ethernet (0x6) family: 2 subfamily: 0\n"
    "en5: flags=8863<UP,BROADCAST,SMART,RUNNING,SIMPLEX,MULTICAST> mtu 1500 index 9\n"
    "\teflags=20000080<TXSTART,DIRECTLINK>\n"
    "\ttype: Ethernet (0x6) family: 2 subfamily: 1\n"
    "en6: flags=8863<UP,BROADCAST,SMART,RUNNING,SIMPLEX,MULTICAST> mtu 1500 index 10\n"
    "\teflags=20000080<TXSTART,DIRECTLINK>\n"
    "\ttype: Ethernet (0x6) family: 2 subfamily: 0\n"
    "anpi0: flags=8863<UP,BROADCAST,SMART,RUNNING,SIMPLEX,MULTICAST> mtu 1500 index 4\n"
    "\ttype: Ethernet (0x6) family: 2 subfamily: 6\n"
    "awdl0: flags=8943<UP,BROADCAST,RUNNING,PROMISC,SIMPLEX,MULTICAST> mtu 1484 index 12\n"
    "\teflags=100080<TXSTART,AWDL>\n"
    "\ttype: Wi-Fi (0x47) family: 1 subfamily: 0\n"
    "bridge0: flags=8863<UP,BROADCAST,SMART,RUNNING,SIMPLEX,MULTICAST> mtu 1500 index 7\n"
    "\ttype: Bridge (0xd1) family: 0 subfamily: 0\n"
    "utun4: flags=8051<UP,POINTOPOINT,RUNNING,MULTICAST> mtu 1380 index 20\n"
    "\teffective interface: en5\n"
    "\ttype: Ethernet (0x6) family: 2 subfamily: 6\n"
    "utun5: flags=8051<UP,POINTOPOINT,RUNNING,MULTICAST> mtu 1380 index 21\n"
    "\ttype: Cellular (0xff) family: 0 subfamily: 0\n"
    "\teffective interface: awdl0\n";

}  // namespace

TEST(CIfconfigReader, ReadsFlagsTypesAndEffectiveInterfaces)
{
    std::map<std::string, IFCONFIG_INFO> map;
    // ParseLines fills the map with one IFCONFIG_INFO per block, keyed by the name before the
    // colon.
    ASSERT_EQ(CIfconfigReader::ParseLines(linesOf(IFCONFIG_TEXT), map), 0);

    struct Expected
    {
        const char* name;
        bool coprocessor;
        bool bridge;
        bool awdl;
        bool usb;
        const char* effective;
    };
    // en5 differs from en6 only by subfamily 1, and anpi0 from en0 by subfamily 6, so in this
    // fixture those fields decide usbDirectLink and internalCoprocessor, not the DIRECTLINK eflags
    // that en5 and en6 both carry.
    const Expected expected[] = {
        {"lo0", false, false, false, false, ""},   {"en0", false, false, false, false, ""},
        {"en5", false, false, false, true, ""},    {"en6", false, false, false, false, ""},
        {"anpi0", true, false, false, false, ""},  {"awdl0", false, false, true, false, ""},
        {"bridge0", false, true, false, false, ""},
        // The effective-interface line ends the block: the type line after it is not read.
        {"utun4", false, false, false, false, "en5"},
        {"utun5", false, false, false, false, "awdl0"},
    };
    ASSERT_EQ(map.size(), std::size(expected));
    for (const Expected& e : expected) {
        // count catches a missing block before map[] would insert a default entry and compare
        // against it.
        ASSERT_EQ(map.count(e.name), 1u) << e.name;
        const IFCONFIG_INFO& info = map[e.name];
        EXPECT_EQ(info.internalCoprocessor, e.coprocessor) << e.name;
        EXPECT_EQ(info.bridge, e.bridge) << e.name;
        EXPECT_EQ(info.awdl, e.awdl) << e.name;
        EXPECT_EQ(info.usbDirectLink, e.usb) << e.name;
        EXPECT_EQ(info.effectiveInterface, e.effective) << e.name;
    }
}

TEST(CIfconfigReader, IgnoresLinesOutsideABlockAndOverlongLines)
{
    std::map<std::string, IFCONFIG_INFO> map;
    // A stale entry shows that ParseLines replaces the map contents rather than adding to them.
    map["stale"] = IFCONFIG_INFO();
    const std::string longLine = "\ttype: Ethernet (0x6) family: 2 subfamily: 6" + std::string(5000, ' ');
    // The first type line comes before any header and belongs to no block; the overlong line and
    // the type line without parentheses are not read as type data.
    std::list<std::string> lines = {"\ttype: Ethernet (0x6) family: 2 subfamily: 6", "en1: flags=1<UP>", longLine,
                                    "\teflags=0<>", "\ttype: Ethernet 0x6 family: 2 subfamily: 1"};
    ASSERT_EQ(CIfconfigReader::ParseLines(lines, map), 0);
    // Only en1 is left, and the stale entry is gone.
    ASSERT_EQ(map.size(), 1u);
    // Neither subfamily 6 on the overlong line nor subfamily 1 on the malformed line sets a flag.
    EXPECT_FALSE(map["en1"].internalCoprocessor);
    EXPECT_FALSE(map["en1"].usbDirectLink);
}
