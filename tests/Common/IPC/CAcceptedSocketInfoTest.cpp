// Tests of CAcceptedSocketInfo: the checks of an accepted connection's record.
// ctest label: ipc
#include "IPC/CAcceptedSocketInfo.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <sys/un.h>

#include "ResultCodes.h"

namespace {

// Zeroes the whole address, sets only the family, and parses the text only for AF_INET and
// AF_INET6; for any other family the text is ignored and the address bytes stay zero, so
// Peer(AF_UNIX, "") is a local peer with an empty path.
sockaddr_storage Peer(int family, const char* text)
{
    sockaddr_storage peer{};
    peer.ss_family = static_cast<sa_family_t>(family);
    if (family == AF_INET) inet_pton(AF_INET, text, &reinterpret_cast<sockaddr_in&>(peer).sin_addr);
    if (family == AF_INET6) inet_pton(AF_INET6, text, &reinterpret_cast<sockaddr_in6&>(peer).sin6_addr);
    return peer;
}

}  // namespace

TEST(CAcceptedSocketInfo, RefusesRecordsThatNameNoConnection)
{
    struct Case
    {
        const char* what;
        int descriptor;
        int type;
        sockaddr_storage peer;
        long expected;
    };
    const Case cases[] = {
        {"IPv4 peer", 5, SOCKTYPE_TCP, Peer(AF_INET, "127.0.0.1"), 0},
        {"IPv6 peer", 5, SOCKTYPE_TCP, Peer(AF_INET6, "::1"), 0},
        {"local peer", 5, SOCKTYPE_SEQPACKET, Peer(AF_UNIX, ""), 0},
        {"no descriptor", -1, SOCKTYPE_TCP, Peer(AF_INET, "127.0.0.1"), SOCKETTRANSPORT_ERROR_BAD_PARAMETER},
        {"kind 3", 5, 3, Peer(AF_INET, "127.0.0.1"), SOCKETTRANSPORT_ERROR_BAD_PARAMETER},
        {"IPv4 0.0.0.0", 5, SOCKTYPE_TCP, Peer(AF_INET, "0.0.0.0"), SOCKETTRANSPORT_ERROR_BAD_PARAMETER},
        {"IPv6 ::", 5, SOCKTYPE_TCP, Peer(AF_INET6, "::"), SOCKETTRANSPORT_ERROR_BAD_PARAMETER},
        {"other family", 5, SOCKTYPE_TCP, Peer(AF_PACKET, ""), SOCKETTRANSPORT_ERROR_BAD_PARAMETER},
    };
    for (const Case& c : cases) {
        CAcceptedSocketInfo info;
        const long rc = info.setSocketInfo(c.descriptor, static_cast<SOCKTYPE>(c.type), c.peer, 0);
        EXPECT_EQ(rc, c.expected) << c.what;
        // A refused record is expected to be left empty, with descriptor -1 and family 0. An
        // accepted one keeps the descriptor and family it was given.
        EXPECT_EQ(info.m_descriptor, rc == 0 ? c.descriptor : -1) << c.what;
        EXPECT_EQ(info.m_peerAddress.ss_family, rc == 0 ? c.peer.ss_family : 0) << c.what;
    }
}
