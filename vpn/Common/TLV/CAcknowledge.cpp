// CAcknowledge: the acknowledgement messages.
// Part of the TLV layer in vpn/Common/TLV.
#include "TLV/CAcknowledge.h"

namespace {

// Attribute 1 holds the acknowledged result read and written by setAckValue/getAckValue; attribute
// 2 holds the system error code used by the system-error accessors.
enum : std::uint16_t {
    ATTR_ACK_VALUE = 1,
    ATTR_SYSTEM_ERROR = 2,
};

}  // namespace

// Exactly the four acknowledgement ids return 0. Every other id, including ids of other message
// families, gives TLV_ERROR_BAD_PARAMETER. All three constructors use this check.
long CAcknowledge::validateMessageId(IPC_MESSAGE_ID id)
{
    switch (id) {
        case IPC_MESSAGE_ID::ACK_AGENT_PRETUNNEL_RESULT:
        case IPC_MESSAGE_ID::ACK_DOWNLOADERRESULT:
        case IPC_MESSAGE_ID::ACK_DEPOT_INCAPABLE:
        case IPC_MESSAGE_ID::ACK_AGENT_PREFUPDT_RESULT:
            return 0;
        default:
            return TLV_ERROR_BAD_PARAMETER;
    }
}

CAcknowledge::CAcknowledge(long& rc, IPC_MESSAGE_ID id, IIpcResponseCB* requester)
    : CIPCTLV(rc, id, TYPE, requester)
{
    // The id is checked only if the base constructor succeeded, so a base failure code is kept and
    // not overwritten by the id result.
    if (rc == 0) rc = validateMessageId(id);
}

CAcknowledge::CAcknowledge(long& rc, IPC_MESSAGE_ID id, const CIpcResponseInfo& request)
    : CIPCTLV(rc, id, TYPE, request)
{
    if (rc == 0) rc = validateMessageId(id);
}

CAcknowledge::CAcknowledge(long& rc, const CIpcMessage& message, IPC_MESSAGE_ID expected) : CIPCTLV(rc, message)
{
    // The id comes from the parsed message. An id outside the four clears the parsed attributes
    // and sets TLV_ERROR_BAD_PARAMETER. checkReceived then still runs with that rc, expected and
    // TYPE.
    if (rc == 0 && validateMessageId(GetMessageId()) != 0) {
        rc = TLV_ERROR_BAD_PARAMETER;
        Clear();
    }
    checkReceived(rc, expected, TYPE);
}

CAcknowledge::~CAcknowledge() = default;

// MapNoMoreData makes an absent attribute read as success, so a caller cannot tell that the value
// was absent from the return code alone.
long CAcknowledge::setAckValue(const int& value) { return MapNoMoreData(addFixedValue(ATTR_ACK_VALUE, value)); }
long CAcknowledge::getAckValue(int& value) const { return MapNoMoreData(getFixedValue(ATTR_ACK_VALUE, value)); }

long CAcknowledge::setSystemErrorValue(const unsigned int& value)
{
    return MapNoMoreData(addFixedValue(ATTR_SYSTEM_ERROR, value));
}

long CAcknowledge::getSystemErrorValue(unsigned int& value) const
{
    return MapNoMoreData(getFixedValue(ATTR_SYSTEM_ERROR, value));
}
