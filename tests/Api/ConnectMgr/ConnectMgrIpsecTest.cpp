// Tests of the connection manager's IPsec path against agent-standin: the start parameters and
// the backup servers, each kind of the agent's authentication requests up to its answer as the
// stand-in's transcript shows it, an answer, a new tunnel group or a backup server the gateway
// holds and their polls, each on a wait of its own, a tunnel-group change while the worker polls
// or, without the event model, while the agent link's thread does, the user's answers and cancels
// without the event model against that thread and what each leaves when the link stops before
// it, what the client answers by itself without end (each path ends within its bound, beside
// dialogues that complete), the end of the login, the downloader's arguments, redirects and the
// certificate-expiry warning.
// Part of tests/Api.
// ctest label: connect
// ctest needs: seams
#include "ConnectMgr/ConnectMgr.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Agent/AgentIfc.h"
#include "AgentPeer.h"
#include "Agent/ApiIpc.h"
#include "CDataCrypt.h"
#include "Core/ApiThread.h"
#include "Public/CertObj.h"
#include "Certificates/CertificateTypes.h"
#include "ClientIdentities.h"
#include "ConnectMgrCertFixture.h"
#include "GatewayEnvironment.h"
#include "Gateway/ConnectIfc.h"
#include "IPC/CIpcMessage.h"
#include "IPC/IpcMessageId.h"
#include "IpcTestUtil.h"
#include "PlatformBrowser.h"
#include "PlatformSettings.h"
#include "Public/PromptEntry.h"
#include "RecordingBrowser.h"
#include "RecordingClientIfc.h"
#include "ResultCodes.h"
#include "StandinProcess.h"
#include "TLV/CApiCommandTlv.h"
#include "TLV/CCertificateInfoTlv.h"
#include "TLV/CNotifyAgentPreTunnelTlv.h"
#include "TLV/CRedirectTlv.h"
#include "TLV/UserAuthenticationTlv.h"
#include "TestSupport.h"
#include "Prefs/UserPreferences.h"
#include "Gateway/xml/XmlAggAuthMgr.h"
#include "Utility/CExecutionContext.h"
#include "Utility/CInstanceSmartPtr.h"
#include "Utility/CTimer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int WAIT_MS = 15000;

std::vector<unsigned int> g_pauses;
void RecordPause(unsigned int ms) { g_pauses.push_back(ms); }

std::string Hex(const std::vector<unsigned char>& bytes)
{
    static const char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += DIGITS[c >> 4];
        out += DIGITS[c & 0x0F];
    }
    return out;
}
std::string Hex(const std::string& text) { return Hex(std::vector<unsigned char>(text.begin(), text.end())); }

// A transcript value back as text: quoted text as it stands, hexadecimal decoded.
std::string Text(const std::string& value)
{
    if (value.size() >= 2 && value.front() == '"') return value.substr(1, value.size() - 2);
    std::string out;
    for (std::size_t i = 0; i + 1 < value.size(); i += 2)
        out += static_cast<char>(std::stoul(value.substr(i, 2), nullptr, 16));
    return out;
}

std::string Peer(const CIPAddr& address) { return ConnectMgr::peerAddressText(address); }

// Percent-encoding for a script value.
std::string ScriptText(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c <= 0x20 || c == '%' || c >= 0x7F) {
            static const char DIGITS[] = "0123456789ABCDEF";
            out += '%';
            out += DIGITS[c >> 4];
            out += DIGITS[c & 0x0F];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The attributes of an aggregate-auth request of the agent that carries document, and documents
// of the gateway.
std::string AggAuthRequest(const std::string& document) { return "0:basic=1 1:str=" + ScriptText(document); }
std::string IpsecDocument(const std::string& type, const std::string& content = std::string())
{
    return "<?xml version=\"1.0\"?><config-auth client=\"vpn\" type=\"" + type + "\" aggregate-auth-version=\"2\">" +
           content + "</config-auth>";
}
const std::string IPSEC_FORM = IpsecDocument(
    "auth-request", "<auth id=\"main\"><form><input type=\"text\" name=\"username\" label=\"Username:\"/>"
                    "<input type=\"password\" name=\"password\" label=\"Password:\"/></form></auth>");
const std::string IPSEC_PENDING = IpsecDocument("auth-pending");

// The value of attribute type in a transcript line, as it stands there ("" when absent).
std::string Attribute(const std::string& line, unsigned int type)
{
    const std::string key = " " + std::to_string(type) + "=";
    const std::size_t at = line.find(key);
    if (at == std::string::npos) return std::string();
    const std::size_t start = at + key.size();
    if (line[start] == '"') return line.substr(start, line.find('"', start + 1) - start + 1);
    return line.substr(start, line.find(' ', start) - start);
}

// The attribute types of a transcript line, in order.
std::vector<unsigned int> AttributeOrder(const std::string& line)
{
    std::vector<unsigned int> types;
    std::istringstream in(line);
    for (std::string token; in >> token;) {
        const std::size_t equals = token.find('=');
        if (equals == std::string::npos || equals == 0) continue;
        bool digits = true;
        for (std::size_t i = 0; i < equals; ++i) digits = digits && std::isdigit(static_cast<unsigned char>(token[i]));
        if (digits && (types.empty() || token[0] != '"')) types.push_back(static_cast<unsigned int>(std::stoul(token)));
    }
    return types;
}

const std::string IPSEC_ENTRIES =
    vxtest::HostEntryText("IPsec Site", "ipsec.gw.test",
                          "<PrimaryProtocol>IPsec</PrimaryProtocol>"
                          "<AuthMethodDuringIKENegotiation>EAP-MD5</AuthMethodDuringIKENegotiation>"
                          "<IKEIdentity>site@gw.test</IKEIdentity>") +
    vxtest::HostEntryText("RSA Site", "rsa.gw.test",
                          "<PrimaryProtocol>IPsec</PrimaryProtocol>"
                          "<AuthMethodDuringIKENegotiation>IKE-RSA</AuthMethodDuringIKENegotiation>"
                          "<IKEIdentity>ignored@gw.test</IKEIdentity>") +
    vxtest::HostEntryText("ECDSA Site", "ecdsa.gw.test",
                          "<PrimaryProtocol>IPsec</PrimaryProtocol>"
                          "<AuthMethodDuringIKENegotiation>IKE-ECDSA</AuthMethodDuringIKENegotiation>"
                          "<IKEIdentity>ignored@gw.test</IKEIdentity>") +
    vxtest::HostEntryText("CHAP Site", "chap.gw.test",
                          "<PrimaryProtocol>IPsec</PrimaryProtocol>"
                          "<AuthMethodDuringIKENegotiation>EAP-MSCHAPv2</AuthMethodDuringIKENegotiation>"
                          "<IKEIdentity>chap@gw.test</IKEIdentity>") +
    vxtest::HostEntryText("GTC Site", "gtc.gw.test",
                          "<PrimaryProtocol>IPsec</PrimaryProtocol>"
                          "<AuthMethodDuringIKENegotiation>EAP-GTC</AuthMethodDuringIKENegotiation>"
                          "<IKEIdentity>gtc@gw.test</IKEIdentity>") +
    vxtest::HostEntryText("Odd Site", "odd.gw.test",
                          "<PrimaryProtocol>IPsec</PrimaryProtocol>"
                          "<AuthMethodDuringIKENegotiation>EAP-AKA</AuthMethodDuringIKENegotiation>"
                          "<IKEIdentity>odd@gw.test</IKEIdentity>") +
    vxtest::HostEntryText("TLS Site", "tls.gw.test");

// A dialogue the agent carries to the client, for the tests of what the client answers by itself.
struct SelfAnswerDialogue
{
    std::string script;       // the stand-in's
    std::size_t scripted = 0;  // the answers the script replies to: past them the dialogue rests
    // A worker takes the agent's requests, the user's answers and the poll timer's ticks, as in an
    // application of the event model; without it this thread hands on each request.
    bool eventModel = false;
    std::size_t userAnswers = 0;    // the first questions put to the user are answered, this many
    std::function<void()> prepare;  // once the manager is made
    // Without the event model: the agent reports the gateway unreachable once this many requests
    // are handled, and the attempt moves to the backup server b1.gw.test (0: never).
    std::size_t backupAfter = 0;
};

// How a dialogue went.
struct SelfAnswerOutcome
{
    bool ended = false;          // Disconnected, or given up
    bool completed = false;      // an acknowledgement of the login's completion was sent
    bool agentToldCancel = false;
    std::size_t handed = 0;     // without the event model: the requests handed to the manager
    std::size_t questions = 0;  // put to the user
    // The documents the client sent after the user's last answer (all of them without one).
    std::vector<std::string> selfAnswers;
    std::vector<std::string> notices;  // shown while the dialogue ran
};

class ConnectMgrIpsecTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_pauses.clear();
        ApiIpc::SetDelayDivisorForTest(100);
        ConnectMgr::SetSleepForTest(&RecordPause);
        CExecutionContext* raw = nullptr;
        ASSERT_EQ(CExecutionContext::CreateMultitonInstance(raw, CExecutionContext::AGENT_IPC_CONTEXT), 0);
        m_context.reset(raw);
        m_environment = std::make_unique<vxtest::GatewayEnvironment>("", m_policy, IPSEC_ENTRIES);
        Answer(false, false);
        QueueRequests();
    }
    void TearDown() override
    {
        if (HasFailure()) {
            for (const auto& logged : m_capture.logger().Texts()) std::cerr << "log: " << logged.text << '\n';
            std::cerr << "transcript:\n" << vxtest::ReadFile(m_dir.file("transcript"));
        }
        if (m_agent) m_agent->AgentDetach();
        m_mgr.reset();
        m_agent.reset();
        ConnectMgr::SetSleepForTest(nullptr);
        ApiIpc::SetDelayDivisorForTest(1);
        for (const char* secret : {"pw-Secret-1", "pw-Secret-2", "tok-Secret"})
            EXPECT_FALSE(m_capture.Contains(secret)) << secret;
    }

    // Starts agent-standin with script and a manager on an attached link. The stand-in leaves the
    // state request the link sends as it attaches unanswered, and the link has handed on its
    // first state when this returns: no state from the stand-in overwrites one a test sets.
    void Start(const std::string& script)
    {
        std::ofstream(m_dir.file("agent.script")) << script << "on recv:15 ignore\n";
        ASSERT_TRUE(m_standin.StartWithReadyLine({VX_AGENT_STANDIN, "--port", std::to_string(m_agentSettings.port()), "--script",
                                                  m_dir.file("agent.script"), "--transcript",
                                                  m_dir.file("transcript")}));
        m_agent = std::make_unique<AgentIfc>(&m_client);
        ASSERT_TRUE(m_agent->AgentAttach(true, false));
        ASSERT_TRUE(WaitForTranscript("session key taken"));
        ASSERT_TRUE(m_client.WaitFor([&] { return !m_client.states.empty(); }, WAIT_MS));
        m_mgr = std::make_unique<ConnectMgr>(m_client, *m_agent);
        Record().setProtocolType(PROTOCOL_TYPE_IPSEC);
        // As connectIkev2 leaves the record: answers are posted.
        (void)Record().setOpcode(OPERATION_POST);
        m_mgr->setAttemptKindForTest(ConnectMgr::ATTEMPT_IPSEC);
    }
    // Ends the manager, the link and the stand-in of the last Start and starts them again with
    // script, for a test whose rows each need a dialogue of their own. The link's handler queues
    // the agent's requests again, and none of the last dialogue's is left.
    void Restart(const std::string& script)
    {
        QueueRequests();
        if (m_agent) m_agent->AgentDetach();
        m_mgr.reset();
        m_agent.reset();
        m_standin.Stop();
        {
            std::lock_guard<std::mutex> guard(m_requestsLock);
            m_requests.clear();
        }
        Start(script);
    }
    // The link's handler keeps each USER_AUTHENTICATION request of the agent for NextRequest.
    void QueueRequests()
    {
        m_client.SetIpcMessageHandler([this](CIpcMessage* message) {
            CIpcMessage* copy = nullptr;
            if (message != nullptr && message->GetMessageId() == 24 && message->copyIpcMessage(copy) == 0) {
                std::lock_guard<std::mutex> guard(m_requestsLock);
                m_requests.emplace_back(copy);
                m_requestArrived.notify_all();
            }
            return true;
        });
    }
    // Runs dialogue from its first request until it ends, completes or rests past its script.
    SelfAnswerOutcome RunSelfAnswerDialogue(const SelfAnswerDialogue& dialogue);
    // Without the event model the manager's questions find their answers at once.
    void Answer(bool set, bool accept)
    {
        vxtest::RecordingClientIfc::Answers answers;
        answers.usingEventModel = false;
        answers.userResponseSet = set;
        answers.userResponse = accept;
        m_client.SetAnswers(answers);
    }

    ConnectIfcData& Record() { return m_mgr->getConnectIfcDataForTest(); }

    // The agent's next USER_AUTHENTICATION request as the link delivered it (null after the limit).
    CIpcMessagePtr NextRequest()
    {
        std::unique_lock<std::mutex> guard(m_requestsLock);
        if (!m_requestArrived.wait_for(guard, std::chrono::milliseconds(WAIT_MS), [&] { return !m_requests.empty(); }))
            return nullptr;
        CIpcMessagePtr frame = std::move(m_requests.front());
        m_requests.pop_front();
        return frame;
    }
    // Waits until the work posted to the agent link's thread so far has run: the thread runs it in
    // order. False after the limit, or when the link takes no work.
    bool DrainLink()
    {
        auto ran = std::make_shared<std::promise<void>>();
        std::future<void> done = ran->get_future();
        if (!m_agent->postToIpcThread([ran] { ran->set_value(); })) return false;
        return done.wait_for(std::chrono::milliseconds(WAIT_MS)) == std::future_status::ready;
    }
    // Hands the agent's next request to the manager.
    long HandleNext()
    {
        CIpcMessagePtr frame = NextRequest();
        if (!frame) return -1;
        return m_mgr->processUserAuthenticationIpcMessage(*frame);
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
    // Every message the manager handed the link so far has reached the stand-in once a marker
    // sent after them is in the transcript: the link keeps the order.
    void Flush()
    {
        AgentIfc::START_PARAMS marker;
        AgentIfc::ClearStartParams(marker);
        marker.profileName = "FlushMarker" + std::to_string(++m_flushes);
        ASSERT_EQ(m_agent->SendStartParams(marker), 0);
        ASSERT_TRUE(WaitForTranscript(marker.profileName));
    }
    std::vector<std::string> StartParameters()
    {
        Flush();
        std::vector<std::string> lines;
        for (const std::string& line : Received(1))
            if (line.find("FlushMarker") == std::string::npos) lines.push_back(line);
        return lines;
    }
    std::vector<std::string> Answers()
    {
        Flush();
        return Received(24);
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
    std::vector<std::string> NoticeTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& notice : m_client.Notices()) texts.push_back(notice.text);
        return texts;
    }

    static AgentIfc::AGENT_NOTIFY_CONNECT_RESPONSE GoAhead(const std::string& host)
    {
        AgentIfc::AGENT_NOTIFY_CONNECT_RESPONSE answer;
        answer.hostAddress = host;
        answer.valid = true;
        answer.connectContinue = true;
        answer.primaryHostAddress = "192.0.2.7";
        return answer;
    }

    std::string m_policy;
    vxtest::ScopedLogCapture m_capture;
    vxstandin::ScratchDir m_dir;
    vxtest::LoopbackAgentSettings m_agentSettings;
    CInstanceSmartPtr<CExecutionContext> m_context;
    std::unique_ptr<vxtest::GatewayEnvironment> m_environment;
    vxstandin::StandinProcess m_standin;
    vxtest::RecordingClientIfc m_client;
    std::unique_ptr<AgentIfc> m_agent;
    std::unique_ptr<ConnectMgr> m_mgr;
    std::mutex m_requestsLock;
    std::condition_variable m_requestArrived;
    std::deque<CIpcMessagePtr> m_requests;
    unsigned int m_flushes = 0;
};

// The agent's answer to every connect-host notification: it lets host go ahead to address, or
// stops it with reason. The link takes it only for the notification that named host.
std::string NotifyAnswer(const std::string& host, bool proceed, unsigned int reason = 0,
                         const std::string& address = "192.0.2.7")
{
    return "on recv:23 reply 23 1:str=" + host + " 13:str= 14:bool=0 15:bool=0 4:bool=" + (proceed ? "1" : "0") + " 6:str=" + address +
           " 8:u32=" + std::to_string(reason) + "\n";
}

}  // namespace

