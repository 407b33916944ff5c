// VPNStatsBase: the statistics of one VPN session as the API shows them.
// Part of the client API's statistics in vpn/Api/Stats.
#include "Stats/VPNStatsBase.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <vector>

#include "Agent/AgentIfc.h"
#include "ApiUtil.h"
#include "ProductVersion.h"
#include "Core/StateTexts.h"
#include "Public/VPNStats.h"
#include "Logging/CAppLog.h"
#include "TLV/CSessionInfoTlv.h"
#include "TLV/CStateTlv.h"
#include "TLV/CStatisticsTlv.h"
#include "Utility/CExtensibleStats.h"
#include "Utility/CIPAddr.h"
#include "i18n/MsgCatalog.h"
#include "i18n/MsgWithArg.h"
#include "i18n/UITranslator.h"

namespace {

// The most tunnel records of one state message that are read.
constexpr std::uint32_t MAX_TUNNEL_RECORDS = 64;

// The label texts, in the order of VPNStats's members.
constexpr const char* VPN_STATS_STRINGS[VPNStatsBase::STRING_TABLE_SIZE] = {
    "Connection State: ",
    "Time Connected: ",
    "Bytes Sent: ",
    "Bytes Received: ",
    "Packets Sent: ",
    "Packets Received: ",
    "Control Bytes Sent: ",
    "Control Bytes Received: ",
    "Control Packets Sent: ",
    "Control Packets Received: ",
    "Encrypted Bytes Sent: ",
    "Encrypted Bytes Received: ",
    "Encrypted Packets Sent: ",
    "Encrypted Packets Received: ",
    "Compressed Bytes Sent: ",
    "Compressed Bytes Received: ",
    "Compressed Packets Sent: ",
    "Compressed Packets Received: ",
    "Inbound Discarded Packets: ",
    "Outbound Discarded Packets: ",
    "Inbound Bypassed Packets: ",
    "Outbound Bypassed Packets: ",
    "Client Address (IPv4): ",
    "Server Address: ",
    "Client Address (IPv6): ",
    "Connected To: ",
    "Proxy Address: ",
    "Proxy Host Name: ",
    "Proxy Port: ",
    "Connection Mode (IPv4):",
    "Connection Mode (IPv6):",
    "Dynamic Tunnel Exclusion:",
    "Dynamic Tunnel Inclusion:",
    "Enabled",
    "Disabled",
    "Unconfirmed",
    "FIPS Mode:",
    "Trusted Network Detection:",
    "Always On:",
    "Network Status:",
    "DAP Message:",
    "Appliance:",
    "QNB Status:",
    "Administrative Domain:",
    "Profile Name:",
    "Session Disconnect: ",
    "Management Connection State: ",
};

using StatsLock = std::lock_guard<CManualLock>;

// One indent level of the streamed report. It is doubled for lines under a protocol, route or
// firewall heading.
constexpr const char* INDENT = "    ";
// The most bytes a session-disconnect fragment keeps after translation. "4294967295 Days" is 15
// bytes and fits.
constexpr std::size_t FRAGMENT_MAX_LENGTH = 19;
// Time units for the time texts. For example, 90061 seconds is one day (86400) plus 3661, which is
// 1 hour, 1 minute and 1 second.
constexpr std::uint32_t SECONDS_PER_DAY = 86400;
constexpr std::uint32_t SECONDS_PER_HOUR = 3600;
constexpr std::uint32_t SECONDS_PER_MINUTE = 60;
// The values a network state takes when the state message lacks it.
constexpr NETENV_STATE DEFAULT_NETENV = NETENV_NETWORK_ACCESSIBLE;
constexpr NETCTRL_STATE DEFAULT_NETCTRL = NETCTRL_AVAILABLE;
constexpr NETWORK_TYPE DEFAULT_NETTYPE = NETWORK_UNDEFINED;
// Bits of the client operating mode. For example, 0x19 turns on FIPS, trusted network detection
// and always-on, while 0x1 turns on FIPS alone.
constexpr unsigned int MODE_FIPS = 0x1;
constexpr unsigned int MODE_TRUSTED_NETWORK_DETECTION = 0x8;
constexpr unsigned int MODE_ALWAYS_ON = 0x10;
// Any other MUS status, including the 0 left by a failed read, shows as Unconfirmed.
constexpr std::uint32_t MUS_ENABLED = 1;
constexpr std::uint32_t MUS_DISABLED = 2;
// In the session information, value 1 means quarantined and value 1 means always-on VPN is set.
constexpr std::uint16_t QUARANTINED = 1;
constexpr std::uint16_t ALWAYS_ON = 1;
// A route whose address kind is 1 is read as a 16-byte address. Any other kind is read as 4 bytes.
constexpr std::uint8_t ADDRESS_KIND_IPV6 = 1;

// Statistics keys: user-visible (1, 7, t) and aggregated (2, 7, t).
struct CounterKey
{
    // Points at a VPNStats member, so the value is stored under the same string the API looks up.
    const std::string* label;
    // Selects the counter within the aggregate category.
    StatType type;
};

// The texts of the agent end at their first NUL.
std::string upToNul(const std::string& text) { return text.substr(0, text.find('\0')); }

// A text field of a record: up to its first NUL, and never past the field's end.
template <std::size_t N>
std::string fieldText(const char (&field)[N])
{
    // strnlen stops at N, so a field filled to its end without a NUL yields all N bytes and
    // nothing past them. For example, char[4] holding "abcd" gives "abcd".
    return std::string(field, ::strnlen(field, N));
}

std::string enabledWord(bool enabled)
{
    // Value words are translated through the catalog, the same way labels are.
    return VPNStats::getTranslatedLabel(enabled ? VPNStats::Enabled : VPNStats::Disabled);
}

std::string timeConnectedText(unsigned long long seconds)
{
    // Hours stay whole here; days are split off only in the four-field form. Example: 3725 s gives
    // 1 h, 2 min and 5 s, shown as "01:02:05". 90000 s gives 25 h, shown as "01:01:00:00".
    const unsigned long long hours = seconds / SECONDS_PER_HOUR;
    const auto minutes = static_cast<unsigned int>(seconds % SECONDS_PER_HOUR / SECONDS_PER_MINUTE);
    const auto secs = static_cast<unsigned int>(seconds % SECONDS_PER_MINUTE);
    char buffer[64] = {};
    // Below 24 hours there are three fields, and from 24 hours on there are four, so the text
    // grows at 86400 seconds.
    if (hours < 24)
        std::snprintf(buffer, sizeof(buffer), "%02u:%02u:%02u", static_cast<unsigned int>(hours), minutes, secs);
    else
        std::snprintf(buffer, sizeof(buffer), "%02llu:%02u:%02u:%02u", hours / 24,
                      static_cast<unsigned int>(hours % 24), minutes, secs);
    return buffer;
}

std::string remainingTimeText(unsigned long long value)
{
    // Example: 90061 s is 1 day with 3661 left, which is 1 hour, giving "1 Day" and "1 Hour". Once
    // a day is reached, minutes are never shown.
    const unsigned long long days = value / SECONDS_PER_DAY;
    const unsigned long long rest = value % SECONDS_PER_DAY;
    const auto hours = static_cast<unsigned int>(rest / SECONDS_PER_HOUR);
    std::string first;
    std::string second;
    if (days > 0) {
        // Days past four thousand million years are shown as that many; the count is 32-bit.
        first = formatSessionDisconnectFragment(static_cast<unsigned int>(std::min<unsigned long long>(days, UINT32_MAX)),
                                                "%u Day", "%u Days");
        // The hours fragment is left out when less than an hour remains past the days. For
        // example, exactly 172800 s shows "2 Days" alone.
        if (rest >= SECONDS_PER_HOUR) second = formatSessionDisconnectFragment(hours, "%u Hour", "%u Hours");
    } else if (value >= SECONDS_PER_HOUR) {
        // Example: 5400 s gives "1 Hour" and "30 Minutes", while 3600 s gives "1 Hour" alone.
        first = formatSessionDisconnectFragment(hours, "%u Hour", "%u Hours");
        const auto minutes = static_cast<unsigned int>(value % SECONDS_PER_HOUR / SECONDS_PER_MINUTE);
        if (minutes > 0) second = formatSessionDisconnectFragment(minutes, "%u Minute", "%u Minutes");
    } else if (value >= SECONDS_PER_MINUTE) {
        // Under an hour only whole minutes count. For example, 119 s shows "1 Minute".
        first = formatSessionDisconnectFragment(static_cast<unsigned int>(value / SECONDS_PER_MINUTE), "%u Minute",
                                                "%u Minutes");
    } else if (value > 0) {
        // Covers 1 to 59 seconds.
        first = VPNStats::getTranslatedLabel("Less Than 1 Minute");
    } else {
        // Zero returns this text on its own, without the surrounding "Remaining" message.
        return VPNStats::getTranslatedLabel("Session Expiring");
    }
    // The template depends on whether a second fragment exists. It is resolved through the catalog
    // with the fragments as its arguments, in order.
    MsgWithArg message(second.empty() ? "%s Remaining" : "%s %s Remaining");
    message.addArgument(first);
    if (!second.empty()) message.addArgument(second);
    std::string text;
    MsgCatalog::getMessage(message, text, true);
    return text;
}

std::string tunnelingModeWord(std::uint16_t mode)
{
    static constexpr const char* WORDS[] = {"Tunnel All Traffic", "Split Include",      "Split Exclude",
                                            "Application Tunnel", "Drop All Traffic",   "Bypass All Traffic",
                                            "N/A"};
    // The mode indexes WORDS. For example, 0 gives "Tunnel All Traffic", 6 gives "N/A", and 7 or
    // above gives "Undefined". The chosen word is then translated.
    return VPNStats::getTranslatedLabel(mode < std::size(WORDS) ? WORDS[mode] : "Undefined");
}

// One block of records read by the getters' two calls into storage the block fits: the first
// call learns the size, the second fills it. The count the block states is accepted only when
// its records lie within the size the getter reported.
template <typename Status>
class RecordBlock
{
public:
    // Answer of the first call (TLV_ERROR_INSUFFICIENT_BUFFER when all is well); then, when
    // fill succeeded, the records.
    template <typename Get>
    long ask(Get get)
    {
        // The size query passes a null record pointer and a zero size. A getter that has a block
        // answers TLV_ERROR_INSUFFICIENT_BUFFER and writes the size it needs into m_size.
        m_size = 0;
        return get(static_cast<Status*>(nullptr), m_size);
    }
    template <typename Get>
    long fill(Get get, unsigned int recordsOffset, unsigned int recordSize)
    {
        // Storage is zeroed 64-bit words, which gives the status uint64_t alignment, and holds one
        // word more than m_size / 8, so at least m_size bytes. For example, 20 bytes gives 3
        // words, which is 24 bytes.
        m_storage.assign(m_size / sizeof(std::uint64_t) + 1, 0);
        unsigned int size = m_size;
        // size goes in as the storage known to be enough and comes back as the number of bytes the
        // getter used.
        const long rc = get(status(), size);
        if (rc != 0) return rc;
        // The sum is 64-bit, so a huge count cannot wrap. For example, offset 8, record size 24
        // and count 3 need 80 bytes, which is refused when the getter reported 72.
        const std::uint64_t needed = recordsOffset + std::uint64_t{status()->count} * recordSize;
        // A reply larger than the size first announced is refused, as is a count whose records
        // would run past the bytes written.
        if (size > m_size || needed > size) return TLV_ERROR_INVALID_BUFFER;
        return 0;
    }
    // Only valid after fill has returned 0. Before that the storage has not been sized for the
    // block.
    Status* status() { return reinterpret_cast<Status*>(m_storage.data()); }
    unsigned int count() { return status()->count; }

private:
    unsigned int m_size = 0;
    std::vector<std::uint64_t> m_storage;
};

// The network and subnet texts of a route record; false when its address cannot be built.
bool routeTexts(const ROUTE& route, std::string& network, std::string& subnet)
{
    long rc = 0;
    // The record's address bytes are read as 16 bytes for IPv6, and as 4 otherwise.
    CIPAddr address(rc, route.address, route.addressKind == ADDRESS_KIND_IPV6 ? 16U : 4U);
    if (rc != 0) {
        VX_LOG_RC('E', "CIPAddr", rc);
        return false;
    }
    network = address.getIPAddrStr();
    // The subnet text is the prefix length in decimal, such as "24", not a dotted mask.
    subnet = std::to_string(route.prefixLength);
    return true;
}

// Appends the records of one static or dynamic route block to list. A first answer of
// not-found is silent when silentAbsent is set; every other failure is logged under name.
template <typename Status, typename Get>
void appendRoutes(RouteInfo::List& list, Get get, const char* name, bool silentAbsent)
{
    // A dynamic record wraps a ROUTE in .route and adds host names, so the record size checked by
    // fill follows the type.
    constexpr bool dynamic = std::is_same_v<Status, DYN_ROUTES_STATUS>;
    constexpr unsigned int recordSize = dynamic ? sizeof(DYN_ROUTE) : sizeof(ROUTE);
    RecordBlock<Status> block;
    long rc = block.ask(get);
    // Any answer other than insufficient-buffer on the size query means there is no block to read.
    if (rc != TLV_ERROR_INSUFFICIENT_BUFFER) {
        if (!(silentAbsent && rc == TLV_ERROR_NO_ATTRIBUTE)) VX_LOG_RC('E', name, rc);
        return;
    }
    rc = block.fill(get, offsetof(Status, routes), recordSize);
    if (rc != 0) {
        VX_LOG_RC('E', name, rc);
        return;
    }
    // The count is the block's own, already checked by fill against the bytes written.
    for (unsigned int i = 0; i < block.count(); ++i) {
        const auto& record = CSessionInfoTlv::RecordAt(*block.status(), i);
        std::string network;
        std::string subnet;
        if constexpr (dynamic) {
            // A record whose address cannot be built ends this block. Records appended before it
            // stay in the list.
            if (!routeTexts(record.route, network, subnet)) return;
            // The host names come from a fixed field, so an unterminated field stops at its end.
            list.push_back(std::make_unique<RouteInfo>(network, subnet, fieldText(record.hostNames)));
        } else {
            if (!routeTexts(record, network, subnet)) return;
            list.push_back(std::make_unique<RouteInfo>(network, subnet));
        }
    }
}

// The getters and log names of one route kind (secure or non-secure) of the session information.
struct RouteGetters
{
    // Member-function pointers let one readRoutes serve both secure and non-secure routes. Each
    // getter takes the address family.
    long (CSessionInfoTlv::*staticRoutes)(ADDR_FAMILY, ROUTES_STATUS*, unsigned int&) const;
    long (CSessionInfoTlv::*dynamicRoutes)(ADDR_FAMILY, DYN_ROUTES_STATUS*, unsigned int&) const;
    long (CSessionInfoTlv::*appliedCount)(ADDR_FAMILY, std::uint16_t&) const;
    const char* staticName;
    const char* dynamicName;
    const char* appliedName;
    // Decides whether a missing static route block goes unlogged.
    bool staticSilentAbsent;
};

// For secure routes, a missing static block is logged. Dynamic blocks of either kind are silent
// when absent.
const RouteGetters SECURE_ROUTES = {&CSessionInfoTlv::GetSecureRoutes,
                                    &CSessionInfoTlv::GetDynamicSecureRoutes,
                                    &CSessionInfoTlv::GetAppliedSecureRouteCount,
                                    "CSessionInfoTlv::GetSecureRoutes",
                                    "CSessionInfoTlv::GetDynamicSecureRoutes",
                                    "CSessionInfoTlv::GetAppliedSecureRouteCount",
                                    false};
// The non-secure static block may be absent without any log line.
const RouteGetters NONSECURE_ROUTES = {&CSessionInfoTlv::GetNonsecureRoutes,
                                       &CSessionInfoTlv::GetDynamicNonsecureRoutes,
                                       &CSessionInfoTlv::GetAppliedNonsecureRouteCount,
                                       "CSessionInfoTlv::GetNonsecureRoutes",
                                       "CSessionInfoTlv::GetDynamicNonsecureRoutes",
                                       "CSessionInfoTlv::GetAppliedNonsecureRouteCount",
                                       true};

// Appends, per family (IPv4, then IPv6), the static and the dynamic routes in block order to
// list, and reads the family's applied count (0 when absent).
void readRoutes(const CSessionInfoTlv& message, const RouteGetters& getters, RouteInfo::List& list,
                std::uint16_t (&applied)[2])
{
    const ADDR_FAMILY families[] = {ADDR_FAMILY_IPV4, ADDR_FAMILY_IPV6};
    // applied[i] lines up with families[i]: index 0 is IPv4 and index 1 is IPv6. The report later
    // adds the two together.
    for (unsigned int i = 0; i < 2; ++i) {
        const ADDR_FAMILY family = families[i];
        appendRoutes<ROUTES_STATUS>(
            list, [&](ROUTES_STATUS* s, unsigned int& n) { return (message.*getters.staticRoutes)(family, s, n); },
            getters.staticName, getters.staticSilentAbsent);
        appendRoutes<DYN_ROUTES_STATUS>(
            list,
            [&](DYN_ROUTES_STATUS* s, unsigned int& n) { return (message.*getters.dynamicRoutes)(family, s, n); },
            getters.dynamicName, true);
        // A failed read sets the count to 0, so no stale count reaches the report. Only absence
        // goes unlogged.
        const long rc = (message.*getters.appliedCount)(family, applied[i]);
        if (rc != 0) {
            applied[i] = 0;
            if (rc != TLV_ERROR_NO_ATTRIBUTE) VX_LOG_RC('E', getters.appliedName, rc);
        }
    }
}

// std::endl flushes the stream after every line.
void writeLine(std::ostream& out, const std::string& text) { out << text << std::endl; }

void writeLabelLine(std::ostream& out, const std::string& indent, const std::string& label, const std::string& value)
{
    // A single space always separates the label from its value.
    out << indent << label << ' ' << value << std::endl;
}

}  // namespace

