// CNetInterfaceBase: the platform-neutral face of the host's network interfaces: one platform
// enumeration and the shared questions answered from it. Part of vpn/Common/Utility.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Utility/CIPAddr.h"

class CIPAddrList;

// Constructed for one or a few questions and destroyed; owned by the creating thread. Every
// shared algorithm enumerates afresh.
class CNetInterfaceBase
{
public:
    // One record per interface address (an interface with three addresses gives three).
    class CInterfaceInfo
    {
    public:
        CIPAddr address;
        std::string dnsDomain;               // empty when not requested or not configured
        std::vector<CIPAddr> dnsServers;     // both families, in the system's order
        std::string hardwareAddress;         // "a4-83-e7-0c-11-2f", empty when none
        std::uint64_t ipv4Index = 0;         // the interface index for an IPv4 address
        std::uint64_t ipv6Index = 0;         // the interface index for an IPv6 address
        std::uint32_t prefixLength = 0;
        char name[260] = {};
        bool isPointToPoint = false;
        bool isPhysical = false;             // concrete, not loopback, not point-to-point
        bool isInternalCoprocessor = false;
        bool isBridge = false;
        bool isAWDL = false;
        bool isUSBDirectLink = false;
        bool isDeviceTunnel = false;
    };

    CNetInterfaceBase() = default;
    virtual ~CNetInterfaceBase() = default;

    [[nodiscard]] virtual long GetGatewayAddress(const CIPAddr& address, CIPAddr& gateway) = 0;
    // NETINTERFACE_ERROR_NOT_IMPLEMENTED; outputs untouched.
    [[nodiscard]] virtual long GetDhcpServerAddress(const CIPAddr& address, CIPAddr& server);
    [[nodiscard]] virtual long GetPhysicalOrDhcpEnabledAdapterNames(std::vector<std::string>& names);
    [[nodiscard]] virtual long GetAssociatedIPMask(const CIPAddr& address, CIPAddr& mask) = 0;
    [[nodiscard]] virtual long GetAssociatedInterfaceName(const CIPAddr& address, std::string& name) = 0;
    [[nodiscard]] virtual long GetAssociatedInterfaceName(unsigned long index, std::string& name) const;
    // The third flag has no meaning on this platform; callers pass true.
    [[nodiscard]] virtual long EnumerateInterfaces(std::vector<CInterfaceInfo>& records, bool withDns,
                                                   bool skipLoopback, bool unused) = 0;

    [[nodiscard]] virtual long EnumerateInterfaceAddr(CIPAddrList& addresses);
    [[nodiscard]] virtual long EnumeratePhysicalInterfaceIndexes(std::set<unsigned int>& indexes);
    // The DNS servers of the first record carrying address, of address's family; none is not a failure.
    [[nodiscard]] virtual long GetDnsServers(const CIPAddr& address, std::vector<CIPAddr>& servers);
    [[nodiscard]] virtual long GetDnsServers(const CIPAddrList& addresses, std::vector<CIPAddr>& servers);
    // Whether address is one of this host's non-loopback interface addresses.
    virtual bool IsValidInterface(const CIPAddr& address);
    // Marks each key that is a current interface address; true when all are.
    virtual bool AreValidInterfaces(std::map<CIPAddr, bool>& addresses);
    [[nodiscard]] virtual long GetAdapterAddresses(unsigned int index, ADDR_FAMILY family, CIPAddrList& addresses);
    // NETINTERFACE_ERROR_INTERFACE_NOT_AVAILABLE when no record carries address.
    [[nodiscard]] virtual long GetIndex(const CIPAddr& address, unsigned int& index);
    // The interface of 127.0.0.1; NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND when none has it.
    [[nodiscard]] virtual long GetLoopbackInfo(unsigned int& index, std::string& name);
    [[nodiscard]] virtual long EnumerateActiveInterfaces(std::vector<CInterfaceInfo>& records,
                                                         bool excludeIPv6LinkLocal);
    virtual void UseCachedAdapterAddresses();
    virtual void ClearCachedAdapterAddresses();
    [[nodiscard]] virtual long EnableInterface(unsigned long index) const = 0;
    [[nodiscard]] virtual long DisableInterface(unsigned long index) const = 0;

    // The site-local DNS server addresses a host configures by itself (fec0:0:0:ffff::1 to 3).
    static bool IsOSGeneratedDnsServer(const CIPAddr& address);
    // Each byte as two lower-case hexadecimal digits, joined by '-'.
    void convertMacCharArrayToTstring(const unsigned char* bytes, unsigned int length, std::string& text) const;

protected:
    bool useCachedAdapterAddresses() const { return m_useCachedAdapterAddresses; }

private:
    bool m_useCachedAdapterAddresses = false;
};
