// Tests of the agent link: attach to agent-standin run as a child (grants, key exchange, FIPS,
// re-attach back-off, the service check), frames no depot sends from a scripted AgentPeer, the
// send queue and detach.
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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AgentIfc.h"
#include "AgentPeer.h"
#include "ApiIpc.h"
#include "CDataCrypt.h"
#include "CStartParameters.h"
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
#include "Utility/CExecutionContext.h"
#include "Utility/CInstanceSmartPtr.h"
#include "VPNStatsWriter.h"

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
// Upper bound for every wait on a frame, log line, transcript line or client callback. It is not
// divided by DIVISOR, so it stays generous even when the link's own delays are shortened.
constexpr int WAIT_MS = 15000;
// Frame id that ReadUntilClosing treats as the API's closing message. Tests also compare the last
// frame a peer saw against it to show the link closed in an orderly way.
constexpr std::uint8_t CLOSING_ID = 13;
// File name given to the scripted service program in ChecksTheServiceBeforeAttaching. The link
// runs whatever sits at this path once SETTING_AGENT_SERVICE_APP points there.
constexpr const char* APP_NAME = "Tovik Solvane - Vexalink VPN Service";

// Encodes the TLV through its own getIpcMessage and copies GetTotalLength bytes (header and
// payload) into a ByteVec for PeerLink::Send. The CIpcMessagePtr frees the encoded message on
// return, so only the copy outlives the call. A failed encode records a test failure and yields an
// empty vector.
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
    // Builds frame id 0 with attribute 1 as the granted bitmap, 2 as an empty string, 6 as the
    // policy and 7 as the same-application count. RawClient::Negotiate reads attribute 1 of an id
    // 0 frame in the same way, so both sides of these tests agree on the grant's shape.
    return EncodeFrame(0, 5, false, 0, 0,
                       {{1, ValueBytes(bitmap)}, {2, StringBytes("")}, {6, ValueBytes(policy)},
                        {7, ValueBytes(sameAppCount)}});
}

// Reads frames until the API's closing message or the end of the connection; every frame read
// is kept.
void ReadUntilClosing(PeerLink& link, std::vector<PeerFrame>& seen)
{
    // ReadFrame returns false on time-out or when the connection ends. Each frame is pushed before
    // its id is checked, so the closing frame is itself the last entry in seen, and callers rely
    // on seen.back().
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
    // Closes the socket only if Negotiate opened one. The socket stays open after Negotiate
    // returns, so the depot keeps this client registered until the RawClient leaves scope at the
    // end of its loop pass.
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
        // A refused connection returns 0, the same value as no grant, so callers cannot tell the
        // two apart and only compare against the expected bitmap.
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return 0;
        long rc = 0;
        // The constructor reports through rc. SetApplicationName runs only if construction
        // succeeded, and either failure ends the negotiation with 0.
        CMessageTypeBitmapTlv request(rc, bitmap);
        if (rc == 0) rc = request.SetApplicationName(name);
        if (rc != 0) return 0;
        PeerLink link(m_fd);
        if (!link.Send(FrameBytes(request))) return 0;
        PeerFrame answer;
        // Frames that are not id 0, or whose attribute 1 is missing or not exactly four bytes, are
        // skipped. A time-out or end of connection leaves the loop and returns 0.
        while (link.ReadFrame(answer, WAIT_MS)) {
            const ByteVec* granted = answer.Find(1);
            if (answer.id == 0 && granted != nullptr && granted->size() == 4) {
                unsigned int value = 0;
                // The four bytes are copied as they stand, with no byte-order conversion.
                std::memcpy(&value, granted->data(), 4);
                return value;
            }
        }
        return 0;
    }

private:
    int m_fd = -1;
};

