// Tests of CConnectIfcDataTLV: a golden protected frame both ways, credentials, enumerations and
// the received-message checks. Mirrors vpn/Common/TLV/CConnectIfcDataTLV.cpp.
// ctest label: ipc
#include "TLV/CConnectIfcDataTLV.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "IpcTestUtil.h"
#include "ResultCodes.h"
#include "TestDataCrypt.h"

using vxtest::Bytes;
using vxtest::CTestDataCrypt;
using vxtest::ProtectedBytes;

namespace {

// Drives CConnectIfcDataTLV through a full protected request, an answer parsed back from the same
// golden payload, refused or unprotected received frames, and text cutting under protection.
// Messages here get CRYPT, the test crypt's factory, except those built to check refusal without
// one; the golden payload wraps each value in ProtectedBytes so the expected frame matches what
// that factory produces.
const DataCryptFactory CRYPT = &CTestDataCrypt::Create;

Bytes text(const std::string& value) { return vxtest::TextBytes(value, true); }

// The request the API sends for one dialogue step, written from the layout with the test crypt.
Bytes goldenPayload()
{
    const Bytes encryptedPassword = {0xEE, 0x01};
    // Attributes follow the order in which the golden test calls its setters, because the built
    // frame keeps insertion order. The two 26/27 name and value pairs interleave as added, both
    // strap keys follow, and attribute 1 comes last since the message type is set last. Basic
    // values are protected too, so PID 4242 travels as four little-endian bytes and the result 0
    // as eight.
    return vxtest::WirePayload()
        .data(2, ProtectedBytes(vxtest::LittleEndian(0, 8)))
        .data(3, ProtectedBytes(vxtest::LittleEndian(4242, 4)))
        .data(6, ProtectedBytes(text("qelvix=SESSIONCOOKIE")))
        .data(22, ProtectedBytes(encryptedPassword))
        .data(24, ProtectedBytes(text("https://vpn.example.com/")))
        .data(26, ProtectedBytes(text("username")))
        .data(27, ProtectedBytes(text("alice")))
        .data(26, ProtectedBytes(text("password")))
        .data(27, ProtectedBytes(text("s3cret")))
        .data(28, ProtectedBytes(vxtest::LittleEndian(2, 2)))
        .data(43, ProtectedBytes(vxtest::LittleEndian(1, 2)))
        .data(49, ProtectedBytes({1}))
        .data(55, ProtectedBytes(vxtest::LittleEndian(0, 2)))
        .data(57, ProtectedBytes(text("PUB")))
        .data(58, ProtectedBytes(text("DH")))
        .data(1, ProtectedBytes(vxtest::LittleEndian(3, 2)))
        .bytes();
}

}  // namespace

