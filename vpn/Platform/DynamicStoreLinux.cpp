// The Linux backend of the dynamic store: the keys and values of a BSD dynamic store,
// synthesised from the running system when the store is opened. Part of vpn/Platform.

// What Linux offers and how it maps (the service identifier is the interface name):
// - "Setup:/Network/Service/<if>/Interface" {DeviceName} for every non-loopback interface;
// - "State:/Network/Service/<if>/IPv4" and ".../IPv6" {InterfaceName, Router} for each family
//   the interface has an address of; Router is the gateway of its best default route;
// - "State:/Network/Service/<if>/DNS" {DomainName, ServerAddresses} for every interface that is
//   up: Linux without a per-link resolver has one configuration (resolv.conf) for all links;
// - "State:/Network/Global/IPv4" and ".../IPv6" {PrimaryInterface, PrimaryService, Router}
//   from the default route with the lowest metric, and "State:/Network/Global/DNS";
// - proxies from https_proxy (or HTTPS_PROXY) and no_proxy (or NO_PROXY);
// - concrete interfaces: those /sys/class/net lists with an Ethernet or wireless link type.
#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "IDynamicStore.h"
#include "IInterfaceSource.h"
#include "IRouteSource.h"
#include "NetworkFixture.h"
#include "PlatformSettings.h"

namespace vxplatform {
namespace {

// resolv.conf is a few lines; reading stops at these bounds, so a wrong path (a large file, a
// device that never ends) can neither hold nor fill the process.
constexpr std::size_t MAX_RESOLV_BYTES = 64 * 1024;
constexpr std::size_t MAX_RESOLV_LINES = 1024;
constexpr std::size_t MAX_LINE_BYTES = 4096;

struct ResolverConfig
{
    std::string domain;
    std::vector<std::string> servers;
};

std::string trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

ResolverConfig readResolverConfig(const std::string& path)
{
    ResolverConfig config;
    std::string text(MAX_RESOLV_BYTES + 1, '\0');
    {
        std::ifstream file(path, std::ios::binary);
        file.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<std::size_t>(file.gcount()));
    }
    if (text.size() > MAX_RESOLV_BYTES) {
        // The bound cut the last line: drop it, so a cut address is never taken for a whole one.
        const auto lastBreak = text.rfind('\n', MAX_RESOLV_BYTES - 1);
        text.resize(lastBreak == std::string::npos ? 0 : lastBreak + 1);
    }
    std::istringstream file(text);
    std::string line;
    std::string firstSearch;
    for (std::size_t count = 0; count < MAX_RESOLV_LINES && std::getline(file, line); ++count) {
        if (line.size() > MAX_LINE_BYTES) continue;
        std::istringstream words(line);
        std::string keyword;
        std::string value;
        words >> keyword >> value;
        if (keyword.empty() || keyword[0] == '#' || keyword[0] == ';' || value.empty()) continue;
        if (keyword == "nameserver") {
            // A zone suffix (fe80::1%eth0) names a Linux link; the store carries bare addresses.
            const auto zone = value.find('%');
            if (zone != std::string::npos) value.erase(zone);
            NetAddress address;
            if (ParseNetAddress(value, address)) config.servers.push_back(value);
        } else if (keyword == "domain") {
            config.domain = value;
        } else if (keyword == "search" && firstSearch.empty()) {
            firstSearch = value;
        }
    }
    if (config.domain.empty()) config.domain = firstSearch;
    return config;
}

std::string environment(const char* lower, const char* upper)
{
    const char* value = std::getenv(lower);
    if (value == nullptr || *value == '\0') value = std::getenv(upper);
    return value != nullptr ? value : "";
}

// Reads [scheme://][user[:password]@]host[:port][/path] from a proxy variable. The user part is
// dropped here: credentials in the environment never enter the store, so they cannot reach a
// proxy string or a log line. False when no host or a bad port is given.
bool parseProxyVariable(const std::string& text, std::string& host, long long& port)
{
    std::string rest = trim(text);
    long long defaultPort = 1080;  // libcurl's default proxy port
    const auto scheme = rest.find("://");
    if (scheme != std::string::npos) {
        if (rest.compare(0, scheme, "https") == 0) defaultPort = 443;
        rest.erase(0, scheme + 3);
    }
    rest = rest.substr(0, rest.find('/'));
    const auto at = rest.rfind('@');
    if (at != std::string::npos) rest.erase(0, at + 1);
    std::string portText;
    if (!rest.empty() && rest[0] == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos) return false;
        host = rest.substr(1, close - 1);
        const std::string after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return false;
            portText = after.substr(1);
        }
    } else {
        const auto colon = rest.find(':');
        host = rest.substr(0, colon);
        if (colon != std::string::npos) portText = rest.substr(colon + 1);
    }
    if (host.empty()) return false;
    port = defaultPort;
    if (!portText.empty()) {
        if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos) return false;
        port = std::stoll(portText);
        if (port > 65535) return false;
    }
    return true;
}

