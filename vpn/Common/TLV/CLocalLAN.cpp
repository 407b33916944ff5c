// CLocalLAN: the local-LAN message.
// Part of the TLV layer in vpn/Common/TLV.
#include "TLV/CLocalLAN.h"

CLocalLAN::CLocalLAN(long& rc, IIpcResponseCB* requester) : CIPCTLV(rc, IPC_MESSAGE_ID::LOCALLAN, TYPE, requester) {}

CLocalLAN::CLocalLAN(long& rc, const CIpcResponseInfo& request) : CIPCTLV(rc, IPC_MESSAGE_ID::LOCALLAN, TYPE, request) {}

CLocalLAN::CLocalLAN(long& rc, const CIpcMessage& message) : CIPCTLV(rc, message)
{
    checkReceived(rc, IPC_MESSAGE_ID::LOCALLAN, TYPE);
}

CLocalLAN::~CLocalLAN() = default;

// Widening the access lets the agent link fill the answer. The base's end-of-walk code comes back
// as 0.
long CLocalLAN::AddAttribute(std::uint16_t type, std::uint16_t value)
{
    return MapNoMoreData(CIPCTLV::AddAttribute(type, value));
}

long CLocalLAN::GetBasicAttribute(std::uint16_t type, std::uint16_t& value) const
{
    // Only occurrence 0 is read, so a second value of the same type is never seen here.
    return MapNoMoreData(getBasicValue(type, value));
}
