// Tests of the IPC depot with clients built from the project's IPC transport, all on one loop.
// ctest label: ipc
// ctest needs: seams
#include "IPC/CIpcDepot.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "IPC/CIpcTransport.h"
#include "IPC/CTcpListenTransport.h"
#include "IpcTestClient.h"
#include "PlatformSettings.h"
#include "ResultCodes.h"
#include "TLV/CAcknowledge.h"
#include "TLV/CMessageTypeBitmapTlv.h"
#include "TestSupport.h"

namespace {

// Upper bound for each Pump in milliseconds. A wait ends as soon as its condition holds, so this
// limit matters only when a test is failing.
constexpr int WAIT_MS = 5000;
// A routing word with every bit set. In these tests a frame carrying it asks for an answer, while
// routing 0 marks a notification that takes no request id.
constexpr std::uint64_t ALL_BITS = ~std::uint64_t{0};

using Client = vxtest::IpcTestClient;

// A handler that records what it is given and refuses what it is told to.
class Handler : public IIpcDepotMessageCB
{
public:
    // Records the message id and the three role flags of each message delivered to it, then writes
    // refuse into respondIncapable. When refuse is set, the depot answers the sender with an
    // incapable acknowledgement, as UnhandledRequestIsAnsweredIncapableWithItsId checks.
    void OnDepotMessageReceived(CIpcMessage* message, bool isPrincipal, bool isUiOnly, bool isManagement,
                                bool& respondIncapable) override
    {
        ids.push_back(message->GetMessageId());
        roles.push_back({isPrincipal, isUiOnly, isManagement});
        respondIncapable = refuse;
    }
    // The negotiation and disconnect hooks only count their calls. Tests can then check that a
    // diminished second application, or a client that never negotiated, fires none of them.
    void OnPrincipalApplicationNegotiation(CMessageTypeBitmapTlv&) override { ++principalNegotiations; }
    void OnPrincipalApplicationDisconnect() override { ++principalDisconnects; }
    void OnManagementApplicationNegotiation(CMessageTypeBitmapTlv&) override { ++managementNegotiations; }
    void OnManagementApplicationDisconnect() override { ++managementDisconnects; }
    // Every policy query gets the same answer, 7.
    void QueryActiveClientPolicy(unsigned int& policy) override { policy = 7; }

