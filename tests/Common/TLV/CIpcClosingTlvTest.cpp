// Tests of CIpcClosingTlv. Mirrors vpn/Common/TLV/CIpcClosingTlv.cpp.
// ctest label: ipc
#include "TLV/CIpcClosingTlv.h"

#include <gtest/gtest.h>

#include "IpcTestUtil.h"
#include "ResultCodes.h"

// Checks that CIpcClosingTlv without attributes frames to the bare header of id 13 and type 5 and
// reads no exit status. It also checks that a negative status round-trips and that type 4 under id
// 13 is refused.
TEST(CIpcClosingTlv, ClosingWithoutAttributesAndItsExitStatus)
{
    long rc = -1;
    CIpcClosingTlv closing(rc);
    ASSERT_EQ(rc, 0);
    const vxtest::Bytes bare = vxtest::FrameBytes(closing);
    EXPECT_EQ(bare, vxtest::WireFrame({13, 5}, {}));
    int status = 5;
    EXPECT_EQ(closing.GetExitStatus(status), TLV_ERROR_NO_ATTRIBUTE);
    ASSERT_EQ(closing.SetExitStatus(-2), 0);
    auto received = vxtest::FrameFromBytes(vxtest::FrameBytes(closing));
    CIpcClosingTlv read(rc, *received);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(read.GetExitStatus(status), 0);
    EXPECT_EQ(status, -2);
    auto wrong = vxtest::FrameFromBytes(vxtest::WireFrame({13, 4}, {}));
    CIpcClosingTlv refused(rc, *wrong);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
}
