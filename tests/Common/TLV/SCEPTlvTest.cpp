// Tests of SCEPTlv: the golden SCEP frames both ways, the byte and enumeration readers and the
// id checks. Mirrors vpn/Common/TLV/SCEPTlv.cpp.
// ctest label: ipc
#include "TLV/SCEPTlv.h"

#include <gtest/gtest.h>

#include "IpcTestUtil.h"
#include "ResultCodes.h"
#include "TestSupport.h"

using vxtest::Bytes;

namespace {

// Opaque bytes that are only compared after a round trip.
const Bytes DIST_NAME = {0x30, 0x0B, 0x31, 0x09, 0x30, 0x07, 0x06, 0x03, 0x55, 0x04, 0x03};
const Bytes P12 = {0x30, 0x82, 0x01, 0x00, 0xAA, 0xBB};

}  // namespace

TEST(SCEPTlv, ImportRequestAndAnswerGoldenFrames)
{
    // The request header carries flag false. The answer built from it repeats the other header
    // values and sets the flag.
    const Bytes request = vxtest::WireFrame({27, 12, false, 0x99, 5, 1}, vxtest::WirePayload()
                                                                              .basic(1, 3)
                                                                              .text(4, "Corp VPN")
                                                                              .text(5, "vpn.example.com")
                                                                              .data(7, DIST_NAME)
                                                                              .text(8, "challenge")
                                                                              .data(9, P12)
                                                                              .text(10, "p12cookie")
                                                                              .u32(13, 0xFFFFFFFF)
                                                                              .bytes());
    auto received = vxtest::FrameFromBytes(request);
    long rc = -1;
    // The expected id is passed with the frame, and the header must match it.
    SCEPTlv asked(rc, *received, IPC_MESSAGE_ID::SCEP);
    ASSERT_EQ(rc, 0);
    SCEP_TLV_TYPE type{};
    ASSERT_EQ(asked.GetMessageType(type), 0);
    EXPECT_EQ(type, SCEP_TLV_TYPE_IMPORT_CERT);
    std::string text;
    ASSERT_EQ(asked.GetSGHost(text), 0);
    EXPECT_EQ(text, "vpn.example.com");
    ASSERT_EQ(asked.GetCAPass(text), 0);
    EXPECT_EQ(text, "challenge");
    Bytes bytes;
    ASSERT_EQ(asked.GetDistName(bytes), 0);
    EXPECT_EQ(bytes, DIST_NAME);
    ASSERT_EQ(asked.GetP12Data(bytes), 0);
    EXPECT_EQ(bytes, P12);
    // The 32-bit attribute 13 holds 0xFFFFFFFF, which reads back as -1 through the signed reader.
    std::int32_t access = 0;
    ASSERT_EQ(asked.GetCertAccessControl(access), 0);
    EXPECT_EQ(access, -1);

    // Built from the request's response info, which supplies the matching reply header.
    SCEPTlv answer(rc, IPC_MESSAGE_ID::SCEP, static_cast<const CIpcResponseInfo&>(asked));
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(answer.SetMessageType(SCEP_TLV_TYPE_IMPORT_CERT), 0);
    // A status of -2 is written as a 64-bit value and reads back as -2 on the agent side.
    ASSERT_EQ(answer.SetMessageStatus(-2), 0);
    ASSERT_EQ(answer.SetCertThumbprint("A1B2"), 0);
    ASSERT_EQ(answer.SetCertExpiry(1767225600), 0);
    const Bytes reply = vxtest::WireFrame(
        {27, 12, true, 0x99, 5, 1},
        vxtest::WirePayload().basic(1, 3).u64(2, static_cast<std::uint64_t>(-2)).text(11, "A1B2").u64(12, 1767225600).bytes());
    EXPECT_EQ(vxtest::FrameBytes(answer), reply);
    auto replied = vxtest::FrameFromBytes(reply);
    SCEPTlv agent(rc, *replied, IPC_MESSAGE_ID::SCEP);
    ASSERT_EQ(rc, 0);
    std::int64_t status = 0;
    ASSERT_EQ(agent.GetMessageStatus(status), 0);
    EXPECT_EQ(status, -2);
    std::int64_t expiry = 0;
    ASSERT_EQ(agent.GetCertExpiry(expiry), 0);
    EXPECT_EQ(expiry, 1767225600);
}

