// CNetInterfaceBase: the shared interface questions answered from one enumeration.
// Part of vpn/Common/Utility.
#include "Utility/CNetInterfaceBase.h"

#include "Logging/CAppLog.h"
#include "ResultCodes.h"
#include "Utility/CIPAddrList.h"

namespace {

constexpr const char* BASE_ENUMERATE = "CNetInterfaceBase::EnumerateInterfaces";
constexpr const char* PLATFORM_ENUMERATE = "CNetInterface::EnumerateInterfaces";

std::uint64_t indexFor(const CNetInterfaceBase::CInterfaceInfo& record)
{
    return record.address.isIPv6() ? record.ipv6Index : record.ipv4Index;
}

}  // namespace

long CNetInterfaceBase::GetDhcpServerAddress(const CIPAddr&, CIPAddr&)
{
    return NETINTERFACE_ERROR_NOT_IMPLEMENTED;
}

long CNetInterfaceBase::GetPhysicalOrDhcpEnabledAdapterNames(std::vector<std::string>&)
{
    return NETINTERFACE_ERROR_NOT_IMPLEMENTED;
}

long CNetInterfaceBase::GetAssociatedInterfaceName(unsigned long, std::string&) const
{
    return NETINTERFACE_ERROR_NOT_IMPLEMENTED;
}

bool CNetInterfaceBase::IsValidInterface(const CIPAddr& address)
{
    std::vector<CInterfaceInfo> records;
    const long rc = EnumerateInterfaces(records, false, true, true);
    if (rc != 0) {
        VX_LOG_RC('E', BASE_ENUMERATE, rc);
        return false;
    }
    for (const auto& record : records)
        if (record.address == address) return true;
    return false;
}

bool CNetInterfaceBase::AreValidInterfaces(std::map<CIPAddr, bool>& addresses)
{
    // Every flag is cleared first, so after a failed enumeration each entry reads false rather
    // than keeping a stale value.
    for (auto& entry : addresses) entry.second = false;
    std::vector<CInterfaceInfo> records;
    const long rc = EnumerateInterfaces(records, false, true, true);
    if (rc != 0) {
        VX_LOG_RC('E', BASE_ENUMERATE, rc);
        return false;
    }
    // Counts distinct keys that were matched. The !entry.second test stops a key from being
    // counted twice when two records carry the same address. An empty map gives true once
    // enumeration succeeds (0 == 0).
    std::size_t found = 0;
    for (const auto& record : records) {
        for (auto& entry : addresses) {
            if (!entry.second && entry.first == record.address) {
                entry.second = true;
                ++found;
            }
        }
    }
    return found == addresses.size();
}

long CNetInterfaceBase::GetIndex(const CIPAddr& address, unsigned int& index)
{
    std::vector<CInterfaceInfo> records;
    const long rc = EnumerateInterfaces(records, false, true, true);
    if (rc != 0) {
        VX_LOG_RC('E', BASE_ENUMERATE, rc);
        return rc;
    }
    for (const auto& record : records) {
        if (record.address == address) {
            // The 64-bit index taken from the record's family is narrowed to unsigned int.
            index = static_cast<unsigned int>(indexFor(record));
            return 0;
        }
    }
    return NETINTERFACE_ERROR_INTERFACE_NOT_AVAILABLE;
}

long CNetInterfaceBase::GetDnsServers(const CIPAddr& address, std::vector<CIPAddr>& servers)
{
    servers.clear();
    std::vector<CInterfaceInfo> records;
    // The withDns flag is true here, unlike in the address-only queries, because dnsServers is
    // what is read from the records.
    const long rc = EnumerateInterfaces(records, true, true, true);
    if (rc != 0) {
        VX_LOG_RC('E', BASE_ENUMERATE, rc);
        // An enumeration error is reported as NETINTERFACE_ERROR_IF_ENUM_FAILED rather than the
        // platform's own code, which the list overload passes through instead.
        return NETINTERFACE_ERROR_IF_ENUM_FAILED;
    }
    for (const auto& record : records) {
        if (!(record.address == address)) continue;
        for (const CIPAddr& server : record.dnsServers)
            if (server.isIPv6() == address.isIPv6()) servers.push_back(server);
        // Stops at the first record carrying the address, even if another interface carries it
        // too.
        break;
    }
    return 0;
}

long CNetInterfaceBase::GetDnsServers(const CIPAddrList& addresses, std::vector<CIPAddr>& servers)
{
    servers.clear();
    std::vector<CInterfaceInfo> records;
    const long rc = EnumerateInterfaces(records, true, true, true);
    if (rc != 0) {
        VX_LOG_RC('E', BASE_ENUMERATE, rc);
        return rc;
    }
    for (const auto& record : records) {
        // Unlike the single-address overload, every matching record contributes, each filtered by
        // its own family, and servers shared by several records are appended once per record.
        if (!addresses.Contains(record.address)) continue;
        for (const CIPAddr& server : record.dnsServers)
            if (server.isIPv6() == record.address.isIPv6()) servers.push_back(server);
    }
    return 0;
}

