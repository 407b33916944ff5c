// Tests of free_callback: the wipe of the whole heap block before it is freed.
// Mirrors vpn/Common/Utility/FreeCallback.cpp.
// ctest label: ipc
#include "Utility/FreeCallback.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "WipeRecorder.h"

#ifdef VX_TEST_SEAMS
TEST(free_callback, WipesTheUsableSizeOfTheBlock)
{
    void* block = std::malloc(37);
    ASSERT_NE(block, nullptr);
    const std::size_t usable = ::malloc_usable_size(block);
    std::memset(block, 0xA5, usable);
    vxtest::WipeRecorder wipes;
    free_callback(block);
    EXPECT_EQ(wipes.sizes.empty() ? std::size_t{0} : wipes.sizes.back(), usable);
    EXPECT_TRUE(wipes.allZero);
}
#endif

TEST(free_callback, IgnoresNull) { free_callback(nullptr); }
