// WipeRecorder: what the secure wipe released while a test watched.
// Part of tests/support.
#include "WipeRecorder.h"

#ifdef VX_TEST_SEAMS
namespace vxtest {

WipeRecorder* WipeRecorder::s_active = nullptr;

WipeRecorder::WipeRecorder()
{
    s_active = this;
    VxSetWipeObserver(&WipeRecorder::observe);
}

WipeRecorder::~WipeRecorder()
{
    VxSetWipeObserver(nullptr);
    s_active = nullptr;
}

void WipeRecorder::observe(const void* block, std::size_t size)
{
    if (s_active == nullptr) return;
    s_active->sizes.push_back(size);
    for (std::size_t i = 0; i < size; ++i)
        if (static_cast<const unsigned char*>(block)[i] != 0) s_active->allZero = false;
}

}  // namespace vxtest
#endif
