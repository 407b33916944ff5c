// CAcknowledge: acknowledgements (type 0) whose id names what is acknowledged:
// ACK_AGENT_PRETUNNEL_RESULT, ACK_DOWNLOADERRESULT, ACK_DEPOT_INCAPABLE, ACK_AGENT_PREFUPDT_RESULT.
// Part of the TLV layer in vpn/Common/TLV.
#pragma once

#include "TLV/CIPCTLV.h"

// Getters return 0 in place of TLV_ERROR_NO_MORE_DATA. Not locked.
class CAcknowledge : public CIPCTLV
{
public:
    static constexpr IPC_MESSAGE_TYPE TYPE = 0;

    // Ids outside the four acknowledgements: TLV_ERROR_BAD_PARAMETER.
    CAcknowledge(long& rc, IPC_MESSAGE_ID id, IIpcResponseCB* requester);
    CAcknowledge(long& rc, IPC_MESSAGE_ID id, const CIpcResponseInfo& request);
    // Received; accepted only with an acknowledgement id equal to expected and type 0.
    CAcknowledge(long& rc, const CIpcMessage& message, IPC_MESSAGE_ID expected);
    ~CAcknowledge() override;

    [[nodiscard]] static long validateMessageId(IPC_MESSAGE_ID id);

    [[nodiscard]] long setAckValue(const int& value);
    [[nodiscard]] long getAckValue(int& value) const;
    [[nodiscard]] long setSystemErrorValue(const unsigned int& value);
    [[nodiscard]] long getSystemErrorValue(unsigned int& value) const;
};