    struct Roles
    {
        bool principal, uiOnly, management;
    };
    // OnDepotMessageReceived reads this on each message, so a test may change it between messages.
    bool refuse = false;
    std::vector<unsigned int> ids;
    std::vector<Roles> roles;
    int principalNegotiations = 0;
    int principalDisconnects = 0;
    int managementNegotiations = 0;
    int managementDisconnects = 0;
};

// Builds a frame with no payload, a request id of 0 and the given routing and reserved words. It
// uses EXPECT_EQ rather than ASSERT_EQ because gtest's ASSERT macros return from the enclosing
// function, so they compile only in functions that return void.
CIpcMessagePtr Frame(unsigned int id, unsigned int type, std::uint64_t routing, bool response = false,
                     std::uint32_t reserved = 0)
{
    CIpcMessage* raw = nullptr;
    EXPECT_EQ(CIpcMessage::buildIpcMessage(raw, 0, id, type, CIpcResponseInfo(routing, 0, reserved), response), 0);
    return CIpcMessagePtr(raw);
}

class CIpcDepotTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The context is created first. Both the depot's listening and Pump name this same
        // context.
        ASSERT_EQ(CExecutionContext::CreateMultitonInstance(m_context, CExecutionContext::AGENT_IPC_CONTEXT), 0);
        CIpcDepot* raw = nullptr;
        ASSERT_EQ(CIpcDepot::CreateSingletonInstance(raw), 0);
        m_depot.reset(raw);
        // Listening reads the port setting, which the member initialisers below put in place
        // before SetUp runs. The depot therefore binds m_port rather than the agent's own port.
        ASSERT_EQ(m_depot->initiateIpcListening(CExecutionContext::AGENT_IPC_CONTEXT, IPCDEPOT_AGENT), 0);
    }
    void TearDown() override
    {
        // Teardown runs in the reverse order of creation: the clients first, then the depot's
        // listener and instance, and the context last.
        m_clients.clear();
        if (m_depot) {
            EXPECT_EQ(m_depot->terminateIpcListening(), 0);
            m_depot.reset();
        }
        // Once m_depot has let go, no acquisition of the singleton may remain. A nonzero count
        // means something still holds the depot.
        EXPECT_EQ(CIpcDepot::GetAcquisitionCount(), 0u);
        // If an ASSERT in SetUp returned before the context was made, TearDown still runs, so this
        // null check is needed.
        if (m_context != nullptr) m_context->releaseInstance();
    }

    // Runs the loop, and the depot's clean-up as its owner would, until done() holds.
    bool Pump(const std::function<bool()>& done, int limitMs = WAIT_MS)
    {
        return vxtest::PumpUntil(
            *m_context,
            [&] {
                // cleanupDepot runs before every check, as the depot's owner would between loop
                // turns. Connection counts and callbacks checked in done() therefore include any
                // clean-up that was due.
                CIpcDepot::cleanupDepot();
                return done();
            },
            limitMs);
    }
    // done() never holds, so this always runs the full ms and discards the false result. Tests use
    // it to show that nothing further arrives.
    void PumpFor(int ms) { (void)Pump([] { return false; }, ms); }

    // A client that connected and negotiated bitmap; its answer has arrived.
    Client& Negotiated(const std::string& name, unsigned int bitmap)
    {
        // Each client lives behind a unique_ptr, so the reference returned below stays valid when
        // m_clients reallocates.
        m_clients.push_back(std::make_unique<Client>(name));
        Client& client = *m_clients.back();
        EXPECT_EQ(client.Connect(), 0);
        EXPECT_EQ(client.Negotiate(bitmap), 0);
        // Waits until the depot's answer has been recorded. This uses EXPECT rather than ASSERT
        // because the function returns a reference.
        EXPECT_TRUE(Pump([&] { return !client.negotiations.empty(); }));
        return client;
    }

    // Members initialise in declaration order, so m_port is chosen before m_portSetting turns it
    // into the port setting.
    unsigned short m_port = vxtest::FreeLoopbackPort();
    vxtest::ScopedSetting m_portSetting{vxplatform::SETTING_IPC_PORT, std::to_string(m_port)};
    // Clients check the owner of the listening socket against this setting, as
    // RefusesAPeerOfAnotherOwner shows. Setting it to this process's effective uid makes them
    // accept the depot.
    vxtest::ScopedSetting m_owner{vxplatform::SETTING_IPC_AGENT_UID, std::to_string(::geteuid())};
    CExecutionContext* m_context = nullptr;
    CInstanceSmartPtr<CIpcDepot> m_depot;
    std::vector<std::unique_ptr<Client>> m_clients;
};

}  // namespace

// Runs without the fixture, so no depot instance exists here.
TEST(CIpcDepotPort, AgentDepotOnlyAndPortUnchangedOtherwise)
{
    // 7 is a sentinel. A refused depot id must leave the out-parameter untouched.
    unsigned short port = 7;
    EXPECT_EQ(CIpcDepot::GetDepotPort(static_cast<IPCDEPOT_ID>(2), port), IPCDEPOT_ERROR_BAD_PARAMETER);
    EXPECT_EQ(port, 7);
    // With the setting empty, the agent's own port is returned.
    vxtest::ScopedSetting unset(vxplatform::SETTING_IPC_PORT, "");
    EXPECT_EQ(CIpcDepot::GetDepotPort(IPCDEPOT_AGENT, port), 0);
    EXPECT_EQ(port, 29754);
    std::string token = "x";
    // Without an instance the token query fails. The token's value is not checked in that case.
    EXPECT_EQ(CIpcDepot::GetDepotToken(token), IPCDEPOT_ERROR_NO_INSTANCE);
}

