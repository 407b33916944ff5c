// Tests of ClientIfcBase and the core behind it: the construction handshake and attach in both
// event models, attach refusals, detach, the fallbacks while "Internal Access" is held, the
// routing of agent messages, notice suppression, the management tunnel's forced values, and the
// connection manager's posture mark and enrollment hold as the core reads them.
// ctest label: api
// ctest needs: seams
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Agent/AgentIfc.h"
#include "Agent/ApiIpc.h"
#include "Prefs/CMgmtTunnelUtil.h"
#include "Public/ClientIfcBase.h"
#include "Core/ClientIfcInternal.h"
#include "ConnectMgr/ConnectMgr.h"
#include "IPC/CIpcMessage.h"
#include "ConnectMgr/LocalRequest.h"
#include "PlatformSettings.h"
#include "Prefs/PreferenceBase.h"
#include "Prefs/PreferenceMgr.h"
#include "ProfileFixture.h"
#include "ResultCodes.h"
#include "TestSupport.h"

namespace {

// A loopback listener nobody talks to: the agent link is pointed at it, and a test can tell
// whether the core ever tried to reach the agent.
class SilentAgent
{
public:
    // Binding to port 0 lets the kernel pick a free port, read back with getsockname. The socket
    // is non-blocking, so accept never waits.
    SilentAgent()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(m_fd, 8), 0);
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~SilentAgent() { ::close(m_fd); }
    unsigned short port() const { return m_port; }
    // Whether a connection waits to be accepted (the core tried to reach the agent).
    bool Contacted()
    {
        // On the non-blocking socket accept returns at once, with -1 when no connection is
        // pending.
        const int client = ::accept(m_fd, nullptr, nullptr);
        if (client < 0) return false;
        ::close(client);
        return true;
    }

private:
    int m_fd = -1;
    unsigned short m_port = 0;
};

// The application: records callbacks; with eventModel it overrides EventAvailable.
class TestClient : public ClientIfcBase
{
public:
    // Every TestClient runs this handshake in its constructor. The attach-refusal test shows that
    // a core made without it refuses attach.
    explicit TestClient(bool eventModel) : m_eventModel(eventModel)
    {
        // The construction handshake the public interface makes.
        setStandaloneConnection(true);
        (void)hasFullCapabilities();
        setStandaloneConnection(false);
    }
    void StatsCB(VPNStats&) override { add("stats"); }
    void StateCB(VPNState state, VPNSubState, std::string text) override
    {
        // Each callback becomes one line of the form kind:fields, which the tests compare whole,
        // for example "state:4:Disconnected".
        add("state:" + std::to_string(state) + ":" + text);
    }
    void BannerCB(const std::string& text) override { add("banner:" + text); }
    void NoticeCB(const std::string& text, MessageType type, bool) override
    {
        add("notice:" + std::to_string(type) + ":" + text);
        // The observer is copied under the lock and called outside it, so an observer that blocks
        // or takes other locks never runs while m_lock is held.
        std::function<void(const std::string&)> observer;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            observer = m_onNotice;
        }
        if (observer) observer(text);
    }
    void ServiceReadyCB() override
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Lets the event-model test check that "ready" arrives on the thread that called
            // ProcessEvents.
            m_readyThread = std::this_thread::get_id();
        }
        add("ready");
    }
    void UserPromptCB(ConnectPromptInfo& prompt) override { add("prompt:" + prompt.getMessage()); }
    void CertBlockedCB(const std::string& host) override { add("blocked:" + host); }
    void CertWarningCB(const std::string& host, const std::list<std::string>&, bool) override { add("warning:" + host); }
    void ExitNoticeCB(const std::string& text, int code) override { add("exit:" + text + ":" + std::to_string(code)); }
    void EventAvailable() override
    {
        // Without the event model the base's EventAvailable runs. With it the call is only
        // counted, and delivery waits for ProcessEvents.
        if (!m_eventModel) {
            ClientIfcBase::EventAvailable();
            return;
        }
        ++available;
    }
    void EventNotificationInternalCB(const std::shared_ptr<CEventNotificationTlv>&) override { ++notifications; }

    // Waits, within a bounded time, for a line delivered on any thread.
    bool WaitFor(const std::string& line)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        // The predicate is rechecked on every wakeup. The wait gives false after 10 seconds
        // without the line.
        return m_added.wait_for(guard, std::chrono::seconds(10), [&] {
            // Searches m_seen rather than m_lines, so a line already removed by Take still counts.
            return std::find(m_seen.begin(), m_seen.end(), line) != m_seen.end();
        });
    }
    // The thread that delivered "ready".
    std::thread::id ReadyThread()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_readyThread;
    }

    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<std::string> out;
        // The swap empties m_lines, so the next Take returns only newer lines.
        out.swap(m_lines);
        return out;
    }

    std::atomic<int> available{0};
    std::atomic<int> notifications{0};
    // Called inside NoticeCB with each text; the delivery thread may already run.
    void SetOnNotice(std::function<void(const std::string&)> observer)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_onNotice = std::move(observer);
    }

