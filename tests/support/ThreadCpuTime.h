// ThreadCpuTime: the processor time of the calling thread, for bounds on the cost of some work.
// Part of tests/support.
#pragma once

#include <chrono>

namespace vxtest {

// The processor time the calling thread has used. A bound on the cost of some work uses it rather
// than the clock on the wall, which also counts the time other work on a busy machine (or a
// sanitizer's own threads) holds the processor.
std::chrono::nanoseconds ThreadCpuTime();

// A bound on processor time for the build at hand: the bound itself in a plain build, ten times
// it where a sanitizer instruments every access of the code under test.
std::chrono::nanoseconds CpuBound(std::chrono::nanoseconds plain);

}  // namespace vxtest
