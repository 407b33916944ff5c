// GatewayEnvironment: what a gateway transport needs around it in a test: a keychain whose user
// domain trusts the stand-in root, the local policy and a preference manager with a profile.
// Part of tests/support; used by the gateway tests.
#pragma once

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "KeychainFixture.h"
#include "Prefs/PreferenceMgr.h"
#include "ProfileFixture.h"
#include "TestSupport.h"
#include "Utility/CInstanceSmartPtr.h"

namespace vxtest {

// One per test case; everything it set up goes with it.
class GatewayEnvironment
{
public:
    // hostEntries: the profile's HostEntryText(...) lines; by default one entry "GW" for gw.test.
    explicit GatewayEnvironment(const std::string& clientSettings = "", const std::string& policy = "",
                                const std::string& hostEntries = HostEntryText("GW", "gw.test"))
    {
        if (!policy.empty())
            WriteText(m_folder.install() + "/VexalinkLocalPolicy.xml",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VexalinkLocalPolicy>" + policy +
                          "</VexalinkLocalPolicy>\n");
        m_folder.write("main.xml", ProfileText(hostEntries, clientSettings));
        PreferenceMgr* mgr = nullptr;
        EXPECT_EQ(PreferenceMgr::createSingletonInstance(mgr, false, nullptr, VPN_TUNNEL_SCOPE_USER, true, {}), 0);
        m_mgr.reset(mgr);
        if (mgr != nullptr)
            EXPECT_EQ(mgr->loadPreferences("", "main.xml", false, VPN_TUNNEL_SCOPE_USER, ProfileMgr::NONE), 0);
    }

    const KeychainFixture& Keychain() const { return m_keychain; }
    const ProfileFolder& Folder() const { return m_folder; }
    PreferenceMgr* Preferences() { return m_mgr.get(); }

private:
    static void WriteText(const std::string& path, const std::string& text)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }

    KeychainFixture m_keychain;
    TempDir m_legacyInstall;
    ScopedSetting m_legacySetting{"legacy_install_dir", m_legacyInstall.path()};
    ProfileFolder m_folder;
    CInstanceSmartPtr<PreferenceMgr> m_mgr;
};

}  // namespace vxtest
