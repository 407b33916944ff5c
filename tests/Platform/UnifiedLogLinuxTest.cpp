// Tests of the Linux backend of the unified log: where entries go, their line layout, the
// file's mode and the refusal to follow a planted link. Mirrors vpn/Platform/UnifiedLogLinux.cpp.
// ctest label: runtime
#include "IUnifiedLog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "PlatformSettings.h"
#include "TestSupport.h"

TEST(UnifiedLogLinux, AppendsOneLinePerEntryToAPrivateFile)
{
    vxtest::TempDir dir;
    // The setting points the backend at a file below subdirectories of the temporary directory for
    // the test's scope.
    const std::string path = dir.file("log/sub/vpnapi.log");
    vxtest::ScopedSetting setting(vxplatform::SETTING_LOG_FILE, path);
    // The two strings come back in every line as subsystem[category].
    auto log = vxplatform::CreateUnifiedLog("com.tovik.solvane.vpn", "qvx_vpnapi");
    ASSERT_NE(log, nullptr);
    struct Case
    {
        vxplatform::LogEntryType type;
        const char* text;
        const char* typeName;
    };
    const Case cases[] = {
        {vxplatform::LogEntryType::Default, "first entry", "Default"},
        {vxplatform::LogEntryType::Error, "second: 100%s", "Error"},
        {vxplatform::LogEntryType::Fault, "third", "Fault"},
    };
    for (const Case& c : cases) log->Write(c.type, c.text);
    // Destroying the log ends the writer before the file is read, so all three entries are
    // expected in it.
    log.reset();

    const std::string content = vxtest::ReadFile(path);
    std::size_t start = 0;
    for (const Case& c : cases) {
        // Each entry must be one newline-ended line, in the order written.
        const std::size_t end = content.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = content.substr(start, end - start);
        // Layout: a UTC timestamp with milliseconds and a trailing Z, then subsystem[category],
        // then the type name in angle brackets and the text unchanged; group 1 is the type name
        // and group 2 the text.
        const std::regex layout(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z com\.tovik\.solvane\.vpn\[qvx_vpnapi\] <(\w+)> (.*))");
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, layout)) << line;
        EXPECT_EQ(match[1].str(), c.typeName);
        EXPECT_EQ(match[2].str(), c.text);
        start = end + 1;
    }
    // start equals the file's size only when nothing follows the third line.
    EXPECT_EQ(start, content.size());

    struct stat info{};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // Masked with 0777, the mode must be 0600: only the owner may read and write the file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(UnifiedLogLinux, DoesNotFollowALinkPlantedAsTheLogFile)
{
    vxtest::TempDir dir;
    dir.write("target.txt", "untouched");
    const std::string link = dir.file("vpnapi.log");
    // The log path is a symlink to a file holding "untouched".
    ASSERT_EQ(::symlink(dir.file("target.txt").c_str(), link.c_str()), 0);
    vxtest::ScopedSetting setting(vxplatform::SETTING_LOG_FILE, link);
    auto log = vxplatform::CreateUnifiedLog("s", "c");
    ASSERT_NE(log, nullptr);
    // The entry is expected on the captured stderr instead, and the link's target must keep its
    // content.
    testing::internal::CaptureStderr();
    log->Write(vxplatform::LogEntryType::Default, "goes to stderr instead");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("goes to stderr instead"), std::string::npos);
    EXPECT_EQ(vxtest::ReadFile(dir.file("target.txt")), "untouched");
}

TEST(UnifiedLogLinux, DebugEntriesAreNotEnabled)
{
    vxtest::TempDir dir;
    vxtest::ScopedSetting setting(vxplatform::SETTING_LOG_FILE, dir.file("a.log"));
    auto log = vxplatform::CreateUnifiedLog("s", "c");
    // Debug is the one type that is off; the other three are on.
    EXPECT_FALSE(log->IsTypeEnabled(vxplatform::LogEntryType::Debug));
    EXPECT_TRUE(log->IsTypeEnabled(vxplatform::LogEntryType::Default));
    EXPECT_TRUE(log->IsTypeEnabled(vxplatform::LogEntryType::Error));
    EXPECT_TRUE(log->IsTypeEnabled(vxplatform::LogEntryType::Fault));
}
