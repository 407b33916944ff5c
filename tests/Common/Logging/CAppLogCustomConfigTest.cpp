// Tests of CAppLogCustomConfig: the level file of the install directory and verbose gating.
// Mirrors vpn/Common/Logging/CAppLogCustomConfig.cpp.
// ctest label: runtime
#include "Logging/CAppLogCustomConfig.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Logging/CAppLog.h"
#include "PlatformSettings.h"
#include "TestSupport.h"
#include "Utility/CManualLock.h"

namespace {

// A temporary install directory holding the level file given, and a log capture.
class LevelFile : public ::testing::Test
{
protected:
    // m_dir is declared before m_install, so it is built first and its path is valid here. The
    // install-directory setting points at the temporary directory for the fixture's lifetime.
    LevelFile() : m_install(vxplatform::SETTING_INSTALL_DIR, m_dir.path()) {}
    void write(const std::string& content) { m_dir.write("debuglogconfig.json", content); }
    std::string path() const { return m_dir.file("debuglogconfig.json"); }
    // A new CAppLogCustomConfig is built on each call, so it reads whatever level file is on disk
    // at that moment.
    std::map<CUST_LOG_COMPONENT, CUST_LOG_LEVEL> load()
    {
        CAppLogCustomConfig config;
        return config.GetConfiguration();
    }
    // Every one of the 25 components must be present and set to OFF. Component values are streamed
    // so that a failure names the offending one.
    static void expectAllOff(const std::map<CUST_LOG_COMPONENT, CUST_LOG_LEVEL>& levels)
    {
        EXPECT_EQ(levels.size(), 25U);
        for (const auto& [component, level] : levels) EXPECT_EQ(level, CUST_LOG_LEVEL_OFF) << component;
    }

    vxtest::TempDir m_dir;
    vxtest::ScopedSetting m_install;
    vxtest::ScopedLogCapture capture;
};

// Puts a configuration in place of the process's for the scope of the object.
class ScopedConfig
{
public:
    // The previous configuration is swapped out under CAppLog's lock, and the object takes
    // ownership of the given one through release.
    explicit ScopedConfig(std::unique_ptr<CAppLogCustomConfig> config)
    {
        std::lock_guard<CManualLock> guard(CAppLog::getLock());
        m_saved = CAppLog::sm_pCustomConfig.exchange(config.release());
    }
    ~ScopedConfig()
    {
        std::lock_guard<CManualLock> guard(CAppLog::getLock());
        // The exchange puts the saved configuration back and returns the one installed by the
        // constructor, which is deleted here.
        delete CAppLog::sm_pCustomConfig.exchange(m_saved);
    }

private:
    CAppLogCustomConfig* m_saved = nullptr;
};

}  // namespace

TEST_F(LevelFile, NamedComponentsGetTheirLevelsAndTheRestStayOff)
{
    // Only two components are named in the file; each of the other components still gets an entry,
    // set to OFF.
    write(R"({"vpn_ipc":3,"certificate":1})");
    const auto levels = load();
    EXPECT_EQ(levels.size(), 25U);
    for (const auto& [component, level] : levels) {
        const CUST_LOG_LEVEL expected = component == CUST_LOG_VPN_IPC       ? CUST_LOG_LEVEL_3
                                        : component == CUST_LOG_CERTIFICATE ? CUST_LOG_LEVEL_1
                                                                            : CUST_LOG_LEVEL_OFF;
        EXPECT_EQ(level, expected) << component;
    }
    // One message with a line per component, in list order.
    const auto texts = capture.logger().Texts();
    std::string summary;
    for (const auto& t : texts)
        if (t.text.find("Custom debug log configuration file found:\n") != std::string::npos) summary = t.text;
    ASSERT_FALSE(summary.empty());
    // The adjacent pairs prove that unnamed components are listed with level 0 and that the lines
    // follow the component list order.
    EXPECT_NE(summary.find("vpn_ipsec_ikev2 : 0\nvpn_android_ydr : 0\n"), std::string::npos);
    EXPECT_NE(summary.find("vpn_ipc : 3\n"), std::string::npos);
    EXPECT_NE(summary.find("certificate : 1\nvpn_impersonate : 0\n"), std::string::npos);
}

TEST_F(LevelFile, GatingFollowsTheFile)
{
    write(R"({"vpn_ipc":3,"certificate":1})");
    ScopedConfig scoped(std::make_unique<CAppLogCustomConfig>());
    // The component's name is returned only when the requested level is at or below the configured
    // one. Certificate is configured at 1, so level 2 gives "". vpn_api is not in the file, so it
    // gives "". OFF never enables logging.
    EXPECT_EQ(CAppLog::IsLogVerboseMessage(CUST_LOG_VPN_IPC, CUST_LOG_LEVEL_3), "vpn_ipc");
    EXPECT_EQ(CAppLog::IsLogVerboseMessage(CUST_LOG_CERTIFICATE, CUST_LOG_LEVEL_1), "certificate");
    EXPECT_EQ(CAppLog::IsLogVerboseMessage(CUST_LOG_CERTIFICATE, CUST_LOG_LEVEL_2), "");
    EXPECT_EQ(CAppLog::IsLogVerboseMessage(CUST_LOG_VPN_API, CUST_LOG_LEVEL_1), "");
    EXPECT_EQ(CAppLog::IsLogVerboseMessage(CUST_LOG_VPN_IPC, CUST_LOG_LEVEL_OFF), "");
    EXPECT_EQ(CAppLog::GetLogLevel(CUST_LOG_VPN_IPC), CUST_LOG_LEVEL_3);
    const std::list<CUST_LOG_COMPONENT> both{CUST_LOG_CERTIFICATE, CUST_LOG_VPN_API, CUST_LOG_VPN_IPC};
    // Enabled names are joined with spaces, and disabled ones are skipped. At level 1, certificate
    // and vpn_ipc pass; at level 2, only vpn_ipc (set to 3) passes, because certificate is set to
    // 1.
    EXPECT_EQ(CAppLog::IsLogAggVerboseMessage(both, CUST_LOG_LEVEL_1), "certificate vpn_ipc");
    EXPECT_EQ(CAppLog::IsLogAggVerboseMessage(both, CUST_LOG_LEVEL_2), "vpn_ipc");
}

