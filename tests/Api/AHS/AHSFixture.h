// The environment of the headend-selection tests: a private home and install folder with
// profiles, both preferences files, the local policy and a network fixture, and a preference
// manager loaded from them. Part of tests/Api/AHS.
#pragma once

#include <dirent.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "AHS/AHSSettings.h"
#include "PlatformSettings.h"
#include "Prefs/PreferenceMgr.h"
#include "ProfileFixture.h"
#include "TestSupport.h"
#include "Prefs/UserPreferences.h"
#include "Utility/CInstanceSmartPtr.h"
#include "NetTypes.h"

namespace ahstest {

inline void WriteText(const std::string& path, const std::string& content)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// A preferences file with these controllable preferences and, before them, other elements
// (the proxy host and port, the cache).
inline std::string PrefsFile(const std::string& controllable, const std::string& automatic = "")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VexalinkPreferences>\n" + automatic +
           "<ControllablePreferences>" + controllable + "</ControllablePreferences>\n</VexalinkPreferences>\n";
}

inline std::string PolicyFile(const std::string& inner)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VexalinkLocalPolicy>" + inner + "</VexalinkLocalPolicy>\n";
}

// One interface whose DNS servers (texts in JSON form, e.g. "\"10.0.0.1\"") are given.
inline std::string NetworkJson(const std::string& domain, const std::string& servers)
{
    return R"({"interfaces": ["en0"],
  "ifaddrs": [{"name": "en0", "index": 4, "flags": ["up", "running"], "family": "inet",
               "address": "192.0.2.10", "netmask": "255.255.255.0"}],
  "store": {"Setup:/Network/Service/en0/Interface": {"DeviceName": "en0"},
            "State:/Network/Service/en0/IPv4": {"InterfaceName": "en0"},
            "State:/Network/Service/en0/DNS": {"DomainName": ")" +
           domain + R"(", "ServerAddresses": [)" + servers + "]}}}";
}

// The threads of the process, after one thread was started and joined, so that a runtime that
// starts a helper thread of its own with the first thread (ThreadSanitizer does) has done so.
inline std::size_t ThreadCount()
{
    static const bool warmedUp = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)warmedUp;
    std::size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        ::closedir(dir);
    }
    return count;
}

inline std::string Local(unsigned short port) { return "127.0.0.1:" + std::to_string(port); }

// Timers and probe counts as the test chooses; the three preference fields stay untouched.
class ScopedTimings
{
public:
    explicit ScopedTimings(const HS_SETTINGS& values) { CAHSSettings::SetFixedValuesForTest(&values); }
    ~ScopedTimings() { CAHSSettings::SetFixedValuesForTest(nullptr); }
    ScopedTimings(const ScopedTimings&) = delete;
    ScopedTimings& operator=(const ScopedTimings&) = delete;
};

class AHSEnvironment
{
public:
    AHSEnvironment() { setNetwork(NetworkJson("corp.test", "\"10.0.0.1\"")); }
    ~AHSEnvironment() { m_mgr.reset(); }

    void writeProfile(const std::string& name, const std::string& content) const { m_folder.write(name, content); }
    void writeGlobal(const std::string& text) const { WriteText(m_folder.install() + "/vpn/.vexalink_global", text); }
    void writePolicy(const std::string& text) const
    {
        WriteText(m_folder.install() + "/VexalinkLocalPolicy.xml", text);
    }
    void setNetwork(const std::string& json) { m_net.write("net.json", json); }

    // Creates the preference manager (the previous one goes first) and loads every file.
    long load(const std::string& profile = "")
    {
        m_mgr.reset();
        PreferenceMgr* mgr = nullptr;
        const long rc = PreferenceMgr::createSingletonInstance(mgr, false, nullptr, VPN_TUNNEL_SCOPE_USER, true, {});
        m_mgr.reset(mgr);
        if (rc != 0) return rc;
        return mgr->loadPreferences("", profile, true, VPN_TUNNEL_SCOPE_USER, ProfileMgr::NONE);
    }
    void unload() { m_mgr.reset(); }
    PreferenceMgr* mgr() const { return m_mgr.get(); }
    UserPreferences* global() const
    {
        UserPreferences* file = nullptr;
        if (!m_mgr || m_mgr->getParsedPreferenceFile(PreferenceScopeGlobal, file) != 0) return nullptr;
        return file;
    }

private:
    vxtest::TempDir m_home;
    vxtest::ScopedSetting m_homeSetting{vxplatform::SETTING_HOME_DIR, m_home.path()};
    vxtest::TempDir m_legacyInstall;
    vxtest::ScopedSetting m_legacySetting{"legacy_install_dir", m_legacyInstall.path()};
    vxtest::ProfileFolder m_folder;
    vxtest::TempDir m_net;
    vxtest::ScopedSetting m_netSetting{vxplatform::SETTING_NETWORK_FIXTURE, m_net.file("net.json")};
    CInstanceSmartPtr<PreferenceMgr> m_mgr;
};

}  // namespace ahstest
