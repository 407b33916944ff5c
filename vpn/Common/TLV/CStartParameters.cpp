// CStartParameters: the start-parameters message and its accessors.
// Part of the TLV layer in vpn/Common/TLV; declared in vpn/include.
#include "CStartParameters.h"

#include <cstring>
#include <vector>

#include "Logging/CAppLog.h"
#include "Utility/SecureWipe.h"

namespace {

// Attribute numbers of the start-parameters message. A value written under a number is read back
// only under that same number. ATTR_INVOKED_BY_NUMBER has no accessor of its own here: only
// SetInvokedByCode writes it, next to the code text.
enum : std::uint16_t {
    ATTR_SG_URL = 1,
    ATTR_SG_COOKIE = 2,
    ATTR_INITIATOR_PID = 3,
    ATTR_GUI_FILE_PATH = 4,
    ATTR_GUI_CMD_LINE = 5,
    ATTR_GUI_DESKTOP = 6,
    ATTR_PRIMARY_SG_ADDR = 7,
    ATTR_CFG_PROTOCOL = 8,
    ATTR_CFG_MODULES = 9,
    ATTR_CFG_CLIENT_CERT_TP = 10,
    ATTR_CFG_SERVER_CERT_TP = 11,
    ATTR_INVOKED_BY_NUMBER = 12,
    ATTR_PROFILE_NAME = 13,
    ATTR_WAIT_FOR_GUI = 14,
    ATTR_INVOKED_BY_CODE = 15,
    ATTR_GUI_ENV = 16,
    ATTR_VPN_TYPE = 17,
    ATTR_AUTH_METHOD = 18,
    ATTR_IKE_IDENTITY = 19,
    ATTR_DETERMINE_PROXY = 20,
    ATTR_PROXY_STRING = 21,
    ATTR_PROXY_HOST = 22,
    ATTR_PROXY_PORT = 23,
    ATTR_PROXY_TYPE = 24,
    ATTR_PROXY_REALM = 25,
    ATTR_PROXY_MESSAGE = 26,
    ATTR_PROXY_USER = 27,
    ATTR_PROXY_PSWD = 28,
    ATTR_PROXY_AUTHORITY = 29,
    ATTR_PROXY_EN_USER = 30,
    ATTR_PROXY_EN_PSWD = 31,
    ATTR_PROXY_EN_AUTHORITY = 32,
    ATTR_USING_SMARTCARD = 33,
    ATTR_SECONDARY_SG_ADDR = 34,
    ATTR_CERT_INFO = 35,
    ATTR_AGG_AUTH_CERT_INFO = 36,
    ATTR_SG_FRIENDLY_NAME = 37,
    ATTR_SSO_LOGOUT_URL = 38,
};

// Limit on a text value, counting its terminating byte. SetInvokedByCode checks against it before
// anything is added.
constexpr std::uint32_t MAX_VALUE_LENGTH = 0xFFFF;

// The number that stands for an invoked-by code: exact two-letter matches only.
std::uint32_t invokedByNumber(const std::string& code)
{
    // The result is the code's position in this table plus one, so matches run from 1 to 6 and 0
    // means no match. Example: "gc" sits at index 3 and yields 4, while "GC" yields 0 because the
    // comparison is case-sensitive.
    static const char* const CODES[] = {"ie", "ff", "sa", "gc", "tc", "vg"};
    // The size test is a shortcut: a string of any other length cannot equal a two-letter entry.
    if (code.size() != 2) return 0;
    for (std::uint32_t i = 0; i < sizeof(CODES) / sizeof(CODES[0]); ++i)
        if (code == CODES[i]) return i + 1;
    return 0;
}

}  // namespace

// Builds an outgoing message tied to requester. A nonzero rc from the base constructor is logged
// here and left in rc for the caller to check.
CStartParameters::CStartParameters(long& rc, IIpcResponseCB* requester)
    : CIPCTLV(rc, IPC_MESSAGE_ID::STARTPARMS, TYPE, requester)
{
    if (rc != 0) VX_LOG_RC('E', "CIPCTLV", rc);
}

