// CProxyAuthentication: the proxy-authentication message and its accessors.
// Part of the TLV layer in vpn/Common/TLV.
#include "TLV/CProxyAuthentication.h"

namespace {

// Types 1 to 3, 7 and 8 carry text through setText and getText. Types 4 to 6 carry raw encrypted
// bytes through setBytes and getBytes, so they must be read with the byte getters, not as text.
enum : std::uint16_t {
    ATTR_SERVER_NAME = 1,
    ATTR_REALM = 2,
    ATTR_SCHEME = 3,
    ATTR_EN_PRINCIPAL = 4,
    ATTR_EN_PASSWORD = 5,
    ATTR_EN_AUTHORITY = 6,
    ATTR_ERROR_MESSAGE = 7,
    ATTR_SG_DOMAIN = 8,
};

}  // namespace

CProxyAuthentication::CProxyAuthentication(long& rc, IIpcResponseCB* requester)
    : CIPCTLV(rc, IPC_MESSAGE_ID::PROXYAUTH, TYPE, requester)
{
}

// Built by the side answering a received request, so the reply takes over that request's routing.
CProxyAuthentication::CProxyAuthentication(long& rc, const CIpcResponseInfo& request)
    : CIPCTLV(rc, IPC_MESSAGE_ID::PROXYAUTH, TYPE, request)
{
}

CProxyAuthentication::CProxyAuthentication(long& rc, const CIpcMessage& message) : CIPCTLV(rc, message)
{
    // Type 12 is shared with REDIRECT, so the id check here is what keeps a redirect from being
    // read as a proxy message.
    checkReceived(rc, IPC_MESSAGE_ID::PROXYAUTH, TYPE);
}

CProxyAuthentication::~CProxyAuthentication() = default;

long CProxyAuthentication::setCredential(std::uint16_t attribute, const unsigned char* bytes, unsigned int length)
{
    // Checked before setBytes is given the raw pointer: with null bytes or zero length nothing
    // reaches the attribute list, so a failed set adds nothing.
    if (bytes == nullptr || length == 0) return TLV_ERROR_BAD_PARAMETER;
    return setBytes(attribute, bytes, length);
}

// These texts go through setText without a check, so an empty name, realm or scheme is accepted
// and stored.
long CProxyAuthentication::SetServerName(const std::string& name) { return setText(ATTR_SERVER_NAME, name); }
long CProxyAuthentication::GetServerName(std::string& name) const { return getText(ATTR_SERVER_NAME, name); }
long CProxyAuthentication::SetRealm(const std::string& realm) { return setText(ATTR_REALM, realm); }
long CProxyAuthentication::GetRealm(std::string& realm) const { return getText(ATTR_REALM, realm); }
long CProxyAuthentication::SetScheme(const std::string& scheme) { return setText(ATTR_SCHEME, scheme); }
long CProxyAuthentication::GetScheme(std::string& scheme) const { return getText(ATTR_SCHEME, scheme); }
long CProxyAuthentication::SetErrorMessage(const std::string& message) { return setText(ATTR_ERROR_MESSAGE, message); }
long CProxyAuthentication::GetErrorMessage(std::string& message) const { return getText(ATTR_ERROR_MESSAGE, message); }
long CProxyAuthentication::SetSGDomainName(const std::string& domain) { return setText(ATTR_SG_DOMAIN, domain); }
long CProxyAuthentication::GetSGDomainName(std::string& domain) const { return getText(ATTR_SG_DOMAIN, domain); }

long CProxyAuthentication::SetEnPrincipal(const unsigned char* bytes, unsigned int length)
{
    return setCredential(ATTR_EN_PRINCIPAL, bytes, length);
}

long CProxyAuthentication::SetEnPassword(const unsigned char* bytes, unsigned int length)
{
    return setCredential(ATTR_EN_PASSWORD, bytes, length);
}

long CProxyAuthentication::SetEnAuthority(const unsigned char* bytes, unsigned int length)
{
    return setCredential(ATTR_EN_AUTHORITY, bytes, length);
}

long CProxyAuthentication::GetEnPrincipal(unsigned char* buffer, unsigned int& length) const
{
    // Example: a 40-byte stored value read with length 32 returns TLV_ERROR_INSUFFICIENT_BUFFER
    // and sets length to 40, so the caller can retry with 40 bytes of room.
    return getBytes(ATTR_EN_PRINCIPAL, buffer, length);
}

long CProxyAuthentication::GetEnPassword(unsigned char* buffer, unsigned int& length) const
{
    return getBytes(ATTR_EN_PASSWORD, buffer, length);
}

long CProxyAuthentication::GetEnAuthority(unsigned char* buffer, unsigned int& length) const
{
    return getBytes(ATTR_EN_AUTHORITY, buffer, length);
}
