// The fixture backend of the interface source: the interface addresses of a fixture file.
// Part of vpn/Platform.

// Flags set through it persist for the process (see FixtureFlagOverride), so that switching an
// interface down is seen by the next enumeration.
#include <cerrno>

#include "IInterfaceSource.h"
#include "NetworkFixture.h"

namespace vxplatform {
namespace {

// Serves every query from the loaded NetworkFixture, which is null when loading failed; each query
// then reports EIO, 0, false or absence.
class InterfaceSourceFixture final : public IInterfaceSource
{
public:
    InterfaceSourceFixture(std::shared_ptr<const NetworkFixture> fixture, std::string path)
        : m_fixture(std::move(fixture)), m_path(std::move(path))
    {
    }

    int ListAddresses(std::vector<InterfaceAddressEntry>& entries) const override
    {
        entries.clear();
        if (!m_fixture) return EIO;
        entries = m_fixture->ifaddrs;
        // Each entry's flags are passed through FixtureFlags under this path and name, so a flag
        // change recorded by SetFlags shows here too; the call's result is ignored.
        for (auto& entry : entries) FixtureFlags(m_path, entry.name, entry.flags);
        return 0;
    }

    bool IPv6Available() const override { return m_fixture && m_fixture->ipv6; }

    unsigned IndexOf(const std::string& name) const override
    {
        if (!m_fixture) return 0;
        auto it = m_fixture->indexes.find(name);
        return it == m_fixture->indexes.end() ? 0 : it->second;
    }

    int NameOf(unsigned index, std::string& name) const override
    {
        if (!m_fixture) return EIO;
        // Linear search of the name-to-index map; ENXIO when no name carries the index.
        for (const auto& [candidate, candidateIndex] : m_fixture->indexes) {
            if (candidateIndex == index) {
                name = candidate;
                return 0;
            }
        }
        return ENXIO;
    }

    int GetIPv4Netmask(const std::string& name, NetAddress& mask) const override
    {
        // Only the first IPv4 entry of the interface counts; firstOf also gives null when no
        // fixture loaded, so that case reports EADDRNOTAVAIL rather than EIO.
        const InterfaceAddressEntry* entry = firstOf(name, NetFamily::IPv4);
        if (entry == nullptr) return EADDRNOTAVAIL;
        if (!entry->netmask.IsSet()) return EINVAL;
        mask = entry->netmask;
        return 0;
    }

    // The socket argument is unused; MTUs come only from the fixture's table, and ENODEV means the
    // interface is missing from it.
    int GetMtu(int, const std::string& name, unsigned& mtu) const override
    {
        if (!m_fixture) return EIO;
        auto it = m_fixture->mtus.find(name);
        if (it == m_fixture->mtus.end()) return ENODEV;
        mtu = it->second;
        return 0;
    }

    int GetFlags(const std::string& name, unsigned& flags) const override
    {
        if (!m_fixture) return EIO;
        // A recorded override wins over the flags listed with the interface's addresses.
        if (FixtureFlags(m_path, name, flags)) return 0;
        for (const auto& entry : m_fixture->ifaddrs) {
            if (entry.name == name) {
                flags = entry.flags;
                return 0;
            }
        }
        return ENODEV;
    }

    int SetFlags(const std::string& name, unsigned flags) const override
    {
        unsigned current = 0;
        // The lookup only proves the interface exists: an unknown name gets ENODEV and nothing is
        // recorded. The current value is discarded.
        if (const int rc = GetFlags(name, current); rc != 0) return rc;
        FixtureFlagOverride(m_path, name, flags);
        return 0;
    }

    bool HasExtendedQueries() const override { return m_fixture && m_fixture->hasExtended; }

    int GetExtendedInfo(const std::string& name, ExtendedInterfaceInfo& info) const override
    {
        // HasExtendedQueries also checks that a fixture is loaded, so m_fixture is never
        // dereferenced while null.
        if (!HasExtendedQueries()) return EOPNOTSUPP;
        auto it = m_fixture->extended.find(name);
        if (it == m_fixture->extended.end()) return ENXIO;
        info = it->second;
        return 0;
    }

private:
    const InterfaceAddressEntry* firstOf(const std::string& name, NetFamily family) const
    {
        if (!m_fixture) return nullptr;
        for (const auto& entry : m_fixture->ifaddrs)
            if (entry.name == name && entry.address.family == family) return &entry;
        return nullptr;
    }

    std::shared_ptr<const NetworkFixture> m_fixture;
    // Key under which flag overrides are recorded and read back.
    std::string m_path;
};

}  // namespace

// The fixture may be null; the source is still created and answers as for a failed load.
std::unique_ptr<IInterfaceSource> CreateFixtureInterfaceSource(std::shared_ptr<const NetworkFixture> fixture,
                                                               const std::string& path)
{
    return std::make_unique<InterfaceSourceFixture>(std::move(fixture), path);
}

}  // namespace vxplatform
