// Tests of CStoragePath: the path texts and the create/acquire/release protocol.
// Mirrors vpn/Common/Utility/CStoragePath.cpp.
// ctest label: runtime
#include "Utility/CStoragePath.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "PlatformBundle.h"
#include "PlatformSettings.h"
#include "ResultCodes.h"
#include "TestSupport.h"
#include "Utility/CInstanceSmartPtr.h"

namespace {

// Holds the one instance for a test and gives it back on every path.
struct Created
{
    // Stays null if creation fails. Each test checks it with ASSERT_NE before dereferencing it.
    CStoragePath* path = nullptr;
    // A creation counts as one acquisition, so the single release in the destructor balances it.
    // It still runs when an ASSERT returns from the test early. A failed creation here only
    // records a failure and does not stop the test.
    Created() { EXPECT_EQ(CStoragePath::CreateSingletonInstance(path), 0); }
    ~Created() { CStoragePath::releaseInstance(path); }
};

}  // namespace

TEST(CStoragePath, InstallDirectoryPaths)
{
    // Expectations here assume no install-directory setting is in force, so the built-in default
    // directory is used.
    Created created;
    ASSERT_NE(created.path, nullptr);
    const CStoragePath& p = *created.path;
    // The numeric and boolean arguments to GetMainPath and GetBinariesPath leave the text
    // unchanged in these calls.
    EXPECT_EQ(p.GetMainPath(0, true), "/opt/tovik/solvane/");
    EXPECT_EQ(p.GetBinariesPath(3), "/opt/tovik/solvane/bin/");
    // The libraries path adds "/lib" to a main path that already ends in a slash, hence the two
    // slashes.
    EXPECT_EQ(p.GetLibrariesPath(), "/opt/tovik/solvane//lib");
    EXPECT_EQ(p.GetVpnGlobalDataPath(), "/opt/tovik/solvane/vpn/");
    // Only the management scope adds the "mgmttun" folder. The user scope and an out-of-range
    // scope such as 2 both give the plain profile folder.
    EXPECT_EQ(p.GetVpnProfilesPath(VPN_TUNNEL_SCOPE_MANAGEMENT), "/opt/tovik/solvane/vpn/profile/mgmttun");
    EXPECT_EQ(p.GetVpnProfilesPath(VPN_TUNNEL_SCOPE_USER), "/opt/tovik/solvane/vpn/profile");
    EXPECT_EQ(p.GetVpnProfilesPath(static_cast<VPN_TUNNEL_SCOPE>(2)), "/opt/tovik/solvane/vpn/profile");
    // With false as its first argument, the preference path is the install-side VPN folder, the
    // same text as GetVpnGlobalDataPath.
    EXPECT_EQ(p.GetPreferencePath(false, PREFERENCE_SUBPATH_VPN, "", false), "/opt/tovik/solvane/vpn/");
}

TEST(CStoragePath, InstallDirectoryFollowsTheSetting)
{
    // Put in place before the instance is created, so the instance made on the next line is built
    // with this directory.
    vxtest::ScopedSetting install(vxplatform::SETTING_INSTALL_DIR, "/srv/vx/");
    Created created;
    ASSERT_NE(created.path, nullptr);
    EXPECT_EQ(created.path->GetMainPath(), "/srv/vx/");
    // The setting ends in a slash, so the doubled slash appears here too.
    EXPECT_EQ(created.path->GetLibrariesPath(), "/srv/vx//lib");
}

TEST(CStoragePath, UserDataPaths)
{
    // The expected paths come from the password entry of the user running the tests, so they hold
    // on any machine.
    const passwd* me = ::getpwuid(::getuid());
    ASSERT_NE(me, nullptr);
    const std::string home = std::string(me->pw_dir) + "/";
    struct Case
    {
        PreferenceSubpath subpath;
        bool noSubfolder;
        std::string expected;
    };
    // Known subpaths map to hidden folders under the home directory. Asking for no subfolder,
    // PREFERENCE_SUBPATH_NONE, or an out-of-range value such as 4 gives the home directory itself.
    const Case cases[] = {
        {PREFERENCE_SUBPATH_VPN, false, home + ".vpn/"},
        {PREFERENCE_SUBPATH_POSTURE, false, home + ".oquposture/"},
        {PREFERENCE_SUBPATH_UI, false, home + ".ui/"},
        {PREFERENCE_SUBPATH_VPN, true, home},
        {PREFERENCE_SUBPATH_NONE, false, home},
        {static_cast<PreferenceSubpath>(4), false, home},
    };
    for (const Case& c : cases) {
        // Each case is asked twice, with an empty user name and with the current user's name. Both
        // must agree, so an empty name stands for the current user.
        EXPECT_EQ(CStoragePath::GetUserDataPath(c.subpath, "", c.noSubfolder), c.expected) << c.subpath;
        EXPECT_EQ(CStoragePath::GetUserDataPath(c.subpath, me->pw_name, c.noSubfolder), c.expected);
    }
    Created created;
    ASSERT_NE(created.path, nullptr);
    // With true as its first argument, the preference path is the user-side folder and matches
    // GetUserDataPath for the VPN subpath.
    EXPECT_EQ(created.path->GetPreferencePath(true, PREFERENCE_SUBPATH_VPN, "", false), home + ".vpn/");
}

