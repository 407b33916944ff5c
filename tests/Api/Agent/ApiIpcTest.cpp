// Tests of the agent link: attach to agent-standin run as a child (grants, key exchange, FIPS,
// re-attach back-off, the service check), frames no depot sends from a scripted AgentPeer, the
// send queue, work posted to the IPC thread and detach; the agent's requests and notices, the
// start parameters, the pre-tunnel exchanges and the proxy relay, checked through the stand-in's
// transcript.
// ctest label: agent
// ctest needs: seams
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Agent/AgentIfc.h"
#include "AgentPeer.h"
#include "Agent/ApiIpc.h"
#include "CDataCrypt.h"
#include "CStartParameters.h"
#include "AgentScript.h"
#include "Gateway/ConnectIfcData.h"
#include "Public/ConnectPromptInfo.h"
#include "Public/PromptEntry.h"
#include "Gateway/ProxyIfc.h"
#include "TLV/CNotifyAgentPreTunnelTlv.h"
#include "TLV/CUserMessageTlv.h"
#include "PlatformSettings.h"
#include "RecordingClientIfc.h"
#include "ResultCodes.h"
#include "StandinProcess.h"
#include "TLV/CAcknowledge.h"
#include "TLV/CApiCommandTlv.h"
#include "TLV/CKeyExchangeTLV.h"
#include "TLV/CMessageTypeBitmapTlv.h"
#include "TLV/CPreferenceUpdateTlv.h"
#include "TLV/CServiceFaultTlv.h"
#include "TLV/CSessionCommandTlv.h"
#include "TLV/CSessionInfoTlv.h"
#include "TLV/CStateTlv.h"
#include "StatsMessages.h"
#include "TLV/UserAuthenticationTlv.h"
#include "TestSupport.h"
#include "ThreadCpuTime.h"
#include "Utility/CExecutionContext.h"
#include "Utility/CInstanceSmartPtr.h"
#include "Stats/VPNStatsWriter.h"

#ifdef VX_TEST_SEAMS  // the link's delays, uid and queue are reached through test seams

namespace {

using vxstandin::AgentPeer;
using vxstandin::ByteVec;
using vxstandin::EncodeFrame;
using vxstandin::PeerFrame;
using vxstandin::PeerLink;
using vxstandin::StringBytes;
using vxstandin::ValueBytes;
using Clock = std::chrono::steady_clock;

// Every delay and time limit of the link runs this many times faster (the logged delays stay
// the real ones).
constexpr unsigned int DIVISOR = 100;
constexpr int WAIT_MS = 15000;
constexpr std::uint8_t CLOSING_ID = 13;
constexpr const char* APP_NAME = "Tovik Solvane - Vexalink VPN Service";
// The secrets the tests hand over or receive; none may ever be logged.
constexpr const char* SECRET_MARKERS[] = {"CookieMarker", "Pr0xyMarker", "UserMarker", "DomainMarker",
                                          "TokenMarker"};

ByteVec FrameBytes(const CIPCTLV& message)
{
    CIpcMessage* raw = nullptr;
    EXPECT_EQ(message.getIpcMessage(raw), 0);
    CIpcMessagePtr frame(raw);
    return frame ? ByteVec(frame->GetBytes(), frame->GetBytes() + frame->GetTotalLength()) : ByteVec();
}

// The depot's answer to a negotiation, as a peer that is not a depot may shape it.
ByteVec Grant(unsigned int bitmap, unsigned int policy = 0, unsigned int sameAppCount = 0)
{
    return EncodeFrame(0, 5, false, 0, 0,
                       {{1, ValueBytes(bitmap)}, {2, StringBytes("")}, {6, ValueBytes(policy)},
                        {7, ValueBytes(sameAppCount)}});
}

// Reads frames until the API's closing message or the end of the connection; every frame read
// is kept.
void ReadUntilClosing(PeerLink& link, std::vector<PeerFrame>& seen)
{
    PeerFrame frame;
    while (link.ReadFrame(frame, WAIT_MS)) {
        seen.push_back(frame);
        if (frame.id == CLOSING_ID) return;
    }
}

// Another client of the stand-in's depot, negotiating by hand on a plain socket.
class RawClient
{
public:
    ~RawClient()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    // Connects and negotiates; the granted bitmap, or 0.
    unsigned int Negotiate(unsigned short port, unsigned int bitmap, const std::string& name)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return 0;
        long rc = 0;
        CMessageTypeBitmapTlv request(rc, bitmap);
        if (rc == 0) rc = request.SetApplicationName(name);
        if (rc != 0) return 0;
        PeerLink link(m_fd);
        if (!link.Send(FrameBytes(request))) return 0;
        PeerFrame answer;
        while (link.ReadFrame(answer, WAIT_MS)) {
            const ByteVec* granted = answer.Find(1);
            if (answer.id == 0 && granted != nullptr && granted->size() == 4) {
                unsigned int value = 0;
                std::memcpy(&value, granted->data(), 4);
                return value;
            }
        }
        return 0;
    }

private:
    int m_fd = -1;
};

class ApiIpcTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ApiIpc::SetDelayDivisorForTest(DIVISOR);
        CExecutionContext* raw = nullptr;
        ASSERT_EQ(CExecutionContext::CreateMultitonInstance(raw, CExecutionContext::AGENT_IPC_CONTEXT), 0);
        m_context.reset(raw);
    }
    void TearDown() override
    {
        m_agent.reset();
        // Whatever a test handed over or received, no secret of it reached the log.
        for (const char* marker : SECRET_MARKERS) EXPECT_FALSE(m_capture.Contains(marker)) << marker;
        ApiIpc::SetDelayDivisorForTest(1);
        ApiIpc::FailSendSignalForTest(false);
    }

    bool StartScripted(const std::string& script)
    {
        std::ofstream(m_dir.file("agent.script")) << script;
        return m_standin.StartWithReadyLine({VX_AGENT_STANDIN, "--port", std::to_string(m_port), "--script",
                                             m_dir.file("agent.script"), "--transcript", m_dir.file("transcript")});
    }
    // The transcript lines of the messages received with that id, in order.
    std::vector<std::string> Received(unsigned int id)
    {
        std::vector<std::string> lines;
        std::istringstream in(vxtest::ReadFile(m_dir.file("transcript")));
        const std::string prefix = "recv id=" + std::to_string(id) + " ";
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0) lines.push_back(line);
        return lines;
    }
    // Waits until count messages of that id were received.
    bool WaitForReceived(unsigned int id, std::size_t count = 1)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(WAIT_MS);
        while (Received(id).size() < count) {
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    bool StartStandin()
    {
        return m_standin.StartWithReadyLine({VX_AGENT_STANDIN, "--port", std::to_string(m_port), "--transcript",
                                             m_dir.file("transcript")});
    }
    void MakeAgent(std::uint32_t modes)
    {
        m_agent.reset();
        m_client = std::make_unique<vxtest::RecordingClientIfc>(modes);
        m_agent = std::make_unique<AgentIfc>(m_client.get());
    }
    ApiIpc& Link() { return *m_agent->getApiIpc(); }

    bool WaitForLog(const std::string& fragment, std::size_t times = 1, int limitMs = WAIT_MS)
    {
        return m_capture.logger().WaitFor(fragment, times, limitMs);
    }
    std::size_t LogCount(const std::string& fragment) { return m_capture.logger().Count(fragment); }
    // The stand-in writes its transcript as it goes; it is read again until the line is there.
    bool WaitForTranscript(const std::string& fragment)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(WAIT_MS);
        while (vxtest::ReadFile(m_dir.file("transcript")).find(fragment) == std::string::npos) {
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    vxstandin::ScratchDir m_dir;
    unsigned short m_port = vxtest::FreeLoopbackPort();
    vxtest::ScopedSetting m_owner{vxplatform::SETTING_IPC_AGENT_UID, std::to_string(::getuid())};
    vxtest::ScopedSetting m_portSetting{vxplatform::SETTING_IPC_PORT, std::to_string(m_port)};
    // Root skips the service check unless a test says otherwise.
    vxtest::ScopedSetting m_realUid{vxplatform::SETTING_REAL_UID, "0"};
    CInstanceSmartPtr<CExecutionContext> m_context;
    vxtest::ScopedLogCapture m_capture;
    vxstandin::StandinProcess m_standin;
    std::unique_ptr<vxtest::RecordingClientIfc> m_client;
    std::unique_ptr<AgentIfc> m_agent;
};

}  // namespace

TEST_F(ApiIpcTest, AttachesAgreesOnTheSessionKeyAndTakesTheFirstState)
{
    ASSERT_TRUE(StartStandin());
    MakeAgent(OM_COMMAND_LINE);
    ASSERT_TRUE(m_agent->AgentAttach(true, false));
    EXPECT_TRUE(m_agent->isConnectedToAgent());
    EXPECT_TRUE(m_agent->isFullAgentConnection());
    EXPECT_TRUE(Link().IsIpcConnected());
    EXPECT_TRUE(m_capture.Contains("Performing attach to VPN Agent IPC with app name 'cli', requesting 'full' "
                                   "capabilities and operating modes 'none'"));
    EXPECT_TRUE(m_capture.Contains("Principal Application Agent IPC connection created"));
    EXPECT_TRUE(m_capture.Contains("Attached to Agent IPC"));
    ASSERT_TRUE(WaitForTranscript("session key taken"));
    EXPECT_TRUE(WaitForTranscript("negotiated principal name=\"cli\" bitmap=151D"));

    // UNDEFINED when the thread starts, then the agent's first state, both as first publications.
    const auto states = m_client->States();
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(states[0].state, VPNSTATE_UNKNOWN);
    EXPECT_TRUE(states[0].initial);
    EXPECT_EQ(states[1].state, VPNSTATE_DISCONNECTED);
    EXPECT_TRUE(states[1].initial);
    EXPECT_EQ(m_agent->getCurrentState(), STATE_DISCONNECTED);
    ASSERT_FALSE(m_client->ServiceStatuses().empty());
    EXPECT_EQ(m_client->ServiceStatuses()[0], (VpnApprovalStatus{{VPN_APPROVAL_NEEDED, false}}));

    // A protected value reaches the agent readable with the agreed key only.
    long rc = 0;
    UserAuthenticationTlv credentials(rc, IIpcResponseCB::AsIncomingMessage(), &CDataCrypt::CreateDataCrypt);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(credentials.SetTypeAsEapCredentials(), 0);
    ASSERT_EQ(credentials.SetEapCredentialsResponse("alice", "pa55word"), 0);
    CIpcMessage* raw = nullptr;
    ASSERT_EQ(credentials.getIpcMessage(raw), 0);
    CIpcMessagePtr frame(raw);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(frame->GetBytes()), frame->GetTotalLength()).find("pa55word"),
              std::string::npos);
    EXPECT_EQ(m_agent->SendIpcMessageToAgent(*frame), 0);
    EXPECT_TRUE(WaitForTranscript("\"pa55word\""));

    m_agent->AgentDetach();
    EXPECT_FALSE(m_agent->IsIpcThreadRunning());
    EXPECT_TRUE(WaitForTranscript("principal gone"));
    EXPECT_TRUE(m_capture.Contains("Detaching from Agent IPC"));
}

// The link answers the key exchange with the agent's key alone: an attach never makes a key pair
// of its own, so one that could not be made (an unusable key file here) does not matter.
TEST_F(ApiIpcTest, AttachesWithoutMakingAKeyPairOfItsOwn)
{
    std::ofstream(m_dir.file("unusable.pem"))
        << "-----BEGIN PRIVATE KEY-----\nbm90IGEga2V5\n-----END PRIVATE KEY-----\n";
    vxtest::ScopedSetting keyFile(vxplatform::SETTING_SESSION_KEY_FILE, m_dir.file("unusable.pem"));
    ASSERT_TRUE(StartStandin());
    MakeAgent(OM_COMMAND_LINE);
    ASSERT_TRUE(m_agent->AgentAttach(true, false));
    EXPECT_TRUE(WaitForTranscript("session key taken"));
    EXPECT_FALSE(m_capture.Contains("GenerateNewKeyPair"));
    m_agent->AgentDetach();
}

// An agent may report its state as soon as the link is negotiated, before the attach that asks
// for it has finished; the core must then find the link attached, or it tells the user that the
// service cannot be reached. A link that could not be made does not count as attached.
TEST_F(ApiIpcTest, StatesArrivingDuringTheAttachFindTheLinkAttached)
{
    struct Case
    {
        const char* name;
        bool agentRunning;
    };
    const Case cases[] = {{"agent running", true}, {"agent unreachable", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.agentRunning) {
            ASSERT_TRUE(StartStandin());
        } else {
            m_standin.Stop();
        }
        MakeAgent(OM_COMMAND_LINE);
        std::mutex lock;
        std::vector<bool> attachedAtAgentState;
        m_client->SetStateObserver([&](const vxtest::RecordingClientIfc::StateRecord& record) {
            // The thread's own UNDEFINED comes before any connection; only the agent's count.
            if (record.state == VPNSTATE_UNKNOWN) return;
            std::lock_guard<std::mutex> guard(lock);
            attachedAtAgentState.push_back(m_agent->isConnectedToAgent());
        });
        (void)m_agent->AgentAttach(true, false);
        const bool attachedAfter = m_agent->isConnectedToAgent();
        m_agent->AgentDetach();
        std::lock_guard<std::mutex> guard(lock);
        if (c.agentRunning) {
            // The stand-in sends its first state unasked, right behind the key exchange.
            EXPECT_TRUE(WaitForTranscript("send state Disconnected"));
            ASSERT_FALSE(attachedAtAgentState.empty());
            EXPECT_EQ(std::count(attachedAtAgentState.begin(), attachedAtAgentState.end(), false), 0);
            EXPECT_TRUE(attachedAfter);
        } else {
            EXPECT_TRUE(attachedAtAgentState.empty());
            EXPECT_FALSE(attachedAfter);
        }
    }
}

