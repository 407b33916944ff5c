// CDnldrArgsTlv: the downloader-arguments message and its accessors.
// Part of the TLV layer in vpn/Common/TLV.
#include "TLV/CDnldrArgsTlv.h"

#include "Logging/CAppLog.h"

namespace {

// These attribute numbers are separate from those in CConnectIfcDataTLV. Number 16 is skipped, and
// the friendly name is 32 here but 59 there.
enum : std::uint16_t {
    ATTR_CONFIG_XML = 1,
    ATTR_SESSION_TOKEN = 2,
    ATTR_SESSION_ID = 3,
    ATTR_GATEWAY_URL = 4,
    ATTR_BASE_URI = 5,
    ATTR_SERVER_CERT_HASH = 6,
    ATTR_CLIENT_CERT_HASH = 7,
    ATTR_OPTIONAL_MODULES = 8,
    ATTR_PROFILE_URI = 9,
    ATTR_PROFILE_HASH = 10,
    ATTR_L10N_URI = 11,
    ATTR_CFG_COOKIE = 12,
    ATTR_CONNECTION_TYPE = 13,
    ATTR_TUNNEL_STATE = 14,
    ATTR_OPERATING_MODE = 15,
    ATTR_DETERMINE_PROXY = 17,
    ATTR_PROXY_STRING = 18,
    ATTR_PROXY_HOST = 19,
    ATTR_PROXY_PORT = 20,
    ATTR_PROXY_REALM = 21,
    ATTR_PROXY_TYPE = 22,
    ATTR_PROXY_MESSAGE = 23,
    ATTR_PROXY_USER = 24,
    ATTR_PROXY_PASSWORD = 25,
    ATTR_PROXY_AUTHORITY = 26,
    ATTR_USING_SMARTCARD = 27,
    ATTR_GATEWAY_PRIMARY = 28,
    ATTR_GATEWAY_SECONDARY = 29,
    ATTR_CERT_INFO = 30,
    ATTR_AGG_AUTH_CERT_INFO = 31,
    ATTR_SG_FRIENDLY_NAME = 32,
    ATTR_SSO_LOGOUT_URL = 33,
    ATTR_ALTERNATIVE_PROFILE = 34,
};

}  // namespace

// The message is built for sending with no requester and no DataCryptFactory, unlike
// CConnectIfcDataTLV. Whether values are encrypted is then left to the base.
CDnldrArgsTlv::CDnldrArgsTlv(long& rc) : CIPCTLV(rc, IPC_MESSAGE_ID::DOWNLOADER_ARGS, TYPE) {}

CDnldrArgsTlv::CDnldrArgsTlv(long& rc, const CIpcMessage& message) : CIPCTLV(rc, message)
{
    // The base takes in the message first. checkReceived then compares its id and type with
    // DOWNLOADER_ARGS and TYPE and reports through rc.
    checkReceived(rc, IPC_MESSAGE_ID::DOWNLOADER_ARGS, TYPE);
}

CDnldrArgsTlv::~CDnldrArgsTlv() = default;

long CDnldrArgsTlv::setCutText(std::uint16_t attribute, const std::string& text)
{
    // Only the proxy text, gateway-address, friendly-name and SSO-logout setters use this cut
    // form; the other strings go through setText. Every string reader uses getText either way.
    return MapNoMoreData(addCutStringValue(attribute, text));
}

// The flags of this message travel as 16-bit basic values, unlike the one-byte flags of the
// shared accessors.
long CDnldrArgsTlv::setBasicFlag(std::uint16_t attribute, bool value)
{
    // The bool is added as a basic value of 1 or 0.
    return MapNoMoreData(addBasicValue(attribute, value ? 1 : 0));
}

long CDnldrArgsTlv::getBasicFlag(std::uint16_t attribute, bool& value) const
{
    // read starts at 0 and value is written on every path, success or not. For example, a stored 2
    // reads as true, and a read that leaves read at 0 yields false next to its nonzero rc.
    std::uint16_t read = 0;
    const long rc = getBasicOrZero(attribute, read);
    value = read != 0;
    return rc;
}

