// CSessionInfoTlv: the SESSION_INFO message (id 16, type 8): the tunnel session's addresses,
// gateway, proxy, routes, split-tunnel domains, firewall rules and modes. Sent empty by the API
// as the request for them. Part of the TLV layer in vpn/Common/TLV.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ProtocolTypes.h"
#include "TLV/CIPCTLV.h"
#include "Utility/CIPAddr.h"

// 16-bit values of the agent that the agent link and the statistics model give their meaning;
// this message carries their numbers unchanged.
enum TUNNELING_MODE : std::uint16_t
{
};
enum QUARANTINE_STATE : std::uint16_t
{
};
enum ALWAYS_ON_VPN : std::uint16_t
{
};

// 0 selects the domains excluded from the tunnel, any other value those included.
enum DYN_SPLIT_TUN_TYPE : std::uint16_t
{
    DYN_SPLIT_TUN_EXCLUDE = 0,
    DYN_SPLIT_TUN_INCLUDE = 1,
};

enum FW_Interface : std::uint32_t
{
    FW_INTERFACE_PUBLIC = 1,
    FW_INTERFACE_PRIVATE = 2,
};
enum FW_Permission : std::uint32_t
{
    FW_PERMISSION_ALLOW = 1,
    FW_PERMISSION_DENY = 2,
};
enum FW_Protocol : std::uint32_t
{
    FW_PROTOCOL_TCP = 1,
    FW_PROTOCOL_UDP = 2,
    FW_PROTOCOL_ICMP = 3,
    FW_PROTOCOL_ANY = 4,
};

// The records below are wire formats: they are copied raw between the message and the caller.

// One route: the network address in network byte order (IPv4 in bytes 0 to 3), the kind (1: the
// 16-byte IPv6 address, anything else IPv4) and the prefix length.
struct ROUTE
{
    std::uint8_t address[16];
    std::uint8_t addressKind;
    std::uint8_t prefixLength;
};
static_assert(sizeof(ROUTE) == 18);

// A route learnt from host names, which it names as a NUL-terminated text (a record
// read by the bulk getters always has a zero in the field's last byte).
struct DYN_ROUTE
{
    ROUTE route;
    char hostNames[100];
};
static_assert(sizeof(DYN_ROUTE) == 118);

// One firewall rule; numbers in host byte order.
struct FW_RULE
{
    std::uint32_t interfaceType;  // FW_Interface
    std::uint32_t permission;     // FW_Permission
    std::uint32_t protocol;       // FW_Protocol
    std::uint16_t sourcePortFirst;
    std::uint16_t sourcePortLast;
    std::uint16_t destinationPortFirst;
    std::uint16_t destinationPortLast;
    char destination[64];  // NUL-terminated address text (the bulk getters zero the last byte)
    std::uint32_t destinationPrefixLength;
};
static_assert(sizeof(FW_RULE) == 88 && offsetof(FW_RULE, destinationPrefixLength) == 84);

// The caller's buffers of the bulk getters: a 16-bit count, then the records at once (routes)
// or after 2 bytes of padding (firewall rules). The buffer a getter asks for is
// ROUTES_HEADER_SIZE (or FW_RULES_HEADER_SIZE) plus one record size per record; the records
// beyond the first lie past the end of these declarations, so read them through RecordAt.
struct ROUTES_STATUS
{
    std::uint16_t count;
    ROUTE routes[1];
};
struct DYN_ROUTES_STATUS
{
    std::uint16_t count;
    DYN_ROUTE routes[1];
};
struct FW_RULES_STATUS
{
    std::uint16_t count;
    std::uint16_t padding;
    FW_RULE rules[1];
};
static_assert(offsetof(ROUTES_STATUS, routes) == 2 && offsetof(DYN_ROUTES_STATUS, routes) == 2 &&
              offsetof(FW_RULES_STATUS, rules) == 4);

// Every accessor returns its underlying code with 0 in place of TLV_ERROR_NO_MORE_DATA and logs
// nothing. The bulk getters are called once with a null buffer and size 0 to learn the size,
// then with a buffer of that size. Never protected. Not locked: read by the agent link's thread.
class CSessionInfoTlv : public CIPCTLV
{
public:
    static constexpr IPC_MESSAGE_TYPE TYPE = 8;
    static constexpr unsigned int ROUTES_HEADER_SIZE = 8;
    static constexpr unsigned int FW_RULES_HEADER_SIZE = 4;

