// Tests of CUserMessageTlv: both forms through the golden frame, the type range and the checks.
// Mirrors vpn/Common/TLV/CUserMessageTlv.cpp.
// ctest label: ipc
#include "TLV/CUserMessageTlv.h"

#include <gtest/gtest.h>

#include "IpcTestUtil.h"
#include "ResultCodes.h"
#include "TestSupport.h"

using vxtest::Bytes;

TEST(CUserMessageTlv, ListFormGoldenFrame)
{
    long rc = -1;
    CUserMessageTlv message(rc, USER_MESSAGE_TYPE_WARNING);
    ASSERT_EQ(rc, 0);
    // The second argument is the translate flag; each message is written as text attribute 5
    // followed by basic attribute 6 with flag 1 or 0.
    ASSERT_EQ(message.AddMessage("Connection attempt has failed.", true), 0);
    ASSERT_EQ(message.AddMessage(" (vpn.example.com)", false), 0);
    ASSERT_EQ(message.SetMessageCount(2), 0);
    // Basic 1 carries the type and basic 7 the count. SetMessageCount(2) must be called to get
    // attribute 7, since AddMessage does not write it in this frame.
    const Bytes frame = vxtest::WireFrame({5, 3}, vxtest::WirePayload()
                                                      .basic(1, 2)
                                                      .text(5, "Connection attempt has failed.")
                                                      .basic(6, 1)
                                                      .text(5, " (vpn.example.com)")
                                                      .basic(6, 0)
                                                      .basic(7, 2)
                                                      .bytes());
    EXPECT_EQ(vxtest::FrameBytes(message), frame);

    auto received = vxtest::FrameFromBytes(frame);
    CUserMessageTlv read(rc, *received);
    ASSERT_EQ(rc, 0);
    USER_MESSAGE_TYPE type{};
    ASSERT_EQ(read.GetUserMessageType(type), 0);
    EXPECT_EQ(type, USER_MESSAGE_TYPE_WARNING);
    std::uint16_t count = 0;
    ASSERT_EQ(read.GetMessageCount(count), 0);
    EXPECT_EQ(count, 2);
    std::string text;
    bool translate = true;
    // Messages are indexed from 0, so index 1 is the second one and carries flag 0.
    ASSERT_EQ(read.GetMessage(1, text, translate), 0);
    EXPECT_EQ(text, " (vpn.example.com)");
    EXPECT_FALSE(translate);
    vxtest::ScopedLogCapture log;
    // Only two messages exist; the failed lookup is logged from CIPCTLV::getStringValue.
    EXPECT_EQ(read.GetMessage(2, text, translate), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_TRUE(log.Contains("CIPCTLV::getStringValue"));
}

TEST(CUserMessageTlv, TextWithArgumentsForm)
{
    // Text form: basic 1 = 10, text 2 is the format, each text 3 is one argument, basic 4 counts
    // arguments and basic 7 gives a message count of 0.
    const Bytes frame = vxtest::WireFrame({5, 3}, vxtest::WirePayload()
                                                      .basic(1, 10)
                                                      .text(2, "Certificate %1$s expires on %2$s.")
                                                      .text(3, "CN=alice")
                                                      .text(3, "2027-01-01")
                                                      .basic(4, 2)
                                                      .basic(7, 0)
                                                      .bytes());
    auto received = vxtest::FrameFromBytes(frame);
    long rc = -1;
    CUserMessageTlv read(rc, *received);
    ASSERT_EQ(rc, 0);
    std::uint16_t count = 9;
    ASSERT_EQ(read.GetMessageCount(count), 0);
    EXPECT_EQ(count, 0);
    ASSERT_EQ(read.GetArgumentCount(count), 0);
    EXPECT_EQ(count, 2);
    std::string text;
    ASSERT_EQ(read.GetMessageText(text), 0);
    EXPECT_EQ(text, "Certificate %1$s expires on %2$s.");
    // Arguments are indexed from 0, so index 1 is the second one and index 2 does not exist.
    ASSERT_EQ(read.GetArgument(1, text), 0);
    EXPECT_EQ(text, "2027-01-01");
    EXPECT_EQ(read.GetArgument(2, text), TLV_ERROR_NO_ATTRIBUTE);

    CUserMessageTlv built(rc, USER_MESSAGE_TYPE_CRITICAL);
    ASSERT_EQ(built.SetMessageText("Certificate %1$s expires on %2$s."), 0);
    ASSERT_EQ(built.AddArgument("CN=alice"), 0);
    ASSERT_EQ(built.AddArgument("2027-01-01"), 0);
    ASSERT_EQ(built.SetArgumentCount(2), 0);
    // The built frame matches only if the counts are set after the texts, in this order, and a
    // message count of 0 is written explicitly.
    ASSERT_EQ(built.SetMessageCount(0), 0);
    EXPECT_EQ(vxtest::FrameBytes(built), frame);
}

TEST(CUserMessageTlv, TypeRangeAndHeaderChecks)
{
    struct Case
    {
        unsigned int type;
        long result;
    };
    // Types 1 to 10 are accepted; 0 and 11 are refused and leave the payload empty.
    const Case cases[] = {{0, TLV_ERROR_BAD_PARAMETER}, {1, 0}, {10, 0}, {11, TLV_ERROR_BAD_PARAMETER}};
    for (const Case& c : cases) {
        long rc = -1;
        CUserMessageTlv message(rc, static_cast<USER_MESSAGE_TYPE>(c.type));
        EXPECT_EQ(rc, c.result) << c.type;
        // An accepted type is written at once as basic attribute 1.
        const Bytes expected = rc == 0 ? vxtest::WirePayload().basic(1, static_cast<std::uint16_t>(c.type)).bytes() : Bytes();
        EXPECT_EQ(vxtest::PayloadBytes(message), expected) << c.type;
    }
    long rc = -1;
    // Header {6, 3} is refused by the constructor that reads a frame.
    auto proxy = vxtest::FrameFromBytes(vxtest::WireFrame({6, 3}, {}));
    CUserMessageTlv refused(rc, *proxy);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
}

TEST(CUserMessageTlv, FlagReadFailureKeepsThePresetFlag)
{
    // A message text whose flag travels as a data attribute is read, its flag not.
    auto frame = vxtest::FrameFromBytes(
        vxtest::WireFrame({5, 3}, vxtest::WirePayload().basic(1, 3).text(5, "hello").u16(6, 0).bytes()));
    long rc = -1;
    CUserMessageTlv read(rc, *frame);
    ASSERT_EQ(rc, 0);
    vxtest::ScopedLogCapture log;
    std::string text;
    bool translate = true;
    // The text is still returned, but the flag read fails, so translate keeps its preset true and
    // the failure is logged from CTLV::GetInfoByType.
    EXPECT_NE(read.GetMessage(0, text, translate), 0);
    EXPECT_EQ(text, "hello");
    EXPECT_TRUE(translate);
    EXPECT_TRUE(log.Contains("CTLV::GetInfoByType"));
}
