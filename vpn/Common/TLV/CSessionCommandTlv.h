// CSessionCommandTlv: the session commands CMD_RESETSTATS (id 10) and CMD_DISCONNECT (id 11),
// type 6, which carry no attribute. Part of the TLV layer in vpn/Common/TLV.
#pragma once

#include "TLV/CIPCTLV.h"

// The message id is the command. Never protected, never logs. Not locked.
class CSessionCommandTlv : public CIPCTLV
{
public:
    static constexpr IPC_MESSAGE_TYPE TYPE = 6;

    // An outgoing command expecting no answer; TLV_ERROR_BAD_PARAMETER for an id other than 10
    // or 11.
    CSessionCommandTlv(long& rc, IPC_MESSAGE_ID id);
    // Received; TLV_ERROR_BAD_PARAMETER unless the id is 10 or 11, equals expected, and the
    // type is 6.
    CSessionCommandTlv(long& rc, const CIpcMessage& message, IPC_MESSAGE_ID expected);
    ~CSessionCommandTlv() override;

    [[nodiscard]] static long validateMessageId(IPC_MESSAGE_ID id);
};
