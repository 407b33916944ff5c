// Tests of free_callback: the wipe of the whole heap block before it is freed.
// Mirrors vpn/Common/Utility/FreeCallback.cpp.
// ctest label: ipc
#include "Utility/FreeCallback.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>

#ifdef VX_TEST_SEAMS
#include "Utility/SecureWipe.h"

namespace {
std::size_t g_wiped = 0;
bool g_zero = true;
void observe(const void* block, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(block);
    for (std::size_t i = 0; i < size; ++i) g_zero = g_zero && bytes[i] == 0;
    g_wiped = size;
}
}  // namespace

TEST(free_callback, WipesTheUsableSizeOfTheBlock)
{
    void* block = std::malloc(37);
    ASSERT_NE(block, nullptr);
    const std::size_t usable = ::malloc_usable_size(block);
    std::memset(block, 0xA5, usable);
    g_wiped = 0;
    g_zero = true;
    VxSetWipeObserver(observe);
    free_callback(block);
    VxSetWipeObserver(nullptr);
    EXPECT_EQ(g_wiped, usable);
    EXPECT_TRUE(g_zero);
}
#endif

TEST(free_callback, IgnoresNull) { free_callback(nullptr); }
