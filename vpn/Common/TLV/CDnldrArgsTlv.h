// CDnldrArgsTlv: the DOWNLOADER_ARGS message (id 26, type 9): the gateway dialogue's state that
// the downloader needs, sent by the API in answer to the agent's request. Part of the TLV layer
// in vpn/Common/TLV.
#pragma once

#include <cstdint>
#include <string>

#include "AgentSessionTypes.h"
#include "ProtocolTypes.h"
#include "TLV/CCertificateInfoTlv.h"
#include "TLV/CIPCTLV.h"

// The downloader's operating mode; the connection manager and the downloader give the numbers
// their meaning, the message carries them unchanged.
enum DnldrOperatingMode : std::uint32_t
{
};

// Sent as a notification (routing word 0), never protected. It carries the session token and the
// proxy credentials in plain, as the downloader needs them: nothing here logs a value, and the
// attribute list wipes every value when it is freed. Every accessor returns its underlying code
// with 0 in place of TLV_ERROR_NO_MORE_DATA; only the certificate-record operations log. Setters
// add (never replace). Not locked: built and sent by the connection manager's thread.
class CDnldrArgsTlv : public CIPCTLV
{
public:
    static constexpr IPC_MESSAGE_TYPE TYPE = 9;

    explicit CDnldrArgsTlv(long& rc);
    // Received; TLV_ERROR_BAD_PARAMETER unless id 26 and type 9.
    CDnldrArgsTlv(long& rc, const CIpcMessage& message);
    ~CDnldrArgsTlv() override;

