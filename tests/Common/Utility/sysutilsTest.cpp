// Tests of the system utilities: signal-proof waits, the clocks and the file tests.
// Mirrors vpn/Common/Utility/sysutils.cpp.
// ctest label: runtime
#include "Utility/sysutils.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <thread>

#include "ResultCodes.h"
#include "TestSupport.h"

namespace {

void ignoreSignal(int) {}

long millisSince(std::chrono::steady_clock::time_point since)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - since).count());
}

}  // namespace

TEST(sysutils, SelectInterruptedBySignalWaitsOnlyTheRemainingTime)
{
    void (*previous)(int) = nullptr;
    ASSERT_TRUE(install_sighdlr(SIGUSR1, ignoreSignal, &previous));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pthread_t waiter = ::pthread_self();
    std::thread interrupter([waiter] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::pthread_kill(waiter, SIGUSR1);
    });
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fds[0], &readable);
    timeval limit{1, 0};
    const auto start = std::chrono::steady_clock::now();
    const int ready = mxr_select(fds[0] + 1, &readable, nullptr, nullptr, &limit);
    const long waited = millisSince(start);
    interrupter.join();
    EXPECT_EQ(ready, 0);
    EXPECT_GE(waited, 950);
    EXPECT_LT(waited, 1600);  // not another full second after the signal
    ::close(fds[0]);
    ::close(fds[1]);
    ASSERT_TRUE(install_sighdlr(SIGUSR1, previous, nullptr));
}

TEST(sysutils, SelectRefusesDescriptorCountsBeyondTheSet)
{
    vxtest::ScopedLogCapture capture;
    fd_set readable;
    FD_ZERO(&readable);
    timeval limit{0, 0};
    errno = 0;
    EXPECT_EQ(mxr_select(FD_SETSIZE + 1, &readable, nullptr, nullptr, &limit), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(capture.Contains("mxr_select failed with errno: 22"));
}

TEST(sysutils, PollReturnsReadyDescriptorAndTimesOut)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pollfd entry{fds[0], POLLIN, 0};
    EXPECT_EQ(mxr_poll(&entry, 1, 10), 0);
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    EXPECT_EQ(mxr_poll(&entry, 1, 1000), 1);
    EXPECT_TRUE(entry.revents & POLLIN);
    ::close(fds[0]);
    ::close(fds[1]);
}

#if VX_TEST_SEAMS  // the test clock exists only in test builds
TEST(sysutils, MillisecondClockGivesElapsedTimeAcrossTheWrap)
{
    // 4294967.290 s is 10 ms before the 32-bit millisecond count wraps.
    vxtest::ScopedTestClock clock(CTimeVal(4294967, 290000));
    const std::uint32_t before = GetCurrentTimeMillis();
    clock.set(CTimeVal(4294967, 325000));
    const std::uint32_t after = GetCurrentTimeMillis();
    EXPECT_LT(after, before);
    EXPECT_EQ(static_cast<std::uint32_t>(after - before), 35U);
}
#endif

TEST(sysutils, MillisecondClockIsSteady)
{
    const std::uint32_t before = GetCurrentTimeMillis();
    milliseconds_sleep(20);
    const std::uint32_t elapsed = GetCurrentTimeMillis() - before;
    EXPECT_GE(elapsed, 20U);
    EXPECT_LT(elapsed, 2000U);
}

TEST(sysutils, FileTestsTellFilesDirectoriesAndEmptyFiles)
{
    vxtest::TempDir dir;
    dir.write("full", "data");
    dir.write("empty", "");
    vxtest::ScopedLogCapture capture;

    EXPECT_TRUE(fileExists(dir.file("full")));
    EXPECT_TRUE(fileIsReadable(dir.file("full")));
    EXPECT_FALSE(fileExists(dir.path()));
    EXPECT_TRUE(directoryExists(dir.path()));
    EXPECT_FALSE(directoryExists(dir.file("full")));

    EXPECT_FALSE(fileIsReadable(dir.file("empty")));
    EXPECT_TRUE(capture.Contains("File (" + dir.file("empty") + ") is empty."));
    EXPECT_FALSE(fileIsReadable(dir.path()));

    capture.logger().Clear();
    EXPECT_FALSE(fileExists(dir.file("missing")));
    EXPECT_FALSE(directoryExists(dir.file("missing")));
    EXPECT_FALSE(fileIsReadable(dir.file("missing")));
    EXPECT_TRUE(capture.logger().Texts().empty());  // a missing path is no failure

    // A path through a regular file fails with ENOTDIR, which is logged.
    EXPECT_FALSE(fileExists(dir.file("full") + "/below"));
    EXPECT_TRUE(capture.Contains("Invoked Function: _tstat"));
}

