// RouteInfo: one route of the session (network, prefix length, and the host names of a route
// learnt from names) as the statistics show it. Part of the client API's statistics in vpn/Api/Public.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <ostream>
#include <string>

// A plain value owned by the statistics object that lists it; guarded by that object's lock.
class RouteInfo
{
public:
    using List = std::list<std::unique_ptr<RouteInfo>>;

    // A null record gives three empty texts.
    explicit RouteInfo(const RouteInfo* other);
    RouteInfo(const std::string& network, const std::string& subnet);
    RouteInfo(const std::string& network, const std::string& subnet, const std::string& hostNames);

    const std::string& getNetwork() const { return m_network; }
    const std::string& getSubnet() const { return m_subnet; }
    const std::string& getHostNames() const { return m_hostNames; }

    // Hashes of a route and of a whole list, for telling within one run whether routes
    // changed; never stored or sent. An empty list gives 0; null records are passed over.
    std::uint64_t getHashCode() const;
    static std::uint64_t HashCombine(const List& routes);

private:
    std::string m_network;
    std::string m_subnet;
    std::string m_hostNames;
};

// The route as one line of the statistics text (without line end): the network, the subnet in
// column 41, then "(host names)". A route whose texts do not fit those columns writes nothing.
std::ostream& operator<<(std::ostream& out, const RouteInfo& route);
