// CKeyExchangeTLV: the key-exchange message and its accessors.
// Part of the TLV layer in vpn/Common/TLV.
#include "TLV/CKeyExchangeTLV.h"

namespace {

// Each setter below adds a fresh occurrence and each getter reads occurrence 0, so setting the
// same attribute twice leaves the first value as the one read back.
enum : std::uint16_t {
    ATTR_PUBLIC_KEY = 1,
    ATTR_ENCRYPTED_KEY = 2,
    ATTR_TUNNEL_SCOPE = 3,
};

}  // namespace

CKeyExchangeTLV::CKeyExchangeTLV(long& rc, IIpcResponseCB* requester)
    : CIPCTLV(rc, IPC_MESSAGE_ID::KEY_EXCHANGE, TYPE, requester)
{
}

CKeyExchangeTLV::CKeyExchangeTLV(long& rc, const CIpcResponseInfo& request)
    : CIPCTLV(rc, IPC_MESSAGE_ID::KEY_EXCHANGE, TYPE, request)
{
}

CKeyExchangeTLV::CKeyExchangeTLV(long& rc, const CIpcMessage& message) : CIPCTLV(rc, message) {}

CKeyExchangeTLV::~CKeyExchangeTLV() = default;

long CKeyExchangeTLV::SetPublicKey(const unsigned char* key, unsigned int length)
{
    // The constructors pass no data-protection factory, so the key bytes go into the list as
    // given. setBytes skips the frame-size check, so an oversized frame only shows up when
    // getIpcMessage frames it.
    return setBytes(ATTR_PUBLIC_KEY, key, length);
}

long CKeyExchangeTLV::GetPublicKey(unsigned char*& buffer, unsigned int& length) const
{
    // Only the first occurrence is read; a caller sizes its buffer by calling once, reading the
    // length, then calling again.
    return getBytes(ATTR_PUBLIC_KEY, buffer, length);
}

long CKeyExchangeTLV::SetEncryptedKey(const unsigned char* key, unsigned int length)
{
    return setBytes(ATTR_ENCRYPTED_KEY, key, length);
}

long CKeyExchangeTLV::GetEncryptedKey(unsigned char*& buffer, unsigned int& length) const
{
    return getBytes(ATTR_ENCRYPTED_KEY, buffer, length);
}

long CKeyExchangeTLV::SetVpnTunnelScope(VPN_TUNNEL_SCOPE scope)
{
    // The check relies on the enumeration's order, so anything past management is refused,
    // including undefined.
    if (scope > VPN_TUNNEL_SCOPE_MANAGEMENT) return TLV_ERROR_BAD_PARAMETER;
    return MapNoMoreData(addBasicValue(ATTR_TUNNEL_SCOPE, static_cast<std::uint16_t>(scope)));
}

long CKeyExchangeTLV::GetVpnTunnelScope(VPN_TUNNEL_SCOPE& scope) const
{
    scope = VPN_TUNNEL_SCOPE_UNDEFINED;
    std::uint16_t value = 0;
    const long rc = MapNoMoreData(getBasicValue(ATTR_TUNNEL_SCOPE, value));
    // Unlike the setter, this read does not range-check the value, so a received scope is cast as
    // it arrives.
    if (rc == 0) scope = static_cast<VPN_TUNNEL_SCOPE>(value);
    return rc;
}
