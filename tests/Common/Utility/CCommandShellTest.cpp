// Tests of CCommandShell and AutoPipe: captured output, lines, time limits, reaping and the
// descriptors a command inherits. Mirrors vpn/Common/Utility/CCommandShell.cpp.
// ctest label: runtime
#include "Utility/CCommandShell.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>

#include "ResultCodes.h"
#include "TestSupport.h"
#include "Utility/AutoPipe.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// True when this process has no child left to reap.
bool noChildren()
{
    // errno is reset so a stale ECHILD cannot pass; waitpid fails with ECHILD only when no child
    // at all remains, so any unreaped child makes this false.
    errno = 0;
    return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

}  // namespace

TEST(CCommandShell, CapturesOutputWithAndWithoutLimit)
{
    for (unsigned int limit : {0u, 5u}) {
        std::string output = "stale";
        // Output starts as "stale", so the captured text must replace it, not append to it.
        EXPECT_EQ(CCommandShell("echo hello").Execute(output, limit), 0) << limit;
        EXPECT_EQ(output, "hello\n") << limit;
    }
    std::string big;
    // More than one read block, and more than a pipe buffer holds.
    EXPECT_EQ(CCommandShell("head -c 200000 /dev/zero | tr '\\0' a").Execute(big, 5), 0);
    EXPECT_EQ(big.size(), 200000u);
    EXPECT_EQ(CCommandShell("head -c 200000 /dev/zero | tr '\\0' a").Execute(big, 0), 0);
    EXPECT_EQ(big.size(), 200000u);
    EXPECT_TRUE(noChildren());
}

TEST(CCommandShell, LinesDropTheUnterminatedTail)
{
    std::list<std::string> lines{"kept"};
    // The list keeps "kept", gains "a" without its \r, and drops the unterminated "b".
    EXPECT_EQ(CCommandShell("printf 'a\\r\\nb'").Execute(lines), 0);
    EXPECT_EQ(lines, (std::list<std::string>{"kept", "a"}));
    lines.clear();
    EXPECT_EQ(CCommandShell("exit 1").Execute(lines), 0);  // the exit status is not looked at
    EXPECT_TRUE(lines.empty());
    // A null command is refused with GLOBAL_ERROR_BAD_PARAMETER.
    EXPECT_EQ(CCommandShell().Execute(nullptr, lines), GLOBAL_ERROR_BAD_PARAMETER);

    struct Case
    {
        std::string text;
        std::list<std::string> lines;
    };
    // A line ends at a newline and its text stops at the first carriage return, so "x\ry\rz\n"
    // yields only "x"; blank lines are kept as "".
    const Case cases[] = {
        {"", {}}, {"no newline", {}}, {"a\n\nb\n", {"a", "", "b"}}, {"x\ry\rz\n", {"x"}},
    };
    for (const Case& c : cases) {
        std::list<std::string> out;
        CCommandShell::ExtractLines(c.text, out);
        EXPECT_EQ(out, c.lines) << c.text;
    }
}

TEST(CCommandShell, EmptyCommandStartsNothing)
{
    CCommandShell shell;
    std::string output = "untouched";
    // Without a command, both overloads return GLOBAL_ERROR_NOT_INITIALIZED and leave the output
    // untouched.
    EXPECT_EQ(shell.Execute(output, 5), GLOBAL_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(output, "untouched");
    vxtest::TempDir dir;
    std::ofstream file(dir.file("out"));
    EXPECT_EQ(shell.Execute(file, 5), GLOBAL_ERROR_NOT_INITIALIZED);
}

TEST(CCommandShell, TimeLimitKillsAndReaps)
{
    vxtest::ScopedLogCapture capture;
    std::string output;
    const auto start = Clock::now();
    // exec: the command killed is the one waiting, and no orphan outlives the test holding its
    // output streams.
    EXPECT_EQ(CCommandShell("echo before; exec sleep 10").Execute(output, 2), GLOBAL_ERROR_UNEXPECTED);
    const double took = secondsSince(start);
    // With a limit of 2, the call returns after about 2 s; output read before the kill is kept.
    EXPECT_GE(took, 1.9);
    EXPECT_LT(took, 3.0);
    EXPECT_EQ(output, "before\n");
    EXPECT_TRUE(capture.Contains("External Command: \"echo before; exec sleep 10\" has timed out."));
    EXPECT_TRUE(noChildren());
}

TEST(CCommandShell, ClosedOutputStillCountsAgainstTheLimit)
{
    std::string output;
    const auto start = Clock::now();
    // Closing stdout does not end the wait early: the 1 s limit still kills and reaps the sleep.
    EXPECT_EQ(CCommandShell("echo x; exec >&-; exec sleep 10").Execute(output, 1), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_LT(secondsSince(start), 2.5);
    EXPECT_EQ(output, "x\n");
    EXPECT_TRUE(noChildren());
}

TEST(CCommandShell, ReturnsWhenTheCommandEnds)
{
    std::string output;
    const auto start = Clock::now();
    EXPECT_EQ(CCommandShell("printf x; sleep 1; echo").Execute(output, 5), 0);
    // With a limit of 5 the call returns once the command exits, under 2 s; the last echo supplies
    // the newline.
    EXPECT_LT(secondsSince(start), 2.0);
    EXPECT_EQ(output, "x\n");
}

TEST(CCommandShell, CommandInheritsOnlyStandardDescriptors)
{
    // A descriptor without close-on-exec, as another library might leave one.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    for (unsigned int limit : {0u, 5u}) {
        std::list<std::string> lines;
        std::string output;
        // $$ is the shell that runs the command, so this lists the descriptors it inherited; the
        // open /dev/null must not be among them.
        ASSERT_EQ(CCommandShell("ls /proc/$$/fd").Execute(output, limit), 0);
        CCommandShell::ExtractLines(output, lines);
        EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), (std::set<std::string>{"0", "1", "2"}))
            << output;
    }
    ::close(leaked);
}

TEST(CCommandShell, ExecuteAndLogResults)
{
    vxtest::ScopedLogCapture capture;
    EXPECT_EQ(CCommandShell("echo one; echo two").ExecuteAndLogResults(), 0);
    // The log names the command, its duration in ms and its whole output.
    EXPECT_TRUE(capture.Contains("Command 'echo one; echo two' took "));
    EXPECT_TRUE(capture.Contains(" ms. Output: one\ntwo\n"));
}

TEST(AutoPipe, EndsAreCloseOnExecAndCloseOnce)
{
    long result = -1;
    AutoPipe pipe(result);
    ASSERT_EQ(result, 0);
    // Both ends carry FD_CLOEXEC, so commands started later do not inherit them.
    EXPECT_EQ(::fcntl(pipe.Get(AutoPipe::READ_END), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(::fcntl(pipe.Get(AutoPipe::WRITE_END), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(pipe.Close(AutoPipe::WRITE_END), 0);
    EXPECT_EQ(pipe.Get(AutoPipe::WRITE_END), -1);
    // A closed end reads as -1, and closing it again still returns 0.
    EXPECT_EQ(pipe.Close(AutoPipe::WRITE_END), 0);
}