// One lock serves every instance. Methods holding it also call getStatValue and setStatValue,
// which take it again on the same thread, so these nested calls depend on CManualLock letting its
// holder take it again.
CManualLock VPNStatsBase::sm_statsLock;
// The text shared by every instance for a missing value. Each construction stores a fresh
// translation here.
std::string VPNStatsBase::sm_notAvailable;

VPNStatsBase::VPNStatsBase()
{
    // Translated before the lock is taken: the catalog has a lock of its own.
    std::string notAvailable = UITranslator::Translate(UITranslator::NotAvailable);
    // sm_notAvailable is shared by all instances, so only the store itself is made under the lock.
    StatsLock guard(sm_statsLock);
    sm_notAvailable = std::move(notAvailable);
}

// Runs the default constructor first, so sm_notAvailable is refreshed, then copies everything
// through operator=.
VPNStatsBase::VPNStatsBase(const VPNStatsBase& other) : VPNStatsBase() { *this = other; }

VPNStatsBase& VPNStatsBase::operator=(const VPNStatsBase& other)
{
    StatsLock guard(sm_statsLock);
    // Self-assignment copies nothing. The check comes after the lock is taken.
    if (this == &other) return *this;
    ApiUtil::ApiStringMapCopy(other.m_statsMap, m_statsMap);
    ApiUtil::ApiStringMapCopy(other.m_sessionStatsMap, m_sessionStatsMap);
    m_hasSessionInfo = other.m_hasSessionInfo;
    m_stateText = other.m_stateText;
    m_mgmtStateText = other.m_mgmtStateText;
    std::copy(std::begin(other.m_appliedSecureRouteCount), std::end(other.m_appliedSecureRouteCount),
              m_appliedSecureRouteCount);
    std::copy(std::begin(other.m_appliedNonsecureRouteCount), std::end(other.m_appliedNonsecureRouteCount),
              m_appliedNonsecureRouteCount);
    // The lists own their records, so new records are built rather than shared with other.
    synchronizeLists(other);
    return *this;
}

