// CSessionInfoTlv: the session-information message, its accessors and the bulk record reads.
// Part of the TLV layer in vpn/Common/TLV.
#include "TLV/CSessionInfoTlv.h"

#include <cstring>

namespace {

// Each IPv4/IPv6 pair sits on adjacent numbers with IPv6 one higher (1/2, 8/9, 10/11, 12/13,
// 15/16, 17/18, 19/20, 22/23), which byFamily relies on. The domain lists 14 and 21 are not a
// family pair; include or exclude chooses between them.
enum : std::uint16_t {
    ATTR_CLIENT_IPV4 = 1,
    ATTR_CLIENT_IPV6 = 2,
    ATTR_SG_ADDR = 3,
    ATTR_SG_HOST_NAME = 4,
    ATTR_PROXY_ADDR = 5,
    ATTR_PROXY_HOST_NAME = 6,
    ATTR_PROXY_PORT = 7,
    ATTR_TUNNELING_MODE_V4 = 8,
    ATTR_TUNNELING_MODE_V6 = 9,
    ATTR_SECURE_ROUTE_V4 = 10,
    ATTR_SECURE_ROUTE_V6 = 11,
    ATTR_DYN_SECURE_ROUTE_V4 = 12,
    ATTR_DYN_SECURE_ROUTE_V6 = 13,
    ATTR_SPLIT_DOMAINS_INCLUDE = 14,
    ATTR_APPLIED_SECURE_V4 = 15,
    ATTR_APPLIED_SECURE_V6 = 16,
    ATTR_NONSECURE_ROUTE_V4 = 17,
    ATTR_NONSECURE_ROUTE_V6 = 18,
    ATTR_DYN_NONSECURE_ROUTE_V4 = 19,
    ATTR_DYN_NONSECURE_ROUTE_V6 = 20,
    ATTR_SPLIT_DOMAINS_EXCLUDE = 21,
    ATTR_APPLIED_NONSECURE_V4 = 22,
    ATTR_APPLIED_NONSECURE_V6 = 23,
    ATTR_OPERATING_MODE = 24,
    ATTR_INVOKED_BY = 25,
    ATTR_QUARANTINE = 26,
    ATTR_ALWAYS_ON = 27,
    ATTR_DAP_MESSAGE = 28,
    ATTR_FW_RULE = 29,
    ATTR_VPN_PROTOCOL = 30,
    ATTR_ADMIN_DOMAIN = 31,
    ATTR_PROFILE_NAME = 32,
    ATTR_ON_CONNECT_SCRIPT = 33,
    ATTR_ON_DISCONNECT_SCRIPT = 34,
    ATTR_SCOPE = 35,
    ATTR_SG_FRIENDLY_NAME = 36,
    ATTR_SSO_LOGOUT_URL = 37,
};

// The second attribute of a pair for IPv6, the first for any other family.
std::uint16_t byFamily(ADDR_FAMILY family, std::uint16_t ipv4Attribute)
{
    // Example: ATTR_SECURE_ROUTE_V4 is 10, so ADDR_FAMILY_IPV6 gives 11 and every other family,
    // unknown values included, gives 10.
    return family == ADDR_FAMILY_IPV6 ? static_cast<std::uint16_t>(ipv4Attribute + 1) : ipv4Attribute;
}

// The last byte of the text field of the records that carry one; a received record gets a zero
// there, so a reader of the field as C text stops inside the record whatever the agent sent.
constexpr std::size_t NO_TEXT = 0;
// offsetof plus the field's size, less one, indexes the field's last byte within one record. If
// hostNames began at byte 8 and were 64 bytes long, the value would be 71.
constexpr std::size_t DYN_ROUTE_TEXT_LAST = offsetof(DYN_ROUTE, hostNames) + sizeof(DYN_ROUTE::hostNames) - 1;
constexpr std::size_t FW_RULE_TEXT_LAST = offsetof(FW_RULE, destination) + sizeof(FW_RULE::destination) - 1;

// Steps offset bytes into the status block to reach the record array, then index records of
// sizeof(Record) each. index is not checked, so the caller keeps it below the count getRecords
// wrote and within the buffer it sized.
template <typename Record, typename Status>
const Record& recordAt(const Status& status, std::size_t offset, unsigned int index)
{
    return *reinterpret_cast<const Record*>(reinterpret_cast<const unsigned char*>(&status) + offset +
                                            static_cast<std::size_t>(index) * sizeof(Record));
}

}  // namespace

