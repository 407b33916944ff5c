// NotifyAgentTlv: the NAAT_SCEP_INITIATE message (id 31, type 7): the API asks the agent to start
// a legacy certificate enrollment at a SCEP host URL. Part of the TLV layer in vpn/Common/TLV.
#pragma once

#include <string>

#include "TLV/CIPCTLV.h"

// Attribute 2 holds the URL; attribute 1 is not used. Never protected. The constructors log a
// failed base and a wrong id. Not locked: one thread per message.
class NotifyAgentTlv : public CIPCTLV
{
public:
    static constexpr IPC_MESSAGE_TYPE TYPE = 7;

    // The id must be 31, else TLV_ERROR_BAD_PARAMETER (logged).
    NotifyAgentTlv(long& rc, IPC_MESSAGE_ID id);
    NotifyAgentTlv(long& rc, IPC_MESSAGE_ID id, IIpcResponseCB* requester);
    NotifyAgentTlv(long& rc, IPC_MESSAGE_ID id, const CIpcResponseInfo& request);
    // Received; TLV_ERROR_BAD_PARAMETER unless expected is 31 (logged) and the header holds id
    // expected and type 7 (not logged).
    NotifyAgentTlv(long& rc, const CIpcMessage& message, IPC_MESSAGE_ID expected);
    ~NotifyAgentTlv() override;

    [[nodiscard]] static long validateMessageId(IPC_MESSAGE_ID id);

    [[nodiscard]] long SetSCEPHostUrl(const std::string& url);
    [[nodiscard]] long GetSCEPHostUrl(std::string& url) const;

private:
    void checkBuilt(long& rc, IPC_MESSAGE_ID id);
};