// no_proxy entries become exception patterns: ".example.com" and "example.com" cover the domain
// and its hosts, as the tools that read no_proxy treat them.
std::vector<std::string> exceptionsFromNoProxy(const std::string& text)
{
    std::vector<std::string> exceptions;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        const std::string entry = trim(text.substr(start, end - start));
        start = end + 1;
        if (entry.empty()) continue;
        NetAddress literal;
        const std::string bare = entry[0] == '[' ? entry.substr(1, entry.find(']') - 1) : entry;
        if (entry[0] == '.') {
            exceptions.push_back("*" + entry);
        } else if (entry.find('*') == std::string::npos && !ParseNetAddress(bare, literal) &&
                   entry.find('/') == std::string::npos) {
            exceptions.push_back(entry);
            exceptions.push_back("*." + entry);
        } else {
            exceptions.push_back(entry);
        }
    }
    return exceptions;
}

void addProxies(NetworkFixture& snapshot)
{
    snapshot.hasProxies = true;
    std::string host;
    long long port = 0;
    if (!parseProxyVariable(environment("https_proxy", "HTTPS_PROXY"), host, port)) {
        snapshot.proxies.Set(DS_PROXY_HTTPS_ENABLE, 0LL);
        return;
    }
    snapshot.proxies.Set(DS_PROXY_HTTPS_ENABLE, 1LL);
    snapshot.proxies.Set(DS_PROXY_HTTPS_PROXY, host);
    snapshot.proxies.Set(DS_PROXY_HTTPS_PORT, port);
    const auto exceptions = exceptionsFromNoProxy(environment("no_proxy", "NO_PROXY"));
    if (!exceptions.empty()) snapshot.proxies.Set(DS_PROXY_EXCEPTIONS_LIST, exceptions);
}

void addConcreteInterfaces(NetworkFixture& snapshot)
{
    DIR* dir = ::opendir("/sys/class/net");
    if (dir == nullptr) return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.') continue;
        std::ifstream typeFile("/sys/class/net/" + name + "/type");
        int type = 0;
        // ARPHRD_ETHER (1) and the IEEE 802.11 types (801 to 803) are hardware-like links.
        if (typeFile >> type && (type == 1 || (type >= 801 && type <= 803))) names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    snapshot.interfaces = names;
}

struct LinkFacts
{
    unsigned index = 0;
    unsigned flags = 0;
    bool hasIPv4 = false;
    bool hasIPv6 = false;
};

const RouteRecord* bestDefault(const std::vector<RouteRecord>& routes, NetFamily family, unsigned index)
{
    const RouteRecord* best = nullptr;
    for (const auto& route : routes) {
        if (route.gateway.family != family || route.interfaceIndex == 0) continue;
        if (index != 0 && route.interfaceIndex != index) continue;
        if (best == nullptr || route.metric < best->metric) best = &route;
    }
    return best;
}

