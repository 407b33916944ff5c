// Tests of CHeadendSelection against loopback headends answering after set delays, one that
// refuses and one whose name does not resolve: which hosts take part and in which order, the
// order of the outcome, the selection timer on connections and reconnections, expiry during the
// probes, the reconnection rule, the cache hit, the test ping through an authenticating proxy,
// and the round-trip metric. The outcome reaches a recording core on the run's results thread.
// ctest label: ahs
// ctest needs: seams
#include "AHS/HeadendSelection.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "AHS/AHSSettings.h"
#include "AHS/IAHSSelectedHostCB.h"
#include "AHS/SelectionCache.h"
#include "AHSFixture.h"
#include "Core/ApiThread.h"
#include "HttpStandins.h"
#include "ResultCodes.h"

namespace {

using ahstest::AHSEnvironment;
using ahstest::Local;
using ahstest::PrefsFile;
using ahstest::ScopedTimings;
using ahstest::ThreadCount;
using vxtest::HostEntryText;
using vxtest::ProfileText;

// Turns selection on with a profile-fixed value. Having no child elements, it leaves the
// improvement and suspend time at their defaults.
const std::string ENABLED = "<EnableAutomaticServerSelection UserControllable=\"false\">true"
                            "</EnableAutomaticServerSelection>";

// Records each outcome with the kind of thread that delivered it.
class RecordingCore : public IAHSSelectedHostCB
{
public:
    // onApiThread records whether the outcome arrived on an ApiThread, and at is when it arrived,
    // compared with m_started to bound the run's length.
    struct Call
    {
        std::uint32_t reason;
        std::vector<std::string> hosts;
        long result;
        std::string realm;
        bool onApiThread;
        std::chrono::steady_clock::time_point at;
    };
    void AHSSelectedHost(std::uint32_t reason, const std::vector<std::string>& hosts, long result,
                         const std::string& proxyRealm) override
    {
        // Outcomes arrive on the run's thread while the test reads from its own, so both sides
        // take this lock.
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.push_back({reason, hosts, result, proxyRealm, ApiThread::IsApiThread(), std::chrono::steady_clock::now()});
    }
    std::vector<Call> Calls()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Returned by copy, so the caller inspects a snapshot without holding the lock.
        return m_calls;
    }

private:
    std::mutex m_lock;
    std::vector<Call> m_calls;
};

std::string DelayScript(int delayMs)
{
    return R"({"default": {"status": 200, "action": "delay", "delay_ms": )" + std::to_string(delayMs) + "}}";
}

class HeadendSelectionTest : public ::testing::Test
{
protected:
    // Writes one profile enabling selection with these host entries and loads it.
    void profile(const std::string& hosts, const std::string& more = "")
    {
        m_env.writeProfile("main.xml", ProfileText(hosts, ENABLED + more));
        ASSERT_EQ(m_env.load(), 0);
    }
    // Runs a selection on an API thread of its own, to its end; the run's construction code.
    long run(const std::string& last, std::uint32_t reason, std::unique_ptr<AHSProxyInfo> proxy = nullptr)
    {
        long rc = 0;
        // The constructor reports failure through rc, e.g.
        // SELECTIONCACHE_ERROR_ALREADY_INITIALIZED while another selection holds the cache. Then
        // the object is deleted here, no thread starts and rc is returned.
        auto* selection = new CHeadendSelection(&m_core, last, reason, rc);
        if (rc != 0) {
            delete selection;
            return rc;
        }
        selection->SetProxy(std::move(proxy));
        ApiThread thread(selection);
        // Taken just before the thread starts, so calls[i].at - m_started bounds the time from
        // start to outcome.
        m_started = std::chrono::steady_clock::now();
        EXPECT_TRUE(thread.StartThread());
        // Returns once the run has ended, so Calls() afterwards holds every outcome of this run.
        thread.JoinThread();
        return 0;
    }
    bool startGateway(vxstandin::GatewayServer& server, int delayMs)
    {
        vxstandin::GatewayOptions options;
        options.script = DelayScript(delayMs);
        return server.Start(options);
    }

    AHSEnvironment m_env;
    RecordingCore m_core;
    std::chrono::steady_clock::time_point m_started;
};

