// Builders of the agent's statistics-related messages for the statistics tests.
// Part of tests/support.
#include "StatsMessages.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "Utility/CExtensibleStats.h"

namespace vxtest {

ROUTE RouteRecord(const std::string& address, std::uint8_t prefixLength, std::uint8_t ipv4Kind)
{
    ROUTE route{};
    // IPv6 is tried first and sets kind 1; the record starts zeroed, so an IPv4 address fills only
    // the front of the address field and the rest stays zero.
    if (::inet_pton(AF_INET6, address.c_str(), route.address) == 1) {
        route.addressKind = 1;
    } else {
        // Text that is neither form fails the test but still yields a record with a zero address
        // and ipv4Kind.
        EXPECT_EQ(::inet_pton(AF_INET, address.c_str(), route.address), 1) << address;
        route.addressKind = ipv4Kind;
    }
    route.prefixLength = prefixLength;
    return route;
}

DYN_ROUTE DynRouteRecord(const std::string& address, std::uint8_t prefixLength, const std::string& hostNames)
{
    DYN_ROUTE route{};
    route.route = RouteRecord(address, prefixLength);
    // Host names longer than the field are cut to its size with no terminator; shorter ones end in
    // the zero fill.
    std::memcpy(route.hostNames, hostNames.data(), std::min(hostNames.size(), sizeof(route.hostNames)));
    return route;
}

FW_RULE RuleRecord(std::uint32_t interfaceType, std::uint32_t permission, std::uint32_t protocol,
                   std::uint16_t sourceFirst, std::uint16_t sourceLast, std::uint16_t destinationFirst,
                   std::uint16_t destinationLast, const std::string& destination, std::uint32_t prefixLength)
{
    FW_RULE rule{};
    rule.interfaceType = interfaceType;
    rule.permission = permission;
    rule.protocol = protocol;
    rule.sourcePortFirst = sourceFirst;
    rule.sourcePortLast = sourceLast;
    rule.destinationPortFirst = destinationFirst;
    rule.destinationPortLast = destinationLast;
    // The destination text is cut to the field size the same way.
    std::memcpy(rule.destination, destination.data(), std::min(destination.size(), sizeof(rule.destination)));
    rule.destinationPrefixLength = prefixLength;
    return rule;
}

std::unique_ptr<CStatisticsTlv> StatisticsMessage(const std::map<StatType, unsigned long long>& userVisible)
{
    long rc = 0;
    CExtensibleStats stats(rc);
    for (const auto& [type, value] : userVisible)
        stats.SetUserVisibleStat(CExtensibleStats::SUBCATEGORY_AGGREGATE, type, value);
    // The statistics are aggregated before they are set into the message.
    stats.Aggregate();
    CStatisticsTlv built(rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(built.SetStatisticsInfo(stats), 0);
    // Received frames and parses the message and gives null on either failure; the check below
    // makes that a test failure, and null still reaches the caller.
    auto received = Received(built);
    EXPECT_NE(received, nullptr);
    return received;
}

}  // namespace vxtest
