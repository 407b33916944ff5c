// Tests of CProcessApi: verified launches through a verifier double, exit statuses, waits with
// limits and cancel events, inherited descriptors, users, detaching and the process table.
// Mirrors vpn/Common/IPC/CProcessApi.cpp.
// ctest label: runtime
#include "IPC/CProcessApi.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "IPC/CCEvent.h"
#include "IVerifyFileSignature.h"
#include "PlatformProcess.h"
#include "ResultCodes.h"
#include "TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

// Stands in for the signature verifiers: records what it was asked, reads the file through the
// path it was given, may run an action meanwhile (to swap the file on disk) and answers result.
class VerifierDouble final : public IVerifyFileSignature
{
public:
    // The code IsValid answers: 0 lets the launch go on, and any other value is a refusal that
    // Launch is expected to hand back unchanged (see VerificationRefusals).
    long result = 0;
    // The path the verifier was handed. It stays empty when Launch refuses before verifying, which
    // is how the refusal tests tell that the verifier was never called.
    std::string file;
    // Holds the bytes as read at check time, so a test can confirm which version of a file was
    // checked.
    std::string content;
    // The expected signers, in the order Launch passed them.
    std::vector<std::string> signers;
    // The date argument of the last check, compared by the tests with
    // CProcessApi::DEFAULT_KILL_DATE.
    std::uint64_t killDate = 0;
    // Runs after the file has been read and before the answer is returned, so a test can change
    // the file on disk between the check and the exec.
    std::function<void()> during;

    long IsValid(const char* path, const char* signer, std::uint64_t date, const char* identifier,
                 const char* version) override
    {
        // A null signer becomes an empty string, so the forwarded vector always has exactly one
        // entry.
        return IsValid(path, std::vector<std::string>{signer != nullptr ? signer : ""}, date, identifier, version);
    }
    // Identifier and version are ignored; only the path, the signers and the date are recorded.
    long IsValid(const char* path, std::vector<std::string> expected, std::uint64_t date, const char*,
                 const char*) override
    {
        file = path;
        // For a verified launch the path is a /dev/fd/ name, so this read goes through the
        // descriptor Launch opened rather than through the script's own path.
        content = vxtest::ReadFile(path);
        signers = std::move(expected);
        killDate = date;
        if (during) during();
        return result;
    }
    // Always reports a timestamp of 0 and success.
    long GetTimestamp(const char*, std::uint64_t& timestamp) override
    {
        timestamp = 0;
        return 0;
    }
};

// Writes a sibling ".new" file and renames it over the target. The rename replaces only the
// directory entry, so a descriptor already open on the old file keeps the old contents; the swap
// tests depend on that.
void writeScript(const std::string& path, const std::string& body)
{
    const std::string temp = path + ".new";
    {
        // The inner scope closes the stream, so the contents are flushed before chmod and rename.
        std::ofstream out(temp);
        out << "#!/bin/sh\n" << body << "\n";
    }
    ::chmod(temp.c_str(), 0755);
    std::filesystem::rename(temp, path);
}

