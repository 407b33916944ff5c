// Tests of the interface source on the running system (loopback only).
// Mirrors vpn/Platform/InterfaceSourceLinux.cpp.
// ctest label: net
#include "IInterfaceSource.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

TEST(InterfaceSource, InterfaceSourceListsLoopbackWithItsMaskAndLinkEntry)
{
    vxtest::ScopedSetting real(vxplatform::SETTING_NETWORK_FIXTURE, "");
    auto interfaces = vxplatform::CreateInterfaceSource();
    std::vector<vxplatform::InterfaceAddressEntry> entries;
    ASSERT_EQ(interfaces->ListAddresses(entries), 0);
    bool sawAddress = false;
    bool sawLink = false;
    for (const auto& entry : entries) {
        if (entry.name != "lo") continue;
        if (entry.isLinkLayer) sawLink = true;
        if (entry.address.family == vxplatform::NetFamily::IPv4) {
            sawAddress = true;
            EXPECT_EQ(vxplatform::FormatNetAddress(entry.address), "127.0.0.1");
            EXPECT_EQ(vxplatform::FormatNetAddress(entry.netmask), "255.0.0.0");
            EXPECT_NE(entry.flags & vxplatform::NET_IF_LOOPBACK, 0u);
        }
    }
    EXPECT_TRUE(sawAddress);
    EXPECT_TRUE(sawLink);
    vxplatform::NetAddress mask;
    ASSERT_EQ(interfaces->GetIPv4Netmask("lo", mask), 0);
    EXPECT_EQ(vxplatform::FormatNetAddress(mask), "255.0.0.0");
    EXPECT_NE(interfaces->GetIPv4Netmask("an-interface-name-too-long", mask), 0);
    EXPECT_FALSE(interfaces->HasExtendedQueries());
    std::string name;
    EXPECT_NE(interfaces->NameOf(0, name), 0);
}

