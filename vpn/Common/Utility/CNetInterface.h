// CNetInterface: the host's interface addresses, their DNS, routers and primary values, and the
// path MTU. Part of vpn/Common/Utility, over the platform's interface, route and store stand-ins.
#pragma once

#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Utility/CIfconfigReader.h"
#include "Utility/CNetInterfaceBase.h"

namespace vxplatform {
struct InterfaceAddressEntry;
class IInterfaceSource;
}

// Sanitizes DNS configuration; accepted and kept, consulted by no operation.
class IDNSConfigSanitizer
{
public:
    virtual ~IDNSConfigSanitizer() = default;
};

// Owned by the creating thread; its cache belongs to it too.
class CNetInterface : public CNetInterfaceBase
{
public:
    // One usable entry of the interface-address list.
    struct IFACE
    {
        std::string name;
        CIPAddr address;
        CIPAddr mask;
        CIPAddr pppDestination;
        std::uint64_t index = 0;
        std::uint32_t flags = 0;
        std::string hardwareAddress;
        bool internalCoprocessor = false;
        bool bridge = false;
        bool awdl = false;
        bool usbDirectLink = false;
        bool deviceTunnel = false;
        std::string effectiveInterface;
        bool physical = false;
    };

    struct PPP_INTERFACE_INFO
    {
        CIPAddr localAddress;
        CIPAddr remoteAddress;
    };

    CNetInterface(long& rc, IDNSConfigSanitizer* sanitizer);
    ~CNetInterface() override;

    [[nodiscard]] long GetGatewayAddress(const CIPAddr& address, CIPAddr& gateway) override;
    [[nodiscard]] long GetDhcpServerAddress(const CIPAddr& address, CIPAddr& server) override;
    [[nodiscard]] long GetAssociatedIPMask(const CIPAddr& address, CIPAddr& mask) override;
    [[nodiscard]] long GetAssociatedInterfaceName(const CIPAddr& address, std::string& name) override;
    [[nodiscard]] long GetAssociatedInterfaceName(unsigned long index, std::string& name) const override;
    [[nodiscard]] long EnumerateInterfaces(std::vector<CInterfaceInfo>& records, bool withDns, bool skipLoopback,
                                           bool unused) override;
    void ClearCachedAdapterAddresses() override;
    [[nodiscard]] long EnableInterface(unsigned long index) const override;
    [[nodiscard]] long DisableInterface(unsigned long index) const override;

    [[nodiscard]] virtual long GetPrimaryGatewayAddress(ADDR_FAMILY family, CIPAddr& gateway) const;
    [[nodiscard]] virtual long GetPrimaryInterfaceIndex(ADDR_FAMILY family, unsigned int& index);
    // The path MTU from local towards destination; socketFd (the caller's open socket) serves
    // the interface-MTU fallback.
    [[nodiscard]] virtual long GetPathMTU(const CIPAddr& local, const CIPAddr& destination, int socketFd,
                                          unsigned int& mtu);
    // The service identifier (on this platform the interface name) of the interface carrying address.
    [[nodiscard]] virtual long GetServiceIdForInterface(const CIPAddr& address, std::string& serviceId);
    [[nodiscard]] virtual long GetPrimaryServiceID(ADDR_FAMILY family, std::string& serviceId);

    [[nodiscard]] long getInterfaces(std::list<IFACE>& out, bool skipLoopback);
    [[nodiscard]] long getInterfacesInternal(std::list<IFACE>& out, bool skipLoopback) const;
    static bool isLoopbackIf(const IFACE& iface);
    void getConcreteInterfaces(std::set<std::string>& names) const;
    // Runs "/sbin/ifconfig -vv" and reads it; only systems with the extended interface queries
    // reach it.
    [[nodiscard]] long findInterfaceInfoViaIfconfig(std::map<std::string, IFCONFIG_INFO>& map) const;
    static void markDeviceTunnels(std::list<IFACE>& interfaces);
    [[nodiscard]] long enumeratePPPInterfaces(std::vector<PPP_INTERFACE_INFO>& links);
    [[nodiscard]] long enableInterface(unsigned long index, bool up) const;

    [[nodiscard]] long getMacOsXGatewayAddress(const CIPAddr& address, CIPAddr& gateway);
    [[nodiscard]] long getDnsConfiguration(const std::string& name, ADDR_FAMILY family, std::string& domain,
                                           std::vector<CIPAddr>& servers) const;
    [[nodiscard]] long createMacOsXDnsKeyCopy(const std::string& name, std::vector<std::string>& keys) const;
    [[nodiscard]] long createMacOsXServiceIdCopy(const std::string& name, std::string& serviceId) const;
    bool IsBackToMyMacEnabled();
    [[nodiscard]] long getPathMtuFromRouteTable(const std::string& name, const CIPAddr& destination, unsigned int& mtu);

    // Whether this system has the extended interface queries (interface type, extended flags,
    // delegate); written once at start-up.
    static bool sm_bMacOSSierraOrGreater;

private:
    [[nodiscard]] long buildIface(const vxplatform::IInterfaceSource& source,
                                  const vxplatform::InterfaceAddressEntry& entry,
                                  const std::map<std::string, std::string>& hardware,
                                  const std::set<std::string>& concrete, bool& useIfconfig,
                                  std::map<std::string, IFCONFIG_INFO>& ifconfig, IFACE& iface) const;

    std::list<IFACE> m_cache;
    [[maybe_unused]] IDNSConfigSanitizer* m_sanitizer;  // the caller's; no enumeration step reads it yet
};