TEST_F(ApiIpcTest, AcceptsEachGrantTheDepotMakes)
{
    enum Scenario
    {
        ALONE,
        BESIDE_PRINCIPAL,
        AFTER_PRINCIPAL,
    };
    struct Row
    {
        const char* name;
        Scenario scenario;
        std::uint32_t modes;
        bool full;
        bool management;
        const char* log;
        const char* transcript;  // null: no key exchange expected
    };
    const Row rows[] = {
        {"full", ALONE, OM_COMMAND_LINE, true, false, "Principal Application Agent IPC connection created",
         "negotiated principal name=\"cli\" bitmap=151D"},
        {"management", ALONE, OM_MANAGEMENT_TUNNEL, false, true,
         "Diminished Application Agent IPC connection (management) created.",
         "negotiated management name=\"mgmt\" bitmap=1D19"},
        {"user interface beside another principal", BESIDE_PRINCIPAL, OM_GUI, true, false,
         "Diminished Application Agent IPC connection (UI only) created.", nullptr},
        {"user interface after having been principal", AFTER_PRINCIPAL, OM_COMMAND_LINE, true, false,
         "Only recovered a Diminished Application Agent IPC connection. Retrying.", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_capture.logger().Clear();
        ASSERT_TRUE(StartStandin());
        RawClient other;
        if (row.scenario == BESIDE_PRINCIPAL) {
            ASSERT_EQ(other.Negotiate(m_port, ApiIpc::BITMAP_FULL, "gui"), 5405u);
        }
        MakeAgent(row.modes);
        ASSERT_TRUE(m_agent->AgentAttach(row.full, row.management));
        if (row.scenario == AFTER_PRINCIPAL) {
            ASSERT_TRUE(m_agent->isFullAgentConnection());
            // The agent the link comes back to already has another principal: a second stand-in,
            // where the other client negotiates before the first one goes away and the link's
            // attempts are sent to the second one's port.
            vxstandin::StandinProcess next;
            const unsigned short nextPort = vxtest::FreeLoopbackPort();
            ASSERT_TRUE(next.StartWithReadyLine({VX_AGENT_STANDIN, "--port", std::to_string(nextPort),
                                                 "--transcript", m_dir.file("next.transcript")}));
            ASSERT_EQ(other.Negotiate(nextPort, ApiIpc::BITMAP_FULL, "gui"), 5405u);
            vxplatform::SetSetting(vxplatform::SETTING_IPC_PORT, std::to_string(nextPort));
            m_standin.Stop();
            ASSERT_TRUE(WaitForLog(row.log));
            const std::size_t retries = LogCount("Re-attaching to Agent IPC in");
            // Still principal in its own eyes: it closes and tries again until granted 5405.
            EXPECT_TRUE(m_agent->isFullAgentConnection());
            EXPECT_TRUE(WaitForLog("Re-attaching to Agent IPC in", retries + 1));
            m_agent.reset();
            vxplatform::SetSetting(vxplatform::SETTING_IPC_PORT, std::to_string(m_port));
        } else {
            EXPECT_TRUE(m_capture.Contains(row.log));
            EXPECT_EQ(m_agent->isFullAgentConnection(), row.scenario == ALONE && row.full);
            EXPECT_EQ(m_agent->isMgmtAgentConnection(), row.management);
            EXPECT_TRUE(m_agent->isConnectedToAgent());
        }
        if (row.transcript != nullptr) {
            EXPECT_TRUE(WaitForTranscript(row.transcript));
            EXPECT_TRUE(WaitForTranscript("session key taken"));
        }
        if (row.scenario == BESIDE_PRINCIPAL) {
            // Another "gui" is registered: the duplicate hint; no session key without type 12.
            EXPECT_EQ(m_client->Hints(), (std::vector<std::pair<WMHint, WMHintReason>>{{WMHINT_HIDE, WMHINT_REASON_NONE}}));
            EXPECT_FALSE(Link().KeysExchangedForTest());
        }
        m_agent.reset();
        m_standin.Stop();
    }
}

TEST_F(ApiIpcTest, FipsDisagreementShowsANoticeThenTheExitNoticeTenSecondsLater)
{
    ASSERT_TRUE(StartStandin());
    MakeAgent(OM_COMMAND_LINE | OM_FIPS);
    // Whether the attach completes before the (shortened) delay ends the link does not matter.
    (void)m_agent->AgentAttach(true, false);
    EXPECT_TRUE(m_capture.Contains("Agent and API have conflicting FIPS mode settings: API is 'ENABLED', Agent is "
                                   "'DISABLED'"));
    ASSERT_TRUE(m_client->WaitFor([&] { return !m_client->exits.empty(); }, WAIT_MS));
    const std::string text = "The GUI and Agent processes are not both operating in FIPS Mode.  A restart of your "
                             "device may resolve this issue.";
    const auto notices = m_client->Notices();
    auto notice = std::find_if(notices.begin(), notices.end(), [&](const auto& n) { return n.text == text; });
    ASSERT_NE(notice, notices.end());
    EXPECT_EQ(notice->type, MSGTYPE_ERROR);
    const auto exits = m_client->Exits();
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0].text, text);
    EXPECT_EQ(exits[0].code, 0);
    EXPECT_GE(exits[0].at - notice->at, std::chrono::milliseconds(10000 / DIVISOR));
    // The link ends after the exit notice.
    EXPECT_TRUE(WaitForTranscript("principal gone"));
}

TEST_F(ApiIpcTest, ReattachesAlongTheBackOffTableAfterTheAgentIsGone)
{
    ASSERT_TRUE(StartStandin());
    MakeAgent(OM_COMMAND_LINE);
    ASSERT_TRUE(m_agent->AgentAttach(true, false));
    m_standin.Stop();
    ASSERT_TRUE(WaitForLog("Re-attaching to Agent IPC in", 9));
    std::vector<int> seconds;
    for (const vxtest::LoggedText& text : m_capture.logger().Texts()) {
        const std::size_t at = text.text.find("Re-attaching to Agent IPC in '");
        if (at != std::string::npos) seconds.push_back(std::atoi(text.text.c_str() + at + 30));
    }
    seconds.resize(9);
    EXPECT_EQ(seconds, (std::vector<int>{2, 2, 2, 5, 10, 20, 40, 60, 60}));
    // Each failed attempt's notice follows the log line of the timer it started.
    const auto countOf = [&](const char* text) {
        std::size_t count = 0;
        for (const auto& notice : m_client->notices) count += notice.text == text ? 1 : 0;
        return count;
    };
    EXPECT_TRUE(m_client->WaitFor(
        [&] {
            return countOf("Lost connection to VPN service. Reattaching...") >= 8 &&
                   countOf("Lost connection to VPN service. Reattach failed.") >= 8;
        },
        WAIT_MS));
    EXPECT_EQ(m_client->CountNotices("No connection to VPN service. Reattaching..."), 0u);
    EXPECT_FALSE(Link().IsIpcConnected());

    // The agent is back: the next attempt attaches and names the outage.
    ASSERT_TRUE(StartStandin());
    ASSERT_TRUE(WaitForLog("Re-attached to Agent IPC in '"));
    EXPECT_TRUE(Link().IsIpcConnected());
}

TEST_F(ApiIpcTest, ChecksTheServiceBeforeAttaching)
{
    struct Row
    {
        const char* name;
        const char* body;  // what the status program does after recording its arguments
        bool standin;
        bool attaches;
        const char* limitMs;  // the status program's time limit
    };
    const Row rows[] = {
        {"approved", "exit 0", true, true, "20000"},
        {"not running yet", "exit 1", true, true, "20000"},
        {"needs approval", "exit 4", false, false, "20000"},
        {"hangs", "exec sleep 30", true, true, "300"},
    };
    vxtest::ScopedSetting uid(vxplatform::SETTING_REAL_UID, "1000");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        vxtest::ScopedSetting limit(vxplatform::SETTING_AGENT_STATUS_LIMIT_MS, row.limitMs);
        m_capture.logger().Clear();
        vxstandin::ScratchDir folder;
        const std::string app = folder.file(APP_NAME);
        std::ofstream(app) << "#!/bin/sh\necho \"$*\" >> '" << folder.file("args") << "'\n"
                           << "[ \"$1\" = status ] || exit 0\necho $$ > '" << folder.file("pid") << "'\n"
                           << row.body << "\n";
        ASSERT_EQ(::chmod(app.c_str(), 0755), 0);
        vxtest::ScopedSetting appSetting(vxplatform::SETTING_AGENT_SERVICE_APP, app);
        if (row.standin) {
            ASSERT_TRUE(StartStandin());
        }
        MakeAgent(OM_COMMAND_LINE);
        const auto started = Clock::now();
        EXPECT_EQ(m_agent->AgentAttach(true, false), row.attaches);

        const std::string body = row.body;
        if (body == "exit 0") {
            EXPECT_TRUE(m_capture.Contains("Service status '0'"));
            ASSERT_FALSE(m_client->ServiceStatuses().empty());
            EXPECT_EQ(m_client->ServiceStatuses()[0], (VpnApprovalStatus{{VPN_APPROVAL_NEEDED, false}}));
            EXPECT_EQ(vxtest::ReadFile(folder.file("args")), "status\n");
        } else if (body == "exit 1") {
            // The first attempt starts the service application once more, detached, without argument.
            const auto deadline = Clock::now() + std::chrono::milliseconds(WAIT_MS);
            while (vxtest::ReadFile(folder.file("args")) != "status\n\n" && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(vxtest::ReadFile(folder.file("args")), "status\n\n");
        } else if (body == "exit 4") {
            // Checked again every 2 seconds, without back-off, each time with the notice and status.
            const char* approval = "VPN service needs user approval.";
            ASSERT_TRUE(m_client->WaitFor(
                [&] {
                    std::size_t count = 0;
                    for (const auto& notice : m_client->notices) count += notice.text == approval ? 1 : 0;
                    return count >= 4;
                },
                WAIT_MS));
            std::vector<Clock::time_point> times;
            for (const auto& notice : m_client->Notices())
                if (notice.text == approval) times.push_back(notice.at);
            for (std::size_t i = 1; i < times.size(); ++i)
                EXPECT_GE(times[i] - times[i - 1], std::chrono::milliseconds(2000 / DIVISOR));
            for (const auto& status : m_client->ServiceStatuses())
                EXPECT_EQ(status, (VpnApprovalStatus{{VPN_APPROVAL_NEEDED, true}}));
            EXPECT_GE(LogCount("Re-attaching to Agent IPC in '2' seconds"), 3u);
            EXPECT_EQ(LogCount("Re-attaching to Agent IPC in '5' seconds"), 0u);
            EXPECT_FALSE(m_capture.Contains("Attaching to Agent IPC"));
        } else {
            // Ended at its time limit: its status counts as unreadable and the attach goes on.
            EXPECT_TRUE(m_capture.Contains("Failure in waiting for the VPN app, pid"));
            EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
            EXPECT_TRUE(m_client->ServiceStatuses().empty());
            const int pid = std::atoi(vxtest::ReadFile(folder.file("pid")).c_str());
            ASSERT_GT(pid, 0);
            EXPECT_NE(::kill(pid, 0), 0);
        }
        m_agent.reset();
        m_standin.Stop();
    }
}

TEST_F(ApiIpcTest, DetachDuringTheKeyExchangeWaitReturnsPromptly)
{
    std::promise<void> granted;
    std::vector<PeerFrame> seen;
    AgentPeer peer;
    ASSERT_TRUE(peer.Start([&](PeerLink& link, AgentPeer& self) {
        PeerFrame negotiation;
        self.Expect(link.ReadFrame(negotiation, WAIT_MS) && negotiation.id == 0, "negotiation");
        link.Send(Grant(ApiIpc::BITMAP_FULL));
        granted.set_value();
        // No key exchange ever comes.
        ReadUntilClosing(link, seen);
    }));
    vxtest::ScopedSetting port(vxplatform::SETTING_IPC_PORT, std::to_string(peer.port()));
    ApiIpc::SetDelayDivisorForTest(1);  // the real 120-second wait
    MakeAgent(OM_COMMAND_LINE);
    auto attach = std::async(std::launch::async, [&] { return m_agent->AgentAttach(true, false); });
    ASSERT_EQ(granted.get_future().wait_for(std::chrono::milliseconds(WAIT_MS)), std::future_status::ready);
    ASSERT_TRUE(WaitForLog("Principal Application Agent IPC connection created"));
    const auto started = Clock::now();
    m_agent->AgentDetach();
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(2));
    ASSERT_EQ(attach.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_FALSE(attach.get());
    ASSERT_TRUE(peer.Join(WAIT_MS));
    EXPECT_EQ(peer.Errors(), "");
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().id, CLOSING_ID);
    // Nothing but the state request and the closing message went out: no session key.
    for (const PeerFrame& frame : seen) EXPECT_NE(frame.id, 29);
}

