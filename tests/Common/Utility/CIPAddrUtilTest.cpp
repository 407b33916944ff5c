// Tests of CIPAddrUtil: random addresses within their ranges, masks, and the random helper.
// Mirrors vpn/Common/Utility/CIPAddrUtil.cpp.
// ctest label: net
#include "Utility/CIPAddrUtil.h"

#include <gtest/gtest.h>

#include "ResultCodes.h"
#include "TestSupport.h"

TEST(CIPAddrUtil, RandomAddressesKeepThePrefixAndStayInRange)
{
    CIPAddr net;
    ASSERT_EQ(net.setIPAddress("10.0.0.0"), 0);
    for (int i = 0; i < 50; ++i) {
        CIPAddr out;
        ASSERT_EQ(CIPAddrUtil::GenerateRandomAddress(net, 8, out), 0);
        const unsigned char* b = out.getAddressBytes();
        EXPECT_EQ(b[0], 10);
        for (int j = 1; j < 4; ++j) {
            EXPECT_GE(b[j], 31);
            EXPECT_LE(b[j], 223);
        }
    }
    CIPAddr net6;
    ASSERT_EQ(net6.setIPAddress("fd00:1234::"), 0);
    CIPAddr out6;
    ASSERT_EQ(CIPAddrUtil::GenerateRandomAddress(net6, 32, out6), 0);
    const unsigned char* b = out6.getAddressBytes();
    EXPECT_EQ(b[0], 0xFD);
    EXPECT_EQ(b[3], 0x34);
    for (int group = 2; group < 8; ++group) {
        const unsigned int value = static_cast<unsigned int>(b[2 * group]) << 8 | b[2 * group + 1];
        EXPECT_GE(value, 0x1FFFu);
        EXPECT_LE(value, 0xDFFFu);
    }
    vxtest::ScopedLogCapture capture;
    CIPAddr out;
    EXPECT_EQ(CIPAddrUtil::GenerateRandomAddress(net6, 20, out), IPADDR_ERROR_BAD_PARAMETER);
    EXPECT_EQ(CIPAddrUtil::GenerateRandomAddress(net, 12, out), IPADDR_ERROR_BAD_PARAMETER);
    EXPECT_EQ(CIPAddrUtil::GenerateRandomAddress(net, 40, out), IPADDR_ERROR_INVALID_IP_ADDRESS);
    EXPECT_EQ(CIPAddrUtil::GenerateRandomAddress(net6, 144, out), IPADDR_ERROR_INVALID_IP_ADDRESS);
}

TEST(CIPAddrUtil, MasksAndRandomRange)
{
    CIPAddr mask;
    ASSERT_EQ(CIPAddrUtil::ConvertPrefixLengthToMask(ADDR_FAMILY_ANY, 20, mask), 0);
    EXPECT_STREQ(mask.getIPAddrStr(), "255.255.240.0");
    ASSERT_EQ(CIPAddrUtil::ConvertPrefixLengthToMask(ADDR_FAMILY_IPV6, 20, mask), 0);
    EXPECT_STREQ(mask.getIPAddrStr(), "FFFF:F000:0:0:0:0:0:0");
    unsigned short value = 7;
    EXPECT_EQ(CIPAddrUtil::randGenerate(5, 5, value), IPADDR_ERROR_BAD_PARAMETER);
    EXPECT_EQ(value, 0);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(CIPAddrUtil::randGenerate(10, 13, value), 0);
        EXPECT_GE(value, 10);
        EXPECT_LT(value, 13);
    }
}
