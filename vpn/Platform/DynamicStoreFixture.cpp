// The snapshot backend of the dynamic store: keys, proxies and interfaces held in memory.
// Part of vpn/Platform; serves fixture files and the Linux store's synthesised snapshot.
#include <regex>

#include "IDynamicStore.h"
#include "NetworkFixture.h"

namespace vxplatform {
namespace {

bool matchKeys(const std::vector<std::pair<std::string, StoreDict>>& store, const std::string& pattern,
               std::vector<std::string>& keys)
{
    keys.clear();
    try {
        const std::regex expression(pattern, std::regex::ECMAScript);
        for (const auto& entry : store)
            if (std::regex_match(entry.first, expression)) keys.push_back(entry.first);
    } catch (const std::regex_error&) {
        keys.clear();
        return false;
    }
    return true;
}

// Serves one fixture snapshot; immutable after construction.
class DynamicStoreFixture final : public IDynamicStore
{
public:
    // The snapshot is shared and const, so several stores can serve one fixture without copying
    // it.
    explicit DynamicStoreFixture(std::shared_ptr<const NetworkFixture> fixture) : m_fixture(std::move(fixture)) {}

    bool CopyKeyList(const std::string& pattern, std::vector<std::string>& keys) const override
    {
        return matchKeys(m_fixture->store, pattern, keys);
    }

    bool CopyValue(const std::string& key, StoreDict& value) const override
    {
        // On a miss, the caller's value is left as it was and false is returned.
        for (const auto& entry : m_fixture->store) {
            if (entry.first == key) {
                value = entry.second;
                return true;
            }
        }
        return false;
    }

    bool CopyProxies(StoreDict& proxies) const override
    {
        // The hasProxies flag separates "no proxy settings" from an empty dictionary; the Linux
        // snapshot always sets it, even when HTTPS proxying is disabled.
        if (!m_fixture->hasProxies) return false;
        proxies = m_fixture->proxies;
        return true;
    }

    // Never fails: an empty list just means no concrete interfaces were found.
    void CopyAllInterfaceNames(std::vector<std::string>& names) const override { names = m_fixture->interfaces; }

private:
    std::shared_ptr<const NetworkFixture> m_fixture;
};

}  // namespace

std::unique_ptr<IDynamicStore> CreateFixtureDynamicStore(std::shared_ptr<const NetworkFixture> fixture)
{
    return std::make_unique<DynamicStoreFixture>(std::move(fixture));
}

}  // namespace vxplatform
