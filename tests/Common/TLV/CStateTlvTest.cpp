// Tests of CStateTlv: the golden STATE frame both ways, per-tunnel occurrences and the checks.
// Mirrors vpn/Common/TLV/CStateTlv.cpp.
// ctest label: ipc
#include "TLV/CStateTlv.h"

#include <gtest/gtest.h>

#include "IpcTestUtil.h"
#include "ResultCodes.h"

using vxtest::Bytes;

namespace {

// A connected session with two tunnels, as the agent reports it in answer to a request.
Bytes goldenStatePayload()
{
    // Attributes 4 to 7 appear once per tunnel, tunnel 0 first and then tunnel 1. The per-tunnel
    // getters select by occurrence. Attributes 17 and 19 are single-byte booleans; the other
    // numbers are 4 bytes wide.
    return vxtest::WirePayload()
        .u32(1, 1)
        .u32(2, 2)
        .u32(3, 1)
        .u32(4, 1)
        .u32(5, 3)
        .u32(6, 0x10)
        .u32(7, 0)
        .u32(4, 4)
        .u32(5, 2)
        .u32(6, 0x20)
        .u32(7, 1)
        .u32(8, 1)
        .u32(9, 2)
        .u32(10, 3)
        .u32(11, 4)
        .u32(12, 5)
        .text(13, "mus.example.com")
        .u32(14, 0x40)
        .u32(15, 4)
        .u32(16, 0)
        .u8(17, 1)
        .text(18, "mgmt.example.com")
        .u8(19, 0)
        .bytes();
}

// Calls a const getter through a member pointer, expects success, and widens the output to 32
// bits, so enum and integer results compare as the wire number.
template <typename T>
std::uint32_t readNumber(const CStateTlv& state, long (CStateTlv::*getter)(T&) const)
{
    T value{};
    EXPECT_EQ((state.*getter)(value), 0);
    return static_cast<std::uint32_t>(value);
}

// Same as readNumber, but for getters that take a tunnel index, which selects the occurrence of a
// repeated attribute.
template <typename T>
std::uint32_t readTunnel(const CStateTlv& state, long (CStateTlv::*getter)(unsigned int, T&) const, unsigned int tunnel)
{
    T value{};
    EXPECT_EQ((state.*getter)(tunnel, value), 0);
    return static_cast<std::uint32_t>(value);
}

}  // namespace

TEST(CStateTlv, GoldenFrameParsesAndSerialisesBack)
{
    // Against the request header checked in RequestIsTheBareHeader, this header differs in the
    // third field (true) and the fifth (12). The answer built further down with
    // CIpcResponseInfo(~0ULL, 12, 0) reproduces the same bytes.
    vxtest::WireHeader header{15, 4, true, ~0ULL, 12, 0};
    const Bytes frame = vxtest::WireFrame(header, goldenStatePayload());
    auto received = vxtest::FrameFromBytes(frame);
    long rc = -1;
    CStateTlv state(rc, *received);
    ASSERT_EQ(rc, 0) << "an answer (type byte 0x84) is accepted";

    // Each getter with its own output type, compared as the number on the wire.
    EXPECT_EQ(readNumber<STATE>(state, &CStateTlv::getSessionState), 1u);
    EXPECT_EQ(readNumber<std::uint32_t>(state, &CStateTlv::getTunnelCount), 2u);
    EXPECT_EQ(readNumber<std::uint32_t>(state, &CStateTlv::getActiveTunnelIndex), 1u);
    EXPECT_EQ(readNumber<STATE>(state, &CStateTlv::getAggregateTunnelState), 1u);
    EXPECT_EQ(readNumber<std::uint32_t>(state, &CStateTlv::getNetEnvState), 2u);
    EXPECT_EQ(readNumber<std::uint32_t>(state, &CStateTlv::getNetCtrlState), 3u);
    EXPECT_EQ(readNumber<std::uint32_t>(state, &CStateTlv::getNetType), 4u);
    EXPECT_EQ(readNumber<std::uint32_t>(state, &CStateTlv::GetMUSStatus), 5u);
    EXPECT_EQ(readNumber<VPNCON_SUBSTATE>(state, &CStateTlv::getSessionSubState), 0x40u);
    EXPECT_EQ(readNumber<STATE>(state, &CStateTlv::getMgmtTunSessionState), 4u);
    EXPECT_EQ(readNumber<VPNCON_SUBSTATE>(state, &CStateTlv::getMgmtTunSessionSubState), 0u);
    // Each row holds one tunnel's state, protocol version, cipher and compression, in the order of
    // attributes 4 to 7 in the golden payload.
    const std::uint32_t perTunnel[2][4] = {{1, 3, 0x10, 0}, {4, 2, 0x20, 1}};
    for (unsigned tunnel = 0; tunnel < 2; ++tunnel) {
        EXPECT_EQ(readTunnel<STATE>(state, &CStateTlv::getTunnelState, tunnel), perTunnel[tunnel][0]);
        EXPECT_EQ(readTunnel<ProtocolVersion>(state, &CStateTlv::getTunnelProtocolVersion, tunnel), perTunnel[tunnel][1]);
        EXPECT_EQ(readTunnel<ProtocolCipher>(state, &CStateTlv::getTunnelProtocolCipher, tunnel), perTunnel[tunnel][2]);
        EXPECT_EQ(readTunnel<COMPR_ALGORITHM>(state, &CStateTlv::getTunnelComprAlgorithm, tunnel), perTunnel[tunnel][3]);
    }
    STATE value = STATE_UNDEFINED;
    // Index 2 is past the two occurrences of attribute 4, so the read finds no attribute.
    EXPECT_EQ(state.getTunnelState(2, value), TLV_ERROR_NO_ATTRIBUTE);
    std::string text;
    ASSERT_EQ(state.GetMUSHostAddr(text), 0);
    EXPECT_EQ(text, "mus.example.com");
    ASSERT_EQ(state.getMgmtTunSGHostName(text), 0);
    EXPECT_EQ(text, "mgmt.example.com");
    bool flag = false;
    ASSERT_EQ(state.getUserTunnelStateOnly(flag), 0);
    EXPECT_TRUE(flag);
    ASSERT_EQ(state.getVXBrowserForCPRemediation(flag), 0);
    EXPECT_FALSE(flag);

    // The agent's side builds the same bytes.
    CStateTlv answer(rc, CIpcResponseInfo(~0ULL, 12, 0));
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(answer.setSessionState(STATE_CONNECTED), 0);
    ASSERT_EQ(answer.setTunnelCount(2), 0);
    ASSERT_EQ(answer.setActiveTunnelIndex(1), 0);
    // Each add call appends one occurrence. Interleaving them per tunnel reproduces the golden
    // order 4, 5, 6, 7, 4, 5, 6, 7. Grouping them by attribute would change the bytes and fail the
    // frame comparison.
    for (const auto& tunnel : perTunnel) {
        ASSERT_EQ(answer.addTunnelState(static_cast<STATE>(tunnel[0])), 0);
        ASSERT_EQ(answer.addTunnelProtocolVersion(static_cast<ProtocolVersion>(tunnel[1])), 0);
        ASSERT_EQ(answer.addTunnelProtocolCipher(static_cast<ProtocolCipher>(tunnel[2])), 0);
        ASSERT_EQ(answer.addTunnelComprAlgorithm(static_cast<COMPR_ALGORITHM>(tunnel[3])), 0);
    }
    // The setters run in the golden payload's attribute order because the bytes follow call order.
    // The enum values shown here travel as the numbers read back above, for example
    // STATE_DISCONNECTED as 4 and the substate as 0x40.
    ASSERT_EQ(answer.setAggregateTunnelState(STATE_CONNECTED), 0);
    ASSERT_EQ(answer.setNetEnvState(2), 0);
    ASSERT_EQ(answer.setNetCtrlState(3), 0);
    ASSERT_EQ(answer.setNetType(4), 0);
    ASSERT_EQ(answer.SetMUSStatus(5), 0);
    ASSERT_EQ(answer.SetMUSHostAddr("mus.example.com"), 0);
    ASSERT_EQ(answer.setSessionSubState(VPNCON_SUBSTATE_MT_DISCONNECTED_CONNECT_FAILED), 0);
    ASSERT_EQ(answer.setMgmtTunSessionState(STATE_DISCONNECTED), 0);
    ASSERT_EQ(answer.setMgmtTunSessionSubState(VPNCON_SUBSTATE_NORMAL), 0);
    ASSERT_EQ(answer.setUserTunnelStateOnly(true), 0);
    ASSERT_EQ(answer.setMgmtTunSGHostName("mgmt.example.com"), 0);
    ASSERT_EQ(answer.setVXBrowserForCPRemediation(false), 0);
    // The bytes built on the answering side must equal the golden frame that was parsed at the
    // start of the test.
    EXPECT_EQ(vxtest::FrameBytes(answer), frame);
}