    // The scope the agent gives this session information; the agent link interprets it.
    enum SESSION_INFO_SCOPE : std::uint16_t
    {
    };

    explicit CSessionInfoTlv(long& rc);
    // The request the agent link sends, without attributes.
    CSessionInfoTlv(long& rc, IIpcResponseCB* requester);
    CSessionInfoTlv(long& rc, const CIpcResponseInfo& request);
    // Received; TLV_ERROR_BAD_PARAMETER unless id 16 and type 8.
    CSessionInfoTlv(long& rc, const CIpcMessage& message);
    ~CSessionInfoTlv() override;

    // Record index of a bulk getter's buffer (which the caller sized from the getter's answer).
    static const ROUTE& RecordAt(const ROUTES_STATUS& status, unsigned int index);
    static const DYN_ROUTE& RecordAt(const DYN_ROUTES_STATUS& status, unsigned int index);
    static const FW_RULE& RecordAt(const FW_RULES_STATUS& status, unsigned int index);

    // Strings: the text and its zero byte; over 65534 characters is
    // TLV_ERROR_MAX_VALUE_LEN_EXCEEDED; a null C text is TLV_ERROR_BAD_PARAMETER.
    [[nodiscard]] long setClientIPv4Addr(const std::string& address);
    [[nodiscard]] long setClientIPv4Addr(const char* address);
    [[nodiscard]] long getClientIPv4Addr(std::string& address) const;
    [[nodiscard]] long setClientIPv6Addr(const std::string& address);
    [[nodiscard]] long setClientIPv6Addr(const char* address);
    [[nodiscard]] long getClientIPv6Addr(std::string& address) const;
    [[nodiscard]] long setSGAddr(const std::string& address);
    [[nodiscard]] long setSGAddr(const char* address);
    [[nodiscard]] long getSGAddr(std::string& address) const;
    [[nodiscard]] long setSGHostName(const std::string& hostName);
    [[nodiscard]] long setSGHostName(const char* hostName);
    [[nodiscard]] long getSGHostName(std::string& hostName) const;
    [[nodiscard]] long setProxyIPAddr(const std::string& address);
    [[nodiscard]] long setProxyIPAddr(const char* address);
    [[nodiscard]] long getProxyIPAddr(std::string& address) const;
    [[nodiscard]] long setProxyHostName(const std::string& hostName);
    [[nodiscard]] long setProxyHostName(const char* hostName);
    [[nodiscard]] long getProxyHostName(std::string& hostName) const;
    [[nodiscard]] long setProxyPort(std::uint16_t port);
    [[nodiscard]] long getProxyPort(std::uint16_t& port) const;

    // Family 2 (IPv6) selects the IPv6 attribute, every other value the IPv4 one.
    [[nodiscard]] long SetTunnelingMode(ADDR_FAMILY family, TUNNELING_MODE mode);
    // Always writes mode: the value, or 0 with TLV_ERROR_NO_ATTRIBUTE.
    [[nodiscard]] long GetTunnelingMode(ADDR_FAMILY family, TUNNELING_MODE& mode) const;
    // With sizeCheck, a message that would outgrow its frame gives
    // TLV_ERROR_IPC_MSG_MAX_SIZE_EXCEEDED.
    [[nodiscard]] long AddSecureRoute(ADDR_FAMILY family, const ROUTE& route, bool sizeCheck);
    [[nodiscard]] long GetSecureRoutes(ADDR_FAMILY family, ROUTES_STATUS* routes, unsigned int& size) const;
    [[nodiscard]] long AddDynamicSecureRoute(ADDR_FAMILY family, const DYN_ROUTE& route, bool sizeCheck);
    [[nodiscard]] long GetDynamicSecureRoutes(ADDR_FAMILY family, DYN_ROUTES_STATUS* routes, unsigned int& size) const;
    [[nodiscard]] long SetDynamicSplitTunDomains(DYN_SPLIT_TUN_TYPE type, const std::string& domains);
    [[nodiscard]] long GetDynamicSplitTunDomains(DYN_SPLIT_TUN_TYPE type, std::string& domains) const;
    [[nodiscard]] long SetAppliedSecureRouteCount(ADDR_FAMILY family, std::uint16_t count);
    // Sets count to 0 first.
    [[nodiscard]] long GetAppliedSecureRouteCount(ADDR_FAMILY family, std::uint16_t& count) const;
    [[nodiscard]] long AddNonsecureRoute(ADDR_FAMILY family, const ROUTE& route, bool sizeCheck);
    [[nodiscard]] long GetNonsecureRoutes(ADDR_FAMILY family, ROUTES_STATUS* routes, unsigned int& size) const;
    [[nodiscard]] long AddDynamicNonsecureRoute(ADDR_FAMILY family, const DYN_ROUTE& route, bool sizeCheck);
    [[nodiscard]] long GetDynamicNonsecureRoutes(ADDR_FAMILY family, DYN_ROUTES_STATUS* routes,
                                                 unsigned int& size) const;
    [[nodiscard]] long SetAppliedNonsecureRouteCount(ADDR_FAMILY family, std::uint16_t count);
    [[nodiscard]] long GetAppliedNonsecureRouteCount(ADDR_FAMILY family, std::uint16_t& count) const;