// Each test gets a scratch directory, a free loopback port, settings that point the link at that
// port with this process's uid as the agent owner, a fresh execution context and log capture.
// Members are destroyed in reverse order; TearDown resets m_agent explicitly before any of the
// others go.
class ApiIpcTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Set before anything is created, so every delay and limit of a link made in the test runs
        // DIVISOR times faster. The setting is static, so TearDown puts it back to 1.
        ApiIpc::SetDelayDivisorForTest(DIVISOR);
        CExecutionContext* raw = nullptr;
        // The link's event loop runs in this AGENT_IPC_CONTEXT instance.
        // AttachWithoutItsEventLoopEndsAtOnce resets it to show that no link can be made without
        // it. An ASSERT in SetUp stops the test before its body runs.
        ASSERT_EQ(CExecutionContext::CreateMultitonInstance(raw, CExecutionContext::AGENT_IPC_CONTEXT), 0);
        m_context.reset(raw);
    }
    void TearDown() override
    {
        // The agent goes first, so its thread and link end while the static seams still hold this
        // test's values. The seams are then restored so the next test starts from the defaults.
        m_agent.reset();
        ApiIpc::SetDelayDivisorForTest(1);
        ApiIpc::FailSendSignalForTest(false);
    }

    bool StartStandin()
    {
        return m_standin.StartWithReadyLine({VX_AGENT_STANDIN, "--port", std::to_string(m_port), "--transcript",
                                             m_dir.file("transcript")});
    }
    void MakeAgent(std::uint32_t modes)
    {
        // The old agent is reset before the client is replaced, because AgentIfc holds the raw
        // m_client pointer. Replacing the client first would leave the old agent pointing at a
        // destroyed client while it shuts down.
        m_agent.reset();
        m_client = std::make_unique<vxtest::RecordingClientIfc>(modes);
        m_agent = std::make_unique<AgentIfc>(m_client.get());
    }
    // Dereferences getApiIpc without a check, so it is valid only after MakeAgent.
    ApiIpc& Link() { return *m_agent->getApiIpc(); }

    // Waits until the fragment has been logged at least times times. Tests pass a count taken
    // earlier plus one to wait for one more occurrence.
    bool WaitForLog(const std::string& fragment, std::size_t times = 1, int limitMs = WAIT_MS)
    {
        return m_capture.logger().WaitFor(fragment, times, limitMs);
    }
    std::size_t LogCount(const std::string& fragment) { return m_capture.logger().Count(fragment); }
    // The stand-in writes its transcript as it goes; it is read again until the line is there.
    bool WaitForTranscript(const std::string& fragment)
    {
        // The whole transcript file is read again on each pass, every 20 ms, until the fragment
        // appears or WAIT_MS has passed.
        const auto deadline = Clock::now() + std::chrono::milliseconds(WAIT_MS);
        while (vxtest::ReadFile(m_dir.file("transcript")).find(fragment) == std::string::npos) {
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    vxstandin::ScratchDir m_dir;
    // Picked once per fixture and used by m_portSetting. Tests that serve through an AgentPeer
    // instead override the setting with a scoped one holding peer.port().
    unsigned short m_port = vxtest::FreeLoopbackPort();
    // The link expects the listening peer to belong to this uid. SendsNothingToAPeerOfAnotherOwner
    // raises it by one to make the owner check fail.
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
    // Requests full capabilities without management. After it returns true, the link counts as
    // connected and full.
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
    // At least two records are expected, since later states may also arrive.
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(states[0].state, VPNSTATE_UNKNOWN);
    EXPECT_TRUE(states[0].initial);
    EXPECT_EQ(states[1].state, VPNSTATE_DISCONNECTED);
    EXPECT_TRUE(states[1].initial);
    EXPECT_EQ(m_agent->getCurrentState(), STATE_DISCONNECTED);
    ASSERT_FALSE(m_client->ServiceStatuses().empty());
    // With the check skipped through the fixture's real uid of 0, the first status still reaches
    // the client, carrying approval-needed as false.
    EXPECT_EQ(m_client->ServiceStatuses()[0], (VpnApprovalStatus{{VPN_APPROVAL_NEEDED, false}}));

    // A protected value reaches the agent readable with the agreed key only.
    long rc = 0;
    // Built as an incoming message with the CDataCrypt factory, so the credential fields are
    // protected with the agreed session key when encoded.
    UserAuthenticationTlv credentials(rc, IIpcResponseCB::AsIncomingMessage(), &CDataCrypt::CreateDataCrypt);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(credentials.SetTypeAsEapCredentials(), 0);
    ASSERT_EQ(credentials.SetEapCredentialsResponse("alice", "pa55word"), 0);
    CIpcMessage* raw = nullptr;
    ASSERT_EQ(credentials.getIpcMessage(raw), 0);
    CIpcMessagePtr frame(raw);
    // The encoded bytes must not contain the password in plain text.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(frame->GetBytes()), frame->GetTotalLength()).find("pa55word"),
              std::string::npos);
    EXPECT_EQ(m_agent->SendIpcMessageToAgent(*frame), 0);
    EXPECT_TRUE(WaitForTranscript("\"pa55word\""));

    // AgentDetach returns only after the IPC thread has stopped, so IsIpcThreadRunning is already
    // false on the next line.
    m_agent->AgentDetach();
    EXPECT_FALSE(m_agent->IsIpcThreadRunning());
    EXPECT_TRUE(WaitForTranscript("principal gone"));
    EXPECT_TRUE(m_capture.Contains("Detaching from Agent IPC"));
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
            // The GUI client negotiates first and so becomes principal; the agent's later attach
            // is the one that gets diminished.
            ASSERT_EQ(other.Negotiate(m_port, ApiIpc::BITMAP_FULL, "gui"), 5405u);
        }
        MakeAgent(row.modes);
        ASSERT_TRUE(m_agent->AgentAttach(row.full, row.management));
        if (row.scenario == AFTER_PRINCIPAL) {
            ASSERT_TRUE(m_agent->isFullAgentConnection());
            // Slower here: the 20-second step leaves four seconds for the other client to become
            // principal before the next attempt.
            ApiIpc::SetDelayDivisorForTest(5);
            m_standin.Stop();
            ASSERT_TRUE(WaitForLog("Re-attaching to Agent IPC in '20' seconds"));
            ASSERT_TRUE(StartStandin());
            ASSERT_EQ(other.Negotiate(m_port, ApiIpc::BITMAP_FULL, "gui"), 5405u);
            ApiIpc::SetDelayDivisorForTest(DIVISOR);
            // Counted before the diminished grant is awaited, so the next WaitForLog needs one
            // more re-attach line after it. That shows the link closes and retries instead of
            // keeping the lesser grant.
            const std::size_t retries = LogCount("Re-attaching to Agent IPC in");
            ASSERT_TRUE(WaitForLog(row.log));
            // Still principal in its own eyes: it closes and tries again until granted 5405.
            EXPECT_TRUE(m_agent->isFullAgentConnection());
            EXPECT_TRUE(WaitForLog("Re-attaching to Agent IPC in", retries + 1));
        } else {
            EXPECT_TRUE(m_capture.Contains(row.log));
            // Only a full request made with no other client present ends as a full connection. A
            // UI client beside a principal is connected but diminished.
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
    // The exit notice arrives after the shortened delay, so the test waits for it instead of
    // checking at once.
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
    // The notice and the exit must lie at least 10000 / DIVISOR = 100 ms apart, which is the
    // ten-second delay divided by DIVISOR.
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
    // Nine re-attach lines are awaited, enough to pass the point where the steps stop growing.
    ASSERT_TRUE(WaitForLog("Re-attaching to Agent IPC in", 9));
    std::vector<int> seconds;
    for (const vxtest::LoggedText& text : m_capture.logger().Texts()) {
        const std::size_t at = text.text.find("Re-attaching to Agent IPC in '");
        // Offset 30 is the length of "Re-attaching to Agent IPC in '", so atoi starts at the first
        // digit and stops at the closing quote. For example, "... in '40' seconds" yields 40.
        if (at != std::string::npos) seconds.push_back(std::atoi(text.text.c_str() + at + 30));
    }
    // Lines logged beyond the ninth while the texts were read are dropped, so the comparison
    // covers exactly nine steps.
    seconds.resize(9);
    // The logged delays are the real ones: three tries at 2 seconds, then 5, 10, 20 and 40, then
    // held at 60. The actual waits were each divided by DIVISOR.
    EXPECT_EQ(seconds, (std::vector<int>{2, 2, 2, 5, 10, 20, 40, 60, 60}));
    // Each failed attempt's notice follows the log line of the timer it started.
    const auto countOf = [&](const char* text) {
        std::size_t count = 0;
        for (const auto& notice : m_client->notices) count += notice.text == text ? 1 : 0;
        return count;
    };
    EXPECT_TRUE(m_client->WaitFor(
        [&] {
            // Eight of each notice, one fewer than the nine timers logged, since the attempt
            // started by the last timer may not have failed yet.
            return countOf("Lost connection to VPN service. Reattaching...") >= 8 &&
                   countOf("Lost connection to VPN service. Reattach failed.") >= 8;
        },
        WAIT_MS));
    // The link had been attached before, so the "Lost connection" wording is used and never the
    // "No connection" one.
    EXPECT_EQ(m_client->CountNotices("No connection to VPN service. Reattaching..."), 0u);
    EXPECT_FALSE(Link().IsIpcConnected());

    // The agent is back: the next attempt attaches and names the outage.
    ASSERT_TRUE(StartStandin());
    // The next attempt after the restart succeeds and logs how long the link was down.
    ASSERT_TRUE(WaitForLog("Re-attached to Agent IPC in '"));
    EXPECT_TRUE(Link().IsIpcConnected());
}

