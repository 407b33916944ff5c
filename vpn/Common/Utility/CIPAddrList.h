// CIPAddrList: an ordered list of addresses without duplicates when built with AddAddress.
// Part of vpn/Common/Utility; passed around by interface enumeration, DNS lists and resolution.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Utility/CIPAddr.h"
#include "Utility/CPositionIndex.h"

// A plain value; used by one thread at a time.
class CIPAddrList
{
public:
    CIPAddrList() = default;
    CIPAddrList(const CIPAddrList& other) = default;
    CIPAddrList& operator=(const CIPAddrList& other);

    // IPADDRLIST_ERROR_ALREADY_IN_LIST when an equal address is present; else appends a copy.
    [[nodiscard]] long AddAddress(const CIPAddr& address);
    bool Contains(const CIPAddr& address) const;
    // Whether every entry of other is here (true for an empty other).
    bool Contains(const CIPAddrList& other) const;
    void RemoveAddress(const CIPAddr& address);
    void RemoveAddressList(const CIPAddrList& other);
    void ClearMatching(ADDR_FAMILY family);
    unsigned int CountMatching(ADDR_FAMILY family) const;
    bool operator==(const CIPAddrList& other) const;
    std::string GetAddrListString() const;
    void GetDifferences(const CIPAddrList& other, CIPAddrList& onlyInOther, CIPAddrList& onlyInThis) const;

    std::size_t size() const { return m_addresses.size(); }
    bool empty() const { return m_addresses.empty(); }
    const CIPAddr& operator[](std::size_t index) const { return m_addresses[index]; }
    std::vector<CIPAddr>::const_iterator begin() const { return m_addresses.begin(); }
    std::vector<CIPAddr>::const_iterator end() const { return m_addresses.end(); }
    void clear();

private:
    // The position of the first entry equal to address (whose hash code is hashCode), or
    // CPositionIndex::NOT_FOUND.
    std::size_t find(const CIPAddr& address, std::uint64_t hashCode) const;
    // Drops the entries from first to the end and indexes the rest anew.
    void eraseFrom(std::vector<CIPAddr>::iterator first);

    std::vector<CIPAddr> m_addresses;
    // Every entry's position by its hash code, so that adding, finding and comparing stay
    // linear in the list size instead of quadratic. Rebuilt whenever entries leave the list.
    CPositionIndex m_index;
};