TEST_F(CIpcDepotTest, ListensOnLoopbackAtItsPortOnce)
{
    unsigned short port = 0;
    ASSERT_EQ(m_depot->GetBoundDepotPort(port), 0);
    EXPECT_EQ(port, m_port);
    // A depot that is already listening refuses a second listen.
    EXPECT_EQ(m_depot->initiateIpcListening(CExecutionContext::AGENT_IPC_CONTEXT, IPCDEPOT_AGENT),
              IPCDEPOT_ERROR_TRANSPORT_ALREADY_IN_USE);
    CIpcDepot* second = nullptr;
    EXPECT_EQ(CIpcDepot::CreateSingletonInstance(second), IPCDEPOT_ERROR_INSTANCE_ALREADY_EXISTS);
    // The "x" shows that the call overwrites the string: a listening depot gives an empty token
    // here.
    std::string token = "x";
    EXPECT_EQ(CIpcDepot::GetDepotToken(token), 0);
    EXPECT_EQ(token, "");

    ASSERT_EQ(m_depot->terminateIpcListening(), 0);
    // Unlike GetDepotPort, a failed GetBoundDepotPort sets the port to 0.
    EXPECT_EQ(m_depot->GetBoundDepotPort(port), IPCDEPOT_ERROR_NO_LISTENING_TRANSPORT);
    EXPECT_EQ(port, 0);
    // An unknown depot id is refused even while nothing listens. The agent id then starts
    // listening again, and TearDown stops it.
    EXPECT_EQ(m_depot->initiateIpcListening(CExecutionContext::AGENT_IPC_CONTEXT, static_cast<IPCDEPOT_ID>(2)),
              IPCDEPOT_ERROR_BAD_PARAMETER);
    EXPECT_EQ(m_depot->initiateIpcListening(CExecutionContext::AGENT_IPC_CONTEXT, IPCDEPOT_AGENT), 0);
}

TEST_F(CIpcDepotTest, SecondFullApplicationIsDiminishedAndNamesThePrincipal)
{
    Handler handler;
    // The handler takes type 5 (1U << 5), which is the type whose negotiation hooks are counted
    // below.
    ASSERT_EQ(m_depot->registerMessageCBInterface(1U << 5, &handler), 0);
    // The first full application is granted its whole bitmap. No principal existed before it, so
    // the principal name is reported as "undefined".
    Client& first = Negotiated("vpnui", 5405);
    ASSERT_EQ(first.negotiations.size(), 1u);
    EXPECT_EQ(first.negotiations[0].result, 0);
    EXPECT_EQ(first.negotiations[0].bitmap, 5405u);
    EXPECT_EQ(first.negotiations[0].principal, "undefined");
    EXPECT_EQ(handler.principalNegotiations, 1);

    vxtest::ScopedLogCapture capture;
    // The same request from a second client is granted 1305, which is 4100 less than 5405. The
    // client is told the principal's name, and the principal hook does not fire again.
    Client& second = Negotiated("vpncli", 5405);
    ASSERT_EQ(second.negotiations.size(), 1u);
    EXPECT_EQ(second.negotiations[0].bitmap, 1305u);
    EXPECT_EQ(second.negotiations[0].principal, "vpnui");
    EXPECT_EQ(second.negotiations[0].count, 0u);
    EXPECT_EQ(handler.principalNegotiations, 1);
    EXPECT_TRUE(capture.Contains("diminished due to principal application 'vpnui'"));
    // The principal is told of the newcomer's granted bitmap and name.
    ASSERT_TRUE(Pump([&] { return !first.others.empty(); }));
    EXPECT_EQ(first.others[0], std::make_pair(1305u, std::string("vpncli")));

    Client& third = Negotiated("vpncli", 1305);
    // The third client sees a count of 1 where the second saw 0, so the count grows with each
    // earlier non-principal client.
    EXPECT_EQ(third.negotiations[0].count, 1u);
    EXPECT_TRUE(m_depot->IsAppRegistered(2, CIpcDepot::FILTER_PRINCIPAL));
    EXPECT_FALSE(m_depot->IsAppRegistered(2, CIpcDepot::FILTER_NOT_PRINCIPAL));
    EXPECT_TRUE(m_depot->IsAppRegistered(8, CIpcDepot::FILTER_PRINCIPAL_OR_UI));
    EXPECT_FALSE(m_depot->IsAppRegistered(8, CIpcDepot::FILTER_NOT_PRINCIPAL_NOT_UI));
}

