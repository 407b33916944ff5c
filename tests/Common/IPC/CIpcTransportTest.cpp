// Tests of the IPC transport against a scripted loopback agent with its own frame encoder.
// ctest label: ipc
#include "IPC/CIpcTransport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "AgentPeer.h"
#include "PlatformSettings.h"
#include "ResultCodes.h"
#include "TLV/CMessageTypeBitmapTlv.h"
#include "TestSupport.h"

namespace {

using vxstandin::AgentPeer;
using vxstandin::ByteVec;
using vxstandin::EncodeFrame;
using vxstandin::EncodeHeader;
using vxstandin::PeerFrame;
using vxstandin::PeerLink;
using vxstandin::StringBytes;
using vxstandin::ValueBytes;

// Every routing bit set: a frame with this word expects an answer, while routing 0 marks a
// notification.
constexpr std::uint64_t ALL_ONES = ~std::uint64_t{0};
constexpr int PEER_WAIT_MS = 5000;

struct Received
{
    // The result code the transport passed with the message.
    long result;
    ByteVec frame;  // empty for a null message
};

class Receiver : public IIpcTransportCB
{
public:
    // The transport was given &m_receiver as its context, so each callback must receive this. The
    // bytes are copied so checks can run after the callback returns, and a null message is kept as
    // an empty frame.
    void OnIpcMessageReceived(long result, CIpcMessage* message, void* context) override
    {
        EXPECT_EQ(context, this);
        ByteVec bytes;
        if (message != nullptr) bytes.assign(message->GetBytes(), message->GetBytes() + message->GetTotalLength());
        received.push_back({result, bytes});
    }
    void OnNegotiateMessageTypesComplete(long result, unsigned int bitmap, std::string& name, unsigned int policy,
                                         unsigned int count, void* /*context*/) override
    {
        // Records each negotiation answer in the order it arrives.
        negotiations.push_back({result, bitmap, name, policy, count});
    }
    void OnOtherApplicationNegotiation(unsigned int bitmap, std::string& name, void* /*context*/) override
    {
        // Records each notice of another application's negotiation.
        others.push_back({bitmap, name});
    }

    struct Negotiation
    {
        long result;
        unsigned int bitmap;
        std::string name;
        unsigned int policy;
        unsigned int count;
    };
    std::vector<Received> received;
    std::vector<Negotiation> negotiations;
    std::vector<std::pair<unsigned int, std::string>> others;
};

// Receives the responses whose routing word holds its own address, as the request built for c
// sets.
class Requester : public IIpcResponseCB
{
public:
    void OnIpcResponseReceived(CIpcMessage* message) override { requestIds.push_back(message->GetResponseInfo().GetRequestId()); }
    std::vector<std::uint32_t> requestIds;
};

// A request frame without attributes, as the API's message classes frame them.
CIpcMessagePtr MakeRequest(std::uint64_t routing, unsigned int id = 15)
{
    CIpcMessage* raw = nullptr;
    // Payload 0, type 1, request id 0. When the routing word is nonzero, writeIpc assigns the
    // request id.
    EXPECT_EQ(CIpcMessage::buildIpcMessage(raw, 0, id, 1, CIpcResponseInfo(routing, 0, 0), false), 0);
    return CIpcMessagePtr(raw);
}

class CIpcTransportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(CExecutionContext::CreateMultitonInstance(m_context, CExecutionContext::AGENT_IPC_CONTEXT), 0);
        long rc = 0;
        // The receiver serves as both callback and context.
        m_transport = std::make_unique<CIpcTransport>(rc, &m_receiver, &m_receiver);
        ASSERT_EQ(rc, 0);
    }
    void TearDown() override
    {
        // The transport terminates before the peer is joined, so scripts that wait for the close
        // can finish. The context is released last.
        if (m_transport) (void)m_transport->terminateIpcConnection(false, 0);
        m_transport.reset();
        if (m_peer) m_peer->Join(PEER_WAIT_MS);
        m_peer.reset();
        if (m_context != nullptr) m_context->releaseInstance();
    }

    // Starts the peer and connects to it.
    void Connect(AgentPeer::Script script)
    {
        // The peer starts first so its port is known to connectIpc.
        m_peer = std::make_unique<AgentPeer>();
        ASSERT_TRUE(m_peer->Start(std::move(script)));
        ASSERT_EQ(m_transport->connectIpc(CExecutionContext::AGENT_IPC_CONTEXT, IPCDEPOT_AGENT, m_peer->port()), 0);
    }

    // Runs the loop until done() holds, at most limitMs.
    template <typename Done>
    bool Pump(Done done, int limitMs = PEER_WAIT_MS)
    {
        return vxtest::PumpUntil(*m_context, done, limitMs);
    }
    // Runs the loop for a while, for checks that nothing more happens.
    void PumpFor(int ms)
    {
        Pump([] { return false; }, ms);
    }
    void FinishPeer()
    {
        ASSERT_TRUE(m_peer->Join(PEER_WAIT_MS));
        // A failed Expect on the peer's thread shows up here in the test output.
        EXPECT_EQ(m_peer->Errors(), "");
    }

    // The peers are made by this process, so the real uid matches their owner.
    // RefusesAPeerOfAnotherOwner overrides this setting.
    vxtest::ScopedSetting m_owner{vxplatform::SETTING_IPC_AGENT_UID, std::to_string(::getuid())};
    CExecutionContext* m_context = nullptr;
    Receiver m_receiver;
    std::unique_ptr<CIpcTransport> m_transport;
    std::unique_ptr<AgentPeer> m_peer;
};

