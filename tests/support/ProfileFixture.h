// Helpers for VPN profile tests: reading a profile document held in a text, and a private
// install folder whose profile folders the tests fill. Part of tests/support.
#pragma once

#include <ctime>
#include <memory>
#include <string>

#include "TestSupport.h"
#include "VpnTunnelScope.h"
#include "Prefs/XmlProfMgr.h"

class CStoragePath;

namespace vxtest {

// The document parsed as the profile manager parses a profile file (no trimming by the
// parser); null when the parser refuses it.
std::unique_ptr<XmlProfMgr> ReadProfileText(const std::string& xml);

// A profile document: the host entries inside the server list, then the client settings
// (each part left out when empty).
std::string ProfileText(const std::string& hostEntries, const std::string& clientInitialization);

// One host entry element with a name, an address (left out when empty) and further children.
std::string HostEntryText(const std::string& name, const std::string& address, const std::string& more = "");

// A temporary install folder made current through the install_dir setting, with the storage
// path held for the fixture's life.
class ProfileFolder
{
public:
    ProfileFolder();
    ~ProfileFolder();
    ProfileFolder(const ProfileFolder&) = delete;
    ProfileFolder& operator=(const ProfileFolder&) = delete;

    // The profile folder of a scope, without a trailing '/'; created on first use.
    std::string dir(VPN_TUNNEL_SCOPE scope = VPN_TUNNEL_SCOPE_USER) const;
    // Writes a file into the scope's profile folder and gives it the modification time
    // seconds (0: keep the time of writing); returns its path.
    std::string write(const std::string& name, const std::string& content, time_t seconds = 0,
                      VPN_TUNNEL_SCOPE scope = VPN_TUNNEL_SCOPE_USER) const;
    static void setModified(const std::string& path, time_t seconds);
    // The install folder itself (the local policy and the global preferences live below it).
    const std::string& install() const { return m_install.path(); }

private:
    TempDir m_install;
    ScopedSetting m_setting;
    CStoragePath* m_storage = nullptr;
};

}  // namespace vxtest
