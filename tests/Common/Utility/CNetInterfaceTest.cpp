// Tests of CNetInterface: the interface walk, the dynamic-store answers and the path MTU, on a
// fixture host. The namespace test at the end runs the Linux backends on a network namespace
// built for it.
// ctest label: net
#include "Utility/CNetInterface.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <unistd.h>

#include <cstdlib>
#include <list>

#include "NetTestUtil.h"
#include "NetTypes.h"
#include "ResultCodes.h"
#include "TestSupport.h"

namespace {

using vxtest::Addr;
using vxtest::AddrTexts;

// Builds the data file's path from VX_SOURCE_DIR, which is fixed at build time, so the fixture is
// found from any working directory.
std::string hostFixture()
{
    return std::string(VX_SOURCE_DIR) + "/tests/Common/Utility/data/host.json";
}

class CNetInterfaceTest : public ::testing::Test
{
protected:
    vxtest::ScopedSetting m_fixture{vxplatform::SETTING_NETWORK_FIXTURE, hostFixture()};
    // Passed by reference to the constructor; no test here reads it back.
    long m_rc = -1;
    CNetInterface m_net{m_rc, nullptr};
};

}  // namespace

TEST_F(CNetInterfaceTest, EnumeratesUsableAddressesWithTheirFacts)
{
    std::vector<CNetInterfaceBase::CInterfaceInfo> records;
    ASSERT_EQ(m_net.EnumerateInterfaces(records, true, true, true), 0);
    struct Expected
    {
        const char* name;
        const char* address;
        unsigned prefix;
        std::uint64_t v4Index;
        std::uint64_t v6Index;
        const char* hardware;
        bool physical;
        bool pointToPoint;
        const char* domain;
        const char* servers;
    };
    const Expected expected[] = {
        {"en0", "192.0.2.10", 22, 4, 0, "a4-83-e7-0c-11-2f", true, false, "corp.example",
         "192.0.2.53 2001:DB8::53 192.0.2.54"},
        {"en0", "2001:DB8:0:0:0:0:0:10", 64, 0, 4, "a4-83-e7-0c-11-2f", true, false, "corp.example",
         "192.0.2.53 2001:DB8::53 192.0.2.54"},
        {"en0", "FE80:0:0:0:0:0:0:10", 64, 0, 4, "a4-83-e7-0c-11-2f", true, false, "corp.example",
         "192.0.2.53 2001:DB8::53 192.0.2.54"},
        {"utun3", "10.8.0.2", 32, 7, 0, "", false, true, "", ""},
        {"en3", "192.0.2.10", 24, 8, 0, "", true, false, "", "198.51.100.53 2001:DB8::99"},
        {"en3", "198.51.100.20", 24, 8, 0, "", true, false, "", "198.51.100.53 2001:DB8::99"},
    };
    ASSERT_EQ(records.size(), std::size(expected));
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Expected& e = expected[i];
        auto& record = records[i];
        EXPECT_STREQ(record.name, e.name) << i;
        EXPECT_STREQ(record.address.getIPAddrStr(), e.address) << i;
        EXPECT_EQ(record.prefixLength, e.prefix) << i;
        EXPECT_EQ(record.ipv4Index, e.v4Index) << i;
        EXPECT_EQ(record.ipv6Index, e.v6Index) << i;
        EXPECT_EQ(record.hardwareAddress, e.hardware) << i;
        EXPECT_EQ(record.isPhysical, e.physical) << i;
        EXPECT_EQ(record.isPointToPoint, e.pointToPoint) << i;
        EXPECT_EQ(record.dnsDomain, e.domain) << i;
        EXPECT_EQ(AddrTexts(record.dnsServers), e.servers) << i;
        // None of the fixture's interfaces is of any of these special kinds.
        EXPECT_FALSE(record.isDeviceTunnel || record.isAWDL || record.isUSBDirectLink || record.isBridge) << i;
    }
    // Without DNS data the fields stay empty.
    ASSERT_EQ(m_net.EnumerateInterfaces(records, false, true, true), 0);
    EXPECT_TRUE(records[0].dnsServers.empty());
    EXPECT_TRUE(records[0].dnsDomain.empty());
}

