// Tests of CExecutionContext: the numbered instances and one pass of the loop.
// Mirrors vpn/Common/Utility/CExecutionContext.cpp.
// ctest label: runtime
#include "Utility/CExecutionContext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "IPC/CCEvent.h"
#include "ResultCodes.h"
#include "TestSupport.h"
#include "Utility/CTimer.h"

namespace {

constexpr auto CONTEXT = static_cast<CExecutionContext::INSTANCE_ID>(7);

long msSince(std::chrono::steady_clock::time_point since)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - since).count());
}

// Creates a context for the test and gives back the creator's acquisition at the end.
class CExecutionContextFixture : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(CExecutionContext::CreateMultitonInstance(context, CONTEXT), 0); }
    void TearDown() override
    {
        if (context != nullptr) context->releaseInstance();
        EXPECT_EQ(CExecutionContext::GetAcquisitionCount(CONTEXT), 0U);
    }
    CExecutionContext* context = nullptr;
};

}  // namespace

TEST(CExecutionContext, CreationGrowsTheSlotsAndRefusesANumberInUse)
{
    const auto id = static_cast<CExecutionContext::INSTANCE_ID>(12);
    CExecutionContext* context = nullptr;
    ASSERT_EQ(CExecutionContext::CreateMultitonInstance(context, id), 0);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(CExecutionContext::acquireInstance(static_cast<CExecutionContext::INSTANCE_ID>(11)), nullptr);
    EXPECT_EQ(CExecutionContext::GetAcquisitionCount(static_cast<CExecutionContext::INSTANCE_ID>(11)), 0U);
    EXPECT_EQ(CExecutionContext::GetAcquisitionCount(static_cast<CExecutionContext::INSTANCE_ID>(500)), 0U);

    vxtest::ScopedLogCapture capture;
    CExecutionContext* second = reinterpret_cast<CExecutionContext*>(0x1);
    EXPECT_EQ(CExecutionContext::CreateMultitonInstance(second, id), EXECUTIONCONTEXT_ERROR_ALREADY_INITIALIZED);
    EXPECT_EQ(second, nullptr);
    EXPECT_TRUE(capture.Contains("Attempting to create a multiton instance class that already exists"));
    context->releaseInstance();
}

TEST(CExecutionContext, LastReleaseDeletesAndFreesTheNumber)
{
    const auto id = static_cast<CExecutionContext::INSTANCE_ID>(13);
    CExecutionContext* context = nullptr;
    ASSERT_EQ(CExecutionContext::CreateMultitonInstance(context, id), 0);
    EXPECT_EQ(CExecutionContext::acquireInstance(id), context);
    EXPECT_EQ(CExecutionContext::acquireInstance(id), context);
    EXPECT_EQ(CExecutionContext::GetAcquisitionCount(id), 3U);
    context->releaseInstance();
    context->releaseInstance();
    EXPECT_EQ(CExecutionContext::GetAcquisitionCount(id), 1U);
    context->releaseInstance();
    EXPECT_EQ(CExecutionContext::GetAcquisitionCount(id), 0U);
    EXPECT_EQ(CExecutionContext::acquireInstance(id), nullptr);
    ASSERT_EQ(CExecutionContext::CreateMultitonInstance(context, id), 0);
    context->releaseInstance();
}

