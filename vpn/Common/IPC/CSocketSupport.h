// CSocketSupport: the POSIX socket helpers: IPv6 text, whether IPv6 can be used on this host,
// and the closing of a descriptor. Part of vpn/Common/IPC.
#pragma once

#include "IPC/CSocketSupportBase.h"

// Static helpers without state; any thread.
class CSocketSupport : public CSocketSupportBase
{
public:
    explicit CSocketSupport(long& result) : CSocketSupportBase(result) {}
    ~CSocketSupport() override = default;

    using CSocketSupportBase::stringToAddress;
    // IPv6 text to address bytes. SOCKETSUPPORT_ERROR_BAD_PARAMETER for null; text that does
    // not parse gives _STRING_TO_ADDRESS where IPv6 sockets exist, else _IPV6_NOT_SUPPORTED.
    [[nodiscard]] static long stringToAddress(const char* text, in6_addr& out);

    // 0 when an IPv6 socket can be created, else SOCKETSUPPORT_ERROR_IPV6_NOT_SUPPORTED.
    [[nodiscard]] static long ipv6Installed();
    // SOCKETSUPPORT_ERROR_IPV6_NOT_SUPPORTED when one of the system's IPv6 switch files (the
    // settings ipv6_switch_all and ipv6_switch_default) starts with '1', else ipv6Installed's
    // answer. A switch file that cannot be read is skipped.
    [[nodiscard]] static long ipv6Enabled();
    [[nodiscard]] static long ipv6EnabledOnVA();

    // Closes a socket descriptor once (never retried: the descriptor is gone either way).
    // SOCKETSUPPORT_ERROR_BAD_HANDLE for -1, _CLOSE_FAILURE when close fails.
    [[nodiscard]] static long CloseSocket(int descriptor);
};
