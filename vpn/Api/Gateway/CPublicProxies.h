// CPublicProxies: the process-wide public proxy list of the gateway exchange, filled from the
// proxy preferences, with an optional callback for the resolver's questions. Part of the
// secure-gateway exchange in vpn/Api/Gateway.
#pragma once

#include <string>

#include "Proxy/CPublicProxiesCommon.h"

class IPublicProxiesCB;

// One instance, shared by count (CPublicProxiesCommon). Created and used on the connection
// manager's thread, which also runs the gateway exchange; no lock of its own.
class CPublicProxies : public CPublicProxiesCommon
{
public:
    // Creates and registers the instance; out holds it with one acquisition. On failure (an
    // instance exists already: PUBLICPROXIES_ERROR_INSTANCE_ALREADY_EXISTS) out is null and the
    // existing instance is untouched. callback is borrowed and may be null.
    [[nodiscard]] static long CreateSingletonInstance(CPublicProxies*& out, IPublicProxiesCB* callback);
    // The registered instance with one more acquisition, or null (nothing counted) when there is
    // none or it is not a CPublicProxies.
    static CPublicProxies* acquireInstance();

    // Refills the list from "ProxySettings", "PublicProxyServerAddress" and the user's proxy
    // host: "IgnoreProxy" leaves it empty, "Override" with a list uses that list, anything else
    // the system's settings.
    [[nodiscard]] long ObtainProxySettings(bool ignoreBrowserSettings);

    [[nodiscard]] long GetDnsServersForNameResolution(CIPAddrList& servers) override;
    bool IsProxyConnectionFeasible(const CIPAddr& address) override;
    [[nodiscard]] long GetProxySupportedIPProtocols(ADDR_FAMILY& primary, ADDR_FAMILY& secondary) override;

private:
    CPublicProxies(long& rc, IPublicProxiesCB* callback);
    ~CPublicProxies() override = default;
    [[nodiscard]] long overrideList(std::string& list);

    IPublicProxiesCB* m_callback;
};
