// CCacheEntry: one network's selection result: the headends with their round-trip times, the
// set of headends configured when it was made, and when it was made.
// Part of headend selection in vpn/Api/AHS.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "AHS/HeadendRTT.h"

// A plain value; the selection run guards its own entry with its results lock.
class CCacheEntry
{
public:
    CCacheEntry() = default;
    explicit CCacheEntry(std::vector<CHeadendRTT> headends) : m_headends(std::move(headends)) {}

    void SetHeadendList(const std::vector<CHeadendRTT>& headends) { m_headends = headends; }
    // Copies the list out; always 0.
    long GetHeadendList(std::vector<CHeadendRTT>& headends) const;
    std::size_t GetListSize() const { return m_headends.size(); }
    void AddHeadend(const CHeadendRTT& headend) { m_headends.push_back(headend); }

    // Seconds since the epoch at which the entry was made; 0: not yet stamped.
    void SetTimestamp(std::uint64_t seconds) { m_timestamp = seconds; }
    std::uint64_t GetTimestamp() const { return m_timestamp; }

    // The configured headends, each followed by ";".
    void SetKnownHeadends(const std::string& known) { m_knownHeadends = known; }
    std::string GetKnownHeadends() const { return m_knownHeadends; }

    // The list and the timestamp, for diagnostics; the known headends are not shown.
    std::string toString() const;

    bool operator==(const CCacheEntry& other) const = default;

private:
    std::vector<CHeadendRTT> m_headends;
    std::uint64_t m_timestamp = 0;
    std::string m_knownHeadends;
};