// Hosts come from every loaded profile where selection is enabled or user-controllable. They are
// ordered by lower-cased name, which puts "Alpha.gw.test" before "main.gw.test". The
// known-headends text holds the same hosts lower-cased, in descending order, each followed by ';'.
TEST(CHeadendSelectionHosts, ListsHostsOfProfilesThatAllowSelection)
{
    const std::string off = ProfileText(HostEntryText("Off", "off.gw.test"),
                                        "<EnableAutomaticServerSelection UserControllable=\"false\">false"
                                        "</EnableAutomaticServerSelection>");
    const std::string user = ProfileText(HostEntryText("User", "[2001:db8::1]:8443"),
                                         "<EnableAutomaticServerSelection UserControllable=\"true\">false"
                                         "</EnableAutomaticServerSelection>");
    const std::string backup = ProfileText(HostEntryText("Backup", "main.gw.test",
                                                         "<BackupServerList><HostAddress>backup.gw.test"
                                                         "</HostAddress></BackupServerList>"),
                                           ENABLED);
    const std::string listed = ProfileText(HostEntryText("Zeta", "zeta.gw.test") + HostEntryText("alpha", "Alpha.gw.test"),
                                           ENABLED);
    struct Case
    {
        const char* what;
        std::vector<std::pair<std::string, std::string>> profiles;
        std::vector<std::string> names;
        const char* known;
    } const cases[] = {
        // Ordered by the lower-cased host name; a backup server is never probed.
        {"enabled and backup", {{"p1.xml", listed}, {"p4.xml", backup}},
         {"Alpha.gw.test", "main.gw.test", "zeta.gw.test"},
         "zeta.gw.test;main.gw.test;alpha.gw.test;"},
        // One profile enabling selection makes it user-controllable in every loaded profile
        // (the profile manager's merge), so the disabled profile takes part too.
        {"enabled beside disabled", {{"p1.xml", listed}, {"p2.xml", off}},
         {"Alpha.gw.test", "off.gw.test", "zeta.gw.test"},
         "zeta.gw.test;off.gw.test;alpha.gw.test;"},
        // A profile that leaves the choice to the user takes part with its value off.
        {"user-controllable", {{"p1.xml", listed}, {"p3.xml", user}},
         {"Alpha.gw.test", "[2001:db8::1]:8443", "zeta.gw.test"},
         "zeta.gw.test;[2001:db8::1]:8443;alpha.gw.test;"},
        {"none enabled", {{"p2.xml", off}, {"p5.xml", ProfileText(HostEntryText("Other", "other.gw.test"), "")}},
         {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AHSEnvironment env;
        for (const auto& [name, text] : c.profiles) env.writeProfile(name, text);
        ASSERT_EQ(env.load(), 0);
        RecordingCore core;
        long rc = -1;
        auto selection = std::make_unique<CHeadendSelection>(&core, "ZETA", AHS_REASON_CONNECT, rc);
        ASSERT_EQ(rc, 0);
        std::vector<std::string> names;
        // getHeadendName turns each URL back into the host text given in the profile, with its
        // port when one was given.
        for (const URL& url : selection->getHeadends()) names.push_back(CHeadendSelection::getHeadendName(url));
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(selection->getKnownHeadends(), c.known);

        // The cache allows one run at a time.
        long second = 0;
        // The first selection is still alive here; each next case constructs again with rc 0 only
        // after this iteration's objects are gone.
        CHeadendSelection other(&core, "", AHS_REASON_CONNECT, second);
        EXPECT_EQ(second, SELECTIONCACHE_ERROR_ALREADY_INITIALIZED);
    }
}

TEST_F(HeadendSelectionTest, OrdersHeadendsByRoundTripTime)
{
    // Delays of 50, 150 and 300 ms give an order that the outcome must reproduce.
    vxstandin::GatewayServer fast, middle, slow;
    ASSERT_TRUE(startGateway(fast, 50));
    ASSERT_TRUE(startGateway(middle, 150));
    ASSERT_TRUE(startGateway(slow, 300));
    // A port with no listener, so connections to it are refused.
    const unsigned short refused = vxstandin::PickFreePort();
    // Listed so that the slowest comes first and is the test ping's target.
    profile(HostEntryText("A-slow", Local(slow.port())) + HostEntryText("B-refused", Local(refused)) +
            HostEntryText("C-fast", Local(fast.port())) + HostEntryText("D-unknown", "unresolvable.invalid") +
            HostEntryText("E-middle", Local(middle.port())));
    // Counted before the run; the same count after it shows that the run leaves no thread behind.
    const std::size_t threadsBefore = ThreadCount();
    vxtest::ScopedLogCapture log;
    ASSERT_EQ(run("", AHS_REASON_CONNECT), 0);

    const auto calls = m_core.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].reason, AHS_REASON_CONNECT);
    // Freshly measured times are reported as added to the cache, not as 0.
    EXPECT_EQ(calls[0].result, HEADENDSELECTION_ERROR_ADDED_TO_CACHE);
    // The refused and the unresolvable headend are left out of the outcome; the rest follow their
    // delays.
    EXPECT_EQ(calls[0].hosts, (std::vector<std::string>{Local(fast.port()), Local(middle.port()), Local(slow.port())}));
    EXPECT_EQ(calls[0].realm, "");
    EXPECT_TRUE(calls[0].onApiThread);
    EXPECT_EQ(ThreadCount(), threadsBefore);
    // The test ping went to the first headend, then each answering headend got three probes.
    EXPECT_EQ(slow.Requests().size(), 4u);
    EXPECT_EQ(fast.Requests().size(), 3u);
    EXPECT_EQ(middle.Requests().size(), 3u);
    // With an empty last server, the log names the first listed headend, the slow one, as the last
    // server.
    EXPECT_TRUE(log.Contains("*** YBT Selection Results ***\nYBT performed for connection attempt. Last server: '" +
                             Local(slow.port()) + "'\n\nServer Address     RTT (ms)\n" + Local(fast.port()) + "     "));
    EXPECT_TRUE(log.Contains("Selected '" + Local(fast.port()) + "' as the optimal server."));
    EXPECT_TRUE(log.Contains("YBT: DNS error for unresolvable.invalid"));
    EXPECT_TRUE(log.Contains("YBT ping timeout or couldn't connect: 127.0.0.1"));

    // The times were stored for this network: the next run takes them without a probe.
    ASSERT_NE(m_env.global(), nullptr);
    EXPECT_NE(m_env.global()->getAHSCacheXML().find("<DNS>corp.test|10.0.0.1;</DNS>"), std::string::npos);
    ASSERT_EQ(run("", AHS_REASON_CONNECT), 0);
    const auto again = m_core.Calls();
    ASSERT_EQ(again.size(), 2u);
    // Served from the cache: result 0, the same order, and fast still at 3 requests, so no new
    // probe.
    EXPECT_EQ(again[1].result, 0);
    EXPECT_EQ(again[1].hosts, calls[0].hosts);
    EXPECT_EQ(fast.Requests().size(), 3u);
    EXPECT_TRUE(log.Contains("Results obtained from YBT cache. No ping tests were performed."));
}

