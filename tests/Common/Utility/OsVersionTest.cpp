// Tests of the OS version record and its predicates, driven through the OS-version setting.
// Mirrors vpn/Common/Utility/OsVersion.cpp.
// ctest label: runtime
#include "Utility/OsVersion.h"

#include <gtest/gtest.h>

#include <cstring>

#include "PlatformOsVersion.h"
#include "TestSupport.h"

TEST(OsVersion, DefaultRecordIsMacOS14)
{
    // With no OS-version setting in force, the record describes macOS 14.0.0 with platform type 5.
    const OsVersionInfo info = GetOsVersion();
    EXPECT_EQ(info.platformType, 5u);
    EXPECT_EQ(info.majorVersion, 14u);
    EXPECT_EQ(info.minorVersion, 0u);
    EXPECT_STREQ(info.platformName, "Mac OS X");
    EXPECT_STREQ(info.versionText, "14.0.0");
    // The last byte of the fixed-size name array must be a terminator.
    EXPECT_EQ(info.platformName[sizeof(info.platformName) - 1], '\0');
    EXPECT_TRUE(IsOs_MAC());
    EXPECT_FALSE(IsOs_UNKNOWN());
    EXPECT_FALSE(IsOs_LINUX());
    EXPECT_FALSE(IsOs_WIN32());
    EXPECT_FALSE(IsOsType_Mobile());
    EXPECT_FALSE(CheckOsVersion(14, 0));
}

TEST(OsVersion, SettingDrivesThePredicates)
{
    struct Case
    {
        const char* version;
        bool v10_10, v10_15, v11, v13, v13_2, v15, v26;
    };
    // Each column is one "at least" threshold. "10.12" has no patch number and still parses.
    // Unparseable text falls back to 14.0.0, so every check up to 13.2 holds but 15 and 26 do not.
    const Case cases[] = {
        {"10.9.5", false, false, false, false, false, false, false},
        {"10.12", true, false, false, false, false, false, false},
        {"10.15.7", true, true, false, false, false, false, false},
        {"13.1", true, true, true, true, false, false, false},
        {"13.2.1", true, true, true, true, true, false, false},
        {"15.0", true, true, true, true, true, true, false},
        {"16.0", true, true, true, true, true, true, true},
        {"garbage", true, true, true, true, true, false, false},  // falls back to 14.0.0
    };
    for (const Case& c : cases) {
        // The setting is scoped to one loop pass, so each row starts from the previous value
        // restored.
        vxtest::ScopedSetting os(vxplatform::SETTING_OS_VERSION, c.version);
        EXPECT_EQ(IsOS_MacOSX_10_10_OrGreater(), c.v10_10) << c.version;
        EXPECT_EQ(IsOS_MacOSX_10_15_OrGreater(), c.v10_15) << c.version;
        EXPECT_EQ(IsOS_MacOS_11_OrGreater(), c.v11) << c.version;
        EXPECT_EQ(IsOS_MacOS_13_OrGreater(), c.v13) << c.version;
        EXPECT_EQ(IsOS_MacOS_13_2_OrGreater(), c.v13_2) << c.version;
        EXPECT_EQ(IsOS_MacOS_15_OrGreater(), c.v15) << c.version;
        EXPECT_EQ(IsOS_MacOS_26_OrGreater(), c.v26) << c.version;
    }
}

TEST(OsVersion, BoundedStrings)
{
    // Four bytes hold exactly "Mac" and its terminator.
    char buffer[4] = {'x', 'x', 'x', 'x'};
    GetOs_PlatformTypeString(buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "Mac");
    vxtest::ScopedSetting os(vxplatform::SETTING_OS_VERSION, "14.5.2");
    char version[32];
    GetOs_PlatformVersionString(version, sizeof(version));
    EXPECT_STREQ(version, "14.5.2");
    // With size 1 only the terminator fits, leaving an empty string.
    GetOs_PlatformVersionString(version, 1);
    EXPECT_STREQ(version, "");
}

TEST(OsVersion, FriendlyText)
{
    vxtest::ScopedSetting os(vxplatform::SETTING_OS_VERSION, "14.5");
    // "14.5" is padded to three parts, giving 14.5.0.
    EXPECT_EQ(GetOsVersionID().ToString(0, "."), "14.5.0");
    // When the first argument is true, the current OS version is printed even if a version, empty
    // or "0.0", is passed.
    EXPECT_EQ(GetFriendlyOSInfo(true, Version()), "macOS 14.5.0");
    EXPECT_EQ(GetFriendlyOSInfo(true, Version("0.0", ".")), "macOS 14.5.0");
    EXPECT_EQ(GetFriendlyOSInfo(false, Version()), "macOS");
    // When it is false, only the passed version is printed, and an empty one leaves just the name.
    EXPECT_EQ(GetFriendlyOSInfo(false, Version("13.1", ".")), "macOS 13.1");
}