TEST_F(CIpcDepotTest, RolesNeedTheirPrerequisiteTypes)
{
    struct Case
    {
        unsigned int requested, granted;
    };
    // Traced through the cases: 0x0005 loses 0x0004, 0x0804 loses both of its bits, and 0x101C is
    // granted whole.
    for (const Case& c : {Case{0x0005, 0x0001}, Case{0x0804, 0x0000}, Case{0x101C, 0x101C}}) {
        // Each case closes its client and waits for zero connections before the next begins. Every
        // request therefore meets a depot with no principal registered.
        m_clients.clear();
        Client& client = Negotiated("app", c.requested);
        ASSERT_EQ(client.negotiations.size(), 1u);
        EXPECT_EQ(client.negotiations[0].bitmap, c.granted) << std::hex << c.requested;
        EXPECT_EQ(client.transport->terminateIpcConnection(false, 0), 0);
        ASSERT_TRUE(Pump([&] { return m_depot->GetConnectionCount() == 0; }));
    }
}

#ifdef VX_TEST_SEAMS
// Roles follow the owner of the peer's socket, whatever the request claims.
TEST_F(CIpcDepotTest, RolesFollowTheOwnerOfThePeerSocket)
{
    struct Reset
    {
        // The destructor clears the forced uid even when an ASSERT returns from the test early, so
        // no later test sees it.
        ~Reset() { CIpcDepot::ResetPeerUidForTest(); }
    } reset;
    const uid_t self = ::geteuid();
    const uid_t root = 0;
    // A uid that is neither this user's nor root's.
    const uid_t stranger = self + 4242;
    struct Case
    {
        const char* who;
        const uid_t* uid;
        unsigned int requested, granted;
    };
    // Traced through the cases: with no known owner, both the principal bit and the management bit
    // are withheld. Another user keeps a full application but loses management. Root and the
    // depot's own user keep management.
    const Case cases[] = {
        {"unknown owner, full application", nullptr, 5405, 5405 & ~CIpcDepot::PRINCIPAL_TYPE_BIT},
        {"unknown owner, management", nullptr, 7449, 7449 & ~CIpcDepot::MANAGEMENT_TYPE_BIT},
        {"another user, full application", &stranger, 5405, 5405},
        {"another user, management", &stranger, 7449, 7449 & ~CIpcDepot::MANAGEMENT_TYPE_BIT},
        {"root, management", &root, 7449, 7449},
        {"the depot's user, management", &self, 7449, 7449},
    };
    for (const Case& c : cases) {
        m_clients.clear();
        // The previous client is gone before the next uid is forced. The forced uid therefore
        // applies only to the new connection, and no principal is left over from the last case.
        ASSERT_TRUE(Pump([&] { return m_depot->GetConnectionCount() == 0; })) << c.who;
        CIpcDepot::SetPeerUidForTest(c.uid);
        vxtest::ScopedLogCapture capture;
        Client& client = Negotiated("app", c.requested);
        ASSERT_EQ(client.negotiations.size(), 1u) << c.who;
        EXPECT_EQ(client.negotiations[0].bitmap, c.granted) << c.who;
        // Whenever a bit is withheld, the depot logs it.
        if (c.granted != c.requested) EXPECT_TRUE(capture.Contains("withheld")) << c.who;
    }
}
#endif

