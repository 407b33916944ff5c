// CEventNotificationTlv: the EVENT_NOTIFICATION message (id 45, type 10): an event code and, for
// some events, a system-restart reason. Part of the TLV layer in vpn/Common/TLV.
#pragma once

#include <cstdint>

#include "TLV/CIPCTLV.h"

// Both values travel as 16-bit basic values. Never protected, never logs. Not locked: queued to
// and read by the client API's event-notification thread.
class CEventNotificationTlv : public CIPCTLV
{
public:
    static constexpr IPC_MESSAGE_TYPE TYPE = 10;

    // Codes other than these are reported as unsupported by the receiver.
    enum EVENT_CODE : std::uint16_t
    {
        EVENT_CODE_NONE = 0,
        EVENT_CODE_LOCAL_POLICY_CHANGED = 1,
        EVENT_CODE_PROFILES_CHANGED = 2,
        EVENT_CODE_DISCONNECTED = 3,
    };
    // The agent's reason numbers pass through unchanged; 0 is "none".
    enum SYSTEM_RESTART_REASON : std::uint16_t
    {
        SYSTEM_RESTART_REASON_NONE = 0,
    };

    explicit CEventNotificationTlv(long& rc);
    // Received; TLV_ERROR_BAD_PARAMETER unless id 45 and type 10.
    CEventNotificationTlv(long& rc, const CIpcMessage& message);
    ~CEventNotificationTlv() override;

    [[nodiscard]] long SetEventCode(EVENT_CODE code);
    [[nodiscard]] long SetSystemRestartReason(SYSTEM_RESTART_REASON reason);
    // Always write the output: the value, or 0 with TLV_ERROR_NO_ATTRIBUTE when absent.
    [[nodiscard]] long GetEventCode(EVENT_CODE& code) const;
    [[nodiscard]] long GetSystemRestartReason(SYSTEM_RESTART_REASON& reason) const;
};
