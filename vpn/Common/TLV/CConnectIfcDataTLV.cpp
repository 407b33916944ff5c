// CConnectIfcDataTLV: the connect-interface data message and its accessors.
// Part of the TLV layer in vpn/Common/TLV.
#include "TLV/CConnectIfcDataTLV.h"

#include "Logging/CAppLog.h"
#include "TLV/TlvAttributeNumbers.h"

namespace {

// Attribute numbers; 13, 14, 40 and 41 are not used.
using namespace TlvAttributeNumbers;

}  // namespace

CConnectIfcDataTLV::CConnectIfcDataTLV(long& rc, IIpcResponseCB* requester, DataCryptFactory factory)
    : CIPCTLV(rc, IPC_MESSAGE_ID::CONNECTIFCDATA, TYPE, requester, factory)
{
    // The base constructor runs first and may already have set rc. The factory check only replaces
    // a zero rc, so a base failure such as a null requester keeps its own code. The object is
    // still built when rc is nonzero, so rc is the only sign of failure.
    if (rc == 0 && factory == nullptr) rc = TLV_ERROR_BAD_PARAMETER;
}

CConnectIfcDataTLV::CConnectIfcDataTLV(long& rc, const CIpcResponseInfo& request, DataCryptFactory factory)
    : CIPCTLV(rc, IPC_MESSAGE_ID::CONNECTIFCDATA, TYPE, request, factory)
{
    // This is the same factory check as in the requester form, for a message built in answer to a
    // received request. A nonzero rc from the base is again left as it was.
    if (rc == 0 && factory == nullptr) rc = TLV_ERROR_BAD_PARAMETER;
}

CConnectIfcDataTLV::CConnectIfcDataTLV(long& rc, const CIpcMessage& message, DataCryptFactory factory)
    : CIPCTLV(rc, message, factory)
{
    // On a received message a null factory also calls Clear, after the base has already taken in
    // the message. The two sending constructors do not call it.
    if (rc == 0 && factory == nullptr) {
        rc = TLV_ERROR_BAD_PARAMETER;
        Clear();
    }
    // This runs on every path, so a message with the wrong id or type is refused even when the
    // factory was valid. Whether an earlier nonzero rc survives this call is up to checkReceived.
    checkReceived(rc, IPC_MESSAGE_ID::CONNECTIFCDATA, TYPE);
}

CConnectIfcDataTLV::~CConnectIfcDataTLV() = default;

long CConnectIfcDataTLV::SetStrapPubKey(const std::string& publicKey, const std::string& dhPublicKey)
{
    // Attribute 57 is added before 58. A failure here logs and returns before 58 is tried, so
    // neither key is added.
    long rc = MapNoMoreData(addStringValue(ATTR_57, publicKey));
    if (rc != 0) {
        VX_LOG_RC('E', "addStringValue", rc);
        return rc;
    }
    // A failure on 58 leaves 57 in the message, because nothing removes it. A reader can then find
    // the public key without its Diffie-Hellman partner, so each getter below has to be checked on
    // its own.
    rc = MapNoMoreData(addStringValue(ATTR_58, dhPublicKey));
    if (rc != 0) VX_LOG_RC('E', "addStringValue", rc);
    return rc;
}

long CConnectIfcDataTLV::GetStrapPubKey(std::string& publicKey) const
{
    // This reads only attribute 57. The Diffie-Hellman key written by the same setter is fetched
    // separately and may be missing on its own.
    return MapNoMoreData(getStringValue(ATTR_57, publicKey));
}

long CConnectIfcDataTLV::GetStrapDHPubKey(std::string& dhPublicKey) const
{
    return MapNoMoreData(getStringValue(ATTR_58, dhPublicKey));
}

