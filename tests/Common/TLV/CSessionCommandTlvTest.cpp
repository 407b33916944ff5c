// Tests of CSessionCommandTlv: the two commands, their frames and the id checks.
// Mirrors vpn/Common/TLV/CSessionCommandTlv.cpp.
// ctest label: ipc
#include "TLV/CSessionCommandTlv.h"

#include <gtest/gtest.h>

#include "IpcTestUtil.h"
#include "ResultCodes.h"

TEST(CSessionCommandTlv, BuildsOnlyTheTwoCommands)
{
    struct Case
    {
        unsigned int id;
        long expected;
    };
    // Only ids 10 and 11 build a command, and their neighbours 9 and 12 are refused.
    const Case cases[] = {{10, 0}, {11, 0}, {12, TLV_ERROR_BAD_PARAMETER}, {9, TLV_ERROR_BAD_PARAMETER}};
    for (const Case& c : cases) {
        long rc = -1;
        CSessionCommandTlv command(rc, static_cast<IPC_MESSAGE_ID>(c.id));
        EXPECT_EQ(rc, c.expected) << c.id;
        if (rc == 0) {
            // A built command is a frame with second header value 6 and no payload. It parses back
            // when the same id is expected.
            const vxtest::Bytes frame = vxtest::WireFrame({static_cast<std::uint8_t>(c.id), 6}, {});
            EXPECT_EQ(vxtest::FrameBytes(command), frame);
            auto received = vxtest::FrameFromBytes(frame);
            CSessionCommandTlv read(rc, *received, static_cast<IPC_MESSAGE_ID>(c.id));
            EXPECT_EQ(rc, 0);
        }
    }
}

TEST(CSessionCommandTlv, ReceivedCommandMustMatch)
{
    struct Case
    {
        std::uint8_t id;
        std::uint8_t type;
        IPC_MESSAGE_ID expected;
        long result;
    };
    // A received command needs its id to equal the expected id and its second header value to be
    // 6. Id 12, refused as a built command above, is refused here too.
    const Case cases[] = {
        {11, 6, IPC_MESSAGE_ID::CMD_DISCONNECT, 0},
        {11, 6, IPC_MESSAGE_ID::CMD_RESETSTATS, TLV_ERROR_BAD_PARAMETER},
        {11, 7, IPC_MESSAGE_ID::CMD_DISCONNECT, TLV_ERROR_BAD_PARAMETER},
        {12, 6, IPC_MESSAGE_ID::ACK_DEPOT_INCAPABLE, TLV_ERROR_BAD_PARAMETER},
    };
    for (const Case& c : cases) {
        auto frame = vxtest::FrameFromBytes(vxtest::WireFrame({c.id, c.type}, {}));
        long rc = -1;
        CSessionCommandTlv command(rc, *frame, c.expected);
        EXPECT_EQ(rc, c.result) << int(c.id) << "/" << int(c.type);
    }
    // validateMessageId is callable without an object, and it refuses STATE.
    EXPECT_EQ(CSessionCommandTlv::validateMessageId(IPC_MESSAGE_ID::STATE), TLV_ERROR_BAD_PARAMETER);
}