// Wraps a received message. checkReceived compares it with STARTPARMS and TYPE and reports through
// rc, so rc must be checked before any getter is trusted.
CStartParameters::CStartParameters(long& rc, const CIpcMessage& message) : CIPCTLV(rc, message)
{
    checkReceived(rc, IPC_MESSAGE_ID::STARTPARMS, TYPE);
}

CStartParameters::~CStartParameters() = default;

// A null text is refused before setText sees it. An empty string is passed on, unlike in
// setOptionalCText.
long CStartParameters::setCText(std::uint16_t attribute, const char* text)
{
    if (text == nullptr) return TLV_ERROR_BAD_PARAMETER;
    return setText(attribute, text);
}

long CStartParameters::setOptionalCText(std::uint16_t attribute, const char* text)
{
    if (text == nullptr) return TLV_ERROR_BAD_PARAMETER;
    // An empty text returns success without adding the attribute, so the matching getter later
    // finds it absent rather than empty.
    if (*text == '\0') return 0;
    return setCText(attribute, text);
}

// Uses the same const char* form of setText as setCText. It needs no null check because c_str
// never returns null.
long CStartParameters::setCutText(std::uint16_t attribute, const std::string& text)
{
    return setText(attribute, text.c_str());
}

// Copies the text into the caller's buffer. size is in/out: it holds the room on entry. On success
// or TLV_ERROR_INSUFFICIENT_BUFFER it takes the length GetInfoByType reported. On any other error
// it keeps its entry value.
long CStartParameters::getTextBuffer(std::uint16_t attribute, char* buffer, unsigned int& size) const
{
    // A null buffer counts as zero room whatever size says, so such a call only asks for the
    // length.
    const unsigned int room = buffer == nullptr ? 0 : size;
    std::uint32_t length = room;
    const long rc = GetInfoByType(attribute, reinterpret_cast<unsigned char*>(buffer), length, 0);
    if (rc == 0 || rc == TLV_ERROR_INSUFFICIENT_BUFFER) size = length;
    // The last byte of the room is set to NUL after the lookup, so the buffer ends terminated even
    // when the text was cut or the lookup failed. With zero room nothing is written.
    if (room != 0) buffer[room - 1] = '\0';
    return MapNoMoreData(rc);
}

// Flags travel as the basic values 1 or 0.
long CStartParameters::setFlag(std::uint16_t attribute, bool value)
{
    return MapNoMoreData(addBasicValue(attribute, value ? 1 : 0));
}

long CStartParameters::getFlag(std::uint16_t attribute, bool& value) const
{
    std::uint16_t read = 0;
    const long rc = getBasic(attribute, read);
    // On failure getBasic yields 0, so value becomes false instead of keeping its old content.
    value = read != 0;
    return rc;
}

long CStartParameters::getBasic(std::uint16_t attribute, std::uint16_t& value) const
{
    std::uint16_t read = 0;
    const long rc = MapNoMoreData(getBasicValue(attribute, read));
    // Output is 0 whenever the read fails, so callers always get a defined value.
    value = rc == 0 ? read : 0;
    return rc;
}

long CStartParameters::setOptionalRecord(std::uint16_t attribute, const CCertificateInfoTlv& record)
{
    // An empty record is accepted and adds nothing; asking for its byte form would only log.
    if (record.GetAttributeCount() == 0) return 0;
    // A non-empty record goes to setRecord, and its result is returned without MapNoMoreData.
    return setRecord(attribute, record);
}

// The gateway URL and cookie are required text: setCText refuses null with
// TLV_ERROR_BAD_PARAMETER. The getters read through getText into a std::string.
long CStartParameters::SetSGURL(const char* url) { return setCText(ATTR_SG_URL, url); }
long CStartParameters::GetSGURL(std::string& url) const { return getText(ATTR_SG_URL, url); }
long CStartParameters::SetSGCookie(const char* cookie) { return setCText(ATTR_SG_COOKIE, cookie); }
long CStartParameters::GetSGCookie(std::string& cookie) const { return getText(ATTR_SG_COOKIE, cookie); }
// The PID is added as a fixed-size int, not as text. Both directions pass through MapNoMoreData.
long CStartParameters::SetInitiatorPID(const int& pid) { return MapNoMoreData(addFixedValue(ATTR_INITIATOR_PID, pid)); }
long CStartParameters::GetInitiatorPID(int& pid) const { return MapNoMoreData(getFixedValue(ATTR_INITIATOR_PID, pid)); }
long CStartParameters::SetGUIFilePath(const char* path) { return setCText(ATTR_GUI_FILE_PATH, path); }

