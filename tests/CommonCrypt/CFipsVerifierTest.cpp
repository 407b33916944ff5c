// Tests of CFipsVerifier: switching on fails cleanly where no FIPS provider is installed (and
// leaves OpenSSL working), the already-on and already-off paths through the test seam, the
// strict flag and the status texts. Part of tests/CommonCrypt.
// ctest label: crypto
// ctest needs: seams
#include "CFipsVerifier.h"

#include <gtest/gtest.h>

#include <string>

#include "CHash.h"
#include "ResultCodes.h"
#include "TestSupport.h"

TEST(CFipsVerifier, SwitchingOnWithoutAProviderFailsCleanly)
{
    CFipsVerifier verifier;
    ASSERT_FALSE(verifier.IsFipsEnabled());
    vxtest::ScopedLogCapture capture;
    EXPECT_EQ(verifier.EnableFips(), FIPSVERIFIER_ERROR_OPENSSL_VERIFICATION_FAILED);
    EXPECT_TRUE(capture.Contains("FIPS_mode_set(1) failed with error "));
    EXPECT_FALSE(verifier.IsFipsEnabled());
    // Digests still work: nothing was switched half-way.
    std::string hex;
    const unsigned char data[] = "abc";
    EXPECT_EQ(CHash::GetHash(CHash::HASH_PROVIDER_OPENSSL, "sha256", data, 3, hex), 0);
    EXPECT_EQ(hex.size(), 64u);
    EXPECT_EQ(verifier.VerifyOSEnvironment(), 0);

    // Switching off while off succeeds, logged as an error.
    capture.logger().Clear();
    EXPECT_EQ(verifier.DisableFips(), 0);
    EXPECT_TRUE(capture.Contains("FIPS mode already disabled"));
}

#ifdef VX_TEST_SEAMS
TEST(CFipsVerifier, AlreadyOnWhenTheQueryReportsIt)
{
    CFipsVerifier verifier;
    CFipsVerifier::SetFipsModeReportedForTest(true);
    vxtest::ScopedLogCapture capture;
    EXPECT_TRUE(verifier.IsFipsEnabled());
    EXPECT_EQ(verifier.EnableFips(), 0);
    EXPECT_EQ(verifier.EnableFips(), 0);
    EXPECT_TRUE(capture.Contains("FIPS mode already enabled"));
    EXPECT_FALSE(capture.Contains("FIPS_mode_set(1) failed"));
    CFipsVerifier::SetFipsModeReportedForTest(false);
    EXPECT_FALSE(verifier.IsFipsEnabled());
}
#endif

TEST(CFipsVerifier, StrictFlagAndStatusTexts)
{
    EXPECT_FALSE(CFipsVerifier::IsStrict());
    CFipsVerifier::SetStrict(true);
    EXPECT_TRUE(CFipsVerifier::IsStrict());
    CFipsVerifier::SetStrict(false);

    struct Case
    {
        long code;
        const char* text;
    };
    const Case cases[] = {
        {FIPSVERIFIER_ERROR_UNSUPPORTED_PLATFORM, "FIPS is not currently supported on this platform."},
        {FIPSVERIFIER_ERROR_REGISTRY_ACCESS, "Unable to verify the necessary registry keys for FIPS."},
        {FIPSVERIFIER_ERROR_BAD_FIPS_MODE_REGISTRY,
         "FIPS compliant algorithms for encryption, hashing, and signing have not been enabled on this system."},
        {FIPSVERIFIER_ERROR_OPENSSL_VERIFICATION_FAILED,
         "The FIPS verification of the OpenSSL libraries have failed. Reinstalling Tovik Solvane might fix this issue."},
        {0, "Failed to verify FIPS mode."},
        {FIPSVERIFIER_ERROR_UNKNOWN, "Failed to verify FIPS mode."},
    };
    for (const Case& c : cases) EXPECT_STREQ(CFipsVerifier::MapStatusToString(c.code), c.text);
}
