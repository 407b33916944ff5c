// CApiCommandTlv: the API-command messages and their parameter.
// Part of the TLV layer in vpn/Common/TLV.
#include "TLV/CApiCommandTlv.h"

namespace {

// The command's text parameter is the only attribute this class reads or writes.
constexpr std::uint16_t ATTR_STRING_PARAM = 1;

}  // namespace

CApiCommandTlv::CApiCommandTlv(long& rc, IPC_MESSAGE_ID id) : CIPCTLV(rc, id, TYPE)
{
    // Validation runs only after the base constructor succeeded, so its error code survives. The
    // same holds in the two constructors below.
    if (rc == 0) rc = validateMessageId(id);
}

CApiCommandTlv::CApiCommandTlv(long& rc, IPC_MESSAGE_ID id, IIpcResponseCB* requester)
    : CIPCTLV(rc, id, TYPE, requester)
{
    if (rc == 0) rc = validateMessageId(id);
}

CApiCommandTlv::CApiCommandTlv(long& rc, IPC_MESSAGE_ID id, const CIpcResponseInfo& request)
    : CIPCTLV(rc, id, TYPE, request)
{
    if (rc == 0) rc = validateMessageId(id);
}

CApiCommandTlv::CApiCommandTlv(long& rc, const CIpcMessage& message, IPC_MESSAGE_ID expected) : CIPCTLV(rc, message)
{
    // For a received message the id rule is not checked here. It is handed to checkReceived
    // together with expected and TYPE, so one call decides acceptance.
    checkReceived(rc, expected, TYPE, validateMessageId);
}

CApiCommandTlv::~CApiCommandTlv() = default;

// Three API command ids are accepted with 0; any other id is TLV_ERROR_BAD_PARAMETER.
long CApiCommandTlv::validateMessageId(IPC_MESSAGE_ID id)
{
    switch (id) {
    case IPC_MESSAGE_ID::API_CMD_INITIATE_CONNECT:
    case IPC_MESSAGE_ID::API_CMD_HOST_SELECTION:
    case IPC_MESSAGE_ID::API_CMD_WARN_CERT_EXPIRY:
        return 0;
    default:
        return TLV_ERROR_BAD_PARAMETER;
    }
}

// setText's code is returned as is: there is no mapping of TLV_ERROR_NO_MORE_DATA here, unlike the
// acknowledgement accessors.
long CApiCommandTlv::SetStringParam(const std::string& parameter)
{
    return setText(ATTR_STRING_PARAM, parameter);
}

long CApiCommandTlv::GetStringParam(std::string& parameter) const
{
    return getText(ATTR_STRING_PARAM, parameter);
}
