// WipeRecorder: what the secure wipe released while a test watched (sizes, all zero or not).
// Part of tests/support; needs a build with the test seams.
#pragma once

#include <cstddef>
#include <vector>

#include "Utility/SecureWipe.h"

#ifdef VX_TEST_SEAMS
namespace vxtest {

// Watches every block the secure wipe releases while it lives. The observer is process-wide,
// so one recorder at a time, on the test's own thread.
class WipeRecorder
{
public:
    WipeRecorder();
    ~WipeRecorder();
    WipeRecorder(const WipeRecorder&) = delete;
    WipeRecorder& operator=(const WipeRecorder&) = delete;

    std::vector<std::size_t> sizes;  // of each released block, in order
    bool allZero = true;             // every released byte was zero by then

private:
    static void observe(const void* block, std::size_t size);
    static WipeRecorder* s_active;
};

}  // namespace vxtest
#endif
