// CProxyAuthentication: the PROXYAUTH message (id 6, type 12): the agent's request for the
// credentials of a proxy, and the API's answer carrying them encrypted. Part of the TLV layer in
// vpn/Common/TLV.
#pragma once

#include <string>

#include "TLV/CIPCTLV.h"

// Request attributes (texts): 1 server, 2 realm, 3 scheme, 7 the agent's error text, 8 the
// gateway's domain. Answer attributes 4 to 6 (principal, password, authority) hold bytes that the
// API's proxy settings encrypted; this message neither encrypts nor decrypts them, never logs
// them, and its attribute list wipes them when freed. Never protected by the message layer. Logs
// nothing: its callers log. Not locked: one thread per message.
class CProxyAuthentication : public CIPCTLV
{
public:
    static constexpr IPC_MESSAGE_TYPE TYPE = 12;

    // A request whose answer goes to requester; null is TLV_ERROR_BAD_PARAMETER.
    CProxyAuthentication(long& rc, IIpcResponseCB* requester);
    // The answer to a received request, carrying its routing.
    CProxyAuthentication(long& rc, const CIpcResponseInfo& request);
    // Received; TLV_ERROR_BAD_PARAMETER unless id 6 and type 12.
    CProxyAuthentication(long& rc, const CIpcMessage& message);
    ~CProxyAuthentication() override;

    // Texts over 65534 characters are TLV_ERROR_MAX_VALUE_LEN_EXCEEDED; an empty text is a lone
    // zero byte.
    [[nodiscard]] long SetServerName(const std::string& name);
    [[nodiscard]] long GetServerName(std::string& name) const;
    [[nodiscard]] long SetRealm(const std::string& realm);
    [[nodiscard]] long GetRealm(std::string& realm) const;
    [[nodiscard]] long SetScheme(const std::string& scheme);
    [[nodiscard]] long GetScheme(std::string& scheme) const;
    [[nodiscard]] long SetErrorMessage(const std::string& message);
    [[nodiscard]] long GetErrorMessage(std::string& message) const;
    [[nodiscard]] long SetSGDomainName(const std::string& domain);
    [[nodiscard]] long GetSGDomainName(std::string& domain) const;

    // Null bytes or length 0: TLV_ERROR_BAD_PARAMETER; over 65535 bytes:
    // TLV_ERROR_MAX_VALUE_LEN_EXCEEDED. Nothing is added on failure.
    [[nodiscard]] long SetEnPrincipal(const unsigned char* bytes, unsigned int length);
    [[nodiscard]] long SetEnPassword(const unsigned char* bytes, unsigned int length);
    [[nodiscard]] long SetEnAuthority(const unsigned char* bytes, unsigned int length);
    // length in: the buffer's room; out: the value's size, also with
    // TLV_ERROR_INSUFFICIENT_BUFFER when the room is too small. Absent: TLV_ERROR_NO_ATTRIBUTE.
    [[nodiscard]] long GetEnPrincipal(unsigned char* buffer, unsigned int& length) const;
    [[nodiscard]] long GetEnPassword(unsigned char* buffer, unsigned int& length) const;
    [[nodiscard]] long GetEnAuthority(unsigned char* buffer, unsigned int& length) const;

private:
    // An encrypted credential: null or empty bytes are TLV_ERROR_BAD_PARAMETER.
    [[nodiscard]] long setCredential(std::uint16_t attribute, const unsigned char* bytes, unsigned int length);
};
