// IRouteSource: the kernel routing table, asked for the route towards one destination and for
// the default routes. Part of vpn/Platform; the Linux backend speaks rtnetlink (RTM_GETROUTE).
#pragma once

#include <memory>
#include <vector>

#include "NetTypes.h"

namespace vxplatform {

// One route as the kernel reports it.
struct RouteRecord
{
    NetAddress destination;       // unset for a default route
    unsigned prefixLength = 0;
    NetAddress gateway;           // unset when the route has no gateway
    unsigned interfaceIndex = 0;
    unsigned mtu = 0;             // the route's MTU; the interface MTU when the route has none
    unsigned metric = 0;
    bool cloned = false;          // a per-destination route made for a lookup (a clone)
};

// Every operation returns 0 or an errno value (ENOENT when nothing matches). Objects are not
// shared between threads.
class IRouteSource
{
public:
    virtual ~IRouteSource() = default;

    // The route messages the kernel gives for a destination. A lookup on Linux answers with the
    // one cloned route it would use; the fixture gives all its routes, so callers filter.
    virtual int RoutesTowards(const NetAddress& destination, std::vector<RouteRecord>& routes) const = 0;
    // The default routes of the main table, both families, in the kernel's order.
    virtual int DefaultRoutes(std::vector<RouteRecord>& routes) const = 0;
};

// The running system's routes, or the network fixture when SETTING_NETWORK_FIXTURE is set.
std::unique_ptr<IRouteSource> CreateRouteSource();

}  // namespace vxplatform
