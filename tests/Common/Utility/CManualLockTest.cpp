// Tests of CManualLock: hold counting, recursion, contention and use with the standard helpers.
// Mirrors vpn/Common/Utility/CManualLock.cpp.
// ctest label: runtime
#include "Utility/CManualLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

TEST(CManualLock, CountsHoldsAndIgnoresAnUnlockWithoutHold)
{
    CManualLock lock;
    struct Step
    {
        char action;  // L lock, T try, U unlock
        unsigned long expected;  // U: remaining count; T: 1 when taken
    };
    const Step steps[] = {{'U', 0}, {'L', 0}, {'L', 0}, {'T', 1}, {'U', 2}, {'U', 1}, {'U', 0}, {'U', 0}};
    for (const Step& s : steps) {
        if (s.action == 'L') lock.Lock();
        if (s.action == 'T') EXPECT_EQ(lock.TryLock(), s.expected == 1);
        if (s.action == 'U') EXPECT_EQ(lock.Unlock(), s.expected);
    }
}

TEST(CManualLock, OtherThreadsWaitUntilEveryHoldIsGivenBack)
{
    CManualLock lock;
    lock.Lock();
    lock.Lock();
    EXPECT_FALSE(std::async(std::launch::async, [&] { return lock.TryLock(); }).get());
    lock.Unlock();
    EXPECT_FALSE(std::async(std::launch::async, [&] { return lock.TryLock(); }).get());

    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
        lock.Lock();
        acquired = true;
        lock.Unlock();
    });
    EXPECT_FALSE(acquired.load());
    lock.Unlock();
    waiter.join();
    EXPECT_TRUE(acquired.load());
}

TEST(CManualLock, DestroyingAHeldLockReleasesItsHolds)
{
    auto* lock = new CManualLock;
    lock->Lock();
    lock->Lock();
    delete lock;  // must neither hang nor leave the mutex held (sanitizer builds check the latter)
    SUCCEED();
}

TEST(CManualLock, WorksWithTheStandardScopedLockAndConditionVariable)
{
    CManualLock lock;
    std::condition_variable_any ready;
    bool flag = false;
    std::thread setter([&] {
        std::lock_guard<CManualLock> guard(lock);
        flag = true;
        ready.notify_all();
    });
    {
        std::unique_lock<CManualLock> guard(lock);
        EXPECT_TRUE(ready.wait_for(guard, std::chrono::seconds(10), [&] { return flag; }));
    }
    setter.join();
    EXPECT_EQ(lock.Unlock(), 0u);  // every scoped hold was given back
}
