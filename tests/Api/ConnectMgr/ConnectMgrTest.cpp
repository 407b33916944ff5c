// Tests of the connection manager's spine against agent-standin: the worker's dispatch table,
// its start and stop, admission, cancellation, completion, the agent-message queue and the
// answers to the agent's authentication requests as the stand-in's transcript shows them.
// ctest label: connect
// ctest needs: seams
#include <gtest/gtest.h>

#include <iostream>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Agent/AgentIfc.h"
#include "AgentPeer.h"
#include "Agent/ApiIpc.h"
#include "Core/ApiThread.h"
#include "CDataCrypt.h"
#include "ConnectMgr/ConnectMgr.h"
#include "IPC/CCEvent.h"
#include "IpcTestUtil.h"
#include "PlatformSettings.h"
#include "RecordingClientIfc.h"
#include "ResultCodes.h"
#include "StandinProcess.h"
#include "TLV/CCertificateInfoTlv.h"
#include "TLV/UserAuthenticationTlv.h"
#include "TestSupport.h"
#include "Utility/CExecutionContext.h"
#include "Utility/CInstanceSmartPtr.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int WAIT_MS = 15000;

// What the observer of the manager's handlers saw: names in order, with the thread.
class HandlerLog
{
public:
    void Add(const std::string& name)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_seen.push_back({name, std::this_thread::get_id()});
        m_changed.notify_all();
        // A test may hold the worker inside one handler.
        m_changed.wait(guard, [&] { return m_blockOn.empty() || name != m_blockOn || m_released; });
    }
    bool WaitFor(const std::string& name, std::size_t times = 1)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::milliseconds(WAIT_MS), [&] { return countLocked(name) >= times; });
    }
    std::vector<std::string> Names()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<std::string> names;
        for (const auto& entry : m_seen) names.push_back(entry.first);
        return names;
    }
    std::vector<std::thread::id> Threads(const std::string& name)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<std::thread::id> threads;
        for (const auto& entry : m_seen)
            if (entry.first == name) threads.push_back(entry.second);
        return threads;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_seen.clear();
    }
    // Handlers of that name wait inside the observer until Release.
    void BlockOn(const std::string& name)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_blockOn = name;
        m_released = false;
    }
    void Release()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::size_t countLocked(const std::string& name) const
    {
        std::size_t count = 0;
        for (const auto& entry : m_seen) count += entry.first == name ? 1 : 0;
        return count;
    }
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::pair<std::string, std::thread::id>> m_seen;
    std::string m_blockOn;
    bool m_released = false;
};

// A received agent request of that id with the given attributes, as the link hands it over.
// The stand-in takes answers to it as messages of their own (the routing word says so).
CIpcMessagePtr AgentFrame(std::uint8_t id, std::uint8_t type, std::uint32_t requestId,
                          const std::vector<vxstandin::Attribute>& attributes = {})
{
    constexpr std::uint64_t AS_INCOMING = ~std::uint64_t{0};
    return vxtest::FrameFromBytes(vxstandin::EncodeFrame(id, type, false, AS_INCOMING, requestId, attributes));
}

// Lower-case hexadecimal of text, as the transcript shows values that are not plain text.
std::string Hex(const std::string& text)
{
    static const char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += DIGITS[c >> 4];
        out += DIGITS[c & 0x0F];
    }
    return out;
}

class ConnectMgrTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ApiIpc::SetDelayDivisorForTest(100);
        CExecutionContext* raw = nullptr;
        ASSERT_EQ(CExecutionContext::CreateMultitonInstance(raw, CExecutionContext::AGENT_IPC_CONTEXT), 0);
        m_context.reset(raw);
        // The agent asks for user authentication once the session key is agreed and again after
        // every answer, so each answer has a request of its own. It leaves the state request the
        // link sends as it attaches unanswered: its answer could arrive after a test has set the
        // agent's state and put Disconnected back. Its first state is then the only one it sends.
        std::ofstream(m_dir.file("agent.script")) << "on keyexchange request protected 24 12 0:basic=1\n"
                                                     "on recv:24 request protected 24 12 0:basic=1\n"
                                                     "on recv:15 ignore\n";
        ASSERT_TRUE(m_standin.StartWithReadyLine({VX_AGENT_STANDIN, "--port", std::to_string(m_agentSettings.port()), "--script",
                                                  m_dir.file("agent.script"), "--transcript",
                                                  m_dir.file("transcript")}));
        m_client.SetIpcMessageHandler([this](CIpcMessage* message) {
            CIpcMessage* copy = nullptr;
            if (message != nullptr && message->GetMessageId() == 24 && message->copyIpcMessage(copy) == 0) {
                std::lock_guard<std::mutex> guard(m_requestsLock);
                m_requests.emplace_back(copy);
                m_requestArrived.notify_all();
            }
            return true;
        });
        m_agent = std::make_unique<AgentIfc>(&m_client);
        ASSERT_TRUE(m_agent->AgentAttach(true, false));
        ASSERT_TRUE(WaitForTranscript("session key taken"));
        // The attach may give up waiting for the first state before it comes; once the link has
        // handed it on, a state a test sets stands.
        ASSERT_TRUE(m_client.WaitFor([&] { return !m_client.states.empty(); }, WAIT_MS));
        m_manager = std::make_unique<ConnectMgr>(m_client, *m_agent);
        m_manager->setHandlerObserverForTest([this](const std::string& name) { m_handlers.Add(name); });
    }
    void TearDown() override
    {
        if (HasFailure())
            for (const auto& logged : m_capture.logger().Texts()) std::cerr << "log: " << logged.text << '\n';
        if (HasFailure()) std::cerr << "transcript:\n" << vxtest::ReadFile(m_dir.file("transcript"));
        m_handlers.Release();
        if (m_agent) m_agent->AgentDetach();
        if (m_manager) m_manager->stopEventLoop();
        if (m_worker) {
            m_worker->JoinThread();
            m_worker.reset();
        }
        m_manager.reset();
        m_agent.reset();
        ConnectMgr::setThreadStartWaitMsForTest(0);
        ApiIpc::SetDelayDivisorForTest(1);
    }

    void StartWorker()
    {
        m_worker = std::make_unique<ApiThread>(m_manager.get());
        ASSERT_TRUE(m_worker->StartThread());
        ASSERT_EQ(m_manager->WaitForConnectThreadToStart(), 0);
    }
    // Waits until the worker has finished every id queued so far.
    void DrainWorker()
    {
        const std::size_t polls = m_handlers.Threads("resendAuthPollRequest").size();
        m_manager->activateConnectEvent(ConnectMgr::CONNECT_EVENT_SSO_POLL);
        ASSERT_TRUE(m_handlers.WaitFor("resendAuthPollRequest", polls + 1));
    }
    // Queues id and then an SSO poll, and waits until the poll's handler ran: every id before
    // it has been taken by then.
    void RunThroughWorker(ConnectMgr::ConnectEventId id)
    {
        const std::size_t polls = m_handlers.Threads("resendAuthPollRequest").size();
        m_manager->activateConnectEvent(id);
        m_manager->activateConnectEvent(ConnectMgr::CONNECT_EVENT_SSO_POLL);
        ASSERT_TRUE(m_handlers.WaitFor("resendAuthPollRequest", polls + 1));
    }

    std::vector<std::string> Received(unsigned int id)
    {
        std::vector<std::string> lines;
        std::istringstream in(vxtest::ReadFile(m_dir.file("transcript")));
        const std::string prefix = "recv id=" + std::to_string(id) + " ";
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0) lines.push_back(line);
        return lines;
    }
    bool WaitForReceived(unsigned int id, std::size_t count)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(WAIT_MS);
        while (Received(id).size() < count) {
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    bool WaitForTranscript(const std::string& fragment)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(WAIT_MS);
        while (vxtest::ReadFile(m_dir.file("transcript")).find(fragment) == std::string::npos) {
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    // Makes the agent's next USER_AUTHENTICATION request the pending one; its request id, or 0.
    std::uint32_t SetPendingRequest()
    {
        CIpcMessagePtr frame;
        {
            std::unique_lock<std::mutex> guard(m_requestsLock);
            if (!m_requestArrived.wait_for(guard, std::chrono::milliseconds(WAIT_MS), [&] { return !m_requests.empty(); }))
                return 0;
            frame = std::move(m_requests.front());
            m_requests.pop_front();
        }
        long rc = 0;
        auto request = std::make_unique<UserAuthenticationTlv>(rc, *frame, &CDataCrypt::CreateDataCrypt);
        if (rc != 0) return 0;
        const std::uint32_t id = frame->GetResponseInfo().GetRequestId();
        m_manager->setPendingUserAuthForTest(std::move(request));
        return id;
    }

    vxstandin::ScratchDir m_dir;
    vxtest::LoopbackAgentSettings m_agentSettings;
    CInstanceSmartPtr<CExecutionContext> m_context;
    vxtest::ScopedLogCapture m_capture;
    vxstandin::StandinProcess m_standin;
    vxtest::RecordingClientIfc m_client;
    std::unique_ptr<AgentIfc> m_agent;
    std::unique_ptr<ConnectMgr> m_manager;
    std::unique_ptr<ApiThread> m_worker;
    HandlerLog m_handlers;
    std::mutex m_requestsLock;
    std::condition_variable m_requestArrived;
    std::deque<CIpcMessagePtr> m_requests;
};

}  // namespace

TEST_F(ConnectMgrTest, DispatchesEachIdByTheAgentState)
{
    StartWorker();
    struct Row
    {
        unsigned int id;
        STATE state;
        bool requestActive;
        std::vector<std::string> handlers;
        const char* log;  // null: none expected
    };
    const Row rows[] = {
        {0, STATE_DISCONNECTED, true, {"freeHxtApi", "initiateConnect"}, nullptr},
        {0, STATE_DISCONNECTED, false, {}, "\"Connect request active\" flag is no longer set"},
        {0, STATE_AUTHENTICATING, true, {}, "Connect event encountered in unexpected state: 7"},
        {0, STATE_CONNECTING, true, {}, "Connect event encountered in unexpected state: 0"},
        {1, STATE_AUTHENTICATING, true, {"sendResponse"}, nullptr},
        {1, STATE_DISCONNECTED, true, {"sendResponse"}, nullptr},
        {1, STATE_CONNECTING, true, {}, "User response event encountered in unexpected state: 0"},
        {9, STATE_DISCONNECTED, true, {"freeHxtApi", "initiateConnect"}, nullptr},
        {9, STATE_AUTHENTICATING, true, {"freeHxtApi", "initiateConnect"}, nullptr},
        {9, STATE_CONNECTED, true, {}, "Change tunnel group event encountered in unexpected state: 1"},
        {7, STATE_DISCONNECTED, true, {}, "Backup server event set with no backup servers"},
        {5, STATE_DISCONNECTED, true, {}, nullptr},
        {8, STATE_DISCONNECTED, true, {}, nullptr},
        {10, STATE_DISCONNECTED, true, {}, nullptr},
        {13, STATE_DISCONNECTED, true, {}, "Unknown event id."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("id " + std::to_string(row.id) + " state " + std::to_string(row.state));
        m_manager->setConnectRequestActive(row.requestActive);
        m_agent->setCurrentState(row.state);
        m_handlers.Clear();
        m_capture.logger().Clear();
        RunThroughWorker(static_cast<ConnectMgr::ConnectEventId>(row.id));
        std::vector<std::string> expected = row.handlers;
        expected.push_back("resendAuthPollRequest");
        EXPECT_EQ(m_handlers.Names(), expected);
        if (row.log != nullptr) EXPECT_TRUE(m_capture.Contains(row.log));
        EXPECT_EQ(row.id == 13, m_capture.Contains("Unknown event id."));
    }

    // With backup servers event 7 tries the next one.
    m_manager->setBackupServersForTest({"backup.gw.test"});
    m_handlers.Clear();
    RunThroughWorker(ConnectMgr::CONNECT_EVENT_BACKUP_SERVER);
    EXPECT_EQ(m_handlers.Names(), (std::vector<std::string>{"connectToNextIkev2BackupHost", "resendAuthPollRequest"}));
}

TEST_F(ConnectMgrTest, StopOvertakesQueuedIdsThatTheSameDrainStillRuns)
{
    StartWorker();
    m_agent->setCurrentState(STATE_DISCONNECTED);
    m_handlers.BlockOn("resendAuthPollRequest");
    m_manager->activateConnectEvent(ConnectMgr::CONNECT_EVENT_SSO_POLL);
    ASSERT_TRUE(m_handlers.WaitFor("resendAuthPollRequest"));
    // The worker is inside its first handler: queue two more ids, then the stop.
    m_manager->activateConnectEvent(ConnectMgr::CONNECT_EVENT_USER_RESPONSE);
    m_manager->activateConnectEvent(ConnectMgr::CONNECT_EVENT_USER_RESPONSE);
    m_manager->stopEventLoop();
    m_handlers.BlockOn("");
    m_handlers.Release();

    // The worker ends after this drain, without another wait of up to 2,000 ms.
    const auto started = Clock::now();
    m_worker->JoinThread();
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(1500));
    m_worker.reset();
    EXPECT_EQ(m_handlers.Names(),
              (std::vector<std::string>{"resendAuthPollRequest", "sendResponse", "sendResponse"}));
    EXPECT_GE(m_client.passwordWipes, 2u);
}

