// IPublicProxiesCB: the questions of the proxy resolver an application may answer in place of
// the public proxies' own rules. Part of the secure-gateway exchange in vpn/Api/Gateway.
#pragma once

#include "Utility/CIPAddr.h"
#include "Utility/CIPAddrList.h"

// Called on the thread that uses the public proxies (the gateway exchange's).
class IPublicProxiesCB
{
public:
    virtual ~IPublicProxiesCB() = default;

    virtual long GetDnsServersForNameResolution(CIPAddrList& servers) = 0;
    virtual bool IsProxyConnectionFeasible(const CIPAddr& address) = 0;
    virtual long GetProxySupportedIPProtocols(ADDR_FAMILY& primary, ADDR_FAMILY& secondary) = 0;
};
