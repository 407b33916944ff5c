// Tests of CIPCTLV: framing, response routing, received frames, size limits and the protected
// reads and writes. Mirrors vpn/Common/TLV/CIPCTLV.cpp.
// ctest label: ipc
#include "TLV/CIPCTLV.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GoldenFrame.h"
#include "IpcTestUtil.h"
#include "ResultCodes.h"
#include "TestDataCrypt.h"
#include "TestSupport.h"

using vxtest::Bytes;

namespace {

// Exposes the protected operations of the base to the tests.
class TestMessage : public CIPCTLV
{
public:
    using CIPCTLV::CIPCTLV;
    using CIPCTLV::AddAttribute;
    using CIPCTLV::GetAttribute;
    using CIPCTLV::GetInfoByType;
    using CIPCTLV::HasAttribute;
    using CIPCTLV::addStringValue;
    using CIPCTLV::addVectorValue;
    using CIPCTLV::addBasicValue;
    using CIPCTLV::getBasicValue;
    using CIPCTLV::getStringValue;
    using CIPCTLV::getVectorValue;
    using CIPCTLV::GetAttributeCount;
};

// Exercises the CIPCTLV base through TestMessage, which only lifts its protected members to
// public. It covers header layout and response routing, parsing of received and malformed frames,
// value length limits, the frame size check, and protected values made with the test crypt
// factory. STATE_ID is the message id the frames below carry as 15, as the framing log and the
// received-header test show. Frames are built and split with the vxtest wire helpers, so each
// expectation is a byte comparison against a payload written attribute by attribute.
constexpr IPC_MESSAGE_ID STATE_ID = IPC_MESSAGE_ID::STATE;

}  // namespace

TEST(CIPCTLV, NotificationWithoutAttributesFramesToTheBareHeader)
{
    long rc = -1;
    TestMessage message(rc, STATE_ID, 4);
    ASSERT_EQ(rc, 0);
    // A 26-byte frame: four marker bytes, the header length 26 as a little-endian word, eight
    // routing bytes, four request id and four reserved bytes, then the type 4 and the id 15.
    const Bytes expected = {'O', 'Q', 'V', 'X', 0x1A, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0,
                            0,   0,   0,   0,   0,    0,    0,    0,    0x04, 0x0F};
    EXPECT_EQ(vxtest::FrameBytes(message), expected);
}

TEST(CIPCTLV, ResponseEchoesRoutingAndSetsTheFlag)
{
    long rc = -1;
    // A request for an incoming message keeps the response flag clear, so its type byte stays
    // 0x04.
    TestMessage request(rc, STATE_ID, 4, IIpcResponseCB::AsIncomingMessage());
    ASSERT_EQ(rc, 0);
    // Routing all ones, request id 7 and reserved 0x55 are echoed into bytes 8 to 23, and the type
    // byte becomes 0x84, the type 4 with the 0x80 response flag.
    CIpcResponseInfo received(~0ULL, 7, 0x55);
    TestMessage response(rc, STATE_ID, 4, received);
    ASSERT_EQ(rc, 0);
    const Bytes frame = vxtest::FrameBytes(response);
    ASSERT_EQ(frame.size(), 26u);
    EXPECT_EQ(Bytes(frame.begin() + 8, frame.begin() + 16), Bytes(8, 0xFF));
    EXPECT_EQ(Bytes(frame.begin() + 16, frame.begin() + 24), Bytes({7, 0, 0, 0, 0x55, 0, 0, 0}));
    EXPECT_EQ(frame[24], 0x84);
    EXPECT_EQ(vxtest::FrameBytes(request)[24], 0x04);

    // A null requester is refused before the factory is called, so the message ends unprotected.
    TestMessage refused(rc, STATE_ID, 4, static_cast<IIpcResponseCB*>(nullptr), &vxtest::CTestDataCrypt::Create);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
    EXPECT_FALSE(refused.IsProtected()) << "the factory is not called for a null requester";
}