TEST_F(ApiIpcTest, ChecksTheServiceBeforeAttaching)
{
    struct Row
    {
        const char* name;
        // The script's first lines are shared by every row. This field is only its final line, run
        // when the first argument is status.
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
    // A non-zero real uid makes the link run the service check, which the fixture's "0" skips.
    vxtest::ScopedSetting uid(vxplatform::SETTING_REAL_UID, "1000");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The status program is ended once this many milliseconds have passed, and the result is
        // taken as unreadable. Only the "hangs" row sets it low enough to matter.
        vxtest::ScopedSetting limit(vxplatform::SETTING_AGENT_STATUS_LIMIT_MS, row.limitMs);
        m_capture.logger().Clear();
        vxstandin::ScratchDir folder;
        const std::string app = folder.file(APP_NAME);
        // Every run appends its arguments to args. A first argument other than status exits 0 at
        // once. A status run records its pid and then runs the row's body.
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
        // Exit 0 lets the attach go on, and args holds one line, so the program ran only once.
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
            // No 5-second step is ever logged, which shows the approval wait stays off the growing
            // back-off table.
            EXPECT_EQ(LogCount("Re-attaching to Agent IPC in '5' seconds"), 0u);
            // "Attaching" with a capital A does not match the lower-case "attaching" in the
            // re-attach lines, so this shows no connection to the depot was even tried.
            EXPECT_FALSE(m_capture.Contains("Attaching to Agent IPC"));
        } else {
            // Ended at its time limit: its status counts as unreadable and the attach goes on.
            EXPECT_TRUE(m_capture.Contains("Failure in waiting for the VPN app, pid"));
            // The test must finish far below the script's 30-second sleep; the 300 ms limit cut it
            // short.
            EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
            // No status is published when the status is unreadable.
            EXPECT_TRUE(m_client->ServiceStatuses().empty());
            const int pid = std::atoi(vxtest::ReadFile(folder.file("pid")).c_str());
            ASSERT_GT(pid, 0);
            // kill with signal 0 only probes the pid. A non-zero result means the hanging program
            // is gone after its limit ran out.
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
        // The grant has been sent once this promise is ready. The main thread waits on it before
        // detaching.
        granted.set_value();
        // No key exchange ever comes.
        ReadUntilClosing(link, seen);
    }));
    vxtest::ScopedSetting port(vxplatform::SETTING_IPC_PORT, std::to_string(peer.port()));
    // Overrides SetUp's divisor, so the link really waits 120 seconds for the key exchange. Only a
    // prompt detach can end the attach inside the limits below.
    ApiIpc::SetDelayDivisorForTest(1);  // the real 120-second wait
    MakeAgent(OM_COMMAND_LINE);
    // AgentAttach blocks in that wait, so it runs on another thread while the main thread
    // detaches.
    auto attach = std::async(std::launch::async, [&] { return m_agent->AgentAttach(true, false); });
    ASSERT_EQ(granted.get_future().wait_for(std::chrono::milliseconds(WAIT_MS)), std::future_status::ready);
    // The log line shows the link has handled the grant and entered the key-exchange wait, and not
    // merely that the peer sent it.
    ASSERT_TRUE(WaitForLog("Principal Application Agent IPC connection created"));
    const auto started = Clock::now();
    m_agent->AgentDetach();
    // The detach must not wait out the 120-second key-exchange limit.
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(2));
    ASSERT_EQ(attach.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    // An attach cut short by a detach reports failure.
    EXPECT_FALSE(attach.get());
    // The peer thread writes seen, so it is read only after Join.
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
    // A key exchange for the management scope, sent to an agent that asked for full capabilities.
    CKeyExchangeTLV wrongScope(rc, IIpcResponseCB::AsIncomingMessage());
    const unsigned char key[] = {1, 2, 3, 4};
    ASSERT_EQ(wrongScope.SetPublicKey(key, sizeof(key)), 0);
    ASSERT_EQ(wrongScope.SetVpnTunnelScope(VPN_TUNNEL_SCOPE_MANAGEMENT), 0);
    const ByteVec wrongScopeFrame = FrameBytes(wrongScope);

    struct Row
    {
        const char* name;
        ByteVec grant;
        // The key-exchange frame is sent straight after the grant, as a depot would send its own.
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
        // Held in a unique_ptr so the listener can be closed before the agent is destroyed at the
        // end of the pass.
        auto peer = std::make_unique<AgentPeer>();
        ASSERT_TRUE(peer->Start([&](PeerLink& link, AgentPeer& self) {
            PeerFrame negotiation;
            self.Expect(link.ReadFrame(negotiation, WAIT_MS) && negotiation.id == 0, "negotiation");
            link.Send(row.grant);
            if (!row.then.empty()) link.Send(row.then);
            ReadUntilClosing(link, seen);
        }));
        // Scoped inside the loop, so each row's agent connects to that row's peer.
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
        // The peer thread fills seen, so it is read only after Join.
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
        // The peer waits up to 3 seconds for any frame. received stays false if the link never
        // sends.
        received = link.ReadFrame(frame, 3000);
    }));
    vxtest::ScopedSetting port(vxplatform::SETTING_IPC_PORT, std::to_string(peer.port()));
    // The owner the link accepts is now a uid other than this process's, so the listening peer
    // fails the owner check.
    vxtest::ScopedSetting owner(vxplatform::SETTING_IPC_AGENT_UID, std::to_string(::getuid() + 1));
    MakeAgent(OM_COMMAND_LINE);
    EXPECT_FALSE(m_agent->AgentAttach(true, false));
    // The failure is logged from the transport's connect step, before any negotiation.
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
    // After giving up, the last published state is Disconnected.
    EXPECT_EQ(m_client->States().back().state, VPNSTATE_DISCONNECTED);
    // A management client makes one attempt and schedules no re-attach.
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
    // Registration of another "gui" gives HIDE and its removal gives SHOW, both with no reason.
    m_agent->sendOtherAppRegNotice("gui", true);
    m_agent->sendOtherAppRegNotice("gui", false);
    m_agent->setCurrentState(STATE_DISCONNECTED);
    // While a connect request is active, a notice in the Disconnected state brings no hint.
    m_client->SetConnectRequestActive(true);
    m_agent->sendNotice("queued without a hint", MSGTYPE_INFO, false);
    m_client->SetConnectRequestActive(false);
    // With no active connect request, the same notice brings SHOW with the disconnect reason, the
    // third hint counted below.
    m_agent->sendNotice("queued with a hint", MSGTYPE_INFO, false);
    const auto hints = m_client->Hints();
    ASSERT_EQ(hints.size(), before + 3);
    EXPECT_EQ(hints[before], std::make_pair(WMHINT_HIDE, WMHINT_REASON_NONE));
    EXPECT_EQ(hints[before + 1], std::make_pair(WMHINT_SHOW, WMHINT_REASON_NONE));
    EXPECT_EQ(hints[before + 2], std::make_pair(WMHINT_SHOW, WMHINT_REASON_DISCONNECT));
}

