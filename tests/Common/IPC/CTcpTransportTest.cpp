// Tests of the stream socket transport (and its base) against a loopback listener of the test.
// ctest label: ipc
#include "IPC/CTcpTransport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "ResultCodes.h"
#include "TestSupport.h"

namespace {

// One read or write completion as the owner saw it; the buffer pointer shows which request
// finished.
struct Completion
{
    char kind;  // 'r' read, 'w' write
    long result;
    unsigned char* buffer;
    unsigned int bytes;
};

// Test callback that records initiation results and completions in arrival order, without acting
// on them.
class Owner : public ISocketTransportCB
{
public:
    void OnTransportInitiateComplete(long result) override { initiated.push_back(result); }
    void OnSocketReadComplete(long result, unsigned char* buffer, unsigned int bytes, void*) override
    {
        done.push_back({'r', result, buffer, bytes});
    }
    void OnSocketWriteComplete(long result, unsigned char* buffer, unsigned int bytes, void*) override
    {
        done.push_back({'w', result, buffer, bytes});
    }
    std::vector<long> initiated;
    std::vector<Completion> done;
};

// A loopback listener; Accept gives the test's end of the next connection.
class Listener
{
public:
    Listener()
    {
        sockaddr_in address{};
        // The helper returns the listening descriptor and fills address with its bound loopback
        // port, which is kept in port.
        m_fd = vxtest::LoopbackSocket(SOCK_STREAM, address);
        EXPECT_GE(m_fd, 0);
        port = ntohs(address.sin_port);
    }
    ~Listener() { ::close(m_fd); }
    // Returns the test's end of the next pending connection, or -1.
    int Accept() { return ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC); }
    unsigned short port = 0;

private:
    int m_fd;
};

class CTcpTransportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(CExecutionContext::CreateMultitonInstance(m_context, CONTEXT), 0);
        long rc = 0;
        // rc reports construction errors; the transport is bound to the context created just
        // above.
        m_transport = std::make_unique<CTcpTransport>(rc, CONTEXT, &m_owner);
        ASSERT_EQ(rc, 0);
        long addressRc = 0;
        m_loopback = CIPAddr(addressRc, "127.0.0.1");
    }
    void TearDown() override
    {
        // The transport goes first, then the test's peer end, then the context the transport ran
        // on.
        m_transport.reset();
        if (m_peer >= 0) ::close(m_peer);
        if (m_context != nullptr) m_context->releaseInstance();
    }
    void Connect()
    {
        // The default mode connects synchronously, so the listener already holds the connection
        // when Accept runs.
        ASSERT_EQ(m_transport->connectTransport(m_loopback, m_listener.port, nullptr, 0, "", ""), 0);
        m_peer = m_listener.Accept();
        ASSERT_GE(m_peer, 0);
    }
    template <typename Done>
    bool Pump(Done done, int limitMs = 5000)
    {
        // Runs the context's pending work until done returns true or limitMs pass; false means the
        // limit ran out.
        return vxtest::PumpUntil(*m_context, done, limitMs);
    }

    static constexpr CExecutionContext::INSTANCE_ID CONTEXT = CExecutionContext::AGENT_IPC_CONTEXT;
    CExecutionContext* m_context = nullptr;
    Owner m_owner;
    std::unique_ptr<CTcpTransport> m_transport;
    Listener m_listener;
    CIPAddr m_loopback;
    // -1 whenever the test holds no peer end; otherwise TearDown closes it.
    int m_peer = -1;
};

TEST_F(CTcpTransportTest, RefusesBadConstruction)
{
    long rc = 0;
    // A null callback is refused.
    CTcpTransport noCallback(rc, CONTEXT, nullptr);
    EXPECT_EQ(rc, SOCKETTRANSPORT_ERROR_BAD_PARAMETER);
    // No context instance with this id has been created, so construction fails.
    CTcpTransport noContext(rc, static_cast<CExecutionContext::INSTANCE_ID>(7), &m_owner);
    EXPECT_EQ(rc, EXECUTIONCONTEXT_ERROR_NO_INSTANCE);
    sockaddr_storage peer{};
    // Adopting a socket needs a TCP description; a UDP one is refused even with a valid
    // descriptor.
    CAcceptedSocketInfo datagram(CONTEXT, SOCKTYPE_UDP, ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0), peer);
    CTcpTransport adopted(rc, datagram, &m_owner);
    EXPECT_EQ(rc, SOCKETTRANSPORT_ERROR_BAD_PARAMETER);
    // A TCP description without a descriptor is refused too.
    CAcceptedSocketInfo noDescriptor(CONTEXT, SOCKTYPE_TCP, -1, peer);
    CTcpTransport empty(rc, noDescriptor, &m_owner);
    EXPECT_EQ(rc, SOCKETTRANSPORT_ERROR_BAD_PARAMETER);
}