TEST_F(ApiIpcTest, RefusesFramesNoDepotSends)
{
    long rc = 0;
    CKeyExchangeTLV wrongScope(rc, IIpcResponseCB::AsIncomingMessage());
    const unsigned char key[] = {1, 2, 3, 4};
    ASSERT_EQ(wrongScope.SetPublicKey(key, sizeof(key)), 0);
    ASSERT_EQ(wrongScope.SetVpnTunnelScope(VPN_TUNNEL_SCOPE_MANAGEMENT), 0);
    const ByteVec wrongScopeFrame = FrameBytes(wrongScope);

    struct Row
    {
        const char* name;
        ByteVec grant;
        ByteVec then;  // sent after the grant; empty for nothing
        bool attaches;
        std::vector<const char*> logs;
    };
    const Row rows[] = {
        {"unknown bitmap", Grant(0x1234), {}, false,
         {"unexpected message type bitmap 0x1234", "Failed to attach to Agent IPC"}},
        {"key exchange for the wrong scope", Grant(ApiIpc::BITMAP_FULL), wrongScopeFrame, false,
         {"Unexpected tunnel scope received", "Failed to exchange keys for obfuscating IPC"}},
        {"no first state", Grant(ApiIpc::BITMAP_UI_ONLY), {}, true,
         {"Initial VPN state not received from Agent as expected.", "Attached to Agent IPC"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_capture.logger().Clear();
        std::vector<PeerFrame> seen;
        auto peer = std::make_unique<AgentPeer>();
        ASSERT_TRUE(peer->Start([&](PeerLink& link, AgentPeer& self) {
            PeerFrame negotiation;
            self.Expect(link.ReadFrame(negotiation, WAIT_MS) && negotiation.id == 0, "negotiation");
            link.Send(row.grant);
            if (!row.then.empty()) link.Send(row.then);
            ReadUntilClosing(link, seen);
        }));
        vxtest::ScopedSetting port(vxplatform::SETTING_IPC_PORT, std::to_string(peer->port()));
        MakeAgent(OM_COMMAND_LINE);
        EXPECT_EQ(m_agent->AgentAttach(true, false), row.attaches);
        for (const char* log : row.logs) EXPECT_TRUE(m_capture.Contains(log)) << log;
        if (row.attaches) {
            // The application's state stays UNDEFINED until the agent reports one.
            EXPECT_EQ(m_client->States().size(), 1u);
            EXPECT_EQ(m_agent->getCurrentState(), STATE_UNDEFINED);
            m_agent->AgentDetach();
        }
        ASSERT_TRUE(peer->Join(WAIT_MS));
        EXPECT_EQ(peer->Errors(), "");
        for (const PeerFrame& frame : seen) EXPECT_NE(frame.id, 29) << "no key answer";
        // Closing the listener first ends any attempt still queued on it.
        peer.reset();
        m_agent.reset();
    }
}

TEST_F(ApiIpcTest, SendsNothingToAPeerOfAnotherOwner)
{
    std::atomic<bool> received{false};
    AgentPeer peer;
    ASSERT_TRUE(peer.Start([&](PeerLink& link, AgentPeer&) {
        PeerFrame frame;
        received = link.ReadFrame(frame, 3000);
    }));
    vxtest::ScopedSetting port(vxplatform::SETTING_IPC_PORT, std::to_string(peer.port()));
    vxtest::ScopedSetting owner(vxplatform::SETTING_IPC_AGENT_UID, std::to_string(::getuid() + 1));
    MakeAgent(OM_COMMAND_LINE);
    EXPECT_FALSE(m_agent->AgentAttach(true, false));
    EXPECT_TRUE(m_capture.Contains("CIpcTransport::connectIpc"));
    EXPECT_GE(m_client->CountNotices("No connection to VPN service. Reattach failed."), 1u);
    ASSERT_TRUE(peer.Join(WAIT_MS));
    EXPECT_FALSE(received.load()) << "the peer read a frame: the negotiation went out before the owner check";
    m_agent.reset();
}

TEST_F(ApiIpcTest, ManagementClientGivesUpWhenTheAgentIsUnreachable)
{
    MakeAgent(OM_MANAGEMENT_TUNNEL);
    EXPECT_FALSE(m_agent->AgentAttach(false, true));
    EXPECT_TRUE(m_client->WaitFor([&] { return !m_client->notices.empty(); }, WAIT_MS));
    EXPECT_EQ(m_client->CountNotices("Unable to contact the VPN service."), 1u);
    EXPECT_EQ(m_client->States().back().state, VPNSTATE_DISCONNECTED);
    EXPECT_FALSE(m_capture.Contains("Re-attaching to Agent IPC"));
    // The IPC thread ends on its own.
    m_agent->AgentDetach();
    EXPECT_FALSE(m_agent->IsIpcThreadRunning());
}

TEST_F(ApiIpcTest, HintsFollowTheGuiModeTakenAtAttach)
{
    MakeAgent(OM_GUI);
    EXPECT_FALSE(m_agent->AgentAttach(true, false));
    EXPECT_GE(m_client->CountNotices("No connection to VPN service. Reattach failed."), 1u);
    m_agent->AgentDetach();  // no more attempts, and no notices of theirs, from here on
    const std::size_t before = m_client->Hints().size();
    m_agent->sendOtherAppRegNotice("GUI", true);  // the name must match exactly
    EXPECT_EQ(m_client->Hints().size(), before);
    m_agent->sendOtherAppRegNotice("gui", true);
    m_agent->sendOtherAppRegNotice("gui", false);
    m_agent->setCurrentState(STATE_DISCONNECTED);
    m_client->SetConnectRequestActive(true);
    m_agent->sendNotice("queued without a hint", MSGTYPE_INFO, false);
    m_client->SetConnectRequestActive(false);
    m_agent->sendNotice("queued with a hint", MSGTYPE_INFO, false);
    const auto hints = m_client->Hints();
    ASSERT_EQ(hints.size(), before + 3);
    EXPECT_EQ(hints[before], std::make_pair(WMHINT_HIDE, WMHINT_REASON_NONE));
    EXPECT_EQ(hints[before + 1], std::make_pair(WMHINT_SHOW, WMHINT_REASON_NONE));
    EXPECT_EQ(hints[before + 2], std::make_pair(WMHINT_SHOW, WMHINT_REASON_DISCONNECT));
}

TEST_F(ApiIpcTest, AttachWithoutItsEventLoopEndsAtOnce)
{
    m_context.reset();  // no execution context 0: the link cannot be made
    MakeAgent(OM_COMMAND_LINE);
    const auto started = Clock::now();
    EXPECT_FALSE(m_agent->AgentAttach(true, false));
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(2));
    EXPECT_TRUE(m_capture.Contains("ApiIpc::ApiIpc"));
}

TEST_F(ApiIpcTest, KeepsEachThreadsOrderThroughTheQueue)
{
    constexpr int THREADS = 4;
    constexpr int PER_THREAD = 10;
    std::vector<unsigned int> written;
    std::promise<void> allRead;
    AgentPeer peer;
    ASSERT_TRUE(peer.Start([&](PeerLink& link, AgentPeer& self) {
        PeerFrame frame;
        self.Expect(link.ReadFrame(frame, WAIT_MS) && frame.id == 0, "negotiation");
        link.Send(Grant(ApiIpc::BITMAP_UI_ONLY));
        while (written.size() < THREADS * PER_THREAD && link.ReadFrame(frame, WAIT_MS)) {
            if (frame.id == 15)  // the state request
                link.Send(EncodeFrame(15, 4, true, frame.routing, frame.requestId, {{1, ValueBytes(4u)}}));
            const ByteVec* count = frame.Find(1);
            if (frame.id == 17 && count != nullptr && count->size() == 4) {
                unsigned int value = 0;
                std::memcpy(&value, count->data(), 4);
                written.push_back(value);
            }
        }
        allRead.set_value();
        std::vector<PeerFrame> rest;
        ReadUntilClosing(link, rest);
    }));
    vxtest::ScopedSetting port(vxplatform::SETTING_IPC_PORT, std::to_string(peer.port()));
    MakeAgent(OM_COMMAND_LINE);
    ASSERT_TRUE(m_agent->AgentAttach(false, false));
    std::vector<std::thread> producers;
    for (int t = 0; t < THREADS; ++t) {
        producers.emplace_back([&, t] {
            for (int i = 0; i < PER_THREAD; ++i) {
                long rc = 0;
                CPreferenceUpdateTlv update(rc, IIpcResponseCB::AsIncomingMessage());
                EXPECT_EQ(rc, 0);
                EXPECT_EQ(update.setPreferenceCount(static_cast<unsigned int>(t * 100 + i)), 0);
                CIpcMessage* raw = nullptr;
                ASSERT_EQ(update.getIpcMessage(raw), 0);
                CIpcMessagePtr frame(raw);
                EXPECT_EQ(m_agent->SendIpcMessageToAgent(*frame), 0);
            }
        });
    }
    for (std::thread& producer : producers) producer.join();
    // A detach does not flush the queue: what is still queued then is dropped.
    EXPECT_EQ(allRead.get_future().wait_for(std::chrono::milliseconds(WAIT_MS)), std::future_status::ready);
    m_agent->AgentDetach();
    ASSERT_TRUE(peer.Join(WAIT_MS));
    EXPECT_EQ(peer.Errors(), "");
    ASSERT_EQ(written.size(), static_cast<std::size_t>(THREADS * PER_THREAD));
    int next[THREADS] = {};
    for (unsigned int value : written) {
        const int t = static_cast<int>(value / 100);
        ASSERT_LT(t, THREADS);
        EXPECT_EQ(static_cast<int>(value % 100), next[t]++) << "thread " << t;
    }
}

TEST_F(ApiIpcTest, RunsPostedWorkInOrderOnItsThreadWhileItsLoopRuns)
{
    constexpr int JOBS = 20;
    std::mutex lock;
    std::vector<int> ran;  // the order the work ran in
    std::set<std::thread::id> threads;
    std::promise<void> posted, last, running, release;
    std::shared_future<void> allPosted = posted.get_future().share();
    std::shared_future<void> released = release.get_future().share();
    bool queuedRan = false;
    ASSERT_TRUE(StartStandin());
    MakeAgent(OM_COMMAND_LINE);
    // The work below uses this test's locals: the IPC thread ends before they do, on every way out.
    struct Detach
    {
        AgentIfc& agent;
        ~Detach() { agent.AgentDetach(); }
    } detach{*m_agent};
    // No IPC thread yet: nothing would ever run the work.
    EXPECT_FALSE(m_agent->postToIpcThread([] {}));
    ASSERT_TRUE(m_agent->AgentAttach(true, false));

    const auto record = [&](int step) {
        std::lock_guard<std::mutex> guard(lock);
        ran.push_back(step);
        threads.insert(std::this_thread::get_id());
    };
    // The first job waits until this thread has posted the others: the link's lock is not held
    // while work runs, or posting would wait for it.
    ASSERT_TRUE(m_agent->postToIpcThread([&] {
        record(0);
        EXPECT_EQ(allPosted.wait_for(std::chrono::milliseconds(WAIT_MS)), std::future_status::ready);
    }));
    for (int step = 1; step < JOBS; ++step) ASSERT_TRUE(m_agent->postToIpcThread([&, step] { record(step); }));
    posted.set_value();
    ASSERT_TRUE(m_agent->postToIpcThread([&] { last.set_value(); }));
    ASSERT_EQ(last.get_future().wait_for(std::chrono::milliseconds(WAIT_MS)), std::future_status::ready);
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<int> expected(JOBS);
        for (int step = 0; step < JOBS; ++step) expected[step] = step;
        EXPECT_EQ(ran, expected);
        EXPECT_EQ(threads.size(), 1u);
        EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    }

    // Work still queued when the loop ends is destroyed without running, with what it holds; once
    // the loop has ended, none is taken.
    ASSERT_TRUE(m_agent->postToIpcThread([&] {
        running.set_value();
        EXPECT_EQ(released.wait_for(std::chrono::milliseconds(WAIT_MS)), std::future_status::ready);
    }));
    ASSERT_EQ(running.get_future().wait_for(std::chrono::milliseconds(WAIT_MS)), std::future_status::ready);
    auto held = std::make_shared<int>(0);
    ASSERT_TRUE(m_agent->postToIpcThread([&queuedRan, held] { queuedRan = true; }));
    const std::weak_ptr<int> heldByWork = held;
    held.reset();
    Link().setTerminating(true);
    release.set_value();
    m_agent->AgentDetach();
    EXPECT_FALSE(queuedRan);
    EXPECT_TRUE(heldByWork.expired());
    EXPECT_TRUE(m_capture.Contains("Dropping 1 job(s) posted for the IPC thread"));
    EXPECT_FALSE(m_agent->postToIpcThread([] {}));
}