TEST(CStateTlv, RequestIsTheBareHeader)
{
    long rc = -1;
    // A request built as an outgoing message carries no attributes and uses the false form of the
    // third header field.
    CStateTlv request(rc, IIpcResponseCB::AsIncomingMessage());
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(vxtest::FrameBytes(request), vxtest::WireFrame({15, 4, false, ~0ULL, 0, 0}, {}));
}

TEST(CStateTlv, RefusesForeignFramesAndBadValues)
{
    long rc = -1;
    // A frame with the wrong second field (3) is refused even though it carries attribute 1. The
    // refused object then reports no session state at all.
    auto wrongType = vxtest::FrameFromBytes(vxtest::WireFrame({15, 3}, vxtest::WirePayload().u32(1, 1).bytes()));
    CStateTlv refused(rc, *wrongType);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
    STATE value = STATE_PAUSED;
    EXPECT_EQ(refused.getSessionState(value), TLV_ERROR_NO_ATTRIBUTE);
    // The first header field must also match: 16 instead of 15 is refused.
    auto wrongId = vxtest::FrameFromBytes(vxtest::WireFrame({16, 4}, {}));
    CStateTlv other(rc, *wrongId);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);

    // An empty management host name is refused with TLV_ERROR_BAD_PARAMETER, and 65535 characters
    // exceed the value limit. Neither leaves bytes in the payload.
    CStateTlv state(rc);
    EXPECT_EQ(state.setMgmtTunSGHostName(""), TLV_ERROR_BAD_PARAMETER);
    EXPECT_EQ(state.SetMUSHostAddr(std::string(65535, 'm')), TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
    EXPECT_TRUE(vxtest::PayloadBytes(state).empty());
    bool flag = true;
    // Unlike GetWaitForGUI in the start parameters, this missing boolean leaves the caller's flag
    // unchanged.
    EXPECT_EQ(state.getUserTunnelStateOnly(flag), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_TRUE(flag);

    // A state stored with 8 bytes does not fit the 4-byte output.
    auto wide = vxtest::FrameFromBytes(vxtest::WireFrame({15, 4}, vxtest::WirePayload().u64(1, 1).bytes()));
    // The 8-byte attribute parses without complaint; only the typed read fails.
    CStateTlv tooLong(rc, *wide);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(tooLong.getSessionState(value), TLV_ERROR_INSUFFICIENT_BUFFER);
    // The failed read leaves the output at the caller's previous value.
    EXPECT_EQ(value, STATE_PAUSED);
}
