// Tests of the listening TCP transport: binding, accepting and handing over connections.
// ctest label: ipc
#include "IPC/CTcpListenTransport.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "ResultCodes.h"
#include "TestSupport.h"

namespace {

// Test callback for the listening transport: records every accept result and descriptor, and its
// return value tells the transport whether the connection is taken.
class ListenOwner : public IListenSocketTransportCB
{
public:
    void OnTransportInitiateComplete(long) override {}
    void OnSocketReadComplete(long, unsigned char*, unsigned int, void*) override {}
    void OnSocketWriteComplete(long, unsigned char*, unsigned int, void*) override {}
    // Returns refuse: 0 accepts the connection, any other value refuses it, and the refusal test
    // expects the client to then see end of stream. Descriptors are kept only for successful
    // handovers that were accepted.
    long OnSocketAcceptComplete(long result, CAcceptedSocketInfo& info) override
    {
        results.push_back(result);
        descriptors.push_back(info.m_descriptor);
        if (result == 0 && refuse == 0) kept.push_back(info.m_descriptor);
        return refuse;
    }
    // Only accepted connections are closed here; refused ones are left to the transport, and a
    // failed handover in these tests carries -1.
    ~ListenOwner() override
    {
        for (int fd : kept) ::close(fd);
    }
    long refuse = 0;
    std::vector<long> results;
    std::vector<int> descriptors;
    std::vector<int> kept;
};

// A blocking client socket connected to 127.0.0.1:port, or -1.
int ConnectTo(unsigned short port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Over loopback, the connect completes from the listen backlog before the transport runs
    // accept.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Waits up to five seconds for fd to have data or an end of stream.
bool Readable(int fd)
{
    pollfd entry{fd, POLLIN, 0};
    // A return of 1 covers both data and end of stream, since POLLIN is also reported on a closed
    // peer.
    return ::poll(&entry, 1, 5000) == 1;
}

class CTcpListenTransportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The transport is created on this context, so the context instance must exist first.
        ASSERT_EQ(CExecutionContext::CreateMultitonInstance(m_context, CExecutionContext::AGENT_IPC_CONTEXT), 0);
        long rc = -1;
        m_transport = std::make_unique<CTcpListenTransport>(rc, CExecutionContext::AGENT_IPC_CONTEXT, &m_listener);
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(m_loopback.setIPAddress("127.0.0.1"), 0);
    }
    void TearDown() override
    {
        // The transport is destroyed before the context it runs on is released.
        m_transport.reset();
        if (m_context != nullptr) m_context->releaseInstance();
    }
    unsigned short BoundPort() const
    {
        // Valid only after an IPv4 listen; port 0 was requested, so the system-chosen port is read
        // back from the bound address.
        return ntohs(reinterpret_cast<const sockaddr_in&>(m_transport->GetBoundAddress()).sin_port);
    }
    bool PumpUntilAccepted(std::size_t count)
    {
        // Accept results are delivered while the context is pumped; returns false if count is not
        // reached within 5000 ms.
        return vxtest::PumpUntil(*m_context, [&] { return m_listener.results.size() >= count; }, 5000);
    }

    CExecutionContext* m_context = nullptr;
    ListenOwner m_listener;
    std::unique_ptr<CTcpListenTransport> m_transport;
    CIPAddr m_loopback;
};

}  // namespace