TEST_F(ApiIpcTest, RunsOnePartOfPostedWorkOnceWhetherItsLoopTakesItOrEndsFirst)
{
    ASSERT_TRUE(StartStandin());
    // How the loop ends while its thread is held in work posted to it.
    struct Row
    {
        const char* name;
        bool endsOnItsThread;
    };
    const Row rows[] = {
        {"the application detaches", false},
        {"the link ends itself on its thread, as the agent's notice to exit ends it", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The first half runs; the rest is posted behind a job that holds the thread.
        constexpr int JOBS = 6;
        std::mutex lock;
        std::vector<int> ran;      // the jobs whose work ran, in order
        std::vector<int> dropped;  // the jobs whose dropped part ran, in order
        std::set<std::thread::id> threads;
        bool droppedOnLinkThread = true;
        // Posting from another thread while a dropped part runs: it is refused at once, so the
        // link's lock is not held while that part runs.
        std::future<bool> postedMeanwhile;
        bool postAnswered = false;
        std::promise<void> running, release;
        std::shared_future<void> released = release.get_future().share();
        MakeAgent(OM_COMMAND_LINE);
        // The work uses this loop's locals: the IPC thread ends before they do, on every way out.
        struct Detach
        {
            AgentIfc& agent;
            ~Detach() { agent.AgentDetach(); }
        } detach{*m_agent};
        ASSERT_TRUE(m_agent->AgentAttach(true, false));

        const auto post = [&](int job) {
            return m_agent->postToIpcThread(
                [&, job] {
                    std::lock_guard<std::mutex> guard(lock);
                    ran.push_back(job);
                    threads.insert(std::this_thread::get_id());
                },
                [&, job] {
                    if (job == JOBS / 2) {
                        postedMeanwhile = std::async(std::launch::async, [this] {
                            return m_agent->postToIpcThread([] {}, [] {});
                        });
                        postAnswered = postedMeanwhile.wait_for(std::chrono::milliseconds(WAIT_MS)) ==
                                       std::future_status::ready;
                    }
                    std::lock_guard<std::mutex> guard(lock);
                    dropped.push_back(job);
                    threads.insert(std::this_thread::get_id());
                    droppedOnLinkThread = droppedOnLinkThread && Link().isIpcThread();
                });
        };
        for (int job = 0; job < JOBS / 2; ++job) ASSERT_TRUE(post(job));
        ASSERT_TRUE(m_agent->postToIpcThread([&, ends = row.endsOnItsThread] {
            running.set_value();
            EXPECT_EQ(released.wait_for(std::chrono::milliseconds(WAIT_MS)), std::future_status::ready);
            if (ends) Link().setTerminating(true);
        }));
        ASSERT_EQ(running.get_future().wait_for(std::chrono::milliseconds(WAIT_MS)), std::future_status::ready);
        const std::size_t dropsBefore = LogCount("Dropping 3 job(s) posted for the IPC thread");
        for (int job = JOBS / 2; job < JOBS; ++job) {
            // The last one after the application began to detach: its loop still runs, busy.
            if (job == JOBS - 1 && !row.endsOnItsThread) Link().setTerminating(true);
            ASSERT_TRUE(post(job));
        }
        release.set_value();
        if (row.endsOnItsThread)
            ASSERT_TRUE(WaitForLog("Dropping 3 job(s) posted for the IPC thread", dropsBefore + 1));
        m_agent->AgentDetach();

        EXPECT_EQ(LogCount("Dropping 3 job(s) posted for the IPC thread"), dropsBefore + 1);
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
        EXPECT_EQ(dropped, (std::vector<int>{3, 4, 5}));
        EXPECT_EQ(threads.size(), 1u);
        EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
        EXPECT_TRUE(droppedOnLinkThread);
        ASSERT_TRUE(postAnswered);
        EXPECT_FALSE(postedMeanwhile.get());
    }
}

TEST_F(ApiIpcTest, DropsWhatIsQueuedWhileTheLinkIsDown)
{
    MakeAgent(OM_COMMAND_LINE);  // never attached: the test's thread runs the loop
    EXPECT_FALSE(Link().sendCommand(IPC_MESSAGE_ID::CMD_DISCONNECT));
    EXPECT_TRUE(m_capture.Contains("Not connected to Agent."));
    EXPECT_EQ(Link().GetQueuedCountForTest(), 0u);

    long rc = 0;
    CSessionCommandTlv disconnect(rc, IPC_MESSAGE_ID::CMD_DISCONNECT);
    ASSERT_EQ(rc, 0);
    disconnect.SetRoutingWord(CIpcResponseInfo::ROUTING_AS_MESSAGE);
    CApiCommandTlv hostAnswer(rc, IPC_MESSAGE_ID::API_CMD_HOST_SELECTION, CIpcResponseInfo(0x1234, 7, 0));
    ASSERT_EQ(rc, 0);
    CStartParameters start(rc, IIpcResponseCB::AsIncomingMessage());
    ASSERT_EQ(rc, 0);
    struct Row
    {
        std::function<bool()> queue;
        const char* dropped;
    };
    const Row rows[] = {
        {[&] {
             CIpcMessage* raw = nullptr;
             EXPECT_EQ(disconnect.getIpcMessage(raw), 0);
             CIpcMessagePtr frame(raw);
             return m_agent->SendIpcMessageToAgent(*frame) == 0;
         },
         "ID 'CMD_DISCONNECT(11)', Type '6', Request 'YES', Response 'NO'."},
        {[&] {
             CIpcMessage* raw = nullptr;
             EXPECT_EQ(hostAnswer.getIpcMessage(raw), 0);
             CIpcMessagePtr frame(raw);
             return m_agent->SendIpcMessageToAgent(*frame) == 0;
         },
         "ID 'API_CMD_HOST_SELECTION(22)', Type '12', Request 'NO', Response 'YES'."},
        {[&] { return Link().sendStartParams(start); }, "ID 'STARTPARMS(1)', Type '1', Request 'YES', Response 'NO'."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.dropped);
        m_capture.logger().Clear();
        ASSERT_TRUE(row.queue());
        EXPECT_EQ(Link().GetQueuedCountForTest(), 1u);
        ASSERT_TRUE(vxtest::PumpUntil(*m_context, [&] { return Link().GetQueuedCountForTest() == 0; }, WAIT_MS));
        EXPECT_TRUE(m_capture.Contains(std::string("Agent IPC connection is down. Dropping Agent bound message. ") +
                                       row.dropped));
    }
}

TEST_F(ApiIpcTest, LeavesAMessageWithItsCallerWhenTheQueueCannotBeWoken)
{
    MakeAgent(OM_COMMAND_LINE);
    ApiIpc::FailSendSignalForTest(true);
    long rc = 0;
    CSessionCommandTlv command(rc, IPC_MESSAGE_ID::CMD_RESETSTATS);
    CIpcMessage* raw = nullptr;
    ASSERT_EQ(command.getIpcMessage(raw), 0);
    EXPECT_FALSE(Link().sendIpcMessage(raw));
    EXPECT_EQ(Link().GetQueuedCountForTest(), 0u);
    raw->destroyIpcMessage();  // the caller's alone: a queued copy would be freed twice
    CIpcMessage* again = nullptr;
    ASSERT_EQ(command.getIpcMessage(again), 0);
    CIpcMessagePtr kept(again);
    EXPECT_EQ(Link().SendIpcMessageToAgent(*kept), APIIPC_ERROR_UNKNOWN);
    EXPECT_EQ(Link().GetQueuedCountForTest(), 0u);
    EXPECT_TRUE(m_capture.Contains("ApiIpc::sendIpcMessage failed, unable to send message to Agent"));
}

TEST_F(ApiIpcTest, AnswersHostSelectionOnlyToARequest)
{
    MakeAgent(OM_COMMAND_LINE);
    m_agent->setHostSelection("");
    EXPECT_TRUE(m_capture.Contains("Selected host is empty."));
    m_agent->setHostSelection("gw.test");
    EXPECT_TRUE(m_capture.Contains("MESSAGE_ID_API_CMD_HOST_SELECTION request message is NULL"));
    EXPECT_EQ(Link().GetQueuedCountForTest(), 0u);
}

TEST_F(ApiIpcTest, StatisticsAreCopiedAndExportedFromTheLinksOwn)
{
    vxtest::ScopedSetting interfaces{VPNStatsWriter::SETTING_INTERFACES_COMMAND, "printf 'if0\\n'"};
    vxtest::ScopedSetting routes{VPNStatsWriter::SETTING_ROUTES_COMMAND, "printf 'rt0\\n'"};
    MakeAgent(OM_COMMAND_LINE);
    // Nothing received yet: the disconnect export logs nothing and succeeds.
    EXPECT_TRUE(Link().exportStats(""));
    EXPECT_FALSE(m_capture.Contains("statistics at Disconnect"));

    auto statistics = vxtest::StatisticsMessage({{5, 42}});
    Link().StatsForTest().setConnectionStatistics(statistics.get());
    VPNStats copy = Link().getStats();
    Link().StatsForTest().ClearVPNSessionStats();
    EXPECT_EQ(copy.getStatValue(VPNStats::BytesSent), "42");
    EXPECT_EQ(Link().getStats().getStatValue(VPNStats::BytesSent), "0");

    const std::string path = m_dir.file("stats.txt");
    EXPECT_TRUE(Link().exportStats(path));
    const std::string text = vxtest::ReadFile(path);
    EXPECT_NE(text.find("    Bytes Sent:  0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Interfaces\nif0\nrt0\n"), std::string::npos) << text;
    EXPECT_TRUE(Link().exportStats(""));
    EXPECT_TRUE(m_capture.Contains("statistics at Disconnect"));

    EXPECT_FALSE(Link().exportStats(m_dir.file("missing/stats.txt")));
    EXPECT_TRUE(m_capture.Contains("VPNStatsWriter::exportStats"));
}

namespace {

// Frames as the agent sends them, made with the system's own encoders.
CIpcMessagePtr Framed(const CIPCTLV& message)
{
    CIpcMessage* raw = nullptr;
    EXPECT_EQ(message.getIpcMessage(raw), 0);
    return CIpcMessagePtr(raw);
}

struct StateFields
{
    STATE state;
    VPNCON_SUBSTATE substate = VPNCON_SUBSTATE_NORMAL;
    std::uint32_t netEnv = NETENV_NETWORK_ACCESSIBLE;
};

CIpcMessagePtr StateFrame(const StateFields& fields)
{
    long rc = 0;
    CStateTlv message(rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(message.setSessionState(fields.state), 0);
    EXPECT_EQ(message.setSessionSubState(fields.substate), 0);
    EXPECT_EQ(message.setNetEnvState(fields.netEnv), 0);
    EXPECT_EQ(message.setNetCtrlState(NETCTRL_AVAILABLE), 0);
    EXPECT_EQ(message.setNetType(NETWORK_UNDEFINED), 0);
    return Framed(message);
}

CIpcMessagePtr AckFrame(std::optional<int> value)
{
    long rc = 0;
    CAcknowledge message(rc, IPC_MESSAGE_ID::ACK_AGENT_PRETUNNEL_RESULT, IIpcResponseCB::AsIncomingMessage());
    EXPECT_EQ(rc, 0);
    if (value) EXPECT_EQ(message.setAckValue(*value), 0);
    return Framed(message);
}

CIpcMessagePtr FaultFrame(std::uint32_t type, bool status)
{
    long rc = 0;
    CServiceFaultTlv message(rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(message.SetType(static_cast<CServiceFaultTlv::TLV_FAULT_TYPE>(type)), 0);
    EXPECT_EQ(message.SetStatus(status), 0);
    return Framed(message);
}

CIpcMessagePtr SessionInfoFrame(const std::string& host, QUARANTINE_STATE quarantine = static_cast<QUARANTINE_STATE>(0),
                                std::optional<CSessionInfoTlv::SESSION_INFO_SCOPE> scope = std::nullopt)
{
    long rc = 0;
    CSessionInfoTlv message(rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(message.setSGHostName(host), 0);
    EXPECT_EQ(message.setSGAddr("192.0.2.10"), 0);
    EXPECT_EQ(message.SetQuarantineState(quarantine), 0);
    EXPECT_EQ(message.SetInvokedByCode("vg"), 0);
    if (scope) EXPECT_EQ(message.SetSessionInfoScope(*scope), 0);
    return Framed(message);
}

CIpcMessagePtr StatisticsFrame(unsigned long long bytesSent)
{
    auto statistics = vxtest::StatisticsMessage({{5, bytesSent}});
    return statistics ? Framed(*statistics) : nullptr;
}

// A frame of the given id with an empty payload, as a peer may send one.
CIpcMessagePtr BareFrame(std::uint8_t id)
{
    CIpcMessage* raw = nullptr;
    EXPECT_EQ(CIpcMessage::buildIpcMessage(raw, 0, id, 0, CIpcResponseInfo(), false), 0);
    return CIpcMessagePtr(raw);
}

// One message through the dispatcher after the setup messages; the setup's records are dropped
// first, so the expectations are the effects of the message alone.
struct DispatchCase
{
    const char* name;
    std::uint32_t modes;
    std::vector<StateFields> setup;
    bool reattach;  // the link re-attached after the setup
    std::function<CIpcMessagePtr()> frame;
    std::vector<std::pair<VPNState, bool>> states;  // published state, initial
    std::vector<int> exits;
    std::vector<unsigned int> ahs;
    std::vector<VpnApprovalStatus> faults;
    std::vector<std::string> notices;
    const char* logged;     // a text that must be logged, or null
    const char* notLogged;  // a text that must not be, or null
};

}  // namespace

TEST_F(ApiIpcTest, DispatchesEachAgentMessageToItsEffects)
{
    constexpr std::uint32_t CLI = OM_COMMAND_LINE;
    constexpr std::uint32_t SBL = OM_COMMAND_LINE | OM_START_BEFORE_LOGON;
    const StateFields connected{STATE_CONNECTED};
    const StateFields disconnected{STATE_DISCONNECTED};
    const char* const bad = "Bad state transition detected.";
    const DispatchCase cases[] = {
        {"repeated state", CLI, {disconnected}, false, [] { return StateFrame({STATE_DISCONNECTED}); }, {}, {}, {}, {},
         {}, nullptr, bad},
        {"new substate while Connected", CLI, {connected}, false,
         [] { return StateFrame({STATE_CONNECTED, VPNCON_SUBSTATE_SESSION_EXPIRING}); },
         {{VPNSTATE_CONNECTED, false}}, {}, {}, {}, {}, nullptr, nullptr},
        {"new substate while Paused", CLI, {{STATE_PAUSED}}, false,
         [] { return StateFrame({STATE_PAUSED, VPNCON_SUBSTATE_SESSION_EXPIRING}); }, {}, {}, {}, {}, {}, nullptr, bad},
        {"Connected to Connecting", CLI, {connected}, false, [] { return StateFrame({STATE_CONNECTING}); }, {}, {}, {},
         {}, {}, "Bad state transition detected. Current state: 'Connected', New state: 'Connecting'", nullptr},
        {"Connected to Authenticating", CLI, {connected}, false, [] { return StateFrame({STATE_AUTHENTICATING}); }, {},
         {}, {}, {}, {}, "Bad state transition detected. Current state: 'Connected', New state: 'Authenticating'",
         nullptr},
        {"Disconnected to Disconnecting", CLI, {disconnected}, false, [] { return StateFrame({STATE_DISCONNECTING}); },
         {}, {}, {}, {}, {}, "Bad state transition detected. Current state: 'Disconnected', New state: 'Disconnecting'",
         nullptr},
        {"substate 512 twice", CLI, {{STATE_CONNECTED, VPNCON_SUBSTATE_MTU_ADJUSTMENT_PENDING}}, false,
         [] { return StateFrame({STATE_RECONNECTING, VPNCON_SUBSTATE_MTU_ADJUSTMENT_PENDING}); }, {}, {}, {}, {}, {},
         nullptr, nullptr},
        {"first state after a re-attach", CLI, {connected}, true, [] { return StateFrame({STATE_CONNECTING}); },
         {{VPNSTATE_CONNECTING, true}}, {}, {}, {}, {}, nullptr, bad},
        {"first state after a re-attach repeats the state", CLI, {connected}, true,
         [] { return StateFrame({STATE_CONNECTED}); }, {{VPNSTATE_CONNECTED, true}}, {}, {}, {}, {}, nullptr,
         "Not connected to Agent."},
        {"Disconnected, proxy detected", CLI, {{STATE_DISCONNECTED, VPNCON_SUBSTATE_NORMAL, NETENV_NO_NETWORK}}, false,
         [] { return StateFrame({STATE_DISCONNECTED, VPNCON_SUBSTATE_NORMAL, NETENV_AUTH_PROXY_DETECTED}); }, {}, {},
         {5}, {}, {}, nullptr, nullptr},
        {"Disconnected, network accessible", CLI, {{STATE_DISCONNECTED, VPNCON_SUBSTATE_NORMAL, NETENV_NO_NETWORK}},
         false, [] { return StateFrame({STATE_DISCONNECTED, VPNCON_SUBSTATE_NORMAL, NETENV_NETWORK_ACCESSIBLE}); }, {},
         {}, {5}, {}, {}, nullptr, nullptr},
        {"Disconnected, network accessible (64)", CLI,
         {{STATE_DISCONNECTED, VPNCON_SUBSTATE_NORMAL, NETENV_LIMITED_ACCESS}}, false,
         [] { return StateFrame({STATE_DISCONNECTED, VPNCON_SUBSTATE_NORMAL, NETENV_NETWORK_ACCESSIBLE_2}); }, {}, {},
         {5}, {}, {}, nullptr, nullptr},
        {"Disconnected, captive portal", CLI, {disconnected}, false,
         [] { return StateFrame({STATE_DISCONNECTED, VPNCON_SUBSTATE_NORMAL, NETENV_WEB_AUTH_REQUIRED}); }, {}, {}, {},
         {}, {}, nullptr, nullptr},
        {"user disconnected before logon", SBL, {{STATE_DISCONNECTING}}, false,
         [] { return StateFrame({STATE_DISCONNECTED, VPNCON_SUBSTATE_NORMAL, NETENV_NO_NETWORK}); },
         {{VPNSTATE_DISCONNECTED, false}}, {100010}, {}, {}, {}, "User disconnected during SBL, exiting.",
         "statistics at Disconnect"},
        {"session information while Connected before logon", SBL, {connected}, false,
         [] { return SessionInfoFrame("gw.test"); }, {}, {100002}, {}, {}, {},
         "Connected during SBL and session info received without quarantine, exiting.", nullptr},
        {"quarantined session before logon", SBL, {connected}, false,
         [] { return SessionInfoFrame("gw.test", static_cast<QUARANTINE_STATE>(1)); }, {}, {}, {}, {}, {}, nullptr,
         "exiting."},
        {"acknowledgement 0", CLI, {connected}, false, [] { return AckFrame(0); }, {}, {}, {}, {}, {}, nullptr,
         "Error initiating VPN session"},
        {"acknowledgement 5", CLI, {connected}, false, [] { return AckFrame(5); }, {{VPNSTATE_DISCONNECTED, false}}, {},
         {}, {}, {"Error initiating VPN session."}, "received failed ACK value '5'", nullptr},
        {"acknowledgement without value", CLI, {connected}, false, [] { return AckFrame(std::nullopt); },
         {{VPNSTATE_DISCONNECTED, false}}, {}, {}, {}, {}, "CAcknowledge::getAckValue", nullptr},
        {"service fault 1", CLI, {}, false, [] { return FaultFrame(1, true); }, {}, {}, {}, {{{3, true}}}, {}, nullptr,
         nullptr},
        {"service fault 2", CLI, {}, false, [] { return FaultFrame(2, false); }, {}, {}, {}, {{{4, false}}}, {}, nullptr,
         nullptr},
        {"service fault 7", CLI, {}, false, [] { return FaultFrame(7, true); }, {}, {}, {}, {{{2, true}}}, {}, nullptr,
         nullptr},
        {"service fault without status", CLI, {}, false, [] { return BareFrame(46); }, {}, {}, {}, {}, {},
         "CServiceFaultTlv", nullptr},
        {"LAUNCH_CLIENT_APP", CLI, {}, false, [] { return BareFrame(2); }, {}, {}, {}, {}, {},
         "Received unrecognized message ID 'LAUNCH_CLIENT_APP(2)'", nullptr},
        {"id 47", CLI, {}, false, [] { return BareFrame(47); }, {}, {}, {}, {}, {},
         "Received unrecognized message ID 'UNKNOWN(47)'", nullptr},
        {"message for the client core it does not take", CLI, {}, false, [] { return BareFrame(24); }, {}, {}, {}, {},
         {}, "ApiIpc::forwardIPCMessage", "No handler"},
        {"event notification the client core does not take", CLI, {}, false, [] { return BareFrame(45); }, {}, {}, {},
         {}, {}, "Unable to process event notification IPC message", nullptr},
    };
    for (const DispatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        MakeAgent(c.modes);
        IIpcTransportCB& link = Link();
        for (const StateFields& fields : c.setup) link.OnIpcMessageReceived(0, StateFrame(fields).get(), nullptr);
        if (c.reattach) Link().ForgetInitialStateForTest();
        m_capture.logger().Clear();
        m_client->states.clear();
        m_client->ahsReasons.clear();
        m_client->exits.clear();
        m_client->notices.clear();

        CIpcMessagePtr frame = c.frame();
        ASSERT_NE(frame, nullptr);
        link.OnIpcMessageReceived(0, frame.get(), nullptr);

        std::vector<std::pair<VPNState, bool>> states;
        for (const auto& record : m_client->States()) states.emplace_back(record.state, record.initial);
        EXPECT_EQ(states, c.states);
        std::vector<int> exits;
        for (const auto& record : m_client->Exits()) exits.push_back(record.code);
        EXPECT_EQ(exits, c.exits);
        EXPECT_EQ(m_client->ahsReasons, c.ahs);
        EXPECT_EQ(m_client->ServiceStatuses(), c.faults);
        std::vector<std::string> notices;
        for (const auto& record : m_client->Notices()) notices.push_back(record.text);
        EXPECT_EQ(notices, c.notices);
        if (c.logged != nullptr) EXPECT_TRUE(m_capture.Contains(c.logged)) << c.logged;
        if (c.notLogged != nullptr) EXPECT_FALSE(m_capture.Contains(c.notLogged)) << c.notLogged;
        // No handler touches the transport.
        EXPECT_EQ(Link().getAndResetDeferredIpcCallbackAction(), ApiIpc::DEFERRED_NONE);
        m_client->serviceStatuses.clear();
    }
}

TEST_F(ApiIpcTest, RejectedTransitionStillAppliesTheNetworkItCarries)
{
    MakeAgent(OM_COMMAND_LINE);
    IIpcTransportCB& link = Link();
    link.OnIpcMessageReceived(0, StateFrame({STATE_CONNECTED}).get(), nullptr);
    m_client->networks.clear();
    link.OnIpcMessageReceived(0, StateFrame({STATE_CONNECTING, VPNCON_SUBSTATE_NORMAL, NETENV_NO_NETWORK}).get(),
                              nullptr);
    // The state stays; the new network is stored, and the client core is asked to republish.
    EXPECT_EQ(m_agent->getCurrentState(), STATE_CONNECTED);
    ASSERT_EQ(m_client->networks.size(), 1u);
    EXPECT_EQ(m_client->networks[0].netEnv, NETENV_NO_NETWORK);
    EXPECT_TRUE(m_client->networks[0].refresh);
}

TEST_F(ApiIpcTest, StatisticsReachTheApplicationOnlyWithTheSessionInformation)
{
    MakeAgent(OM_COMMAND_LINE);
    Link().SetIpcConnectedForTest(true);
    IIpcTransportCB& link = Link();
    link.OnIpcMessageReceived(0, StateFrame({STATE_CONNECTING}).get(), nullptr);
    // Connected without session information asks for it once.
    link.OnIpcMessageReceived(0, StateFrame({STATE_CONNECTED}).get(), nullptr);
    EXPECT_TRUE(Link().SessionInfoRequestedForTest());
    EXPECT_EQ(Link().GetQueuedCountForTest(), 1u);
    m_client->deliveredStats.clear();
    m_client->states.clear();

    // Counters before the answer are kept, not shown.
    link.OnIpcMessageReceived(0, StatisticsFrame(42).get(), nullptr);
    EXPECT_TRUE(m_client->deliveredStats.empty());

    // The answer delivers them, names the host and republishes the state.
    link.OnIpcMessageReceived(0, SessionInfoFrame("gw.test").get(), nullptr);
    EXPECT_FALSE(Link().SessionInfoRequestedForTest());
    ASSERT_EQ(m_client->deliveredStats.size(), 1u);
    EXPECT_EQ(m_client->deliveredStats[0].getStatValue(VPNStats::BytesSent), "42");
    ASSERT_EQ(m_client->hosts.size(), 1u);
    EXPECT_EQ(m_client->hosts[0].host, "gw.test");
    EXPECT_FALSE(m_client->hosts[0].mapped);
    EXPECT_EQ(Link().ActiveHostForTest(), "gw.test");
    // A changed host is republished through the host announcement, not the state.
    EXPECT_TRUE(m_client->states.empty());

    // An unrequested one only updates; the same host is not announced again.
    link.OnIpcMessageReceived(0, SessionInfoFrame("gw.test").get(), nullptr);
    EXPECT_EQ(m_client->deliveredStats.size(), 1u);
    EXPECT_EQ(m_client->hosts.size(), 1u);
    link.OnIpcMessageReceived(0, StatisticsFrame(43).get(), nullptr);
    ASSERT_EQ(m_client->deliveredStats.size(), 2u);
    EXPECT_EQ(m_client->deliveredStats[1].getStatValue(VPNStats::BytesSent), "43");

    // Connected again from Reconnecting: the information is held, nothing is asked.
    m_agent->setCurrentState(STATE_RECONNECTING);
    link.OnIpcMessageReceived(0, StateFrame({STATE_CONNECTED}).get(), nullptr);
    EXPECT_FALSE(Link().SessionInfoRequestedForTest());
    EXPECT_EQ(Link().GetQueuedCountForTest(), 1u);

    // Disconnected: exported to the log, cleared and delivered cleared; the host forgotten.
    link.OnIpcMessageReceived(0, StateFrame({STATE_DISCONNECTING}).get(), nullptr);
    m_client->deliveredStats.clear();
    link.OnIpcMessageReceived(0, StateFrame({STATE_DISCONNECTED}).get(), nullptr);
    EXPECT_TRUE(m_capture.Contains("statistics at Disconnect"));
    ASSERT_EQ(m_client->deliveredStats.size(), 2u);
    EXPECT_EQ(m_client->deliveredStats[0].getStatValue(VPNStats::BytesSent), "43");
    EXPECT_EQ(m_client->deliveredStats[1].getStatValue(VPNStats::BytesSent), "0");
    EXPECT_FALSE(m_client->deliveredStats[1].hasSessionInfo());
    EXPECT_EQ(Link().ActiveHostForTest(), "");
}

TEST_F(ApiIpcTest, ReadFailureLeavesAReattachAndTerminationSilencesEverything)
{
    MakeAgent(OM_COMMAND_LINE);
    IIpcTransportCB& link = Link();
    link.OnIpcMessageReceived(IPCTRANSPORT_ERROR_SOCKET_TRANSPORT_FAILURE, nullptr, nullptr);
    EXPECT_TRUE(m_capture.Contains("IPC Read Callback"));
    EXPECT_EQ(Link().getAndResetDeferredIpcCallbackAction(), ApiIpc::DEFERRED_REATTACH);
    link.OnIpcMessageReceived(0, nullptr, nullptr);
    EXPECT_TRUE(m_capture.Contains("NULL IPC message"));

    Link().setTerminating(true);
    m_capture.logger().Clear();
    m_client->states.clear();
    link.OnIpcMessageReceived(0, StateFrame({STATE_CONNECTED}).get(), nullptr);
    link.OnIpcMessageReceived(IPCTRANSPORT_ERROR_SOCKET_TRANSPORT_FAILURE, nullptr, nullptr);
    EXPECT_TRUE(m_client->States().empty());
    EXPECT_EQ(Link().getAndResetDeferredIpcCallbackAction(), ApiIpc::DEFERRED_NONE);
    EXPECT_TRUE(m_capture.logger().Texts().empty());
}

namespace {

// The attributes of a message as agent-standin's script writes them ("N:hex=..." or
// "N:basic=V"), read from the frame the system's encoder made.
std::string ScriptAttributes(const CIpcMessage& frame)
{
    const unsigned char* payload = frame.GetBytes() + frame.GetHeaderLength();
    const std::size_t size = frame.GetPayloadLength();
    std::ostringstream out;
    for (std::size_t at = 0; at + 4 <= size;) {
        const unsigned int type = payload[at] << 8 | payload[at + 1];
        const unsigned int word = payload[at + 2] << 8 | payload[at + 3];
        out << ' ' << (type & 0x7FFF);
        if ((type & 0x8000) != 0) {
            out << ":basic=" << word;
            at += 4;
            continue;
        }
        out << ":hex=";
        for (std::size_t i = 0; i < word && at + 4 + i < size; ++i) {
            static const char* const DIGITS = "0123456789abcdef";
            out << DIGITS[payload[at + 4 + i] >> 4] << DIGITS[payload[at + 4 + i] & 0xF];
        }
        at += 4 + word;
    }
    return out.str();
}

}  // namespace

TEST_F(ApiIpcTest, AConnectionFromTheAgentReachesTheApplicationWithItsStatistics)
{
    const std::string session = ScriptAttributes(*SessionInfoFrame("gw.test"));
    const std::string statistics = ScriptAttributes(*StatisticsFrame(4242));
    // Connecting as the first state, then Connected; the session information asked for
    // answered, then counters, Disconnecting and Disconnected.
    std::ofstream(m_dir.file("agent.script")) << ("on recv:15 reply 15 1:u32=0\n"
                                "on recv:15 send 15 4 1:u32=1\n"
                                "on recv:16 reply 16" + session + "\n"
                                "on recv:16 send 4 8" + statistics + "\n"
                                "on recv:16 send 15 4 1:u32=3\n"
                                "on recv:16 send 15 4 1:u32=4\n");
    ASSERT_TRUE(m_standin.StartWithReadyLine({VX_AGENT_STANDIN, "--port", std::to_string(m_port), "--script",
                                              m_dir.file("agent.script"), "--transcript", m_dir.file("transcript")}));
    MakeAgent(OM_COMMAND_LINE);
    ASSERT_TRUE(m_agent->AgentAttach(true, false));
    ASSERT_TRUE(m_client->WaitFor(
        [&] {
            return std::any_of(m_client->states.begin(), m_client->states.end(),
                               [](const auto& record) { return record.state == VPNSTATE_DISCONNECTING; }) &&
                   m_client->states.back().state == VPNSTATE_DISCONNECTED;
        },
        WAIT_MS));
    EXPECT_TRUE(WaitForTranscript("recv id=16"));
    m_agent->AgentDetach();

    // Whatever the agent reported on attach, the connection's states follow in order.
    std::vector<VPNState> states;
    for (const auto& record : m_client->States()) states.push_back(record.state);
    const auto connecting = std::find(states.begin(), states.end(), VPNSTATE_CONNECTING);
    EXPECT_EQ(std::vector<VPNState>(connecting, states.end()),
              (std::vector<VPNState>{VPNSTATE_CONNECTING, VPNSTATE_CONNECTED, VPNSTATE_DISCONNECTING,
                                     VPNSTATE_DISCONNECTED}));
    ASSERT_EQ(m_client->hosts.size(), 1u);
    EXPECT_EQ(m_client->hosts[0].host, "gw.test");
    bool counted = false;
    for (const VPNStats& delivered : m_client->deliveredStats)
        counted |= delivered.hasSessionInfo() && delivered.getStatValue(VPNStats::BytesSent) == "4242";
    EXPECT_TRUE(counted);
    EXPECT_TRUE(m_capture.Contains("statistics at Disconnect"));
    ASSERT_FALSE(m_client->deliveredStats.empty());
    EXPECT_EQ(m_client->deliveredStats.back().getStatValue(VPNStats::BytesSent), "0");
    EXPECT_FALSE(m_client->deliveredStats.back().hasSessionInfo());
}


namespace {

// A message of the agent from a stand-in script line ("ID TYPE ATTRS..."), as the stand-in sends it.
CIpcMessagePtr ScriptFrame(const std::string& line)
{
    std::vector<vxstandin::ScriptRule> rules;
    std::string error;
    EXPECT_TRUE(vxstandin::ParseScript("on keyexchange send " + line + "\n", rules, error)) << error;
    CIpcMessagePtr frame;
    if (rules.size() == 1) EXPECT_EQ(vxstandin::BuildMessage(rules[0], nullptr, nullptr, frame), 0);
    return frame;
}

// The attributes of a transcript line in order: type and the value as the transcript shows it.
std::vector<std::pair<int, std::string>> TranscriptAttributes(const std::string& line)
{
    std::vector<std::pair<int, std::string>> out;
    std::istringstream in(line);
    for (std::string token; in >> token;) {
        const std::size_t equals = token.find('=');
        if (equals == std::string::npos || equals == 0 ||
            token.find_first_not_of("0123456789") != equals)
            continue;
        out.emplace_back(std::stoi(token.substr(0, equals)), token.substr(equals + 1));
    }
    return out;
}

std::vector<int> TypesOf(const std::vector<std::pair<int, std::string>>& attributes)
{
    std::vector<int> types;
    for (const auto& attribute : attributes) types.push_back(attribute.first);
    return types;
}

std::string ValueOf(const std::vector<std::pair<int, std::string>>& attributes, int type)
{
    for (const auto& attribute : attributes)
        if (attribute.first == type) return attribute.second;
    return "(absent)";
}

// The agent's answer to a connect-host notification.
CIpcMessagePtr ConnectHostAnswer(const std::string& host, const std::string& primary)
{
    long rc = 0;
    CNotifyAgentPreTunnelTlv answer(rc, IPC_MESSAGE_ID::NAPT_CONNECT_HOST);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(answer.SetHostAddress(host), 0);
    EXPECT_EQ(answer.SetProxyString(""), 0);
    EXPECT_EQ(answer.SetHostRequiresProxyWithAlwaysOn(false), 0);
    EXPECT_EQ(answer.SetHostMightRequireProxyWithAlwaysOn(false), 0);
    EXPECT_EQ(answer.SetConnectContinue(true), 0);
    EXPECT_EQ(answer.SetPrimaryHostIPAddress(primary), 0);
    return Framed(answer);
}

// Runs request on another thread once nothing else is queued, and injects each answer as the
// IPC thread would deliver it as soon as the request is queued; the request's result.
template <typename Request>
long WithAnswers(ApiIpc& link, Request request, const std::vector<CIpcMessagePtr>& answers)
{
    const std::size_t before = link.GetQueuedCountForTest();
    auto result = std::async(std::launch::async, request);
    const auto deadline = Clock::now() + std::chrono::milliseconds(WAIT_MS);
    while (link.GetQueuedCountForTest() == before && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    IIpcTransportCB& callbacks = link;
    for (const CIpcMessagePtr& answer : answers) callbacks.OnIpcMessageReceived(0, answer.get(), nullptr);
    return result.get();
}

}  // namespace

TEST_F(ApiIpcTest, StartParametersReachTheAgentWithEveryCredentialEncrypted)
{
    ASSERT_TRUE(StartScripted("# start parameters are only recorded\n"));
    MakeAgent(OM_COMMAND_LINE);
    ASSERT_TRUE(m_agent->AgentAttach(true, false));
    ASSERT_TRUE(WaitForTranscript("session key taken"));

    // Bytes some other holder encrypted, handed over as they stand.
    ProxyIfc encrypter(ProxyType_Basic, false);
    ASSERT_TRUE(encrypter.hasDataProtection());
    ASSERT_EQ(encrypter.setProxyUser("UserMarker-pre"), 0);
    unsigned int preLength = 0;
    const unsigned char* pre = encrypter.getEncryptedProxyUser(preLength);
    ASSERT_NE(pre, nullptr);

    using Fill = std::function<void(AgentIfc::START_PARAMS&)>;
    const auto ssl = [](AgentIfc::START_PARAMS& p) {
        p.profileName = "Office";
        p.vpnType = PROTOCOL_TYPE_SSL;
        p.sgUrl = "https://gw.test/";
        p.primarySgAddress = "192.0.2.10";
        p.invokedByCode = "vg";
        p.sgCookie = "qelvix=CookieMarker";
        p.sgFriendlyHostName = "gw";
    };
    struct Row
    {
        const char* name;
        Fill fill;
        std::vector<int> order;
        std::vector<std::pair<int, std::string>> values;
    };
    const Row rows[] = {
        {"empty record", [](AgentIfc::START_PARAMS&) {}, {13, 17, 24, 1, 7, 34, 2, 15, 12, 3, 6, 37},
         {{13, "00"}, {2, "00"}, {6, "\"DISPLAY\""}, {37, "00"}}},
        {"SSL with plain proxy credentials",
         [&](AgentIfc::START_PARAMS& p) {
             ssl(p);
             p.cfgModules = "vpn";
             p.serverCertThumbprint = "AB12";
             p.proxyString = "proxy.test:8080";
             p.proxyHost = "proxy.test";
             p.proxyPort = "8080";
             p.proxyRealm = "corp";
             p.proxyMessage = "hello";
             p.proxyUser = "UserMarker";
             p.proxyPassword = "Pr0xyMarker";
             p.proxyAuthority = "DomainMarker";
             p.proxyType = ProxyType_Ntlm;
             p.ikeIdentity = "ignored-for-ssl";
         },
         {13, 17, 9, 11, 21, 22, 23, 25, 24, 26, 30, 31, 32, 1, 7, 34, 2, 15, 12, 3, 6, 37},
         {{13, "\"Office\""},
          {1, "\"https://gw.test/\""},
          {2, "\"qelvix=CookieMarker\""},
          {15, "\"vg\""},
          {30, "dec\"UserMarker\""},
          {31, "dec\"Pr0xyMarker\""},
          {32, "dec\"DomainMarker\""}}},
        {"encrypted user beside a plain one",
         [&](AgentIfc::START_PARAMS& p) {
             ssl(p);
             p.proxyUser = "UserMarker-plain";
             p.encryptedProxyUser = pre;
             p.encryptedProxyUserLength = static_cast<std::uint16_t>(preLength);
         },
         {13, 17, 24, 30, 1, 7, 34, 2, 15, 12, 3, 6, 37},
         {{30, "dec\"UserMarker-pre\""}}},
        {"IPsec", [&](AgentIfc::START_PARAMS& p) {
             ssl(p);
             p.vpnType = PROTOCOL_TYPE_IPSEC;
             p.ikeIdentity = "ike-id";
             p.authMethod = USER_AUTH_METHOD_IKE_RSA;
         },
         {13, 17, 24, 19, 18, 1, 7, 34, 2, 15, 12, 3, 6, 37},
         {{19, "\"ike-id\""}}},
    };
    std::size_t sent = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AgentIfc::START_PARAMS params;
        row.fill(params);
        ASSERT_EQ(m_agent->SendStartParams(params), 0);
        ASSERT_TRUE(WaitForReceived(1, ++sent));
        const auto attributes = TranscriptAttributes(Received(1)[sent - 1]);
        EXPECT_EQ(TypesOf(attributes), row.order);
        for (const auto& [type, value] : row.values) EXPECT_EQ(ValueOf(attributes, type), value) << type;
        // The plain credential attributes are never written.
        for (int plain : {27, 28, 29}) EXPECT_EQ(ValueOf(attributes, plain), "(absent)") << plain;
        AgentIfc::ClearStartParams(params);
    }
    // Nothing in the frames themselves reads as a credential.
    EXPECT_EQ(m_client->CountNotices("Failed to send start parameters."), 0u);
}

TEST_F(ApiIpcTest, ConnectHostNotificationTakesOnlyTheMatchingAnswer)
{
    const std::string answerTail = " 13:str= 14:bool=0 15:bool=1";
    struct Row
    {
        const char* name;
        const char* host;    // the host the API names
        std::string script;  // the agent's answer
        long result;
        bool continues;
        const char* primary;
        unsigned int stopReason;
        const char* logged;
    };
    const Row rows[] = {
        {"matching", "gw.test",
         "on recv:23 reply 23 1:str=gw.test" + answerTail + " 4:bool=1 6:str=192.0.2.10 20:str=laptop\n", 0, true,
         "192.0.2.10", 0, nullptr},
        {"for another host", "gw.test",
         "on recv:23 reply 23 1:str=GW.test" + answerTail + " 4:bool=1 6:str=192.0.2.10\n", EVENT_ERROR_WAIT_TIMEOUT,
         false, "", 0, "Ignoring connect activation as response from agent do not match the latest request."},
        {"stopped without an address", "gw.test",
         "on recv:23 reply 23 1:str=gw.test" + answerTail + " 4:bool=0 8:u32=3\n", 0, false, "", 3, nullptr},
        {"continuing without an address", "gw.test",
         "on recv:23 reply 23 1:str=gw.test" + answerTail + " 4:bool=1\n", EVENT_ERROR_WAIT_TIMEOUT, false, "", 0,
         "primary address not available"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_capture.logger().Clear();
        // A row that is answered ends its wait on the answer, so it keeps the full time limit; a
        // time-out row waits 2 s, time enough for a loaded machine to deliver the answer it
        // ignores first.
        ApiIpc::SetDelayDivisorForTest(row.result == EVENT_ERROR_WAIT_TIMEOUT ? 30 : 1);
        ASSERT_TRUE(StartScripted(row.script));
        MakeAgent(OM_COMMAND_LINE);
        ASSERT_TRUE(m_agent->AgentAttach(true, false));
        ASSERT_TRUE(WaitForTranscript("session key taken"));
        EXPECT_EQ(m_agent->notifyAgentOfConnectHost(row.host, "Office", "SSL", true), row.result);
        const auto request = TranscriptAttributes(Received(23).at(0));
        EXPECT_EQ(TypesOf(request), (std::vector<int>{1, 5, 2, 3, 9, 22}));
        EXPECT_EQ(ValueOf(request, 1), "\"gw.test\"");
        EXPECT_EQ(ValueOf(request, 2), "\"SSL\"");
        const AgentIfc::AGENT_NOTIFY_CONNECT_RESPONSE response = m_agent->getAgentConnectNotifyResponse();
        EXPECT_EQ(response.valid, row.result == 0);
        if (row.result == 0) {
            EXPECT_EQ(response.connectContinue, row.continues);
            EXPECT_EQ(response.primaryHostAddress, row.primary);
            EXPECT_EQ(response.secondaryHostAddress, "");
            EXPECT_EQ(static_cast<unsigned int>(response.stopReason), row.stopReason);
            EXPECT_TRUE(response.hostMightRequireProxyWithAlwaysOn);
        }
        if (row.logged != nullptr) EXPECT_TRUE(m_capture.Contains(row.logged)) << row.logged;
        m_agent.reset();
        m_standin.Stop();
    }
}

TEST_F(ApiIpcTest, ALateConnectHostAnswerKeepsThePreviousOne)
{
    MakeAgent(OM_COMMAND_LINE);
    AgentIfc& agent = *m_agent;
    std::vector<CIpcMessagePtr> first;
    first.push_back(ConnectHostAnswer("gw.test", "192.0.2.10"));
    EXPECT_EQ(WithAnswers(Link(), [&] { return agent.notifyAgentOfConnectHost("gw.test", "Office", "SSL", false); },
                          first),
              0);
    EXPECT_EQ(WithAnswers(Link(), [&] { return agent.notifyAgentOfConnectHost("gw.test", "Office", "SSL", false); },
                          {}),
              EVENT_ERROR_WAIT_TIMEOUT);
    IIpcTransportCB& callbacks = Link();
    callbacks.OnIpcMessageReceived(0, ConnectHostAnswer("gw.test", "192.0.2.99").get(), nullptr);
    EXPECT_TRUE(m_capture.Contains(
        "Received a connect response from agent when the api is not actively waiting for a response."));
    EXPECT_EQ(m_agent->getAgentConnectNotifyResponse().primaryHostAddress, "192.0.2.10");
}

TEST_F(ApiIpcTest, RecordRequestReturnsTheAgentsRecordOrWhyItCouldNotBeRead)
{
    struct Row
    {
        const char* name;
        const char* answer;
        bool complete;
        const char* logged;
    };
    const Row rows[] = {
        {"complete", "on recv:19 reply protected 19 7:str=ResponseBody 24:str=https://gw.test/+PLOQE+/done\n", true,
         nullptr},
        {"malformed", "on recv:19 reply protected 19 7:str=ResponseBody 50:str=not-an-address\n", false,
         "ConnectIfcData::populateDataFromTlv"},
    };
    ApiIpc::SetDelayDivisorForTest(10);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(StartScripted(row.answer));
        MakeAgent(OM_COMMAND_LINE);
        ASSERT_TRUE(m_agent->AgentAttach(true, false));
        ASSERT_TRUE(WaitForTranscript("session key taken"));
        ConnectIfcData data;
        data.setAuthCookie("qelvix=CookieMarker");
        m_agent->setConnectIfcData(data);
        const long rc = m_agent->sendAgentConnectIfcRequest(AgentConnectRequest_Clean);
        ConnectIfcData* record = m_agent->getConnectIfcData();
        ASSERT_NE(record, nullptr);
        if (row.complete) {
            EXPECT_EQ(rc, 0);
            EXPECT_TRUE(record->getAgentResponseReceived());
            EXPECT_EQ(record->getResponseString().str(), "ResponseBody");
        } else {
            // The failure itself, not a time-out and not a success.
            EXPECT_NE(rc, 0);
            EXPECT_NE(rc, EVENT_ERROR_WAIT_TIMEOUT);
            EXPECT_FALSE(record->getAgentResponseReceived());
            EXPECT_TRUE(m_capture.Contains(row.logged));
        }
        // The request went out protected, readable with the session key only.
        const std::vector<std::string> requests = Received(19);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_NE(requests[0].find(" protected"), std::string::npos);
        EXPECT_NE(requests[0].find("\"qelvix=CookieMarker\""), std::string::npos);
        m_agent.reset();
        m_standin.Stop();
    }
}

TEST_F(ApiIpcTest, AWaitForTheAgentsAnswerEndsWhenTheLinkCloses)
{
    // The stand-in takes each request and never answers it; then the agent goes away or the
    // application detaches, with a connect request under way.
    struct Row
    {
        const char* name;
        unsigned int id;  // of the request
        bool agentGone;   // else a detach
    };
    const Row rows[] = {
        {"connect-host notification, agent gone", 23, true},
        {"connect-host notification, detach", 23, false},
        {"record request, agent gone", 19, true},
        {"record request, detach", 19, false},
    };
    // The 60-second waits take 6 seconds: one that ran out would give EVENT_ERROR_WAIT_TIMEOUT.
    ApiIpc::SetDelayDivisorForTest(10);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(StartScripted("# no answers\n"));
        MakeAgent(OM_COMMAND_LINE);
        m_client->SetConnectRequestActive(true);
        ASSERT_TRUE(m_agent->AgentAttach(true, false));
        ASSERT_TRUE(WaitForTranscript("session key taken"));
        ConnectIfcData data;
        data.setAuthCookie("qelvix=CookieMarker");
        m_agent->setConnectIfcData(data);
        const std::size_t statesBefore = m_client->States().size();
        AgentIfc& agent = *m_agent;
        std::future<long> wait = std::async(std::launch::async, [&agent, &row] {
            return row.id == 23 ? agent.notifyAgentOfConnectHost("gw.test", "Office", "SSL", true)
                                : agent.sendAgentConnectIfcRequest(AgentConnectRequest_Clean);
        });
        ASSERT_TRUE(WaitForReceived(row.id));
        if (row.agentGone)
            m_standin.Stop();
        else
            m_agent->AgentDetach();
        EXPECT_EQ(wait.get(), CONNECTMGR_ERROR_NO_RESPONSE_FROM_AGENT);
        // An agent gone ends the connect request as its Disconnected state would; a detach
        // reports nothing. The link's thread reports that state just after it wakes the waiter.
        if (row.agentGone)
            EXPECT_TRUE(m_client->WaitFor([&] { return m_client->states.size() > statesBefore; }, WAIT_MS));
        const std::vector<vxtest::RecordingClientIfc::StateRecord> states = m_client->States();
        ASSERT_EQ(states.size(), statesBefore + (row.agentGone ? 1 : 0));
        if (row.agentGone) {
            EXPECT_EQ(states.back().state, VPNSTATE_DISCONNECTED);
            EXPECT_FALSE(states.back().initial);
        }
        EXPECT_EQ(m_client->CountNotices("Lost connection to VPN service."), row.agentGone ? 1U : 0U);
        m_agent.reset();
        m_standin.Stop();
    }
    // Without a connect request under way an agent that goes away ends nothing.
    ASSERT_TRUE(StartScripted("# no answers\n"));
    MakeAgent(OM_COMMAND_LINE);
    ASSERT_TRUE(m_agent->AgentAttach(true, false));
    ASSERT_TRUE(WaitForTranscript("session key taken"));
    const std::size_t statesBefore = m_client->States().size();
    m_capture.logger().Clear();
    m_standin.Stop();
    // Logged once the closed link has been dealt with.
    ASSERT_TRUE(WaitForLog("Re-attaching to Agent IPC in"));
    EXPECT_EQ(m_client->States().size(), statesBefore);
    EXPECT_EQ(m_client->CountNotices("Lost connection to VPN service."), 0U);
}

TEST_F(ApiIpcTest, TokenDecodeTakesOnlyTheAnswerItWaitsFor)
{
    struct Row
    {
        const char* name;
        const char* script;
        long result;
        const char* decoded;
    };
    const Row rows[] = {
        {"decoded", "on recv:43 reply 43 26:str=TokenMarker-plain\n", 0, "TokenMarker-plain"},
        {"empty", "on recv:43 reply 43 26:str=\n", GLOBAL_ERROR_UNEXPECTED, ""},
        {"no decoded token", "on recv:43 reply 43\n", EVENT_ERROR_WAIT_TIMEOUT, ""},
    };
    // The 3-second wait shortened to 600 ms only, so that a loaded machine still answers in time.
    ApiIpc::SetDelayDivisorForTest(5);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(StartScripted(row.script));
        MakeAgent(OM_COMMAND_LINE);
        ASSERT_TRUE(m_agent->AgentAttach(true, false));
        ASSERT_TRUE(WaitForTranscript("session key taken"));
        std::string decoded;
        EXPECT_EQ(m_agent->decodeSSOToken("TokenMarker-encoded", decoded), row.result);
        EXPECT_EQ(decoded, row.decoded);
        const auto request = TranscriptAttributes(Received(43).at(0));
        EXPECT_EQ(TypesOf(request), (std::vector<int>{25, 22}));
        m_agent.reset();
        m_standin.Stop();
    }

    // A late answer is not kept for the next request.
    ApiIpc::SetDelayDivisorForTest(DIVISOR);
    MakeAgent(OM_COMMAND_LINE);
    AgentIfc& agent = *m_agent;
    std::string decoded;
    EXPECT_EQ(WithAnswers(Link(), [&] { return agent.decodeSSOToken("TokenMarker-1", decoded); }, {}),
              EVENT_ERROR_WAIT_TIMEOUT);
    IIpcTransportCB& callbacks = Link();
    callbacks.OnIpcMessageReceived(0, ScriptFrame("43 1 26:str=TokenMarker-late").get(), nullptr);
    EXPECT_EQ(WithAnswers(Link(), [&] { return agent.decodeSSOToken("TokenMarker-2", decoded); }, {}),
              EVENT_ERROR_WAIT_TIMEOUT);
    std::vector<CIpcMessagePtr> fresh;
    fresh.push_back(ScriptFrame("43 1 26:str=TokenMarker-fresh"));
    EXPECT_EQ(WithAnswers(Link(), [&] { return agent.decodeSSOToken("TokenMarker-3", decoded); }, fresh), 0);
    EXPECT_EQ(decoded, "TokenMarker-fresh");
}

TEST_F(ApiIpcTest, UserMessagesReachTheApplicationAsTheirTypeSays)
{
    using Answers = vxtest::RecordingClientIfc::Answers;
    Answers suppressing;
    suppressing.suppressPopups = true;
    enum ModeEffect
    {
        UNTOUCHED,
        SET,
        CLEARED,
    };
    struct Row
    {
        const char* name;
        Answers answers;
        std::function<CIpcMessagePtr()> frame;
        std::vector<std::pair<std::string, MessageType>> notices;
        ModeEffect errorNoticeMode;
        const char* logged;
    };
    const auto withArguments = [] {
        long rc = 0;
        CUserMessageTlv message(rc, USER_MESSAGE_TYPE_WARNING);
        EXPECT_EQ(message.SetMessageText("Host %1$s port %2$s"), 0);
        EXPECT_EQ(message.SetArgumentCount(2), 0);
        EXPECT_EQ(message.AddArgument("gw.test"), 0);
        return Framed(message);
    };
    const Row rows[] = {
        {"no type", {}, [] { return ScriptFrame("5 3 2:str=Hello"); }, {{"Hello", MSGTYPE_INFO}}, UNTOUCHED, nullptr},
        {"type 1", {}, [] { return ScriptFrame("5 3 1:basic=1 2:str=Bad"); }, {{"Bad", MSGTYPE_ERROR}}, UNTOUCHED,
         nullptr},
        {"type 4", {}, [] { return ScriptFrame("5 3 1:basic=4 2:str=Busy"); }, {{"Busy", MSGTYPE_STATUS}}, UNTOUCHED,
         nullptr},
        {"type 6 is never shown", {}, [] { return ScriptFrame("5 3 1:basic=6 2:str=Hidden"); }, {}, UNTOUCHED,
         nullptr},
        {"type 8", {}, [] { return ScriptFrame("5 3 1:basic=8 2:str=Look"); }, {{"Look", MSGTYPE_WARN}}, UNTOUCHED,
         nullptr},
        {"type 9", {}, [] { return ScriptFrame("5 3 1:basic=9 2:str=Brief"); }, {{"Brief", MSGTYPE_EPHEMERAL_ALERT}},
         UNTOUCHED, nullptr},
        {"type 10", {}, [] { return ScriptFrame("5 3 1:basic=10 2:str=Stop"); }, {{"Stop", MSGTYPE_CRITICAL}},
         UNTOUCHED, nullptr},
        {"type 42", {}, [] { return ScriptFrame("5 3 1:basic=42 2:str=Odd"); }, {{"Odd", MSGTYPE_INFO}}, UNTOUCHED,
         nullptr},
        {"list form joined",
         {},
         [] {
             return ScriptFrame("5 3 1:basic=3 7:basic=3 5:str=One 6:basic=1 5:str=Two 6:basic=0 5:str=Three "
                                "6:basic=1");
         },
         {{"OneTwoThree", MSGTYPE_INFO}},
         UNTOUCHED,
         nullptr},
        {"list form with a message missing", {},
         [] { return ScriptFrame("5 3 1:basic=3 7:basic=2 5:str=One 6:basic=0"); },
         {{"One(missing value)", MSGTYPE_INFO}}, UNTOUCHED, "CUserMessageTlv::GetMessage"},
        {"count 0 is the single form", {}, [] { return ScriptFrame("5 3 1:basic=3 7:basic=0 2:str=Single"); },
         {{"Single", MSGTYPE_INFO}}, UNTOUCHED, nullptr},
        {"an argument missing", {}, withArguments, {{"Host gw.test port (missing value)", MSGTYPE_WARNING}},
         UNTOUCHED, "CUserMessageTlv::getMessageArg"},
        {"single form without text", {}, [] { return ScriptFrame("5 3 1:basic=3"); }, {}, UNTOUCHED,
         "CUserMessageTlv::getMessageText"},
        {"type 7 suppressed", suppressing, [] { return ScriptFrame("5 3 1:basic=7 2:str=Failed"); }, {}, UNTOUCHED,
         "AgentIfc :: suppressTerminateErrorPopup[7]. - [YES]"},
        {"type 5 suppressed", suppressing, [] { return ScriptFrame("5 3 1:basic=5 2:str=Failed"); },
         {{"Failed", MSGTYPE_ERROR}}, SET, "AgentIfc :: suppressTerminateErrorPopup[5]. - [NO]"},
        {"type 7 not suppressed", {}, [] { return ScriptFrame("5 3 1:basic=7 2:str=Failed"); },
         {{"Failed", MSGTYPE_ERROR}}, CLEARED, nullptr},
        {"not a user message", {}, [] { return ScriptFrame("5 4 2:str=Hello"); }, {}, UNTOUCHED,
         "CUserMessageTlv::CUserMessageTlv"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MakeAgent(OM_COMMAND_LINE | (row.errorNoticeMode == CLEARED ? std::uint32_t{OM_ERROR_NOTICE_SHOWN} : 0U));
        m_client->SetAnswers(row.answers);
        m_capture.logger().Clear();
        CIpcMessagePtr frame = row.frame();
        ASSERT_NE(frame, nullptr);
        IIpcTransportCB& link = Link();
        link.OnIpcMessageReceived(0, frame.get(), nullptr);
        std::vector<std::pair<std::string, MessageType>> notices;
        for (const auto& notice : m_client->Notices()) notices.emplace_back(notice.text, notice.type);
        EXPECT_EQ(notices, row.notices);
        EXPECT_EQ(m_client->isOperatingMode(OM_ERROR_NOTICE_SHOWN), row.errorNoticeMode == SET);
        if (row.logged != nullptr) EXPECT_TRUE(m_capture.Contains(row.logged)) << row.logged;
    }
}

// A user message whose counts say 65,535: the 34 bytes below name the list form with that count
// and a payload of 65,508 bytes, which the transport delivers padded with zeros, that is 16,375
// empty attributes that every lookup walks. Only the first 64 items are read, so the frame costs
// milliseconds instead of seconds of the agent link's thread; the same holds for the argument
// count of the single form.
TEST_F(ApiIpcTest, UserMessageCountsFromTheAgentAreBounded)
{
    const auto padded = [](const std::string& hex) {
        std::vector<unsigned char> bytes;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        const auto length = static_cast<std::uint32_t>(bytes.size());
        const auto framed = static_cast<std::uint32_t>(CIpcMessage::HEADER_LENGTH + (bytes[6] | (bytes[7] << 8)));
        CIpcMessage* raw = nullptr;
        EXPECT_EQ(CIpcMessage::buildIpcMessage(raw, bytes.data(), length, framed + 1), 0);
        return CIpcMessagePtr(raw);
    };
    std::string missing64;
    for (int i = 0; i < 64; ++i) missing64 += "(missing value)";
    struct Row
    {
        const char* name;
        std::string hex;
        std::string notice;
        const char* warning;
    };
    const Row rows[] = {
        {"65,535 messages", "4f5156581a00e4ff000000000000000000000000000000000305800100038007ffff", missing64,
         "User message names 65535 messages; only the first 64 are read"},
        // Text "at %1$s" (attribute 2), then 65,535 arguments (attribute 4).
        {"65,535 arguments",
         "4f5156581a00e4ff000000000000000000000000000000000305800100030002000861742025312473008004ffff",
         "at (missing value)", "User message names 65535 arguments; only the first 64 are read"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MakeAgent(OM_COMMAND_LINE);
        m_capture.logger().Clear();
        CIpcMessagePtr frame = padded(row.hex);
        ASSERT_NE(frame, nullptr);
        IIpcTransportCB& link = Link();
        const auto start = vxtest::ThreadCpuTime();
        link.OnIpcMessageReceived(0, frame.get(), nullptr);
        EXPECT_LT(vxtest::ThreadCpuTime() - start, vxtest::CpuBound(std::chrono::milliseconds(500)));
        const auto notices = m_client->Notices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].text.size(), row.notice.size());
        EXPECT_TRUE(notices[0].text == row.notice) << notices[0].text.substr(0, 200);
        EXPECT_EQ(notices[0].type, MSGTYPE_INFO);
        EXPECT_TRUE(m_capture.Contains(row.warning));
    }
}

TEST_F(ApiIpcTest, TerminateRequestsEndOrReattachAsTheirReasonSays)
{
    enum Outcome
    {
        EXIT,         // an exit notice
        REATTACH,     // a failure notice, then the link attaches again
        QUIET_REATTACH,  // the same without the re-attach notices
    };
    struct Row
    {
        const char* name;
        const char* message;  // what the agent sends
        Outcome outcome;
        const char* text;
        int exitCode;
        bool noticeFirst;  // the text shows as a notice before the exit
    };
    const Row rows[] = {
        {"reason 0", "8 3 1:basic=0", REATTACH, "The VPN service shutdown for unspecified reason.", 0, false},
        {"reason 1 after 5 seconds", "8 3 1:basic=1 2:u64=5000", EXIT, "Exiting.  System shutting down.", 0, true},
        {"reason 2", "8 3 1:basic=2", REATTACH, "The VPN service has failed. Contact your help desk.", 0, false},
        {"reason 3", "8 3 1:basic=3", QUIET_REATTACH, "The VPN service was stopped", 0, false},
        {"reason 4", "8 3 1:basic=4 2:u64=0", EXIT, "Exiting.  User logging off.", 0, false},
        {"reason 5", "8 3 1:basic=5 2:u64=0", EXIT, "Exiting.  Upgrade in progress.", 0, false},
        {"reason 6", "8 3 1:basic=6 2:u64=0", EXIT, "Exiting.  Uninstall in progress.", 0, false},
        {"reason 7", "8 3 1:basic=7 2:u64=0", EXIT, "Exiting. Bypassing start before logon.", 100001, false},
        {"reason 8", "8 3 1:basic=8", EXIT, "Exiting. User tunnel started.", 0, false},
        {"reason 9", "8 3 1:basic=9", REATTACH, "The VPN service shutdown for unspecified reason.", 0, false},
        {"unparsable", "8 4 1:basic=1", EXIT, "Exiting. Messaging problems during VPN service shutdown.", 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_capture.logger().Clear();
        ASSERT_TRUE(StartScripted(std::string("on keyexchange send ") + row.message + "\n"));
        MakeAgent(OM_COMMAND_LINE);
        // The request may end the first attempt before the attach reports it.
        (void)m_agent->AgentAttach(true, false);
        if (row.outcome == EXIT) {
            ASSERT_TRUE(m_client->WaitFor([&] { return !m_client->exits.empty(); }, WAIT_MS));
            const auto exits = m_client->Exits();
            EXPECT_EQ(exits[0].text, row.text);
            EXPECT_EQ(exits[0].code, row.exitCode);
            const auto notices = m_client->Notices();
            const auto shown = std::find_if(notices.begin(), notices.end(),
                                            [&](const auto& n) { return n.text == row.text; });
            EXPECT_EQ(shown != notices.end(), row.noticeFirst);
            if (shown != notices.end()) {
                EXPECT_EQ(shown->type, MSGTYPE_INFO);
                EXPECT_GE(exits[0].at - shown->at, std::chrono::milliseconds(5000 / DIVISOR));
            }
        } else {
            const std::string text = row.text;
            ASSERT_TRUE(m_client->WaitFor(
                [&] {
                    return std::any_of(m_client->notices.begin(), m_client->notices.end(),
                                       [&](const auto& n) { return n.text == text && n.type == MSGTYPE_INFO; });
                },
                WAIT_MS));
            ASSERT_TRUE(WaitForLog("Init IPC Timer expired"));
            ASSERT_TRUE(WaitForLog("Re-attached to Agent IPC in '"));
            // The stand-in repeats its request on every attach: the link keeps re-attaching.
            // "Lost" or "No" connection, as far as the first attach had got when the request came.
            const std::size_t attempts = m_client->CountNotices("Lost connection to VPN service. Reattaching...") +
                                         m_client->CountNotices("No connection to VPN service. Reattaching...");
            EXPECT_EQ(attempts > 0, row.outcome == REATTACH);
            EXPECT_TRUE(m_client->Exits().empty());
        }
        EXPECT_TRUE(m_capture.Contains("Processing Agent terminate reason"));
        m_agent.reset();
        m_standin.Stop();
    }
}

TEST_F(ApiIpcTest, LocalLanRequestIsAnsweredWithAccessAllowed)
{
    ASSERT_TRUE(StartScripted("on keyexchange request 7 12\n"));
    MakeAgent(OM_COMMAND_LINE);
    ASSERT_TRUE(m_agent->AgentAttach(true, false));
    ASSERT_TRUE(WaitForReceived(7));
    const std::string answer = Received(7)[0];
    EXPECT_NE(answer.find("type=12 response=1"), std::string::npos) << answer;
    EXPECT_EQ(TranscriptAttributes(answer), (std::vector<std::pair<int, std::string>>{{1, "#1"}}));
}

TEST_F(ApiIpcTest, ProxyRequestIsAnsweredFromTheSameProxysCredentialsOrAsksTheUser)
{
    struct Row
    {
        const char* name;
        const char* request;
        bool answeredAtOnce;
    };
    const Row rows[] = {
        {"same proxy, other letter case", "1:str=PROXY.test 2:str=corp 8:str=gw.test", true},
        {"same proxy without a realm", "1:str=proxy.test 3:str=Basic", true},
        {"same host, another realm", "1:str=proxy.test 2:str=lab", false},
        {"another host", "1:str=other.test 2:str=corp 8:str=gw.test", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Start parameters make the stand-in ask: credentials are encrypted with the agreed key.
        ASSERT_TRUE(StartScripted(std::string("on recv:1 request 6 12 ") + row.request + "\n"));
        MakeAgent(OM_COMMAND_LINE);
        ASSERT_TRUE(m_agent->AgentAttach(true, false));
        ASSERT_TRUE(WaitForTranscript("session key taken"));
        ProxyIfc known(ProxyType_Basic, false);
        known.setProxyHost("proxy.test");
        known.setProxyRealm("corp");
        ASSERT_EQ(known.setProxyUser("UserMarker"), 0);
        ASSERT_EQ(known.setProxyPswd("Pr0xyMarker"), 0);
        m_agent->setProxy(&known);
        AgentIfc::START_PARAMS trigger;
        ASSERT_EQ(m_agent->SendStartParams(trigger), 0);
        if (!row.answeredAtOnce) {
            ASSERT_TRUE(m_client->WaitFor([&] { return !m_client->prompts.empty(); }, WAIT_MS));
            EXPECT_TRUE(Received(6).empty());
            ConnectPromptInfo prompt("");
            ASSERT_TRUE(m_client->WaitFor(
                [&] {
                    prompt = m_client->prompts[0];
                    return true;
                },
                WAIT_MS));
            EXPECT_EQ(prompt.getConnectPromptType(), ConnectPrompt_Proxy);
            ASSERT_NE(prompt.getPromptEntry(ProxyIfc::UserTag), nullptr);
            ASSERT_NE(prompt.getPromptEntry(ProxyIfc::PswdTag), nullptr);
            EXPECT_TRUE(prompt.getPromptEntry(ProxyIfc::UserTag)->setValue("UserMarker-typed"));
            EXPECT_TRUE(prompt.getPromptEntry(ProxyIfc::PswdTag)->setValue("Pr0xyMarker-typed"));
            m_agent->sendResponse(prompt);
            EXPECT_FALSE(m_agent->hasStoredProxyForTest());
        }
        ASSERT_TRUE(WaitForReceived(6));
        const std::string answer = Received(6)[0];
        EXPECT_NE(answer.find("type=12 response=1"), std::string::npos) << answer;
        const auto attributes = TranscriptAttributes(answer);
        EXPECT_EQ(TypesOf(attributes), (std::vector<int>{4, 5, 6}));
        EXPECT_EQ(ValueOf(attributes, 4), row.answeredAtOnce ? "dec\"UserMarker\"" : "dec\"UserMarker-typed\"");
        EXPECT_EQ(ValueOf(attributes, 5), row.answeredAtOnce ? "dec\"Pr0xyMarker\"" : "dec\"Pr0xyMarker-typed\"");
        EXPECT_EQ(m_client->WaitFor([&] { return m_client->prompts.empty(); }, 0), row.answeredAtOnce);
        EXPECT_TRUE(m_capture.Contains("Successfully sent proxy data to agent."));
        m_agent.reset();
        m_standin.Stop();
    }
}

TEST_F(ApiIpcTest, ProxyPromptTakesTheFormTheRequestAsksFor)
{
    struct Row
    {
        const char* name;
        const char* request;
        bool ntlm;
        const char* message;
    };
    const Row rows[] = {
        {"NTLM without a realm", "6 12 1:str=proxy.test 3:str=NTLM", true, "Please enter the requested proxy credentials."},
        {"NTLM with a realm", "6 12 1:str=proxy.test 2:str=corp 3:str=NTLM", false,
         "Please enter the requested proxy credentials."},
        {"lower-case ntlm", "6 12 1:str=proxy.test 3:str=ntlm", false, "Please enter the requested proxy credentials."},
        {"the agent's own text", "6 12 1:str=proxy.test 7:str=Sign%20in%20again", false, "Sign in again"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MakeAgent(OM_COMMAND_LINE);
        IIpcTransportCB& link = Link();
        link.OnIpcMessageReceived(0, ScriptFrame(row.request).get(), nullptr);
        const auto prompts = m_client->prompts;
        ASSERT_EQ(prompts.size(), 1u);
        EXPECT_EQ(prompts[0].getMessage(), row.message);
        EXPECT_EQ(prompts[0].getPromptEntry(ProxyIfc::AuthorityTag) != nullptr, row.ntlm);
        EXPECT_TRUE(Link().HasPendingProxyRequestForTest());
        EXPECT_TRUE(m_agent->hasStoredProxyForTest());
    }

    // A gateway domain the link has not seen is announced before the prompt.
    MakeAgent(OM_COMMAND_LINE);
    IIpcTransportCB& link = Link();
    link.OnIpcMessageReceived(0, ScriptFrame("6 12 1:str=proxy.test 8:str=gw2.test").get(), nullptr);
    ASSERT_EQ(m_client->hosts.size(), 1u);
    EXPECT_EQ(m_client->hosts[0].host, "gw2.test");
    EXPECT_FALSE(m_client->hosts[0].mapped);

    // Without a ready service the prompt is held, not shown.
    MakeAgent(OM_COMMAND_LINE);
    vxtest::RecordingClientIfc::Answers notReady;
    notReady.serviceReady = false;
    m_client->SetAnswers(notReady);
    IIpcTransportCB& held = Link();
    held.OnIpcMessageReceived(0, ScriptFrame("6 12 1:str=proxy.test").get(), nullptr);
    EXPECT_TRUE(m_client->prompts.empty());
    EXPECT_TRUE(m_agent->isAgentRequestPending());
    EXPECT_TRUE(Link().HasHeldProxyPromptForTest());
}

TEST_F(ApiIpcTest, HeldProxyPromptIsOfferedOnceTheServiceIsReady)
{
    ASSERT_TRUE(StartScripted("on recv:1 request 6 12 1:str=proxy.test\n"));
    MakeAgent(OM_COMMAND_LINE);
    vxtest::RecordingClientIfc::Answers notReady;
    notReady.serviceReady = false;
    m_client->SetAnswers(notReady);
    ASSERT_TRUE(m_agent->AgentAttach(true, false));
    AgentIfc::START_PARAMS trigger;
    ASSERT_EQ(m_agent->SendStartParams(trigger), 0);
    ASSERT_TRUE(WaitForLog("web-launch proxy request"));
    EXPECT_FALSE(m_client->WaitFor([&] { return !m_client->prompts.empty(); }, 100));
    EXPECT_TRUE(m_agent->isAgentRequestPending());
    // Ready now: the next pass of the IPC thread's loop (woken by any message) offers it.
    m_client->SetAnswers({});
    ASSERT_TRUE(Link().requestCurrentState());
    ASSERT_TRUE(m_client->WaitFor([&] { return !m_client->prompts.empty(); }, WAIT_MS));
    EXPECT_FALSE(m_agent->isAgentRequestPending());
}

TEST_F(ApiIpcTest, ProxyAnswerWithNothingPendingTellsTheUser)
{
    MakeAgent(OM_COMMAND_LINE);
    Link().SetIpcConnectedForTest(true);
    // The last request could not be parsed: nothing is pending.
    IIpcTransportCB& link = Link();
    link.OnIpcMessageReceived(0, ScriptFrame("6 4 1:str=proxy.test").get(), nullptr);
    EXPECT_TRUE(m_capture.Contains("CProxyAuthentication::CProxyAuthentication"));
    ProxyIfc proxy(ProxyType_Basic, true);
    ConnectPromptInfo prompt("Connect");
    proxy.setConnectPromptInfo(prompt);
    m_agent->setProxy(&proxy);
    m_agent->sendResponse(prompt);
    EXPECT_EQ(m_client->CountNotices("Unable to process remote proxy request.  Please try again."), 1u);
    EXPECT_EQ(Link().GetQueuedCountForTest(), 0u);
    EXPECT_FALSE(m_agent->hasStoredProxyForTest());

    // Any other prompt type changes nothing and sends nothing.
    m_agent->setProxy(&proxy);
    ConnectPromptInfo credentials("Connect");
    credentials.setConnectPromptType(ConnectPrompt_Credentials);
    m_agent->sendResponse(credentials);
    EXPECT_TRUE(m_agent->hasStoredProxyForTest());
    EXPECT_EQ(m_client->CountNotices("Unable to process remote proxy request.  Please try again."), 1u);
}

TEST_F(ApiIpcTest, AgentCommandsReachTheClientCore)
{
    MakeAgent(OM_COMMAND_LINE);
    IIpcTransportCB& link = Link();
    // A connection the agent asks for, while the agent reports Disconnected.
    link.OnIpcMessageReceived(0, StateFrame({STATE_DISCONNECTED}).get(), nullptr);
    m_client->ahsReasons.clear();
    link.OnIpcMessageReceived(0, ScriptFrame("20 12 1:str=ignored").get(), nullptr);
    EXPECT_EQ(m_client->connects, (std::vector<std::string>{"gw.test"}));
    EXPECT_FALSE(m_agent->isConnectRequestPending());
    // Headend selection: each request replaces the last; the answer goes to the latest.
    link.OnIpcMessageReceived(0, ScriptFrame("22 12").get(), nullptr);
    link.OnIpcMessageReceived(0, ScriptFrame("22 12").get(), nullptr);
    EXPECT_EQ(m_client->ahsReasons, (std::vector<unsigned int>{1, 1}));
    // The client core's messages are handed over.
    for (const unsigned int id : {24u, 25u, 27u, 28u, 34u, 38u, 45u})
        link.OnIpcMessageReceived(0, BareFrame(static_cast<std::uint8_t>(id)).get(), nullptr);
    EXPECT_EQ(m_client->forwardedIds, (std::vector<unsigned int>{24, 25, 27, 28, 34, 38, 45}));
}

#endif  // VX_TEST_SEAMS
