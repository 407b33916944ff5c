// Tests of CTimeVal: saturating addition, clamped subtraction and the remaining-time table.
// Mirrors vpn/Common/Utility/CTimeVal.cpp.
// ctest label: runtime
#include "Utility/CTimeVal.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "Utility/sysutils.h"

// The cases cover both carry and saturation. 5 s 999999 µs plus 1 µs carries to 6 s 0 µs, and
// 600000 + 400000 µs reaching one million adds a second to give 7 s 0 µs. Past the largest signed
// 64-bit second count the sum clamps to 0x7FFFFFFFFFFFFFFF with 0 µs instead of wrapping. This
// holds both when adding 100 s and when a carry from 999999 µs would push the seconds over.
TEST(CTimeVal, AddsWithCarryAndSaturates)
{
    struct Case
    {
        CTimeVal left, right, sum;
    };
    const Case cases[] = {
        {{5, 999999}, {0, 1}, {6, 0}},
        {{5, 600000}, {1, 400000}, {7, 0}},
        {{0x7FFFFFFFFFFFFFF0, 0}, {100, 0}, {0x7FFFFFFFFFFFFFFF, 0}},
        {{0x7FFFFFFFFFFFFFFF, 999999}, {0, 1}, {0x7FFFFFFFFFFFFFFF, 0}},
        {{1, 0}, {2, 3}, {3, 3}},
    };
    for (const Case& c : cases) {
        CTimeVal value = c.left;
        value += c.right;
        // Streaming the left operand's seconds identifies which table row failed.
        EXPECT_EQ(value.Seconds(), c.sum.Seconds()) << c.left.Seconds();
        EXPECT_EQ(value.Microseconds(), c.sum.Microseconds()) << c.left.Seconds();
    }
}

TEST(CTimeVal, SubtractsClampedAtZero)
{
    struct Case
    {
        CTimeVal left, right, difference;
    };
    // 3 s minus 5 s clamps to zero rather than going negative. 5 s 100 µs minus 4 s 200 µs borrows
    // one second, leaving 0 s 999900 µs.
    const Case cases[] = {
        {{3, 0}, {5, 0}, {0, 0}},
        {{5, 100}, {4, 200}, {0, 999900}},
        {{5, 5}, {5, 5}, {0, 0}},
        {{10, 500000}, {2, 250000}, {8, 250000}},
    };
    for (const Case& c : cases) {
        CTimeVal value = c.left;
        value -= c.right;
        EXPECT_EQ(value.Seconds(), c.difference.Seconds());
        EXPECT_EQ(value.Microseconds(), c.difference.Microseconds());
    }
}

// Seconds decide first: 1 s 5 µs is still earlier than 2 s 0 µs. Only equal seconds fall through
// to comparing microseconds.
TEST(CTimeVal, ComparesSecondsThenMicroseconds)
{
    EXPECT_EQ(CTimeVal(1, 5).CompareTime(CTimeVal(2, 0)), -1);
    EXPECT_EQ(CTimeVal(2, 5).CompareTime(CTimeVal(2, 4)), 1);
    EXPECT_EQ(CTimeVal(2, 5).CompareTime(CTimeVal(2, 5)), 0);
}

#if VX_TEST_SEAMS  // the test clock exists only in test builds
TEST(CTimeVal, RemainingTimeFollowsItsTable)
{
    // The pinned clock reads 100 s 500000 µs for every GetMsecsRemaining call in the table.
    vxtest::ScopedTestClock clock(CTimeVal(100, 500000));
    struct Case
    {
        CTimeVal deadline;
        std::uint32_t ms;
        const char* status;
    };
    // A zero deadline reports "not running" and 0xFFFFFFFF, and past or exactly reached deadlines
    // give 0. A 999 µs gap gives 1 ms, and the 1.25 s gap from 100.5 s to 101.75 s gives 1251, one
    // more than its 1250 whole milliseconds.
    const Case cases[] = {
        {{0, 0}, 0xFFFFFFFFU, "not running"},
        {{99, 0}, 0, "already expired"},
        {{100, 500000}, 0, "exact expiration"},
        {{100, 500999}, 1, "less than one millisecond remaining"},
        {{101, 750000}, 1251, "not done"},
    };
    for (const Case& c : cases) {
        std::string status;
        EXPECT_EQ(c.deadline.GetMsecsRemaining(status), c.ms) << c.status;
        EXPECT_EQ(status, c.status);
    }
}
#endif

TEST(CTimeVal, PrintsAsDuration)
{
    // The format is days:hours:minutes:seconds.milliseconds. 90061 s is 86400 + 3600 + 60 + 1, so
    // 1:01:01:01, and 7000 µs prints as .007. 3599 s 999999 µs prints .999, cut to milliseconds
    // rather than rounded up to the next hour.
    EXPECT_EQ(CTimeVal(0, 0).ToString(), "0:00:00:00.000");
    EXPECT_EQ(CTimeVal(90061, 7000).ToString(), "1:01:01:01.007");
    EXPECT_EQ(CTimeVal(3599, 999999).ToString(), "0:00:59:59.999");
}

#if VX_TEST_SEAMS  // the test clock exists only in test builds
TEST(CTimeVal, TimeStampReadsTheSteadyClock)
{
    // TimeStamp copies the pinned test clock exactly, microseconds included.
    vxtest::ScopedTestClock clock(CTimeVal(42, 17));
    CTimeVal value;
    value.TimeStamp();
    EXPECT_EQ(value.Seconds(), 42);
    EXPECT_EQ(value.Microseconds(), 17);
}
#endif