// Basic values here are 16-bit numbers, so a uint16 maps one to one onto its attribute with no
// narrowing.
long CConnectIfcDataTLV::SetConnectMessageType(std::uint16_t value) { return MapNoMoreData(addBasicValue(ATTR_1, value)); }
long CConnectIfcDataTLV::GetConnectMessageType(std::uint16_t& value) const { return MapNoMoreData(getBasicValue(ATTR_1, value)); }

long CConnectIfcDataTLV::SetConnectMessageResult(long value)
{
    // The result is widened to a fixed 8-byte integer before it is added, so the attribute has the
    // same size whether long is 4 or 8 bytes on the sender. For example, -5 travels as the 64-bit
    // value -5.
    const std::int64_t wire = value;
    return MapNoMoreData(addFixedValue(ATTR_2, wire));
}
long CConnectIfcDataTLV::GetConnectMessageResult(long& value) const
{
    std::int64_t wire = 0;
    const long rc = MapNoMoreData(getFixedValue(ATTR_2, wire));
    // The value is read into a 64-bit temporary and copied out only when rc is 0, so on any
    // failure value keeps its old contents. Where long is 4 bytes, a stored number outside its
    // range does not come back unchanged.
    if (rc == 0) value = wire;
    return rc;
}

// A fixed value takes the size of its type, so sender and reader must agree on the size of int for
// the process id to read back.
long CConnectIfcDataTLV::SetPID(int value) { return MapNoMoreData(addFixedValue(ATTR_3, value)); }
long CConnectIfcDataTLV::GetPID(int& value) const { return MapNoMoreData(getFixedValue(ATTR_3, value)); }

// String setters hand the whole std::string to addStringValue. Only SetSGFriendlyHostName first
// cuts it at a zero byte.
long CConnectIfcDataTLV::SetLastConnectError(const std::string& value) { return MapNoMoreData(addStringValue(ATTR_4, value)); }
long CConnectIfcDataTLV::GetLastConnectError(std::string& value) const { return MapNoMoreData(getStringValue(ATTR_4, value)); }

long CConnectIfcDataTLV::SetConfigCookie(const std::string& value) { return MapNoMoreData(addStringValue(ATTR_5, value)); }
long CConnectIfcDataTLV::GetConfigCookie(std::string& value) const { return MapNoMoreData(getStringValue(ATTR_5, value)); }

long CConnectIfcDataTLV::SetAuthCookie(const std::string& value) { return MapNoMoreData(addStringValue(ATTR_6, value)); }
long CConnectIfcDataTLV::GetAuthCookie(std::string& value) const { return MapNoMoreData(getStringValue(ATTR_6, value)); }

long CConnectIfcDataTLV::SetResponseString(const std::string& value) { return MapNoMoreData(addStringValue(ATTR_7, value)); }
long CConnectIfcDataTLV::GetResponseString(std::string& value) const { return MapNoMoreData(getStringValue(ATTR_7, value)); }

long CConnectIfcDataTLV::SetCertMatchPattern(const std::string& value) { return MapNoMoreData(addStringValue(ATTR_8, value)); }
long CConnectIfcDataTLV::GetCertMatchPattern(std::string& value) const { return MapNoMoreData(getStringValue(ATTR_8, value)); }

long CConnectIfcDataTLV::SetEnrollmentCAHref(const std::string& value) { return MapNoMoreData(addStringValue(ATTR_9, value)); }
long CConnectIfcDataTLV::GetEnrollmentCAHref(std::string& value) const { return MapNoMoreData(getStringValue(ATTR_9, value)); }

long CConnectIfcDataTLV::SetResponseType(std::uint16_t value) { return MapNoMoreData(addBasicValue(ATTR_10, value)); }
long CConnectIfcDataTLV::GetResponseType(std::uint16_t& value) const { return MapNoMoreData(getBasicValue(ATTR_10, value)); }

long CConnectIfcDataTLV::SetOpCode(std::uint16_t value) { return MapNoMoreData(addBasicValue(ATTR_11, value)); }
long CConnectIfcDataTLV::GetOpCode(std::uint16_t& value) const { return MapNoMoreData(getBasicValue(ATTR_11, value)); }

