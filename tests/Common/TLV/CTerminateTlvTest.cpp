// Tests of CTerminateTlv. Mirrors vpn/Common/TLV/CTerminateTlv.cpp.
// ctest label: ipc
#include "TLV/CTerminateTlv.h"

#include <gtest/gtest.h>

#include <string>

#include "IpcTestUtil.h"
#include "ResultCodes.h"

TEST(CTerminateTlv, ReasonNames)
{
    const char* names[] = {"UNKNOWN",         "SYSTEM_SHUTDOWN",    "SERVICE_FAILURE",
                           "SERVICE_STOPPED", "USER_LOGOFF",        "SOFTWARE_UPDATE",
                           "SOFTWARE_UNINSTALL", "SBL_BYPASS",      "USER_TUNNEL_STARTED"};
    // Reasons 0 to 8 map to the names in this order.
    for (unsigned i = 0; i < 9; ++i)
        EXPECT_EQ(std::string(CTerminateTlv::GetReasonCodeText(static_cast<CTerminateTlv::REASON_CODE>(i))), names[i]);
    // A value past the last reason gets the fallback text.
    EXPECT_EQ(std::string(CTerminateTlv::GetReasonCodeText(static_cast<CTerminateTlv::REASON_CODE>(9))), "UNLISTED");
}

TEST(CTerminateTlv, ReadsReasonAndDelayFromTheAgent)
{
    const vxtest::Bytes frame =
        vxtest::WireFrame({8, 3}, vxtest::WirePayload().basic(1, 7).u64(2, 30000).bytes());
    auto received = vxtest::FrameFromBytes(frame);
    long rc = -1;
    CTerminateTlv notice(rc, *received);
    ASSERT_EQ(rc, 0);
    CTerminateTlv::REASON_CODE reason = CTerminateTlv::UNKNOWN;
    ASSERT_EQ(notice.GetReasonCode(reason), 0);
    EXPECT_EQ(reason, CTerminateTlv::SBL_BYPASS);
    unsigned long delay = 0;
    ASSERT_EQ(notice.GetDelayLimit(delay), 0);
    EXPECT_EQ(delay, 30000u);

    CTerminateTlv empty(rc);
    reason = CTerminateTlv::USER_LOGOFF;
    // A missing reason leaves the caller's preset value unchanged.
    EXPECT_EQ(empty.GetReasonCode(reason), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(reason, CTerminateTlv::USER_LOGOFF);
    ASSERT_EQ(empty.SetReasonCode(CTerminateTlv::SBL_BYPASS), 0);
    ASSERT_EQ(empty.SetDelayLimit(30000), 0);
    // Setting the same reason and delay on an empty message must rebuild the golden frame byte for
    // byte.
    EXPECT_EQ(vxtest::FrameBytes(empty), frame);
}