TEST_F(CNetInterfaceTest, CacheServesLoopbackOnlyWhenAsked)
{
    std::list<CNetInterface::IFACE> list;
    ASSERT_EQ(m_net.getInterfaces(list, false), 0);
    EXPECT_EQ(list.size(), 8u);
    EXPECT_TRUE(CNetInterface::isLoopbackIf(list.front()));

    // From here getInterfaces answers from a snapshot instead of the host data, until
    // ClearCachedAdapterAddresses is called.
    m_net.UseCachedAdapterAddresses();
    ASSERT_EQ(m_net.getInterfaces(list, true), 0);
    EXPECT_EQ(list.size(), 6u);
    {
        // The snapshot is served even after the host changes.
        vxtest::ScopedSetting gone(vxplatform::SETTING_NETWORK_FIXTURE, "/nonexistent/host.json");
        // The fixture path now points nowhere, yet the cached 8 entries still come back.
        ASSERT_EQ(m_net.getInterfaces(list, false), 0);
        EXPECT_EQ(list.size(), 8u);
        m_net.ClearCachedAdapterAddresses();
        vxtest::ScopedLogCapture capture;
        // With the cache cleared, the missing file surfaces as NETINTERFACE_ERROR_UNEXPECTED, and
        // the list is emptied rather than left holding the previous answer.
        EXPECT_EQ(m_net.getInterfaces(list, false), NETINTERFACE_ERROR_UNEXPECTED);
        EXPECT_TRUE(list.empty());
    }
    // A scoped setting restores the default, not the fixture: set it again.
    vxtest::ScopedSetting again(vxplatform::SETTING_NETWORK_FIXTURE, hostFixture());
    ASSERT_EQ(m_net.getInterfaces(list, true), 0);
    EXPECT_EQ(list.size(), 6u);

    std::vector<CNetInterface::PPP_INTERFACE_INFO> links;
    // utun3 is the only point-to-point record, and its peer address is what comes back here.
    ASSERT_EQ(m_net.enumeratePPPInterfaces(links), 0);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_STREQ(links[0].remoteAddress.getIPAddrStr(), "10.8.0.1");
}

TEST_F(CNetInterfaceTest, LookupsByAddressAndIndex)
{
    CIPAddr mask;
    ASSERT_EQ(m_net.GetAssociatedIPMask(Addr("192.0.2.10"), mask), 0);
    EXPECT_STREQ(mask.getIPAddrStr(), "255.255.252.0");
    ASSERT_EQ(m_net.GetAssociatedIPMask(Addr("2001:db8::10"), mask), 0);
    EXPECT_EQ(mask.getPrefixLength(), 64u);
    // An address on no interface is reported as not found rather than given a zero mask.
    EXPECT_EQ(m_net.GetAssociatedIPMask(Addr("203.0.113.9"), mask), NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND);

    std::string name;
    ASSERT_EQ(m_net.GetAssociatedInterfaceName(Addr("198.51.100.20"), name), 0);
    EXPECT_EQ(name, "en3");
    // The ul suffix selects the index overload; 7 is utun3's IPv4 index in the table above.
    ASSERT_EQ(m_net.GetAssociatedInterfaceName(7ul, name), 0);
    EXPECT_EQ(name, "utun3");
    vxtest::ScopedLogCapture capture;
    // An unknown index fails as unexpected, and the log names the system call that failed.
    EXPECT_EQ(m_net.GetAssociatedInterfaceName(99ul, name), NETINTERFACE_ERROR_UNEXPECTED);
    EXPECT_TRUE(capture.Contains("::if_indextoname"));
}

