// The owners of listening TCP sockets, read from the kernel's socket tables in /proc.
// Part of vpn/Platform.
#include "PlatformSocketOwner.h"

#include <netinet/in.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace vxplatform {
namespace {

constexpr const char* TCP_TABLE = "/proc/net/tcp";
constexpr const char* TCP6_TABLE = "/proc/net/tcp6";
constexpr unsigned int STATE_LISTEN = 0x0A;

// The kernel prints each 32-bit word of an address as it lies in memory, read as a host-order
// number; copying the parsed number's bytes back gives the address in network order.
bool parseAddress(const std::string& hex, unsigned char* out, std::size_t length)
{
    if (hex.size() != length * 2) return false;
    for (std::size_t word = 0; word < length / 4; ++word) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            const char c = hex[word * 8 + i];
            unsigned int digit;
            if (c >= '0' && c <= '9')
                digit = static_cast<unsigned int>(c - '0');
            else if (c >= 'A' && c <= 'F')
                digit = static_cast<unsigned int>(c - 'A' + 10);
            else if (c >= 'a' && c <= 'f')
                digit = static_cast<unsigned int>(c - 'a' + 10);
            else
                return false;
            value = value << 4 | digit;
        }
        std::memcpy(out + word * 4, &value, 4);
    }
    return true;
}

struct Listener
{
    unsigned char address[16] = {};
    unsigned int port = 0;
    uid_t uid = 0;
};

// The listeners of one table; false when it cannot be opened.
bool readListeners(const char* path, std::size_t addressLength, std::vector<Listener>& out)
{
    std::ifstream table(path);
    if (!table) return false;
    std::string line;
    std::getline(table, line);  // the column titles
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
        if (std::strtoul(state.c_str(), nullptr, 16) != STATE_LISTEN) continue;
        const std::size_t colon = local.find(':');
        if (colon == std::string::npos) continue;
        Listener listener;
        if (!parseAddress(local.substr(0, colon), listener.address, addressLength)) continue;
        listener.port = static_cast<unsigned int>(std::strtoul(local.c_str() + colon + 1, nullptr, 16));
        listener.uid = static_cast<uid_t>(std::strtoul(uid.c_str(), nullptr, 10));
        out.push_back(listener);
    }
    return true;
}

}  // namespace

int FindTcpListenerUids(const sockaddr_storage& address, std::vector<uid_t>& uids)
{
    uids.clear();
    static const unsigned char ZERO[16] = {};
    unsigned char target4[4] = {};
    unsigned char target6[16] = {};
    unsigned int port = 0;
    const bool ipv4 = address.ss_family == AF_INET;
    if (ipv4) {
        const auto* in4 = reinterpret_cast<const sockaddr_in*>(&address);
        std::memcpy(target4, &in4->sin_addr, 4);
        port = ntohs(in4->sin_port);
        // The same address as an IPv4-mapped IPv6 address.
        target6[10] = target6[11] = 0xFF;
        std::memcpy(target6 + 12, target4, 4);
    } else if (address.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
        std::memcpy(target6, &in6->sin6_addr, 16);
        port = ntohs(in6->sin6_port);
    } else {
        return EAFNOSUPPORT;
    }

    std::vector<Listener> listeners;
    if (ipv4) {
        if (!readListeners(TCP_TABLE, 4, listeners)) return errno != 0 ? errno : ENOENT;
        for (const Listener& l : listeners)
            if (l.port == port && (std::memcmp(l.address, target4, 4) == 0 || std::memcmp(l.address, ZERO, 4) == 0))
                uids.push_back(l.uid);
        listeners.clear();
    }
    if (!readListeners(TCP6_TABLE, 16, listeners)) return ipv4 ? 0 : (errno != 0 ? errno : ENOENT);
    for (const Listener& l : listeners)
        if (l.port == port && (std::memcmp(l.address, target6, 16) == 0 || std::memcmp(l.address, ZERO, 16) == 0))
            uids.push_back(l.uid);
    return 0;
}

}  // namespace vxplatform
