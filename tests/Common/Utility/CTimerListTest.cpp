// Tests of CTimerList: expiry order, the time to the next timer, and membership.
// Mirrors vpn/Common/Utility/CTimerList.cpp.
// ctest label: runtime
#include "Utility/CTimerList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "ResultCodes.h"
#include "TestSupport.h"
#include "Utility/CTimer.h"
#include "Utility/sysutils.h"

namespace {

std::vector<std::uint64_t>* g_order = nullptr;
void recordOrder(void*, std::uint64_t parameter) { g_order->push_back(parameter); }

// A list with timers whose callbacks record their parameters in firing order.
class CTimerListFixture : public ::testing::Test
{
protected:
    void SetUp() override { g_order = &order; }
    void TearDown() override { g_order = nullptr; }
    CTimer& add(std::uint64_t parameter)
    {
        long rc = -1;
        timers.push_back(std::make_unique<CTimer>(rc, &list, recordOrder, nullptr, parameter));
        EXPECT_EQ(rc, 0);
        return *timers.back();
    }
    CTimerList list;  // declared first: destroyed after the timers
    std::vector<std::unique_ptr<CTimer>> timers;
    std::vector<std::uint64_t> order;
};

}  // namespace

#if VX_TEST_SEAMS  // the test clock exists only in test builds
TEST_F(CTimerListFixture, FiresDueTimersInExpiryOrder)
{
    vxtest::ScopedTestClock clock(CTimeVal(1000, 0));
    ASSERT_EQ(add(300).StartTimer(300), 0);
    ASSERT_EQ(add(100).StartTimer(100), 0);
    ASSERT_EQ(add(200).StartTimer(200), 0);
    unsigned long ms = 0;
    ASSERT_EQ(list.TimeToExpired(ms), 0);
    EXPECT_EQ(ms, 100UL);
    clock.set(CTimeVal(1000, 400000));
    ASSERT_EQ(list.CheckExpired(), 0);
    EXPECT_EQ(order, (std::vector<std::uint64_t>{100, 200, 300}));
    EXPECT_EQ(list.GetRunningCount(), 0U);
}
#endif

#if VX_TEST_SEAMS  // the test clock exists only in test builds
TEST_F(CTimerListFixture, FiresOnlyWhatIsDueIncludingExactExpiry)
{
    vxtest::ScopedTestClock clock(CTimeVal(1000, 0));
    ASSERT_EQ(add(1).StartTimer(50), 0);
    ASSERT_EQ(add(2).StartTimer(100), 0);
    ASSERT_EQ(add(3).StartTimer(150), 0);
    clock.set(CTimeVal(1000, 100000));
    ASSERT_EQ(list.CheckExpired(), 0);
    EXPECT_EQ(order, (std::vector<std::uint64_t>{1, 2}));
    unsigned long ms = 0;
    ASSERT_EQ(list.TimeToExpired(ms), 0);
    EXPECT_EQ(ms, 50UL);
}
#endif

TEST_F(CTimerListFixture, TimeToExpiredWithoutRunningTimersIsUnlimited)
{
    add(1);
    unsigned long ms = 0;
    ASSERT_EQ(list.TimeToExpired(ms), 0);
    EXPECT_EQ(ms, 0xFFFFFFFFUL);
}

#if VX_TEST_SEAMS  // the test clock exists only in test builds
TEST_F(CTimerListFixture, TimeToExpiredOfOverdueTimerIsZero)
{
    vxtest::ScopedTestClock clock(CTimeVal(1000, 0));
    ASSERT_EQ(add(1).StartTimer(10), 0);
    clock.set(CTimeVal(1005, 0));
    unsigned long ms = 99;
    ASSERT_EQ(list.TimeToExpired(ms), 0);
    EXPECT_EQ(ms, 0UL);
}
#endif

