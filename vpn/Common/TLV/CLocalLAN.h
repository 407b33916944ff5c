// CLocalLAN: the LOCALLAN message (id 7, type 12): the agent's question about local-LAN access
// and the API's answer. Part of the TLV layer in vpn/Common/TLV.
#pragma once

#include <cstdint>

#include "TLV/CIPCTLV.h"

// The answer carries attribute 1 as a basic value; the API always answers 1. Never protected,
// never logs. Not locked: one thread per message.
class CLocalLAN : public CIPCTLV
{
public:
    static constexpr IPC_MESSAGE_TYPE TYPE = 12;
    static constexpr std::uint16_t ATTR_LOCAL_LAN = 1;

    CLocalLAN(long& rc, IIpcResponseCB* requester);
    // The answer to a received request, carrying its routing.
    CLocalLAN(long& rc, const CIpcResponseInfo& request);
    // Received; TLV_ERROR_BAD_PARAMETER unless id 7 and type 12.
    CLocalLAN(long& rc, const CIpcMessage& message);
    ~CLocalLAN() override;

    // The base's basic-value add, open to the agent link that fills the answer.
    [[nodiscard]] long AddAttribute(std::uint16_t type, std::uint16_t value) override;
    // Reads the first basic value of type; absent: TLV_ERROR_NO_ATTRIBUTE.
    [[nodiscard]] long GetBasicAttribute(std::uint16_t type, std::uint16_t& value) const;
};