VPNStatsBase::~VPNStatsBase()
{
    // The lists are emptied under the lock, so a concurrent reader of the shared lock cannot see
    // them half-cleared.
    StatsLock guard(sm_statsLock);
    clearProtocolInfo();
    clearSecureRoutes();
    clearNonSecureRoutes();
    clearFirewallInfo();
}

std::string VPNStatsBase::getStatValue(const std::string& label) const
{
    StatsLock guard(sm_statsLock);
    // Counter and time values in m_statsMap win. The session map comes next, and an empty value
    // there counts as missing. For example, a ProxyPort never stored gives the not-available text.
    const auto stat = m_statsMap.find(label);
    if (stat != m_statsMap.end()) return stat->second;
    const auto session = m_sessionStatsMap.find(label);
    if (session != m_sessionStatsMap.end() && !session->second.empty()) return session->second;
    return sm_notAvailable;
}

void VPNStatsBase::setStatValue(const std::string& label, std::string value)
{
    setStatValue(m_statsMap, label, std::move(value));
}

void VPNStatsBase::setStatValue(StatsMap& map, const std::string& label, std::string value)
{
    StatsLock guard(sm_statsLock);
    // Erasing first makes this a replacement; emplace alone would keep an existing value.
    map.erase(label);
    map.emplace(label, std::move(value));
}

