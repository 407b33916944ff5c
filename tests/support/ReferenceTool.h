// Runs the reference programs that tests compare against (python3, msgfmt, xmllint): tools no
// one here wrote. Part of tests/support.
#pragma once

#include <string>
#include <vector>

namespace vxtest {

// Runs args[0], found in PATH, with the other arguments and input on its standard input;
// output receives its standard output. False, with the reason in *error, when the program
// cannot be run or does not exit with status 0.
bool RunTool(const std::vector<std::string>& args, const std::string& input, std::string& output,
             std::string* error = nullptr);

// Runs functionSource, Python source that defines "def f(data):" from bytes to bytes, over each
// input in one python3 process, and returns f's result for each. Inputs and results travel as
// hex, so any byte passes. A python3 that cannot run the function fails the calling test and
// yields an empty list.
std::vector<std::string> PythonMap(const std::string& functionSource, const std::vector<std::string>& inputs);

}  // namespace vxtest
