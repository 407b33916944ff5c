// CApiCommandTlv: the agent's commands to the API (type 12): API_CMD_INITIATE_CONNECT (id 20),
// API_CMD_HOST_SELECTION (id 22) and API_CMD_WARN_CERT_EXPIRY (id 34), and their answers.
// Part of the TLV layer in vpn/Common/TLV.
#pragma once

#include <string>

#include "TLV/CIPCTLV.h"

// Attribute 1 is the command's text parameter: the chosen host in a host-selection answer, the
// thumbprint of the expiring certificate in a warning. Never protected, never logs. Not locked.
class CApiCommandTlv : public CIPCTLV
{
public:
    static constexpr IPC_MESSAGE_TYPE TYPE = 12;

    // The id must be 20, 22 or 34, else TLV_ERROR_BAD_PARAMETER.
    CApiCommandTlv(long& rc, IPC_MESSAGE_ID id);
    CApiCommandTlv(long& rc, IPC_MESSAGE_ID id, IIpcResponseCB* requester);
    CApiCommandTlv(long& rc, IPC_MESSAGE_ID id, const CIpcResponseInfo& request);
    // Received; TLV_ERROR_BAD_PARAMETER unless the id is one of the three and equals expected,
    // and the type is 12.
    CApiCommandTlv(long& rc, const CIpcMessage& message, IPC_MESSAGE_ID expected);
    ~CApiCommandTlv() override;

    [[nodiscard]] static long validateMessageId(IPC_MESSAGE_ID id);

    [[nodiscard]] long SetStringParam(const std::string& parameter);
    // Empties parameter first; absent: TLV_ERROR_NO_ATTRIBUTE.
    [[nodiscard]] long GetStringParam(std::string& parameter) const;
};