private:
    void add(const std::string& line)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_lines.push_back(line);
            m_seen.push_back(line);
        }
        // Notified after the lock is released, so a woken waiter can take the lock at once.
        m_added.notify_all();
    }
    bool m_eventModel;
    std::function<void(const std::string&)> m_onNotice;
    std::mutex m_lock;
    std::condition_variable m_added;
    std::vector<std::string> m_lines;
    std::vector<std::string> m_seen;  // every line delivered, whether taken or not
    std::thread::id m_readyThread;
};

// A client without the handshake, as a program that bypasses the public interface.
class BareClient : public TestClient
{
public:
    BareClient() : TestClient(true) {}
};

class ClientIfcBaseTest : public ::testing::Test
{
protected:
    void WriteProfile(const std::string& clientSettings = "")
    {
        // One host entry named GW at gw.test, plus optional client-settings text. It is written
        // before any client is made.
        m_folder.write("main.xml", vxtest::ProfileText(vxtest::HostEntryText("GW", "gw.test"), clientSettings));
    }

    vxtest::ScopedEnv m_bypass{"QVX_BYPASS_LOCALIZATION", "true"};
    vxtest::TempDir m_home;
    // Points the home directory at a temporary folder, so each test starts from its own empty
    // home.
    vxtest::ScopedSetting m_homeSetting{vxplatform::SETTING_HOME_DIR, m_home.path()};
    vxtest::ProfileFolder m_folder;
    // No agent listens: each attach finds the service unreachable at once and goes on.
    vxtest::ScopedSetting m_port{vxplatform::SETTING_IPC_PORT, std::to_string(ClosedPort())};
    vxtest::ScopedSetting m_owner{vxplatform::SETTING_IPC_AGENT_UID, std::to_string(::getuid())};
    vxtest::ScopedSetting m_realUid{vxplatform::SETTING_REAL_UID, "0"};

    // The port of a listener that closes on return, so connecting to it is refused at once.
    static unsigned short ClosedPort()
    {
        SilentAgent probe;
        return probe.port();  // closed again when probe goes
    }
    // A divisor of 100 shortens the agent link's delays. TearDown restores 1 for later tests.
    void SetUp() override { ApiIpc::SetDelayDivisorForTest(100); }
    void TearDown() override { ApiIpc::SetDelayDivisorForTest(1); }
};

}  // namespace