#ifdef VX_TEST_SEAMS
// After an aborted accept the depot listens again at its own port, never at any free one.
TEST_F(CIpcDepotTest, ReopensAtItsOwnPortAfterAnAbortedAccept)
{
    {
        vxtest::ScopedLogCapture capture;
        // Makes the listener's next accept fail with ECONNABORTED. Connect still succeeds, because
        // the kernel completes a loopback TCP connection before accept is called.
        CTcpListenTransport::FailNextAcceptForTest(ECONNABORTED);
        m_clients.push_back(std::make_unique<Client>("aborted"));
        ASSERT_EQ(m_clients.back()->Connect(), 0);
        // Waits until the failed accept has been handled, then requires that the depot reopened at
        // m_port.
        ASSERT_TRUE(Pump([&] { return capture.Contains("CTcpListenTransport::OnSocketAcceptComplete"); }));
        EXPECT_TRUE(capture.Contains("Listening again at 127.0.0.1:" + std::to_string(m_port)));
    }
    unsigned short port = 0;
    ASSERT_EQ(m_depot->GetBoundDepotPort(port), 0);
    EXPECT_EQ(port, m_port);
    // The aborted connection is not counted.
    EXPECT_EQ(m_depot->GetConnectionCount(), 0u);
    // No principal exists yet, so this client is granted its whole bitmap.
    Client& next = Negotiated("vpnui", 5405);
    EXPECT_EQ(next.negotiations[0].bitmap, 5405u);

    // Any other accept failure leaves the listening socket and its connections as they are.
    {
        vxtest::ScopedLogCapture capture;
        CTcpListenTransport::FailNextAcceptForTest(EMFILE);
        m_clients.push_back(std::make_unique<Client>("refused"));
        ASSERT_EQ(m_clients.back()->Connect(), 0);
        // "::accept" in the log shows that the EMFILE failure was reported.
        ASSERT_TRUE(Pump([&] { return capture.Contains("::accept"); }));
        EXPECT_FALSE(capture.Contains("Listening again"));
    }
    // The connection of next survived the EMFILE failure and still holds the principal role. This
    // client is therefore diminished to 1305 and told "vpnui".
    Client& last = Negotiated("vpncli", 5405);
    EXPECT_EQ(last.negotiations[0].bitmap, 1305u);
    EXPECT_EQ(last.negotiations[0].principal, "vpnui");
}
#endif

TEST_F(CIpcDepotTest, SecondManagementApplicationGetsNoAnswerAndIsDropped)
{
    Handler handler;
    // Registered for type 5, so the management negotiation is counted.
    ASSERT_EQ(m_depot->registerMessageCBInterface(1U << 5, &handler), 0);
    Client& first = Negotiated("mgmt", 7449);
    EXPECT_EQ(first.negotiations[0].bitmap, 7449u);
    EXPECT_EQ(handler.managementNegotiations, 1);

    m_clients.push_back(std::make_unique<Client>("mgmt2"));
    Client& second = *m_clients.back();
    ASSERT_EQ(second.Connect(), 0);
    // Both connections must be accepted before negotiating. The later drop to one connection then
    // comes from the refusal and not from an accept still pending.
    ASSERT_TRUE(Pump([&] { return m_depot->GetConnectionCount() == 2; }));
    vxtest::ScopedLogCapture capture;
    ASSERT_EQ(second.Negotiate(7449), 0);
    ASSERT_TRUE(Pump([&] { return m_depot->GetConnectionCount() == 1; }));
    EXPECT_TRUE(capture.Contains("A management app is already registered"));
    // The dropped client still gets its negotiation callback, with a nonzero result, because no
    // answer came.
    EXPECT_TRUE(Pump([&] { return !second.negotiations.empty(); }));
    EXPECT_NE(second.negotiations[0].result, 0);
}

