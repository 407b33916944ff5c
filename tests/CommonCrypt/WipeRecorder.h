// WipeRecorder: what the secure wipe released while a test watched (sizes, all zero or not).
// Part of the crypto tests; needs a build with the test seams.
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
    WipeRecorder()
    {
        s_active = this;
        VxSetWipeObserver(&WipeRecorder::observe);
    }
    ~WipeRecorder()
    {
        VxSetWipeObserver(nullptr);
        s_active = nullptr;
    }
    WipeRecorder(const WipeRecorder&) = delete;
    WipeRecorder& operator=(const WipeRecorder&) = delete;

    std::vector<std::size_t> sizes;  // of each released block, in order
    bool allZero = true;             // every released byte was zero by then

private:
    static void observe(const void* block, std::size_t size)
    {
        if (s_active == nullptr) return;
        s_active->sizes.push_back(size);
        for (std::size_t i = 0; i < size; ++i)
            if (static_cast<const unsigned char*>(block)[i] != 0) s_active->allZero = false;
    }
    static inline WipeRecorder* s_active = nullptr;
};

}  // namespace vxtest
#endif