TEST(SCEPTlv, EnumerationReadersLogAndKeepTheOutput)
{
    auto frame = vxtest::FrameFromBytes(vxtest::WireFrame({27, 12}, vxtest::WirePayload().basic(6, 4).bytes()));
    long rc = -1;
    SCEPTlv message(rc, *frame, IPC_MESSAGE_ID::SCEP);
    ASSERT_EQ(rc, 0);
    SCEP_NOTIFICATION_TYPE notification{};
    ASSERT_EQ(message.GetNotificationID(notification), 0);
    EXPECT_EQ(notification, 4);
    vxtest::ScopedLogCapture log;
    // The preset value shows that a missing attribute leaves the output unchanged; the failure is
    // logged from CIPCTLV::GetInfoByType.
    SCEP_TLV_TYPE type = SCEP_TLV_TYPE_DELETE_CERT;
    EXPECT_EQ(message.GetMessageType(type), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(type, SCEP_TLV_TYPE_DELETE_CERT);
    EXPECT_TRUE(log.Contains("CIPCTLV::GetInfoByType"));
    // Value 9 is only a preset; the test expects it to survive the failed read.
    auto request = static_cast<SCEP_INFO_REQUEST_TYPE>(9);
    EXPECT_EQ(message.GetInfoRequestType(request), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(request, 9);
}

TEST(SCEPTlv, ByteValues)
{
    // Attribute 9 is present but has no bytes.
    auto frame = vxtest::FrameFromBytes(vxtest::WireFrame({27, 12}, vxtest::WirePayload().data(9, {}).bytes()));
    long rc = -1;
    SCEPTlv message(rc, *frame, IPC_MESSAGE_ID::SCEP);
    ASSERT_EQ(rc, 0);
    Bytes kept = {1, 2, 3};
    // The test expects an empty value to succeed and leave a non-empty vector as it was, so
    // callers must clear it first.
    EXPECT_EQ(message.GetP12Data(kept), 0);
    EXPECT_EQ(kept, (Bytes{1, 2, 3}));
    Bytes empty;
    EXPECT_EQ(message.GetP12Data(empty), 0);
    EXPECT_TRUE(empty.empty());
    vxtest::ScopedLogCapture log;
    // A missing byte attribute is logged from SCEPTlv::GetInfoByType.
    EXPECT_EQ(message.GetDistName(kept), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_TRUE(log.Contains("SCEPTlv::GetInfoByType"));

    SCEPTlv built(rc, IPC_MESSAGE_ID::SCEP);
    // 65536 bytes is one more than a value may hold, so it is refused and nothing is stored; 65535
    // is accepted below.
    EXPECT_EQ(built.SetDistName(Bytes(65536, 1)), TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
    EXPECT_TRUE(built.GetDistName(kept) == TLV_ERROR_NO_ATTRIBUTE);
    ASSERT_EQ(built.SetP12Data(Bytes(65535, 1)), 0);
    ASSERT_EQ(built.GetP12Data(empty), 0);
    EXPECT_EQ(empty.size(), 65535u);
}

TEST(SCEPTlv, IdAndTypeChecks)
{
    long rc = -1;
    SCEPTlv wrongId(rc, IPC_MESSAGE_ID::NAAT_SCEP_INITIATE);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
    // Same id, but built as an incoming message, which is accepted.
    SCEPTlv request(rc, IPC_MESSAGE_ID::SCEP, IIpcResponseCB::AsIncomingMessage());
    EXPECT_EQ(rc, 0);
    struct Case
    {
        std::uint8_t id;
        std::uint8_t type;
        IPC_MESSAGE_ID expected;
        long result;
    };
    // Only id 27 with type 12 and an expected id of SCEP passes. A wrong type, a wrong id or a
    // wrong expected id each give TLV_ERROR_BAD_PARAMETER.
    const Case cases[] = {
        {27, 12, IPC_MESSAGE_ID::SCEP, 0},
        {27, 7, IPC_MESSAGE_ID::SCEP, TLV_ERROR_BAD_PARAMETER},
        {31, 12, IPC_MESSAGE_ID::NAAT_SCEP_INITIATE, TLV_ERROR_BAD_PARAMETER},
        {27, 12, IPC_MESSAGE_ID::REDIRECT, TLV_ERROR_BAD_PARAMETER},
    };
    for (const Case& c : cases) {
        auto frame = vxtest::FrameFromBytes(vxtest::WireFrame({c.id, c.type}, {}));
        SCEPTlv read(rc, *frame, c.expected);
        EXPECT_EQ(rc, c.result) << int(c.id) << "/" << int(c.type);
    }
}