TEST(CIPCTLV, FramingRefusesAnOutOfRangeType)
{
    long rc = -1;
    TestMessage message(rc, STATE_ID, 32);
    ASSERT_EQ(rc, 0);
    vxtest::ScopedLogCapture capture;
    // A non-null start value shows that the failed framing resets the pointer.
    CIpcMessage* frame = reinterpret_cast<CIpcMessage*>(1);
    // Construction accepts type 32, but framing refuses it and logs the id and type.
    EXPECT_EQ(message.getIpcMessage(frame), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(frame, nullptr);
    EXPECT_TRUE(capture.Contains("Invalid IPC message: id 15, type 32"));
}

TEST(CIPCTLV, ReceivedFrameTakesHeaderFieldsAndPayload)
{
    vxtest::WireHeader header;
    header.id = 15;
    header.type = 4;
    header.response = true;
    header.routing = 0x1122334455667788ULL;
    header.requestId = 9;
    header.reserved = 3;
    const Bytes frame = vxtest::WireFrame(header, vxtest::WirePayload().basic(2, 5).text(3, "hi").bytes());
    auto received = vxtest::FrameFromBytes(frame);
    long rc = -1;
    TestMessage message(rc, *received);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(message.GetMessageType(), 4);
    EXPECT_EQ(message.GetMessageId(), STATE_ID);
    // The received header has its response flag set, yet the message does not report itself as a
    // response.
    EXPECT_FALSE(message.IsResponse());
    EXPECT_EQ(message.GetRoutingWord(), 0x1122334455667788ULL);
    EXPECT_EQ(message.GetRequestId(), 9u);
    EXPECT_EQ(message.GetReservedWord(), 3u);
    std::string text;
    ASSERT_EQ(message.getStringValue(3, text), 0);
    EXPECT_EQ(text, "hi");

    // The same header with no payload parses to a message with no attributes.
    auto empty = vxtest::FrameFromBytes(vxtest::WireFrame(header, {}));
    TestMessage none(rc, *empty);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(none.GetAttributeCount(), 0u);
}

TEST(CIPCTLV, HostileFramesGiveCodesAndEmptyMessages)
{
    struct Case
    {
        const char* what;
        Bytes frame;
        long rc;
    };
    Bytes badHeaderLength = vxtest::WireFrame({}, vxtest::WirePayload().basic(1, 1).bytes());
    // Byte 4 holds the header length; 24 in place of 26 is refused.
    badHeaderLength[4] = 24;
    Bytes truncated = vxtest::WireFrame({}, Bytes({0x00, 0x05, 0x00, 0x03, 'A', 0x00}));
    Bytes partialHeader = vxtest::WireFrame({}, Bytes({0x80, 0x01, 0x00, 0x01, 0x00, 0x02}));
    const Case cases[] = {
        {"header length 24", badHeaderLength, TLV_ERROR_INVALID_BUFFER},
        {"length past the end", truncated, TLV_ERROR_INVALID_BUFFER},
        {"truncated attribute header", partialHeader, TLV_ERROR_INVALID_BUFFER},
    };
    for (const Case& c : cases) {
        vxtest::ScopedLogCapture capture;
        auto frame = vxtest::FrameFromBytes(c.frame);
        long rc = -1;
        TestMessage message(rc, *frame);
        EXPECT_EQ(rc, c.rc) << c.what;
        // Each malformed frame leaves the message empty, with no attributes kept from before the
        // fault.
        EXPECT_EQ(message.GetAttributeCount(), 0u) << c.what;
    }
}

TEST(CIPCTLV, StringAndVectorLimits)
{
    long rc = -1;
    TestMessage message(rc, STATE_ID, 4);
    // A narrow string of 65534 characters fits and 65535 does not; byte vectors are refused at
    // 65536, and wide strings far earlier in character count.
    EXPECT_EQ(message.addStringValue(1, std::string(65534, 'x')), 0);
    EXPECT_EQ(message.addStringValue(1, std::string(65535, 'x')), TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
    EXPECT_EQ(message.addVectorValue(1, Bytes(65536, 1)), TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
    EXPECT_EQ(message.addStringValue(1, std::wstring(16383, L'x')), TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
    EXPECT_EQ(message.addStringValue(2, std::wstring(L"wide\x263A")), 0);
    std::wstring wide;
    ASSERT_EQ(message.getStringValue(2, wide), 0);
    EXPECT_EQ(wide, L"wide\x263A");
    Bytes bytes = {1};
    EXPECT_EQ(message.getVectorValue(9, bytes), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_TRUE(bytes.empty());
}

TEST(CIPCTLV, StringReaderStopsAtTheFirstZeroAndTerminatesUnterminatedText)
{
    const Bytes frame = vxtest::WireFrame(
        {}, vxtest::WirePayload().data(1, {'a', 0, 'b', 0}).data(2, {'x', 'y', 'z'}).data(3, {}).bytes());
    auto received = vxtest::FrameFromBytes(frame);
    long rc = -1;
    TestMessage message(rc, *received);
    ASSERT_EQ(rc, 0);
    std::string text = "old";
    ASSERT_EQ(message.getStringValue(1, text), 0);
    EXPECT_EQ(text, "a");
    ASSERT_EQ(message.getStringValue(2, text), 0);
    // The three bytes with no terminator read as xy: the last byte gives way to the terminating
    // zero.
    EXPECT_EQ(text, "xy");
    ASSERT_EQ(message.getStringValue(3, text), 0);
    EXPECT_EQ(text, "");
}

TEST(CIPCTLV, SizeCheckKeepsTheFrameWithin65535Bytes)
{
    long rc = -1;
    TestMessage message(rc, STATE_ID, 4);
    const Bytes first(60000, 1);
    ASSERT_EQ(message.AddAttribute(1, static_cast<std::uint16_t>(first.size()), first.data(), true), 0);
    // List 60004 bytes; 60004 + N + 30 must stay at or below 65535.
    const Bytes tooMuch(5502, 2);
    EXPECT_EQ(message.AddAttribute(2, static_cast<std::uint16_t>(tooMuch.size()), tooMuch.data(), true),
              TLV_ERROR_IPC_MSG_MAX_SIZE_EXCEEDED);
    EXPECT_EQ(message.GetAttributeCount(), 1u);
    const Bytes fits(5501, 2);
    // With 5502 bytes the sum is 60004 + 5502 + 30 = 65536 and is refused; 5501 gives exactly
    // 65535, which is the frame size checked next.
    EXPECT_EQ(message.AddAttribute(2, static_cast<std::uint16_t>(fits.size()), fits.data(), true), 0);
    EXPECT_EQ(vxtest::FrameBytes(message).size(), 65535u);

    // Values added without the check may outgrow a frame: framing them is refused, never sent.
    const Bytes unchecked(1, 3);
    // Passing false skips the size check, so this one byte is stored even though the frame is
    // already full.
    ASSERT_EQ(message.AddAttribute(3, 1, unchecked.data(), false), 0);
    vxtest::ScopedLogCapture capture;
    CIpcMessage* raw = reinterpret_cast<CIpcMessage*>(1);
    // Framing then fails with the size code, clears the pointer and logs the fault, so no oversize
    // frame is produced.
    EXPECT_EQ(message.getIpcMessage(raw), TLV_ERROR_IPC_MSG_MAX_SIZE_EXCEEDED);
    EXPECT_EQ(raw, nullptr);
    EXPECT_TRUE(capture.Contains("do not fit one frame"));
}

TEST(CIPCTLV, ProtectedMessageEncryptsEveryValue)
{
    long rc = -1;
    {
        TestMessage message(rc, IPC_MESSAGE_ID::USER_AUTHENTICATION, 12, &vxtest::CTestDataCrypt::Create);
        ASSERT_EQ(rc, 0);
        ASSERT_TRUE(message.IsProtected());
        // Basic value 3 is stored as protected data, 2 bytes plus the crypt overhead, as the wire
        // checks below show.
        ASSERT_EQ(message.addBasicValue(0, 3), 0);
        ASSERT_EQ(message.addStringValue(1, std::string("secret")), 0);

        std::vector<vxtest::WireAttribute> wire;
        ASSERT_TRUE(vxtest::DecodeWirePayload(vxtest::PayloadBytes(message), wire));
        ASSERT_EQ(wire.size(), 2u);
        EXPECT_FALSE(wire[0].basic) << "a basic value travels as protected data";
        EXPECT_EQ(wire[0].data.size(), 2 + vxtest::CTestDataCrypt::OVERHEAD);
        Bytes plain = vxtest::TextBytes("secret", true);
        EXPECT_EQ(wire[1].data, vxtest::ProtectedBytes(plain));

        std::uint16_t value = 0;
        ASSERT_EQ(message.getBasicValue(0, value), 0);
        EXPECT_EQ(value, 3);
        std::string text;
        ASSERT_EQ(message.getStringValue(1, text), 0);
        EXPECT_EQ(text, "secret");
        EXPECT_TRUE(message.HasAttribute(1));
        std::uint16_t type = 0, length = 0;
        const unsigned char* lent = nullptr;
        // Raw access to a protected attribute is not available, while typed reads decrypt as shown
        // above.
        EXPECT_EQ(message.GetAttribute(1, type, length, &lent), TLV_ERROR_NOT_IMPLEMENTED);

        // The same bytes read without protection: the basic value is plain data.
        auto frame = vxtest::FrameFromBytes(vxtest::FrameBytes(message));
        // A message parsed from the same bytes without a factory finds data where a basic value is
        // expected.
        TestMessage plainView(rc, *frame);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(plainView.getBasicValue(0, value), TLV_ERROR_NOT_TV_FIELD);
    }
    // Leaving the scope releases every crypt object and buffer.
    EXPECT_EQ(vxtest::CTestDataCrypt::LiveObjects(), 0);
    EXPECT_EQ(vxtest::CTestDataCrypt::LiveBuffers(), 0);
}

TEST(CIPCTLV, ProtectedValueThatDoesNotDecryptFailsItsRead)
{
    // A frame whose value was never protected, read as a protected message.
    const Bytes frame = vxtest::WireFrame({}, vxtest::WirePayload().text(1, "plain").basic(2, 1).bytes());
    auto received = vxtest::FrameFromBytes(frame);
    long rc = -1;
    vxtest::ScopedLogCapture capture;
    TestMessage message(rc, *received, &vxtest::CTestDataCrypt::Create);
    ASSERT_EQ(rc, 0) << "nothing is decrypted at construction";
    std::string text = "untouched";
    // The plain text does not decrypt: the read fails, logs the decrypt call and clears the
    // output.
    EXPECT_EQ(message.getStringValue(1, text), DATACRYPT_ERROR_UNEXPECTED);
    EXPECT_EQ(text, "");
    std::uint16_t value = 7;
    // A basic attribute in a protected message is refused as not a TLV field and the output keeps
    // 7.
    EXPECT_EQ(message.getBasicValue(2, value), TLV_ERROR_NOT_TLV_FIELD);
    EXPECT_EQ(value, 7);
    EXPECT_TRUE(capture.Contains("IDataCrypt::DecryptDataAlloc"));
    EXPECT_EQ(vxtest::CTestDataCrypt::LiveBuffers(), 0);
}

TEST(CIPCTLV, FailingFactoryIsReportedAndNothingIsParsed)
{
    const Bytes frame = vxtest::WireFrame({}, vxtest::WirePayload().basic(2, 1).bytes());
    auto received = vxtest::FrameFromBytes(frame);
    vxtest::ScopedLogCapture capture;
    long rc = -1;
    TestMessage message(rc, *received, &vxtest::CTestDataCrypt::CreateFailing);
    // The factory's failure code comes back through rc and the payload is not parsed.
    EXPECT_EQ(rc, OBFUSCATIONMGR_ERROR_NULL_POINTER);
    EXPECT_EQ(message.GetAttributeCount(), 0u);
    TestMessage outgoing(rc, STATE_ID, 4, &vxtest::CTestDataCrypt::CreateFailing);
    EXPECT_EQ(rc, OBFUSCATIONMGR_ERROR_NULL_POINTER);
}

TEST(CIPCTLV, ProtectedEmptyValueCannotBeAdded)
{
    long rc = -1;
    TestMessage message(rc, STATE_ID, 4, &vxtest::CTestDataCrypt::Create);
    vxtest::ScopedLogCapture capture;
    // A protected message refuses an empty value with the crypt's bad-parameter code and adds
    // nothing.
    EXPECT_EQ(message.addVectorValue(1, {}), DATACRYPT_ERROR_BAD_PARAMETER);
    EXPECT_EQ(message.GetAttributeCount(), 0u);
}
