// Fuzz target: the gateway's configuration read as an aggregate-auth document and as a
// configuration cookie (the same bytes both ways). Properties: a profile name, when one is
// given, is a usable file name inside the profile folder and its address ends with it; a failed
// read leaves every output empty.
// ctest label: connect
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ConnectMgr/GatewayConfig.h"
#include "Logging/CAppLog.h"

namespace {

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    for (const bool aggAuth : {true, false}) {
        const GatewayConfig config(aggAuth, input, input);
        for (const bool management : {false, true}) {
            std::string name = "x", hash = "x", uri = "x";
            const long rc = config.getProfile(management, name, hash, uri);
            if (rc != 0 || name.empty()) {
                check(name.empty() && hash.empty() && uri.empty(), "no profile leaves every output empty");
                continue;
            }
            check(GatewayConfig::IsUsableProfileName(name), "profile name usable");
            check(uri.size() >= name.size() && uri.compare(uri.size() - name.size(), name.size(), name) == 0,
                  "address ends with the name");
            check(uri.size() == name.size() || uri[uri.size() - name.size() - 1] == '/',
                  "name follows the last slash");
        }
        (void)config.getClientCertHash();
        std::string modules = "x", serverHash = "x";
        if (config.getTunnelValues(modules, serverHash) != 0 && !aggAuth)
            check(modules.empty() && serverHash.empty(), "failed cookie read leaves values empty");
        std::string hash = "x";
        if (config.getServerCertHash(hash) != 0) check(hash.empty(), "failed read leaves hash empty");
    }
    return 0;
}