// With caching restricted to "All", nothing is stored, so each run probes again and reports its
// times as added.
TEST_F(HeadendSelectionTest, FreshTimesCountAsAddedWhenPolicyForbidsCaching)
{
    vxstandin::GatewayServer gateway;
    ASSERT_TRUE(startGateway(gateway, 0));
    m_env.writePolicy(ahstest::PolicyFile("<RestrictPreferenceCaching>All</RestrictPreferenceCaching>"));
    profile(HostEntryText("Alpha", Local(gateway.port())));
    for (int attempt = 0; attempt < 2; ++attempt) ASSERT_EQ(run("alpha", AHS_REASON_CONNECT), 0);
    const auto calls = m_core.Calls();
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& call : calls) {
        EXPECT_EQ(call.result, HEADENDSELECTION_ERROR_ADDED_TO_CACHE);
        EXPECT_EQ(call.hosts, std::vector<std::string>{Local(gateway.port())});
    }
    ASSERT_NE(m_env.global(), nullptr);
    EXPECT_EQ(m_env.global()->getAHSCacheXML(), "");
    // 8 = 2 runs × (1 test ping + 3 probes).
    EXPECT_EQ(gateway.Requests().size(), 8u);  // nothing cached: both runs probed
}

// The 150 ms reconnection timer is far below the 400 ms gateway delay, while the 20000 ms
// connection timer leaves room for it.
TEST_F(HeadendSelectionTest, ReconnectionUsesTheShortTimerAndNoTestPing)
{
    vxstandin::GatewayServer gateway;
    ASSERT_TRUE(startGateway(gateway, 400));
    profile(HostEntryText("Alpha", Local(gateway.port())));
    HS_SETTINGS timings;
    timings.uiSelectionTimeoutMs = 20000;
    timings.uiReconnectSelectionTimeoutMs = 150;
    // Restored when the scope ends, so the following tests see the default timers again.
    ScopedTimings scaled(timings);

    ASSERT_EQ(run("alpha", AHS_REASON_RECONNECT), 0);
    auto calls = m_core.Calls();
    ASSERT_EQ(calls.size(), 1u);
    // The timer ended the run before the first probe could answer.
    EXPECT_EQ(calls[0].result, HEADENDSELECTION_ERROR_SELECTION_FAILURE);
    EXPECT_EQ(calls[0].hosts, std::vector<std::string>{Local(gateway.port())});
    // Under the 400 ms delay with a margin, so the outcome came before any answer.
    EXPECT_LT(calls[0].at - m_started, std::chrono::milliseconds(390));
    EXPECT_EQ(gateway.Requests().size(), 1u);  // one probe, no test ping

    ASSERT_EQ(run("alpha", AHS_REASON_CONNECT), 0);
    calls = m_core.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].result, HEADENDSELECTION_ERROR_ADDED_TO_CACHE);
    // 5 = the earlier 1 + this run's test ping + 3 probes. The connection timer of 20000 ms
    // outlasts the 400 ms answers.
    EXPECT_EQ(gateway.Requests().size(), 5u);  // the test ping and three probes more
}

