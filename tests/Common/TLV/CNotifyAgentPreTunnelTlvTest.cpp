// Tests of CNotifyAgentPreTunnelTlv: the golden NAPT_CONNECT_HOST exchange, the id set and the
// MAC-address list. Mirrors vpn/Common/TLV/CNotifyAgentPreTunnelTlv.cpp.
// ctest label: ipc
#include "TLV/CNotifyAgentPreTunnelTlv.h"

#include <gtest/gtest.h>

#include "IpcTestUtil.h"
#include "ResultCodes.h"

using vxtest::Bytes;
using MacMap = std::map<std::string, bool>;

namespace {

// Wraps a MAC text as attribute 19 in a frame with header {23, 1}, which the golden answer shows
// is the header NAPT_CONNECT_HOST accepts.
CIpcMessagePtr frameWithMacText(const std::string& text)
{
    return vxtest::FrameFromBytes(vxtest::WireFrame({23, 1}, vxtest::WirePayload().text(19, text).bytes()));
}

}  // namespace

TEST(CNotifyAgentPreTunnelTlv, GoldenConnectHostRequestAndAnswer)
{
    long rc = -1;
    // A request built for an incoming message has all ones in the fourth header value and zeros in
    // the last two.
    CNotifyAgentPreTunnelTlv request(rc, IPC_MESSAGE_ID::NAPT_CONNECT_HOST, IIpcResponseCB::AsIncomingMessage());
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(request.SetHostAddress("vpn.example.com"), 0);
    ASSERT_EQ(request.SetHostProtocol("SSL"), 0);
    ASSERT_EQ(request.SetUIProcessPID(321), 0);
    ASSERT_EQ(request.SetProfileName("Corp"), 0);
    ASSERT_EQ(request.SetDetermineProxy(true), 0);
    ASSERT_EQ(request.SetVpnTunnelScope(VPN_TUNNEL_SCOPE_USER), 0);
    // Attributes follow setter order: texts under tags 1, 2 and 5, the PID as a u32 under tag 3,
    // the proxy flag as one byte under tag 9 with value 1, and VPN_TUNNEL_SCOPE_USER as a u32
    // under tag 22 with value 0.
    const vxtest::WireHeader requestHeader{23, 1, false, ~0ULL, 0, 0};
    EXPECT_EQ(vxtest::FrameBytes(request),
              vxtest::WireFrame(requestHeader, vxtest::WirePayload()
                                                   .text(1, "vpn.example.com")
                                                   .text(2, "SSL")
                                                   .u32(3, 321)
                                                   .text(5, "Corp")
                                                   .u8(9, 1)
                                                   .u32(22, 0)
                                                   .bytes()));

    // The answer's header differs from the request's only by true in the third value and 17 in the
    // fifth.
    const vxtest::WireHeader answerHeader{23, 1, true, ~0ULL, 17, 0};
    const Bytes answer = vxtest::WireFrame(answerHeader, vxtest::WirePayload()
                                                             .text(1, "vpn.example.com")
                                                             .u8(4, 1)
                                                             .text(6, "192.0.2.1")
                                                             .text(7, "2001:db8::1")
                                                             .u32(8, 0)
                                                             .text(13, "")
                                                             .u8(14, 0)
                                                             .u8(15, 1)
                                                             .text(16, "uid-1")
                                                             .text(17, "12.1")
                                                             .text(18, "laptop")
                                                             .text(19, "aa:bb$true$cc:dd$false$")
                                                             .text(20, "host1")
                                                             .text(21, "guid-1")
                                                             .text(23, "pubkey")
                                                             .text(24, "dhkey")
                                                             .bytes());
    auto received = vxtest::FrameFromBytes(answer);
    CNotifyAgentPreTunnelTlv read(rc, *received, IPC_MESSAGE_ID::NAPT_CONNECT_HOST);
    ASSERT_EQ(rc, 0);
    bool flag = false;
    ASSERT_EQ(read.GetConnectContinue(flag), 0);
    EXPECT_TRUE(flag);
    ASSERT_EQ(read.GetHostMightRequireProxyWithAlwaysOn(flag), 0);
    EXPECT_TRUE(flag);
    ASSERT_EQ(read.GetHostRequiresProxyWithAlwaysOn(flag), 0);
    EXPECT_FALSE(flag);
    std::string text;
    ASSERT_EQ(read.GetSecondaryHostIPAddress(text), 0);
    EXPECT_EQ(text, "2001:db8::1");
    ASSERT_EQ(read.GetStrapDHPublicKey(text), 0);
    EXPECT_EQ(text, "dhkey");
    // The MAC text is read as key$value$ pairs, and only the value "true" gives true.
    MacMap macs;
    ASSERT_EQ(read.GetMacAddresses(macs), 0);
    EXPECT_EQ(macs, (MacMap{{"aa:bb", true}, {"cc:dd", false}}));
    CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON reason{};
    ASSERT_EQ(read.GetConnectStopReason(reason), 0);

    // The agent's side writes the same MAC text from the map.
    CNotifyAgentPreTunnelTlv agent(rc, IPC_MESSAGE_ID::NAPT_CONNECT_HOST, read.GetResponseInfo());
    // A std::map iterates in key order, so the written text lists "aa:bb" before "cc:dd". It
    // matches attribute 19 of the golden answer byte for byte.
    ASSERT_EQ(agent.SetMacAddresses(macs), 0);
    EXPECT_EQ(vxtest::PayloadBytes(agent), vxtest::WirePayload().text(19, "aa:bb$true$cc:dd$false$").bytes());
}