// A message built without a requester, for which no answer is routed back.
CSessionInfoTlv::CSessionInfoTlv(long& rc) : CIPCTLV(rc, IPC_MESSAGE_ID::SESSION_INFO, TYPE) {}

// A request whose answer is routed to requester.
CSessionInfoTlv::CSessionInfoTlv(long& rc, IIpcResponseCB* requester)
    : CIPCTLV(rc, IPC_MESSAGE_ID::SESSION_INFO, TYPE, requester)
{
}

// The answer to a received request, reusing its routing.
CSessionInfoTlv::CSessionInfoTlv(long& rc, const CIpcResponseInfo& request)
    : CIPCTLV(rc, IPC_MESSAGE_ID::SESSION_INFO, TYPE, request)
{
}

CSessionInfoTlv::CSessionInfoTlv(long& rc, const CIpcMessage& message) : CIPCTLV(rc, message)
{
    // Sets rc when the received id is not SESSION_INFO or the type differs; callers check rc
    // before reading.
    checkReceived(rc, IPC_MESSAGE_ID::SESSION_INFO, TYPE);
}

CSessionInfoTlv::~CSessionInfoTlv() = default;

const ROUTE& CSessionInfoTlv::RecordAt(const ROUTES_STATUS& status, unsigned int index)
{
    // Route records start at the routes member of the status block, right after its 16-bit count.
    return recordAt<ROUTE>(status, offsetof(ROUTES_STATUS, routes), index);
}

const DYN_ROUTE& CSessionInfoTlv::RecordAt(const DYN_ROUTES_STATUS& status, unsigned int index)
{
    return recordAt<DYN_ROUTE>(status, offsetof(DYN_ROUTES_STATUS, routes), index);
}

const FW_RULE& CSessionInfoTlv::RecordAt(const FW_RULES_STATUS& status, unsigned int index)
{
    // Firewall rules start at the rules member, after the count and its padding.
    return recordAt<FW_RULE>(status, offsetof(FW_RULES_STATUS, rules), index);
}

long CSessionInfoTlv::setCText(std::uint16_t attribute, const char* text)
{
    // Checked first because constructing a std::string from a null pointer is undefined.
    if (text == nullptr) return TLV_ERROR_BAD_PARAMETER;
    return setText(attribute, std::string(text));
}

long CSessionInfoTlv::setNonEmptyText(std::uint16_t attribute, const std::string& text)
{
    // Rejects the empty text that setText would otherwise store, so this class never writes the
    // DAP message, domain, profile or script attributes as empty texts.
    if (text.empty()) return TLV_ERROR_BAD_PARAMETER;
    return setText(attribute, text);
}

long CSessionInfoTlv::setBasic(std::uint16_t attribute, std::uint16_t value)
{
    // Stores a 16-bit value. Callers pass enums and counts converted to std::uint16_t, so values
    // above 65535 lose their high bits.
    return MapNoMoreData(addBasicValue(attribute, value));
}

long CSessionInfoTlv::addRecord(std::uint16_t attribute, const void* record, std::size_t size, bool sizeCheck)
{
    // Copies the whole struct's bytes, in host layout, as one attribute with its length narrowed
    // to 16 bits; sizeCheck is passed to AddAttribute unchanged.
    return MapNoMoreData(AddAttribute(attribute, static_cast<std::uint16_t>(size),
                                      static_cast<const unsigned char*>(record), sizeCheck));
}

