// CIPAddrList: an ordered list of addresses.
// Part of vpn/Common/Utility.
#include "Utility/CIPAddrList.h"

#include <algorithm>

#include "ResultCodes.h"

namespace {

bool matchesFamily(const CIPAddr& address, ADDR_FAMILY family)
{
    switch (static_cast<int>(family)) {
        case 0:
            return true;
        case 1:
            return !address.isIPv6();
        case 2:
            return address.isIPv6();
        default:
            return false;
    }
}

}  // namespace

CIPAddrList& CIPAddrList::operator=(const CIPAddrList& other)
{
    if (this != &other) {
        m_addresses = other.m_addresses;
        m_hashCounts = other.m_hashCounts;
    }
    return *this;
}

long CIPAddrList::AddAddress(const CIPAddr& address)
{
    if (Contains(address)) return IPADDRLIST_ERROR_ALREADY_IN_LIST;
    m_addresses.push_back(address);
    ++m_hashCounts[address.GetHashCode()];
    return 0;
}

bool CIPAddrList::Contains(const CIPAddr& address) const
{
    if (m_hashCounts.find(address.GetHashCode()) == m_hashCounts.end()) return false;
    return std::find(m_addresses.begin(), m_addresses.end(), address) != m_addresses.end();
}

bool CIPAddrList::Contains(const CIPAddrList& other) const
{
    return std::all_of(other.m_addresses.begin(), other.m_addresses.end(),
                       [this](const CIPAddr& address) { return Contains(address); });
}

void CIPAddrList::clear()
{
    m_addresses.clear();
    m_hashCounts.clear();
}

void CIPAddrList::rebuildIndex()
{
    m_hashCounts.clear();
    for (const CIPAddr& address : m_addresses) ++m_hashCounts[address.GetHashCode()];
}

void CIPAddrList::RemoveAddress(const CIPAddr& address)
{
    m_addresses.erase(std::remove(m_addresses.begin(), m_addresses.end(), address), m_addresses.end());
    rebuildIndex();
}

void CIPAddrList::RemoveAddressList(const CIPAddrList& other)
{
    m_addresses.erase(std::remove_if(m_addresses.begin(), m_addresses.end(),
                                     [&other](const CIPAddr& address) { return other.Contains(address); }),
                      m_addresses.end());
    rebuildIndex();
}

void CIPAddrList::ClearMatching(ADDR_FAMILY family)
{
    m_addresses.erase(std::remove_if(m_addresses.begin(), m_addresses.end(),
                                     [family](const CIPAddr& address) { return matchesFamily(address, family); }),
                      m_addresses.end());
    rebuildIndex();
}

unsigned int CIPAddrList::CountMatching(ADDR_FAMILY family) const
{
    return static_cast<unsigned int>(
        std::count_if(m_addresses.begin(), m_addresses.end(),
                      [family](const CIPAddr& address) { return matchesFamily(address, family); }));
}

bool CIPAddrList::operator==(const CIPAddrList& other) const
{
    return m_addresses.size() == other.m_addresses.size() && Contains(other) && other.Contains(*this);
}

std::string CIPAddrList::GetAddrListString() const
{
    std::string text;
    for (const CIPAddr& address : m_addresses) {
        if (!text.empty()) text += ", ";
        // The text form is a cache: printing fills it without changing the address.
        text += const_cast<CIPAddr&>(address).getIPAddrStr();
    }
    return text;
}

void CIPAddrList::GetDifferences(const CIPAddrList& other, CIPAddrList& onlyInOther, CIPAddrList& onlyInThis) const
{
    // The outputs may alias an input; work on copies.
    const CIPAddrList mine = *this;
    const CIPAddrList theirs = other;
    onlyInOther.clear();
    onlyInThis.clear();
    for (const CIPAddr& address : theirs)
        if (!mine.Contains(address)) (void)onlyInOther.AddAddress(address);
    for (const CIPAddr& address : mine)
        if (!theirs.Contains(address)) (void)onlyInThis.AddAddress(address);
}
