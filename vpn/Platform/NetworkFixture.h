// NetworkFixture: a whole host's network state read from one JSON file.
// Part of vpn/Platform; served by the fixture backends when the setting network_fixture is set.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "IDynamicStore.h"
#include "IInterfaceSource.h"
#include "IRouteSource.h"

namespace vxplatform {

// The file's layout (every member optional; numbers may be written as numbers or texts):
//   "store":      { key: { property: text | [texts] } }      dynamic-store keys, in order
//   "proxies":    { property: text | [texts] }               absent: the system gives none
//   "interfaces": [ names ]                                  the concrete interfaces
//   "ipv6":       true | false                               IPv6 sockets available (true)
//   "ifaddrs":    [ { "name", "index", "flags": [up running loopback pointopoint],
//                     "family": inet | inet6 | link | other | none,
//                     "address", "netmask", "destination", "hwaddr", "mtu" } ]
//   "routes":     [ { "destination", "prefix", "gateway", "index", "mtu", "metric", "cloned" } ]
//   "extended":   { name: { "type", "family", "subfamily", "eflags", "delegate" } | "fail" }
//                 present: the host has the extended interface queries, answered from here
//                 (hexadecimal "0x..." texts allowed; "fail" or a missing name fails the query)
struct NetworkFixture
{
    std::vector<std::pair<std::string, StoreDict>> store;
    bool hasProxies = false;
    StoreDict proxies;
    std::vector<std::string> interfaces;
    bool ipv6 = true;
    std::vector<InterfaceAddressEntry> ifaddrs;
    std::map<std::string, unsigned> indexes;   // name -> index
    std::map<std::string, unsigned> mtus;      // name -> MTU
    std::vector<RouteRecord> routes;
    bool hasExtended = false;
    std::map<std::string, ExtendedInterfaceInfo> extended;
};

// Reads the fixture file; null (after writing the reason to error) when it cannot be read or
// does not have the layout above.
std::shared_ptr<const NetworkFixture> LoadNetworkFixture(const std::string& path, std::string& error);

// The fixture path, empty when the running system is to be used.
std::string NetworkFixturePath();

// Flags set through a fixture interface source, kept for the process so that later sources see
// them (an interface switched down stays down). Cleared when the fixture path changes.
void FixtureFlagOverride(const std::string& path, const std::string& name, unsigned flags);
bool FixtureFlags(const std::string& path, const std::string& name, unsigned& flags);

std::unique_ptr<IDynamicStore> CreateFixtureDynamicStore(std::shared_ptr<const NetworkFixture> fixture);
std::unique_ptr<IInterfaceSource> CreateFixtureInterfaceSource(std::shared_ptr<const NetworkFixture> fixture,
                                                               const std::string& path);
std::unique_ptr<IRouteSource> CreateFixtureRouteSource(std::shared_ptr<const NetworkFixture> fixture);

}  // namespace vxplatform
