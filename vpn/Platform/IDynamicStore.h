// IDynamicStore: the host's network configuration as keys and dictionaries, its proxy settings
// and its concrete interfaces. Part of vpn/Platform, with a Linux and a fixture backend.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vxplatform {

// A value of the store: a number, a text or a list of texts.
using StoreValue = std::variant<long long, std::string, std::vector<std::string>>;

// A dictionary of the store, its entries in the store's order.
class StoreDict
{
public:
    void Set(const std::string& key, StoreValue value);
    const StoreValue* Find(const std::string& key) const;
    bool Empty() const { return m_entries.empty(); }
    std::size_t Size() const { return m_entries.size(); }

    // Typed readers: false when the key is missing or its value has another form. A number
    // also reads from a text holding only a decimal integer (fixture files carry numbers as text).
    bool ReadNumber(const std::string& key, long long& out) const;
    bool ReadText(const std::string& key, std::string& out) const;
    bool ReadTextList(const std::string& key, std::vector<std::string>& out) const;

private:
    std::vector<std::pair<std::string, StoreValue>> m_entries;
};

// Keys and property names of the store.
inline constexpr const char* DS_SETUP_SERVICE_PREFIX = "Setup:/Network/Service/";
inline constexpr const char* DS_STATE_SERVICE_PREFIX = "State:/Network/Service/";
inline constexpr const char* DS_KEY_GLOBAL_IPV4 = "State:/Network/Global/IPv4";
inline constexpr const char* DS_KEY_GLOBAL_IPV6 = "State:/Network/Global/IPv6";
inline constexpr const char* DS_KEY_GLOBAL_DNS = "State:/Network/Global/DNS";

inline constexpr const char* DS_PROP_DEVICE_NAME = "DeviceName";
inline constexpr const char* DS_PROP_INTERFACE_NAME = "InterfaceName";
inline constexpr const char* DS_PROP_DNS_DOMAIN_NAME = "DomainName";
inline constexpr const char* DS_PROP_DNS_SERVER_ADDRESSES = "ServerAddresses";
inline constexpr const char* DS_PROP_ROUTER = "Router";
inline constexpr const char* DS_PROP_PRIMARY_INTERFACE = "PrimaryInterface";
inline constexpr const char* DS_PROP_PRIMARY_SERVICE = "PrimaryService";

inline constexpr const char* DS_PROXY_HTTPS_ENABLE = "HTTPSEnable";
inline constexpr const char* DS_PROXY_HTTPS_PROXY = "HTTPSProxy";
inline constexpr const char* DS_PROXY_HTTPS_PORT = "HTTPSPort";
inline constexpr const char* DS_PROXY_EXCEPTIONS_LIST = "ExceptionsList";
inline constexpr const char* DS_PROXY_AUTOCONFIG_ENABLE = "ProxyAutoConfigEnable";
inline constexpr const char* DS_PROXY_AUTOCONFIG_URL = "ProxyAutoConfigURLString";
inline constexpr const char* DS_PROXY_AUTODISCOVERY_ENABLE = "ProxyAutoDiscoveryEnable";

// A snapshot of the store taken when it was opened. Read-only; one thread at a time.
class IDynamicStore
{
public:
    virtual ~IDynamicStore() = default;

    // The keys that the regular expression (ECMAScript, whole key) matches, in the store's
    // order; false when the pattern is not a valid expression.
    virtual bool CopyKeyList(const std::string& pattern, std::vector<std::string>& keys) const = 0;
    // The dictionary under a key; false when the key has no value.
    virtual bool CopyValue(const std::string& key, StoreDict& value) const = 0;
    // The proxy settings; false when the system gives none.
    virtual bool CopyProxies(StoreDict& proxies) const = 0;
    // The names of the concrete (hardware-backed) interfaces.
    virtual void CopyAllInterfaceNames(std::vector<std::string>& names) const = 0;
};

// Opens the store for a client; null when it cannot be opened. Serves the network fixture when
// SETTING_NETWORK_FIXTURE is set.
std::unique_ptr<IDynamicStore> CreateDynamicStore(const std::string& clientName);

// Escapes the regular-expression characters of a text so that it can be put into a key pattern.
std::string EscapeStorePattern(const std::string& text);

}  // namespace vxplatform