long CConnectIfcDataTLV::SetServerCertThumbprint(const std::string& value) { return MapNoMoreData(addStringValue(ATTR_12, value)); }
long CConnectIfcDataTLV::GetServerCertThumbprint(std::string& value) const { return MapNoMoreData(getStringValue(ATTR_12, value)); }

long CConnectIfcDataTLV::SetClientCertThumbprint(const std::string& value) { return MapNoMoreData(addStringValue(ATTR_15, value)); }
long CConnectIfcDataTLV::GetClientCertThumbprint(std::string& value) const { return MapNoMoreData(getStringValue(ATTR_15, value)); }

long CConnectIfcDataTLV::SetProxyHost(const std::string& value) { return MapNoMoreData(addStringValue(ATTR_16, value)); }
long CConnectIfcDataTLV::GetProxyHost(std::string& value) const { return MapNoMoreData(getStringValue(ATTR_16, value)); }

long CConnectIfcDataTLV::SetProxyPort(const std::string& value) { return MapNoMoreData(addStringValue(ATTR_17, value)); }
long CConnectIfcDataTLV::GetProxyPort(std::string& value) const { return MapNoMoreData(getStringValue(ATTR_17, value)); }

long CConnectIfcDataTLV::SetProxyRealm(const std::string& value) { return MapNoMoreData(addStringValue(ATTR_18, value)); }
long CConnectIfcDataTLV::GetProxyRealm(std::string& value) const { return MapNoMoreData(getStringValue(ATTR_18, value)); }

long CConnectIfcDataTLV::SetProxyMessage(const std::string& value) { return MapNoMoreData(addStringValue(ATTR_19, value)); }
long CConnectIfcDataTLV::GetProxyMessage(std::string& value) const { return MapNoMoreData(getStringValue(ATTR_19, value)); }

long CConnectIfcDataTLV::SetProxyType(std::uint16_t value) { return MapNoMoreData(addBasicValue(ATTR_20, value)); }
long CConnectIfcDataTLV::GetProxyType(std::uint16_t& value) const { return MapNoMoreData(getBasicValue(ATTR_20, value)); }

long CConnectIfcDataTLV::SetProxyEnPrincipal(std::uint16_t length, const unsigned char* bytes)
{
    // The encrypted principal is added as raw bytes of the given length, and the 16-bit length
    // limits it to 65535 bytes.
    return MapNoMoreData(AddAttribute(ATTR_21, length, bytes, false));
}
long CConnectIfcDataTLV::GetProxyEnPrincipal(std::uint32_t& length, unsigned char* buffer) const
{
    // Unlike the other getters, getBytes is not passed through MapNoMoreData, so its code reaches
    // the caller as it is, TLV_ERROR_NO_MORE_DATA included. Buffer and length swap their order
    // between this method and getBytes.
    return getBytes(ATTR_21, buffer, length);
}

long CConnectIfcDataTLV::SetProxyEnPassword(std::uint16_t length, const unsigned char* bytes)
{
    return MapNoMoreData(AddAttribute(ATTR_22, length, bytes, false));
}
long CConnectIfcDataTLV::GetProxyEnPassword(std::uint32_t& length, unsigned char* buffer) const
{
    // This uses the same raw-byte read as the principal, with the code returned unmapped.
    return getBytes(ATTR_22, buffer, length);
}

long CConnectIfcDataTLV::SetProxyEnAuthority(std::uint16_t length, const unsigned char* bytes)
{
    return MapNoMoreData(AddAttribute(ATTR_23, length, bytes, false));
}
long CConnectIfcDataTLV::GetProxyEnAuthority(std::uint32_t& length, unsigned char* buffer) const
{
    // This uses the same raw-byte read as the principal, with the code returned unmapped.
    return getBytes(ATTR_23, buffer, length);
}

