// Tests of CPublicProxiesCommon: one registered instance, counted acquisitions.
// ctest label: net
#include "Proxy/CPublicProxiesCommon.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ResultCodes.h"

TEST(CPublicProxiesCommon, OneRegisteredInstanceSharedByCount)
{
    EXPECT_EQ(CPublicProxiesCommon::acquireInstance(), nullptr);
    long rc = -1;
    auto* first = new CPublicProxiesCommon(rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(CPublicProxiesCommon::acquireInstance(), first);

    long secondRc = -1;
    auto* second = new CPublicProxiesCommon(secondRc);
    EXPECT_EQ(secondRc, PUBLICPROXIES_ERROR_INSTANCE_ALREADY_EXISTS);
    second->releaseInstance();  // destroyed at once, the registered one untouched
    EXPECT_EQ(CPublicProxiesCommon::acquireInstance(), first);

    // Three acquisitions are held now: the creator's and two acquires.
    first->releaseInstance();
    first->releaseInstance();
    EXPECT_EQ(CPublicProxiesCommon::acquireInstance(), first);
    first->releaseInstance();
    first->releaseInstance();  // the last acquisition destroys it
    EXPECT_EQ(CPublicProxiesCommon::acquireInstance(), nullptr);

    auto* next = new CPublicProxiesCommon(rc);
    EXPECT_EQ(rc, 0);
    next->releaseInstance();
}

TEST(CPublicProxiesCommon, AcquisitionsFromManyThreadsBalance)
{
    long rc = -1;
    auto* instance = new CPublicProxiesCommon(rc);
    ASSERT_EQ(rc, 0);
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&mismatches, instance] {
            for (int i = 0; i < 2000; ++i) {
                CPublicProxiesCommon* acquired = CPublicProxiesCommon::acquireInstance();
                if (acquired != instance) ++mismatches;
                if (acquired != nullptr) acquired->releaseInstance();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    instance->releaseInstance();  // the creator's acquisition was the last one
    EXPECT_EQ(CPublicProxiesCommon::acquireInstance(), nullptr);
}
