// Tests of BrowserApiLaunchDefault: the opener gets the URL as its one argument, detached, in
// its own folder, with the caller's or the given user's identity.
// Mirrors vpn/Common/Utility/BrowserApi.cpp.
// ctest label: runtime
#include "Utility/BrowserApi.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "PlatformBrowser.h"
#include "ResultCodes.h"
#include "TestSupport.h"

namespace {

// An opener that records its arguments, folder, user and environment, then writes "done".
class RecordingOpener
{
public:
    // m_dir is declared before m_setting, so the folder exists before the setting points the
    // opener at a script inside it, and the setting is restored before the folder goes.
    RecordingOpener() : m_setting(vxplatform::SETTING_BROWSER_OPENER, m_dir.file("opener"))
    {
        ::chmod(m_dir.path().c_str(), 0777);
        std::ofstream script(m_dir.file("opener"));
        // Writes the argument count, then each argument, each followed by "|", so "1|url|" means
        // exactly one argument; done is written last, so its presence means the other files are
        // complete.
        script << "#!/bin/sh\n"
               << "out=" << m_dir.path() << "\n"
               << "printf '%s|' \"$#\" \"$@\" > \"$out/args\"\n"
               << "pwd > \"$out/cwd\"\n"
               << "id -u > \"$out/uid\"\n"
               << "env > \"$out/env\"\n"
               << "echo done > \"$out/done\"\n";
        // Closing flushes the script before it is made executable and run.
        script.close();
        ::chmod(m_dir.file("opener").c_str(), 0755);
    }

    // The recorded file once the opener finished, with a bound (it is not our child).
    std::string Read(const std::string& name) const
    {
        // Polls every 10 ms for up to 5 s; on timeout returns a marker text so the comparison
        // fails with a readable value.
        for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
             std::chrono::steady_clock::now() < end;) {
            if (::access(m_dir.file("done").c_str(), F_OK) == 0) return vxtest::ReadFile(m_dir.file(name));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return "<opener did not run>";
    }
    const std::string& folder() const { return m_dir.path(); }

private:
    vxtest::TempDir m_dir;
    vxtest::ScopedSetting m_setting;
};

}  // namespace

TEST(BrowserApi, OpensTheUrlAsOneArgument)
{
    RecordingOpener opener;
    // The URL holds &, $( ), a space and ;, which a shell would act on; getting it back byte for
    // byte as one argument shows nothing splits or expands it.
    const char* url = "https://vpn.example/sso?a=1&b=$(id) ;x";
    ASSERT_EQ(BrowserApiLaunchDefault(false, "", "", url), 0);
    EXPECT_EQ(opener.Read("args"), std::string("1|") + url + "|");
    EXPECT_EQ(opener.Read("cwd"), opener.folder() + "\n");
    EXPECT_EQ(opener.Read("uid"), std::to_string(::getuid()) + "\n");
}

TEST(BrowserApi, NullUrlRunsTheOpenerWithoutArgument)
{
    RecordingOpener opener;
    ASSERT_EQ(BrowserApiLaunchDefault(false, "ignored", nullptr, nullptr), 0);
    // A null URL runs the opener with no argument at all, recorded as "0|".
    EXPECT_EQ(opener.Read("args"), "0|");
}

TEST(BrowserApi, RefusesOptionLikeUrlsAndMissingUsers)
{
    RecordingOpener opener;
    vxtest::ScopedLogCapture capture;
    // A URL starting with "--" is refused before any launch; asking to run as a user with an empty
    // user name fails the launch.
    EXPECT_EQ(BrowserApiLaunchDefault(false, "", "", "--help"), BROWSER_API_ERROR_BAD_PARAMETER);
    EXPECT_EQ(BrowserApiLaunchDefault(true, "", "", "https://vpn.example/"), BROWSER_API_ERROR_PROCESSAPILAUNCH_FAILED);
    EXPECT_TRUE(capture.Contains("Failed to open the default browser."));
}

// The opener runs detached, yet one that cannot run fails the launch at once.
TEST(BrowserApi, AnOpenerThatCannotRunFailsTheLaunch)
{
    vxtest::TempDir dir;
    // This file lacks the execute bit; "missing" does not exist, and both must fail at once with
    // the path logged.
    dir.write("not-executable", "#!/bin/sh\nexit 0\n");
    for (const char* name : {"missing", "not-executable"}) {
        SCOPED_TRACE(name);
        vxtest::ScopedSetting setting(vxplatform::SETTING_BROWSER_OPENER, dir.file(name));
        vxtest::ScopedLogCapture capture;
        EXPECT_EQ(BrowserApiLaunchDefault(false, "", "", "https://vpn.example/"),
                  BROWSER_API_ERROR_PROCESSAPILAUNCH_FAILED);
        EXPECT_TRUE(capture.Contains("Failed to open the default browser."));
        EXPECT_TRUE(capture.Contains(dir.file(name)));
    }
}

TEST(BrowserApi, RunsAsTheGivenUserWithAnEmptyEnvironment)
{
    // Switching to another user needs root, so the test is skipped otherwise.
    if (::geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    RecordingOpener opener;
    ASSERT_EQ(BrowserApiLaunchDefault(true, "nobody", "", "https://vpn.example/"), 0);
    EXPECT_EQ(opener.Read("uid"), std::to_string(nobody->pw_uid) + "\n");
    // No HOME in the recorded environment shows the opener got an empty environment rather than
    // the caller's.
    EXPECT_EQ(opener.Read("env").find("HOME="), std::string::npos);
}

TEST(BrowserApi, OpenerSettingFallsBackToTheDefault)
{
    std::string directory, file;
    {
        // The relative name falls back to the default folder; the scope restores the setting
        // before the results are checked.
        vxtest::ScopedSetting relative(vxplatform::SETTING_BROWSER_OPENER, "xdg-open");
        vxplatform::BrowserOpener(directory, file);
    }
    EXPECT_EQ(directory, "/usr/bin");
    EXPECT_EQ(file, "xdg-open");
}
