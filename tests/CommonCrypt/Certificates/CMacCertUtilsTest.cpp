// Tests of the counted start and shutdown of the keychain modules, with steps of the module
// manager made to fail through its test switch. Part of tests/CommonCrypt/Certificates.
// ctest label: crypto
// ctest needs: seams
#include "Certificates/CMacCertUtils.h"

#include <gtest/gtest.h>

#include "Certificates/CMacCertStore.h"
#include "ResultCodes.h"

namespace {

using vxplatform::KeychainModuleCallsForTest;
using vxplatform::KeychainModuleStep;
using vxplatform::SetKeychainModuleFailureForTest;

// SetUp and TearDown both wind down, so counts left by another test neither leak into this one nor
// out of it.
class CMacCertUtilsTest : public ::testing::Test
{
protected:
    void SetUp() override { windDown(); }
    void TearDown() override { windDown(); }

    // Every count back to zero and the switch cleared, whatever a test left started.
    static void windDown()
    {
        // Clearing the switch first keeps a failure left set from making the shutdowns below fail.
        // Shutdowns run module handles first and the manager last. The second reset zeroes the
        // call counters the shutdowns just raised.
        vxplatform::ResetKeychainModuleForTest();
        while (CMacCertUtils::GetCLHandleCount() > 0) ASSERT_EQ(CMacCertUtils::ShutdownAPI(), 0);
        while (CMacCertUtils::GetCSPHandleCount() > 0) ASSERT_EQ(CMacCertUtils::ShutdownCrypto(), 0);
        while (CMacCertUtils::GetCSSMCount() > 0) ASSERT_EQ(CMacCertUtils::shutdownCSSM(), 0);
        vxplatform::ResetKeychainModuleForTest();
    }
};

TEST_F(CMacCertUtilsTest, TwoStoresShareOneStartInEitherOrder)
{
    // Both release orders are run, so sharing must not depend on which store goes first.
    for (bool firstGoesFirst : {true, false}) {
        SCOPED_TRACE(firstGoesFirst);
        // Zeroes the call counters, so each pass counts from 1.
        vxplatform::ResetKeychainModuleForTest();
        long rc1 = -1;
        long rc2 = -1;
        auto first = std::make_unique<CMacCertStore>(rc1, "", CERT_STORE_MAC);
        auto second = std::make_unique<CMacCertStore>(rc2, "", CERT_STORE_MAC_SYSTEM);
        ASSERT_EQ(rc1, 0);
        ASSERT_EQ(rc2, 0);
        // Two stores of different kinds trigger one Init and one Attach; the API count is 2 while
        // the manager is counted once.
        EXPECT_EQ(KeychainModuleCallsForTest(KeychainModuleStep::Init), 1u);
        EXPECT_EQ(KeychainModuleCallsForTest(KeychainModuleStep::Attach), 1u);
        EXPECT_EQ(CMacCertUtils::GetCLHandleCount(), 2u);
        EXPECT_EQ(CMacCertUtils::GetCSSMCount(), 1u);
        (firstGoesFirst ? first : second).reset();
        // Releasing one store only lowers the API count; the module is detached only when the last
        // user goes.
        EXPECT_EQ(KeychainModuleCallsForTest(KeychainModuleStep::Detach), 0u);
        EXPECT_EQ(CMacCertUtils::GetCLHandleCount(), 1u);
        (firstGoesFirst ? second : first).reset();
        EXPECT_EQ(KeychainModuleCallsForTest(KeychainModuleStep::Detach), 1u);
        EXPECT_EQ(KeychainModuleCallsForTest(KeychainModuleStep::Terminate), 1u);
        EXPECT_EQ(CMacCertUtils::GetCLHandleCount(), 0u);
        EXPECT_EQ(CMacCertUtils::GetCSSMCount(), 0u);
    }
}

TEST_F(CMacCertUtilsTest, FailedStepLeavesCountsAndIsTriedAgain)
{
    struct Case
    {
        KeychainModuleStep step;
        // A switch value of -1234 is handed back unchanged by StartAPI, which the test checks.
        std::uint32_t cssmCountAfter;  // the manager stays started when a later step failed
    };
    for (const Case& c : {Case{KeychainModuleStep::Init, 0}, Case{KeychainModuleStep::Load, 1},
                          Case{KeychainModuleStep::Attach, 1}, Case{KeychainModuleStep::GetSubserviceId, 1}}) {
        SCOPED_TRACE(static_cast<int>(c.step));
        SetKeychainModuleFailureForTest(c.step, -1234);
        EXPECT_EQ(CMacCertUtils::StartAPI(), -1234);
        EXPECT_EQ(CMacCertUtils::GetCLHandleCount(), 0u);
        // Only an Init failure leaves the manager count at 0; a failure in any later step comes
        // after the manager started.
        EXPECT_EQ(CMacCertUtils::GetCSSMCount(), c.cssmCountAfter);
        long rc = 0;
        CMacCertStore store(rc, "", CERT_STORE_MAC);
        // The store constructor turns the same failure into PROVIDER_ERROR.
        EXPECT_EQ(rc, CERTSTORE_ERROR_PROVIDER_ERROR);
        // A value of 0 clears the failure for that step.
        SetKeychainModuleFailureForTest(c.step, 0);
        const unsigned int loadsBefore = KeychainModuleCallsForTest(KeychainModuleStep::Load);
        ASSERT_EQ(CMacCertUtils::StartAPI(), 0);
        // The retry loads the module again, so a failed start leaves nothing cached for later
        // starts.
        EXPECT_EQ(KeychainModuleCallsForTest(KeychainModuleStep::Load), loadsBefore + 1);
        EXPECT_EQ(CMacCertUtils::GetCLHandleCount(), 1u);
        ASSERT_EQ(CMacCertUtils::ShutdownAPI(), 0);
        // A partly started manager is left as the failed start left it; wind it down.
        while (CMacCertUtils::GetCSSMCount() > 0) ASSERT_EQ(CMacCertUtils::shutdownCSSM(), 0);
    }
}

TEST_F(CMacCertUtilsTest, ShutdownWithoutStartNeverGoesBelowZero)
{
    // Shutdowns without a start return nonzero and leave every count at 0.
    EXPECT_NE(CMacCertUtils::ShutdownAPI(), 0);
    EXPECT_NE(CMacCertUtils::ShutdownCrypto(), 0);
    EXPECT_EQ(CMacCertUtils::GetCLHandleCount(), 0u);
    EXPECT_EQ(CMacCertUtils::GetCSPHandleCount(), 0u);
    EXPECT_EQ(CMacCertUtils::GetCSSMCount(), 0u);
    ASSERT_EQ(CMacCertUtils::StartAPI(), 0);
    // A following start gives exactly 1, so the failed shutdowns left no hidden debt in the
    // counts.
    EXPECT_EQ(CMacCertUtils::GetCLHandleCount(), 1u);
}

TEST_F(CMacCertUtilsTest, CryptoAfterApiOnlyCountsTheManager)
{
    ASSERT_EQ(CMacCertUtils::StartAPI(), 0);
    ASSERT_EQ(CMacCertUtils::StartCrypto(), 0);
    EXPECT_EQ(KeychainModuleCallsForTest(KeychainModuleStep::Init), 1u);
    // StartCrypto after StartAPI does not initialize again but counts the manager a second time,
    // giving 2.
    EXPECT_EQ(CMacCertUtils::GetCSSMCount(), 2u);
    EXPECT_EQ(CMacCertUtils::GetCSPHandleCount(), 1u);
    // A failed detach keeps the module and its count.
    SetKeychainModuleFailureForTest(KeychainModuleStep::Detach, -9);
    EXPECT_EQ(CMacCertUtils::ShutdownCrypto(), -9);
    // The count stays at 1, so the next ShutdownCrypto detaches again.
    EXPECT_EQ(CMacCertUtils::GetCSPHandleCount(), 1u);
    SetKeychainModuleFailureForTest(KeychainModuleStep::Detach, 0);
    ASSERT_EQ(CMacCertUtils::ShutdownCrypto(), 0);
    ASSERT_EQ(CMacCertUtils::ShutdownAPI(), 0);
    EXPECT_EQ(CMacCertUtils::GetCSSMCount(), 0u);
    // Terminate runs once, after both shutdowns bring the manager count to 0.
    EXPECT_EQ(KeychainModuleCallsForTest(KeychainModuleStep::Terminate), 1u);
}

}  // namespace
