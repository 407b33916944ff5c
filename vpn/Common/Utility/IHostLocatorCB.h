// IHostLocatorCB: how the owner of a host locator can offer DNS servers for name resolution.
// Part of vpn/Common/Utility; implemented by the proxy settings objects.
#pragma once

class CIPAddrList;

class IHostLocatorCB
{
public:
    // Empties servers, then fills them; 0 or a failure code.
    [[nodiscard]] virtual long GetDnsServersForNameResolution(CIPAddrList& servers) = 0;
    virtual ~IHostLocatorCB() = default;
};