TEST_F(CTcpTransportTest, FailedConnectLeavesAnIdleTransportThatConnectsLater)
{
    // Destroying a Listener leaves a port with nothing listening, so a connect to it is refused.
    unsigned short closedPort = 0;
    {
        Listener gone;
        closedPort = gone.port;
    }
    vxtest::ScopedLogCapture capture;
    // A refused synchronous connect returns the error and leaves no descriptor, so the same
    // transport can still connect later.
    EXPECT_EQ(m_transport->connectTransport(m_loopback, closedPort, nullptr, 0, "", ""), SOCKETTRANSPORT_ERROR_CONNECT);
    EXPECT_TRUE(capture.Contains("::connect"));
    EXPECT_EQ(m_transport->GetDescriptor(), -1);
    // A non-empty fifth argument is rejected as unexpected; a local address with a nonzero port is
    // a bad parameter.
    EXPECT_EQ(m_transport->connectTransport(m_loopback, m_listener.port, nullptr, 0, "text", ""),
              SOCKETTRANSPORT_ERROR_UNEXPECTED);
    EXPECT_EQ(m_transport->connectTransport(m_loopback, m_listener.port, &m_loopback, 5, "", ""),
              SOCKETTRANSPORT_ERROR_BAD_PARAMETER);
    Connect();
    // Connecting an already connected transport is refused.
    EXPECT_EQ(m_transport->connectTransport(m_loopback, m_listener.port, nullptr, 0, "", ""),
              SOCKETTRANSPORT_ERROR_SOCKET_ALREADY_IN_USE);
    // Close-on-exec and non-blocking once connected; the description names both ends.
    EXPECT_NE(::fcntl(m_transport->GetDescriptor(), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(::fcntl(m_transport->GetDescriptor(), F_GETFL) & O_NONBLOCK, 0);
    // The description reads "Local Addr: [ip]:port, Remote Addr: [ip]:port", with the local part
    // first.
    EXPECT_NE(m_transport->GetDescription().find(", Remote Addr: [127.0.0.1]:" + std::to_string(m_listener.port)),
              std::string::npos);
    EXPECT_EQ(m_transport->GetDescription().rfind("Local Addr: [127.0.0.1]:", 0), 0u);
}

TEST_F(CTcpTransportTest, CompletesAStreamReadOnceWithTheWholeLength)
{
    Connect();
    unsigned char buffer[26] = {};
    // Only one read may be outstanding; a second request is refused while the first waits.
    ASSERT_EQ(m_transport->readSocket(buffer, 26, nullptr), 0);
    EXPECT_EQ(m_transport->readSocket(buffer, 26, nullptr), SOCKETTRANSPORT_ERROR_MULTIPLE_READS);
    const std::vector<unsigned char> data(40, 0x11);
    ASSERT_EQ(::send(m_peer, data.data(), 10, 0), 10);
    // 10 bytes are fewer than the 26 asked for, so no completion may arrive within 100 ms: a
    // stream read completes only with its whole length.
    ASSERT_FALSE(Pump([&] { return !m_owner.done.empty(); }, 100));
    // 10 + 30 = 40 bytes are now available; the read takes 26 and completes exactly once.
    ASSERT_EQ(::send(m_peer, data.data(), 30, 0), 30);
    ASSERT_TRUE(Pump([&] { return !m_owner.done.empty(); }));
    ASSERT_EQ(m_owner.done.size(), 1u);
    EXPECT_EQ(m_owner.done[0].result, 0);
    EXPECT_EQ(m_owner.done[0].bytes, 26u);
    // The other 14 bytes wait for the next request; then the peer closes part-way.
    m_owner.done.clear();
    // This read picks up the 14 bytes left in the socket, then meets the peer's close.
    ASSERT_EQ(m_transport->readSocket(buffer, 26, nullptr), 0);
    ::close(m_peer);
    m_peer = -1;
    vxtest::ScopedLogCapture capture;
    ASSERT_TRUE(Pump([&] { return !m_owner.done.empty(); }));
    // A close before the length is reached completes the read with a shutdown error and the bytes
    // read so far, 14 here.
    EXPECT_EQ(m_owner.done[0].result, SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN);
    EXPECT_EQ(m_owner.done[0].bytes, 14u);
    EXPECT_TRUE(capture.Contains("Socket shutdown by the operating system or remote peer"));
    // A read started after the close fails at once, without a callback.
    m_owner.done.clear();
    // After a shutdown, a new read fails at once and no callback follows.
    EXPECT_EQ(m_transport->readSocket(buffer, 26, nullptr), SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN);
    EXPECT_FALSE(Pump([&] { return !m_owner.done.empty(); }, 50));
}

TEST_F(CTcpTransportTest, TerminationReportsQueuedWritesThenTheRead)
{
    Connect();
    unsigned char readBuffer[8], first[4] = {1, 2, 3, 4}, second[3] = {5, 6, 7};
    ASSERT_EQ(m_transport->readSocket(readBuffer, sizeof(readBuffer), nullptr), 0);
    ASSERT_EQ(m_transport->writeSocket(first, sizeof(first), nullptr), 0);
    ASSERT_EQ(m_transport->writeSocket(second, sizeof(second), nullptr), 0);
    // Termination delivers the completions before it returns: queued writes first, in order, then
    // the read, each with the terminated error.
    ASSERT_EQ(m_transport->terminateConnection(), 0);
    ASSERT_EQ(m_owner.done.size(), 3u);
    EXPECT_EQ(m_owner.done[0].kind, 'w');
    EXPECT_EQ(m_owner.done[0].buffer, first);
    EXPECT_EQ(m_owner.done[1].buffer, second);
    // The second write never started, so it reports 0 bytes; the first may have been partly sent,
    // so its count is not checked.
    EXPECT_EQ(m_owner.done[1].bytes, 0u);
    EXPECT_EQ(m_owner.done[2].kind, 'r');
    for (const Completion& c : m_owner.done) EXPECT_EQ(c.result, SOCKETTRANSPORT_ERROR_TRANSPORT_TERMINATED);
    EXPECT_EQ(m_transport->GetDescriptor(), -1);
}

TEST_F(CTcpTransportTest, QueuedWritesGrowTheRingAndCompleteInOrder)
{
    Connect();
    unsigned char buffers[5][6] = {};
    // All five writes are queued before the context runs, so the transport must hold them all at
    // once.
    for (auto& b : buffers) ASSERT_EQ(m_transport->writeSocket(b, sizeof(b), nullptr), 0);
    // Each completes in submission order with its full 6 bytes.
    ASSERT_TRUE(Pump([&] { return m_owner.done.size() == 5; }));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(m_owner.done[i].buffer, buffers[i]);
        EXPECT_EQ(m_owner.done[i].result, 0);
        EXPECT_EQ(m_owner.done[i].bytes, 6u);
    }
}

TEST_F(CTcpTransportTest, BlockingWriteWaitsForASlowReaderAndGivesUpOnAStalledOne)
{
    Connect();
    std::vector<unsigned char> data(200000, 0x42);
    std::atomic<std::size_t> got{0};
    // A slow reader taking at most 16384 bytes every 2 ms needs at least 13 rounds for 200000
    // bytes, so the write must wait on a full send buffer.
    std::thread reader([&] {
        std::vector<unsigned char> chunk(16384);
        while (got < data.size()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const ssize_t n = ::recv(m_peer, chunk.data(), chunk.size(), 0);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
    });
    // Returns only once every byte has been taken by the socket.
    EXPECT_EQ(m_transport->writeSocketBlocking(data.data(), static_cast<unsigned int>(data.size())), 0);
    reader.join();
    EXPECT_EQ(got, data.size());
    // A zero length is a bad parameter.
    EXPECT_EQ(m_transport->writeSocketBlocking(data.data(), 0), SOCKETTRANSPORT_ERROR_BAD_PARAMETER);

    // Nobody reads any more: the write gives up after its limit instead of blocking for ever.
    m_transport->setBlockingWriteLimit(200);
    // 32 MiB is far more than the socket buffers hold, so with the reader gone the write must
    // stall.
    std::vector<unsigned char> huge(32 * 1024 * 1024, 0x43);
    vxtest::ScopedLogCapture capture;
    const auto start = std::chrono::steady_clock::now();
    // The limit is in milliseconds, as the log text shows; the write gives up with would-block
    // once the peer takes no data for that long.
    EXPECT_EQ(m_transport->writeSocketBlocking(huge.data(), static_cast<unsigned int>(huge.size())),
              SOCKETTRANSPORT_ERROR_WRITE_WOULD_BLOCK);
    // The 5 s bound only shows that the write did not block indefinitely.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(capture.Contains("peer took no data for 200 ms"));
}

TEST_F(CTcpTransportTest, WritingToAClosedPeerFailsWithoutABrokenPipeSignal)
{
    Connect();
    ::close(m_peer);
    m_peer = -1;
    unsigned char data[4096] = {};
    long rc = 0;
    // The first sends may still be taken; the reset makes a later one fail.
    for (int i = 0; i < 100 && rc == 0; ++i) {
        // On a closed peer, the first sends may land in the local buffer; after the peer's reset a
        // send fails with a write error instead of raising a broken-pipe signal, which by default
        // ends the process. The loop is bounded at 100 tries with 1 ms pauses.
        rc = m_transport->writeSocketBlocking(data, sizeof(data));
        if (rc == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(rc, SOCKETTRANSPORT_ERROR_WRITE);
}

TEST_F(CTcpTransportTest, WaitsForThePeerToClose)
{
    Connect();
    // Open peer: the wait runs out.
    const auto start = std::chrono::steady_clock::now();
    // With the peer open, the wait runs out; the elapsed time must be at least 290 ms, a small
    // margin under the limit.
    EXPECT_EQ(m_transport->waitForSocketClose(300), SOCKETTRANSPORT_ERROR_SHUTDOWN_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(290));
    // The scratch read is still outstanding: 0 ms answers with the first read's result.
    EXPECT_EQ(m_transport->waitForSocketClose(0), SOCKETTRANSPORT_ERROR_MULTIPLE_READS);
    // Data is discarded, the close ends the wait.
    std::thread closer([&] {
        // The pause lets the wait start first; the bytes sent before the close must be discarded
        // by the wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        (void)!::send(m_peer, "bye", 3, 0);
        ::close(m_peer);
        // Cleared so that TearDown does not close this descriptor again.
        m_peer = -1;
    });
    // The peer's close ends the wait with success well before the 5000 ms limit.
    EXPECT_EQ(m_transport->waitForSocketClose(5000), 0);
    closer.join();
    EXPECT_EQ(m_transport->terminateConnection(), 0);
    // Terminating may report the still outstanding scratch read; if it does, the last completion
    // carries the terminated error.
    EXPECT_TRUE(m_owner.done.empty() || m_owner.done.back().result == SOCKETTRANSPORT_ERROR_TRANSPORT_TERMINATED);
}

TEST_F(CTcpTransportTest, OptionsNeedADescriptorAndReportTheirFailures)
{
    // Before a connection there is no descriptor, so each option setter fails with no-handle.
    EXPECT_EQ(m_transport->setBufferSize(0, 0), SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE);
    EXPECT_EQ(m_transport->setLingerMode(true, 5), SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE);
    EXPECT_EQ(m_transport->setTCPNoDelayMode(true), SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE);
    // With no descriptor, the MTU is reported as 0.
    EXPECT_EQ(m_transport->getTransportMTU(nullptr), 0u);
    // This combination of port and interface name is not implemented and leaves the local address
    // empty.
    EXPECT_EQ(m_transport->setLocalAddress(m_loopback, 80, "en0"), SOCKETTRANSPORT_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(m_transport->GetLocalAddress().ss_family, 0);
    EXPECT_EQ(m_transport->ProtectTunnel(), SOCKETTRANSPORT_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(m_transport->initiateTransport(), SOCKETTRANSPORT_ERROR_NOT_IMPLEMENTED);

    Connect();
    // Zero sizes are accepted once connected.
    EXPECT_EQ(m_transport->setBufferSize(0, 0), 0);
    EXPECT_EQ(m_transport->setBufferSize(65536, 65536), 0);
    EXPECT_EQ(m_transport->setLingerMode(true, 5), 0);
    linger value{};
    socklen_t length = sizeof(value);
    // The linger setting is read back from the system to show it was applied with the given
    // seconds.
    ASSERT_EQ(::getsockopt(m_transport->GetDescriptor(), SOL_SOCKET, SO_LINGER, &value, &length), 0);
    EXPECT_EQ(value.l_onoff, 1);
    EXPECT_EQ(value.l_linger, 5);
    EXPECT_EQ(m_transport->setTCPNoDelayMode(true), 0);
    EXPECT_EQ(m_transport->disableSigPipe(), 0);
    vxtest::ScopedLogCapture capture;
    // An unknown interface name fails the name-to-index lookup, which is reported as a bind error
    // and logged with the call's name.
    EXPECT_EQ(m_transport->bindSocketToInterface("vx-no-such0", AF_INET), SOCKETTRANSPORT_ERROR_BIND);
    EXPECT_TRUE(capture.Contains("::if_nametoindex"));
}

TEST_F(CTcpTransportTest, MarksDiffServOncePerValue)
{
    Connect();
    unsigned char block[4] = {};
    CPacketMetaData metadata(block, sizeof(block));
    // The DSCP value is applied to IP_TOS unchanged, as the read-back below shows.
    metadata.m_dscp = 0x28;
    EXPECT_EQ(m_transport->setDiffServ(&metadata), 0);  // preservation not allowed: nothing set
    int tos = -1;
    socklen_t length = sizeof(tos);
    ASSERT_EQ(::getsockopt(m_transport->GetDescriptor(), IPPROTO_IP, IP_TOS, &tos, &length), 0);
    // Until preservation is allowed, the socket's TOS stays at 0.
    EXPECT_EQ(tos, 0);
    m_transport->setDSCPPreservationAllowed(true);
    EXPECT_EQ(m_transport->setDiffServ(&metadata), 0);
    ASSERT_EQ(::getsockopt(m_transport->GetDescriptor(), IPPROTO_IP, IP_TOS, &tos, &length), 0);
    EXPECT_EQ(tos, 0x28);
    // Null metadata is accepted.
    EXPECT_EQ(m_transport->setDiffServ(nullptr), 0);

    // An IPv6 local address on this IPv4 socket makes the system refuse the traffic class:
    // every refusal fails, only the first is logged.
    long rc = 0;
    const CIPAddr v6(rc, "::1");
    // An IPv6 local address with port 0 and no interface name is accepted, even though the socket
    // is IPv4.
    ASSERT_EQ(m_transport->setLocalAddress(v6, 0, ""), 0);
    vxtest::ScopedLogCapture capture;
    metadata.m_dscp = 0x30;
    // Each refused traffic class returns unexpected; the count below requires the warning to
    // appear once across both calls, even with different values.
    EXPECT_EQ(m_transport->setDiffServ(&metadata), SOCKETTRANSPORT_ERROR_UNEXPECTED);
    metadata.m_dscp = 0x38;
    EXPECT_EQ(m_transport->setDiffServ(&metadata), SOCKETTRANSPORT_ERROR_UNEXPECTED);
    int warnings = 0;
    // Counts the captured log lines that contain the warning text.
    for (const vxtest::LoggedText& text : capture.logger().Texts())
        if (text.text.find("Failed to set DiffServ for IPv6") != std::string::npos) ++warnings;
    EXPECT_EQ(warnings, 1);
}

TEST_F(CTcpTransportTest, ConnectsAsynchronouslyAndReportsTheOutcome)
{
    // In async mode, connect returns at once and the outcome arrives later through
    // OnTransportInitiateComplete.
    m_transport->setAsyncConnectMode(true);
    ASSERT_EQ(m_transport->connectTransport(m_loopback, m_listener.port, nullptr, 0, "", ""), 0);
    ASSERT_TRUE(Pump([&] { return !m_owner.initiated.empty(); }));
    EXPECT_EQ(m_owner.initiated[0], 0);
    // The listener's backlog already holds the connection, so accepting after the reported connect
    // does not block.
    m_peer = m_listener.Accept();
    unsigned char buffer[4];
    // Once connected, a read can be posted.
    EXPECT_EQ(m_transport->readSocket(buffer, sizeof(buffer), nullptr), 0);
    EXPECT_EQ(m_transport->terminateConnection(), 0);

    unsigned short closedPort = 0;
    {
        Listener gone;
        closedPort = gone.port;
    }
    m_owner.initiated.clear();
    vxtest::ScopedLogCapture capture;
    // A refused loopback connect may fail at once or only after it has started, so both outcomes
    // are accepted.
    const long rc = m_transport->connectTransport(m_loopback, closedPort, nullptr, 0, "", "");
    if (rc == 0) {
        // While the connect is pending, reads are refused with connection-pending.
        EXPECT_EQ(m_transport->readSocket(buffer, sizeof(buffer), nullptr), SOCKETTRANSPORT_ERROR_CONNECTION_PENDING);
        ASSERT_TRUE(Pump([&] { return !m_owner.initiated.empty(); }));
        EXPECT_EQ(m_owner.initiated[0], SOCKETTRANSPORT_ERROR_CONNECT);
    } else {
        EXPECT_EQ(rc, SOCKETTRANSPORT_ERROR_CONNECT);
    }
    // Either way, the failed connect leaves no descriptor.
    EXPECT_EQ(m_transport->GetDescriptor(), -1);
}

}  // namespace
