// CIpcClosingTlv: the announcement of an orderly close of the IPC link (IPC_CLOSING, type 5).
// Part of the TLV layer in vpn/Common/TLV.
#pragma once

#include "TLV/CIPCTLV.h"

// Not locked.
class CIpcClosingTlv : public CIPCTLV
{
public:
    static constexpr IPC_MESSAGE_TYPE TYPE = 5;

    explicit CIpcClosingTlv(long& rc);
    // Received; TLV_ERROR_BAD_PARAMETER unless id 13 and type 5.
    CIpcClosingTlv(long& rc, const CIpcMessage& message);
    ~CIpcClosingTlv() override;

    [[nodiscard]] long SetExitStatus(int status);
    // Returns the list's code unchanged.
    [[nodiscard]] long GetExitStatus(int& status) const;
};