TEST_F(CIpcTransportTest, NegotiatesMessageTypesWithTheAgent)
{
    Connect([](PeerLink& link, AgentPeer& peer) {
        PeerFrame request;
        peer.Expect(link.ReadFrame(request, PEER_WAIT_MS), "no negotiation request");
        // The negotiation request has id 0, type 5 in the low five bits, and bit 0x80 clear.
        peer.Expect(request.id == 0 && (request.type & 0x1F) == 5 && !(request.type & 0x80), "not a bitmap request");
        peer.Expect(request.routing == 0 && request.requestId == 0, "negotiation carries routing");
        const ByteVec* bitmap = request.Find(1);
        // The request's attributes are numbered 1 for the bitmap, 2 for the name, 4 for the pid
        // and 5 for the operating mode.
        peer.Expect(bitmap != nullptr && *bitmap == ValueBytes(0x0000F00Fu), "bitmap attribute");
        const ByteVec* name = request.Find(2);
        peer.Expect(name != nullptr && *name == StringBytes("vxcli"), "application name attribute");
        const ByteVec* pid = request.Find(4);
        peer.Expect(pid != nullptr && *pid == ValueBytes(static_cast<int>(::getpid())), "pid attribute");
        const ByteVec* mode = request.Find(5);
        peer.Expect(mode != nullptr && *mode == ValueBytes(7u), "operating mode attribute");
        // The answer's attributes 6 and 7 carry the policy 3 and the count 2 checked below.
        link.Send(EncodeFrame(0, 5, false, 0, 0,
                              {{1, ValueBytes(0x0000F00Fu)}, {2, StringBytes("agent")}, {6, ValueBytes(3u)},
                               {7, ValueBytes(2u)}}));
        PeerFrame closing;
        peer.Expect(link.ReadFrame(closing, PEER_WAIT_MS) && closing.id == 13, "no closing message");
        link.Close();
    });
    // An empty name is refused before anything is sent, so the peer sees only the second request.
    EXPECT_EQ(m_transport->negotiateMessageTypes(0xF00F, "", 7), IPCTRANSPORT_ERROR_BAD_PARAMETER);
    ASSERT_EQ(m_transport->negotiateMessageTypes(0xF00F, "vxcli", 7), 0);
    ASSERT_TRUE(Pump([&] { return !m_receiver.negotiations.empty(); }));
    const Receiver::Negotiation& answer = m_receiver.negotiations[0];
    EXPECT_EQ(answer.result, 0);
    EXPECT_EQ(answer.bitmap, 0xF00Fu);
    EXPECT_EQ(answer.name, "agent");
    EXPECT_EQ(answer.policy, 3u);
    EXPECT_EQ(answer.count, 2u);
    // The answer went to the negotiation callback, not the message callback.
    EXPECT_TRUE(m_receiver.received.empty());
    // A connected transport refuses to connect again.
    EXPECT_EQ(m_transport->connectIpc(CExecutionContext::AGENT_IPC_CONTEXT, IPCDEPOT_AGENT, m_peer->port()),
              IPCTRANSPORT_ERROR_TRANSPORT_ALREADY_IN_USE);
    ASSERT_EQ(m_transport->terminateIpcConnection(true, PEER_WAIT_MS), 0);
    FinishPeer();
}

