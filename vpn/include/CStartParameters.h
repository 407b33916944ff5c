// CStartParameters: the hand-over of an authenticated session from the API to the agent service
// (STARTPARMS, id 1, type 1). Declared here, with the classes that fill it in the API, and
// implemented in vpn/Common/TLV.
#pragma once

#include <cstdint>
#include <string>

#include "TLV/CCertificateInfoTlv.h"
#include "ProtocolTypes.h"
#include "TLV/CIPCTLV.h"
#include "UserAuthMethod.h"

// Never protected: proxy credentials that must not travel in plain arrive already encrypted
// (attributes 30 to 32) and are carried unchanged. Every accessor returns its underlying code
// with 0 in place of TLV_ERROR_NO_MORE_DATA; only the constructor and the certificate-record
// operations log. Setters add (never replace). Built and sent by one thread; not locked.
class CStartParameters : public CIPCTLV
{
public:
    static constexpr IPC_MESSAGE_TYPE TYPE = 1;

    // A null requester gives TLV_ERROR_BAD_PARAMETER (logged).
    CStartParameters(long& rc, IIpcResponseCB* requester);
    // Received (the agent side, and the tests that check the wire form); TLV_ERROR_BAD_PARAMETER
    // unless id 1 and type 1.
    CStartParameters(long& rc, const CIpcMessage& message);
    ~CStartParameters() override;

