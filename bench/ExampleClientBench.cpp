// The command-line client from start to exit: "state" (builds the API, attaches to agent-standin,
// waits for the first state, detaches) beside the same program printing its usage line (no API
// built), so the difference is what the API costs a one-shot client. Part of the benchmarks in
// bench/.
#if defined(VX_AGENT_STANDIN) && defined(VX_HAVE_HTTP_STANDINS) && defined(VX_EXAMPLE_PROGRAM)

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "StandinProcess.h"

extern char** environ;

namespace {

// The agent stand-in and a folder with one profile, named to the client through its settings.
bool Environment()
{
    static vxstandin::ScratchDir dir;
    static vxstandin::StandinProcess agent;
    static const bool ready = [] {
        const unsigned short port = vxstandin::PickFreePort();
        const std::string install = dir.file("install");
        if (::mkdir(install.c_str(), 0700) != 0 || ::mkdir((install + "/vpn").c_str(), 0700) != 0 ||
            ::mkdir((install + "/vpn/profile").c_str(), 0700) != 0 || ::mkdir(dir.file("home").c_str(), 0700) != 0)
            return false;
        std::ofstream(install + "/vpn/profile/main.xml")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VexalinkProfile><ServerList><HostEntry><HostName>Alpha"
               "</HostName><HostAddress>alpha.gw.test</HostAddress></HostEntry></ServerList></VexalinkProfile>\n";
        ::setenv("VX_TEST_INSTALL_DIR", install.c_str(), 1);
        ::setenv("VX_TEST_HOME_DIR", dir.file("home").c_str(), 1);
        ::setenv("VX_TEST_IPC_PORT", std::to_string(port).c_str(), 1);
        ::setenv("VX_TEST_IPC_AGENT_UID", std::to_string(::getuid()).c_str(), 1);
        ::setenv("VX_TEST_REAL_UID", "0", 1);
        return agent.StartWithReadyLine({VX_AGENT_STANDIN, "--port", std::to_string(port), "--service"});
    }();
    return ready;
}

// Runs the client with args, its output dropped; false unless it exits with status 0.
bool RunExample(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {VX_EXAMPLE_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (std::string& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_ExampleState(benchmark::State& state)
{
    if (!Environment()) {
        state.SkipWithError("agent-standin did not start");
        return;
    }
    for (auto _ : state)
        if (!RunExample({"state"})) state.SkipWithError("vpn-example state failed");
}
BENCHMARK(BM_ExampleState)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExampleUsageBaseline(benchmark::State& state)
{
    for (auto _ : state)
        if (!RunExample({})) state.SkipWithError("vpn-example failed");
}
BENCHMARK(BM_ExampleUsageBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

#endif
