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
    unsigned char remoteAddress[16] = {};
    unsigned int remotePort = 0;
    unsigned int state = 0;
    uid_t uid = 0;
};

// One "address:port" column; false when it does not parse.
bool parseEndpoint(const std::string& text, unsigned char* address, std::size_t addressLength, unsigned int& port)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    if (!parseAddress(text.substr(0, colon), address, addressLength)) return false;
    port = static_cast<unsigned int>(std::strtoul(text.c_str() + colon + 1, nullptr, 16));
    return true;
}

// The sockets of one table (listeners only when listenersOnly); false when it cannot be opened.
bool readSockets(const char* path, std::size_t addressLength, bool listenersOnly, std::vector<Listener>& out)
{
    std::ifstream table(path);
    if (!table) return false;
    std::string line;
    std::getline(table, line);  // the column titles
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
        Listener listener;
        listener.state = static_cast<unsigned int>(std::strtoul(state.c_str(), nullptr, 16));
        if (listenersOnly && listener.state != STATE_LISTEN) continue;
        if (!parseEndpoint(local, listener.address, addressLength, listener.port)) continue;
        if (!parseEndpoint(remote, listener.remoteAddress, addressLength, listener.remotePort)) continue;
        listener.uid = static_cast<uid_t>(std::strtoul(uid.c_str(), nullptr, 10));
        out.push_back(listener);
    }
    return true;
}

// The address bytes (4 or 16, network order) and port of an IPv4 or IPv6 socket address.
bool splitAddress(const sockaddr_storage& address, unsigned char* bytes, std::size_t& length, unsigned int& port)
{
    if (address.ss_family == AF_INET) {
        const auto* in4 = reinterpret_cast<const sockaddr_in*>(&address);
        std::memcpy(bytes, &in4->sin_addr, 4);
        length = 4;
        port = ntohs(in4->sin_port);
        return true;
    }
    if (address.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
        std::memcpy(bytes, &in6->sin6_addr, 16);
        length = 16;
        port = ntohs(in6->sin6_port);
        return true;
    }
    return false;
}

}  // namespace

int FindTcpConnectionUid(const sockaddr_storage& local, const sockaddr_storage& remote, uid_t& uid)
{
    unsigned char localBytes[16] = {};
    unsigned char remoteBytes[16] = {};
    std::size_t localLength = 0;
    std::size_t remoteLength = 0;
    unsigned int localPort = 0;
    unsigned int remotePort = 0;
    if (!splitAddress(local, localBytes, localLength, localPort) ||
        !splitAddress(remote, remoteBytes, remoteLength, remotePort) || localLength != remoteLength)
        return EAFNOSUPPORT;
    std::vector<Listener> sockets;
    if (!readSockets(localLength == 4 ? TCP_TABLE : TCP6_TABLE, localLength, false, sockets))
        return errno != 0 ? errno : ENOENT;
    for (const Listener& s : sockets) {
        if (s.state == STATE_LISTEN || s.port != localPort || s.remotePort != remotePort) continue;
        if (std::memcmp(s.address, localBytes, localLength) != 0 ||
            std::memcmp(s.remoteAddress, remoteBytes, remoteLength) != 0)
            continue;
        uid = s.uid;
        return 0;
    }
    return ENOENT;
}

int FindTcpListenerUids(const sockaddr_storage& address, std::vector<uid_t>& uids)
{
    uids.clear();
    unsigned char target[16] = {};
    std::size_t length = 0;
    unsigned int port = 0;
    if (!splitAddress(address, target, length, port)) return EAFNOSUPPORT;
    const bool ipv4 = length == 4;
    // An IPv4 peer is also reached by IPv6 listeners, under its IPv4-mapped address.
    unsigned char target6[16] = {};
    if (ipv4) {
        target6[10] = target6[11] = 0xFF;
        std::memcpy(target6 + 12, target, 4);
    } else {
        std::memcpy(target6, target, 16);
    }
    static const unsigned char ANY[16] = {};
    std::vector<Listener> listeners;
    const auto collect = [&](const unsigned char* bytes, std::size_t size) {
        for (const Listener& l : listeners)
            if (l.port == port && (std::memcmp(l.address, bytes, size) == 0 || std::memcmp(l.address, ANY, size) == 0))
                uids.push_back(l.uid);
        listeners.clear();
    };
    if (ipv4) {
        if (!readSockets(TCP_TABLE, 4, true, listeners)) return errno != 0 ? errno : ENOENT;
        collect(target, 4);
    }
    if (!readSockets(TCP6_TABLE, 16, true, listeners)) return ipv4 ? 0 : (errno != 0 ? errno : ENOENT);
    collect(target6, 16);
    return 0;
}

}  // namespace vxplatform
