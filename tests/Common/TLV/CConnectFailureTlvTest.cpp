// Tests of CConnectFailureTlv: the golden frame both ways and the unchecked received header.
// Mirrors vpn/Common/TLV/CConnectFailureTlv.cpp.
// ctest label: ipc
#include "TLV/CConnectFailureTlv.h"

#include <gtest/gtest.h>

#include "IpcTestUtil.h"
#include "ResultCodes.h"

TEST(CConnectFailureTlv, GoldenFrameSerialisesAndParsesBack)
{
    long rc = -1;
    CConnectFailureTlv message(rc);
    ASSERT_EQ(rc, 0);
    // Four distinct bytes make any byte-order change visible in the golden frame, which has id 30,
    // second field 3 and attribute 1 as a 32-bit value.
    ASSERT_EQ(message.SetFailureReason(static_cast<CONNECT_FAILURE_REASON>(0x0A0B0C0D)), 0);
    const vxtest::Bytes frame = vxtest::WireFrame({30, 3}, vxtest::WirePayload().u32(1, 0x0A0B0C0D).bytes());
    EXPECT_EQ(vxtest::FrameBytes(message), frame);

    auto received = vxtest::FrameFromBytes(frame);
    // Parsing the golden bytes back yields the same reason value.
    CConnectFailureTlv read(rc, *received);
    ASSERT_EQ(rc, 0);
    CONNECT_FAILURE_REASON reason = CONNECT_FAILURE_REASON_NONE;
    ASSERT_EQ(read.GetFailureReason(reason), 0);
    EXPECT_EQ(reason, 0x0A0B0C0Du);
}

TEST(CConnectFailureTlv, AcceptsAnyHeaderAndKeepsReasonWhenMissing)
{
    auto other = vxtest::FrameFromBytes(vxtest::WireFrame({21, 7}, vxtest::WirePayload().u32(1, 6).bytes()));
    long rc = -1;
    // This constructor does not check the header: a frame with id 21 and second field 7 is
    // accepted, and its reason 6 is read.
    CConnectFailureTlv read(rc, *other);
    ASSERT_EQ(rc, 0);
    CONNECT_FAILURE_REASON reason = CONNECT_FAILURE_REASON_NONE;
    ASSERT_EQ(read.GetFailureReason(reason), 0);
    EXPECT_EQ(reason, 6u);

    auto empty = vxtest::FrameFromBytes(vxtest::WireFrame({30, 3}, {}));
    CConnectFailureTlv none(rc, *empty);
    reason = static_cast<CONNECT_FAILURE_REASON>(9);
    // With no attribute 1, the getter reports TLV_ERROR_NO_ATTRIBUTE and the 9 set beforehand
    // survives.
    EXPECT_EQ(none.GetFailureReason(reason), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(reason, 9u);

    // A reason longer than 4 bytes is not read into the 4-byte value.
    auto tooLong = vxtest::FrameFromBytes(vxtest::WireFrame({30, 3}, vxtest::WirePayload().u64(1, 1).bytes()));
    CConnectFailureTlv longer(rc, *tooLong);
    // The 8-byte attribute yields TLV_ERROR_INSUFFICIENT_BUFFER, and the reason still holds 9.
    EXPECT_EQ(longer.GetFailureReason(reason), TLV_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(reason, 9u);
}
