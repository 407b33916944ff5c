// Tests of the shared interface algorithms of CNetInterfaceBase, run on a fixture host.
// ctest label: net
#include "Utility/CNetInterfaceBase.h"

#include <gtest/gtest.h>

#include "NetTestUtil.h"
#include "NetTypes.h"
#include "ResultCodes.h"
#include "TestSupport.h"
#include "Utility/CIPAddrList.h"
#include "Utility/CNetInterface.h"

namespace {

using vxtest::Addr;
using vxtest::AddrTexts;

// Members are built in declaration order, so the fixture setting is in place before m_net is
// constructed and m_rc exists for its constructor to write.
class CNetInterfaceBaseTest : public ::testing::Test
{
protected:
    vxtest::ScopedSetting m_fixture{vxplatform::SETTING_NETWORK_FIXTURE,
                                    std::string(VX_SOURCE_DIR) + "/tests/Common/Utility/data/host.json"};
    long m_rc = -1;
    CNetInterface m_net{m_rc, nullptr};
};

}  // namespace

TEST_F(CNetInterfaceBaseTest, ValidInterfacesExcludeLoopback)
{
    // Checks the construction code m_net's constructor wrote into m_rc.
    ASSERT_EQ(m_rc, 0);
    EXPECT_TRUE(m_net.IsValidInterface(Addr("192.0.2.10")));
    EXPECT_TRUE(m_net.IsValidInterface(Addr("10.8.0.2")));
    EXPECT_FALSE(m_net.IsValidInterface(Addr("127.0.0.1")));
    EXPECT_FALSE(m_net.IsValidInterface(Addr("::1")));
    // An address on an interface that is up but not running is rejected just like loopback ones.
    EXPECT_FALSE(m_net.IsValidInterface(Addr("198.51.100.5")));  // up but not running

    std::map<CIPAddr, bool> none;
    // An empty map counts as all valid.
    EXPECT_TRUE(m_net.AreValidInterfaces(none));
    std::map<CIPAddr, bool> some = {{Addr("192.0.2.10"), false}, {Addr("2001:db8::10/64"), true},
                                    {Addr("203.0.113.9"), true}};
    // AreValidInterfaces overwrites each value with that address's own validity and returns false
    // if any is invalid.
    EXPECT_FALSE(m_net.AreValidInterfaces(some));
    EXPECT_TRUE(some[Addr("192.0.2.10")]);
    EXPECT_FALSE(some[Addr("203.0.113.9")]);
    // IPv6 equality includes the prefix length: the interface address carries 128.
    EXPECT_FALSE(some[Addr("2001:db8::10/64")]);
}

TEST_F(CNetInterfaceBaseTest, FirstRecordOfAnAddressAnswers)
{
    unsigned int index = 77;
    ASSERT_EQ(m_net.GetIndex(Addr("192.0.2.10"), index), 0);
    EXPECT_EQ(index, 4u);
    ASSERT_EQ(m_net.GetIndex(Addr("198.51.100.20"), index), 0);
    EXPECT_EQ(index, 8u);
    index = 77;
    EXPECT_EQ(m_net.GetIndex(Addr("203.0.113.9"), index), NETINTERFACE_ERROR_INTERFACE_NOT_AVAILABLE);
    // A failed lookup leaves the caller's index untouched.
    EXPECT_EQ(index, 77u);

    std::vector<CIPAddr> servers;
    ASSERT_EQ(m_net.GetDnsServers(Addr("192.0.2.10"), servers), 0);
    EXPECT_EQ(AddrTexts(servers), "192.0.2.53 192.0.2.54");
    ASSERT_EQ(m_net.GetDnsServers(Addr("2001:db8::10"), servers), 0);
    EXPECT_EQ(AddrTexts(servers), "2001:DB8::53");
    // An address on no interface is not an error: success with an empty list.
    ASSERT_EQ(m_net.GetDnsServers(Addr("203.0.113.9"), servers), 0);
    EXPECT_TRUE(servers.empty());

    CIPAddrList both;
    ASSERT_EQ(both.AddAddress(Addr("192.0.2.10")), 0);
    ASSERT_EQ(both.AddAddress(Addr("198.51.100.20")), 0);
    // The list overload gathers servers from each listed address in list order.
    ASSERT_EQ(m_net.GetDnsServers(both, servers), 0);
    // Every record of a listed address contributes, duplicates included.
    EXPECT_EQ(AddrTexts(servers), "192.0.2.53 192.0.2.54 198.51.100.53 198.51.100.53");
}

