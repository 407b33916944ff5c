// IAHSSelectedHostCB: where a headend-selection run hands its outcome: the client API core
// implements it. Part of headend selection in vpn/Api/AHS.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Called once per run, on the run's results thread (an API thread), never on the run's own
// thread, a probe thread or the timer's. The call may take the API's locks.
class IAHSSelectedHostCB
{
public:
    virtual ~IAHSSelectedHostCB() = default;

    // reason: the run's AHS_REASON. hosts: the headend names, best first; on a failure the
    // previous headend alone or nothing. result: 0 (times from the cache),
    // HEADENDSELECTION_ERROR_ADDED_TO_CACHE (measured; the cache wants saving) or the failure.
    // proxyRealm: the realm of an authenticating proxy's Basic challenge, else empty.
    virtual void AHSSelectedHost(std::uint32_t reason, const std::vector<std::string>& hosts, long result,
                                 const std::string& proxyRealm) = 0;
};
