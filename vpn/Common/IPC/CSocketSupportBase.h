// CSocketSupportBase: the portable socket helpers (name resolution) every socket user shares.
// Part of vpn/Common/IPC.
#pragma once

#include <string>

class CIPAddr;

// Static helpers without state; any thread.
class CSocketSupportBase
{
public:
    virtual ~CSocketSupportBase() = default;

    // Forward resolution to the first address of one family (IPv6 when ipv6 is set). 0,
    // SOCKETSUPPORT_ERROR_BAD_PARAMETER (null or empty host), _GETADDRINFO (failure, or an
    // IPv4-mapped answer where IPv6 was asked), _NULL_POINTER (an entry without address), or
    // the address's own code. out is written only on success. Blocks for the resolver's time.
    [[nodiscard]] static long getHostIPAddrByName(const char* host, CIPAddr& out, bool ipv6);
    // Reverse resolution of an address; a numeric answer is not accepted. 0,
    // SOCKETSUPPORT_ERROR_GETNAMEINFO or _EMPTY_HOSTNAME.
    [[nodiscard]] static long getHostName(const CIPAddr& address, unsigned short port, std::string& name);
};
