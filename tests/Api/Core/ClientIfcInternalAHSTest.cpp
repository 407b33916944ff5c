// Tests of the core's side of headend selection: when startAHS starts a run or reuses the last
// result, what a run's outcome becomes (host names, the status prompt and notice, the automatic
// connection or the agent's host), outcomes outside a run, the proxy prompt an authenticating
// proxy raises, and detach and teardown while a run probes loopback headends.
// ctest label: ahs
// ctest needs: seams
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../AHS/AHSFixture.h"
#include "AHS/AHSTypes.h"
#include "Agent/AgentIfc.h"
#include "Agent/ApiIpc.h"
#include "Public/ClientIfcBase.h"
#include "Core/ClientIfcInternal.h"
#include "HttpStandins.h"
#include "PlatformSettings.h"
#include "Gateway/ProxyIfc.h"
#include "ResultCodes.h"
#include "TestSupport.h"

namespace {

using ahstest::AHSEnvironment;
using ahstest::Local;
using ahstest::ScopedTimings;
using ahstest::ThreadCount;
using vxtest::HostEntryText;
using vxtest::ProfileText;
using Clock = std::chrono::steady_clock;

const std::string SELECTION_ON = "<EnableAutomaticServerSelection UserControllable=\"false\">true"
                                 "</EnableAutomaticServerSelection>";
const std::string AUTO_CONNECT_ON = "<AutoConnectOnStart UserControllable=\"true\">true</AutoConnectOnStart>";
const std::string AUTO_CONNECT_OFF = "<AutoConnectOnStart UserControllable=\"true\">false</AutoConnectOnStart>";
const std::string RESTRICT_SELECTION =
    "<RestrictPreferenceCaching>AutomaticServerSelection</RestrictPreferenceCaching>";

template <class Predicate>
bool WaitFor(Predicate done, int limitMs = 10000)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The application in the event model: callbacks are collected by Drain.
class Application : public ClientIfcBase
{
public:
    Application()
    {
        setStandaloneConnection(true);
        (void)hasFullCapabilities();
        setStandaloneConnection(false);
    }
    void StatsCB(VPNStats&) override {}
    void StateCB(VPNState, VPNSubState, std::string) override {}
    void BannerCB(const std::string&) override {}
    void NoticeCB(const std::string& text, MessageType, bool) override { add("notice:" + text); }
    void ServiceReadyCB() override {}
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        add("prompt:" + std::to_string(prompt.getConnectPromptType()) + ":" + prompt.getMessage());
    }
    void CertBlockedCB(const std::string&) override {}
    void CertWarningCB(const std::string&, const std::list<std::string>&, bool) override {}
    void deliverWebLaunchHostCB(const std::string& host) override { add("host:" + host); }
    void EventAvailable() override {}
    void EventNotificationInternalCB(const std::shared_ptr<CEventNotificationTlv>&) override {}

    // Delivers what is queued and hands over what the callbacks saw.
    std::vector<std::string> Drain()
    {
        ProcessEvents();
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<std::string> out;
        out.swap(m_lines);
        return out;
    }
    ClientIfcInternal& Core() { return *GetCoreForTest(); }

private:
    void add(const std::string& line)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.push_back(line);
    }
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

bool Has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

HS_SETTINGS QuickTimings()
{
    HS_SETTINGS timings;
    timings.uiSelectionTimeoutMs = 3000;
    timings.uiReconnectSelectionTimeoutMs = 3000;
    timings.uiTestProbeTimeoutMs = 1000;
    return timings;
}

class ClientIfcInternalAHSTest : public ::testing::Test
{
protected:
    void SetUp() override { ApiIpc::SetDelayDivisorForTest(100); }
    void TearDown() override { ApiIpc::SetDelayDivisorForTest(1); }

    // One profile enabling selection with these hosts; the preferences loaded from it.
    void Profile(const std::string& hosts, const std::string& more = AUTO_CONNECT_ON)
    {
        m_env.writeProfile("main.xml", ProfileText(hosts, SELECTION_ON + more));
        ASSERT_EQ(m_env.load(), 0);
    }
    // A TLS headend answering after delayMs (the core's runs probe with https).
    bool StartHeadend(vxstandin::GatewayServer& server, int delayMs)
    {
        vxstandin::GatewayOptions options;
        options.tls = true;
        options.script = R"({"default": {"status": 200, "action": "delay", "delay_ms": )" + std::to_string(delayMs) +
                         "}}";
        return server.Start(options);
    }
    static bool RunEnded(Application& client) { return client.getAHSState() != 1; }

