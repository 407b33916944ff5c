// Tests of the connection manager's tunnel start against the agent stand-in: the start
// parameters it receives (cookie decrypted in its transcript), the agent's Connected or
// Disconnected ending the wait, no report, a profile that does not match, the downloader road,
// and the start parameters wiped when they go.
// ctest label: connect
// ctest needs: seams
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Agent/AgentIfc.h"
#include "Agent/ApiIpc.h"
#include "ConnectMgr/ConnectMgr.h"
#include "OpenSslReference.h"
#include "GatewayEnvironment.h"
#include "PlatformSettings.h"
#include "RecordingClientIfc.h"
#include "ResultCodes.h"
#include "StandinProcess.h"
#include "TestSupport.h"
#include "Utility/CExecutionContext.h"
#include "Utility/CInstanceSmartPtr.h"
#include "WipeRecorder.h"
#include "Gateway/xml/XmlAggAuthMgr.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int TUNNEL_WAIT_MS = 10000;
// TearDown checks that none of these appears in the captured log; the auth cookie set in Start
// begins with the first one.
const char* const TUNNEL_SECRET_MARKERS[] = {"CookieMarker", "Pr0xyMarker"};

// Written into the gateway folder as p.xml, and its SHA1 digest serves as the manifest hash
// whenever a test wants the local copy to match.
const std::string PROFILE_TEXT = "<?xml version=\"1.0\"?><VexalinkProfile></VexalinkProfile>\n";


// Builds a "complete" config-auth reply whose base config is the given fragment and whose manifest
// lists one user profile with the given uri and hash; an empty uri or hash leaves that element
// empty.
std::string CompleteReply(const std::string& profileUri, const std::string& profileHash, const std::string& base)
{
    return "<?xml version=\"1.0\"?><config-auth client=\"vpn\" type=\"complete\"><session-token>T</session-token>"
           "<session-id>I</session-id><config><vpn-base-config>" +
           base +
           "</vpn-base-config><vpn-profile-manifest><vpn-profile-manifest><file service-type=\"user\"><uri>" +
           profileUri + "</uri><hash>" + profileHash +
           "</hash></file></vpn-profile-manifest></vpn-profile-manifest></config></config-auth>";
}

// The client core's side of the tunnel wait: the agent's final state wakes the manager.
class ForwardingClient : public vxtest::RecordingClientIfc
{
public:
    using RecordingClientIfc::RecordingClientIfc;
    // Records the event first, then forwards it to the manager if one is set; before Start and
    // after TearDown clears the pointer, the event is only recorded.
    void activateConnectMgrTunnelInitiationCompletionEvent() override
    {
        RecordingClientIfc::activateConnectMgrTunnelInitiationCompletionEvent();
        if (ConnectMgr* mgr = m_mgr.load(); mgr != nullptr) (void)mgr->activateTunnelInitiationCompletionEvent();
    }
    // Set by the test's thread, read by the agent link's thread.
    std::atomic<ConnectMgr*> m_mgr{nullptr};
};

class ConnectMgrTunnelTest : public ::testing::Test
{
protected:
    // Sets the link's delay divisor to 100 for the whole test; TearDown puts it back to 1.
    void SetUp() override
    {
        ApiIpc::SetDelayDivisorForTest(100);
        CExecutionContext* raw = nullptr;
        // The agent IPC execution context must exist before AgentIfc attaches; ownership of the
        // raw instance passes to m_context.
        ASSERT_EQ(CExecutionContext::CreateMultitonInstance(raw, CExecutionContext::AGENT_IPC_CONTEXT), 0);
        m_context.reset(raw);
    }
    // Order matters: the client's pointer is cleared before the manager is freed, and the manager,
    // which holds a reference to the agent, is freed before the agent.
    void TearDown() override
    {
        // The agent link's thread stops before the manager it reports to goes.
        if (m_agent) m_agent->AgentDetach();
        m_client.m_mgr = nullptr;
        m_mgr.reset();
        m_agent.reset();
        // Zero undoes any tunnel wait override a test set, so the next test starts from the
        // default.
        ConnectMgr::setTunnelWaitMsForTest(0);
        ApiIpc::SetDelayDivisorForTest(1);
        for (const char* marker : TUNNEL_SECRET_MARKERS) EXPECT_FALSE(m_capture.Contains(marker)) << marker;
    }