// A 400 ms timer against answers at 20 and 1500 ms: the timer fires while the late probes are
// still out, and the outcome must be delivered only once.
TEST_F(HeadendSelectionTest, ExpiryDuringProbesDeliversOnce)
{
    vxstandin::GatewayServer quick, late;
    ASSERT_TRUE(startGateway(quick, 20));
    ASSERT_TRUE(startGateway(late, 1500));
    profile(HostEntryText("Alpha", Local(quick.port())) + HostEntryText("Bravo", Local(late.port())));
    HS_SETTINGS timings;
    timings.uiSelectionTimeoutMs = 400;
    ScopedTimings scaled(timings);
    const std::size_t threadsBefore = ThreadCount();
    vxtest::ScopedLogCapture log;

    ASSERT_EQ(run("", AHS_REASON_CONNECT), 0);
    const auto calls = m_core.Calls();
    ASSERT_EQ(calls.size(), 1u);
    // Under the late headend's 1500 ms, so the outcome was not held back by its answer.
    EXPECT_LT(calls[0].at - m_started, std::chrono::milliseconds(1400));
    // The late headend's answer came after the outcome and is not part of it.
    EXPECT_EQ(std::count(calls[0].hosts.begin(), calls[0].hosts.end(), Local(late.port())), 0);
    EXPECT_TRUE(calls[0].onApiThread);
    EXPECT_TRUE(log.Contains("YBT timer expired"));
    // finishAHS is entered twice, yet only one call reached the core, as asserted above.
    EXPECT_TRUE(log.Contains("YBT in finishAHS() a second time"));
    EXPECT_EQ(ThreadCount(), threadsBefore);
}