TEST_F(CNetInterfaceTest, RoutersPrimaryValuesAndServices)
{
    CIPAddr gateway;
    ASSERT_EQ(m_net.GetGatewayAddress(Addr("192.0.2.10"), gateway), 0);
    EXPECT_STREQ(gateway.getIPAddrStr(), "192.0.2.1");
    ASSERT_EQ(m_net.GetGatewayAddress(Addr("2001:db8::10"), gateway), 0);
    EXPECT_STREQ(gateway.getIPAddrStr(), "FE80::1");
    // This link-local address gets success with a zero gateway, not an error.
    ASSERT_EQ(m_net.GetGatewayAddress(Addr("169.254.10.1"), gateway), 0);
    EXPECT_TRUE(gateway.isZero());
    // en3's service has an IPv4 state without a router.
    ASSERT_EQ(m_net.GetGatewayAddress(Addr("198.51.100.20"), gateway), 0);
    EXPECT_TRUE(gateway.isZero());
    vxtest::ScopedLogCapture capture;
    EXPECT_EQ(m_net.GetGatewayAddress(Addr("10.8.0.2"), gateway), NETINTERFACE_ERROR_SERVICE_ID_NOT_FOUND);

    ASSERT_EQ(m_net.GetPrimaryGatewayAddress(ADDR_FAMILY_IPV4, gateway), 0);
    EXPECT_STREQ(gateway.getIPAddrStr(), "192.0.2.1");
    EXPECT_EQ(m_net.GetPrimaryGatewayAddress(ADDR_FAMILY_IPV6, gateway), NETINTERFACE_ERROR_GATEWAY_NOT_FOUND);
    EXPECT_EQ(m_net.GetPrimaryGatewayAddress(ADDR_FAMILY_ANY, gateway), NETINTERFACE_ERROR_BAD_PARAMETER);

    unsigned int index = 0;
    ASSERT_EQ(m_net.GetPrimaryInterfaceIndex(ADDR_FAMILY_IPV4, index), 0);
    // 4 is en0's IPv4 index.
    EXPECT_EQ(index, 4u);
    EXPECT_EQ(m_net.GetPrimaryInterfaceIndex(ADDR_FAMILY_ANY, index), NETINTERFACE_ERROR_BAD_PARAMETER);

    std::string service;
    ASSERT_EQ(m_net.GetServiceIdForInterface(Addr("192.0.2.10"), service), 0);
    EXPECT_EQ(service, "en0");
    // Found through its IPv4 state when no setup entity names the device.
    ASSERT_EQ(m_net.GetServiceIdForInterface(Addr("198.51.100.20"), service), 0);
    EXPECT_EQ(service, "en3");
    EXPECT_EQ(m_net.GetServiceIdForInterface(Addr("10.8.0.2"), service), NETINTERFACE_ERROR_SERVICE_ID_NOT_FOUND);
    ASSERT_EQ(m_net.GetPrimaryServiceID(ADDR_FAMILY_ANY, service), 0);
    EXPECT_EQ(service, "en0");
    EXPECT_FALSE(m_net.IsBackToMyMacEnabled());

    std::string domain;
    std::vector<CIPAddr> servers;
    // The "Global" entry gives a server that is in none of the per-interface lists above.
    ASSERT_EQ(m_net.getDnsConfiguration("Global", ADDR_FAMILY_ANY, domain, servers), 0);
    EXPECT_EQ(AddrTexts(servers), "9.9.9.9");
    // The family filter keeps only the IPv6 one of en0's three servers.
    ASSERT_EQ(m_net.getDnsConfiguration("en0", ADDR_FAMILY_IPV6, domain, servers), 0);
    EXPECT_EQ(AddrTexts(servers), "2001:DB8::53");
    // An interface without DNS data succeeds with an empty list.
    ASSERT_EQ(m_net.getDnsConfiguration("utun3", ADDR_FAMILY_ANY, domain, servers), 0);
    EXPECT_TRUE(servers.empty());
}

