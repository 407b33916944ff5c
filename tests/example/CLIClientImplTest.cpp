// Tests of the command-line client run as a child against agent-standin and the gateway
// stand-in: golden outputs and exit codes of every command, failures that end a connect at once
// with their reason and a non-zero status, each credential form answered once (counted in the
// gateway's record), a sign-on the gateway holds polled until it completes or the time is up, the
// password gone from the process table while a connect runs, interrupts that give a request up
// (and those the client was started to ignore, which do not), every request the client sends by
// itself bounded while long lists (certificates, servers, polls, forms) are still followed to the
// tunnel, and the demo's whole run.
// ctest label: cli
// ctest needs: seams
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "HttpStandins.h"
#include "ClientIdentities.h"
#include "KeychainFixture.h"
#include "ProfileFixture.h"
#include "RecordingBrowser.h"
#include "StandinProcess.h"
#include "TestSupport.h"

extern char** environ;

#if defined(VX_AGENT_STANDIN) && defined(VX_EXAMPLE_PROGRAM)

namespace {

using Clock = std::chrono::steady_clock;
constexpr int RUN_LIMIT_MS = 60000;
// The client's own limit on a request, well before the harness's: one that runs out says so.
constexpr int REQUEST_LIMIT_MS = 30000;
const std::string USAGE =
    "usage: example [connect <host> <username> <pswd>, disconnect, stats, state, hosts, defaultHost, "
    "showGroups <host>]\n";
const char* const PASSWORD = "Pa55wordMarker";

// One run of the client: its standard output and exit status (-1 when it did not end normally).
struct ChildRun
{
    std::string out;
    int status = -1;
};

// The client as a child process with its own environment; standard error is dropped.
class ExampleChild
{
public:
    // ignored: the interrupts (SIGINT, SIGTERM) the client starts ignoring, as a script's
    // trap '' INT TERM leaves them for the commands it runs; the others start at their default.
    ExampleChild(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                 const std::vector<int>& ignored = {})
    {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            if (env.count(text.substr(0, text.find('='))) == 0) environment.push_back(text);
        }
        for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
        std::vector<std::string> argv = {VX_EXAMPLE_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> argvPtrs;
        for (std::string& arg : argv) argvPtrs.push_back(arg.data());
        argvPtrs.push_back(nullptr);
        std::vector<char*> envPtrs;
        for (std::string& entry : environment) envPtrs.push_back(entry.data());
        envPtrs.push_back(nullptr);
        // As a shell starts it: each interrupt at its default or ignored as asked, none blocked,
        // whatever this process inherited (a test run in the background ignores SIGINT).
        struct Disposition
        {
            int signal;
            struct sigaction action;
        };
        Disposition dispositions[] = {{SIGINT, {}}, {SIGTERM, {}}};
        for (Disposition& disposition : dispositions) {
            const bool ignore = std::find(ignored.begin(), ignored.end(), disposition.signal) != ignored.end();
            disposition.action.sa_handler = ignore ? SIG_IGN : SIG_DFL;
            sigemptyset(&disposition.action.sa_mask);
        }
        sigset_t none;
        sigemptyset(&none);

        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (devNull < 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only async-signal-safe calls between fork and exec.
            ::dup2(fds[1], STDOUT_FILENO);
            ::dup2(devNull, STDERR_FILENO);
            ::dup2(devNull, STDIN_FILENO);
            for (const Disposition& disposition : dispositions)
                ::sigaction(disposition.signal, &disposition.action, nullptr);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execve(argvPtrs[0], argvPtrs.data(), envPtrs.data());
            ::_exit(127);
        }
        ::close(devNull);
        ::close(fds[1]);
        m_out = fds[0];
    }
    ~ExampleChild()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) ::close(m_out);
    }
    pid_t pid() const { return m_pid; }
    const std::string& out() const { return m_text; }

    // Reads until fragment has been printed times times (true) or the output ends or limitMs
    // passes (false).
    bool WaitForOutput(const std::string& fragment, int limitMs, std::size_t times = 1)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
        const auto printed = [&] {
            std::size_t count = 0;
            for (std::size_t at = m_text.find(fragment); at != std::string::npos && count < times;
                 at = m_text.find(fragment, at + fragment.size()))
                ++count;
            return count == times;
        };
        while (!printed()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0 || !readSome(static_cast<int>(left))) return false;
        }
        return true;
    }
    // Reads until the output ends, for at most limitMs; a child that has not ended by then (one
    // that cannot end even at its own limit) is killed. Then reaps it.
    ChildRun FinishWithin(int limitMs)
    {
        const auto start = Clock::now();
        (void)WaitForOutput("(never printed)", limitMs);
        if (Clock::now() - start >= std::chrono::milliseconds(limitMs)) ::kill(m_pid, SIGKILL);
        return Finish();
    }
    // Reads to the end of the output and reaps the child.
    ChildRun Finish()
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(RUN_LIMIT_MS);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0 || !readSome(static_cast<int>(left))) break;
        }
        ChildRun run;
        run.out = m_text;
        if (m_pid > 0) {
            int status = 0;
            if (Clock::now() >= deadline) ::kill(m_pid, SIGKILL);
            if (::waitpid(m_pid, &status, 0) == m_pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
            m_pid = -1;
        }
        return run;
    }

private:
    bool readSome(int limitMs)
    {
        pollfd entry{m_out, POLLIN, 0};
        if (::poll(&entry, 1, limitMs) <= 0) return false;
        char buffer[4096];
        const ssize_t count = ::read(m_out, buffer, sizeof(buffer));
        if (count <= 0) return false;
        m_text.append(buffer, static_cast<std::size_t>(count));
        return true;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_text;
};

// Waits up to RUN_LIMIT_MS until signal, sent to the whole process pid, is no longer held pending
// for it (taken by one of its threads, or dropped as ignored); true also when pid has ended.
bool WaitUntilNotPending(pid_t pid, int signal)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(RUN_LIMIT_MS);
    for (;;) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        bool pending = false;
        while (std::getline(status, line)) {
            if (line.rfind("ShdPnd:", 0) != 0) continue;
            const unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
            pending = (mask >> (signal - 1) & 1U) != 0;
        }
        if (!pending) return true;
        if (Clock::now() >= deadline) return false;
        (void)::poll(nullptr, 0, 20);
    }
}

// Where the agent stand-in holds a connect: its script, and what the client prints once the
// attempt got that far.
struct HeldAttempt
{
    const char* script;
    const char* reached;  // in the client's output
    std::size_t reachedTimes = 1;
};
// The connect-host notification is never answered.
const HeldAttempt BEFORE_CONNECT_HOST_ANSWER{"on recv:23 send 35 4\n", "Notice (Info): Contacting Demo.\n"};
// The start parameters bring Connecting and nothing more.
// (The API reports Connecting itself just before it sends the start parameters: the agent's own
// report, shown second, is what says they arrived, and only once the client has taken it does
// it know of a tunnel to give up. The agent having sent it is not enough: on a busy machine the
// client may not have read it yet.)
const HeldAttempt AFTER_START_PARAMETERS{"on recv:1 send 15 4 1:u32=0\n", "Current State (0): Connecting\n", 2};

// A request on its way that is given up (defined beside the tests that use it).
struct GivenUpRow;

class CLIClientImplTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(m_keychain.InstallDir() + "/vpn/profile");
        WritePolicy("<BypassDownloader>true</BypassDownloader>");
    }

    void WritePolicy(const std::string& body)
    {
        std::ofstream(m_keychain.InstallDir() + "/VexalinkLocalPolicy.xml")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VexalinkLocalPolicy>" << body
            << "</VexalinkLocalPolicy>\n";
    }
    void WriteProfile(const std::string& hostEntries, const std::string& clientSettings = std::string())
    {
        std::ofstream(ProfilePath()) << vxtest::ProfileText(hostEntries, clientSettings);
    }
    std::string ProfilePath() const { return m_keychain.InstallDir() + "/vpn/profile/main.xml"; }

    // secondaryAddress: a second address the agent gives for every host, beside 127.0.0.1.
    bool StartAgent(const std::string& script = "", const std::string& secondaryAddress = "")
    {
        std::vector<std::string> argv = {VX_AGENT_STANDIN, "--port", std::to_string(m_port), "--service",
                                         "--transcript", m_dir.file("transcript")};
        if (!secondaryAddress.empty()) argv.insert(argv.end(), {"--secondary-address", secondaryAddress});
        if (!script.empty()) {
            std::ofstream(m_dir.file("agent.script")) << script;
            argv.insert(argv.end(), {"--script", m_dir.file("agent.script")});
        }
        return m_agent.StartWithReadyLine(argv);
    }
    // The gateway with its sign-on dialogue; the profile names it as gw.test at its port.
    // moreSettings: further members of the dialogue's settings (see gateway_server.py); script:
    // replies of its own; certName: the certificate it presents.
    bool StartGateway(const std::string& moreSettings = "", const std::string& script = "",
                      const std::string& certName = "leaf")
    {
        if (!StartDialogue(m_gateway, moreSettings, script, certName)) return false;
        WriteProfile(vxtest::HostEntryText("Demo", GatewayAddress()));
        return true;
    }
    // A gateway stand-in holding the sign-on dialogue of jdoe, as StartGateway's; the profile is
    // left as it is. bindHost and port: where it listens (port 0: any free port).
    bool StartDialogue(vxstandin::GatewayServer& gateway, const std::string& moreSettings = "",
                       const std::string& script = "", const std::string& certName = "leaf",
                       const std::string& bindHost = "127.0.0.1", unsigned short port = 0)
    {
        gateway.Stop();
        vxstandin::GatewayOptions options;
        options.tls = true;
        options.certName = certName;
        options.bindHost = bindHost;
        options.port = port;
        options.script = script;
        options.aggauth = "{\"username\": \"jdoe\", \"password\": \"" + std::string(PASSWORD) +
                          "\", \"groups\": [\"Engineering\", \"Sales\"], \"profile\": \"" + ProfilePath() + "\"" +
                          moreSettings + "}";
        return gateway.Start(options);
    }
    std::string GatewayAddress() const { return "gw.test:" + std::to_string(m_gateway.port()); }
    // The posts of the gateway's record whose aggregate-auth document is of that type.
    std::size_t GatewayPosts(const std::string& type) const { return GatewayPosts(m_gateway, type); }
    static std::size_t GatewayPosts(const vxstandin::GatewayServer& gateway, const std::string& type)
    {
        std::size_t count = 0;
        for (const std::string& request : gateway.Requests())
            if (request.find("type=\"" + type + "\"") != std::string::npos) ++count;
        return count;
    }

    std::map<std::string, std::string> Environment() const
    {
        std::map<std::string, std::string> env = {
            {"VX_TEST_INSTALL_DIR", m_keychain.InstallDir()},
            {"VX_TEST_HOME_DIR", m_keychain.Home()},
            {"VX_TEST_MACHINE_CERT_ROOT", m_keychain.MachineRoot()},
            {"VX_TEST_KEYCHAIN_OS_ANCHORS", "none"},
            {"VX_TEST_IPC_PORT", std::to_string(m_port)},
            {"VX_TEST_IPC_AGENT_UID", std::to_string(::getuid())},
            {"VX_TEST_REAL_UID", "0"},
            {"VX_TEST_EXAMPLE_REQUEST_LIMIT_MS", std::to_string(REQUEST_LIMIT_MS)},
        };
        return env;
    }
    // An agent that holds a connect where held says, and a connect run until it is held there;
    // null (the failure reported) when either does not get that far.
    std::unique_ptr<ExampleChild> StartHeldConnect(const HeldAttempt& held)
    {
        if (!StartAgent(held.script)) {
            ADD_FAILURE() << "agent-standin did not start";
            return nullptr;
        }
        auto child = std::make_unique<ExampleChild>(std::vector<std::string>{"connect", "Demo", "jdoe", PASSWORD},
                                                    Environment());
        if (child->pid() <= 0 || !child->WaitForOutput(held.reached, RUN_LIMIT_MS, held.reachedTimes)) {
            ADD_FAILURE() << "the connect was not held: " << child->out();
            return nullptr;
        }
        return child;
    }
    // A connect of jdoe whose request the client gives up after requestLimitMs, with more
    // settings of the child's environment: how it ended and how long it took.
    struct TimedRun
    {
        ChildRun run;
        Clock::duration took{};
    };
    TimedRun TimedConnect(int requestLimitMs, const std::map<std::string, std::string>& more = {})
    {
        auto env = Environment();
        env["VX_TEST_EXAMPLE_REQUEST_LIMIT_MS"] = std::to_string(requestLimitMs);
        for (const auto& [name, value] : more) env[name] = value;
        const auto start = Clock::now();
        ExampleChild child({"connect", "Demo", "jdoe", PASSWORD}, env);
        if (child.pid() <= 0) ADD_FAILURE() << "vpn-example did not start";
        TimedRun timed;
        timed.run = child.Finish();
        timed.took = Clock::now() - start;
        return timed;
    }
    ChildRun Example(const std::vector<std::string>& args)
    {
        ExampleChild child(args, Environment());
        return child.Finish();
    }
    std::string Transcript() const { return vxtest::ReadFile(m_dir.file("transcript")); }
    // Waits up to RUN_LIMIT_MS until the agent's transcript holds fragment.
    bool WaitForTranscript(const std::string& fragment) const
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(RUN_LIMIT_MS);
        while (Transcript().find(fragment) == std::string::npos) {
            if (Clock::now() >= deadline) return false;
            (void)::poll(nullptr, 0, 20);
        }
        return true;
    }
    // See its definition, beside the tests that use it.
    void ExpectGivenUpAtOnce(const GivenUpRow& row);
    // A connect or showGroups that ended, of itself, without a tunnel: status 1 and the reason.
    static void ExpectFailedAttempt(const ChildRun& run, const std::string& reason)
    {
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_NE(run.out.find(reason), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("Current State (4): Disconnected\n"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Connected"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Group List"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("did not complete in time"), std::string::npos) << run.out;
    }

    vxtest::KeychainFixture m_keychain;
    vxstandin::ScratchDir m_dir;
    unsigned short m_port = vxtest::FreeLoopbackPort();
    vxstandin::StandinProcess m_agent;
    vxstandin::GatewayServer m_gateway;
};

}  // namespace