TEST_F(HeadendSelectionTest, HeadendThatNeverAnswersCannotHoldTheRun)
{
    vxstandin::GatewayServer silent;
    vxstandin::GatewayOptions options;
    // Far beyond every bound below, so only the run's own limits can end it.
    options.stallMs = 30000;  // accepts each connection and says nothing
    ASSERT_TRUE(silent.Start(options));
    profile(HostEntryText("Alpha", Local(silent.port())));
    HS_SETTINGS timings;
    timings.uiSelectionTimeoutMs = 300;
    ScopedTimings scaled(timings);
    const std::size_t threadsBefore = ThreadCount();

    ASSERT_EQ(run("", AHS_REASON_CONNECT), 0);
    // The outcome came with the timer; the test ping then ended by its stall limit (a whole
    // second at least), long before the headend would have let go.
    const auto took = std::chrono::steady_clock::now() - m_started;
    // Six seconds is far below the 30-second stall, so the run did not wait for the headend.
    EXPECT_LT(took, std::chrono::seconds(6));
    const auto calls = m_core.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].result, HEADENDSELECTION_ERROR_SELECTION_FAILURE);
    EXPECT_EQ(calls[0].hosts, std::vector<std::string>{Local(silent.port())});
    // 900 ms follows from the 300 ms timer, so the outcome did not wait for the test ping to end.
    EXPECT_LT(calls[0].at - m_started, std::chrono::milliseconds(900));
    EXPECT_EQ(ThreadCount(), threadsBefore);
}

TEST_F(HeadendSelectionTest, FailedTestPingHandsOverTheFirstHeadend)
{
    const unsigned short refused = vxstandin::PickFreePort();
    // Nothing listens on this port, so the test ping fails.
    profile(HostEntryText("Alpha", Local(refused)));
    vxtest::ScopedLogCapture log;
    ASSERT_EQ(run("", AHS_REASON_PROCESS_LAUNCH), 0);
    const auto calls = m_core.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].reason, AHS_REASON_PROCESS_LAUNCH);
    EXPECT_EQ(calls[0].result, HEADENDSELECTION_ERROR_SELECTION_FAILURE);
    // On failure the first headend is handed over, here the only one.
    EXPECT_EQ(calls[0].hosts, std::vector<std::string>{Local(refused)});
    EXPECT_TRUE(log.Contains("HttpProbe::SendHttpProbe YBT test ping failed"));
    EXPECT_TRUE(log.Contains("Unable to generate search results. Retaining the last server."));
}

// A profile with selection off gives no headends, so the outcome is NO_HEADENDS with an empty
// list.
TEST_F(HeadendSelectionTest, NoHeadendsGivesAnEmptyList)
{
    m_env.writeProfile("main.xml",
                       ProfileText(HostEntryText("Off", "off.gw.test"),
                                   "<EnableAutomaticServerSelection UserControllable=\"false\">false"
                                   "</EnableAutomaticServerSelection>"));
    ASSERT_EQ(m_env.load(), 0);
    ASSERT_EQ(run("off", AHS_REASON_DISCONNECT), 0);
    const auto calls = m_core.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].result, HEADENDSELECTION_ERROR_NO_HEADENDS);
    EXPECT_TRUE(calls[0].hosts.empty());
}

// With b's previous time T against a's 100 and the default 20% improvement: at 119 the
// reconnection keeps b first, at 120 a moves ahead, and a connection always takes the fastest.
TEST_F(HeadendSelectionTest, ReconnectionKeepsThePreviousHeadendUnlessClearlySlower)
{
    struct Case
    {
        std::uint32_t previousMs;
        std::uint32_t reason;
        std::vector<std::string> hosts;
        const char* closing;
    } const cases[] = {
        {119, AHS_REASON_RECONNECT, {"b.gw.test", "a.gw.test"}, "Retained the last server to maximize the user experience."},
        {120, AHS_REASON_RECONNECT, {"a.gw.test", "b.gw.test"}, "Selected 'a.gw.test' as the optimal server."},
        {119, AHS_REASON_CONNECT, {"a.gw.test", "b.gw.test"}, "Selected 'a.gw.test' as the optimal server."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.previousMs) + " reason " + std::to_string(c.reason));
        // A fresh entry for this network and these headends: the run answers from the cache.
        m_env.writeGlobal(PrefsFile("", "<HeadendSelectionCache><![CDATA[<SelectionEntry><DNS>corp.test|10.0.0.1;</DNS>"
                                        "<HeadendRTTInfo><Headend>a.gw.test</Headend><RTT>100</RTT></HeadendRTTInfo>"
                                        "<HeadendRTTInfo><Headend>b.gw.test</Headend><RTT>" +
                                            std::to_string(c.previousMs) +
                                            "</RTT></HeadendRTTInfo><KnownHeadends>b.gw.test;a.gw.test;"
                                            "</KnownHeadends></SelectionEntry>]]></HeadendSelectionCache>\n"));
        profile(HostEntryText("Alpha", "a.gw.test") + HostEntryText("Bravo", "b.gw.test"));
        vxtest::ScopedLogCapture log;
        const std::size_t before = m_core.Calls().size();
        // The last server is given by its entry name "Bravo"; the retained order shows that it is
        // matched to b.gw.test.
        ASSERT_EQ(run("Bravo", c.reason), 0);
        const auto calls = m_core.Calls();
        ASSERT_EQ(calls.size(), before + 1);
        EXPECT_EQ(calls.back().result, 0);
        EXPECT_EQ(calls.back().hosts, c.hosts);
        EXPECT_TRUE(log.Contains("Results obtained from YBT cache. No ping tests were performed.\n\n"
                                 "Server Address     RTT (ms)\na.gw.test     100\nb.gw.test     " +
                                 std::to_string(c.previousMs) + "\n\n" + c.closing));
    }
}