    // policy: the local policy's body; the profile the gateway names is written beside main.xml.
    void Start(const std::string& script, const std::string& policy = "<BypassDownloader>true</BypassDownloader>")
    {
        // The environment must exist before the manager is built, and it holds the folder that
        // tests write profiles into.
        m_environment = std::make_unique<vxtest::GatewayEnvironment>("", policy);
        std::ofstream(m_dir.file("agent.script")) << script;
        ASSERT_TRUE(m_standin.StartWithReadyLine({VX_AGENT_STANDIN, "--port", std::to_string(m_agentSettings.port()), "--script",
                                                  m_dir.file("agent.script"), "--transcript",
                                                  m_dir.file("transcript")}));
        m_agent = std::make_unique<AgentIfc>(&m_client);
        ASSERT_TRUE(m_agent->AgentAttach(true, false));
        ASSERT_TRUE(WaitForTranscript("session key taken"));
        m_mgr = std::make_unique<ConnectMgr>(m_client, *m_agent);
        m_client.m_mgr = m_mgr.get();
        ConnectIfcData& record = Record();
        record.setURL("https://gw.test/");
        // The escapes decode to 'A' and '+', so the first test looks for CookieMarkerA+x; the
        // marker prefix lets TearDown catch the cookie in the log.
        record.setAuthCookie("CookieMarker%41%2Bx");
        record.setProtocolType(PROTOCOL_TYPE_SSL);
    }
    // Parses the reply through the manager's own builder and sets the aggregate auth flag on both
    // builder and record; tests may call this again on the same manager.
    void GatewayConfig(const std::string& uri, const std::string& hash, const std::string& base)
    {
        XmlAggAuthMgr tree;
        ASSERT_EQ(m_mgr->getAggAuthBuilderForTest().processXML(CompleteReply(uri, hash, base), tree, false), 0);
        m_mgr->getAggAuthBuilderForTest().setAggAuthFlag("1");
        Record().setAggAuthFlag("1");
    }

    ConnectIfcData& Record() { return m_mgr->getConnectIfcDataForTest(); }
    // The start parameters the agent received, up to a marker record the test sends last: the
    // link keeps the order, so whatever the manager sent before it is in the transcript then.
    std::vector<std::string> StartParameters()
    {
        // A cleared record carrying only the FlushMarker name, sent after everything the manager
        // sent; once it shows up, earlier records are already in the transcript.
        AgentIfc::START_PARAMS marker;
        AgentIfc::ClearStartParams(marker);
        marker.profileName = "FlushMarker";
        EXPECT_EQ(m_agent->SendStartParams(marker), 0);
        EXPECT_TRUE(WaitForTranscript("FlushMarker"));
        std::vector<std::string> lines;
        std::istringstream in(vxtest::ReadFile(m_dir.file("transcript")));
        // Keeps received records with id 1, the start-parameter kind, and drops the flush marker
        // itself.
        for (std::string line; std::getline(in, line);)
            if (line.rfind("recv id=1 ", 0) == 0 && line.find("FlushMarker") == std::string::npos)
                lines.push_back(line);
        return lines;
    }
    bool WaitForTranscript(const std::string& fragment)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(TUNNEL_WAIT_MS);
        // Rereads the whole transcript every 20 ms; returns false once the deadline passes without
        // the fragment.
        while (vxtest::ReadFile(m_dir.file("transcript")).find(fragment) == std::string::npos) {
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // Members are destroyed in reverse order, so the log capture outlives everything else.
    vxtest::ScopedLogCapture m_capture;
    vxstandin::ScratchDir m_dir;
    vxtest::LoopbackAgentSettings m_agentSettings;
    CInstanceSmartPtr<CExecutionContext> m_context;
    std::unique_ptr<vxtest::GatewayEnvironment> m_environment;
    vxstandin::StandinProcess m_standin;
    ForwardingClient m_client{OM_COMMAND_LINE};
    std::unique_ptr<AgentIfc> m_agent;
    std::unique_ptr<ConnectMgr> m_mgr;
};

const char* const REPORT_CONNECTED = "on recv:1 send 15 4 1:u32=1\n";
// Connecting first: a Disconnected that repeats the state the link already holds is not news.
const char* const REPORT_DISCONNECTED = "on recv:1 send 15 4 1:u32=0\non recv:1 send 15 4 1:u32=4\n";

}  // namespace

