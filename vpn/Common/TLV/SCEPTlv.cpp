// SCEPTlv: the SCEP message and its accessors.
// Part of the TLV layer in vpn/Common/TLV.
#include "TLV/SCEPTlv.h"

#include "Logging/CAppLog.h"
#include "Utility/SecureWipe.h"

namespace {

// Attribute types in the byte form: 1, 3 and 6 are basic values; 2, 12 and 13 are fixed values; 7
// and 9 are raw bytes; the rest are text.
enum : std::uint16_t {
    ATTR_MESSAGE_TYPE = 1,
    ATTR_MESSAGE_STATUS = 2,
    ATTR_INFO_REQUEST_TYPE = 3,
    ATTR_PROFILE_NAME = 4,
    ATTR_SG_HOST = 5,
    ATTR_NOTIFICATION_ID = 6,
    ATTR_DIST_NAME = 7,
    ATTR_CA_PASS = 8,
    ATTR_P12_DATA = 9,
    ATTR_P12_COOKIE = 10,
    ATTR_CERT_THUMBPRINT = 11,
    ATTR_CERT_EXPIRY = 12,
    ATTR_CERT_ACCESS_CONTROL = 13,
};

}  // namespace

SCEPTlv::SCEPTlv(long& rc, IPC_MESSAGE_ID id) : CIPCTLV(rc, id, TYPE)
{
    // The id is checked only after the base succeeded, so a base failure code reaches the caller
    // unchanged; an id other than 27 turns a zero rc into TLV_ERROR_BAD_PARAMETER.
    if (rc == 0) rc = validateMessageId(id);
}

SCEPTlv::SCEPTlv(long& rc, IPC_MESSAGE_ID id, IIpcResponseCB* requester) : CIPCTLV(rc, id, TYPE, requester)
{
    if (rc == 0) rc = validateMessageId(id);
}

SCEPTlv::SCEPTlv(long& rc, IPC_MESSAGE_ID id, const CIpcResponseInfo& request) : CIPCTLV(rc, id, TYPE, request)
{
    if (rc == 0) rc = validateMessageId(id);
}

SCEPTlv::SCEPTlv(long& rc, const CIpcMessage& message, IPC_MESSAGE_ID expected) : CIPCTLV(rc, message)
{
    // Unlike the building constructors, this path gets its id rule from checkReceived, which is
    // handed validateMessageId as that rule.
    checkReceived(rc, expected, TYPE, validateMessageId);
}

SCEPTlv::~SCEPTlv() = default;

long SCEPTlv::validateMessageId(IPC_MESSAGE_ID id)
{
    // Every constructor uses it, and because it is static it needs no message object.
    return id == IPC_MESSAGE_ID::SCEP ? 0 : TLV_ERROR_BAD_PARAMETER;
}

template <typename T>
long SCEPTlv::getEnumeration(std::uint16_t attribute, T& value) const
{
    // The basic value is read straight into the enumeration type, and no check against the
    // enumerators is made here.
    const long rc = getBasicAs(attribute, value);
    if (rc != 0) VX_LOG_RC('E', "CIPCTLV::GetInfoByType", rc);
    return rc;
}

long SCEPTlv::getBytes(std::uint16_t attribute, std::vector<unsigned char>& bytes) const
{
    std::vector<unsigned char> read;
    // A TLV_ERROR_NO_MORE_DATA from the read counts as success, as it does in the other accessors
    // of this message.
    const long rc = MapNoMoreData(getVectorValue(attribute, read));
    if (rc != 0) {
        VX_LOG_RC('E', "SCEPTlv::GetInfoByType", rc);
        return rc;
    }
    // An empty value leaves the caller's bytes as they were; replaced bytes are wiped, as they
    // may be PKCS#12 data.
    if (!read.empty()) bytes.swap(read);
    // After a swap, read holds the caller's previous bytes, so this erases them before the local
    // vector frees them. Without a swap, read is empty and zero bytes are wiped.
    VxSecureWipe(read.data(), read.size());
    return 0;
}

long SCEPTlv::SetMessageType(SCEP_TLV_TYPE type) { return MapNoMoreData(addBasicValue(ATTR_MESSAGE_TYPE, type)); }

long SCEPTlv::GetMessageType(SCEP_TLV_TYPE& type) const { return getEnumeration(ATTR_MESSAGE_TYPE, type); }

