// The process-wide setting the connection manager's benchmarks need: scratch home, install and
// machine folders, the stand-in gateway's root trusted, a local policy that bypasses the
// downloader (an attempt goes from authentication straight to the agent's start parameters) and
// a preference manager with the built-in defaults. Part of the benchmarks in bench/.
#pragma once

#if defined(VX_AGENT_STANDIN) && defined(VX_HAVE_HTTP_STANDINS)

#include <fstream>
#include <memory>

#include "CertTestUtil.h"
#include "HttpStandins.h"
#include "Keychain/Keychain.h"
#include "PlatformSettings.h"
#include "Prefs/PreferenceMgr.h"
#include "StandinProcess.h"
#include "Utility/CStoragePath.h"

namespace vxbench {

// Made once for the process; false when any part could not be made.
inline bool ConnectEnvironment()
{
    static vxstandin::ScratchDir home;
    static vxstandin::ScratchDir install;
    static vxstandin::ScratchDir machine;
    static const bool ready = [] {
        vxplatform::SetSetting(vxplatform::SETTING_HOME_DIR, home.path());
        vxplatform::SetSetting(vxplatform::SETTING_KEYCHAIN_OS_ANCHORS, "none");
        vxplatform::SetSetting(vxplatform::SETTING_INSTALL_DIR, install.path());
        vxplatform::SetSetting(vxplatform::SETTING_MACHINE_CERT_ROOT, machine.path());
        std::unique_ptr<vxplatform::Keychain> keychain;
        if (vxplatform::Keychain::Open(vxplatform::KeychainDomain::User, "", keychain) != vxplatform::KEYCHAIN_OK ||
            keychain->AddTrustAnchor(vxtest::PemCertificateToDer(vxstandin::CertFile("root.pem"))) !=
                vxplatform::KEYCHAIN_OK)
            return false;
        // The storage paths find the install folder for the policy, the profiles and the
        // downloader; held for the rest of the process.
        if (CStoragePath* existing = CStoragePath::acquireInstance()) {
            existing->releaseInstance();
        } else {
            CStoragePath* storage = nullptr;
            if (CStoragePath::CreateSingletonInstance(storage) != 0) return false;
        }
        std::ofstream(install.file("VexalinkLocalPolicy.xml"))
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VexalinkLocalPolicy><BypassDownloader>true"
               "</BypassDownloader></VexalinkLocalPolicy>\n";
        // Another benchmark of this run may have made the preference manager already.
        if (PreferenceMgr* existing = PreferenceMgr::acquireInstance()) {
            existing->releaseInstance();
            return true;
        }
        PreferenceMgr* mgr = nullptr;
        return PreferenceMgr::createSingletonInstance(mgr, false, nullptr, VPN_TUNNEL_SCOPE_USER, true, {}) == 0 &&
               mgr->loadPreferences("", "", false, VPN_TUNNEL_SCOPE_USER, ProfileMgr::NONE) == 0;
    }();
    return ready;
}

}  // namespace vxbench

#endif
