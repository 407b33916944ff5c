// CConnectFailureTlv: the connect-failure message and its accessors.
// Part of the TLV layer in vpn/Common/TLV.
#include "TLV/CConnectFailureTlv.h"

namespace {

constexpr std::uint16_t ATTR_FAILURE_REASON = 1;

}  // namespace

CConnectFailureTlv::CConnectFailureTlv(long& rc) : CIPCTLV(rc, IPC_MESSAGE_ID::CONNECT_FAILURE, TYPE) {}

CConnectFailureTlv::CConnectFailureTlv(long& rc, const CIpcMessage& message) : CIPCTLV(rc, message) {}

CConnectFailureTlv::~CConnectFailureTlv() = default;

long CConnectFailureTlv::SetFailureReason(CONNECT_FAILURE_REASON reason)
{
    return MapNoMoreData(addFixedValue(ATTR_FAILURE_REASON, reason));
}

long CConnectFailureTlv::GetFailureReason(CONNECT_FAILURE_REASON& reason) const
{
    return MapNoMoreData(getFixedValue(ATTR_FAILURE_REASON, reason));
}