long CConnectIfcDataTLV::SetPeerUrl(const std::string& value) { return MapNoMoreData(addStringValue(ATTR_24, value)); }
long CConnectIfcDataTLV::GetPeerUrl(std::string& value) const { return MapNoMoreData(getStringValue(ATTR_24, value)); }

long CConnectIfcDataTLV::SetOrigPeerUrl(const std::string& value) { return MapNoMoreData(addStringValue(ATTR_25, value)); }
long CConnectIfcDataTLV::GetOrigPeerUrl(std::string& value) const { return MapNoMoreData(getStringValue(ATTR_25, value)); }

// Each call adds one more attribute 26 rather than replacing the last one. Nothing here ties the
// names to the values in attribute 27 or to the count in 28. A reader pairing them by index
// therefore depends on the writer adding names and values in matching order and setting the count
// itself.
long CConnectIfcDataTLV::AddCredentialsName(const std::string& value) { return MapNoMoreData(addStringValue(ATTR_26, value)); }
long CConnectIfcDataTLV::GetCredentialsName(unsigned int index, std::string& value) const
{
    // The index is passed to getStringValue to pick one of the repeated attribute 26 entries by
    // position.
    return MapNoMoreData(getStringValue(ATTR_26, value, index));
}

long CConnectIfcDataTLV::AddCredentialsValue(const std::string& value) { return MapNoMoreData(addStringValue(ATTR_27, value)); }
long CConnectIfcDataTLV::GetCredentialsValue(unsigned int index, std::string& value) const
{
    // This is the value side of the pairs read by GetCredentialsName. It works by the same
    // positional lookup, with no check that a name exists at the same index.
    return MapNoMoreData(getStringValue(ATTR_27, value, index));
}

long CConnectIfcDataTLV::SetCredentialsCount(std::uint16_t value) { return MapNoMoreData(addBasicValue(ATTR_28, value)); }
long CConnectIfcDataTLV::GetCredentialsCount(std::uint16_t& value) const { return MapNoMoreData(getBasicValue(ATTR_28, value)); }

long CConnectIfcDataTLV::SetContentType(std::uint16_t value) { return MapNoMoreData(addBasicValue(ATTR_29, value)); }
long CConnectIfcDataTLV::GetContentType(std::uint16_t& value) const { return MapNoMoreData(getBasicValue(ATTR_29, value)); }

long CConnectIfcDataTLV::SetDataBlobBuffer(std::uint16_t length, const unsigned char* bytes)
{
    return MapNoMoreData(AddAttribute(ATTR_30, length, bytes, false));
}
long CConnectIfcDataTLV::GetDataBlobBuffer(std::uint32_t& length, unsigned char* buffer) const
{
    // The data block comes back through getBytes without MapNoMoreData, like the proxy byte
    // fields. The caller's buffer must be offered through length.
    return getBytes(ATTR_30, buffer, length);
}

long CConnectIfcDataTLV::SetDestFilePath(const std::string& value) { return MapNoMoreData(addStringValue(ATTR_31, value)); }
long CConnectIfcDataTLV::GetDestFilePath(std::string& value) const { return MapNoMoreData(getStringValue(ATTR_31, value)); }

long CConnectIfcDataTLV::SetHXTToken(const std::string& value) { return MapNoMoreData(addStringValue(ATTR_32, value)); }
long CConnectIfcDataTLV::GetHXTToken(std::string& value) const { return MapNoMoreData(getStringValue(ATTR_32, value)); }

long CConnectIfcDataTLV::SetHXTTicket(const std::string& value) { return MapNoMoreData(addStringValue(ATTR_33, value)); }
long CConnectIfcDataTLV::GetHXTTicket(std::string& value) const { return MapNoMoreData(getStringValue(ATTR_33, value)); }

long CConnectIfcDataTLV::SetHXTStubUrl(const std::string& value) { return MapNoMoreData(addStringValue(ATTR_34, value)); }
long CConnectIfcDataTLV::GetHXTStubUrl(std::string& value) const { return MapNoMoreData(getStringValue(ATTR_34, value)); }