TEST(CNetInterface, DnsServerListsAreBoundedAndStopAtABadEntry)
{
    struct Case
    {
        int count;
        bool warning;
    };
    // The cap is 10 servers. A list of 12 is cut to 10 and warns, exactly 10 also warns, and 9
    // passes silently.
    const Case cases[] = {{12, true}, {10, true}, {9, false}};
    for (const Case& c : cases) {
        std::string list;
        for (int i = 0; i < c.count; ++i) list += std::string(i ? "," : "") + "\"192.0.2." + std::to_string(i + 1) + "\"";
        vxtest::TempDir dir;
        dir.write("host.json", R"({"store": {"Setup:/Network/Service/en0/Interface": {"DeviceName": "en0"},
            "State:/Network/Service/en0/DNS": {"ServerAddresses": [)" + list + "]}}}");
        vxtest::ScopedSetting fixture(vxplatform::SETTING_NETWORK_FIXTURE, dir.file("host.json"));
        vxtest::ScopedLogCapture capture;
        long rc = 0;
        // Constructed after the setting is in place, the same order the fixture class keeps.
        CNetInterface net(rc, nullptr);
        std::string domain;
        std::vector<CIPAddr> servers;
        ASSERT_EQ(net.getDnsConfiguration("en0", ADDR_FAMILY_ANY, domain, servers), 0);
        // std::min(c.count, 10) gives 12 → 10, 10 → 10 and 9 → 9.
        EXPECT_EQ(servers.size(), static_cast<std::size_t>(std::min(c.count, 10)));
        EXPECT_EQ(capture.Contains("Maximum number of DNS servers exceeded"), c.warning) << c.count;
    }

    vxtest::TempDir dir;
    dir.write("host.json", R"({"store": {"Setup:/Network/Service/en0/Interface": {"DeviceName": "en0"},
        "State:/Network/Service/en0/DNS": {"DomainName": "a.example", "ServerAddresses": ["192.0.2.1", "dns.example", "192.0.2.3"]}}})");
    vxtest::ScopedSetting fixture(vxplatform::SETTING_NETWORK_FIXTURE, dir.file("host.json"));
    vxtest::ScopedLogCapture capture;
    long rc = 0;
    CNetInterface net(rc, nullptr);
    std::string domain;
    std::vector<CIPAddr> servers;
    EXPECT_EQ(net.getDnsConfiguration("en0", ADDR_FAMILY_ANY, domain, servers), IPADDR_ERROR_INVALID_IP_ADDRESS);
    EXPECT_EQ(AddrTexts(servers), "192.0.2.1");
    EXPECT_EQ(domain, "a.example");
    EXPECT_TRUE(capture.Contains("Invalid DNS Server: dns.example"));
}

TEST_F(CNetInterfaceTest, PathMtuFromTheRouteOrTheInterface)
{
    // Starts at 7 so each check sees a value that the call wrote.
    unsigned int mtu = 7;
    ASSERT_EQ(m_net.GetPathMTU(Addr("192.0.2.10"), Addr("198.51.100.77"), -1, mtu), 0);
    // 1300 comes from a route, not from the interface.
    EXPECT_EQ(mtu, 1300u);
    {
        // The cloned route sits on another interface; a route that is not a clone never counts.
        vxtest::ScopedLogCapture capture;
        ASSERT_EQ(m_net.GetPathMTU(Addr("192.0.2.10"), Addr("198.51.100.88"), -1, mtu), 0);
        // With no usable route, the interface's 1500 is returned with success and the fallback is
        // logged.
        EXPECT_EQ(mtu, 1500u);
        EXPECT_TRUE(capture.Contains("Failed to get path MTU from route table [192.0.2.10 -> 198.51.100.88]"));
        // The route-table lookup on its own reports the miss as an error.
        EXPECT_EQ(m_net.getPathMtuFromRouteTable("en0", Addr("198.51.100.99"), mtu),
                  NETINTERFACE_ERROR_MATCHING_ROUTE_NOT_FOUND);
    }
    vxtest::ScopedLogCapture capture;
    EXPECT_EQ(m_net.GetPathMTU(Addr("198.51.100.20"), Addr("198.51.100.99"), -1, mtu),
              NETINTERFACE_ERROR_GETADAPTERINFO_FAILED);
    // On failure the out value is reset to 0, not left at the earlier 1500.
    EXPECT_EQ(mtu, 0u);
    EXPECT_EQ(m_net.GetPathMTU(Addr("203.0.113.9"), Addr("198.51.100.77"), -1, mtu),
              NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND);
}

TEST(CNetInterface, SwitchingAnInterfaceDownHidesItsAddresses)
{
    vxtest::TempDir dir;
    // Works on a copy of the fixture in a temporary directory, so the shared data file stays as
    // the other tests read it.
    dir.write("host.json", vxtest::ReadFile(hostFixture()));
    vxtest::ScopedSetting fixture(vxplatform::SETTING_NETWORK_FIXTURE, dir.file("host.json"));
    long rc = 0;
    CNetInterface net(rc, nullptr);
    ASSERT_TRUE(net.IsValidInterface(Addr("198.51.100.20")));
    // 8 is en3's index; en3 holds 198.51.100.20.
    ASSERT_EQ(net.DisableInterface(8), 0);
    EXPECT_FALSE(net.IsValidInterface(Addr("198.51.100.20")));
    EXPECT_TRUE(net.IsValidInterface(Addr("192.0.2.10")));  // still on en0
    ASSERT_EQ(net.EnableInterface(8), 0);
    EXPECT_TRUE(net.IsValidInterface(Addr("198.51.100.20")));
    vxtest::ScopedLogCapture capture;
    EXPECT_EQ(net.EnableInterface(99), NETINTERFACE_ERROR_UNEXPECTED);
    EXPECT_TRUE(capture.Contains("::if_indextoname"));
}

