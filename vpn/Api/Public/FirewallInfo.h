// FirewallInfo: one firewall rule of the session (interface, permission, protocol, port ranges
// and destination) as the statistics show it. Part of the client API's statistics in vpn/Api/Public.
#pragma once

#include <list>
#include <memory>
#include <ostream>
#include <string>

#include "TLV/CSessionInfoTlv.h"

// A plain value owned by the statistics object that lists it; guarded by that object's lock.
// The words are not translated: they are the rule's own vocabulary.
class FirewallInfo
{
public:
    using List = std::list<std::unique_ptr<FirewallInfo>>;

    FirewallInfo(FW_Interface interfaceType, FW_Permission permission, FW_Protocol protocol,
                 unsigned short firstSourcePort, unsigned short lastSourcePort, unsigned short firstDestinationPort,
                 unsigned short lastDestinationPort, std::string destinationAddress, unsigned int prefixLength);
    FirewallInfo(const FirewallInfo& other) = default;

    std::string getInterface() const;
    std::string getPermission() const;
    std::string getProtocol() const;
    // "first-last", or the one port when both are equal.
    std::string getSrcPortRange() const;
    std::string getDstPortRange() const;
    // "address/prefix".
    std::string getDstAddr() const;

private:
    FW_Interface m_interface;
    FW_Permission m_permission;
    FW_Protocol m_protocol;
    unsigned int m_firstSourcePort;
    unsigned int m_lastSourcePort;
    unsigned int m_firstDestinationPort;
    unsigned int m_lastDestinationPort;
    std::string m_destinationAddress;
    unsigned int m_prefixLength;
};

// The rule as one line of the statistics text (without line end): interface, permission,
// protocol, source ports, destination and destination ports, each followed by one blank.
std::ostream& operator<<(std::ostream& out, const FirewallInfo& rule);
