// Tests of CTimer: starting, stopping, firing by itself and joining a list.
// Mirrors vpn/Common/Utility/CTimer.cpp.
// ctest label: runtime
#include "Utility/CTimer.h"

#include <gtest/gtest.h>

#include "ResultCodes.h"
#include "TestSupport.h"
#include "Utility/CTimerList.h"
#include "Utility/sysutils.h"

namespace {

// The context must point at an int; each firing increments it.
void countFiring(void* context, std::uint64_t) { ++*static_cast<int*>(context); }

// Receiver keeps the context and parameter of the latest firing and counts firings, so tests can
// check what the timer passed through.
class Receiver : public ITimerCB
{
public:
    void OnTimerExpired(void* context, std::uint64_t parameter) override
    {
        lastContext = context;
        lastParameter = parameter;
        ++firings;
    }
    void* lastContext = nullptr;
    std::uint64_t lastParameter = 0;
    int firings = 0;
};

}  // namespace

#if VX_TEST_SEAMS  // the test clock exists only in test builds
TEST(CTimer, StartSetsExpiryFromTheClock)
{
    // Starting at 100 s 800000 µs, a 1500 ms delay gives 800000 + 1500000 = 2300000 µs. That
    // carries two seconds into an expiry of 102 s 300000 µs.
    vxtest::ScopedTestClock clock(CTimeVal(100, 800000));
    long rc = -1;
    int fired = 0;
    CTimer timer(rc, nullptr, countFiring, &fired, 0);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(timer.StartTimer(1500), 0);
    EXPECT_EQ(timer.GetExpiry().Seconds(), 102);
    EXPECT_EQ(timer.GetExpiry().Microseconds(), 300000);
    unsigned long ms = 0;
    ASSERT_EQ(timer.TimeToExpired(ms), 0);
    // The clock has not moved, so the whole 1500 ms remain.
    EXPECT_EQ(ms, 1500UL);
}
#endif

#if VX_TEST_SEAMS  // the test clock exists only in test builds
TEST(CTimer, FiresOnceWhenDueAndStopsBeforeItsCallback)
{
    vxtest::ScopedTestClock clock(CTimeVal(50, 0));
    long rc = -1;
    Receiver receiver;
    int context = 0;
    CTimer timer(rc, nullptr, &receiver, &context, 77);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(timer.StartTimer(10), 0);
    // At 50 s the 10 ms timer is not yet due, so CheckExpired fires nothing.
    EXPECT_EQ(timer.CheckExpired(), 0);
    EXPECT_EQ(receiver.firings, 0);
    clock.set(CTimeVal(50, 10000));
    // The clock now equals the expiry exactly, which counts as due.
    EXPECT_EQ(timer.CheckExpired(), 0);
    EXPECT_EQ(receiver.firings, 1);
    EXPECT_EQ(receiver.lastContext, &context);
    EXPECT_EQ(receiver.lastParameter, 77U);
    EXPECT_FALSE(timer.IsRunning());
    // After firing, the timer is no longer running, so both CheckExpired and TimeToExpired report
    // TIMER_ERROR_TIMER_NOT_RUNNING.
    EXPECT_EQ(timer.CheckExpired(), TIMER_ERROR_TIMER_NOT_RUNNING);
    unsigned long ms = 0;
    EXPECT_EQ(timer.TimeToExpired(ms), TIMER_ERROR_TIMER_NOT_RUNNING);
}
#endif

TEST(CTimer, ConstructionRefusesMissingCallback)
{
    long rc = 0;
    // Without a list, a null function callback is refused with TIMER_ERROR_BAD_PARAMETER.
    CTimer alone(rc, nullptr, static_cast<CTimer::Callback>(nullptr), nullptr, 0);
    EXPECT_EQ(rc, TIMER_ERROR_BAD_PARAMETER);

    vxtest::ScopedLogCapture capture;
    CTimerList list;
    // With a list, a null receiver yields TIMER_ERROR_NO_CALLBACK instead. The timer is never
    // added, so the list's count stays 0.
    CTimer listed(rc, &list, static_cast<ITimerCB*>(nullptr), nullptr, 0);
    EXPECT_EQ(rc, TIMER_ERROR_NO_CALLBACK);
    EXPECT_EQ(list.GetTimerCount(), 0U);
    EXPECT_TRUE(capture.Contains("Invoked Function: CTimer::setTimerList"));
}

TEST(CTimer, StoppingAStoppedTimerSucceeds)
{
    long rc = -1;
    int fired = 0;
    CTimerList list;
    CTimer timer(rc, &list, countFiring, &fired, 0);
    ASSERT_EQ(rc, 0);
    // StopTimer returns 0 whether or not the timer runs, and the list's running count follows each
    // start and stop.
    EXPECT_EQ(timer.StopTimer(), 0);
    ASSERT_EQ(timer.StartTimer(1000), 0);
    EXPECT_EQ(list.GetRunningCount(), 1U);
    EXPECT_EQ(timer.StopTimer(), 0);
    EXPECT_EQ(list.GetRunningCount(), 0U);
    EXPECT_EQ(timer.StopTimer(), 0);
}

#if VX_TEST_SEAMS  // the test clock exists only in test builds
TEST(CTimer, EmptyCallbackDoesNothing)
{
    vxtest::ScopedTestClock clock(CTimeVal(10, 0));
    long rc = -1;
    CTimer timer(rc, nullptr, &CTimer::EmptyOnTimerExpired, nullptr, 0);
    ASSERT_EQ(rc, 0);
    // A zero delay is due at once; the empty callback still runs and leaves the timer stopped.
    ASSERT_EQ(timer.StartTimer(0), 0);
    EXPECT_EQ(timer.CheckExpired(), 0);
    EXPECT_FALSE(timer.IsRunning());
}
#endif