#if VX_TEST_SEAMS  // the test clock exists only in test builds
TEST_F(CTimerListFixture, RestartedAndStoppedTimersKeepTheOrderRight)
{
    vxtest::ScopedTestClock clock(CTimeVal(1000, 0));
    CTimer& a = add(1);
    CTimer& b = add(2);
    CTimer& c = add(3);
    ASSERT_EQ(a.StartTimer(100), 0);
    ASSERT_EQ(b.StartTimer(200), 0);
    ASSERT_EQ(c.StartTimer(300), 0);
    ASSERT_EQ(a.StartTimer(400), 0);  // moved behind the others
    ASSERT_EQ(b.StopTimer(), 0);
    unsigned long ms = 0;
    ASSERT_EQ(list.TimeToExpired(ms), 0);
    EXPECT_EQ(ms, 300UL);
    clock.set(CTimeVal(1001, 0));
    ASSERT_EQ(list.CheckExpired(), 0);
    EXPECT_EQ(order, (std::vector<std::uint64_t>{3, 1}));
}
#endif

#if VX_TEST_SEAMS  // the test clock exists only in test builds
TEST_F(CTimerListFixture, CallbackMayRestartItsTimerForTheNextPass)
{
    vxtest::ScopedTestClock clock(CTimeVal(1000, 0));
    struct Restart
    {
        CTimer* timer = nullptr;
        int firings = 0;
    } restart;
    long rc = -1;
    CTimer timer(rc, &list, [](void* context, std::uint64_t) {
        auto* r = static_cast<Restart*>(context);
        ++r->firings;
        (void)r->timer->StartTimer(0);  // due at once, yet waits for the next call
    }, &restart, 0);
    ASSERT_EQ(rc, 0);
    restart.timer = &timer;
    ASSERT_EQ(timer.StartTimer(0), 0);
    ASSERT_EQ(list.CheckExpired(), 0);
    EXPECT_EQ(restart.firings, 1);
    EXPECT_TRUE(timer.IsRunning());
    ASSERT_EQ(list.CheckExpired(), 0);
    EXPECT_EQ(restart.firings, 2);
    EXPECT_EQ(timer.StopTimer(), 0);
}
#endif

#if VX_TEST_SEAMS  // the test clock exists only in test builds
// Restarts and stops leave stale entries behind; none of them may fire, count as running,
// outlive its timer, or pile up.
TEST_F(CTimerListFixture, RestartsStopsAndDestructionLeaveNothingStale)
{
    vxtest::ScopedTestClock clock(CTimeVal(1000, 0));
    CTimer& kept = add(1);
    CTimer& stopped = add(2);
    for (int i = 0; i < 500; ++i) {
        ASSERT_EQ(kept.StartTimer(1000 - static_cast<std::uint64_t>(i)), 0);  // moves earlier each time
        ASSERT_EQ(stopped.StartTimer(10), 0);
        ASSERT_EQ(stopped.StopTimer(), 0);
    }
    EXPECT_EQ(list.GetRunningCount(), 1U);
    {
        long rc = -1;
        CTimer gone(rc, &list, recordOrder, nullptr, 3);
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(gone.StartTimer(5), 0);
        ASSERT_EQ(gone.StartTimer(6), 0);
    }  // destroyed while running, with an older entry behind it
    ASSERT_EQ(add(4).StartTimer(700), 0);
    EXPECT_EQ(list.GetRunningCount(), 2U);
    unsigned long ms = 0;
    ASSERT_EQ(list.TimeToExpired(ms), 0);
    EXPECT_EQ(ms, 501UL);
    clock.set(CTimeVal(1002, 0));
    ASSERT_EQ(list.CheckExpired(), 0);
    EXPECT_EQ(order, (std::vector<std::uint64_t>{1, 4}));
    EXPECT_EQ(list.GetRunningCount(), 0U);
    ASSERT_EQ(list.TimeToExpired(ms), 0);
    EXPECT_EQ(ms, 0xFFFFFFFFUL);
}
#endif