long CDnldrArgsTlv::setCertificateRecord(std::uint16_t attribute, const CCertificateInfoTlv& record)
{
    // Checked here rather than left to Serialize, which would log the empty record.
    if (record.GetAttributeCount() == 0) return CERTIFICATEINFO_ERROR_NO_DATA;
    // Only a record with at least one attribute reaches setRecord. An empty record leaves the
    // message unchanged and returns CERTIFICATEINFO_ERROR_NO_DATA.
    return setRecord(attribute, record);
}

long CDnldrArgsTlv::getCertificateRecord(std::uint16_t attribute, CCertificateInfoTlv& record) const
{
    // The length query names this class in the log, for an absent value as for one that is no
    // data attribute.
    std::uint32_t length = 0;
    // A null buffer with length 0 only asks about the value, so a present record with data answers
    // TLV_ERROR_INSUFFICIENT_BUFFER, which is the expected case here.
    const long rc = MapNoMoreData(GetInfoByType(attribute, static_cast<unsigned char*>(nullptr), length, 0));
    // Any other nonzero code is logged and returned before getRecord runs, so record is left
    // untouched. A 0 from the query, including a mapped TLV_ERROR_NO_MORE_DATA, still falls
    // through to getRecord.
    if (rc != 0 && rc != TLV_ERROR_INSUFFICIENT_BUFFER) {
        VX_LOG_RC('E', "CDnldrArgsTlv::GetInfoByType", rc);
        return rc;
    }
    return getRecord(attribute, record);
}

// Plain text fields use setText and getText. See setCutText for which fields use the cut form when
// set.
long CDnldrArgsTlv::SetConfigXml(const std::string& xml) { return setText(ATTR_CONFIG_XML, xml); }
long CDnldrArgsTlv::GetConfigXml(std::string& xml) const { return getText(ATTR_CONFIG_XML, xml); }
long CDnldrArgsTlv::SetSessionToken(const std::string& token) { return setText(ATTR_SESSION_TOKEN, token); }
long CDnldrArgsTlv::GetSessionToken(std::string& token) const { return getText(ATTR_SESSION_TOKEN, token); }
long CDnldrArgsTlv::SetSessionID(const std::string& id) { return setText(ATTR_SESSION_ID, id); }
long CDnldrArgsTlv::GetSessionID(std::string& id) const { return getText(ATTR_SESSION_ID, id); }
long CDnldrArgsTlv::SetGatewayURL(const std::string& url) { return setText(ATTR_GATEWAY_URL, url); }
long CDnldrArgsTlv::GetGatewayURL(std::string& url) const { return getText(ATTR_GATEWAY_URL, url); }
long CDnldrArgsTlv::SetBaseURI(const std::string& uri) { return setText(ATTR_BASE_URI, uri); }
long CDnldrArgsTlv::GetBaseURI(std::string& uri) const { return getText(ATTR_BASE_URI, uri); }
long CDnldrArgsTlv::SetServerCertHash(const std::string& hash) { return setText(ATTR_SERVER_CERT_HASH, hash); }
long CDnldrArgsTlv::GetServerCertHash(std::string& hash) const { return getText(ATTR_SERVER_CERT_HASH, hash); }
long CDnldrArgsTlv::SetClientCertHash(const std::string& hash) { return setText(ATTR_CLIENT_CERT_HASH, hash); }
long CDnldrArgsTlv::GetClientCertHash(std::string& hash) const { return getText(ATTR_CLIENT_CERT_HASH, hash); }
long CDnldrArgsTlv::SetOptionalModules(const std::string& modules) { return setText(ATTR_OPTIONAL_MODULES, modules); }
long CDnldrArgsTlv::GetOptionalModules(std::string& modules) const { return getText(ATTR_OPTIONAL_MODULES, modules); }
long CDnldrArgsTlv::SetProfileURI(const std::string& uri) { return setText(ATTR_PROFILE_URI, uri); }
long CDnldrArgsTlv::GetProfileURI(std::string& uri) const { return getText(ATTR_PROFILE_URI, uri); }
long CDnldrArgsTlv::SetProfileHash(const std::string& hash) { return setText(ATTR_PROFILE_HASH, hash); }
long CDnldrArgsTlv::GetProfileHash(std::string& hash) const { return getText(ATTR_PROFILE_HASH, hash); }
long CDnldrArgsTlv::SetL10nURI(const std::string& uri) { return setText(ATTR_L10N_URI, uri); }
long CDnldrArgsTlv::GetL10nURI(std::string& uri) const { return getText(ATTR_L10N_URI, uri); }
long CDnldrArgsTlv::SetCfgCookie(const std::string& cookie) { return setText(ATTR_CFG_COOKIE, cookie); }
long CDnldrArgsTlv::GetCfgCookie(std::string& cookie) const { return getText(ATTR_CFG_COOKIE, cookie); }