TEST_F(CLIClientImplTest, CommandsThatEndWithoutARequest)
{
    WriteProfile(vxtest::HostEntryText("Alpha", "alpha.gw.test") + vxtest::HostEntryText("Beta", "beta.gw.test") +
                 vxtest::HostEntryText("Gamma", "gamma.gw.test"));
    ASSERT_TRUE(StartAgent());
    struct Case
    {
        std::vector<std::string> args;
        std::string out;
        bool whole;  // the whole output, else how it starts
    };
    const Case cases[] = {
        {{}, USAGE, true},
        {{"hosts"}, "Host List:\n\tAlpha\n\tBeta\n\tGamma\n\t\n", true},
        {{"defaultHost"}, "Default host: Alpha\n", true},
        {{"connect", "Alpha", "jdoe"}, USAGE, true},
        {{"showGroups"}, USAGE, true},
        {{"frobnicate"}, USAGE, true},
        // The notices already queued follow.
        {{"stats"}, "Tunnel not up, no stats to print.\n", false},
        // The first state callback ends the request; whatever the same delivery holds follows it.
        {{"state"}, "Tunnel down\nCurrent State (4): ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        const ChildRun run = Example(c.args);
        EXPECT_EQ(run.status, 0);
        if (c.whole)
            EXPECT_EQ(run.out, c.out);
        else
            EXPECT_EQ(run.out.rfind(c.out, 0), 0U) << run.out;
    }
    // Hosts and defaultHost never reach the agent; the others attach and detach.
    EXPECT_NE(Transcript().find("negotiated principal"), std::string::npos);
}

TEST_F(CLIClientImplTest, ADisabledServiceEndsWithStatusOne)
{
    WriteProfile(vxtest::HostEntryText("Alpha", "alpha.gw.test"), "<ServiceDisable>true</ServiceDisable>");
    ASSERT_TRUE(StartAgent());
    const ChildRun run = Example({"state"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "Failed to contact vpn service, check log\n");
    EXPECT_EQ(Transcript().find("negotiated"), std::string::npos);
}

TEST_F(CLIClientImplTest, ConnectStatsAndDisconnectAgainstTheStandins)
{
    ASSERT_TRUE(StartGateway());
    ASSERT_TRUE(StartAgent());

    const ChildRun groups = Example({"showGroups", "Demo"});
    EXPECT_EQ(groups.status, 0);
    EXPECT_NE(groups.out.find("Group List: \n\tEngineering\n\tSales\n"), std::string::npos) << groups.out;

    // Seven arguments: the group stays empty, the connect goes ahead with the gateway's first.
    const ChildRun connected = Example({"connect", "Demo", "jdoe", PASSWORD, "Sales", "extra"});
    EXPECT_EQ(connected.status, 0);
    EXPECT_NE(connected.out.find("User Message: Please enter your username and password.\n"), std::string::npos)
        << connected.out;
    EXPECT_NE(connected.out.find("Current State (1): Connected\n"), std::string::npos) << connected.out;
    EXPECT_EQ(connected.out.find(PASSWORD), std::string::npos);

    // Attaching while the tunnel is up: the agent reports Connected as soon as the link is made,
    // which is no reason to tell the user that the service cannot be reached.
    const ChildRun stats = Example({"stats"});
    EXPECT_EQ(stats.status, 0);
    EXPECT_EQ(stats.out.find("Cannot contact the VPN service."), std::string::npos) << stats.out;
    EXPECT_NE(stats.out.find("VPN Stats:\n\tConnection State: Connected\n"), std::string::npos) << stats.out;
    EXPECT_NE(stats.out.find("\tBytes Sent: 4096\n\tBytes Received: 8192"), std::string::npos) << stats.out;

    const ChildRun state = Example({"state"});
    EXPECT_EQ(state.out.rfind("Tunnel up\nCurrent State (", 0), 0U) << state.out;

    const ChildRun disconnected = Example({"disconnect"});
    EXPECT_EQ(disconnected.status, 0);
    EXPECT_EQ(disconnected.out.find("Cannot contact the VPN service."), std::string::npos) << disconnected.out;
    EXPECT_NE(disconnected.out.find("Current State (4): Disconnected\n"), std::string::npos) << disconnected.out;
}

TEST_F(CLIClientImplTest, EachCredentialFormIsAnsweredOnce)
{
    ASSERT_TRUE(StartAgent());
    struct Row
    {
        const char* name;
        std::string settings;  // of the gateway's dialogue
        std::vector<std::string> args;
        std::size_t signIns;  // answers the gateway receives
    };
    const Row rows[] = {
        {"wrong password", "", {"connect", "Demo", "jdoe", "wrong-password"}, 1},
        {"a group the user may not use", ", \"user_groups\": [\"Engineering\"]",
         {"connect", "Demo", "jdoe", PASSWORD, "Sales"}, 1},
        // The password is right: its form is answered once, and so is the challenge that follows.
        {"second-factor challenge", ", \"challenge\": {\"message\": \"Enter the code.\", \"answer\": \"424242\"}",
         {"connect", "Demo", "jdoe", PASSWORD}, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(StartGateway(row.settings));
        // The form that came back is shown with the gateway's message, and the attempt is given up
        // at the gateway.
        ExpectFailedAttempt(Example(row.args), "User Message: Login failed.\n");
        EXPECT_EQ(GatewayPosts("auth-reply"), row.signIns);
        EXPECT_EQ(GatewayPosts("logout"), 1U);
    }
}

TEST_F(CLIClientImplTest, AGroupTheGatewayDoesNotOfferEndsTheConnectWithTheOfferedGroups)
{
    ASSERT_TRUE(StartAgent());
    ASSERT_TRUE(StartGateway());
    const ChildRun run = Example({"connect", "Demo", "jdoe", PASSWORD, "NoSuchGroup"});
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("The group NoSuchGroup is not one the secure gateway offers.\n"
                           "Group List: \n\tEngineering\n\tSales\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Current State (4): Disconnected\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Connected"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("did not complete in time"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(PASSWORD), std::string::npos) << run.out;
    // The form was never answered: the password did not leave the client.
    EXPECT_EQ(GatewayPosts("auth-reply"), 0U);
}

// A form may carry lists besides the group list, such as PIN options made of radio fields: only
// the group list says which groups the gateway offers, and the other lists keep their own choice.
TEST_F(CLIClientImplTest, OnlyTheGroupListDecidesWhetherTheGroupIsOffered)
{
    const std::string pins = R"(, "pin_options": [["Use the current PIN", "current"], ["Make a new PIN", "new"]])";
    struct Row
    {
        const char* name;
        std::string settings;  // of the gateway's dialogue
        const char* group;
        const char* outcome;   // what the run prints at its end
        std::size_t signIns;   // answers the gateway receives
    };
    const Row rows[] = {
        {"the group list beside PIN options", pins, "Engineering", "Current State (1): Connected\n", 1},
        // A second form with PIN options and no group list is answered, its option as offered;
        // the client has no answer to its challenge, so the gateway sends it back.
        {"PIN options on a form without a group list",
         R"(, "challenge": {"message": "Enter the code.", "answer": "424242")" + pins + "}", "Engineering",
         "User Message: Login failed.\n", 2},
        // The offered groups are the group list's options, without the PIN options.
        {"a group the group list lacks, beside PIN options", pins, "NoSuchGroup",
         "The group NoSuchGroup is not one the secure gateway offers.\nGroup List: \n\tEngineering\n\tSales\n", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh agent each time: the tunnel of one row stays up after it.
        ASSERT_TRUE(StartAgent());
        ASSERT_TRUE(StartGateway(row.settings));
        const ChildRun run = Example({"connect", "Demo", "jdoe", PASSWORD, row.group});
        EXPECT_EQ(run.status, row.signIns == 1 ? 0 : 1) << run.out;
        EXPECT_NE(run.out.find(row.outcome), std::string::npos) << run.out;
        EXPECT_EQ(GatewayPosts("auth-reply"), row.signIns);
        if (row.signIns != 0) {
            EXPECT_EQ(run.out.find("not one the secure gateway offers"), std::string::npos) << run.out;
            EXPECT_EQ(run.out.find("Group List"), std::string::npos) << run.out;
            // The last answers chose the PIN option the form offered first: the group given is
            // none of its options.
            std::string answers;
            for (const std::string& request : m_gateway.Requests())
                if (request.find("type=\"auth-reply\"") != std::string::npos) answers = request;
            EXPECT_NE(answers.find("<password>current</password></auth>"), std::string::npos) << answers;
        }
        EXPECT_EQ(run.out.find("PIN"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find(PASSWORD), std::string::npos) << run.out;
        m_agent.Stop();
    }
}

TEST_F(CLIClientImplTest, AGatewayThatCannotBeReachedEndsTheRequestWithItsReason)
{
    ASSERT_TRUE(StartAgent());
    struct Row
    {
        const char* name;
        const char* certName;  // the gateway's certificate; null: no gateway listens
        std::vector<std::string> args;
        const char* reason;
    };
    const Row rows[] = {
        {"no gateway listening", nullptr, {"connect", "Demo", "jdoe", PASSWORD},
         "Notice (Error): Could not connect to server."},
        {"no gateway listening, groups asked", nullptr, {"showGroups", "Demo"},
         "Notice (Error): Could not connect to server."},
        {"certificate of an unknown issuer", "unknownca", {"connect", "Demo", "jdoe", PASSWORD},
         "Certificate Blocked: gw.test is not a trusted server"},
        {"certificate for another name", "wrongname", {"connect", "Demo", "jdoe", PASSWORD},
         "Certificate Blocked: gw.test is not a trusted server"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.certName != nullptr) {
            ASSERT_TRUE(StartGateway("", "", row.certName));
        } else {
            m_gateway.Stop();
            WriteProfile(vxtest::HostEntryText("Demo", "gw.test:" + std::to_string(vxtest::FreeLoopbackPort())));
        }
        ExpectFailedAttempt(Example(row.args), row.reason);
        // Nothing reached a gateway whose certificate was refused.
        if (row.certName != nullptr) EXPECT_TRUE(m_gateway.Requests().empty());
    }
}

TEST_F(CLIClientImplTest, ASignOnTheClientCannotCompleteEndsTheRequestWithItsReason)
{
    ASSERT_TRUE(StartAgent());
    const std::string pending =
        "<?xml version='1.0' encoding='UTF-8'?><config-auth client='vpn' type='auth-pending' "
        "aggregate-auth-version='2'></config-auth>";
    const std::string singleSignOn =
        "<?xml version='1.0' encoding='UTF-8'?><config-auth client='vpn' type='auth-request' "
        "aggregate-auth-version='2'><opaque is-for='sg'><tunnel-group>Engineering</tunnel-group></opaque>"
        "<auth id='main'><title>Login</title><message>Sign in with your browser.</message>"
        "<sso-v2-login>https://gw.test/+PLOQE+/saml/sp/login</sso-v2-login>"
        "<sso-v2-login-final>https://gw.test/+PLOQE+/saml/sp/acs</sso-v2-login-final>"
        "<sso-v2-token-cookie-name>qelvix-sso</sso-v2-token-cookie-name>"
        "<form><input type='sso' name='sso-token'></input></form></auth></config-auth>";
    struct Row
    {
        const char* name;
        std::string reply;  // the gateway's reply to the first request, in place of its form
        const char* reason;
    };
    const Row rows[] = {
        {"single sign-on", singleSignOn, "The requested authentication type is not supported in Vexalink CLI."},
        {"authentication pending until its time is up", pending,
         "Your browser authentication was not completed in the required time."},
    };
    // A wait shorter than the client's own, which would outlast the request's limit, polled more
    // often than every 3 seconds.
    auto env = Environment();
    env["VX_TEST_SSO_POLL_LIFE_MS"] = "1000";
    env["VX_TEST_SSO_POLL_INTERVAL_MS"] = "200";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(StartGateway("", R"({"routes": {"/": {"status": 200, "headers": [["X-Pelorin-Version", "1"], )"
                                     R"(["X-Aggregate-Auth", "1"], ["Content-Type", "text/xml"]], "body": ")" +
                                         row.reply + "\"}}}"));
        ExampleChild child({"connect", "Demo", "jdoe", PASSWORD}, env);
        ExpectFailedAttempt(child.Finish(), row.reason);
        EXPECT_EQ(GatewayPosts("auth-reply"), 0U);
    }
}

TEST_F(CLIClientImplTest, ASignOnTheGatewayHoldsIsPolledUntilItCompletesOrTheTimeIsUp)
{
    struct Row
    {
        const char* name;
        const char* pending;  // "auth-pending" replies to the right answers before "complete"
        int limitMs;          // the client's limit on the wait; 0: its own
        std::size_t polls;    // exactly so many polls; 0: not counted
    };
    const Row rows[] = {
        {"two pending replies, then complete", "2", 0, 2},
        // The limit is measured from the first pending reply, so the attempt outlives it.
        {"pending until the time is up", "-1", 1500, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh agent each time: the tunnel of one row stays up after it.
        ASSERT_TRUE(StartAgent());
        ASSERT_TRUE(StartGateway(std::string(", \"pending\": ") + row.pending));
        auto env = Environment();
        // Polls a few times a second rather than every 3 seconds, so the limit passes in a few.
        env["VX_TEST_SSO_POLL_INTERVAL_MS"] = "200";
        if (row.limitMs != 0) env["VX_TEST_SSO_POLL_LIFE_MS"] = std::to_string(row.limitMs);
        const auto start = Clock::now();
        ExampleChild child({"connect", "Demo", "jdoe", PASSWORD}, env);
        ASSERT_GT(child.pid(), 0);
        const ChildRun run = child.Finish();
        if (row.limitMs == 0) {
            EXPECT_EQ(run.status, 0) << run.out;
            EXPECT_NE(run.out.find("Current State (1): Connected\n"), std::string::npos) << run.out;
        } else {
            ExpectFailedAttempt(run, "Notice (Warn): Your browser authentication was not completed in the required "
                                     "time. Please try to connect again.\n");
            EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(row.limitMs));
            EXPECT_EQ(GatewayPosts("logout"), 1U);
        }
        // The answers went to the gateway once; each poll names the form's session and group,
        // with no answer in its "auth" part.
        EXPECT_EQ(GatewayPosts("auth-reply"), 1U);
        if (row.polls != 0) EXPECT_EQ(GatewayPosts("auth-poll"), row.polls);
        std::size_t withPassword = 0;
        for (const std::string& request : m_gateway.Requests()) {
            if (request.find(PASSWORD) != std::string::npos) ++withPassword;
            if (request.find("type=\"auth-poll\"") == std::string::npos) continue;
            EXPECT_EQ(request.rfind("POST /+PLOQE+/login HTTP/1.1\r\n", 0), 0U) << request;
            EXPECT_NE(request.find("<opaque is-for=\"sg\">\n<tunnel-group>Engineering</tunnel-group></opaque>\n"
                                   "<auth>\n<sso-session></sso-session>\n<sso-session-hash></sso-session-hash>\n"
                                   "<sso-hash-method></sso-hash-method></auth>\n"
                                   "<group-select>Engineering</group-select>\n</config-auth>"),
                      std::string::npos)
                << request;
            EXPECT_EQ(request.find("jdoe"), std::string::npos) << request;
        }
        EXPECT_EQ(withPassword, 1U);
        EXPECT_EQ(run.out.find(PASSWORD), std::string::npos);
        m_agent.Stop();
    }
}

TEST_F(CLIClientImplTest, AGatewayThatGoesAwayWhileASignOnWaitsIsLeftForItsBackupOrEndsTheRequest)
{
    struct Row
    {
        const char* name;
        bool backup;            // the host's entry names a backup server, which completes the sign-on
        const char* secondary;  // a second address of every host, where nothing listens; "": none
        const char* goesAway;   // how the gateway goes after its first "auth-pending"
        const char* backupHost; // the name the backup server goes by (the primary's: gw.test)
    };
    const char* const vanishes = "vanish_after_pending";
    // Its port still takes connections, but a handshake with it fails.
    const char* const plainText = "plain_after_pending";
    const Row rows[] = {
        {"a backup server that answers", true, "", vanishes, "gw.test"},
        {"a second address, then a backup server that answers", true, "127.0.0.2", vanishes, "gw.test"},
        {"no backup server", false, "", vanishes, "gw.test"},
        {"a second address and no backup server", false, "127.0.0.2", vanishes, "gw.test"},
        // The backup is another host for the agent, which is asked about it first.
        {"a port that answers in plain text, then a backup server that answers", true, "", plainText, "127.0.0.1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(StartAgent("", row.secondary));
        // The gateway holds the sign-on and goes after its first "auth-pending".
        ASSERT_TRUE(StartGateway(", \"pending\": -1, \"" + std::string(row.goesAway) + "\": true"));
        vxstandin::GatewayServer backup;
        std::string backupAddress;
        if (row.backup) {
            ASSERT_TRUE(StartDialogue(backup));
            backupAddress = row.backupHost + (":" + std::to_string(backup.port()));
            WriteProfile(vxtest::HostEntryText("Demo", GatewayAddress(),
                                               "<BackupServerList><HostAddress>" + backupAddress +
                                                   "</HostAddress></BackupServerList>"));
        }
        auto env = Environment();
        env["VX_TEST_SSO_POLL_INTERVAL_MS"] = "200";
        const auto start = Clock::now();
        ExampleChild child({"connect", "Demo", "jdoe", PASSWORD}, env);
        ASSERT_GT(child.pid(), 0);
        const ChildRun run = child.Finish();
        const auto took = Clock::now() - start;
        EXPECT_EQ(GatewayPosts("auth-reply"), 1U);
        if (row.backup) {
            EXPECT_EQ(run.status, 0) << run.out;
            EXPECT_NE(run.out.find("Current State (1): Connected\n"), std::string::npos) << run.out;
            // The backup's form is a form of its own, answered once.
            EXPECT_EQ(GatewayPosts(backup, "init"), 1U);
            EXPECT_EQ(GatewayPosts(backup, "auth-reply"), 1U);
            EXPECT_NE(run.out.find("Trying backup " + backupAddress), std::string::npos) << run.out;
            // A backup of another name: the agent was asked about it.
            bool asked = false;
            std::istringstream transcript(Transcript());
            for (std::string line; std::getline(transcript, line);)
                asked = asked || (line.rfind("recv id=23 ", 0) == 0 &&
                                  line.find("\"" + backupAddress + "\"") != std::string::npos);
            EXPECT_EQ(asked, std::string(row.backupHost) != "gw.test") << Transcript();
        } else {
            ExpectFailedAttempt(run, "Notice (Warn): Unable to contact gw.test.\n");
            EXPECT_LT(took, std::chrono::milliseconds(REQUEST_LIMIT_MS / 3)) << run.out;
        }
        EXPECT_EQ(run.out.find(PASSWORD), std::string::npos);
        backup.Stop();
        m_agent.Stop();
    }
}

namespace {

// The replies of a gateway, as the reply table below sends them in place of the dialogue's own.
const std::string XML_DECLARATION = "<?xml version='1.0' encoding='UTF-8'?>";
std::string Document(const std::string& type, const std::string& content = std::string())
{
    return XML_DECLARATION + "<config-auth client='vpn' type='" + type + "' aggregate-auth-version='2'>" + content +
           "</config-auth>";
}
const std::string OPAQUE = "<opaque is-for='sg'><tunnel-group>Engineering</tunnel-group></opaque>";
// An "auth-request" whose "auth" part holds content.
std::string AuthRequest(const std::string& content)
{
    return Document("auth-request", OPAQUE + "<auth id='main'>" + content + "</auth>");
}
std::string PostForm(const std::string& fields)
{
    return "<form method='post' action='/+PLOQE+/login'>" + fields + "</form>";
}
const std::string USERNAME_AND_PASSWORD = "<input type='text' name='username' label='Username:'></input>"
                                          "<input type='password' name='password' label='Password:'></input>";
const std::string GROUP_LIST = "<select name='group_list' label='GROUP:'><option>Engineering</option>"
                               "<option>Sales</option></select>";
const std::string HIDDEN_FIELD = "<input type='hidden' name='notice-handle' value='H1dd3n'></input>";
const std::string CONTINUE_BUTTON = "<input type='submit' name='Continue' value='Continue'></input>";
const char* const CONTINUE_MESSAGE = "Your password expires in 3 days.";
const char* const ERROR_TEXT = "Login refused.";

const std::string HELLO = Document("hello");
const std::string PENDING = Document("auth-pending");
const std::string COMPLETE_WITHOUT_TOKEN =
    Document("complete", "<session-id>1</session-id><auth id='success'><message>Success</message></auth>"
                         "<config client='vpn' type='private'><vpn-base-config></vpn-base-config></config>");
const std::string COMPLETE_WITHOUT_CONFIG = Document(
    "complete", "<session-id>1</session-id><session-token>T0KEN</session-token><auth id='success'></auth>");
const std::string COMPLETE_WITHOUT_EITHER =
    Document("complete", "<session-id>1</session-id><auth id='success'></auth>");
const std::string UNKNOWN_TYPE = Document("surprise", OPAQUE);
const std::string MALFORMED = XML_DECLARATION + "<config-auth client='vpn' type='auth-request'><auth>";
const std::string CERT_REQUEST = Document("auth-request", OPAQUE + "<client-cert-request></client-cert-request>");
const std::string MULTI_CERT_REQUEST = Document(
    "auth-request", OPAQUE + "<multiple-client-cert-request><hash-algorithm>sha256</hash-algorithm>"
                             "</multiple-client-cert-request>");
// The first error's id says that the certificate authentication timed out.
const std::string CERT_TIMED_OUT =
    AuthRequest("<error id='86'>Certificate authentication timed out.</error>" + PostForm(USERNAME_AND_PASSWORD));
// A posture request: the client has no posture component to launch.
const std::string POSTURE_REQUEST =
    Document("auth-request", OPAQUE + "<scoutra-token>T0K3N</scoutra-token><scoutra-ticket>T1CK3T</scoutra-ticket>"
                                      "<scoutra-base-uri>https://gw.test/+PLOQE+</scoutra-base-uri>"
                                      "<auth id='main'>" +
                                 PostForm(USERNAME_AND_PASSWORD) + "</auth>");
const std::string NO_AUTH = Document("auth-request", OPAQUE);
// A form of its own, beside the dialogue's (which has a group list too).
const std::string ENTRIES = AuthRequest("<title>Sign in</title><message>Sign in again.</message>" +
                                        PostForm(USERNAME_AND_PASSWORD));
const std::string BANNER_ONLY = AuthRequest("<banner>Authorized use only.</banner>" + PostForm(""));
const std::string GROUP_LIST_ONLY = AuthRequest(PostForm(GROUP_LIST));
std::string ContinuePage(const std::string& hidden)
{
    return AuthRequest("<message>" + std::string(CONTINUE_MESSAGE) + "</message>" + PostForm(hidden + CONTINUE_BUTTON));
}
const std::string HIDDEN_ONLY = AuthRequest(PostForm(HIDDEN_FIELD));
const std::string NOTHING = AuthRequest(PostForm(""));
const std::string MESSAGE_ONLY = AuthRequest("<title>Login</title><message>Nothing to enter.</message>" + PostForm(""));
// A form carrying the gateway's error; id null: an "error" without one.
std::string ErrorForm(const char* id, const std::string& fields)
{
    const std::string idAttribute = id != nullptr ? " id='" + std::string(id) + "'" : "";
    return AuthRequest("<error" + idAttribute + ">" + ERROR_TEXT + "</error>" + PostForm(fields));
}

// A text as a JSON string.
std::string Json(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}
const std::string HTML_PAGE = R"({"status": 200, "headers": [["X-Pelorin-Version", "1"], )"
                              R"(["Content-Type", "text/html"]], "body": "<html><body>Welcome</body></html>"})";
const std::string DIALOGUE_COMPLETE = R"({"dialogue": "complete"})";

const char* const FAILED = "Connection attempt has failed.";
const char* const NO_CERTIFICATES = "Notice (Warn): No valid certificates available for authentication.";
const char* const TIMED_OUT = "Connection attempt timed out. Please try again.";
const char* const POSTURE_FAILED = "Notice (Error): Posture Assessment Failed: ";
// The init of the older version, which names none.
const char* const VERSION_1_INIT = "<config-auth client=\"vpn\" type=\"init\">";
const char* const WAIT_RAN_OUT = "Your browser authentication was not completed in the required time.";
// The poll interval and the life of a wait given to the client: a wait that is never answered
// runs out after a few polls.
constexpr int POLL_INTERVAL_MS = 200;
constexpr int POLL_LIFE_MS = 1000;
constexpr std::size_t MOST_POLLS = POLL_LIFE_MS / POLL_INTERVAL_MS + 3;
// The client's own limit on its request: a row's attempt ends well within it by itself, and
// one that would hold the client ends at it, saying so.
constexpr int ROW_LIMIT_MS = 10000;
// How long a client that has reached its limit may take to end.
constexpr int ROW_GRACE_MS = 5000;

// Where in the sign-on the scripted reply arrives: the request kind it answers.
enum class Stage
{
    FIRST_REPLY,           // to the first request, "init"
    REPLY_TO_THE_ANSWERS,  // to the right answers, "auth-reply"
    REPLY_TO_A_POLL,       // to the first "auth-poll" of the wait the right answers brought
};
// ONCE: the gateway then goes on with its dialogue; EVERY_TIME: it answers each request of the
// stage's kind, and each poll, with the same reply. A reply after which the gateway is asked
// nothing more of that kind has one row, EVERY_TIME: the two runs would be the same.
enum class Times
{
    ONCE,
    EVERY_TIME,
};

// What follows the reply: how the client ends, what it shows, and the requests of each kind the
// gateway receives in all.
struct Outcome
{
    int status = 0;           // 0: connected; 1: the attempt ended without a tunnel
    std::string shown;        // in the client's output; "" with status 1: the failure's state only
    std::string notShown;     // never in its output
    std::size_t inits = 0;    // "init" posts, the first request and each one sent again
    std::size_t answers = 0;  // "auth-reply" posts
    std::size_t leastPolls = 0;
    std::size_t mostPolls = 0;
    std::string sent;         // held by a request the gateway receives
};
Outcome Connects(std::size_t inits, std::size_t answers, std::size_t polls = 0)
{
    Outcome outcome;
    outcome.inits = inits;
    outcome.answers = answers;
    outcome.leastPolls = outcome.mostPolls = polls;
    return outcome;
}
Outcome Fails(const std::string& shown, std::size_t inits, std::size_t answers, std::size_t polls = 0)
{
    Outcome outcome = Connects(inits, answers, polls);
    outcome.status = 1;
    outcome.shown = shown;
    return outcome;
}
// A wait the gateway never ends: polled until its life runs out.
Outcome WaitRunsOut(std::size_t answers)
{
    Outcome outcome = Fails(WAIT_RAN_OUT, 1, answers, 1);
    outcome.mostPolls = MOST_POLLS;
    return outcome;
}
Outcome Showing(Outcome outcome, const std::string& shown)
{
    outcome.shown = shown;
    return outcome;
}
Outcome Without(Outcome outcome, const std::string& notShown)
{
    outcome.notShown = notShown;
    return outcome;
}
Outcome Sending(Outcome outcome, const std::string& sent)
{
    outcome.sent = sent;
    return outcome;
}

struct ReplyRow
{
    Stage stage;
    std::string name;  // of the reply, as in a test name
    Times times;
    std::string reply;  // an item of the stand-in's "replies" (see gateway_server.py)
    Outcome expected;
    std::string also;  // more members of "replies", for the requests of other kinds
};

std::string StageName(Stage stage)
{
    switch (stage) {
    case Stage::FIRST_REPLY: return "TheFirstReply";
    case Stage::REPLY_TO_THE_ANSWERS: return "TheReplyToTheAnswers";
    case Stage::REPLY_TO_A_POLL: return "TheReplyToAPoll";
    }
    return "";
}
std::string RowName(const ReplyRow& row)
{
    return StageName(row.stage) + "_" + row.name + (row.times == Times::ONCE ? "_Once" : "_EveryTime");
}
void PrintTo(const ReplyRow& row, std::ostream* out) { *out << RowName(row); }

// The requests of a gateway's record in order, each by its aggregate-auth type or, without one,
// its request line.
std::string RequestKinds(const std::vector<std::string>& requests)
{
    std::string kinds = "requests:";
    for (const std::string& request : requests) {
        const std::size_t type = request.find(" type=\"");
        kinds += ' ';
        if (type != std::string::npos)
            kinds += request.substr(type + 7, request.find('"', type + 7) - type - 7);
        else
            kinds += request.substr(0, request.find('\r'));
        kinds += ',';
    }
    return kinds;
}

// The branches of a reply that every stage shares, with the requests that the right answers
// and the polls before the stage's reply add to their counts.
void AddSharedRows(std::vector<ReplyRow>& rows, Stage stage)
{
    const bool answered = stage != Stage::FIRST_REPLY;
    const std::size_t a = answered ? 1 : 0;                          // answers before the reply
    const std::size_t p = stage == Stage::REPLY_TO_A_POLL ? 1 : 0;   // polls up to the reply
    const Times every = Times::EVERY_TIME;
    const auto add = [&](const char* name, Times times, const std::string& reply, const Outcome& expected) {
        rows.push_back({stage, name, times, reply, expected, ""});
    };

    // The document types.
    add("Pending", every, Json(PENDING), WaitRunsOut(a));
    add("Complete", every, DIALOGUE_COMPLETE, Connects(1, a, p));
    // Without its token authentication is not complete, and nothing is left to ask.
    add("CompleteWithoutToken", every, Json(COMPLETE_WITHOUT_TOKEN), Fails(FAILED, 1, a, p));
    add("CompleteWithoutConfig", every, Json(COMPLETE_WITHOUT_CONFIG), Fails(FAILED, 1, a, p));
    add("CompleteWithoutTokenAndConfig", every, Json(COMPLETE_WITHOUT_EITHER), Fails(FAILED, 1, a, p));
    add("UnknownType", every, Json(UNKNOWN_TYPE), Fails(FAILED, 1, a, p));
    add("MalformedXml", every, Json(MALFORMED), Fails(FAILED, 1, a, p));
    add("EmptyBody", every, Json(""), Fails(FAILED, 1, a, p));
    add("WebPage", every, HTML_PAGE, Fails(FAILED, 1, a, p));

    // Within "auth-request".
    add("CertificateTimedOut", every, Json(CERT_TIMED_OUT), Fails(TIMED_OUT, 1, a, p));
    // With "authentication-complete" or without it: no posture component can be had here.
    add("PostureRequest", every, Json(POSTURE_REQUEST), Fails(POSTURE_FAILED, 1, a, p));
    add("AuthRequestWithoutAuth", every, Json(NO_AUTH), Fails(FAILED, 1, a, p));

    // Forms that leave nothing to answer.
    add("HiddenFieldsOnly", every, Json(HIDDEN_ONLY), Fails(FAILED, 1, a, p));
    add("NothingAtAll", every, Json(NOTHING), Fails(FAILED, 1, a, p));
    add("MessageOnly", every, Json(MESSAGE_ONLY), Fails(FAILED, 1, a, p));

    // The gateway's errors with nothing to enter: each ends the attempt, shown as its id says.
    const std::string refused = std::string("User Message: ") + ERROR_TEXT;
    const std::string noticed = std::string("Notice (Error): ") + ERROR_TEXT;
    add("Error15", every, Json(ErrorForm("15", "")), Without(Fails(refused, 1, a, p), noticed));
    add("Error16", every, Json(ErrorForm("16", "")), Without(Fails(refused, 1, a, p), noticed));
    add("Error88", every, Json(ErrorForm("88", "")), Without(Fails(refused, 1, a, p), noticed));
    add("Error9", every, Json(ErrorForm("9", "")), Fails(noticed, 1, a, p));
    add("Error112", every, Json(ErrorForm("112", "")),
        Fails(std::string("\"notice\": \"") + ERROR_TEXT + "\"", 1, a, p));
    add("Error92", every, Json(ErrorForm("92", "")), Fails(noticed, 1, a, p));
    // Without an id the error is number 24 and its text goes nowhere but the prompt.
    add("ErrorWithoutId", every, Json(ErrorForm(nullptr, "")), Without(Fails(refused, 1, a, p), noticed));
    add("Error51", every, Json(ErrorForm("51", "")), Fails(noticed, 1, a, p));
}

std::string ErrorRowName(const char* id)
{
    return std::string("Error") + (id != nullptr ? id : "WithoutId") + "WithEntries";
}
// An error on a form with entries is shown with the form; its text is a notice of its own as
// well unless the id asks for another token answer.
Outcome ErrorShown(const char* id, Outcome outcome)
{
    const std::string noticed = std::string("Notice (Error): ") + ERROR_TEXT;
    const std::string number = id != nullptr ? id : "";
    const bool tokenRetry = number == "15" || number == "16" || number == "88";
    if (id == nullptr || tokenRetry) return Without(outcome, noticed);
    return Showing(outcome, noticed);
}

std::vector<ReplyRow> ReplyRows()
{
    std::vector<ReplyRow> rows;
    const Times once = Times::ONCE;
    const Times every = Times::EVERY_TIME;
    const std::string prompted = std::string("User Message: ") + CONTINUE_MESSAGE;
    const std::string noticed = std::string("Notice (Error): ") + ERROR_TEXT;
    const std::string hidden = "<notice-handle>H1dd3n</notice-handle>";
    // The init of a dialogue started over is answered "auth-pending".
    const std::string restartHeld = "\"init\": [null, " + Json(PENDING) + "]";

    // The first reply, to the init. Once, the dialogue's own form follows, is answered and
    // completes; a page answered before it brings that form.
    {
        const Stage stage = Stage::FIRST_REPLY;
        const auto add = [&](const char* name, Times times, const std::string& reply, const Outcome& expected) {
            rows.push_back({stage, name, times, reply, expected, ""});
        };
        AddSharedRows(rows, stage);
        add("Hello", once, Json(HELLO), Connects(2, 1));
        // The first request and each of the eight repeats a gateway may have.
        add("Hello", every, Json(HELLO), Fails(FAILED, 9, 0));
        // The wait ends with the form that answers its poll.
        add("Pending", once, Json(PENDING), Connects(1, 1, 1));
        // TLS did not ask for a certificate: the init goes again.
        add("CertificateRequest", once, Json(CERT_REQUEST), Connects(2, 1));
        add("CertificateRequest", every, Json(CERT_REQUEST), Fails(NO_CERTIFICATES, 9, 0));
        // No certificate was accepted, and the keychain has none: the certificate-failure init.
        add("MultipleCertificateRequest", once, Json(MULTI_CERT_REQUEST), Showing(Connects(2, 1), NO_CERTIFICATES));
        add("MultipleCertificateRequest", every, Json(MULTI_CERT_REQUEST), Fails(NO_CERTIFICATES, 9, 0));
        add("Entries", every, Json(ENTRIES), Connects(1, 1));
        // A page answered with nothing to say brings the dialogue's form.
        add("BannerOnly", every, Json(BANNER_ONLY), Connects(1, 2));
        add("GroupListOnly", every, Json(GROUP_LIST_ONLY), Connects(1, 2));
        add("ContinuePageWithHiddenFields", every, Json(ContinuePage(HIDDEN_FIELD)),
            Sending(Showing(Connects(1, 2), prompted), hidden));
        add("ContinuePage", every, Json(ContinuePage("")), Showing(Connects(1, 2), prompted));
        // An error on a form with entries: the form is shown with it, and answered.
        for (const char* id : {"15", "16", "88", "92", "51", static_cast<const char*>(nullptr)})
            add(ErrorRowName(id).c_str(), every, Json(ErrorForm(id, USERNAME_AND_PASSWORD)),
                ErrorShown(id, Connects(1, 1)));
        add("Error9WithEntries", every, Json(ErrorForm("9", USERNAME_AND_PASSWORD)), Fails(noticed, 1, 0));
        add("Error112WithEntries", every, Json(ErrorForm("112", USERNAME_AND_PASSWORD)),
            Fails(std::string("\"notice\": \"") + ERROR_TEXT + "\"", 1, 0));
        // A form with one entry keeps the error when the entry is a password or a choice of
        // groups; a form with another single entry does not.
        add("Error51WithAPassword", every,
            Json(ErrorForm("51", "<input type='password' name='password' label='Password:'></input>")),
            Connects(1, 2));
        add("Error51WithAGroupList", every, Json(ErrorForm("51", GROUP_LIST)), Connects(1, 2));
        add("Error51WithAText", every,
            Json(ErrorForm("51", "<input type='text' name='username' label='Username:'></input>")),
            Fails(noticed, 1, 0));
        // A gateway that cannot read a version-2 init: the init goes again as version 1, and an
        // error of the version-1 dialogue is the gateway's last word on it.
        add("Error98", once, Json(ErrorForm("98", "")), Sending(Connects(2, 1), VERSION_1_INIT));
        add("Error98", every, Json(ErrorForm("98", "")), Sending(Fails(noticed, 2, 0), VERSION_1_INIT));
        add("Error98WithEntries", once, Json(ErrorForm("98", USERNAME_AND_PASSWORD)),
            Sending(Connects(2, 1), VERSION_1_INIT));
        add("Error98WithEntries", every, Json(ErrorForm("98", USERNAME_AND_PASSWORD)),
            Sending(Showing(Connects(2, 1), noticed), VERSION_1_INIT));
    }

    // The reply to the right answers. Once, the gateway then completes. The dialogue's form that
    // an init brings again was answered already: the client gives the attempt up.
    {
        const Stage stage = Stage::REPLY_TO_THE_ANSWERS;
        const auto add = [&](const char* name, Times times, const std::string& reply, const Outcome& expected) {
            rows.push_back({stage, name, times, reply, expected, ""});
        };
        AddSharedRows(rows, stage);
        // The dialogue starts over and holds the new sign-on for a poll.
        rows.push_back({stage, "Hello", once, Json(HELLO), Connects(2, 1, 1), restartHeld});
        add("Hello", every, Json(HELLO), Fails("", 2, 1));
        add("Pending", once, Json(PENDING), Connects(1, 1, 1));
        add("CertificateRequest", every, Json(CERT_REQUEST), Fails("", 2, 1));
        add("MultipleCertificateRequest", every, Json(MULTI_CERT_REQUEST), Fails(NO_CERTIFICATES, 2, 1));
        add("Entries", once, Json(ENTRIES), Connects(1, 2));
        add("Entries", every, Json(ENTRIES), Fails("User Message: Sign in again.", 1, 2));
        add("BannerOnly", once, Json(BANNER_ONLY), Connects(1, 2));
        add("BannerOnly", every, Json(BANNER_ONLY), Fails("", 1, 2));
        add("GroupListOnly", once, Json(GROUP_LIST_ONLY), Connects(1, 2));
        add("GroupListOnly", every, Json(GROUP_LIST_ONLY), Fails("", 1, 2));
        add("ContinuePageWithHiddenFields", once, Json(ContinuePage(HIDDEN_FIELD)),
            Sending(Showing(Connects(1, 2), prompted), hidden));
        add("ContinuePageWithHiddenFields", every, Json(ContinuePage(HIDDEN_FIELD)),
            Sending(Fails(prompted, 1, 2), hidden));
        add("ContinuePage", once, Json(ContinuePage("")), Showing(Connects(1, 2), prompted));
        add("ContinuePage", every, Json(ContinuePage("")), Fails(prompted, 1, 2));
        for (const char* id : {"15", "16", "88", "92", "51", static_cast<const char*>(nullptr)}) {
            const std::string form = Json(ErrorForm(id, USERNAME_AND_PASSWORD));
            add(ErrorRowName(id).c_str(), once, form, ErrorShown(id, Connects(1, 2)));
            add(ErrorRowName(id).c_str(), every, form, ErrorShown(id, Fails("", 1, 2)));
        }
        add("Error98", every, Json(ErrorForm("98", USERNAME_AND_PASSWORD)), Sending(Fails("", 2, 1), VERSION_1_INIT));
    }

    // The reply to the first poll of a wait the right answers brought. Once, the next poll is
    // answered "complete"; a form answered meanwhile is a sign-in of its own, which the gateway
    // holds for one poll.
    {
        const Stage stage = Stage::REPLY_TO_A_POLL;
        const auto add = [&](const char* name, Times times, const std::string& reply, const Outcome& expected) {
            rows.push_back({stage, name, times, reply, expected, ""});
        };
        AddSharedRows(rows, stage);
        // The wait ends; the dialogue starts over, and its own wait is polled anew.
        rows.push_back({stage, "Hello", once, Json(HELLO), Connects(2, 1, 2), restartHeld});
        add("Hello", every, Json(HELLO), Fails("", 2, 1, 1));
        add("Pending", once, Json(PENDING), Connects(1, 1, 2));
        add("CertificateRequest", every, Json(CERT_REQUEST), Fails("", 2, 1, 1));
        add("MultipleCertificateRequest", every, Json(MULTI_CERT_REQUEST), Fails(NO_CERTIFICATES, 2, 1, 1));
        add("Entries", once, Json(ENTRIES), Connects(1, 2, 2));
        add("Entries", every, Json(ENTRIES), Fails("User Message: Sign in again.", 1, 2, 2));
        add("BannerOnly", every, Json(BANNER_ONLY), Connects(1, 2, 1));
        add("GroupListOnly", every, Json(GROUP_LIST_ONLY), Connects(1, 2, 1));
        add("ContinuePageWithHiddenFields", every, Json(ContinuePage(HIDDEN_FIELD)),
            Sending(Showing(Connects(1, 2, 1), prompted), hidden));
        add("ContinuePage", every, Json(ContinuePage("")), Showing(Connects(1, 2, 1), prompted));
        for (const char* id : {"15", "16", "88", "92", "51", static_cast<const char*>(nullptr)}) {
            const std::string form = Json(ErrorForm(id, USERNAME_AND_PASSWORD));
            add(ErrorRowName(id).c_str(), once, form, ErrorShown(id, Connects(1, 2, 2)));
            add(ErrorRowName(id).c_str(), every, form, ErrorShown(id, Fails("", 1, 2, 2)));
        }
        add("Error98", every, Json(ErrorForm("98", USERNAME_AND_PASSWORD)),
            Sending(Fails("", 2, 1, 1), VERSION_1_INIT));
    }
    return rows;
}

}  // namespace

// Each reply a gateway can send, branch by branch of what the client decides on it, at each stage
// of the sign-on where it can arrive: once, after which the gateway goes on with its dialogue,
// and every time. Each is followed by a next step (another request, a poll, a prompt) or ends
// the attempt with its reason within a few seconds; none leaves the client waiting for its own
// limit, and a step the client repeats by itself is repeated a bounded number of times.
class CLIClientReplyTableTest : public CLIClientImplTest, public ::testing::WithParamInterface<ReplyRow>
{
};

TEST_P(CLIClientReplyTableTest, FollowsTheReply)
{
    const ReplyRow& row = GetParam();
    const Outcome& expected = row.expected;
    ASSERT_TRUE(StartAgent());
    const char* kind = row.stage == Stage::FIRST_REPLY            ? "init"
                       : row.stage == Stage::REPLY_TO_THE_ANSWERS ? "auth-reply"
                                                                  : "auth-poll";
    std::string replies = std::string("\"") + kind + "\": [" + row.reply;
    replies += row.times == Times::ONCE ? ", null]" : "]";
    // The gateway that answers every time answers the polls of a wait it began the same way.
    if (row.times == Times::EVERY_TIME && row.stage != Stage::REPLY_TO_A_POLL)
        replies += ", \"auth-poll\": [" + row.reply + "]";
    if (!row.also.empty()) replies += ", " + row.also;
    const std::string pending = row.stage == Stage::REPLY_TO_A_POLL ? ", \"pending\": 1" : "";
    ASSERT_TRUE(StartGateway(pending + ", \"replies\": {" + replies + "}"));
    auto env = Environment();
    env["VX_TEST_SSO_POLL_INTERVAL_MS"] = std::to_string(POLL_INTERVAL_MS);
    env["VX_TEST_SSO_POLL_LIFE_MS"] = std::to_string(POLL_LIFE_MS);
    env["VX_TEST_EXAMPLE_REQUEST_LIMIT_MS"] = std::to_string(ROW_LIMIT_MS);
    const auto start = Clock::now();
    ExampleChild child({"connect", "Demo", "jdoe", PASSWORD}, env);
    ASSERT_GT(child.pid(), 0);
    const ChildRun run = child.FinishWithin(ROW_LIMIT_MS + ROW_GRACE_MS);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(ROW_LIMIT_MS)) << run.out;

    if (expected.status == 0) {
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_NE(run.out.find("Current State (1): Connected\n"), std::string::npos) << run.out;
        if (!expected.shown.empty()) EXPECT_NE(run.out.find(expected.shown), std::string::npos) << run.out;
    } else {
        ExpectFailedAttempt(run, expected.shown.empty() ? "Disconnected" : expected.shown);
    }
    if (!expected.notShown.empty()) EXPECT_EQ(run.out.find(expected.notShown), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(PASSWORD), std::string::npos);

    // The requests by kind; a poll is sent only while a wait runs, and never once the attempt
    // was given up at the gateway. The password goes out in answers only.
    const std::string dialogue = RequestKinds(m_gateway.Requests());
    EXPECT_EQ(GatewayPosts("init"), expected.inits) << dialogue;
    EXPECT_EQ(GatewayPosts("auth-reply"), expected.answers) << dialogue;
    EXPECT_GE(GatewayPosts("auth-poll"), expected.leastPolls) << dialogue;
    EXPECT_LE(GatewayPosts("auth-poll"), expected.mostPolls) << dialogue;
    bool loggedOut = false;
    bool sent = expected.sent.empty();
    for (const std::string& request : m_gateway.Requests()) {
        if (request.find("type=\"logout\"") != std::string::npos) loggedOut = true;
        if (request.find("type=\"auth-poll\"") != std::string::npos) EXPECT_FALSE(loggedOut) << dialogue;
        if (request.find("type=\"auth-reply\"") == std::string::npos)
            EXPECT_EQ(request.find(PASSWORD), std::string::npos) << request;
        if (!expected.sent.empty() && request.find(expected.sent) != std::string::npos) sent = true;
    }
    EXPECT_TRUE(sent) << expected.sent << "\n" << dialogue;
    m_agent.Stop();
}

INSTANTIATE_TEST_SUITE_P(Replies, CLIClientReplyTableTest, ::testing::ValuesIn(ReplyRows()),
                         [](const ::testing::TestParamInfo<ReplyRow>& info) { return RowName(info.param); });

// Two gateways of different names that hand the attempt to each other: each redirects the first
// request it gets to the other and answers the request it is handed with "hello", in turn, for
// longer than any user would wait. Going back and forth offers neither gateway anything new: the
// attempt ends of itself, soon, with its reason.
TEST_F(CLIClientImplTest, TwoGatewaysHandingTheAttemptToEachOtherEndTheAttempt)
{
    ASSERT_TRUE(StartAgent());
    // The stand-ins' certificate names both gw.test and the loopback address.
    const unsigned short secondPort = vxtest::FreeLoopbackPort();
    const std::string secondAddress = "127.0.0.1:" + std::to_string(secondPort);
    const auto handOver = [](const std::string& to, bool redirectFirst) {
        const std::string redirect = R"({"status": 302, "reason": "Found", "headers": [["X-Pelorin-Version", "1"], )"
                                     R"(["Location", "https://)" +
                                     to + R"(/"]]})";
        const std::string hello = Json(Document("hello"));
        std::string replies = "\"replies\": {\"init\": [";
        for (int turn = 0; turn < 100; ++turn)
            replies += std::string(turn == 0 ? "" : ", ") + ((turn % 2 == 0) == redirectFirst ? redirect : hello);
        return ", " + replies + "]}";
    };
    ASSERT_TRUE(StartGateway(handOver(secondAddress, true)));
    vxstandin::GatewayServer second;
    {
        vxstandin::GatewayOptions options;
        options.tls = true;
        options.port = secondPort;
        options.aggauth = "{\"username\": \"jdoe\", \"password\": \"" + std::string(PASSWORD) +
                          "\", \"groups\": [\"Engineering\"], \"profile\": \"" + ProfilePath() + "\"" +
                          handOver(GatewayAddress(), false) + "}";
        ASSERT_TRUE(second.Start(options));
    }
    const auto [run, took] = TimedConnect(ROW_LIMIT_MS);

    ExpectFailedAttempt(run, FAILED);
    EXPECT_LT(took, std::chrono::milliseconds(ROW_LIMIT_MS / 2)) << run.out;
    // The first exchange and eight repeats, two requests each (the redirected one and the one it
    // was redirected to); the attempt did go back and forth.
    const std::size_t first = GatewayPosts("init");
    const std::size_t other = GatewayPosts(second, "init");
    EXPECT_LE(first + other, 2U * 9U) << RequestKinds(m_gateway.Requests()) << "\n"
                                       << RequestKinds(second.Requests());
    EXPECT_GE(first, 2U);
    EXPECT_GE(other, 2U);
    second.Stop();
    m_agent.Stop();
}

