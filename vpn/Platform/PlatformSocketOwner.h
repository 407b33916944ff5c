// The owners of local TCP sockets, so each end of a loopback connection can tell who the other is.
// Part of vpn/Platform; stands in for a kernel query of socket owners.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

namespace vxplatform {

// The uid owning the connected TCP socket whose own end is local and whose peer is remote (a
// connection seen from its other end: a listener learns who connected to it, a client who
// accepted it). Listening sockets and closed connections are never taken. 0 or an errno value;
// ENOENT when no such socket exists, EINVAL when both ends are the same. Linux: read from
// /proc/net/tcp or /proc/net/tcp6; an IPv4 connection is also looked for in tcp6 under
// IPv4-mapped addresses, where an IPv6 socket that accepted it lists it.
int FindTcpConnectionUid(const sockaddr_storage& local, const sockaddr_storage& remote, uid_t& uid);

}  // namespace vxplatform
