// NETWORK and CNetworkList: networks and their owning list.
// Part of vpn/Common/Utility.
#include "Utility/CNetworkList.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "Logging/CAppLog.h"
#include "ResultCodes.h"
#include "Utility/CIPAddrList.h"
#include "Utility/CIPAddrUtil.h"

namespace {

using Bytes = std::array<std::uint8_t, 16>;

std::size_t lengthOf(const CIPAddr& address) { return address.isIPv6() ? 16 : 4; }

Bytes bytesOf(const CIPAddr& address)
{
    Bytes bytes{};
    // Copies 4 or 16 bytes by family. The rest of the array stays zero, so byte-wise comparisons
    // of IPv4 values only differ in the first four bytes.
    std::memcpy(bytes.data(), address.getAddressBytes(), lengthOf(address));
    return bytes;
}

bool sameFamily(const CIPAddr& a, const CIPAddr& b) { return a.isIPv6() == b.isIPv6(); }

// Whether a and b agree on every bit that mask has set.
bool agreeUnder(const CIPAddr& a, const CIPAddr& b, const CIPAddr& mask)
{
    const Bytes x = bytesOf(a);
    const Bytes y = bytesOf(b);
    const Bytes m = bytesOf(mask);
    for (std::size_t i = 0; i < lengthOf(mask); ++i)
        if (((x[i] ^ y[i]) & m[i]) != 0) return false;
    return true;
}

unsigned fullLength(const CIPAddr& address) { return address.isIPv6() ? 128 : 32; }

}  // namespace

bool NETWORK::IsLocalLanSplitExclude() const
{
    return sameFamily(address, mask) && address.isZero() && mask.getPrefixLength() == fullLength(mask);
}

// Starts with an empty vector and index, then reuses the assignment's deep copy.
CNetworkList::CNetworkList(const CNetworkList& other)
{
    *this = other;
}

CNetworkList& CNetworkList::operator=(const CNetworkList& other)
{
    // Without this guard, ResetNetworkList would empty the source before it is copied.
    if (this == &other) return *this;
    ResetNetworkList();
    m_networks.reserve(other.m_networks.size());
    for (const auto& network : other.m_networks) m_networks.push_back(std::make_unique<NETWORK>(*network));
    // The copied index stays valid because the networks were copied in the same order, so every
    // position holds the same address hash.
    m_index = other.m_index;
    return *this;
}

void CNetworkList::append(std::unique_ptr<NETWORK> network)
{
    // The size before push_back is exactly the position the new entry will take, so the index
    // records it before the move.
    m_index.add(network->address.GetHashCode(), m_networks.size());
    m_networks.push_back(std::move(network));
}

void CNetworkList::eraseFrom(std::vector<std::unique_ptr<NETWORK>>::iterator first)
{
    if (first == m_networks.end()) return;
    m_networks.erase(first, m_networks.end());
    // Positions after the first removed entry have moved.
    m_index.rebuild(m_networks.size(), [this](std::size_t i) { return m_networks[i]->address.GetHashCode(); });
}

long CNetworkList::AddNetwork(const CIPAddr& address, const CIPAddr& mask)
{
    if (!sameFamily(address, mask)) return NETWORKLIST_ERROR_IPADDR_AND_MASK_DIFF_TYPES;
    // The local-LAN marker may appear more than once, so it is appended without a search.
    if (!(address.isZero() && mask.isOnes())) {
        // The first entry in list order with this address, markers aside.
        const std::size_t position = m_index.find(address.GetHashCode(), [this, &address](std::size_t i) {
            const NETWORK& existing = *m_networks[i];
            return existing.address == address && !existing.IsLocalLanSplitExclude();
        });
        if (position != CPositionIndex::NOT_FOUND) {
            NETWORK& existing = *m_networks[position];
            NETWORK candidate;
            candidate.address = address;
            candidate.mask = mask;
            if (IsSubnet(existing, candidate)) existing.mask = mask;
            return NETWORKLIST_ERROR_ALREADY_IN_LIST;
        }
    }
    auto network = std::make_unique<NETWORK>();
    network->address = address;
    network->mask = mask;
    append(std::move(network));
    return 0;
}