// orderHeadends returns whether the last server "b" was kept first. Against a best time of 100,
// 119 stays and 120 moves at 20%, and 149 stays at 50%. A best time of 0, a connection, or a last
// server with no measured time never keeps it. When b is itself fastest, the list is unchanged and
// it still counts as kept.
TEST(CHeadendSelectionOrder, ReconnectionRule)
{
    struct Case
    {
        std::vector<CHeadendRTT> sorted;
        std::uint32_t reason;
        std::uint32_t improvement;
        std::vector<std::string> list;
        bool retained;
    } const cases[] = {
        {{{"a", 100}, {"b", 119}}, AHS_REASON_RECONNECT, 20, {"b", "a"}, true},
        {{{"a", 100}, {"b", 120}}, AHS_REASON_RECONNECT, 20, {"a", "b"}, false},
        {{{"a", 100}, {"b", 149}}, AHS_REASON_RECONNECT, 50, {"b", "a"}, true},
        {{{"b", 100}, {"a", 105}}, AHS_REASON_RECONNECT, 20, {"b", "a"}, true},  // fastest itself
        {{{"a", 0}, {"b", 0}}, AHS_REASON_RECONNECT, 20, {"a", "b"}, false},     // best time 0
        {{{"a", 100}, {"b", 101}}, AHS_REASON_CONNECT, 20, {"a", "b"}, false},
        {{{"a", 100}, {"c", 101}}, AHS_REASON_RECONNECT, 20, {"a", "c"}, false},  // previous not measured
    };
    for (const Case& c : cases) {
        std::vector<std::string> list;
        EXPECT_EQ(CHeadendSelection::orderHeadends(c.sorted, c.reason, "b", c.improvement, list), c.retained);
        EXPECT_EQ(list, c.list);
    }
}

// With 3 expected samples: {0, 15, 12} gives 12 and {9998, 0} gives 9998, the smallest nonzero
// one. Values from 9999 up, and an empty list, give 9999. Three zeros give 0, while two zeros give
// 9999.
TEST(CHeadendSelectionProbe, RoundTripMetric)
{
    struct Case
    {
        std::vector<std::uint32_t> samples;
        std::uint32_t metric;
    } const cases[] = {
        {{0, 0, 0}, 0},       {{0, 0}, 9999},        {{15}, 15},         {{12000}, 9999},
        {{0, 15, 12}, 12},    {{9999}, 9999},        {{9998, 0}, 9998},  {{}, 9999},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CHeadendSelection::CSelectionThread::calculateRTTMetric(c.samples, 3), c.metric)
            << CHeadendSelection::CSelectionThread::samplesText(c.samples);
    EXPECT_EQ(CHeadendSelection::CSelectionThread::samplesText({}), "no pings recorded");
    // Each sample is followed by a space, all inside parentheses.
    EXPECT_EQ(CHeadendSelection::CSelectionThread::samplesText({3, 4}), "(3 4 )");
}