    // C texts: null is TLV_ERROR_BAD_PARAMETER. Optional C texts add nothing when empty. Texts
    // over 65534 characters are TLV_ERROR_MAX_VALUE_LEN_EXCEEDED. Buffer readers always leave a
    // terminated text in a non-empty buffer and report the stored length (with its zero byte).
    [[nodiscard]] long SetSGURL(const char* url);
    [[nodiscard]] long GetSGURL(std::string& url) const;
    [[nodiscard]] long SetSGCookie(const char* cookie);
    [[nodiscard]] long GetSGCookie(std::string& cookie) const;
    [[nodiscard]] long SetInitiatorPID(const int& pid);
    [[nodiscard]] long GetInitiatorPID(int& pid) const;
    [[nodiscard]] long SetGUIFilePath(const char* path);
    [[nodiscard]] long GetGUIFilePath(char* buffer, unsigned int& size) const;
    [[nodiscard]] long SetGUICmdLine(const char* commandLine);
    [[nodiscard]] long GetGUICmdLine(char* buffer, unsigned int& size) const;
    [[nodiscard]] long SetGUIDesktop(const char* desktop);
    [[nodiscard]] long GetGUIDesktop(char* buffer, unsigned int& size) const;
    [[nodiscard]] long SetPrimarySGIPAddr(const char* address);
    [[nodiscard]] long GetPrimarySGIPAddr(std::string& address) const;
    [[nodiscard]] long SetCfgProtocol(const char* protocol);
    [[nodiscard]] long GetCfgProtocol(char* buffer, unsigned int& size) const;
    [[nodiscard]] long SetCfgModules(const char* modules);
    [[nodiscard]] long GetCfgModules(char* buffer, unsigned int& size) const;
    [[nodiscard]] long SetCfgClientCertTp(const char* thumbprint);
    [[nodiscard]] long GetCfgClientCertTp(char* buffer, unsigned int& size) const;
    [[nodiscard]] long SetCfgServerCertTp(const char* thumbprint);
    [[nodiscard]] long GetCfgServerCertTp(char* buffer, unsigned int& size) const;
    [[nodiscard]] long SetProfileName(const std::string& name);
    [[nodiscard]] long GetProfileName(std::string& name) const;
    [[nodiscard]] long SetWaitForGUI(bool wait);
    // Writes false after a failed read.
    [[nodiscard]] long GetWaitForGUI(bool& wait) const;
    // Adds the code as text (15) and its number (12): "ie" 1, "ff" 2, "sa" 3, "gc" 4, "tc" 5,
    // "vg" 6, anything else 0.
    [[nodiscard]] long SetInvokedByCode(const std::string& code);
    [[nodiscard]] long GetInvokedByCode(std::string& code) const;
    [[nodiscard]] long SetGUIEnv(const char* environment);
    [[nodiscard]] long GetGUIEnv(char* buffer, unsigned int& size) const;
    [[nodiscard]] long SetVpnType(ConnectProtocolType type);
    // Writes 0 after a failed read.
    [[nodiscard]] long GetVpnType(ConnectProtocolType& type) const;
    [[nodiscard]] long SetAuthMethod(USER_AUTH_METHOD method);
    [[nodiscard]] long GetAuthMethod(USER_AUTH_METHOD& method) const;
    [[nodiscard]] long SetIkeIdentity(const std::string& identity);
    [[nodiscard]] long GetIkeIdentity(std::string& identity) const;
    [[nodiscard]] long SetDetermineProxy(bool determine);
    [[nodiscard]] long GetDetermineProxy(bool& determine) const;
    // The proxy texts are cut at their first zero character.
    [[nodiscard]] long SetProxyString(const std::string& proxy);
    [[nodiscard]] long GetProxyString(std::string& proxy) const;
    [[nodiscard]] long SetProxyHost(const std::string& host);
    [[nodiscard]] long GetProxyHost(std::string& host) const;
    [[nodiscard]] long SetProxyPort(const std::string& port);
    [[nodiscard]] long GetProxyPort(std::string& port) const;
    [[nodiscard]] long SetProxyType(const std::uint16_t& type);
    [[nodiscard]] long GetProxyType(std::uint16_t& type) const;
    [[nodiscard]] long SetProxyRealm(const std::string& realm);
    [[nodiscard]] long GetProxyRealm(std::string& realm) const;
    [[nodiscard]] long SetProxyMessage(const std::string& message);
    [[nodiscard]] long GetProxyMessage(std::string& message) const;
    [[nodiscard]] long SetProxyUser(const std::string& user);
    [[nodiscard]] long GetProxyUser(std::string& user) const;
    [[nodiscard]] long SetProxyPswd(const std::string& password);
    [[nodiscard]] long GetProxyPswd(std::string& password) const;
    [[nodiscard]] long SetProxyAuthority(const std::string& authority);
    [[nodiscard]] long GetProxyAuthority(std::string& authority) const;
    // Encrypted proxy credentials: length bytes as they are; the readers copy into buffer
    // (length in: room, out: stored length).
    [[nodiscard]] long SetProxyEnUser(unsigned int length, const unsigned char* bytes);
    [[nodiscard]] long GetProxyEnUser(unsigned int& length, unsigned char* buffer) const;
    [[nodiscard]] long SetProxyEnPswd(unsigned int length, const unsigned char* bytes);
    [[nodiscard]] long GetProxyEnPswd(unsigned int& length, unsigned char* buffer) const;
    [[nodiscard]] long SetProxyEnAuthority(unsigned int length, const unsigned char* bytes);
    [[nodiscard]] long GetProxyEnAuthority(unsigned int& length, unsigned char* buffer) const;
    [[nodiscard]] long SetUsingSmartcard(bool usingSmartcard);
    [[nodiscard]] long GetUsingSmartcard(bool& usingSmartcard) const;
    [[nodiscard]] long SetSecondarySGIPAddr(const char* address);
    [[nodiscard]] long GetSecondarySGIPAddr(std::string& address) const;
    // An empty record adds nothing and succeeds.
    [[nodiscard]] long SetCertificateInfo(const CCertificateInfoTlv& record);
    [[nodiscard]] long GetCertificateInfo(CCertificateInfoTlv& record) const;
    [[nodiscard]] long SetAggAuthCertificateInfo(const CCertificateInfoTlv& record);
    [[nodiscard]] long GetAggAuthCertificateInfo(CCertificateInfoTlv& record) const;
    [[nodiscard]] long SetSGFriendlyHostName(const std::string& name);
    [[nodiscard]] long GetSGFriendlyHostName(std::string& name) const;
    [[nodiscard]] long SetExternalSSOLogoutUrl(const std::string& url);
    [[nodiscard]] long GetExternalSSOLogoutUrl(std::string& url) const;

private:
    [[nodiscard]] long setCText(std::uint16_t attribute, const char* text);
    [[nodiscard]] long setOptionalCText(std::uint16_t attribute, const char* text);
    [[nodiscard]] long setCutText(std::uint16_t attribute, const std::string& text);
    [[nodiscard]] long getTextBuffer(std::uint16_t attribute, char* buffer, unsigned int& size) const;
    [[nodiscard]] long setFlag(std::uint16_t attribute, bool value);
    [[nodiscard]] long getFlag(std::uint16_t attribute, bool& value) const;
    [[nodiscard]] long getBasic(std::uint16_t attribute, std::uint16_t& value) const;
    [[nodiscard]] long setOptionalRecord(std::uint16_t attribute, const CCertificateInfoTlv& record);
};