TEST_F(CExecutionContextFixture, PollNeverBlocksAndRunsDueTimers)
{
    long rc = -1;
    int fired = 0;
    CTimer timer(rc, &context->GetTimerList(), [](void* c, std::uint64_t) { ++*static_cast<int*>(c); },
                 &fired, 0);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(timer.StartTimer(0), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(context->WaitOnTimersAndEvents(true), 0);
    EXPECT_LT(msSince(start), 500);
    EXPECT_EQ(fired, 1);
}

TEST_F(CExecutionContextFixture, EmptyContextRefusesAnEndlessWait)
{
    vxtest::ScopedLogCapture capture;
    EXPECT_EQ(context->WaitOnTimersAndEvents(false), EVENTLIST_ERROR_BAD_PARAMETER);
    EXPECT_TRUE(capture.Contains("Cannot do an infinite wait with no events on which to wait"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(context->WaitOnTimersAndEvents(50UL), 0);
    EXPECT_GE(msSince(start), 49);
}

TEST_F(CExecutionContextFixture, WakesForTheNextTimerBeforeTheLimit)
{
    long rc = -1;
    int fired = 0;
    CTimer timer(rc, &context->GetTimerList(), [](void* c, std::uint64_t) { ++*static_cast<int*>(c); },
                 &fired, 0);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(timer.StartTimer(200), 0);
    const auto start = std::chrono::steady_clock::now();
    // The timer runs in this pass, or in the next when the wait ended just short of it.
    for (int pass = 0; pass < 3 && fired == 0; ++pass) EXPECT_EQ(context->WaitOnTimersAndEvents(2000UL), 0);
    const long waited = msSince(start);
    EXPECT_EQ(fired, 1);
    EXPECT_GE(waited, 199);
    EXPECT_LT(waited, 1500);
}

// The loop as the agent link runs it: a thread services the context; others start timers by
// posting to it through an event and wake it with SetEvent.
TEST_F(CExecutionContextFixture, ServicedContextFiresTimersInOrderAndWakesAtOnce)
{
    struct Loop
    {
        CExecutionContext* context;
        std::mutex lock;
        std::vector<std::uint64_t> fired;
        std::vector<std::uint64_t> requests;  // guarded by lock
        std::vector<std::unique_ptr<CTimer>> timers;  // loop thread only
        std::atomic<bool> stop{false};
        std::atomic<int> wakes{0};
    } loop{context, {}, {}, {}, {}, {}, {}};

    long rc = -1;
    CCEvent wake(rc, &context->GetEventList(), CCEvent::EVENT_TYPE_ALWAYS, [](void* c, int) {
        auto* l = static_cast<Loop*>(c);
        ++l->wakes;
        std::vector<std::uint64_t> requests;
        {
            std::lock_guard<std::mutex> guard(l->lock);
            requests.swap(l->requests);
        }
        for (std::uint64_t ms : requests) {
            long result = -1;
            l->timers.push_back(std::make_unique<CTimer>(result, &l->context->GetTimerList(),
                [](void* c2, std::uint64_t parameter) {
                    auto* l2 = static_cast<Loop*>(c2);
                    std::lock_guard<std::mutex> guard(l2->lock);
                    l2->fired.push_back(parameter);
                }, l, ms));
            (void)l->timers.back()->StartTimer(ms);
        }
    }, &loop, 0, 0, CCEvent::EVENT_HANDLE_NONE, "wake");
    ASSERT_EQ(rc, 0);

    std::thread servicing([&loop] {
        while (!loop.stop.load()) (void)loop.context->WaitOnTimersAndEvents(0xFFFFFFFFUL, false);
        loop.timers.clear();
    });

    {
        std::lock_guard<std::mutex> guard(loop.lock);
        loop.requests = {300, 100, 200};
    }
    ASSERT_EQ(wake.SetEvent(), 0);
    for (int i = 0; i < 200; ++i) {
        {
            std::lock_guard<std::mutex> guard(loop.lock);
            if (loop.fired.size() == 3) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    {
        std::lock_guard<std::mutex> guard(loop.lock);
        EXPECT_EQ(loop.fired, (std::vector<std::uint64_t>{100, 200, 300}));
    }

    // With no timer running the loop waits without end; a SetEvent wakes it at once.
    const int wakesBefore = loop.wakes.load();
    const auto start = std::chrono::steady_clock::now();
    loop.stop.store(true);
    ASSERT_EQ(wake.SetEvent(), 0);
    servicing.join();
    EXPECT_LT(msSince(start), 1000);
    EXPECT_EQ(loop.wakes.load(), wakesBefore + 1);
}

TEST_F(CExecutionContextFixture, ThreeSignalsAreConsumedByOnePass)
{
    long rc = -1;
    int handled = 0;
    CCEvent event(rc, &context->GetEventList(), CCEvent::EVENT_TYPE_ALWAYS,
                  [](void* c, int) { ++*static_cast<int*>(c); }, &handled, 0, 0,
                  CCEvent::EVENT_HANDLE_NONE, "wake");
    ASSERT_EQ(rc, 0);
    std::thread signaller([&event] {
        for (int i = 0; i < 3; ++i) (void)event.SetEvent();
    });
    signaller.join();
    EXPECT_EQ(context->WaitOnTimersAndEvents(1000UL), 0);
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(context->WaitOnTimersAndEvents(true), 0);
    EXPECT_EQ(handled, 1);
}
