// Tests of CServiceFaultTlv. Mirrors vpn/Common/TLV/CServiceFaultTlv.cpp.
// ctest label: ipc
#include "TLV/CServiceFaultTlv.h"

#include <gtest/gtest.h>

#include "IpcTestUtil.h"
#include "ResultCodes.h"

// The fault type is written as a u32 under tag 0 and the status as one byte under tag 1, in frame
// {46, 3}. The parsed copy returns both.
TEST(CServiceFaultTlv, FaultTypeIsAttributeZeroAndStatusOneByte)
{
    long rc = -1;
    CServiceFaultTlv fault(rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(fault.SetType(static_cast<CServiceFaultTlv::TLV_FAULT_TYPE>(2)), 0);
    ASSERT_EQ(fault.SetStatus(true), 0);
    const vxtest::Bytes frame = vxtest::WireFrame({46, 3}, vxtest::WirePayload().u32(0, 2).u8(1, 1).bytes());
    EXPECT_EQ(vxtest::FrameBytes(fault), frame);

    auto received = vxtest::FrameFromBytes(frame);
    CServiceFaultTlv read(rc, *received);
    ASSERT_EQ(rc, 0);
    CServiceFaultTlv::TLV_FAULT_TYPE type{};
    bool status = false;
    ASSERT_EQ(read.GetType(type), 0);
    ASSERT_EQ(read.GetStatus(status), 0);
    EXPECT_EQ(type, 2u);
    EXPECT_TRUE(status);

    // Id 45 instead of 46 is refused.
    auto wrong = vxtest::FrameFromBytes(vxtest::WireFrame({45, 3}, {}));
    CServiceFaultTlv refused(rc, *wrong);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
}
