// CMessageTypeBitmapTlv: the accessors of the negotiation message.
// Part of the TLV layer in vpn/Common/TLV.
#include "TLV/CMessageTypeBitmapTlv.h"

#include "Logging/CAppLog.h"

namespace {

// Each setter adds a new occurrence and each getter reads occurrence 0, so a repeated set leaves
// the earlier value as the one returned.
enum : std::uint16_t {
    ATTR_BITMAP = 1,
    ATTR_APP_NAME = 2,
    ATTR_NOTIFICATION = 3,
    ATTR_PID = 4,
    ATTR_OPERATING_MODE = 5,
    ATTR_ACTIVE_POLICY = 6,
    ATTR_SAME_APP_COUNT = 7,
    ATTR_TOKEN = 8,
};

}  // namespace

// No requester is passed, so the message expects no response.
CMessageTypeBitmapTlv::CMessageTypeBitmapTlv(long& rc, const unsigned int& bitmap)
    : CIPCTLV(rc, IPC_MESSAGE_ID::MESSAGE_TYPE_BITMAP, TYPE)
{
    // When the base already failed, the bitmap is not added and rc keeps the base's code.
    if (rc != 0) return;
    // The bitmap goes in as the host-order bytes of an unsigned int, with no frame-size check.
    rc = MapNoMoreData(addFixedValue(ATTR_BITMAP, bitmap));
    if (rc != 0) VX_LOG_RC('E', "CIPCTLV::AddAttribute", rc);
}

CMessageTypeBitmapTlv::CMessageTypeBitmapTlv(long& rc, const CIpcMessage& message) : CIPCTLV(rc, message)
{
    checkReceived(rc, IPC_MESSAGE_ID::MESSAGE_TYPE_BITMAP, TYPE);
}

CMessageTypeBitmapTlv::~CMessageTypeBitmapTlv() = default;

long CMessageTypeBitmapTlv::GetMessageTypeBitmap(unsigned int& bitmap) const
{
    return MapNoMoreData(getFixedValue(ATTR_BITMAP, bitmap));
}

long CMessageTypeBitmapTlv::SetApplicationName(const std::string& name)
{
    return MapNoMoreData(addStringValue(ATTR_APP_NAME, name));
}

long CMessageTypeBitmapTlv::SetApplicationName(const char* name)
{
    // Null is refused here because building a std::string from a null pointer is undefined.
    if (name == nullptr) return TLV_ERROR_BAD_PARAMETER;
    return SetApplicationName(std::string(name));
}

long CMessageTypeBitmapTlv::GetApplicationName(std::string& name) const
{
    return MapNoMoreData(getStringValue(ATTR_APP_NAME, name));
}

long CMessageTypeBitmapTlv::SetNotificationFlag(bool isNotification)
{
    // Stored as a 16-bit basic value of 1 or 0, not as setFlag's single byte, so a reader must use
    // getBasicValue for this attribute.
    return MapNoMoreData(addBasicValue(ATTR_NOTIFICATION, isNotification ? 1 : 0));
}

long CMessageTypeBitmapTlv::GetNotificationFlag(bool& isNotification) const
{
    isNotification = false;
    std::uint16_t value = 0;
    const long rc = MapNoMoreData(getBasicValue(ATTR_NOTIFICATION, value));
    if (rc == 0) isNotification = value != 0;
    return rc;
}

// A stored PID longer than sizeof(int) reads as TLV_ERROR_INSUFFICIENT_BUFFER and leaves pid
// unchanged.
long CMessageTypeBitmapTlv::SetPID(const int& pid) { return MapNoMoreData(addFixedValue(ATTR_PID, pid)); }
long CMessageTypeBitmapTlv::GetPID(int& pid) const { return MapNoMoreData(getFixedValue(ATTR_PID, pid)); }

long CMessageTypeBitmapTlv::SetAppOperatingMode(unsigned int mode)
{
    return MapNoMoreData(addFixedValue(ATTR_OPERATING_MODE, mode));
}

long CMessageTypeBitmapTlv::GetAppOperatingMode(unsigned int& mode) const
{
    return MapNoMoreData(getFixedValue(ATTR_OPERATING_MODE, mode));
}

long CMessageTypeBitmapTlv::SetActiveClientPolicy(unsigned int policy)
{
    return MapNoMoreData(addFixedValue(ATTR_ACTIVE_POLICY, policy));
}

long CMessageTypeBitmapTlv::GetActiveClientPolicy(unsigned int& policy) const
{
    return MapNoMoreData(getFixedValue(ATTR_ACTIVE_POLICY, policy));
}

long CMessageTypeBitmapTlv::SetNumSameAppRegistration(unsigned int count)
{
    return MapNoMoreData(addFixedValue(ATTR_SAME_APP_COUNT, count));
}

long CMessageTypeBitmapTlv::GetNumSameAppRegistration(unsigned int& count) const
{
    return MapNoMoreData(getFixedValue(ATTR_SAME_APP_COUNT, count));
}

// Plain addStringValue is used, so the token's text is kept in a copy while it is added;
// getStringValue then returns it only up to its first zero character.
long CMessageTypeBitmapTlv::SetToken(const std::string& token) { return MapNoMoreData(addStringValue(ATTR_TOKEN, token)); }

long CMessageTypeBitmapTlv::SetToken(const char* token)
{
    if (token == nullptr) return TLV_ERROR_BAD_PARAMETER;
    return SetToken(std::string(token));
}

long CMessageTypeBitmapTlv::GetToken(std::string& token) const { return MapNoMoreData(getStringValue(ATTR_TOKEN, token)); }
