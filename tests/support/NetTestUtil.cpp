// Helpers of the address and interface tests.
// Part of tests/support.
#include "NetTestUtil.h"

#include <gtest/gtest.h>

namespace vxtest {

CIPAddr Addr(const char* text)
{
    long rc = -1;
    CIPAddr address(rc, text);
    EXPECT_EQ(rc, 0) << text;
    return address;
}

std::string AddrTexts(const std::vector<CIPAddr>& list)
{
    std::string result;
    for (CIPAddr address : list) result += std::string(result.empty() ? "" : " ") + address.getIPAddrStr();
    return result;
}

}  // namespace vxtest
