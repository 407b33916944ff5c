// Fuzz target of the message-catalog reader: the input is written as a catalog file, loaded and
// looked up with a few keys, the header and a key taken from the input itself.
// ctest label: i18n
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "FuzzScratch.h"
#include "FuzzSetup.h"
#include "i18n/QvxIntl.h"

namespace {

constexpr const char* DOMAIN = "FuzzCatalog";

// The catalog folder, in the process's own folder.
struct FuzzFolder
{
    FuzzFolder()
    {
        std::error_code error;
        std::filesystem::create_directories(dir + "/fr/LC_MESSAGES", error);
        vxfuzz::RequireSetup(!error, "the catalog folder");
        file = dir + "/fr/LC_MESSAGES/" + DOMAIN + ".mo";
    }
    std::string dir = vxfuzz::ScratchDir() + "/catalog";
    std::string file;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static FuzzFolder folder;
    std::FILE* out = std::fopen(folder.file.c_str(), "wb");
    vxfuzz::RequireSetup(out != nullptr, "the catalog file");
    const bool written = size == 0 || std::fwrite(data, 1, size, out) == size;
    vxfuzz::RequireSetup(std::fclose(out) == 0 && written, "the catalog file");
    // Rebinding makes the next lookup read the file again.
    vxfuzz::RequireSetup(qvxintl::bindtextdomain(DOMAIN, folder.dir.c_str()) != nullptr,
                         "the catalog's domain binding");

    const std::string tail(reinterpret_cast<const char*>(data) + (size > 32 ? size - 16 : 0),
                           size > 32 ? 16 : 0);
    const char* keys[] = {"", "Connected", "Contacting %1$s.", "zzzz", tail.c_str()};
    for (const char* key : keys) {
        const char* got = qvxintl::qvx_dcngettext(DOMAIN, key, nullptr, 1, 6, "fr-ca");
        if (got) (void)std::strlen(got);
    }
    (void)std::strlen(qvxintl::getCharset());
    qvxintl::unmapdb(DOMAIN);
    return 0;
}
