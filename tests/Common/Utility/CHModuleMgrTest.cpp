// Tests of CHModuleMgr: loading, lookup, hand-over and unloading of a shared library.
// Mirrors vpn/Common/Utility/CHModuleMgr.cpp.
// ctest label: runtime
#include "Utility/CHModuleMgr.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "ResultCodes.h"
#include "TestSupport.h"

namespace {

// A library every Linux system has; RTLD_NOLOAD tells whether it is still mapped.
constexpr const char* LIBRARY = "libm.so.6";

}  // namespace

TEST(CHModuleMgr, LoadsAndLooksUpSymbols)
{
    CHModuleMgr module;
    void* address = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(module.STGetProcAddress(address, "cos", false), GLOBAL_ERROR_UNEXPECTED);
    ASSERT_EQ(module.STLoadLibrary(LIBRARY, false), 0);
    EXPECT_EQ(module.STGetProcAddress(address, "cos", false), 0);
    EXPECT_NE(address, nullptr);
    vxtest::ScopedLogCapture capture;
    EXPECT_EQ(module.STGetProcAddress(address, "no_such_symbol_vx", false), GLOBAL_ERROR_NULL_POINTER);
    EXPECT_EQ(address, nullptr);
    EXPECT_TRUE(capture.Contains("dlsym unable to retrieve 'no_such_symbol_vx'"));
    EXPECT_EQ(module.STGetProcAddress(address, nullptr, false), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(module.STFreeLibrary(), 0);
    EXPECT_EQ(module.STFreeLibrary(), 0);
}

TEST(CHModuleMgr, FailedLoadLeavesTheObjectEmpty)
{
    CHModuleMgr module;
    ASSERT_EQ(module.STLoadLibrary(LIBRARY, false), 0);
    vxtest::ScopedLogCapture capture;
    EXPECT_EQ(module.STLoadLibrary("/nonexistent/libvx.so", false), GLOBAL_ERROR_NOT_INITIALIZED);
    EXPECT_TRUE(capture.Contains("dlopen unable to load '/nonexistent/libvx.so'"));
    void* address = nullptr;
    EXPECT_EQ(module.STGetProcAddress(address, "cos", false), GLOBAL_ERROR_UNEXPECTED);
    capture.logger().Clear();
    EXPECT_EQ(module.STLoadLibrary("/nonexistent/libvx.so", true), GLOBAL_ERROR_NOT_INITIALIZED);
    EXPECT_FALSE(capture.Contains("dlopen"));
    EXPECT_EQ(module.STLoadLibrary(nullptr, false), GLOBAL_ERROR_BAD_PARAMETER);
}

TEST(CHModuleMgr, DetachAttachAndAssignment)
{
    void* detached = nullptr;
    {
        CHModuleMgr module;
        ASSERT_EQ(module.STLoadLibrary(LIBRARY, false), 0);
        detached = module.Detach();
    }
    ASSERT_NE(detached, nullptr);
    void* probe = ::dlopen(LIBRARY, RTLD_LAZY | RTLD_NOLOAD);
    EXPECT_NE(probe, nullptr);  // still loaded after the object went
    if (probe != nullptr) ::dlclose(probe);

    CHModuleMgr first;
    first.Attach(detached);
    CHModuleMgr second;
    second = first;
    void* address = nullptr;
    EXPECT_EQ(first.STGetProcAddress(address, "cos", false), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_EQ(second.STGetProcAddress(address, "cos", false), 0);
    CHModuleMgr& alias = second;
    second = alias;  // self-assignment changes nothing
    EXPECT_EQ(second.STGetProcAddress(address, "cos", false), 0);
}
