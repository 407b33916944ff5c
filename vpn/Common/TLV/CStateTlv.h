// CStateTlv: the STATE message (id 15, type 4): the agent's session, tunnel, network and
// management-tunnel states; sent without attributes by the API as the request for them.
// Part of the TLV layer in vpn/Common/TLV.
#pragma once

#include <cstdint>
#include <string>

#include "TLV/CIPCTLV.h"

// States travel as 4-byte host-order values and pass through unchanged: the session states
// (STATE: 0 Connecting to 9 undefined), substates (VPNCON_SUBSTATE bits), protocol, cipher and
// compression numbers, and the network states are given their meaning by the agent link.
// Per-tunnel attributes 4 to 7 repeat, the n-th occurrence describing tunnel n. Never
// protected. Every accessor returns 0 in place of TLV_ERROR_NO_MORE_DATA; a getter leaves its
// output unchanged on failure. Not locked.
class CStateTlv : public CIPCTLV
{
public:
    static constexpr IPC_MESSAGE_TYPE TYPE = 4;

    explicit CStateTlv(long& rc);
    CStateTlv(long& rc, IIpcResponseCB* requester);
    CStateTlv(long& rc, const CIpcResponseInfo& request);
    // Received; TLV_ERROR_BAD_PARAMETER unless id 15 and type 4 (answers included).
    CStateTlv(long& rc, const CIpcMessage& message);
    ~CStateTlv() override;

    [[nodiscard]] long setSessionState(std::uint32_t state);
    [[nodiscard]] long getSessionState(std::uint32_t& state) const;
    [[nodiscard]] long setTunnelCount(std::uint32_t count);
    [[nodiscard]] long getTunnelCount(std::uint32_t& count) const;
    [[nodiscard]] long setActiveTunnelIndex(std::uint32_t index);
    [[nodiscard]] long getActiveTunnelIndex(std::uint32_t& index) const;
    [[nodiscard]] long addTunnelState(std::uint32_t state);
    [[nodiscard]] long getTunnelState(unsigned int index, std::uint32_t& state) const;
    [[nodiscard]] long addTunnelProtocolVersion(std::uint32_t version);
    [[nodiscard]] long getTunnelProtocolVersion(unsigned int index, std::uint32_t& version) const;
    [[nodiscard]] long addTunnelProtocolCipher(std::uint32_t cipher);
    [[nodiscard]] long getTunnelProtocolCipher(unsigned int index, std::uint32_t& cipher) const;
    [[nodiscard]] long addTunnelComprAlgorithm(std::uint32_t algorithm);
    [[nodiscard]] long getTunnelComprAlgorithm(unsigned int index, std::uint32_t& algorithm) const;
    [[nodiscard]] long setAggregateTunnelState(std::uint32_t state);
    [[nodiscard]] long getAggregateTunnelState(std::uint32_t& state) const;
    [[nodiscard]] long setNetEnvState(std::uint32_t state);
    [[nodiscard]] long getNetEnvState(std::uint32_t& state) const;
    [[nodiscard]] long setNetCtrlState(std::uint32_t state);
    [[nodiscard]] long getNetCtrlState(std::uint32_t& state) const;
    [[nodiscard]] long setNetType(std::uint32_t type);
    [[nodiscard]] long getNetType(std::uint32_t& type) const;
    [[nodiscard]] long SetMUSStatus(std::uint32_t status);
    [[nodiscard]] long GetMUSStatus(std::uint32_t& status) const;
    // Empty text: TLV_ERROR_BAD_PARAMETER; over 65534 characters: TLV_ERROR_MAX_VALUE_LEN_EXCEEDED.
    [[nodiscard]] long SetMUSHostAddr(const std::string& address);
    [[nodiscard]] long GetMUSHostAddr(std::string& address) const;
    [[nodiscard]] long setSessionSubState(std::uint32_t substate);
    [[nodiscard]] long getSessionSubState(std::uint32_t& substate) const;
    [[nodiscard]] long setMgmtTunSessionState(std::uint32_t state);
    [[nodiscard]] long getMgmtTunSessionState(std::uint32_t& state) const;
    [[nodiscard]] long setMgmtTunSessionSubState(std::uint32_t substate);
    [[nodiscard]] long getMgmtTunSessionSubState(std::uint32_t& substate) const;
    [[nodiscard]] long setUserTunnelStateOnly(bool userOnly);
    [[nodiscard]] long getUserTunnelStateOnly(bool& userOnly) const;
    // Empty text: TLV_ERROR_BAD_PARAMETER; over 65534 characters: TLV_ERROR_MAX_VALUE_LEN_EXCEEDED.
    [[nodiscard]] long setMgmtTunSGHostName(const std::string& hostName);
    [[nodiscard]] long getMgmtTunSGHostName(std::string& hostName) const;
    [[nodiscard]] long setVXBrowserForCPRemediation(bool useOwnBrowser);
    [[nodiscard]] long getVXBrowserForCPRemediation(bool& useOwnBrowser) const;

private:
    [[nodiscard]] long setNumber(std::uint16_t attribute, std::uint32_t value);
    [[nodiscard]] long getNumber(std::uint16_t attribute, std::uint32_t& value, std::uint32_t occurrence = 0) const;
    [[nodiscard]] long setFlag(std::uint16_t attribute, bool value);
    [[nodiscard]] long getFlag(std::uint16_t attribute, bool& value) const;
    [[nodiscard]] long setText(std::uint16_t attribute, const std::string& text);
};
