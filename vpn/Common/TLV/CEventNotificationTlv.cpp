// CEventNotificationTlv: the event-notification message and its accessors.
// Part of the TLV layer in vpn/Common/TLV.
#include "TLV/CEventNotificationTlv.h"

namespace {

// The attribute numbers under which the event code and the restart reason are stored; they belong
// to this message only.
constexpr std::uint16_t ATTR_EVENT_CODE = 1;
constexpr std::uint16_t ATTR_RESTART_REASON = 2;

}  // namespace

CEventNotificationTlv::CEventNotificationTlv(long& rc) : CIPCTLV(rc, IPC_MESSAGE_ID::EVENT_NOTIFICATION, TYPE) {}

CEventNotificationTlv::CEventNotificationTlv(long& rc, const CIpcMessage& message) : CIPCTLV(rc, message)
{
    // The base constructor takes the id and type from the received frame; checkReceived then turns
    // any other id or type into TLV_ERROR_BAD_PARAMETER and empties the attribute list, so no
    // value of a different message can be read through these getters.
    checkReceived(rc, IPC_MESSAGE_ID::EVENT_NOTIFICATION, TYPE);
}

CEventNotificationTlv::~CEventNotificationTlv() = default;

long CEventNotificationTlv::SetEventCode(EVENT_CODE code) { return MapNoMoreData(addBasicValue(ATTR_EVENT_CODE, code)); }

long CEventNotificationTlv::SetSystemRestartReason(SYSTEM_RESTART_REASON reason)
{
    return MapNoMoreData(addBasicValue(ATTR_RESTART_REASON, reason));
}

long CEventNotificationTlv::GetEventCode(EVENT_CODE& code) const { return getBasicOrZero(ATTR_EVENT_CODE, code); }

long CEventNotificationTlv::GetSystemRestartReason(SYSTEM_RESTART_REASON& reason) const
{
    return getBasicOrZero(ATTR_RESTART_REASON, reason);
}
