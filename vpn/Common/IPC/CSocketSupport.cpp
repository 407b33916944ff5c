// CSocketSupport: IPv6 availability.
// Part of vpn/Common/IPC.
#include "IPC/CSocketSupport.h"

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <fstream>

#include "ResultCodes.h"

long CSocketSupport::ipv6Installed()
{
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return SOCKETSUPPORT_ERROR_IPV6_NOT_SUPPORTED;
    ::close(fd);
    return 0;
}

long CSocketSupport::ipv6Enabled()
{
    static const char* const SWITCHES[] = {"/proc/sys/net/ipv6/conf/all/disable_ipv6",
                                           "/proc/sys/net/ipv6/conf/default/disable_ipv6"};
    for (const char* path : SWITCHES) {
        std::ifstream file(path);
        char first = '\0';
        if (file.get(first) && first == '1') return SOCKETSUPPORT_ERROR_IPV6_NOT_SUPPORTED;
    }
    return ipv6Installed();
}

long CSocketSupport::ipv6EnabledOnVA()
{
    return ipv6Enabled();
}