TEST_F(CIpcDepotTest, UnhandledRequestIsAnsweredIncapableWithItsId)
{
    Client& client = Negotiated("vpnui", 5405);
    Handler refusing;
    refusing.refuse = true;
    // Registered after the negotiation. The refusing handler takes type 3 only.
    ASSERT_EQ(m_depot->registerMessageCBInterface(1U << 3, &refusing), 0);

    vxtest::ScopedLogCapture capture;
    unsigned int requestId = 0;
    // Type 4 has no handler, so the depot answers this request itself. The type 3 request below
    // reaches refusing, which asks for an incapable answer.
    auto request = Frame(15, 4, ALL_BITS);
    ASSERT_EQ(client.transport->writeIpc(*request, &requestId), 0);
    auto refused = Frame(8, 3, ALL_BITS);
    unsigned int refusedId = 0;
    ASSERT_EQ(client.transport->writeIpc(*refused, &refusedId), 0);
    ASSERT_TRUE(Pump([&] { return client.messages.size() == 2; }));
    EXPECT_TRUE(capture.Contains("No handler registered for message type 4, ID 15"));

    const struct
    {
        unsigned int requestId;
        int refusedMessageId;
    } expected[] = {{requestId, 15}, {refusedId, 8}};
    for (std::size_t i = 0; i < 2; ++i) {
        const CIpcMessage& answer = *client.messages[i];
        EXPECT_TRUE(answer.IsResponse());
        EXPECT_EQ(answer.GetResponseInfo().GetRoutingWord(), ALL_BITS);
        EXPECT_EQ(answer.GetResponseInfo().GetRequestId(), expected[i].requestId);
        EXPECT_NE(answer.GetResponseInfo().GetReservedWord(), 0u);  // the depot's connection id
        long rc = -1;
        // rc is 0 only if the answer parses as the incapable acknowledgement.
        CAcknowledge ack(rc, answer, IPC_MESSAGE_ID::ACK_DEPOT_INCAPABLE);
        ASSERT_EQ(rc, 0);
        int value = 0;
        ASSERT_EQ(ack.getAckValue(value), 0);
        EXPECT_EQ(value, expected[i].refusedMessageId);
    }
    // Only the type 3 message reached the handler. Its sender was the first full application, so
    // it is flagged as principal.
    ASSERT_EQ(refusing.ids.size(), 1u);
    EXPECT_TRUE(refusing.roles[0].principal);
    // Both answers matched their request records, so none is left pending.
    EXPECT_EQ(client.transport->GetPendingCount(), 0u);
}

TEST_F(CIpcDepotTest, LogsThePeersChosenNameEscaped)
{
    // A peer-chosen name that contains a newline.
    Client& client = Negotiated("vpnui\nforged line", 1305);
    vxtest::ScopedLogCapture capture;
    auto request = Frame(15, 4, ALL_BITS);
    // The request makes the depot log the peer's name. It is answered because nothing handles type
    // 4.
    ASSERT_EQ(client.transport->writeIpc(*request, nullptr), 0);
    ASSERT_TRUE(Pump([&] { return client.messages.size() == 1; }));
    // The newline is logged as \x0A, so the name cannot start a new log line.
    EXPECT_TRUE(capture.Contains("IPC Peer Application Name 'vpnui\\x0Aforged line'"));
    EXPECT_FALSE(capture.Contains("vpnui\nforged line"));
}

