// NETWORK and CNetworkList: networks (an address with its mask) and an owning, ordered list of
// them for split-tunnel and local-LAN settings. Part of vpn/Common/Utility.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Utility/CIPAddr.h"
#include "Utility/CPositionIndex.h"

class CIPAddrList;

// An address and its mask; the address is kept as given (host bits are not cleared).
struct NETWORK
{
    CIPAddr address;
    CIPAddr mask;

    // The split-exclude marker that stands for the local LAN: an all-zero address with the
    // full-length mask of the same family.
    bool IsLocalLanSplitExclude() const;
};

// Owns its NETWORK records; entries keep insertion order. Used by one thread at a time.
class CNetworkList
{
public:
    CNetworkList() = default;
    CNetworkList(const CNetworkList& other);
    CNetworkList& operator=(const CNetworkList& other);
    ~CNetworkList() = default;

    // 0, NETWORKLIST_ERROR_ALREADY_IN_LIST (an entry with the address exists; a narrower one is
    // widened to the new mask) or NETWORKLIST_ERROR_IPADDR_AND_MASK_DIFF_TYPES.
    [[nodiscard]] long AddNetwork(const CIPAddr& address, const CIPAddr& mask);
    [[nodiscard]] long AddNetwork(const char* address, const char* mask);
    // Adds each address as a host network; stops at the first failure other than "already in list".
    [[nodiscard]] long AddAddressList(const CIPAddrList& list);
    [[nodiscard]] long RemoveNetwork(const CIPAddr& address, const CIPAddr& mask);
    [[nodiscard]] long RemoveNetwork(const char* address, const char* mask);
    void ResetNetworkList();
    void ClearMatching(ADDR_FAMILY family);
    unsigned int CountMatching(ADDR_FAMILY family) const;
    bool ContainsNetwork(const NETWORK& network) const;
    bool ContainsNetworkList(const CNetworkList& other) const;
    bool ContainsLocalLanSplitExcludeNetwork() const;
    // The entry at a zero-based position, owned by the list; null past the end.
    const NETWORK* GetNetworkFromList(unsigned int index) const;
    // This list takes newList's networks (newList is left empty); removed receives the networks
    // of this list that newList lacked.
    void ReplaceWith(CNetworkList& newList, CNetworkList& removed);
    bool operator==(const CNetworkList& other) const;
    std::string ToString() const;
    std::size_t size() const { return m_networks.size(); }

    static bool IsSameNet(const NETWORK& a, const NETWORK& b);
    // Whether a is a strictly narrower network inside b.
    static bool IsSubnet(const NETWORK& a, const NETWORK& b);
    static bool IsSupernet(const NETWORK& a, const NETWORK& b);

private:
    void append(std::unique_ptr<NETWORK> network);
    // Deletes the entries from first to the end and indexes the rest anew.
    void eraseFrom(std::vector<std::unique_ptr<NETWORK>>::iterator first);

    std::vector<std::unique_ptr<NETWORK>> m_networks;
    // Every entry's position by the hash code of its address (the mask, which adding may widen,
    // takes no part), so that adding, finding and comparing need no scan and building a long
    // list stays linear. Rebuilt whenever entries leave the list.
    CPositionIndex m_index;
};
