// CTerminateTlv: the termination notice and its reason names.
// Part of the TLV layer in vpn/Common/TLV.
#include "TLV/CTerminateTlv.h"

namespace {

// Attribute types in this message's byte form: the reason is written as a basic value and the
// delay limit as a fixed value, so sender and receiver must use the same number for each.
enum : std::uint16_t {
    ATTR_REASON = 1,
    ATTR_DELAY_LIMIT = 2,
};

}  // namespace

CTerminateTlv::CTerminateTlv(long& rc) : CIPCTLV(rc, IPC_MESSAGE_ID::BAD_VPN_CONFIG, TYPE) {}

CTerminateTlv::CTerminateTlv(long& rc, const CIpcMessage& message) : CIPCTLV(rc, message)
{
    checkReceived(rc, IPC_MESSAGE_ID::BAD_VPN_CONFIG, TYPE);
}

CTerminateTlv::~CTerminateTlv() = default;

// REASON_CODE's underlying type is std::uint16_t, the width of a basic value, so every reason is
// stored without narrowing.
long CTerminateTlv::SetReasonCode(REASON_CODE reason) { return MapNoMoreData(addBasicValue(ATTR_REASON, reason)); }

long CTerminateTlv::GetReasonCode(REASON_CODE& reason) const
{
    std::uint16_t value = 0;
    const long rc = MapNoMoreData(getBasicValue(ATTR_REASON, value));
    // No range check is made here: a received 9 becomes a REASON_CODE with no enumerator, which
    // GetReasonCodeText turns into the fallback name.
    if (rc == 0) reason = static_cast<REASON_CODE>(value);
    return rc;
}

long CTerminateTlv::SetDelayLimit(unsigned long limit) { return MapNoMoreData(addFixedValue(ATTR_DELAY_LIMIT, limit)); }

long CTerminateTlv::GetDelayLimit(unsigned long& limit) const
{
    return MapNoMoreData(getFixedValue(ATTR_DELAY_LIMIT, limit));
}

const char* CTerminateTlv::GetReasonCodeText(REASON_CODE reason)
{
    switch (reason) {
        case UNKNOWN: return "UNKNOWN";
        case SYSTEM_SHUTDOWN: return "SYSTEM_SHUTDOWN";
        case SERVICE_FAILURE: return "SERVICE_FAILURE";
        case SERVICE_STOPPED: return "SERVICE_STOPPED";
        case USER_LOGOFF: return "USER_LOGOFF";
        case SOFTWARE_UPDATE: return "SOFTWARE_UPDATE";
        case SOFTWARE_UNINSTALL: return "SOFTWARE_UNINSTALL";
        case SBL_BYPASS: return "SBL_BYPASS";
        case USER_TUNNEL_STARTED: return "USER_TUNNEL_STARTED";
    }
    // The switch has no default, so any value without a case ends here; for example 42 returns
    // "UNLISTED".
    return "UNLISTED";
}