long CConnectIfcDataTLV::SetHXTStartUrl(const std::string& value) { return MapNoMoreData(addStringValue(ATTR_35, value)); }
long CConnectIfcDataTLV::GetHXTStartUrl(std::string& value) const { return MapNoMoreData(getStringValue(ATTR_35, value)); }

// Posture values 36 to 39 are stored as fixed ints, not through setFlag, so any int value
// round-trips, not only 0 and 1.
long CConnectIfcDataTLV::SetHXTTokenVerified(int value) { return MapNoMoreData(addFixedValue(ATTR_36, value)); }
long CConnectIfcDataTLV::GetHXTTokenVerified(int& value) const { return MapNoMoreData(getFixedValue(ATTR_36, value)); }

long CConnectIfcDataTLV::SetProcessedHXTData(int value) { return MapNoMoreData(addFixedValue(ATTR_37, value)); }
long CConnectIfcDataTLV::GetProcessedHXTData(int& value) const { return MapNoMoreData(getFixedValue(ATTR_37, value)); }

long CConnectIfcDataTLV::SetHXTEventFired(int value) { return MapNoMoreData(addFixedValue(ATTR_38, value)); }
long CConnectIfcDataTLV::GetHXTEventFired(int& value) const { return MapNoMoreData(getFixedValue(ATTR_38, value)); }

long CConnectIfcDataTLV::SetVerifyHXTTokenOnly(int value) { return MapNoMoreData(addFixedValue(ATTR_39, value)); }
long CConnectIfcDataTLV::GetVerifyHXTTokenOnly(int& value) const { return MapNoMoreData(getFixedValue(ATTR_39, value)); }

long CConnectIfcDataTLV::SetGroupURLCookie(const std::string& value) { return MapNoMoreData(addStringValue(ATTR_42, value)); }
long CConnectIfcDataTLV::GetGroupURLCookie(std::string& value) const { return MapNoMoreData(getStringValue(ATTR_42, value)); }

// ConnectProtocolType is 4 bytes, as asserted in CDnldrArgsTlv.cpp, but here it is cast to a
// 16-bit basic value, so only values up to 65535 survive. The getter calls getBasicOrZero directly
// without MapNoMoreData, so its code is returned as that helper gives it.
long CConnectIfcDataTLV::SetProtocolType(ConnectProtocolType value) { return MapNoMoreData(addBasicValue(ATTR_43, static_cast<std::uint16_t>(value))); }
long CConnectIfcDataTLV::GetProtocolType(ConnectProtocolType& value) const { return getBasicOrZero(ATTR_43, value); }

// The enumeration is cast to 16 bits for storage, and read back through getBasicOrZero like the
// protocol type.
long CConnectIfcDataTLV::SetIKEAuthMethod(USER_AUTH_METHOD value) { return MapNoMoreData(addBasicValue(ATTR_44, static_cast<std::uint16_t>(value))); }
long CConnectIfcDataTLV::GetIKEAuthMethod(USER_AUTH_METHOD& value) const { return getBasicOrZero(ATTR_44, value); }

long CConnectIfcDataTLV::SetIKEIdentity(const std::string& value) { return MapNoMoreData(addStringValue(ATTR_45, value)); }
long CConnectIfcDataTLV::GetIKEIdentity(std::string& value) const { return MapNoMoreData(getStringValue(ATTR_45, value)); }

long CConnectIfcDataTLV::SetAggAuthRequest(const std::string& value) { return MapNoMoreData(addStringValue(ATTR_46, value)); }
long CConnectIfcDataTLV::GetAggAuthRequest(std::string& value) const { return MapNoMoreData(getStringValue(ATTR_46, value)); }

