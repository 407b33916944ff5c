// Tests of the connection manager's SSL initiation: the reply dispatch as one table over scripted
// records, the delay rule on a test clock, the failure reporters, the agent's connect-host answer,
// a new attempt's first wait for the gateway, and the first request of an attempt against the TLS
// gateway stand-in and agent-standin.
// Part of tests/Api.
// ctest label: connect
// ctest needs: seams
#include "ConnectMgr/ConnectMgr.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <list>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Agent/AgentIfc.h"
#include "Agent/ApiIpc.h"
#include "Public/CertObj.h"
#include "Gateway/ConnectIfc.h"
#include "GatewayEnvironment.h"
#include "HttpStandins.h"
#include "PlatformSettings.h"
#include "Prefs/PreferenceMgr.h"
#include "ProfileFixture.h"
#include "KeychainFixture.h"
#include "Prefs/UserPreferences.h"
#include "Gateway/ProxyIfc.h"
#include "RecordingClientIfc.h"
#include "ResultCodes.h"
#include "StandinProcess.h"
#include "TestSupport.h"
#include "Utility/CExecutionContext.h"
#include "Utility/CInstanceSmartPtr.h"
#include "Gateway/xml/AggAuth.h"

namespace {

using vxtest::RecordingClientIfc;

// The test clock (seconds) and the pauses the manager asked for.
std::atomic<std::int64_t> g_now{1000000};
// Collects each millisecond pause the code under test asked for instead of sleeping. SetUp clears
// it, and the requeue test counts its growth per pass to tell whether a pass paused.
std::vector<unsigned int> g_pauses;
// The manager reads time only through this hook, so a test moves time by assigning g_now, as
// DelayTable and the failed-initiation test do.
std::int64_t TestClock() { return g_now.load(); }
// Records the pause and returns at once, so loops that would wait a second per pass run instantly
// and their durations can still be checked.
void TestSleep(unsigned int ms) { g_pauses.push_back(ms); }

// Generic notice expected when a failed request carries no error text of its own, for the
// captive-portal redirect row, and when the repeated empty replies or requeues finally give up.
constexpr const char* FAILED_TEXT = "Connection attempt has failed.";

// Fixture shared by most tests: a recording client in command-line mode, an AgentIfc bound to it
// and a ConnectMgr built over both. The clock, sleep and delay-divisor hooks are process-wide
// statics, so SetUp installs them and TearDown restores them for each test.
class ConnectMgrSslInitTest : public ::testing::Test
{
protected:
    // Hooks are installed before the manager is built, so its constructor and every later call
    // already see the test clock and sleep. If the context assertion fails, gtest skips the test
    // body, and TearDown then resets null pointers only.
    void SetUp() override
    {
        g_pauses.clear();
        // Every test starts from the same clock value, whatever an earlier test advanced g_now to.
        g_now = 1000000;
        // The agent link's 60 s waits for an answer become 600 ms.
        ApiIpc::SetDelayDivisorForTest(100);
        ConnectMgr::SetClockForTest(&TestClock);
        ConnectMgr::SetSleepForTest(&TestSleep);
        ConnectIfc::SetSleepForTest(&TestSleep);
        // CreateMultitonInstance hands the instance back through raw. The smart pointer takes it
        // only after the zero return has been checked.
        CExecutionContext* raw = nullptr;
        ASSERT_EQ(CExecutionContext::CreateMultitonInstance(raw, CExecutionContext::AGENT_IPC_CONTEXT), 0);
        m_context.reset(raw);
        // The agent keeps the client's address. m_client is declared before m_agent and m_mgr, so
        // it is destroyed after both.
        m_agent = std::make_unique<AgentIfc>(&m_client);
        m_mgr = std::make_unique<ConnectMgr>(m_client, *m_agent);
    }
    // The manager and agent are released while the test hooks are still installed, so anything
    // they do on destruction still uses the test clock and sleep. Only then are the hooks cleared.
    void TearDown() override
    {
        m_mgr.reset();
        m_agent.reset();
        ConnectMgr::SetClockForTest(nullptr);
        ConnectMgr::SetSleepForTest(nullptr);
        ConnectIfc::SetSleepForTest(nullptr);
        // A divisor of 1 gives later tests in the same process the full agent waits again.
        ApiIpc::SetDelayDivisorForTest(1);
    }

    // Returns a reference into the current m_mgr. Tests that replace m_mgr must call Data() again,
    // which is why each loop fetches it after building its manager.
    ConnectIfcData& Data() { return m_mgr->getConnectIfcDataForTest(); }

    // Copies the text of every notice recorded so far, including those from earlier cases on the
    // same client. DispatchTable slices this list at its own starting count.
    std::vector<std::string> NoticeTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& notice : m_client.Notices()) texts.push_back(notice.text);
        return texts;
    }

    // A valid cached answer of the agent that lets the connection go ahead to 127.0.0.1.
    static AgentIfc::AGENT_NOTIFY_CONNECT_RESPONSE GoAhead(const std::string& host = "gw.test")
    {
        // Both valid and connectContinue are set, so the manager proceeds. The host is a parameter
        // so a test can make the cached answer's host differ from the one being connected. The
        // device fields are what AppliedAnswer looks for in the init document.
        AgentIfc::AGENT_NOTIFY_CONNECT_RESPONSE answer;
        answer.hostAddress = host;
        answer.valid = true;
        answer.connectContinue = true;
        answer.primaryHostAddress = "127.0.0.1";
        answer.deviceName = "desk-7";
        answer.deviceUniqueId = "UID-7";
        return answer;
    }

    // Declared first, so it is destroyed last and captures log lines for the whole test, including
    // teardown of the later members.
    vxtest::ScopedLogCapture m_capture;
    RecordingClientIfc m_client{OM_COMMAND_LINE};
    CInstanceSmartPtr<CExecutionContext> m_context;
    std::unique_ptr<AgentIfc> m_agent;
    std::unique_ptr<ConnectMgr> m_mgr;
};

// --- The reply dispatch over scripted records ---

struct DispatchCase
{
    // Shown through SCOPED_TRACE so a failing assertion names its row.
    const char* name;
    ContentType content;
    // Cast to ResponseType before it is set on the record.
    unsigned int type;
    long lastErrorCode;
    // An empty string is passed to setLastError as nullptr, not as an empty text.
    const char* lastError;
    // Passed as the secondary address to updateHostAddresses; the primary is always 127.0.0.1.
    const char* secondary;  // "" for none
    // The record's primary-address flag before dispatch. The manager's own flag is checked against
    // this value and usePrimaryAfter.
    bool usePrimary;
    // When set, a local CertObj is attached as the client certificate for that row only.
    bool withClientCert;
    // Expected.
    bool result;
    // Expected value of getResendRequest after dispatch.
    bool resend;
    // Expected value of getFailureReportForTest; the rows use 0, 1 and 2.
    int failureReport;
    bool usePrimaryAfter;
    // Whether the record must still hold a client certificate after dispatch; the rows that attach
    // one expect it dropped.
    bool clientCertAfter;
    // Texts the client must see, in this order (the dispatch may post others between them);
    // "-" alone: nothing at all is shown.
    std::vector<std::string> notices;
};

