// Benchmarks of the preference manager's effective-value lookup: getPreferenceValue over every
// preference of this platform (some stored in the global file, the others from the profile or
// the built-in defaults), beside a std::map lookup of the same ids holding the same values.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "PlatformSettings.h"
#include "Prefs/PreferenceMgr.h"
#include "Utility/CStoragePath.h"

namespace {

// A private install folder with one profile and a global preferences file. The manager is
// privileged and serves no user, so no home directory is read.
class LoadedManager
{
public:
    // Any setup failure aborts rather than skipping, since both benchmarks need the same loaded
    // state. The install dir setting is made before the storage singleton is created, so it is
    // already in place when the singleton is asked for the profile and global file paths.
    LoadedManager()
    {
        char folder[] = "/tmp/vx_bench_prefmgr.XXXXXX";
        if (::mkdtemp(folder) == nullptr) std::abort();
        m_folder = folder;
        vxplatform::SetSetting(vxplatform::SETTING_INSTALL_DIR, m_folder);
        if (CStoragePath::CreateSingletonInstance(m_storage) != 0) std::abort();
        const std::string profiles = m_storage->GetVpnProfilesPath(VPN_TUNNEL_SCOPE_USER);
        std::filesystem::create_directories(profiles);
        // Both files set LocalLanAccess and PPPExclusion, with different values, while
        // ProxySettings appears only in the global file and AutoReconnect, IPProtocolSupport and
        // CertificatePinning only in the profile, so lookups cover preferences present in one
        // file, the other, or both.
        std::ofstream(profiles + "/main.xml")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VexalinkProfile><ClientInitialization>"
               "<LocalLanAccess UserControllable=\"true\">true</LocalLanAccess>"
               "<AutoReconnect UserControllable=\"true\">true<AutoReconnectBehavior UserControllable=\"true\">"
               "ReconnectAfterResume</AutoReconnectBehavior></AutoReconnect>"
               "<PPPExclusion UserControllable=\"true\">Automatic</PPPExclusion>"
               "<IPProtocolSupport>IPv6,IPv4</IPProtocolSupport><CertificatePinning>true</CertificatePinning>"
               "</ClientInitialization><ServerList><HostEntry><HostName>Main</HostName>"
               "<HostAddress>gw.test</HostAddress></HostEntry></ServerList></VexalinkProfile>\n";
        // Each std::ofstream temporary is closed at the end of its statement, so both files are
        // complete before the manager loads them.
        std::ofstream(m_storage->GetVpnGlobalDataPath() + ".vexalink_global")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VexalinkPreferences><ControllablePreferences>"
               "<LocalLanAccess>false</LocalLanAccess><ProxySettings>IgnoreProxy</ProxySettings>"
               "<PPPExclusion>Override</PPPExclusion></ControllablePreferences></VexalinkPreferences>\n";
        if (PreferenceMgr::createSingletonInstance(m_manager, true, nullptr, VPN_TUNNEL_SCOPE_USER, true, {}) != 0 ||
            m_manager->loadPreferences("", "main.xml", false, VPN_TUNNEL_SCOPE_USER, ProfileMgr::NONE) != 0)
            std::abort();
        // Only ids whose lookup succeeds after loading are kept, with their values, so every id in
        // m_ids has an entry in m_values, which the map baseline's find relies on.
        for (unsigned int number = 0; number < PreferenceBase::PREFERENCE_COUNT; ++number) {
            const auto id = static_cast<PreferenceId>(number);
            std::string value;
            if (m_manager->getPreferenceValue(id, value) != 0) continue;
            m_ids.push_back(id);
            m_values[id] = value;
        }
    }
    ~LoadedManager()
    {
        // Teardown undoes the constructor in reverse: manager, storage, setting, then the folder;
        // remove_all takes an error_code so a failed removal does not throw from the destructor.
        m_manager->releaseInstance();
        CStoragePath::releaseInstance(m_storage);
        vxplatform::SetSetting(vxplatform::SETTING_INSTALL_DIR, "");
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    PreferenceMgr& manager() const { return *m_manager; }
    const std::vector<PreferenceId>& ids() const { return m_ids; }
    const std::map<PreferenceId, std::string>& values() const { return m_values; }

private:
    std::string m_folder;
    CStoragePath* m_storage = nullptr;
    PreferenceMgr* m_manager = nullptr;
    std::vector<PreferenceId> m_ids;
    std::map<PreferenceId, std::string> m_values;
};

void BM_PreferenceMgr_GetPreferenceValue(benchmark::State& state)
{
    // Built outside the timed loop; items processed count single lookups, iterations times the
    // number of kept ids.
    LoadedManager loaded;
    std::string value;
    for (auto _ : state) {
        for (const PreferenceId id : loaded.ids()) {
            (void)loaded.manager().getPreferenceValue(id, value);
            benchmark::DoNotOptimize(value.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(loaded.ids().size()));
}

// The baseline: the same values copied out of a std::map by the same ids.
void BM_PreferenceMgr_MapLookup(benchmark::State& state)
{
    LoadedManager loaded;
    const std::map<PreferenceId, std::string>& values = loaded.values();
    std::string value;
    for (auto _ : state) {
        for (const PreferenceId id : loaded.ids()) {
            value = values.find(id)->second;
            benchmark::DoNotOptimize(value.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(loaded.ids().size()));
}

}  // namespace

BENCHMARK(BM_PreferenceMgr_GetPreferenceValue);
BENCHMARK(BM_PreferenceMgr_MapLookup);
