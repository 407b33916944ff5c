// Tests of CKeyExchangeTLV: golden frames of the agent's request and the API's answer.
// Mirrors vpn/Common/TLV/CKeyExchangeTLV.cpp.
// ctest label: ipc
#include "TLV/CKeyExchangeTLV.h"

#include <gtest/gtest.h>

#include "IpcTestUtil.h"
#include "ResultCodes.h"

using vxtest::Bytes;

// Parses a key exchange request of id 29 and type 12 carrying a public key and scope, then builds
// the answer from the request's response info and compares it with the golden frame. The second
// test covers scope checks, missing defaults and the length limit.
TEST(CKeyExchangeTLV, GoldenRequestParsesAndAnswerSerialises)
{
    const Bytes publicKey = {0x30, 0x82, 0x01, 0x0A, 0x02, 0x82};
    vxtest::WireHeader header;
    header.id = 29;
    header.type = 12;
    header.routing = ~0ULL;
    header.requestId = 41;
    header.reserved = 2;
    const Bytes request = vxtest::WireFrame(header, vxtest::WirePayload().data(1, publicKey).basic(3, 0).bytes());
    auto frame = vxtest::FrameFromBytes(request);
    long rc = -1;
    CKeyExchangeTLV received(rc, *frame);
    ASSERT_EQ(rc, 0);
    unsigned char* none = nullptr;
    unsigned int length = 0;
    // A null buffer fails with the insufficient-buffer code but still reports the length needed,
    // which sizes the second call.
    EXPECT_EQ(received.GetPublicKey(none, length), TLV_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, publicKey.size());
    Bytes key(length);
    unsigned char* buffer = key.data();
    ASSERT_EQ(received.GetPublicKey(buffer, length), 0);
    EXPECT_EQ(key, publicKey);
    VPN_TUNNEL_SCOPE scope = VPN_TUNNEL_SCOPE_MANAGEMENT;
    ASSERT_EQ(received.GetVpnTunnelScope(scope), 0);
    // The basic value 0 in the request reads as VPN_TUNNEL_SCOPE_USER.
    EXPECT_EQ(scope, VPN_TUNNEL_SCOPE_USER);

    const Bytes encrypted = {9, 8, 7, 6, 5};
    // The answer echoes the routing, request id 41 and reserved 2 and sets the response flag, so
    // only that flag differs from the request header.
    CKeyExchangeTLV answer(rc, received.GetResponseInfo());
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(answer.SetEncryptedKey(encrypted.data(), static_cast<unsigned int>(encrypted.size())), 0);
    ASSERT_EQ(answer.SetVpnTunnelScope(VPN_TUNNEL_SCOPE_USER), 0);
    header.response = true;
    EXPECT_EQ(vxtest::FrameBytes(answer),
              vxtest::WireFrame(header, vxtest::WirePayload().data(2, encrypted).basic(3, 0).bytes()));
}

TEST(CKeyExchangeTLV, ScopeChecksAndDefaults)
{
    long rc = -1;
    CKeyExchangeTLV request(rc, IIpcResponseCB::AsIncomingMessage());
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(request.SetVpnTunnelScope(VPN_TUNNEL_SCOPE_UNDEFINED), TLV_ERROR_BAD_PARAMETER);
    VPN_TUNNEL_SCOPE scope = VPN_TUNNEL_SCOPE_USER;
    EXPECT_EQ(request.GetVpnTunnelScope(scope), TLV_ERROR_NO_ATTRIBUTE);
    // A failed read writes VPN_TUNNEL_SCOPE_UNDEFINED, the same value the setter refuses.
    EXPECT_EQ(scope, VPN_TUNNEL_SCOPE_UNDEFINED);
    const Bytes big(65536, 1);
    // 65536 bytes exceed the attribute length limit.
    EXPECT_EQ(request.SetPublicKey(big.data(), static_cast<unsigned int>(big.size())), TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
    CKeyExchangeTLV nullRequester(rc, static_cast<IIpcResponseCB*>(nullptr));
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
}
