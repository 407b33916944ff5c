// The Linux backend of the interface source: getifaddrs, AF_PACKET link-layer addresses and the
// interface ioctls. Part of vpn/Platform.

// Linux has no interface type, extended-flag or delegate queries: HasExtendedQueries is false.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "IInterfaceSource.h"
#include "NetworkFixture.h"
#include "ScopedFd.h"

namespace vxplatform {
namespace {

// Fills out only for IPv4 and IPv6; a null pointer or any other family leaves out untouched, so
// callers check its family afterwards, as GetIPv4Netmask does.
void copyAddress(const sockaddr* sa, NetAddress& out)
{
    if (sa == nullptr) return;
    if (sa->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        out.family = NetFamily::IPv4;
        std::memcpy(out.bytes.data(), &in->sin_addr, 4);
    } else if (sa->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        out.family = NetFamily::IPv6;
        std::memcpy(out.bytes.data(), &in6->sin6_addr, 16);
    }
}

// Fills the request's name field. A name that does not fit is refused rather than cut, so an
// ioctl can never act on another interface whose name is the cut prefix.
bool prepareRequest(ifreq& request, const std::string& name)
{
    std::memset(&request, 0, sizeof(request));
    // ifr_name is IFNAMSIZ bytes and needs room for the NUL the memset already put there: "eth0"
    // (4) fits, while a 16-character name is refused, as is an empty one.
    if (name.empty() || name.size() >= sizeof(request.ifr_name)) return false;
    std::memcpy(request.ifr_name, name.c_str(), name.size());
    return true;
}

class InterfaceSourceLinux final : public IInterfaceSource
{
public:
    int ListAddresses(std::vector<InterfaceAddressEntry>& entries) const override
    {
        entries.clear();
        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) != 0) return errno;
        // getifaddrs yields one record per address, so an interface appears once per address plus
        // once for its AF_PACKET link entry; a record without ifa_addr is still kept, with only
        // its name and flags.
        for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
            InterfaceAddressEntry entry;
            entry.name = it->ifa_name != nullptr ? it->ifa_name : "";
            entry.flags = it->ifa_flags;
            if (it->ifa_addr != nullptr) {
                const int family = it->ifa_addr->sa_family;
                if (family == AF_PACKET) {
                    entry.isLinkLayer = true;
                    const auto* ll = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
                    // sll_halen comes from the kernel but the array is 8 bytes: never read past it.
                    const std::size_t length = std::min<std::size_t>(ll->sll_halen, sizeof(ll->sll_addr));
                    entry.linkAddress.assign(ll->sll_addr, ll->sll_addr + length);
                } else {
                    entry.hasAddress = true;
                    copyAddress(it->ifa_addr, entry.address);
                    copyAddress(it->ifa_netmask, entry.netmask);
                    // ifa_dstaddr shares a union with the broadcast address, so it is read as a
                    // peer address only on point-to-point links.
                    if ((entry.flags & IFF_POINTOPOINT) != 0) copyAddress(it->ifa_dstaddr, entry.destination);
                }
            }
            entries.push_back(std::move(entry));
        }
        ::freeifaddrs(list);
        return 0;
    }

    bool IPv6Available() const override
    {
        // IPv6 counts as available when an IPv6 datagram socket can be opened; the socket serves
        // only this test.
        ScopedFd probe(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        return probe.get() >= 0;
    }

    // Unknown names give 0, as in the fixture backend.
    unsigned IndexOf(const std::string& name) const override { return ::if_nametoindex(name.c_str()); }

    int NameOf(unsigned index, std::string& name) const override
    {
        char buffer[IF_NAMESIZE] = {};
        // if_indextoname can fail without setting errno; ENXIO is returned then.
        if (::if_indextoname(index, buffer) == nullptr) return errno != 0 ? errno : ENXIO;
        name = buffer;
        return 0;
    }

    int GetIPv4Netmask(const std::string& name, NetAddress& mask) const override
    {
        ifreq request;
        if (!prepareRequest(request, name)) return EINVAL;
        ScopedFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (sock.get() < 0) return errno;
        if (::ioctl(sock.get(), SIOCGIFNETMASK, &request) != 0) return errno;
        NetAddress parsed;
        copyAddress(&request.ifr_netmask, parsed);
        // Only an IPv4 answer is accepted; mask stays unchanged on every failure.
        if (parsed.family != NetFamily::IPv4) return EAFNOSUPPORT;
        mask = parsed;
        return 0;
    }

    int GetMtu(int socketFd, const std::string& name, unsigned& mtu) const override
    {
        ifreq request;
        if (!prepareRequest(request, name)) return EINVAL;
        // With a caller's socket (socketFd >= 0) that one is used and own holds -1; otherwise a
        // private socket is opened, and failing to open it returns errno.
        ScopedFd own(socketFd < 0 ? ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0) : -1);
        const int fd = socketFd < 0 ? own.get() : socketFd;
        if (fd < 0) return errno;
        if (::ioctl(fd, SIOCGIFMTU, &request) != 0) return errno;
        mtu = static_cast<unsigned>(request.ifr_mtu);
        return 0;
    }

    int GetFlags(const std::string& name, unsigned& flags) const override
    {
        ifreq request;
        if (!prepareRequest(request, name)) return EINVAL;
        ScopedFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (sock.get() < 0) return errno;
        if (::ioctl(sock.get(), SIOCGIFFLAGS, &request) != 0) return errno;
        // ifr_flags is a short: going through unsigned short keeps a flag such as 0x8000 from
        // sign-extending to 0xFFFF8000.
        flags = static_cast<unsigned short>(request.ifr_flags);
        return 0;
    }

    int SetFlags(const std::string& name, unsigned flags) const override
    {
        ifreq request;
        if (!prepareRequest(request, name)) return EINVAL;
        ScopedFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (sock.get() < 0) return errno;
        // Only the low 16 bits fit ifr_flags. SIOCSIFFLAGS replaces the interface's whole flag
        // word, so flags must hold every flag to keep, not just the changed ones.
        request.ifr_flags = static_cast<short>(flags & 0xFFFF);
        if (::ioctl(sock.get(), SIOCSIFFLAGS, &request) != 0) return errno;
        return 0;
    }

    bool HasExtendedQueries() const override { return false; }

    int GetExtendedInfo(const std::string&, ExtendedInterfaceInfo&) const override { return EOPNOTSUPP; }
};

}  // namespace

std::unique_ptr<IInterfaceSource> CreateInterfaceSource()
{
    const std::string path = NetworkFixturePath();
    // An empty fixture path selects the running system; otherwise the fixture backend is used and
    // the load error text is dropped, leaving a null fixture when loading failed.
    if (path.empty()) return std::make_unique<InterfaceSourceLinux>();
    std::string error;
    return CreateFixtureInterfaceSource(LoadNetworkFixture(path, error), path);
}

}  // namespace vxplatform
