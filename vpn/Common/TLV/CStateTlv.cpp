// CStateTlv: the state message's accessors.
// Part of the TLV layer in vpn/Common/TLV.
#include "TLV/CStateTlv.h"

namespace {

// Attribute numbers of the state message. Numbers 4 to 7 are written once per tunnel by the add
// methods and read back by index. All the others are read at occurrence 0.
enum : std::uint16_t {
    ATTR_SESSION_STATE = 1,
    ATTR_TUNNEL_COUNT = 2,
    ATTR_ACTIVE_TUNNEL = 3,
    ATTR_TUNNEL_STATE = 4,
    ATTR_TUNNEL_PROTOCOL_VERSION = 5,
    ATTR_TUNNEL_CIPHER = 6,
    ATTR_TUNNEL_COMPRESSION = 7,
    ATTR_AGGREGATE_STATE = 8,
    ATTR_NETENV_STATE = 9,
    ATTR_NETCTRL_STATE = 10,
    ATTR_NETWORK_TYPE = 11,
    ATTR_MUS_STATUS = 12,
    ATTR_MUS_HOST = 13,
    ATTR_SESSION_SUBSTATE = 14,
    ATTR_MGMT_STATE = 15,
    ATTR_MGMT_SUBSTATE = 16,
    ATTR_USER_TUNNEL_ONLY = 17,
    ATTR_MGMT_GATEWAY = 18,
    ATTR_OWN_BROWSER = 19,
};

}  // namespace

// The three building constructors differ only in what the base receives: nothing, a requester, or
// the request being answered.
CStateTlv::CStateTlv(long& rc) : CIPCTLV(rc, IPC_MESSAGE_ID::STATE, TYPE) {}

CStateTlv::CStateTlv(long& rc, IIpcResponseCB* requester) : CIPCTLV(rc, IPC_MESSAGE_ID::STATE, TYPE, requester) {}

CStateTlv::CStateTlv(long& rc, const CIpcResponseInfo& request) : CIPCTLV(rc, IPC_MESSAGE_ID::STATE, TYPE, request) {}

// Received form: checkReceived reports through rc, so getters mean something only after rc is
// checked.
CStateTlv::CStateTlv(long& rc, const CIpcMessage& message) : CIPCTLV(rc, message)
{
    checkReceived(rc, IPC_MESSAGE_ID::STATE, TYPE);
}

CStateTlv::~CStateTlv() = default;

// Every numeric attribute, enums included, is written as a fixed 32-bit value. The casts in the
// setters below match getTyped's 4-byte check when the value is read back.
long CStateTlv::setNumber(std::uint16_t attribute, std::uint32_t value)
{
    return MapNoMoreData(addFixedValue(attribute, value));
}

// occurrence picks which repeat of the attribute is read, with 0 for the first. The single-valued
// getters all rely on the default 0.
long CStateTlv::getNumber(std::uint16_t attribute, std::uint32_t& value, std::uint32_t occurrence) const
{
    return MapNoMoreData(getFixedValue(attribute, value, occurrence));
}

// Empty text is refused before setText is reached, so a host name or address in this message is
// never stored empty.
long CStateTlv::setNonEmptyText(std::uint16_t attribute, const std::string& text)
{
    if (text.empty()) return TLV_ERROR_BAD_PARAMETER;
    return setText(attribute, text);
}

long CStateTlv::setSessionState(STATE state) { return setNumber(ATTR_SESSION_STATE, static_cast<std::uint32_t>(state)); }
// getTyped assigns state only on success, so a failed read leaves the caller's value as it was.
long CStateTlv::getSessionState(STATE& state) const
{
    return getTyped(ATTR_SESSION_STATE, state);
}
long CStateTlv::setTunnelCount(std::uint32_t count) { return setNumber(ATTR_TUNNEL_COUNT, count); }
long CStateTlv::getTunnelCount(std::uint32_t& count) const { return getNumber(ATTR_TUNNEL_COUNT, count); }
long CStateTlv::setActiveTunnelIndex(std::uint32_t index) { return setNumber(ATTR_ACTIVE_TUNNEL, index); }
long CStateTlv::getActiveTunnelIndex(std::uint32_t& index) const { return getNumber(ATTR_ACTIVE_TUNNEL, index); }
// Each per-tunnel setter adds one more entry. The index given to a per-tunnel getter is passed as
// the occurrence, so tunnel n is read as the n-th value of its attribute, counting from 0.
long CStateTlv::addTunnelState(STATE state) { return setNumber(ATTR_TUNNEL_STATE, static_cast<std::uint32_t>(state)); }

long CStateTlv::getTunnelState(unsigned int index, STATE& state) const
{
    return getTyped(ATTR_TUNNEL_STATE, state, index);
}

// Version, cipher and compression follow the same per-tunnel pattern as the tunnel state. A writer
// should add them in the same tunnel order so that index n lines up across attributes 4 to 7.
long CStateTlv::addTunnelProtocolVersion(ProtocolVersion version)
{
    return setNumber(ATTR_TUNNEL_PROTOCOL_VERSION, static_cast<std::uint32_t>(version));
}

