// Fuzz target: bytes as "VPNManifest.dat" in the install folder (the process's own, see
// FuzzScratch), read by CInstalledManifestInfo and written back.
// ctest label: xml
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "CInstalledManifestInfo.h"
#include "FuzzSetup.h"
#include "PlatformSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = vxplatform::InstallDir() + "/VPNManifest.dat";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        out.close();
        vxfuzz::RequireSetup(static_cast<bool>(out), "the manifest file in the install folder");
    }
    CInstalledManifestInfo info(MANIFEST_PATH_CURRENT);
    (void)info.GetInstalledEntries();
    (void)info.WriteFile();
    ::unlink(path.c_str());
    return 0;
}