// Polls for a file with a bound (a detached program is not our child).
bool waitForFile(const std::string& path)
{
    // The loop needs a non-empty first line, not just the file, because the writer may have
    // created the file but not yet filled it.
    for (const auto end = Clock::now() + std::chrono::seconds(5); Clock::now() < end;) {
        std::ifstream probe(path);
        std::string content;
        if (probe.is_open() && std::getline(probe, content) && !content.empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Splits text into a set of lines, so order and duplicates do not matter: "2\n0\n1\n" gives {"0",
// "1", "2"}.
std::set<std::string> lines(const std::string& text)
{
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.insert(line);
    return out;
}

// Launches a shell command line as an argument vector and waits for its exit code.
long runShell(CProcessApi& api, CProcessApi::ProcessAttributes& attributes, const std::string& command,
              unsigned int& exitCode)
{
    // The shell's real file: a verified launch does not follow the /bin/sh symlink.
    static const std::string shell = std::filesystem::canonical("/bin/sh").string();
    // A launch error is returned unchanged. Otherwise the function waits with a limit of 10000 and
    // no cancel event.
    if (const long rc = api.Launch(attributes, shell.c_str(), "-c", command.c_str(), nullptr); rc != 0) return rc;
    return api.WaitForProcess(attributes.processId, exitCode, nullptr, false, 10000);
}

}  // namespace

TEST(CProcessApi, VerifiedScriptRunsAndReportsItsExitCode)
{
    vxtest::TempDir dir;
    const std::string script = dir.file("tool.sh");
    writeScript(script, "exit 7");
    VerifierDouble verifier;
    CProcessApi api;
    ASSERT_EQ(api.SetVerifyFileSignature(&verifier), 0);
    CProcessApi::ProcessAttributes attributes;
    attributes.verifySignature = true;
    attributes.primaryExpectedSigner = "TEAMID";
    attributes.secondaryExpectedSigner = "Tovik Inc.";
    attributes.programDirectory = dir.path().c_str();
    // The bare name "tool.sh" is resolved against programDirectory. VerificationRefusals shows
    // that the same bare name is refused when no folder is given.
    ASSERT_EQ(api.Launch(attributes, "tool.sh", nullptr), 0);
    unsigned int exitCode = 0;
    ASSERT_EQ(api.WaitForProcess(attributes.processId, exitCode, nullptr, false, 10000), 0);
    EXPECT_EQ(exitCode, 7u);
    // The verifier gets a /dev/fd/ path, meaning a descriptor Launch already holds, instead of the
    // script path.
    EXPECT_EQ(verifier.file.rfind("/dev/fd/", 0), 0u) << verifier.file;
    EXPECT_NE(verifier.content.find("exit 7"), std::string::npos);
    // The primary signer comes first and the secondary second.
    EXPECT_EQ(verifier.signers, (std::vector<std::string>{"TEAMID", "Tovik Inc."}));
    EXPECT_EQ(verifier.killDate, CProcessApi::DEFAULT_KILL_DATE);
}

TEST(CProcessApi, TheFileVerifiedIsTheFileRun)
{
    vxtest::TempDir dir;
    const std::string script = dir.file("tool.sh");
    writeScript(script, "exit 7");
    VerifierDouble verifier;
    // Swapped on disk after the check: the launch must still run what was checked.
    verifier.during = [&] { writeScript(script, "exit 9"); };
    CProcessApi api;
    ASSERT_EQ(api.SetVerifyFileSignature(&verifier), 0);
    CProcessApi::ProcessAttributes attributes;
    attributes.verifySignature = true;
    // An absolute path needs no programDirectory.
    ASSERT_EQ(api.Launch(attributes, script.c_str(), nullptr), 0);
    unsigned int exitCode = 0;
    ASSERT_EQ(api.WaitForProcess(attributes.processId, exitCode, nullptr, false, 10000), 0);
    // 7 and not 9: the child ran the file that was checked, not the one renamed in during the
    // check.
    EXPECT_EQ(exitCode, 7u);

    // The same for a verified argument handed to an interpreter.
    writeScript(script, "exit 7");
    // Resets to defaults, so nothing from the first launch carries over apart from the fields set
    // again below.
    attributes = {};
    attributes.verifySignature = true;
    // Marks the argument at index 1 (the script) as the file to verify, with the shell as the
    // program.
    attributes.verifiedArgumentIndex = 1;
    const std::string shell = std::filesystem::canonical("/bin/sh").string();
    ASSERT_EQ(api.Launch(attributes, shell.c_str(), script.c_str(), nullptr), 0);
    ASSERT_EQ(api.WaitForProcess(attributes.processId, exitCode, nullptr, false, 10000), 0);
    EXPECT_EQ(exitCode, 7u);
}

// The descriptor holds the file, not its bytes: a file that another user may rewrite in place
// after the check is never launched, whether the program itself or the verified argument.
TEST(CProcessApi, LaunchesOnlyFilesNoOtherUserCanRewrite)
{
    // Each row makes the file writable by someone else: writable by all (0757), writable by the
    // group (0775), or owned by another uid.
    const struct
    {
        mode_t mode;
        bool strangerOwns;  // owned by another uid (needs root to arrange)
    } refused[] = {{0757, false}, {0775, false}, {0755, true}};
    const std::string shell = std::filesystem::canonical("/bin/sh").string();
    for (const auto& c : refused) {
        for (bool asArgument : {false, true}) {
            // chown to another uid needs root, so without root that row is skipped.
            if (c.strangerOwns && ::geteuid() != 0) continue;
            vxtest::TempDir dir;
            const std::string script = dir.file("tool.sh");
            writeScript(script, "exit 7");
            ASSERT_EQ(::chmod(script.c_str(), c.mode), 0);
            if (c.strangerOwns) ASSERT_EQ(::chown(script.c_str(), 65534, 65534), 0);
            VerifierDouble verifier;
            // What another user could do once the check has passed.
            verifier.during = [&] {
                std::ofstream rewrite(script, std::ios::trunc);
                rewrite << "#!/bin/sh\nexit 9\n";
            };
            CProcessApi api;
            ASSERT_EQ(api.SetVerifyFileSignature(&verifier), 0);
            CProcessApi::ProcessAttributes attributes;
            attributes.verifySignature = true;
            // Index 0 verifies the program itself; index 1 verifies the script passed to the
            // shell.
            attributes.verifiedArgumentIndex = asArgument ? 1 : 0;
            vxtest::ScopedLogCapture capture;
            const long rc = asArgument ? api.Launch(attributes, shell.c_str(), script.c_str(), nullptr)
                                       : api.Launch(attributes, script.c_str(), nullptr);
            EXPECT_EQ(rc, PROCESS_API_ERROR_INTEGRITY_CHECK_FAILED) << std::oct << c.mode << " " << asArgument;
            EXPECT_EQ(attributes.processId, 0);
            // The file mode is rejected before the verifier is called, so the verifier never
            // records a path.
            EXPECT_TRUE(verifier.file.empty());
            EXPECT_TRUE(capture.Contains("Refusing to verify")) << std::oct << c.mode;
            // Reached only if the expectations above fail; the wait reaps the child so it does not
            // outlive the test.
            if (rc == 0) {
                unsigned int exitCode = 0;
                EXPECT_EQ(api.WaitForProcess(attributes.processId, exitCode, nullptr, false, 10000), 0);
            }
        }
    }
}

// A working folder that does not exist, or that the child cannot enter, fails the launch
// before the program runs.
TEST(CProcessApi, AFailedChangeOfFolderFailsTheLaunch)
{
    vxtest::TempDir dir;
    CProcessApi api;
    CProcessApi::ProcessAttributes attributes;
    const std::string missing = dir.file("missing");
    attributes.workingDirectory = missing.c_str();
    vxtest::ScopedLogCapture capture;
    // The touch would create "ran". This half only checks the code, log and id; the root half
    // below also checks that "ran" is absent.
    EXPECT_EQ(api.Launch(attributes, "/bin/sh", "-c", ("touch " + dir.file("ran")).c_str(), nullptr),
              PROCESS_API_ERROR_PATHNOTFOUND);
    EXPECT_EQ(attributes.processId, 0);
    EXPECT_TRUE(capture.Contains("No working folder"));

    // The rest needs root, because it runs the child as another user.
    if (::geteuid() != 0) return;
    // Only root may enter this folder, and the child runs as nobody.
    const std::string closed = dir.file("closed");
    ASSERT_EQ(::mkdir(closed.c_str(), 0700), 0);
    // Makes the temp folder writable by all, so the only thing that can stop nobody's touch is the
    // failed chdir into "closed".
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    attributes = {};
    attributes.workingDirectory = closed.c_str();
    attributes.runAsUser = true;
    attributes.userName = "nobody";
    unsigned int exitCode = 0;
    ASSERT_EQ(runShell(api, attributes, "touch " + dir.file("ran"), exitCode), 0);
    // An attached child reports the failed chdir through exit status 255 rather than through a
    // launch error, and the missing "ran" file shows the command never ran.
    EXPECT_EQ(exitCode, 255u);
    EXPECT_FALSE(std::filesystem::exists(dir.file("ran")));
    // Detached, no exit status reaches the caller: the launch itself fails.
    attributes.detached = true;
    EXPECT_EQ(api.Launch(attributes, "/bin/sh", "-c", ("touch " + dir.file("ran")).c_str(), nullptr),
              PROCESS_API_ERROR_PATHNOTFOUND);
    // The log names the failing call.
    EXPECT_TRUE(capture.Contains("chdir"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("ran")));
}

TEST(CProcessApi, VerificationRefusals)
{
    vxtest::TempDir dir;
    const std::string script = dir.file("tool.sh");
    writeScript(script, "exit 0");
    ASSERT_EQ(::symlink(script.c_str(), dir.file("link.sh").c_str()), 0);
    CProcessApi api;
    CProcessApi::ProcessAttributes attributes;
    attributes.verifySignature = true;
    // With no verifier set, a verified launch is refused with BAD_HANDLE.
    EXPECT_EQ(api.Launch(attributes, script.c_str(), nullptr), PROCESS_API_ERROR_BAD_HANDLE);
    // A null verifier is rejected, and the earlier state is kept.
    EXPECT_EQ(api.SetVerifyFileSignature(nullptr), PROCESS_API_ERROR_BAD_PARAMETER);
    VerifierDouble verifier;
    ASSERT_EQ(api.SetVerifyFileSignature(&verifier), 0);
    vxtest::ScopedLogCapture capture;
    verifier.result = 0xFE6D0017;  // some verifier's own refusal
    // The verifier's own nonzero result is returned as is, with no process started.
    EXPECT_EQ(api.Launch(attributes, script.c_str(), nullptr), 0xFE6D0017);
    EXPECT_EQ(attributes.processId, 0);
    EXPECT_TRUE(capture.Contains("VerifyFileSignature IsValid"));
    verifier.result = 0;
    EXPECT_EQ(api.Launch(attributes, "tool.sh", nullptr), PROCESS_API_ERROR_BAD_PARAMETER);  // no PATH search
    // A symlink is refused even though it points to the same script; this is why runShell resolves
    // /bin/sh first.
    EXPECT_EQ(api.Launch(attributes, dir.file("link.sh").c_str(), nullptr), PROCESS_API_ERROR_BAD_PARAMETER);
    // A folder is refused.
    EXPECT_EQ(api.Launch(attributes, dir.path().c_str(), nullptr), PROCESS_API_ERROR_BAD_PARAMETER);
    // Empty argument vectors and a null program are both bad parameters.
    EXPECT_EQ(api.Launch(attributes, std::vector<const char*>{}), PROCESS_API_ERROR_BAD_PARAMETER);
    EXPECT_EQ(api.Launch(attributes, static_cast<const char*>(nullptr), nullptr), PROCESS_API_ERROR_BAD_PARAMETER);
}

TEST(CProcessApi, ExitStatusesAndProgramPaths)
{
    CProcessApi api;
    unsigned int exitCode = 0;
    CProcessApi::ProcessAttributes attributes;
    // Without verification, a name that cannot be found still launches. The failure only shows up
    // as the child's exit code 238.
    ASSERT_EQ(api.Launch(attributes, "no-such-program-vx7", nullptr), 0);
    ASSERT_EQ(api.WaitForProcess(attributes.processId, exitCode, nullptr, false, 0xFFFFFFFF), 0);
    EXPECT_EQ(exitCode, 238u);
    // programDirectory works with or without a trailing slash; both forms resolve "sh" to /bin/sh.
    for (const char* directory : {"/bin", "/bin/"}) {
        attributes = {};
        attributes.programDirectory = directory;
        ASSERT_EQ(api.Launch(attributes, "sh", "-c", "exit 3", nullptr), 0);
        ASSERT_EQ(api.WaitForProcess(attributes.processId, exitCode, nullptr, false, 0xFFFFFFFF), 0);
        EXPECT_EQ(exitCode, 3u) << directory;
    }
    attributes = {};
    ASSERT_EQ(api.Launch(attributes, "sh", "-c", "exit 4", nullptr), 0);  // found through PATH
    ASSERT_EQ(api.WaitForProcess(attributes.processId, exitCode, nullptr, false, 10000), 0);
    EXPECT_EQ(exitCode, 4u);
    vxtest::TempDir dir;
    dir.write("data.txt", "not a program");
    attributes = {};
    ASSERT_EQ(api.Launch(attributes, dir.file("data.txt").c_str(), nullptr), 0);  // exists, not runnable
    ASSERT_EQ(api.WaitForProcess(attributes.processId, exitCode, nullptr, false, 10000), 0);
    // A file that exists but cannot be executed gives 239, distinct from the 238 of a missing
    // program.
    EXPECT_EQ(exitCode, 239u);
}

TEST(CProcessApi, WaitLimitsSignalsAndSuspension)
{
    CProcessApi api;
    CProcessApi::ProcessAttributes attributes;
    unsigned int exitCode = 0;
    ASSERT_EQ(api.Launch(attributes, "/bin/sleep", "5", nullptr), 0);
    // A limit of 0 returns the timeout code at once while sleep is still running.
    EXPECT_EQ(api.WaitForProcess(attributes.processId, exitCode, nullptr, false, 0), PROCESS_API_ERROR_WAIT_TIMEOUT);
    // The test expects exitCode to be set to 1 on a timeout.
    EXPECT_EQ(exitCode, 1u);
    // IsRunning returns 0 for a live child.
    EXPECT_EQ(api.IsRunning(attributes.processId), 0);
    ASSERT_EQ(::kill(attributes.processId, SIGKILL), 0);
    // After the kill, the test expects the timeout code again, not the killed child's status.
    EXPECT_EQ(api.WaitForProcess(attributes.processId, exitCode, nullptr, false, 10000), PROCESS_API_ERROR_WAIT_TIMEOUT);
    EXPECT_EQ(api.WaitForProcess(0, exitCode, nullptr, false, 10000), PROCESS_API_ERROR_BAD_PARAMETER);

    // A suspended limit lets the wait run on until the child ends.
    ASSERT_EQ(api.Launch(attributes, "/bin/sh", "-c", "sleep 0.2; exit 5", nullptr), 0);
    // Suspends the wait limit on this api, so the next wait runs until the child ends despite its
    // limit of 0.
    api.ResetWaitTimer(true);
    EXPECT_EQ(api.WaitForProcess(attributes.processId, exitCode, nullptr, false, 0), 0);
    EXPECT_EQ(exitCode, 5u);
    // Restores the limit, so later waits on this api honour theirs.
    api.ResetWaitTimer(false);

    ASSERT_EQ(api.Launch(attributes, "/bin/sleep", "5", nullptr), 0);
    // Terminate both kills and reaps, so the id is unknown afterwards.
    EXPECT_EQ(api.Terminate(attributes.processId), 0);
    EXPECT_EQ(api.IsRunning(attributes.processId), PROCESS_API_ERROR_UNKNOWN);  // already reaped
    ASSERT_EQ(api.Launch(attributes, "/bin/true", nullptr), 0);
    const auto end = Clock::now() + std::chrono::seconds(5);
    long running = 0;
    // Polls while IsRunning still says 0; /bin/true soon ends and the answer turns to NOTRUNNING,
    // or the loop gives up after 5 s.
    while ((running = api.IsRunning(attributes.processId)) == 0 && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(running, PROCESS_API_ERROR_NOTRUNNING);
}

TEST(CProcessApi, CancelEventInterruptsTheWait)
{
    long result = -1;
    // The constructor reports through result, checked on the next line.
    CCEvent cancel(result, -1, CCEvent::EVENT_HANDLE_NONE, "cancel");
    ASSERT_EQ(result, 0);
    CProcessApi api;
    CProcessApi::ProcessAttributes attributes;
    ASSERT_EQ(api.Launch(attributes, "/bin/sleep", "10", nullptr), 0);
    // Sets the event after 100 ms while the main thread is blocked in WaitForProcess.
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        (void)cancel.SetEvent();
    });
    unsigned int exitCode = 0;
    const auto start = Clock::now();
    EXPECT_EQ(api.WaitForProcess(attributes.processId, exitCode, &cancel, false, 0xFFFFFFFF),
              PROCESS_API_ERROR_WAIT_INTERRUPTED);
    // Far under the child's 10 s sleep, so the event and not the child's end released the wait.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    canceller.join();
    // The interrupted wait leaves the child running; Terminate ends and reaps it.
    EXPECT_EQ(api.Terminate(attributes.processId), 0);
}

TEST(CProcessApi, ChildHoldsOnlyStandardDescriptors)
{
    vxtest::TempDir dir;
    // Open with no O_CLOEXEC, it would survive exec unless Launch closes it. It gets 3 or more
    // because 0-2 are the standard streams.
    const int leaked = ::open("/dev/null", O_RDONLY);  // without close-on-exec
    ASSERT_GE(leaked, 3);
    VerifierDouble verifier;
    const std::string shell = std::filesystem::canonical("/bin/sh").string();
    // Covers all four mixes of attached/detached and plain/verified.
    for (bool detached : {false, true}) {
        for (bool verified : {false, true}) {
            const std::string what = std::string(verified ? "verified" : "plain") + (detached ? "-detached" : "");
            SCOPED_TRACE(what);
            CProcessApi api;
            // The verifier is set even for plain runs; its result of 0 lets the verified runs
            // through.
            ASSERT_EQ(api.SetVerifyFileSignature(&verifier), 0);
            CProcessApi::ProcessAttributes attributes;
            attributes.verifySignature = verified;
            attributes.detached = detached;
            const std::string out = dir.file(what);
            // "exec >" moves the output for good; a redirection of one command would make the
            // shell keep a saved copy of its own. The file gets its name once complete.
            const std::string command = "exec > " + out + ".part; ls /proc/$$/fd; mv " + out + ".part " + out;
            if (detached) {
                ASSERT_EQ(api.Launch(attributes, shell.c_str(), "-c", command.c_str(), nullptr), 0);
                // A detached launch gives no exit status, so the test polls for the renamed output
                // file.
                ASSERT_TRUE(waitForFile(out));
            } else {
                unsigned int exitCode = 1;
                ASSERT_EQ(runShell(api, attributes, command, exitCode), 0);
                EXPECT_EQ(exitCode, 0u);
            }
            // $$ is the shell, so this lists the shell's own descriptors. Only 0, 1 and 2 may
            // appear: neither the leaked one nor any descriptor used for verification reaches the
            // child.
            EXPECT_EQ(lines(vxtest::ReadFile(out)), (std::set<std::string>{"0", "1", "2"}));
        }
    }
    ::close(leaked);
}

TEST(CProcessApi, EnvironmentAndWorkingDirectory)
{
    vxtest::TempDir dir;
    CProcessApi api;
    // Entries are NAME=value, and the list ends with nullptr.
    const char* const environment[] = {"VX_FIRST=one", "PATH=/bin:/usr/bin", nullptr};
    CProcessApi::ProcessAttributes attributes;
    attributes.environment = environment;
    attributes.workingDirectory = dir.path().c_str();
    unsigned int exitCode = 1;
    // "out" is relative, so it lands in workingDirectory; its text shows both the given variable
    // and the folder.
    ASSERT_EQ(runShell(api, attributes, "echo \"$VX_FIRST $(pwd)\" > out", exitCode), 0);
    EXPECT_EQ(vxtest::ReadFile(dir.file("out")), "one " + dir.path() + "\n");
    // An entry without '=' makes Launch fail with BAD_PARAMETER.
    const char* const invalid[] = {"NOEQUALS", nullptr};
    attributes.environment = invalid;
    EXPECT_EQ(api.Launch(attributes, "/bin/true", nullptr), PROCESS_API_ERROR_BAD_PARAMETER);
}

TEST(CProcessApi, RunAsUserNeedsAUserName)
{
    CProcessApi api;
    CProcessApi::ProcessAttributes attributes;
    attributes.runAsUser = true;
    vxtest::ScopedLogCapture capture;
    // runAsUser without a user name is refused, and so is an empty name (next check).
    EXPECT_EQ(api.Launch(attributes, "/bin/true", nullptr), PROCESS_API_ERROR_BAD_PARAMETER);
    attributes.userName = "";
    EXPECT_EQ(api.Launch(attributes, "/bin/true", nullptr), PROCESS_API_ERROR_BAD_PARAMETER);
    EXPECT_EQ(attributes.processId, 0);
    attributes.userName = "no-such-user-vx7";
    // An unknown user fails with some nonzero code, not a specific one.
    EXPECT_NE(api.Launch(attributes, "/bin/true", nullptr), 0);
}

TEST(CProcessApi, RunAsUserSwitchesUserAndEmptiesTheEnvironment)
{
    if (::geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    vxtest::TempDir dir;
    // Writable by all, so nobody can create id and env here.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    ::setenv("VX_SECRET_OF_CALLER", "x", 1);
    CProcessApi api;
    CProcessApi::ProcessAttributes attributes;
    attributes.runAsUser = true;
    attributes.userName = "nobody";
    const char* const environment[] = {"VX_GIVEN=1", nullptr};
    attributes.environment = environment;
    unsigned int exitCode = 1;
    ASSERT_EQ(runShell(api, attributes, "/usr/bin/id -u > " + dir.file("id") + "; /usr/bin/env > " + dir.file("env"),
                       exitCode), 0);
    EXPECT_EQ(exitCode, 0u);
    // The child's real uid is nobody's.
    EXPECT_EQ(vxtest::ReadFile(dir.file("id")), std::to_string(nobody->pw_uid) + "\n");
    const std::string env = vxtest::ReadFile(dir.file("env"));
    EXPECT_NE(env.find("VX_GIVEN=1"), std::string::npos);
    // The caller's own variable is absent: a run as another user gets only the given environment.
    EXPECT_EQ(env.find("VX_SECRET_OF_CALLER"), std::string::npos);
    ::unsetenv("VX_SECRET_OF_CALLER");
}

TEST(CProcessApi, DetachedLaunchHasNoProcessId)
{
    vxtest::TempDir dir;
    CProcessApi api;
    CProcessApi::ProcessAttributes attributes;
    attributes.detached = true;
    const std::string out = dir.file("ran");
    // The shell writes its parent's pid.
    ASSERT_EQ(api.Launch(attributes, "/bin/sh", "-c", ("echo $PPID > " + out).c_str(), nullptr), 0);
    // A detached launch leaves processId at 0.
    EXPECT_EQ(attributes.processId, 0);
    ASSERT_TRUE(waitForFile(out));
    // The parent is not the test process, so the program is no child of the caller.
    EXPECT_NE(vxtest::ReadFile(out), std::to_string(::getpid()) + "\n");  // not our child
}

// The program of a detached launch is no child of the caller, so its exit status cannot tell
// that it never ran: the launch itself fails, with the reason's code and a log line.
TEST(CProcessApi, DetachedLaunchReportsAProgramThatCannotRun)
{
    vxtest::TempDir dir;
    dir.write("data.txt", "not a program");
    const std::string missing = dir.file("missing");
    const std::string data = dir.file("data.txt");
    struct Row
    {
        const char* what;
        const char* program;
        bool verified;
        long expected;
        const char* invoked;
    };
    // Each row gives the program, whether it is verified, the expected code and the call named in
    // the log: execve for a path, fexecve for a verified launch that runs from a descriptor.
    const Row rows[] = {
        {"absent path", missing.c_str(), false, PROCESS_API_ERROR_FILENOTFOUND, "execve"},
        {"absent from PATH", "no-such-program-vx7", false, PROCESS_API_ERROR_FILENOTFOUND, "execve"},
        {"not executable", data.c_str(), false, PROCESS_API_ERROR_INSUFFICIENT_PRIVILEGE, "execve"},
        {"a folder", dir.path().c_str(), false, PROCESS_API_ERROR_INSUFFICIENT_PRIVILEGE, "execve"},
        {"verified, not executable", data.c_str(), true, PROCESS_API_ERROR_INSUFFICIENT_PRIVILEGE, "fexecve"},
    };
    VerifierDouble verifier;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CProcessApi api;
        ASSERT_EQ(api.SetVerifyFileSignature(&verifier), 0);
        CProcessApi::ProcessAttributes attributes;
        attributes.detached = true;
        attributes.verifySignature = row.verified;
        vxtest::ScopedLogCapture capture;
        EXPECT_EQ(api.Launch(attributes, row.program, nullptr), row.expected);
        EXPECT_EQ(attributes.processId, 0);
        EXPECT_TRUE(capture.Contains(row.invoked));
        // The log line names the program as it was passed in.
        EXPECT_TRUE(capture.Contains(std::string("The detached launch of ") + row.program + " failed"));
    }
}

// The launch waits for the exec, not for the program: one that keeps running does not hold
// the caller up.
TEST(CProcessApi, DetachedLaunchReturnsWhileTheProgramRuns)
{
    vxtest::TempDir dir;
    const std::string pidFile = dir.file("pid");
    CProcessApi api;
    CProcessApi::ProcessAttributes attributes;
    attributes.detached = true;
    const auto start = Clock::now();
    // The shell writes its pid and then execs sleep, so the pid in the file is the sleeping
    // process.
    ASSERT_EQ(api.Launch(attributes, "/bin/sh", "-c", ("echo $$ > " + pidFile + "; exec sleep 60").c_str(), nullptr),
              0);
    // 30 s is well under the 60 s sleep, which shows Launch returned without waiting for the
    // program to end.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
    ASSERT_TRUE(waitForFile(pidFile));
    // With no processId available, the test kills through the pid the program wrote.
    EXPECT_EQ(::kill(std::stoi(vxtest::ReadFile(pidFile)), SIGKILL), 0);
}

TEST(CProcessApi, ProcessTable)
{
    // A 4-byte buffer holds three characters and the terminator, so the name is cut to three.
    char name[4];
    EXPECT_EQ(CProcessApi::GetProcessPathName(CProcessApi::GetCurrentProcessId(), name, sizeof name), 0);
    EXPECT_EQ(std::strlen(name), 3u);
    // Compared with the first three characters of the test binary's short name.
    EXPECT_EQ(std::string(name), std::string(program_invocation_short_name).substr(0, 3));
    // 0x7FFFFFF0 is a process id the test expects not to exist.
    EXPECT_EQ(CProcessApi::GetProcessPathName(0x7FFFFFF0, name, sizeof name), PROCESS_API_ERROR_PROCESS_NOT_FOUND);
    EXPECT_TRUE(CProcessApi::ProcessIsAlive(::getpid()));
    EXPECT_FALSE(CProcessApi::ProcessIsAlive(0x7FFFFFF0));
    // GetProcessInfo allocates the record, and the caller frees it with std::free. On failure the
    // pointer is left null.
    kinfo_proc* record = nullptr;
    ASSERT_TRUE(CProcessApi::GetProcessInfo(&record, ::getpid()));
    EXPECT_EQ(record->realUid, ::getuid());
    EXPECT_EQ(record->pid, ::getpid());
    std::free(record);
    EXPECT_FALSE(CProcessApi::GetProcessInfo(&record, 0x7FFFFFF0));
    EXPECT_EQ(record, nullptr);

    // A zombie is not alive.
    CProcessApi api;
    CProcessApi::ProcessAttributes attributes;
    // /bin/true ends at once, but it stays unreaped until the wait below.
    ASSERT_EQ(api.Launch(attributes, "/bin/true", nullptr), 0);
    for (const auto end = Clock::now() + std::chrono::seconds(5);
         CProcessApi::ProcessIsAlive(attributes.processId) && Clock::now() < end;)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(CProcessApi::ProcessIsAlive(attributes.processId));
    unsigned int exitCode = 1;
    // The wait still collects the status after ProcessIsAlive turned false.
    EXPECT_EQ(api.WaitForProcess(attributes.processId, exitCode, nullptr, false, 1000), 0);
}

TEST(CProcessApi, TerminateProcessByNameSparesYoungProcesses)
{
    vxtest::TempDir dir;
    // A copy under its own name, so matching by path finds only these two children.
    const std::string sleeper = dir.file("vxsleep");
    std::filesystem::copy_file("/bin/sleep", sleeper);
    ::chmod(sleeper.c_str(), 0755);
    CProcessApi api;
    CProcessApi::ProcessAttributes first, second;
    ASSERT_EQ(api.Launch(first, sleeper.c_str(), "30", nullptr), 0);
    ASSERT_EQ(api.Launch(second, sleeper.c_str(), "30", nullptr), 0);
    // Wait until both run the copy (not the launcher's image any more).
    for (const auto end = Clock::now() + std::chrono::seconds(5); Clock::now() < end;) {
        std::string a, b;
        if (vxplatform::ProcessExecutablePath(first.processId, a) == 0 && a == sleeper &&
            vxplatform::ProcessExecutablePath(second.processId, b) == 0 && b == sleeper)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The 9s show that the calls overwrite both outputs.
    unsigned long killed = 9, youngest = 9;
    // Both children are younger than the age limit of 60000, so none is killed, and youngest
    // reports an age below that limit.
    EXPECT_EQ(CProcessApi::TerminateProcessByName(sleeper.c_str(), killed, 60000, &youngest), 0);
    EXPECT_EQ(killed, 0u);
    EXPECT_LT(youngest, 60000u);
    // With a limit of 0, both copies are killed.
    EXPECT_EQ(CProcessApi::TerminateProcessByName(sleeper.c_str(), killed, 0, nullptr), 0);
    EXPECT_EQ(killed, 2u);
    // A null name is a bad parameter.
    EXPECT_EQ(CProcessApi::TerminateProcessByName(nullptr, killed, 0, nullptr), PROCESS_API_ERROR_BAD_PARAMETER);
}

TEST(CProcessApi, BrowserEngineLookupsFindNothingWithoutTheSystemLibrary)
{
    vxtest::ScopedLogCapture capture;
    // Without the system library, the lookup returns 0 and logs the failed load.
    EXPECT_EQ(CProcessApi::GetWebKitProcessForBrowser(::getpid()), 0);
    EXPECT_TRUE(capture.Contains("CHModuleMgr::STLoadLibrary"));
    unsigned long killed = 5, spared = 5;
    // A null path is refused, and killed is reset to 0.
    EXPECT_EQ(CProcessApi::TerminateBrowserWithWebKitProcess(nullptr, killed, spared), PROCESS_API_ERROR_BAD_PARAMETER);
    EXPECT_EQ(killed, 0u);
    // With a path, the call reports NOT_INITIALIZED because the library was never loaded.
    EXPECT_EQ(CProcessApi::TerminateBrowserWithWebKitProcess("/usr/bin/browser", killed, spared),
              GLOBAL_ERROR_NOT_INITIALIZED);
}

TEST(CProcessApi, ThreadPriorityRoundTrip)
{
    int priority = 0;
    // Cleared because getpriority may legitimately return -1, so only errno can tell a failure
    // apart.
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, 0);
    priority = current;
    // Setting the current value succeeds and leaves priority unchanged.
    ASSERT_EQ(CProcessApi::SetThreadPriority(priority), 0);
    EXPECT_EQ(priority, current);
}
