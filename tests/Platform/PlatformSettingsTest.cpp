// Tests of the limits a test build may shorten through its settings. Mirrors
// vpn/Platform/PlatformSettings.cpp.
// ctest label: runtime
// ctest needs: seams
#include "PlatformSettings.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

TEST(PlatformSettings, ALimitIsOnlyEverShortened)
{
    struct Row
    {
        const char* value;  // of the setting; empty: not set
        std::uint64_t expected;
    };
    // A default of 3000 that may be shortened to 1 at the least.
    const Row rows[] = {
        {"", 3000},      {"250", 250},   {"1", 1},       {"3000", 3000},   {"3001", 3000},
        {"0", 3000},     {"-5", 3000},   {" 250", 3000}, {"250ms", 3000},  {"+250", 3000},
        {"99999999999999999999999", 3000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        vxtest::ScopedSetting setting("shortened_for_tests", row.value);
        EXPECT_EQ(vxplatform::ShortenedForTestsMs("shortened_for_tests", 3000, 1), row.expected);
    }
    // Where no wait at all is allowed, nothing is a value of its own.
    vxtest::ScopedSetting none("shortened_for_tests", "0");
    EXPECT_EQ(vxplatform::ShortenedForTestsMs("shortened_for_tests", 500, 0), 0U);
}
