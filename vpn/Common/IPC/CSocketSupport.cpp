// CSocketSupport: IPv6 text and availability, and the closing of descriptors.
// Part of vpn/Common/IPC.
#include "IPC/CSocketSupport.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "IO/CUniqueFd.h"
#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "PlatformSettings.h"
#include "ResultCodes.h"
#include "Utility/CAddressText.h"

namespace {

// Linux sysctl files under /proc whose first character is '1' while IPv6 is disabled; ipv6Enabled
// passes them to vxplatform::GetSetting as the fallback paths.
constexpr const char* DEFAULT_IPV6_SWITCH_ALL = "/proc/sys/net/ipv6/conf/all/disable_ipv6";
constexpr const char* DEFAULT_IPV6_SWITCH_DEFAULT = "/proc/sys/net/ipv6/conf/default/disable_ipv6";

}  // namespace

long CSocketSupport::stringToAddress(const char* text, in6_addr& out)
{
    if (text == nullptr) return SOCKETSUPPORT_ERROR_BAD_PARAMETER;
    // This start nests with the one inside ipv6Installed; both return 0 without work, and the stop
    // result at the end is ignored.
    long rc = startSocketSupport();
    if (rc != 0) {
        VX_LOG_RC('E', "CSocketSupport::startSocketSupport", rc);
        return rc;
    }
    rc = CAddressText::ToIPv6(text, out);
    if (rc != 0) {
        VX_LOG_RC_MSG('E', "::inet_pton", errno, "failed to convert '%s' to IPv6 address",
                      LogSafeText::Escape(text).c_str());
        // The socket probe runs only after a parse failure, so a host without IPv6 reports
        // _IPV6_NOT_SUPPORTED instead of blaming the text.
        rc = ipv6Installed();
        if (rc != 0)
            VX_LOG_RC('E', "CSocketSupport::ipv6Installed", rc);
        else
            rc = SOCKETSUPPORT_ERROR_STRING_TO_ADDRESS;
    }
    (void)stopSocketSupport();
    return rc;
}

long CSocketSupport::ipv6Installed()
{
    long rc = startSocketSupport();
    if (rc != 0) {
        VX_LOG_RC('E', "CSocketSupport::startSocketSupport", rc);
        return rc;
    }
    // Creating the socket is the whole test; nothing is bound or connected. SOCK_CLOEXEC keeps it
    // out of any program launched meanwhile, and CUniqueFd closes it on return.
    const CUniqueFd probe(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!probe.valid()) rc = SOCKETSUPPORT_ERROR_IPV6_NOT_SUPPORTED;
    (void)stopSocketSupport();
    return rc;
}

long CSocketSupport::ipv6Enabled()
{
    const std::string switches[] = {
        vxplatform::GetSetting(vxplatform::SETTING_IPV6_SWITCH_ALL, DEFAULT_IPV6_SWITCH_ALL),
        vxplatform::GetSetting(vxplatform::SETTING_IPV6_SWITCH_DEFAULT, DEFAULT_IPV6_SWITCH_DEFAULT)};
    for (const std::string& path : switches) {
        std::ifstream file(path);
        char first = '\0';
        // Only the first byte counts: "1\n" refuses at once, while "0\n" or an empty or unreadable
        // file moves on to the next switch, then to the socket probe.
        if (file.get(first) && first == '1') return SOCKETSUPPORT_ERROR_IPV6_NOT_SUPPORTED;
    }
    return ipv6Installed();
}

long CSocketSupport::ipv6EnabledOnVA() { return ipv6Enabled(); }

long CSocketSupport::CloseSocket(int descriptor)
{
    if (descriptor == -1) return SOCKETSUPPORT_ERROR_BAD_HANDLE;
    if (::close(descriptor) != 0) {
        VX_LOG_RC('W', "::close", errno);
        return SOCKETSUPPORT_ERROR_CLOSE_FAILURE;
    }
    return 0;
}