    vxtest::ScopedEnv m_bypass{"QVX_BYPASS_LOCALIZATION", "true"};
    AHSEnvironment m_env;
    vxtest::ScopedSetting m_port{vxplatform::SETTING_IPC_PORT, std::to_string(vxstandin::PickFreePort())};
    vxtest::ScopedSetting m_owner{vxplatform::SETTING_IPC_AGENT_UID, std::to_string(::getuid())};
    vxtest::ScopedSetting m_realUid{vxplatform::SETTING_REAL_UID, "0"};
    ScopedTimings m_timings{QuickTimings()};
};

}  // namespace

TEST_F(ClientIfcInternalAHSTest, StartsOrReusesByStateAndReason)
{
    vxstandin::GatewayServer headend;
    ASSERT_TRUE(StartHeadend(headend, 0));
    struct Case
    {
        const char* what;
        unsigned int state;
        bool restricted;
        bool autoConnect;
        unsigned int reason;
        bool runs;
        unsigned int stateAfter;  // for cases without a run
        bool connects;            // an automatic connection followed the run
    } const cases[] = {
        {"running: nothing", 1, false, true, AHS_REASON_RECONNECT, false, 1, false},
        {"has run, connection reuses", 2, false, true, AHS_REASON_CONNECT, false, 2, false},
        {"has run, launch reuses", 2, false, true, AHS_REASON_PROCESS_LAUNCH, false, 2, false},
        {"has run, disconnect reuses", 2, false, true, AHS_REASON_DISCONNECT, false, 2, false},
        {"has run, reconnection runs", 2, false, true, AHS_REASON_RECONNECT, true, 2, false},
        {"has run, preferences change runs", 2, false, true, AHS_REASON_PREFERENCES_CHANGE, true, 2, false},
        {"restricted, disconnect after a run empties", 2, true, true, AHS_REASON_DISCONNECT, false, 0, false},
        {"restricted, disconnect before a run", 0, true, true, AHS_REASON_DISCONNECT, false, 0, false},
        {"restricted, launch without auto connect", 0, true, false, AHS_REASON_PROCESS_LAUNCH, false, 0, false},
        // The preference is off, yet the connection is owed to the run that replaced the cache.
        {"restricted, connection owes the connect", 0, true, false, AHS_REASON_CONNECT, true, 2, true},
        {"no result, disconnect runs", 0, false, true, AHS_REASON_DISCONNECT, true, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_env.writePolicy(ahstest::PolicyFile(c.restricted ? RESTRICT_SELECTION : ""));
        Profile(HostEntryText("Alpha", Local(headend.port())), c.autoConnect ? AUTO_CONNECT_ON : AUTO_CONNECT_OFF);
        vxtest::ScopedLogCapture log;
        Application client;
        client.setOperatingMode(OM_HEADEND_SELECTION);
        client.Core().getAgentIfc(true)->setCurrentState(STATE_DISCONNECTED);
        ASSERT_EQ(client.IsAHSCachingRestricted(), c.restricted);
        // A stale result, so that emptying it shows.
        client.Core().setAHSState(1);
        client.Core().AHSSelectedHost(AHS_REASON_RECONNECT, {"stale.gw.test"}, 0, "");
        client.Core().setAHSState(c.state);
        log.logger().Clear();

        client.startAHS(c.reason, ProxyIfc(ProxyType_Basic, false));
        if (c.runs) {
            ASSERT_TRUE(WaitFor([&] { return client.getAHSState() == 2; }));
            EXPECT_TRUE(log.Contains("Starting YBT processing"));
            EXPECT_EQ(client.Core().getAHSHostList(), std::vector<std::string>{"Alpha"});
        } else {
            EXPECT_FALSE(log.Contains("Starting YBT processing"));
            EXPECT_EQ(client.getAHSState(), c.stateAfter);
            EXPECT_EQ(client.Core().getAHSHostList().empty(), c.stateAfter == 0 && c.state == 2);
        }
        EXPECT_EQ(log.Contains("YBT was already performed, previous selection will be used."),
                  c.state == 2 && !c.runs && c.stateAfter == 2);
        // The attempt is refused here (the service is not attached); that it was made counts.
        EXPECT_EQ(log.Contains("Connection attempt failed."), c.connects);
        EXPECT_FALSE(client.Core().isAutoConnectPostAHS());
    }
}

TEST_F(ClientIfcInternalAHSTest, OutcomeBecomesHostNamesAndConnectsForItsReasons)
{
    Profile(HostEntryText("Alpha", "alpha.gw.test") + HostEntryText("Bravo", "10.1.2.3"));
    struct Case
    {
        unsigned int reason;
        bool connects;
    } const cases[] = {
        {AHS_REASON_CONNECT, true},        {AHS_REASON_RECONNECT, false}, {AHS_REASON_PREFERENCES_CHANGE, false},
        {AHS_REASON_PROXY_AUTH, false},    {AHS_REASON_PROCESS_LAUNCH, true}, {AHS_REASON_DISCONNECT, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        vxtest::ScopedLogCapture log;
        Application client;
        ASSERT_TRUE(client.attach(ClientType_CLI, true, true, false));
        ASSERT_TRUE(client.isOperatingMode(OM_HEADEND_SELECTION));
        // The agent reported Disconnected: an automatic connection may start.
        client.Core().getAgentIfc(true)->setCurrentState(STATE_DISCONNECTED);
        (void)client.Drain();
        client.Core().setAHSState(1);
        // Addresses become their profile's host names; one no profile lists stays as it is.
        client.AHSSelectedHost(c.reason, {"10.1.2.3", "", "unlisted.gw.test", "alpha.gw.test"},
                               HEADENDSELECTION_ERROR_ADDED_TO_CACHE, "");
        EXPECT_EQ(client.Core().getAHSHostList(), (std::vector<std::string>{"Bravo", "unlisted.gw.test", "Alpha"}));
        EXPECT_TRUE(client.isAHSHasRun());
        EXPECT_EQ(client.getDefaultHostName(), "Bravo");
        EXPECT_TRUE(log.Contains("YBT selected host 'Bravo'"));
        EXPECT_TRUE(log.Contains("YBT saving cache to preferences."));
        // The attempt is refused here (the service is not attached): that it was made is what
        // counts, and only for connection, launch and disconnect.
        EXPECT_EQ(log.Contains("Connection attempt failed."), c.connects);
        EXPECT_EQ(log.Contains("YBT autoConnectIfEnabled() failed"), c.connects);
        const std::vector<std::string> seen = client.Drain();
        EXPECT_TRUE(Has(seen, "notice:Automatically selected server: Bravo"));
        EXPECT_TRUE(Has(seen, "host:Bravo"));
        EXPECT_TRUE(Has(seen, "prompt:4:Ready to connect."));

        // A second outcome, now outside a run, changes nothing.
        log.logger().Clear();
        client.AHSSelectedHost(c.reason, {"alpha.gw.test"}, 0, "");
        EXPECT_TRUE(log.Contains("Received when YBT is not running."));
        EXPECT_EQ(client.Core().getAHSHostList().front(), "Bravo");
        // As an application must before its object goes: the agent link may still deliver.
        client.detach();
    }
}

TEST_F(ClientIfcInternalAHSTest, EmptyOutcomeOwesNoConnection)
{
    Profile(HostEntryText("Alpha", "alpha.gw.test"), AUTO_CONNECT_OFF);
    vxtest::ScopedLogCapture log;
    Application client;
    client.setOperatingMode(OM_HEADEND_SELECTION);
    client.Core().getAgentIfc(true)->setCurrentState(STATE_DISCONNECTED);
    client.Core().setAHSState(1);
    client.Core().setAutoConnectPostAHS(true);
    client.AHSSelectedHost(AHS_REASON_CONNECT, {}, HEADENDSELECTION_ERROR_SELECTION_FAILURE, "");
    EXPECT_TRUE(log.Contains("YBT SelectedHostCB, nothing selected"));
    EXPECT_FALSE(log.Contains("YBT saving cache to preferences."));
    // Nothing selected: the owed connection is dropped and the preference (off) decides.
    EXPECT_FALSE(log.Contains("Connection attempt failed."));
    EXPECT_FALSE(client.Core().isAutoConnectPostAHS());
    EXPECT_EQ(client.getAHSState(), 2u);
}

TEST_F(ClientIfcInternalAHSTest, AuthenticatingProxyGivesOneProxyPrompt)
{
    vxstandin::GatewayServer headend;
    ASSERT_TRUE(StartHeadend(headend, 0));
    vxstandin::ConnectProxy proxy;
    vxstandin::ProxyOptions options;
    options.user = "someone";
    options.password = "secret";
    options.realm = "corp realm";
    ASSERT_TRUE(proxy.Start(options));
    m_env.writeGlobal(ahstest::PrefsFile("", "<ProxyHost>127.0.0.1</ProxyHost>\n<ProxyPort>" +
                                                 std::to_string(proxy.port()) + "</ProxyPort>\n"));
    Profile(HostEntryText("Alpha", Local(headend.port())), AUTO_CONNECT_ON + "<ProxySettings>Override</ProxySettings>");
    vxtest::ScopedLogCapture log;
    Application client;
    ASSERT_TRUE(client.attach(ClientType_CLI, true, true, false));
    client.startAHS(AHS_REASON_CONNECT, ProxyIfc(ProxyType_Basic, false));
    ASSERT_TRUE(WaitFor([&] { return RunEnded(client); }));
    EXPECT_EQ(client.getAHSState(), 0u);
    EXPECT_TRUE(client.Core().getAHSHostList().empty());
    const std::vector<std::string> seen = client.Drain();
    std::size_t proxyPrompts = 0;
    for (const std::string& line : seen)
        if (line == "prompt:2:" + ProxyIfc::DefaultMessage) ++proxyPrompts;
    EXPECT_EQ(proxyPrompts, 1u) << ::testing::PrintToString(seen);
    EXPECT_EQ(proxy.Requests().size(), 1u);
    EXPECT_TRUE(headend.Requests().empty());
    // The prompt was the run's only outcome: a second one is not taken.
    client.AHSSelectedHost(AHS_REASON_CONNECT, {}, HEADENDSELECTION_ERROR_AUTH_PROXY_DETECTED, "again");
    EXPECT_TRUE(log.Contains("Received when YBT is not running."));
    EXPECT_FALSE(Has(client.Drain(), "prompt:2:" + ProxyIfc::DefaultMessage));
}

TEST_F(ClientIfcInternalAHSTest, DetachAndTeardownEndARunningSelection)
{
    // One headend answers at once, the other holds every connection: the run is still probing
    // it when the application goes, and ends within the selection's budget.
    vxstandin::GatewayServer quick, stalled;
    ASSERT_TRUE(StartHeadend(quick, 0));
    vxstandin::GatewayOptions holding;
    holding.tls = true;
    holding.stallMs = 5000;
    ASSERT_TRUE(stalled.Start(holding));
    Profile(HostEntryText("A", Local(quick.port())) + HostEntryText("S", Local(stalled.port())));
    HS_SETTINGS timings = QuickTimings();
    timings.uiSelectionTimeoutMs = 1000;
    ScopedTimings scaled(timings);
    const std::size_t threadsBefore = ThreadCount();
    for (const bool teardown : {false, true}) {
        SCOPED_TRACE(teardown ? "teardown" : "detach");
        vxtest::ScopedLogCapture log;
        auto client = std::make_unique<Application>();
        client->setOperatingMode(OM_HEADEND_SELECTION);
        client->startAHS(AHS_REASON_PREFERENCES_CHANGE, ProxyIfc(ProxyType_Basic, false));
        ASSERT_TRUE(WaitFor([&] { return log.Contains("YBT starting thread named"); }));
        ASSERT_EQ(client->getAHSState(), 1u);
        const auto started = Clock::now();
        if (teardown) {
            client.reset();
            // The run's outcome met the facade being torn down and was refused at once.
            EXPECT_TRUE(log.Contains("CAutoReleaseSharedAccessLock::Lock"));
        } else {
            client->detach();
            // Detach returned only after the run ended; its outcome was dropped.
            EXPECT_TRUE(log.Contains("Finished YBT thread"));
            EXPECT_EQ(client->getAHSState(), 0u);
            EXPECT_TRUE(client->Core().getAHSHostList().empty());
            // No run starts after detach.
            client->startAHS(AHS_REASON_RECONNECT, ProxyIfc(ProxyType_Basic, false));
            EXPECT_TRUE(log.Contains("YBT startAHS received when API service not ready."));
            client.reset();
        }
        EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(2500));
        EXPECT_LE(ThreadCount(), threadsBefore);
    }
}

TEST_F(ClientIfcInternalAHSTest, PreferenceTurnsSelectionOnAndOff)
{
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "on" : "off");
        m_env.writeProfile("main.xml", ProfileText(HostEntryText("Alpha", "alpha.gw.test"),
                                                   std::string("<EnableAutomaticServerSelection UserControllable=\"false\">") +
                                                       (enabled ? "true" : "false") +
                                                       "</EnableAutomaticServerSelection>"));
        ASSERT_EQ(m_env.load(), 0);
        vxtest::ScopedLogCapture log;
        Application client;
        // Attaching applies the preference first (the agent's state is not known yet, so no
        // run starts).
        ASSERT_TRUE(client.attach(ClientType_CLI, true, true, false));
        if (!enabled) {
            client.setOperatingMode(OM_HEADEND_SELECTION);
            client.Core().setAHSState(1);
            client.AHSSelectedHost(AHS_REASON_RECONNECT, {"alpha.gw.test"}, 0, "");
            (void)client.Drain();
        }
        client.Core().handleAHSPreferences(AHS_REASON_PREFERENCES_CHANGE);
        EXPECT_EQ(client.isOperatingMode(OM_HEADEND_SELECTION), enabled);
        EXPECT_EQ(log.Contains("YBT is enabled"), enabled);
        EXPECT_EQ(log.Contains("YBT is disabled"), !enabled);
        // Not attached: turning it on starts nothing; turning it off forgets the result.
        EXPECT_EQ(client.getAHSState(), enabled ? 0u : 2u);
        EXPECT_TRUE(client.Core().getAHSHostList().empty());
        if (!enabled) EXPECT_TRUE(Has(client.Drain(), "host:Alpha"));
    }
}