TEST_F(CTcpListenTransportTest, HandsOverEachConnectionNonBlocking)
{
    // Port 0 lets the system pick a free port, so tests do not depend on a fixed one being free.
    ASSERT_EQ(m_transport->initiateListening(m_loopback, 0, 5), 0);
    EXPECT_TRUE(m_transport->IsListening());
    // A second listen on a listening transport is refused rather than replacing its socket.
    EXPECT_EQ(m_transport->initiateListening(m_loopback, 0, 5), SOCKETTRANSPORT_ERROR_SOCKET_ALREADY_IN_USE);
    const int client = ConnectTo(BoundPort());
    ASSERT_NE(client, -1);
    ASSERT_TRUE(PumpUntilAccepted(1));
    EXPECT_EQ(m_listener.results[0], 0);
    const int accepted = m_listener.descriptors[0];
    ASSERT_GE(accepted, 0);
    // The handed-over descriptor must be non-blocking and close-on-exec.
    EXPECT_NE(::fcntl(accepted, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(accepted, F_GETFD) & FD_CLOEXEC, 0);
    // The byte written by the client must come out of the handed-over descriptor, proving it is
    // that connection's end.
    EXPECT_EQ(::write(client, "x", 1), 1);
    char byte = 0;
    ASSERT_TRUE(Readable(accepted));
    EXPECT_EQ(::read(accepted, &byte, 1), 1);
    EXPECT_EQ(byte, 'x');
    ::close(client);
    ASSERT_EQ(m_transport->terminateListening(), 0);
    EXPECT_FALSE(m_transport->IsListening());
}

TEST_F(CTcpListenTransportTest, ClosesTheConnectionTheListenerRefuses)
{
    ASSERT_EQ(m_transport->initiateListening(m_loopback, 0, 5), 0);
    // Any nonzero status makes the callback refuse the connection.
    m_listener.refuse = IPCDEPOT_ERROR_BAD_PARAMETER;
    vxtest::ScopedLogCapture capture;
    const int client = ConnectTo(BoundPort());
    ASSERT_NE(client, -1);
    ASSERT_TRUE(PumpUntilAccepted(1));
    // The refusal is logged under the callback's name.
    EXPECT_TRUE(capture.Contains("IListenSocketTransportCB::OnSocketAcceptComplete"));
    char byte = 0;
    ASSERT_TRUE(Readable(client));
    // read returning 0 is end of stream: the transport has closed the refused descriptor.
    EXPECT_EQ(::read(client, &byte, 1), 0);  // the peer sees its connection closed
    ::close(client);
}

TEST_F(CTcpListenTransportTest, AcceptWithoutSocketReportsNoHandle)
{
    vxtest::ScopedLogCapture capture;
    // Called directly while not listening, so there is no socket to accept from; the owner still
    // gets one callback with the no-handle error and descriptor -1.
    CTcpListenTransport::acceptCallbackHandler(m_transport.get(), 0);
    ASSERT_EQ(m_listener.results.size(), 1u);
    EXPECT_EQ(m_listener.results[0], SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE);
    EXPECT_EQ(m_listener.descriptors[0], -1);
    EXPECT_TRUE(capture.Contains("Socket handle is invalid"));
    // A null transport is only logged, since no owner can be reached through it.
    CTcpListenTransport::acceptCallbackHandler(nullptr, 0);
    EXPECT_TRUE(capture.Contains("NULL pointer value parameter"));
}

#ifdef VX_TEST_SEAMS
TEST_F(CTcpListenTransportTest, GivesUpBindingATakenPortAfterTenAttempts)
{
    sockaddr_in held{};
    // holder keeps a loopback port bound, so every bind of the transport to that port fails.
    const int holder = vxtest::LoopbackSocket(SOCK_STREAM, held);
    ASSERT_NE(holder, -1);
    const unsigned short taken = ntohs(held.sin_port);
    // Shortens the pause between bind attempts so that the ten failures finish quickly.
    m_transport->SetBindRetryDelayForTest(1);
    vxtest::ScopedLogCapture capture;
    EXPECT_EQ(m_transport->initiateListening(m_loopback, taken, 5), SOCKETTRANSPORT_ERROR_BIND);
    EXPECT_FALSE(m_transport->IsListening());
    // After giving up, no bound address remains.
    EXPECT_EQ(m_transport->GetBoundAddress().ss_family, 0);
    EXPECT_TRUE(capture.Contains("failed attempt"));
    // Each failed attempt is logged, then a final message names the address and port.
    EXPECT_TRUE(capture.Contains("unable to bind to [127.0.0.1]:" + std::to_string(taken)));
    ::close(holder);
}
#endif
