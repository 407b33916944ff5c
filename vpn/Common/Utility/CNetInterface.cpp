// CNetInterface: the interface-address walk, the dynamic-store answers and the path MTU.
// Part of vpn/Common/Utility.
#include "Utility/CNetInterface.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "IDynamicStore.h"
#include "IInterfaceSource.h"
#include "IRouteSource.h"
#include "NetTypes.h"
#include "PlatformSettings.h"
#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "ResultCodes.h"
#include "Utility/CCommandShell.h"
#include "Utility/CIPAddrList.h"
#include "Utility/OsVersion.h"

namespace {

// The client name every store in this file is opened under, through openStore.
constexpr const char* STORE_CLIENT_NAME = "com.tovik.vexalink";
// Setup and state service keys end in these suffixes; createMacOsXServiceIdCopy strips them, with
// the prefix, to leave the service identifier.
constexpr const char* SETUP_INTERFACE_SUFFIX = "/Interface";
constexpr const char* STATE_IPV4_SUFFIX = "/IPv4";
constexpr const char* BACK_TO_MY_MAC_KEY = "State:/Network/BackToMyMac";

// Sizes of the fixed buffers store texts are converted into: a longer text does not convert.
constexpr std::size_t DOMAIN_BUFFER = 256;
constexpr std::size_t ADDRESS_BUFFER = 64;
constexpr std::size_t NAME_BUFFER = 64;
constexpr std::size_t IFNAME_BUFFER = 16;
// DNS server lists are cut to this many entries per store key.
constexpr std::size_t MAX_DNS_SERVERS = 10;
// Link-layer addresses shorter than this give no hardware text.
constexpr std::size_t HARDWARE_ADDRESS_BYTES = 6;

// Extended-query facts that name interface kinds.
constexpr std::uint32_t FAMILY_ETHERNET = 2;
constexpr std::uint32_t SUBFAMILY_USB = 1;
constexpr std::uint32_t SUBFAMILY_INTCOPROC = 6;
constexpr std::uint32_t TYPE_BRIDGE = 0xD1;
// Bits tested in the extended flags to set awdl and usbDirectLink in buildIface.
constexpr std::uint64_t EFLAG_AWDL = 0x100000;
constexpr std::uint64_t EFLAG_DIRECTLINK = 0x20000000;

// A text converts only if it fits with a terminator and every byte is below 0x80: a 15-character
// name fits IFNAME_BUFFER of 16, a 16-character one does not; the empty text passes.
bool convertsToAscii(const std::string& text, std::size_t bufferSize)
{
    if (text.size() >= bufferSize) return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

long toAddress(const vxplatform::NetAddress& raw, CIPAddr& out)
{
    // The byte count follows the raw address's family through Length().
    return out.setIPAddress(raw.bytes.data(), static_cast<unsigned int>(raw.Length()));
}

vxplatform::NetAddress toRaw(const CIPAddr& address)
{
    vxplatform::NetAddress raw;
    // family is set before raw.Length() is read as the size of the copy.
    raw.family = address.isIPv6() ? vxplatform::NetFamily::IPv6 : vxplatform::NetFamily::IPv4;
    std::memcpy(raw.bytes.data(), address.getAddressBytes(), raw.Length());
    return raw;
}

std::string errorText(int error)
{
    return std::strerror(error);
}

bool readGlobal(const vxplatform::IDynamicStore& store, ADDR_FAMILY family, vxplatform::StoreDict& value)
{
    // IPv4 reads the global IPv4 key; any other family, ADDR_FAMILY_ANY included, reads the IPv6
    // one.
    return store.CopyValue(family == ADDR_FAMILY_IPV4 ? vxplatform::DS_KEY_GLOBAL_IPV4 : vxplatform::DS_KEY_GLOBAL_IPV6,
                           value);
}

// The store under this client's name; null, logged, when it cannot be opened (a fixture that
// does not load, for one).
std::unique_ptr<vxplatform::IDynamicStore> openStore()
{
    // A new store is opened on every call; none is kept between operations.
    auto store = vxplatform::CreateDynamicStore(STORE_CLIENT_NAME);
    if (!store) VX_LOG_ERROR("SCDynamicStoreCreate failed");
    return store;
}

}  // namespace

// Evaluated once at static initialisation; buildIface consults it before any extended interface
// query.
bool CNetInterface::sm_bMacOSSierraOrGreater = IsOS_MacOSX_10_12_OrGreater();

CNetInterface::CNetInterface(long& rc, IDNSConfigSanitizer* sanitizer) : m_sanitizer(sanitizer)
{
    // Construction cannot fail: rc is always 0.
    rc = 0;
}

CNetInterface::~CNetInterface() = default;

long CNetInterface::GetDhcpServerAddress(const CIPAddr&, CIPAddr& server)
{
    // server is cleared and the call always reports NETINTERFACE_ERROR_NOT_IMPLEMENTED.
    server.clearIPAddress();
    return NETINTERFACE_ERROR_NOT_IMPLEMENTED;
}

bool CNetInterface::isLoopbackIf(const IFACE& iface)
{
    return (iface.flags & vxplatform::NET_IF_LOOPBACK) != 0;
}

void CNetInterface::getConcreteInterfaces(std::set<std::string>& names) const
{
    // The set is emptied first, so a store that will not open leaves it empty and buildIface then
    // marks no interface physical.
    names.clear();
    auto store = openStore();
    if (!store) return;
    std::vector<std::string> all;
    store->CopyAllInterfaceNames(all);
    for (const std::string& name : all) {
        // Empty names and names that fail convertsToAscii are logged and left out.
        if (name.empty() || !convertsToAscii(name, IFNAME_BUFFER)) {
            VX_LOG_ERROR("Unable to convert interface to C string");
            continue;
        }
        names.insert(name);
    }
}

long CNetInterface::findInterfaceInfoViaIfconfig(std::map<std::string, IFCONFIG_INFO>& map) const
{
    // The command comes from settings with a built-in default; its output lines go to
    // CIfconfigReader::ParseLines, and a failed run returns the shell's code with map left empty.
    map.clear();
    std::list<std::string> lines;
    const std::string command =
        vxplatform::GetSetting(vxplatform::SETTING_IFCONFIG_COMMAND, vxplatform::DEFAULT_IFCONFIG_COMMAND);
    CCommandShell shell(command.c_str());
    const long rc = shell.Execute(lines);
    if (rc != 0) {
        VX_LOG_RC('E', "CCommandShell::Execute", rc);
        return rc;
    }
    return CIfconfigReader::ParseLines(lines, map);
}

// Runs after every interface is built, since a tunnel may come before its delegate; a tunnel whose
// effectiveInterface names any listed entry with awdl or usbDirectLink becomes a device tunnel.
// Only up, running, addressed entries are listed, so a delegate with no such address never marks
// its tunnel.
void CNetInterface::markDeviceTunnels(std::list<IFACE>& interfaces)
{
    for (IFACE& tunnel : interfaces) {
        if (tunnel.effectiveInterface.empty()) continue;
        for (const IFACE& candidate : interfaces) {
            if (candidate.name == tunnel.effectiveInterface && (candidate.awdl || candidate.usbDirectLink)) {
                tunnel.deviceTunnel = true;
                break;
            }
        }
    }
}

// Fills iface from one address entry; a nonzero return drops the entry. useIfconfig and ifconfig
// are shared by every call of one enumeration, so once the extended query has failed and ifconfig
// has run, later entries read the same map instead of querying again.
long CNetInterface::buildIface(const vxplatform::IInterfaceSource& source,
                               const vxplatform::InterfaceAddressEntry& entry,
                               const std::map<std::string, std::string>& hardware,
                               const std::set<std::string>& concrete, bool& useIfconfig,
                               std::map<std::string, IFCONFIG_INFO>& ifconfig, IFACE& iface) const
{
    iface.index = source.IndexOf(entry.name);
    iface.name = entry.name;
    iface.flags = entry.flags;
    long rc = toAddress(entry.address, iface.address);
    if (rc != 0) {
        VX_LOG_RC_MSG('W', "CIPAddr::setIPAddress", rc, "invalid address for interface %s", entry.name.c_str());
        return rc;
    }

    // Without this platform version or extended queries, the kind flags and effectiveInterface
    // keep their defaults.
    if (sm_bMacOSSierraOrGreater && source.HasExtendedQueries()) {
        bool haveInfo = false;
        if (!useIfconfig) {
            vxplatform::ExtendedInterfaceInfo info;
            const int error = source.GetExtendedInfo(entry.name, info);
            if (error == 0) {
                iface.internalCoprocessor = info.family == FAMILY_ETHERNET && info.subfamily == SUBFAMILY_INTCOPROC;
                iface.bridge = info.type == TYPE_BRIDGE;
                iface.awdl = (info.extendedFlags & EFLAG_AWDL) != 0;
                iface.usbDirectLink = info.family == FAMILY_ETHERNET && info.subfamily == SUBFAMILY_USB &&
                                      (info.extendedFlags & EFLAG_DIRECTLINK) != 0;
                std::string delegate;
                // A delegate index of 0 means none; a failed name lookup leaves effectiveInterface
                // empty.
                if (info.delegateIndex != 0 && source.NameOf(info.delegateIndex, delegate) == 0)
                    iface.effectiveInterface = delegate;
                haveInfo = true;
            } else {
                VX_LOG_RC_MSG('E', "sock SIOCGIFTYPE", error, "if=%s, errno=%s - retrying via ifconfig",
                              entry.name.c_str(), errorText(error).c_str());
                // If the ifconfig fallback fails, useIfconfig stays false, so the next entry tries
                // the extended query, and possibly ifconfig, again.
                const long ifconfigRc = findInterfaceInfoViaIfconfig(ifconfig);
                if (ifconfigRc != 0)
                    VX_LOG_RC('E', "CNetInterface::ifconfigMap", ifconfigRc);
                else
                    useIfconfig = true;
            }
        }
        // haveInfo is false on the entry whose query failed, so a freshly filled map already
        // serves that same entry.
        if (useIfconfig && !haveInfo) {
            auto it = ifconfig.find(entry.name);
            if (it == ifconfig.end()) {
                VX_LOG_WARNING("No info found for interface \u200B%s via ifconfig", entry.name.c_str());
            } else {
                iface.internalCoprocessor = it->second.internalCoprocessor;
                iface.bridge = it->second.bridge;
                iface.awdl = it->second.awdl;
                iface.usbDirectLink = it->second.usbDirectLink;
                iface.effectiveInterface = it->second.effectiveInterface;
            }
        }
    }

    // Only point-to-point entries with a destination get pppDestination; a bad one drops the whole
    // entry.
    if ((entry.flags & vxplatform::NET_IF_POINTOPOINT) != 0 && entry.destination.IsSet()) {
        rc = toAddress(entry.destination, iface.pppDestination);
        if (rc != 0) {
            VX_LOG_RC_MSG('W', "CIPAddr::setIPAddress", rc, "invalid PPP destination address for interface %s address %s",
                          entry.name.c_str(), iface.address.getIPAddrStr());
            return rc;
        }
    }

    // The mask is the entry's own: an interface-wide query would give a secondary address the
    // mask of the interface's first address.
    rc = entry.netmask.family == entry.address.family ? toAddress(entry.netmask, iface.mask)
                                                      : static_cast<long>(IPADDR_ERROR_INVALID_IP_ADDRESS);
    // A mask of the other family is rejected as IPADDR_ERROR_INVALID_IP_ADDRESS and the entry is
    // dropped.
    if (rc != 0) {
        VX_LOG_RC_MSG('W', "CIPAddr::setIPAddress", rc, "invalid mask for interface %s address %s", entry.name.c_str(),
                      iface.address.getIPAddrStr());
        return rc;
    }

    // An interface with no link-layer entry keeps an empty hardwareAddress.
    auto hw = hardware.find(entry.name);
    if (hw != hardware.end()) iface.hardwareAddress = hw->second;
    // Physical means neither loopback nor point-to-point, listed by the store, and not an internal
    // coprocessor.
    iface.physical = (entry.flags & (vxplatform::NET_IF_LOOPBACK | vxplatform::NET_IF_POINTOPOINT)) == 0 &&
                     concrete.count(entry.name) != 0 && !iface.internalCoprocessor;
    return 0;
}

// Makes two passes over one snapshot of the address list: the first gathers hardware addresses of
// link-layer entries by name, the second builds an IFACE for each usable address, so a name's
// hardware address is ready whatever the order of its entries.
long CNetInterface::getInterfacesInternal(std::list<IFACE>& out, bool skipLoopback) const
{
    out.clear();
    auto source = vxplatform::CreateInterfaceSource();
    std::vector<vxplatform::InterfaceAddressEntry> entries;
    const int error = source->ListAddresses(entries);
    if (error != 0) {
        VX_LOG_RC_MSG('E', "getifaddrs", error, "errno=%s", errorText(error).c_str());
        // Any listing error is reported as NETINTERFACE_ERROR_UNEXPECTED with out empty.
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    const bool ipv6 = source->IPv6Available();

    std::map<std::string, std::string> hardware;
    for (const auto& entry : entries) {
        // Shorter link-layer addresses (tunnels) give no text rather than a read past their end.
        if (!entry.isLinkLayer || entry.linkAddress.size() < HARDWARE_ADDRESS_BYTES) continue;
        // Several link-layer entries for one name leave the last one's text.
        convertMacCharArrayToTstring(entry.linkAddress.data(), HARDWARE_ADDRESS_BYTES, hardware[entry.name]);
    }
    std::set<std::string> concrete;
    getConcreteInterfaces(concrete);

    bool useIfconfig = false;
    std::map<std::string, IFCONFIG_INFO> ifconfig;
    for (const auto& entry : entries) {
        // Only addressed, masked entries of an available family that are both up and running are
        // built, and loopback ones only when skipLoopback is false.
        if (entry.isLinkLayer || !entry.hasAddress || !entry.netmask.IsSet()) continue;
        if (entry.address.family == vxplatform::NetFamily::None) continue;
        if (entry.address.family == vxplatform::NetFamily::IPv6 && !ipv6) continue;
        if ((entry.flags & vxplatform::NET_IF_LOOPBACK) != 0 && skipLoopback) continue;
        const unsigned upRunning = vxplatform::NET_IF_UP | vxplatform::NET_IF_RUNNING;
        if ((entry.flags & upRunning) != upRunning) continue;
        IFACE iface;
        // buildIface has logged the cause; the entry is left out and the walk goes on.
        if (buildIface(*source, entry, hardware, concrete, useIfconfig, ifconfig, iface) != 0) continue;
        out.push_back(std::move(iface));
    }
    markDeviceTunnels(out);
    return 0;
}

// Without caching, each call walks the interfaces afresh. With caching, the cache is filled once,
// loopback included, so later calls with either skipLoopback value can filter it; it is kept until
// ClearCachedAdapterAddresses.
long CNetInterface::getInterfaces(std::list<IFACE>& out, bool skipLoopback)
{
    out.clear();
    if (!useCachedAdapterAddresses()) {
        const long rc = getInterfacesInternal(out, skipLoopback);
        if (rc != 0) VX_LOG_RC('E', "CNetInterface::getInterfacesInternal", rc);
        return rc;
    }
    // An empty cache is refilled on each call, so a walk that finds nothing, or fails, is retried
    // next time; a failure leaves out empty.
    if (m_cache.empty()) {
        const long rc = getInterfacesInternal(m_cache, false);
        if (rc != 0) {
            VX_LOG_RC('E', "CNetInterface::getInterfacesInternal", rc);
            return rc;
        }
    }
    for (const IFACE& iface : m_cache)
        if (!skipLoopback || !isLoopbackIf(iface)) out.push_back(iface);
    return 0;
}

void CNetInterface::ClearCachedAdapterAddresses()
{
    // Does nothing when caching is off, since the cache is then never filled.
    if (useCachedAdapterAddresses()) m_cache.clear();
}

// Turns each IFACE, one per address, into a record; a name longer than the record's buffer is cut
// at sizeof(record.name) - 1 characters.
long CNetInterface::EnumerateInterfaces(std::vector<CInterfaceInfo>& records, bool withDns, bool skipLoopback, bool)
{
    records.clear();
    std::list<IFACE> interfaces;
    long rc = getInterfaces(interfaces, skipLoopback);
    if (rc != 0) {
        VX_LOG_RC('E', "CNetInterface::getInterfaces", rc);
        return rc;
    }
    for (const IFACE& iface : interfaces) {
        CInterfaceInfo record;
        record.address = iface.address;
        std::strncpy(record.name, iface.name.c_str(), sizeof(record.name) - 1);
        record.hardwareAddress = iface.hardwareAddress;
        if (iface.address.isIPv6()) {
            in6_addr mask;
            std::memcpy(&mask, iface.mask.getAddressBytes(), 16);
            record.prefixLength = CIPAddr::ConvertIPv6MaskToPrefixLength(mask);
            record.ipv6Index = iface.index;
        } else {
            std::uint32_t mask = 0;
            std::memcpy(&mask, iface.mask.getAddressBytes(), 4);
            record.prefixLength = CIPAddr::ConvertIPv4MaskToPrefixLength(mask);
            record.ipv4Index = iface.index;
        }
        record.isPointToPoint = (iface.flags & vxplatform::NET_IF_POINTOPOINT) != 0;
        record.isPhysical = iface.physical;
        record.isInternalCoprocessor = iface.internalCoprocessor;
        record.isBridge = iface.bridge;
        record.isAWDL = iface.awdl;
        record.isUSBDirectLink = iface.usbDirectLink;
        record.isDeviceTunnel = iface.deviceTunnel;
        if (withDns) {
            // ADDR_FAMILY_ANY collects servers of both families; a failure is only logged, and the
            // record is still added.
            rc = getDnsConfiguration(iface.name, ADDR_FAMILY_ANY, record.dnsDomain, record.dnsServers);
            if (rc != 0) VX_LOG_RC_MSG('W', "CNetInterface::getDnsConfiguration", rc, "%s", iface.name.c_str());
        }
        records.push_back(std::move(record));
    }
    return 0;
}

long CNetInterface::GetAssociatedIPMask(const CIPAddr& address, CIPAddr& mask)
{
    std::vector<CInterfaceInfo> records;
    // No DNS and skipLoopback true, so a loopback address is never found.
    long rc = EnumerateInterfaces(records, false, true, true);
    if (rc != 0) {
        VX_LOG_RC('E', "CNetInterface::EnumerateInterfaces", rc);
        return rc;
    }
    for (const auto& record : records) {
        if (!(record.address == address)) continue;
        if (address.isIPv6()) {
            const in6_addr bytes = CIPAddr::ConvertPrefixLengthToIPv6Mask(record.prefixLength);
            rc = mask.setIPAddress(&bytes, 16);
        } else {
            const std::uint32_t bytes = CIPAddr::ConvertPrefixLengthToIPv4Mask(record.prefixLength);
            rc = mask.setIPAddress(&bytes, 4);
        }
        if (rc != 0) VX_LOG_RC('E', "CIPAddr::setIPAddress", rc);
        return rc;
    }
    return NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND;
}

// The same enumeration as GetAssociatedIPMask; the first matching record's name wins.
long CNetInterface::GetAssociatedInterfaceName(const CIPAddr& address, std::string& name)
{
    std::vector<CInterfaceInfo> records;
    const long rc = EnumerateInterfaces(records, false, true, true);
    if (rc != 0) {
        VX_LOG_RC('E', "CNetInterface::EnumerateInterfaces", rc);
        return rc;
    }
    for (const auto& record : records) {
        if (record.address == address) {
            name = record.name;
            return 0;
        }
    }
    return NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND;
}

long CNetInterface::GetAssociatedInterfaceName(unsigned long index, std::string& name) const
{
    name.clear();
    auto source = vxplatform::CreateInterfaceSource();
    // An index past 32 bits, such as 0x100000000, is refused as ENXIO without a lookup; both cases
    // become NETINTERFACE_ERROR_UNEXPECTED.
    const int error = index > 0xFFFFFFFFul ? ENXIO : source->NameOf(static_cast<unsigned>(index), name);
    if (error != 0) {
        VX_LOG_RC('E', "::if_indextoname", error);
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    return 0;
}

long CNetInterface::enumeratePPPInterfaces(std::vector<PPP_INTERFACE_INFO>& links)
{
    links.clear();
    std::list<IFACE> interfaces;
    const long rc = getInterfaces(interfaces, true);
    if (rc != 0) {
        VX_LOG_RC('E', "CNetInterface::getInterfaces", rc);
        return rc;
    }
    for (const IFACE& iface : interfaces) {
        // Loopback entries are already skipped; a point-to-point link counts only with a nonzero
        // destination.
        if ((iface.flags & vxplatform::NET_IF_POINTOPOINT) == 0 || iface.pppDestination.isZero()) continue;
        links.push_back({iface.address, iface.pppDestination});
    }
    return 0;
}

long CNetInterface::EnableInterface(unsigned long index) const
{
    return enableInterface(index, true);
}

long CNetInterface::DisableInterface(unsigned long index) const
{
    return enableInterface(index, false);
}

// Looks up the name by index, reads the flags, then clears the up bit and sets it again when up is
// true; only the low 16 bits are written back.
long CNetInterface::enableInterface(unsigned long index, bool up) const
{
    std::string name;
    long rc = GetAssociatedInterfaceName(index, name);
    if (rc != 0) {
        VX_LOG_RC('E', "CNetInterface::GetAssociatedInterfaceName", rc);
        return rc;
    }
    auto source = vxplatform::CreateInterfaceSource();
    unsigned flags = 0;
    int error = source->GetFlags(name, flags);
    if (error != 0) {
        VX_LOG_RC('E', "ioctl SIOCGIFFLAGS", error);
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    flags = (flags & 0xFFFF & ~vxplatform::NET_IF_UP) | (up ? vxplatform::NET_IF_UP : 0);
    error = source->SetFlags(name, flags);
    if (error != 0) {
        VX_LOG_RC_MSG('E', "ioctl SIOCSIFFLAGS", error, "ioctl SIOCSIFFLAGS for interface %s failed: %s", name.c_str(),
                      errorText(error).c_str());
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    return 0;
}

// Searches setup keys first, then state keys, each by the pattern prefix.*suffix; the first key
// whose value names this interface gives the identifier, the text between prefix and suffix. No
// match, or a key list that cannot be read, still returns 0 with serviceId empty, so callers test
// it.
long CNetInterface::createMacOsXServiceIdCopy(const std::string& name, std::string& serviceId) const
{
    if (name.empty()) {
        VX_LOG_RC('E', "createMacOsXServiceIdCopy", NETINTERFACE_ERROR_BAD_PARAMETER);
        return NETINTERFACE_ERROR_BAD_PARAMETER;
    }
    serviceId.clear();
    auto store = openStore();
    if (!store) return NETINTERFACE_ERROR_NULL_POINTER;
    struct Search
    {
        const char* prefix;
        const char* suffix;
        const char* property;
    };
    const Search searches[] = {
        {vxplatform::DS_SETUP_SERVICE_PREFIX, SETUP_INTERFACE_SUFFIX, vxplatform::DS_PROP_DEVICE_NAME},
        {vxplatform::DS_STATE_SERVICE_PREFIX, STATE_IPV4_SUFFIX, vxplatform::DS_PROP_INTERFACE_NAME},
    };
    for (const Search& search : searches) {
        const std::string prefix = search.prefix;
        const std::string suffix = search.suffix;
        std::vector<std::string> keys;
        // Both parts are escaped so that their characters match literally around the wildcard.
        if (!store->CopyKeyList(vxplatform::EscapeStorePattern(prefix) + ".*" + vxplatform::EscapeStorePattern(suffix),
                                keys))
            continue;
        for (const std::string& key : keys) {
            vxplatform::StoreDict value;
            std::string device;
            if (!store->CopyValue(key, value) || !value.ReadText(search.property, device) || device != name) continue;
            // A key shorter than prefix and suffix together is skipped, so the length below cannot
            // wrap.
            if (key.size() < prefix.size() + suffix.size()) continue;
            serviceId = key.substr(prefix.size(), key.size() - prefix.size() - suffix.size());
            return 0;
        }
    }
    return 0;
}

long CNetInterface::createMacOsXDnsKeyCopy(const std::string& name, std::vector<std::string>& keys) const
{
    if (name.empty()) {
        VX_LOG_RC('E', "createMacOsXDnsKeyCopy", NETINTERFACE_ERROR_BAD_PARAMETER);
        return NETINTERFACE_ERROR_BAD_PARAMETER;
    }
    keys.clear();
    // The name "Global" maps straight to the global DNS key without a store lookup.
    if (name == "Global") {
        keys.push_back(vxplatform::DS_KEY_GLOBAL_DNS);
        return 0;
    }
    std::string serviceId;
    long rc = createMacOsXServiceIdCopy(name, serviceId);
    if (rc != 0) {
        VX_LOG_RC('E', "if_create_macosx_service_id_copy", rc);
        return rc;
    }
    // An interface with no service has no DNS keys; keys stays empty and 0 is returned.
    if (serviceId.empty()) return 0;
    auto store = openStore();
    if (!store) return NETINTERFACE_ERROR_NULL_POINTER;
    // The identifier is escaped: on this platform it is an interface name, which may hold a '.'.
    const std::string pattern = ".*:/Network/Service/" + vxplatform::EscapeStorePattern(serviceId) + "/DNS";
    if (!store->CopyKeyList(pattern, keys)) {
        VX_LOG_RC('E', "SCDynamicStoreCopyKeyList", NETINTERFACE_ERROR_UNEXPECTED);
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    return 0;
}

// Collects over every DNS key of the interface: a domain found later replaces an earlier one, and
// servers accumulate. A server text that cannot convert or parse ends the call with its code, and
// the servers already gathered remain in servers.
long CNetInterface::getDnsConfiguration(const std::string& name, ADDR_FAMILY family, std::string& domain,
                                        std::vector<CIPAddr>& servers) const
{
    domain.clear();
    servers.clear();
    std::vector<std::string> keys;
    long rc = createMacOsXDnsKeyCopy(name, keys);
    if (rc != 0) {
        VX_LOG_RC('E', "if_create_macosx_dns_key_copy", rc);
        return rc;
    }
    if (keys.empty()) return 0;
    auto store = openStore();
    if (!store) return NETINTERFACE_ERROR_NULL_POINTER;
    for (const std::string& key : keys) {
        vxplatform::StoreDict value;
        if (!store->CopyValue(key, value)) {
            VX_LOG_RC('E', "SCDynamicStoreCopyValue", NETINTERFACE_ERROR_NULL_POINTER);
            return NETINTERFACE_ERROR_NULL_POINTER;
        }
        std::string text;
        if (value.ReadText(vxplatform::DS_PROP_DNS_DOMAIN_NAME, text)) {
            if (convertsToAscii(text, DOMAIN_BUFFER))
                domain = text;
            else
                VX_LOG_RC('E', "CFStringGetCString", NETINTERFACE_ERROR_UNKNOWN);
        }
        std::vector<std::string> list;
        if (!value.ReadTextList(vxplatform::DS_PROP_DNS_SERVER_ADDRESSES, list)) continue;
        // At ten or more entries the warning is logged and the list is cut to ten; the limit is
        // per key, so several keys can give more in all.
        if (list.size() >= MAX_DNS_SERVERS) {
            VX_LOG_WARNING("Maximum number of DNS servers exceeded");
            list.resize(MAX_DNS_SERVERS);
        }
        for (const std::string& serverText : list) {
            if (!convertsToAscii(serverText, ADDRESS_BUFFER)) {
                VX_LOG_RC('E', "CFStringGetCString", NETINTERFACE_ERROR_UNKNOWN);
                return NETINTERFACE_ERROR_UNKNOWN;
            }
            // The constructor reports its parse result through rc.
            const CIPAddr server(rc, serverText.c_str());
            if (rc != 0) {
                VX_LOG_RC_MSG('E', "CIPAddr", rc, "Invalid DNS Server: %s", LogSafeText::Escape(serverText).c_str());
                return rc;
            }
            // ADDR_FAMILY_ANY keeps every server; IPv4 and IPv6 keep only their own family.
            if (family == ADDR_FAMILY_ANY || (family == ADDR_FAMILY_IPV4 && !server.isIPv6()) ||
                (family == ADDR_FAMILY_IPV6 && server.isIPv6()))
                servers.push_back(server);
        }
    }
    return 0;
}

long CNetInterface::GetGatewayAddress(const CIPAddr& address, CIPAddr& gateway)
{
    gateway.clearIPAddress();
    // A link-local address yields 0 with gateway cleared, without touching the store.
    if (address.IsLinkLocalAddress()) return 0;
    return getMacOsXGatewayAddress(address, gateway);
}

// Goes from address to interface name to service identifier, then reads Router from that service's
// IPv4 or IPv6 state; a missing Router gives 0 with gateway as the caller left it, which
// GetGatewayAddress has cleared.
long CNetInterface::getMacOsXGatewayAddress(const CIPAddr& address, CIPAddr& gateway)
{
    std::string serviceId;
    long rc = GetServiceIdForInterface(address, serviceId);
    if (rc != 0) return rc;  // logged there
    auto store = openStore();
    if (!store) return NETINTERFACE_ERROR_NULL_POINTER;
    const std::string key =
        vxplatform::DS_STATE_SERVICE_PREFIX + serviceId + (address.isIPv6() ? "/IPv6" : STATE_IPV4_SUFFIX);
    vxplatform::StoreDict value;
    if (!store->CopyValue(key, value)) {
        VX_LOG_ERROR("SCDynamicStoreCopyValue failed");
        return NETINTERFACE_ERROR_NULL_POINTER;
    }
    std::string router;
    if (!value.ReadText(vxplatform::DS_PROP_ROUTER, router)) return 0;
    if (!convertsToAscii(router, ADDRESS_BUFFER)) {
        VX_LOG_ERROR("Unable to convert default gateway to C string");
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    rc = gateway.setIPAddress(router.c_str());
    if (rc != 0) VX_LOG_RC('E', "CIPAddr::setIPAddress", rc);
    return rc;
}

// Reads Router from the global state of the family; unlike the per-service path, a missing Router
// gives NETINTERFACE_ERROR_GATEWAY_NOT_FOUND.
long CNetInterface::GetPrimaryGatewayAddress(ADDR_FAMILY family, CIPAddr& gateway) const
{
    gateway.clearIPAddress();
    // Only IPv4 and IPv6 are accepted; ADDR_FAMILY_ANY is a bad parameter.
    if (family != ADDR_FAMILY_IPV4 && family != ADDR_FAMILY_IPV6) return NETINTERFACE_ERROR_BAD_PARAMETER;
    auto store = openStore();
    if (!store) return NETINTERFACE_ERROR_UNEXPECTED;
    const char version = family == ADDR_FAMILY_IPV4 ? '4' : '6';
    vxplatform::StoreDict value;
    if (!readGlobal(*store, family, value)) {
        // The store keeps no error of its own to report; 0 stands for "no value".
        VX_LOG_WARNING("Unable to get global IPv%c information from system configuration [error %d].", version, 0);
        return NETINTERFACE_ERROR_GLOBAL_IP_CONFIG_NOT_FOUND;
    }
    std::string router;
    if (!value.ReadText(vxplatform::DS_PROP_ROUTER, router)) return NETINTERFACE_ERROR_GATEWAY_NOT_FOUND;
    if (!convertsToAscii(router, ADDRESS_BUFFER)) {
        VX_LOG_ERROR("Unable to convert primary gateway to C string");
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    const long rc = gateway.setIPAddress(router.c_str());
    if (rc != 0) VX_LOG_RC('E', "CIPAddr::setIPAddress", rc);
    return rc;
}

// Reads the primary interface name from the global state and maps it to its index; an index of 0
// means the name is unknown and gives NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND.
long CNetInterface::GetPrimaryInterfaceIndex(ADDR_FAMILY family, unsigned int& index)
{
    index = 0;
    if (family != ADDR_FAMILY_IPV4 && family != ADDR_FAMILY_IPV6) return NETINTERFACE_ERROR_BAD_PARAMETER;
    auto store = openStore();
    if (!store) return NETINTERFACE_ERROR_UNEXPECTED;
    const char version = family == ADDR_FAMILY_IPV4 ? '4' : '6';
    vxplatform::StoreDict value;
    if (!readGlobal(*store, family, value)) return NETINTERFACE_ERROR_GLOBAL_IP_CONFIG_NOT_FOUND;
    std::string name;
    if (!value.ReadText(vxplatform::DS_PROP_PRIMARY_INTERFACE, name)) {
        VX_LOG_ERROR("Could not find the IPv%c primary interface", version);
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    if (!convertsToAscii(name, NAME_BUFFER)) {
        VX_LOG_ERROR("Unable to convert primary interface to C string");
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    index = vxplatform::CreateInterfaceSource()->IndexOf(name);
    return index == 0 ? NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND : 0;
}

// Chains address to interface name to service identifier; an empty identifier from the search
// becomes NETINTERFACE_ERROR_SERVICE_ID_NOT_FOUND.
long CNetInterface::GetServiceIdForInterface(const CIPAddr& address, std::string& serviceId)
{
    serviceId.clear();
    std::string name;
    long rc = GetAssociatedInterfaceName(address, name);
    if (rc != 0) {
        VX_LOG_RC('E', "CNetInterface::GetAssociatedInterfaceName", rc);
        return rc;
    }
    rc = createMacOsXServiceIdCopy(name, serviceId);
    if (rc != 0) {
        VX_LOG_RC('E', "CNetInterface::createMacOsXServiceIdCopy", rc);
        return rc;
    }
    return serviceId.empty() ? NETINTERFACE_ERROR_SERVICE_ID_NOT_FOUND : 0;
}

long CNetInterface::GetPrimaryServiceID(ADDR_FAMILY family, std::string& serviceId)
{
    serviceId.clear();
    auto store = openStore();
    if (!store) return NETINTERFACE_ERROR_UNEXPECTED;
    // Any family other than IPv4, ADDR_FAMILY_ANY included, reads the IPv6 global state.
    const bool ipv4 = family == ADDR_FAMILY_IPV4;
    const char* text = ipv4 ? "IPv4" : "IPv6";
    vxplatform::StoreDict value;
    if (!readGlobal(*store, ipv4 ? ADDR_FAMILY_IPV4 : ADDR_FAMILY_IPV6, value)) {
        VX_LOG_ERROR("Unable to get global %s information", text);
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    std::string service;
    if (!value.ReadText(vxplatform::DS_PROP_PRIMARY_SERVICE, service) || service.empty()) {
        VX_LOG_ERROR("Failed to get the primary service ID for %s", text);
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    serviceId = service;
    return 0;
}

bool CNetInterface::IsBackToMyMacEnabled()
{
    auto store = openStore();
    if (!store) return false;
    vxplatform::StoreDict value;
    // Enabled when the key exists with a non-empty dictionary; a store that will not open counts
    // as disabled.
    return store->CopyValue(BACK_TO_MY_MAC_KEY, value) && !value.Empty();
}

// Asks the route table first; when that fails, the failure is only logged, and the MTU of the
// interface itself, read through socketFd, becomes the answer.
long CNetInterface::GetPathMTU(const CIPAddr& local, const CIPAddr& destination, int socketFd, unsigned int& mtu)
{
    mtu = 0;
    std::string name;
    // local must be an address of a non-loopback interface, or the call ends here.
    long rc = GetAssociatedInterfaceName(local, name);
    if (rc != 0) {
        VX_LOG_RC('E', "CNetInterface::GetAssociatedInterfaceName", rc);
        return rc;
    }
    rc = getPathMtuFromRouteTable(name, destination, mtu);
    if (rc == 0) return 0;
    std::string localText = const_cast<CIPAddr&>(local).getIPAddrStr();
    std::string destinationText = const_cast<CIPAddr&>(destination).getIPAddrStr();
    VX_LOG_RC_MSG('W', "CNetInterface::getPathMtuFromRouteTable", rc, "Failed to get path MTU from route table [%s -> %s]",
                  localText.c_str(), destinationText.c_str());
    unsigned interfaceMtu = 0;
    const int error = vxplatform::CreateInterfaceSource()->GetMtu(socketFd, name, interfaceMtu);
    if (error != 0) {
        VX_LOG_RC_MSG('E', "ioctl (SIOCGIFMTU)", error, "%s", errorText(error).c_str());
        return NETINTERFACE_ERROR_GETADAPTERINFO_FAILED;
    }
    mtu = interfaceMtu;
    return 0;
}

long CNetInterface::getPathMtuFromRouteTable(const std::string& name, const CIPAddr& destination, unsigned int& mtu)
{
    mtu = 0;
    std::vector<vxplatform::RouteRecord> routes;
    const int error = vxplatform::CreateRouteSource()->RoutesTowards(toRaw(destination), routes);
    // ENOENT is not treated as an error here; it leads to the empty-list check below, which
    // reports NETINTERFACE_ERROR_UNEXPECTED.
    if (error != 0 && error != ENOENT) {
        VX_LOG_RC_MSG('E', "RTM_GETROUTE", error, "%s", errorText(error).c_str());
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    if (routes.empty()) {
        VX_LOG_ERROR("No routes found");
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    auto source = vxplatform::CreateInterfaceSource();
    const vxplatform::NetFamily family = destination.isIPv6() ? vxplatform::NetFamily::IPv6 : vxplatform::NetFamily::IPv4;
    for (const auto& route : routes) {
        // Only cloned routes of the destination's family are considered; the first whose
        // destination equals destination and whose interface name matches gives mtu.
        if (!route.cloned || route.destination.family != family) continue;
        CIPAddr routeDestination;
        const long rc = toAddress(route.destination, routeDestination);
        if (rc != 0) {
            // A route destination that cannot be converted is logged and skipped, not fatal.
            VX_LOG_RC('W', "CNetInterface::getDestAddrFromRouteMsg", rc);
            continue;
        }
        if (!(routeDestination == destination)) continue;
        std::string routeInterface;
        if (source->NameOf(route.interfaceIndex, routeInterface) == 0 && routeInterface == name) {
            mtu = route.mtu;
            return 0;
        }
    }
    return NETINTERFACE_ERROR_MATCHING_ROUTE_NOT_FOUND;
}