TEST(CNetInterface, DeviceTunnelsFollowTheirEffectiveInterface)
{
    std::list<CNetInterface::IFACE> list(5);
    auto it = list.begin();
    // The comma operator sets two fields of one entry in a single statement.
    it->name = "utun4", it->effectiveInterface = "en5";
    (++it)->name = "en5";  // an ordinary entry of the same name does not stop the search
    (++it)->name = "en5", it->usbDirectLink = true;
    (++it)->name = "utun5", it->effectiveInterface = "en0";
    (++it)->name = "en0";
    // utun4 is marked because the search for en5 passes the ordinary entry and reaches the one
    // flagged usbDirectLink. utun5 points at en0, which has no such flag, so it stays unmarked.
    // The fifth entry is not checked.
    CNetInterface::markDeviceTunnels(list);
    it = list.begin();
    EXPECT_TRUE(it->deviceTunnel);
    EXPECT_FALSE((++it)->deviceTunnel);
    EXPECT_FALSE((++it)->deviceTunnel);
    EXPECT_FALSE((++it)->deviceTunnel);
}

namespace {

// Builds a network namespace with a dummy and a veth pair and removes it again.
class ScopedNamespace
{
public:
    // The process id in the name keeps namespaces of concurrent runs apart.
    ScopedNamespace() : m_name("vxtest" + std::to_string(::getpid())) {}
    ~ScopedNamespace()
    {
        // Deletes only a namespace this object created, so a failed add never removes an existing
        // one.
        if (m_created) (void)std::system(("ip netns del " + m_name + " >/dev/null 2>&1").c_str());
    }
    bool Create()
    {
        // A failure here leaves m_failedStep empty, which the test reads as namespaces being
        // unavailable and skips instead of failing.
        if (std::system(("ip netns add " + m_name + " >/dev/null 2>&1").c_str()) != 0) return false;
        m_created = true;
        // Kernels without the dummy driver get a veth pair in its place; the checks are the same.
        if (!run("link add dum0 type dummy") && !run("link add dum0 type veth peer name dumpeer")) {
            m_failedStep = "link add dum0 type dummy";
            return false;
        }
        const char* steps[] = {
            "link set lo up",
            "link set dum0 address 02:00:00:00:00:10 addrgenmode none",
            "addr add 192.0.2.10/24 dev dum0",
            "addr add 2001:db8:1::10/64 dev dum0 nodad",
            "link set dum0 up",
            "link add veth0 type veth peer name veth1",
            "link set veth0 address 02:00:00:00:00:20 addrgenmode none",
            "link set veth1 addrgenmode none",
            "addr add 198.51.100.1/24 dev veth0",
            "addr add 2001:db8:2::1/64 dev veth0 nodad",
            "link set veth0 up",
            "link set veth1 up",
            "route add default via 192.0.2.1 dev dum0",
            "route add 203.0.113.0/24 via 198.51.100.2 dev veth0 mtu 1300",
        };
        for (const char* step : steps) {
            if (!run(step)) {
                m_failedStep = step;
                return false;
            }
        }
        (void)run("link set dumpeer addrgenmode none");
        (void)run("link set dumpeer up");
        return true;
    }
    const std::string& name() const { return m_name; }
    bool run(const std::string& step) const
    {
        // ip -n runs each step inside the namespace; output is discarded and only the exit status
        // counts.
        return std::system(("ip -n " + m_name + " " + step + " >/dev/null 2>&1").c_str()) == 0;
    }
    const std::string& failedStep() const { return m_failedStep; }

private:
    std::string m_name;
    std::string m_failedStep;
    bool m_created = false;
};

}  // namespace