TEST_F(ConnectMgrTest, AttachGivesUpOnALateWorkerWhichThenEndsAtOnce)
{
    ConnectMgr::setThreadStartWaitMsForTest(50);
    EXPECT_EQ(m_manager->WaitForConnectThreadToStart(), EVENT_ERROR_WAIT_TIMEOUT);
    m_worker = std::make_unique<ApiThread>(m_manager.get());
    ASSERT_TRUE(m_worker->StartThread());
    ASSERT_TRUE(m_capture.logger().WaitFor("Can't set thread start event", 1, WAIT_MS));
    m_worker->JoinThread();
    m_worker.reset();
    // The handshake happens once; the manager has no worker from now on.
    EXPECT_EQ(m_manager->WaitForConnectThreadToStart(), CONNECTMGR_ERROR_BAD_HANDLE);
    EXPECT_FALSE(m_manager->activateConnectEvent(ConnectMgr::CONNECT_EVENT_USER_RESPONSE));
    EXPECT_TRUE(m_capture.Contains("NULL object. Cannot establish a connection at this time. Event ID '1'."));
    m_capture.logger().Clear();
    EXPECT_FALSE(m_manager->activateConnectEvent(ConnectMgr::CONNECT_EVENT_REQUEST_COMPLETE));
    EXPECT_FALSE(m_manager->activateConnectEvent(ConnectMgr::CONNECT_EVENT_STOP));
    EXPECT_FALSE(m_capture.Contains("NULL object"));
}

