// Tests of where a build without test seams finds the current user's home: in the password
// database, whatever the process or the environment set. Mirrors vpn/Platform/PlatformUser.cpp.
// ctest label: runtime
// ctest needs: release
#include "PlatformUser.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>

#include "PlatformSettings.h"
#include "TestSupport.h"

TEST(PlatformUserRelease, TheCurrentHomeComesFromThePasswordDatabase)
{
    // The expected home is libc's own record of this user.
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(entry->pw_dir, nullptr);
    const std::string expected = entry->pw_dir;

    vxtest::TempDir moved;
    struct Case
    {
        bool setting;   // the in-process home setting points at a temporary folder
        bool variable;  // so does the test variable of the environment
    } const cases[] = {{true, false}, {false, true}, {true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting ? "setting" : "-") + " / " + (c.variable ? "variable" : "-"));
        vxtest::ScopedSetting setting(vxplatform::SETTING_HOME_DIR, c.setting ? moved.path() : "");
        vxtest::ScopedEnv variable("VX_TEST_HOME_DIR", c.variable ? moved.path().c_str() : nullptr);
        std::string home;
        ASSERT_TRUE(vxplatform::UserHomeDirectory("", home));
        EXPECT_EQ(home, expected);
    }
}
