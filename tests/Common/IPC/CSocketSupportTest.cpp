// Tests of the name-resolution helpers of the socket support, on loopback names only.
// ctest label: net
#include "IPC/CSocketSupport.h"

#include <gtest/gtest.h>

#include "ResultCodes.h"
#include "TestSupport.h"
#include "Utility/CIPAddr.h"

TEST(CSocketSupport, ResolvesLiteralsAndLocalhostPerFamily)
{
    CIPAddr out;
    ASSERT_EQ(CSocketSupportBase::getHostIPAddrByName("127.0.0.1", out, false), 0);
    EXPECT_STREQ(out.getIPAddrStr(), "127.0.0.1");
    ASSERT_EQ(CSocketSupportBase::getHostIPAddrByName("localhost", out, false), 0);
    EXPECT_TRUE(out.IsLoopbackAddress());
    EXPECT_FALSE(out.isIPv6());
    if (CSocketSupport::ipv6Enabled() == 0) {
        ASSERT_EQ(CSocketSupportBase::getHostIPAddrByName("::1", out, true), 0);
        EXPECT_TRUE(out.isIPv6());
    }

    vxtest::ScopedLogCapture capture;
    CIPAddr untouched;
    ASSERT_EQ(untouched.setIPAddress("192.0.2.44"), 0);
    EXPECT_EQ(CSocketSupportBase::getHostIPAddrByName("", untouched, false), SOCKETSUPPORT_ERROR_BAD_PARAMETER);
    EXPECT_EQ(CSocketSupportBase::getHostIPAddrByName(nullptr, untouched, false), SOCKETSUPPORT_ERROR_BAD_PARAMETER);
    EXPECT_EQ(CSocketSupportBase::getHostIPAddrByName("::1", untouched, false), SOCKETSUPPORT_ERROR_GETADDRINFO);
    EXPECT_EQ(CSocketSupportBase::getHostIPAddrByName("no..such-host.invalid", untouched, false),
              SOCKETSUPPORT_ERROR_GETADDRINFO);
    EXPECT_STREQ(untouched.getIPAddrStr(), "192.0.2.44");
    EXPECT_TRUE(capture.Contains("::getaddrinfo"));
}

// Loopback only: any other address would ask the DNS, which a test must not depend on.
TEST(CSocketSupport, ReverseLookupNeverAcceptsANumericAnswer)
{
    long rc = 0;
    CIPAddr loopback(rc, "127.0.0.1");
    std::string name = "kept";
    vxtest::ScopedLogCapture capture;
    const long result = CSocketSupportBase::getHostName(loopback, 443, name);
    if (result == 0) {
        EXPECT_FALSE(name.empty());
        EXPECT_NE(name, "127.0.0.1");
    } else {
        EXPECT_EQ(result, SOCKETSUPPORT_ERROR_GETNAMEINFO);
        EXPECT_EQ(name, "kept");
        EXPECT_TRUE(capture.Contains("::getnameinfo"));
    }
}