TEST_F(ConnectMgrIpsecTest, StartParametersFollowTheHostEntry)
{
    Start("");
    struct Row
    {
        const char* host;     // as the user typed it: the entry's name
        const char* address;  // the entry's address: the gateway URL
        const char* method;
        const char* identity;  // "" when none is carried
    };
    const Row rows[] = {
        {"IPsec Site", "ipsec.gw.test", "5", "\"site@gw.test\""},
        {"CHAP Site", "chap.gw.test", "6", "\"chap@gw.test\""},
        {"GTC Site", "gtc.gw.test", "7", "\"gtc@gw.test\""},
        {"Odd Site", "odd.gw.test", "8", "\"odd@gw.test\""},
        {"RSA Site", "rsa.gw.test", "3", ""},
        {"ECDSA Site", "ecdsa.gw.test", "4", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.host);
        const std::size_t before = StartParameters().size();
        m_mgr->SetConnectHost(row.host);
        m_mgr->setAgentNotifyConnectResponseForTest(GoAhead(row.address));
        ASSERT_EQ(m_mgr->connectIkev2(row.host, false, false), 0);
        const std::vector<std::string> sent = StartParameters();
        ASSERT_EQ(sent.size(), before + 1);
        const std::string& line = sent.back();
        EXPECT_EQ(Attribute(line, 1), "\"" + std::string(row.address) + "\"") << line;
        EXPECT_EQ(Attribute(line, 17), "#2") << line;
        EXPECT_EQ(Attribute(line, 18), std::string("#") + row.method) << line;
        EXPECT_EQ(Attribute(line, 19), row.identity) << line;
        EXPECT_EQ(Attribute(line, 7), "\"192.0.2.7\"") << line;
        EXPECT_EQ(Attribute(line, 34), "00") << line;  // a zero secondary address is sent empty
        EXPECT_EQ(Attribute(line, 37), "\"" + std::string(row.host) + "\"") << line;
        EXPECT_EQ(Attribute(line, 13), "\"main.xml\"") << line;
        EXPECT_EQ(Record().getURL(), "https://" + std::string(row.address));
        EXPECT_FALSE(m_mgr->isAggAuthEnabled());
    }

    // A host entry that is not IPsec sends nothing.
    const std::size_t before = StartParameters().size();
    m_mgr->SetConnectHost("TLS Site");
    m_mgr->setAgentNotifyConnectResponseForTest(GoAhead("tls.gw.test"));
    EXPECT_EQ(m_mgr->connectIkev2("TLS Site", false, false), GLOBAL_ERROR_UNKNOWN);
    EXPECT_TRUE(m_capture.Contains("Protocol not IPsec in connectIkev2"));
    EXPECT_EQ(StartParameters().size(), before);
}

