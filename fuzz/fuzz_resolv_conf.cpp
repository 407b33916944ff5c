// Fuzz target of the resolver-configuration reader of the Linux dynamic store: the bytes are
// written to a scratch file that the store is pointed at, then the store is opened and read.
// ctest label: net
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "FuzzScratch.h"
#include "FuzzSetup.h"
#include "IDynamicStore.h"
#include "NetTypes.h"
#include "PlatformSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = vxfuzz::ScratchDir() + "/resolv.conf";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    vxfuzz::RequireSetup(file != nullptr, "the resolver file");
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    vxfuzz::RequireSetup(std::fclose(file) == 0 && written, "the resolver file");
    vxplatform::SetSetting(vxplatform::SETTING_NETWORK_FIXTURE, "");
    vxplatform::SetSetting(vxplatform::SETTING_RESOLV_CONF, path);
    auto store = vxplatform::CreateDynamicStore("fuzz");
    vxfuzz::RequireSetup(store != nullptr, "vxplatform::CreateDynamicStore");
    vxplatform::StoreDict dns;
    std::vector<std::string> servers;
    std::string domain;
    if (store->CopyValue(vxplatform::DS_KEY_GLOBAL_DNS, dns)) {
        (void)dns.ReadTextList(vxplatform::DS_PROP_DNS_SERVER_ADDRESSES, servers);
        (void)dns.ReadText(vxplatform::DS_PROP_DNS_DOMAIN_NAME, domain);
    }
    vxplatform::SetSetting(vxplatform::SETTING_RESOLV_CONF, "");
    std::remove(path.c_str());
    return 0;
}