const RouteInfo::List& VPNStatsBase::getSecureRoutes() const
{
    StatsLock guard(sm_statsLock);
    // Returns the member list itself by reference, not a copy.
    return m_secureRoutes;
}

const RouteInfo::List& VPNStatsBase::getNonsecureRoutes() const
{
    StatsLock guard(sm_statsLock);
    return m_nonsecureRoutes;
}

const VPNStatsBase::ProtocolList& VPNStatsBase::getProtocolInfo() const
{
    StatsLock guard(sm_statsLock);
    return m_protocols;
}

const FirewallInfo::List& VPNStatsBase::getFirewallInfo() const
{
    StatsLock guard(sm_statsLock);
    return m_firewallRules;
}

// VPNStats builds its members from this table when its statics are initialized.
const char* const* VPNStatsBase::getVpnStatsStringTable() { return VPN_STATS_STRINGS; }

std::string VPNStatsBase::getNotAvailable()
{
    StatsLock guard(sm_statsLock);
    return sm_notAvailable;
}

bool VPNStatsBase::setStateInfo(CStateTlv* message, STATE& state, VPNCON_SUBSTATE& subState, STATE& mgmtState,
                                VPNCON_SUBSTATE& mgmtSubState, NETENV_STATE& netEnv, NETCTRL_STATE& netCtrl,
                                NETWORK_TYPE& netType)
{
    StatsLock guard(sm_statsLock);
    STATE sessionState = STATE_DISCONNECTED;
    VPNCON_SUBSTATE sessionSubState = VPNCON_SUBSTATE_NORMAL;
    std::uint32_t workingNetEnv = DEFAULT_NETENV;
    std::uint32_t workingNetCtrl = DEFAULT_NETCTRL;
    std::uint32_t tunnelCount = 0;
    std::uint32_t activeTunnel = 0;
    // All four state outputs are set to disconnected and normal before the null check, so they are
    // defined on every return.
    state = STATE_DISCONNECTED;
    subState = VPNCON_SUBSTATE_NORMAL;
    mgmtState = STATE_DISCONNECTED;
    mgmtSubState = VPNCON_SUBSTATE_NORMAL;
    if (message == nullptr) {
        VX_LOG_ERROR("NULL input parameter");
        return false;
    }

    long rc = message->getSessionState(sessionState);
    if (rc != 0) {
        VX_LOG_RC('E', "CStateTlv::getSessionState", rc);
        sessionState = STATE_DISCONNECTED;
    } else {
        // A connecting session starts from an empty session map, so no value from the previous
        // connection survives.
        if (sessionState == STATE_CONNECTING) m_sessionStatsMap.clear();
        rc = message->getSessionSubState(sessionSubState);
        if (rc != 0) VX_LOG_RC('E', "CStateTlv::getSessionSubState", rc);
        STATE aggregate = STATE_DISCONNECTED;
        // When the session says connected but the aggregate tunnel state is neither connected nor
        // disconnected, e.g. STATE_CONNECTING, the aggregate state is shown with a normal
        // sub-state.
        if (message->getAggregateTunnelState(aggregate) == 0 && sessionState == STATE_CONNECTED &&
            aggregate != STATE_CONNECTED && aggregate != STATE_DISCONNECTED) {
            sessionState = aggregate;
            sessionSubState = VPNCON_SUBSTATE_NORMAL;
        }
        state = sessionState;
        subState = sessionSubState;
        // The tunnel count is read only when the session state was read. Otherwise it stays 0 and
        // no protocol records are built.
        rc = message->getTunnelCount(tunnelCount);
        if (rc != 0) VX_LOG_RC('E', "CStateTlv::getTunnelCount", rc);
    }

    // Each network value, and its working copy used for the texts, falls back to its default when
    // it cannot be read.
    netEnv = DEFAULT_NETENV;
    std::uint32_t number = 0;
    rc = message->getNetEnvState(number);
    if (rc == 0) {
        workingNetEnv = number;
        netEnv = static_cast<NETENV_STATE>(number);
    } else {
        VX_LOG_RC('E', "CStateTlv::getNetEnvState", rc);
    }
    netCtrl = DEFAULT_NETCTRL;
    rc = message->getNetCtrlState(number);
    if (rc == 0) {
        workingNetCtrl = number;
        netCtrl = static_cast<NETCTRL_STATE>(number);
    } else {
        VX_LOG_RC('E', "CStateTlv::getNetCtrlState", rc);
    }
    netType = DEFAULT_NETTYPE;
    rc = message->getNetType(number);
    if (rc == 0)
        netType = static_cast<NETWORK_TYPE>(number);
    else
        VX_LOG_RC('E', "CStateTlv::getNetType", rc);

    // The state text is kept in m_stateText so setSessionInfo can put it back, and it is also
    // stored in the session map.
    m_stateText = StateTexts::getStateText(AgentIfc::convertToVPNState(sessionState),
                                           AgentIfc::convertToVPNSubState(sessionSubState),
                                           static_cast<NETENV_STATE>(workingNetEnv), std::string());
    setStatValue(m_sessionStatsMap, VPNStats::State, m_stateText);

    // The management sub-state is read only when the management state is present. Otherwise both
    // stay disconnected and normal.
    if (message->getMgmtTunSessionState(mgmtState) == 0) {
        rc = message->getMgmtTunSessionSubState(mgmtSubState);
        if (rc != 0) VX_LOG_RC('E', "CStateTlv::getMgmtTunSessionSubState", rc);
    }
    std::string mgmtHost;
    rc = message->getMgmtTunSGHostName(mgmtHost);
    if (rc != 0) {
        if (rc != TLV_ERROR_NO_ATTRIBUTE) VX_LOG_RC('E', "CStateTlv::getMgmtTunSGHostName", rc);
        // A host that could not be read is emptied, so no partial text enters the management state
        // text.
        mgmtHost.clear();
    }
    m_mgmtStateText = StateTexts::getStateText(AgentIfc::convertToVPNState(mgmtState),
                                               AgentIfc::convertToVPNSubState(mgmtSubState),
                                               static_cast<NETENV_STATE>(workingNetEnv), upToNul(mgmtHost));
    setStatValue(m_sessionStatsMap, VPNStats::MgmtTunState, m_mgmtStateText);

    // While connected, a quarantined status written by setSessionInfo is kept. Any other state or
    // status is replaced by the simple network text.
    if (!(sessionState == STATE_CONNECTED &&
          getStatValue(VPNStats::NetworkStatus) == StateTexts::getQuarantinedStatusText()))
        setStatValue(m_sessionStatsMap, VPNStats::NetworkStatus,
                     StateTexts::getNetworkStatusSimpleText(static_cast<NETENV_STATE>(workingNetEnv),
                                                            static_cast<NETCTRL_STATE>(workingNetCtrl)));

    // A failed read leaves 0, which shows as Unconfirmed.
    std::uint32_t musStatus = 0;
    (void)message->GetMUSStatus(musStatus);
    const std::string& musWord = musStatus == MUS_ENABLED    ? VPNStats::Enabled
                                 : musStatus == MUS_DISABLED ? VPNStats::Disabled
                                                             : VPNStats::Unconfirmed;
    setStatValue(m_sessionStatsMap, VPNStats::MUSStatus, VPNStats::getTranslatedLabel(musWord));
    std::string musHost;
    rc = message->GetMUSHostAddr(musHost);
    // A missing MUS host earns a warning only when MUS is enabled.
    if (rc != 0 && musStatus == MUS_ENABLED) VX_LOG_RC('W', "CStateTlv::GetMUSHostAddr", rc);
    musHost = rc == 0 ? upToNul(musHost) : std::string();
    // An empty host shows as not available rather than blank.
    setStatValue(m_sessionStatsMap, VPNStats::MUSHost, musHost.empty() ? sm_notAvailable : musHost);

    // Protocol records are rebuilt from scratch on every state message.
    clearProtocolInfo();
    bool lastTunnelRead = true;
    if (tunnelCount != 0) {
        // A failed index read leaves 0, so tunnel 0 is then marked active.
        rc = message->getActiveTunnelIndex(activeTunnel);
        if (rc != 0) VX_LOG_RC('E', "CStateTlv::getActiveTunnelIndex", rc);
        // A session runs a handful of tunnels: a larger count from the agent is cut, so that a
        // message of thousands of unreadable records is not walked record by record, each step a
        // search of the whole message and a log line. The last tunnel is then not read.
        std::uint32_t readable = tunnelCount;
        // For example, a count of 100 reads tunnels 0 to 63 and the method returns false.
        if (tunnelCount > MAX_TUNNEL_RECORDS) {
            VX_LOG_WARNING("State names %u tunnels; only the first %u are read", static_cast<unsigned int>(tunnelCount),
                           static_cast<unsigned int>(MAX_TUNNEL_RECORDS));
            readable = MAX_TUNNEL_RECORDS;
            lastTunnelRead = false;
        }
        for (std::uint32_t i = 0; i < readable; ++i) {
            STATE tunnelState = STATE_DISCONNECTED;
            ProtocolVersion version{};
            ProtocolCipher cipher{};
            COMPR_ALGORITHM compression{};
            const char* failed = nullptr;
            // The four getters run in order, and the first failure names itself in the log. A
            // tunnel is recorded only when all four succeed.
            if ((rc = message->getTunnelState(i, tunnelState)) != 0)
                failed = "CStateTlv::getTunnelState";
            else if ((rc = message->getTunnelProtocolVersion(i, version)) != 0)
                failed = "CStateTlv::getTunnelProtocolVersion";
            else if ((rc = message->getTunnelProtocolCipher(i, cipher)) != 0)
                failed = "CStateTlv::getTunnelProtocolCipher";
            else if ((rc = message->getTunnelComprAlgorithm(i, compression)) != 0)
                failed = "CStateTlv::getTunnelComprAlgorithm";
            if (failed != nullptr) {
                VX_LOG_RC('E', failed, rc);
                // Any other kind of failure on the last tunnel also reports the last tunnel as
                // unread.
                if (i == tunnelCount - 1) lastTunnelRead = false;
                // The n-th occurrence of each attribute describes tunnel n: once one is missing,
                // no later tunnel is complete, however large the count the agent gave.
                if (rc == TLV_ERROR_NO_ATTRIBUTE) {
                    lastTunnelRead = false;
                    break;
                }
                // A failure other than a missing attribute skips only this tunnel, and the loop
                // goes on with the next one.
                continue;
            }
            // The active flag compares indexes. For example, with two tunnels and active index 1,
            // only the second record is marked active.
            m_protocols.push_back(
                std::make_unique<ProtocolInfo>(tunnelState, version, cipher, compression, i == activeTunnel));
        }
    }
    // True when the last tunnel was read completely, or when there was no tunnel at all.
    return lastTunnelRead;
}