// Whether wanted appears in all in order, other texts allowed between.
bool InOrder(const std::vector<std::string>& all, const std::vector<std::string>& wanted)
{
    std::size_t next = 0;
    for (const std::string& text : all)
        if (next < wanted.size() && text == wanted[next]) ++next;
    // True only if every wanted text was matched in order.
    return next == wanted.size();
}

TEST_F(ConnectMgrSslInitTest, DispatchTable)
{
    // Rows with a secondary address and the primary flag still true expect a resend to the
    // secondary with no report. The same failure with the flag already false gives up. Rows with a
    // client certificate and a failed request expect the certificate dropped and the request
    // resent.
    const std::vector<DispatchCase> cases = {
        {"unreachable, secondary address untried", CONTENT_UNKNOWN, 13, 0, "Unreachable.", "127.0.0.2", true, false,
         true, true, 0, false, false, {}},
        {"unreachable, secondary already tried, no backups", CONTENT_UNKNOWN, 13, 0, "Unreachable.", "127.0.0.2",
         false, false, false, false, 1, false, false, {"Unable to contact gw.test.", "Unreachable."}},
        {"unreachable without a secondary address", CONTENT_UNKNOWN, 13, 0, "Unreachable.", "", true, false, false,
         false, 1, true, false, {"Unable to contact gw.test.", "Unreachable."}},
        {"no network never tries the secondary", CONTENT_UNKNOWN, 23, 0, "No network.", "127.0.0.2", true, false,
         false, false, 1, true, false, {"Unable to contact gw.test.", "No network."}},
        {"DNS failure", CONTENT_UNKNOWN, 20, 0, "", "", true, false, false, false, 1, true, false,
         {"Unable to contact gw.test."}},
        {"request failed without a certificate", CONTENT_UNKNOWN, 0, GLOBAL_ERROR_UNKNOWN, "Server said no.", "", true,
         false, false, false, 1, true, false, {"Server said no."}},
        {"request failed, no error text", CONTENT_UNKNOWN, 31, GLOBAL_ERROR_UNKNOWN, "", "", true, false, false, false,
         1, true, false, {FAILED_TEXT}},
        {"request failed with a certificate: dropped and resent", CONTENT_UNKNOWN, 0, GLOBAL_ERROR_UNKNOWN, "TLS alert",
         "", true, true, true, true, 0, true, false, {}},
        {"type 31 with a certificate: dropped and resent", CONTENT_UNKNOWN, 31, GLOBAL_ERROR_UNKNOWN, "", "", true,
         true, true, true, 0, true, false, {}},
        {"empty reply: resent, nothing shown", CONTENT_UNKNOWN, 0, CTRANSPORT_ERROR_EMPTY_REPLY, "", "", true, false,
         true, true, 0, true, false, {"-"}},
        {"captive-portal redirect outside a portal", CONTENT_UNKNOWN, 0, CONNECTIFC_ERROR_CAPTIVE_PORTAL_REDIRECT,
         "Redirected.", "", true, false, false, false, 1, true, false, {FAILED_TEXT}},
        {"server certificate error", CONTENT_UNKNOWN, 14, GLOBAL_ERROR_UNKNOWN, "Untrusted server.", "", true, false,
         false, false, 1, true, false, {"Untrusted server."}},
        {"captive portal", CONTENT_UNKNOWN, 25, GLOBAL_ERROR_UNKNOWN, "Portal.", "", true, false, false, false, 1,
         true, false, {"Portal."}},
        {"given up (18)", CONTENT_UNKNOWN, 18, 0, "", "", true, false, false, false, 2, true, false, {}},
        {"HTML body of a connected reply", CONTENT_HTML, 1, 0, "", "", true, false, false, false, 0, true, false, {}},
        {"text body of a connected reply", CONTENT_TEXT, 1, 0, "", "", true, false, false, false, 0, true, false, {}},
        {"HTML body asking for a certificate PIN is no content error", CONTENT_HTML, 3, 0, "", "", true, false, true,
         false, 0, true, false, {}},
        {"type 15", CONTENT_UNKNOWN, 15, 0, "", "", true, false, false, false, 0, true, false,
         {"Error processing data received from secure gateway."}},
    };
    for (const DispatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new manager per row keeps the failure report, the primary-address flag and backup
        // state from leaking between rows. m_client is shared, so notices are counted from
        // noticesBefore.
        m_mgr = std::make_unique<ConnectMgr>(m_client, *m_agent);
        // Resets the client's scripted answers to their defaults for each row.
        m_client.SetAnswers({});
        const std::size_t noticesBefore = m_client.Notices().size();
        ConnectIfcData& data = Data();
        data.setURL("https://gw.test/");
        // An empty secondary string leaves the record with only the primary address.
        ASSERT_EQ(data.updateHostAddresses("127.0.0.1", c.secondary), 0);
        data.setUsePeerPrimaryIPAddress(c.usePrimary);
        data.setContentType(c.content);
        data.setResponseType(static_cast<ResponseType>(c.type));
        // *c.lastError is non-zero only for a non-empty text; the third argument is false in every
        // row.
        data.setLastError(*c.lastError ? c.lastError : nullptr, c.lastErrorCode, false);
        // The certificate lives only for this iteration, while the record keeps its address. It is
        // cleared before the iteration ends.
        CertObj certificate(nullptr, CERTTYPE_CLIENT, false);
        if (c.withClientCert) data.setClientAuthCert(&certificate);

        // processIfcData is the dispatch under test. Its return, the resend flag and the report
        // count together tell resend, give-up and hand-on apart.
        EXPECT_EQ(m_mgr->processIfcData(), c.result);
        EXPECT_EQ(data.getResendRequest(), c.resend);
        EXPECT_EQ(m_mgr->getFailureReportForTest(), c.failureReport);
        EXPECT_EQ(data.getUsePeerPrimaryIPAddress(), c.usePrimaryAfter);
        // Only the secondary-address failover moves the manager's own flag.
        EXPECT_EQ(m_mgr->isUsePrimaryAddressForTest(), !(c.usePrimary && !c.usePrimaryAfter));
        EXPECT_EQ(data.hasClientAuthCert(), c.clientCertAfter);
        const std::vector<std::string> all = NoticeTexts();
        // Only notices posted by this row are kept; the client is shared across all rows.
        const std::vector<std::string> shown(all.begin() + static_cast<long>(noticesBefore), all.end());
        // The "-" row needs an empty list, since InOrder would accept any list for an empty wanted
        // list.
        if (c.notices == std::vector<std::string>{"-"})
            EXPECT_TRUE(shown.empty());
        else
            EXPECT_TRUE(InOrder(shown, c.notices)) << ::testing::PrintToString(shown);
        // Drops the record's pointer to the stack certificate before that certificate is destroyed
        // at the end of the iteration.
        data.clearClientAuthCert();
    }
}

// The reply body holds a session token inside XML. The unreachable path must log the host but
// never the token text.
TEST_F(ConnectMgrSslInitTest, UnreachableLogsTheReplyOnlyMasked)
{
    ConnectIfcData& data = Data();
    data.setURL("https://gw.test/");
    data.setResponseType(RESPONSE_HOST_UNREACHABLE);
    data.setContentType(CONTENT_XML);
    data.setLastError("Unreachable.", 0, false);
    data.setResponseString("<config-auth><session-token>SECRET-TOKEN-1</session-token></config-auth>");
    EXPECT_FALSE(m_mgr->processIfcData());
    EXPECT_TRUE(m_capture.Contains("Unable to contact gw.test"));
    EXPECT_FALSE(m_capture.Contains("SECRET-TOKEN-1"));
}

