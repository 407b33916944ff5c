// Runs the reference programs that tests compare against (python3, msgfmt, xmllint).
// Part of tests/support.
#include "ReferenceTool.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

#include "TestSupport.h"

// The child is spawned with the test process's own environment variables, taken from environ.
extern char** environ;

namespace vxtest {
namespace {

std::string ToHex(const std::string& bytes)
{
    static const char DIGITS[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char c : bytes) {
        hex.push_back(DIGITS[c >> 4]);
        hex.push_back(DIGITS[c & 0xF]);
    }
    return hex;
}

std::string FromHex(const std::string& hex)
{
    std::string bytes;
    // Takes two digits per byte, so "0aff" gives 0x0A 0xFF; a lone trailing digit is dropped, and
    // an empty line gives no bytes.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

}  // namespace

bool RunTool(const std::vector<std::string>& args, const std::string& input, std::string& output,
             std::string* error)
{
    output.clear();
    // Input and output pass through files in a temporary folder, so the whole input is in place
    // before the child starts and its output need not be drained while it runs; the folder goes
    // away on return.
    TempDir dir;
    dir.write("stdin", input);
    const std::string inPath = dir.file("stdin");
    const std::string outPath = dir.file("stdout");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child gets the input file as descriptor 0 and the output file as descriptor 1; its
    // standard error stays the test's.
    posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // argv needs writable char pointers, so they point into a copy that lives until the spawn
    // returns.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        if (error) *error = args[0] + " cannot be run";
        return false;
    }
    int status = 0;
    // A wait interrupted by a signal is retried; any other error gives up.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            if (error) *error = args[0] + " was lost";
            return false;
        }
    }
    // Output is read before the status check, so a failing run still hands back what it wrote.
    output = ReadFile(outPath);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        if (error) *error = args[0] + " failed";
        return false;
    }
    return true;
}

std::vector<std::string> PythonMap(const std::string& functionSource, const std::vector<std::string>& inputs)
{
    const std::string script = "import sys\n" + functionSource +
                               "\nfor line in sys.stdin:\n"
                               "    sys.stdout.write(f(bytes.fromhex(line.strip())).hex() + '\\n')\n";
    std::string input;
    for (const std::string& in : inputs) input += ToHex(in) + "\n";
    std::string output, error;
    if (!RunTool({VX_PYTHON3, "-c", script}, input, output, &error)) {
        ADD_FAILURE() << error;
        return {};
    }
    std::vector<std::string> results;
    std::size_t start = 0;
    // Each newline-ended line is one result; a last piece without a newline is not taken.
    for (std::size_t end = output.find('\n'); end != std::string::npos; end = output.find('\n', start)) {
        results.push_back(FromHex(output.substr(start, end - start)));
        start = end + 1;
    }
    if (results.size() != inputs.size()) {
        ADD_FAILURE() << "python3 answered " << results.size() << " of " << inputs.size() << " inputs";
        return {};
    }
    return results;
}

}  // namespace vxtest
