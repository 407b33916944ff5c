// FuzzKeychain: the certificate stores of a fuzz process, every one inside its own temporary
// folder, and the user keychain a target fills. Shared by the fuzz targets in fuzz/; header-only.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

#include "FuzzScratch.h"
#include "FuzzSetup.h"
#include "Keychain/Keychain.h"
#include "PlatformSettings.h"

namespace vxfuzz {

// The user keychain of the process's own home, opened for the caller's thread. Before the first one
// is opened, every other store a certificate lookup or trust evaluation reads is moved away from
// the machine's: the machine's PEM store into the temporary folder (the system and token keychains
// are already there, below the install folder), and the operating system's CA folder out of the
// verdicts. So what a target installs is all the stores hold, and a run finds the same certificates
// on any machine. Ends the process when a store cannot be placed or the keychain cannot be opened;
// needs the test seams, without which the home, and so the user keychain, stay the real ones.
inline std::unique_ptr<vxplatform::Keychain> ScratchUserKeychain()
{
#ifndef VX_TEST_SEAMS
    SetupFailed("the keychain of the process's own home needs the test seams");
#endif
    static const bool placed = [] {
        vxplatform::SetSetting(vxplatform::SETTING_KEYCHAIN_OS_ANCHORS, "none");
        const std::string machine = ScratchDir() + "/machine";
        RequireSetup(::mkdir(machine.c_str(), 0700) == 0, "the machine certificate folder");
        vxplatform::SetSetting(vxplatform::SETTING_MACHINE_CERT_ROOT, machine);
        return true;
    }();
    (void)placed;
    std::unique_ptr<vxplatform::Keychain> keychain;
    RequireSetup(
        vxplatform::Keychain::Open(vxplatform::KeychainDomain::User, "", keychain) == vxplatform::KEYCHAIN_OK &&
            keychain,
        "the user keychain");
    return keychain;
}

}  // namespace vxfuzz