void addStoreKeys(NetworkFixture& snapshot)
{
    auto interfaces = CreateInterfaceSource();
    std::vector<InterfaceAddressEntry> entries;
    std::map<std::string, LinkFacts> links;
    if (interfaces->ListAddresses(entries) == 0) {
        for (const auto& entry : entries) {
            LinkFacts& facts = links[entry.name];
            facts.flags = entry.flags;
            facts.index = interfaces->IndexOf(entry.name);
            facts.hasIPv4 = facts.hasIPv4 || entry.address.family == NetFamily::IPv4;
            facts.hasIPv6 = facts.hasIPv6 || entry.address.family == NetFamily::IPv6;
        }
    }
    std::vector<std::pair<std::string, LinkFacts>> ordered(links.begin(), links.end());
    std::sort(ordered.begin(), ordered.end(),
              [](const auto& a, const auto& b) { return a.second.index < b.second.index; });

    std::vector<RouteRecord> defaults;
    (void)CreateRouteSource()->DefaultRoutes(defaults);
    const ResolverConfig resolver = readResolverConfig(GetSetting(SETTING_RESOLV_CONF, DEFAULT_RESOLV_CONF));

    StoreDict dns;
    if (!resolver.domain.empty()) dns.Set(DS_PROP_DNS_DOMAIN_NAME, resolver.domain);
    if (!resolver.servers.empty()) dns.Set(DS_PROP_DNS_SERVER_ADDRESSES, resolver.servers);

    for (const auto& [name, facts] : ordered) {
        if ((facts.flags & NET_IF_LOOPBACK) != 0) continue;
        StoreDict setup;
        setup.Set(DS_PROP_DEVICE_NAME, name);
        snapshot.store.emplace_back(DS_SETUP_SERVICE_PREFIX + name + "/Interface", setup);
        const std::pair<bool, NetFamily> families[] = {{facts.hasIPv4, NetFamily::IPv4},
                                                       {facts.hasIPv6, NetFamily::IPv6}};
        for (const auto& [present, family] : families) {
            if (!present) continue;
            StoreDict state;
            state.Set(DS_PROP_INTERFACE_NAME, name);
            if (const RouteRecord* route = bestDefault(defaults, family, facts.index))
                state.Set(DS_PROP_ROUTER, FormatNetAddress(route->gateway));
            snapshot.store.emplace_back(DS_STATE_SERVICE_PREFIX + name +
                                            (family == NetFamily::IPv4 ? "/IPv4" : "/IPv6"),
                                        state);
        }
        if ((facts.flags & NET_IF_UP) != 0 && !dns.Empty())
            snapshot.store.emplace_back(DS_STATE_SERVICE_PREFIX + name + "/DNS", dns);
    }

    const std::pair<const char*, NetFamily> globals[] = {{DS_KEY_GLOBAL_IPV4, NetFamily::IPv4},
                                                         {DS_KEY_GLOBAL_IPV6, NetFamily::IPv6}};
    for (const auto& [key, family] : globals) {
        const RouteRecord* route = bestDefault(defaults, family, 0);
        if (route == nullptr) continue;
        std::string name;
        if (interfaces->NameOf(route->interfaceIndex, name) != 0) continue;
        StoreDict global;
        global.Set(DS_PROP_PRIMARY_INTERFACE, name);
        global.Set(DS_PROP_PRIMARY_SERVICE, name);
        global.Set(DS_PROP_ROUTER, FormatNetAddress(route->gateway));
        snapshot.store.emplace_back(key, global);
    }
    if (!dns.Empty()) snapshot.store.emplace_back(DS_KEY_GLOBAL_DNS, dns);
}

}  // namespace

std::unique_ptr<IDynamicStore> CreateLinuxDynamicStore()
{
    auto snapshot = std::make_shared<NetworkFixture>();
    addStoreKeys(*snapshot);
    addProxies(*snapshot);
    addConcreteInterfaces(*snapshot);
    return CreateFixtureDynamicStore(snapshot);
}

}  // namespace vxplatform
