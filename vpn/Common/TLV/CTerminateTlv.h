// CTerminateTlv: the agent's notice, with a reason, that the API must stop using the service
// (BAD_VPN_CONFIG, type 3). Part of the TLV layer in vpn/Common/TLV.
#pragma once

#include "TLV/CIPCTLV.h"

// Getters return 0 in place of TLV_ERROR_NO_MORE_DATA. Not locked.
class CTerminateTlv : public CIPCTLV
{
public:
    static constexpr IPC_MESSAGE_TYPE TYPE = 3;

    enum REASON_CODE : std::uint16_t {
        UNKNOWN = 0,
        SYSTEM_SHUTDOWN = 1,
        SERVICE_FAILURE = 2,
        SERVICE_STOPPED = 3,
        USER_LOGOFF = 4,
        SOFTWARE_UPDATE = 5,
        SOFTWARE_UNINSTALL = 6,
        SBL_BYPASS = 7,
        USER_TUNNEL_STARTED = 8,
    };

    explicit CTerminateTlv(long& rc);
    // Received; TLV_ERROR_BAD_PARAMETER unless id 8 and type 3.
    CTerminateTlv(long& rc, const CIpcMessage& message);
    ~CTerminateTlv() override;

    [[nodiscard]] long SetReasonCode(REASON_CODE reason);
    // Sets reason only when the attribute was read.
    [[nodiscard]] long GetReasonCode(REASON_CODE& reason) const;
    [[nodiscard]] long SetDelayLimit(unsigned long limit);
    [[nodiscard]] long GetDelayLimit(unsigned long& limit) const;

    // The reason's name; "UNLISTED" for any other value.
    static const char* GetReasonCodeText(REASON_CODE reason);
};