TEST_F(ClientIfcBaseTest, RefusesAttachesItCannotServe)
{
    WriteProfile();
    struct Case
    {
        const char* name;
        ClientType type;
        bool full;
        bool detachFirst;
        const char* logged;
    };
    // ClientType(4) lies outside the named types, a management client may not ask for full
    // capabilities, and attach after detach is refused.
    const std::vector<Case> cases = {
        {"unknown client type", ClientType(4), true, false, "Unsupported client type - 4"},
        {"management with full capabilities", ClientType_MGMT, true, false,
         "Full capabilities not allowed for mananagement tunnel client"},
        {"attach after detach", ClientType_CLI, true, true, "Improper use of API. Attach may not be called after detach."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vxtest::ScopedLogCapture capture;
        TestClient client(true);
        if (c.detachFirst) client.detach();
        EXPECT_FALSE(client.attach(c.type, c.full, true, false));
        EXPECT_TRUE(capture.Contains(c.logged));
        // A refused management attach must not leave the management mode set.
        EXPECT_FALSE(client.isOperatingMode(OM_MANAGEMENT_TUNNEL));
        EXPECT_FALSE(client.isVPNServiceReady());
    }
    vxtest::ScopedLogCapture capture;
    BareClient bare;
    // The handshake ran in TestClient's constructor; a second core made without it refuses.
    bare.ClientIfcTransmigration();
    EXPECT_FALSE(bare.attach(ClientType_CLI, true, true, false));
    EXPECT_TRUE(capture.Contains("Improper use of API. ClientIfc is the intended interface to the API."));
}

TEST_F(ClientIfcBaseTest, AttachesInBothEventModelsAndDetachesTwice)
{
    WriteProfile();
    for (const bool eventModel : {true, false}) {
        SCOPED_TRACE(eventModel ? "event model" : "non-event model");
        vxtest::ScopedLogCapture capture;
        TestClient client(eventModel);
        ASSERT_TRUE(client.attach(ClientType_CLI, true, true, false));
        EXPECT_TRUE(client.isVPNServiceReady());
        EXPECT_TRUE(client.isOperatingMode(OM_COMMAND_LINE));
        EXPECT_EQ(client.isUsingEventModel(), eventModel);
        // The non-event log line appears once, and only in that model.
        EXPECT_EQ(capture.logger().Count("The API is operating in non event model mode."), eventModel ? 0u : 1u);
        if (eventModel) {
            EXPECT_GE(client.available.load(), 1);
            // In the event model the core only signals; callbacks wait in the queue until
            // ProcessEvents.
            EXPECT_TRUE(client.Take().empty());  // nothing before ProcessEvents
            client.ProcessEvents();
        }
        if (eventModel) {
            const std::vector<std::string> delivered = client.Take();
            EXPECT_NE(std::find(delivered.begin(), delivered.end(), "ready"), delivered.end());
            // "ready" is delivered on the test's own thread, the one that called ProcessEvents.
            EXPECT_EQ(client.ReadyThread(), std::this_thread::get_id());
        } else {
            // Without the event model each producer drains the queue itself, with no lock: the
            // agent link's thread, queueing its first state just as attach marks the core attached,
            // may be the one that delivers the service-ready callback.
            EXPECT_TRUE(client.WaitFor("ready"));
        }
        // A second attach warns and changes nothing.
        EXPECT_TRUE(client.attach(ClientType_CLI, true, true, false));
        EXPECT_TRUE(capture.Contains("Programming error: Attach already called."));
        // The second detach must be harmless. After it, any call reports the service not ready.
        client.detach();
        client.detach();
        EXPECT_FALSE(client.isVPNServiceReady());
        client.getState();
        EXPECT_TRUE(capture.Contains("API service not ready."));
    }
}

TEST_F(ClientIfcBaseTest, DisabledServiceNeverContactsTheAgent)
{
    // The profile disables the service, and a real listener on the IPC port detects any attempt to
    // reach the agent.
    WriteProfile("<ServiceDisable>true</ServiceDisable>");
    SilentAgent agent;
    vxtest::ScopedSetting port{vxplatform::SETTING_IPC_PORT, std::to_string(agent.port())};
    vxtest::ScopedLogCapture capture;
    TestClient client(true);
    EXPECT_FALSE(client.attach(ClientType_CLI, true, true, false));
    EXPECT_TRUE(capture.Contains("VPN has been set to disabled"));
    EXPECT_TRUE(client.isOperatingMode(OM_SERVICE_DISABLED));
    EXPECT_FALSE(client.isAvailable());
    // No connection is pending, so attach stopped before contacting the agent.
    EXPECT_FALSE(agent.Contacted());
}

TEST_F(ClientIfcBaseTest, ConnectionManagerAnswersThePostureMarkAndTheEnrollmentHold)
{
    WriteProfile();
    vxtest::ScopedLogCapture capture;
    TestClient client(true);
    ASSERT_TRUE(client.attach(ClientType_CLI, true, true, false));
    ConnectMgr* manager = client.GetCoreForTest()->getConnectMgr();
    ASSERT_NE(manager, nullptr);
    EXPECT_FALSE(client.IsHxtTokenVerified());
    // Setting the mark in the manager's data is enough for the client's query to report it.
    manager->getConnectIfcDataForTest().setHXTTokenVerified();
    EXPECT_TRUE(client.IsHxtTokenVerified());

    // A Disconnected report is held back only while an enrollment-CA request is pending.
    const char* const held = "Supressing disconnected state since we have a connect request active!";
    // The request stays active for both cases; only the kind of pending local request changes.
    manager->setConnectRequestActive(true);
    for (const bool enrolling : {false, true}) {
        SCOPED_TRACE(enrolling ? "enrollment CA" : "store password");
        capture.logger().Clear();
        manager->replacePendingLocalRequest(std::make_unique<LocalRequest>(
            enrolling ? LocalRequest::LOCAL_CA_ENROLLMENT : LocalRequest::CERT_STORE_PASSWORD));
        client.setState(VPNSTATE_DISCONNECTED, VPNSTATE_CONNECTING, VPNSUBSTATE_NORMAL, true, true);
        EXPECT_EQ(capture.Contains(held), enrolling);
    }
    // Cleared so later calls on this client find no pending request and no active connect.
    manager->replacePendingLocalRequest(nullptr);
    manager->setConnectRequestActive(false);
}

// Without the event model the agent link's Disconnected report cleans the request up on the
// link's thread, and the cleanup calls the core, which takes its connection lock; connect on an
// application thread holds that lock while it asks the connection manager. Here the cleanup is
// held in its first step until connect holds the connection lock (inside the notice it delivers
// on its own thread), and then both go on: a cleanup that kept the manager's lock meanwhile
// deadlocks with connect, and the hang aborts the run.
TEST_F(ClientIfcBaseTest, ADisconnectedReportAndAConnectOnAnotherThreadBothEnd)
{
    WriteProfile();
    TestClient client(false);
    ASSERT_TRUE(client.attach(ClientType_CLI, true, true, false));
    ConnectMgr* manager = client.GetCoreForTest()->getConnectMgr();
    AgentIfc* agent = client.GetCoreForTest()->getAgentIfc(true);
    ASSERT_NE(manager, nullptr);
    ASSERT_NE(agent, nullptr);
    (void)client.Take();

    // Each wait is bounded so a broken case fails instead of hanging. RunOrAbort's 30 seconds
    // catches a real deadlock.
    constexpr auto LIMIT = std::chrono::seconds(10);
    std::promise<void> cleaning;
    std::promise<void> connectHoldsTheLock;
    std::future<void> cleaningStarted = cleaning.get_future();
    std::future<void> lockHeld = connectHoldsTheLock.get_future();
    std::atomic<bool> cleanupHeld{false};
    std::atomic<bool> lockSignalled{false};
    // The exchange makes set_value run at most once, though both the notice observer and the
    // failure path call this lambda; a second set_value on a promise throws.
    auto signalLockHeld = [&] {
        if (!lockSignalled.exchange(true)) connectHoldsTheLock.set_value();
    };
    std::vector<std::string> handlers;
    std::mutex handlersLock;
    manager->setHandlerObserverForTest([&](const std::string& name) {
        {
            std::lock_guard<std::mutex> guard(handlersLock);
            handlers.push_back(name);
        }
        // Every handler name is recorded, but only the first handleSsoLogout is held.
        if (name != "handleSsoLogout" || cleanupHeld.exchange(true)) return;
        cleaning.set_value();
        // Holds the cleanup, on the thread that runs it, until connect signals or 10 seconds pass.
        EXPECT_EQ(lockHeld.wait_for(LIMIT), std::future_status::ready);
    });
    client.SetOnNotice([&](const std::string& text) {
        // Per the test's comment, this notice arrives while connect holds the connection lock, so
        // it releases the held cleanup.
        if (text == "Please enter a secure gateway to connect to.") signalLockHeld();
    });
    // An active request is what makes the Disconnected report start the cleanup.
    manager->setConnectRequestActive(true);

    vxtest::RunOrAbort("a Disconnected report beside a connect", 30000, [&] {
        std::thread application([&] {
            // Connect starts only once the cleanup is held, so the two overlap. If the cleanup
            // never starts, the thread releases the other side and gives up.
            if (cleaningStarted.wait_for(LIMIT) != std::future_status::ready) {
                ADD_FAILURE() << "the report's cleanup did not start";
                signalLockHeld();
                return;
            }
            // Refused for its empty host: it publishes Disconnected again, asking the manager
            // whether a request is active, all under the connection lock.
            EXPECT_FALSE(client.connect(std::string()));
        });
        // As the agent link reports it: the agent's state first, then the core's.
        agent->setState(STATE_DISCONNECTED, VPNCON_SUBSTATE_NORMAL, false);
        application.join();
    });
    {
        std::lock_guard<std::mutex> guard(handlersLock);
        // "freeHxtApi" shows the cleanup went on past its held first step.
        EXPECT_NE(std::find(handlers.begin(), handlers.end(), "freeHxtApi"), handlers.end());
    }
    EXPECT_FALSE(manager->isConnectRequestActive());
    EXPECT_FALSE(manager->isConnectRequestCleanup());
    const std::vector<std::string> delivered = client.Take();
    EXPECT_NE(std::find(delivered.begin(), delivered.end(), "notice:7:Please enter a secure gateway to connect to."),
              delivered.end());
    EXPECT_NE(std::find(delivered.begin(), delivered.end(), "state:4:Disconnected"), delivered.end());
    // The observers are cleared before detach, so no callback can reach this test's locals after
    // it returns.
    manager->setHandlerObserverForTest({});
    client.SetOnNotice(nullptr);
    client.detach();
}

TEST_F(ClientIfcBaseTest, AnswersFallbacksAtOnceWhileTheCoreIsRebuilt)
{
    WriteProfile();
    TestClient client(true);
    // Holding the internal lock exclusively from another thread stands for a rebuild of the core.
    // Each call below must answer without waiting for it.
    auto lock = client.GetInternalLockForTest();
    std::promise<void> held;
    std::promise<void> release;
    std::thread rebuild([&] {
        EXPECT_EQ(lock->Lock(CSharedAccessLock::EXCLUSIVE), 0);
        held.set_value();
        release.get_future().wait();
        EXPECT_EQ(lock->Unlock(), 0);
    });
    // Blocks until the other thread really holds the lock.
    held.get_future().wait();
    {
        vxtest::ScopedLogCapture capture;
        EXPECT_EQ(client.getCurrentVPNState(), VPNSTATE_UNKNOWN);
        EXPECT_EQ(client.getCurrentState(), STATE(9));
        EXPECT_EQ(static_cast<std::uint32_t>(client.getCurrentVPNSubState()), 4u);
        EXPECT_EQ(static_cast<std::uint32_t>(client.getVpnTunnelScope()), 2u);
        EXPECT_EQ(static_cast<std::uint32_t>(client.getCurrentNetEnvState()), 1u);
        EXPECT_EQ(client.getCurrentNetCtrlState(), NETCTRL_AVAILABLE);
        EXPECT_EQ(client.getCurrentNetType(), NETWORK_UNDEFINED);
        EXPECT_EQ(client.getLastVpnError(), VPNERROR_UNAVAILABLE);
        EXPECT_TRUE(client.getHostNames().empty());
        EXPECT_FALSE(client.connect(std::string("gw.test")));
        PreferenceInfo& first = client.getPreferences();
        PreferenceInfo& second = client.getPreferences();
        // Both calls return the same object, a fallback kept beyond the calls.
        EXPECT_EQ(&first, &second);
        client.notice("not shown", MSGTYPE_INFO, false, false, false, false);
        // Thirteen calls are made above, from the state getter to notice, and thirteen lock lines
        // are logged.
        EXPECT_EQ(capture.logger().Count("CAutoReleaseSharedAccessLock::Lock"), 13u);
    }
    release.set_value();
    rebuild.join();
    // Once the lock is released, the real scope replaces the fallback value.
    EXPECT_EQ(client.getVpnTunnelScope(), VPN_TUNNEL_SCOPE(0));
}

TEST_F(ClientIfcBaseTest, RoutesAgentMessagesByTheirId)
{
    WriteProfile();
    TestClient client(true);
    struct Case
    {
        unsigned int id;
        int taken;  // -1: the connection manager's to decide
        const char* logged;
        const char* notLogged;
    };
    const std::vector<Case> cases = {
        {45, 1, "CEventNotificationTlv::CEventNotificationTlv", "Unknown IPC message ID"},  // unparsable, still taken
        {27, 0, "SCEPIfc::processIpcMessage", "Unknown IPC message ID"},
        {24, -1, "", "Unknown IPC message ID"},
        {99, 0, "Unknown IPC message ID", "SCEPIfc::processIpcMessage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        vxtest::ScopedLogCapture capture;
        // A header followed by two zero bytes. Only the first four bytes, the header length at
        // byte 4, byte 6 and the message id at byte 25 are set.
        std::vector<std::uint8_t> bytes(CIpcMessage::HEADER_LENGTH + 2, 0);
        bytes[0] = 'O';
        bytes[1] = 'Q';
        bytes[2] = 'V';
        bytes[3] = 'X';
        bytes[4] = static_cast<std::uint8_t>(CIpcMessage::HEADER_LENGTH);
        bytes[6] = 2;
        bytes[25] = static_cast<std::uint8_t>(c.id);
        CIpcMessage* raw = nullptr;
        // The capacity passed is one byte larger than the buffer's length.
        ASSERT_EQ(CIpcMessage::buildIpcMessage(raw, bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                                               static_cast<std::uint32_t>(bytes.size() + 1)),
                  0);
        CIpcMessagePtr message(raw);
        const bool taken = client.handleIpcMessage(message.get());
        // For a -1 case only the log lines are checked.
        if (c.taken >= 0) {
            EXPECT_EQ(taken, c.taken == 1);
        }
        EXPECT_TRUE(capture.Contains(c.logged));
        EXPECT_FALSE(capture.Contains(c.notLogged));
    }
    // No routed message reached the event-notification callback. The disconnect signal delivers
    // exactly one.
    EXPECT_EQ(client.notifications.load(), 0);
    client.signalDisconnectedToEventNtfctnThread();
    EXPECT_EQ(client.notifications.load(), 1);
}

TEST_F(ClientIfcBaseTest, SuppressesNoticesAfterAnErrorWasShown)
{
    WriteProfile();
    TestClient client(true);
    ASSERT_TRUE(client.attach(ClientType_CLI, true, true, false));
    // Drains the start-up events, so only the notices below are seen.
    client.ProcessEvents();
    (void)client.Take();
    struct Case
    {
        const char* name;
        MessageType type;
        bool force;
        bool sensitive;
        const char* expected;  // empty: not shown
    };
    const std::vector<Case> cases = {
        {"an error arrives as a warning", MSGTYPE_ERROR, false, false, "notice:2:text"},
        {"an alert arrives as a warning", MSGTYPE_WARN, false, false, "notice:2:text"},
        {"a sensitive alert stays an alert", MSGTYPE_WARN, false, true, ""},
        {"information is dropped", MSGTYPE_INFO, false, false, ""},
        {"forced information is shown", MSGTYPE_INFO, true, false, "notice:3:text"},
        {"a critical notice is shown", MSGTYPE_CRITICAL, false, false, "notice:8:text"},
    };
    // With this mode set, errors and alerts come through as warnings, a sensitive alert is not
    // shown, and plain information is dropped.
    client.setOperatingMode(OM_ERROR_NOTICE_SHOWN);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vxtest::ScopedLogCapture capture;
        // Passes the message type, then force and sensitive in the fourth and sixth places.
        client.notice("text", c.type, false, c.force, false, c.sensitive);
        client.ProcessEvents();
        // Only this notice counts: the agent link may post its own meanwhile.
        std::vector<std::string> shown;
        // Keeps only lines ending in ":text".
        for (const std::string& line : client.Take())
            if (line.size() > 5 && line.compare(line.size() - 5, 5, ":text") == 0) shown.push_back(line);
        if (std::string(c.expected).empty()) {
            EXPECT_TRUE(shown.empty());
        } else {
            EXPECT_EQ(shown, std::vector<std::string>{c.expected});
        }
        // A sensitive text never reaches the log and is replaced by "****".
        if (c.sensitive) {
            EXPECT_FALSE(capture.Contains("text"));
            EXPECT_TRUE(capture.Contains("****"));
        }
    }
    client.detach();
}

TEST(CMgmtTunnelUtil, ForcesTheManagementTunnelsValues)
{
    struct Case
    {
        PreferenceId id;
        const char* given;
        const char* result;
        bool overridden;
    };
    const std::vector<Case> cases = {
        {AutoConnectOnStart, "true", "false", true},
        {AutoConnectOnStart, "false", "false", false},
        {CertificateStore, "User", "Machine", true},
        {BlockUntrustedServers, "false", "true", true},
        {AutoReconnectBehavior, "DisconnectOnSuspend", "ReconnectAfterResume", true},
        {ServiceDisable, "true", "true", false},  // not forced
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(PreferenceBase::getPreferenceNameFromId(c.id));
        std::string value = c.given;
        // Starts as the opposite of the expected answer, so the check proves the call writes the
        // flag either way.
        bool overridden = !c.overridden;
        CMgmtTunnelUtil::OverridePreferenceValue(c.id, value, overridden);
        EXPECT_EQ(value, c.result);
        EXPECT_EQ(overridden, c.overridden);
        // Every preference listed here except ServiceDisable counts as overridable.
        EXPECT_EQ(CMgmtTunnelUtil::IsPreferenceOverridable(c.id), c.id != ServiceDisable);
    }
}

TEST(ClientIfcInternalTexts, NamesNoticeTypesAndNetworkTypes)
{
    vxtest::ScopedEnv bypass{"QVX_BYPASS_LOCALIZATION", "true"};
    const std::vector<std::pair<int, const char*>> notices = {
        {0, "error"}, {1, "alert"}, {2, "warning"}, {3, "information"}, {4, "status"}, {5, "url_error"},
        {6, "announcement"}, {7, "ephemeral_alert"}, {8, "critical"}, {9, "unknown"}};
    // Types are given as plain numbers; the last one, past the named types, reads "unknown".
    for (const auto& [type, text] : notices)
        EXPECT_EQ(ClientIfcBase::getNoticeTypeText(static_cast<MessageType>(type)), text);
    const std::vector<std::pair<int, const char*>> networks = {
        {0, "Trusted"}, {1, "Untrusted"}, {2, "Undefined"}, {3, "Unknown"}};
    for (const auto& [type, text] : networks)
        EXPECT_EQ(ClientIfcBase::getNetTypeText(static_cast<NETWORK_TYPE>(type)), text);
}

TEST_F(ClientIfcBaseTest, RefusedConnectsPublishDisconnectedAgain)
{
    WriteProfile();
    struct Case
    {
        const char* name;
        bool attach;
        const char* host;
        const char* notice;  // empty: none
        const char* logged;
    };
    // An empty host, a client that never attached, and a padded host for which no agent can grant
    // the connect capability.
    const std::vector<Case> cases = {
        {"empty host", true, "", "notice:7:Please enter a secure gateway to connect to.", "Attempt to connect to empty host."},
        {"not attached", false, "gw.test", "", "Called when API service not ready."},
        {"no agent to grant the capability", true, " gw.test ",
         "notice:0:Connect capability is unavailable because the VPN service is unavailable.",
         "Connect button - no connect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestClient client(true);
        if (c.attach) {
            ASSERT_TRUE(client.attach(ClientType_CLI, true, true, false));
            client.ProcessEvents();
            (void)client.Take();
        }
        vxtest::ScopedLogCapture capture;
        EXPECT_FALSE(client.connect(std::string(c.host)));
        EXPECT_TRUE(capture.Contains(c.logged));
        if (!c.attach) continue;  // nothing is delivered before attach
        client.ProcessEvents();
        const std::vector<std::string> delivered = client.Take();
        EXPECT_NE(std::find(delivered.begin(), delivered.end(), "state:4:Disconnected"), delivered.end());
        if (std::string(c.notice).empty()) continue;
        EXPECT_NE(std::find(delivered.begin(), delivered.end(), c.notice), delivered.end());
        client.detach();
    }
}

TEST_F(ClientIfcBaseTest, PublishesStatesByItsRules)
{
    WriteProfile();
    TestClient client(true);
    ASSERT_TRUE(client.attach(ClientType_CLI, true, true, false));
    client.ProcessEvents();
    (void)client.Take();
    // Delivers the queue and keeps only state and exit lines.
    auto states = [&] {
        client.ProcessEvents();
        std::vector<std::string> out;
        for (const std::string& line : client.Take())
            if (line.rfind("state:", 0) == 0 || line.rfind("exit:", 0) == 0) out.push_back(line);
        return out;
    };
    // Two identical states in a row are both delivered.
    client.setState(VPNSTATE_CONNECTING, VPNSTATE_DISCONNECTED, VPNSUBSTATE_NORMAL, false, false);
    client.setState(VPNSTATE_CONNECTING, VPNSTATE_CONNECTING, VPNSUBSTATE_NORMAL, false, false);
    // The repeat shows identical states in a row are not merged.
    EXPECT_EQ(states(), (std::vector<std::string>{"state:0:Connecting", "state:0:Connecting"}));
    // Disconnecting after the queue already holds Disconnected is dropped.
    client.setState(VPNSTATE_DISCONNECTED, VPNSTATE_CONNECTING, VPNSUBSTATE_NORMAL, false, false);
    client.setState(VPNSTATE_DISCONNECTING, VPNSTATE_DISCONNECTED, VPNSUBSTATE_NORMAL, false, false);
    EXPECT_EQ(states(), (std::vector<std::string>{"state:4:Disconnected"}));
    // The management tunnel's client is told to exit with its own codes.
    client.setOperatingMode(OM_MANAGEMENT_TUNNEL);
    client.setState(VPNSTATE_CONNECTED, VPNSTATE_CONNECTING, VPNSUBSTATE_NORMAL, false, false);
    client.setState(VPNSTATE_DISCONNECTED, VPNSTATE_CONNECTED, VPNSUBSTATE_NORMAL, false, false);
    const std::vector<std::string> management = states();
    // Connected followed by Disconnected in management mode yields the "terminated" exit line with
    // its own code.
    EXPECT_NE(std::find(management.begin(), management.end(),
                        "exit:The management tunnel has been terminated, exiting.:100007"),
              management.end());
    // Connected after Disconnected yields the "established" exit line, which has a different code.
    client.setState(VPNSTATE_CONNECTED, VPNSTATE_DISCONNECTED, VPNSUBSTATE_NORMAL, false, false);
    const std::vector<std::string> established = states();
    EXPECT_NE(std::find(established.begin(), established.end(),
                        "exit:The management tunnel has been established, exiting.:100006"),
              established.end());
    client.detach();
}

TEST_F(ClientIfcBaseTest, NamesTheNetworkStatus)
{
    WriteProfile();
    TestClient client(true);
    struct Case
    {
        const char* name;
        VPNState state;
        NETENV_STATE netEnv;
        NETWORK_TYPE netType;
        std::uint32_t modes;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"captive portal on a trusted network", VPNSTATE_DISCONNECTED, NETENV_WEB_AUTH_REQUIRED, NETWORK_TYPE(0), 0,
         "Network Access: Blocked"},
        {"captive portal on an untrusted network", VPNSTATE_DISCONNECTED, NETENV_WEB_AUTH_REQUIRED, NETWORK_TYPE(1), 0,
         "Web Authentication Required"},
        {"restricted but accessible", VPNSTATE_DISCONNECTED, NETENV_NETWORK_ACCESSIBLE, NETWORK_TYPE(1), OM_NETWORK_RESTRICTED,
         "Network Accessible"},
        {"quarantined session", VPNSTATE_CONNECTED, NETENV_NETWORK_ACCESSIBLE, NETWORK_TYPE(1), OM_QUARANTINED,
         "Quarantined - Remediation Required"},
        {"plain connected", VPNSTATE_CONNECTED, NETENV_NETWORK_ACCESSIBLE, NETWORK_TYPE(1), 0, "Connected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both modes are cleared each time so one case's mode cannot leak into the next.
        client.unsetOperatingMode(static_cast<OperatingMode>(OM_QUARANTINED | OM_NETWORK_RESTRICTED));
        client.setNetworkStates(c.netEnv, NETCTRL_AVAILABLE, c.netType, false, false);
        if (c.modes != 0) client.setOperatingMode(static_cast<OperatingMode>(c.modes));
        // The text depends on the state, environment, network type and modes together. A captive
        // portal reads "Blocked" on a trusted network, and quarantine outranks "Connected".
        EXPECT_EQ(client.getNetworkStatusText(c.state, VPNSUBSTATE_NORMAL, c.netEnv, NETCTRL_AVAILABLE), c.text);
    }
    // The environment decides the restricted mode; the network type the trusted one.
    client.setNetworkStates(NETENV_LIMITED_ACCESS, NETCTRL_AVAILABLE, NETWORK_TYPE(0), false, false);
    EXPECT_TRUE(client.isOperatingMode(OM_NETWORK_RESTRICTED));
    EXPECT_TRUE(client.isOperatingMode(OM_TRUSTED_NETWORK));
    // The previous environment is the one the last case set.
    EXPECT_EQ(client.getPreviousNetEnvState(), NETENV_NETWORK_ACCESSIBLE);
    client.setNetworkStates(NETENV_AUTH_PROXY_DETECTED, NETCTRL_AVAILABLE, NETWORK_TYPE(1), false, false);
    EXPECT_FALSE(client.isOperatingMode(OM_NETWORK_RESTRICTED));
    EXPECT_FALSE(client.isOperatingMode(OM_TRUSTED_NETWORK));
}

TEST_F(ClientIfcBaseTest, KeepsTheDefaultHostValid)
{
    struct Case
    {
        const char* name;
        const char* given;
        const char* stored;  // what getDefaultHostName answers afterwards
    };
    // A profile host's address is stored as its host name. A host no profile lists stores nothing,
    // and the first profile host is answered.
    const std::vector<Case> cases = {
        {"a profile host in other letters", "GW", "GW"},
        {"a profile host's address", "gw.test", "GW"},
        {"a host no profile lists", "other.test", "GW"},  // nothing stored: the first profile host
    };
    WriteProfile();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestClient client(true);
        std::string host = c.given;
        client.setDefaultHost(host);
        EXPECT_EQ(client.getDefaultHostName(), c.stored);
    }
    TestClient client(true);
    EXPECT_EQ(client.getHostNames(), (std::list<std::string>{"GW"}));
    // A localization import with empty data is refused.
    EXPECT_FALSE(client.requestImportLocalization("fr", {}));
}