TEST_F(CIpcTransportTest, RoutesResponsesInAnyOrderAndDropsUnknownOnes)
{
    Requester requester;
    Connect([&](PeerLink& link, AgentPeer& peer) {
        PeerFrame first, second, third;
        peer.Expect(link.ReadFrame(first, PEER_WAIT_MS) && link.ReadFrame(second, PEER_WAIT_MS) &&
                        link.ReadFrame(third, PEER_WAIT_MS),
                    "three requests");
        peer.Expect(second.requestId == first.requestId + 1 && third.requestId == second.requestId + 1,
                    "consecutive request ids");
        // Answers out of order, then one nobody asked for, then a notification.
        link.Send(EncodeFrame(15, 1, true, ALL_ONES, second.requestId, {{1, ValueBytes(2u)}}));
        link.Send(EncodeFrame(15, 1, true, third.routing, third.requestId, {}));
        link.Send(EncodeFrame(15, 1, true, ALL_ONES, first.requestId, {{1, ValueBytes(1u)}}));
        // A response with an id that no request holds.
        link.Send(EncodeFrame(15, 1, true, ALL_ONES, 0xABCDEF, {}));
        link.Send(EncodeFrame(4, 1, false, 0, 0, {{1, ValueBytes(9u)}}));
        link.WaitForClose(PEER_WAIT_MS);
    });
    unsigned int ids[3] = {};
    // a and b route to the receiver. c's routing word is the requester's address, so its answer
    // goes there instead.
    CIpcMessagePtr a = MakeRequest(ALL_ONES), b = MakeRequest(ALL_ONES);
    CIpcMessagePtr c = MakeRequest(reinterpret_cast<std::uintptr_t>(static_cast<IIpcResponseCB*>(&requester)));
    ASSERT_EQ(m_transport->writeIpc(*a, &ids[0]), 0);
    ASSERT_EQ(m_transport->writeIpc(*b, &ids[1]), 0);
    ASSERT_EQ(m_transport->writeIpc(*c, &ids[2]), 0);
    EXPECT_EQ(ids[1], ids[0] + 1);
    // One pending record per request.
    EXPECT_EQ(m_transport->GetPendingCount(), 3u);

    // Capture starts before pumping, because reading happens only in the loop.
    vxtest::ScopedLogCapture capture;
    ASSERT_TRUE(Pump([&] { return m_receiver.received.size() == 3; }));
    auto requestIdOf = [](const ByteVec& frame) {
        std::uint32_t id;
        // The request id sits at bytes 16 to 19, in host order.
        std::memcpy(&id, frame.data() + 16, 4);
        return id;
    };
    EXPECT_EQ(m_receiver.received[0].result, 0);
    // The receiver gets answers in arrival order: second, then first.
    EXPECT_EQ(requestIdOf(m_receiver.received[0].frame), ids[1]);
    EXPECT_EQ(requestIdOf(m_receiver.received[1].frame), ids[0]);
    ASSERT_EQ(requester.requestIds.size(), 1u);
    EXPECT_EQ(requester.requestIds[0], ids[2]);
    // The stray response was dropped and reading went on to the notification.
    EXPECT_EQ(m_receiver.received[2].result, 0);
    // Byte 25 holding 4 identifies the notification the peer sent last.
    EXPECT_EQ(m_receiver.received[2].frame[25], 4);
    EXPECT_TRUE(capture.Contains("RESPONSE_INFO_NOT_FOUND"));
    // All three records are consumed, and the stray response added none.
    EXPECT_EQ(m_transport->GetPendingCount(), 0u);
}

