// Tests of the key-usage rule: the digits and their bits, and every malformed rule.
// Part of tests/CommonCrypt/Certificates.
// ctest label: crypto
#include "Certificates/CVerifyKeyUsage.h"

#include <gtest/gtest.h>

#include "ResultCodes.h"
#include "TestSupport.h"

TEST(CVerifyKeyUsage, RuleDigitsAgainstUsageBits)
{
    constexpr long FAILED = CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED;
    struct Case
    {
        const char* rule;
        unsigned long usage;
        long expected;
    };
    const Case cases[] = {
        {"8,6", 0xA0, 0},
        {"8,6", 0x80, FAILED},
        {"8", 0x80A0, 0},
        {"0", 0x8000, 0},  // decipherOnly is the second octet
        {"0", 0x00FF, FAILED},
        {"1,2,3,4,5,6,7,8", 0xFF, 0},
        {"1,2,3,4,5,6,7,8", 0xFE, FAILED},
        {"8,8", 0x80, 0},
        {"8,", 0x80, FAILED},   // a trailing comma is an empty token
        {",8", 0x80, FAILED},
        {"9", 0xFFFF, FAILED},
        {"86", 0xFFFF, FAILED},
        {"a", 0xFFFF, FAILED},
        {" 8", 0xFFFF, FAILED},
        {"", 0xA0, CERTIFICATE_ERROR_BAD_PARAMETER},
        {"8", 0, CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND},  // before the rule is read
        {"x", 0, CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND},
    };
    vxtest::ScopedLogCapture capture;
    for (const Case& c : cases)
        EXPECT_EQ(CVerifyKeyUsage::Verify(c.rule, c.usage), c.expected) << c.rule << " " << std::hex << c.usage;
    unsigned long mask = 0;
    EXPECT_EQ(CVerifyKeyUsage::parseKU("0,4,8", mask), 0);
    EXPECT_EQ(mask, 0x8088u);
}
