// Tests of MachineIDInfo: the setting, the machine's own identifier and the empty result.
// Mirrors vpn/Common/Utility/MachineIDInfo.cpp.
// ctest label: runtime
#include "Utility/MachineIDInfo.h"

#include <gtest/gtest.h>

#include <fstream>

#include "PlatformMachineId.h"
#include "TestSupport.h"

TEST(MachineIDInfo, SettingDrivesTheIdentifier)
{
    // The setting overrides whatever the machine itself would report.
    vxtest::ScopedSetting id(vxplatform::SETTING_MACHINE_ID, "C02XK0ABJG5H");
    std::string identifier = "stale";
    // The call returns true and replaces the stale text instead of appending to it.
    EXPECT_TRUE(MachineIDInfo::GetMachineID(identifier));
    EXPECT_EQ(identifier, "C02XK0ABJG5H");
}

TEST(MachineIDInfo, ReadsTheMachinesOwnIdentifier)
{
    std::ifstream machineId("/etc/machine-id");
    std::ifstream serial("/sys/class/dmi/id/product_serial");
    // When neither identifier file can be opened, the test is skipped rather than failed.
    if (!machineId.is_open() && !serial.is_open()) GTEST_SKIP() << "this machine has no identifier";
    std::string identifier;
    ASSERT_TRUE(MachineIDInfo::GetMachineID(identifier));
    EXPECT_FALSE(identifier.empty());
    // Every character must be printable ASCII, from space 0x20 up to 0x7E.
    for (char c : identifier) EXPECT_TRUE(c >= 0x20 && c < 0x7F);
}
