// CIPAddrUtil: static helpers beside CIPAddr for masks, random addresses and the conversions
// between an address and a NETWORK. Part of vpn/Common/Utility.
#pragma once

#include "Utility/CIPAddr.h"

struct NETWORK;

// Static only; any thread. The random helpers use the process-wide C library generator;
// callers that need different sequences per thread must not rely on them.
class CIPAddrUtil
{
public:
    [[nodiscard]] static long randInit();
    // out in [low, high); IPADDR_ERROR_BAD_PARAMETER when high is not above low.
    [[nodiscard]] static long randGenerate(unsigned short low, unsigned short high, unsigned short& out);
    [[nodiscard]] static long randCleanup() { return 0; }
    // Keeps the first prefixLength bits of net (a multiple of 16 for IPv6, of 8 for IPv4) and
    // fills the rest with random groups or bytes that avoid the special ranges.
    [[nodiscard]] static long GenerateRandomAddress(const CIPAddr& net, unsigned int prefixLength, CIPAddr& out);
    // out becomes the IPv6 mask of n for family IPv6, else the IPv4 mask of n; returns 0.
    static long ConvertPrefixLengthToMask(ADDR_FAMILY family, unsigned int n, CIPAddr& out);

    // The host network of an address: the address with the full mask (IPv4), or its bytes with
    // the mask of its stored prefix length (IPv6).
    [[nodiscard]] static long ConvertAddressToNetwork(const CIPAddr& address, NETWORK& network);
    // Parses "address[/prefix]"; IPADDR_ERROR_BAD_PARAMETER for null text, a prefix that is not
    // one or more decimal digits or is past the family's width, or more than one '/'; otherwise
    // the address parser's code.
    [[nodiscard]] static long ConvertAddressToNetwork(const char* text, NETWORK& network);
    // The network's address under its mask; IPADDR_ERROR_BAD_PARAMETER when the families differ.
    [[nodiscard]] static long ConvertNetworkToAddress(const NETWORK& network, CIPAddr& out);
};
