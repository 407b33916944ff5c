// Tests of the socket-owner lookups against real loopback sockets of this process.
// ctest label: ipc
#include "PlatformSocketOwner.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "TestSupport.h"

namespace {

// A listening socket and one connection to it, all on 127.0.0.1; closed on destruction.
struct LoopbackConnection
{
    LoopbackConnection()
    {
        sockaddr_in address{};
        listener = vxtest::LoopbackSocket(SOCK_STREAM, address);
        if (listener == -1) return;
        client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return;
        server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        socklen_t length = sizeof(clientEnd);
        (void)::getsockname(client, reinterpret_cast<sockaddr*>(&clientEnd), &length);
        length = sizeof(serverEnd);
        (void)::getsockname(server, reinterpret_cast<sockaddr*>(&serverEnd), &length);
    }
    ~LoopbackConnection()
    {
        for (int fd : {listener, client, server})
            if (fd != -1) ::close(fd);
    }
    int listener = -1;
    int client = -1;
    int server = -1;
    sockaddr_storage clientEnd{};
    sockaddr_storage serverEnd{};
};

}  // namespace

TEST(PlatformSocketOwner, FindsTheOwnerOfEitherEnd)
{
    LoopbackConnection connection;
    ASSERT_NE(connection.server, -1);
    uid_t uid = 12345;
    // Seen from the listener's side: the peer's own end is the client's address.
    ASSERT_EQ(vxplatform::FindTcpConnectionUid(connection.clientEnd, connection.serverEnd, uid), 0);
    EXPECT_EQ(uid, ::getuid());
    // Seen from the client's side: the accepted socket, never the listener on the same port.
    uid = 12345;
    ASSERT_EQ(vxplatform::FindTcpConnectionUid(connection.serverEnd, connection.clientEnd, uid), 0);
    EXPECT_EQ(uid, ::getuid());

    // Another port, or ends swapped into a connection that does not exist, finds nothing.
    sockaddr_storage elsewhere = connection.clientEnd;
    reinterpret_cast<sockaddr_in&>(elsewhere).sin_port = 0;
    EXPECT_EQ(vxplatform::FindTcpConnectionUid(elsewhere, connection.serverEnd, uid), ENOENT);
    EXPECT_EQ(vxplatform::FindTcpConnectionUid(connection.clientEnd, connection.clientEnd, uid), EINVAL);
    sockaddr_storage localSocket{};
    localSocket.ss_family = AF_UNIX;
    EXPECT_EQ(vxplatform::FindTcpConnectionUid(localSocket, connection.serverEnd, uid), EAFNOSUPPORT);
}

// An IPv6 listener that also takes IPv4 lists the connection it accepted under IPv4-mapped
// addresses; the IPv4 client still finds who accepted it.
TEST(PlatformSocketOwner, FindsAnIpv4ConnectionAcceptedByAnIpv6Socket)
{
    const int listener = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener == -1) GTEST_SKIP() << "no IPv6 sockets here";
    const int off = 0;
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    socklen_t length = sizeof(any);
    ASSERT_EQ(::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off)), 0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof(any)), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&any), &length), 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = any.sin6_port;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&target), sizeof(target)), 0);
    const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    sockaddr_storage clientEnd{};
    sockaddr_storage serverEnd{};
    length = sizeof(clientEnd);
    ASSERT_EQ(::getsockname(client, reinterpret_cast<sockaddr*>(&clientEnd), &length), 0);
    std::memcpy(&serverEnd, &target, sizeof(target));
    uid_t uid = 12345;
    EXPECT_EQ(vxplatform::FindTcpConnectionUid(serverEnd, clientEnd, uid), 0);
    EXPECT_EQ(uid, ::getuid());
    for (int fd : {listener, client, server})
        if (fd != -1) ::close(fd);
}
