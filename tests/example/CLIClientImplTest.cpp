// Tests of the command-line client run as a child against agent-standin and the gateway
// stand-in: golden outputs and exit codes of every command, the password gone from the process
// table while a connect runs, and the demo's whole run.
// ctest label: cli
// ctest needs: seams
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "HttpStandins.h"
#include "KeychainFixture.h"
#include "ProfileFixture.h"
#include "StandinProcess.h"
#include "TestSupport.h"

extern char** environ;

#if defined(VX_AGENT_STANDIN) && defined(VX_EXAMPLE_PROGRAM)

namespace {

using Clock = std::chrono::steady_clock;
constexpr int RUN_LIMIT_MS = 60000;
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
    ExampleChild(const std::vector<std::string>& args, const std::map<std::string, std::string>& env)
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

        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (::posix_spawn(&m_pid, argvPtrs[0], &actions, nullptr, argvPtrs.data(), envPtrs.data()) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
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

    // Reads until fragment has been printed (true) or the output ends or limitMs passes (false).
    bool WaitForOutput(const std::string& fragment, int limitMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
        while (m_text.find(fragment) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0 || !readSome(static_cast<int>(left))) return false;
        }
        return true;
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

    bool StartAgent(const std::string& script = "")
    {
        std::vector<std::string> argv = {VX_AGENT_STANDIN, "--port", std::to_string(m_port), "--service",
                                         "--transcript", m_dir.file("transcript")};
        if (!script.empty()) {
            std::ofstream(m_dir.file("agent.script")) << script;
            argv.insert(argv.end(), {"--script", m_dir.file("agent.script")});
        }
        return m_agent.StartWithReadyLine(argv);
    }
    // The gateway with its sign-on dialogue; the profile names it as gw.test at its port.
    bool StartGateway()
    {
        vxstandin::GatewayOptions options;
        options.tls = true;
        options.aggauth = "{\"username\": \"jdoe\", \"password\": \"" + std::string(PASSWORD) +
                          "\", \"groups\": [\"Engineering\", \"Sales\"], \"profile\": \"" + ProfilePath() + "\"}";
        if (!m_gateway.Start(options)) return false;
        WriteProfile(vxtest::HostEntryText("Demo", GatewayAddress()));
        return true;
    }
    std::string GatewayAddress() const { return "gw.test:" + std::to_string(m_gateway.port()); }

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
            {"VX_TEST_EXAMPLE_REQUEST_LIMIT_MS", std::to_string(m_requestLimitMs)},
        };
        return env;
    }
    ChildRun Example(const std::vector<std::string>& args)
    {
        ExampleChild child(args, Environment());
        return child.Finish();
    }
    std::string Transcript() const { return vxtest::ReadFile(m_dir.file("transcript")); }

    vxtest::KeychainFixture m_keychain;
    vxstandin::ScratchDir m_dir;
    unsigned short m_port = vxtest::FreeLoopbackPort();
    vxstandin::StandinProcess m_agent;
    vxstandin::GatewayServer m_gateway;
    unsigned int m_requestLimitMs = 60000;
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
    };
    const Case cases[] = {
        {{}, USAGE},
        {{"hosts"}, "Host List:\n\tAlpha\n\tBeta\n\tGamma\n\t\n"},
        {{"defaultHost"}, "Default host: Alpha\n"},
        {{"connect", "Alpha", "jdoe"}, USAGE},
        {{"showGroups"}, USAGE},
        {{"frobnicate"}, USAGE},
        {{"stats"}, "Tunnel not up, no stats to print.\n"},
        // The first state callback ends the request; whatever the same delivery holds follows it.
        {{"state"}, "Tunnel down\nCurrent State (4): "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        const ChildRun run = Example(c.args);
        EXPECT_EQ(run.status, 0);
        if (c.args.size() == 1 && c.args[0] == "state")
            EXPECT_EQ(run.out.rfind(c.out, 0), 0U) << run.out;
        else
            EXPECT_EQ(run.out, c.out);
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

TEST_F(CLIClientImplTest, WrongAnswersBringTheFormBackUntilTheTimeLimit)
{
    m_requestLimitMs = 3000;
    ASSERT_TRUE(StartGateway());
    ASSERT_TRUE(StartAgent());
    ExampleChild child({"connect", "Demo", "jdoe", "wrong-password"}, Environment());
    ASSERT_GT(child.pid(), 0);
    ASSERT_TRUE(child.WaitForOutput("User Message", RUN_LIMIT_MS)) << child.out();
    // The password has left the command line once the client runs.
    const std::string cmdline = vxtest::ReadFile("/proc/" + std::to_string(child.pid()) + "/cmdline");
    EXPECT_NE(cmdline.find("jdoe"), std::string::npos);
    EXPECT_EQ(cmdline.find("wrong-password"), std::string::npos);
    const ChildRun run = child.Finish();
    EXPECT_EQ(run.status, 0);
    // The form came back at least once with the gateway's error, and the request ran out of time.
    std::size_t forms = 0;
    for (std::size_t at = run.out.find("User Message"); at != std::string::npos; at = run.out.find("User Message", at + 1))
        ++forms;
    EXPECT_GE(forms, 2U) << run.out;
    EXPECT_NE(run.out.find("The request did not complete in time.\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Connected"), std::string::npos) << run.out;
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

#endif
