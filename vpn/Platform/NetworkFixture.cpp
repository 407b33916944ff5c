// NetworkFixture: reading a host description from a JSON file for the fixture backends.
// Part of vpn/Platform.
#include "NetworkFixture.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "PlatformSettings.h"

namespace vxplatform {
namespace {

using boost::property_tree::ptree;

// Fixture files are small; a bigger one is a mistake, not a host.
constexpr std::size_t MAX_FIXTURE_BYTES = 1 << 20;

// In a Boost property tree, a JSON array is a node whose children all have empty keys. An empty
// node, whether a scalar, [] or {}, is not a list.
bool isList(const ptree& node)
{
    if (node.empty()) return false;
    for (const auto& child : node)
        if (!child.first.empty()) return false;
    return true;
}

// A missing key returns true and leaves out unchanged. The text must be entirely decimal digits
// that strtoul consumes, so "12x" or "" fails, as does any value above 32 bits.
bool readUnsigned(const ptree& node, const char* key, unsigned& out)
{
    auto child = node.get_child_optional(key);
    if (!child) return true;
    const std::string text = child->data();
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value > 0xFFFFFFFFul) return false;
    out = static_cast<unsigned>(value);
    return true;
}

// A decimal or "0x" hexadecimal number; a missing key leaves out unchanged.
template <class T>
bool readNumber(const ptree& node, const char* key, T& out)
{
    auto child = node.get_child_optional(key);
    if (!child) return true;
    const std::string text = child->data();
    char* end = nullptr;
    errno = 0;
    // Base 0 also reads a leading 0 as octal, so "010" is 8.
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    // T(~T(0)) is the largest value an unsigned T holds; for an 8-bit T it is 255, so "256" is
    // refused.
    if (text.empty() || *end != '\0' || errno != 0 || value > static_cast<unsigned long long>(T(~T(0)))) return false;
    out = static_cast<T>(value);
    return true;
}

// A missing or empty address is accepted and leaves out unset; any other text must parse as IPv4
// or IPv6.
bool readAddress(const ptree& node, const char* key, NetAddress& out)
{
    const std::string text = node.get<std::string>(key, "");
    return text.empty() || ParseNetAddress(text, out);
}

// Each property becomes either a list of texts or a single text. Any nested object makes the whole
// fixture fail.
bool readDict(const ptree& node, StoreDict& dict, std::string& error)
{
    for (const auto& [key, value] : node) {
        if (key.empty()) {
            error = "a dictionary must be a JSON object";
            return false;
        }
        if (isList(value)) {
            std::vector<std::string> texts;
            for (const auto& item : value) texts.push_back(item.second.data());
            dict.Set(key, texts);
        } else if (!value.empty()) {
            error = "property " + key + " holds an object";
            return false;
        } else {
            dict.Set(key, value.data());
        }
    }
    return true;
}

// Each word adds its bit, so ["up","running"] gives 0x41. Any unknown word fails the whole
// fixture.
bool readFlags(const ptree& node, unsigned& flags, std::string& error)
{
    flags = 0;
    auto list = node.get_child_optional("flags");
    if (!list) return true;
    for (const auto& item : *list) {
        const std::string& word = item.second.data();
        if (word == "up")
            flags |= NET_IF_UP;
        else if (word == "running")
            flags |= NET_IF_RUNNING;
        else if (word == "loopback")
            flags |= NET_IF_LOOPBACK;
        else if (word == "pointopoint")
            flags |= NET_IF_POINTOPOINT;
        else {
            error = "unknown interface flag " + word;
            return false;
        }
    }
    return true;
}

// Reads pairs of hexadecimal digits separated by colons, so "aa:bb:0c" gives {0xaa, 0xbb, 0x0c}.
// An empty text gives an empty address and is accepted; a lone digit such as "a:b" fails.
bool readHardwareAddress(const std::string& text, std::vector<std::uint8_t>& out)
{
    out.clear();
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (pos + 2 > text.size()) return false;
        char* end = nullptr;
        const std::string pair = text.substr(pos, 2);
        const unsigned long byte = std::strtoul(pair.c_str(), &end, 16);
        if (*end != '\0') return false;
        out.push_back(static_cast<std::uint8_t>(byte));
        pos += 2;
        if (pos < text.size() && text[pos] != ':') return false;
        if (pos < text.size()) ++pos;
    }
    return true;
}

bool readIfaddr(const ptree& node, NetworkFixture& fixture, std::string& error)
{
    InterfaceAddressEntry entry;
    entry.name = node.get<std::string>("name", "");
    if (entry.name.empty()) {
        error = "an ifaddrs entry has no name";
        return false;
    }
    if (!readFlags(node, entry.flags, error)) return false;
    unsigned index = 0;
    unsigned mtu = 0;
    if (!readUnsigned(node, "index", index) || !readUnsigned(node, "mtu", mtu)) {
        error = "bad index or mtu for " + entry.name;
        return false;
    }
    // Zero counts as absent. emplace keeps the first index or MTU given for a name, so a later
    // entry for the same interface does not replace it.
    if (index != 0) fixture.indexes.emplace(entry.name, index);
    if (mtu != 0) fixture.mtus.emplace(entry.name, mtu);

    const std::string family = node.get<std::string>("family", "none");
    if (family == "link") {
        entry.isLinkLayer = true;
        if (!readHardwareAddress(node.get<std::string>("hwaddr", ""), entry.linkAddress)) {
            error = "bad hwaddr for " + entry.name;
            return false;
        }
    } else if (family == "inet" || family == "inet6") {
        if (!readAddress(node, "address", entry.address) || !readAddress(node, "netmask", entry.netmask) ||
            !readAddress(node, "destination", entry.destination)) {
            error = "bad address for " + entry.name;
            return false;
        }
        // An inet entry without an address is recorded, but as having none. "other" marks an
        // address that the fixture gives no values for.
        entry.hasAddress = entry.address.IsSet();
    } else if (family == "other") {
        entry.hasAddress = true;
    } else if (family != "none") {
        error = "unknown family " + family;
        return false;
    }
    fixture.ifaddrs.push_back(std::move(entry));
    return true;
}