TEST(sysutils, OwnerUnreadableFileIsNotReadable)
{
    vxtest::TempDir dir;
    dir.write("secret", "data");
    ASSERT_EQ(::chmod(dir.file("secret").c_str(), 0044), 0);
    vxtest::ScopedLogCapture capture;
    EXPECT_TRUE(fileExists(dir.file("secret")));
    EXPECT_FALSE(fileIsReadable(dir.file("secret")));
    EXPECT_TRUE(capture.Contains("is not readable or is not a regular file."));
}

TEST(sysutils, UnlinkFileReportsErrorNumbers)
{
    vxtest::TempDir dir;
    dir.write("gone", "x");
    EXPECT_EQ(unlink_file(nullptr), EINVAL);
    EXPECT_EQ(unlink_file(dir.file("gone").c_str()), 0);
    EXPECT_EQ(unlink_file(dir.file("gone").c_str()), ENOENT);
}

TEST(sysutils, TimeNowChecksItsArguments)
{
    char buffer[64];
    EXPECT_EQ(TimeNow(nullptr), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(TimeNowToString(nullptr, buffer, sizeof buffer), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(TimeNowToString("%Y", nullptr, sizeof buffer), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(TimeNowToString("%Y", buffer, 0), GLOBAL_ERROR_BAD_PARAMETER);

    vxtest::ScopedLogCapture capture;
    buffer[0] = 'z';
    EXPECT_EQ(TimeNowToString("%Y-%m-%d %H:%M:%S", buffer, 4), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_TRUE(capture.Contains("Invoked Function: _tcsftime"));

    ASSERT_EQ(TimeNowToString("%Y", buffer, sizeof buffer), GLOBAL_SUCCESS);
    EXPECT_EQ(std::strlen(buffer), 4U);
}

#if VX_TEST_SEAMS  // the test clock exists only in test builds
TEST(sysutils, WallClockTimesFollowTheTestClock)
{
    vxtest::ScopedTestClock clock(CTimeVal(1700000000, 250000));
    EXPECT_EQ(GetCurrentTimeSeconds(), 1700000000);
    EXPECT_EQ(GetCurrentTimeMicroseconds(), 1700000000250000LL);
}
#endif

TEST(sysutils, InstallSignalHandlerReportsPreviousAndFailure)
{
    void (*previous)(int) = ignoreSignal;
    ASSERT_TRUE(install_sighdlr(SIGUSR2, ignoreSignal, &previous));
    void (*mine)(int) = nullptr;
    ASSERT_TRUE(install_sighdlr(SIGUSR2, previous, &mine));
    EXPECT_EQ(mine, &ignoreSignal);

    vxtest::ScopedLogCapture capture;
    EXPECT_FALSE(install_sighdlr(SIGKILL, ignoreSignal, &mine));
    EXPECT_EQ(mine, nullptr);
    EXPECT_TRUE(capture.Contains("Failed to install signal handler"));
}

// SysUtils lives beside the free functions; its tests too.

#if VX_TEST_SEAMS  // the test clock exists only in test builds
TEST(SysUtils, FileSuffixTimeHasMonthDayHourMinute)
{
    const char* savedZone = std::getenv("TZ");
    const std::string saved = savedZone ? savedZone : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    {
        // 7 March 2026, 09:05:30 UTC.
        vxtest::ScopedTestClock clock(CTimeVal(1772874330, 0));
        EXPECT_EQ(SysUtils::GetFormattedTime(SysUtils::TIME_FILE_SUFFIX), "_0307_0905");
        EXPECT_EQ(SysUtils::GetFormattedTime(SysUtils::TIME_ASCTIME), "Sat Mar  7 09:05:30 2026\n");
        EXPECT_EQ(SysUtils::GetFormattedTime(SysUtils::TIME_WITH_ZONE), "Sat Mar 07 09:05:30 2026 UTC");
    }
    if (savedZone) ::setenv("TZ", saved.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
}
#endif

TEST(SysUtils, InsertNextToTheFirstMatchingLineOrAtTheEnd)
{
    struct Case
    {
        const char* before;
        SysUtils::eFileInsertPos position;
        const char* match;
        const char* after;
    };
    const Case cases[] = {
        {"a=1\nkey=2\nkey=3\n", SysUtils::INSERT_AFTER, "key", "a=1\nkey=2\nnew\nkey=3\n"},
        {"a=1\nkey=2\nkey=3\n", SysUtils::INSERT_BEFORE, "key", "a=1\nnew\nkey=2\nkey=3\n"},
        {"a=1\nb=2", SysUtils::INSERT_AFTER, "zzz", "a=1\nb=2\nnew\n"},
        {"a=1\nkey=2", SysUtils::INSERT_AFTER, "key", "a=1\nkey=2\nnew\n"},
        {"a=1\nkey=2", SysUtils::INSERT_BEFORE, "key", "a=1\nnew\nkey=2"},
        {"key\r\nb\r\n", SysUtils::INSERT_AFTER, "key", "key\nnew\nb\n"},
        {"", SysUtils::INSERT_AFTER, "key", "new\n"},
    };
    vxtest::TempDir dir;
    for (const Case& c : cases) {
        dir.write("f", c.before);
        ASSERT_TRUE(SysUtils::insertIntoFilePrePostMatchingLine(dir.file("f"), "new", c.match, c.position)) << c.before;
        EXPECT_EQ(vxtest::ReadFile(dir.file("f")), c.after) << c.before;
    }
}

TEST(SysUtils, RemoveEveryEqualLineOrLeaveTheFileAlone)
{
    vxtest::TempDir dir;
    dir.write("f", "x\r\ny\r\n");
    EXPECT_TRUE(SysUtils::RemoveFromFileMatchingLine(dir.file("f"), "z"));
    EXPECT_EQ(vxtest::ReadFile(dir.file("f")), "x\r\ny\r\n");  // untouched, line ends included
    dir.write("f", "x\ny\nx\nz");
    EXPECT_TRUE(SysUtils::RemoveFromFileMatchingLine(dir.file("f"), "x"));
    EXPECT_EQ(vxtest::ReadFile(dir.file("f")), "y\nz");
}

TEST(SysUtils, AppendSearchReadAndWhiteSpace)
{
    vxtest::TempDir dir;
    ASSERT_TRUE(SysUtils::SetTextFileContents(dir.file("f"), ""));
    EXPECT_TRUE(SysUtils::FileHasOnlyWhiteSpace(dir.file("f")));
    ASSERT_TRUE(SysUtils::AppendLineToFile(dir.file("f"), "one"));
    ASSERT_TRUE(SysUtils::AppendLineToFile(dir.file("f"), "two"));
    EXPECT_EQ(vxtest::ReadFile(dir.file("f")), "\none\ntwo");
    EXPECT_TRUE(SysUtils::SeachFileForMatchingLine(dir.file("f"), "two"));
    EXPECT_FALSE(SysUtils::SeachFileForMatchingLine(dir.file("f"), "tw"));
    std::vector<std::string> lines{"stale"};
    ASSERT_TRUE(SysUtils::ReadTextFile(dir.file("f"), lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"", "one", "two"}));
    EXPECT_FALSE(SysUtils::FileHasOnlyWhiteSpace(dir.file("f")));
    dir.write("blank", " \t\r\n\v\f\n\n");
    EXPECT_TRUE(SysUtils::FileHasOnlyWhiteSpace(dir.file("blank")));
}

// The whole text is replaced through a new file, never by truncating the old one in place: a
// symlink planted at the name is replaced rather than written through, another name of the old
// file keeps the old text, and the permission bits stay.
TEST(SysUtils, SetTextFileContentsReplacesTheFileWhole)
{
    vxtest::TempDir dir;
    dir.write("hosts", "old\n");
    ASSERT_EQ(::chmod(dir.file("hosts").c_str(), 0640), 0);
    ASSERT_EQ(::link(dir.file("hosts").c_str(), dir.file("other-name").c_str()), 0);
    ASSERT_TRUE(SysUtils::SetTextFileContents(dir.file("hosts"), "new\n"));
    EXPECT_EQ(vxtest::ReadFile(dir.file("hosts")), "new\n");
    EXPECT_EQ(vxtest::ReadFile(dir.file("other-name")), "old\n");
    struct stat info{};
    ASSERT_EQ(::stat(dir.file("hosts").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    dir.write("victim", "precious");
    ASSERT_EQ(::symlink(dir.file("victim").c_str(), dir.file("planted").c_str()), 0);
    ASSERT_TRUE(SysUtils::SetTextFileContents(dir.file("planted"), "text"));
    EXPECT_EQ(vxtest::ReadFile(dir.file("victim")), "precious");
    ASSERT_EQ(::lstat(dir.file("planted").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));

    vxtest::ScopedLogCapture capture;
    EXPECT_FALSE(SysUtils::SetTextFileContents(dir.file("missing/hosts"), "x"));
    EXPECT_TRUE(capture.Contains("Failed to update file"));
}

TEST(SysUtils, ArgumentAndOpenFailuresAreLogged)
{
    vxtest::TempDir dir;
    vxtest::ScopedLogCapture capture;
    std::vector<std::string> lines;
    EXPECT_FALSE(SysUtils::ReadTextFile("", lines));
    EXPECT_TRUE(capture.Contains("Invalid file name"));
    EXPECT_FALSE(SysUtils::SetTextFileContents("", "x"));
    EXPECT_TRUE(capture.Contains("File name argument is invalid"));
    EXPECT_FALSE(SysUtils::AppendLineToFile(dir.file("f"), ""));
    EXPECT_TRUE(capture.Contains("At least one argument is invalid"));
    EXPECT_FALSE(SysUtils::ReadTextFile(dir.file("missing"), lines));
    EXPECT_TRUE(capture.Contains("Failed to open file " + dir.file("missing")));
    EXPECT_FALSE(SysUtils::InsertIntoFileAfterMatchingLine(dir.file("missing"), "n", "m"));
    struct stat info{};
    EXPECT_FALSE(SysUtils::getFileInfo(nullptr, info));
    EXPECT_TRUE(SysUtils::getFileInfo(dir.path().c_str(), info));
}

TEST(sysutils, ProcessListHoldsThisProcess)
{
    kinfo_proc* list = nullptr;
    std::size_t count = 0;
    ASSERT_EQ(GetBSDProcessList(&list, &count), 0);
    ASSERT_NE(list, nullptr);
    EXPECT_GT(count, 0U);
    bool found = false;
    for (std::size_t i = 0; i < count; ++i) {
        if (list[i].pid != ::getpid()) continue;
        found = true;
        EXPECT_EQ(list[i].realUid, ::getuid());
        EXPECT_EQ(list[i].state, 2);  // runnable: it is reading the table
        EXPECT_EQ(std::string(list[i].command), std::string("vx_tests_runtime").substr(0, 15));
        // Started within the last hour by the wall clock.
        EXPECT_LE(list[i].startSeconds, GetCurrentTimeSeconds() + 1);
        EXPECT_GT(list[i].startSeconds, GetCurrentTimeSeconds() - 3600);
    }
    EXPECT_TRUE(found);
    std::free(list);

    kinfo_proc* notEmpty = list;
    EXPECT_EQ(GetBSDProcessList(&notEmpty, &count), EINVAL);
    EXPECT_EQ(GetBSDProcessList(nullptr, &count), EINVAL);
}

TEST(sysutils, ProcessRecordReadsOneProcessAndRefusesGroupNumbers)
{
    kinfo_proc record{};
    ASSERT_EQ(GetBSDProcessRecord(::getpid(), record), 0);
    EXPECT_EQ(record.pid, ::getpid());
    EXPECT_EQ(record.realUid, ::getuid());
    EXPECT_EQ(std::string(record.command), std::string("vx_tests_runtime").substr(0, 15));

    for (int pid : {0, -1}) {
        kinfo_proc untouched{};
        untouched.pid = 42;
        EXPECT_EQ(GetBSDProcessRecord(pid, untouched), EINVAL) << pid;
        EXPECT_EQ(untouched.pid, 42) << pid;
    }
}