#ifdef VX_TEST_SEAMS  // the inner run takes its settings from the environment, as only test builds do
// Builds the namespace, then runs the checks below inside it with "ip netns exec", which also
// gives the namespace its own /sys, so the concrete interfaces are the namespace's.
TEST(CNetInterfaceNamespace, LinuxBackendsInsideANetworkNamespace)
{
    // ip netns add needs root, so other users skip.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to create a network namespace (ip netns add)";
    ScopedNamespace ns;
    if (!ns.Create()) {
        if (ns.failedStep().empty()) GTEST_SKIP() << "ip netns add failed: network namespaces are not available here";
        FAIL() << "namespace setup failed at: ip " << ns.failedStep();
    }
    vxtest::TempDir dir;
    dir.write("resolv.conf", "search ns.example\nnameserver 192.0.2.53\nnameserver 2001:db8:1::53\n");
    // Re-runs this same binary through /proc/<pid>/exe inside the namespace, selecting only
    // DISABLED_Inside. It sets VX_TEST_NETWORK_FIXTURE empty and points VX_TEST_RESOLV_CONF at the
    // file written above.
    const std::string command = "ip netns exec " + ns.name() + " env VX_TEST_RESOLV_CONF=" + dir.file("resolv.conf") +
                                " VX_TEST_NETWORK_FIXTURE= /proc/" + std::to_string(::getpid()) +
                                "/exe --gtest_also_run_disabled_tests"
                                " --gtest_filter=CNetInterfaceNamespace.DISABLED_Inside > " +
                                dir.file("inner.log") + " 2>&1";
    const int status = std::system(command.c_str());
    // On failure, the inner run's output is attached to the message.
    EXPECT_EQ(status, 0) << vxtest::ReadFile(dir.file("inner.log"));
}
#endif

// Run only by the test above, inside its namespace.
TEST(CNetInterfaceNamespace, DISABLED_Inside)
{
    long rc = 0;
    CNetInterface net(rc, nullptr);
    std::vector<CNetInterfaceBase::CInterfaceInfo> records;
    // The same walk as in the fixture test, here over the namespace's links.
    ASSERT_EQ(net.EnumerateInterfaces(records, true, true, true), 0);
    struct Expected
    {
        const char* name;
        const char* address;
        unsigned prefix;
        const char* hardware;
    };
    const Expected expected[] = {
        {"dum0", "192.0.2.10", 24, "02-00-00-00-00-10"},
        {"dum0", "2001:DB8:1:0:0:0:0:10", 64, "02-00-00-00-00-10"},
        {"veth0", "198.51.100.1", 24, "02-00-00-00-00-20"},
        {"veth0", "2001:DB8:2:0:0:0:0:1", 64, "02-00-00-00-00-20"},
    };
    // Collected only to show what was found if the count check fails.
    std::string listed;
    for (auto& record : records) listed += std::string(record.name) + " " + record.address.getIPAddrStr() + "; ";
    ASSERT_EQ(records.size(), std::size(expected)) << listed;
    // Matched by address rather than by position.
    for (const Expected& e : expected) {
        bool found = false;
        for (auto& record : records) {
            if (std::string(record.address.getIPAddrStr()) != e.address) continue;
            found = true;
            EXPECT_STREQ(record.name, e.name);
            EXPECT_EQ(record.prefixLength, e.prefix) << e.address;
            EXPECT_EQ(record.hardwareAddress, e.hardware) << e.address;
            EXPECT_TRUE(record.isPhysical) << e.address;
            EXPECT_EQ(record.dnsDomain, "ns.example") << e.address;
            EXPECT_EQ(AddrTexts(record.dnsServers), "192.0.2.53 2001:DB8:1::53") << e.address;
            // The expected index is the kernel's own for that name: IPv6 records are checked
            // against ipv6Index and IPv4 records against ipv4Index.
            const unsigned index = if_nametoindex(e.name);
            EXPECT_EQ(record.address.isIPv6() ? record.ipv6Index : record.ipv4Index, index) << e.address;
        }
        EXPECT_TRUE(found) << e.address;
    }

    unsigned int mtu = 0;
    ASSERT_EQ(net.GetPathMTU(Addr("198.51.100.1"), Addr("203.0.113.5"), -1, mtu), 0);
    EXPECT_EQ(mtu, 1300u);
    // Same subnet and no special route, so the interface's 1500 applies.
    ASSERT_EQ(net.GetPathMTU(Addr("192.0.2.10"), Addr("192.0.2.99"), -1, mtu), 0);
    EXPECT_EQ(mtu, 1500u);

    CIPAddr gateway;
    ASSERT_EQ(net.GetPrimaryGatewayAddress(ADDR_FAMILY_IPV4, gateway), 0);
    EXPECT_STREQ(gateway.getIPAddrStr(), "192.0.2.1");
    ASSERT_EQ(net.GetGatewayAddress(Addr("192.0.2.10"), gateway), 0);
    EXPECT_STREQ(gateway.getIPAddrStr(), "192.0.2.1");
    unsigned int primary = 0;
    ASSERT_EQ(net.GetPrimaryInterfaceIndex(ADDR_FAMILY_IPV4, primary), 0);
    EXPECT_EQ(primary, if_nametoindex("dum0"));
    // The namespace has no IPv6 default route, and that surfaces as this error rather than
    // GATEWAY_NOT_FOUND.
    EXPECT_EQ(net.GetPrimaryInterfaceIndex(ADDR_FAMILY_IPV6, primary), NETINTERFACE_ERROR_GLOBAL_IP_CONFIG_NOT_FOUND);

    const unsigned veth = if_nametoindex("veth0");
    ASSERT_EQ(net.DisableInterface(veth), 0);
    EXPECT_FALSE(net.IsValidInterface(Addr("198.51.100.1")));
    ASSERT_EQ(net.EnableInterface(veth), 0);
    // The link comes back when the pair's carrier does; wait for it with a bound.
    bool back = false;
    // At most 200 tries 10 ms apart, about 2 seconds in all.
    for (int attempt = 0; attempt < 200 && !back; ++attempt) {
        back = net.IsValidInterface(Addr("198.51.100.1"));
        if (!back) ::usleep(10000);
    }
    EXPECT_TRUE(back);
}

