// CSocketSupportBase: forward and reverse name resolution.
// Part of vpn/Common/IPC.
#include "IPC/CSocketSupportBase.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>

#include "Logging/CAppLog.h"
#include "ResultCodes.h"
#include "Utility/CIPAddr.h"

namespace {

struct AddrInfoFree
{
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

bool isIPv4Mapped(const sockaddr_in6& address)
{
    static const unsigned char PREFIX[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(&address.sin6_addr, PREFIX, sizeof(PREFIX)) == 0;
}

}  // namespace

long CSocketSupportBase::getHostIPAddrByName(const char* host, CIPAddr& out, bool ipv6)
{
    if (host == nullptr || *host == '\0') return SOCKETSUPPORT_ERROR_BAD_PARAMETER;
    addrinfo hints{};
    hints.ai_family = ipv6 ? AF_INET6 : AF_INET;
    addrinfo* raw = nullptr;
    const int gai = ::getaddrinfo(host, nullptr, &hints, &raw);
    std::unique_ptr<addrinfo, AddrInfoFree> list(raw);
    if (gai != 0) {
        CAppLog::LogReturnCode(__func__, __FILE__, __LINE__, 'W', "::getaddrinfo", gai, ::gai_strerror(gai), nullptr);
        return SOCKETSUPPORT_ERROR_GETADDRINFO;
    }
    if (!list || list->ai_addr == nullptr) return SOCKETSUPPORT_ERROR_NULL_POINTER;
    if (ipv6 && list->ai_family == AF_INET6 && list->ai_addrlen >= sizeof(sockaddr_in6) &&
        isIPv4Mapped(*reinterpret_cast<const sockaddr_in6*>(list->ai_addr))) {
        char text[INET6_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(list->ai_addr)->sin6_addr, text, sizeof(text));
        VX_LOG_INFO("Host %s resolved to unacceptable IPv4-mapped IPv6 address %s", host, text);
        return SOCKETSUPPORT_ERROR_GETADDRINFO;
    }
    CIPAddr found;
    const long rc = found.setIPAddress(*list->ai_addr);
    if (rc != 0) {
        VX_LOG_RC('E', "CIPAddr::setIPAddress", rc);
        return rc;
    }
    out = found;
    return 0;
}

long CSocketSupportBase::getHostName(const CIPAddr& address, unsigned short port, std::string& name)
{
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (address.isIPv6()) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        std::memcpy(&in6->sin6_addr, address.getAddressBytes(), 16);
        length = sizeof(sockaddr_in6);
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(port);
        std::memcpy(&in4->sin_addr, address.getAddressBytes(), 4);
        length = sizeof(sockaddr_in);
    }
    char host[1025] = {};
    const int gai = ::getnameinfo(reinterpret_cast<const sockaddr*>(&storage), length, host, sizeof(host), nullptr, 0,
                                  NI_NAMEREQD);
    if (gai != 0) {
        CAppLog::LogReturnCode(__func__, __FILE__, __LINE__, 'W', "::getnameinfo", gai, ::gai_strerror(gai), nullptr);
        return SOCKETSUPPORT_ERROR_GETNAMEINFO;
    }
    if (host[0] == '\0') return SOCKETSUPPORT_ERROR_EMPTY_HOSTNAME;
    name = host;
    return 0;
}