// Supports a two-call pattern. With buffer null and size 0 nothing is copied, size returns the
// bytes needed, and the result is TLV_ERROR_INSUFFICIENT_BUFFER; a second call with that much room
// fills in the count and every record. Example: three matching route attributes need
// ROUTES_HEADER_SIZE plus three times sizeof(ROUTE).
long CSessionInfoTlv::getRecords(std::uint16_t attribute, unsigned int headerSize, unsigned int recordSize,
                                 std::size_t textLast, void* buffer, unsigned int& size) const
{
    if (buffer == nullptr && size != 0) return TLV_ERROR_BAD_PARAMETER;
    // Records start right after the 16-bit count (routes) or after the count and its padding
    // (firewall rules); the header sizes that the caller allocates are larger than that.
    const std::size_t firstRecord = headerSize == FW_RULES_HEADER_SIZE ? offsetof(FW_RULES_STATUS, rules)
                                                                       : offsetof(ROUTES_STATUS, routes);
    auto* bytes = static_cast<unsigned char*>(buffer);
    // given keeps the caller's room, because size is overwritten with the needed total at the end.
    const unsigned int given = size;
    std::uint32_t count = 0;
    const std::uint32_t attributes = GetAttributeCount();
    // Handles run from 0 to attributes minus one. The loop visits all of them, so the count covers
    // every matching record, not just those that fit.
    for (std::uint32_t handle = 0; handle < attributes; ++handle) {
        std::uint16_t type = 0;
        long rc = GetType(handle, type);
        // A failed type lookup ends the call at once, leaving size and the count field as they
        // were.
        if (rc != 0) return MapNoMoreData(rc);
        if (type != attribute) continue;
        ++count;
        // Computed in 64 bits so that header plus count times size cannot wrap. A record that does
        // not fit is counted but not copied. The header size is used because it is at least the
        // true start of the array, so a slot that passes this check ends inside the buffer.
        if (headerSize + static_cast<std::uint64_t>(count) * recordSize > given) continue;
        // The slot is cleared first so that a record shorter than its layout leaves no stale
        // bytes of the caller's behind it.
        unsigned char* slot = bytes + firstRecord + static_cast<std::size_t>(count - 1) * recordSize;
        std::memset(slot, 0, recordSize);
        std::uint16_t length = static_cast<std::uint16_t>(recordSize);
        // length hands the slot's size to GetAttribute; a failure here is returned as is, without
        // MapNoMoreData.
        rc = GetAttribute(handle, type, length, slot);
        if (rc != 0) return rc;
        if (textLast != NO_TEXT) slot[textLast] = 0;
    }
    // A frame of at most 65535 bytes holds fewer than 16384 attributes, so neither the 16-bit
    // count nor the 32-bit size can overflow.
    const std::uint64_t needed = headerSize + static_cast<std::uint64_t>(count) * recordSize;
    size = static_cast<unsigned int>(needed);
    // size is set even on failure, so the caller learns how much room it needs. Records that fit
    // were already written but the count was not, so the buffer must not be read after this error.
    if (needed > given) return TLV_ERROR_INSUFFICIENT_BUFFER;
    const std::uint16_t shortCount = static_cast<std::uint16_t>(count);
    // The count is written last and only on success, through memcpy so the buffer need not be
    // aligned for a 16-bit store.
    std::memcpy(bytes, &shortCount, sizeof(shortCount));
    return 0;
}