long CNetworkList::AddNetwork(const char* address, const char* mask)
{
    long rc = 0;
    CIPAddr parsedAddress;
    CIPAddr parsedMask;
    rc = parsedAddress.setIPAddress(address);
    if (rc == 0) rc = parsedMask.setIPAddress(mask);
    // A parse failure of either string returns before anything is added.
    if (rc != 0) {
        VX_LOG_RC('E', "CIPAddr::setIPAddress", rc);
        return rc;
    }
    rc = AddNetwork(parsedAddress, parsedMask);
    // NETWORKLIST_ERROR_ALREADY_IN_LIST is returned to the caller but not logged.
    if (rc != 0 && rc != NETWORKLIST_ERROR_ALREADY_IN_LIST) VX_LOG_RC('E', "CNetworkList::AddNetwork", rc);
    return rc;
}

long CNetworkList::AddAddressList(const CIPAddrList& list)
{
    for (const CIPAddr& address : list) {
        NETWORK network;
        long rc = CIPAddrUtil::ConvertAddressToNetwork(address, network);
        if (rc != 0) {
            VX_LOG_RC_MSG('W', "CIPAddrUtil::ConvertAddressToNetwork", rc, "failed to convert address %s",
                          const_cast<CIPAddr&>(address).getIPAddrStr());
            // An address that cannot be converted is skipped with a warning. A later AddNetwork
            // error, by contrast, stops the loop and leaves the networks already added in place.
            continue;
        }
        rc = AddNetwork(network.address, network.mask);
        if (rc != 0 && rc != NETWORKLIST_ERROR_ALREADY_IN_LIST) {
            VX_LOG_RC('E', "CNetworkList::AddNetwork", rc);
            return rc;
        }
    }
    return 0;
}

long CNetworkList::RemoveNetwork(const CIPAddr& address, const CIPAddr& mask)
{
    if (!sameFamily(address, mask)) return NETWORKLIST_ERROR_IPADDR_AND_MASK_DIFF_TYPES;
    NETWORK target;
    target.address = address;
    target.mask = mask;
    eraseFrom(std::remove_if(m_networks.begin(), m_networks.end(),
                             [&target](const std::unique_ptr<NETWORK>& n) { return IsSameNet(*n, target); }));
    return 0;
}

long CNetworkList::RemoveNetwork(const char* address, const char* mask)
{
    CIPAddr parsedAddress;
    CIPAddr parsedMask;
    long rc = parsedAddress.setIPAddress(address);
    if (rc == 0) rc = parsedMask.setIPAddress(mask);
    if (rc != 0) {
        VX_LOG_RC('E', "CIPAddr::setIPAddress", rc);
        return rc;
    }
    rc = RemoveNetwork(parsedAddress, parsedMask);
    if (rc != 0) VX_LOG_RC('E', "CNetworkList::RemoveNetwork", rc);
    return rc;
}

void CNetworkList::ResetNetworkList()
{
    m_networks.clear();
    m_index.clear();
}

void CNetworkList::ClearMatching(ADDR_FAMILY family)
{
    const int value = static_cast<int>(family);
    // A value of 0 empties the list, 1 removes IPv4 entries and 2 removes IPv6 entries. Any other
    // value leaves the list unchanged.
    if (value == 0) {
        ResetNetworkList();
        return;
    }
    if (value != 1 && value != 2) return;
    const bool ipv6 = value == 2;
    eraseFrom(std::remove_if(m_networks.begin(), m_networks.end(),
                             [ipv6](const std::unique_ptr<NETWORK>& n) { return n->address.isIPv6() == ipv6; }));
}

unsigned int CNetworkList::CountMatching(ADDR_FAMILY family) const
{
    // Any value other than 2 counts IPv4 entries, so 0 does not count both families.
    const bool ipv6 = static_cast<int>(family) == 2;
    return static_cast<unsigned int>(std::count_if(
        m_networks.begin(), m_networks.end(),
        [ipv6](const std::unique_ptr<NETWORK>& n) { return n->address.isIPv6() == ipv6; }));
}