#ifdef VX_TEST_SEAMS  // the request id generator is set only in test builds
TEST_F(CIpcTransportTest, RequestIdAfterTheLargestIsOne)
{
    Connect([](PeerLink& link, AgentPeer&) { link.WaitForClose(PEER_WAIT_MS); });
    // After the largest id, the next is 1, skipping 0.
    CIpcTransport::SetNextRequestIdForTest(0xFFFFFFFFu);
    unsigned int first = 0, second = 0;
    CIpcMessagePtr a = MakeRequest(ALL_ONES), b = MakeRequest(ALL_ONES);
    ASSERT_EQ(m_transport->writeIpc(*a, &first), 0);
    ASSERT_EQ(m_transport->writeIpc(*b, &second), 0);
    EXPECT_EQ(first, 0xFFFFFFFFu);
    EXPECT_EQ(second, 1u);
    // A notification (routing 0) takes no id and leaves no record.
    CIpcMessagePtr note = MakeRequest(0);
    unsigned int none = 77;
    ASSERT_EQ(m_transport->writeIpc(*note, &none), 0);
    // A notification gets 0 written as its id.
    EXPECT_EQ(none, 0u);
    EXPECT_EQ(m_transport->GetPendingCount(), 2u);
    // Deregistering one id removes exactly its record.
    m_transport->deregisterResponseInfo(first);
    EXPECT_EQ(m_transport->GetPendingCount(), 1u);
}
#endif

