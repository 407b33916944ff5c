// The owners of local TCP sockets, so each end of a loopback connection can tell who the other is.
// Part of vpn/Platform; stands in for a kernel query of socket owners.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <vector>

namespace vxplatform {

// The uids of every TCP socket listening on the port of address (AF_INET or AF_INET6, port
// inside) that would take a connection to it: bound to that very address, to its family's
// wildcard, or (for IPv4) to the same address mapped into IPv6 or the IPv6 wildcard. 0 or an
// errno value; no listener found is 0 with an empty list. Linux: read from /proc/net/tcp and
// /proc/net/tcp6 (a missing tcp6 file means no IPv6 listeners).
int FindTcpListenerUids(const sockaddr_storage& address, std::vector<uid_t>& uids);

// The uid owning the connected TCP socket whose own end is local and whose peer is remote (a
// connection seen from its other end, as a listener learns who connected to it). 0 or an errno
// value; ENOENT when no such socket exists. Linux: read from /proc/net/tcp or /proc/net/tcp6.
int FindTcpConnectionUid(const sockaddr_storage& local, const sockaddr_storage& remote, uid_t& uid);

}  // namespace vxplatform
