// FirewallInfo: one firewall rule of the session as the statistics show it.
// Part of the client API's statistics in vpn/Api/Public.
#include "Public/FirewallInfo.h"

#include <cstdio>
#include <utility>

namespace {

// The words as the rules have always been shown, misspellings included.
constexpr const char* UNKNOWN_WORD = "Uknown";
constexpr const char* UNKNOWN_PROTOCOL_WORD = "UKNOWN";

std::string portRange(unsigned int first, unsigned int last)
{
    // Two five-digit ports and the hyphen fit in 11 characters.
    char buffer[12] = {};
    if (first != last)
        std::snprintf(buffer, sizeof(buffer), "%u-%u", first, last);
    else
        std::snprintf(buffer, sizeof(buffer), "%u", first);
    return buffer;
}

}  // namespace

FirewallInfo::FirewallInfo(FW_Interface interfaceType, FW_Permission permission, FW_Protocol protocol,
                           unsigned short firstSourcePort, unsigned short lastSourcePort,
                           unsigned short firstDestinationPort, unsigned short lastDestinationPort,
                           std::string destinationAddress, unsigned int prefixLength)
    : m_interface(interfaceType),
      m_permission(permission),
      m_protocol(protocol),
      m_firstSourcePort(firstSourcePort),
      m_lastSourcePort(lastSourcePort),
      m_firstDestinationPort(firstDestinationPort),
      m_lastDestinationPort(lastDestinationPort),
      m_destinationAddress(std::move(destinationAddress)),
      m_prefixLength(prefixLength)
{
}

std::string FirewallInfo::getInterface() const
{
    switch (m_interface) {
    case FW_INTERFACE_PUBLIC: return "Public";
    case FW_INTERFACE_PRIVATE: return "Private";
    default: return UNKNOWN_WORD;
    }
}

std::string FirewallInfo::getPermission() const
{
    switch (m_permission) {
    case FW_PERMISSION_ALLOW: return "Allow";
    case FW_PERMISSION_DENY: return "Deny";
    default: return UNKNOWN_WORD;
    }
}

std::string FirewallInfo::getProtocol() const
{
    switch (m_protocol) {
    case FW_PROTOCOL_TCP: return "TCP";
    case FW_PROTOCOL_UDP: return "UDP";
    case FW_PROTOCOL_ICMP: return "ICMP";
    case FW_PROTOCOL_ANY: return "ANY";
    default: return UNKNOWN_PROTOCOL_WORD;
    }
}

std::string FirewallInfo::getSrcPortRange() const { return portRange(m_firstSourcePort, m_lastSourcePort); }

std::string FirewallInfo::getDstPortRange() const
{
    return portRange(m_firstDestinationPort, m_lastDestinationPort);
}

std::string FirewallInfo::getDstAddr() const
{
    // "/" and a prefix length of up to three digits fit easily; the buffer keeps the shape of
    // the text whatever the value.
    char suffix[8] = {};
    std::snprintf(suffix, sizeof(suffix), "/%u", m_prefixLength);
    return m_destinationAddress + suffix;
}

std::ostream& operator<<(std::ostream& out, const FirewallInfo& rule)
{
    out << rule.getInterface() << ' ' << rule.getPermission() << ' ' << rule.getProtocol() << ' '
        << rule.getSrcPortRange() << ' ' << rule.getDstAddr() << ' ' << rule.getDstPortRange() << ' ';
    return out;
}
