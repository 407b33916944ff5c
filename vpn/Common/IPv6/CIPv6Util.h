// CIPv6Util: raw in6_addr helpers and the tests of whether this host can use IPv6 for the VPN.
// Part of vpn/Common/IPv6.
#pragma once

#include <netinet/in.h>

// Static only; any thread.
class CIPv6Util
{
public:
    static bool IPv6SameAddress(const in6_addr& a, const in6_addr& b);
    static in6_addr IPv6AndAddress(const in6_addr& a, const in6_addr& b);
    static bool IPv6IsDefaultAddress(const in6_addr& a);
    // ff02::1:ffXX:XXXX with the last three bytes of a.
    static in6_addr IPv6DeriveSolicitedNodeAddress(const in6_addr& a);
    static bool IsIPv6FullCapabilitySupported();
    static bool IsIPv6VpnConnectionSupported();
    static bool IsIPv6SplitTunnelingSupported();
    static bool IsIPv6ClientDnsServerSupported();
};
