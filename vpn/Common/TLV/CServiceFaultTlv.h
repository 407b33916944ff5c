// CServiceFaultTlv: the agent's notice of a fault of the VPN service (id 46, type 3).
// Part of the TLV layer in vpn/Common/TLV.
#pragma once

#include "TLV/CIPCTLV.h"

// Setters and getters return the list's codes unchanged. Not locked.
class CServiceFaultTlv : public CIPCTLV
{
public:
    static constexpr IPC_MESSAGE_TYPE TYPE = 3;

    // The fault kinds are the agent's numbers; the API tells 1 and 2 apart from all others.
    enum TLV_FAULT_TYPE : std::uint32_t {};

    explicit CServiceFaultTlv(long& rc);
    // Received; TLV_ERROR_BAD_PARAMETER unless id 46 and type 3.
    CServiceFaultTlv(long& rc, const CIpcMessage& message);
    ~CServiceFaultTlv() override;

    [[nodiscard]] long SetType(TLV_FAULT_TYPE type);
    [[nodiscard]] long GetType(TLV_FAULT_TYPE& type) const;
    [[nodiscard]] long SetStatus(bool status);
    [[nodiscard]] long GetStatus(bool& status) const;
};