long CNetInterfaceBase::EnumerateInterfaceAddr(CIPAddrList& addresses)
{
    addresses.clear();
    std::vector<CInterfaceInfo> records;
    const long rc = EnumerateInterfaces(records, false, true, true);
    if (rc != 0) {
        VX_LOG_RC('E', BASE_ENUMERATE, rc);
        return rc;
    }
    for (const auto& record : records) (void)addresses.AddAddress(record.address);
    return 0;
}

long CNetInterfaceBase::GetAdapterAddresses(unsigned int index, ADDR_FAMILY family, CIPAddrList& addresses)
{
    addresses.clear();
    std::vector<CInterfaceInfo> records;
    const long rc = EnumerateInterfaces(records, false, true, true);
    if (rc != 0) {
        VX_LOG_RC('E', BASE_ENUMERATE, rc);
        return rc;
    }
    for (const auto& record : records) {
        const bool ipv6 = record.address.isIPv6();
        // ADDR_FAMILY_ANY takes both families. Otherwise the record's family must equal the
        // requested one, and the index compared is the one for that family.
        const bool familyTaken = family == ADDR_FAMILY_ANY || family == (ipv6 ? ADDR_FAMILY_IPV6 : ADDR_FAMILY_IPV4);
        if (familyTaken && indexFor(record) == index) (void)addresses.AddAddress(record.address);
    }
    return 0;
}

long CNetInterfaceBase::EnumerateActiveInterfaces(std::vector<CInterfaceInfo>& records, bool excludeIPv6LinkLocal)
{
    records.clear();
    std::vector<CInterfaceInfo> all;
    const long rc = EnumerateInterfaces(all, true, true, true);
    if (rc != 0) {
        VX_LOG_RC('E', PLATFORM_ENUMERATE, rc);
        return rc;
    }
    for (auto& record : all) {
        if (excludeIPv6LinkLocal && record.address.isIPv6() && record.address.IsLinkLocalAddress()) continue;
        records.push_back(std::move(record));
    }
    return 0;
}

long CNetInterfaceBase::EnumeratePhysicalInterfaceIndexes(std::set<unsigned int>& indexes)
{
    indexes.clear();
    std::vector<CInterfaceInfo> records;
    const long rc = EnumerateInterfaces(records, false, true, true);
    if (rc != 0) {
        VX_LOG_RC('E', PLATFORM_ENUMERATE, rc);
        return rc;
    }
    for (const auto& record : records)
        if (record.isPhysical) indexes.insert(static_cast<unsigned int>(indexFor(record)));
    return 0;
}

long CNetInterfaceBase::GetLoopbackInfo(unsigned int& index, std::string& name)
{
    std::vector<CInterfaceInfo> records;
    // The skipLoopback flag is false here because the loopback record is what is being looked for.
    const long rc = EnumerateInterfaces(records, false, false, true);
    if (rc != 0) {
        VX_LOG_RC('E', "CNetInterface::getInterfaces", rc);
        return rc;
    }
    static const unsigned char LOOPBACK[4] = {127, 0, 0, 1};
    CIPAddr loopback;
    (void)loopback.setIPAddress(LOOPBACK, 4);
    for (const auto& record : records) {
        if (record.address == loopback) {
            name = record.name;
            index = static_cast<unsigned int>(record.ipv4Index);
            return 0;
        }
    }
    return NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND;
}

void CNetInterfaceBase::UseCachedAdapterAddresses()
{
    // Only sets the flag. The platform enumeration reads it through useCachedAdapterAddresses(),
    // and this base class never clears it.
    m_useCachedAdapterAddresses = true;
}

void CNetInterfaceBase::ClearCachedAdapterAddresses() {}

bool CNetInterfaceBase::IsOSGeneratedDnsServer(const CIPAddr& address)
{
    if (!address.isIPv6()) return false;
    static const char* const SERVERS[] = {"fec0:0:0:ffff::1", "fec0:0:0:ffff::2", "fec0:0:0:ffff::3"};
    for (const char* text : SERVERS) {
        long rc = 0;
        const CIPAddr server(rc, text);
        // A parse failure of a built-in address ends the check with false for every input.
        if (rc != 0) {
            VX_LOG_RC('E', "CIPAddr", rc);
            return false;
        }
        if (address == server) return true;
    }
    return false;
}

void CNetInterfaceBase::convertMacCharArrayToTstring(const unsigned char* bytes, unsigned int length,
                                                     std::string& text) const
{
    static const char DIGITS[] = "0123456789abcdef";
    // A null pointer or a zero length leaves text empty. For example, bytes {0xa4, 0x0c} with
    // length 2 give "a4-0c", the high nibble first.
    text.clear();
    if (bytes == nullptr) return;
    for (unsigned int i = 0; i < length; ++i) {
        if (i != 0) text += '-';
        text += DIGITS[bytes[i] >> 4];
        text += DIGITS[bytes[i] & 0x0F];
    }
}
