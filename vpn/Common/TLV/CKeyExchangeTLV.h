// CKeyExchangeTLV: the exchange of the session key that protects credentials on the link
// (KEY_EXCHANGE, type 12). Part of the TLV layer in vpn/Common/TLV.
#pragma once

#include "IPC/VpnTunnelScope.h"
#include "TLV/CIPCTLV.h"

// The agent's request carries its public key (1) and the tunnel scope (3); the answer carries
// the session key encrypted with that public key (2) and the scope. Getters return 0 in place
// of TLV_ERROR_NO_MORE_DATA. Not locked.
class CKeyExchangeTLV : public CIPCTLV
{
public:
    static constexpr IPC_MESSAGE_TYPE TYPE = 12;

    CKeyExchangeTLV(long& rc, IIpcResponseCB* requester);
    CKeyExchangeTLV(long& rc, const CIpcResponseInfo& request);
    // Received; the dispatcher chose the class by id, so id and type are not checked.
    CKeyExchangeTLV(long& rc, const CIpcMessage& message);
    ~CKeyExchangeTLV() override;

    // More than 65535 bytes: TLV_ERROR_MAX_VALUE_LEN_EXCEEDED.
    [[nodiscard]] long SetPublicKey(const unsigned char* key, unsigned int length);
    // length in: room of buffer, out: the key's length; a null buffer with length 0 asks for it
    // (TLV_ERROR_INSUFFICIENT_BUFFER).
    [[nodiscard]] long GetPublicKey(unsigned char*& buffer, unsigned int& length) const;
    [[nodiscard]] long SetEncryptedKey(const unsigned char* key, unsigned int length);
    [[nodiscard]] long GetEncryptedKey(unsigned char*& buffer, unsigned int& length) const;
    // Scopes above 1: TLV_ERROR_BAD_PARAMETER.
    [[nodiscard]] long SetVpnTunnelScope(VPN_TUNNEL_SCOPE scope);
    // Scope 2 (undefined) unless the attribute was read.
    [[nodiscard]] long GetVpnTunnelScope(VPN_TUNNEL_SCOPE& scope) const;
};
