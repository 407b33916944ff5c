// Fuzz target of the proxy-string and exception-list readers: the bytes up to the first line
// feed are a proxy list (as the agent or the system gives it), the rest an exception list.
// ctest label: net
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSetup.h"
#include "Proxy/CProxyCommonInfo.h"
#include "Utility/CHostLocator.h"

namespace {

class AnyFamilyProxies : public CProxyCommonInfo
{
public:
    explicit AnyFamilyProxies(long& rc) : CProxyCommonInfo(rc) {}
    long GetProxySupportedIPProtocols(ADDR_FAMILY& primary, ADDR_FAMILY& secondary) override
    {
        primary = ADDR_FAMILY_IPV4;
        secondary = ADDR_FAMILY_IPV6;
        return 0;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\n');
    const std::string proxies = input.substr(0, split);
    std::string bypass = split == std::string::npos ? std::string() : input.substr(split + 1);

    long rc = 0;
    AnyFamilyProxies list(rc);
    vxfuzz::RequireSetupOk(rc, "CProxyCommonInfo");
    (void)list.AddProxyServersToList(proxies, false);
    (void)list.GetProxyServerList();
    (void)list.convertNoProxyStringFormat(bypass);
    static const CIPAddr* none = nullptr;
    CHostLocator gateway(rc, "gw.corp.example", none, none, false, nullptr, ADDR_FAMILY_ANY);
    vxfuzz::RequireSetupOk(rc, "CHostLocator for a name");
    (void)list.determineSGProxyBypass(gateway, bypass);
    CHostLocator literal(rc, "192.0.2.5", none, none, false, nullptr, ADDR_FAMILY_ANY);
    vxfuzz::RequireSetupOk(rc, "CHostLocator for an address");
    (void)list.determineSGProxyBypass(literal, bypass);
    return 0;
}
