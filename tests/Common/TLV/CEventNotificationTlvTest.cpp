// Tests of CEventNotificationTlv: the golden frame both ways and the missing-value reads.
// Mirrors vpn/Common/TLV/CEventNotificationTlv.cpp.
// ctest label: ipc
#include "TLV/CEventNotificationTlv.h"

#include <gtest/gtest.h>

#include "IpcTestUtil.h"
#include "ResultCodes.h"

// Round-trips CEventNotificationTlv through a golden frame of id 45 and type 10, with the event
// code and restart reason as basic attributes 1 and 2. It then checks that a frame without them
// reads both values as zero with a missing-attribute code, and that type 3 is refused.
TEST(CEventNotificationTlv, GoldenFrameSerialisesAndParsesBack)
{
    long rc = -1;
    CEventNotificationTlv message(rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(message.SetEventCode(CEventNotificationTlv::EVENT_CODE_LOCAL_POLICY_CHANGED), 0);
    ASSERT_EQ(message.SetSystemRestartReason(static_cast<CEventNotificationTlv::SYSTEM_RESTART_REASON>(0x1234)), 0);
    // LOCAL_POLICY_CHANGED travels as the basic value 1; the cast reason 0x1234 travels unchanged.
    const vxtest::Bytes frame = vxtest::WireFrame({45, 10}, vxtest::WirePayload().basic(1, 1).basic(2, 0x1234).bytes());
    EXPECT_EQ(vxtest::FrameBytes(message), frame);

    auto received = vxtest::FrameFromBytes(frame);
    CEventNotificationTlv read(rc, *received);
    ASSERT_EQ(rc, 0);
    CEventNotificationTlv::EVENT_CODE code{};
    ASSERT_EQ(read.GetEventCode(code), 0);
    EXPECT_EQ(code, CEventNotificationTlv::EVENT_CODE_LOCAL_POLICY_CHANGED);
    CEventNotificationTlv::SYSTEM_RESTART_REASON reason{};
    ASSERT_EQ(read.GetSystemRestartReason(reason), 0);
    EXPECT_EQ(reason, 0x1234);
}

TEST(CEventNotificationTlv, MissingValuesReadAsZero)
{
    auto frame = vxtest::FrameFromBytes(vxtest::WireFrame({45, 10}, {}));
    long rc = -1;
    CEventNotificationTlv read(rc, *frame);
    ASSERT_EQ(rc, 0);
    // Start values are nonzero so the zeros show each failed read wrote its output.
    auto code = CEventNotificationTlv::EVENT_CODE_PROFILES_CHANGED;
    EXPECT_EQ(read.GetEventCode(code), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(code, 0);
    auto reason = static_cast<CEventNotificationTlv::SYSTEM_RESTART_REASON>(3);
    EXPECT_EQ(read.GetSystemRestartReason(reason), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(reason, 0);

    // Type 3 under id 45 is refused.
    auto wrong = vxtest::FrameFromBytes(vxtest::WireFrame({45, 3}, {}));
    CEventNotificationTlv refused(rc, *wrong);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
}
