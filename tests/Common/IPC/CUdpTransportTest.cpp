// Tests of the datagram socket transport over loopback.
// ctest label: ipc
#include "IPC/CUdpTransport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "ResultCodes.h"
#include "TestSupport.h"

namespace {

// Records each read and write completion as a (result, byte count) pair, so the test can inspect
// them after pumping the context. Initiate completions are ignored.
class UdpOwner : public ISocketTransportCB
{
public:
    void OnTransportInitiateComplete(long) override {}
    void OnSocketReadComplete(long result, unsigned char*, unsigned int bytes, void*) override
    {
        reads.push_back({result, bytes});
    }
    void OnSocketWriteComplete(long result, unsigned char*, unsigned int bytes, void*) override
    {
        writes.push_back({result, bytes});
    }
    std::vector<std::pair<long, unsigned int>> reads, writes;
};

TEST(CUdpTransport, CompletesEachDatagramAndWritesWholeOnes)
{
    CExecutionContext* context = nullptr;
    // The transport delivers its completions on the CONNECT_MGR_CONTEXT execution context, so that
    // instance must exist before the transport is built. It is released only after the inner scope
    // has destroyed the transport.
    ASSERT_EQ(CExecutionContext::CreateMultitonInstance(context, CExecutionContext::CONNECT_MGR_CONTEXT), 0);
    {
        // The peer: a bound datagram socket of the test.
        sockaddr_in address{};
        const int peer = vxtest::LoopbackSocket(SOCK_DGRAM, address);
        ASSERT_GE(peer, 0);

        // The owner must outlive the transport that calls back into it, so it is declared before
        // the transport.
        UdpOwner owner;
        long rc = 0;
        CUdpTransport transport(rc, CExecutionContext::CONNECT_MGR_CONTEXT, &owner);
        ASSERT_EQ(rc, 0);
        const CIPAddr loopback(rc, "127.0.0.1");
        ASSERT_EQ(transport.connectTransport(loopback, ntohs(address.sin_port), nullptr, 0, "", ""), 0);

        unsigned char datagram[5] = {1, 2, 3, 4, 5};
        ASSERT_EQ(transport.writeSocketBlocking(datagram, sizeof(datagram)), 0);
        unsigned char got[64];
        sockaddr_in from{};
        socklen_t fromLength = sizeof(from);
        ASSERT_EQ(::recvfrom(peer, got, sizeof(got), 0, reinterpret_cast<sockaddr*>(&from), &fromLength), 5);

        // A read of 64 bytes completes with the 3 of one datagram.
        unsigned char buffer[64];
        ASSERT_EQ(transport.readSocket(buffer, sizeof(buffer), nullptr), 0);
        ASSERT_EQ(::sendto(peer, "abc", 3, 0, reinterpret_cast<sockaddr*>(&from), fromLength), 3);
        ASSERT_EQ(transport.writeSocket(datagram, sizeof(datagram), nullptr), 0);
        (void)vxtest::PumpUntil(*context, [&] { return !owner.reads.empty() && !owner.writes.empty(); }, 5000);
        ASSERT_EQ(owner.reads.size(), 1u);
        // Although 64 bytes were requested, the completion carries only the 3 bytes of the single
        // datagram "abc". A datagram read never waits to fill the buffer.
        EXPECT_EQ(owner.reads[0], std::make_pair(0L, 3u));
        ASSERT_EQ(owner.writes.size(), 1u);
        EXPECT_EQ(owner.writes[0], std::make_pair(0L, 5u));
        // A completed read records its sender, so the last source address now holds the peer's
        // IPv4 family.
        EXPECT_EQ(transport.GetLastSourceAddress().ss_family, AF_INET);
        // An empty datagram ends the read as the datagram kind's shutdown.
        owner.reads.clear();
        // The capture is opened before the read is posted, so the recvfrom log written when the
        // empty datagram arrives is caught.
        vxtest::ScopedLogCapture capture;
        ASSERT_EQ(transport.readSocket(buffer, sizeof(buffer), nullptr), 0);
        ASSERT_EQ(::sendto(peer, "", 0, 0, reinterpret_cast<sockaddr*>(&from), fromLength), 0);
        ASSERT_TRUE(vxtest::PumpUntil(*context, [&] { return !owner.reads.empty(); }, 5000));
        EXPECT_EQ(owner.reads[0], std::make_pair(SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN, 0u));
        EXPECT_TRUE(capture.Contains("::recvfrom"));
        // After the read has ended as a shutdown, the test expects waitForSocketClose to report an
        // unexpected state rather than wait out its timeout.
        EXPECT_EQ(transport.waitForSocketClose(10), SOCKETTRANSPORT_ERROR_UNEXPECTED);
        EXPECT_EQ(transport.terminateConnection(), 0);
        ::close(peer);
    }
    context->releaseInstance();
}

}  // namespace
