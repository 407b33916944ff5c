// Builders of the agent's STATE, SESSION_INFO and STATISTICS messages for the statistics tests:
// records from address texts, and received copies of built messages.
// Part of tests/support.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "IpcTestUtil.h"
#include "TLV/CSessionInfoTlv.h"
#include "TLV/CStatisticsTlv.h"

namespace vxtest {

// The message as the agent link receives it: framed, then parsed from the frame. Null (with a
// test failure) when either step fails.
template <typename Tlv>
std::unique_ptr<Tlv> Received(const Tlv& built)
{
    CIpcMessage* raw = nullptr;
    if (built.getIpcMessage(raw) != 0 || raw == nullptr) return nullptr;
    CIpcMessagePtr frame(raw);
    long rc = 0;
    auto received = std::make_unique<Tlv>(rc, *frame);
    return rc == 0 ? std::move(received) : nullptr;
}

// A route record from an address text (inet_pton); IPv6 addresses get kind 1, IPv4 ones kind.
ROUTE RouteRecord(const std::string& address, std::uint8_t prefixLength, std::uint8_t ipv4Kind = 0);
DYN_ROUTE DynRouteRecord(const std::string& address, std::uint8_t prefixLength, const std::string& hostNames);
FW_RULE RuleRecord(std::uint32_t interfaceType, std::uint32_t permission, std::uint32_t protocol,
                   std::uint16_t sourceFirst, std::uint16_t sourceLast, std::uint16_t destinationFirst,
                   std::uint16_t destinationLast, const std::string& destination, std::uint32_t prefixLength);

// A received STATISTICS message holding these category-1 statistics of subcategory 7 (type to
// value), aggregated as the agent sends them.
std::unique_ptr<CStatisticsTlv> StatisticsMessage(const std::map<StatType, unsigned long long>& userVisible);

}  // namespace vxtest