// A client that does not speak the framing is dropped alone; the depot serves the next one.
TEST_F(CIpcDepotTest, DropsAClientWhoseFramesDoNotParse)
{
    auto valid = Frame(15, 4, 0);
    // The header bytes of a valid frame, which each case then alters.
    const std::vector<unsigned char> header(valid->GetBytes(), valid->GetBytes() + CIpcMessage::HEADER_LENGTH);
    // Writes a 16-bit value in host order at the given offset. The logged texts show that offset 4
    // holds the header length and offset 6 the payload length.
    auto with16 = [&](std::size_t offset, std::uint16_t value) {
        std::vector<unsigned char> bytes = header;
        std::memcpy(bytes.data() + offset, &value, sizeof(value));
        return bytes;
    };
    std::vector<unsigned char> badMagic = header;
    // Flipping the first byte breaks the magic.
    badMagic[0] ^= 0xFF;
    const struct
    {
        const char* what;
        std::vector<unsigned char> bytes;
        const char* logged;
    } cases[] = {
        {"bad magic", badMagic, "CIpcMessage::HasMagic"},
        {"header shorter than its fields", with16(4, 10), "Header length 10 below 26"},
        {"larger than any message", with16(6, 0xFFFF), "Message too large"},
        {"payload cut off by the hang-up", with16(6, 100), ""},
    };
    for (const auto& c : cases) {
        vxtest::ScopedLogCapture capture;
        // A bare socket, so the bytes reach the depot exactly as the case gives them.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_NE(fd, -1);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << c.what;
        ASSERT_EQ(::write(fd, c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size())) << c.what;
        // The half-close ends the stream after the header, so any payload the header promises
        // never arrives.
        ASSERT_EQ(::shutdown(fd, SHUT_WR), 0) << c.what;
        EXPECT_TRUE(Pump([&] { return m_depot->GetConnectionCount() == 0 && capture.Contains(c.logged); }))
            << c.what;
        // The depot may say goodbye first; then its end closes.
        pollfd entry{fd, POLLIN, 0};
        char buffer[256];
        // got starts at 1 so the loop runs. Up to 16 reads drain anything the depot sends,
        // stopping at end of stream (read returns 0) or when poll times out.
        ssize_t got = 1;
        for (int reads = 0; reads < 16 && got > 0 && ::poll(&entry, 1, WAIT_MS) == 1; ++reads)
            got = ::read(fd, buffer, sizeof(buffer));
        // A final read of 0 means the depot closed its end.
        EXPECT_EQ(got, 0) << c.what;
        ::close(fd);
    }
    // The depot still accepts clients and grants a full bitmap, so the dropped clients left no
    // principal behind.
    EXPECT_EQ(Negotiated("vpnui", 5405).negotiations[0].bitmap, 5405u);
}

TEST_F(CIpcDepotTest, PrincipalLeavingIsAnnouncedWithAllOnes)
{
    Handler handler;
    ASSERT_EQ(m_depot->registerMessageCBInterface(1U << 5, &handler), 0);
    Client& principal = Negotiated("vpnui", 5405);
    Client& other = Negotiated("vpncli", 1305);
    // emplace_back returns a reference to the new element.
    Client& unnegotiated = *m_clients.emplace_back(std::make_unique<Client>("late"));
    ASSERT_EQ(unnegotiated.Connect(), 0);
    // All three connections are accepted before the principal leaves.
    ASSERT_TRUE(Pump([&] { return m_depot->GetConnectionCount() == 3; }));

    ASSERT_EQ(principal.transport->terminateIpcConnection(false, 0), 0);
    ASSERT_TRUE(Pump([&] { return !other.others.empty() && m_depot->GetConnectionCount() == 2; }));
    // The principal's leaving is announced with a bitmap of all ones and its name.
    EXPECT_EQ(other.others.back(), std::make_pair(0xFFFFFFFFu, std::string("vpnui")));
    EXPECT_EQ(handler.principalDisconnects, 1);
    EXPECT_EQ(handler.managementDisconnects, 0);
    // Runs the loop for another 100 ms to show that a client that never negotiated still receives
    // nothing.
    PumpFor(100);
    EXPECT_TRUE(unnegotiated.others.empty());
    // No principal remains registered.
    EXPECT_FALSE(m_depot->IsAppRegistered(2, CIpcDepot::FILTER_ALL));
}

