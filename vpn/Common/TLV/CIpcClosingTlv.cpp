// CIpcClosingTlv: the closing message and its exit status.
// Part of the TLV layer in vpn/Common/TLV.
#include "TLV/CIpcClosingTlv.h"

namespace {
constexpr std::uint16_t ATTR_EXIT_STATUS = 1;
}  // namespace

CIpcClosingTlv::CIpcClosingTlv(long& rc) : CIPCTLV(rc, IPC_MESSAGE_ID::IPC_CLOSING, TYPE) {}

CIpcClosingTlv::CIpcClosingTlv(long& rc, const CIpcMessage& message) : CIPCTLV(rc, message)
{
    checkReceived(rc, IPC_MESSAGE_ID::IPC_CLOSING, TYPE);
}

CIpcClosingTlv::~CIpcClosingTlv() = default;

long CIpcClosingTlv::SetExitStatus(int status) { return MapNoMoreData(addFixedValue(ATTR_EXIT_STATUS, status)); }

long CIpcClosingTlv::GetExitStatus(int& status) const { return getFixedValue(ATTR_EXIT_STATUS, status); }