namespace {

// Requests the client sends by itself between two answers of the user's: the eight its bound
// lets out and, at most, the one it stops.
constexpr std::size_t MOST_SENT_BY_ITSELF = 9;

// A port of 127.0.0.1 bound for the object's lifetime and never listening: every connection to
// it is refused. A stand-in at the same port of ::1 is then reachable there only, whatever else
// runs on the machine.
class RefusingLoopbackPort
{
public:
    RefusingLoopbackPort()
    {
        sockaddr_in address{};
        m_fd = vxtest::LoopbackSocket(SOCK_STREAM, address, false);
        if (m_fd >= 0) m_port = ntohs(address.sin_port);
    }
    ~RefusingLoopbackPort()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    RefusingLoopbackPort(const RefusingLoopbackPort&) = delete;
    RefusingLoopbackPort& operator=(const RefusingLoopbackPort&) = delete;
    // 0: no port could be had.
    unsigned short port() const { return m_port; }

private:
    int m_fd = -1;
    unsigned short m_port = 0;
};

// A gateway's reply that redirects the request to another gateway.
std::string RedirectTo(const std::string& hostAndPort)
{
    return R"({"status": 302, "reason": "Found", "headers": [["X-Pelorin-Version", "1"], ["Location", "https://)" +
           hostAndPort + R"(/"]]})";
}