    [[nodiscard]] long SetClientOperatingMode(unsigned int mode);
    // mode unchanged when absent.
    [[nodiscard]] long GetClientOperatingMode(unsigned int& mode) const;
    [[nodiscard]] long SetInvokedByCode(const std::string& code);
    [[nodiscard]] long GetInvokedByCode(std::string& code) const;
    [[nodiscard]] long SetQuarantineState(QUARANTINE_STATE state);
    [[nodiscard]] long GetQuarantineState(QUARANTINE_STATE& state) const;
    [[nodiscard]] long SetAlwaysOnVPN(ALWAYS_ON_VPN alwaysOn);
    [[nodiscard]] long GetAlwaysOnVPN(ALWAYS_ON_VPN& alwaysOn) const;
    // Empty texts are TLV_ERROR_BAD_PARAMETER for these five.
    [[nodiscard]] long SetDAPUserMessage(const std::string& message);
    [[nodiscard]] long GetDAPUserMessage(std::string& message) const;
    [[nodiscard]] long AddFwRule(const FW_RULE& rule);
    [[nodiscard]] long GetFwRules(FW_RULES_STATUS* rules, unsigned int& size) const;
    [[nodiscard]] long SetVpnProtocol(ConnectProtocolType protocol);
    // protocol unchanged on failure.
    [[nodiscard]] long GetVpnProtocol(ConnectProtocolType& protocol) const;
    [[nodiscard]] long SetAdministrativeDomain(const std::string& domain);
    [[nodiscard]] long GetAdministrativeDomain(std::string& domain) const;
    [[nodiscard]] long SetProfileName(const std::string& name);
    [[nodiscard]] long GetProfileName(std::string& name) const;
    [[nodiscard]] long SetOnConnectScriptName(const std::string& name);
    [[nodiscard]] long GetOnConnectScriptName(std::string& name) const;
    [[nodiscard]] long SetOnDisconnectScriptName(const std::string& name);
    [[nodiscard]] long GetOnDisconnectScriptName(std::string& name) const;
    [[nodiscard]] long SetSessionInfoScope(SESSION_INFO_SCOPE scope);
    // Sets scope to 0 first.
    [[nodiscard]] long GetSessionInfoScope(SESSION_INFO_SCOPE& scope) const;
    // The text up to its first zero character; an empty text is a lone zero byte.
    [[nodiscard]] long SetSGFriendlyHostName(const std::string& name);
    [[nodiscard]] long GetSGFriendlyHostName(std::string& name) const;
    [[nodiscard]] long SetExternalSSOLogoutUrl(const std::string& url);
    [[nodiscard]] long GetExternalSSOLogoutUrl(std::string& url) const;

private:
    [[nodiscard]] long setCText(std::uint16_t attribute, const char* text);
    [[nodiscard]] long setNonEmptyText(std::uint16_t attribute, const std::string& text);
    [[nodiscard]] long setBasic(std::uint16_t attribute, std::uint16_t value);
    [[nodiscard]] long addRecord(std::uint16_t attribute, const void* record, std::size_t size, bool sizeCheck);
    // textLast: the offset in the record of its text field's last byte, which each copied record
    // gets as a zero; 0 for records without text.
    [[nodiscard]] long getRecords(std::uint16_t attribute, unsigned int headerSize, unsigned int recordSize,
                                  std::size_t textLast, void* buffer, unsigned int& size) const;
};