// Each text has a std::string form and a C-string form. The C form rejects null with
// TLV_ERROR_BAD_PARAMETER, and both forms accept an empty text.
long CSessionInfoTlv::setClientIPv4Addr(const std::string& address) { return setText(ATTR_CLIENT_IPV4, address); }
long CSessionInfoTlv::setClientIPv4Addr(const char* address) { return setCText(ATTR_CLIENT_IPV4, address); }
long CSessionInfoTlv::getClientIPv4Addr(std::string& address) const { return getText(ATTR_CLIENT_IPV4, address); }
long CSessionInfoTlv::setClientIPv6Addr(const std::string& address) { return setText(ATTR_CLIENT_IPV6, address); }
long CSessionInfoTlv::setClientIPv6Addr(const char* address) { return setCText(ATTR_CLIENT_IPV6, address); }
long CSessionInfoTlv::getClientIPv6Addr(std::string& address) const { return getText(ATTR_CLIENT_IPV6, address); }
long CSessionInfoTlv::setSGAddr(const std::string& address) { return setText(ATTR_SG_ADDR, address); }
long CSessionInfoTlv::setSGAddr(const char* address) { return setCText(ATTR_SG_ADDR, address); }
long CSessionInfoTlv::getSGAddr(std::string& address) const { return getText(ATTR_SG_ADDR, address); }
long CSessionInfoTlv::setSGHostName(const std::string& hostName) { return setText(ATTR_SG_HOST_NAME, hostName); }
long CSessionInfoTlv::setSGHostName(const char* hostName) { return setCText(ATTR_SG_HOST_NAME, hostName); }
long CSessionInfoTlv::getSGHostName(std::string& hostName) const { return getText(ATTR_SG_HOST_NAME, hostName); }
long CSessionInfoTlv::setProxyIPAddr(const std::string& address) { return setText(ATTR_PROXY_ADDR, address); }
long CSessionInfoTlv::setProxyIPAddr(const char* address) { return setCText(ATTR_PROXY_ADDR, address); }
long CSessionInfoTlv::getProxyIPAddr(std::string& address) const { return getText(ATTR_PROXY_ADDR, address); }
long CSessionInfoTlv::setProxyHostName(const std::string& hostName) { return setText(ATTR_PROXY_HOST_NAME, hostName); }
long CSessionInfoTlv::setProxyHostName(const char* hostName) { return setCText(ATTR_PROXY_HOST_NAME, hostName); }
long CSessionInfoTlv::getProxyHostName(std::string& hostName) const { return getText(ATTR_PROXY_HOST_NAME, hostName); }
long CSessionInfoTlv::setProxyPort(std::uint16_t port) { return setBasic(ATTR_PROXY_PORT, port); }
long CSessionInfoTlv::getProxyPort(std::uint16_t& port) const { return getBasicAs(ATTR_PROXY_PORT, port); }

long CSessionInfoTlv::SetTunnelingMode(ADDR_FAMILY family, TUNNELING_MODE mode)
{
    // The mode is stored as 16 bits under the attribute for the family: 8 for IPv4, 9 for IPv6.
    return setBasic(byFamily(family, ATTR_TUNNELING_MODE_V4), mode);
}

long CSessionInfoTlv::GetTunnelingMode(ADDR_FAMILY family, TUNNELING_MODE& mode) const
{
    return getBasicOrZero(byFamily(family, ATTR_TUNNELING_MODE_V4), mode);
}

long CSessionInfoTlv::AddSecureRoute(ADDR_FAMILY family, const ROUTE& route, bool sizeCheck)
{
    // Each added route becomes a separate attribute of the same type; getRecords gathers them back
    // by walking every attribute of that type.
    return addRecord(byFamily(family, ATTR_SECURE_ROUTE_V4), &route, sizeof(route), sizeCheck);
}

long CSessionInfoTlv::GetSecureRoutes(ADDR_FAMILY family, ROUTES_STATUS* routes, unsigned int& size) const
{
    // ROUTE has no text field, so no byte is zeroed after each copy.
    return getRecords(byFamily(family, ATTR_SECURE_ROUTE_V4), ROUTES_HEADER_SIZE, sizeof(ROUTE), NO_TEXT, routes, size);
}

long CSessionInfoTlv::AddDynamicSecureRoute(ADDR_FAMILY family, const DYN_ROUTE& route, bool sizeCheck)
{
    return addRecord(byFamily(family, ATTR_DYN_SECURE_ROUTE_V4), &route, sizeof(route), sizeCheck);
}

long CSessionInfoTlv::GetDynamicSecureRoutes(ADDR_FAMILY family, DYN_ROUTES_STATUS* routes, unsigned int& size) const
{
    // DYN_ROUTE_TEXT_LAST makes getRecords zero the last byte of hostNames in each copied record.
    return getRecords(byFamily(family, ATTR_DYN_SECURE_ROUTE_V4), ROUTES_HEADER_SIZE, sizeof(DYN_ROUTE),
                      DYN_ROUTE_TEXT_LAST, routes, size);
}

long CSessionInfoTlv::SetDynamicSplitTunDomains(DYN_SPLIT_TUN_TYPE type, const std::string& domains)
{
    // Any type other than DYN_SPLIT_TUN_EXCLUDE, unknown values included, selects the include
    // list, attribute 14.
    return setText(type == DYN_SPLIT_TUN_EXCLUDE ? ATTR_SPLIT_DOMAINS_EXCLUDE : ATTR_SPLIT_DOMAINS_INCLUDE, domains);
}

