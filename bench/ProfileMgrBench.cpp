// Benchmarks of the profile manager on a folder of 20 profiles: a load that finds nothing
// changed and a full reload, beside a bare libxml2 SAX parse of the same 20 files.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libxml/parser.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "PlatformSettings.h"
#include "Prefs/ProfileMgr.h"
#include "Utility/CStoragePath.h"

namespace {

constexpr int PROFILE_COUNT = 20;
// Every file is stamped with this time when created; FullReload counts up from it, so each touch
// gives a time not seen before.
constexpr time_t BASE_TIME = 1700000000;

// A realistic profile of about 4 KB: client settings with trusted network detection, a
// certificate match and enrollment section, and five gateways with backup servers.
std::string profileText(int index)
{
    // The index appears in the trusted domain and in every host's names, so the 20 files differ:
    // index 3, host 2 gives Gateway 3-2, gw3-2.gw.test and the backups bk3-2a and bk3-2b.
    const std::string n = std::to_string(index);
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VexalinkProfile>\n<ClientInitialization>\n"
                       "<UseStartBeforeLogon UserControllable=\"true\">false</UseStartBeforeLogon>\n"
                       "<AutoUpdate UserControllable=\"false\">true</AutoUpdate>\n"
                       "<LocalLanAccess UserControllable=\"true\">false</LocalLanAccess>\n"
                       "<AutoReconnect UserControllable=\"false\">true\n"
                       "  <AutoReconnectBehavior UserControllable=\"false\">ReconnectAfterResume</AutoReconnectBehavior>\n"
                       "</AutoReconnect>\n"
                       "<ProxySettings>Native</ProxySettings>\n"
                       "<AutomaticVPNPolicy>true\n"
                       "  <TrustedDNSDomains>corp" + n + ".gw.test</TrustedDNSDomains>\n"
                       "  <TrustedNetworkPolicy>Disconnect</TrustedNetworkPolicy>\n"
                       "  <UntrustedNetworkPolicy>Connect</UntrustedNetworkPolicy>\n"
                       "  <AlwaysOn>false</AlwaysOn>\n"
                       "</AutomaticVPNPolicy>\n"
                       "<EnableAutomaticServerSelection UserControllable=\"true\">true\n"
                       "  <AutoServerSelectionImprovement>20</AutoServerSelectionImprovement>\n"
                       "  <AutoServerSelectionSuspendTime>4</AutoServerSelectionSuspendTime>\n"
                       "</EnableAutomaticServerSelection>\n"
                       "<CertificateMatch><MatchKey>Digital_Signature</MatchKey>"
                       "<ExtendedMatchKey>ClientAuth</ExtendedMatchKey><DistinguishedName>"
                       "<DistinguishedNameDefinition Operator=\"Equal\" Wildcard=\"Enabled\">"
                       "<Name>CN</Name><Pattern>user*</Pattern></DistinguishedNameDefinition>"
                       "</DistinguishedName></CertificateMatch>\n"
                       "<CertificateEnrollment><CertificateExpirationThreshold>14</CertificateExpirationThreshold>"
                       "<CertificateSCEP><CADomain>ca.gw.test</CADomain><Name_CN>%USER%</Name_CN>"
                       "<KeySize>2048</KeySize></CertificateSCEP></CertificateEnrollment>\n"
                       "</ClientInitialization>\n<ServerList>\n";
    for (int host = 0; host < 5; ++host) {
        const std::string h = n + "-" + std::to_string(host);
        text += "<HostEntry>\n  <HostName>Gateway " + h + "</HostName>\n  <HostAddress>gw" + h +
                ".gw.test</HostAddress>\n  <UserGroup>staff</UserGroup>\n"
                "  <BackupServerList><HostAddress>bk" + h + "a.gw.test</HostAddress><HostAddress>bk" + h +
                "b.gw.test</HostAddress></BackupServerList>\n"
                "  <CertificatePinList><Pin Subject=\"CN=gw\">" + std::string(44, 'A') + "=</Pin></CertificatePinList>\n"
                "</HostEntry>\n";
    }
    return text + "</ServerList>\n</VexalinkProfile>\n";
}

// A private install folder holding the 20 profiles, made current for the benchmark's run.
class ProfileFolder
{
public:
    ProfileFolder()
    {
        // mkdtemp fills in the XXXXXX and creates the directory; the install dir setting is made
        // before the storage singleton is created, so it is in place when the singleton is asked
        // for the profiles path.
        char folder[] = "/tmp/vx_bench_profiles.XXXXXX";
        if (::mkdtemp(folder) == nullptr) std::abort();
        m_folder = folder;
        vxplatform::SetSetting(vxplatform::SETTING_INSTALL_DIR, m_folder);
        if (CStoragePath::CreateSingletonInstance(m_storage) != 0) std::abort();
        const std::string dir = m_storage->GetVpnProfilesPath(VPN_TUNNEL_SCOPE_USER);
        std::filesystem::create_directories(dir);
        for (int i = 0; i < PROFILE_COUNT; ++i) {
            const std::string path = dir + "/profile" + std::to_string(i) + ".xml";
            // The ofstream temporary is flushed and closed at the end of this statement, so touch
            // runs after the last write and no later write replaces the stamped time.
            std::ofstream(path) << profileText(i);
            m_paths.push_back(path);
            touch(path, BASE_TIME);
        }
    }
    ~ProfileFolder()
    {
        CStoragePath::releaseInstance(m_storage);
        vxplatform::SetSetting(vxplatform::SETTING_INSTALL_DIR, "");
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    // Sets both access and modification time to whole seconds with zero nanoseconds, following
    // symlinks since the flags are 0; any failure aborts.
    static void touch(const std::string& path, time_t seconds)
    {
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) std::abort();
    }
    const std::vector<std::string>& paths() const { return m_paths; }

private:
    std::string m_folder;
    std::vector<std::string> m_paths;
    CStoragePath* m_storage = nullptr;
};

void BM_ProfileMgr_LoadUnchanged(benchmark::State& state)
{
    ProfileFolder folder;
    // Declared after folder, so the manager is destroyed before the folder's destructor removes
    // the files; the weak_ptr is empty, so no callback object is given.
    ProfileMgr manager(std::weak_ptr<IProfilesCB>(), VPN_TUNNEL_SCOPE_USER, ProfileMgr::NONE);
    bool changed = false;
    for (auto _ : state) {
        (void)manager.loadProfiles(changed, ProfileMgr::NONE);
        // Every timed load must report no change; a reported change marks the run as skipped with
        // an error.
        if (changed) state.SkipWithError("unchanged folder reported a change");
    }
}

// Each round gives one file a new time (one utimensat, a few microseconds), which makes the
// manager read all 20 files again.
void BM_ProfileMgr_FullReload(benchmark::State& state)
{
    ProfileFolder folder;
    ProfileMgr manager(std::weak_ptr<IProfilesCB>(), VPN_TUNNEL_SCOPE_USER, ProfileMgr::NONE);
    bool changed = false;
    time_t seconds = BASE_TIME;
    for (auto _ : state) {
        // ++seconds gives BASE_TIME + 1, + 2 and so on, so only the first file's time changes each
        // round, and the check below requires the load to notice it.
        ProfileFolder::touch(folder.paths().front(), ++seconds);
        (void)manager.loadProfiles(changed, ProfileMgr::NONE);
        if (!changed) state.SkipWithError("touched folder reported no change");
    }
    // Items are files, 20 per iteration, so this rate compares directly with the SAX baseline.
    state.SetItemsProcessed(state.iterations() * PROFILE_COUNT);
}

// The context is the caller's long counter; only start-element events reach it.
void countElement(void* context, const xmlChar*, const xmlChar**)
{
    ++*static_cast<long*>(context);
}

// The baseline: libxml2 alone reading the same 20 files through SAX callbacks that only count.
void BM_Libxml2Sax_SameFiles(benchmark::State& state)
{
    ProfileFolder folder;
    // Zero-initialised, so every other SAX callback is null and libxml2 does not call it.
    xmlSAXHandler handler{};
    handler.startElement = countElement;
    for (auto _ : state) {
        long elements = 0;
        for (const std::string& path : folder.paths())
            if (xmlSAXUserParseFile(&handler, &elements, path.c_str()) != 0) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(elements);
    }
    state.SetItemsProcessed(state.iterations() * PROFILE_COUNT);
}

}  // namespace

BENCHMARK(BM_ProfileMgr_LoadUnchanged);
BENCHMARK(BM_ProfileMgr_FullReload);
BENCHMARK(BM_Libxml2Sax_SameFiles);
