// The owners of connected TCP sockets, read from the kernel's socket tables in /proc.
// Part of vpn/Platform.
#include "PlatformSocketOwner.h"

#include <netinet/in.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vxplatform {
namespace {

constexpr const char* TCP_TABLE = "/proc/net/tcp";
constexpr const char* TCP6_TABLE = "/proc/net/tcp6";
constexpr unsigned int STATE_TIME_WAIT = 0x06;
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

struct SocketRow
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

// The sockets of one table; false when it cannot be opened.
bool readSockets(const char* path, std::size_t addressLength, std::vector<SocketRow>& out)
{
    std::ifstream table(path);
    if (!table) return false;
    std::string line;
    std::getline(table, line);  // the column titles
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
        SocketRow row;
        row.state = static_cast<unsigned int>(std::strtoul(state.c_str(), nullptr, 16));
        if (!parseEndpoint(local, row.address, addressLength, row.port)) continue;
        if (!parseEndpoint(remote, row.remoteAddress, addressLength, row.remotePort)) continue;
        row.uid = static_cast<uid_t>(std::strtoul(uid.c_str(), nullptr, 10));
        out.push_back(row);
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

// The IPv4-mapped IPv6 form (::ffff:a.b.c.d) of a 4-byte address.
void mapToIpv6(const unsigned char* ipv4, unsigned char* ipv6)
{
    std::memset(ipv6, 0, 10);
    ipv6[10] = ipv6[11] = 0xFF;
    std::memcpy(ipv6 + 12, ipv4, 4);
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
    // Both ends the same would be a connection to itself: the row found would be the asker's own.
    if (localPort == remotePort && std::memcmp(localBytes, remoteBytes, localLength) == 0) return EINVAL;
    const auto find = [&](const char* path, std::size_t length, const unsigned char* localAddress,
                          const unsigned char* remoteAddress, bool& found) {
        std::vector<SocketRow> sockets;
        if (!readSockets(path, length, sockets)) return errno != 0 ? errno : ENOENT;
        for (const SocketRow& s : sockets) {
            // A listener is no end of a connection, and a closed connection's row names no owner.
            if (s.state == STATE_LISTEN || s.state == STATE_TIME_WAIT) continue;
            if (s.port != localPort || s.remotePort != remotePort) continue;
            if (std::memcmp(s.address, localAddress, length) != 0 ||
                std::memcmp(s.remoteAddress, remoteAddress, length) != 0)
                continue;
            uid = s.uid;
            found = true;
            return 0;
        }
        return 0;
    };
    bool found = false;
    if (localLength == 16) {
        const int error = find(TCP6_TABLE, 16, localBytes, remoteBytes, found);
        return error != 0 ? error : (found ? 0 : ENOENT);
    }
    if (const int error = find(TCP_TABLE, 4, localBytes, remoteBytes, found); error != 0 || found) return error;
    // An IPv4 connection accepted by an IPv6 socket is listed there, under IPv4-mapped addresses.
    unsigned char local6[16] = {};
    unsigned char remote6[16] = {};
    mapToIpv6(localBytes, local6);
    mapToIpv6(remoteBytes, remote6);
    const int error = find(TCP6_TABLE, 16, local6, remote6, found);
    if (error == ENOENT) return ENOENT;  // no IPv6 table: no IPv6 sockets
    return error != 0 ? error : (found ? 0 : ENOENT);
}

}  // namespace vxplatform
