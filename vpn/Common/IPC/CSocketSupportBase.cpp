// CSocketSupportBase: address text, forward and reverse name resolution, source selection.
// Part of vpn/Common/IPC.
#include "IPC/CSocketSupportBase.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "IO/CUniqueFd.h"
#include "Logging/CAppLog.h"
#include "ResultCodes.h"
#include "Logging/LogSafeText.h"
#include "Utility/CAddressText.h"
#include "Utility/CIPAddr.h"

namespace {

// Deleter that lets a unique_ptr hand the getaddrinfo list back to freeaddrinfo on every return
// path, failures included.
struct AddrInfoFree
{
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

bool isIPv4Mapped(const sockaddr_in6& address)
{
    static const unsigned char PREFIX[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(&address.sin6_addr, PREFIX, sizeof(PREFIX)) == 0;
}

// Longest numeric IPv6 text with its terminator.
constexpr std::size_t NUMERIC_HOST_SIZE = 46;

// The socket address of an address value with a port (host order); returns its length.
socklen_t toSocketAddress(const CIPAddr& address, unsigned short port, sockaddr_storage& storage)
{
    // Zeroing first leaves flow info, scope id and padding at 0, so no stack leftovers reach
    // connect or getnameinfo.
    std::memset(&storage, 0, sizeof(storage));
    if (address.isIPv6()) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        // htons turns the host-order port into network order: 443 (0x01BB) is stored as the bytes
        // 0x01, 0xBB.
        in6->sin6_port = htons(port);
        std::memcpy(&in6->sin6_addr, address.getAddressBytes(), 16);
        return sizeof(sockaddr_in6);
    }
    auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(port);
    std::memcpy(&in4->sin_addr, address.getAddressBytes(), 4);
    return sizeof(sockaddr_in);
}

}  // namespace

// The result is written for the caller to check; the object is built even on failure, and its
// destructor still calls stopSocketSupport.
CSocketSupportBase::CSocketSupportBase(long& result)
{
    result = startSocketSupport();
    if (result != 0) VX_LOG_RC('E', "CSocketSupport::startSocketSupport", result);
}

CSocketSupportBase::~CSocketSupportBase() { (void)stopSocketSupport(); }

long CSocketSupportBase::startSocketSupport() { return 0; }

long CSocketSupportBase::startSocketSupport(unsigned short /*version*/) { return 0; }

long CSocketSupportBase::stopSocketSupport() { return 0; }

long CSocketSupportBase::stringToAddress(const char* text, in_addr& out)
{
    if (text == nullptr) return SOCKETSUPPORT_ERROR_BAD_PARAMETER;
    const long rc = CAddressText::ToIPv4(text, out);
    if (rc != 0)
        VX_LOG_RC_MSG('W', "CAddressText::ToIPv4", rc, "failed to convert '%s' to IPv4 address",
                      LogSafeText::Escape(text).c_str());
    return rc;
}

long CSocketSupportBase::stringFromAddress(const sockaddr_storage& address, std::string& text)
{
    // The length is chosen before the family is rewritten: an AF_UNSPEC input gets 16 bytes
    // (sizeof(sockaddr_in)) and is then read as AF_INET, the bytes at sin_addr's offset giving the
    // dotted text. The copy is needed because the input is const.
    const socklen_t length = address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    sockaddr_storage copy = address;
    if (copy.ss_family != AF_INET6) copy.ss_family = AF_INET;
    char host[NUMERIC_HOST_SIZE] = {};
    const int gai = ::getnameinfo(reinterpret_cast<const sockaddr*>(&copy), length, host, sizeof(host), nullptr, 0,
                                  NI_NUMERICHOST);
    if (gai != 0) {
        CAppLog::LogReturnCode(__func__, __FILE__, __LINE__, 'E', "::getnameinfo", gai, ::gai_strerror(gai), nullptr);
        return SOCKETSUPPORT_ERROR_GETNAMEINFO;
    }
    text = host;
    return 0;
}

long CSocketSupportBase::getHostIPAddrByName(const char* /*host*/, std::list<CIPAddr>& /*out*/, bool /*ipv6*/)
{
    return SOCKETSUPPORT_ERROR_NOT_IMPLEMENTED;
}

long CSocketSupportBase::getHostName(std::string& name)
{
    char buffer[256] = {};
    // Passing one byte less than the buffer keeps its last byte zero, so a name cut short by
    // gethostname still ends in a terminator.
    if (::gethostname(buffer, sizeof(buffer) - 1) != 0) {
        VX_LOG_RC('E', "::gethostname", errno);
        return SOCKETSUPPORT_ERROR_GETHOSTNAME;
    }
    name = buffer;
    return 0;
}

long CSocketSupportBase::resolveAddress(const char* host, unsigned short port, sockaddr_storage& out, int family,
                                        int socketType, int protocol)
{
    if (host == nullptr || *host == '\0') return SOCKETSUPPORT_ERROR_BAD_PARAMETER;
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = socketType;
    hints.ai_protocol = protocol;
    addrinfo* raw = nullptr;
    // No service is passed; the port is written into the first answer afterwards, and any further
    // answers are ignored.
    const int gai = ::getaddrinfo(host, nullptr, &hints, &raw);
    std::unique_ptr<addrinfo, AddrInfoFree> list(raw);
    // The size test keeps memcpy inside out; an answer longer than sockaddr_storage is treated
    // like an empty one. When gai is 0 the log carries code 0 with "empty answer".
    if (gai != 0 || !list || list->ai_addr == nullptr || list->ai_addrlen > sizeof(out)) {
        CAppLog::LogReturnCode(__func__, __FILE__, __LINE__, 'E', "getaddrinfo", gai,
                               gai != 0 ? ::gai_strerror(gai) : "empty answer", nullptr);
        return SOCKETSUPPORT_ERROR_GETADDRINFO;
    }
    // Clearing out first means no bytes of an earlier value survive behind a shorter IPv4 address.
    std::memset(&out, 0, sizeof(out));
    std::memcpy(&out, list->ai_addr, list->ai_addrlen);
    // The port sits at the same offset in IPv4 and IPv6 socket addresses.
    reinterpret_cast<sockaddr_in*>(&out)->sin_port = htons(port);
    return 0;
}

long CSocketSupportBase::DetermineSourceAddress(const CIPAddr& destination, CIPAddr& source)
{
    // Resetting first gives the caller a default-valued source on every failure path below.
    source.freeAddressString();
    source.setDefaultValues();
    sockaddr_storage remote{};
    const socklen_t remoteLength = toSocketAddress(destination, 443, remote);
    // The probe socket takes the destination's family, so an IPv6 destination yields an IPv6
    // source; CUniqueFd closes it on each return.
    const CUniqueFd probe(::socket(remote.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!probe.valid()) {
        VX_LOG_RC('E', "::socket", errno);
        return SOCKETSUPPORT_ERROR_SOCKET;
    }
    sockaddr_storage local{};
    socklen_t localLength = sizeof(local);
    // Connecting a datagram socket only makes the kernel pick a route and bind a local address; a
    // failure here, such as no route to the destination, is logged as a warning.
    if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&remote), remoteLength) != 0) {
        VX_LOG_RC('W', "::connect", errno);
        return SOCKETSUPPORT_ERROR_CONNECT;
    }
    // getsockname reads back the local address the connect chose, together with its
    // kernel-assigned port.
    if (::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&local), &localLength) != 0) {
        VX_LOG_RC('E', "::getsockname", errno);
        return SOCKETSUPPORT_ERROR_GETSOCKNAME;
    }
    const long rc = source.setIPAddress(*reinterpret_cast<const sockaddr*>(&local));
    if (rc != 0) VX_LOG_RC('E', "CIPAddr::setIPAddress", rc);
    return rc;
}

