// CIPv6Util: raw in6_addr helpers and the host's IPv6 capability tests.
// Part of vpn/Common/IPv6.
#include "IPv6/CIPv6Util.h"

#include <cstring>

#include "Logging/CAppLog.h"
#include "ResultCodes.h"
#include "IPC/CSocketSupport.h"

bool CIPv6Util::IPv6SameAddress(const in6_addr& a, const in6_addr& b)
{
    // Compares all 16 bytes, so two addresses are equal only when they match bit for bit.
    return std::memcmp(&a, &b, sizeof(in6_addr)) == 0;
}

in6_addr CIPv6Util::IPv6AndAddress(const in6_addr& a, const in6_addr& b)
{
    in6_addr result{};
    // Masks byte by byte; for example, 2001:db8::1 with ffff:ffff:: gives 2001:db8::.
    for (int i = 0; i < 16; ++i) result.s6_addr[i] = a.s6_addr[i] & b.s6_addr[i];
    return result;
}

bool CIPv6Util::IPv6IsDefaultAddress(const in6_addr& a)
{
    static const in6_addr ZERO{};
    return IPv6SameAddress(a, ZERO);
}

in6_addr CIPv6Util::IPv6DeriveSolicitedNodeAddress(const in6_addr& a)
{
    in6_addr result{};
    result.s6_addr[0] = 0xFF;
    result.s6_addr[1] = 0x02;
    result.s6_addr[11] = 0x01;
    result.s6_addr[12] = 0xFF;
    // Bytes 2 to 10 stay zero; for example, 2001:db8::ab:cdef:1234 gives ff02::1:ffef:1234.
    result.s6_addr[13] = a.s6_addr[13];
    result.s6_addr[14] = a.s6_addr[14];
    result.s6_addr[15] = a.s6_addr[15];
    return result;
}

bool CIPv6Util::IsIPv6FullCapabilitySupported()
{
    const long rc = CSocketSupport::ipv6Enabled();
    // The not-supported and disabled codes are expected answers and are not logged; any other
    // failure is logged, and only 0 counts as support.
    if (rc != 0 && rc != SOCKETSUPPORT_ERROR_IPV6_NOT_SUPPORTED && rc != SOCKETSUPPORT_ERROR_IPV6_DISABLED)
        VX_LOG_RC('E', "CSocketSupport::ipv6Enabled", rc);
    return rc == 0;
}

bool CIPv6Util::IsIPv6VpnConnectionSupported()
{
    return IsIPv6FullCapabilitySupported();
}

bool CIPv6Util::IsIPv6SplitTunnelingSupported()
{
    // Split tunnelling also needs ipv6EnabledOnVA to return 0; the DNS-server test reuses this
    // one.
    return IsIPv6FullCapabilitySupported() && CSocketSupport::ipv6EnabledOnVA() == 0;
}

bool CIPv6Util::IsIPv6ClientDnsServerSupported()
{
    return IsIPv6SplitTunnelingSupported();
}