bool CNetworkList::ContainsNetwork(const NETWORK& network) const
{
    // Matches on exact address and mask equality, which is stricter than IsSameNet.
    return m_index.find(network.address.GetHashCode(), [this, &network](std::size_t i) {
        return m_networks[i]->address == network.address && m_networks[i]->mask == network.mask;
    }) != CPositionIndex::NOT_FOUND;
}

bool CNetworkList::ContainsNetworkList(const CNetworkList& other) const
{
    return std::all_of(other.m_networks.begin(), other.m_networks.end(),
                       [this](const std::unique_ptr<NETWORK>& n) { return ContainsNetwork(*n); });
}

bool CNetworkList::ContainsLocalLanSplitExcludeNetwork() const
{
    return std::any_of(m_networks.begin(), m_networks.end(),
                       [](const std::unique_ptr<NETWORK>& n) { return n->IsLocalLanSplitExclude(); });
}

const NETWORK* CNetworkList::GetNetworkFromList(unsigned int index) const
{
    // The pointer is owned by the list and is destroyed by any removal, reset or ReplaceWith that
    // drops that entry.
    return index < m_networks.size() ? m_networks[index].get() : nullptr;
}

void CNetworkList::ReplaceWith(CNetworkList& newList, CNetworkList& removed)
{
    removed.ResetNetworkList();
    if (&newList == this) return;
    // Entries absent from newList, compared by exact address and mask, move to removed. Entries
    // still present are dropped here because newList's copies take their place.
    for (auto& network : m_networks)
        if (!newList.ContainsNetwork(*network)) removed.append(std::move(network));
    // Runs after the moves, clearing the null pointers left behind along with the index.
    ResetNetworkList();
    for (auto& network : newList.m_networks) append(std::move(network));
    // Leaves newList empty, since its networks now belong to this list.
    newList.ResetNetworkList();
}

bool CNetworkList::operator==(const CNetworkList& other) const
{
    // Equal size together with containment both ways. Order does not matter, so [A, B] equals [B,
    // A].
    return m_networks.size() == other.m_networks.size() && ContainsNetworkList(other) && other.ContainsNetworkList(*this);
}

std::string CNetworkList::ToString() const
{
    std::string text;
    for (const auto& network : m_networks) {
        if (!text.empty()) text += ", ";
        text += network->address.getIPAddrStr();
        const unsigned prefix = network->mask.getPrefixLength();
        if (prefix < fullLength(network->mask)) text += "/" + std::to_string(prefix);
    }
    return text;
}

bool CNetworkList::IsSameNet(const NETWORK& a, const NETWORK& b)
{
    if (!sameFamily(a.address, a.mask) || !sameFamily(a.address, b.address) || !sameFamily(a.address, b.mask))
        return false;
    if (!(a.mask == b.mask)) return false;
    return agreeUnder(a.address, b.address, a.mask);
}

bool CNetworkList::IsSubnet(const NETWORK& a, const NETWORK& b)
{
    if (!sameFamily(a.address, a.mask) || !sameFamily(a.address, b.address) || !sameFamily(a.address, b.mask))
        return false;
    // A zero mask with a non-zero address is not treated as a containing network.
    if (b.mask.isZero() && !b.address.isZero()) return false;
    const Bytes narrow = bytesOf(a.mask);
    const Bytes wide = bytesOf(b.mask);
    const std::size_t length = lengthOf(a.mask);
    // Equal masks are never a strict subnet.
    if (std::memcmp(narrow.data(), wide.data(), length) == 0) return false;
    for (std::size_t i = 0; i < length; ++i)
        if ((narrow[i] & wide[i]) != wide[i]) return false;
    return agreeUnder(a.address, b.address, b.mask);
}

bool CNetworkList::IsSupernet(const NETWORK& a, const NETWORK& b)
{
    // The same test with the roles swapped: a contains b when b is a strict subnet of a.
    return IsSubnet(b, a);
}