TEST(CHeadendSelectionText, ReasonsAndNames)
{
    // Reasons 0 to 5 have names; any other value, up to 0xFFFFFFFF, reads "unknown".
    const std::pair<std::uint32_t, const char*> reasons[] = {
        {0, "connection"}, {1, "reconnection"}, {2, "preferences change"}, {3, "proxy authentication"},
        {4, "process launch"}, {5, "disconnect"}, {6, "unknown"}, {0xFFFFFFFF, "unknown"},
    };
    for (const auto& [reason, text] : reasons) EXPECT_EQ(CHeadendSelection::getReasonText(reason), text);
    // The scheme and path are dropped, while a port is kept as written, even 443.
    const std::pair<const char*, const char*> names[] = {
        {"gw.test", "gw.test"},
        {"https://gw.test/+PLOQE+/", "gw.test"},
        {"gw.test:8443", "gw.test:8443"},
        {"https://gw.test:443", "gw.test:443"},
        {"[2001:db8::1]:8443", "[2001:db8::1]:8443"},
    };
    for (const auto& [url, name] : names) EXPECT_EQ(CHeadendSelection::getHeadendName(URL(url)), name) << url;
}

TEST_F(HeadendSelectionTest, OverrideProxyText)
{
    struct Case
    {
        const char* setting;
        const char* automatic;
        const char* text;
    } const cases[] = {
        {"Override", "<ProxyHost>proxy.gw.test</ProxyHost>\n<ProxyPort>8080</ProxyPort>\n",
         "http=http://proxy.gw.test:8080"},
        {"Override", "<ProxyHost>proxy.gw.test</ProxyHost>\n", "http=http://proxy.gw.test"},
        {"Override", "", ""},
        {"IgnoreProxy", "<ProxyHost>proxy.gw.test</ProxyHost>\n<ProxyPort>8080</ProxyPort>\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + " " + c.automatic);
        m_env.writeGlobal(PrefsFile("", c.automatic));
        profile(HostEntryText("Alpha", "a.gw.test"),
                std::string("<ProxySettings>") + c.setting + "</ProxySettings>");
        long rc = -1;
        CHeadendSelection selection(&m_core, "", AHS_REASON_CONNECT, rc);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(selection.getProxyServer(), c.text);
    }
}

TEST_F(HeadendSelectionTest, AuthenticatingProxyStopsTheRun)
{
    vxstandin::GatewayServer gateway;
    ASSERT_TRUE(startGateway(gateway, 0));
    vxstandin::ConnectProxy proxy;
    vxstandin::ProxyOptions options;
    options.user = "someone";
    options.password = "secret";
    options.realm = "gw realm";
    ASSERT_TRUE(proxy.Start(options));
    m_env.writeGlobal(PrefsFile("", "<ProxyHost>127.0.0.1</ProxyHost>\n<ProxyPort>" +
                                        std::to_string(proxy.port()) + "</ProxyPort>\n"));
    profile(HostEntryText("Alpha", Local(gateway.port())), "<ProxySettings>Override</ProxySettings>");
    vxtest::ScopedLogCapture log;
    ASSERT_EQ(run("", AHS_REASON_CONNECT), 0);

    const auto calls = m_core.Calls();
    ASSERT_EQ(calls.size(), 1u);
    // The run stops at the proxy with no hosts and hands over the realm, so the caller can ask for
    // credentials.
    EXPECT_EQ(calls[0].result, HEADENDSELECTION_ERROR_AUTH_PROXY_DETECTED);
    EXPECT_TRUE(calls[0].hosts.empty());
    EXPECT_EQ(calls[0].realm, "\"gw realm\"");  // as the challenge writes it
    EXPECT_TRUE(log.Contains("YBT: Encountered an auth proxy"));
    // One request, to the proxy named without its "http=", and no probe after it.
    const auto requests = proxy.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // rfind(..., 0) == 0 checks that the request starts with this absolute-form line to the
    // gateway.
    EXPECT_EQ(requests[0].rfind("GET http://127.0.0.1:" + std::to_string(gateway.port()) + "/ HTTP/1.1\r\n", 0), 0u)
        << requests[0];
    // The gateway itself saw no request at all.
    EXPECT_TRUE(gateway.Requests().empty());
}

}  // namespace