TEST_F(ConnectMgrIpsecTest, BackupServersByTheAgentsStopReason)
{
    // The agent answers only for the second backup; for the others the stop reason of its last
    // answer decides.
    Start(NotifyAnswer("b2.gw.test", true, 0, "198.51.100.9"));
    struct Row
    {
        unsigned int reason;
        long result;
        std::vector<std::string> notices;
        std::size_t backupsLeft;
        bool startParams;  // for the second backup
    };
    const Row rows[] = {
        {1, 0,
         {"Failed contacting ipsec.gw.test.  Trying backup b1.gw.test",
          "Failed contacting b1.gw.test.  Trying backup b2.gw.test"},
         0, true},
        {9, CONNECTMGR_ERROR_NO_RESPONSE_FROM_AGENT, {"Unable to contact ipsec.gw.test."}, 2, false},
        // The new request takes the backups of the host's profile entry: it has none.
        {13, 0, {}, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("stop reason " + std::to_string(row.reason));
        m_mgr = std::make_unique<ConnectMgr>(m_client, *m_agent);
        Record().setProtocolType(PROTOCOL_TYPE_IPSEC);
        // The connect host names the profile entry the backups keep using.
        m_mgr->SetConnectHost("IPsec Site");
        Record().setHost("ipsec.gw.test");
        m_mgr->setBackupServersForTest({"b1.gw.test", "b2.gw.test"});
        AgentIfc::AGENT_NOTIFY_CONNECT_RESPONSE last;
        last.stopReason = static_cast<CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON>(row.reason);
        m_mgr->setAgentNotifyConnectResponseForTest(last);
        g_pauses.clear();
        m_capture.logger().Clear();
        const std::size_t notices = m_client.Notices().size();
        const std::size_t startParams = StartParameters().size();

        // The re-queued request goes to the worker.
        if (row.reason == 13) {
            vxtest::RecordingClientIfc::Answers answers;
            answers.usingEventModel = true;
            m_client.SetAnswers(answers);
        }
        const long rc = m_mgr->connectIkev2("ipsec.gw.test", false, true);
        Answer(false, false);
        if (row.reason == 13) {
            // The request is queued again after a pause; no backup is tried.
            EXPECT_TRUE(m_capture.Contains("Delaying the IKEv2 VPN connection as the management tunnel is terminating"));
            EXPECT_EQ(g_pauses, std::vector<unsigned int>{1000});
        } else {
            EXPECT_EQ(rc, row.result);
        }
        EXPECT_EQ(m_mgr->getBackupServersForTest().size(), row.backupsLeft);
        const std::vector<std::string> all = NoticeTexts();
        std::vector<std::string> shown;
        for (std::size_t i = notices; i < all.size(); ++i)
            if (!all[i].empty() && all[i].rfind("The VPN connection failed", 0) != 0) shown.push_back(all[i]);
        EXPECT_EQ(shown, row.notices);

        const std::vector<std::string> sent = StartParameters();
        ASSERT_EQ(sent.size(), startParams + (row.startParams ? 1 : 0));
        if (row.startParams) {
            const std::string& line = sent.back();
            // The backup itself is the gateway; method and identity stay the requested entry's.
            EXPECT_EQ(Attribute(line, 1), "\"b2.gw.test\"") << line;
            EXPECT_EQ(Attribute(line, 18), "#5") << line;
            EXPECT_EQ(Attribute(line, 19), "\"site@gw.test\"") << line;
            EXPECT_EQ(Attribute(line, 7), "\"198.51.100.9\"") << line;
            EXPECT_EQ(m_mgr->GetConnectHostCurrent(), "b2.gw.test");
        }
    }
}

TEST_F(ConnectMgrIpsecTest, ABackupAttemptWaitsOnALimitOfItsOwn)
{
    const std::string pending = "<?xml version=\"1.0\"?><config-auth client=\"vpn\" type=\"auth-pending\" "
                                "aggregate-auth-version=\"2\"></config-auth>";
    const std::string complete = "<?xml version=\"1.0\"?><config-auth client=\"vpn\" type=\"complete\" "
                                 "aggregate-auth-version=\"2\"><session-id>S-9</session-id>"
                                 "<session-token>tok-Secret</session-token><auth id=\"success\"></auth>"
                                 "<config client=\"vpn\" type=\"private\"></config></config-auth>";
    // Every gateway holds the login once its start parameters arrive ("auth-pending") and lets it
    // in at the next answer, the first poll here. Answers are counted as the transcript shows
    // them: a flush marker would be start parameters too.
    Start(NotifyAnswer("b1.gw.test", true, 0, "198.51.100.9") +
          "on recv:1 request protected 24 12 0:basic=1 1:str=" + ScriptText(pending) + "\n" +
          "on recv:24 request protected 24 12 0:basic=1 1:str=" + ScriptText(complete) + "\n");
    const auto answersReach = [&](std::size_t count) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(WAIT_MS);
        while (Received(24).size() < count && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return Received(24);
    };
    const std::string expired =
        "Your browser authentication was not completed in the required time. Please try to connect again.";
    struct Row
    {
        const char* name;
        const char* primaryLifeMs;  // "": the default limit, which the test never reaches
    };
    const Row rows[] = {
        {"the primary's wait ran out before it failed", "1"},
        {"the primary failed while its wait still ran", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_mgr = std::make_unique<ConnectMgr>(m_client, *m_agent);
        Record().setProtocolType(PROTOCOL_TYPE_IPSEC);
        m_mgr->SetConnectHost("IPsec Site");
        Record().setHost("ipsec.gw.test");
        m_mgr->setBackupServersForTest({"b1.gw.test"});
        const std::size_t answered = Received(24).size();
        const std::size_t cancels = m_client.cancels;

        // The primary's gateway holds the login: its wait starts, with its poll timer. No worker
        // services the manager's timers here, so an armed timer stays armed.
        m_mgr->setAgentNotifyConnectResponseForTest(GoAhead("ipsec.gw.test"));
        ASSERT_EQ(m_mgr->connectIkev2("IPsec Site", false, false), 0);
        {
            vxtest::ScopedSetting limit(vxplatform::SETTING_SSO_POLL_LIFE_MS, row.primaryLifeMs);
            ASSERT_EQ(HandleNext(), 0);
        }
        ASSERT_TRUE(m_mgr->getSsoPollTimerForTest()->IsRunning());
        if (*row.primaryLifeMs != '\0') {
            const auto deadline = Clock::now() + std::chrono::milliseconds(WAIT_MS);
            while (!Record().isSsoAuthPollTimeExpired() && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_TRUE(Record().isSsoAuthPollTimeExpired());
        }

        // The agent reports the primary unreachable: the backup is tried, and the primary's
        // armed poll is no poll of the backup's.
        ASSERT_EQ(m_mgr->AttemptBackupServers(false), 0);
        EXPECT_EQ(m_mgr->GetConnectHostCurrent(), "b1.gw.test");
        EXPECT_FALSE(m_mgr->getSsoPollTimerForTest()->IsRunning());
        // A tick of the primary's poll that reached the worker's queue before the backup began
        // neither polls the backup nor ends it.
        EXPECT_EQ(m_mgr->resendAuthPollRequest(), 0);
        EXPECT_EQ(m_client.CountNotices(expired), 0U);
        EXPECT_EQ(m_client.cancels, cancels);

        // The backup's "auth-pending" starts a wait of its own, and its first poll goes out.
        ASSERT_EQ(HandleNext(), 0);
        EXPECT_FALSE(Record().isSsoAuthPollTimeExpired());
        EXPECT_TRUE(m_mgr->getSsoPollTimerForTest()->IsRunning());
        EXPECT_EQ(m_mgr->resendAuthPollRequest(), 0);
        ASSERT_EQ(m_client.CountNotices(expired), 0U);
        std::vector<std::string> answers = answersReach(answered + 1);
        ASSERT_EQ(answers.size(), answered + 1);
        EXPECT_NE(Text(Attribute(answers.back(), 1)).find("type=\"auth-poll\""), std::string::npos) << answers.back();

        // The gateway lets the login in: the backup connects, acknowledged to the agent.
        ASSERT_EQ(HandleNext(), 0);
        EXPECT_EQ(Record().getAuthCookie().str(), "tok-Secret");
        answers = answersReach(answered + 2);
        ASSERT_EQ(answers.size(), answered + 2);
        EXPECT_NE(Text(Attribute(answers.back(), 1)).find("type=\"ack\""), std::string::npos) << answers.back();
        EXPECT_EQ(m_client.cancels, cancels);
        // The gateway's answer to the acknowledgement is not part of this login.
        ASSERT_TRUE(NextRequest());
    }
}

TEST_F(ConnectMgrIpsecTest, AggregateAuthFormIsAnsweredOnceWhenTheUserSubmits)
{
    const std::string form = "<?xml version=\"1.0\"?><config-auth client=\"vpn\" type=\"auth-request\" "
                             "aggregate-auth-version=\"2\"><auth id=\"main\"><form>"
                             "<input type=\"text\" name=\"username\" label=\"Username:\"/>"
                             "<input type=\"password\" name=\"password\" label=\"Password:\"/>"
                             "</form></auth></config-auth>";
    Start("on keyexchange request protected 24 12 0:basic=1 1:str=" + ScriptText(form) + "\n");
    EXPECT_EQ(HandleNext(), 0);
    EXPECT_TRUE(m_mgr->isAggAuthEnabled());
    // The form waits for the user: nothing is sent yet.
    EXPECT_TRUE(Answers().empty());
    ASSERT_FALSE(m_client.prompts.empty());
    ConnectPromptInfo prompt = m_client.prompts.back();
    ASSERT_NE(prompt.getPromptEntry("username"), nullptr);
    ASSERT_NE(prompt.getPromptEntry("password"), nullptr);
    prompt.getPromptEntry("username")->setValue("alice");
    prompt.getPromptEntry("password")->setValue("pw-Secret-1");

    m_mgr->sendResponse(prompt, false);
    const std::vector<std::string> answers = Answers();
    ASSERT_EQ(answers.size(), 1U);
    const std::string& line = answers[0];
    EXPECT_EQ(Attribute(line, 0), "0100") << line;
    const std::string document = Text(Attribute(line, 1));
    EXPECT_NE(document.find("type=\"auth-reply\""), std::string::npos) << line;
    EXPECT_NE(document.find("alice"), std::string::npos) << line;
    EXPECT_NE(document.find("pw-Secret-1"), std::string::npos) << line;
    EXPECT_EQ(Attribute(line, 18), "") << line;

    // A second submit finds the request answered.
    m_mgr->sendResponse(prompt, false);
    EXPECT_EQ(Answers().size(), 1U);
    EXPECT_TRUE(m_capture.Contains("No Response Info for response"));
}

TEST_F(ConnectMgrIpsecTest, AnAnswerTheGatewayHoldsIsPolledWithoutThePassword)
{
    const std::string form = "<?xml version=\"1.0\"?><config-auth client=\"vpn\" type=\"auth-request\" "
                             "aggregate-auth-version=\"2\"><opaque is-for=\"sg\"><tunnel-group>Staff</tunnel-group>"
                             "</opaque><auth id=\"main\"><form>"
                             "<input type=\"text\" name=\"username\" label=\"Username:\"/>"
                             "<input type=\"password\" name=\"password\" label=\"Password:\"/>"
                             "</form></auth></config-auth>";
    const std::string pending = "<?xml version=\"1.0\"?><config-auth client=\"vpn\" type=\"auth-pending\" "
                                "aggregate-auth-version=\"2\"></config-auth>";
    // Every answer and poll is held.
    Start("on keyexchange request protected 24 12 0:basic=1 1:str=" + ScriptText(form) +
          "\non recv:24 request protected 24 12 0:basic=1 1:str=" + ScriptText(pending) + "\n");
    EXPECT_EQ(HandleNext(), 0);
    ASSERT_FALSE(m_client.prompts.empty());
    ConnectPromptInfo prompt = m_client.prompts.back();
    prompt.getPromptEntry("username")->setValue("alice");
    prompt.getPromptEntry("password")->setValue("pw-Secret-1");

    // What answers the agent's pending request: the form, and then, while the gateway holds
    // those answers, another tunnel group, which starts the dialogue again.
    struct Row
    {
        const char* name;
        std::function<void()> answer;
        const char* sent;  // in the answer's document
    };
    const Row rows[] = {
        {"the form's answers", [&] { m_mgr->sendResponse(prompt, false); }, "pw-Secret-1"},
        // Made on the agent link's thread, where the client core hands on the agent's requests.
        {"another tunnel group",
         [&] {
             EXPECT_EQ(m_mgr->setNewTunnelGroup("Sales"), 0);
             EXPECT_TRUE(DrainLink());
         },
         "<group-select>Sales</group-select>"},
    };
    std::size_t answered = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // An earlier wait of the attempt that ran out is no limit on this one.
        Record().setSsoAuthPollExpireTime(0);
        row.answer();
        std::vector<std::string> answers = Answers();
        ASSERT_EQ(answers.size(), ++answered);
        EXPECT_NE(Text(Attribute(answers.back(), 1)).find(row.sent), std::string::npos) << answers.back();
        EXPECT_EQ(HandleNext(), 0);
        EXPECT_FALSE(Record().isSsoAuthPollTimeExpired());

        for (std::size_t poll = 1; poll <= 2; ++poll) {
            EXPECT_EQ(m_mgr->resendAuthPollRequest(), 0);
            answers = Answers();
            ASSERT_EQ(answers.size(), ++answered);
            const std::string document = Text(Attribute(answers.back(), 1));
            EXPECT_NE(document.find("type=\"auth-poll\""), std::string::npos) << document;
            EXPECT_NE(document.find("<opaque is-for=\"sg\">\n<tunnel-group>Staff</tunnel-group></opaque>\n<auth>\n"
                                    "<sso-session></sso-session>\n<sso-session-hash></sso-session-hash>\n"
                                    "<sso-hash-method></sso-hash-method></auth>"),
                      std::string::npos)
                << document;
            EXPECT_EQ(document.find("alice"), std::string::npos) << document;
            EXPECT_EQ(document.find("pw-Secret-1"), std::string::npos) << document;
            EXPECT_EQ(HandleNext(), 0);
        }
    }
    EXPECT_EQ(m_client.CountNotices("Your browser authentication was not completed in the required time. Please try "
                                    "to connect again."),
              0U);
    EXPECT_EQ(m_client.cancels, 0U);
}

namespace {

// The documents the stand-in received since the last call, read on from where that call stopped:
// the transcript grows with every poll, and a line still being written is read next time.
class AnswerTail
{
public:
    explicit AnswerTail(std::string path) : m_path(std::move(path)) {}
    std::vector<std::string> Next()
    {
        std::ifstream in(m_path, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(m_offset));
        const std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> documents;
        std::size_t start = 0;
        for (std::size_t end = chunk.find('\n'); end != std::string::npos; end = chunk.find('\n', start)) {
            const std::string line = chunk.substr(start, end - start);
            if (line.rfind("recv id=24 ", 0) == 0) documents.push_back(Text(Attribute(line, 1)));
            start = end + 1;
        }
        m_offset += start;
        return documents;
    }

private:
    std::string m_path;
    std::size_t m_offset = 0;
};

// The text of element name in document ("" without it).
std::string ElementText(const std::string& document, const std::string& name)
{
    const std::string open = "<" + name + ">";
    const std::size_t at = document.find(open);
    if (at == std::string::npos) return std::string();
    const std::size_t start = at + open.size();
    return document.substr(start, document.find("</" + name + ">", start) - start);
}

// The "init" documents (the group each names, in order) and the polls the stand-in received,
// read on as they come.
struct DialogueRecord
{
    explicit DialogueRecord(std::string path) : tail(std::move(path)) {}
    void Read()
    {
        for (const std::string& document : tail.Next()) {
            if (document.find("type=\"init\"") != std::string::npos)
                inits.push_back(ElementText(document, "group-select"));
            if (document.find("type=\"auth-poll\"") != std::string::npos) ++polls;
        }
    }
    // Reads until done() holds or limitMs passes; done()'s last answer.
    bool ReadUntil(const std::function<bool()>& done, int limitMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
        for (Read(); !done() && Clock::now() < deadline; Read())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done();
    }

    AnswerTail tail;
    std::vector<std::string> inits;
    std::size_t polls = 0;
};

// Stops the manager's worker and waits for it to end, on every way out of a test.
struct WorkerStop
{
    ConnectMgr& manager;
    ApiThread& worker;
    ~WorkerStop()
    {
        if (!worker.IsJoinable()) return;
        manager.stopEventLoop();
        worker.JoinThread();
    }
};

// Ends the agent link's thread, which a test's handler of the agent's messages may run on, on
// every way out of the test: the handler's locals outlive it.
struct LinkStop
{
    AgentIfc& agent;
    ~LinkStop() { agent.AgentDetach(); }
};

// Without the event model no thread services the manager's poll timer. This one stands in for it
// on the agent link's thread, whose timer list it joins: it polls the agent's request a short
// interval after the request came. Used on that thread only, and destroyed after it has ended.
class LinkPollTimer
{
public:
    LinkPollTimer(ConnectMgr& manager, CExecutionContext& link) : m_manager(manager), m_link(link) {}
    // One poll, intervalMs from now; a poll still due is moved.
    void Start(unsigned int intervalMs)
    {
        if (!m_timer) {
            long rc = 0;
            auto timer = std::make_unique<CTimer>(rc, &m_link.GetTimerList(), &LinkPollTimer::Expired, this, 0);
            ASSERT_EQ(rc, 0);
            m_timer = std::move(timer);
        }
        EXPECT_EQ(m_timer->StartTimer(intervalMs), 0);
    }
    void Stop()
    {
        if (m_timer) EXPECT_EQ(m_timer->StopTimer(), 0);
    }

private:
    static void Expired(void* self, std::uint64_t)
    {
        (void)static_cast<LinkPollTimer*>(self)->m_manager.resendAuthPollRequest();
    }

    ConnectMgr& m_manager;
    CExecutionContext& m_link;
    std::unique_ptr<CTimer> m_timer;
};

}  // namespace

TEST_F(ConnectMgrIpsecTest, ATunnelGroupChangeDuringAPollIsSafe)
{
    // The gateway holds the login from its first request on, and answers every poll and every
    // tunnel group's first request with "auth-pending" again: the worker polls without a pause.
    const std::string pending = "request protected 24 12 " + AggAuthRequest(IPSEC_PENDING) + "\n";
    Start("on keyexchange " + pending + "on recv:24 " + pending);
    CIpcMessagePtr first = NextRequest();
    ASSERT_TRUE(first);
    vxtest::ScopedSetting interval(vxplatform::SETTING_SSO_POLL_INTERVAL_MS, "1");
    vxtest::RecordingClientIfc::Answers eventModel;
    eventModel.usingEventModel = true;
    m_client.SetAnswers(eventModel);

    // As in an application of the event model: the worker carries the attempt and the agent's
    // requests reach it through its queue, while this thread is the application's.
    ApiThread worker(m_mgr.get());
    ASSERT_TRUE(worker.StartThread());
    WorkerStop stop{*m_mgr, worker};
    ASSERT_EQ(m_mgr->WaitForConnectThreadToStart(), 0);
    m_client.SetIpcMessageHandler([this](CIpcMessage* message) {
        if (message != nullptr && message->GetMessageId() == 24) (void)m_mgr->SetInboundIpcMessage(message, true);
        return true;
    });
    ASSERT_EQ(m_mgr->SetInboundIpcMessage(first.get(), true), 0);

    DialogueRecord record(m_dir.file("transcript"));
    const auto readUntil = [&](const std::function<bool()>& done) { return record.ReadUntil(done, 5000); };

    std::vector<std::string> groups;
    for (unsigned int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The current group's wait polls: the next group is asked for while the worker is at it,
        // every other time just as a poll starts (its notice comes first), else wherever in a
        // poll's course this thread's reading of the transcript lands.
        const std::size_t before = record.polls;
        ASSERT_TRUE(readUntil([&] { return record.polls >= before + 2; }));
        if (round % 2 == 0) {
            std::size_t notices = 0;
            (void)m_client.WaitFor([&] { return (notices = m_client.notices.size(), true); }, 0);
            ASSERT_TRUE(m_client.WaitFor([&] { return m_client.notices.size() > notices; }, 5000));
        }
        groups.push_back("Group" + std::to_string(round));
        EXPECT_EQ(m_mgr->setNewTunnelGroup(groups.back()), 0);
        ASSERT_TRUE(readUntil([&] { return record.inits.size() >= groups.size(); })) << record.inits.size();
    }
    // The polls stop reaching the worker; then it ends, and every answer it sent is read.
    m_client.SetIpcMessageHandler({});
    m_mgr->stopEventLoop();
    worker.JoinThread();
    Flush();
    record.Read();

    // Each group's dialogue started once, in the order asked for; no wait ran out or was
    // cancelled, and no answer found its request gone.
    EXPECT_EQ(record.inits, groups);
    EXPECT_EQ(m_client.cancels, 0U);
    EXPECT_EQ(m_client.CountNotices("Your browser authentication was not completed in the required time. Please try "
                                    "to connect again."),
              0U);
    EXPECT_FALSE(m_capture.Contains("No Response Info for response"));
}

namespace {

// Where in a login the agent's aggregate-auth request arrives: its first, the one that carries
// the gateway's reply to the form's answers, or the one that carries its reply to a poll.
enum class ReplyStage
{
    FIRST,
    ANSWER,
    POLL,
};
// Whether the agent forwards the document once, the gateway completing the login after the next
// answer, or in reply to every answer from then on.
enum class ReplyRepeat
{
    ONCE,
    EVERY_TIME,
};
// What must follow the document: an answer to the agent holding a document of a type, the
// question put to the user, a wait whose poll goes out, the question the application holds
// handed to the answer path, or the attempt given up.
enum class NextStep
{
    ANSWERED,
    PROMPTED,
    WAITING,
    HANDED_ON,
    ENDED,
};

const std::string FAILED_TEXT = "Connection attempt has failed.";
const std::string NO_CERTIFICATE_TEXT = "No valid certificates available for authentication.";
const std::string WAIT_EXPIRED_TEXT =
    "Your browser authentication was not completed in the required time. Please try to connect again.";
// The documents the client answers by itself in a row before it gives the attempt up.
constexpr std::size_t SELF_ANSWER_BOUND = 8;
// A question put to the user every time is answered this often; the next one stays with the user.
constexpr std::size_t FORM_ROUNDS = 3;
// More requests than any row's dialogue takes, short of a wait that is polled until its limit.
constexpr std::size_t MAX_REQUESTS = 24;

// One kind of document the agent forwards, and what the client does with it.
struct IpsecReplyKind
{
    const char* name;
    std::string request;  // the attributes of the agent's USER_AUTHENTICATION request
    NextStep next;
    const char* answerType = nullptr;  // ANSWERED: the answer's document type ("cert-fail", see AnswerType)
    const char* notice = nullptr;      // shown once the document is handled; for ENDED, the reason
    const char* boundReason = nullptr;  // every time: the reason shown when the client gives up
    const char* message = nullptr;      // PROMPTED: the question's message
    const char* replyHolds = nullptr;   // PROMPTED: in the answer once the user submits
    bool putsQuestion = false;          // ENDED: the error is put to the user before the end
    bool posture = false;               // the posture component runs (stood in for) and verifies its token
    bool completes = true;              // once: the gateway completes the login after the next answer
};

struct IpsecReplyRow
{
    std::string name;
    ReplyStage stage;
    ReplyRepeat repeat;
    IpsecReplyKind kind;

    friend std::ostream& operator<<(std::ostream& out, const IpsecReplyRow& row) { return out << row.name; }
};

std::string AuthPart(const std::string& content) { return "<auth id=\"main\">" + content + "</auth>"; }
std::string AuthRequest(const std::string& content) { return AggAuthRequest(IpsecDocument("auth-request", content)); }
const std::string LOGIN_FIELDS = "<input type=\"text\" name=\"username\" label=\"Username:\"/>"
                                 "<input type=\"password\" name=\"password\" label=\"Password:\"/>";
// The login form again, reporting the gateway's error.
std::string ErrorForm(const std::string& error)
{
    return AuthRequest(AuthPart(error + "<form>" + LOGIN_FIELDS + "</form>"));
}
std::string ContinuePage(const std::string& hidden)
{
    return AuthRequest(AuthPart("<message>Your password expires in 3 days.</message><form>" + hidden +
                                "<input type=\"submit\" name=\"Continue\" value=\"Continue\"/></form>"));
}
const std::string IPSEC_COMPLETE = IpsecDocument(
    "complete", "<session-token>tok-Secret</session-token><auth id=\"success\"></auth><config></config>");
const std::string POSTURE_DATA = "<scoutra-token>T0K3N</scoutra-token><scoutra-ticket>TICKET</scoutra-ticket>"
                                 "<scoutra-base-uri>https://ipsec.gw.test</scoutra-base-uri>"
                                 "<scoutra-wait-uri>/+PLOQE+/wait</scoutra-wait-uri>";

// Each branch the client's handling of a forwarded document takes.
std::vector<IpsecReplyKind> IpsecReplyKinds()
{
    using enum NextStep;
    return {
        {.name = "hello",
         .request = AggAuthRequest(IpsecDocument("hello")),
         .next = ANSWERED,
         .answerType = "init",
         .boundReason = FAILED_TEXT.c_str()},
        {.name = "auth-pending",
         .request = AggAuthRequest(IPSEC_PENDING),
         .next = WAITING,
         .boundReason = WAIT_EXPIRED_TEXT.c_str()},
        {.name = "complete",
         .request = AggAuthRequest(IPSEC_COMPLETE),
         .next = ANSWERED,
         .answerType = "ack",
         .boundReason = FAILED_TEXT.c_str(),
         .completes = false},
        // The login goes on: nothing is put to the user, and the acknowledgement goes out.
        {.name = "complete without its token",
         .request = AggAuthRequest(IpsecDocument("complete", "<auth id=\"success\"></auth><config></config>")),
         .next = ANSWERED,
         .answerType = "ack",
         .boundReason = FAILED_TEXT.c_str(),
         .completes = false},
        {.name = "complete without its configuration",
         .request = AggAuthRequest(
             IpsecDocument("complete", "<session-token>tok-Secret</session-token><auth id=\"success\"></auth>")),
         .next = ENDED,
         .notice = FAILED_TEXT.c_str()},
        {.name = "complete without its token and configuration",
         .request = AggAuthRequest(IpsecDocument("complete", "<auth id=\"success\"></auth>")),
         .next = ENDED,
         .notice = FAILED_TEXT.c_str()},
        {.name = "a document of an unknown type",
         .request = AggAuthRequest(IpsecDocument("surprise")),
         .next = ENDED,
         .notice = FAILED_TEXT.c_str()},
        {.name = "a malformed document",
         .request = AggAuthRequest("<config-auth client=\"vpn\" type=\"auth-request\"><auth>"),
         .next = ENDED,
         .notice = FAILED_TEXT.c_str()},
        {.name = "an empty document", .request = AggAuthRequest(""), .next = ENDED, .notice = FAILED_TEXT.c_str()},
        {.name = "no document at all", .request = "0:basic=1", .next = ENDED, .notice = FAILED_TEXT.c_str()},
        {.name = "a request of an unknown kind", .request = "0:basic=99", .next = ENDED, .notice = FAILED_TEXT.c_str()},
        {.name = "a request without its auth part",
         .request = AggAuthRequest(IpsecDocument("auth-request")),
         .next = ENDED,
         .notice = FAILED_TEXT.c_str()},
        // No certificate to offer here: the gateway is told so.
        {.name = "a certificate request",
         .request = AuthRequest("<client-cert-request/>"),
         .next = ANSWERED,
         .answerType = "cert-fail",
         .boundReason = NO_CERTIFICATE_TEXT.c_str()},
        {.name = "a multiple-certificate request",
         .request = AuthRequest(
             "<multiple-client-cert-request><hash-algorithm>sha256</hash-algorithm></multiple-client-cert-request>"),
         .next = ANSWERED,
         .answerType = "cert-fail",
         .notice = NO_CERTIFICATE_TEXT.c_str(),
         .boundReason = NO_CERTIFICATE_TEXT.c_str()},
        // A timed-out certificate authentication is marked only after a connected reply of the
        // SSL path: here the error is the gateway's error 86, put to the user.
        {.name = "a timed-out certificate authentication",
         .request = AuthRequest(AuthPart("<error id=\"86\">Certificate authentication timed out.</error>")),
         .next = PROMPTED,
         .notice = "Certificate authentication timed out."},
        {.name = "a posture request that completes the authentication",
         .request = AuthRequest(POSTURE_DATA + "<authentication-complete/>" + AuthPart("")),
         .next = HANDED_ON,
         .posture = true},
        {.name = "a posture request and a form",
         .request = AuthRequest(POSTURE_DATA + AuthPart("<form>" + LOGIN_FIELDS + "</form>")),
         .next = PROMPTED,
         .replyHolds = "T0K3N",
         .posture = true},
        {.name = "a form with entries to fill",
         .request = AggAuthRequest(IPSEC_FORM),
         .next = PROMPTED,
         .replyHolds = "alice"},
        {.name = "a banner only",
         .request = AuthRequest(AuthPart("<banner>Authorised users only.</banner>")),
         .next = PROMPTED},
        {.name = "a group list only",
         .request = AuthRequest(AuthPart("<form><select name=\"group_list\" label=\"Group:\"><option>Staff</option>"
                                         "<option>Sales</option></select></form>")),
         .next = PROMPTED},
        {.name = "a Continue page with hidden fields",
         .request = ContinuePage("<input type=\"hidden\" name=\"state\" value=\"S-1\"/>"),
         .next = PROMPTED,
         .message = "Your password expires in 3 days.",
         .replyHolds = "S-1"},
        {.name = "a Continue page without hidden fields",
         .request = ContinuePage(""),
         .next = PROMPTED,
         .message = "Your password expires in 3 days."},
        // Nothing to put to the user, no error, no wait and nothing to answer.
        {.name = "hidden fields only",
         .request = AuthRequest(AuthPart("<form><input type=\"hidden\" name=\"state\" value=\"S-1\"/></form>")),
         .next = ENDED,
         .notice = FAILED_TEXT.c_str()},
        {.name = "a message and nothing to fill",
         .request = AuthRequest(AuthPart("<message>Nothing to enter.</message><form></form>")),
         .next = ENDED,
         .notice = FAILED_TEXT.c_str()},
        {.name = "an empty form",
         .request = AuthRequest(AuthPart("<form></form>")),
         .next = ENDED,
         .notice = FAILED_TEXT.c_str()},
        // The gateway's error ids, each with the login form again.
        {.name = "error 15 (a token answer refused)",
         .request = ErrorForm("<error id=\"15\">Wrong passcode.</error>"),
         .next = PROMPTED,
         .replyHolds = "alice"},
        {.name = "error 9",
         .request = ErrorForm("<error id=\"9\">Your account is locked.</error>"),
         .next = ENDED,
         .notice = "Your account is locked.",
         .putsQuestion = true},
        {.name = "error 112",
         .request = ErrorForm("<error id=\"112\" uri=\"/+PLOQE+/help\">See the help page.</error>"),
         .next = ENDED,
         .notice = "See the help page.",
         .putsQuestion = true},
        {.name = "error 92 (certificate refused)",
         .request = ErrorForm("<error id=\"92\">Certificate refused.</error>"),
         .next = PROMPTED,
         .notice = "Certificate refused.",
         .replyHolds = "alice"},
        {.name = "error 98",
         .request = ErrorForm("<error id=\"98\">Request not understood.</error>"),
         .next = PROMPTED,
         .notice = "Request not understood.",
         .replyHolds = "alice"},
        // Without an id the error's text is no notice: the question shows it.
        {.name = "an error without id",
         .request = ErrorForm("<error>Login failed.</error>"),
         .next = PROMPTED,
         .message = "Login failed.",
         .replyHolds = "alice"},
        {.name = "error 51",
         .request = ErrorForm("<error id=\"51\">Login refused.</error>"),
         .next = PROMPTED,
         .notice = "Login refused.",
         .replyHolds = "alice"},
        // The error is put to the user, who can only give the attempt up or answer nothing.
        {.name = "error 51 and nothing to enter",
         .request = AuthRequest(AuthPart("<error id=\"51\">Login refused.</error>")),
         .next = PROMPTED,
         .notice = "Login refused."},
    };
}

std::vector<IpsecReplyRow> IpsecReplyRows()
{
    std::vector<IpsecReplyRow> rows;
    for (const auto& [stage, stageName] : {std::pair{ReplyStage::FIRST, "first request: "},
                                           std::pair{ReplyStage::ANSWER, "reply to the answers: "},
                                           std::pair{ReplyStage::POLL, "reply to a poll: "}}) {
        for (const IpsecReplyKind& kind : IpsecReplyKinds()) {
            const std::string name = stageName + std::string(kind.name);
            rows.push_back({name + ", once", stage, ReplyRepeat::ONCE, kind});
            // A document that ends the attempt at once, or whose answer is stood in for, is never
            // forwarded a second time.
            if (kind.next != NextStep::ENDED && kind.next != NextStep::HANDED_ON)
                rows.push_back({name + ", every time", stage, ReplyRepeat::EVERY_TIME, kind});
        }
    }
    return rows;
}

// The stand-in's script for a row: the agent's request at the key exchange and in reply to each
// answer, by the answer's number.
std::string IpsecReplyScript(const IpsecReplyRow& row)
{
    const auto request = [](const std::string& attributes) { return "request protected 24 12 " + attributes + "\n"; };
    const std::string document = request(row.kind.request);
    // The login up to the row's stage: the form, and the gateway's wait after its answers.
    std::vector<std::string> opening;
    if (row.stage != ReplyStage::FIRST) opening.push_back(request(AggAuthRequest(IPSEC_FORM)));
    if (row.stage == ReplyStage::POLL) opening.push_back(request(AggAuthRequest(IPSEC_PENDING)));
    std::string script = "on keyexchange " + (opening.empty() ? document : opening.front());
    for (std::size_t answer = 1; answer < opening.size(); ++answer)
        script += "on recv:24@" + std::to_string(answer) + " " + opening[answer];
    // The answer the row's document replies to (none at the first request).
    const std::size_t first = opening.size();
    if (row.repeat == ReplyRepeat::ONCE) {
        if (first != 0) script += "on recv:24@" + std::to_string(first) + " " + document;
        if (row.kind.completes)
            script += "on recv:24@" + std::to_string(first + 1) + " " + request(AggAuthRequest(IPSEC_COMPLETE));
    } else if (first < 2 || opening.back() == document) {
        // Every answer gets the document (at the poll stage a wait, as the answer before it did).
        script += "on recv:24 " + document;
    } else {
        for (std::size_t answer = first; answer < first + MAX_REQUESTS; ++answer)
            script += "on recv:24@" + std::to_string(answer) + " " + document;
    }
    return script;
}

// The type of an aggregate-auth answer's document ("cert-fail" for the certificate failure, which
// is an init), or "sub-type N" for another answer.
std::string AnswerType(const std::string& line)
{
    const std::string document = Text(Attribute(line, 1));
    const std::size_t at = document.find(" type=\"");
    if (document.empty() || at == std::string::npos) return "sub-type " + Attribute(line, 0);
    const std::string type = document.substr(at + 7, document.find('"', at + 7) - at - 7);
    if (type == "init" && document.find("<client-cert-fail") != std::string::npos) return "cert-fail";
    return type;
}

// What a row's dialogue is expected to leave: the answers by type, the questions put to the
// user, the reason the attempt ends with (null: it goes on), and whether the agent's last request
// waits for an answer still.
struct IpsecReplyExpectation
{
    std::map<std::string, std::size_t> answers;
    std::size_t prompts = 0;
    const char* reason = nullptr;
    bool pendingLeft = false;
};

IpsecReplyExpectation Expected(const IpsecReplyRow& row)
{
    const IpsecReplyKind& kind = row.kind;
    const bool once = row.repeat == ReplyRepeat::ONCE;
    IpsecReplyExpectation expected;
    switch (kind.next) {
    case NextStep::ANSWERED:
        // Every time: answered up to the bound, and given up at the next.
        expected.answers[kind.answerType] = once ? 1 : SELF_ANSWER_BOUND;
        if (!once) expected.reason = kind.boundReason;
        break;
    case NextStep::PROMPTED:
        expected.prompts = once ? 1 : FORM_ROUNDS + 1;
        expected.answers["auth-reply"] = once ? 1 : FORM_ROUNDS;
        expected.pendingLeft = !once;
        break;
    case NextStep::WAITING:
        // Every time: polled until the wait's limit, as often as this thread gets to.
        if (once) expected.answers["auth-poll"] = 1;
        else expected.reason = kind.boundReason;
        break;
    case NextStep::HANDED_ON:
        expected.pendingLeft = true;
        break;
    case NextStep::ENDED:
        expected.prompts = kind.putsQuestion ? 1 : 0;
        expected.reason = kind.notice;
        break;
    }
    if (once && kind.completes && kind.next != NextStep::ENDED && kind.next != NextStep::HANDED_ON)
        ++expected.answers["ack"];
    return expected;
}

class ConnectMgrIpsecReplyTest : public ConnectMgrIpsecTest, public ::testing::WithParamInterface<IpsecReplyRow>
{
protected:
    // Every answer sent so far has reached the stand-in, and every request it sent in return has
    // reached the link's queue. False after the limit.
    bool Settle()
    {
        Flush();
        std::size_t sent = 0;
        std::istringstream in(vxtest::ReadFile(m_dir.file("transcript")));
        for (std::string line; std::getline(in, line);)
            if (line.rfind("send id=24 ", 0) == 0) ++sent;
        std::unique_lock<std::mutex> guard(m_requestsLock);
        return m_requestArrived.wait_for(guard, std::chrono::milliseconds(WAIT_MS),
                                         [&] { return m_taken + m_requests.size() >= sent; });
    }
    // The agent's next request, null when none waits.
    CIpcMessagePtr TakeRequest()
    {
        std::lock_guard<std::mutex> guard(m_requestsLock);
        if (m_requests.empty()) return nullptr;
        CIpcMessagePtr frame = std::move(m_requests.front());
        m_requests.pop_front();
        ++m_taken;
        return frame;
    }
    long HandleRequest()
    {
        if (!Settle()) return -1;
        CIpcMessagePtr frame = TakeRequest();
        return frame ? m_mgr->processUserAuthenticationIpcMessage(*frame) : -1;
    }
    // The user submits the question last put to them, with a name and a password where it asks.
    void Submit()
    {
        ConnectPromptInfo prompt = m_client.prompts.back();
        if (PromptEntry* user = prompt.getPromptEntry("username")) user->setValue("alice");
        if (PromptEntry* password = prompt.getPromptEntry("password")) password->setValue("pw-Secret-1");
        // As the user's submit does before its answer is sent.
        m_mgr->noteUserAnswer();
        m_mgr->sendResponse(prompt, false);
    }
    // The poll timer's tick, which no worker services here: the timer has run out as it comes.
    void Tick()
    {
        EXPECT_EQ(m_mgr->getSsoPollTimerForTest()->StopTimer(), 0);
        EXPECT_EQ(m_mgr->resendAuthPollRequest(), 0);
    }
    bool PollArmed() { return m_mgr->getSsoPollTimerForTest()->IsRunning(); }
    // Stands in for the posture component, which starts as the gateway asks.
    void StandInForPosture()
    {
        ConnectMgr::RepliesTestHooks& hooks = m_mgr->repliesHooksForTest();
        hooks.active = true;
        hooks.aggAuthEnabled = true;
        hooks.postureResult = true;
        long rc = 0;
        m_exchange = std::make_unique<ConnectIfc>(rc, PROTOCOL_TYPE_SSL, nullptr);
        ASSERT_EQ(rc, 0);
        hooks.connectIfc = m_exchange.get();
    }

    std::size_t m_taken = 0;  // requests taken from the link's queue
    std::unique_ptr<ConnectIfc> m_exchange;
};

}  // namespace

// Whatever the agent's aggregate-auth request carries, wherever in the login it arrives, and
// whether it comes once or in reply to every answer: a next step follows it, the dialogue goes on
// to the end of the login when the gateway then completes it, and what the client repeats by
// itself ends the attempt within a bound. An attempt that ends tells the user why and the agent
// that it is given up; no wait is left behind.
TEST_P(ConnectMgrIpsecReplyTest, EveryRequestHasANextStepOrEndsTheAttempt)
{
    const IpsecReplyRow& row = GetParam();
    const IpsecReplyKind& kind = row.kind;
    const bool once = row.repeat == ReplyRepeat::ONCE;
    // A wait of every time runs to a short limit of its own.
    const bool waitsEveryTime = !once && kind.next == NextStep::WAITING;
    std::optional<vxtest::ScopedSetting> life;
    if (waitsEveryTime) life.emplace(vxplatform::SETTING_SSO_POLL_LIFE_MS, "1000");
    Start(IpsecReplyScript(row));
    if (kind.posture) StandInForPosture();

    // The login up to the row's stage: the form, answered, and the gateway's wait, polled.
    if (row.stage != ReplyStage::FIRST) {
        ASSERT_EQ(HandleRequest(), 0);
        ASSERT_FALSE(m_client.prompts.empty());
        Submit();
    }
    if (row.stage == ReplyStage::POLL) {
        ASSERT_EQ(HandleRequest(), 0);
        ASSERT_TRUE(Record().hasSsoAuthPollExpireTime());
        ASSERT_TRUE(PollArmed());
        Tick();
    }
    const std::size_t answersBefore = Answers().size();
    const std::size_t promptsBefore = m_client.prompts.size();
    const std::size_t noticesBefore = m_client.Notices().size();
    const std::size_t statesBefore = m_client.States().size();
    const std::size_t cancelsBefore = m_client.cancels;
    // Ended by the manager (Disconnected) or by the client core it asked to cancel.
    const auto ended = [&] {
        const auto states = m_client.States();
        for (std::size_t i = statesBefore; i < states.size(); ++i)
            if (states[i].state == VPNSTATE_DISCONNECTED) return true;
        return m_client.cancels > cancelsBefore;
    };

    // The dialogue from the row's document on, with this thread as the application and as the
    // poll timer's worker, until nothing is left to do or it goes past every bound.
    std::size_t handled = 0;
    std::size_t submitted = 0;
    bool atRest = false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(WAIT_MS);
    while (!atRest && (handled <= MAX_REQUESTS || waitsEveryTime) && Clock::now() < deadline) {
        ASSERT_TRUE(Settle());
        if (ended()) {
            atRest = true;
        } else if (CIpcMessagePtr frame = TakeRequest()) {
            const std::size_t prompts = m_client.prompts.size();
            (void)m_mgr->processUserAuthenticationIpcMessage(*frame);
            ++handled;
            // The posture component has verified its token by the time the user answers.
            if (kind.posture) Record().setHXTTokenVerified();
            if (m_client.prompts.size() > prompts && !ended() && submitted < (once ? 1 : FORM_ROUNDS)) {
                Submit();
                ++submitted;
            }
        } else if (PollArmed()) {
            Tick();
        } else {
            atRest = true;
        }
    }
    ASSERT_TRUE(atRest) << "still going after " << handled << " requests";

    const IpsecReplyExpectation expected = Expected(row);
    const std::vector<std::string> sent = Answers();
    std::map<std::string, std::size_t> answered;
    for (std::size_t i = answersBefore; i < sent.size(); ++i) ++answered[AnswerType(sent[i])];
    if (waitsEveryTime) answered.erase("auth-poll");
    EXPECT_EQ(answered, expected.answers);
    const std::size_t prompts = m_client.prompts.size() - promptsBefore;
    EXPECT_EQ(prompts, expected.prompts);
    if (kind.message != nullptr && prompts > 0) EXPECT_EQ(m_client.prompts[promptsBefore].getMessage(), kind.message);
    if (kind.replyHolds != nullptr && answersBefore < sent.size())
        EXPECT_NE(Text(Attribute(sent[answersBefore], 1)).find(kind.replyHolds), std::string::npos)
            << sent[answersBefore];
    if (kind.posture)
        EXPECT_EQ(m_mgr->repliesHooksForTest().userResponses, kind.next == NextStep::HANDED_ON ? 1U : 0U);

    std::vector<std::string> shown;
    const auto notices = m_client.Notices();
    for (std::size_t i = noticesBefore; i < notices.size(); ++i) shown.push_back(notices[i].text);
    const auto wasShown = [&](const std::string& text) {
        return std::any_of(shown.begin(), shown.end(),
                           [&](const std::string& notice) { return notice.find(text) != std::string::npos; });
    };
    if (kind.notice != nullptr) EXPECT_TRUE(wasShown(kind.notice)) << kind.notice;
    const bool failed = expected.reason != nullptr && expected.reason == FAILED_TEXT;
    EXPECT_EQ(std::count(shown.begin(), shown.end(), FAILED_TEXT), failed ? 1 : 0);
    const bool cancelled = !Received(32).empty();
    if (expected.reason != nullptr) {
        // The user is told why; the agent, that the attempt is given up (unless the client core
        // was asked to give it up, as for an expired wait); the state is Disconnected.
        EXPECT_TRUE(ended());
        EXPECT_TRUE(wasShown(expected.reason)) << expected.reason;
        if (m_client.cancels == cancelsBefore) {
            EXPECT_TRUE(cancelled);
            const auto states = m_client.States();
            ASSERT_FALSE(states.empty());
            EXPECT_EQ(states.back().state, VPNSTATE_DISCONNECTED);
        }
    } else {
        EXPECT_FALSE(ended());
        EXPECT_FALSE(cancelled);
        if (once && kind.completes && kind.next != NextStep::HANDED_ON)
            EXPECT_EQ(Record().getAuthCookie().str(), "tok-Secret");
        EXPECT_EQ(m_mgr->hasPendingUserAuthForTest(), expected.pendingLeft);
    }

    // No wait is left behind (but the one that ran out): no poll armed, no limit kept, and a
    // tick that was already on its way sends nothing.
    EXPECT_FALSE(PollArmed());
    if (!waitsEveryTime) {
        EXPECT_FALSE(Record().hasSsoAuthPollExpireTime());
        EXPECT_EQ(m_mgr->resendAuthPollRequest(), 0);
        EXPECT_EQ(Answers().size(), sent.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Stages, ConnectMgrIpsecReplyTest, ::testing::ValuesIn(IpsecReplyRows()),
                         [](const ::testing::TestParamInfo<IpsecReplyRow>& info) {
                             return std::to_string(info.index);
                         });

namespace {

// A dialogue whose script has the agent send opening[0] at the key exchange and opening[i] in
// reply to the client's answer i, then repeated in reply to each of the next `times` answers and
// closing (if any) in reply to the one after; each is a request's attributes.
SelfAnswerDialogue Dialogue(const std::vector<std::string>& opening, const std::string& repeated, std::size_t times,
                            const std::string& closing = std::string())
{
    const auto request = [](const std::string& attributes) { return "request protected 24 12 " + attributes + "\n"; };
    SelfAnswerDialogue dialogue;
    dialogue.script = "on keyexchange " + request(opening.front());
    std::size_t answer = 0;
    const auto inReply = [&](const std::string& attributes) {
        dialogue.script += "on recv:24@" + std::to_string(++answer) + " " + request(attributes);
    };
    for (std::size_t i = 1; i < opening.size(); ++i) inReply(opening[i]);
    for (std::size_t i = 0; i < times; ++i) inReply(repeated);
    if (!closing.empty()) inReply(closing);
    dialogue.scripted = answer;
    return dialogue;
}

// The user's password, by which their answers are told from those the client makes itself.
const std::string USER_PASSWORD = "pw-Secret-1";
// Far more documents the client may answer by itself than it is to send in a row.
constexpr std::size_t WITHOUT_END = 40;

const std::string HELLO_REQUEST = AggAuthRequest(IpsecDocument("hello"));
// A first certificate accepted at the protocol level, and a second one asked for.
const std::string SECOND_CERTIFICATE_REQUEST =
    AuthRequest("<multiple-client-cert-request><hash-algorithm>sha256</hash-algorithm><cert-authenticated/>"
                "</multiple-client-cert-request>");
// The second certificate accepted, and the login form.
const std::string SECOND_CERTIFICATE_ACCEPTED =
    AuthRequest(AuthPart("<multi-cert-authenticated/><form>" + LOGIN_FIELDS + "</form>"));
const std::string BROWSER_SIGN_ON_PAGE =
    AuthRequest(AuthPart("<message>Sign in through your browser.</message>"
                         "<sso-login>https://idp.test/+PLOQE+/login?s={session}</sso-login>"
                         "<sso-hash-algorithm>sha256</sso-hash-algorithm>"));
// A token's dialogue: its first page, which the user answers, and the page of a PIN the system
// assigned, which the client answers by itself.
const std::string TOKEN_FIRST_PAGE =
    AuthRequest("<auth id=\"main\" type=\"sdi\"><message>Enter your passcode.</message><form>" + LOGIN_FIELDS +
                "</form></auth>");
const std::string TOKEN_SYSTEM_PIN_PAGE =
    AuthRequest("<auth id=\"syspin\"><banner>Your new PIN is 1234.</banner>"
                "<form><input type=\"password\" name=\"pin\" label=\"PIN:\"/></form></auth>");

// How many of documents hold fragment.
std::size_t CountHolding(const std::vector<std::string>& documents, const std::string& fragment)
{
    return static_cast<std::size_t>(std::count_if(documents.begin(), documents.end(), [&](const std::string& document) {
        return document.find(fragment) != std::string::npos;
    }));
}

}  // namespace

SelfAnswerOutcome ConnectMgrIpsecTest::RunSelfAnswerDialogue(const SelfAnswerDialogue& dialogue)
{
    SelfAnswerOutcome outcome;
    Restart(dialogue.script);
    if (HasFatalFailure()) return outcome;
    if (dialogue.prepare) dialogue.prepare();
    vxtest::RecordingClientIfc::Answers answers;
    answers.usingEventModel = dialogue.eventModel;
    m_client.SetAnswers(answers);

    // The client core's records are the test's, from one dialogue to the next: each is read from
    // where it stood.
    const auto read = [&](const std::function<std::size_t()>& get) {
        std::size_t value = 0;
        (void)m_client.WaitFor([&] { return (value = get(), true); }, 0);
        return value;
    };
    const std::size_t promptsBefore = read([&] { return m_client.prompts.size(); });
    const std::size_t noticesBefore = read([&] { return m_client.notices.size(); });
    const std::size_t statesBefore = read([&] { return m_client.states.size(); });
    const std::size_t cancelsBefore = read([&] { return m_client.cancels; });
    const auto ended = [&] {
        const bool byClient = read([&] {
                                  for (std::size_t i = statesBefore; i < m_client.states.size(); ++i)
                                      if (m_client.states[i].state == VPNSTATE_DISCONNECTED) return std::size_t{1};
                                  return std::size_t{m_client.cancels > cancelsBefore ? 1U : 0U};
                              }) != 0;
        return byClient || !Received(32).empty();
    };
    const auto completed = [](const std::vector<std::string>& sent) {
        return std::any_of(sent.begin(), sent.end(), [](const std::string& line) { return AnswerType(line) == "ack"; });
    };
    // The user answers a question put to them since the last one they answered, as the
    // application's submit does: it holds the answered question, then asks for the response.
    std::size_t promptsSeen = promptsBefore;
    std::size_t userAnswers = 0;
    const auto answerNewQuestion = [&] {
        const std::size_t shown = read([&] { return m_client.prompts.size(); });
        if (shown == promptsSeen || userAnswers == dialogue.userAnswers) return false;
        promptsSeen = shown;
        ++userAnswers;
        ConnectPromptInfo prompt = m_client.getConnectPromptInfo();
        if (PromptEntry* user = prompt.getPromptEntry("username")) user->setValue("alice");
        if (PromptEntry* password = prompt.getPromptEntry("password")) password->setValue(USER_PASSWORD);
        m_client.SetHeldPrompt(prompt);
        m_mgr->userResponse(dialogue.eventModel);
        return true;
    };
    const auto atRest = [&] {
        const std::vector<std::string> sent = Received(24);
        return ended() || completed(sent) || sent.size() > dialogue.scripted;
    };
    // A whole dialogue, a few dozen requests at most, ends well within this.
    const auto deadline = Clock::now() + std::chrono::milliseconds(2 * WAIT_MS);
    const auto noteEnd = [&] {
        outcome.ended = ended();
        // With the event model the cancel reaches the agent from the worker, after the end shows.
        outcome.agentToldCancel = outcome.ended ? WaitForTranscript("recv id=32 ") : !Received(32).empty();
        Flush();
    };

    if (!dialogue.eventModel) {
        // As in an application without the event model, the agent's requests are handed to the
        // manager one after another here.
        bool backupTaken = false;
        while (!atRest()) {
            if (Clock::now() >= deadline) {
                ADD_FAILURE() << "still going after " << outcome.handed << " requests";
                break;
            }
            if (answerNewQuestion()) {
                // The answer is made on the agent link's thread.
                EXPECT_TRUE(DrainLink());
                Flush();
                continue;
            }
            if (dialogue.backupAfter != 0 && outcome.handed == dialogue.backupAfter && !backupTaken) {
                backupTaken = true;
                EXPECT_EQ(m_mgr->AttemptBackupServers(false), 0);
                EXPECT_EQ(m_mgr->GetConnectHostCurrent(), "b1.gw.test");
            }
            CIpcMessagePtr frame = NextRequest();
            if (!frame) {
                ADD_FAILURE() << "no request of the agent's after " << outcome.handed;
                break;
            }
            (void)m_mgr->processUserAuthenticationIpcMessage(*frame);
            ++outcome.handed;
            Flush();
        }
        noteEnd();
    } else {
        // As in an application of the event model: the worker carries the attempt and the
        // agent's requests reach it through its queue; the agent authenticates meanwhile.
        m_agent->setCurrentState(STATE_AUTHENTICATING);
        ApiThread worker(m_mgr.get());
        EXPECT_TRUE(worker.StartThread());
        WorkerStop stop{*m_mgr, worker};
        EXPECT_EQ(m_mgr->WaitForConnectThreadToStart(), 0);
        // Once the attempt is cancelled the agent ends it: the stand-in's reply to the cancel's
        // logout, scripted as its reply to any answer, is no request of the attempt's.
        m_client.SetIpcMessageHandler([this](CIpcMessage* message) {
            if (message != nullptr && message->GetMessageId() == 24 && !m_mgr->isAuthCancelled())
                (void)m_mgr->SetInboundIpcMessage(message, true);
            return true;
        });
        for (;;) {
            CIpcMessagePtr early;
            {
                std::lock_guard<std::mutex> guard(m_requestsLock);
                if (m_requests.empty()) break;
                early = std::move(m_requests.front());
                m_requests.pop_front();
            }
            EXPECT_EQ(m_mgr->SetInboundIpcMessage(early.get(), true), 0);
        }
        while (!atRest()) {
            if (Clock::now() >= deadline) {
                ADD_FAILURE() << "still going after " << Received(24).size() << " answers";
                break;
            }
            if (!answerNewQuestion()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        noteEnd();
        m_mgr->stopEventLoop();
        worker.JoinThread();
        // No request reaches the manager any more once the link's thread has left the handler.
        QueueRequests();
        EXPECT_TRUE(DrainLink());
    }

    const std::vector<std::string> sent = Received(24);
    outcome.completed = completed(sent);
    std::size_t from = 0;
    for (std::size_t i = 0; i < sent.size(); ++i)
        if (Text(Attribute(sent[i], 1)).find(USER_PASSWORD) != std::string::npos) from = i + 1;
    for (std::size_t i = from; i < sent.size(); ++i) outcome.selfAnswers.push_back(Text(Attribute(sent[i], 1)));
    outcome.questions = read([&] { return m_client.prompts.size(); }) - promptsBefore;
    const auto notices = m_client.Notices();
    for (std::size_t i = noticesBefore; i < notices.size(); ++i) outcome.notices.push_back(notices[i].text);
    return outcome;
}

// Every path on which the client answers the agent by itself, each driven without end by a
// gateway that offers nothing new: each is answered only so often in a row, and then the attempt
// ends with its reason, the agent told through the cancel. (The token's system-PIN page has a
// test of its own below.) Beside them, dialogues that offer something new each time: the same
// documents, answered as often as that takes, and the login completes.
TEST_F(ConnectMgrIpsecTest, WhatTheClientAnswersByItselfEndsTheAttemptWithinTheBound)
{
    // Identities for the multiple-certificate dialogues: a first certificate and the second
    // ones the user's store offers.
    std::vector<std::unique_ptr<CertObj>> certificates;
    for (int i = 0; i < 13; ++i) {
        const std::string name = "mca-" + std::to_string(10 + i);
        const vxtest::ClientIdentity identity = vxtest::MakeIdentity(
            m_environment->Keychain(), name, "ecP-256", -vxtest::DAY, 60 * vxtest::DAY, vxtest::IdentityHome::Keychain);
        certificates.push_back(std::make_unique<CertObj>(identity.thumbprint, CERTTYPE_CLIENT, false));
        ASSERT_EQ(certificates.back()->getLastResult(), 0) << name;
    }
    const auto offer = [&](std::size_t seconds) {
        return [&, seconds] {
            Record().setClientAuthCert(certificates[0].get());
            std::list<CertObj*> candidates;
            for (std::size_t i = 1; i <= seconds; ++i) candidates.push_back(certificates[i].get());
            m_mgr->setClientCertList(candidates);
        };
    };
    // The browser the sign-on pages open is stood in for by a script that records its address.
    const vxtest::RecordingBrowser recorder(m_dir.path());
    ASSERT_TRUE(recorder.ok());
    vxtest::ScopedSetting browser(vxplatform::SETTING_BROWSER_OPENER, recorder.opener());
    vxtest::ScopedSetting pollInterval(vxplatform::SETTING_SSO_POLL_INTERVAL_MS, "1");
    const std::string GIVING_UP = "The gateway's documents were answered 8 times in a row without the user; giving up";

    struct Row
    {
        const char* name;
        SelfAnswerDialogue dialogue;
        const char* reason;    // the attempt ends with it; null: the login completes
        const char* counted;   // in each of the client's own answers that are counted
        std::size_t least;     // how many of them are sent
        std::size_t most;
        std::size_t handed;    // exactly this many requests are handed on (0: not checked)
        const char* logged;    // logged once more (null: not checked)
    };
    const auto with = [](SelfAnswerDialogue dialogue, const std::function<void(SelfAnswerDialogue&)>& change) {
        change(dialogue);
        return dialogue;
    };
    const Row rows[] = {
        // Eight hellos are answered with an init, as on the SSL path; the ninth ends the attempt.
        {"hello every time", Dialogue({HELLO_REQUEST}, HELLO_REQUEST, WITHOUT_END), FAILED_TEXT.c_str(),
         "type=\"init\"", SELF_ANSWER_BOUND, SELF_ANSWER_BOUND, SELF_ANSWER_BOUND + 1, GIVING_UP.c_str()},
        // A backup server that takes over and answers so too shares the bound: moving on to it
        // offers the agent something new, but the hellos on either side of the move do not.
        {"hello every time, and from a backup server after five",
         with(Dialogue({HELLO_REQUEST}, HELLO_REQUEST, WITHOUT_END),
              [&](SelfAnswerDialogue& dialogue) {
                  dialogue.script = NotifyAnswer("b1.gw.test", true, 0, "198.51.100.9") + dialogue.script;
                  dialogue.backupAfter = 5;
                  dialogue.prepare = [&] {
                      m_mgr->SetConnectHost("IPsec Site");
                      Record().setHost("ipsec.gw.test");
                      m_mgr->setBackupServersForTest({"b1.gw.test"});
                  };
              }),
         FAILED_TEXT.c_str(), "type=\"init\"", SELF_ANSWER_BOUND, SELF_ANSWER_BOUND, SELF_ANSWER_BOUND + 1,
         GIVING_UP.c_str()},
        // After the user's answers the gateway asks for the second certificate it has accepted:
        // the client has nothing new to offer, and sends it again.
        {"an accepted second certificate asked for again",
         with(Dialogue({SECOND_CERTIFICATE_REQUEST, SECOND_CERTIFICATE_ACCEPTED}, SECOND_CERTIFICATE_REQUEST,
                       WITHOUT_END),
              [&](SelfAnswerDialogue& dialogue) {
                  dialogue.userAnswers = 1;
                  dialogue.prepare = offer(2);
              }),
         NO_CERTIFICATE_TEXT.c_str(), "type=\"auth-reply\"", 1, SELF_ANSWER_BOUND + 1, 0, nullptr},
        // Each poll brings the sign-on page again: the browser is opened again and again.
        {"a browser sign-on page in reply to every poll",
         with(Dialogue({BROWSER_SIGN_ON_PAGE}, BROWSER_SIGN_ON_PAGE, WITHOUT_END),
              [](SelfAnswerDialogue& dialogue) { dialogue.eventModel = true; }),
         FAILED_TEXT.c_str(), "type=\"auth-poll\"", 1, SELF_ANSWER_BOUND + 1, 0, nullptr},
        // Each candidate is offered once, in turn, until the gateway accepts the twelfth.
        {"twelve second certificates, the last one accepted",
         with(Dialogue({SECOND_CERTIFICATE_REQUEST}, SECOND_CERTIFICATE_REQUEST, 11, AggAuthRequest(IPSEC_COMPLETE)),
              [&](SelfAnswerDialogue& dialogue) { dialogue.prepare = offer(12); }),
         nullptr, "type=\"auth-reply\"", 12, 12, 0, nullptr},
        // A wait is polled as long as it lasts, however often that is.
        {"a wait polled twelve times",
         with(Dialogue({AggAuthRequest(IPSEC_PENDING)}, AggAuthRequest(IPSEC_PENDING), 11,
                       AggAuthRequest(IPSEC_COMPLETE)),
              [](SelfAnswerDialogue& dialogue) { dialogue.eventModel = true; }),
         nullptr, "type=\"auth-poll\"", 12, 12, 0, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t logged = row.logged != nullptr ? m_capture.logger().Count(row.logged) : 0;
        const SelfAnswerOutcome outcome = RunSelfAnswerDialogue(row.dialogue);
        if (HasFatalFailure()) return;
        const std::size_t counted = CountHolding(outcome.selfAnswers, row.counted);
        EXPECT_GE(counted, row.least);
        EXPECT_LE(counted, row.most);
        if (row.handed != 0) EXPECT_EQ(outcome.handed, row.handed);
        if (row.logged != nullptr) EXPECT_EQ(m_capture.logger().Count(row.logged), logged + 1);
        if (row.reason != nullptr) {
            EXPECT_TRUE(outcome.ended);
            EXPECT_EQ(std::count(outcome.notices.begin(), outcome.notices.end(), row.reason), 1) << row.reason;
            EXPECT_TRUE(outcome.agentToldCancel);
        } else {
            EXPECT_TRUE(outcome.completed);
            EXPECT_FALSE(outcome.ended);
            EXPECT_FALSE(outcome.agentToldCancel);
            EXPECT_EQ(Record().getAuthCookie().str(), "tok-Secret");
        }
    }
}

// A token whose every later page is the system-PIN page: the client answers it by itself (no
// question is put to the user), only so often in a row, and then the attempt is cancelled with
// its reason, the agent told. One such page followed by the completion completes the login. With
// and without the event model.
TEST_F(ConnectMgrIpsecTest, ATokenRequestAnsweredByTheClientAtEveryRequestEndsTheAttempt)
{
    struct Row
    {
        const char* name;
        bool eventModel;
        bool everyTime;  // else one page, then the completion
    };
    const Row rows[] = {
        {"every request, without the event model", false, true},
        {"every request, with the event model", true, true},
        {"one page and the completion, without the event model", false, false},
        {"one page and the completion, with the event model", true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SelfAnswerDialogue dialogue =
            row.everyTime ? Dialogue({TOKEN_FIRST_PAGE}, TOKEN_SYSTEM_PIN_PAGE, WITHOUT_END)
                          : Dialogue({TOKEN_FIRST_PAGE}, TOKEN_SYSTEM_PIN_PAGE, 1, AggAuthRequest(IPSEC_COMPLETE));
        dialogue.eventModel = row.eventModel;
        dialogue.userAnswers = 1;
        const SelfAnswerOutcome outcome = RunSelfAnswerDialogue(dialogue);
        if (HasFatalFailure()) return;
        // Only the token's first page is put to the user.
        EXPECT_EQ(outcome.questions, 1U);
        const std::size_t pinAnswers = CountHolding(outcome.selfAnswers, "type=\"auth-reply\"");
        if (row.everyTime) {
            EXPECT_GE(pinAnswers, 1U);
            EXPECT_LE(pinAnswers, SELF_ANSWER_BOUND + 1);
            EXPECT_TRUE(outcome.ended);
            EXPECT_EQ(std::count(outcome.notices.begin(), outcome.notices.end(), FAILED_TEXT), 1);
            EXPECT_TRUE(outcome.agentToldCancel);
        } else {
            EXPECT_EQ(pinAnswers, 1U);
            EXPECT_TRUE(outcome.completed);
            EXPECT_FALSE(outcome.ended);
            EXPECT_FALSE(outcome.agentToldCancel);
            EXPECT_EQ(Record().getAuthCookie().str(), "tok-Secret");
        }
    }
}

TEST_F(ConnectMgrIpsecTest, ATunnelGroupChangeWithoutTheEventModelIsSafe)
{
    // The gateway holds the login from its first request on, and answers every poll and every
    // tunnel group's first request with "auth-pending" again.
    const std::string pending = "request protected 24 12 " + AggAuthRequest(IPSEC_PENDING) + "\n";
    Start("on keyexchange " + pending + "on recv:24 " + pending);
    CIpcMessagePtr first = NextRequest();
    ASSERT_TRUE(first);

    // As in an application without the event model (the fixture's answers): no worker runs, and
    // the agent link's thread hands each request to the manager as the client core does, and
    // polls it shortly after, unless this thread has asked it to leave the next one waiting.
    constexpr unsigned int POLL_INTERVAL_MS = 2;
    std::mutex holdLock;
    std::condition_variable heldChanged;
    bool hold = false;
    std::size_t held = 0;  // requests left waiting, counted on the link's thread
    LinkPollTimer poll(*m_mgr, *m_context);
    LinkStop stop{*m_agent};
    m_client.SetIpcMessageHandler([&](CIpcMessage* message) {
        if (message == nullptr || message->GetMessageId() != 24) return true;
        bool holdThis = false;
        {
            std::lock_guard<std::mutex> guard(holdLock);
            holdThis = hold;
        }
        (void)m_mgr->SetInboundIpcMessage(message, false);
        if (holdThis && m_mgr->hasPendingUserAuthForTest()) {
            // A poll still due for the request before, which a change answered instead, would
            // answer this one: it is called off.
            poll.Stop();
            std::lock_guard<std::mutex> guard(holdLock);
            ++held;
            heldChanged.notify_all();
            return true;
        }
        poll.Start(POLL_INTERVAL_MS);
        return true;
    });
    // Leaves the agent's next request waiting, and waits until one does (false after the limit).
    const auto holdNextRequest = [&] {
        std::unique_lock<std::mutex> guard(holdLock);
        hold = true;
        const std::size_t before = held;
        return heldChanged.wait_for(guard, std::chrono::milliseconds(WAIT_MS), [&] { return held > before; });
    };
    const auto releaseRequests = [&] {
        std::lock_guard<std::mutex> guard(holdLock);
        hold = false;
    };
    {
        // The first request came before the manager was there to take it: it is handed over
        // here, and the poll that answers it starts the exchange. The link's thread takes the
        // lock before it hands on the reply, so it finds this handling ended.
        std::lock_guard<std::mutex> guard(holdLock);
        ASSERT_EQ(m_mgr->SetInboundIpcMessage(first.get(), false), 0);
        ASSERT_EQ(m_mgr->resendAuthPollRequest(), 0);
    }

    DialogueRecord record(m_dir.file("transcript"));
    const auto readUntil = [&](const std::function<bool()>& done) { return record.ReadUntil(done, WAIT_MS); };

    // Where in the exchange the next group is asked for.
    struct Moment
    {
        const char* name;
        std::function<bool()> reach;
    };
    const Moment moments[] = {
        {"wherever in a poll's course this thread's reading of the transcript lands", [] { return true; }},
        {"just as a poll starts (its notice comes first)",
         [&] {
             std::size_t notices = 0;
             (void)m_client.WaitFor([&] { return (notices = m_client.notices.size(), true); }, 0);
             return m_client.WaitFor([&] { return m_client.notices.size() > notices; }, WAIT_MS);
         }},
        {"while the agent's request waits for an answer",
         [&] {
             const bool waiting = holdNextRequest();
             releaseRequests();
             return waiting;
         }},
    };
    std::vector<std::string> groups;
    for (unsigned int round = 0; round < 40; ++round) {
        const Moment& moment = moments[round % std::size(moments)];
        SCOPED_TRACE("round " + std::to_string(round) + ", " + moment.name);
        const std::size_t before = record.polls;
        ASSERT_TRUE(readUntil([&] { return record.polls >= before + 2; }));
        ASSERT_TRUE(moment.reach());
        groups.push_back("Group" + std::to_string(round));
        EXPECT_EQ(m_mgr->setNewTunnelGroup(groups.back()), 0);
        ASSERT_TRUE(readUntil([&] { return record.inits.size() >= groups.size(); })) << record.inits.size();
    }
    // The exchange stops at the next request, and every answer sent is read.
    ASSERT_TRUE(holdNextRequest());
    Flush();
    record.Read();

    // Each group's dialogue started once, in the order asked for; no wait ran out or was
    // cancelled, and no answer found its request gone.
    EXPECT_EQ(record.inits, groups);
    EXPECT_TRUE(m_client.WaitFor([&] { return m_client.cancels == 0; }, 0));
    EXPECT_EQ(m_client.CountNotices("Your browser authentication was not completed in the required time. Please try "
                                    "to connect again."),
              0U);
    EXPECT_FALSE(m_capture.Contains("No Response Info for response"));
}

namespace {

// The agent's request an answer in the transcript goes to: the request id it carries back.
unsigned long AnsweredRequest(const std::string& line)
{
    const std::string key = " request=";
    const std::size_t at = line.find(key);
    return at == std::string::npos ? 0 : std::stoul(line.substr(at + key.size()));
}

}  // namespace

TEST_F(ConnectMgrIpsecTest, AnAnswerWithoutTheEventModelDoesNotRaceTheAgentLink)
{
    // The gateway answers every answer, and every tunnel group's first request, with the form.
    const std::string form = "request protected 24 12 " + AggAuthRequest(IPSEC_FORM) + "\n";
    Start("on keyexchange " + form + "on recv:24 " + form);
    CIpcMessagePtr first = NextRequest();
    ASSERT_TRUE(first);

    // As in an application without the event model (the fixture's answers): no worker runs, and
    // the agent link's thread hands each request to the manager as the client core does. Asked
    // to, it stops as the next request arrives until this thread has submitted, or its callback
    // submits the form it was just shown, as an application's prompt callback on that thread may.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<unsigned long> handed;  // the requests handed to the manager, by id, in order
    bool holdArrival = false;
    bool arrived = false;
    bool submitted = false;
    bool submitInCallback = false;
    const std::string CALLBACK_USER = "link-user";
    // The user fills in the form last shown and submits it, as the client core's submit does:
    // the core holds the answered form, then asks the manager for its response.
    const auto submit = [&](const std::string& user) {
        ConnectPromptInfo prompt = m_client.getConnectPromptInfo();
        if (PromptEntry* name = prompt.getPromptEntry("username"); name != nullptr) name->setValue(user);
        if (PromptEntry* password = prompt.getPromptEntry("password"); password != nullptr)
            password->setValue("pw-Secret-1");
        m_client.SetHeldPrompt(prompt);
        m_mgr->userResponse(false);
    };
    LinkStop stop{*m_agent};
    m_client.SetIpcMessageHandler([&](CIpcMessage* message) {
        if (message == nullptr || message->GetMessageId() != 24) return true;
        bool submitHere = false;
        {
            std::unique_lock<std::mutex> guard(lock);
            submitHere = std::exchange(submitInCallback, false);
            if (std::exchange(holdArrival, false)) {
                arrived = true;
                changed.notify_all();
                (void)changed.wait_for(guard, std::chrono::milliseconds(WAIT_MS), [&] { return submitted; });
            }
        }
        (void)m_mgr->SetInboundIpcMessage(message, false);
        if (submitHere) submit(CALLBACK_USER);
        std::lock_guard<std::mutex> guard(lock);
        handed.push_back(message->GetResponseInfo().GetRequestId());
        changed.notify_all();
        return true;
    });
    ASSERT_EQ(m_mgr->SetInboundIpcMessage(first.get(), false), 0);
    {
        std::lock_guard<std::mutex> guard(lock);
        handed.push_back(first->GetResponseInfo().GetRequestId());
    }

    // The link's thread stops at the agent's next request until submitOnArrival has submitted.
    const auto holdNextArrival = [&] {
        std::lock_guard<std::mutex> guard(lock);
        holdArrival = true;
        arrived = false;
        submitted = false;
    };
    // False when no request arrived within the limit.
    const auto submitOnArrival = [&](const std::string& user) {
        bool came = false;
        {
            std::unique_lock<std::mutex> guard(lock);
            came = changed.wait_for(guard, std::chrono::milliseconds(WAIT_MS), [&] { return arrived; });
        }
        if (came) submit(user);
        std::lock_guard<std::mutex> guard(lock);
        submitted = true;
        changed.notify_all();
        return came;
    };
    // Waits until the agent's latest request is handed on and nothing else is on its way: every
    // earlier request has its answer in the transcript and no posted work waits. False after the
    // limit; answers: the answers in the transcript.
    const auto settle = [&](std::vector<std::string>& answers) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(WAIT_MS);
        for (;;) {
            std::size_t count = 0;
            {
                std::lock_guard<std::mutex> guard(lock);
                count = handed.size();
            }
            if (!DrainLink()) return false;
            answers = Answers();
            std::unique_lock<std::mutex> guard(lock);
            if (handed.size() == count && count == answers.size() + 1) return true;
            // An answer's next request is on its way.
            if (!changed.wait_until(guard, deadline, [&] { return handed.size() != count; })) return false;
        }
    };

    // Holds the agent link's thread in work posted to it until the returned release is called,
    // so that what is posted meanwhile waits behind it (for the limit at most).
    const auto holdLink = [&] {
        auto gate = std::make_shared<std::promise<void>>();
        std::shared_future<void> open = gate->get_future().share();
        EXPECT_TRUE(m_agent->postToIpcThread(
            [open] { (void)open.wait_for(std::chrono::milliseconds(WAIT_MS)); }));
        return [gate] { gate->set_value(); };
    };

    // What a request answered in a round received: the form with this round's user or the
    // callback's user in it, the form as shown (nothing filled in), or the init of this round's
    // group.
    enum class Answered
    {
        USER,
        CALLBACK_USER,
        FORM_AS_SHOWN,
        GROUP,
    };
    struct Row
    {
        const char* name;
        // The user's actions on the request pending; false when a wait ran out.
        std::function<bool(const std::string& user, const std::string& group)> act;
        std::size_t actions;  // submits and tunnel-group changes
        // What the requests answered in the round may receive, in order from the request pending
        // at its start: each action reaches one request, or is dropped with a log line.
        std::vector<std::vector<Answered>> outcomes;
    };
    const Row rows[] = {
        {"the form's answers",
         [&](const std::string& user, const std::string&) { return submit(user), true; },
         1,
         {{Answered::USER}}},
        {"the form's answers right after another tunnel group, both still waiting for the agent link",
         [&](const std::string& user, const std::string& group) {
             const auto release = holdLink();
             EXPECT_EQ(m_mgr->setNewTunnelGroup(group), 0);
             submit(user);
             release();
             return true;
         },
         2,
         {{Answered::GROUP}}},
        // The change may have been made, and the group's first form shown, before the submit:
        // then the submit answers that form, with this round's answers or, when it was shown
        // while this thread filled them in, as shown.
        {"the form's answers right after another tunnel group",
         [&](const std::string& user, const std::string& group) {
             EXPECT_EQ(m_mgr->setNewTunnelGroup(group), 0);
             submit(user);
             return true;
         },
         2,
         {{Answered::GROUP}, {Answered::GROUP, Answered::USER}, {Answered::GROUP, Answered::FORM_AS_SHOWN}}},
        {"the form's answers, and the next form's from the callback that shows it",
         [&](const std::string& user, const std::string&) {
             {
                 std::lock_guard<std::mutex> guard(lock);
                 submitInCallback = true;
             }
             submit(user);
             return true;
         },
         2,
         {{Answered::USER, Answered::CALLBACK_USER}}},
        {"the form's answers after another tunnel group, as the group's first request arrives",
         [&](const std::string& user, const std::string& group) {
             holdNextArrival();
             EXPECT_EQ(m_mgr->setNewTunnelGroup(group), 0);
             return submitOnArrival(user);
         },
         2,
         {{Answered::GROUP}}},
        {"the form's answers twice, the second as the agent's next request arrives",
         [&](const std::string& user, const std::string&) {
             holdNextArrival();
             submit(user);
             return submitOnArrival(user + "-again");
         },
         2,
         {{Answered::USER}}},
    };
    const std::string DROPPED = "User response dropped";
    std::vector<std::string> answers;
    ASSERT_TRUE(settle(answers));
    for (unsigned int round = 0; round < 8 * std::size(rows); ++round) {
        const Row& row = rows[round % std::size(rows)];
        SCOPED_TRACE("round " + std::to_string(round) + ", " + row.name);
        const std::string user = "user" + std::to_string(round);
        const std::string group = "Group" + std::to_string(round);
        const std::size_t answeredBefore = answers.size();
        const std::size_t droppedBefore = m_capture.logger().Count(DROPPED);
        ASSERT_TRUE(row.act(user, group));
        ASSERT_TRUE(settle(answers));

        std::vector<Answered> received;
        for (std::size_t i = answeredBefore; i < answers.size(); ++i) {
            const std::string document = Text(Attribute(answers[i], 1));
            if (document.find("type=\"init\"") != std::string::npos && ElementText(document, "group-select") == group)
                received.push_back(Answered::GROUP);
            else if (document.find("type=\"auth-reply\"") != std::string::npos &&
                     ElementText(document, "username") == user)
                received.push_back(Answered::USER);
            else if (document.find("type=\"auth-reply\"") != std::string::npos &&
                     ElementText(document, "username") == CALLBACK_USER)
                received.push_back(Answered::CALLBACK_USER);
            else if (document.find("type=\"auth-reply\"") != std::string::npos &&
                     ElementText(document, "username").empty())
                received.push_back(Answered::FORM_AS_SHOWN);
            else
                ADD_FAILURE() << "unexpected answer " << document;
        }
        std::string names;
        for (Answered answer : received)
            names += answer == Answered::GROUP           ? " init"
                     : answer == Answered::USER          ? " form"
                     : answer == Answered::CALLBACK_USER ? " callback's form"
                                                         : " form as shown";
        EXPECT_TRUE(std::find(row.outcomes.begin(), row.outcomes.end(), received) != row.outcomes.end())
            << "answered:" << names;
        EXPECT_EQ(m_capture.logger().Count(DROPPED) - droppedBefore, row.actions - received.size());
    }

    // Every answer went to the request it was given for, each request was answered once, and
    // only the last one waits; no answer found its request gone, and nothing was given up.
    std::vector<unsigned long> answeredRequests;
    for (const std::string& line : answers) answeredRequests.push_back(AnsweredRequest(line));
    {
        std::lock_guard<std::mutex> guard(lock);
        ASSERT_FALSE(handed.empty());
        EXPECT_EQ(answeredRequests, std::vector<unsigned long>(handed.begin(), handed.end() - 1));
    }
    EXPECT_FALSE(m_capture.Contains("No Response Info for response"));
    EXPECT_TRUE(m_client.WaitFor([&] { return m_client.cancels == 0; }, 0));

    // The form's answers, and the attempt cancelled before they reach the agent link: the agent
    // has been told the attempt is over, and they are dropped instead.
    const std::size_t droppedBefore = m_capture.logger().Count(DROPPED);
    const std::size_t answeredBefore = answers.size();
    const auto release = holdLink();
    submit("late-user");
    EXPECT_EQ(m_mgr->cancelUserAuth(false), 0);
    release();
    ASSERT_TRUE(settle(answers));
    EXPECT_EQ(answers.size(), answeredBefore);
    EXPECT_EQ(m_capture.logger().Count(DROPPED), droppedBefore + 1);
}

TEST_F(ConnectMgrIpsecTest, ACancelWithoutTheEventModelDoesNotRaceTheAgentLink)
{
    // The gateway's form comes in the agent's first request, and again in the first request of
    // the next attempt, which follows each cancellation the agent is told of.
    const std::string form = "request protected 24 12 " + AggAuthRequest(IPSEC_FORM) + "\n";
    Start("on keyexchange " + form + "on recv:32 " + form);

    // As in an application without the event model: no worker runs, and the agent link's thread
    // hands each request to the manager as the client core does, once this thread lets it go.
    std::mutex lock;
    std::condition_variable changed;
    std::size_t arrived = 0;   // requests that reached the link's handler
    std::size_t released = 0;  // of them, let go by this thread
    bool ended = false;        // the request still held is not handed on
    std::optional<bool> madeAtOnce;  // a cancel on the link's thread had its effects on return
    const auto handOn = [&](CIpcMessage& message) {
        {
            std::unique_lock<std::mutex> guard(lock);
            ++arrived;
            changed.notify_all();
            (void)changed.wait_for(guard, std::chrono::milliseconds(WAIT_MS),
                                   [&] { return released == arrived || ended; });
            if (ended) return;
        }
        (void)m_mgr->SetInboundIpcMessage(&message, false);
    };
    // The first request came as the link attached: it is handed on from that thread as well.
    CIpcMessagePtr first = NextRequest();
    ASSERT_TRUE(first);
    LinkStop stop{*m_agent};
    m_client.SetIpcMessageHandler([&](CIpcMessage* message) {
        if (message != nullptr && message->GetMessageId() == 24) handOn(*message);
        return true;
    });
    ASSERT_TRUE(m_agent->postToIpcThread([&handOn, &first] { handOn(*first); }));
    const auto release = [&] {
        std::lock_guard<std::mutex> guard(lock);
        released = arrived;
        changed.notify_all();
    };

    struct Row
    {
        const char* name;
        std::function<void()> cancel;  // lets the request go and cancels the attempt
        bool onLinkThread;             // the cancel is made on the link's thread, there at once
    };
    const Row rows[] = {
        {"the user's cancel while the link's thread hands the request on",
         [&] {
             release();
             EXPECT_EQ(m_mgr->cancelUserAuth(false), 0);
             // Cancelled at once for everything that asks: a second cancel does nothing.
             EXPECT_TRUE(m_mgr->isAuthCancelled());
             EXPECT_EQ(m_mgr->cancelUserAuth(false), 0);
         },
         false},
        // As the agent's Disconnected state ends an attempt.
        {"a cancel on the link's thread, after the request",
         [&] {
             EXPECT_TRUE(m_agent->postToIpcThread([&] {
                 const long rc = m_mgr->cancelUserAuth(false);
                 const bool over = !m_mgr->isConnectRequestActive() &&
                                   m_mgr->getAggAuthForTest().getAuthPart().getElementName().empty();
                 std::lock_guard<std::mutex> guard(lock);
                 madeAtOnce = rc == 0 && over;
             }));
             release();
         },
         true},
    };
    constexpr std::size_t ROUNDS = 8 * std::size(rows);
    for (std::size_t round = 0;; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        {
            std::unique_lock<std::mutex> guard(lock);
            ASSERT_TRUE(changed.wait_for(guard, std::chrono::milliseconds(WAIT_MS), [&] { return arrived > round; }));
        }
        if (round > 0) {
            const Row& row = rows[(round - 1) % std::size(rows)];
            SCOPED_TRACE(row.name);
            // The link's thread, where the earlier round's cancel ran if it was posted, has taken
            // this request since: the earlier request was put to the user and then cancelled. The
            // agent was told once, the state is Disconnected, and the form the request carried
            // is gone with the rest of the aggregate-auth state.
            EXPECT_EQ(Received(32).size(), round);
            EXPECT_TRUE(m_client.WaitFor([&] { return m_client.prompts.size() == round; }, 0));
            const auto states = m_client.States();
            ASSERT_FALSE(states.empty());
            EXPECT_EQ(states.back().state, VPNSTATE_DISCONNECTED);
            EXPECT_FALSE(m_mgr->isConnectRequestActive());
            EXPECT_EQ(m_mgr->getAggAuthForTest().getAuthPart().getElementName(), "");
            std::lock_guard<std::mutex> guard(lock);
            EXPECT_EQ(madeAtOnce.value_or(false), row.onLinkThread);
            madeAtOnce.reset();
        }
        if (round == ROUNDS) break;

        // The attempt is admitted, and cancelled as its request is handed on.
        m_mgr->setConnectRequestActive(true);
        rows[round % std::size(rows)].cancel();
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        ended = true;
        changed.notify_all();
    }
    // No form was answered.
    EXPECT_TRUE(Answers().empty());

    // A cancel still waiting for the link's thread when the next attempt is admitted is dropped
    // there: made, it would end that attempt.
    const std::size_t told = Received(32).size();
    auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> open = gate->get_future().share();
    ASSERT_TRUE(m_agent->postToIpcThread([open] { (void)open.wait_for(std::chrono::milliseconds(WAIT_MS)); }));
    m_mgr->setConnectRequestActive(true);
    EXPECT_EQ(m_mgr->cancelUserAuth(false), 0);
    m_mgr->setConnectRequestActive(true);
    gate->set_value();
    ASSERT_TRUE(DrainLink());
    Flush();
    EXPECT_EQ(Received(32).size(), told);
    EXPECT_TRUE(m_mgr->isConnectRequestActive());
    EXPECT_FALSE(m_mgr->isAuthCancelled());
    EXPECT_TRUE(m_capture.Contains("Cancel dropped: a connection attempt admitted since has taken the cancelled one's place"));
}

TEST_F(ConnectMgrIpsecTest, ACancelPostedAsTheLinkStopsStillEndsTheRequest)
{
    // The gateway's form comes in the agent's first request.
    const std::string form = "request protected 24 12 " + AggAuthRequest(IPSEC_FORM) + "\n";
    Start("on keyexchange " + form);
    CIpcMessagePtr first = NextRequest();
    ASSERT_TRUE(first);

    // As in an application without the event model: the attempt is admitted, its request put to
    // the user, who fills in the form.
    m_agent->setCurrentState(STATE_DISCONNECTED);
    m_mgr->setConnectRequestActive(true);
    ASSERT_EQ(m_mgr->SetInboundIpcMessage(first.get(), false), 0);
    ASSERT_TRUE(m_mgr->isAggAuthEnabled());
    ConnectPromptInfo prompt = m_client.getConnectPromptInfo();
    ASSERT_NE(prompt.getPromptEntry("username"), nullptr);
    ASSERT_NE(prompt.getPromptEntry("password"), nullptr);
    prompt.getPromptEntry("username")->setValue("late-user");
    prompt.getPromptEntry("password")->setValue("pw-Secret-1");
    m_client.SetHeldPrompt(prompt);

    // The agent link's thread is held inside work posted to it, so that what the user does
    // meanwhile is posted behind it; the link stops before that work is let go.
    auto holding = std::make_shared<std::promise<void>>();
    std::future<void> held = holding->get_future();
    auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> open = gate->get_future().share();
    LinkStop stop{*m_agent};
    ASSERT_TRUE(m_agent->postToIpcThread([holding, open] {
        holding->set_value();
        (void)open.wait_for(std::chrono::milliseconds(WAIT_MS));
    }));
    ASSERT_EQ(held.wait_for(std::chrono::milliseconds(WAIT_MS)), std::future_status::ready);

    // Each kind of work the user's actions post to the link's thread, and what its local part
    // leaves, made without the agent once the link has stopped before the work ran.
    struct Row
    {
        const char* name;
        std::function<void()> act;
        std::function<void()> check;
    };
    const std::size_t statesBefore = m_client.States().size();
    const Row rows[] = {
        {"the form's answers: not sent, and the held prompt's passwords are wiped",
         [&] { m_mgr->userResponse(false); },
         [&] {
             const ConnectPromptInfo after = m_client.getConnectPromptInfo();
             ASSERT_NE(after.getPromptEntry("password"), nullptr);
             EXPECT_EQ(after.getPromptEntry("password")->getValue(), "");
             EXPECT_TRUE(m_capture.Contains("User response dropped: the agent link stopped"));
         }},
        {"another tunnel group: not taken, and no later change finds it queued",
         [&] { EXPECT_EQ(m_mgr->setNewTunnelGroup("LateGroup"), 0); },
         [&] {
             EXPECT_TRUE(m_capture.Contains("Tunnel group LateGroup not taken"));
             EXPECT_EQ(m_mgr->tunnelGroupRequestCountForTest(), 0U);
         }},
        {"the cancel: the request is over and Disconnected published",
         [&] {
             EXPECT_EQ(m_mgr->cancelUserAuth(false), 0);
             // Waiting for the link's thread, and a second cancel does nothing.
             EXPECT_TRUE(m_mgr->isConnectRequestActive());
             EXPECT_EQ(m_mgr->cancelUserAuth(false), 0);
         },
         [&] {
             EXPECT_FALSE(m_mgr->isConnectRequestActive());
             const auto states = m_client.States();
             ASSERT_GT(states.size(), statesBefore);
             EXPECT_EQ(states.back().state, VPNSTATE_DISCONNECTED);
             EXPECT_TRUE(m_capture.Contains("Authentication cancelled"));
         }},
    };
    for (const Row& row : rows) row.act();
    // The application detaches: the link is told to end before its thread is let go, and ends
    // after that work.
    m_agent->getApiIpc()->setTerminating(true);
    gate->set_value();
    m_agent->AgentDetach();
    EXPECT_TRUE(m_capture.Contains("Dropping 3 job(s) posted for the IPC thread"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.check();
    }
    // No answer reached the agent.
    EXPECT_TRUE(Received(24).empty());

    // The next attempt is admitted and starts (the agent's go-ahead for its host is the one held
    // already, as for a reconnect: no agent answers now), and its own cancel is made, at once
    // since no link takes it.
    const std::size_t refused = m_capture.logger().Count("Connection already in progress");
    const std::size_t cancelled = m_capture.logger().Count("Authentication cancelled");
    m_mgr->setAgentNotifyConnectResponseForTest(GoAhead("ipsec.gw.test"));
    EXPECT_TRUE(m_mgr->connectRequest("IPsec Site", false, false));
    EXPECT_EQ(m_capture.logger().Count("Connection already in progress"), refused);
    EXPECT_TRUE(m_mgr->isConnectRequestActive());
    EXPECT_FALSE(m_mgr->isAuthCancelled());
    EXPECT_EQ(m_mgr->cancelUserAuth(false), 0);
    EXPECT_TRUE(m_mgr->isAuthCancelled());
    EXPECT_FALSE(m_mgr->isConnectRequestActive());
    EXPECT_EQ(m_capture.logger().Count("Authentication cancelled"), cancelled + 1);
}

TEST_F(ConnectMgrIpsecTest, EapPromptsWithAndWithoutVerifyField)
{
    // The first request asks for a verified password with the gateway's own field names; each
    // answer brings a request with free-text labels and no verify field.
    Start("on keyexchange request protected 24 12 0:basic=2 2:str=Sign%20in 3:str=username 4:str=password "
          "5:str=verify_password\n"
          "on recv:24 request protected 24 12 0:basic=2 2:str= 3:str=Your%20ID 4:str=Your%20secret 5:str=\n");
    EXPECT_EQ(HandleNext(), 0);
    EXPECT_FALSE(m_mgr->isAggAuthEnabled());
    ASSERT_FALSE(m_client.prompts.empty());
    ConnectPromptInfo prompt = m_client.prompts.back();
    EXPECT_EQ(prompt.getConnectPromptType(), ConnectPrompt_Credentials);
    EXPECT_EQ(prompt.getMessage(), "Sign in");
    std::list<std::string> names;
    EXPECT_EQ(prompt.getListPromptNames(names), (std::list<std::string>{"username", "password", "verify_password"}));
    EXPECT_EQ(prompt.getPromptEntry("username")->getPromptLabel(), "Username:");

    // Passwords that differ: the prompt comes back with both emptied and nothing is sent.
    prompt.getPromptEntry("username")->setValue("alice");
    prompt.getPromptEntry("password")->setValue("pw-Secret-1");
    prompt.getPromptEntry("verify_password")->setValue("pw-Secret-2");
    const std::size_t shown = m_client.prompts.size();
    m_mgr->sendResponse(prompt, false);
    EXPECT_EQ(m_client.CountNotices("Passwords do not match."), 1U);
    EXPECT_TRUE(Answers().empty());
    ASSERT_EQ(m_client.prompts.size(), shown + 1);
    EXPECT_EQ(m_client.prompts.back().getPromptEntry("password")->getValue(), "");
    EXPECT_EQ(m_client.prompts.back().getPromptEntry("verify_password")->getValue(), "");

    // Equal ones: identity and password go, the verify value does not.
    prompt = m_client.prompts.back();
    prompt.getPromptEntry("password")->setValue("pw-Secret-1");
    prompt.getPromptEntry("verify_password")->setValue("pw-Secret-1");
    m_mgr->sendResponse(prompt, false);
    std::vector<std::string> answers = Answers();
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_EQ(Attribute(answers[0], 0), "0200");
    EXPECT_EQ(Attribute(answers[0], 3), "\"alice\"");
    EXPECT_EQ(Attribute(answers[0], 4), "\"pw-Secret-1\"");
    EXPECT_EQ(AttributeOrder(answers[0]).size(), 3U) << answers[0];

    // The next request: labels the table does not know are shown as they stand.
    EXPECT_EQ(HandleNext(), 0);
    prompt = m_client.prompts.back();
    names.clear();
    EXPECT_EQ(prompt.getListPromptNames(names), (std::list<std::string>{"username", "password"}));
    EXPECT_EQ(prompt.getPromptEntry("username")->getPromptLabel(), "Your ID");
    EXPECT_EQ(prompt.getPromptEntry("password")->getPromptLabel(), "Your secret");
    prompt.getPromptEntry("username")->setValue("bob");
    prompt.getPromptEntry("password")->setValue("pw-Secret-2");
    m_mgr->sendResponse(prompt, false);
    answers = Answers();
    ASSERT_EQ(answers.size(), 2U);
    EXPECT_EQ(Attribute(answers[1], 3), "\"bob\"");
    EXPECT_EQ(Attribute(answers[1], 4), "\"pw-Secret-2\"");
}

TEST_F(ConnectMgrIpsecTest, CertificateRequestsAreAnsweredFromTheCandidatesAndSignaturesVerify)
{
    const vxtest::ClientIdentity identity = vxtest::MakeIdentity(m_environment->Keychain(), "ike-user", "rsa2048",
                                                                 -vxtest::DAY, 300 * vxtest::DAY,
                                                                 vxtest::IdentityHome::Keychain);
    CCertificateInfoTlv requested;
    ASSERT_EQ(requested.SetThumbprint(identity.thumbprint), 0);
    std::vector<unsigned char> requestedBytes;
    ASSERT_EQ(requested.Serialize(requestedBytes), 0);
    CCertificateInfoTlv other;
    ASSERT_EQ(other.SetThumbprint("00112233445566778899AABBCCDDEEFF00112233"), 0);
    std::vector<unsigned char> otherBytes;
    ASSERT_EQ(other.Serialize(otherBytes), 0);
    const std::string data = "IKE_AUTH octets to sign";

    // In the order the agent asks: a thumbprint with a candidate, one with none left, the
    // multiple-certificate thumbprint with none, a signing request for another certificate,
    // one for the chosen certificate, and a second request that replaces a pending one.
    Start("on keyexchange request protected 24 12 0:basic=3\n"
          "on keyexchange request protected 24 12 0:basic=3\n"
          "on keyexchange request protected 24 12 0:basic=7\n"
          "on keyexchange request protected 24 12 0:basic=4 22:hex=" + Hex(otherBytes) + " 7:u32=4 9:hex=" +
          Hex(data) + " 8:u32=" + std::to_string(HASH_ALG_SHA256) + "\n" +
          "on keyexchange request protected 24 12 0:basic=4 22:hex=" + Hex(requestedBytes) + " 7:u32=4 9:hex=" +
          Hex(data) + " 8:u32=" + std::to_string(HASH_ALG_SHA256) + "\n" +
          "on keyexchange request protected 24 12 0:basic=99\n"
          "on keyexchange request protected 24 12 0:basic=5 19:str=192.0.2.7 20:str=\n");

    CertObj certificate(identity.thumbprint, CERTTYPE_CLIENT, false);
    ASSERT_NE(certificate.getClientCertificate(), nullptr);
    m_mgr->setClientCertList({&certificate});

    EXPECT_EQ(HandleNext(), 0);
    EXPECT_EQ(Record().getClientAuthCert(), &certificate);
    EXPECT_EQ(HandleNext(), 0);  // none left: answered with a failure
    EXPECT_EQ(Record().getClientAuthCert(), nullptr);
    EXPECT_TRUE(m_capture.Contains("getNextClientCert return no certs"));
    EXPECT_EQ(HandleNext(), 0);
    EXPECT_TRUE(m_capture.Contains("Agg auth client cert is null"));

    Record().setClientAuthCert(&certificate);
    EXPECT_EQ(HandleNext(), CONNECTMGR_ERROR_INVALID_CERT);
    EXPECT_TRUE(m_capture.Contains("Certificate thumbprint does not match expected value"));
    EXPECT_EQ(HandleNext(), 0);
    EXPECT_FALSE(m_mgr->hasCertSigningRequestForTest());

    // An unknown sub-type stays pending until the next request replaces it.
    EXPECT_EQ(HandleNext(), CONNECTMGR_ERROR_NOT_IMPLEMENTED);
    EXPECT_TRUE(m_mgr->hasPendingUserAuthForTest());
    EXPECT_EQ(HandleNext(), 0);
    EXPECT_TRUE(m_capture.Contains("Unexpected User Auth while User Auth is in progress"));

    const std::vector<std::string> answers = Answers();
    ASSERT_EQ(answers.size(), 6U);
    EXPECT_EQ(Attribute(answers[0], 0), "0300");
    EXPECT_NE(Attribute(answers[0], 22), "");
    EXPECT_EQ(Attribute(answers[1], 0), "0300");
    EXPECT_EQ(Attribute(answers[1], 17), "1a003dfe00000000");  // 0xFE3D001A
    EXPECT_EQ(Attribute(answers[2], 0), "0700");
    EXPECT_EQ(Attribute(answers[2], 17), "1a003dfe00000000");
    EXPECT_EQ(Attribute(answers[3], 0), "0400");
    EXPECT_EQ(Attribute(answers[3], 17), "0c003dfe00000000");  // 0xFE3D000C
    EXPECT_EQ(Attribute(answers[4], 0), "0400");
    EXPECT_EQ(Attribute(answers[5], 0), "0500");

    // The signature verifies with the certificate's public key, by the openssl command.
    const std::string signatureHex = Attribute(answers[4], 9);
    ASSERT_FALSE(signatureHex.empty()) << answers[4];
    vxtest::TempDir dir;
    dir.write("data.bin", data);
    std::vector<unsigned char> signature;
    for (std::size_t i = 0; i + 1 < signatureHex.size(); i += 2)
        signature.push_back(static_cast<unsigned char>(std::stoul(signatureHex.substr(i, 2), nullptr, 16)));
    vxtest::WriteBytes(dir.file("signature.bin"), signature);
    std::string output;
    ASSERT_TRUE(vxtest::RunOpenssl("x509 -in '" + identity.certPath + "' -pubkey -noout -out '" + dir.file("public.pem") + "'",
                                   output))
        << output;
    ASSERT_TRUE(vxtest::RunOpenssl("dgst -sha256 -verify '" + dir.file("public.pem") + "' -signature '" +
                                       dir.file("signature.bin") + "' '" + dir.file("data.bin") + "'",
                                   output));
    EXPECT_NE(output.find("Verified OK"), std::string::npos) << output;
    Record().clearClientAuthCert();
}

TEST_F(ConnectMgrIpsecTest, CompletionOfAPlainEapLoginByBannerAndUpdates)
{
    // One completion request per row, in order; each answer brings the next row's request only
    // after the test handled it, since all of them wait in the link's order.
    struct Row
    {
        const char* name;
        const char* banner;
        bool accept;
        const char* profileUri;
        long status;
        bool established;
        const char* log;  // null: none expected
    };
    const Row rows[] = {
        {"banner accepted", "Authorized%20use%20only", true, "", 0, true,
         "Skipping updates due to headend configuration."},
        {"banner rejected", "Authorized%20use%20only", false, "", CONNECTMGR_ERROR_USER_REJECTED_BANNER, false,
         nullptr},
        {"no banner, profile location climbing out", "", true, "..%2Fx", 0, true,
         "Skipping updates due to headend configuration."},
        {"profile location that names no file", "", true, "https://gw.test/profiles/..", 0, true,
         "names no file of the profile folder"},
    };
    std::string script;
    for (const Row& row : rows)
        script += std::string("on keyexchange request protected 24 12 0:basic=5 10:str=tok-Secret 11:str=id-7 13:str=") +
                  row.profileUri + " 14:str= 19:str=192.0.2.7 20:str=198.51.100.7 23:str=" + row.banner + "\n";
    Start(script);
    std::size_t answered = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_mgr->setConnectRequestActive(true);
        const std::size_t established = m_client.CountNotices("Establishing VPN session...");
        const std::size_t banners = m_client.banners.size();
        m_capture.logger().Clear();
        // The user answers the banner from the application's thread once it is shown.
        vxtest::RecordingClientIfc::Answers eventModel;
        eventModel.usingEventModel = true;
        m_client.SetAnswers(eventModel);
        std::thread user([&] {
            if (*row.banner != '\0' && m_client.WaitFor([&] { return m_client.banners.size() > banners; }, 2000)) {
                m_client.SetUserResponse(true, row.accept);
                m_mgr->activateUserResponseEvent();
            }
        });
        EXPECT_EQ(HandleNext(), 0);
        user.join();
        Answer(false, false);
        const std::vector<std::string> answers = Answers();
        ASSERT_EQ(answers.size(), ++answered);
        EXPECT_EQ(Attribute(answers.back(), 0), "0500");
        const unsigned long status = static_cast<unsigned long>(row.status);
        std::vector<unsigned char> bytes;
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<unsigned char>((status >> (8 * i)) & 0xFF));
        EXPECT_EQ(Attribute(answers.back(), 17), Hex(bytes));
        EXPECT_EQ(m_client.banners.size(), banners + (*row.banner != '\0' ? 1 : 0));
        EXPECT_EQ(m_client.CountNotices("Establishing VPN session..."), established + (row.established ? 1 : 0));
        EXPECT_EQ(m_mgr->isConnectRequestActive(), !row.established);
        if (row.log != nullptr) EXPECT_TRUE(m_capture.Contains(row.log));
        EXPECT_FALSE(m_capture.Contains("../x"));
    }
    EXPECT_EQ(Peer(Record().getPeerPrimaryIPAddress()), "192.0.2.7");
}

TEST_F(ConnectMgrIpsecTest, PolicyBypassChecksOnlyTheProfileFileInsideTheFolder)
{
    m_environment.reset();
    m_environment = std::make_unique<vxtest::GatewayEnvironment>("", "<BypassDownloader>true</BypassDownloader>",
                                                                 IPSEC_ENTRIES);
    // The location's last part is the file: "main.xml" is there, "x" (from "../x") is not.
    Start("on keyexchange request protected 24 12 0:basic=5 10:str=tok-Secret 11:str=id-7 "
          "13:str=https://gw.test/+PLOQE+/profiles/main.xml 14:str= 19:str=192.0.2.7 20:str= 23:str=\n"
          "on keyexchange request protected 24 12 0:basic=5 10:str=tok-Secret 11:str=id-7 13:str=..%2Fx 14:str= "
          "19:str=192.0.2.7 20:str= 23:str=\n");
    Answer(true, true);
    EXPECT_EQ(HandleNext(), 0);
    EXPECT_EQ(HandleNext(), 0);
    const std::vector<std::string> answers = Answers();
    ASSERT_EQ(answers.size(), 2U);
    EXPECT_EQ(Attribute(answers[0], 17), "0000000000000000");
    EXPECT_EQ(Attribute(answers[1], 17), "0a003dfe00000000");  // the profile does not match
    EXPECT_TRUE(m_capture.Contains("Skipping updates due to local policy configuration."));
    EXPECT_TRUE(m_capture.Contains("The profile x is not a regular file in the profile folder."));
    EXPECT_FALSE(m_capture.Contains("../x is not"));
}

TEST_F(ConnectMgrIpsecTest, DownloaderArgumentsOnEachPathInOrder)
{
    Start("on keyexchange request protected 24 12 0:basic=5 10:str=tok-Secret 11:str=id-7 "
          "13:str=https://gw.test/+PLOQE+/profiles/site.xml 14:str=ABCDEF 19:str=192.0.2.7 20:str= 23:str=\n");
    Answer(true, true);
    m_mgr->SetConnectHost("IPsec Site");
    EXPECT_EQ(HandleNext(), 0);
    m_agent->setCurrentState(STATE_AUTHENTICATING);
    Record().setURL("https://ipsec.gw.test/");

    CIpcMessagePtr request = vxtest::FrameFromBytes(vxstandin::EncodeFrame(25, 9, false, 0, 0, {}));
    ASSERT_TRUE(request);
    struct Row
    {
        const char* name;
        std::function<void()> prepare;
        std::vector<unsigned int> order;
        std::vector<std::pair<unsigned int, std::string>> values;
    };
    const Row rows[] = {
        {"IPsec after a plain EAP completion", [] {},
         {2, 9, 10, 4, 15, 28, 29, 14, 13, 17, 18, 32},
         {{2, "\"tok-Secret\""}, {9, "\"https://gw.test/+PLOQE+/profiles/site.xml\""}, {10, "\"ABCDEF\""},
          {4, "\"https://ipsec.gw.test/\""}, {28, "\"192.0.2.7\""}, {29, "00"}, {32, "\"IPsec Site\""}}},
        {"SSL with a configuration cookie",
         [this] {
             Record().setProtocolType(PROTOCOL_TYPE_SSL);
             Record().setAuthCookie("tok-Secret");
             Record().setConfigCookie("bu:/base&fu:/prof.xml&fh:1234&m:posture");
         },
         {2, 4, 5, 6, 8, 9, 10, 11, 15, 28, 29, 14, 13, 17, 18, 32},
         {{5, "\"/base\""}, {6, "00"}, {8, "\"posture\""}, {9, "\"/prof.xml\""}, {11, "00"}}},
        {"aggregate auth on the IPsec path",
         [this] {
             Record().setProtocolType(PROTOCOL_TYPE_IPSEC);
             XmlAggAuthMgr tree;
             ASSERT_EQ(m_mgr->getAggAuthBuilderForTest().processXML(
                           "<?xml version=\"1.0\"?><config-auth client=\"vpn\" type=\"complete\">"
                           "<session-token>tok-Secret</session-token><session-id>S-9</session-id><config>"
                           "<vpn-base-config><server-cert-hash>AB</server-cert-hash></vpn-base-config></config>"
                           "</config-auth>",
                           tree, false),
                       0);
             m_mgr->getAggAuthBuilderForTest().setAggAuthFlag("1");
         },
         {1, 2, 3, 4, 15, 34, 28, 29, 14, 13, 17, 18, 32},
         {{2, "\"tok-Secret\""}, {3, "\"S-9\""}, {15, "00000000"}, {34, "00"}, {13, "02000000"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.prepare();
        const std::size_t before = Received(26).size();
        for (unsigned int id : {25U, 38U}) {
            CIpcMessagePtr frame = vxtest::FrameFromBytes(vxstandin::EncodeFrame(static_cast<std::uint8_t>(id), 9, false, 0, 0, {}));
            EXPECT_EQ(m_mgr->processDnldrArgsRequest(*frame), 0);
        }
        Flush();
        const std::vector<std::string> sent = Received(26);
        ASSERT_EQ(sent.size(), before + 2);
        // Both request ids get the same answer.
        EXPECT_EQ(sent[before], sent[before + 1]);
        EXPECT_EQ(AttributeOrder(sent.back()), row.order) << sent.back();
        for (const auto& [type, value] : row.values) EXPECT_EQ(Attribute(sent.back(), type), value) << type;
    }
    EXPECT_FALSE(m_capture.Contains("tok-Secret"));

    // Only the states of a login are answered.
    m_agent->setCurrentState(STATE_CONNECTED);
    const std::size_t before = Received(26).size();
    EXPECT_EQ(m_mgr->processDnldrArgsRequest(*request), CONNECTMGR_ERROR_UNEXPECTED);
    EXPECT_TRUE(m_capture.Contains("Unexpected tunnel state"));
    Flush();
    EXPECT_EQ(Received(26).size(), before);
}

TEST_F(ConnectMgrIpsecTest, DownloaderArgumentsStayWholeWhileTheWorkerRedirects)
{
    Start("");
    m_agent->setCurrentState(STATE_DISCONNECTED);
    m_mgr->SetConnectHost("IPsec Site");
    Record().setURL("https://ipsec.gw.test/");
    const std::vector<std::pair<std::string, std::string>> gateways = {{"192.0.2.7", "198.51.100.7"},
                                                                       {"192.0.2.8", "198.51.100.8"}};
    std::atomic<bool> stop{false};
    std::atomic<unsigned int> rounds{0};
    std::thread worker([&] {
        for (unsigned int round = 0; !stop.load(); rounds = ++round) {
            const auto& gateway = gateways[round % 2];
            long rc = 0;
            CRedirectTlv redirect(rc);
            CIpcMessage* message = nullptr;
            if (rc != 0 || redirect.SetRedirectAddress(gateway.first) != 0 ||
                redirect.SetPrimaryIPAddress(gateway.first) != 0 ||
                redirect.SetSecondaryIPAddress(gateway.second) != 0 || redirect.getIpcMessage(message) != 0 ||
                message == nullptr)
                break;
            (void)m_mgr->processRedirectIpcMessage(*message);
            message->destroyIpcMessage();
        }
    });
    CIpcMessagePtr request = vxtest::FrameFromBytes(vxstandin::EncodeFrame(25, 9, false, 0, 0, {}));
    // Requests go on until the worker has moved the attempt back and forth a few times.
    std::size_t requests = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(WAIT_MS);
    while ((requests < 40 || rounds.load() < 20) && Clock::now() < deadline) {
        EXPECT_EQ(m_mgr->processDnldrArgsRequest(*request), 0);
        ++requests;
    }
    stop = true;
    worker.join();
    Flush();
    const std::vector<std::string> sent = Received(26);
    EXPECT_GE(rounds.load(), 20U);
    ASSERT_EQ(sent.size(), requests);
    for (const std::string& line : sent) {
        // Each answer shows one gateway whole: its URL with its own two addresses.
        const std::string url = Attribute(line, 4);
        bool matched = url == "\"https://ipsec.gw.test/\"";
        for (const auto& gateway : gateways)
            matched = matched || (url == "\"https://" + gateway.first + "/\"" &&
                                  Attribute(line, 28) == "\"" + gateway.first + "\"" &&
                                  Attribute(line, 29) == "\"" + gateway.second + "\"");
        EXPECT_TRUE(matched) << line;
    }
}

namespace {

long Redirect(ConnectMgr& manager, const std::string& address, const char* primary, const char* secondary)
{
    long rc = 0;
    CRedirectTlv redirect(rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(redirect.SetRedirectAddress(address), 0);
    if (primary != nullptr) EXPECT_EQ(redirect.SetPrimaryIPAddress(primary), 0);
    if (secondary != nullptr) EXPECT_EQ(redirect.SetSecondaryIPAddress(secondary), 0);
    CIpcMessage* message = nullptr;
    EXPECT_EQ(redirect.getIpcMessage(message), 0);
    if (message == nullptr) return -1;
    rc = manager.processRedirectIpcMessage(*message);
    message->destroyIpcMessage();
    return rc;
}

}  // namespace

TEST(ConnectMgrRedirect, OnlyABareHostMovesTheAttempt)
{
    struct Row
    {
        std::string address;
        const char* primary;  // null: attribute missing
        const char* secondary;
        bool urlChanged;
        const char* url;
        bool ok;
    };
    const Row rows[] = {
        {"192.0.2.7", "192.0.2.7", "198.51.100.7", true, "https://192.0.2.7/", true},
        {"gw2.test", "192.0.2.9", "", true, "https://gw2.test/", true},
        {"2001:db8::7", "2001:DB8::7", "", true, "https://[2001:db8::7]/", true},
        {"gw2.test", nullptr, nullptr, true, "https://gw2.test/", false},
        {"evil.test/+PLOQE+/x", "192.0.2.7", "", false, "", false},
        {"user@evil.test", "192.0.2.7", "", false, "", false},
        {"gw2.test:8443", "192.0.2.7", "", false, "", false},
        {"gw2 .test", "192.0.2.7", "", false, "", false},
        {std::string("gw2\x01.test", 9), "192.0.2.7", "", false, "", false},
        {"", "192.0.2.7", "", false, "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        vxtest::ConnectMgrCertFixture fixture;
        ConnectIfcData& record = fixture.record();
        record.setURL("https://gw.test/");
        ASSERT_EQ(record.updateHostAddresses("203.0.113.1", "203.0.113.2"), 0);
        record.setServerCertThumbprint("AABB");
        const long rc = Redirect(*fixture.manager, row.address, row.primary, row.secondary);
        EXPECT_EQ(rc == 0, row.ok) << rc;
        EXPECT_EQ(record.getURL(), row.urlChanged ? std::string(row.url) : std::string("https://gw.test/"));
        EXPECT_EQ(Peer(record.getPeerPrimaryIPAddress()), row.ok ? std::string(row.primary) : "203.0.113.1");
        EXPECT_EQ(Peer(record.getPeerSecondaryIPAddress()), row.ok ? std::string(row.secondary) : "203.0.113.2");
        EXPECT_EQ(record.getServerCertThumbprint(), row.ok ? "" : "AABB");
    }
}

TEST(ConnectMgrRedirect, ExpiryWarningForTheAgentsThumbprint)
{
    const std::string enrollment = "<CertificateEnrollment><CertificateExpirationThreshold>14"
                                   "</CertificateExpirationThreshold><AutomaticSCEPHost>gw.test/enroll"
                                   "</AutomaticSCEPHost></CertificateEnrollment>";
    struct Row
    {
        const char* name;
        long long notAfter;  // seconds from now; 0: a thumbprint no store holds
        const char* notice;  // null: none
    };
    const Row rows[] = {
        {"5 days left", 5 * vxtest::DAY + vxtest::HOUR, "Your VPN client certificate will expire in 5 days."},
        {"20 days left", 20 * vxtest::DAY + vxtest::HOUR, nullptr},
        {"expired", -vxtest::HOUR, nullptr},
        {"unknown thumbprint", 0, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        vxtest::ConnectMgrCertFixture fixture(enrollment);
        vxtest::ScopedLogCapture capture;
        std::string thumbprint = "0123456789ABCDEF0123456789ABCDEF01234567";
        if (row.notAfter != 0)
            thumbprint = fixture.Make("expiring", "ecP-256", -30 * vxtest::DAY, row.notAfter, vxtest::CertHome::UserKeychain)
                             .thumbprint;
        long rc = 0;
        CApiCommandTlv command(rc, IPC_MESSAGE_ID::API_CMD_WARN_CERT_EXPIRY);
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(command.SetStringParam(thumbprint), 0);
        CIpcMessage* message = nullptr;
        ASSERT_EQ(command.getIpcMessage(message), 0);
        ASSERT_NE(message, nullptr);
        rc = fixture.manager->processWarnCertExpiryIpcMessage(*message);
        message->destroyIpcMessage();
        EXPECT_EQ(rc == 0, row.notAfter != 0);
        if (row.notice != nullptr)
            EXPECT_EQ(fixture.client.CountNotices(row.notice), 1U);
        else
            EXPECT_TRUE(fixture.client.notices.empty());
        if (row.notAfter == 0)
            EXPECT_TRUE(capture.Contains("failed to retrieve client certificate with thumbprint " + thumbprint));
    }
}
