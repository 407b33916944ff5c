// Tests of CInstanceSmartPtr: every acquisition it takes over is released exactly once.
// Mirrors vpn/Common/Utility/CInstanceSmartPtr.h.
// ctest label: runtime
#include "Utility/CInstanceSmartPtr.h"

#include <gtest/gtest.h>

#include "Utility/CExecutionContext.h"

namespace {

// Counts acquisitions like a process-wide instance does.
struct Counted
{
    int acquisitions = 0;
    Counted* acquire()
    {
        ++acquisitions;
        return this;
    }
    void releaseInstance() { --acquisitions; }
};

}  // namespace

TEST(CInstanceSmartPtr, ReleasesOnDestructionResetAndAssignment)
{
    Counted a;
    Counted b;
    {
        CInstanceSmartPtr<Counted> holder(a.acquire());
        EXPECT_TRUE(holder);
        EXPECT_EQ(holder.get(), &a);
        holder = b.acquire();
        EXPECT_EQ(a.acquisitions, 0);
        EXPECT_EQ(b.acquisitions, 1);
        holder = b.acquire();  // a new acquisition of the same object: the old one goes back
        EXPECT_EQ(b.acquisitions, 1);
        holder.reset();
        EXPECT_EQ(b.acquisitions, 0);
        EXPECT_FALSE(holder);
        holder.reset(a.acquire());
        CInstanceSmartPtr<Counted> moved(std::move(holder));
        EXPECT_FALSE(holder);
        EXPECT_EQ(a.acquisitions, 1);
    }
    EXPECT_EQ(a.acquisitions, 0);
    CInstanceSmartPtr<Counted> empty;
    EXPECT_TRUE(!empty);
}

TEST(CInstanceSmartPtr, HoldsAnExecutionContext)
{
    const auto id = static_cast<CExecutionContext::INSTANCE_ID>(21);
    CExecutionContext* created = nullptr;
    ASSERT_EQ(CExecutionContext::CreateMultitonInstance(created, id), 0);
    {
        CInstanceSmartPtr<CExecutionContext> creator(created);
        CInstanceSmartPtr<CExecutionContext> user(CExecutionContext::acquireInstance(id));
        ASSERT_TRUE(user);
        EXPECT_EQ(CExecutionContext::GetAcquisitionCount(id), 2U);
    }
    EXPECT_EQ(CExecutionContext::GetAcquisitionCount(id), 0U);
    CInstanceSmartPtr<CExecutionContext> none(CExecutionContext::acquireInstance(id));
    EXPECT_FALSE(none);
}
