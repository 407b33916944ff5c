// CSocketSupport: the POSIX socket helpers: whether IPv6 can be used on this host.
// Part of vpn/Common/IPC.
#pragma once

#include "IPC/CSocketSupportBase.h"

// Static helpers without state; any thread.
class CSocketSupport : public CSocketSupportBase
{
public:
    // 0 when an IPv6 socket can be created, else SOCKETSUPPORT_ERROR_IPV6_NOT_SUPPORTED.
    [[nodiscard]] static long ipv6Installed();
    // SOCKETSUPPORT_ERROR_IPV6_NOT_SUPPORTED when the system's IPv6 switch is off, else
    // ipv6Installed's answer.
    [[nodiscard]] static long ipv6Enabled();
    [[nodiscard]] static long ipv6EnabledOnVA();
};
