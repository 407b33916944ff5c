// IInterfaceSource: the host's interface-address list and the per-interface queries made on it.
// Part of vpn/Platform; the Linux backend uses getifaddrs, AF_PACKET and interface ioctls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "NetTypes.h"

namespace vxplatform {

// One entry of the interface-address list. Link-layer entries carry the hardware address and no
// IP address; every other entry carries what the system gave (any part may be missing).
struct InterfaceAddressEntry
{
    std::string name;
    unsigned flags = 0;                 // NET_IF_* bits
    bool isLinkLayer = false;           // a link-layer entry (AF_LINK on BSD, AF_PACKET on Linux)
    bool hasAddress = false;            // some address was given, of any family
    NetAddress address;                 // set when the address is IPv4 or IPv6
    NetAddress netmask;                 // set when a netmask of the address's family was given
    NetAddress destination;             // the far end of a point-to-point link, when given
    std::vector<std::uint8_t> linkAddress;  // the hardware address of a link-layer entry
};

// What the extended interface queries tell about one interface (BSD systems that have them).
struct ExtendedInterfaceInfo
{
    std::uint32_t type = 0;
    std::uint32_t family = 0;
    std::uint32_t subfamily = 0;
    std::uint64_t extendedFlags = 0;
    unsigned delegateIndex = 0;
};

// Every operation returns 0 or an errno value. Objects are not shared between threads.
class IInterfaceSource
{
public:
    virtual ~IInterfaceSource() = default;

    // The whole list, in the system's order.
    virtual int ListAddresses(std::vector<InterfaceAddressEntry>& entries) const = 0;
    // Whether this host can open IPv6 sockets; IPv6 entries are ignored when it cannot.
    virtual bool IPv6Available() const = 0;
    // The index of a name (0 when there is none) and the name of an index.
    virtual unsigned IndexOf(const std::string& name) const = 0;
    virtual int NameOf(unsigned index, std::string& name) const = 0;
    // The IPv4 netmask of an interface as the interface itself reports it.
    virtual int GetIPv4Netmask(const std::string& name, NetAddress& mask) const = 0;
    // The interface MTU, asked on the caller's socket when it is not negative.
    virtual int GetMtu(int socketFd, const std::string& name, unsigned& mtu) const = 0;
    virtual int GetFlags(const std::string& name, unsigned& flags) const = 0;
    virtual int SetFlags(const std::string& name, unsigned flags) const = 0;
    // Whether the type, extended-flag and delegate queries exist on this system. Linux has none
    // of them, so callers take their path for systems without them.
    virtual bool HasExtendedQueries() const = 0;
    virtual int GetExtendedInfo(const std::string& name, ExtendedInterfaceInfo& info) const = 0;
};

// The running system's interfaces, or the network fixture when SETTING_NETWORK_FIXTURE is set.
std::unique_ptr<IInterfaceSource> CreateInterfaceSource();

}  // namespace vxplatform
