// CConnectFailureTlv: the CONNECT_FAILURE message (id 30, type 3): why the agent failed to
// connect. Part of the TLV layer in vpn/Common/TLV.
#pragma once

#include <cstdint>

#include "TLV/CIPCTLV.h"

// The agent's reason numbers; they pass unchanged to the agent interface, which gives them their
// meaning. 0 is "none".
enum CONNECT_FAILURE_REASON : std::uint32_t
{
    CONNECT_FAILURE_REASON_NONE = 0,
};

// The reason travels as a 4-byte host-order value. Never protected, never logs. Not locked.
class CConnectFailureTlv : public CIPCTLV
{
public:
    static constexpr IPC_MESSAGE_TYPE TYPE = 3;

    explicit CConnectFailureTlv(long& rc);
    // Received; the header's id and type are not checked, so a reader gets whatever attribute 1
    // the message holds.
    CConnectFailureTlv(long& rc, const CIpcMessage& message);
    ~CConnectFailureTlv() override;

    [[nodiscard]] long SetFailureReason(CONNECT_FAILURE_REASON reason);
    // Output unchanged when absent (TLV_ERROR_NO_ATTRIBUTE).
    [[nodiscard]] long GetFailureReason(CONNECT_FAILURE_REASON& reason) const;
};