long CSessionInfoTlv::GetDynamicSplitTunDomains(DYN_SPLIT_TUN_TYPE type, std::string& domains) const
{
    return getText(type == DYN_SPLIT_TUN_EXCLUDE ? ATTR_SPLIT_DOMAINS_EXCLUDE : ATTR_SPLIT_DOMAINS_INCLUDE, domains);
}

long CSessionInfoTlv::SetAppliedSecureRouteCount(ADDR_FAMILY family, std::uint16_t count)
{
    return setBasic(byFamily(family, ATTR_APPLIED_SECURE_V4), count);
}

long CSessionInfoTlv::GetAppliedSecureRouteCount(ADDR_FAMILY family, std::uint16_t& count) const
{
    // Preset to 0 so the caller sees 0 wherever getBasicAs leaves the output untouched.
    count = 0;
    return getBasicAs(byFamily(family, ATTR_APPLIED_SECURE_V4), count);
}

long CSessionInfoTlv::AddNonsecureRoute(ADDR_FAMILY family, const ROUTE& route, bool sizeCheck)
{
    return addRecord(byFamily(family, ATTR_NONSECURE_ROUTE_V4), &route, sizeof(route), sizeCheck);
}

long CSessionInfoTlv::GetNonsecureRoutes(ADDR_FAMILY family, ROUTES_STATUS* routes, unsigned int& size) const
{
    return getRecords(byFamily(family, ATTR_NONSECURE_ROUTE_V4), ROUTES_HEADER_SIZE, sizeof(ROUTE), NO_TEXT, routes,
                      size);
}

long CSessionInfoTlv::AddDynamicNonsecureRoute(ADDR_FAMILY family, const DYN_ROUTE& route, bool sizeCheck)
{
    return addRecord(byFamily(family, ATTR_DYN_NONSECURE_ROUTE_V4), &route, sizeof(route), sizeCheck);
}

long CSessionInfoTlv::GetDynamicNonsecureRoutes(ADDR_FAMILY family, DYN_ROUTES_STATUS* routes,
                                                unsigned int& size) const
{
    return getRecords(byFamily(family, ATTR_DYN_NONSECURE_ROUTE_V4), ROUTES_HEADER_SIZE, sizeof(DYN_ROUTE),
                      DYN_ROUTE_TEXT_LAST, routes, size);
}

long CSessionInfoTlv::SetAppliedNonsecureRouteCount(ADDR_FAMILY family, std::uint16_t count)
{
    return setBasic(byFamily(family, ATTR_APPLIED_NONSECURE_V4), count);
}

long CSessionInfoTlv::GetAppliedNonsecureRouteCount(ADDR_FAMILY family, std::uint16_t& count) const
{
    count = 0;
    return getBasicAs(byFamily(family, ATTR_APPLIED_NONSECURE_V4), count);
}

// The operating mode travels as 4 bytes.
static_assert(sizeof(unsigned int) == 4);

long CSessionInfoTlv::SetClientOperatingMode(unsigned int mode)
{
    // Stored as a fixed 4-byte value, unlike the 16-bit basic values around it.
    return MapNoMoreData(addFixedValue(ATTR_OPERATING_MODE, mode));
}

long CSessionInfoTlv::GetClientOperatingMode(unsigned int& mode) const
{
    return MapNoMoreData(getFixedValue(ATTR_OPERATING_MODE, mode));
}

long CSessionInfoTlv::SetInvokedByCode(const std::string& code) { return setText(ATTR_INVOKED_BY, code); }
long CSessionInfoTlv::GetInvokedByCode(std::string& code) const { return getText(ATTR_INVOKED_BY, code); }
long CSessionInfoTlv::SetQuarantineState(QUARANTINE_STATE state) { return setBasic(ATTR_QUARANTINE, state); }

long CSessionInfoTlv::GetQuarantineState(QUARANTINE_STATE& state) const
{
    return getBasicOrZero(ATTR_QUARANTINE, state);
}

long CSessionInfoTlv::SetAlwaysOnVPN(ALWAYS_ON_VPN alwaysOn) { return setBasic(ATTR_ALWAYS_ON, alwaysOn); }