TEST_F(CIpcDepotTest, WritesRouteAnswersAndFilterNotifications)
{
    Client& principal = Negotiated("vpnui", 5405);
    Client& ui = Negotiated("vpncli", 1305);
    auto stateRequest = Frame(15, 4, ALL_BITS);
    // A frame with every routing bit set expects an answer, so it is refused for a filter that may
    // reach more than one client.
    EXPECT_EQ(m_depot->writeIpc(*stateRequest, CIpcDepot::FILTER_ALL, nullptr, nullptr),
              IPCDEPOT_ERROR_REQUEST_FOR_NON_EXCL_MSG_TYPE);
    // A response whose reserved word, 999, names no connection.
    auto unknownAnswer = Frame(15, 4, ALL_BITS, true, 999);
    // sent is preset to true to show that the failure writes false.
    bool sent = true;
    EXPECT_EQ(m_depot->writeIpc(*unknownAnswer, CIpcDepot::FILTER_ALL, nullptr, &sent),
              IPCDEPOT_ERROR_UNKNOWN_TRANSPORT);
    EXPECT_FALSE(sent);

    // A routing-0 notification reaches both clients.
    auto state = Frame(15, 4, 0);
    ASSERT_EQ(m_depot->writeIpc(*state, CIpcDepot::FILTER_ALL, nullptr, &sent), 0);
    EXPECT_TRUE(sent);
    auto principalOnly = Frame(15, 4, 0);
    // FILTER_NOT_PRINCIPAL reaches only ui, so the principal has 1 message and ui has 2.
    ASSERT_EQ(m_depot->writeIpc(*principalOnly, CIpcDepot::FILTER_NOT_PRINCIPAL, nullptr, &sent), 0);
    ASSERT_TRUE(Pump([&] { return principal.messages.size() == 1 && ui.messages.size() == 2; }));
    auto keyRequest = Frame(29, 12, ALL_BITS);
    unsigned int requestId = 0;
    // A request sent to the principal alone. The id written back must be the one its frame
    // carries.
    ASSERT_EQ(m_depot->writeIpc(*keyRequest, CIpcDepot::FILTER_PRINCIPAL, &requestId, &sent), 0);
    ASSERT_TRUE(Pump([&] { return principal.messages.size() == 2; }));
    EXPECT_EQ(principal.messages[1]->GetResponseInfo().GetRequestId(), requestId);
    EXPECT_EQ(ui.messages.size(), 2u);
    auto notListening = Frame(15, 4, 0);
    ASSERT_EQ(m_depot->terminateIpcListening(), 0);
    // Once listening has stopped, writes are refused.
    EXPECT_EQ(m_depot->writeIpc(*notListening, CIpcDepot::FILTER_ALL, nullptr, &sent), IPCDEPOT_ERROR_NOT_INITIALIZED);
}

TEST_F(CIpcDepotTest, HandlersHoldTheirTypesExclusively)
{
    Handler a;
    Handler b;
    // An empty type mask and a null handler are both refused.
    EXPECT_EQ(m_depot->registerMessageCBInterface(0, &a), IPCDEPOT_ERROR_BAD_PARAMETER);
    EXPECT_EQ(m_depot->registerMessageCBInterface(0x30, nullptr), IPCDEPOT_ERROR_BAD_PARAMETER);
    // 0x30 covers types 4 and 5.
    ASSERT_EQ(m_depot->registerMessageCBInterface(0x30, &a), 0);
    // The request overlaps a's type 5, so it is refused.
    EXPECT_EQ(m_depot->registerMessageCBInterface(0x20, &b), IPCDEPOT_ERROR_CB_ALREADY_REGISTERED_FOR_MESSAGE_TYPE);
    // The same handler registering the same bits again is accepted.
    EXPECT_EQ(m_depot->registerMessageCBInterface(0x30, &a), 0);
    // Deregistering only 0x20 frees type 5 for b.
    EXPECT_EQ(m_depot->deregisterMessageCBInterface(&a, 0x20), 0);
    EXPECT_EQ(m_depot->registerMessageCBInterface(0x20, &b), 0);
    EXPECT_EQ(m_depot->deregisterMessageCBInterface(nullptr, 0x20), IPCDEPOT_ERROR_BAD_PARAMETER);
}