// Buffer-form getter: see getTextBuffer for how size is used and how the buffer is terminated.
long CStartParameters::GetGUIFilePath(char* buffer, unsigned int& size) const
{
    return getTextBuffer(ATTR_GUI_FILE_PATH, buffer, size);
}

long CStartParameters::SetGUICmdLine(const char* commandLine) { return setCText(ATTR_GUI_CMD_LINE, commandLine); }

long CStartParameters::GetGUICmdLine(char* buffer, unsigned int& size) const
{
    return getTextBuffer(ATTR_GUI_CMD_LINE, buffer, size);
}

long CStartParameters::SetGUIDesktop(const char* desktop) { return setCText(ATTR_GUI_DESKTOP, desktop); }

long CStartParameters::GetGUIDesktop(char* buffer, unsigned int& size) const
{
    return getTextBuffer(ATTR_GUI_DESKTOP, buffer, size);
}

// The primary address, like the secondary one, refuses null through setCText.
long CStartParameters::SetPrimarySGIPAddr(const char* address) { return setCText(ATTR_PRIMARY_SG_ADDR, address); }
long CStartParameters::GetPrimarySGIPAddr(std::string& address) const { return getText(ATTR_PRIMARY_SG_ADDR, address); }
// The four configuration setters use setOptionalCText: an empty string leaves the attribute out,
// while null is still refused.
long CStartParameters::SetCfgProtocol(const char* protocol) { return setOptionalCText(ATTR_CFG_PROTOCOL, protocol); }

long CStartParameters::GetCfgProtocol(char* buffer, unsigned int& size) const
{
    return getTextBuffer(ATTR_CFG_PROTOCOL, buffer, size);
}

long CStartParameters::SetCfgModules(const char* modules) { return setOptionalCText(ATTR_CFG_MODULES, modules); }

long CStartParameters::GetCfgModules(char* buffer, unsigned int& size) const
{
    return getTextBuffer(ATTR_CFG_MODULES, buffer, size);
}

long CStartParameters::SetCfgClientCertTp(const char* thumbprint)
{
    return setOptionalCText(ATTR_CFG_CLIENT_CERT_TP, thumbprint);
}

long CStartParameters::GetCfgClientCertTp(char* buffer, unsigned int& size) const
{
    return getTextBuffer(ATTR_CFG_CLIENT_CERT_TP, buffer, size);
}

long CStartParameters::SetCfgServerCertTp(const char* thumbprint)
{
    return setOptionalCText(ATTR_CFG_SERVER_CERT_TP, thumbprint);
}

long CStartParameters::GetCfgServerCertTp(char* buffer, unsigned int& size) const
{
    return getTextBuffer(ATTR_CFG_SERVER_CERT_TP, buffer, size);
}

// The profile name goes through addStringValue directly rather than setText, with its result
// mapped like the other direct adds.
long CStartParameters::SetProfileName(const std::string& name)
{
    return MapNoMoreData(addStringValue(ATTR_PROFILE_NAME, name));
}

long CStartParameters::GetProfileName(std::string& name) const { return getText(ATTR_PROFILE_NAME, name); }
long CStartParameters::SetWaitForGUI(bool wait) { return setFlag(ATTR_WAIT_FOR_GUI, wait); }
long CStartParameters::GetWaitForGUI(bool& wait) const { return getFlag(ATTR_WAIT_FOR_GUI, wait); }

// Adds two attributes: the code text and its number from invokedByNumber. If the text add fails,
// the number is not added. If the number add fails, the text stays in the message.
long CStartParameters::SetInvokedByCode(const std::string& code)
{
    // The +1 counts a terminating byte: 65534 characters pass, and 65535 are refused before
    // anything is added.
    if (code.size() + 1 > MAX_VALUE_LENGTH) return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    const long rc = MapNoMoreData(addStringValue(ATTR_INVOKED_BY_CODE, code));
    if (rc != 0) return rc;
    // Example: "tc" adds the text and the number 5. An unknown code still adds the number 0.
    return MapNoMoreData(addFixedValue(ATTR_INVOKED_BY_NUMBER, invokedByNumber(code)));
}