TEST_F(ConnectMgrSslInitTest, BackupServersFollowTheSecondaryAddressAndNoNetworkNeverFailsOver)
{
    // Checks whether getNextBackupServer hands out a name yet. If it returns empty, the test
    // checks the fallback behaviour and then skips the table.
    m_mgr->setBackupServersForTest({"probe.test"});
    // With no nameable backup, the dispatch must give up on the original host rather than resend.
    // Exactly one unreachable notice naming gw.test is expected.
    if (m_mgr->getNextBackupServer().empty()) {
        // No server can be named yet: the failover ends instead of resending to no host.
        ConnectIfcData& data = Data();
        data.setURL("https://gw.test/");
        data.setContentType(CONTENT_UNKNOWN);
        data.setResponseType(RESPONSE_HOST_UNREACHABLE);
        data.setLastError("Down.", 0, false);
        EXPECT_FALSE(m_mgr->processIfcData());
        EXPECT_FALSE(data.getResendRequest());
        EXPECT_EQ(data.getHost(), "gw.test");
        EXPECT_EQ(m_client.CountNotices("Unable to contact gw.test."), 1U);
        // GTEST_SKIP also returns from the test body, so the table below does not run in this
        // case.
        GTEST_SKIP() << "backup servers are not handed out yet";
    }

    struct Case
    {
        const char* name;
        unsigned int type;
        std::vector<std::string> expectedHosts;  // the hosts tried after gw.test, in order
        // How many unreachable notices must name the last host tried; both rows expect one.
        std::size_t unreachableNotices;
    };
    // The first row expects five resends, gw.test's secondary then each backup and its secondary,
    // before a sixth round gives up. The no-network row expects no resend at all.
    const std::vector<Case> cases = {
        // Each server is tried on its secondary address before the next backup takes over.
        {"unreachable: secondary, then each backup and its secondary, then give up", 13,
         {"gw.test", "b1.test", "b1.test", "b2.test", "b2.test"}, 1},
        {"no network: straight to give up", 23, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_mgr = std::make_unique<ConnectMgr>(m_client, *m_agent);
        m_mgr->setBackupServersForTest({"b1.test", "b2.test"});
        ConnectIfcData& data = Data();
        data.setURL("https://gw.test/");
        ASSERT_EQ(data.updateHostAddresses("127.0.0.1", "127.0.0.2"), 0);
        std::vector<std::string> tried;
        bool result = true;
        // Each round replays a failure on whatever host the record now names. The loop stops at
        // the first false result; eight rounds bound it if the failover never ended.
        for (int round = 0; round < 8 && result; ++round) {
            data.setContentType(CONTENT_UNKNOWN);
            data.setResponseType(static_cast<ResponseType>(c.type));
            data.setLastError("Down.", 0, false);
            // The server that failed had a wait running (its limit passed): the next address or
            // server waits on a limit of its own.
            data.setSsoAuthPollExpireTime(0);
            result = m_mgr->processIfcData();
            // Every resend must clear the poll limit and names the host to try next, which is
            // collected in order.
            if (result) {
                EXPECT_TRUE(data.getResendRequest());
                EXPECT_FALSE(data.hasSsoAuthPollExpireTime());
                tried.push_back(data.getHost());
            }
        }
        EXPECT_FALSE(result);
        EXPECT_EQ(tried, c.expectedHosts);
        EXPECT_EQ(m_mgr->getFailureReportForTest(), 1);
        // The final notice names the host the record ended on: b2.test after the full walk,
        // gw.test when no failover happened.
        EXPECT_EQ(m_client.CountNotices("Unable to contact " + data.getHost() + "."), c.unreachableNotices);
        // After the first row's walk the backup list is used up; the no-network row leaves both
        // names untouched.
        EXPECT_TRUE(m_mgr->getBackupServersForTest().empty() == (c.type == 13));
    }
}

// --- The per-attempt connection data ---

// A profile folder with one profile and a preference manager that loaded it.
class LoadedProfile
{
public:
    // Writes main.xml with three host entries, creates the PreferenceMgr singleton and loads the
    // file. The object must outlive any manager call that reads preferences, so tests declare it
    // before those calls.
    explicit LoadedProfile(const std::string& clientSettings)
    {
        const std::string entries =
            vxtest::HostEntryText("Main", "gw.test", "<CertificatePinList><Pin>pin-main</Pin></CertificatePinList>") +
            vxtest::HostEntryText("IPsec Site", "ipsec.gw.test",
                                  "<PrimaryProtocol>IPsec</PrimaryProtocol>"
                                  "<AuthMethodDuringIKENegotiation>EAP-MD5</AuthMethodDuringIKENegotiation>"
                                  "<IKEIdentity>site@gw.test</IKEIdentity><UserGroup>ipsec-users</UserGroup>") +
            vxtest::HostEntryText("RSA Site", "rsa.gw.test",
                                  "<PrimaryProtocol>IPsec</PrimaryProtocol>"
                                  "<AuthMethodDuringIKENegotiation>IKE-RSA</AuthMethodDuringIKENegotiation>"
                                  "<IKEIdentity>ignored@gw.test</IKEIdentity>");
        // Entry Main carries its own pin. The two IPsec entries differ in IKE method, and only the
        // first has a user group.
        m_folder.write("main.xml", vxtest::ProfileText(entries, clientSettings));
        PreferenceMgr* mgr = nullptr;
        // EXPECT rather than ASSERT keeps the constructor going. A failed creation leaves mgr
        // null, and loading is then skipped.
        EXPECT_EQ(PreferenceMgr::createSingletonInstance(mgr, false, nullptr, VPN_TUNNEL_SCOPE_USER, true, {}), 0);
        m_mgr.reset(mgr);
        if (mgr != nullptr)
            EXPECT_EQ(mgr->loadPreferences("", "main.xml", false, VPN_TUNNEL_SCOPE_USER, ProfileMgr::NONE), 0);
    }

private:
    // Declared before m_mgr, so the folder and its file outlive the preference manager that loaded
    // it.
    vxtest::ProfileFolder m_folder;
    CInstanceSmartPtr<PreferenceMgr> m_mgr;
};

TEST_F(ConnectMgrSslInitTest, ConnectionDataTable)
{
    // Turns pinning on and adds a profile-level pin, which rows expect after the entry's own pin.
    const std::string pinning =
        "<CertificatePinning>true</CertificatePinning><CertificatePinList><Pin>pin-profile</Pin></CertificatePinList>";
    struct Case
    {
        const char* name;
        std::string clientSettings;
        // The name passed to setConnectionData, either an entry name or a host with a posture
        // token.
        std::string host;
        std::string connectGroup;
        // Expected.
        std::string recordHost;
        ConnectProtocolType protocol;
        unsigned int ikeMethod;
        std::string ikeIdentity;
        std::list<std::string> pins;
        std::vector<std::string> inInit;   // texts the init document carries
        std::vector<std::string> notInInit;
    };
    // The "old-pin" rows show that with pinning off the record's pin list is left as it was. With
    // pinning on it is replaced by the entry's pins followed by the profile's.
    const std::vector<Case> cases = {
        {"profile address, pins of the entry then of the profile", pinning, "Main", "", "gw.test", PROTOCOL_TYPE_SSL, 0,
         "", {"pin-main", "pin-profile"}, {"<group-access>https://gw.test"}, {"<group-select>"}},
        {"pinning off keeps the pins the record had", "", "Main", "", "gw.test", PROTOCOL_TYPE_SSL, 0, "",
         {"old-pin"}, {"<group-access>"}, {"<group-select>"}},
        {"a posture token keeps the host as given", pinning, "Main#hxttoken=tok1", "", "Main", PROTOCOL_TYPE_SSL, 0,
         "", {"pin-main", "pin-profile"}, {}, {}},
        {"a chosen group is sent without a group URL", "", "Main", "Sales", "gw.test", PROTOCOL_TYPE_SSL, 0, "",
         {"old-pin"}, {"<group-select>Sales</group-select>"}, {"<group-access>"}},
        {"IPsec with an EAP method: identity and the entry's user group", "", "IPsec Site", "", "ipsec.gw.test",
         PROTOCOL_TYPE_IPSEC, 8, "site@gw.test", {"old-pin"}, {"<group-access>ipsec-users</group-access>"},
         {"<group-select>"}},
        {"IPsec with IKE-RSA: method 3, no identity", "", "RSA Site", "", "rsa.gw.test", PROTOCOL_TYPE_IPSEC, 3, "",
         {"old-pin"}, {}, {"<group-select>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh profile per row, since rows differ in client settings; the manager is rebuilt
        // after it so it reads those preferences.
        LoadedProfile profile(c.clientSettings);
        m_mgr = std::make_unique<ConnectMgr>(m_client, *m_agent);
        ConnectIfcData& data = Data();
        // Seeds the pin list so a row can tell a replaced list from a kept one.
        data.certificatePinList() = {"old-pin"};
        m_mgr->setConnectGroup(c.connectGroup);
        ASSERT_EQ(m_mgr->setConnectionData(c.host), 0);
        EXPECT_EQ(data.getHost(), c.recordHost);
        EXPECT_EQ(data.getProtocolType(), c.protocol);
        // IKE method and identity are compared only for IPsec rows; SSL rows leave them unchecked.
        if (c.protocol == PROTOCOL_TYPE_IPSEC) {
            EXPECT_EQ(static_cast<unsigned int>(data.getIKEAuthMethod()), c.ikeMethod);
            EXPECT_EQ(data.getIKEIdentity(), c.ikeIdentity);
        }
        EXPECT_EQ(data.certificatePinList(), c.pins);
        // The init document and AggAuth flag are checked for every row, whatever the protocol.
        EXPECT_EQ(data.getAggAuthFlag(), "1");
        const std::string& init = data.getAggAuthRequest();
        EXPECT_NE(init.find("type=\"init\""), std::string::npos) << init;
        for (const std::string& text : c.inInit) EXPECT_NE(init.find(text), std::string::npos) << text << "\n" << init;
        for (const std::string& text : c.notInInit) EXPECT_EQ(init.find(text), std::string::npos) << text;
        // Only the posture-token row contains "#hxttoken=". The text after the '=' must be stored
        // as the token, here tok1.
        if (c.host.find("#hxttoken=") != std::string::npos) EXPECT_EQ(data.getHXTToken(), "tok1");
        // The group is used by one attempt: cached for the dialogue and cleared.
        EXPECT_EQ(m_mgr->getConnectGroup(), "");
        EXPECT_EQ(m_mgr->getAggAuthCachedConnectGroup(), c.connectGroup);
        EXPECT_TRUE(m_mgr->isNewConnectionForTest());
    }
}

TEST_F(ConnectMgrSslInitTest, AStoredThumbprintThatNoStoreHoldsIsErased)
{
    vxtest::KeychainFixture keychain;  // an empty keychain in a scratch home
    LoadedProfile profile("");
    UserPreferences* user = m_mgr->getUserPreferences();
    ASSERT_NE(user, nullptr);
    // The keychain is empty, so no store holds this thumbprint. setConnectionData must erase it
    // from the user preferences and attach no certificate.
    user->setClientCertThumbprint("0123456789ABCDEF0123456789ABCDEF01234567");
    ASSERT_EQ(m_mgr->setConnectionData("Main"), 0);
    EXPECT_EQ(user->getClientCertThumbprint(), "");
    EXPECT_FALSE(Data().hasClientAuthCert());
    EXPECT_FALSE(m_capture.Contains("Certificate retrieved from preferences"));
}

TEST_F(ConnectMgrSslInitTest, ARepeatedAttemptNotifiesTheAgentOnlyWhenTheHostChanged)
{
    struct Case
    {
        const char* name;
        const char* cachedHost;
        bool notified;
    };
    const Case cases[] = {
        {"same host as the cached answer", "gw.test", false},
        {"another host", "old.test", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadedProfile profile("");
        vxtest::ScopedLogCapture log;
        m_mgr = std::make_unique<ConnectMgr>(m_client, *m_agent);
        // The cached answer names the case's host. The agent is notified only when that differs
        // from Main's address, gw.test.
        AgentIfc::AGENT_NOTIFY_CONNECT_RESPONSE answer = GoAhead(c.cachedHost);
        answer.primaryHostAddress = "127.0.0.1";
        m_mgr->setAgentNotifyConnectResponseForTest(answer);
        // Event 9: no forced notification. Nothing listens at the gateway's port: the start fails.
        (void)m_mgr->initiateConnect("Main", false);
        // The log line names the cached host and the new one; it must appear only in the row whose
        // hosts differ.
        EXPECT_EQ(log.Contains("Will send connect notification to agent as the host has changed from " +
                               std::string(c.cachedHost) + " to gw.test"),
                  c.notified);
        // The agent link is not attached, so a notification fails and says so.
        EXPECT_EQ(log.Contains("could not be obtained from VPN Agent"), c.notified);
    }
}

// The earlier attempt leaves an expired poll limit of 0. setConnectionData must reset it, so the
// auth-pending reply below starts a fresh wait rather than failing as expired.
TEST_F(ConnectMgrSslInitTest, AWaitOfAnEarlierAttemptDoesNotLimitTheNextOne)
{
    LoadedProfile profile("");
    // The earlier attempt's wait for the gateway ran out.
    Data().setSsoAuthPollExpireTime(0);
    ASSERT_EQ(m_mgr->setConnectionData("Main"), 0);
    // The new attempt's first request is answered "auth-pending": its first poll is still to go.
    Data().setURL("https://gw.test/");
    Data().setContentType(CONTENT_XML);
    Data().setResponseType(RESPONSE_CONNECTED);
    Data().setResponseString("<?xml version=\"1.0\"?><config-auth client=\"vpn\" type=\"auth-pending\" "
                             "aggregate-auth-version=\"2\"></config-auth>");
    // The auth-pending reply is handed on (true): the record waits for authentication and its next
    // request is an auth-poll document.
    EXPECT_TRUE(m_mgr->processIfcData());
    EXPECT_EQ(Data().getResponseType(), RESPONSE_WAITING_FOR_AUTH);
    EXPECT_FALSE(Data().isSsoAuthPollTimeExpired());
    EXPECT_NE(Data().getAggAuthRequest().find("type=\"auth-poll\""), std::string::npos) << Data().getAggAuthRequest();
}

TEST_F(ConnectMgrSslInitTest, ConnectionDataWithoutPreferencesFails)
{
    // No LoadedProfile here, so the PreferenceMgr singleton has no instance. The error code and a
    // log line naming the smart-pointer type show where it failed.
    EXPECT_EQ(m_mgr->setConnectionData("gw.test"), PREFERENCEMGR_ERROR_NO_INSTANCE);
    EXPECT_TRUE(m_capture.Contains("CInstanceSmartPtr<PreferenceMgr>"));
}

TEST_F(ConnectMgrSslInitTest, ConvertedHostTable)
{
    struct Case
    {
        const char* url;
        const char* location;  // null: as the URL gives it
        const char* converted;
    };
    const Case cases[] = {
        {"https://gw.test/", nullptr, "gw.test"},
        {"https://gw.test:8443/", nullptr, "gw.test:8443"},
        {"https://gw.test/sales", nullptr, "gw.test/sales"},
        {"https://gw.test:8443/sales", nullptr, "gw.test:8443/sales"},
        {"https://gw.test/", "", "gw.test"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        Data().setURL(c.url);
        // Data() is the same record for every row, so a location once set would stay. Only the
        // last row sets one, to show that an empty location changes nothing.
        if (c.location != nullptr) Data().setLocation(c.location);
        std::string converted;
        m_mgr->getConvertedHost(converted);
        EXPECT_EQ(converted, c.converted);
    }
}

// --- Failure reporters ---

TEST_F(ConnectMgrSslInitTest, ShowConnectErrorTable)
{
    struct Case
    {
        const char* name;
        std::uint32_t modes;
        NETENV_STATE netEnv;
        bool suppress;
        bool critical;
        std::string text;
        MessageType type;
        bool warningMode;
    };
    // Replaces the caller's text when network-restricted mode finds no network.
    const std::string unreachable =
        "Could not connect to server.  Please verify Internet connectivity and server address.";
    // Without OM_NETWORK_RESTRICTED the text is kept, and suppression turns only non-critical
    // errors into warnings. With it, a captive portal becomes a critical notice with its own text
    // even when not critical. No network becomes an error with the unreachable text even when
    // critical.
    const std::vector<Case> cases = {
        {"plain error", OM_COMMAND_LINE, NETENV_NETWORK_ACCESSIBLE, false, false, "Oops.", MSGTYPE_ERROR, false},
        {"critical", OM_COMMAND_LINE, NETENV_NETWORK_ACCESSIBLE, false, true, "Oops.", MSGTYPE_CRITICAL, false},
        {"suppressed pop-ups turn an error into a warning", OM_COMMAND_LINE, NETENV_NETWORK_ACCESSIBLE, true, false,
         "Oops.", MSGTYPE_WARNING, true},
        {"a critical error is never downgraded", OM_COMMAND_LINE, NETENV_NETWORK_ACCESSIBLE, true, true, "Oops.",
         MSGTYPE_CRITICAL, false},
        {"network issue, captive portal", OM_COMMAND_LINE | OM_NETWORK_RESTRICTED, NETENV_WEB_AUTH_REQUIRED, false,
         false, "Captive portal detected.", MSGTYPE_CRITICAL, false},
        {"network issue, no network", OM_COMMAND_LINE | OM_NETWORK_RESTRICTED, NETENV_NO_NETWORK, false, true,
         unreachable, MSGTYPE_ERROR, false},
        {"network issue, no network, suppressed", OM_COMMAND_LINE | OM_NETWORK_RESTRICTED, NETENV_NO_NETWORK_2, true,
         true, unreachable, MSGTYPE_WARNING, true},
        {"network issue, other state keeps the text", OM_COMMAND_LINE | OM_NETWORK_RESTRICTED, NETENV_LIMITED_ACCESS,
         false, false, "Oops.", MSGTYPE_ERROR, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row has its own client, agent and manager, so its modes, answers and network state
        // stay out of the fixture's.
        RecordingClientIfc client(c.modes);
        RecordingClientIfc::Answers answers;
        answers.suppressPopups = c.suppress;
        client.SetAnswers(answers);
        client.setNetworkStates(c.netEnv, NETCTRL_AVAILABLE, NETWORK_UNDEFINED, false, false);
        AgentIfc agent(&client);
        ConnectMgr mgr(client, agent);
        const std::size_t before = client.Notices().size();
        mgr.showConnectError("Oops.", c.critical);
        const auto all = client.Notices();
        // Exactly one notice per showConnectError call, whatever the row.
        ASSERT_EQ(all.size(), before + 1);
        const auto notices = std::vector<RecordingClientIfc::NoticeRecord>(all.begin() + static_cast<long>(before), all.end());
        EXPECT_EQ(notices[0].text, c.text);
        EXPECT_EQ(notices[0].type, c.type);
        // The error-notice-shown mode is set only in the rows where suppression downgraded the
        // notice to a warning.
        EXPECT_EQ(client.isOperatingMode(OM_ERROR_NOTICE_SHOWN), c.warningMode);
    }
}

// --- The delay rule ---

TEST_F(ConnectMgrSslInitTest, DelayTable)
{
    struct Case
    {
        const char* name;
        std::uint32_t modes;
        long disconnectAgo;  // seconds before now; -1 for none
        const char* host;
        std::vector<bool> delays;  // two calls in a row
        // Disconnect times the manager asked the client to store, recorded in call order.
        std::vector<long> resets;
    };
    const std::int64_t now = 2000000;
    // Only the default management host within three seconds of its disconnect is delayed. With a
    // disconnect 1 s ago, the first call delays and asks for a reset to now-3, 1999997. The second
    // call then sees 3 s elapsed, like the third row, and does not delay.
    const std::vector<Case> cases = {
        {"no disconnect", OM_MANAGEMENT_TUNNEL, -1, "mgmt.gw.test", {false, false}, {}},
        {"default host 1 s after its disconnect: once, not twice", OM_MANAGEMENT_TUNNEL, 1, "mgmt.gw.test",
         {true, false}, {static_cast<long>(now - 3)}},
        {"default host 3 s after: no delay", OM_MANAGEMENT_TUNNEL, 3, "mgmt.gw.test", {false, false}, {}},
        {"another host", OM_MANAGEMENT_TUNNEL, 1, "other.test", {false, false}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The manager's clock and the client's disconnect time must agree on now, since the rule
        // compares the two.
        g_now = now;
        RecordingClientIfc client(c.modes);
        RecordingClientIfc::Answers answers;
        // 0 stands for no recorded disconnect. A row 1 s ago gives 2000000 - 1 = 1999999.
        answers.lastDisconnectTime = c.disconnectAgo < 0 ? 0 : static_cast<long>(now - c.disconnectAgo);
        client.SetAnswers(answers);
        AgentIfc agent(&client);
        ConnectMgr mgr(client, agent);
        std::vector<bool> delays;
        // The second call runs right after the first, so it sees any disconnect-time reset the
        // first one made.
        for (std::size_t i = 0; i < c.delays.size(); ++i) delays.push_back(mgr.connectNeedsDelay(c.host));
        EXPECT_EQ(delays, c.delays);
        EXPECT_EQ(client.disconnectTimeResets, c.resets);
    }
}

// Without a LoadedProfile the connection data cannot be set. The attempt must still end in the
// disconnected state with the primary-address flag unchanged.
TEST_F(ConnectMgrSslInitTest, FailedInitiationDelaysTheSameHostForThreeSeconds)
{
    // No preference manager: the connection data cannot be set and the initiation fails.
    EXPECT_EQ(m_mgr->initiateConnect("gw.test", true), CONNECTMGR_ERROR_UNEXPECTED);
    const auto states = m_client.States();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back().state, VPNSTATE_DISCONNECTED);
    EXPECT_TRUE(m_mgr->isUsePrimaryAddressForTest());

    struct Case
    {
        std::int64_t after;
        const char* host;
        bool delay;
    };
    // The failure was recorded at this clock value. The rows move the clock relative to it.
    const std::int64_t failedAt = g_now.load();
    // gw.test is delayed at 0 and 2 s after the failure but not at 3 s, and another host is not
    // delayed even 1 s after.
    for (const Case& c : {Case{0, "gw.test", true}, Case{2, "gw.test", true}, Case{3, "gw.test", false},
                          Case{1, "other.test", false}}) {
        g_now = failedAt + c.after;
        EXPECT_EQ(m_mgr->connectNeedsDelay(c.host), c.delay) << c.host << " +" << c.after;
    }
}

TEST_F(ConnectMgrSslInitTest, AFailedStartPostsAtMostOneAlwaysOnNotice)
{
    // The two Always On texts. Any other notice the failed start posts is ignored by the count
    // below.
    const std::string viaProxy = "Connecting via a proxy is not supported with Always On.";
    const std::string mayNeed = "It may be necessary to connect via a proxy, which is not supported with Always On.";
    struct Case
    {
        const char* name;
        std::uint32_t modes;
        NETENV_STATE netEnv;
        bool proxyNotSupported;
        bool proxyMayBeRequired;
        std::string text;  // empty: no Always On notice
        MessageType type;
    };
    // Under OM_ALWAYS_ON with an authenticating proxy the notice is informational; when the
    // agent's flags trigger it, it is a warning. When both flags are set, only the
    // proxy-not-supported text appears.
    const std::vector<Case> cases = {
        {"Always On behind an authenticating proxy", OM_COMMAND_LINE | OM_ALWAYS_ON, NETENV_AUTH_PROXY_DETECTED, true,
         true, viaProxy, MSGTYPE_INFO},
        {"the agent says a proxy is needed", OM_COMMAND_LINE, NETENV_NETWORK_ACCESSIBLE, true, true, viaProxy,
         MSGTYPE_WARNING},
        {"the agent says a proxy may be needed", OM_COMMAND_LINE, NETENV_NETWORK_ACCESSIBLE, false, true, mayNeed,
         MSGTYPE_WARNING},
        {"no proxy in play", OM_COMMAND_LINE | OM_ALWAYS_ON, NETENV_NETWORK_ACCESSIBLE, false, false, "",
         MSGTYPE_INFO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingClientIfc client(c.modes);
        client.setNetworkStates(c.netEnv, NETCTRL_AVAILABLE, NETWORK_UNDEFINED, false, false);
        AgentIfc agent(&client);
        ConnectMgr mgr(client, agent);
        mgr.getConnectIfcDataForTest().setProxyNotSupportedWithAlwaysOn(c.proxyNotSupported);
        // Both flags are set on the record before the start, which then fails because there are no
        // preferences.
        mgr.getConnectIfcDataForTest().setProxyMayBeRequired(c.proxyMayBeRequired);
        // Without a preference manager the connection data fail: the start fails.
        EXPECT_EQ(mgr.initiateConnect("gw.test", true), CONNECTMGR_ERROR_UNEXPECTED);
        // Each Always On notice must carry the row's text and type. Their total must be one, or
        // zero when the row's text is empty.
        std::size_t alwaysOnNotices = 0;
        for (const auto& notice : client.Notices()) {
            if (notice.text != viaProxy && notice.text != mayNeed) continue;
            ++alwaysOnNotices;
            EXPECT_EQ(notice.text, c.text);
            EXPECT_EQ(notice.type, c.type);
        }
        EXPECT_EQ(alwaysOnNotices, c.text.empty() ? 0U : 1U);
        ASSERT_FALSE(client.States().empty());
        EXPECT_EQ(client.States().back().state, VPNSTATE_DISCONNECTED);
    }
}

// --- The agent's answer and the first request ---

TEST_F(ConnectMgrSslInitTest, NoAgentAnswerFailsTheAttemptWithoutAGatewayRequest)
{
    // The agent link is not attached: the notification fails at once, as after a 60 s silence.
    Data().setURL("https://gw.test/");
    // The notification fails at once on the unattached link; connect returns false without
    // contacting a gateway. The record's response type must then be 32.
    EXPECT_FALSE(m_mgr->connect("gw.test", true, AGGAUTH_VERSION_2));
    EXPECT_EQ(static_cast<unsigned int>(Data().getResponseType()), 32U);
    EXPECT_TRUE(m_capture.Contains("Invalid agent response"));
    // Re-applying the invalid answer fails the same way.
    EXPECT_EQ(m_mgr->processNotifyAgentConnectResponse(true), CONNECTMGR_ERROR_NO_RESPONSE_FROM_AGENT);
}

TEST_F(ConnectMgrSslInitTest, AppliedAnswerCarriesTheDeviceIdentityAndAddresses)
{
    // Existing comment applies. The answer's secondary is IPv6 and it carries one MAC entry, to
    // check both are taken over.
    vxtest::GatewayEnvironment environment;  // the exchange that takes the answer reads the preferences
    AgentIfc::AGENT_NOTIFY_CONNECT_RESPONSE answer = GoAhead();
    answer.secondaryHostAddress = "::1";
    answer.macAddresses = {{"00-11-22-33-44-55", true}};
    m_mgr->setAgentNotifyConnectResponseForTest(answer);
    // Applying the cached answer must succeed and store both addresses in the record.
    ASSERT_EQ(m_mgr->processNotifyAgentConnectResponse(false), 0);
    CIPAddr primary = Data().getPeerPrimaryIPAddress();
    CIPAddr secondary = Data().getPeerSecondaryIPAddress();
    EXPECT_STREQ(primary.getIPAddrStr(), "127.0.0.1");
    EXPECT_STREQ(secondary.getIPAddrStr(), "::1");
    // A separate AggAuth object builds an init document that must contain the answer's device
    // name, unique id and MAC. Applying the answer therefore leaves them where that builder reads
    // them.
    AggAuth builder;
    builder.SetAggAuthVersion(AGGAUTH_VERSION_2);
    const std::string init = builder.CreateInitXMLusingCachedAggAuthVersion().str();
    EXPECT_NE(init.find("desk-7"), std::string::npos);
    EXPECT_NE(init.find("UID-7"), std::string::npos);
    EXPECT_NE(init.find("00-11-22-33-44-55"), std::string::npos);
}

TEST_F(ConnectMgrSslInitTest, ConnectViaAgentRefusesWithoutACertificateAndFailsWithoutAnAnswer)
{
    // Without a client certificate the connect request fails with the null-pointer code.
    EXPECT_EQ(m_mgr->connectViaAgent(ConnectMgr::AgentConnectRequestConnect), GLOBAL_ERROR_NULL_POINTER);
    CertObj noThumbprint(nullptr, CERTTYPE_CLIENT, false);
    Data().setClientAuthCert(&noThumbprint);
    // A certificate without a thumbprint, and an unknown request type 7 while one is attached,
    // both fail with the unexpected code.
    EXPECT_EQ(m_mgr->connectViaAgent(ConnectMgr::AgentConnectRequestConnect), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_EQ(m_mgr->connectViaAgent(static_cast<AgentConnectRequestType>(7)), GLOBAL_ERROR_UNEXPECTED);
    // Clears the pointer to the local certificate before the unanswered-send check and before the
    // certificate goes out of scope.
    Data().clearClientAuthCert();

    // A follow-up request that the agent never answers fails as a plain failed request instead of
    // passing the request off as the answer.
    Data().setResponseType(RESPONSE_CONNECTED);
    Data().setResponseString("<config-auth type=\"auth-request\"/>");
    EXPECT_EQ(m_mgr->connectViaAgent(ConnectMgr::AgentConnectRequestSend), CONNECTMGR_ERROR_NO_RESPONSE_FROM_AGENT);
    // The record becomes a plain failed request: empty reply string and the no-response code as
    // its last error.
    EXPECT_EQ(Data().getResponseType(), RESPONSE_FAILED);
    EXPECT_EQ(Data().getResponseString().length(), 0U);
    EXPECT_EQ(Data().getLastErrorCode(), CONNECTMGR_ERROR_NO_RESPONSE_FROM_AGENT);
    EXPECT_FALSE(m_mgr->certNeedsAgentConnect(nullptr));
    EXPECT_FALSE(m_mgr->certAgentConnectAllowed());
}

// The TLS gateway stand-in answers the first request; the agent's answer is the cached one.
class ConnectMgrGatewayTest : public ConnectMgrSslInitTest
{
protected:
    bool StartGateway(const std::string& script)
    {
        vxstandin::GatewayOptions options;
        options.tls = true;
        options.script = script;
        return m_gateway.Start(options);
    }
    std::string GatewayHost() const { return "gw.test:" + std::to_string(m_gateway.port()); }

    vxtest::GatewayEnvironment m_env;
    // Declared after m_env, so the gateway stops before the environment is torn down.
    vxstandin::GatewayServer m_gateway;
};

TEST_F(ConnectMgrGatewayTest, AStandInThatNeverAnswersEndsTheAttempt)
{
    // The first request is a GET: an empty reply to it counts as an unreachable gateway.
    ASSERT_TRUE(StartGateway("{\"routes\": {}, \"default\": {\"action\": \"close\"}}"));
    Data().setURL("https://" + GatewayHost() + "/");
    // The cached answer lets connect proceed without an attached agent.
    m_mgr->setAgentNotifyConnectResponseForTest(GoAhead());
    EXPECT_FALSE(m_mgr->connect(GatewayHost(), false, AGGAUTH_VERSION_2));
    // Exactly one request is sent. The notice names gw.test without the port, and one failure is
    // reported.
    EXPECT_EQ(m_gateway.Requests().size(), 1U);
    EXPECT_EQ(m_client.CountNotices("Unable to contact gw.test."), 1U);
    EXPECT_EQ(m_mgr->getFailureReportForTest(), 1);
}

TEST_F(ConnectMgrGatewayTest, EmptyRepliesAreRepeatedAtMostEightTimes)
{
    // A request the agent is to make but cannot take leaves the record as it was: an empty reply
    // that asks for the request again, every time.
    ConnectIfcData& data = Data();
    data.setURL("https://gw.test/");
    // The IPsec protocol together with the empty-reply code makes every connect request be refused
    // before anything is sent, as the existing comments describe.
    data.setProtocolType(PROTOCOL_TYPE_IPSEC);
    data.setContentType(CONTENT_UNKNOWN);
    data.setResponseType(RESPONSE_FAILED);
    data.setLastError(nullptr, CTRANSPORT_ERROR_EMPTY_REPLY, false);
    m_mgr->setAgentNotifyConnectResponseForTest(GoAhead());
    // The first request is the user's, as an attempt's setup makes it.
    m_mgr->noteUserAnswer();
    EXPECT_FALSE(m_mgr->connect("gw.test", false, AGGAUTH_VERSION_2));
    // The first request and eight repeats, each refused before anything was sent.
    EXPECT_EQ(m_capture.logger().Count("ConnectMgr::connectViaAgent AgentConnectRequestConnect"), 9U);
    EXPECT_EQ(m_client.CountNotices(FAILED_TEXT), 1U);
    EXPECT_EQ(m_mgr->getFailureReportForTest(), 1);
}

TEST_F(ConnectMgrGatewayTest, FirstRequestReachesTheGatewayOnce)
{
    ASSERT_TRUE(StartGateway("{\"routes\": {}, \"default\": {\"status\": 200, \"headers\": [[\"X-Pelorin-Version\", "
                             "\"1\"], [\"Content-Type\", \"text/html\"]], \"body\": \"<html>hello</html>\"}}"));
    Data().setURL("https://" + GatewayHost() + "/");
    Data().setAggAuthRequest("<config-auth type=\"init\"/>");
    m_mgr->setAgentNotifyConnectResponseForTest(GoAhead());
    // The exchange hands the page on to the form reading; the request is made once.
    (void)m_mgr->connect(GatewayHost(), false, AGGAUTH_VERSION_2);
    const auto requests = m_gateway.Requests();
    ASSERT_EQ(requests.size(), 1U);
    // rfind with position 0 is a prefix test, so the one request may be a GET or a POST to the
    // root.
    EXPECT_EQ(requests[0].rfind("GET / ", 0) == 0 || requests[0].rfind("POST / ", 0) == 0, true) << requests[0];
}

TEST_F(ConnectMgrGatewayTest, StopReasonThirteenRequeuesAtMostEightTimes)
{
    AgentIfc::AGENT_NOTIFY_CONNECT_RESPONSE answer = GoAhead();
    answer.connectContinue = false;
    // A stop reason of 13 with connectContinue false makes each pass pause 1000 ms and requeue.
    answer.stopReason = static_cast<CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON>(13);
    m_mgr->setAgentNotifyConnectResponseForTest(answer);
    Data().setURL("https://gw.test/");
    RecordingClientIfc::Answers answers;
    // The event-model answer makes connect queue the request rather than run it inline.
    answers.usingEventModel = true;
    m_client.SetAnswers(answers);
    // Each pass pauses 1,000 ms and queues the request again; without a worker nothing runs it,
    // so the passes are driven here as the worker would.
    int requeues = 0;
    for (int pass = 0; pass < 12; ++pass) {
        const std::size_t before = g_pauses.size();
        (void)m_mgr->connect("gw.test", false, AGGAUTH_VERSION_2);
        // A pass counts as a requeue only if it added a pause. With eight requeues, one refused
        // pass and three more after the restart, the total is 11.
        if (g_pauses.size() > before) ++requeues;
    }
    EXPECT_EQ(requeues, 11);  // the ninth is refused, then the count starts again
    EXPECT_EQ(m_client.CountNotices(FAILED_TEXT), 1U);
    // Every recorded pause must be exactly 1000 ms.
    for (unsigned int pause : g_pauses) EXPECT_EQ(pause, 1000U);
}


#ifdef VX_AGENT_STANDIN
// agent-standin answers the connect-host notifications from its script; the gateway stand-ins
// answer the requests.
class ConnectMgrAgentTest : public ConnectMgrGatewayTest
{
protected:
    // Detaches only after a successful attach, before the base TearDown releases the manager and
    // agent.
    void TearDown() override
    {
        if (m_attached) m_agent->AgentDetach();
        ConnectMgrGatewayTest::TearDown();
    }
    // One answer rule per host: the agent lets each go ahead to the loopback address.
    bool StartAgent(const std::vector<std::string>& answeredHosts)
    {
        std::ofstream script(m_dir.file("agent.script"));
        for (const std::string& host : answeredHosts)
            script << "on recv:23 reply 23 1:str=" << host
                   << " 13:str= 14:bool=0 15:bool=0 4:bool=1 6:str=127.0.0.1\n";
        script.close();
        if (!m_standin.StartWithReadyLine({VX_AGENT_STANDIN, "--port", std::to_string(m_agentSettings.port()), "--script",
                                           m_dir.file("agent.script"), "--transcript", m_dir.file("transcript")}))
            return false;
        m_attached = m_agent->AgentAttach(true, false);
        return m_attached;
    }
    // The transcript lines of the connect-host notifications the agent received.
    std::vector<std::string> Notifications()
    {
        std::vector<std::string> lines;
        std::istringstream in(vxtest::ReadFile(m_dir.file("transcript")));
        for (std::string line; std::getline(in, line);)
            if (line.rfind("recv id=23 ", 0) == 0) lines.push_back(line);
        return lines;
    }

    vxstandin::ScratchDir m_dir;
    vxtest::LoopbackAgentSettings m_agentSettings;
    vxstandin::StandinProcess m_standin;
    bool m_attached = false;
};

TEST_F(ConnectMgrAgentTest, ARedirectToAnotherHostNotifiesTheAgentOnceMore)
{
    vxstandin::GatewayServer second;
    vxstandin::GatewayOptions options;
    options.tls = true;
    options.script = "{\"routes\": {}, \"default\": {\"status\": 200, \"headers\": [[\"X-Pelorin-Version\", \"1\"]], "
                     "\"body\": \"ok\"}}";
    ASSERT_TRUE(second.Start(options));
    ASSERT_TRUE(StartGateway("{\"routes\": {\"/\": {\"status\": 302, \"headers\": [[\"X-Pelorin-Version\", \"1\"], "
                             "[\"Location\", \"https://127.0.0.1:" +
                             std::to_string(second.port()) + "/other\"]]}}}"));
    // The stand-ins' certificate names gw.test and the loopback address: the redirect leads to
    // the address, another host for the agent.
    ASSERT_TRUE(StartAgent({GatewayHost(), "127.0.0.1"}));
    Data().setURL("https://" + GatewayHost() + "/");
    (void)m_mgr->connect(GatewayHost(), true, AGGAUTH_VERSION_2);
    const auto notified = Notifications();
    // Two notifications are expected, first for the gateway host and then for the loopback
    // address, and each gateway receives one request.
    ASSERT_EQ(notified.size(), 2U);
    EXPECT_NE(notified[0].find("\"" + GatewayHost() + "\""), std::string::npos) << notified[0];
    EXPECT_NE(notified[1].find("\"127.0.0.1\""), std::string::npos) << notified[1];
    EXPECT_EQ(m_gateway.Requests().size(), 1U);
    EXPECT_EQ(second.Requests().size(), 1U);
}

// Whatever failure moves the resend of an answer to a backup server, the agent is asked about the
// backup before it is contacted: only the agent's answer gives the backup's name an address this
// test's backup listens on (the primary's answer names another loopback address).
TEST_F(ConnectMgrAgentTest, AFailoverAfterAnAnswerAsksTheAgentAboutTheBackupFirst)
{
    vxstandin::GatewayServer backup;
    vxstandin::GatewayOptions options;
    options.tls = true;
    options.script = "{\"routes\": {}}";
    ASSERT_TRUE(backup.Start(options));
    // The agent answers only this name, so a request to the backup can reach it only after the
    // agent has been asked.
    const std::string backupHost = "gw.test:" + std::to_string(backup.port());
    ASSERT_TRUE(StartAgent({backupHost}));

    // Nine failure types, each of which must move the resend to the backup.
    const std::pair<const char*, unsigned int> failures[] = {
        {"host unreachable", 13},    {"not supported by the profile", 19}, {"name resolution failed", 20},
        {"no source address", 21},   {"IPv6 not supported", 22},           {"internal error", 24},
        {"local proxy refused", 26}, {"TLS handshake failed", 30},        {"no answer from the agent", 32},
    };
    for (const auto& [name, type] : failures) {
        SCOPED_TRACE(name);
        // A fresh SSL-attempt manager per failure with the backup list and a primary answer on
        // 127.0.0.3. No secondary is set, so the failover goes straight to the backup.
        m_mgr = std::make_unique<ConnectMgr>(m_client, *m_agent);
        m_mgr->setAttemptKindForTest(ConnectMgr::ATTEMPT_SSL);
        m_mgr->setBackupServersForTest({backupHost});
        AgentIfc::AGENT_NOTIFY_CONNECT_RESPONSE primary = GoAhead("primary.gw.test");
        primary.primaryHostAddress = "127.0.0.3";
        m_mgr->setAgentNotifyConnectResponseForTest(primary);
        ConnectIfcData& data = Data();
        data.setURL("https://primary.gw.test/");
        ASSERT_EQ(data.updateHostAddresses("127.0.0.3", ""), 0);
        data.setContentType(CONTENT_UNKNOWN);
        data.setResponseType(static_cast<ResponseType>(type));
        data.setLastError("Down.", 0, false);
        // Counts taken before the answer is handled. Both must grow by exactly one, notification
        // first by the comment above.
        const std::size_t notified = Notifications().size();
        const std::size_t contacted = backup.Requests().size();

        ConnectPromptInfo prompt(std::string{});
        // An empty prompt is handed on as the answer whose reply carries the failure set on the
        // record.
        m_mgr->handleAnswerReplyForTest(prompt);
        const auto notifications = Notifications();
        ASSERT_EQ(notifications.size(), notified + 1);
        EXPECT_NE(notifications.back().find("\"" + backupHost + "\""), std::string::npos) << notifications.back();
        EXPECT_EQ(backup.Requests().size(), contacted + 1);
    }
}

TEST_F(ConnectMgrAgentTest, NoAnswerFromTheAgentDispatchesTheFailureWithoutAGatewayRequest)
{
    ASSERT_TRUE(StartGateway("{\"routes\": {}}"));
    ASSERT_TRUE(StartAgent({}));
    Data().setURL("https://" + GatewayHost() + "/");
    // The attempt must fail with one notification, no gateway request, the agent failure logged
    // and one failure reported.
    EXPECT_FALSE(m_mgr->connect(GatewayHost(), true, AGGAUTH_VERSION_2));
    EXPECT_EQ(Notifications().size(), 1U);
    EXPECT_TRUE(m_gateway.Requests().empty());
    EXPECT_TRUE(m_capture.Contains("could not be obtained from VPN Agent"));
    EXPECT_EQ(m_mgr->getFailureReportForTest(), 1);
}
#endif

}  // namespace