namespace {

// utun4's delegate 9 is en5's index and utun5's delegate 4 is en0's, which the device-tunnel
// checks below rest on.
const char* EXTENDED_HOST = R"({
  "interfaces": ["en0", "en5", "anpi0", "bridge0"],
  "ifaddrs": [
    {"name": "en0", "index": 4, "flags": ["up", "running"], "family": "inet", "address": "192.0.2.10", "netmask": "255.255.255.0"},
    {"name": "en5", "index": 9, "flags": ["up", "running"], "family": "inet", "address": "169.254.5.5", "netmask": "255.255.0.0"},
    {"name": "anpi0", "index": 10, "flags": ["up", "running"], "family": "inet", "address": "169.254.6.6", "netmask": "255.255.0.0"},
    {"name": "bridge0", "index": 11, "flags": ["up", "running"], "family": "inet", "address": "10.1.1.1", "netmask": "255.255.255.0"},
    {"name": "utun4", "index": 20, "flags": ["up", "running", "pointopoint"], "family": "inet", "address": "10.9.0.2", "netmask": "255.255.255.255"},
    {"name": "utun5", "index": 21, "flags": ["up", "running", "pointopoint"], "family": "inet", "address": "10.9.1.2", "netmask": "255.255.255.255"}
  ],
  "extended": {
    "en0": {"type": "0x6", "family": 2, "subfamily": 0},
    "en5": {"type": "0x6", "family": 2, "subfamily": 1, "eflags": "0x20000080"},
    "anpi0": {"type": "0x6", "family": 2, "subfamily": 6},
    "bridge0": {"type": "0xd1"},
    "utun4": {"delegate": 9},
    "utun5": {"delegate": 4}
  }
})";

struct Facts
{
    bool physical;
    bool coprocessor;
    bool bridge;
    bool usb;
    bool deviceTunnel;
};

// Keyed by name, which gives one entry per interface because each interface here has a single
// address. Uses EXPECT_EQ rather than ASSERT because the helper returns a value.
std::map<std::string, Facts> factsOf(CNetInterface& net)
{
    std::vector<CNetInterfaceBase::CInterfaceInfo> records;
    EXPECT_EQ(net.EnumerateInterfaces(records, false, true, true), 0);
    std::map<std::string, Facts> facts;
    for (const auto& r : records)
        facts[r.name] = {r.isPhysical, r.isInternalCoprocessor, r.isBridge, r.isUSBDirectLink, r.isDeviceTunnel};
    return facts;
}

}  // namespace