long CSocketSupportBase::getHostIPAddrByName(const char* host, CIPAddr& out, bool ipv6)
{
    if (host == nullptr || *host == '\0') return SOCKETSUPPORT_ERROR_BAD_PARAMETER;
    addrinfo hints{};
    // Only the family is hinted, so the list can hold the same address once per socket type; only
    // the first entry is used.
    hints.ai_family = ipv6 ? AF_INET6 : AF_INET;
    addrinfo* raw = nullptr;
    const int gai = ::getaddrinfo(host, nullptr, &hints, &raw);
    std::unique_ptr<addrinfo, AddrInfoFree> list(raw);
    if (gai != 0) {
        CAppLog::LogReturnCode(__func__, __FILE__, __LINE__, 'W', "::getaddrinfo", gai, ::gai_strerror(gai), nullptr);
        return SOCKETSUPPORT_ERROR_GETADDRINFO;
    }
    if (!list || list->ai_addr == nullptr) return SOCKETSUPPORT_ERROR_NULL_POINTER;
    // Only the first entry is checked for the mapped form, and only when IPv6 was asked; the
    // length test comes before the cast so the read stays within the entry.
    if (ipv6 && list->ai_family == AF_INET6 && list->ai_addrlen >= sizeof(sockaddr_in6) &&
        isIPv4Mapped(*reinterpret_cast<const sockaddr_in6*>(list->ai_addr))) {
        char text[INET6_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(list->ai_addr)->sin6_addr, text, sizeof(text));
        VX_LOG_INFO("Host %s resolved to unacceptable IPv4-mapped IPv6 address %s", LogSafeText::Escape(host).c_str(), text);
        return SOCKETSUPPORT_ERROR_GETADDRINFO;
    }
    // The answer is built in a local copy so out is left untouched when setIPAddress fails.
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
    const socklen_t length = toSocketAddress(address, port, storage);
    // 1025 bytes is NI_MAXHOST, room for the longest name getnameinfo returns.
    char host[1025] = {};
    // NI_NAMEREQD makes getnameinfo fail when no name is found instead of returning the numeric
    // address as text.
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
