// Tests of CMessageTypeBitmapTlv: the negotiation request's layout and its three forms.
// Mirrors vpn/Common/TLV/CMessageTypeBitmapTlv.cpp.
// ctest label: ipc
#include "TLV/CMessageTypeBitmapTlv.h"

#include <gtest/gtest.h>

#include "IpcTestUtil.h"
#include "ResultCodes.h"

using vxtest::Bytes;

// Each setter adds one attribute in call order. The constructor's number goes under tag 1 as a
// u32, the name under tag 2 as text, the PID under tag 4 as a u32 and the mode under tag 5 as a
// u32. No request here writes tag 3.
TEST(CMessageTypeBitmapTlv, RequestHoldsBitmapNamePidAndModeIn36Bytes)
{
    long rc = -1;
    CMessageTypeBitmapTlv request(rc, 0x1234u);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(request.SetApplicationName("example"), 0);
    ASSERT_EQ(request.SetPID(4321), 0);
    ASSERT_EQ(request.SetAppOperatingMode(6u), 0);
    const Bytes expected = vxtest::WirePayload().u32(1, 0x1234).text(2, "example").u32(4, 4321).u32(5, 6).bytes();
    EXPECT_EQ(vxtest::PayloadBytes(request), expected);
    // The size check fixes the whole layout, so any added or widened attribute shows up here.
    EXPECT_EQ(expected.size(), 36u);
    // Frame bytes 24 and 25 are fixed at 5 and 0. The value 5 is also the second header value of
    // the answer read in the next test.
    EXPECT_EQ(vxtest::FrameBytes(request)[24], 5);
    EXPECT_EQ(vxtest::FrameBytes(request)[25], 0);
}

// Only the sum of the values under tags 6 and 7 is checked (2 + 3 = 5), so this test does not
// settle which getter reads which tag.
TEST(CMessageTypeBitmapTlv, ReadsTheDepotAnswer)
{
    const Bytes frame = vxtest::WireFrame({0, 5}, vxtest::WirePayload().u32(1, 0xF0).basic(3, 1).u32(6, 2).u32(7, 3).bytes());
    auto received = vxtest::FrameFromBytes(frame);
    long rc = -1;
    CMessageTypeBitmapTlv answer(rc, *received);
    ASSERT_EQ(rc, 0);
    unsigned int bitmap = 0, policy = 0, count = 0;
    bool notification = false;
    EXPECT_EQ(answer.GetMessageTypeBitmap(bitmap), 0);
    EXPECT_EQ(bitmap, 0xF0u);
    EXPECT_EQ(answer.GetNotificationFlag(notification), 0);
    EXPECT_TRUE(notification);
    EXPECT_EQ(answer.GetActiveClientPolicy(policy), 0);
    EXPECT_EQ(answer.GetNumSameAppRegistration(count), 0);
    EXPECT_EQ(policy + count, 5u);
    std::string name = "x";
    // A missing name is reported, and the output is cleared to empty rather than left as "x".
    EXPECT_EQ(answer.GetApplicationName(name), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(name, "");
    std::string token;
    EXPECT_EQ(answer.GetToken(token), TLV_ERROR_NO_ATTRIBUTE);
}

TEST(CMessageTypeBitmapTlv, RefusesNullTextsAndForeignFrames)
{
    long rc = -1;
    CMessageTypeBitmapTlv request(rc, 1u);
    EXPECT_EQ(request.SetApplicationName(static_cast<const char*>(nullptr)), TLV_ERROR_BAD_PARAMETER);
    EXPECT_EQ(request.SetToken(static_cast<const char*>(nullptr)), TLV_ERROR_BAD_PARAMETER);
    // A 65535-character token exceeds the value limit.
    EXPECT_EQ(request.SetToken(std::string(65535, 't')), TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
    bool notification = true;
    // A missing flag resets the output to false.
    EXPECT_EQ(request.GetNotificationFlag(notification), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_FALSE(notification);

    // Each header differs from the accepted {0, 5} in one value only. A refused frame also yields
    // no attributes afterwards.
    for (const vxtest::WireHeader header : {vxtest::WireHeader{0, 4}, vxtest::WireHeader{13, 5}}) {
        auto received = vxtest::FrameFromBytes(vxtest::WireFrame(header, vxtest::WirePayload().u32(1, 1).bytes()));
        CMessageTypeBitmapTlv wrong(rc, *received);
        EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
        unsigned int bitmap = 9;
        EXPECT_EQ(wrong.GetMessageTypeBitmap(bitmap), TLV_ERROR_NO_ATTRIBUTE) << "a refused frame keeps nothing";
    }
}