TEST_F(ConnectMgrTunnelTest, StartParametersGoToTheAgentAndConnectedEndsTheWait)
{
    ASSERT_NO_FATAL_FAILURE(Start(REPORT_CONNECTED));
    m_environment->Folder().write("p.xml", PROFILE_TEXT);
    ASSERT_NO_FATAL_FAILURE(GatewayConfig("/Profiles/a/b/p.xml", vxtest::ReferenceDigestHex("SHA1", PROFILE_TEXT),
                                          "<server-cert-hash>SH1</server-cert-hash><optional-modules>dart"
                                          "</optional-modules>"));
    m_mgr->SetConnectHost("gw.test");

    EXPECT_EQ(m_mgr->initiateTunnel(), 0);

    const auto sent = StartParameters();
    // Exactly one start-parameters record must have been sent for this initiateTunnel.
    ASSERT_EQ(sent.size(), 1u);
    const std::string& line = sent[0];
    // Cookie escapes decoded before it went, its value readable only to the agent.
    EXPECT_NE(line.find("\"CookieMarkerA+x\""), std::string::npos) << line;
    // The profile name is the last part of the manifest uri "/Profiles/a/b/p.xml".
    EXPECT_NE(line.find("\"p.xml\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"SH1\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"dart\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"https://gw.test/\""), std::string::npos) << line;
    // A Connected ending must not log the not-connected message.
    EXPECT_FALSE(m_capture.Contains("Tunnel was not in connected state"));
}

TEST_F(ConnectMgrTunnelTest, DisconnectedAlsoEndsTheWaitWithSuccess)
{
    ASSERT_NO_FATAL_FAILURE(Start(REPORT_DISCONNECTED));
    ASSERT_NO_FATAL_FAILURE(GatewayConfig("", "", "<server-cert-hash>SH1</server-cert-hash>"));
    // Disconnected also wakes the wait, so the call succeeds, but the manager logs that the tunnel
    // did not end connected.
    EXPECT_EQ(m_mgr->initiateTunnel(), 0);
    EXPECT_EQ(StartParameters().size(), 1u);
    EXPECT_TRUE(m_capture.Contains(
        "Tunnel was not in connected state at the end if initiateTunnel(), ignoring (handled elsewhere)"));
}

TEST_F(ConnectMgrTunnelTest, NoReportEndsTheWaitWithItsTimeout)
{
    ASSERT_NO_FATAL_FAILURE(Start("# start parameters are only recorded\n"));
    ASSERT_NO_FATAL_FAILURE(GatewayConfig("", "", "<server-cert-hash>SH1</server-cert-hash>"));
    // The script sends no report, so only the 300 ms wait ends the call; afterwards the completion
    // event must be gone.
    ConnectMgr::setTunnelWaitMsForTest(300);
    EXPECT_EQ(m_mgr->initiateTunnel(), EVENT_ERROR_WAIT_TIMEOUT);
    EXPECT_EQ(m_mgr->getTunnelInitiationCompletionEvent(), nullptr);
}

TEST_F(ConnectMgrTunnelTest, ProfileOrConfigurationProblemsSendNothing)
{
    ASSERT_NO_FATAL_FAILURE(Start(REPORT_CONNECTED));
    m_environment->Folder().write("p.xml", PROFILE_TEXT);
    struct Row
    {
        const char* what;
        std::string uri, hash, base;
        long rc;
    };
    const std::string good = vxtest::ReferenceDigestHex("SHA1", PROFILE_TEXT);
    // Lower-cases the reference digest, so the row expects a mismatch when the digests differ only
    // in case.
    std::string lower = good;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A 40-character hex digest of all 'A's has SHA1's length but cannot match; q.xml is never
    // written; and a missing server-cert-hash fails parsing. Every row must send nothing.
    const std::vector<Row> rows = {
        {"digest differs", "p.xml", std::string(40, 'A'), "<server-cert-hash>S</server-cert-hash>",
         CONNECTMGR_ERROR_PROFILE_MISMATCH},
        {"digest differs in case only", "p.xml", lower, "<server-cert-hash>S</server-cert-hash>",
         CONNECTMGR_ERROR_PROFILE_MISMATCH},
        {"no local copy", "q.xml", good, "<server-cert-hash>S</server-cert-hash>", CONNECTMGR_ERROR_PROFILE_MISMATCH},
        {"no server hash", "", "", "<optional-modules>dart</optional-modules>", CONNECTMGR_ERROR_PARSING_CONFIG_XML},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_NO_FATAL_FAILURE(GatewayConfig(row.uri, row.hash, row.base));
        EXPECT_EQ(m_mgr->initiateTunnel(), row.rc);
    }
    // A single check after all rows proves that no failing initiateTunnel sent a start record.
    EXPECT_TRUE(StartParameters().empty());
}

TEST_F(ConnectMgrTunnelTest, AddressesAreExchangedWhenTheSecondaryIsInUse)
{
    ASSERT_NO_FATAL_FAILURE(Start(REPORT_CONNECTED));
    ASSERT_NO_FATAL_FAILURE(GatewayConfig("", "", "<server-cert-hash>S</server-cert-hash>"));
    ASSERT_EQ(Record().updateHostAddresses("192.0.2.10", ""), 0);
    Record().setUsePeerPrimaryIPAddress(false);
    EXPECT_EQ(m_mgr->initiateTunnel(), 0);
    const auto sent = StartParameters();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("\"192.0.2.10\""), std::string::npos) << sent[0];
}

TEST_F(ConnectMgrTunnelTest, DownloaderRoadSendsNoStartParameters)
{
    ASSERT_NO_FATAL_FAILURE(Start(REPORT_CONNECTED, "<BypassDownloader>false</BypassDownloader>"));
    ASSERT_NO_FATAL_FAILURE(GatewayConfig("", "", "<server-cert-hash>S</server-cert-hash>"));
    (void)m_mgr->initiateTunnel();
    EXPECT_TRUE(StartParameters().empty());
}

TEST_F(ConnectMgrTunnelTest, GatewayNamesTheClientCertificateThumbprint)
{
    ASSERT_NO_FATAL_FAILURE(Start(REPORT_CONNECTED));
    ASSERT_NO_FATAL_FAILURE(GatewayConfig("", "", "<client-cert-hash>CH1</client-cert-hash>"));
    // With the aggregate auth flag set, the thumbprint comes from the gateway's client-cert-hash.
    EXPECT_EQ(m_mgr->getClientAuthCertHash(), "CH1");
    Record().setAggAuthFlag("");
    Record().setConfigCookie("ch:CH2&sh:S");
    // With the flag cleared, the "ch:" field of the config cookie is used instead; an empty cookie
    // yields an empty string.
    EXPECT_EQ(m_mgr->getClientAuthCertHash(), "CH2");
    Record().setConfigCookie("");
    EXPECT_EQ(m_mgr->getClientAuthCertHash(), "");
}

TEST(StartParams, EveryCredentialIsWipedWhenTheRecordGoes)
{
    // Lengths of their own, past any inline buffer, so each wipe is seen.
    const std::vector<std::size_t> lengths = {41, 43, 47, 53};
    // Records the size of each buffer wiped while it exists and whether every wiped byte was zero.
    vxtest::WipeRecorder recorder;
    {
        // Leaving this block destroys the record, and that is where the four credential wipes must
        // happen.
        AgentIfc::START_PARAMS params;
        params.sgCookie = std::string(lengths[0], 'C');
        params.proxyUser = std::string(lengths[1], 'U');
        params.proxyPassword = std::string(lengths[2], 'P');
        params.proxyAuthority = std::string(lengths[3], 'A');
    }
    for (const std::size_t length : lengths)
        EXPECT_NE(std::find(recorder.sizes.begin(), recorder.sizes.end(), length), recorder.sizes.end()) << length;
    EXPECT_TRUE(recorder.allZero);
}

TEST(StartParams, ClearedRecordCarriesNothing)
{
    AgentIfc::START_PARAMS params;
    // Clearing must leave unknown protocol and auth method, no encrypted proxy user, and an empty
    // cookie and profile name.
    AgentIfc::ClearStartParams(params);
    EXPECT_EQ(params.vpnType, PROTOCOL_TYPE_UNKNOWN);
    EXPECT_EQ(params.authMethod, USER_AUTH_METHOD_UNKNOWN);
    EXPECT_EQ(params.encryptedProxyUser, nullptr);
    EXPECT_EQ(params.encryptedProxyUserLength, 0);
    EXPECT_TRUE(params.sgCookie.str().empty());
    EXPECT_TRUE(params.profileName.empty());
}