TEST_F(ConnectMgrTest, StopEndsEachWaitOfTheWorkerPromptly)
{
    enum Wait
    {
        USER_RESPONSE,
        TUNNEL,
        CANCEL_WAIT,
    };
    for (Wait wait : {USER_RESPONSE, TUNNEL, CANCEL_WAIT}) {
        SCOPED_TRACE(static_cast<int>(wait));
        std::promise<long> done;
        std::future<long> result = done.get_future();
        CCEvent* event = nullptr;
        if (wait == TUNNEL) {
            ASSERT_EQ(m_manager->createTunnelInitiationCompletionEvent(), 0);
            event = m_manager->getTunnelInitiationCompletionEvent();
        } else if (wait == CANCEL_WAIT) {
            event = m_manager->getCancelWaitEvent();
        }
        std::thread waiter([&] {
            done.set_value(wait == USER_RESPONSE ? m_manager->waitForUserResponse()
                                                 : event->WaitEvent(0xFFFFFFFFU, false, false));
        });
        if (wait == USER_RESPONSE) {
            // The event exists once the wait is about to start; a signal after that is kept.
            const auto deadline = Clock::now() + std::chrono::milliseconds(WAIT_MS);
            while (!m_manager->hasUserResponseEventForTest() && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const auto stopped = Clock::now();
        m_manager->stopEventLoop();
        ASSERT_EQ(result.wait_for(std::chrono::milliseconds(WAIT_MS)), std::future_status::ready);
        EXPECT_LT(Clock::now() - stopped, std::chrono::milliseconds(100));
        EXPECT_EQ(result.get(), 0);
        waiter.join();
        if (wait == TUNNEL) m_manager->deleteTunnelInitiationCompletionEvent();
        if (wait == CANCEL_WAIT) m_manager->deleteCancelWaitEvent();
    }
}

TEST_F(ConnectMgrTest, UserResponseWaitsFollowTheEventModel)
{
    struct Row
    {
        bool eventModel;
        bool answered;
        bool shutdown;
        long result;
        bool warning;
    };
    const Row rows[] = {
        {true, true, false, 0, false},
        {true, false, true, GLOBAL_ERROR_UNEXPECTED, false},
        {false, true, false, 0, false},
        {false, false, false, CONNECTMGR_ERROR_UNEXPECTED, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.eventModel) + std::to_string(row.answered) + std::to_string(row.shutdown));
        vxtest::RecordingClientIfc::Answers answers;
        answers.usingEventModel = row.eventModel;
        answers.userResponseSet = row.answered;
        answers.eventShutdown = row.shutdown;
        m_client.SetAnswers(answers);
        const std::size_t before = m_client.CountNotices("Programming error: Banner response has not been set.");
        EXPECT_EQ(m_manager->waitForUserResponse(), row.result);
        EXPECT_EQ(m_client.CountNotices("Programming error: Banner response has not been set.") - before,
                  row.warning ? 1u : 0u);
        EXPECT_FALSE(m_manager->hasUserResponseEventForTest());
    }
}

TEST_F(ConnectMgrTest, AdmitsOneRequestAtATime)
{
    StartWorker();
    m_agent->setCurrentState(STATE_DISCONNECTED);
    EXPECT_TRUE(m_manager->connectRequest("gw.test", true, true));
    EXPECT_TRUE(m_handlers.WaitFor("initiateConnect"));
    EXPECT_FALSE(m_manager->connectRequest("gw.test", true, true));
    EXPECT_TRUE(m_capture.Contains("Connection already in progress"));

    m_manager->setConnectRequestActive(false);
    m_agent->setCurrentState(STATE_CONNECTED);
    EXPECT_FALSE(m_manager->connectRequest("gw.test", true, true));
    EXPECT_TRUE(m_capture.Contains("A new connection will not be initiated"));
    EXPECT_FALSE(m_manager->isConnectRequestActive());

    // Requests racing from several threads: exactly one is admitted.
    m_agent->setCurrentState(STATE_DISCONNECTED);
    std::atomic<int> admitted{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i)
        callers.emplace_back([&] { admitted += m_manager->connectRequest("gw.test", true, true) ? 1 : 0; });
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(admitted.load(), 1);
}

TEST_F(ConnectMgrTest, CancellationTellsTheAgentOnceByItsFailureReason)
{
    StartWorker();
    struct Row
    {
        const char* name;
        bool worker;
        ConnectProtocolType protocol;
        int failureReason;
        unsigned int messageId;
        bool logout;
    };
    const Row rows[] = {
        {"caller SSL", false, PROTOCOL_TYPE_SSL, 0, 32, true},
        {"caller SSL after agent failure", false, PROTOCOL_TYPE_SSL, 1, 21, true},
        {"caller IPsec", false, PROTOCOL_TYPE_IPSEC, 0, 32, false},
        {"worker SSL", true, PROTOCOL_TYPE_SSL, 1, 21, true},
        {"worker IPsec", true, PROTOCOL_TYPE_IPSEC, 0, 32, true},
        {"worker IPsec after agent failure", true, PROTOCOL_TYPE_IPSEC, 1, 21, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A told cancellation clears the aggregate-auth state: set it again for each row.
        m_manager->getAggAuthForTest().setAggAuthFlag("1");
        m_manager->getConnectIfcDataForTest().setProtocolType(row.protocol);
        m_manager->setConnectRequestActive(true);
        m_manager->SetConnectFailureReasonFromAgent(static_cast<CONNECT_FAILURE_REASON>(row.failureReason));
        m_handlers.Clear();
        const std::size_t sent = Received(row.messageId).size();
        const std::size_t states = m_client.States().size();
        EXPECT_EQ(m_manager->cancelUserAuth(row.worker), 0);
        ASSERT_TRUE(WaitForReceived(row.messageId, sent + 1));
        EXPECT_FALSE(m_manager->isConnectRequestActive());
        EXPECT_TRUE(m_manager->isAuthCancelled());
        ASSERT_TRUE(m_client.WaitFor([&] { return m_client.states.size() > states; }, WAIT_MS));
        EXPECT_EQ(m_client.States().back().state, VPNSTATE_DISCONNECTED);
        const auto handlers = m_handlers.Names();
        EXPECT_EQ(std::count(handlers.begin(), handlers.end(), "requestLogout"), row.logout ? 1 : 0);

        // The worker finishes its sequence (the session state it clears) before the next row.
        if (row.worker) DrainWorker();
        // A second cancel does nothing: the agent hears of it once.
        EXPECT_EQ(m_manager->cancelUserAuth(false), 0);
        EXPECT_EQ(Received(row.messageId).size(), sent + 1);
    }
}

// What the worker asks the gateway is given up (the transport asks ShouldAbortTransfer) from a
// cancel queued for it until it begins that cancel, whose own logout still goes out; an admitted
// request ends that too. From the stop on it is given up for good. A cancel on the caller's
// thread gives nothing up: the caller runs the requests itself.
TEST_F(ConnectMgrTest, GivingUpLastsFromAQueuedCancelUntilItBeginsAndFromTheStopForGood)
{
    StartWorker();
    m_agent->setCurrentState(STATE_DISCONNECTED);
    m_manager->SetConnectHost("gw.test");
    std::mutex lock;
    std::vector<bool> givingUpAtLogout;
    m_manager->setHandlerObserverForTest([&](const std::string& name) {
        if (name == "requestLogout") {
            std::lock_guard<std::mutex> guard(lock);
            givingUpAtLogout.push_back(m_manager->givingUp());
        }
        m_handlers.Add(name);
    });
    const auto givenUp = [&] {
        const bool state = m_manager->givingUp();
        EXPECT_EQ(m_manager->ShouldAbortTransfer(), state);
        return state;
    };
    // Holds the worker inside a handler, so that what is queued meanwhile waits for it.
    const auto holdWorker = [&] {
        m_handlers.Clear();
        m_handlers.BlockOn("resendAuthPollRequest");
        m_manager->activateConnectEvent(ConnectMgr::CONNECT_EVENT_SSO_POLL);
        return m_handlers.WaitFor("resendAuthPollRequest");
    };
    const auto releaseWorker = [&] {
        m_handlers.BlockOn("");
        m_handlers.Release();
    };
    // A new cancel is taken only after an admitted request (setConnectRequestActive(true)).
    const auto cancel = [&](bool worker) {
        m_manager->getAggAuthForTest().setAggAuthFlag("1");
        m_manager->setConnectRequestActive(true);
        EXPECT_EQ(m_manager->cancelUserAuth(worker), 0);
    };
    EXPECT_FALSE(givenUp());

    cancel(false);
    EXPECT_FALSE(givenUp());
    ASSERT_TRUE(m_handlers.WaitFor("requestLogout"));

    ASSERT_TRUE(holdWorker());
    cancel(true);
    EXPECT_TRUE(givenUp());
    releaseWorker();
    ASSERT_TRUE(m_handlers.WaitFor("requestLogout"));
    DrainWorker();
    EXPECT_FALSE(givenUp());
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(givingUpAtLogout, (std::vector<bool>{false, false}));
    }

    ASSERT_TRUE(holdWorker());
    cancel(true);
    EXPECT_TRUE(givenUp());
    m_manager->setConnectRequestActive(false);
    ASSERT_TRUE(m_manager->connectRequest("gw.test", true, true));
    EXPECT_FALSE(givenUp());
    releaseWorker();
    DrainWorker();
    EXPECT_FALSE(givenUp());

    m_manager->stopEventLoop();
    EXPECT_TRUE(givenUp());
    m_worker->JoinThread();
    m_worker.reset();
    m_manager->setConnectRequestActive(false);
    (void)m_manager->connectRequest("gw.test", true, true);
    cancel(true);
    EXPECT_TRUE(givenUp());
}

TEST_F(ConnectMgrTest, TunnelGroupChangeDependsOnTheAttemptKind)
{
    StartWorker();
    m_agent->setCurrentState(STATE_DISCONNECTED);

    m_manager->setAttemptKindForTest(ConnectMgr::ATTEMPT_SSL);
    EXPECT_EQ(m_manager->setNewTunnelGroup("Sales"), CONNECTMGR_ERROR_UNEXPECTED);  // no aggregate auth
    EXPECT_TRUE(m_capture.Contains("called when aggregate authentication is disabled"));

    m_manager->getAggAuthForTest().setAggAuthFlag("1");
    m_manager->setAttemptKindForTest(ConnectMgr::ATTEMPT_IDLE);
    EXPECT_EQ(m_manager->setNewTunnelGroup("Sales"), CONNECTMGR_ERROR_UNKNOWN);
    EXPECT_TRUE(m_capture.Contains("Invalid Connection type (1)"));
    EXPECT_TRUE(m_manager->isNewConnectionForTest());

    // SSL: the request is repeated (event 9) for the same host with the new group; an empty
    // group keeps the previous one.
    m_manager->SetConnectHost("gw.test");
    m_manager->setConnectRequestActive(true);
    m_manager->setAttemptKindForTest(ConnectMgr::ATTEMPT_SSL);
    EXPECT_EQ(m_manager->setNewTunnelGroup("Sales"), 0);
    EXPECT_TRUE(m_capture.Contains("ConnectPromptInfo::setTunnelGroup called while connect request was active."));
    EXPECT_TRUE(m_handlers.WaitFor("initiateConnect"));
    EXPECT_FALSE(m_manager->isNewConnectionForTest());
    EXPECT_EQ(m_manager->getConnectGroup(), "Sales");
    m_manager->setConnectRequestActive(false);
    m_manager->setAttemptKindForTest(ConnectMgr::ATTEMPT_SSL);
    EXPECT_EQ(m_manager->setNewTunnelGroup(""), 0);
    EXPECT_TRUE(m_handlers.WaitFor("initiateConnect", 2));
    EXPECT_EQ(m_manager->getConnectGroup(), "Sales");
    EXPECT_FALSE(m_client.standalone.empty());

    // IPsec: the worker answers the agent's pending request with a new init document.
    m_manager->setConnectRequestActive(false);
    m_manager->setAttemptKindForTest(ConnectMgr::ATTEMPT_IPSEC);
    const std::uint32_t requestId = SetPendingRequest();
    ASSERT_NE(requestId, 0u);
    EXPECT_EQ(m_manager->setNewTunnelGroup("Sales"), 0);
    ASSERT_TRUE(WaitForReceived(24, 1));
    std::string answer = Received(24).back();
    EXPECT_NE(answer.find("response=1 request=" + std::to_string(requestId)), std::string::npos) << answer;
    // The document holds quotes, so the transcript shows it in hexadecimal.
    EXPECT_NE(answer.find(" 0=0100 1=" + Hex("<?xml")), std::string::npos) << answer;
    EXPECT_NE(answer.find(Hex("<group-select>Sales</group-select>")), std::string::npos) << answer;

    // With nothing pending (that answer is out with the gateway) the change waits, and the
    // agent's next aggregate-auth request is answered with the new group's init document
    // instead of being handled.
    EXPECT_EQ(m_manager->setNewTunnelGroup("Staff"), 0);
    ASSERT_TRUE(m_capture.logger().WaitFor("Tunnel group Staff waits for the agent's next request", 1, WAIT_MS));
    EXPECT_EQ(Received(24).size(), 1u);
    CIpcMessagePtr next;
    {
        std::unique_lock<std::mutex> guard(m_requestsLock);
        ASSERT_TRUE(m_requestArrived.wait_for(guard, std::chrono::milliseconds(WAIT_MS),
                                              [&] { return !m_requests.empty(); }));
        next = std::move(m_requests.front());
        m_requests.pop_front();
    }
    EXPECT_EQ(m_manager->processUserAuthenticationIpcMessage(*next), 0);
    ASSERT_TRUE(WaitForReceived(24, 2));
    answer = Received(24).back();
    EXPECT_NE(answer.find("response=1 request=" + std::to_string(next->GetResponseInfo().GetRequestId())),
              std::string::npos)
        << answer;
    EXPECT_NE(answer.find(Hex("<group-select>Staff</group-select>")), std::string::npos) << answer;
    // Taken once: the request after that one is handled as it comes.
    EXPECT_FALSE(m_manager->hasPendingUserAuthForTest());
}

TEST_F(ConnectMgrTest, CompletionCleansUpWithAndWithoutTheWorker)
{
    // Without a worker (no event model): everything on the calling thread.
    m_manager->setConnectRequestActive(true);
    m_manager->setConnectViaAgentForTest(false);
    const std::size_t cancels = Received(32).size();
    m_manager->setConnectRequestComplete(false);
    EXPECT_FALSE(m_manager->isConnectRequestCleanup());
    EXPECT_FALSE(m_manager->isConnectRequestActive());
    EXPECT_EQ(m_handlers.Names(), (std::vector<std::string>{"handleSsoLogout", "cleanupSsoData", "freeHxtApi"}));
    EXPECT_TRUE(WaitForReceived(32, cancels + 1));  // the caller's cancellation told the agent
    ASSERT_FALSE(m_client.standalone.empty());
    EXPECT_FALSE(m_client.standalone.back());

    // A worker that does not exist cannot take event 2: the flags are left clear.
    m_manager->setConnectRequestActive(true);
    m_manager->setConnectRequestComplete(true);
    EXPECT_FALSE(m_manager->isConnectRequestCleanup());
    EXPECT_FALSE(m_manager->isConnectRequestActive());

    // With the worker: event 2 cleans up, and a quarantined session reconnects.
    StartWorker();
    m_agent->setCurrentState(STATE_DISCONNECTED);
    m_manager->SetConnectHost("gw.test");
    m_manager->setConnectRequestActive(true);
    m_manager->SetQuarantinedReconnect(true);
    m_handlers.Clear();
    m_manager->setConnectRequestComplete(true);
    ASSERT_TRUE(m_handlers.WaitFor("initiateConnect"));
    DrainWorker();
    // Event 2 cleans up and queues the repeat (event 9), which the same drain takes.
    EXPECT_EQ(m_handlers.Names(), (std::vector<std::string>{"handleSsoLogout", "cleanupSsoData", "freeHxtApi",
                                                            "freeHxtApi", "initiateConnect", "resendAuthPollRequest"}));
    EXPECT_TRUE(m_manager->isConnectRequestActive());
    EXPECT_EQ(m_client.CountNotices("Reconnecting..."), 1u);
    const auto deadline = Clock::now() + std::chrono::milliseconds(WAIT_MS);
    while (m_manager->isConnectRequestCleanup() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(m_manager->isConnectRequestCleanup());
}

// Without the worker a completion cleans up on the reporting thread and, since the cleanup calls
// the core, without the manager lock. Held in its last step, it keeps other threads from
// admitting a request (the cancellation has already cleared the request-active flag) and from
// starting a second cleanup; once it ends, a request may be admitted again. A cleanup that kept
// the manager lock holds every call below up, and the hang aborts the run.
TEST_F(ConnectMgrTest, OtherThreadsStartNothingWhileACompletionCleansUp)
{
    m_agent->setCurrentState(STATE_DISCONNECTED);
    m_manager->setConnectViaAgentForTest(false);
    m_manager->setConnectRequestActive(true);
    m_handlers.BlockOn("freeHxtApi");
    vxtest::RunOrAbort("a completion beside calls on another thread", 30000, [&] {
        std::thread completing([&] { m_manager->setConnectRequestComplete(false); });
        if (m_handlers.WaitFor("freeHxtApi")) {
            EXPECT_FALSE(m_manager->isConnectRequestActive());
            EXPECT_TRUE(m_manager->isConnectRequestCleanup());
            EXPECT_FALSE(m_manager->canConnect());
            EXPECT_TRUE(m_capture.Contains("The previous connection request is still being cleaned up"));
            m_manager->setConnectRequestComplete(false);
            EXPECT_TRUE(m_capture.Contains("Connect request cleanup already in progress on another thread."));
            EXPECT_EQ(m_handlers.Threads("handleSsoLogout").size(), 1u);
            EXPECT_TRUE(m_manager->isConnectRequestCleanup());
        } else {
            ADD_FAILURE() << "the cleanup did not reach freeHxtApi";
        }
        m_handlers.Release();
        completing.join();
    });
    EXPECT_EQ(m_handlers.Names(), (std::vector<std::string>{"handleSsoLogout", "cleanupSsoData", "freeHxtApi"}));
    EXPECT_FALSE(m_manager->isConnectRequestCleanup());
    EXPECT_FALSE(m_manager->isConnectRequestActive());
    EXPECT_TRUE(m_manager->canConnect());
}

// A completion handed to the worker while one without it cleans up on another thread: when the
// latter ends, the worker's cleanup is still to come. Until the worker's pass ends the cleanup
// flag stays set, and no other thread admits a request (the worker's cancellation would end it
// at once) or starts a cleanup of its own; afterwards a request is admitted again.
TEST_F(ConnectMgrTest, AWorkerCleanupStaysInForceWhenACompletionBesideItEnds)
{
    StartWorker();
    DrainWorker();
    const std::thread::id worker = m_handlers.Threads("resendAuthPollRequest").front();
    m_agent->setCurrentState(STATE_DISCONNECTED);
    m_manager->setConnectViaAgentForTest(false);
    m_manager->setConnectRequestActive(true);

    // The completion without the worker is held in its last step, the worker's at its start.
    std::mutex lock;
    std::condition_variable changed;
    bool callerHeld = false, releaseCaller = false, workerHeld = false, releaseWorker = false;
    std::vector<std::pair<std::string, bool>> seen;  // each handler, and whether the worker ran it
    m_manager->setHandlerObserverForTest([&](const std::string& name) {
        const bool onWorker = std::this_thread::get_id() == worker;
        std::unique_lock<std::mutex> guard(lock);
        seen.emplace_back(name, onWorker);
        bool* held = nullptr;
        bool* release = nullptr;
        if (!onWorker && name == "freeHxtApi") {
            held = &callerHeld;
            release = &releaseCaller;
        } else if (onWorker && name == "handleSsoLogout") {
            held = &workerHeld;
            release = &releaseWorker;
        }
        if (held == nullptr) return;
        *held = true;
        changed.notify_all();
        changed.wait_for(guard, std::chrono::milliseconds(WAIT_MS), [&] { return *release; });
    });
    auto waitUntil = [&](const bool& held) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::milliseconds(WAIT_MS), [&] { return held; });
    };
    auto let = [&](bool& release) {
        std::lock_guard<std::mutex> guard(lock);
        release = true;
        changed.notify_all();
    };

    vxtest::RunOrAbort("a worker's completion beside one without it", 60000, [&] {
        std::thread completing([&] { m_manager->setConnectRequestComplete(false); });
        if (!waitUntil(callerHeld)) {
            ADD_FAILURE() << "the completion without the worker did not reach freeHxtApi";
        } else {
            m_manager->setConnectRequestComplete(true);
            if (!waitUntil(workerHeld)) {
                ADD_FAILURE() << "the worker did not start its cleanup";
            } else {
                let(releaseCaller);
                completing.join();
                EXPECT_TRUE(m_manager->isConnectRequestCleanup());
                EXPECT_FALSE(m_manager->isConnectRequestActive());
                m_capture.logger().Clear();
                EXPECT_FALSE(m_manager->connectRequest("gw.test", true, true));
                EXPECT_TRUE(m_capture.Contains("The previous connection request is still being cleaned up"));
                EXPECT_FALSE(m_manager->isConnectRequestActive());
                m_manager->setConnectRequestComplete(false);
                EXPECT_TRUE(m_capture.Contains("Connect request cleanup already in progress on another thread."));
                EXPECT_TRUE(m_manager->isConnectRequestCleanup());
            }
        }
        let(releaseCaller);
        let(releaseWorker);
        if (completing.joinable()) completing.join();
    });
    const auto deadline = Clock::now() + std::chrono::milliseconds(WAIT_MS);
    while (m_manager->isConnectRequestCleanup() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(m_manager->isConnectRequestCleanup());
    EXPECT_TRUE(m_manager->canConnect());
    m_manager->setHandlerObserverForTest([this](const std::string& name) { m_handlers.Add(name); });
    // One cleanup on each side: the caller's, then the worker's (the cancellation was done).
    const std::vector<std::pair<std::string, bool>> expected = {
        {"handleSsoLogout", false}, {"cleanupSsoData", false}, {"freeHxtApi", false},
        {"handleSsoLogout", true},  {"freeHxtApi", true}};
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(seen, expected);
}

TEST_F(ConnectMgrTest, AgentMessagesKeepTheirOrderAndDownloaderRequestsDoNotWait)
{
    StartWorker();
    EXPECT_EQ(m_manager->SetInboundIpcMessage(nullptr, true), GLOBAL_ERROR_NULL_POINTER);

    // Hold the worker inside a handler, as a prompt would.
    m_handlers.BlockOn("sendResponse");
    m_agent->setCurrentState(STATE_AUTHENTICATING);
    m_manager->userResponse(true);
    ASSERT_TRUE(m_handlers.WaitFor("sendResponse"));

    for (std::uint8_t id : {24, 28, 24}) {
        CIpcMessagePtr frame = AgentFrame(id, id == 24 ? 12 : 1, 5);
        EXPECT_EQ(m_manager->SetInboundIpcMessage(frame.get(), true), 0);
    }
    EXPECT_TRUE(m_capture.Contains("adding IPC message to queue that already has 1 element(s)"));
    EXPECT_TRUE(m_capture.Contains("adding IPC message to queue that already has 2 element(s)"));

    // The downloader's requests are answered on the calling (IPC) thread at once.
    for (std::uint8_t id : {25, 38}) {
        CIpcMessagePtr frame = AgentFrame(id, 1, 6);
        EXPECT_EQ(m_manager->SetInboundIpcMessage(frame.get(), true), 0);
    }
    const auto downloader = m_handlers.Threads("processDnldrArgsRequest");
    ASSERT_EQ(downloader.size(), 2u);
    EXPECT_EQ(downloader[0], std::this_thread::get_id());
    EXPECT_TRUE(m_handlers.Threads("processUserAuthenticationIpcMessage").empty());

    m_handlers.BlockOn("");
    m_handlers.Release();
    ASSERT_TRUE(m_handlers.WaitFor("processUserAuthenticationIpcMessage", 2));
    EXPECT_EQ(m_handlers.Names(),
              (std::vector<std::string>{"sendResponse", "processDnldrArgsRequest", "processDnldrArgsRequest",
                                        "processUserAuthenticationIpcMessage", "processRedirectIpcMessage",
                                        "processUserAuthenticationIpcMessage"}));
    const auto worker = m_handlers.Threads("sendResponse");
    for (const auto& thread : m_handlers.Threads("processRedirectIpcMessage")) EXPECT_EQ(thread, worker[0]);
    EXPECT_TRUE(m_manager->isIpcMsgQueueEmpty());

    // Without the worker every id is handled at once; an id nobody handles is refused.
    CIpcMessagePtr redirect = AgentFrame(28, 1, 7);
    EXPECT_EQ(m_manager->SetInboundIpcMessage(redirect.get(), false), 0);
    EXPECT_EQ(m_handlers.Threads("processRedirectIpcMessage").back(), std::this_thread::get_id());
    CIpcMessagePtr other = AgentFrame(27, 1, 8);
    EXPECT_EQ(m_manager->processIpcMessage(*other), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_TRUE(m_capture.Contains("Unexpected IPC message ID"));
}

TEST_F(ConnectMgrTest, AnswersEachAgentRequestOnceWithItsOwnAttributes)
{
    CCertificateInfoTlv info;
    ASSERT_EQ(info.SetThumbprint("0A1B2C"), 0);
    struct Row
    {
        const char* name;
        std::function<long(ConnectMgr&)> send;
        std::vector<std::string> fragments;  // in the answer's transcript line, in order
        std::vector<std::string> absent;
    };
    const Row rows[] = {
        {"aggregate auth, banner accepted", [](ConnectMgr& m) { return m.sendAggAuthResponseToAgent("<x/>", false, true, false); },
         {" 0=0100 1=\"<x/>\""}, {" 22=", " 25=", " 18="}},
        {"aggregate auth, certificates wanted, banner rejected",
         [](ConnectMgr& m) { return m.sendAggAuthResponseToAgent("<x/>", true, false, true); },
         {" 0=0100 1=\"<x/>\"", " 22=", " 25=", " 18=00"}, {}},
        {"EAP credentials", [](ConnectMgr& m) { return m.sendEapCredentialsResponseToAgent("alice", "pa55"); },
         {" 0=0200 3=\"alice\" 4=\"pa55\""}, {}},
        {"thumbprint", [&](ConnectMgr& m) { return m.sendCertThumbprintResponseToAgent(info, false); },
         {" 0=0300 22="}, {" 17="}},
        {"thumbprint failure", [](ConnectMgr& m) { return m.sendCertThumbprintFailureResponseToAgent(-5, false); },
         {" 0=0300 17=fbffffffffffffff"}, {" 22="}},
        {"aggregate-auth thumbprint", [&](ConnectMgr& m) { return m.sendCertThumbprintResponseToAgent(info, true); },
         {" 0=0700 25="}, {" 22="}},
        {"aggregate-auth thumbprint failure",
         [](ConnectMgr& m) { return m.sendCertThumbprintFailureResponseToAgent(9, true); }, {" 0=0700 17=0900000000000000"},
         {}},
        {"signing", [&](ConnectMgr& m) { return m.sendCertSigningResponseToAgent({0xAB, 0xCD}, info); },
         {" 0=0400 9=abcd 22="}, {}},
        {"signing failure", [](ConnectMgr& m) { return m.sendCertSigningFailureResponseToAgent(3); },
         {" 0=0400 17=0300000000000000"}, {}},
        {"auth complete", [](ConnectMgr& m) { return m.sendAuthCompleteResponseToAgent(0); },
         {" 0=0500 17=0000000000000000"}, {" 1=", " 22="}},
        {"server certificate", [](ConnectMgr& m) { return m.sendServerCertResponseToAgent(0); },
         {" 0=0600 17=0000000000000000"}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::uint32_t requestId = SetPendingRequest();
        ASSERT_NE(requestId, 0u);
        const std::size_t before = Received(24).size();
        EXPECT_EQ(row.send(*m_manager), 0);
        ASSERT_TRUE(WaitForReceived(24, before + 1));
        const std::string line = Received(24).back();
        EXPECT_NE(line.find("type=12 response=1 request=" + std::to_string(requestId)), std::string::npos) << line;
        std::size_t at = 0;
        for (const std::string& fragment : row.fragments) {
            const std::size_t found = line.find(fragment, at);
            EXPECT_NE(found, std::string::npos) << fragment << " in " << line;
            if (found != std::string::npos) at = found;
        }
        for (const std::string& fragment : row.absent) EXPECT_EQ(line.find(fragment), std::string::npos) << line;
        // The request is consumed: a second answer is refused and nothing is sent.
        EXPECT_FALSE(m_manager->hasPendingUserAuthForTest());
        EXPECT_EQ(row.send(*m_manager), CONNECTMGR_ERROR_NOT_INITIALIZED);
    }
    EXPECT_TRUE(m_capture.Contains("No Response Info for response"));
    EXPECT_FALSE(m_capture.Contains("pa55"));
}

TEST_F(ConnectMgrTest, IdleLimitFollowsTheGatewayAndNeverWraps)
{
    struct Row
    {
        std::uint32_t gatewaySeconds;
        ConnectPromptType type;
        std::uint64_t limitMs;
    };
    const Row rows[] = {
        {60, ConnectPrompt_Credentials, 60000},
        {60, ConnectPrompt_SsoCredentials, 60000},
        {0, ConnectPrompt_SsoCredentials, 1800000},
        {0, ConnectPrompt_Credentials, 180000},
        {0, ConnectPrompt_CertPassword, 180000},
        // 4,294,968 s is 4,294,968,000 ms: past 32 bits, which would leave 704 ms.
        {4294968, ConnectPrompt_Credentials, ConnectMgr::MAX_AUTH_IDLE_MS},
        {0xFFFFFFFFU, ConnectPrompt_Credentials, ConnectMgr::MAX_AUTH_IDLE_MS},
        {4294967, ConnectPrompt_Credentials, 4294967000ULL},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.gatewaySeconds);
        EXPECT_EQ(ConnectMgr::authIdleLimitMs(row.gatewaySeconds, row.type), row.limitMs);
    }

    // The hook starts the timer for a question and leaves it alone for a status notice.
    ConnectPromptInfo notice("");
    notice.setConnectPromptType(ConnectPrompt_StatusNotice);
    m_manager->onUserPromptRequested(notice);
    EXPECT_FALSE(m_manager->getAuthIdleTimerForTest()->IsRunning());
    ConnectPromptInfo question("");
    question.setConnectPromptType(ConnectPrompt_Credentials);
    m_manager->getConnectIfcDataForTest().setAuthIdleTimeout(4294968);
    m_manager->onUserPromptRequested(question);
    ASSERT_TRUE(m_manager->getAuthIdleTimerForTest()->IsRunning());
    unsigned long remaining = 0;
    ASSERT_EQ(m_manager->getAuthIdleTimerForTest()->TimeToExpired(remaining), 0);
    EXPECT_GT(remaining, 4000000000UL);
    m_manager->cancelAuthIdleTimer();
    EXPECT_FALSE(m_manager->getAuthIdleTimerForTest()->IsRunning());
}

TEST_F(ConnectMgrTest, TimerCallbacksQueueTheirEvents)
{
    StartWorker();
    m_agent->setCurrentState(STATE_DISCONNECTED);
    m_manager->OnTimerExpired(nullptr, 0);
    EXPECT_TRUE(m_handlers.WaitFor("resendAuthPollRequest"));

    m_manager->setConnectRequestActive(true);
    const std::size_t cancels = Received(32).size();
    m_manager->OnTimerExpired(nullptr, 1);
    EXPECT_TRUE(m_capture.Contains("AuthIdleTimer fired"));
    EXPECT_TRUE(WaitForReceived(32, cancels + 1));  // the worker cancelled the authentication
    DrainWorker();

    m_manager->OnTimerExpired(nullptr, 2);
    EXPECT_TRUE(m_capture.Contains("Unknown timer user context (2)"));
}

TEST_F(ConnectMgrTest, ProducersOnSeveralThreadsAndAStop)
{
    StartWorker();
    m_agent->setCurrentState(STATE_AUTHENTICATING);
    constexpr int PER_THREAD = 50;
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t) {
        producers.emplace_back([&, t] {
            for (int i = 0; i < PER_THREAD; ++i) {
                switch ((t + i) % 4) {
                case 0: m_manager->userResponse(true); break;
                case 1: {
                    CIpcMessagePtr frame = AgentFrame(28, 1, static_cast<std::uint32_t>(i));
                    (void)m_manager->SetInboundIpcMessage(frame.get(), true);
                    break;
                }
                case 2: (void)m_manager->isConnectRequestActive(); m_manager->SetConnectHost("gw.test"); break;
                default: m_manager->activateUserResponseEvent(); (void)m_manager->getConnectHost(); break;
                }
            }
        });
    }
    for (auto& producer : producers) producer.join();
    ASSERT_TRUE(m_handlers.WaitFor("sendResponse", PER_THREAD));
    ASSERT_TRUE(m_handlers.WaitFor("processRedirectIpcMessage", PER_THREAD));
    m_manager->stopEventLoop();
    m_worker->JoinThread();
    m_worker.reset();
    EXPECT_TRUE(m_manager->isIpcMsgQueueEmpty());
}