void VPNStatsBase::setConnectionStatistics(CStatisticsTlv* message)
{
    StatsLock guard(sm_statsLock);
    if (message == nullptr) {
        VX_LOG_ERROR("NULL input parameter");
        return;
    }
    long rc = 0;
    // The constructor reports its result through rc.
    CExtensibleStats stats(rc);
    if (rc != 0) {
        VX_LOG_RC('E', "CExtensibleStats stats", rc);
        return;
    }
    rc = message->GetStatisticsInfo(stats);
    if (rc != 0) {
        VX_LOG_RC('E', "CStatisticsTLV::GetStatisticsInfo", rc);
        return;
    }
    // setIndividualStats runs while this method still holds the lock.
    setIndividualStats(&stats);
}

void VPNStatsBase::setIndividualStats(CExtensibleStats* stats)
{
    if (stats == nullptr) {
        VX_LOG_ERROR("NULL input parameter");
        return;
    }
    constexpr StatCategory USER = CExtensibleStats::CATEGORY_USER_VISIBLE;
    constexpr StatCategory AGGREGATE = CExtensibleStats::CATEGORY_AGGREGATE;
    constexpr StatSubCategory ALL = CExtensibleStats::SUBCATEGORY_AGGREGATE;
    // Time connected and session disconnect come from the user-visible category. The counters
    // below come from the aggregate category, all within the aggregate sub-category.
    constexpr StatType TIME_CONNECTED = 21;
    constexpr StatType SESSION_DISCONNECT = 22;
    // Each label is paired with its counter type; the encrypted counters use types 1 to 4, ahead
    // of the plain byte and packet counters at 5 to 8. Writes are keyed by label, so the table's
    // order does not matter.
    static const CounterKey COUNTERS[] = {
        {&VPNStats::BytesSent, 5},
        {&VPNStats::BytesReceived, 6},
        {&VPNStats::PacketsSent, 7},
        {&VPNStats::PacketsReceived, 8},
        {&VPNStats::ControlBytesSent, 9},
        {&VPNStats::ControlBytesReceived, 10},
        {&VPNStats::ControlPacketsSent, 11},
        {&VPNStats::ControlPacketsReceived, 12},
        {&VPNStats::EncryptedBytesSent, 1},
        {&VPNStats::EncryptedBytesReceived, 2},
        {&VPNStats::EncryptedPacketsSent, 3},
        {&VPNStats::EncryptedPacketsReceived, 4},
        {&VPNStats::CompressedBytesSent, 13},
        {&VPNStats::CompressedBytesReceived, 14},
        {&VPNStats::CompressedPacketsSent, 15},
        {&VPNStats::CompressedPacketsReceived, 16},
        {&VPNStats::InboundDiscarded, 17},
        {&VPNStats::OutboundDiscarded, 18},
        {&VPNStats::InboundBypassed, 19},
        {&VPNStats::OutboundBypassed, 20},
    };

    // Time connected is always written, with whatever value getStat reports.
    setStatValue(VPNStats::TimeConnected, timeConnectedText(stats->getStat(USER, ALL, TIME_CONNECTED)));
    // The remaining time is shown only when the stat exists. Otherwise the translated "none" text
    // is stored.
    setStatValue(VPNStats::SessionDisconnect,
                 stats->ContainsStat(USER, ALL, SESSION_DISCONNECT)
                     ? remainingTimeText(stats->getStat(USER, ALL, SESSION_DISCONNECT))
                     : UITranslator::Translate(UITranslator::SessionDisconnectNone));
    // Each counter is stored as its decimal text.
    for (const CounterKey& counter : COUNTERS)
        setStatValue(*counter.label, std::to_string(stats->getStat(AGGREGATE, ALL, counter.type)));
}

