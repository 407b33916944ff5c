// CIPAddrUtil: static helpers beside CIPAddr for masks and random addresses.
// Part of vpn/Common/Utility.
#pragma once

#include "Utility/CIPAddr.h"

// The random helpers use the process-wide C library generator; callers that need different
// sequences per thread must not rely on them.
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
    // family IPv6: the IPv6 mask of n; any other family: the IPv4 mask of n.
    [[nodiscard]] static long ConvertPrefixLengthToMask(ADDR_FAMILY family, unsigned int n, CIPAddr& out);
};
