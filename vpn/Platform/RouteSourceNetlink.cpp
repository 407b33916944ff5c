// The Linux backend of the route source: rtnetlink RTM_GETROUTE lookups and dumps.
// Part of vpn/Platform.

// Every kernel message and attribute length is checked before it is read, and a zero length
// ends the walk, so a short or malformed reply can never be over-read.
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <vector>

#include "IInterfaceSource.h"
#include "IRouteSource.h"
#include "NetworkFixture.h"
#include "ScopedFd.h"

namespace vxplatform {
namespace {

constexpr std::size_t RECEIVE_BUFFER_BYTES = 32768;
// A dump of a large table arrives in many datagrams; the bound keeps a misbehaving peer from
// keeping the caller forever.
constexpr int MAX_RECEIVES = 4096;
constexpr int RECEIVE_TIMEOUT_SECONDS = 2;

bool readAddressAttr(const rtattr* attr, unsigned char family, NetAddress& out)
{
    const std::size_t payload = RTA_PAYLOAD(attr);
    if (family == AF_INET && payload >= 4) {
        out.family = NetFamily::IPv4;
        std::memcpy(out.bytes.data(), RTA_DATA(attr), 4);
        return true;
    }
    if (family == AF_INET6 && payload >= 16) {
        out.family = NetFamily::IPv6;
        std::memcpy(out.bytes.data(), RTA_DATA(attr), 16);
        return true;
    }
    return false;
}

bool readU32Attr(const rtattr* attr, unsigned& out)
{
    if (RTA_PAYLOAD(attr) < sizeof(std::uint32_t)) return false;
    std::uint32_t value = 0;
    std::memcpy(&value, RTA_DATA(attr), sizeof(value));
    out = value;
    return true;
}

// Parses one RTM_NEWROUTE message whose header length was already checked. False for a route
// that is not unicast in the main table when mainOnly is set, or not IPv4/IPv6.
bool parseRoute(const nlmsghdr* header, bool mainOnly, RouteRecord& route)
{
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return false;
    const auto* message = static_cast<const rtmsg*>(NLMSG_DATA(header));
    if (message->rtm_family != AF_INET && message->rtm_family != AF_INET6) return false;
    unsigned table = message->rtm_table;
    route = RouteRecord();
    route.prefixLength = message->rtm_dst_len;
    int length = static_cast<int>(RTM_PAYLOAD(header));
    for (const rtattr* attr = RTM_RTA(message); RTA_OK(attr, length); attr = RTA_NEXT(attr, length)) {
        switch (attr->rta_type) {
            case RTA_DST:
                readAddressAttr(attr, message->rtm_family, route.destination);
                break;
            case RTA_GATEWAY:
                readAddressAttr(attr, message->rtm_family, route.gateway);
                break;
            case RTA_OIF:
                readU32Attr(attr, route.interfaceIndex);
                break;
            case RTA_PRIORITY:
                readU32Attr(attr, route.metric);
                break;
            case RTA_TABLE:
                readU32Attr(attr, table);
                break;
            case RTA_METRICS: {
                int nestedLength = static_cast<int>(RTA_PAYLOAD(attr));
                for (const rtattr* metric = static_cast<const rtattr*>(RTA_DATA(attr)); RTA_OK(metric, nestedLength);
                     metric = RTA_NEXT(metric, nestedLength)) {
                    if (metric->rta_type == RTAX_MTU) readU32Attr(metric, route.mtu);
                }
                break;
            }
            default:
                break;
        }
    }
    if (mainOnly && (table != RT_TABLE_MAIN || message->rtm_type != RTN_UNICAST)) return false;
    return true;
}

// Sends one request and collects the RTM_NEWROUTE replies until the kernel says it is done.
int exchange(const void* request, std::size_t requestLength, std::uint32_t sequence, bool mainOnly,
             std::vector<RouteRecord>& routes)
{
    ScopedFd sock(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (sock.get() < 0) return errno;
    timeval timeout{RECEIVE_TIMEOUT_SECONDS, 0};
    ::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(sock.get(), request, requestLength, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof(kernel)) < 0)
        return errno;

    const bool dump = (static_cast<const nlmsghdr*>(request)->nlmsg_flags & NLM_F_DUMP) != 0;
    std::vector<char> buffer(RECEIVE_BUFFER_BYTES);
    for (int receives = 0; receives < MAX_RECEIVES; ++receives) {
        sockaddr_nl sender{};
        socklen_t senderLength = sizeof(sender);
        const ssize_t received = ::recvfrom(sock.get(), buffer.data(), buffer.size(), 0,
                                            reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (received < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // Only the kernel (port 0) answers route requests; anything else is not ours to read.
        if (senderLength < sizeof(sender) || sender.nl_pid != 0) continue;
        std::size_t offset = 0;
        const std::size_t total = static_cast<std::size_t>(received);
        // A header must fit, its length must cover the header and stay inside what arrived; a
        // zero or short length ends the walk.
        while (total - offset >= sizeof(nlmsghdr)) {
            const auto* header = reinterpret_cast<const nlmsghdr*>(buffer.data() + offset);
            if (header->nlmsg_len < sizeof(nlmsghdr) || header->nlmsg_len > total - offset) break;
            offset += std::min<std::size_t>(NLMSG_ALIGN(header->nlmsg_len), total - offset);
            if (header->nlmsg_seq != sequence) continue;
            if (header->nlmsg_type == NLMSG_DONE) return 0;
            if (header->nlmsg_type == NLMSG_ERROR) {
                if (header->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return EPROTO;
                const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
                return error->error == 0 ? 0 : -error->error;
            }
            if (header->nlmsg_type != RTM_NEWROUTE) continue;
            RouteRecord route;
            if (parseRoute(header, mainOnly, route)) routes.push_back(route);
        }
        if (!dump && !routes.empty()) return 0;
    }
    return ETIMEDOUT;
}

void fillInterfaceMtu(RouteRecord& route)
{
    if (route.mtu != 0 || route.interfaceIndex == 0) return;
    // A route without an MTU of its own uses its interface's MTU: report that, as a BSD
    // routing table reports the interface MTU in every route.
    auto source = CreateInterfaceSource();
    std::string name;
    if (source->NameOf(route.interfaceIndex, name) != 0) return;
    unsigned mtu = 0;
    if (source->GetMtu(-1, name, mtu) == 0) route.mtu = mtu;
}

std::uint32_t nextSequence()
{
    static std::uint32_t sequence = static_cast<std::uint32_t>(::getpid()) << 8;
    return __atomic_add_fetch(&sequence, 1, __ATOMIC_RELAXED);
}

class RouteSourceNetlink final : public IRouteSource
{
public:
    int RoutesTowards(const NetAddress& destination, std::vector<RouteRecord>& routes) const override
    {
        routes.clear();
        if (!destination.IsSet()) return EINVAL;
        struct
        {
            nlmsghdr header;
            rtmsg message;
            char attributes[RTA_SPACE(16)];
        } request{};
        const std::size_t addressLength = destination.Length();
        request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg)) + RTA_SPACE(addressLength);
        request.header.nlmsg_type = RTM_GETROUTE;
        request.header.nlmsg_flags = NLM_F_REQUEST;
        request.header.nlmsg_seq = nextSequence();
        request.message.rtm_family = destination.family == NetFamily::IPv6 ? AF_INET6 : AF_INET;
        request.message.rtm_dst_len = static_cast<unsigned char>(addressLength * 8);
        auto* attr = reinterpret_cast<rtattr*>(request.attributes);
        attr->rta_type = RTA_DST;
        attr->rta_len = RTA_LENGTH(addressLength);
        std::memcpy(RTA_DATA(attr), destination.bytes.data(), addressLength);

        const int rc = exchange(&request, request.header.nlmsg_len, request.header.nlmsg_seq, false, routes);
        if (rc != 0) return rc;
        for (auto& route : routes) {
            // The kernel answers a lookup with the route it made for this one destination.
            route.cloned = true;
            if (!route.destination.IsSet()) route.destination = destination;
            fillInterfaceMtu(route);
        }
        return routes.empty() ? ENOENT : 0;
    }

    int DefaultRoutes(std::vector<RouteRecord>& routes) const override
    {
        routes.clear();
        struct
        {
            nlmsghdr header;
            rtmsg message;
        } request{};
        request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
        request.header.nlmsg_type = RTM_GETROUTE;
        request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        request.header.nlmsg_seq = nextSequence();
        request.message.rtm_family = AF_UNSPEC;
        std::vector<RouteRecord> all;
        const int rc = exchange(&request, request.header.nlmsg_len, request.header.nlmsg_seq, true, all);
        if (rc != 0) return rc;
        for (const auto& route : all)
            if (route.prefixLength == 0) routes.push_back(route);
        return 0;
    }
};

}  // namespace

std::unique_ptr<IRouteSource> CreateRouteSource()
{
    const std::string path = NetworkFixturePath();
    if (path.empty()) return std::make_unique<RouteSourceNetlink>();
    std::string error;
    return CreateFixtureRouteSource(LoadNetworkFixture(path, error));
}

}  // namespace vxplatform