// The three numbers travel as 4 host-order bytes, the size of their enumerations.
static_assert(sizeof(ConnectProtocolType) == 4 && sizeof(STATE) == 4 && sizeof(DnldrOperatingMode) == 4);

// Fixed values take their type's size, so the connection type, tunnel state and mode travel as 4
// bytes. This differs from the 16-bit basic value CConnectIfcDataTLV uses for the same
// ConnectProtocolType.
long CDnldrArgsTlv::SetConnectionType(ConnectProtocolType type)
{
    return MapNoMoreData(addFixedValue(ATTR_CONNECTION_TYPE, type));
}

long CDnldrArgsTlv::GetConnectionType(ConnectProtocolType& type) const
{
    // The reader's enumeration must have the writer's 4-byte size, and the static_assert above
    // holds this at build time.
    return MapNoMoreData(getFixedValue(ATTR_CONNECTION_TYPE, type));
}

long CDnldrArgsTlv::SetTunnelState(STATE state) { return MapNoMoreData(addFixedValue(ATTR_TUNNEL_STATE, state)); }
long CDnldrArgsTlv::GetTunnelState(STATE& state) const { return MapNoMoreData(getFixedValue(ATTR_TUNNEL_STATE, state)); }

long CDnldrArgsTlv::SetOperatingMode(DnldrOperatingMode mode)
{
    return MapNoMoreData(addFixedValue(ATTR_OPERATING_MODE, mode));
}

long CDnldrArgsTlv::GetOperatingMode(DnldrOperatingMode& mode) const
{
    return MapNoMoreData(getFixedValue(ATTR_OPERATING_MODE, mode));
}

// The flag is taken by const reference but stored like SetUsingSmartcard, as a 16-bit 1 or 0.
long CDnldrArgsTlv::SetDetermineProxy(const bool& determine) { return setBasicFlag(ATTR_DETERMINE_PROXY, determine); }
long CDnldrArgsTlv::GetDetermineProxy(bool& determine) const { return getBasicFlag(ATTR_DETERMINE_PROXY, determine); }
long CDnldrArgsTlv::SetProxyString(const std::string& proxy) { return setCutText(ATTR_PROXY_STRING, proxy); }
long CDnldrArgsTlv::GetProxyString(std::string& proxy) const { return getText(ATTR_PROXY_STRING, proxy); }
long CDnldrArgsTlv::SetProxyHost(const std::string& host) { return setCutText(ATTR_PROXY_HOST, host); }
long CDnldrArgsTlv::GetProxyHost(std::string& host) const { return getText(ATTR_PROXY_HOST, host); }
long CDnldrArgsTlv::SetProxyPort(const std::string& port) { return setCutText(ATTR_PROXY_PORT, port); }
long CDnldrArgsTlv::GetProxyPort(std::string& port) const { return getText(ATTR_PROXY_PORT, port); }
long CDnldrArgsTlv::SetProxyRealm(const std::string& realm) { return setCutText(ATTR_PROXY_REALM, realm); }
long CDnldrArgsTlv::GetProxyRealm(std::string& realm) const { return getText(ATTR_PROXY_REALM, realm); }
// The proxy type is a 16-bit basic value added through MapNoMoreData.
long CDnldrArgsTlv::SetProxyType(const std::uint16_t& type) { return MapNoMoreData(addBasicValue(ATTR_PROXY_TYPE, type)); }

// Unlike the text getters, this read goes through getBasicOrZero directly, as getBasicFlag does,
// with no MapNoMoreData.
long CDnldrArgsTlv::GetProxyType(std::uint16_t& type) const { return getBasicOrZero(ATTR_PROXY_TYPE, type); }