bool VPNStatsBase::ClearConnectionStatistics()
{
    long rc = 0;
    // A freshly built stats object goes through the same path, so every counter and the time get
    // whatever that object reports.
    CExtensibleStats stats(rc);
    if (rc != 0) {
        VX_LOG_RC('E', "CExtensibleStats", rc);
        return false;
    }
    setIndividualStats(&stats);
    return true;
}

bool VPNStatsBase::ClearVPNSessionStats()
{
    // The lock is held across the whole reset, so a reader never sees half of it. The nested
    // setStatValue calls take it again.
    StatsLock guard(sm_statsLock);
    if (!ClearConnectionStatistics()) {
        VX_LOG_WARNING("Failed to clear VPN session statistics");
        return false;
    }
    // Only these session labels are reset. State, management state, network status, modes, server
    // host name and DAP message keep their values.
    for (const std::string* label :
         {&VPNStats::TunnelingMode, &VPNStats::TunnelingModeV6, &VPNStats::DynamicTunnelExclusion,
          &VPNStats::DynamicTunnelInclusion, &VPNStats::ClientAddress, &VPNStats::ClientAddressV6,
          &VPNStats::ServerAddress, &VPNStats::ProxyAddress, &VPNStats::ProxyHostName, &VPNStats::ProxyPort,
          &VPNStats::AdministrativeDomain, &VPNStats::ProfileName, &VPNStats::MUSStatus, &VPNStats::MUSHost})
        setStatValue(m_sessionStatsMap, *label, sm_notAvailable);
    clearProtocolInfo();
    // A single disconnected, active placeholder record keeps the protocol list from being empty.
    m_protocols.push_back(std::make_unique<ProtocolInfo>(STATE_DISCONNECTED, ProtocolVersion{}, ProtocolCipher{},
                                                         COMPR_ALGORITHM{}, true));
    clearSecureRoutes();
    clearNonSecureRoutes();
    clearFirewallInfo();
    return true;
}

void VPNStatsBase::setClientOperatingMode(unsigned int mode)
{
    // For example, mode 0x9 shows FIPS enabled, trusted network detection enabled and always-on
    // disabled.
    setStatValue(m_sessionStatsMap, VPNStats::FipsMode, enabledWord((mode & MODE_FIPS) != 0));
    setStatValue(m_sessionStatsMap, VPNStats::TrustedNetworkDetectionMode,
                 enabledWord((mode & MODE_TRUSTED_NETWORK_DETECTION) != 0));
    setStatValue(m_sessionStatsMap, VPNStats::AlwaysOnMode, enabledWord((mode & MODE_ALWAYS_ON) != 0));
}

void VPNStatsBase::setTNDInfo(CSessionInfoTlv& message)
{
    unsigned int mode = 0;
    // Each mode is rewritten only when its value is present. An absent value leaves the earlier
    // text in place.
    if (message.GetClientOperatingMode(mode) == 0)
        setStatValue(m_sessionStatsMap, VPNStats::TrustedNetworkDetectionMode,
                     enabledWord((mode & MODE_TRUSTED_NETWORK_DETECTION) != 0));
    ALWAYS_ON_VPN alwaysOn{};
    if (message.GetAlwaysOnVPN(alwaysOn) == 0)
        setStatValue(m_sessionStatsMap, VPNStats::AlwaysOnMode, enabledWord(alwaysOn == ALWAYS_ON));
}