TEST(CConnectIfcDataTLV, GoldenProtectedFrameBothWays)
{
    long rc = -1;
    // Built as a request for an incoming message, so the frame carries the response flag clear,
    // routing all ones and request id zero, as the header below spells out.
    CConnectIfcDataTLV request(rc, IIpcResponseCB::AsIncomingMessage(), CRYPT);
    ASSERT_EQ(rc, 0);
    const Bytes encryptedPassword = {0xEE, 0x01};
    ASSERT_EQ(request.SetConnectMessageResult(0), 0);
    ASSERT_EQ(request.SetPID(4242), 0);
    ASSERT_EQ(request.SetAuthCookie("qelvix=SESSIONCOOKIE"), 0);
    ASSERT_EQ(request.SetProxyEnPassword(2, encryptedPassword.data()), 0);
    ASSERT_EQ(request.SetPeerUrl("https://vpn.example.com/"), 0);
    ASSERT_EQ(request.AddCredentialsName("username"), 0);
    ASSERT_EQ(request.AddCredentialsValue("alice"), 0);
    ASSERT_EQ(request.AddCredentialsName("password"), 0);
    ASSERT_EQ(request.AddCredentialsValue("s3cret"), 0);
    ASSERT_EQ(request.SetCredentialsCount(2), 0);
    ASSERT_EQ(request.SetProtocolType(PROTOCOL_TYPE_SSL), 0);
    ASSERT_EQ(request.SetIsSBL(true), 0);
    ASSERT_EQ(request.SetVpnTunnelScope(VPN_TUNNEL_SCOPE_USER), 0);
    ASSERT_EQ(request.SetStrapPubKey("PUB", "DH"), 0);
    ASSERT_EQ(request.SetConnectMessageType(3), 0);
    // Id 19 with type 1 is the pair the received checks accept; the same id with type 3 is
    // refused.
    const vxtest::WireHeader header{19, 1, false, ~0ULL, 0, 0};
    const Bytes frame = vxtest::WireFrame(header, goldenPayload());
    const Bytes built = vxtest::FrameBytes(request);
    EXPECT_EQ(built, frame);
    const std::string cookie = "SESSIONCOOKIE";
    // The cookie's plain text must not occur anywhere in the built frame, which shows the
    // protected values are transformed and not copied.
    EXPECT_EQ(std::search(built.begin(), built.end(), cookie.begin(), cookie.end()), built.end());

    // Only the response flag changes, and the constructor still accepts the frame, so request and
    // answer share one payload.
    vxtest::WireHeader answerHeader = header;
    answerHeader.response = true;
    auto received = vxtest::FrameFromBytes(vxtest::WireFrame(answerHeader, goldenPayload()));
    CConnectIfcDataTLV answer(rc, *received, CRYPT);
    ASSERT_EQ(rc, 0) << "an answer (response flag set) is accepted";
    std::uint32_t count16 = 0;
    std::uint16_t count = 0;
    ASSERT_EQ(answer.GetCredentialsCount(count), 0);
    ASSERT_EQ(count, 2);
    const char* names[] = {"username", "password"};
    const char* values[] = {"alice", "s3cret"};
    for (unsigned i = 0; i < count; ++i) {
        std::string name, value;
        ASSERT_EQ(answer.GetCredentialsName(i, name), 0);
        ASSERT_EQ(answer.GetCredentialsValue(i, value), 0);
        EXPECT_EQ(name, names[i]);
        EXPECT_EQ(value, values[i]);
    }
    std::string value;
    EXPECT_EQ(answer.GetCredentialsName(2, value), TLV_ERROR_NO_ATTRIBUTE);
    long result = -1;
    ASSERT_EQ(answer.GetConnectMessageResult(result), 0);
    EXPECT_EQ(result, 0);
    int pid = 0;
    ASSERT_EQ(answer.GetPID(pid), 0);
    EXPECT_EQ(pid, 4242);
    // The eight-byte buffer is larger than the two stored bytes; after the read count16 holds 2
    // and the resize trims the spare bytes.
    Bytes password(8);
    count16 = static_cast<std::uint32_t>(password.size());
    ASSERT_EQ(answer.GetProxyEnPassword(count16, password.data()), 0);
    password.resize(count16);
    EXPECT_EQ(password, encryptedPassword);
    bool sbl = false;
    ASSERT_EQ(answer.GetIsSBL(sbl), 0);
    EXPECT_TRUE(sbl);
    ConnectProtocolType protocol = PROTOCOL_TYPE_IPSEC;
    ASSERT_EQ(answer.GetProtocolType(protocol), 0);
    EXPECT_EQ(protocol, PROTOCOL_TYPE_SSL);
    ASSERT_EQ(answer.GetStrapDHPubKey(value), 0);
    EXPECT_EQ(value, "DH");
    std::uint16_t type = 0;
    ASSERT_EQ(answer.GetConnectMessageType(type), 0);
    EXPECT_EQ(type, 3);
    // No IKE auth method was set, so the read fails; the start value is nonzero to show the reader
    // overwrites it.
    USER_AUTH_METHOD method = USER_AUTH_METHOD_EAP_GTC;
    EXPECT_EQ(answer.GetIKEAuthMethod(method), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(method, 0) << "enumeration readers write 0 after a failed read";
}

TEST(CConnectIfcDataTLV, ReceivedChecksAndProtection)
{
    {
        long rc = -1;
        auto wrongType = vxtest::FrameFromBytes(vxtest::WireFrame({19, 3}, {}));
        CConnectIfcDataTLV refused(rc, *wrongType, CRYPT);
        EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
        auto frame = vxtest::FrameFromBytes(
            vxtest::WireFrame({19, 1}, vxtest::WirePayload().text(6, "plain-cookie").u8(49, 1).bytes()));
        // A received frame with no crypt factory is refused outright.
        CConnectIfcDataTLV withoutCrypt(rc, *frame, nullptr);
        EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
        // With a factory the same frame is accepted, since values are only decrypted when read;
        // each read of the unprotected values then fails with the crypt's error.
        CConnectIfcDataTLV plainValues(rc, *frame, CRYPT);
        ASSERT_EQ(rc, 0);
        std::string cookie = "before";
        EXPECT_EQ(plainValues.GetAuthCookie(cookie), DATACRYPT_ERROR_UNEXPECTED);
        bool sbl = false;
        EXPECT_EQ(plainValues.GetIsSBL(sbl), DATACRYPT_ERROR_UNEXPECTED);
        EXPECT_FALSE(sbl);
        CConnectIfcDataTLV request(rc, IIpcResponseCB::AsIncomingMessage(), nullptr);
        EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
    }
    // Both counters return to zero after the scope, so every message releases the crypt objects
    // and buffers its factory made, the refused ones included.
    EXPECT_EQ(CTestDataCrypt::LiveObjects(), 0);
    EXPECT_EQ(CTestDataCrypt::LiveBuffers(), 0);
}

TEST(CConnectIfcDataTLV, CutTextAndOverlongValues)
{
    long rc = -1;
    CConnectIfcDataTLV message(rc, CIpcResponseInfo(~0ULL, 2, 0), CRYPT);
    ASSERT_EQ(rc, 0);
    // The eleven-character name holds a zero after Corp; the read below returns only Corp, so the
    // stored text ends at that zero.
    ASSERT_EQ(message.SetSGFriendlyHostName(std::string("Corp\0hidden", 11)), 0);
    // The protected form of a 65535-byte text no longer fits an attribute.
    EXPECT_EQ(message.SetResponseString(std::string(65534, 'r')), TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
    std::string name;
    ASSERT_EQ(message.GetSGFriendlyHostName(name), 0);
    EXPECT_EQ(name, "Corp");
}
