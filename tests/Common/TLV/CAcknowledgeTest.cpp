// Tests of CAcknowledge: the id set and the received-message checks.
// Mirrors vpn/Common/TLV/CAcknowledge.cpp.
// ctest label: ipc
#include "TLV/CAcknowledge.h"

#include <gtest/gtest.h>

#include "IpcTestUtil.h"
#include "ResultCodes.h"

TEST(CAcknowledge, OnlyTheFourAcknowledgementIds)
{
    // Sweeps ids 0 to 63. Both the static validator and the sending constructor accept only 3, 9,
    // 12 and 18, and each rejection reports TLV_ERROR_BAD_PARAMETER.
    for (unsigned id = 0; id < 64; ++id) {
        const bool valid = id == 3 || id == 9 || id == 12 || id == 18;
        EXPECT_EQ(CAcknowledge::validateMessageId(static_cast<IPC_MESSAGE_ID>(id)), valid ? 0 : TLV_ERROR_BAD_PARAMETER)
            << id;
        long rc = -1;
        CAcknowledge ack(rc, static_cast<IPC_MESSAGE_ID>(id), CIpcResponseInfo(~0ULL, 1, 0));
        EXPECT_EQ(rc, valid ? 0 : TLV_ERROR_BAD_PARAMETER) << id;
    }
}

TEST(CAcknowledge, ReceivedAcknowledgementMustBeTheExpectedOne)
{
    // The frame has id 12 and carries attribute 1 as the 32-bit value 17.
    const vxtest::Bytes frame = vxtest::WireFrame({12, 0}, vxtest::WirePayload().u32(1, 17).bytes());
    auto received = vxtest::FrameFromBytes(frame);
    long rc = -1;
    // The received constructor compares the frame id with the expected one: id 12 is accepted for
    // ACK_DEPOT_INCAPABLE and refused for ACK_AGENT_PRETUNNEL_RESULT.
    CAcknowledge wrong(rc, *received, IPC_MESSAGE_ID::ACK_AGENT_PRETUNNEL_RESULT);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
    CAcknowledge right(rc, *received, IPC_MESSAGE_ID::ACK_DEPOT_INCAPABLE);
    ASSERT_EQ(rc, 0);
    int refusedId = 0;
    ASSERT_EQ(right.getAckValue(refusedId), 0);
    EXPECT_EQ(refusedId, 17);
    unsigned int systemError = 4;
    // With no system-error attribute, the getter reports TLV_ERROR_NO_ATTRIBUTE and leaves the
    // caller's 4 untouched.
    EXPECT_EQ(right.getSystemErrorValue(systemError), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(systemError, 4u);

    // Id 12 with the second header field set to 1 is refused, even though the id matches.
    auto badType = vxtest::FrameFromBytes(vxtest::WireFrame({12, 1}, {}));
    CAcknowledge typed(rc, *badType, IPC_MESSAGE_ID::ACK_DEPOT_INCAPABLE);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
    // Id 15 lies outside the four-id set, and a STATE expectation does not make it acceptable.
    auto notAck = vxtest::FrameFromBytes(vxtest::WireFrame({15, 0}, {}));
    CAcknowledge state(rc, *notAck, IPC_MESSAGE_ID::STATE);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
}