    // Texts over 65534 characters are TLV_ERROR_MAX_VALUE_LEN_EXCEEDED. The proxy texts, the
    // gateway addresses, the friendly name and the logout URL are cut at their first zero
    // character; the others are sent whole.
    [[nodiscard]] long SetConfigXml(const std::string& xml);
    [[nodiscard]] long GetConfigXml(std::string& xml) const;
    [[nodiscard]] long SetSessionToken(const std::string& token);
    [[nodiscard]] long GetSessionToken(std::string& token) const;
    [[nodiscard]] long SetSessionID(const std::string& id);
    [[nodiscard]] long GetSessionID(std::string& id) const;
    [[nodiscard]] long SetGatewayURL(const std::string& url);
    [[nodiscard]] long GetGatewayURL(std::string& url) const;
    [[nodiscard]] long SetBaseURI(const std::string& uri);
    [[nodiscard]] long GetBaseURI(std::string& uri) const;
    [[nodiscard]] long SetServerCertHash(const std::string& hash);
    [[nodiscard]] long GetServerCertHash(std::string& hash) const;
    [[nodiscard]] long SetClientCertHash(const std::string& hash);
    [[nodiscard]] long GetClientCertHash(std::string& hash) const;
    [[nodiscard]] long SetOptionalModules(const std::string& modules);
    [[nodiscard]] long GetOptionalModules(std::string& modules) const;
    [[nodiscard]] long SetProfileURI(const std::string& uri);
    [[nodiscard]] long GetProfileURI(std::string& uri) const;
    [[nodiscard]] long SetProfileHash(const std::string& hash);
    [[nodiscard]] long GetProfileHash(std::string& hash) const;
    [[nodiscard]] long SetL10nURI(const std::string& uri);
    [[nodiscard]] long GetL10nURI(std::string& uri) const;
    [[nodiscard]] long SetCfgCookie(const std::string& cookie);
    [[nodiscard]] long GetCfgCookie(std::string& cookie) const;
    // 4-byte values; the readers write only after a successful read.
    [[nodiscard]] long SetConnectionType(ConnectProtocolType type);
    [[nodiscard]] long GetConnectionType(ConnectProtocolType& type) const;
    [[nodiscard]] long SetTunnelState(STATE state);
    [[nodiscard]] long GetTunnelState(STATE& state) const;
    [[nodiscard]] long SetOperatingMode(DnldrOperatingMode mode);
    [[nodiscard]] long GetOperatingMode(DnldrOperatingMode& mode) const;
    [[nodiscard]] long SetDetermineProxy(const bool& determine);
    // Writes false after a failed read.
    [[nodiscard]] long GetDetermineProxy(bool& determine) const;
    [[nodiscard]] long SetProxyString(const std::string& proxy);
    [[nodiscard]] long GetProxyString(std::string& proxy) const;
    [[nodiscard]] long SetProxyHost(const std::string& host);
    [[nodiscard]] long GetProxyHost(std::string& host) const;
    [[nodiscard]] long SetProxyPort(const std::string& port);
    [[nodiscard]] long GetProxyPort(std::string& port) const;
    [[nodiscard]] long SetProxyRealm(const std::string& realm);
    [[nodiscard]] long GetProxyRealm(std::string& realm) const;
    [[nodiscard]] long SetProxyType(const std::uint16_t& type);
    // Writes 0 after a failed read.
    [[nodiscard]] long GetProxyType(std::uint16_t& type) const;
    [[nodiscard]] long SetProxyMessage(const std::string& message);
    [[nodiscard]] long GetProxyMessage(std::string& message) const;
    [[nodiscard]] long SetProxyUser(const std::string& user);
    [[nodiscard]] long GetProxyUser(std::string& user) const;
    [[nodiscard]] long SetProxyPassword(const std::string& password);
    [[nodiscard]] long GetProxyPassword(std::string& password) const;
    [[nodiscard]] long SetProxyAuthority(const std::string& authority);
    [[nodiscard]] long GetProxyAuthority(std::string& authority) const;
    [[nodiscard]] long SetUsingSmartcard(bool usingSmartcard);
    [[nodiscard]] long GetUsingSmartcard(bool& usingSmartcard) const;
    [[nodiscard]] long SetGatewayPrimaryIPAddress(const std::string& address);
    [[nodiscard]] long GetGatewayPrimaryIPAddress(std::string& address) const;
    [[nodiscard]] long SetGatewaySecondaryIPAddress(const std::string& address);
    [[nodiscard]] long GetGatewaySecondaryIPAddress(std::string& address) const;
    // An empty record is CERTIFICATEINFO_ERROR_NO_DATA (not logged) and adds nothing.
    [[nodiscard]] long SetCertificateInfo(const CCertificateInfoTlv& record);
    [[nodiscard]] long GetCertificateInfo(CCertificateInfoTlv& record) const;
    bool HasCertificateInfo() const;
    [[nodiscard]] long SetAggAuthCertificateInfo(const CCertificateInfoTlv& record);
    [[nodiscard]] long GetAggAuthCertificateInfo(CCertificateInfoTlv& record) const;
    bool HasAggAuthCertificateInfo() const;
    [[nodiscard]] long SetSGFriendlyHostName(const std::string& name);
    [[nodiscard]] long GetSGFriendlyHostName(std::string& name) const;
    [[nodiscard]] long SetExternalSSOLogoutUrl(const std::string& url);
    [[nodiscard]] long GetExternalSSOLogoutUrl(std::string& url) const;
    [[nodiscard]] long SetAlternativeProfileName(const std::string& name);
    [[nodiscard]] long GetAlternativeProfileName(std::string& name) const;

private:
    [[nodiscard]] long setCutText(std::uint16_t attribute, const std::string& text);
    [[nodiscard]] long setBasicFlag(std::uint16_t attribute, bool value);
    // Writes false after a failed read.
    [[nodiscard]] long getBasicFlag(std::uint16_t attribute, bool& value) const;
    [[nodiscard]] long setCertificateRecord(std::uint16_t attribute, const CCertificateInfoTlv& record);
    [[nodiscard]] long getCertificateRecord(std::uint16_t attribute, CCertificateInfoTlv& record) const;
};