void VPNStatsBase::setSessionInfo(CSessionInfoTlv* message)
{
    StatsLock guard(sm_statsLock);
    if (message == nullptr) {
        VX_LOG_ERROR("NULL input parameter");
        return;
    }
    m_hasSessionInfo = true;
    // Puts back the texts from the last setStateInfo, since a connecting state may have cleared
    // the map in between.
    setStatValue(m_sessionStatsMap, VPNStats::State, m_stateText);
    setStatValue(m_sessionStatsMap, VPNStats::MgmtTunState, m_mgmtStateText);

    std::string text;
    // text is reused by every read below. The lambda stores it only when its read returned 0, so a
    // failed read never stores text left over from an earlier one.
    auto setText = [&](const std::string& label, long rc) {
        if (rc == 0) setStatValue(m_sessionStatsMap, label, upToNul(text));
        return rc;
    };
    (void)setText(VPNStats::ClientAddress, message->getClientIPv4Addr(text));
    (void)setText(VPNStats::ClientAddressV6, message->getClientIPv6Addr(text));
    long rc = setText(VPNStats::ServerAddress, message->getSGAddr(text));
    if (rc != 0) VX_LOG_RC_MSG('E', "CSessionInfoTLV::getSGAddr", rc, "Server IP address not available");
    rc = setText(VPNStats::ServerHostName, message->getSGHostName(text));
    if (rc != 0) VX_LOG_RC_MSG('E', "CSessionInfoTLV::getSGHostName", rc, "Server host name not available");
    (void)setText(VPNStats::ProxyAddress, message->getProxyIPAddr(text));
    (void)setText(VPNStats::ProxyHostName, message->getProxyHostName(text));
    std::uint16_t port = 0;
    if (message->getProxyPort(port) == 0)
        setStatValue(m_sessionStatsMap, VPNStats::ProxyPort, std::to_string(port));
    // A missing domain list shows the translated "None" rather than the not-available text.
    for (const auto& [type, label] : {std::pair{DYN_SPLIT_TUN_EXCLUDE, &VPNStats::DynamicTunnelExclusion},
                                      std::pair{DYN_SPLIT_TUN_INCLUDE, &VPNStats::DynamicTunnelInclusion}}) {
        if (message->GetDynamicSplitTunDomains(type, text) == 0)
            setStatValue(m_sessionStatsMap, *label, upToNul(text));
        else
            setStatValue(m_sessionStatsMap, *label, UITranslator::Translate(UITranslator::None));
    }

    for (const auto& [family, label] : {std::pair{ADDR_FAMILY_IPV4, &VPNStats::TunnelingMode},
                                        std::pair{ADDR_FAMILY_IPV6, &VPNStats::TunnelingModeV6}}) {
        TUNNELING_MODE mode{};
        rc = message->GetTunnelingMode(family, mode);
        // On failure the earlier mode text stays and only a log line is written.
        if (rc == 0)
            setStatValue(m_sessionStatsMap, *label, tunnelingModeWord(mode));
        else
            VX_LOG_RC('E', "CSessionInfoTlv::GetTunnelingMode", rc);
    }

    // Each route list is cleared just before it is read again. readRoutes also overwrites the
    // applied counts.
    clearSecureRoutes();
    readRoutes(*message, SECURE_ROUTES, m_secureRoutes, m_appliedSecureRouteCount);
    clearNonSecureRoutes();
    readRoutes(*message, NONSECURE_ROUTES, m_nonsecureRoutes, m_appliedNonsecureRouteCount);
    readFirewallRules(*message);
    readOperatingModes(*message);

    QUARANTINE_STATE quarantine{};
    // Only a quarantined status is written here. setStateInfo keeps it in place while connected.
    if (message->GetQuarantineState(quarantine) == 0 && quarantine == QUARANTINED)
        setStatValue(m_sessionStatsMap, VPNStats::NetworkStatus, StateTexts::getQuarantinedStatusText());
    (void)setText(VPNStats::DAPMessage, message->GetDAPUserMessage(text));
    if (message->GetAdministrativeDomain(text) == 0)
        setStatValue(m_sessionStatsMap, VPNStats::AdministrativeDomain, VPNStats::getTranslatedLabel(upToNul(text)));
    (void)setText(VPNStats::ProfileName, message->GetProfileName(text));
}

void VPNStatsBase::readFirewallRules(CSessionInfoTlv& message)
{
    // Cleared before the size query, so a missing block leaves an empty rule list.
    clearFirewallInfo();
    auto get = [&](FW_RULES_STATUS* s, unsigned int& n) { return message.GetFwRules(s, n); };
    RecordBlock<FW_RULES_STATUS> block;
    long rc = block.ask(get);
    if (rc != TLV_ERROR_INSUFFICIENT_BUFFER) {
        if (rc != TLV_ERROR_NO_ATTRIBUTE) VX_LOG_RC('E', "CSessionInfoTlv::GetFwRules", rc);
        return;
    }
    rc = block.fill(get, offsetof(FW_RULES_STATUS, rules), sizeof(FW_RULE));
    if (rc != 0) {
        VX_LOG_RC('E', "CSessionInfoTlv::GetFwRules", rc);
        return;
    }
    for (unsigned int i = 0; i < block.count(); ++i) {
        const FW_RULE& rule = CSessionInfoTlv::RecordAt(*block.status(), i);
        // The numeric fields are cast to the API's enums. The destination is read with fieldText
        // so it stops at the field's end.
        m_firewallRules.push_back(std::make_unique<FirewallInfo>(
            static_cast<FW_Interface>(rule.interfaceType), static_cast<FW_Permission>(rule.permission),
            static_cast<FW_Protocol>(rule.protocol), rule.sourcePortFirst, rule.sourcePortLast,
            rule.destinationPortFirst, rule.destinationPortLast, fieldText(rule.destination),
            rule.destinationPrefixLength));
    }
}

void VPNStatsBase::readOperatingModes(CSessionInfoTlv& message)
{
    unsigned int mode = 0;
    long rc = message.GetClientOperatingMode(mode);
    // An absent mode leaves mode at 0 and reading continues.
    if (rc != 0 && rc != TLV_ERROR_NO_ATTRIBUTE) {
        VX_LOG_RC('E', "CSessionInfoTlv::GetClientOperatingMode", rc);
        return;
    }
    ALWAYS_ON_VPN alwaysOn{};
    rc = message.GetAlwaysOnVPN(alwaysOn);
    if (rc != 0 && rc != TLV_ERROR_NO_ATTRIBUTE) {
        VX_LOG_RC('E', "CSessionInfoTlv::GetAlwaysOnVPN", rc);
        return;
    }
    // Without the always-on value nothing is written, even when the mode was read, so the values
    // already stored remain.
    if (rc != 0) return;
    // For example, mode 0x1 with always-on set becomes 0x11: FIPS and always-on enabled, trusted
    // network detection disabled.
    if (alwaysOn == ALWAYS_ON) mode |= MODE_ALWAYS_ON;
    setClientOperatingMode(mode);
}

bool VPNStatsBase::IsFirewallInfoEqual(VPNStatsBase& other)
{
    const FirewallInfo::List& mine = getFirewallInfo();
    const FirewallInfo::List& theirs = other.getFirewallInfo();
    // Lists are equal only when they have the same length and their n-th rules match field by
    // field. Two null entries count as equal; a null entry and a rule do not.
    if (mine.size() != theirs.size()) return false;
    auto a = mine.begin();
    auto b = theirs.begin();
    for (; a != mine.end() && b != theirs.end(); ++a, ++b) {
        if (!*a && !*b) continue;
        if (!*a || !*b) return false;
        const FirewallInfo& x = **a;
        const FirewallInfo& y = **b;
        if (x.getDstAddr() != y.getDstAddr() || x.getDstPortRange() != y.getDstPortRange() ||
            x.getInterface() != y.getInterface() || x.getPermission() != y.getPermission() ||
            x.getProtocol() != y.getProtocol() || x.getSrcPortRange() != y.getSrcPortRange())
            return false;
    }
    return true;
}