long CConnectIfcDataTLV::SetAggAuthFlag(const std::string& value) { return MapNoMoreData(addStringValue(ATTR_47, value)); }
long CConnectIfcDataTLV::GetAggAuthFlag(std::string& value) const { return MapNoMoreData(getStringValue(ATTR_47, value)); }

long CConnectIfcDataTLV::SetProxyString(const std::string& value) { return MapNoMoreData(addStringValue(ATTR_48, value)); }
long CConnectIfcDataTLV::GetProxyString(std::string& value) const { return MapNoMoreData(getStringValue(ATTR_48, value)); }

// Flags go through the shared setFlag and getFlag helpers, not the 16-bit basic value that
// CDnldrArgsTlv uses. The same flag is therefore stored differently in the two messages.
long CConnectIfcDataTLV::SetIsSBL(bool value) { return setFlag(ATTR_49, value); }
long CConnectIfcDataTLV::GetIsSBL(bool& value) const { return getFlag(ATTR_49, value); }

long CConnectIfcDataTLV::SetPeerPrimaryIPAddress(const std::string& value) { return MapNoMoreData(addStringValue(ATTR_50, value)); }
long CConnectIfcDataTLV::GetPeerPrimaryIPAddress(std::string& value) const { return MapNoMoreData(getStringValue(ATTR_50, value)); }

long CConnectIfcDataTLV::SetPeerSecondaryIPAddress(const std::string& value) { return MapNoMoreData(addStringValue(ATTR_51, value)); }
long CConnectIfcDataTLV::GetPeerSecondaryIPAddress(std::string& value) const { return MapNoMoreData(getStringValue(ATTR_51, value)); }

long CConnectIfcDataTLV::SetClientAuthCertNeeded(bool value) { return setFlag(ATTR_52, value); }
long CConnectIfcDataTLV::GetClientAuthCertNeeded(bool& value) const { return getFlag(ATTR_52, value); }

long CConnectIfcDataTLV::SetUsePeerPrimaryIPAddress(bool value) { return setFlag(ATTR_53, value); }
long CConnectIfcDataTLV::GetUsePeerPrimaryIPAddress(bool& value) const { return getFlag(ATTR_53, value); }

// The version is cast to 16 bits and read through getBasicOrZero. A value above 65535 would not
// survive the round trip.
long CConnectIfcDataTLV::SetProtocolVersion(ProtocolVersion value) { return MapNoMoreData(addBasicValue(ATTR_54, static_cast<std::uint16_t>(value))); }
long CConnectIfcDataTLV::GetProtocolVersion(ProtocolVersion& value) const { return getBasicOrZero(ATTR_54, value); }

// The scope takes the same 16-bit cast and getBasicOrZero read as the protocol type and version.
long CConnectIfcDataTLV::SetVpnTunnelScope(VPN_TUNNEL_SCOPE value) { return MapNoMoreData(addBasicValue(ATTR_55, static_cast<std::uint16_t>(value))); }
long CConnectIfcDataTLV::GetVpnTunnelScope(VPN_TUNNEL_SCOPE& value) const { return getBasicOrZero(ATTR_55, value); }

// The store type is a fixed 4-byte unsigned value, unlike the 16-bit basic numbers around it.
long CConnectIfcDataTLV::SetClientCertStoreType(std::uint32_t value) { return MapNoMoreData(addFixedValue(ATTR_56, value)); }
long CConnectIfcDataTLV::GetClientCertStoreType(std::uint32_t& value) const { return MapNoMoreData(getFixedValue(ATTR_56, value)); }

long CConnectIfcDataTLV::SetSGFriendlyHostName(const std::string& value)
{
    // The copy through c_str ends the string at its first zero byte, so "ab\0cd" is added as "ab".
    return MapNoMoreData(addStringValue(ATTR_59, std::string(value.c_str())));
}
long CConnectIfcDataTLV::GetSGFriendlyHostName(std::string& value) const { return MapNoMoreData(getStringValue(ATTR_59, value)); }
