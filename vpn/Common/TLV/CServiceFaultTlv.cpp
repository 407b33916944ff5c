// CServiceFaultTlv: the service-fault notice.
// Part of the TLV layer in vpn/Common/TLV.
#include "TLV/CServiceFaultTlv.h"

namespace {

// The fault type uses attribute 0, while the other messages here number their attributes from 1.
enum : std::uint16_t {
    ATTR_FAULT_TYPE = 0,
    ATTR_STATUS = 1,
};

}  // namespace

CServiceFaultTlv::CServiceFaultTlv(long& rc) : CIPCTLV(rc, IPC_MESSAGE_ID_SERVICE_FAULT, TYPE) {}

CServiceFaultTlv::CServiceFaultTlv(long& rc, const CIpcMessage& message) : CIPCTLV(rc, message)
{
    checkReceived(rc, IPC_MESSAGE_ID_SERVICE_FAULT, TYPE);
}

CServiceFaultTlv::~CServiceFaultTlv() = default;

// Stored as a fixed value the size of TLV_FAULT_TYPE, which is 4 bytes from its std::uint32_t
// base.
long CServiceFaultTlv::SetType(TLV_FAULT_TYPE type) { return addFixedValue(ATTR_FAULT_TYPE, type); }

long CServiceFaultTlv::GetType(TLV_FAULT_TYPE& type) const { return getFixedValue(ATTR_FAULT_TYPE, type); }

long CServiceFaultTlv::SetStatus(bool status)
{
    // The flag travels as one byte: 1 for true, 0 for false.
    const std::uint8_t byte = status ? 1 : 0;
    return addFixedValue(ATTR_STATUS, byte);
}

long CServiceFaultTlv::GetStatus(bool& status) const
{
    std::uint8_t byte = 0;
    const long rc = getFixedValue(ATTR_STATUS, byte);
    // Any nonzero byte reads as true; on failure, status keeps its old value.
    if (rc == 0) status = byte != 0;
    return rc;
}
