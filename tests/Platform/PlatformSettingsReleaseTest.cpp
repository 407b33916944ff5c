// Tests of what a build without test seams does with the test variables of the environment:
// every setting keeps its built-in value. Mirrors vpn/Platform/PlatformSettings.cpp.
// ctest label: runtime
// ctest needs: release
#include "PlatformSettings.h"

#include <gtest/gtest.h>

#include <string>

#include "NetTypes.h"
#include "PlatformBrowser.h"
#include "PlatformBundle.h"
#include "PlatformMachineId.h"
#include "PlatformOsVersion.h"
#include "TestSupport.h"

namespace {

// Each setting with the variable a test build would move it with.
struct Moved
{
    const char* setting;
    const char* variable;
};
const Moved MOVED[] = {
    {vxplatform::SETTING_INSTALL_DIR, "VX_TEST_INSTALL_DIR"},
    {vxplatform::SETTING_LOG_FILE, "VX_TEST_LOG_FILE"},
    {vxplatform::SETTING_IPV6_SWITCH_ALL, "VX_TEST_IPV6_SWITCH_ALL"},
    {vxplatform::SETTING_IPV6_SWITCH_DEFAULT, "VX_TEST_IPV6_SWITCH_DEFAULT"},
    {vxplatform::SETTING_IPC_AGENT_UID, "VX_TEST_IPC_AGENT_UID"},
    {vxplatform::SETTING_IPC_PORT, "VX_TEST_IPC_PORT"},
    {vxplatform::SETTING_NETWORK_FIXTURE, "VX_TEST_NETWORK_FIXTURE"},
    {vxplatform::SETTING_RESOLV_CONF, "VX_TEST_RESOLV_CONF"},
    {vxplatform::SETTING_IFCONFIG_COMMAND, "VX_TEST_IFCONFIG_COMMAND"},
    {vxplatform::SETTING_BROWSER_OPENER, "VX_TEST_BROWSER_OPENER"},
    {vxplatform::SETTING_GUI_RESOURCES_DIR, "VX_TEST_GUI_RESOURCES_DIR"},
    {vxplatform::SETTING_MACHINE_ID, "VX_TEST_MACHINE_ID"},
    {vxplatform::SETTING_OS_VERSION, "VX_TEST_OS_VERSION"},
    {"legacy_install_dir", "VX_TEST_LEGACY_INSTALL_DIR"},
};

}  // namespace

TEST(PlatformSettingsRelease, NoSettingIsTakenFromTheEnvironment)
{
    for (const Moved& m : MOVED) {
        SCOPED_TRACE(m.variable);
        vxtest::ScopedEnv moved(m.variable, "/tmp/moved-by-the-environment");
        EXPECT_EQ(vxplatform::GetSetting(m.setting, "built-in"), "built-in");
    }
}

// The process's own override still holds, and once it is removed the default comes back, not
// the environment's value.
TEST(PlatformSettingsRelease, TheInstallDirectoryFollowsTheProcessNotTheEnvironment)
{
    vxtest::ScopedEnv moved("VX_TEST_INSTALL_DIR", "/tmp/moved-by-the-environment");
    {
        vxtest::TempDir dir;
        vxtest::ScopedSetting own(vxplatform::SETTING_INSTALL_DIR, dir.path() + "/");
        EXPECT_EQ(vxplatform::InstallDir(), dir.path());
    }
    EXPECT_EQ(vxplatform::InstallDir(), vxplatform::DEFAULT_INSTALL_DIR);
}

// The readers of settings give what the machine has, whatever the environment says.
TEST(PlatformSettingsRelease, ReadersIgnoreTheTestVariables)
{
    std::string own;
    const bool known = vxplatform::ReadPlatformSerialNumber(own);
    vxtest::ScopedEnv machine("VX_TEST_MACHINE_ID", "moved-machine-id");
    vxtest::ScopedEnv version("VX_TEST_OS_VERSION", "11.2.3");
    std::string identifier;
    EXPECT_EQ(vxplatform::ReadPlatformSerialNumber(identifier), known);
    EXPECT_EQ(identifier, own);
    const vxplatform::SystemVersion system = vxplatform::GetSystemVersion();
    EXPECT_EQ(std::to_string(system.major) + "." + std::to_string(system.minor) + "." + std::to_string(system.patch),
              vxplatform::DEFAULT_OS_VERSION);
}

// The limits a test build may shorten keep their built-in values, whether the environment or the
// process asks otherwise.
TEST(PlatformSettingsRelease, NoLimitIsShortened)
{
    const Moved limits[] = {
        {vxplatform::SETTING_SSO_POLL_LIFE_MS, "VX_TEST_SSO_POLL_LIFE_MS"},
        {vxplatform::SETTING_SSO_POLL_INTERVAL_MS, "VX_TEST_SSO_POLL_INTERVAL_MS"},
        {vxplatform::SETTING_WORKER_START_GRACE_MS, "VX_TEST_WORKER_START_GRACE_MS"},
    };
    for (const auto& [setting, variable] : limits) {
        SCOPED_TRACE(variable);
        vxtest::ScopedEnv moved(variable, "5");
        EXPECT_EQ(vxplatform::ShortenedForTestsMs(setting, 3000, 1), 3000U);
        vxtest::ScopedSetting own(setting, "5");
        EXPECT_EQ(vxplatform::ShortenedForTestsMs(setting, 3000, 1), 3000U);
    }
}