TEST_F(ApiIpcTest, AttachWithoutItsEventLoopEndsAtOnce)
{
    // Must happen before MakeAgent, because the link looks up the context when it is made.
    m_context.reset();  // no execution context 0: the link cannot be made
    MakeAgent(OM_COMMAND_LINE);
    const auto started = Clock::now();
    EXPECT_FALSE(m_agent->AgentAttach(true, false));
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(2));
    // The failure is logged from ApiIpc's constructor.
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
        // Stops after THREADS * PER_THREAD counts, or when a read fails.
        while (written.size() < THREADS * PER_THREAD && link.ReadFrame(frame, WAIT_MS)) {
            // Answers the link's state request so the attach can finish. No counts are sent before
            // that request.
            if (frame.id == 15)  // the state request
                link.Send(EncodeFrame(15, 4, true, frame.routing, frame.requestId, {{1, ValueBytes(4u)}}));
            const ByteVec* count = frame.Find(1);
            // Only id 17 frames carrying a four-byte attribute 1 are counted.
            if (frame.id == 17 && count != nullptr && count->size() == 4) {
                unsigned int value = 0;
                std::memcpy(&value, count->data(), 4);
                written.push_back(value);
            }
        }
        // written is complete once this promise is ready, so the detach that follows cannot cut
        // off counted frames.
        allRead.set_value();
        std::vector<PeerFrame> rest;
        ReadUntilClosing(link, rest);
    }));
    vxtest::ScopedSetting port(vxplatform::SETTING_IPC_PORT, std::to_string(peer.port()));
    MakeAgent(OM_COMMAND_LINE);
    // Asks for neither full nor management capabilities, which matches the UI-only grant and needs
    // no key exchange.
    ASSERT_TRUE(m_agent->AgentAttach(false, false));
    std::vector<std::thread> producers;
    for (int t = 0; t < THREADS; ++t) {
        producers.emplace_back([&, t] {
            for (int i = 0; i < PER_THREAD; ++i) {
                long rc = 0;
                CPreferenceUpdateTlv update(rc, IIpcResponseCB::AsIncomingMessage());
                EXPECT_EQ(rc, 0);
                // t * 100 + i encodes the thread and its own sequence number. For example, thread
                // 2's fourth message carries 203.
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
    // written belongs to the peer thread until Join, so it is read only afterwards.
    ASSERT_EQ(written.size(), static_cast<std::size_t>(THREADS * PER_THREAD));
    // Only each thread's own order is checked; how the threads interleave is free. Since i stays
    // below 100, value / 100 gives the thread and value % 100 its index.
    int next[THREADS] = {};
    for (unsigned int value : written) {
        const int t = static_cast<int>(value / 100);
        ASSERT_LT(t, THREADS);
        EXPECT_EQ(static_cast<int>(value % 100), next[t]++) << "thread " << t;
    }
}

TEST_F(ApiIpcTest, DropsWhatIsQueuedWhileTheLinkIsDown)
{
    MakeAgent(OM_COMMAND_LINE);  // never attached: the test's thread runs the loop
    // With the link unattached, a direct command is refused at once and not queued.
    EXPECT_FALSE(Link().sendCommand(IPC_MESSAGE_ID::CMD_DISCONNECT));
    EXPECT_TRUE(m_capture.Contains("Not connected to Agent."));
    EXPECT_EQ(Link().GetQueuedCountForTest(), 0u);

    long rc = 0;
    CSessionCommandTlv disconnect(rc, IPC_MESSAGE_ID::CMD_DISCONNECT);
    ASSERT_EQ(rc, 0);
    // Routed as a message, so it is sent as a request and not as a response.
    disconnect.SetRoutingWord(CIpcResponseInfo::ROUTING_AS_MESSAGE);
    // Gives it response info, so it is queued as the response to an earlier agent request.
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
        // SendIpcMessageToAgent and sendStartParams accept the message into the queue even though
        // the link is down.
        ASSERT_TRUE(row.queue());
        EXPECT_EQ(Link().GetQueuedCountForTest(), 1u);
        // No IPC thread runs, so the test thread pumps the context until the loop has taken the
        // message off the queue and dropped it.
        ASSERT_TRUE(vxtest::PumpUntil(*m_context, [&] { return Link().GetQueuedCountForTest() == 0; }, WAIT_MS));
        // The dropped message is described by its id, type and request/response flags.
        EXPECT_TRUE(m_capture.Contains(std::string("Agent IPC connection is down. Dropping Agent bound message. ") +
                                       row.dropped));
    }
}

TEST_F(ApiIpcTest, LeavesAMessageWithItsCallerWhenTheQueueCannotBeWoken)
{
    MakeAgent(OM_COMMAND_LINE);
    // Makes waking the queue fail. TearDown switches this back off.
    ApiIpc::FailSendSignalForTest(true);
    long rc = 0;
    CSessionCommandTlv command(rc, IPC_MESSAGE_ID::CMD_RESETSTATS);
    CIpcMessage* raw = nullptr;
    ASSERT_EQ(command.getIpcMessage(raw), 0);
    // When the wake fails, sendIpcMessage returns false and leaves no copy queued.
    EXPECT_FALSE(Link().sendIpcMessage(raw));
    EXPECT_EQ(Link().GetQueuedCountForTest(), 0u);
    raw->destroyIpcMessage();  // the caller's alone: a queued copy would be freed twice
    CIpcMessage* again = nullptr;
    ASSERT_EQ(command.getIpcMessage(again), 0);
    CIpcMessagePtr kept(again);
    // The same failure surfaces as APIIPC_ERROR_UNKNOWN through the reference-taking path, again
    // with nothing queued.
    EXPECT_EQ(Link().SendIpcMessageToAgent(*kept), APIIPC_ERROR_UNKNOWN);
    EXPECT_EQ(Link().GetQueuedCountForTest(), 0u);
    EXPECT_TRUE(m_capture.Contains("ApiIpc::sendIpcMessage failed, unable to send message to Agent"));
}

TEST_F(ApiIpcTest, AnswersHostSelectionOnlyToARequest)
{
    MakeAgent(OM_COMMAND_LINE);
    // An empty host is refused before anything else.
    m_agent->setHostSelection("");
    EXPECT_TRUE(m_capture.Contains("Selected host is empty."));
    // A non-empty host is answered only when there is a pending host-selection request; with none,
    // nothing is queued.
    m_agent->setHostSelection("gw.test");
    EXPECT_TRUE(m_capture.Contains("MESSAGE_ID_API_CMD_HOST_SELECTION request message is NULL"));
    EXPECT_EQ(Link().GetQueuedCountForTest(), 0u);
}

TEST_F(ApiIpcTest, StatisticsAreCopiedAndExportedFromTheLinksOwn)
{
    // The interfaces and routes sections of the export come from these shell commands, here fixed
    // to print one line each.
    vxtest::ScopedSetting interfaces{VPNStatsWriter::SETTING_INTERFACES_COMMAND, "printf 'if0\\n'"};
    vxtest::ScopedSetting routes{VPNStatsWriter::SETTING_ROUTES_COMMAND, "printf 'rt0\\n'"};
    MakeAgent(OM_COMMAND_LINE);
    // Nothing received yet: the disconnect export logs nothing and succeeds.
    EXPECT_TRUE(Link().exportStats(""));
    EXPECT_FALSE(m_capture.Contains("statistics at Disconnect"));

    auto statistics = vxtest::StatisticsMessage({{5, 42}});
    Link().StatsForTest().setConnectionStatistics(statistics.get());
    // getStats returns a copy, so clearing the link's own statistics afterwards leaves the copy at
    // 42.
    VPNStats copy = Link().getStats();
    Link().StatsForTest().ClearVPNSessionStats();
    EXPECT_EQ(copy.getStatValue(VPNStats::BytesSent), "42");
    EXPECT_EQ(Link().getStats().getStatValue(VPNStats::BytesSent), "0");

    const std::string path = m_dir.file("stats.txt");
    // The file export writes the link's current counters, now cleared to 0, followed by the
    // interfaces and routes output.
    EXPECT_TRUE(Link().exportStats(path));
    const std::string text = vxtest::ReadFile(path);
    EXPECT_NE(text.find("    Bytes Sent:  0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Interfaces\nif0\nrt0\n"), std::string::npos) << text;
    // An empty path exports to the log, and with statistics received it now logs them.
    EXPECT_TRUE(Link().exportStats(""));
    EXPECT_TRUE(m_capture.Contains("statistics at Disconnect"));

    // A path in a missing directory fails, and the failure is logged by VPNStatsWriter.
    EXPECT_FALSE(Link().exportStats(m_dir.file("missing/stats.txt")));
    EXPECT_TRUE(m_capture.Contains("VPNStatsWriter::exportStats"));
}

namespace {

// Frames as the agent sends them, made with the system's own encoders.
CIpcMessagePtr Framed(const CIPCTLV& message)
{
    // Like FrameBytes, but the encoded message itself is returned, owned by the CIpcMessagePtr.
    CIpcMessage* raw = nullptr;
    EXPECT_EQ(message.getIpcMessage(raw), 0);
    return CIpcMessagePtr(raw);
}

struct StateSpec
{
    STATE state;
    VPNCON_SUBSTATE substate = VPNCON_SUBSTATE_NORMAL;
    std::uint32_t netEnv = NETENV_NETWORK_ACCESSIBLE;
};

// Only state, substate and network environment vary between cases. The network control state and
// type are fixed.
CIpcMessagePtr StateFrame(const StateSpec& spec)
{
    long rc = 0;
    CStateTlv message(rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(message.setSessionState(spec.state), 0);
    EXPECT_EQ(message.setSessionSubState(spec.substate), 0);
    EXPECT_EQ(message.setNetEnvState(spec.netEnv), 0);
    EXPECT_EQ(message.setNetCtrlState(NETCTRL_AVAILABLE), 0);
    EXPECT_EQ(message.setNetType(NETWORK_UNDEFINED), 0);
    return Framed(message);
}

// With no value, no ack value is set, which produces the frame the dispatcher logs from
// getAckValue.
CIpcMessagePtr AckFrame(std::optional<int> value)
{
    long rc = 0;
    CAcknowledge message(rc, IPC_MESSAGE_ID::ACK_AGENT_PRETUNNEL_RESULT, IIpcResponseCB::AsIncomingMessage());
    EXPECT_EQ(rc, 0);
    if (value) EXPECT_EQ(message.setAckValue(*value), 0);
    return Framed(message);
}

// Any number is cast to the fault type, so cases can pass types the enum may not name.
CIpcMessagePtr FaultFrame(std::uint32_t type, bool status)
{
    long rc = 0;
    CServiceFaultTlv message(rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(message.SetType(static_cast<CServiceFaultTlv::TLV_FAULT_TYPE>(type)), 0);
    EXPECT_EQ(message.SetStatus(status), 0);
    return Framed(message);
}

// The gateway address and invoked-by code are fixed. The scope is set only when one is given.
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
    // Returns null if the statistics message could not be built. The dispatch loop asserts on
    // that.
    return statistics ? Framed(*statistics) : nullptr;
}

// A frame of the given id with an empty payload, as a peer may send one.
CIpcMessagePtr BareFrame(std::uint8_t id)
{
    // Builds a frame of the given id with zero payload length and default response info, so
    // handlers that need attributes find none.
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
    std::vector<StateSpec> setup;
    // When set, the initial-state mark is cleared after the setup, so the case's frame counts as
    // the first state after a re-attach.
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
    const StateSpec connected{STATE_CONNECTED};
    const StateSpec disconnected{STATE_DISCONNECTED};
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
        {"agent request without a handler", CLI, {}, false, [] { return BareFrame(24); }, {}, {}, {}, {}, {},
         "No handler for message ID 'USER_AUTHENTICATION(24)'", nullptr},
    };
    for (const DispatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh agent per case, so no state carries over from the case before.
        MakeAgent(c.modes);
        IIpcTransportCB& link = Link();
        // Frames go straight to the transport callback, bypassing any socket, so no agent peer is
        // needed.
        for (const StateSpec& spec : c.setup) link.OnIpcMessageReceived(0, StateFrame(spec).get(), nullptr);
        if (c.reattach) Link().ForgetInitialStateForTest();
        // The setup's records and logs are cleared, so the expectations cover only the case's
        // frame.
        m_capture.logger().Clear();
        m_client->states.clear();
        m_client->ahsReasons.clear();
        m_client->exits.clear();
        m_client->notices.clear();

        CIpcMessagePtr frame = c.frame();
        ASSERT_NE(frame, nullptr);
        // The frame stays owned by the CIpcMessagePtr. The callback is given only the raw pointer.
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
    // Connected first, so a move to Connecting is a rejected transition.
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
    // Marks the link connected without a peer, so the session-information request is queued
    // instead of being refused as not connected.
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
    // Disconnected exports to the log, delivers the last counters, then delivers cleared counters
    // without session information and forgets the host.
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
    // A transport failure logs and leaves DEFERRED_REATTACH for the loop to act on.
    link.OnIpcMessageReceived(IPCTRANSPORT_ERROR_SOCKET_TRANSPORT_FAILURE, nullptr, nullptr);
    EXPECT_TRUE(m_capture.Contains("IPC Read Callback"));
    EXPECT_EQ(Link().getAndResetDeferredIpcCallbackAction(), ApiIpc::DEFERRED_REATTACH);
    // A null message with no error is logged and ignored.
    link.OnIpcMessageReceived(0, nullptr, nullptr);
    EXPECT_TRUE(m_capture.Contains("NULL IPC message"));

    // Once terminating, neither a state frame nor a transport failure publishes, logs or sets a
    // deferred action.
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
    // The payload starts right after the header and is GetPayloadLength bytes long.
    const unsigned char* payload = frame.GetBytes() + frame.GetHeaderLength();
    const std::size_t size = frame.GetPayloadLength();
    std::ostringstream out;
    // Each attribute starts with a big-endian 16-bit type and a 16-bit word. The loop stops once
    // fewer than four bytes remain.
    for (std::size_t at = 0; at + 4 <= size;) {
        const unsigned int type = payload[at] << 8 | payload[at + 1];
        const unsigned int word = payload[at + 2] << 8 | payload[at + 3];
        out << ' ' << (type & 0x7FFF);
        // A set high bit in the type means the word is the value itself and no body follows. For
        // example, bytes 80 05 00 2A give " 5:basic=42".
        if ((type & 0x8000) != 0) {
            out << ":basic=" << word;
            at += 4;
            continue;
        }
        out << ":hex=";
        // Otherwise the word is the body length, printed as lower-case hex, so bytes 00 03 00 02
        // AB CD give " 3:hex=abcd". A length past the end prints only what is there, and the next
        // step ends the loop.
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
    // The test waits until Disconnecting has appeared and the last state is Disconnected.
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
    // States published during the attach, before Connecting, are left out of the comparison.
    const auto connecting = std::find(states.begin(), states.end(), VPNSTATE_CONNECTING);
    EXPECT_EQ(std::vector<VPNState>(connecting, states.end()),
              (std::vector<VPNState>{VPNSTATE_CONNECTING, VPNSTATE_CONNECTED, VPNSTATE_DISCONNECTING,
                                     VPNSTATE_DISCONNECTED}));
    ASSERT_EQ(m_client->hosts.size(), 1u);
    EXPECT_EQ(m_client->hosts[0].host, "gw.test");
    // At least one delivery must carry both the session information and the scripted 4242
    // counters.
    bool counted = false;
    for (const VPNStats& delivered : m_client->deliveredStats)
        counted |= delivered.hasSessionInfo() && delivered.getStatValue(VPNStats::BytesSent) == "4242";
    EXPECT_TRUE(counted);
    EXPECT_TRUE(m_capture.Contains("statistics at Disconnect"));
    ASSERT_FALSE(m_client->deliveredStats.empty());
    // The disconnect ends with cleared counters and no session information, as in the dispatcher
    // test.
    EXPECT_EQ(m_client->deliveredStats.back().getStatValue(VPNStats::BytesSent), "0");
    EXPECT_FALSE(m_client->deliveredStats.back().hasSessionInfo());
}

#endif  // VX_TEST_SEAMS