long CSessionInfoTlv::GetAlwaysOnVPN(ALWAYS_ON_VPN& alwaysOn) const { return getBasicOrZero(ATTR_ALWAYS_ON, alwaysOn); }

long CSessionInfoTlv::SetDAPUserMessage(const std::string& message) { return setNonEmptyText(ATTR_DAP_MESSAGE, message); }
long CSessionInfoTlv::GetDAPUserMessage(std::string& message) const { return getText(ATTR_DAP_MESSAGE, message); }

// Firewall rules always pass false as sizeCheck; for routes, the caller chooses.
long CSessionInfoTlv::AddFwRule(const FW_RULE& rule) { return addRecord(ATTR_FW_RULE, &rule, sizeof(rule), false); }

long CSessionInfoTlv::GetFwRules(FW_RULES_STATUS* rules, unsigned int& size) const
{
    // FW_RULES_HEADER_SIZE makes getRecords start the array after the count's padding, and
    // FW_RULE_TEXT_LAST zeroes the last byte of destination in each copied rule.
    return getRecords(ATTR_FW_RULE, FW_RULES_HEADER_SIZE, sizeof(FW_RULE), FW_RULE_TEXT_LAST, rules, size);
}

long CSessionInfoTlv::SetVpnProtocol(ConnectProtocolType protocol)
{
    // The protocol is narrowed to 16 bits for storage and read back through getBasicAs.
    return setBasic(ATTR_VPN_PROTOCOL, static_cast<std::uint16_t>(protocol));
}

long CSessionInfoTlv::GetVpnProtocol(ConnectProtocolType& protocol) const
{
    return getBasicAs(ATTR_VPN_PROTOCOL, protocol);
}

long CSessionInfoTlv::SetAdministrativeDomain(const std::string& domain)
{
    return setNonEmptyText(ATTR_ADMIN_DOMAIN, domain);
}

long CSessionInfoTlv::GetAdministrativeDomain(std::string& domain) const { return getText(ATTR_ADMIN_DOMAIN, domain); }
long CSessionInfoTlv::SetProfileName(const std::string& name) { return setNonEmptyText(ATTR_PROFILE_NAME, name); }
long CSessionInfoTlv::GetProfileName(std::string& name) const { return getText(ATTR_PROFILE_NAME, name); }

long CSessionInfoTlv::SetOnConnectScriptName(const std::string& name)
{
    return setNonEmptyText(ATTR_ON_CONNECT_SCRIPT, name);
}

long CSessionInfoTlv::GetOnConnectScriptName(std::string& name) const { return getText(ATTR_ON_CONNECT_SCRIPT, name); }

long CSessionInfoTlv::SetOnDisconnectScriptName(const std::string& name)
{
    return setNonEmptyText(ATTR_ON_DISCONNECT_SCRIPT, name);
}

long CSessionInfoTlv::GetOnDisconnectScriptName(std::string& name) const
{
    return getText(ATTR_ON_DISCONNECT_SCRIPT, name);
}

long CSessionInfoTlv::SetSessionInfoScope(SESSION_INFO_SCOPE scope) { return setBasic(ATTR_SCOPE, scope); }

long CSessionInfoTlv::GetSessionInfoScope(SESSION_INFO_SCOPE& scope) const
{
    // Preset to 0 so the caller does not keep its old value wherever getBasicAs does not write.
    scope = static_cast<SESSION_INFO_SCOPE>(0);
    return getBasicAs(ATTR_SCOPE, scope);
}

long CSessionInfoTlv::SetSGFriendlyHostName(const std::string& name)
{
    // Stored through addCutStringValue rather than setText, as the logout URL below is, and both
    // are read back with getText.
    return MapNoMoreData(addCutStringValue(ATTR_SG_FRIENDLY_NAME, name));
}

long CSessionInfoTlv::GetSGFriendlyHostName(std::string& name) const { return getText(ATTR_SG_FRIENDLY_NAME, name); }

long CSessionInfoTlv::SetExternalSSOLogoutUrl(const std::string& url)
{
    return MapNoMoreData(addCutStringValue(ATTR_SSO_LOGOUT_URL, url));
}

long CSessionInfoTlv::GetExternalSSOLogoutUrl(std::string& url) const { return getText(ATTR_SSO_LOGOUT_URL, url); }
