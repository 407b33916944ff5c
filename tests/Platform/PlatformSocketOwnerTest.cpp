// Tests of the socket-owner lookups against real loopback sockets of this process.
// ctest label: ipc
#include "PlatformSocketOwner.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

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

TEST(PlatformSocketOwner, FindsTheOwnerOfTheConnectingSocket)
{
    LoopbackConnection connection;
    ASSERT_NE(connection.server, -1);
    uid_t uid = 12345;
    // Seen from the listener's side: the peer's own end is the client's address.
    ASSERT_EQ(vxplatform::FindTcpConnectionUid(connection.clientEnd, connection.serverEnd, uid), 0);
    EXPECT_EQ(uid, ::getuid());
    std::vector<uid_t> listeners;
    ASSERT_EQ(vxplatform::FindTcpListenerUids(connection.serverEnd, listeners), 0);
    ASSERT_EQ(listeners.size(), 1u);
    EXPECT_EQ(listeners[0], ::getuid());

    // Another port, or ends swapped into a connection that does not exist, finds nothing.
    sockaddr_storage elsewhere = connection.clientEnd;
    reinterpret_cast<sockaddr_in&>(elsewhere).sin_port = 0;
    EXPECT_EQ(vxplatform::FindTcpConnectionUid(elsewhere, connection.serverEnd, uid), ENOENT);
    sockaddr_storage localSocket{};
    localSocket.ss_family = AF_UNIX;
    EXPECT_EQ(vxplatform::FindTcpConnectionUid(localSocket, connection.serverEnd, uid), EAFNOSUPPORT);
}