long CStartParameters::GetInvokedByCode(std::string& code) const { return getText(ATTR_INVOKED_BY_CODE, code); }
long CStartParameters::SetGUIEnv(const char* environment) { return setCText(ATTR_GUI_ENV, environment); }

long CStartParameters::GetGUIEnv(char* buffer, unsigned int& size) const
{
    return getTextBuffer(ATTR_GUI_ENV, buffer, size);
}

// The enum is stored as a 16-bit basic value. GetVpnType casts back whatever number was read,
// which is 0 after a failed read.
long CStartParameters::SetVpnType(ConnectProtocolType type) { return MapNoMoreData(addBasicValue(ATTR_VPN_TYPE, type)); }

long CStartParameters::GetVpnType(ConnectProtocolType& type) const
{
    std::uint16_t value = 0;
    const long rc = getBasic(ATTR_VPN_TYPE, value);
    type = static_cast<ConnectProtocolType>(value);
    return rc;
}

long CStartParameters::SetAuthMethod(USER_AUTH_METHOD method)
{
    return MapNoMoreData(addBasicValue(ATTR_AUTH_METHOD, method));
}

long CStartParameters::GetAuthMethod(USER_AUTH_METHOD& method) const
{
    std::uint16_t value = 0;
    const long rc = getBasic(ATTR_AUTH_METHOD, value);
    // Same pattern as GetVpnType: a failed read yields method 0, not the previous value.
    method = static_cast<USER_AUTH_METHOD>(value);
    return rc;
}

// The IKE identity also takes the direct addStringValue path, with no null or empty check.
long CStartParameters::SetIkeIdentity(const std::string& identity)
{
    return MapNoMoreData(addStringValue(ATTR_IKE_IDENTITY, identity));
}

long CStartParameters::GetIkeIdentity(std::string& identity) const { return getText(ATTR_IKE_IDENTITY, identity); }
long CStartParameters::SetDetermineProxy(bool determine) { return setFlag(ATTR_DETERMINE_PROXY, determine); }
long CStartParameters::GetDetermineProxy(bool& determine) const { return getFlag(ATTR_DETERMINE_PROXY, determine); }
// The proxy text setters use setCutText, so unlike setCText they cannot be handed a null pointer.
long CStartParameters::SetProxyString(const std::string& proxy) { return setCutText(ATTR_PROXY_STRING, proxy); }
long CStartParameters::GetProxyString(std::string& proxy) const { return getText(ATTR_PROXY_STRING, proxy); }
long CStartParameters::SetProxyHost(const std::string& host) { return setCutText(ATTR_PROXY_HOST, host); }
long CStartParameters::GetProxyHost(std::string& host) const { return getText(ATTR_PROXY_HOST, host); }
long CStartParameters::SetProxyPort(const std::string& port) { return setCutText(ATTR_PROXY_PORT, port); }
long CStartParameters::GetProxyPort(std::string& port) const { return getText(ATTR_PROXY_PORT, port); }
// The proxy type is a plain 16-bit basic value, and GetProxyType inherits getBasic's 0-on-failure.
long CStartParameters::SetProxyType(const std::uint16_t& type) { return MapNoMoreData(addBasicValue(ATTR_PROXY_TYPE, type)); }
long CStartParameters::GetProxyType(std::uint16_t& type) const { return getBasic(ATTR_PROXY_TYPE, type); }
long CStartParameters::SetProxyRealm(const std::string& realm) { return setCutText(ATTR_PROXY_REALM, realm); }
long CStartParameters::GetProxyRealm(std::string& realm) const { return getText(ATTR_PROXY_REALM, realm); }
long CStartParameters::SetProxyMessage(const std::string& message) { return setCutText(ATTR_PROXY_MESSAGE, message); }
long CStartParameters::GetProxyMessage(std::string& message) const { return getText(ATTR_PROXY_MESSAGE, message); }
long CStartParameters::SetProxyUser(const std::string& user) { return setCutText(ATTR_PROXY_USER, user); }
long CStartParameters::GetProxyUser(std::string& user) const { return getText(ATTR_PROXY_USER, user); }
long CStartParameters::SetProxyPswd(const std::string& password) { return setCutText(ATTR_PROXY_PSWD, password); }
long CStartParameters::GetProxyPswd(std::string& password) const { return getText(ATTR_PROXY_PSWD, password); }
long CStartParameters::SetProxyAuthority(const std::string& authority) { return setCutText(ATTR_PROXY_AUTHORITY, authority); }
long CStartParameters::GetProxyAuthority(std::string& authority) const { return getText(ATTR_PROXY_AUTHORITY, authority); }