TEST(CStoragePath, UnknownUserFallsBackToCurrentFolder)
{
    vxtest::ScopedLogCapture capture;
    // A name with no password entry gives the current folder "./" and logs the error text checked
    // next.
    EXPECT_EQ(CStoragePath::GetUserProgramDataPath("no-such-user-vx7"), "./");
    EXPECT_TRUE(capture.Contains("Error retrieving user pswd struct."));
}

TEST(CStoragePath, TempPathCapacity)
{
    std::string path = "previous";
    // "/tmp/" has five characters, one more than the capacity of 4. The call reports the size
    // error but has still replaced "previous" with the path. A capacity of 5 is then enough, so
    // the capacity counts characters with no room kept for a terminator.
    EXPECT_EQ(CStoragePath::GetOSTempPath(path, 4), CSTORAGEPATH_ERROR_TEMPPATH_TOO_BIG);
    EXPECT_EQ(path, "/tmp/");
    path.clear();
    EXPECT_EQ(CStoragePath::GetOSTempPath(path, 5), 0);
    EXPECT_EQ(path, "/tmp/");
}

TEST(CStoragePath, UIResourcesPath)
{
    {
        vxtest::ScopedLogCapture capture;
        // Without the resources setting, the bundle lookup finds nothing, says so in the log, and
        // the fixed application path is returned.
        EXPECT_EQ(CStoragePath::GetUIResourcesPath(),
                  "/Applications/Tovik/Tovik Solvane.app/Contents/Resources/");
        EXPECT_TRUE(capture.Contains("CFBundleGetBundleWithIdentifier returned NULL"));
    }
    vxtest::ScopedSetting bundle(vxplatform::SETTING_GUI_RESOURCES_DIR, "/usr/share/vx/Resources");
    // The configured folder has no trailing slash, and one is appended.
    EXPECT_EQ(CStoragePath::GetUIResourcesPath(), "/usr/share/vx/Resources/");
}

TEST(CStoragePath, SecondCreationAcquiresTheInstance)
{
    CStoragePath* first = nullptr;
    CStoragePath* second = nullptr;
    // The second creation does not make a new object. It returns the same pointer and raises the
    // acquisition count to 2.
    ASSERT_EQ(CStoragePath::CreateSingletonInstance(first), 0);
    ASSERT_EQ(CStoragePath::CreateSingletonInstance(second), 0);
    EXPECT_EQ(first, second);
    EXPECT_EQ(CStoragePath::GetAcquisitionCount(), 2u);
    CStoragePath::releaseInstance(first);
    EXPECT_EQ(CStoragePath::acquireInstance(), first);  // still alive, count back to 2
    CStoragePath::releaseInstance(first);
    CStoragePath::releaseInstance(second);
    EXPECT_EQ(CStoragePath::GetAcquisitionCount(), 0u);
    // Once the count has reached zero, acquireInstance gives null and leaves the count at zero
    // rather than raising it.
    EXPECT_EQ(CStoragePath::acquireInstance(), nullptr);
    EXPECT_EQ(CStoragePath::GetAcquisitionCount(), 0u);
}

TEST(CStoragePath, HolderReleasesItsAcquisition)
{
    Created created;
    ASSERT_NE(created.path, nullptr);
    {
        // The holder takes the acquisition that acquireInstance adds on top of the one from
        // creation. Leaving the block releases only that one, so the count drops back to 1.
        CInstanceSmartPtr<CStoragePath> holder(CStoragePath::acquireInstance());
        ASSERT_TRUE(holder);
        EXPECT_EQ(CStoragePath::GetAcquisitionCount(), 2u);
        EXPECT_EQ(holder->GetBinariesPath(), "/opt/tovik/solvane/bin/");
    }
    EXPECT_EQ(CStoragePath::GetAcquisitionCount(), 1u);
}