#if VX_TEST_SEAMS
// Starts in batches of every size (one new slot beside a large heap, many beside a small one),
// restarts, stops and queries in between, and expiries that often tie: each pass fires exactly
// what a sorted list of (expiry, start order) says is due, in that order.
TEST_F(CTimerListFixture, BatchesOfStartsFireInExpiryThenStartOrder)
{
    constexpr std::uint64_t COUNT = 300;
    for (std::uint64_t i = 0; i < COUNT; ++i) add(i);
    struct Run
    {
        std::uint64_t expiryMs;
        std::uint64_t start;
        std::uint64_t timer;
    };
    std::vector<Run> running;  // the reference: the live run of each timer
    std::uint64_t starts = 0;
    std::uint64_t nowMs = 1000000;
    vxtest::ScopedTestClock clock(CTimeVal(1000, 0));
    std::mt19937 random(7);
    for (int round = 0; round < 40; ++round) {
        const std::uint64_t batch = round % 4 == 0 ? COUNT : random() % 12;
        for (std::uint64_t n = 0; n < batch; ++n) {
            const std::uint64_t timer = random() % COUNT;
            std::erase_if(running, [timer](const Run& run) { return run.timer == timer; });
            if (random() % 5 == 0) {
                ASSERT_EQ(timers[timer]->StopTimer(), 0);
                continue;
            }
            const std::uint64_t delay = random() % 40;  // few distinct values: many ties
            ASSERT_EQ(timers[timer]->StartTimer(delay), 0);
            running.push_back({nowMs + delay, starts++, timer});
        }
        if (round % 3 == 0) {
            unsigned long ms = 0;
            ASSERT_EQ(list.TimeToExpired(ms), 0);
        }
        nowMs += random() % 30;
        clock.set(CTimeVal(static_cast<std::int64_t>(nowMs / 1000), static_cast<std::int32_t>(nowMs % 1000 * 1000)));
        std::sort(running.begin(), running.end(), [](const Run& a, const Run& b) {
            return a.expiryMs != b.expiryMs ? a.expiryMs < b.expiryMs : a.start < b.start;
        });
        std::vector<std::uint64_t> expected;
        while (!running.empty() && running.front().expiryMs <= nowMs) {
            expected.push_back(running.front().timer);
            running.erase(running.begin());
        }
        order.clear();
        ASSERT_EQ(list.CheckExpired(), 0);
        ASSERT_EQ(order, expected) << "round " << round;
        ASSERT_EQ(list.GetRunningCount(), running.size());
    }
}
#endif

TEST_F(CTimerListFixture, MembershipErrors)
{
    EXPECT_EQ(list.AddTimer(nullptr), TIMERLIST_ERROR_BAD_PARAMETER);
    EXPECT_EQ(list.RemoveTimer(nullptr), TIMERLIST_ERROR_BAD_PARAMETER);
    vxtest::ScopedLogCapture capture;
    CTimer& timer = add(1);
    EXPECT_EQ(list.AddTimer(&timer), TIMER_ERROR_TIMER_IS_ALREADY_ON_A_LIST);
    CTimerList other;
    EXPECT_EQ(other.RemoveTimer(&timer), TIMERLIST_ERROR_TIMER_NOT_FOUND);
    EXPECT_EQ(other.addTimerToRunning(&timer), TIMERLIST_ERROR_BAD_PARAMETER);
}

TEST(CTimerList, DestroyedListReleasesItsTimers)
{
    vxtest::ScopedLogCapture capture;
    long rc = -1;
    auto list = std::make_unique<CTimerList>();
    CTimer timer(rc, list.get(), &CTimer::EmptyOnTimerExpired, nullptr, 0);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(timer.StartTimer(1000), 0);
    list.reset();
    EXPECT_TRUE(capture.Contains("Deletion of timer list containing 1 timers"));
    // The timer outlives its list and can still run by itself.
    EXPECT_EQ(timer.StopTimer(), 0);
}
