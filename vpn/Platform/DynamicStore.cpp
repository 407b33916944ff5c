// The dynamic-store value types and the factory that picks the backend.
// Part of vpn/Platform.
#include "IDynamicStore.h"

#include <cerrno>
#include <cstdlib>

#include "NetTypes.h"
#include "NetworkFixture.h"

namespace vxplatform {

// Defined in DynamicStoreLinux.cpp, where it builds a snapshot of the running system; the factory
// below uses it when no fixture path is set.
std::unique_ptr<IDynamicStore> CreateLinuxDynamicStore();

// Replacing an existing key in place keeps its first position, so entries stay in insertion order
// and a key never appears twice; lookups are linear scans, which suits the few keys a dictionary
// holds.
void StoreDict::Set(const std::string& key, StoreValue value)
{
    for (auto& entry : m_entries) {
        if (entry.first == key) {
            entry.second = std::move(value);
            return;
        }
    }
    m_entries.emplace_back(key, std::move(value));
}

const StoreValue* StoreDict::Find(const std::string& key) const
{
    for (const auto& entry : m_entries)
        if (entry.first == key) return &entry.second;
    return nullptr;
}

bool StoreDict::ReadNumber(const std::string& key, long long& out) const
{
    const StoreValue* value = Find(key);
    if (value == nullptr) return false;
    // A stored number is returned directly; a text is parsed as a decimal, so "42" reads 42, while
    // "42x" or an overflowing value fails.
    if (const long long* number = std::get_if<long long>(value)) {
        out = *number;
        return true;
    }
    const std::string* text = std::get_if<std::string>(value);
    // Empty text is rejected here because strtoll would consume nothing, leave end on the
    // terminator and report 0 as a success.
    if (text == nullptr || text->empty()) return false;
    char* end = nullptr;
    // strtoll sets errno only on overflow, so it is cleared first to tell ERANGE apart from a
    // value left over by an earlier call.
    errno = 0;
    const long long parsed = std::strtoll(text->c_str(), &end, 10);
    if (*end != '\0' || errno != 0) return false;
    out = parsed;
    return true;
}

bool StoreDict::ReadText(const std::string& key, std::string& out) const
{
    const StoreValue* value = Find(key);
    const std::string* text = value != nullptr ? std::get_if<std::string>(value) : nullptr;
    if (text == nullptr) return false;
    out = *text;
    return true;
}

bool StoreDict::ReadTextList(const std::string& key, std::vector<std::string>& out) const
{
    const StoreValue* value = Find(key);
    const auto* list = value != nullptr ? std::get_if<std::vector<std::string>>(value) : nullptr;
    if (list == nullptr) return false;
    out = *list;
    return true;
}

// For example "eth0.100" becomes "eth0\.100", so a service name with a dot matches only itself
// inside a key pattern.
std::string EscapeStorePattern(const std::string& text)
{
    static const std::string special = "\\^$.|?*+()[]{}";
    std::string escaped;
    for (char c : text) {
        if (special.find(c) != std::string::npos) escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::unique_ptr<IDynamicStore> CreateDynamicStore(const std::string& clientName)
{
    (void)clientName;  // the Linux store has no sessions to name
    const std::string path = NetworkFixturePath();
    // An empty fixture path selects the live Linux snapshot; a fixture that fails to load yields
    // null rather than the live store, and its error text is discarded.
    if (path.empty()) return CreateLinuxDynamicStore();
    std::string error;
    auto fixture = LoadNetworkFixture(path, error);
    if (!fixture) return nullptr;
    return CreateFixtureDynamicStore(fixture);
}

}  // namespace vxplatform
