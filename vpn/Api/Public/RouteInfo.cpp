// RouteInfo: one route of the session as the statistics show it.
// Part of the client API's statistics in vpn/Api/Public.
#include "Public/RouteInfo.h"

#include <boost/container_hash/hash.hpp>

namespace {
// These set the layout of one statistics line: the subnet starts after 40 characters of padded
// network, and the host names follow the subnet within a 4-character field.
constexpr std::size_t SUBNET_COLUMN = 40;
constexpr std::size_t HOST_NAMES_GAP = 4;
constexpr std::size_t MAX_SUBNET_LENGTH = 3;
}  // namespace

RouteInfo::RouteInfo(const RouteInfo* other)
{
    if (other == nullptr) return;
    m_network = other->m_network;
    m_subnet = other->m_subnet;
    m_hostNames = other->m_hostNames;
}

RouteInfo::RouteInfo(const std::string& network, const std::string& subnet) : m_network(network), m_subnet(subnet) {}

RouteInfo::RouteInfo(const std::string& network, const std::string& subnet, const std::string& hostNames)
    : m_network(network), m_subnet(subnet), m_hostNames(hostNames)
{
}

std::uint64_t RouteInfo::getHashCode() const
{
    // boost::hash_combine mixes network, subnet and host names in that order, so swapping the
    // texts usually gives a different hash.
    std::size_t seed = 0;
    boost::hash_combine(seed, m_network);
    boost::hash_combine(seed, m_subnet);
    boost::hash_combine(seed, m_hostNames);
    return seed;
}

std::uint64_t RouteInfo::HashCombine(const List& routes)
{
    std::size_t seed = 0;
    for (const auto& route : routes)
        if (route) boost::hash_combine(seed, route->getHashCode());
    return seed;
}

std::ostream& operator<<(std::ostream& out, const RouteInfo& route)
{
    const std::string& network = route.getNetwork();
    const std::string& subnet = route.getSubnet();
    if (subnet.size() > MAX_SUBNET_LENGTH || network.size() >= SUBNET_COLUMN) return out;
    out << network << std::string(SUBNET_COLUMN - network.size(), ' ') << subnet;
    if (!route.getHostNames().empty())
        out << std::string(HOST_NAMES_GAP - subnet.size(), ' ') << '(' << route.getHostNames() << ')';
    return out;
}
