// Tests of the extended-key-usage rule: names and OIDs, all-of against one-of, unknown names
// and empty tokens. Part of tests/CommonCrypt/Certificates.
// ctest label: crypto
#include "Certificates/CVerifyExtKeyUsage.h"

#include <gtest/gtest.h>

#include "ResultCodes.h"
#include "TestSupport.h"

namespace {

const char* const SERVER = "1.3.6.1.5.5.7.3.1";
const char* const CLIENT = "1.3.6.1.5.5.7.3.2";
const char* const IKE = "1.3.6.1.5.5.8.2.2";

}  // namespace

TEST(CVerifyExtKeyUsage, AllOfAndOneOf)
{
    constexpr long FAILED = CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED;
    struct Case
    {
        const char* rule;
        std::list<std::string> usages;
        long allOf;
        long oneOf;
    };
    const Case cases[] = {
        {"serverAuth", {SERVER}, 0, 0},
        {"serverAuth,clientAuth", {SERVER}, FAILED, 0},
        {"serverAuth,clientAuth", {CLIENT, SERVER}, 0, 0},
        {"serverAuth,ikeIntermediate", {IKE}, FAILED, 0},
        {"1.3.6.1.5.5.8.2.2", {IKE}, 0, 0},       // a dotted text as it stands
        {"1.2.3", {SERVER}, FAILED, FAILED},
        // Names are exact: an unknown one stands for nothing.
        {"ServerAuth", {SERVER}, 0, FAILED},
        {"ServerAuth,bogus", {CLIENT}, 0, FAILED},
        {",serverAuth,,", {SERVER}, 0, 0},      // empty tokens are skipped
        {"codeSign,emailProtect,ipsecEndSystem,ipsecTunnel,ipsecUser,timeStamp,OCSPSign,dvcs",
         {"1.3.6.1.5.5.7.3.3", "1.3.6.1.5.5.7.3.4", "1.3.6.1.5.5.7.3.5", "1.3.6.1.5.5.7.3.6", "1.3.6.1.5.5.7.3.7",
          "1.3.6.1.5.5.7.3.8", "1.3.6.1.5.5.7.3.9", "1.3.6.1.5.5.7.3.10"},
         0, 0},
        {"serverAuth", {""}, FAILED, FAILED},  // empty certificate entries match nothing
        {"serverAuth", {}, CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND, CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND},
        {"", {SERVER}, CERTIFICATE_ERROR_BAD_PARAMETER, CERTIFICATE_ERROR_BAD_PARAMETER},
    };
    vxtest::ScopedLogCapture capture;
    for (const Case& c : cases) {
        EXPECT_EQ(CVerifyExtKeyUsage::Verify(c.rule, c.usages), c.allOf) << c.rule;
        EXPECT_EQ(CVerifyExtKeyUsage::VerifyMatchOne(c.rule, c.usages), c.oneOf) << c.rule;
    }
    EXPECT_TRUE(capture.Contains("Unable to find any of the following extended key usages in the certificate: 1.2.3"));
}