// Systems with the extended interface queries (simulated by the fixture): kinds of interfaces,
// tunnels of attached devices, and the ifconfig fallback when a query fails.
TEST(CNetInterface, ExtendedQueriesMarkInterfaceKindsAndDeviceTunnels)
{
    if (!CNetInterface::sm_bMacOSSierraOrGreater) GTEST_SKIP() << "this build behaves as a release without the queries";
    vxtest::TempDir dir;
    dir.write("host.json", EXTENDED_HOST);
    vxtest::ScopedSetting fixture(vxplatform::SETTING_NETWORK_FIXTURE, dir.file("host.json"));
    long rc = 0;
    CNetInterface net(rc, nullptr);
    auto facts = factsOf(net);
    // All six ifaddrs entries appear, including the two tunnels.
    ASSERT_EQ(facts.size(), 6u);
    EXPECT_TRUE(facts["en0"].physical);
    EXPECT_TRUE(facts["en5"].usb);
    EXPECT_TRUE(facts["en5"].physical);
    EXPECT_TRUE(facts["anpi0"].coprocessor);
    EXPECT_FALSE(facts["anpi0"].physical);  // concrete, but an internal coprocessor
    EXPECT_TRUE(facts["bridge0"].bridge);
    // utun4 delegates to en5, a USB direct link; utun5 delegates to en0, which is not one.
    EXPECT_TRUE(facts["utun4"].deviceTunnel);
    EXPECT_FALSE(facts["utun5"].deviceTunnel);
    EXPECT_FALSE(facts["utun4"].physical);
}

TEST(CNetInterface, FailedQueryFallsBackOnIfconfigForTheRestOfTheWalk)
{
    if (!CNetInterface::sm_bMacOSSierraOrGreater) GTEST_SKIP() << "this build behaves as a release without the queries";
    std::string host = EXTENDED_HOST;
    // The query fails for en5; from there on every entry reads the ifconfig text, which says
    // nothing of anpi0 and calls bridge0 an ordinary Ethernet.
    host.replace(host.find(R"("en5": {"type": "0x6", "family": 2, "subfamily": 1, "eflags": "0x20000080"})"),
                 std::string(R"("en5": {"type": "0x6", "family": 2, "subfamily": 1, "eflags": "0x20000080"})").size(),
                 R"("en5": "fail")");
    vxtest::TempDir dir;
    dir.write("host.json", host);
    dir.write("ifconfig.txt",
              "en5: flags=8863<UP,RUNNING> mtu 1500\n\teflags=20000080<TXSTART,DIRECTLINK>\n"
              "\ttype: Ethernet (0x6) family: 2 subfamily: 1\n"
              "bridge0: flags=8863<UP,RUNNING> mtu 1500\n\ttype: Ethernet (0x6) family: 2 subfamily: 0\n"
              "utun4: flags=8051<UP,POINTOPOINT,RUNNING> mtu 1380\n\teffective interface: en5\n");
    vxtest::ScopedSetting fixture(vxplatform::SETTING_NETWORK_FIXTURE, dir.file("host.json"));
    // The ifconfig command is set to print the prepared text.
    vxtest::ScopedSetting command(vxplatform::SETTING_IFCONFIG_COMMAND, "cat " + dir.file("ifconfig.txt"));
    vxtest::ScopedLogCapture capture;
    long rc = 0;
    CNetInterface net(rc, nullptr);
    auto facts = factsOf(net);
    // After the failure at en5, the rest of the walk reads the text instead. anpi0 has no
    // paragraph there, so it is logged and loses its coprocessor mark, and bridge0 is read as
    // plain Ethernet.
    EXPECT_TRUE(capture.Contains("retrying via ifconfig"));
    EXPECT_TRUE(capture.Contains("No info found for interface \u200B" "anpi0 via ifconfig"));
    EXPECT_TRUE(facts["en5"].usb);
    EXPECT_FALSE(facts["anpi0"].coprocessor);
    EXPECT_TRUE(facts["anpi0"].physical);
    EXPECT_FALSE(facts["bridge0"].bridge);
    EXPECT_TRUE(facts["utun4"].deviceTunnel);
    EXPECT_FALSE(facts["utun5"].deviceTunnel);
}