// The gateway's settings that redirect every "init" to another gateway.
std::string RedirectingEveryInitTo(const std::string& hostAndPort)
{
    return R"(, "replies": {"init": [)" + RedirectTo(hostAndPort) + "]}";
}

// An aggregate-auth reply as the stand-in's "replies" give it, delayMs late.
std::string SlowReply(const std::string& body, int delayMs)
{
    return R"({"status": 200, "headers": [["X-Pelorin-Version", "1"], ["X-Aggregate-Auth", "1"], )"
           R"(["Content-Type", "text/xml"]], "action": "delay", "delay_ms": )" +
           std::to_string(delayMs) + R"(, "body": )" + Json(body) + "}";
}

// A token's first page, which asks for the passcode, and its system-PIN page, which only tells
// the user the PIN the system assigned and which the client answers by itself.
const std::string TOKEN_PASSCODE_PAGE =
    Document("auth-request", OPAQUE + "<auth id='main' type='sdi'><title>Token</title>"
                                      "<message>Enter your passcode.</message>" +
                                 PostForm(USERNAME_AND_PASSWORD) + "</auth>");
const char* const SYSTEM_PIN_MESSAGE = "Your new PIN is 4826.";
const std::string SYSTEM_PIN_PAGE =
    Document("auth-request", OPAQUE + "<auth id='syspin'><message>" + SYSTEM_PIN_MESSAGE + "</message>" +
                                 PostForm("<input type='hidden' name='syspin' value='4826'></input>") + "</auth>");