// The encoded proxy values are raw bytes with an explicit length. The public order is length then
// bytes, while setBytes takes bytes then length.
long CStartParameters::SetProxyEnUser(unsigned int length, const unsigned char* bytes)
{
    return setBytes(ATTR_PROXY_EN_USER, bytes, length);
}

long CStartParameters::GetProxyEnUser(unsigned int& length, unsigned char* buffer) const
{
    // length goes to getBytes by reference, after the buffer, matching getBytes' order rather than
    // this method's.
    return getBytes(ATTR_PROXY_EN_USER, buffer, length);
}

long CStartParameters::SetProxyEnPswd(unsigned int length, const unsigned char* bytes)
{
    return setBytes(ATTR_PROXY_EN_PSWD, bytes, length);
}

long CStartParameters::GetProxyEnPswd(unsigned int& length, unsigned char* buffer) const
{
    return getBytes(ATTR_PROXY_EN_PSWD, buffer, length);
}

long CStartParameters::SetProxyEnAuthority(unsigned int length, const unsigned char* bytes)
{
    return setBytes(ATTR_PROXY_EN_AUTHORITY, bytes, length);
}

long CStartParameters::GetProxyEnAuthority(unsigned int& length, unsigned char* buffer) const
{
    return getBytes(ATTR_PROXY_EN_AUTHORITY, buffer, length);
}

// Smartcard use is a flag, so GetUsingSmartcard yields false when the attribute cannot be read.
long CStartParameters::SetUsingSmartcard(bool usingSmartcard) { return setFlag(ATTR_USING_SMARTCARD, usingSmartcard); }

long CStartParameters::GetUsingSmartcard(bool& usingSmartcard) const
{
    return getFlag(ATTR_USING_SMARTCARD, usingSmartcard);
}

long CStartParameters::SetSecondarySGIPAddr(const char* address) { return setCText(ATTR_SECONDARY_SG_ADDR, address); }

long CStartParameters::GetSecondarySGIPAddr(std::string& address) const
{
    return getText(ATTR_SECONDARY_SG_ADDR, address);
}

// Both certificate-info setters skip an empty record through setOptionalRecord. The getters then
// return whatever getRecord reports for an absent attribute.
long CStartParameters::SetCertificateInfo(const CCertificateInfoTlv& record) { return setOptionalRecord(ATTR_CERT_INFO, record); }
long CStartParameters::GetCertificateInfo(CCertificateInfoTlv& record) const { return getRecord(ATTR_CERT_INFO, record); }

long CStartParameters::SetAggAuthCertificateInfo(const CCertificateInfoTlv& record)
{
    return setOptionalRecord(ATTR_AGG_AUTH_CERT_INFO, record);
}

long CStartParameters::GetAggAuthCertificateInfo(CCertificateInfoTlv& record) const
{
    return getRecord(ATTR_AGG_AUTH_CERT_INFO, record);
}

// The friendly name and the logout URL take the setCutText path, like the proxy texts.
long CStartParameters::SetSGFriendlyHostName(const std::string& name) { return setCutText(ATTR_SG_FRIENDLY_NAME, name); }
long CStartParameters::GetSGFriendlyHostName(std::string& name) const { return getText(ATTR_SG_FRIENDLY_NAME, name); }
long CStartParameters::SetExternalSSOLogoutUrl(const std::string& url) { return setCutText(ATTR_SSO_LOGOUT_URL, url); }
long CStartParameters::GetExternalSSOLogoutUrl(std::string& url) const { return getText(ATTR_SSO_LOGOUT_URL, url); }
