// Tests of CPublicProxiesCommon: one registered instance, counted acquisitions.
// ctest label: net
#include "Proxy/CPublicProxiesCommon.h"

#include <gtest/gtest.h>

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