// A page that signs the user on in the browser: nothing to enter, the browser opened at the
// address with the session's digest in place of {session}, and the gateway polled meanwhile.
const char* const SIGN_ON_ADDRESS = "https://gw.test/+PLOQE+/sso?s=";
const std::string SIGN_ON_PAGE =
    Document("auth-request", OPAQUE + "<auth id='main'><message>Sign in with your browser.</message><sso-login>" +
                                 SIGN_ON_ADDRESS +
                                 "{session}</sso-login><sso-hash-algorithm>sha256</sso-hash-algorithm>" +
                                 PostForm("") + "</auth>");

}  // namespace

// Gateways reached only on the second address the agent gives for their hosts: every move to
// one of them fails at the first (127.0.0.1) and goes on to ::1. Each redirects every request to
// the other, of another name: moving between them offers neither anything new, so the attempt
// ends of itself, soon, with its reason, however often a host's addresses are tried anew. One
// redirect to a gateway there that signs the user in still connects.
TEST_F(CLIClientImplTest, GatewaysReachedOnTheirSecondAddressHandingTheAttemptToEachOtherEndTheAttempt)
{
    struct Row
    {
        const char* name;
        bool handsBack;  // the second gateway redirects every request back, else it signs the user in
    };
    const Row rows[] = {
        {"each redirects every request to the other", true},
        {"one redirect to a gateway that signs the user in", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every host at 127.0.0.1 first, ::1 second.
        ASSERT_TRUE(StartAgent("", "::1"));
        const RefusingLoopbackPort firstPort;
        const RefusingLoopbackPort secondPort;
        ASSERT_NE(firstPort.port(), 0);
        ASSERT_NE(secondPort.port(), 0);
        // The stand-ins' certificate names both gw.test and ::1.
        const std::string firstAddress = "gw.test:" + std::to_string(firstPort.port());
        const std::string secondAddress = "[::1]:" + std::to_string(secondPort.port());
        ASSERT_TRUE(
            StartDialogue(m_gateway, RedirectingEveryInitTo(secondAddress), "", "leaf", "::1", firstPort.port()));
        vxstandin::GatewayServer second;
        ASSERT_TRUE(StartDialogue(second, row.handsBack ? RedirectingEveryInitTo(firstAddress) : "", "", "leaf", "::1",
                                  secondPort.port()));
        WriteProfile(vxtest::HostEntryText("Demo", firstAddress));
        const auto [run, took] = TimedConnect(ROW_LIMIT_MS);

        const std::string dialogue = RequestKinds(m_gateway.Requests()) + "\n" + RequestKinds(second.Requests());
        const std::size_t firstInits = GatewayPosts("init");
        const std::size_t secondInits = GatewayPosts(second, "init");
        // The redirect reached the agent: it was asked about the second gateway's host.
        EXPECT_NE(Transcript().find("connect-host reply [::1]\n"), std::string::npos) << Transcript();
        if (row.handsBack) {
            ExpectFailedAttempt(run, FAILED);
            EXPECT_LT(took, std::chrono::milliseconds(ROW_LIMIT_MS / 2)) << run.out;
            // Every init a gateway received but the first came through a redirect to another
            // host, each one counted, however often the hosts' addresses were tried anew. The
            // attempt did go back and forth.
            EXPECT_LE(firstInits + secondInits, 1U + MOST_SENT_BY_ITSELF) << dialogue;
            EXPECT_GE(firstInits, 2U) << dialogue;
            EXPECT_GE(secondInits, 2U) << dialogue;
        } else {
            EXPECT_EQ(run.status, 0) << run.out;
            EXPECT_NE(run.out.find("Current State (1): Connected\n"), std::string::npos) << run.out;
            EXPECT_EQ(firstInits, 1U) << dialogue;
            EXPECT_EQ(secondInits, 1U) << dialogue;
            EXPECT_EQ(GatewayPosts(second, "auth-reply"), 1U) << dialogue;
        }
        EXPECT_EQ(run.out.find(PASSWORD), std::string::npos);
        second.Stop();
        m_gateway.Stop();
        m_agent.Stop();
    }
}

// A token's system-PIN page after every answer: the client answers each by itself, which offers
// the gateway nothing new, so the attempt ends of itself, soon, with its reason, and without a
// crash however fast the gateway replies. One such page followed by success connects.
TEST_F(CLIClientImplTest, ATokenPageAnsweredByTheClientAtEveryReplyEndsTheAttempt)
{
    struct Row
    {
        const char* name;
        std::string answered;  // the "auth-reply" items of the gateway's "replies"
        bool connects;
    };
    const Row rows[] = {
        {"after every answer", Json(SYSTEM_PIN_PAGE), false},
        {"after every answer, each 50 ms late", SlowReply(SYSTEM_PIN_PAGE, 50), false},
        {"once, then success", Json(SYSTEM_PIN_PAGE) + ", " + DIALOGUE_COMPLETE, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh agent each time: the tunnel of one row stays up after it.
        ASSERT_TRUE(StartAgent());
        ASSERT_TRUE(StartGateway(", \"replies\": {\"init\": [" + Json(TOKEN_PASSCODE_PAGE) + "], \"auth-reply\": [" +
                                 row.answered + "]}"));
        const auto [run, took] = TimedConnect(ROW_LIMIT_MS);

        const std::string dialogue = RequestKinds(m_gateway.Requests());
        const std::size_t answers = GatewayPosts("auth-reply");
        // The page was taken for the system-PIN page: its message was a notice, not a question.
        EXPECT_NE(run.out.find(std::string("): ") + SYSTEM_PIN_MESSAGE + "\n"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find(std::string("User Message: ") + SYSTEM_PIN_MESSAGE), std::string::npos) << run.out;
        EXPECT_EQ(GatewayPosts("init"), 1U) << dialogue;
        if (row.connects) {
            EXPECT_EQ(run.status, 0) << run.out;
            EXPECT_NE(run.out.find("Current State (1): Connected\n"), std::string::npos) << run.out;
            EXPECT_EQ(answers, 2U) << dialogue;
        } else {
            // A crash leaves no exit status: this says 1 and the reason.
            ExpectFailedAttempt(run, FAILED);
            EXPECT_LT(took, std::chrono::milliseconds(ROW_LIMIT_MS / 2)) << run.out;
            // The user's answer, then the client's own, bounded; it did answer by itself.
            EXPECT_LE(answers, 1U + MOST_SENT_BY_ITSELF) << dialogue;
            EXPECT_GE(answers, 3U) << dialogue;
        }
        EXPECT_EQ(run.out.find(PASSWORD), std::string::npos);
        m_agent.Stop();
    }
}

// A browser sign-on page in reply to every poll of its wait: the client opens the browser again
// for each by itself, which offers the gateway nothing new, so the attempt ends of itself with
// its reason, before the wait's own limit, the polls keeping their interval. A sign-on completed
// at its first poll connects, the browser opened once.
TEST_F(CLIClientImplTest, ASignOnPageInReplyToEveryPollEndsTheAttempt)
{
    // The bound ends the attempt after some nine polls, well within the wait's life.
    constexpr int INTERVAL_MS = 150;
    constexpr int LIFE_MS = 6000;
    const vxtest::RecordingBrowser browser(m_dir.path());
    ASSERT_TRUE(browser.ok());
    struct Row
    {
        const char* name;
        std::string polled;  // the "auth-poll" items of the gateway's "replies"
        bool connects;
    };
    const Row rows[] = {
        {"the sign-on page again", Json(SIGN_ON_PAGE), false},
        {"completed", DIALOGUE_COMPLETE, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        browser.Clear();
        // A fresh agent each time: the tunnel of one row stays up after it.
        ASSERT_TRUE(StartAgent());
        ASSERT_TRUE(StartGateway(", \"replies\": {\"init\": [" + Json(SIGN_ON_PAGE) + "], \"auth-poll\": [" +
                                 row.polled + "]}"));
        const auto [run, took] = TimedConnect(ROW_LIMIT_MS, {{"VX_TEST_SSO_POLL_INTERVAL_MS", std::to_string(INTERVAL_MS)},
                                                             {"VX_TEST_SSO_POLL_LIFE_MS", std::to_string(LIFE_MS)},
                                                             {"VX_TEST_BROWSER_OPENER", browser.opener()}});

        // The opener runs detached: the first launch may be recorded only after the client ended.
        (void)browser.WaitForOpened(1, RUN_LIMIT_MS);
        const std::vector<std::string> launches = browser.Opened();
        for (const std::string& address : launches) {
            EXPECT_EQ(address.rfind(SIGN_ON_ADDRESS, 0), 0U) << address;
            EXPECT_EQ(address.find("{session}"), std::string::npos) << address;
        }
        const std::string dialogue = RequestKinds(m_gateway.Requests());
        const std::size_t polls = GatewayPosts("auth-poll");
        EXPECT_EQ(GatewayPosts("init"), 1U) << dialogue;
        EXPECT_EQ(GatewayPosts("auth-reply"), 0U) << dialogue;
        if (row.connects) {
            EXPECT_EQ(run.status, 0) << run.out;
            EXPECT_NE(run.out.find("Current State (1): Connected\n"), std::string::npos) << run.out;
            EXPECT_EQ(launches.size(), 1U);
            EXPECT_EQ(polls, 1U) << dialogue;
        } else {
            ExpectFailedAttempt(run, FAILED);
            EXPECT_EQ(run.out.find(WAIT_RAN_OUT), std::string::npos) << run.out;
            EXPECT_LT(took, std::chrono::milliseconds(LIFE_MS)) << run.out;
            // The first launch, then those the client made by itself, bounded; each wait's poll
            // keeps its interval, so the polls took their time.
            EXPECT_GE(launches.size(), 2U);
            EXPECT_LE(launches.size(), 1U + MOST_SENT_BY_ITSELF);
            EXPECT_LE(polls, 1U + MOST_SENT_BY_ITSELF) << dialogue;
            EXPECT_GE(took, std::chrono::milliseconds(INTERVAL_MS) * (polls > 0 ? polls - 1 : 0)) << dialogue;
        }
        EXPECT_EQ(run.out.find(PASSWORD), std::string::npos);
        m_agent.Stop();
    }
}

// A failover walks the profile's whole list of servers, however long, each once: a move to the
// next server offers the attempt something new, whatever name the server goes by.
TEST_F(CLIClientImplTest, AFailoverReachesEveryServerOfTheList)
{
    struct Row
    {
        const char* name;
        const char* backupHost;  // the name the backup servers go by (the primary's: gw.test)
    };
    const Row rows[] = {
        {"servers named as the primary", "gw.test"},
        {"servers named by address", "127.0.0.1"},
    };
    constexpr int DEAD_SERVERS = 12;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(StartAgent());
        vxstandin::GatewayServer last;
        ASSERT_TRUE(StartDialogue(last));
        // Nothing listens at the primary or at any backup but the last.
        std::string list;
        for (int i = 0; i < DEAD_SERVERS; ++i)
            list += "<HostAddress>" + std::string(row.backupHost) + ":" +
                    std::to_string(vxtest::FreeLoopbackPort()) + "</HostAddress>";
        list += "<HostAddress>" + std::string(row.backupHost) + ":" + std::to_string(last.port()) + "</HostAddress>";
        WriteProfile(vxtest::HostEntryText("Demo", "gw.test:" + std::to_string(vxtest::FreeLoopbackPort()),
                                           "<BackupServerList>" + list + "</BackupServerList>"));
        const ChildRun run = Example({"connect", "Demo", "jdoe", PASSWORD});
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_NE(run.out.find("Current State (1): Connected\n"), std::string::npos) << run.out;
        EXPECT_EQ(GatewayPosts(last, "init"), 1U);
        EXPECT_EQ(GatewayPosts(last, "auth-reply"), 1U);
        last.Stop();
        m_agent.Stop();
    }
}

TEST_F(CLIClientImplTest, TheAgentGoingAwayWhileConnectingEndsTheConnect)
{
    ASSERT_TRUE(StartGateway());
    struct Row
    {
        const char* name;
        HeldAttempt held;
    };
    const Row rows[] = {
        {"before its connect-host answer", BEFORE_CONNECT_HOST_ANSWER},
        {"after the start parameters", AFTER_START_PARAMETERS},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto child = StartHeldConnect(row.held);
        ASSERT_TRUE(child);
        // The password has left the command line once the client runs.
        const std::string cmdline = vxtest::ReadFile("/proc/" + std::to_string(child->pid()) + "/cmdline");
        EXPECT_NE(cmdline.find("jdoe"), std::string::npos);
        EXPECT_EQ(cmdline.find(PASSWORD), std::string::npos);
        m_agent.Stop();
        const ChildRun run = child->Finish();
        ExpectFailedAttempt(run, "Notice (Warn): Lost connection to VPN service.\n");
        EXPECT_NE(run.out.find("Current State (4): Disconnected\n", run.out.find(row.held.reached)),
                  std::string::npos)
            << run.out;
    }
}

TEST_F(CLIClientImplTest, ADisconnectTheAgentDoesNotCarryOutEndsWithStatusOne)
{
    ASSERT_TRUE(StartGateway());
    struct Row
    {
        const char* name;
        bool stopAgent;  // the agent goes away once the disconnect is under way, else it never answers
        const char* reason;
    };
    const Row rows[] = {
        {"the agent never takes the tunnel down", false, "The request did not complete in time.\n"},
        // Its link's notices say so; the request then runs out its time, as nothing says the
        // tunnel went down.
        {"the agent goes away", true, "Notice (Warn): Lost connection to VPN service."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The agent brings the tunnel up but leaves the disconnect command unanswered.
        ASSERT_TRUE(StartAgent("on recv:11 send 35 4\n"));
        ASSERT_EQ(Example({"connect", "Demo", "jdoe", PASSWORD}).status, 0);
        auto env = Environment();
        env["VX_TEST_EXAMPLE_REQUEST_LIMIT_MS"] = "3000";
        ExampleChild child({"disconnect"}, env);
        ASSERT_GT(child.pid(), 0);
        if (row.stopAgent) {
            ASSERT_TRUE(child.WaitForOutput("Current State (3): Disconnecting\n", RUN_LIMIT_MS)) << child.out();
            m_agent.Stop();
        }
        const ChildRun run = child.Finish();
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_NE(run.out.find(row.reason), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Current State (4): Disconnected"), std::string::npos) << run.out;
        m_agent.Stop();
    }
}

TEST_F(CLIClientImplTest, AnInterruptGivesTheConnectUpAndSaysSo)
{
    ASSERT_TRUE(StartGateway());
    struct Row
    {
        const char* name;
        HeldAttempt held;
        int signal;
        bool tunnelAsked;  // the agent was asked for the tunnel, and is told to take it down
    };
    const Row rows[] = {
        {"SIGINT before the connect-host answer", BEFORE_CONNECT_HOST_ANSWER, SIGINT, false},
        {"SIGTERM before the connect-host answer", BEFORE_CONNECT_HOST_ANSWER, SIGTERM, false},
        {"SIGINT after the start parameters", AFTER_START_PARAMETERS, SIGINT, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto child = StartHeldConnect(row.held);
        ASSERT_TRUE(child);
        ASSERT_EQ(::kill(child->pid(), row.signal), 0);
        const auto start = Clock::now();
        const ChildRun run = child->Finish();
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(REQUEST_LIMIT_MS));
        // A status of its own, beside the line that says why.
        EXPECT_EQ(run.status, 128 + row.signal) << run.out;
        EXPECT_NE(run.out.find("Interrupted: the request was given up.\n"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Connected"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find(PASSWORD), std::string::npos) << run.out;
        // The agent records the client's leaving after all it sent: the disconnect command (id
        // 11) reached it only when there was a tunnel to give up.
        EXPECT_TRUE(WaitForTranscript("principal gone\n")) << Transcript();
        EXPECT_EQ(Transcript().find("recv id=11 ") != std::string::npos, row.tunnelAsked) << Transcript();
        m_agent.Stop();
    }
}

namespace {

// Replies of the gateway stand-in that keep the client waiting on a request: the reply to the
// answers held far longer than anyone waits, or a certificate request every time, slowly, so that
// the client would send its request again and again up to its bound.
const std::string XML_REPLY_HEAD = R"("status": 200, "headers": [["X-Pelorin-Version", "1"], )"
                                   R"(["X-Aggregate-Auth", "1"], ["Content-Type", "text/xml"]])";
const std::string HELD_REPLY_TO_THE_ANSWERS =
    "{\"auth-reply\": [{" + XML_REPLY_HEAD + R"(, "action": "delay", "delay_ms": 30000}]})";
const std::string SLOW_CERT_REQUESTS = "{\"init\": [{" + XML_REPLY_HEAD +
                                       R"(, "action": "delay", "delay_ms": 1500, "body": )" + Json(CERT_REQUEST) +
                                       "}]}";

// How a request on its way is given up, and what the client must show for it.
struct GivenUpRow
{
    const char* name;
    const std::string& replies;
    const char* waitFor;  // the request kind the gateway must have received
    std::size_t times;    // so often before the signal
    int signal;           // 0: the client's own time limit ends it
    int requestLimitMs;
};

}  // namespace

// Runs the client against the row's gateway until the request is on its way, gives it up as the
// row says, and checks that the client ends at once, with its status and line, and that no
// request follows the one on its way.
void CLIClientImplTest::ExpectGivenUpAtOnce(const GivenUpRow& row)
{
    // Well within a held reply, or the nine slow requests of the bound.
    constexpr auto ENDS_WITHIN = std::chrono::milliseconds(2500);
    ASSERT_TRUE(StartAgent());
    ASSERT_TRUE(StartGateway(", \"replies\": " + row.replies));
    auto env = Environment();
    env["VX_TEST_EXAMPLE_REQUEST_LIMIT_MS"] = std::to_string(row.requestLimitMs);
    const auto started = Clock::now();
    ExampleChild child({"connect", "Demo", "jdoe", PASSWORD}, env);
    ASSERT_GT(child.pid(), 0);
    // The gateway records each request as it reads it, before it starts on its reply.
    const auto deadline = Clock::now() + std::chrono::milliseconds(RUN_LIMIT_MS);
    while (GatewayPosts(row.waitFor) < row.times && Clock::now() < deadline) (void)::poll(nullptr, 0, 20);
    ASSERT_EQ(GatewayPosts(row.waitFor), row.times) << child.out();
    auto from = started + std::chrono::milliseconds(row.requestLimitMs);
    if (row.signal != 0) {
        ASSERT_EQ(::kill(child.pid(), row.signal), 0);
        from = Clock::now();
    }
    const ChildRun run = child.Finish();
    EXPECT_LT(Clock::now() - from, ENDS_WITHIN) << run.out;
    if (row.signal != 0) {
        EXPECT_EQ(run.status, 128 + row.signal) << run.out;
        EXPECT_NE(run.out.find("Interrupted: the request was given up.\n"), std::string::npos) << run.out;
    } else {
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_NE(run.out.find("The request did not complete in time.\n"), std::string::npos) << run.out;
    }
    // The request on its way was the last: no repeat followed it.
    EXPECT_LE(GatewayPosts(row.waitFor), row.times + 1) << run.out;
    EXPECT_EQ(run.out.find("Connected"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(PASSWORD), std::string::npos) << run.out;
    m_agent.Stop();
}

// An interrupt while the gateway holds its reply to the answers aborts that request: the client
// ends at once rather than when the reply comes.
TEST_F(CLIClientImplTest, AnInterruptWhileTheGatewayHoldsTheReplyEndsTheClientAtOnce)
{
    const GivenUpRow rows[] = {
        {"SIGINT", HELD_REPLY_TO_THE_ANSWERS, "auth-reply", 1, SIGINT, REQUEST_LIMIT_MS},
        {"SIGTERM", HELD_REPLY_TO_THE_ANSWERS, "auth-reply", 1, SIGTERM, REQUEST_LIMIT_MS},
    };
    for (const GivenUpRow& row : rows) {
        SCOPED_TRACE(row.name);
        ExpectGivenUpAtOnce(row);
    }
}

// An attempt that keeps sending its request again ends at an interrupt or at the client's own
// time limit (which detaches the API), well before its bound would end it.
TEST_F(CLIClientImplTest, AnAttemptSendingItsRequestAgainEndsAtTheTimeLimitOrAnInterrupt)
{
    const GivenUpRow rows[] = {
        {"SIGINT", SLOW_CERT_REQUESTS, "init", 2, SIGINT, REQUEST_LIMIT_MS},
        {"SIGTERM", SLOW_CERT_REQUESTS, "init", 2, SIGTERM, REQUEST_LIMIT_MS},
        {"the time limit", SLOW_CERT_REQUESTS, "init", 1, 0, 2000},
    };
    for (const GivenUpRow& row : rows) {
        SCOPED_TRACE(row.name);
        ExpectGivenUpAtOnce(row);
    }
}

// An agent service that takes the connection and never answers holds attach for its two-minute
// negotiation limit; an interrupt meanwhile ends the client at once, with its status and the line.
// One the client was started to ignore (a script's trap '' INT TERM, or SIGINT alone for a
// background job) leaves it waiting: the service going away then ends it as it would have anyway.
TEST_F(CLIClientImplTest, AnInterruptWhileTheAgentServiceIsSilentEndsTheClientAtOnceUnlessIgnored)
{
    WriteProfile(vxtest::HostEntryText("Alpha", "alpha.gw.test"));
    struct Row
    {
        const char* name;
        std::vector<int> ignored;
        int signal;
        bool ends;  // with 128 plus the signal, else attach keeps waiting
    };
    const Row rows[] = {
        {"SIGINT", {}, SIGINT, true},
        {"SIGTERM", {}, SIGTERM, true},
        {"SIGINT, both ignored", {SIGINT, SIGTERM}, SIGINT, false},
        {"SIGTERM, both ignored", {SIGINT, SIGTERM}, SIGTERM, false},
        {"SIGINT, SIGINT ignored", {SIGINT}, SIGINT, false},
        {"SIGTERM, SIGINT ignored", {SIGINT}, SIGTERM, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        sockaddr_in address{};
        const int listener = vxtest::LoopbackSocket(SOCK_STREAM, address);
        ASSERT_GE(listener, 0);
        std::map<std::string, std::string> env = Environment();
        env["VX_TEST_IPC_PORT"] = std::to_string(ntohs(address.sin_port));
        ExampleChild child({"state"}, env, row.ignored);
        ASSERT_GT(child.pid(), 0);
        // The client's link reaching the silent service: attach now waits for its answer.
        pollfd entry{listener, POLLIN, 0};
        ASSERT_EQ(::poll(&entry, 1, RUN_LIMIT_MS), 1);
        const int peer = ::accept(listener, nullptr, nullptr);
        ASSERT_GE(peer, 0);
        ASSERT_EQ(::kill(child.pid(), row.signal), 0);
        const auto start = Clock::now();
        if (!row.ends) {
            // Taken or dropped: a client that takes it is then bound to end with its status,
            // whatever the service does next.
            EXPECT_TRUE(WaitUntilNotPending(child.pid(), row.signal));
            // Looked at without reaping it: Finish still takes its status.
            siginfo_t ended{};
            EXPECT_EQ(::waitid(P_PID, static_cast<id_t>(child.pid()), &ended, WEXITED | WNOHANG | WNOWAIT), 0);
            EXPECT_EQ(ended.si_pid, 0) << "the client ended";
            // The service goes away: attach gives up on it.
            ::close(peer);
        }
        const ChildRun run = child.Finish();
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(REQUEST_LIMIT_MS));
        const bool interrupted = run.out.find("Interrupted: the request was given up.\n") != std::string::npos;
        EXPECT_EQ(interrupted, row.ends) << run.out;
        if (row.ends) {
            EXPECT_EQ(run.status, 128 + row.signal) << run.out;
            ::close(peer);
        } else {
            EXPECT_EQ(run.status, 1) << run.out;
            EXPECT_NE(run.out.find("Cannot contact the VPN service.\n"), std::string::npos) << run.out;
        }
        ::close(listener);
    }
}

TEST_F(CLIClientImplTest, CommandsWithoutTheAgentServiceEndWithStatusOne)
{
    // No agent listens at the port.
    WriteProfile(vxtest::HostEntryText("Alpha", "alpha.gw.test"));
    const std::string cannotContact = "Notice (Error): Unable to proceed.\nCannot contact the VPN service.\n";
    const std::string noConnect = "Connect capability is unavailable because the VPN service is unavailable.";
    struct Row
    {
        std::vector<std::string> args;
        int status;
        std::string shown;
    };
    const Row rows[] = {
        {{"state"}, 1, cannotContact},
        {{"stats"}, 1, cannotContact},
        {{"disconnect"}, 1, cannotContact},
        {{"connect", "Alpha", "jdoe", PASSWORD}, 1, noConnect},
        {{"showGroups", "Alpha"}, 1, noConnect},
        // Nothing asked of the service: the usage line alone.
        {{"connect", "Alpha", "jdoe"}, 0, USAGE},
        {{"hosts"}, 0, "Host List:\n\tAlpha\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[0] + " with " + std::to_string(row.args.size()) + " arguments");
        const ChildRun run = Example(row.args);
        EXPECT_EQ(run.status, row.status) << run.out;
        EXPECT_NE(run.out.find(row.shown), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("did not complete in time"), std::string::npos) << run.out;
    }
}

TEST(DemoRunTest, TheDemoConnectsShowsStatisticsAndDisconnects)
{
    const std::string command = std::string(VX_SOURCE_DIR) + "/scripts/demo-run " + VX_BINARY_DIR + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    for (std::size_t count; (count = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) out.append(buffer, count);
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("Current State (1): Connected"), std::string::npos) << out;
    EXPECT_NE(out.find("VPN Stats:"), std::string::npos) << out;
    EXPECT_NE(out.rfind("Current State (4): Disconnected"), std::string::npos) << out;
    EXPECT_EQ(out.find("Cannot contact the VPN service."), std::string::npos) << out;
}

namespace {

// The bound on what the client sends by itself: a gateway that never moves on is driven, on
// each path where the client sends a request without a new answer of the user's, until the
// client gives the attempt up; beside them, gateways that lead the client through long but
// finite lists (certificates, servers, polls, forms) must still be followed to the tunnel.

// An attempt the client's own count ends is over within this; one that loops runs on to the
// client's own limit on its request, well past it.
constexpr int BOUND_ENDS_WITHIN_MS = 8000;
constexpr int BOUND_REQUEST_LIMIT_MS = 15000;
// Polls come quickly, and no wait of a row runs out by itself: only the count can end one.
constexpr int BOUND_POLL_INTERVAL_MS = 50;
constexpr int BOUND_POLL_LIFE_MS = 60000;
// Within one attempt: the first request and the eight the client may send by itself after it.
constexpr std::size_t BOUND = 9;

// The second gateway of a row: another host, other.test (whose certificate names it alone).
enum class Peer
{
    NONE,
    REDIRECTS_BACK,  // redirects every request to the first gateway
    DIALOGUE,        // holds the sign-on dialogue
};

struct BoundGateway
{
    std::string settings;                 // more of the dialogue's settings; "{peer}" and "{first}"
                                          // stand for the other gateway's address
    std::string bindHost = "127.0.0.1";   // or "::1": reached on the agent's second address only
    bool asksForCertificates = false;     // asks for a client certificate in its handshake
    std::string script;                   // replies of its own outside the dialogue (see gateway_server.py)
};

// Requests of one aggregate-auth kind, over both gateways.
struct KindCount
{
    const char* kind;  // null: requests of every kind
    std::size_t least;
    std::size_t most;
};

struct BoundRow
{
    std::string name;
    BoundGateway first;  // named in the profile as gw.test
    Peer peer = Peer::NONE;
    BoundGateway second;
    std::string secondaryAddress;  // the agent's second address of every host; "": none
    int deadBackups = 0;           // dead servers named before the first gateway, which is then the last backup
    int identities = 0;            // client certificates in the user's store
    int status = 0;                // 0: connected; 1: the attempt ended with reason
    std::string reason;
    std::vector<KindCount> counts;
    std::size_t withPassword = 0;  // requests that carry the user's password: answers the user gave
    std::size_t leastOpened = 0;   // browser launches
    std::size_t mostOpened = 0;
};
void PrintTo(const BoundRow& row, std::ostream* out) { *out << row.name; }

// The start and the end of a long text.
std::string Excerpt(const std::string& text)
{
    constexpr std::size_t END = 1500;
    if (text.size() <= 2 * END) return text;
    return text.substr(0, END) + "\n[... " + std::to_string(text.size() - 2 * END) + " characters ...]\n" +
           text.substr(text.size() - END);
}

BoundGateway Gateway(const std::string& settings, const std::string& bindHost = "127.0.0.1")
{
    BoundGateway gateway;
    gateway.settings = settings;
    gateway.bindHost = bindHost;
    return gateway;
}

std::string Replaced(std::string text, const std::string& tag, const std::string& value)
{
    for (std::size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + value.size()))
        text.replace(at, tag.size(), value);
    return text;
}

// "replies" of the dialogue's settings, from its members.
std::string Replies(const std::string& members) { return ", \"replies\": {" + members + "}"; }
const std::string CLOSE_UNANSWERED = R"({"action": "close"})";
// A form whose group is a token group: its answers start the token dialogue.
const std::string TOKEN_FORM =
    AuthRequest("<message>Enter your passcode.</message>" +
                PostForm("<select name='group_list' label='GROUP:'><option auth-type='sdi'>Tokens</option></select>" +
                         USERNAME_AND_PASSWORD));
// A second certificate asked for, the first one having been taken.
const std::string SECOND_CERT_REQUEST = Document(
    "auth-request", OPAQUE + "<multiple-client-cert-request><hash-algorithm>sha256</hash-algorithm>"
                             "<cert-authenticated></cert-authenticated></multiple-client-cert-request>");
// The second certificate was taken; the sign-in goes on with a form.
const std::string SECOND_CERT_TAKEN = AuthRequest("<multi-cert-authenticated></multi-cert-authenticated>"
                                                  "<message>Now sign in.</message>" +
                                                  PostForm(USERNAME_AND_PASSWORD));

// count forms in a row, each of its own (a choice of its own beside the credentials), then
// complete.
std::string FormsInARow(int count)
{
    std::string replies;
    for (int i = 2; i <= count; ++i) {
        const std::string step = "Step " + std::to_string(i);
        replies += Json(AuthRequest("<message>" + step + ".</message>" +
                                    PostForm(USERNAME_AND_PASSWORD + "<input type='radio' name='whichpin' label='" +
                                             step + "' value='" + step + "'></input>"))) +
                   ", ";
    }
    return replies + DIALOGUE_COMPLETE;
}
// count pages that only ask to go on, each saying something else, then complete.
std::string ContinuePagesInARow(int count)
{
    std::string replies;
    for (int i = 1; i <= count; ++i) {
        const std::string notice = "<message>Notice " + std::to_string(i) + ".</message>";
        replies += Json(AuthRequest(notice + PostForm(CONTINUE_BUTTON))) + ", ";
    }
    return replies + DIALOGUE_COMPLETE;
}

// A row whose attempt ends with reason, and one that reaches the tunnel.
BoundRow Ends(const std::string& name, const BoundGateway& first, const std::string& reason,
              const std::vector<KindCount>& counts)
{
    BoundRow row;
    row.name = name;
    row.first = first;
    row.status = 1;
    row.reason = reason;
    row.counts = counts;
    return row;
}
BoundRow Connects(const std::string& name, const BoundGateway& first, const std::vector<KindCount>& counts)
{
    BoundRow row = Ends(name, first, "Current State (1): Connected\n", counts);
    row.status = 0;
    row.withPassword = 1;
    return row;
}

std::vector<BoundRow> BoundRows()
{
    std::vector<BoundRow> rows;
    const auto init = [](const std::string& reply) { return Gateway(Replies("\"init\": [" + reply + "]")); };

    // Driven without end: each branch of the client's own decisions.
    rows.push_back(Ends("HelloToEveryRequest", init(Json(HELLO)), FAILED, {{"init", 2, BOUND}}));
    rows.push_back(Ends("CertificateRequestToEveryRequestWithoutCertificates", init(Json(CERT_REQUEST)),
                        NO_CERTIFICATES, {{"init", 2, BOUND}}));
    {
        // The client sends its request again as a plain one, which the gateway answers by
        // starting its dialogue over.
        BoundGateway silent = Gateway(Replies("\"init\": [" + CLOSE_UNANSWERED + "], \"auth-reply\": [" +
                                              CLOSE_UNANSWERED + "], \"auth-poll\": [" + CLOSE_UNANSWERED + "]"));
        silent.script = "{\"default\": {" + XML_REPLY_HEAD + ", \"body\": " + Json(HELLO) + "}}";
        rows.push_back(Ends("EmptyReplyToEveryPost", silent, FAILED, {{nullptr, 3, BOUND}}));
    }
    {
        // The attempt goes back and forth between two hosts, neither more often than the bound
        // allows in all.
        BoundRow row =
            Ends("RedirectToAnotherHostEveryTime", init(RedirectTo("{peer}")), FAILED, {{"init", 3, 2 * BOUND}});
        row.peer = Peer::REDIRECTS_BACK;
        row.second = init(RedirectTo("{first}"));
        rows.push_back(row);
    }
    {
        // Each host is reached on its second address only: a redirect to a host already tried
        // on both does not start its addresses over.
        BoundRow row = Ends("RedirectBetweenHostsReachedOnlyOnTheirSecondAddress",
                            Gateway(Replies("\"init\": [" + RedirectTo("{peer}") + "]"), "::1"), FAILED,
                            {{"init", 3, 2 * BOUND}});
        row.peer = Peer::REDIRECTS_BACK;
        row.second = Gateway(Replies("\"init\": [" + RedirectTo("{first}") + "]"), "::1");
        row.secondaryAddress = "::1";
        rows.push_back(row);
    }
    {
        // The user's answer, then the client's own to the same page after every reply.
        BoundRow row = Ends("TokenSystemPinPageAfterEveryAnswer",
                            Gateway(Replies("\"init\": [" + Json(TOKEN_FORM) + "], \"auth-reply\": [" +
                                            Json(SYSTEM_PIN_PAGE) + "]")),
                            FAILED, {{"init", 1, 1}, {"auth-reply", 2, 1 + BOUND}});
        row.withPassword = 1;
        rows.push_back(row);
    }
    {
        // The browser is opened again at every sign-on page; the wait it began never runs out
        // here, so only the count can end it.
        BoundRow row = Ends("BrowserSignOnPageInReplyToEveryPoll",
                            Gateway(Replies("\"init\": [" + Json(SIGN_ON_PAGE) + "], \"auth-poll\": [" +
                                            Json(SIGN_ON_PAGE) + "]")),
                            FAILED, {{"init", 1, 1}, {"auth-poll", 2, 1 + BOUND}, {"auth-reply", 0, 0}});
        row.leastOpened = 2;
        row.mostOpened = 1 + BOUND;
        rows.push_back(row);
    }
    {
        // Once the form after it has been answered, every reply asks for the second certificate
        // that was taken.
        BoundRow row = Ends("AcceptedSecondCertificateAskedForAgainAtEveryReply",
                            Gateway(Replies("\"init\": [" + Json(SECOND_CERT_REQUEST) + "], \"auth-reply\": [" +
                                            Json(SECOND_CERT_TAKEN) + ", " + Json(SECOND_CERT_REQUEST) + "]")),
                            NO_CERTIFICATES, {{"init", 1, 1}, {"auth-reply", 3, 2 + BOUND}});
        row.identities = 2;
        row.withPassword = 1;
        rows.push_back(row);
    }

    // Finite lists, each longer than the bound, followed to the tunnel.
    {
        // Each certificate is offered once (the first too, which the attempt's setup only looked
        // at), and the twelfth is taken.
        BoundGateway refusing = Gateway(", \"refuse_client_certs\": 11");
        refusing.asksForCertificates = true;
        BoundRow row = Connects("TwelveClientCertificatesTheGatewayTakesTheTwelfth", refusing,
                                {{"init", 12, 12}, {"auth-reply", 1, 1}});
        row.identities = 12;
        rows.push_back(row);
    }
    {
        BoundRow row =
            Connects("TwelveDeadBackupServersThenOneThatAnswers", Gateway(""), {{"init", 1, 1}, {"auth-reply", 1, 1}});
        row.deadBackups = 12;
        rows.push_back(row);
    }
    {
        BoundRow row = Connects("AHostReachedOnItsSecondAddressAfterARedirect", init(RedirectTo("{peer}")),
                                {{"init", 2, 2}, {"auth-reply", 1, 1}});
        row.peer = Peer::DIALOGUE;
        row.second = Gateway("", "::1");
        row.secondaryAddress = "::1";
        rows.push_back(row);
    }
    rows.push_back(Connects("ThirtyPollsOfAWait", Gateway(", \"pending\": 30"),
                            {{"init", 1, 1}, {"auth-reply", 1, 1}, {"auth-poll", 30, 30}}));
    {
        // Each form is answered with the user's own answers.
        BoundRow row = Connects("TwelveFormsInARow", Gateway(Replies("\"auth-reply\": [" + FormsInARow(12) + "]")),
                                {{"init", 1, 1}, {"auth-reply", 12, 12}});
        row.withPassword = 12;
        rows.push_back(row);
    }
    rows.push_back(Connects("TenContinuePages", Gateway(Replies("\"auth-reply\": [" + ContinuePagesInARow(10) + "]")),
                            {{"init", 1, 1}, {"auth-reply", 11, 11}}));
    {
        BoundRow row = Connects("ABrowserSignOnWhosePollCompletes",
                                Gateway(Replies("\"init\": [" + Json(SIGN_ON_PAGE) + "], \"auth-poll\": [" +
                                                Json(PENDING) + ", " + Json(PENDING) + ", " + DIALOGUE_COMPLETE + "]")),
                                {{"init", 1, 1}, {"auth-poll", 3, 3}, {"auth-reply", 0, 0}});
        row.withPassword = 0;
        row.leastOpened = row.mostOpened = 1;
        rows.push_back(row);
    }
    return rows;
}

}  // namespace

class CLIClientBoundTableTest : public CLIClientImplTest, public ::testing::WithParamInterface<BoundRow>
{
protected:
    bool StartBoundGateway(vxstandin::GatewayServer& gateway, const BoundGateway& shape, const std::string& certName,
                           unsigned short port, const std::string& settings)
    {
        vxstandin::GatewayOptions options;
        options.tls = true;
        options.certName = certName;
        options.bindHost = shape.bindHost;
        options.port = port;
        options.script = shape.script;
        if (shape.asksForCertificates) {
            options.clientCert = "optional";
            options.clientIssuers = {"inter"};
        }
        options.aggauth = "{\"username\": \"jdoe\", \"password\": \"" + std::string(PASSWORD) +
                          "\", \"groups\": [\"Engineering\", \"Sales\"], \"profile\": \"" + ProfilePath() + "\"" +
                          settings + "}";
        return gateway.Start(options);
    }
};

// Every path on which the client sends a request of the sign-on by itself, driven by a gateway
// that never moves on: the attempt ends soon, with its status and reason, and the gateway has
// received a bounded number of requests. The lists the client walks (certificates, servers, a
// host's addresses, a wait's polls) and what the user answers (forms, pages that ask to go on)
// are bounded by themselves: however long, they are followed to the tunnel.
TEST_P(CLIClientBoundTableTest, EveryRequestTheClientSendsByItselfIsBounded)
{
    const BoundRow& row = GetParam();
    ASSERT_TRUE(StartAgent("", row.secondaryAddress));
    for (int i = 0; i < row.identities; ++i)
        ASSERT_FALSE(vxtest::MakeIdentity(m_keychain, "bound-" + std::to_string(10 + i), "ecP-256", -vxtest::DAY,
                                          60 * vxtest::DAY, vxtest::IdentityHome::PemFolder)
                         .thumbprint.empty());

    // A gateway on ::1 is reached on the agent's second address only: the same port of 127.0.0.1
    // is held, refusing every connection.
    const RefusingLoopbackPort firstPort;
    const RefusingLoopbackPort refusedSecondPort;
    ASSERT_NE(firstPort.port(), 0);
    ASSERT_NE(refusedSecondPort.port(), 0);
    vxstandin::GatewayServer second;
    const unsigned short secondPort = row.peer == Peer::NONE   ? 0
                                      : row.second.bindHost == "::1" ? refusedSecondPort.port()
                                                                     : vxtest::FreeLoopbackPort();
    const std::string secondAddress = "other.test:" + std::to_string(secondPort);
    ASSERT_TRUE(StartBoundGateway(m_gateway, row.first, "leaf", row.first.bindHost == "::1" ? firstPort.port() : 0,
                                  Replaced(row.first.settings, "{peer}", secondAddress)));
    if (row.peer != Peer::NONE)
        ASSERT_TRUE(StartBoundGateway(second, row.second, "wrongname", secondPort,
                                      Replaced(row.second.settings, "{first}", GatewayAddress())));
    std::string backups;
    for (int i = 0; i < row.deadBackups; ++i)
        backups += "<HostAddress>" + std::string(i % 2 == 0 ? "gw.test" : "127.0.0.1") + ":" +
                   std::to_string(vxtest::FreeLoopbackPort()) + "</HostAddress>";
    if (row.deadBackups == 0)
        WriteProfile(vxtest::HostEntryText("Demo", GatewayAddress()));
    else
        WriteProfile(vxtest::HostEntryText("Demo", "gw.test:" + std::to_string(vxtest::FreeLoopbackPort()),
                                           "<BackupServerList>" + backups + "<HostAddress>" + GatewayAddress() +
                                               "</HostAddress></BackupServerList>"));

    // The browser: a script that notes each address it is asked to open.
    const vxtest::RecordingBrowser browser(m_dir.path());
    ASSERT_TRUE(browser.ok());
    auto env = Environment();
    env["VX_TEST_BROWSER_OPENER"] = browser.opener();
    env["VX_TEST_SSO_POLL_INTERVAL_MS"] = std::to_string(BOUND_POLL_INTERVAL_MS);
    env["VX_TEST_SSO_POLL_LIFE_MS"] = std::to_string(BOUND_POLL_LIFE_MS);
    env["VX_TEST_EXAMPLE_REQUEST_LIMIT_MS"] = std::to_string(BOUND_REQUEST_LIMIT_MS);

    const auto start = Clock::now();
    ExampleChild child({"connect", "Demo", "jdoe", PASSWORD}, env);
    ASSERT_GT(child.pid(), 0);
    const ChildRun run = child.FinishWithin(BOUND_REQUEST_LIMIT_MS + ROW_GRACE_MS);
    const auto took = Clock::now() - start;

    // A client that loops prints without end: only the ends of what it printed are shown.
    const std::string shown = Excerpt(run.out);
    EXPECT_EQ(run.status, row.status) << shown;
    EXPECT_NE(run.out.find(row.reason), std::string::npos) << shown;
    if (row.status != 0) {
        EXPECT_NE(run.out.find("Current State (4): Disconnected\n"), std::string::npos) << shown;
        EXPECT_EQ(run.out.find("Connected"), std::string::npos) << shown;
    }
    EXPECT_EQ(run.out.find("did not complete in time"), std::string::npos) << shown;
    EXPECT_LT(took, std::chrono::milliseconds(BOUND_ENDS_WITHIN_MS)) << shown;
    EXPECT_EQ(run.out.find(PASSWORD), std::string::npos);

    const std::string dialogue = Excerpt(RequestKinds(m_gateway.Requests())) +
                                 (row.peer != Peer::NONE ? "\n" + Excerpt(RequestKinds(second.Requests())) : "");
    for (const KindCount& count : row.counts) {
        const char* kind = count.kind != nullptr ? count.kind : "(any)";
        const std::size_t sent = count.kind != nullptr
                                     ? GatewayPosts(count.kind) + GatewayPosts(second, count.kind)
                                     : m_gateway.Requests().size() + second.Requests().size();
        EXPECT_GE(sent, count.least) << kind << "\n" << dialogue;
        EXPECT_LE(sent, count.most) << kind << "\n" << dialogue;
    }
    std::size_t withPassword = 0;
    for (const auto* gateway : {&m_gateway, &second})
        for (const std::string& request : gateway->Requests())
            if (request.find(PASSWORD) != std::string::npos) ++withPassword;
    EXPECT_EQ(withPassword, row.withPassword) << dialogue;
    // The opener runs on its own: what it has still to note is waited for.
    (void)browser.WaitForOpened(row.leastOpened, RUN_LIMIT_MS);
    EXPECT_GE(browser.Opened().size(), row.leastOpened);
    EXPECT_LE(browser.Opened().size(), row.mostOpened);
    second.Stop();
    m_agent.Stop();
}

INSTANTIATE_TEST_SUITE_P(Paths, CLIClientBoundTableTest, ::testing::ValuesIn(BoundRows()),
                         [](const ::testing::TestParamInfo<BoundRow>& info) { return info.param.name; });

#endif
