// CRedirectTlv: the redirect message and its accessors.
// Part of the TLV layer in vpn/Common/TLV.
#include "TLV/CRedirectTlv.h"

namespace {

// The three texts are numbered 1 to 3 on the wire, and both ends must agree on these numbers.
enum : std::uint16_t {
    ATTR_REDIRECT_ADDRESS = 1,
    ATTR_PRIMARY_ADDRESS = 2,
    ATTR_SECONDARY_ADDRESS = 3,
};

}  // namespace

// Built without a requester, so no answer is routed back for it.
CRedirectTlv::CRedirectTlv(long& rc) : CIPCTLV(rc, IPC_MESSAGE_ID::REDIRECT, TYPE) {}

CRedirectTlv::CRedirectTlv(long& rc, const CIpcMessage& message) : CIPCTLV(rc, message)
{
    // Type 12 is shared with PROXYAUTH; on receipt, only the check for id 28 tells the two apart.
    checkReceived(rc, IPC_MESSAGE_ID::REDIRECT, TYPE);
}

CRedirectTlv::~CRedirectTlv() = default;

// Each address is stored as the text given; no format check is made here.
long CRedirectTlv::SetRedirectAddress(const std::string& address)
{
    return setText(ATTR_REDIRECT_ADDRESS, address);
}

long CRedirectTlv::GetRedirectAddress(std::string& address) const
{
    return getText(ATTR_REDIRECT_ADDRESS, address);
}

long CRedirectTlv::SetPrimaryIPAddress(const std::string& address)
{
    return setText(ATTR_PRIMARY_ADDRESS, address);
}

long CRedirectTlv::GetPrimaryIPAddress(std::string& address) const
{
    return getText(ATTR_PRIMARY_ADDRESS, address);
}

long CRedirectTlv::SetSecondaryIPAddress(const std::string& address)
{
    return setText(ATTR_SECONDARY_ADDRESS, address);
}

long CRedirectTlv::GetSecondaryIPAddress(std::string& address) const
{
    return getText(ATTR_SECONDARY_ADDRESS, address);
}
