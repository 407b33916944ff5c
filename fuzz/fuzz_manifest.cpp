// Fuzz target: bytes as "VPNManifest.dat" in a scratch install directory, read by
// CInstalledManifestInfo and written back.
// ctest label: xml
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "CInstalledManifestInfo.h"
#include "PlatformSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string dir = [] {
        char pattern[] = "/tmp/vx_fuzz_manifest_XXXXXX";
        const char* made = ::mkdtemp(pattern);
        return std::string(made != nullptr ? made : "/tmp");
    }();
    vxplatform::SetSetting(vxplatform::SETTING_INSTALL_DIR, dir);
    const std::string path = dir + "/VPNManifest.dat";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    CInstalledManifestInfo info(MANIFEST_PATH_CURRENT);
    (void)info.GetInstalledEntries();
    (void)info.WriteFile();
    ::unlink(path.c_str());
    return 0;
}