long SCEPTlv::SetMessageStatus(std::int64_t status) { return MapNoMoreData(addFixedValue(ATTR_MESSAGE_STATUS, status)); }
long SCEPTlv::GetMessageStatus(std::int64_t& status) const { return MapNoMoreData(getFixedValue(ATTR_MESSAGE_STATUS, status)); }

long SCEPTlv::SetInfoRequestType(SCEP_INFO_REQUEST_TYPE type)
{
    return MapNoMoreData(addBasicValue(ATTR_INFO_REQUEST_TYPE, type));
}

long SCEPTlv::GetInfoRequestType(SCEP_INFO_REQUEST_TYPE& type) const
{
    return getEnumeration(ATTR_INFO_REQUEST_TYPE, type);
}

long SCEPTlv::SetProfileName(const std::string& name) { return setText(ATTR_PROFILE_NAME, name); }
// Text attributes 4, 5, 8, 10 and 11 all go through setText and getText, so they share one
// encoding and one rule for failures.
long SCEPTlv::GetProfileName(std::string& name) const { return getText(ATTR_PROFILE_NAME, name); }
long SCEPTlv::SetSGHost(const std::string& host) { return setText(ATTR_SG_HOST, host); }
long SCEPTlv::GetSGHost(std::string& host) const { return getText(ATTR_SG_HOST, host); }

long SCEPTlv::SetNotificationID(SCEP_NOTIFICATION_TYPE id)
{
    return MapNoMoreData(addBasicValue(ATTR_NOTIFICATION_ID, id));
}

long SCEPTlv::GetNotificationID(SCEP_NOTIFICATION_TYPE& id) const { return getEnumeration(ATTR_NOTIFICATION_ID, id); }

// The DER bytes go in as one data attribute, and GetDistName reads them back through getBytes.
long SCEPTlv::SetDistName(const std::vector<unsigned char>& der)
{
    return MapNoMoreData(addVectorValue(ATTR_DIST_NAME, der));
}

long SCEPTlv::GetDistName(std::vector<unsigned char>& der) const { return getBytes(ATTR_DIST_NAME, der); }
long SCEPTlv::SetCAPass(const std::string& password) { return setText(ATTR_CA_PASS, password); }
long SCEPTlv::GetCAPass(std::string& password) const { return getText(ATTR_CA_PASS, password); }

long SCEPTlv::SetP12Data(const std::vector<unsigned char>& pkcs12)
{
    return MapNoMoreData(addVectorValue(ATTR_P12_DATA, pkcs12));
}

// This reads through getBytes, so a failure is logged by its code only, and the caller's old
// PKCS#12 bytes are wiped when they are replaced.
long SCEPTlv::GetP12Data(std::vector<unsigned char>& pkcs12) const { return getBytes(ATTR_P12_DATA, pkcs12); }
long SCEPTlv::SetP12Cookie(const std::string& cookie) { return setText(ATTR_P12_COOKIE, cookie); }
long SCEPTlv::GetP12Cookie(std::string& cookie) const { return getText(ATTR_P12_COOKIE, cookie); }

long SCEPTlv::SetCertThumbprint(const std::string& thumbprint)
{
    return setText(ATTR_CERT_THUMBPRINT, thumbprint);
}

long SCEPTlv::GetCertThumbprint(std::string& thumbprint) const
{
    return getText(ATTR_CERT_THUMBPRINT, thumbprint);
}

// Expiry, status and access control are written as fixed values and read back with no logging and
// no range check.
long SCEPTlv::SetCertExpiry(std::int64_t expiry) { return MapNoMoreData(addFixedValue(ATTR_CERT_EXPIRY, expiry)); }
long SCEPTlv::GetCertExpiry(std::int64_t& expiry) const { return MapNoMoreData(getFixedValue(ATTR_CERT_EXPIRY, expiry)); }

long SCEPTlv::SetCertAccessControl(std::int32_t accessControl)
{
    return MapNoMoreData(addFixedValue(ATTR_CERT_ACCESS_CONTROL, accessControl));
}

long SCEPTlv::GetCertAccessControl(std::int32_t& accessControl) const
{
    return MapNoMoreData(getFixedValue(ATTR_CERT_ACCESS_CONTROL, accessControl));
}