long CStateTlv::getTunnelProtocolVersion(unsigned int index, ProtocolVersion& version) const
{
    return getTyped(ATTR_TUNNEL_PROTOCOL_VERSION, version, index);
}

long CStateTlv::addTunnelProtocolCipher(ProtocolCipher cipher) { return setNumber(ATTR_TUNNEL_CIPHER, static_cast<std::uint32_t>(cipher)); }

long CStateTlv::getTunnelProtocolCipher(unsigned int index, ProtocolCipher& cipher) const
{
    return getTyped(ATTR_TUNNEL_CIPHER, cipher, index);
}

long CStateTlv::addTunnelComprAlgorithm(COMPR_ALGORITHM algorithm)
{
    return setNumber(ATTR_TUNNEL_COMPRESSION, static_cast<std::uint32_t>(algorithm));
}

long CStateTlv::getTunnelComprAlgorithm(unsigned int index, COMPR_ALGORITHM& algorithm) const
{
    return getTyped(ATTR_TUNNEL_COMPRESSION, algorithm, index);
}

// The aggregate state is a single value read at occurrence 0, apart from the per-tunnel states.
long CStateTlv::setAggregateTunnelState(STATE state) { return setNumber(ATTR_AGGREGATE_STATE, static_cast<std::uint32_t>(state)); }
long CStateTlv::getAggregateTunnelState(STATE& state) const
{
    return getTyped(ATTR_AGGREGATE_STATE, state);
}
// The network states are plain numbers passed through unchanged, with no enum conversion either
// way.
long CStateTlv::setNetEnvState(std::uint32_t state) { return setNumber(ATTR_NETENV_STATE, state); }
long CStateTlv::getNetEnvState(std::uint32_t& state) const { return getNumber(ATTR_NETENV_STATE, state); }
long CStateTlv::setNetCtrlState(std::uint32_t state) { return setNumber(ATTR_NETCTRL_STATE, state); }
long CStateTlv::getNetCtrlState(std::uint32_t& state) const { return getNumber(ATTR_NETCTRL_STATE, state); }
long CStateTlv::setNetType(std::uint32_t type) { return setNumber(ATTR_NETWORK_TYPE, type); }
long CStateTlv::getNetType(std::uint32_t& type) const { return getNumber(ATTR_NETWORK_TYPE, type); }
long CStateTlv::SetMUSStatus(std::uint32_t status) { return setNumber(ATTR_MUS_STATUS, status); }
long CStateTlv::GetMUSStatus(std::uint32_t& status) const { return getNumber(ATTR_MUS_STATUS, status); }
long CStateTlv::SetMUSHostAddr(const std::string& address) { return setNonEmptyText(ATTR_MUS_HOST, address); }
// Reads with getStringValue directly, with the result mapped like the numeric getters. Unlike
// getTyped, this path does not promise to leave address untouched on failure.
long CStateTlv::GetMUSHostAddr(std::string& address) const { return MapNoMoreData(getStringValue(ATTR_MUS_HOST, address)); }
long CStateTlv::setSessionSubState(VPNCON_SUBSTATE substate) { return setNumber(ATTR_SESSION_SUBSTATE, static_cast<std::uint32_t>(substate)); }
long CStateTlv::getSessionSubState(VPNCON_SUBSTATE& substate) const
{
    return getTyped(ATTR_SESSION_SUBSTATE, substate);
}
long CStateTlv::setMgmtTunSessionState(STATE state) { return setNumber(ATTR_MGMT_STATE, static_cast<std::uint32_t>(state)); }
long CStateTlv::getMgmtTunSessionState(STATE& state) const
{
    return getTyped(ATTR_MGMT_STATE, state);
}
long CStateTlv::setMgmtTunSessionSubState(VPNCON_SUBSTATE substate) { return setNumber(ATTR_MGMT_SUBSTATE, static_cast<std::uint32_t>(substate)); }

long CStateTlv::getMgmtTunSessionSubState(VPNCON_SUBSTATE& substate) const
{
    return getTyped(ATTR_MGMT_SUBSTATE, substate);
}

// The two flags go through setFlag and getFlag rather than setNumber.
long CStateTlv::setUserTunnelStateOnly(bool userOnly) { return setFlag(ATTR_USER_TUNNEL_ONLY, userOnly); }
long CStateTlv::getUserTunnelStateOnly(bool& userOnly) const { return getFlag(ATTR_USER_TUNNEL_ONLY, userOnly); }
// Like SetMUSHostAddr, the management gateway name must be non-empty.
long CStateTlv::setMgmtTunSGHostName(const std::string& hostName) { return setNonEmptyText(ATTR_MGMT_GATEWAY, hostName); }

long CStateTlv::getMgmtTunSGHostName(std::string& hostName) const
{
    return MapNoMoreData(getStringValue(ATTR_MGMT_GATEWAY, hostName));
}

long CStateTlv::setVXBrowserForCPRemediation(bool useOwnBrowser) { return setFlag(ATTR_OWN_BROWSER, useOwnBrowser); }

long CStateTlv::getVXBrowserForCPRemediation(bool& useOwnBrowser) const
{
    return getFlag(ATTR_OWN_BROWSER, useOwnBrowser);
}