void VPNStatsBase::setDisconnected()
{
    StatsLock guard(sm_statsLock);
    m_hasSessionInfo = false;
}

bool VPNStatsBase::hasSessionInfo() const
{
    StatsLock guard(sm_statsLock);
    return m_hasSessionInfo;
}

void VPNStatsBase::clearProtocolInfo() { m_protocols.clear(); }
void VPNStatsBase::clearSecureRoutes() { m_secureRoutes.clear(); }
void VPNStatsBase::clearNonSecureRoutes() { m_nonsecureRoutes.clear(); }
void VPNStatsBase::clearFirewallInfo() { m_firewallRules.clear(); }

// Null entries of other are skipped, so a copied list can be shorter than the original.
void VPNStatsBase::synchronizeLists(const VPNStatsBase& other)
{
    clearProtocolInfo();
    for (const auto& record : other.m_protocols)
        if (record) m_protocols.push_back(std::make_unique<ProtocolInfo>(record.get()));
    clearSecureRoutes();
    for (const auto& record : other.m_secureRoutes)
        if (record) m_secureRoutes.push_back(std::make_unique<RouteInfo>(record.get()));
    clearNonSecureRoutes();
    for (const auto& record : other.m_nonsecureRoutes)
        if (record) m_nonsecureRoutes.push_back(std::make_unique<RouteInfo>(record.get()));
    clearFirewallInfo();
    for (const auto& record : other.m_firewallRules)
        if (record) m_firewallRules.push_back(std::make_unique<FirewallInfo>(*record));
}

void VPNStatsBase::writeHeader(std::ostream& out)
{
    // The version text is followed directly by "release", with no separator.
    writeLine(out, UITranslator::Translate(UITranslator::ClientNameVersion) + VX_PRODUCT_VERSION + "release");
    writeLine(out, std::string());
    writeLine(out, VPNStats::getTranslatedLabel("VPN Stats"));
}

void VPNStatsBase::writeStatisticsMap(std::ostream& out)
{
    // Lines are written in the map's iteration order.
    for (const auto& [label, value] : m_statsMap) writeLabelLine(out, INDENT, label, value);
}

void VPNStatsBase::StreamStats(std::ostream& out)
{
    writeHeader(out);
    // The header was written before the lock was taken. Only the map is written under it.
    StatsLock guard(sm_statsLock);
    writeStatisticsMap(out);
    writeLine(out, std::string());
}

std::ostream& operator<<(std::ostream& out, VPNStatsBase& stats)
{
    stats.writeHeader(out);
    StatsLock guard(VPNStatsBase::sm_statsLock);
    // State comes first, read from the session map, then the counter map, then the management
    // state.
    writeLabelLine(out, INDENT, VPNStats::State, stats.getStatValue(VPNStats::State));
    stats.writeStatisticsMap(out);
    writeLabelLine(out, INDENT, VPNStats::MgmtTunState, stats.getStatValue(VPNStats::MgmtTunState));
    writeLine(out, std::string());

    writeLine(out, VPNStats::getTranslatedLabel("Protocol Info"));
    const std::string doubleIndent = std::string(INDENT) + INDENT;
    for (const auto& protocol : stats.m_protocols) {
        if (!protocol) continue;
        // Each protocol gets an "Active Protocol" or "Inactive Protocol" heading, then its own
        // label lines at double indent.
        writeLine(out, std::string(INDENT) + (protocol->isActive() ? "Active Protocol" : "Inactive Protocol"));
        for (const auto& [label, value] : protocol->getProtocolMap()) writeLabelLine(out, doubleIndent, label, value);
    }
    writeLine(out, std::string());

    // These headings are literal English and are not passed through the catalog.
    writeLine(out, "Tunnel Mode (IPv4): " + stats.getStatValue(VPNStats::TunnelingMode));
    writeLine(out, "Tunnel Mode (IPv6): " + stats.getStatValue(VPNStats::TunnelingModeV6));
    writeLine(out, "Dynamic Tunnel Exclusion: " + stats.getStatValue(VPNStats::DynamicTunnelExclusion));
    writeLine(out, "Dynamic Tunnel Inclusion: " + stats.getStatValue(VPNStats::DynamicTunnelInclusion));
    writeLine(out, std::string());

    writeLine(out, "Routes");
    auto writeRoutes = [&](const char* heading, const RouteInfo::List& routes, const std::uint16_t (&applied)[2]) {
        // An empty list prints neither its heading nor a blank line.
        if (routes.empty()) return;
        writeLine(out, std::string(INDENT) + heading);
        for (const auto& route : routes) {
            if (!route) continue;
            out << doubleIndent << *route << std::endl;
        }
        // The sum is taken as unsigned, so two 16-bit counts cannot wrap. For example, 3 routes
        // listed against 4 IPv4 plus 2 IPv6 applied prints "Note: 3 of 6 routes shown".
        const unsigned int total = unsigned{applied[0]} + applied[1];
        if (routes.size() < total)
            writeLine(out, std::string(INDENT) + "Note: " + std::to_string(routes.size()) + " of " +
                               std::to_string(total) + " routes shown");
        writeLine(out, std::string());
    };
    writeRoutes("Secure Routes", stats.m_secureRoutes, stats.m_appliedSecureRouteCount);
    writeRoutes("Non-tunneled Routes", stats.m_nonsecureRoutes, stats.m_appliedNonsecureRouteCount);

    writeLine(out, "Firewall Rules");
    // With no rules, only the top "Firewall Rules" line appears.
    if (!stats.m_firewallRules.empty()) {
        writeLine(out, std::string(INDENT) + "Firewall Rules");
        for (const auto& rule : stats.m_firewallRules) {
            if (!rule) continue;
            out << doubleIndent << *rule << std::endl;
        }
        writeLine(out, std::string());
    }
    return out;
}

std::string formatSessionDisconnectFragment(unsigned int count, const char* singular, const char* plural)
{
    std::string text;
    // The catalog picks the singular or plural form by count and writes it into text. For example,
    // count 2 with "%u Day" and "%u Days" gives "2 Days".
    MsgCatalog::getMessage(singular, plural, count, text);
    // The catalog's text is outside input: its conversions are filled by our own substitution,
    // never by printf.
    MsgWithArg message(singular);
    // The count as decimal text is the one argument substituted into the text.
    message.addArgument(std::to_string(count));
    message.formatText(text);
    // The cut is by bytes. For example, a 25-byte translation loses its last 6 bytes.
    if (text.size() > FRAGMENT_MAX_LENGTH) text.resize(FRAGMENT_MAX_LENGTH);
    return text;
}