TEST_F(LevelFile, MemberValuesAreCheckedOneByOne)
{
    struct Case
    {
        const char* file;
        CUST_LOG_LEVEL apiLevel;
        const char* logged;  // a fragment of the expected message, or ""
    };
    // A numeric string counts like a number. Out-of-range values 7 and -1 reset only vpn_api to
    // OFF. Key matching is case-sensitive, so VPN_IPC is an unknown entry that is skipped without
    // stopping later ones.
    const Case cases[] = {
        {R"({"vpn_api":2})", CUST_LOG_LEVEL_2, ""},
        {R"({"vpn_api":"2"})", CUST_LOG_LEVEL_2, ""},
        {R"({"vpn_api":7})", CUST_LOG_LEVEL_OFF, "Unexpected value for component \"vpn_api\". Default value will be used."},
        {R"({"vpn_api":-1})", CUST_LOG_LEVEL_OFF, "Unexpected value for component \"vpn_api\"."},
        {R"({"VPN_IPC":3,"vpn_api":1})", CUST_LOG_LEVEL_1, "Skipping entry because of unknown component: VPN_IPC."},
        {R"({"nope":true,"vpn_api":1})", CUST_LOG_LEVEL_1, "Skipping entry because of unknown component: nope."},
    };
    for (const Case& c : cases) {
        // The log is cleared for each case, so Contains only sees the messages of the file just
        // loaded.
        capture.logger().Clear();
        write(c.file);
        const auto levels = load();
        EXPECT_EQ(levels.at(CUST_LOG_VPN_API), c.apiLevel) << c.file;
        if (*c.logged) EXPECT_TRUE(capture.Contains(c.logged)) << c.file;
    }
}

TEST_F(LevelFile, UnusableFilesLeaveEveryLevelOff)
{
    struct Case
    {
        const char* file;
        const char* logged;
    };
    // A wrongly typed value or broken JSON rejects the whole file, not just the entry, so vpn_ipc
    // also stays OFF. An out-of-range number, as in the test above, resets only its own component.
    const Case cases[] = {
        {R"({"vpn_ipc":3,"vpn_api":true})", "Failed to parse configuration file ("},
        {R"({"vpn_ipc":3,"vpn_api":{"a":1}})", "Failed to parse configuration file ("},
        {R"({"vpn_ipc":3,)", "Failed to parse configuration file ("},
        {"", "The configuration file for customizing debug logs is empty or is not readable."},
    };
    for (const Case& c : cases) {
        capture.logger().Clear();
        write(c.file);
        expectAllOff(load());
        EXPECT_TRUE(capture.Contains(c.logged)) << c.file;
        EXPECT_TRUE(capture.Contains("Invoked Function: CAppLogCustomConfig::loadConfigurationFromFile")) << c.file;
    }
}

TEST_F(LevelFile, DeepNestingIsRefusedWithoutExhaustingTheStack)
{
    // 100000 nested arrays: the loader must refuse them with a nesting error instead of recursing
    // that deep.
    write("{\"vpn_ipc\":" + std::string(100000, '[') + std::string(100000, ']') + "}");
    expectAllOff(load());
    EXPECT_TRUE(capture.Contains("Failed to parse configuration file (nesting too deep)."));
}

TEST_F(LevelFile, MissingFileLeavesLoggingOffQuietly)
{
    expectAllOff(load());
    EXPECT_TRUE(capture.Contains("Custom debug logging is disabled. Configuration json file is not present."));
    // A missing file counts as normal: no return-code message may be logged.
    EXPECT_FALSE(capture.Contains("Return Code"));
}

TEST_F(LevelFile, FileTheOwnerCannotReadIsRefused)
{
    write(R"({"vpn_ipc":3})");
    // Mode 0044 grants read to group and others but nothing to the owner, so the owner's read must
    // fail and every level stays OFF.
    ASSERT_EQ(::chmod(path().c_str(), 0044), 0);
    expectAllOff(load());
    EXPECT_TRUE(capture.Contains("The configuration file for customizing debug logs is empty or is not readable."));
}

TEST(CAppLogCustomConfig, NamesAndNumbers)
{
    vxtest::ScopedLogCapture capture;
    CAppLogCustomConfig config;
    EXPECT_EQ(config.GetComponentName(CUST_LOG_VPN_IPC), "vpn_ipc");
    // A component value without a name maps to "unknown". GetComponentID is case-sensitive, and
    // any unmatched name gives CUST_LOG_NONE.
    EXPECT_EQ(config.GetComponentName(static_cast<CUST_LOG_COMPONENT>(14)), "unknown");
    EXPECT_EQ(config.GetComponentID("certificate"), CUST_LOG_CERTIFICATE);
    EXPECT_EQ(config.GetComponentID("Certificate"), CUST_LOG_NONE);
}