// Fields that are missing keep RouteRecord's own defaults. cloned is set only by the exact text
// "true".
bool readRoute(const ptree& node, NetworkFixture& fixture, std::string& error)
{
    RouteRecord route;
    if (!readAddress(node, "destination", route.destination) || !readAddress(node, "gateway", route.gateway) ||
        !readUnsigned(node, "prefix", route.prefixLength) || !readUnsigned(node, "index", route.interfaceIndex) ||
        !readUnsigned(node, "mtu", route.mtu) || !readUnsigned(node, "metric", route.metric)) {
        error = "bad route entry";
        return false;
    }
    route.cloned = node.get<std::string>("cloned", "false") == "true";
    fixture.routes.push_back(route);
    return true;
}

bool readFixture(const ptree& root, NetworkFixture& fixture, std::string& error)
{
    if (auto store = root.get_child_optional("store")) {
        for (const auto& [key, value] : *store) {
            StoreDict dict;
            if (key.empty() || !readDict(value, dict, error)) {
                // readDict may already have set a precise message. An empty key means store was an
                // array, which readDict never saw.
                if (error.empty()) error = "store must be a JSON object";
                return false;
            }
            fixture.store.emplace_back(key, std::move(dict));
        }
    }
    if (auto proxies = root.get_child_optional("proxies")) {
        fixture.hasProxies = true;
        if (!readDict(*proxies, fixture.proxies, error)) return false;
    }
    if (auto names = root.get_child_optional("interfaces")) {
        for (const auto& item : *names) fixture.interfaces.push_back(item.second.data());
    }
    // IPv6 stays on unless the text is exactly "false".
    fixture.ipv6 = root.get<std::string>("ipv6", "true") != "false";
    if (auto entries = root.get_child_optional("ifaddrs")) {
        for (const auto& item : *entries)
            if (!readIfaddr(item.second, fixture, error)) return false;
    }
    if (auto extended = root.get_child_optional("extended")) {
        fixture.hasExtended = true;
        for (const auto& [name, node] : *extended) {
            if (node.empty()) continue;  // "fail": the query fails for this interface
            ExtendedInterfaceInfo info;
            if (!readNumber(node, "type", info.type) || !readNumber(node, "family", info.family) ||
                !readNumber(node, "subfamily", info.subfamily) || !readNumber(node, "eflags", info.extendedFlags) ||
                !readNumber(node, "delegate", info.delegateIndex)) {
                error = "bad extended entry for " + name;
                return false;
            }
            // A repeated interface name overwrites the earlier entry here, unlike the emplace used
            // for indexes and MTUs.
            fixture.extended[name] = info;
        }
    }
    if (auto routes = root.get_child_optional("routes")) {
        for (const auto& item : *routes)
            if (!readRoute(item.second, fixture, error)) return false;
    }
    return true;
}

// Process-wide flag overrides, kept only for one fixture path at a time and guarded by lock.
struct FlagOverrides
{
    std::mutex lock;
    std::string path;
    std::map<std::string, unsigned> flags;
};

FlagOverrides& flagOverrides()
{
    // A function-local static is built on first use, and C++ makes that construction thread-safe.
    static FlagOverrides overrides;
    return overrides;
}

}  // namespace

std::shared_ptr<const NetworkFixture> LoadNetworkFixture(const std::string& path, std::string& error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot open " + path;
        return nullptr;
    }
    // One byte more than the limit is read, so an oversize file is detected without reading it to
    // the end.
    std::string content(MAX_FIXTURE_BYTES + 1, '\0');
    file.read(content.data(), static_cast<std::streamsize>(content.size()));
    content.resize(static_cast<std::size_t>(file.gcount()));
    if (content.size() > MAX_FIXTURE_BYTES) {
        error = "fixture file too large";
        return nullptr;
    }
    ptree root;
    try {
        std::istringstream stream(content);
        // read_json throws on malformed JSON; the parser's message becomes the error.
        boost::property_tree::read_json(stream, root);
    } catch (const std::exception& e) {
        error = e.what();
        return nullptr;
    }
    auto fixture = std::make_shared<NetworkFixture>();
    // On any error the partly filled fixture is dropped, so callers get either a whole fixture or
    // none.
    if (!readFixture(root, *fixture, error)) return nullptr;
    return fixture;
}

std::string NetworkFixturePath()
{
    // Empty when the setting is not set.
    return GetSetting(SETTING_NETWORK_FIXTURE, "");
}

void FixtureFlagOverride(const std::string& path, const std::string& name, unsigned flags)
{
    FlagOverrides& overrides = flagOverrides();
    std::lock_guard<std::mutex> guard(overrides.lock);
    // Setting an override for a different path discards every override kept for the previous path.
    if (overrides.path != path) {
        overrides.path = path;
        overrides.flags.clear();
    }
    overrides.flags[name] = flags;
}

bool FixtureFlags(const std::string& path, const std::string& name, unsigned& flags)
{
    FlagOverrides& overrides = flagOverrides();
    std::lock_guard<std::mutex> guard(overrides.lock);
    // Returns false when no override was set for this exact path and name, and flags is then left
    // unchanged.
    if (overrides.path != path) return false;
    auto it = overrides.flags.find(name);
    if (it == overrides.flags.end()) return false;
    flags = it->second;
    return true;
}

}  // namespace vxplatform