TEST_F(CIpcTransportTest, AFailedRequestWriteLeavesNoPendingRecord)
{
    Connect([](PeerLink& link, AgentPeer& peer) {
        PeerFrame note;
        peer.Expect(link.ReadFrame(note, PEER_WAIT_MS), "no notification");
        // An abortive close: the transport's next sends meet a reset.
        linger abort{1, 0};
        ::setsockopt(link.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
        link.Close();
    });
    CIpcMessagePtr note = MakeRequest(0);
    // A notification, so it leaves no pending record.
    ASSERT_EQ(m_transport->writeIpc(*note, nullptr), 0);
    FinishPeer();
    CIpcMessagePtr request = MakeRequest(ALL_ONES);
    long rc = 0;
    // Up to 100 writes are tried, because the system may accept the first ones before it learns of
    // the reset.
    for (int i = 0; i < 100 && rc == 0; ++i) rc = m_transport->writeIpc(*request, nullptr);
    EXPECT_EQ(rc, SOCKETTRANSPORT_ERROR_WRITE);
    // Earlier writes that the system took before it saw the reset keep their records.
    const std::size_t pending = m_transport->GetPendingCount();
    EXPECT_EQ(m_transport->writeIpc(*request, nullptr), SOCKETTRANSPORT_ERROR_WRITE);
    // A failing write adds no pending record.
    EXPECT_EQ(m_transport->GetPendingCount(), pending);
}

TEST_F(CIpcTransportTest, JoinsAHeaderSplitAcrossTwoReads)
{
    Connect([](PeerLink& link, AgentPeer&) {
        const ByteVec frame = EncodeFrame(4, 1, false, 0, 0, {{1, ValueBytes(5u)}, {2, StringBytes("split")}});
        // The first 10 bytes, a partial header.
        link.Send(ByteVec(frame.begin(), frame.begin() + 10));
        // The stand-in's own pacing, so that the two parts arrive in separate reads.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        link.Send(ByteVec(frame.begin() + 10, frame.end()));
        const ByteVec bare = EncodeFrame(4, 1, false, 0, 0, {});
        link.Send(bare);
        link.WaitForClose(PEER_WAIT_MS);
    });
    // Two messages arrive: the joined frame and the bare one.
    ASSERT_TRUE(Pump([&] { return m_receiver.received.size() == 2; }));
    EXPECT_EQ(m_receiver.received[0].result, 0);
    EXPECT_EQ(m_receiver.received[0].frame,
              EncodeFrame(4, 1, false, 0, 0, {{1, ValueBytes(5u)}, {2, StringBytes("split")}}));
    // A header-only message is delivered as a whole frame too.
    EXPECT_EQ(m_receiver.received[1].frame.size(), 26u);
}

// Frames that must stop the reader: one callback with the code, nothing read after it.
TEST_F(CIpcTransportTest, RefusesBadFramesOnceAndStopsReading)
{
    struct Case
    {
        const char* name;
        ByteVec header;
        long expected;
        const char* logged;
    };
    // Each header is followed by 16 zero bytes and then a valid frame. The total of 65536 is 26 +
    // 65510, and the header length of 10 is given a payload of 16.
    const Case cases[] = {
        {"bad magic", EncodeHeader("OQVY", 26, 0, 0, 0, 0, 1, 4), IPCTRANSPORT_ERROR_BAD_ID_TAG, "BAD_ID_TAG"},
        {"total 65536", EncodeHeader("OQVX", 26, 65510, 0, 0, 0, 1, 4), IPCTRANSPORT_ERROR_INVALID_MESSAGE_LENGTH,
         "Message too large (65536, maximum expected 65535)"},
        {"header length 10", EncodeHeader("OQVX", 10, 16, 0, 0, 0, 1, 4), IPCTRANSPORT_ERROR_INVALID_MESSAGE_LENGTH,
         "Header length 10 below 26"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_receiver.received.clear();
        vxtest::ScopedLogCapture capture;
        const ByteVec header = c.header;
        // The header is copied into the script, which runs on the peer's thread.
        Connect([header](PeerLink& link, AgentPeer&) {
            link.Send(header);
            link.Send(ByteVec(16, 0));
            // This valid frame comes after the bad one and must never be delivered.
            link.Send(EncodeFrame(4, 1, false, 0, 0, {}));
            link.WaitForClose(PEER_WAIT_MS);
        });
        ASSERT_TRUE(Pump([&] { return !m_receiver.received.empty(); }));
        // The extra 200 ms would reveal any second callback.
        PumpFor(200);
        ASSERT_EQ(m_receiver.received.size(), 1u);
        EXPECT_EQ(m_receiver.received[0].result, c.expected);
        EXPECT_TRUE(m_receiver.received[0].frame.empty());
        EXPECT_TRUE(capture.Contains(c.logged));
        // The connection is ended and the peer joined before the next case, because Connect
        // replaces m_peer.
        ASSERT_EQ(m_transport->terminateIpcConnection(false, 0), 0);
        FinishPeer();
    }
}

TEST_F(CIpcTransportTest, ReadsTheLargestMessage)
{
    // A 65505-byte attribute value. With the 26-byte header and the attribute's own 4 bytes, the
    // frame is 65535 bytes, the largest allowed.
    const std::vector<vxstandin::Attribute> attributes = {{1, ByteVec(65535 - 26 - 4, 0x5A)}};
    Connect([attributes](PeerLink& link, AgentPeer&) {
        link.Send(EncodeFrame(4, 1, false, 0, 0, attributes));
        link.WaitForClose(PEER_WAIT_MS);
    });
    ASSERT_TRUE(Pump([&] { return !m_receiver.received.empty(); }));
    EXPECT_EQ(m_receiver.received[0].result, 0);
    EXPECT_EQ(m_receiver.received[0].frame.size(), 65535u);
    EXPECT_EQ(m_receiver.received[0].frame, EncodeFrame(4, 1, false, 0, 0, attributes));
}

TEST_F(CIpcTransportTest, ClosesInOrderAfterThePeerAnnouncesClosing)
{
    Connect([](PeerLink& link, AgentPeer& peer) {
        // A closing message: id 13, type 5, no attributes.
        link.Send(EncodeFrame(13, 5, false, 0, 0, {}));
        // The transport answers with nothing: it closes without a closing message of its own.
        PeerFrame unexpected;
        peer.Expect(!link.ReadFrame(unexpected, PEER_WAIT_MS), "a frame after the peer's closing message");
    });
    ASSERT_TRUE(Pump([&] { return !m_receiver.received.empty(); }));
    // The peer's closing is reported as PEER_SHUTTING_DOWN with no message.
    EXPECT_EQ(m_receiver.received[0].result, IPCTRANSPORT_ERROR_PEER_SHUTTING_DOWN);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(m_transport->terminateIpcConnection(true, PEER_WAIT_MS), 0);
    // Because the peer had already announced closing, this returns well within a second rather
    // than waiting the full limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    FinishPeer();
    // Still only the one callback.
    EXPECT_EQ(m_receiver.received.size(), 1u);
}

TEST_F(CIpcTransportTest, SendsClosingAndWaitsForThePeerToClose)
{
    Connect([](PeerLink& link, AgentPeer& peer) {
        PeerFrame closing;
        peer.Expect(link.ReadFrame(closing, PEER_WAIT_MS), "no closing message");
        // The closing frame has id 13, type 5 and an empty payload.
        peer.Expect(closing.id == 13 && (closing.type & 0x1F) == 5 && closing.payloadLength == 0, "closing message");
        link.Close();
    });
    ASSERT_EQ(m_transport->terminateIpcConnection(true, PEER_WAIT_MS), 0);
    FinishPeer();
    // The outstanding header read ended with the termination and reported nothing.
    PumpFor(50);
    EXPECT_TRUE(m_receiver.received.empty());
    // An idle transport connects again.
    Connect([](PeerLink& link, AgentPeer&) { link.WaitForClose(PEER_WAIT_MS); });
}

// A request that follows another before its acknowledgement came back goes out at once, not
// when the peer's delayed acknowledgement arrives (some 40 ms later).
TEST_F(CIpcTransportTest, SendsEachMessageAsItIsWritten)
{
    Connect([](PeerLink& link, AgentPeer&) { link.WaitForClose(PEER_WAIT_MS); });
    int connected = -1;
    // Scans the process's descriptors for the transport's socket: it is the only one whose remote
    // port is the peer's listening port. The peer's accepted socket has the client's port as its
    // remote end, and listeners and non-sockets fail getpeername.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in peer{};
        socklen_t length = sizeof(peer);
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET &&
            ntohs(peer.sin_port) == m_peer->port())
            connected = fd;
    }
    ASSERT_NE(connected, -1);
    int noDelay = 0;
    socklen_t length = sizeof(noDelay);
    ASSERT_EQ(::getsockopt(connected, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
    // TCP_NODELAY must be set on the transport's socket.
    EXPECT_NE(noDelay, 0);
}

TEST_F(CIpcTransportTest, ReportsAReadFailureAsTheNegotiationResult)
{
    Connect([](PeerLink& link, AgentPeer&) {
        PeerFrame request;
        // Reads the negotiation request, then closes without answering.
        link.ReadFrame(request, PEER_WAIT_MS);
        link.Close();
    });
    ASSERT_EQ(m_transport->negotiateMessageTypes(1, "vxcli", 0), 0);
    ASSERT_TRUE(Pump([&] { return !m_receiver.negotiations.empty(); }));
    // The close arrives as the negotiation's result, not as a message.
    EXPECT_EQ(m_receiver.negotiations[0].result, SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN);
    EXPECT_TRUE(m_receiver.received.empty());
}

TEST_F(CIpcTransportTest, RefusesAPeerOfAnotherOwner)
{
    // uid + 1 makes the listener, which this process owns, fail the owner check.
    vxtest::ScopedSetting stranger(vxplatform::SETTING_IPC_AGENT_UID, std::to_string(::getuid() + 1));
    m_peer = std::make_unique<AgentPeer>();
    ASSERT_TRUE(m_peer->Start([](PeerLink& link, AgentPeer& peer) {
        // Not one byte, not even a closing message, may reach the wrong listener.
        std::uint8_t byte = 0;
        // recv returns 0 only at an orderly end of stream with no byte received.
        peer.Expect(::recv(link.fd(), &byte, 1, 0) == 0, "bytes sent to a listener of another owner");
    }));
    vxtest::ScopedLogCapture capture;
    EXPECT_EQ(m_transport->connectIpc(CExecutionContext::AGENT_IPC_CONTEXT, IPCDEPOT_AGENT, m_peer->port()),
              SOCKETTRANSPORT_ERROR_CONNECT);
    EXPECT_TRUE(capture.Contains("expected uid " + std::to_string(::getuid() + 1)));
    // No socket transport is kept, so the later negotiation finds the transport not initialised.
    EXPECT_EQ(m_transport->GetSocketTransport(), nullptr);
    FinishPeer();
    EXPECT_EQ(m_transport->negotiateMessageTypes(1, "vxcli", 0), IPCTRANSPORT_ERROR_NOT_INITIALIZED);
}

// A stream socket owned by uid: the owner is the file-system uid of the thread that creates it,
// and setfsuid changes only the calling thread, so a thread of its own makes it. -1 on failure.
int SocketOwnedBy(uid_t uid, int family)
{
    int fd = -1;
    std::thread maker([&] {
        (void)::setfsuid(uid);
        // setfsuid reports no error and returns the previous fsuid, so a second call that returns
        // uid shows the first one took effect.
        if (static_cast<uid_t>(::setfsuid(uid)) == uid) fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    });
    maker.join();
    return fd;
}

// Another user binds the agent's port on [::] for IPv6 only, beside the agent on 127.0.0.1: the
// connection still reaches the agent, and only the owner of the socket at its other end counts.
TEST_F(CIpcTransportTest, OnlyTheOwnerOfThePeerSocketCounts)
{
    if (::geteuid() != 0) GTEST_SKIP() << "a socket of another owner needs root";
    // Any uid other than this process's will do. 65534 is used unless it is our own.
    const uid_t stranger = ::getuid() == 65534 ? 65533 : 65534;
    m_peer = std::make_unique<AgentPeer>();
    ASSERT_TRUE(m_peer->Start([](PeerLink& link, AgentPeer& peer) {
        PeerFrame closing;
        peer.Expect(link.ReadFrame(closing, PEER_WAIT_MS) && closing.id == 13, "no closing message");
        link.Close();
    }));
    const int squatter = SocketOwnedBy(stranger, AF_INET6);
    // Skipped where no such socket can be made.
    if (squatter == -1) GTEST_SKIP() << "no IPv6 socket of another owner here";
    const int on = 1;
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    any.sin6_port = htons(m_peer->port());
    // Being IPv6-only lets this socket bind the port beside the agent's IPv4 listener on
    // 127.0.0.1.
    ASSERT_EQ(::setsockopt(squatter, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on)), 0);
    ASSERT_EQ(::bind(squatter, reinterpret_cast<sockaddr*>(&any), sizeof(any)), 0) << std::strerror(errno);
    ASSERT_EQ(::listen(squatter, 1), 0);

    vxtest::ScopedLogCapture capture;
    EXPECT_EQ(m_transport->connectIpc(CExecutionContext::AGENT_IPC_CONTEXT, IPCDEPOT_AGENT, m_peer->port()), 0);
    EXPECT_FALSE(capture.Contains("refusing the connection"));
    ASSERT_EQ(m_transport->terminateIpcConnection(true, PEER_WAIT_MS), 0);
    FinishPeer();
    ::close(squatter);
}

class DepotSide : public IIpcTransportDepotCB
{
public:
    void OnIpcMessageReceived(long result, CIpcMessage*, void*) override { results.push_back(result); }
    // Parses the negotiation request and records its bitmap and application name.
    void OnNegotiateMessageTypesRequest(CIpcMessage& message, void*) override
    {
        long rc = 0;
        CMessageTypeBitmapTlv request(rc, message);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(request.GetMessageTypeBitmap(bitmap), 0);
        EXPECT_EQ(request.GetApplicationName(name), 0);
        ++requests;
    }
    std::vector<long> results;
    unsigned int bitmap = 0;
    std::string name;
    int requests = 0;
};

// Both ends in one loop: the API side negotiates with an accepted agent-side transport.
TEST_F(CIpcTransportTest, NegotiatesWithAnAcceptedAgentSideTransport)
{
    sockaddr_in address{};
    // A plain loopback listener. connectIpc completes against its backlog, and accept4 then takes
    // the connection.
    const int listener = vxtest::LoopbackSocket(SOCK_STREAM, address);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(m_transport->connectIpc(CExecutionContext::AGENT_IPC_CONTEXT, IPCDEPOT_AGENT, ntohs(address.sin_port)), 0);
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof(peer);
    const int accepted = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peerLength, 0);
    ::close(listener);
    ASSERT_GE(accepted, 0);

    DepotSide depot;
    long rc = 0;
    // The agent-side transport is built around the accepted descriptor.
    CAcceptedSocketInfo info(CExecutionContext::AGENT_IPC_CONTEXT, SOCKTYPE_TCP, accepted, peer);
    CIpcTransport agent(rc, info, &depot, &depot);
    ASSERT_EQ(rc, 0);
    // Each side refuses the calls that belong to the other side.
    EXPECT_EQ(agent.connectIpc(CExecutionContext::AGENT_IPC_CONTEXT, IPCDEPOT_AGENT, 1),
              IPCTRANSPORT_ERROR_TRANSPORT_ALREADY_IN_USE);
    EXPECT_EQ(agent.negotiateMessageTypes(1, "x", 0), IPCTRANSPORT_ERROR_NOT_PEER_TRANSPORT);
    EXPECT_EQ(m_transport->initiateIpcReads(), IPCTRANSPORT_ERROR_NOT_DEPOT_TRANSPORT);
    EXPECT_EQ(m_transport->sendMessageTypes(false, 1, "x", 0, 0), IPCTRANSPORT_ERROR_NOT_DEPOT_TRANSPORT);
    ASSERT_EQ(agent.initiateIpcReads(), 0);

    ASSERT_EQ(m_transport->negotiateMessageTypes(0x30, "vxcli", 1), 0);
    ASSERT_TRUE(Pump([&] { return depot.requests == 1; }));
    EXPECT_EQ(depot.bitmap, 0x30u);
    EXPECT_EQ(depot.name, "vxcli");
    // true sends a notice of another application's negotiation. false sends this client's own
    // answer, with policy 4 and count 1.
    ASSERT_EQ(agent.sendMessageTypes(true, 0x7, "other", 0, 0), 0);
    ASSERT_EQ(agent.sendMessageTypes(false, 0x30, "agent", 4, 1), 0);
    ASSERT_TRUE(Pump([&] { return !m_receiver.negotiations.empty(); }));
    // Exactly one notice of another application arrived.
    ASSERT_EQ(m_receiver.others.size(), 1u);
    EXPECT_EQ(m_receiver.others[0].second, "other");
    EXPECT_EQ(m_receiver.negotiations[0].result, 0);
    EXPECT_EQ(m_receiver.negotiations[0].bitmap, 0x30u);
    EXPECT_EQ(m_receiver.negotiations[0].policy, 4u);

    // The API side closes: the agent side learns it from the closing message.
    ASSERT_EQ(m_transport->terminateIpcConnection(false, 0), 0);
    ASSERT_TRUE(Pump([&] { return !depot.results.empty(); }));
    // The agent side learns of the close from the closing message, reported as PEER_SHUTTING_DOWN.
    EXPECT_EQ(depot.results[0], IPCTRANSPORT_ERROR_PEER_SHUTTING_DOWN);
    EXPECT_EQ(agent.terminateIpcConnection(false, 0), 0);
    long nullRc = 0;
    // A null callback is refused with BAD_PARAMETER.
    CIpcTransport noClient(nullRc, static_cast<IIpcTransportCB*>(nullptr), nullptr);
    EXPECT_EQ(nullRc, IPCTRANSPORT_ERROR_BAD_PARAMETER);
}

#ifdef VX_TEST_SEAMS  // the port setting is honoured only in test builds
TEST(CIpcDepot, GivesTheAgentPortAndTheTestPortSetting)
{
    // No fixture and no port setting, so this gives the agent's own port.
    unsigned short port = 0;
    ASSERT_EQ(CIpcDepot::GetDepotPort(IPCDEPOT_AGENT, port), 0);
    EXPECT_EQ(port, 29754);
    EXPECT_EQ(CIpcDepot::GetDepotPort(static_cast<IPCDEPOT_ID>(2), port), IPCDEPOT_ERROR_BAD_PARAMETER);
    // In test builds, the setting moves the port.
    vxtest::ScopedSetting moved(vxplatform::SETTING_IPC_PORT, "40001");
    ASSERT_EQ(CIpcDepot::GetDepotPort(IPCDEPOT_AGENT, port), 0);
    EXPECT_EQ(port, 40001);
}
#endif

}  // namespace