TEST(CNotifyAgentPreTunnelTlv, MacAddressTextEdgeCases)
{
    struct Case
    {
        const char* text;
        MacMap expected;
    };
    // The final "$" is optional, and an empty key or an empty value drops its pair. "TRUE" and "1"
    // both read as false, and of two duplicate keys the first wins. An empty text or a key with no
    // value gives an empty map.
    const Case cases[] = {
        {"k1$true", {{"k1", true}}},
        {"$true$", {}},
        {"k1$TRUE$k2$1$", {{"k1", false}, {"k2", false}}},
        {"k1$true$k1$false$", {{"k1", true}}},
        {"k1$$k2$true$", {{"k2", true}}},
        {"", {}},
        {"lonely", {}},
    };
    for (const Case& c : cases) {
        auto frame = frameWithMacText(c.text);
        long rc = -1;
        CNotifyAgentPreTunnelTlv message(rc, *frame, IPC_MESSAGE_ID::NAPT_CONNECT_HOST);
        ASSERT_EQ(rc, 0);
        // The stale entry must vanish, which shows the getter clears the map before filling it.
        MacMap macs = {{"stale", true}};
        EXPECT_EQ(message.GetMacAddresses(macs), 0) << c.text;
        EXPECT_EQ(macs, c.expected) << c.text;
    }
    long rc = -1;
    CNotifyAgentPreTunnelTlv empty(rc, IPC_MESSAGE_ID::NAPT_CONNECT_HOST);
    // An empty map is still written, as an empty text under attribute 19.
    ASSERT_EQ(empty.SetMacAddresses({}), 0);
    EXPECT_EQ(vxtest::PayloadBytes(empty), vxtest::WirePayload().text(19, "").bytes());
}

TEST(CNotifyAgentPreTunnelTlv, IdSetAndReceivedChecks)
{
    // Of ids 0 to 63, exactly 21, 23, 32, 37, 43 and 44 build a message, and every other id is
    // refused.
    for (unsigned id = 0; id < 64; ++id) {
        const bool valid = id == 21 || id == 23 || id == 32 || id == 37 || id == 43 || id == 44;
        long rc = -1;
        CNotifyAgentPreTunnelTlv message(rc, static_cast<IPC_MESSAGE_ID>(id));
        EXPECT_EQ(rc, valid ? 0 : TLV_ERROR_BAD_PARAMETER) << id;
    }
    long rc = -1;
    auto host = vxtest::FrameFromBytes(vxtest::WireFrame({23, 1}, {}));
    // The frame's id 23 must equal the expected id, so expecting NAPT_CONNECT_FAILURE refuses it.
    CNotifyAgentPreTunnelTlv wrongExpected(rc, *host, IPC_MESSAGE_ID::NAPT_CONNECT_FAILURE);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
    // A second header value of 2 instead of 1 is refused as well.
    auto typed = vxtest::FrameFromBytes(vxtest::WireFrame({23, 2}, {}));
    CNotifyAgentPreTunnelTlv wrongType(rc, *typed, IPC_MESSAGE_ID::NAPT_CONNECT_HOST);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
    // Id 22 lies outside the accepted set and is refused.
    auto other = vxtest::FrameFromBytes(vxtest::WireFrame({22, 1}, {}));
    CNotifyAgentPreTunnelTlv notPreTunnel(rc, *other, IPC_MESSAGE_ID::API_CMD_HOST_SELECTION);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);

    CNotifyAgentPreTunnelTlv failure(rc, IPC_MESSAGE_ID::NAPT_CONNECT_FAILURE);
    bool proceed = true;
    // A missing continue flag is reported. Unlike the bitmap message's notification flag, the
    // output keeps its old value, true.
    EXPECT_EQ(failure.GetConnectContinue(proceed), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_TRUE(proceed);
}