TEST_F(CNetInterfaceBaseTest, AddressesByInterfaceAndKind)
{
    CIPAddrList list;
    ASSERT_EQ(m_net.EnumerateInterfaceAddr(list), 0);
    EXPECT_EQ(list.GetAddrListString(), "192.0.2.10, 2001:DB8:0:0:0:0:0:10, FE80:0:0:0:0:0:0:10, 10.8.0.2, 198.51.100.20");
    ASSERT_EQ(m_net.GetAdapterAddresses(4, ADDR_FAMILY_ANY, list), 0);
    EXPECT_EQ(list.size(), 3u);
    ASSERT_EQ(m_net.GetAdapterAddresses(4, ADDR_FAMILY_IPV4, list), 0);
    EXPECT_EQ(list.GetAddrListString(), "192.0.2.10");

    std::vector<CNetInterfaceBase::CInterfaceInfo> records;
    // The flag changes the count by one record, five against six.
    ASSERT_EQ(m_net.EnumerateActiveInterfaces(records, true), 0);
    EXPECT_EQ(records.size(), 5u);
    ASSERT_EQ(m_net.EnumerateActiveInterfaces(records, false), 0);
    EXPECT_EQ(records.size(), 6u);

    std::set<unsigned int> physical;
    ASSERT_EQ(m_net.EnumeratePhysicalInterfaceIndexes(physical), 0);
    // Only indexes 4 and 8 count as physical.
    EXPECT_EQ(physical, (std::set<unsigned int>{4, 8}));

    unsigned int index = 0;
    std::string name;
    ASSERT_EQ(m_net.GetLoopbackInfo(index, name), 0);
    EXPECT_EQ(name, "lo0");
    EXPECT_EQ(index, 1u);
}

TEST(CNetInterfaceBase, LoopbackWithoutIPv4AndFailedEnumeration)
{
    vxtest::TempDir dir;
    dir.write("host.json", R"({"ifaddrs": [{"name": "lo0", "index": 1, "flags": ["up", "running", "loopback"],
        "family": "inet6", "address": "::1", "netmask": "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"}]})");
    long rc = 0;
    // net is built before the fixture setting, so the setting is read when each method runs, not
    // at construction.
    CNetInterface net(rc, nullptr);
    {
        vxtest::ScopedSetting fixture(vxplatform::SETTING_NETWORK_FIXTURE, dir.file("host.json"));
        unsigned int index = 9;
        std::string name = "kept";
        // With only an IPv6 loopback there is no IPv4 loopback address, and both outputs keep
        // their earlier values.
        EXPECT_EQ(net.GetLoopbackInfo(index, name), NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND);
        EXPECT_EQ(index, 9u);
        EXPECT_EQ(name, "kept");
    }
    // A missing fixture file makes interface enumeration fail for every call below.
    vxtest::ScopedSetting broken(vxplatform::SETTING_NETWORK_FIXTURE, dir.file("absent.json"));
    vxtest::ScopedLogCapture capture;
    std::vector<CIPAddr> servers = {Addr("192.0.2.1")};
    EXPECT_EQ(net.GetDnsServers(Addr("192.0.2.10"), servers), NETINTERFACE_ERROR_IF_ENUM_FAILED);
    // The server list is cleared on failure too, so the earlier entry does not survive.
    EXPECT_TRUE(servers.empty());
    EXPECT_FALSE(net.IsValidInterface(Addr("192.0.2.10")));
    std::map<CIPAddr, bool> one = {{Addr("192.0.2.10"), true}};
    EXPECT_FALSE(net.AreValidInterfaces(one));
    // The failed check also marks the map entry invalid.
    EXPECT_FALSE(one.begin()->second);
    unsigned int index = 0;
    // GetIndex reports the enumeration failure with NETINTERFACE_ERROR_UNEXPECTED, not
    // NETINTERFACE_ERROR_IF_ENUM_FAILED.
    EXPECT_EQ(net.GetIndex(Addr("192.0.2.10"), index), NETINTERFACE_ERROR_UNEXPECTED);
    // The log names both the failing method and getifaddrs.
    EXPECT_TRUE(capture.Contains("CNetInterfaceBase::EnumerateInterfaces"));
    EXPECT_TRUE(capture.Contains("getifaddrs"));
}

TEST(CNetInterfaceBase, StaticHelpers)
{
    // Only the ::2 address of fec0:0:0:ffff:: counts; ::4 and IPv4 addresses do not.
    EXPECT_TRUE(CNetInterfaceBase::IsOSGeneratedDnsServer(Addr("fec0:0:0:ffff::2")));
    EXPECT_FALSE(CNetInterfaceBase::IsOSGeneratedDnsServer(Addr("fec0:0:0:ffff::4")));
    EXPECT_FALSE(CNetInterfaceBase::IsOSGeneratedDnsServer(Addr("192.0.2.1")));
    long rc = 0;
    CNetInterface net(rc, nullptr);
    std::string text = "old";
    const unsigned char bytes[] = {0x00, 0x1A, 0xFF};
    net.convertMacCharArrayToTstring(bytes, 3, text);
    // Each byte becomes two lowercase hex digits, joined by dashes, and the old text is replaced.
    EXPECT_EQ(text, "00-1a-ff");
    net.convertMacCharArrayToTstring(bytes, 0, text);
    // A length of zero yields an empty string.
    EXPECT_EQ(text, "");
    std::vector<std::string> names;
    // Both hooks return NETINTERFACE_ERROR_NOT_IMPLEMENTED here.
    EXPECT_EQ(net.GetPhysicalOrDhcpEnabledAdapterNames(names), NETINTERFACE_ERROR_NOT_IMPLEMENTED);
    CIPAddr server = Addr("192.0.2.1");
    EXPECT_EQ(net.GetDhcpServerAddress(Addr("192.0.2.10"), server), NETINTERFACE_ERROR_NOT_IMPLEMENTED);
}
