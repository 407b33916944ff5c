// CStateTlv: the STATE message (id 15, type 4): the agent's session, tunnel, network and
// management-tunnel states; sent without attributes by the API as the request for them.
// Part of the TLV layer in vpn/Common/TLV.
#pragma once

#include <cstdint>
#include <string>

#include "AgentSessionTypes.h"
#include "ProtocolTypes.h"
#include "TLV/CIPCTLV.h"

// Values travel as 4-byte host-order numbers and pass through unchanged: any number read is a
// value of its 32-bit enumeration (STATE, VPNCON_SUBSTATE, the protocol numbers); the network
// states are plain numbers to which the agent link gives their meaning.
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

    [[nodiscard]] long setSessionState(STATE state);
    [[nodiscard]] long getSessionState(STATE& state) const;
    [[nodiscard]] long setTunnelCount(std::uint32_t count);
    [[nodiscard]] long getTunnelCount(std::uint32_t& count) const;
    [[nodiscard]] long setActiveTunnelIndex(std::uint32_t index);
    [[nodiscard]] long getActiveTunnelIndex(std::uint32_t& index) const;
    [[nodiscard]] long addTunnelState(STATE state);
    [[nodiscard]] long getTunnelState(unsigned int index, STATE& state) const;
    [[nodiscard]] long addTunnelProtocolVersion(ProtocolVersion version);
    [[nodiscard]] long getTunnelProtocolVersion(unsigned int index, ProtocolVersion& version) const;
    [[nodiscard]] long addTunnelProtocolCipher(ProtocolCipher cipher);
    [[nodiscard]] long getTunnelProtocolCipher(unsigned int index, ProtocolCipher& cipher) const;
    [[nodiscard]] long addTunnelComprAlgorithm(COMPR_ALGORITHM algorithm);
    [[nodiscard]] long getTunnelComprAlgorithm(unsigned int index, COMPR_ALGORITHM& algorithm) const;
    [[nodiscard]] long setAggregateTunnelState(STATE state);
    [[nodiscard]] long getAggregateTunnelState(STATE& state) const;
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
    [[nodiscard]] long setSessionSubState(VPNCON_SUBSTATE substate);
    [[nodiscard]] long getSessionSubState(VPNCON_SUBSTATE& substate) const;
    [[nodiscard]] long setMgmtTunSessionState(STATE state);
    [[nodiscard]] long getMgmtTunSessionState(STATE& state) const;
    [[nodiscard]] long setMgmtTunSessionSubState(VPNCON_SUBSTATE substate);
    [[nodiscard]] long getMgmtTunSessionSubState(VPNCON_SUBSTATE& substate) const;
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
    template <typename T>
    [[nodiscard]] long getTyped(std::uint16_t attribute, T& value, std::uint32_t occurrence = 0) const
    {
        static_assert(sizeof(T) == sizeof(std::uint32_t), "states travel as 4 bytes");
        std::uint32_t number = 0;
        const long rc = getNumber(attribute, number, occurrence);
        if (rc == 0) value = static_cast<T>(number);
        return rc;
    }
    // The shared text setter, refusing an empty text (TLV_ERROR_BAD_PARAMETER).
    [[nodiscard]] long setNonEmptyText(std::uint16_t attribute, const std::string& text);
};
