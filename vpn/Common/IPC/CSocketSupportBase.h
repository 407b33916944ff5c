// CSocketSupportBase: the portable socket helpers every socket user shares: address text,
// name resolution, source-address choice. Part of vpn/Common/IPC.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <list>
#include <string>

class CIPAddr;

// Static helpers without state; any thread. An instance exists only as a member of a socket
// transport, where it brackets the socket library's start and stop.
class CSocketSupportBase
{
public:
    // result: startSocketSupport's (logged on failure).
    explicit CSocketSupportBase(long& result);
    virtual ~CSocketSupportBase();
    CSocketSupportBase(const CSocketSupportBase&) = delete;
    CSocketSupportBase& operator=(const CSocketSupportBase&) = delete;

    // The place where a platform that needs a socket-library start and stop does it; here
    // they do nothing and return 0.
    [[nodiscard]] static long startSocketSupport();
    [[nodiscard]] static long startSocketSupport(unsigned short version);
    [[nodiscard]] static long stopSocketSupport();

    // Dotted IPv4 text to address bytes through the one shared conversion: text that is not an
    // IPv4 address fails (SOCKETSUPPORT_ERROR_STRING_TO_ADDRESS) instead of turning into
    // 255.255.255.255. SOCKETSUPPORT_ERROR_BAD_PARAMETER for null. out is written only on success.
    [[nodiscard]] static long stringToAddress(const char* text, in_addr& out);
    // Numeric text of an AF_INET6 address, or of any other family taken as AF_INET.
    // SOCKETSUPPORT_ERROR_GETNAMEINFO on failure; text is written only on success.
    [[nodiscard]] static long stringFromAddress(const sockaddr_storage& address, std::string& text);

    // Forward resolution to the first address of one family (IPv6 when ipv6 is set). 0,
    // SOCKETSUPPORT_ERROR_BAD_PARAMETER (null or empty host), _GETADDRINFO (failure, or an
    // IPv4-mapped answer where IPv6 was asked), _NULL_POINTER (an entry without address), or
    // the address's own code. out is written only on success. Blocks for the resolver's time.
    [[nodiscard]] static long getHostIPAddrByName(const char* host, CIPAddr& out, bool ipv6);
    // Not implemented: always SOCKETSUPPORT_ERROR_NOT_IMPLEMENTED.
    [[nodiscard]] static long getHostIPAddrByName(const char* host, std::list<CIPAddr>& out, bool ipv6);
    // This machine's host name; SOCKETSUPPORT_ERROR_GETHOSTNAME on failure.
    [[nodiscard]] static long getHostName(std::string& name);
    // Reverse resolution of an address; a numeric answer is not accepted. 0,
    // SOCKETSUPPORT_ERROR_GETNAMEINFO or _EMPTY_HOSTNAME.
    [[nodiscard]] static long getHostName(const CIPAddr& address, unsigned short port, std::string& name);
    // The first answer for host (family, socket type and protocol as given; 0 leaves them
    // open) as a socket address carrying port (host order). SOCKETSUPPORT_ERROR_BAD_PARAMETER
    // for a null or empty host, _GETADDRINFO for a failed or empty answer.
    [[nodiscard]] static long resolveAddress(const char* host, unsigned short port, sockaddr_storage& out, int family,
                                             int socketType, int protocol);
    // The local address the system would use towards destination (a datagram connect, which
    // sends nothing). source is reset first, then written on success. SOCKETSUPPORT_ERROR_SOCKET,
    // _CONNECT, _GETSOCKNAME, or the address's own code.
    [[nodiscard]] static long DetermineSourceAddress(const CIPAddr& destination, CIPAddr& source);
};
