// CIPAddrList: an ordered list of addresses.
// Part of vpn/Common/Utility.
#include "Utility/CIPAddrList.h"

#include <algorithm>

#include "ResultCodes.h"

namespace {

// The case values are those of ADDR_FAMILY. ANY matches every address, IPV4 and IPV6 match their
// own family, and NONE or any other value matches nothing.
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
        // The index stores positions, which stay correct because the vector is copied in the same
        // order.
        m_addresses = other.m_addresses;
        m_index = other.m_index;
    }
    return *this;
}

std::size_t CIPAddrList::find(const CIPAddr& address, std::uint64_t hashCode) const
{
    // An equal hash code only makes an entry a candidate. The lambda confirms real equality, so a
    // hash collision cannot make two distinct addresses look the same.
    return m_index.find(hashCode, [this, &address](std::size_t position) { return m_addresses[position] == address; });
}

long CIPAddrList::AddAddress(const CIPAddr& address)
{
    // The hash is computed once and used both for the duplicate check and for indexing the new
    // entry.
    const std::uint64_t hashCode = address.GetHashCode();
    if (find(address, hashCode) != CPositionIndex::NOT_FOUND) return IPADDRLIST_ERROR_ALREADY_IN_LIST;
    m_addresses.push_back(address);
    // The new entry's position is the last one in the vector.
    m_index.add(hashCode, m_addresses.size() - 1);
    return 0;
}

bool CIPAddrList::Contains(const CIPAddr& address) const
{
    return find(address, address.GetHashCode()) != CPositionIndex::NOT_FOUND;
}

bool CIPAddrList::Contains(const CIPAddrList& other) const
{
    return std::all_of(other.m_addresses.begin(), other.m_addresses.end(),
                       [this](const CIPAddr& address) { return Contains(address); });
}

void CIPAddrList::clear()
{
    m_addresses.clear();
    m_index.clear();
}

void CIPAddrList::eraseFrom(std::vector<CIPAddr>::iterator first)
{
    // When nothing is dropped, the index rebuild is skipped.
    if (first == m_addresses.end()) return;
    m_addresses.erase(first, m_addresses.end());
    // Positions after the first removed entry have moved.
    m_index.rebuild(m_addresses.size(), [this](std::size_t i) { return m_addresses[i].GetHashCode(); });
}

void CIPAddrList::RemoveAddress(const CIPAddr& address)
{
    // The lookup avoids the linear removal and the index rebuild when no entry is equal; otherwise
    // every equal entry is removed.
    if (!Contains(address)) return;
    eraseFrom(std::remove(m_addresses.begin(), m_addresses.end(), address));
}

void CIPAddrList::RemoveAddressList(const CIPAddrList& other)
{
    // The scan below reads other while it moves this list's entries: a list removing itself
    // would look them up half moved.
    if (&other == this) {
        clear();
        return;
    }
    eraseFrom(std::remove_if(m_addresses.begin(), m_addresses.end(),
                             [&other](const CIPAddr& address) { return other.Contains(address); }));
}

void CIPAddrList::ClearMatching(ADDR_FAMILY family)
{
    // ADDR_FAMILY_ANY empties the list, while NONE leaves it untouched.
    eraseFrom(std::remove_if(m_addresses.begin(), m_addresses.end(),
                             [family](const CIPAddr& address) { return matchesFamily(address, family); }));
}

unsigned int CIPAddrList::CountMatching(ADDR_FAMILY family) const
{
    return static_cast<unsigned int>(
        std::count_if(m_addresses.begin(), m_addresses.end(),
                      [family](const CIPAddr& address) { return matchesFamily(address, family); }));
}

bool CIPAddrList::operator==(const CIPAddrList& other) const
{
    // Order does not matter: the lists need the same size and each must hold all of the other's
    // entries.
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
    // The results are built with AddAddress, so each holds an address at most once, in the order
    // of the list it came from.
    for (const CIPAddr& address : theirs)
        if (!mine.Contains(address)) (void)onlyInOther.AddAddress(address);
    for (const CIPAddr& address : mine)
        if (!theirs.Contains(address)) (void)onlyInThis.AddAddress(address);
}
