// CRedirectTlv: the REDIRECT message (id 28, type 12): the gateway sent the agent to another
// address. Part of the TLV layer in vpn/Common/TLV.
#pragma once

#include <string>

#include "TLV/CIPCTLV.h"

// Attributes (texts): 1 the new address, 2 and 3 the new gateway's primary and secondary IP
// addresses. Never protected, never logs. Not locked: one thread per message.
class CRedirectTlv : public CIPCTLV
{
public:
    static constexpr IPC_MESSAGE_TYPE TYPE = 12;

    // A notification (routing word 0).
    explicit CRedirectTlv(long& rc);
    // Received; TLV_ERROR_BAD_PARAMETER unless id 28 and type 12.
    CRedirectTlv(long& rc, const CIpcMessage& message);
    ~CRedirectTlv() override;

    [[nodiscard]] long SetRedirectAddress(const std::string& address);
    [[nodiscard]] long GetRedirectAddress(std::string& address) const;
    [[nodiscard]] long SetPrimaryIPAddress(const std::string& address);
    [[nodiscard]] long GetPrimaryIPAddress(std::string& address) const;
    [[nodiscard]] long SetSecondaryIPAddress(const std::string& address);
    [[nodiscard]] long GetSecondaryIPAddress(std::string& address) const;
};
