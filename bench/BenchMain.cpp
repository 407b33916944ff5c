// vx_bench's entry point. Several benchmarks set up what the client keeps for as long as its
// process lives (the preference manager, the agent link's execution context, the install folder
// and other settings); two of them in one process meet each other's. So each benchmark runs in a
// process of its own: this one lists the benchmarks that the filter selects and runs the program
// once for each, with the same arguments and a filter naming that benchmark alone. The JSON
// reports of the runs are joined into the one file asked for.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Marks a run of the benchmarks themselves, in this process.
constexpr char SINGLE[] = "--vx_bench_single";

bool hasPrefix(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The value of --name=value among args, and whether it was there.
bool flagValue(const std::vector<std::string>& args, const std::string& name, std::string& value)
{
    for (const std::string& arg : args) {
        if (hasPrefix(arg, name + "=")) {
            value = arg.substr(name.size() + 1);
            return true;
        }
    }
    return false;
}

int runHere(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Runs this program with args; its standard output is returned in output when asked for.
// The exit status, or -1 when it could not run or ended by a signal.
int runChild(const std::vector<std::string>& args, std::string* output)
{
    int pipeEnds[2] = {-1, -1};
    if (output != nullptr && ::pipe(pipeEnds) != 0) return -1;
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (output != nullptr) {
            ::dup2(pipeEnds[1], STDOUT_FILENO);
            ::close(pipeEnds[0]);
            ::close(pipeEnds[1]);
        }
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv("/proc/self/exe", argv.data());
        ::_exit(127);
    }
    if (output != nullptr) {
        ::close(pipeEnds[1]);
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0) output->append(buffer, static_cast<std::size_t>(n));
        ::close(pipeEnds[0]);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A filter that matches exactly this benchmark name.
std::string exactFilter(const std::string& name)
{
    std::string filter = "^";
    for (const char c : name) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) filter += '\\';
        filter += c;
    }
    return filter + "$";
}

// The JSON reports joined: the first report's context, every report's benchmarks.
bool joinReports(const std::vector<std::string>& parts, const std::string& target)
{
    constexpr char LIST[] = "\"benchmarks\": [";
    std::string head;
    std::string entries;
    for (const std::string& part : parts) {
        std::ifstream in(part);
        std::stringstream text;
        text << in.rdbuf();
        const std::string report = text.str();
        const std::size_t open = report.find(LIST);
        const std::size_t close = report.rfind(']');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        if (head.empty()) head = report.substr(0, open + sizeof LIST - 1);
        std::string body = report.substr(open + sizeof LIST - 1, close - open - (sizeof LIST - 1));
        while (!body.empty() && (body.back() == '\n' || body.back() == ' ')) body.pop_back();
        if (body.find_first_not_of(" \n") == std::string::npos) continue;
        if (!entries.empty()) entries += ",";
        entries += body;
    }
    if (head.empty()) return false;
    std::ofstream out(target, std::ios::trunc);
    out << head << entries << "\n  ]\n}\n";
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string value;
    const bool single = !args.empty() && args.front() == SINGLE;
    bool listing = flagValue(args, "--benchmark_list_tests", value) && value != "false" && value != "0";
    for (const std::string& arg : args) listing = listing || arg == "--benchmark_list_tests";
    const bool otherFormat = flagValue(args, "--benchmark_out_format", value) && value != "json";
    if (single) {
        args.erase(args.begin());
        std::vector<char*> rest{argv[0]};
        for (std::string& arg : args) rest.push_back(arg.data());
        int count = static_cast<int>(rest.size());
        rest.push_back(nullptr);
        return runHere(count, rest.data());
    }
    if (listing || otherFormat) return runHere(argc, argv);

    std::string outFile;
    const bool out = flagValue(args, "--benchmark_out", outFile);
    std::vector<std::string> common{argv[0], SINGLE};
    for (const std::string& arg : args)
        if (!hasPrefix(arg, "--benchmark_filter=") && !hasPrefix(arg, "--benchmark_out=") &&
            !hasPrefix(arg, "--benchmark_out_format="))
            common.push_back(arg);
    std::string filter = ".";
    (void)flagValue(args, "--benchmark_filter", filter);

    std::vector<std::string> listArgs = common;
    listArgs.push_back("--benchmark_list_tests=true");
    listArgs.push_back("--benchmark_filter=" + filter);
    std::string listed;
    if (runChild(listArgs, &listed) != 0) {
        std::fprintf(stderr, "vx_bench: the benchmarks could not be listed\n");
        return 1;
    }
    std::vector<std::string> names;
    std::istringstream lines(listed);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) names.push_back(line);

    std::filesystem::path parts;
    if (out) {
        char folder[] = "/tmp/vx_bench.XXXXXX";
        if (::mkdtemp(folder) == nullptr) {
            std::fprintf(stderr, "vx_bench: no folder for the partial reports\n");
            return 1;
        }
        parts = folder;
    }
    std::vector<std::string> reports;
    std::vector<std::string> failed;
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::vector<std::string> runArgs = common;
        runArgs.push_back("--benchmark_filter=" + exactFilter(names[i]));
        if (out) {
            reports.push_back((parts / ("part" + std::to_string(i) + ".json")).string());
            runArgs.push_back("--benchmark_out=" + reports.back());
            runArgs.push_back("--benchmark_out_format=json");
        }
        std::fflush(stdout);
        if (runChild(runArgs, nullptr) != 0) failed.push_back(names[i]);
    }
    int status = failed.empty() ? 0 : 1;
    if (out && !joinReports(reports, outFile)) {
        std::fprintf(stderr, "vx_bench: the report %s could not be written\n", outFile.c_str());
        status = 1;
    }
    if (out) {
        std::error_code ignored;
        std::filesystem::remove_all(parts, ignored);
    }
    for (const std::string& name : failed) std::fprintf(stderr, "vx_bench: %s did not finish\n", name.c_str());
    return status;
}