long CDnldrArgsTlv::SetProxyMessage(const std::string& message) { return setCutText(ATTR_PROXY_MESSAGE, message); }
long CDnldrArgsTlv::GetProxyMessage(std::string& message) const { return getText(ATTR_PROXY_MESSAGE, message); }
long CDnldrArgsTlv::SetProxyUser(const std::string& user) { return setCutText(ATTR_PROXY_USER, user); }
long CDnldrArgsTlv::GetProxyUser(std::string& user) const { return getText(ATTR_PROXY_USER, user); }
long CDnldrArgsTlv::SetProxyPassword(const std::string& password) { return setCutText(ATTR_PROXY_PASSWORD, password); }
long CDnldrArgsTlv::GetProxyPassword(std::string& password) const { return getText(ATTR_PROXY_PASSWORD, password); }
long CDnldrArgsTlv::SetProxyAuthority(const std::string& authority) { return setCutText(ATTR_PROXY_AUTHORITY, authority); }
long CDnldrArgsTlv::GetProxyAuthority(std::string& authority) const { return getText(ATTR_PROXY_AUTHORITY, authority); }
long CDnldrArgsTlv::SetUsingSmartcard(bool usingSmartcard) { return setBasicFlag(ATTR_USING_SMARTCARD, usingSmartcard); }
long CDnldrArgsTlv::GetUsingSmartcard(bool& usingSmartcard) const { return getBasicFlag(ATTR_USING_SMARTCARD, usingSmartcard); }

long CDnldrArgsTlv::SetGatewayPrimaryIPAddress(const std::string& address)
{
    return setCutText(ATTR_GATEWAY_PRIMARY, address);
}

long CDnldrArgsTlv::GetGatewayPrimaryIPAddress(std::string& address) const
{
    return getText(ATTR_GATEWAY_PRIMARY, address);
}

long CDnldrArgsTlv::SetGatewaySecondaryIPAddress(const std::string& address)
{
    return setCutText(ATTR_GATEWAY_SECONDARY, address);
}

long CDnldrArgsTlv::GetGatewaySecondaryIPAddress(std::string& address) const
{
    return getText(ATTR_GATEWAY_SECONDARY, address);
}

long CDnldrArgsTlv::SetCertificateInfo(const CCertificateInfoTlv& record)
{
    return setCertificateRecord(ATTR_CERT_INFO, record);
}

long CDnldrArgsTlv::GetCertificateInfo(CCertificateInfoTlv& record) const
{
    return getCertificateRecord(ATTR_CERT_INFO, record);
}

// This is true only when attribute 30 is in the message. A SetCertificateInfo refused for an empty
// record does not add it.
bool CDnldrArgsTlv::HasCertificateInfo() const { return HasAttribute(ATTR_CERT_INFO); }

long CDnldrArgsTlv::SetAggAuthCertificateInfo(const CCertificateInfoTlv& record)
{
    return setCertificateRecord(ATTR_AGG_AUTH_CERT_INFO, record);
}

long CDnldrArgsTlv::GetAggAuthCertificateInfo(CCertificateInfoTlv& record) const
{
    return getCertificateRecord(ATTR_AGG_AUTH_CERT_INFO, record);
}

// This is the same presence test, for attribute 31.
bool CDnldrArgsTlv::HasAggAuthCertificateInfo() const { return HasAttribute(ATTR_AGG_AUTH_CERT_INFO); }
long CDnldrArgsTlv::SetSGFriendlyHostName(const std::string& name) { return setCutText(ATTR_SG_FRIENDLY_NAME, name); }
long CDnldrArgsTlv::GetSGFriendlyHostName(std::string& name) const { return getText(ATTR_SG_FRIENDLY_NAME, name); }
long CDnldrArgsTlv::SetExternalSSOLogoutUrl(const std::string& url) { return setCutText(ATTR_SSO_LOGOUT_URL, url); }
long CDnldrArgsTlv::GetExternalSSOLogoutUrl(std::string& url) const { return getText(ATTR_SSO_LOGOUT_URL, url); }

long CDnldrArgsTlv::SetAlternativeProfileName(const std::string& name)
{
    // The name is stored through setText, not the cut form used by the friendly-name and
    // SSO-logout setters just before it.
    return setText(ATTR_ALTERNATIVE_PROFILE, name);
}

long CDnldrArgsTlv::GetAlternativeProfileName(std::string& name) const
{
    return getText(ATTR_ALTERNATIVE_PROFILE, name);
}
