// Tests of CApiCommandTlv: the host-selection exchange through golden frames and the id checks.
// Mirrors vpn/Common/TLV/CApiCommandTlv.cpp.
// ctest label: ipc
#include "TLV/CApiCommandTlv.h"

#include <gtest/gtest.h>

#include "IpcTestUtil.h"
#include "ResultCodes.h"

TEST(CApiCommandTlv, HostSelectionRequestAndAnswer)
{
    // The request has id 22 and no payload; the reply below differs only in the third header field
    // (true) and in text attribute 1.
    const vxtest::Bytes request = vxtest::WireFrame({22, 12, false, 0x51, 3, 0}, {});
    auto received = vxtest::FrameFromBytes(request);
    long rc = -1;
    CApiCommandTlv asked(rc, *received, IPC_MESSAGE_ID::API_CMD_HOST_SELECTION);
    ASSERT_EQ(rc, 0);
    std::string text = "stale";
    // A missing text attribute empties the output string as well as reporting
    // TLV_ERROR_NO_ATTRIBUTE.
    EXPECT_EQ(asked.GetStringParam(text), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(text, "");

    // The answer is built from the request's response info, so the golden reply repeats the
    // request's header values.
    CApiCommandTlv answer(rc, IPC_MESSAGE_ID::API_CMD_HOST_SELECTION, static_cast<const CIpcResponseInfo&>(asked));
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(answer.SetStringParam("vpn-eu.example.com"), 0);
    const vxtest::Bytes reply =
        vxtest::WireFrame({22, 12, true, 0x51, 3, 0}, vxtest::WirePayload().text(1, "vpn-eu.example.com").bytes());
    EXPECT_EQ(vxtest::FrameBytes(answer), reply);
    auto replied = vxtest::FrameFromBytes(reply);
    // Parsing the reply bytes as the same command reads the host name back.
    CApiCommandTlv agent(rc, *replied, IPC_MESSAGE_ID::API_CMD_HOST_SELECTION);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(agent.GetStringParam(text), 0);
    EXPECT_EQ(text, "vpn-eu.example.com");
}

TEST(CApiCommandTlv, IdChecks)
{
    struct Case
    {
        unsigned int id;
        long result;
    };
    // Ids 20, 22 and 34 are accepted; 21 and 7 are refused by both the plain constructor and the
    // incoming-request constructor.
    const Case built[] = {{20, 0}, {22, 0}, {34, 0}, {21, TLV_ERROR_BAD_PARAMETER}, {7, TLV_ERROR_BAD_PARAMETER}};
    for (const Case& c : built) {
        long rc = -1;
        CApiCommandTlv command(rc, static_cast<IPC_MESSAGE_ID>(c.id));
        EXPECT_EQ(rc, c.result) << c.id;
        CApiCommandTlv request(rc, static_cast<IPC_MESSAGE_ID>(c.id), IIpcResponseCB::AsIncomingMessage());
        EXPECT_EQ(rc, c.result) << c.id;
    }
    long rc = -1;
    auto warning = vxtest::FrameFromBytes(
        vxtest::WireFrame({34, 12}, vxtest::WirePayload().text(1, "A1B2C3").bytes()));
    // A frame with id 34 passes only when API_CMD_WARN_CERT_EXPIRY is expected, so the received id
    // must match the expected one.
    CApiCommandTlv mismatched(rc, *warning, IPC_MESSAGE_ID::API_CMD_HOST_SELECTION);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
    CApiCommandTlv matched(rc, *warning, IPC_MESSAGE_ID::API_CMD_WARN_CERT_EXPIRY);
    EXPECT_EQ(rc, 0);
    // Id 20 with the second header field 7 is refused even for API_CMD_INITIATE_CONNECT, while
    // frames with 12 there pass.
    auto wrongType = vxtest::FrameFromBytes(vxtest::WireFrame({20, 7}, {}));
    CApiCommandTlv refused(rc, *wrongType, IPC_MESSAGE_ID::API_CMD_INITIATE_CONNECT);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
}
