// Tests of VPNStatsBase: values from the agent's STATE, SESSION_INFO and STATISTICS messages,
// copies, clearing after a disconnect, firewall comparison and concurrent copies.
// ctest label: agent
// ctest needs: seams
#include "Stats/VPNStatsBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AgentPeer.h"
#include "CatalogFixture.h"
#include "ResultCodes.h"
#include "StatsMessages.h"
#include "TLV/CStateTlv.h"
#include "TestSupport.h"
#include "Public/VPNStats.h"
#include "ThreadCpuTime.h"

namespace {

using vxtest::DynRouteRecord;
using vxtest::Received;
using vxtest::RouteRecord;
using vxtest::RuleRecord;

// Stat type whose value the statistics message carries as seconds connected. It sits after the 20
// counter types 1 to 20 that CountersComeFromTheAggregatesByType checks.
constexpr StatType TIME_CONNECTED = 21;
// Stat type whose value is the seconds left in the session. RemainingSessionTime turns it into
// words such as "2 Hours Remaining".
constexpr StatType SESSION_DISCONNECT = 22;

// Holds the out-parameters that setStateInfo fills, plus its return value, so each test can
// compare them as one unit.
struct StateOut
{
    // The starting values of these fields differ from what a message without those fields produces
    // (STATE_DISCONNECTED and VPNCON_SUBSTATE_NORMAL). So an expected value can only appear if
    // setStateInfo wrote it.
    STATE state = STATE_UNDEFINED;
    VPNCON_SUBSTATE subState = VPNCON_SUBSTATE_MTU_ADJUSTMENT_PENDING;
    STATE mgmtState = STATE_UNDEFINED;
    VPNCON_SUBSTATE mgmtSubState = VPNCON_SUBSTATE_MTU_ADJUSTMENT_PENDING;
    NETENV_STATE netEnv{};
    NETCTRL_STATE netCtrl{};
    NETWORK_TYPE netType{};
    bool result = false;
};

// Sends a built CStateTlv through Received and applies the result to stats. A message that cannot
// be received leaves every field at its default and result false.
StateOut ApplyState(VPNStatsBase& stats, const CStateTlv& built)
{
    StateOut out;
    auto received = Received(built);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return void and this function
    // returns a StateOut. The null case is handled by the guard on the next line instead.
    EXPECT_NE(received, nullptr);
    if (received)
        out.result = stats.setStateInfo(received.get(), out.state, out.subState, out.mgmtState, out.mgmtSubState,
                                        out.netEnv, out.netCtrl, out.netType);
    return out;
}

// Builds a state message holding only a session state. The constructor reports failure through rc,
// and both that and the setter's status must be 0.
std::unique_ptr<CStateTlv> StateMessage(STATE state)
{
    long rc = 0;
    auto message = std::make_unique<CStateTlv>(rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(message->setSessionState(state), 0);
    return message;
}

// Delivers a built session-information message the same way the agent would. This helper returns
// void, so it can stop the test at once with ASSERT when nothing is received.
void ApplySessionInfo(VPNStatsBase& stats, const CSessionInfoTlv& built)
{
    auto received = Received(built);
    ASSERT_NE(received, nullptr);
    stats.setSessionInfo(received.get());
}

// Uses a fresh VPNStats for each call, so values from one case cannot carry over into the next.
// Only the label asked for is returned.
std::string StatisticsValue(const std::string& label, std::map<StatType, unsigned long long> userVisible)
{
    VPNStats stats;
    auto message = vxtest::StatisticsMessage(userVisible);
    stats.setConnectionStatistics(message.get());
    return stats.getStatValue(label);
}

std::vector<std::string> RouteTexts(const RouteInfo::List& routes)
{
    std::vector<std::string> texts;
    for (const auto& route : routes)
        texts.push_back(route->getNetwork() + "/" + route->getSubnet() +
                        (route->getHostNames().empty() ? "" : " " + route->getHostNames()));
    return texts;
}

}  // namespace

// Below a day the text is hh:mm:ss; from 86400 seconds on, a day field is put in front. Example:
// 90061 = 86400 + 3600 + 60 + 1 gives "01:01:01:01". The day field widens past two digits, so
// 8640000 seconds, which is 100 days, gives "100:00:00:00".
TEST(VPNStatsBase, TimeConnectedWithADayFieldFromTwentyFourHoursOn)
{
    const std::pair<unsigned long long, const char*> cases[] = {
        {0, "00:00:00"},       {3725, "01:02:05"},          {86399, "23:59:59"},
        {86400, "01:00:00:00"}, {90061, "01:01:01:01"},     {8640000, "100:00:00:00"},
    };
    // The seconds value is streamed after each failed check, so a failure names its case.
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(StatisticsValue(VPNStats::TimeConnected, {{TIME_CONNECTED, seconds}}), text) << seconds;
}

// Remaining time is shown in at most two units, and a zero-valued second unit is dropped. 90061
// seconds holds one extra second and minute but reads "1 Day 1 Hour", and 86400 reads "1 Day".
// Under a minute reads "Less Than 1 Minute Remaining", and 0 reads "Session Expiring".
TEST(VPNStatsBase, RemainingSessionTime)
{
    const std::pair<unsigned long long, const char*> cases[] = {
        {90061, "1 Day 1 Hour Remaining"},   {86400, "1 Day Remaining"},
        {176400, "2 Days 1 Hour Remaining"}, {5400, "1 Hour 30 Minutes Remaining"},
        {7200, "2 Hours Remaining"},         {3660, "1 Hour 1 Minute Remaining"},
        {3599, "59 Minutes Remaining"},      {60, "1 Minute Remaining"},
        {59, "Less Than 1 Minute Remaining"}, {0, "Session Expiring"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(StatisticsValue(VPNStats::SessionDisconnect, {{SESSION_DISCONNECT, seconds}}), text) << seconds;
    // A message that carries no SESSION_DISCONNECT value gives "None" rather than a time.
    EXPECT_EQ(StatisticsValue(VPNStats::SessionDisconnect, {{TIME_CONNECTED, 5}}), "None");
}

// Each of the 20 counter labels must read the value sent for its own type, so a label mapped to
// the wrong type fails.
TEST(VPNStatsBase, CountersComeFromTheAggregatesByType)
{
    std::map<StatType, unsigned long long> values;
    // The modulo term is 18446744073709000000 % 1000 = 0, so each value is 1000 × type. Every
    // value is therefore different, for example 5000 for type 5.
    for (StatType type = 1; type <= 20; ++type) values[type] = 1000ULL * type + 18446744073709000000ULL % 1000;
    VPNStats stats;
    auto message = vxtest::StatisticsMessage(values);
    stats.setConnectionStatistics(message.get());
    const std::pair<const std::string*, StatType> labels[] = {
        {&VPNStats::EncryptedBytesSent, 1},      {&VPNStats::EncryptedBytesReceived, 2},
        {&VPNStats::EncryptedPacketsSent, 3},    {&VPNStats::EncryptedPacketsReceived, 4},
        {&VPNStats::BytesSent, 5},               {&VPNStats::BytesReceived, 6},
        {&VPNStats::PacketsSent, 7},             {&VPNStats::PacketsReceived, 8},
        {&VPNStats::ControlBytesSent, 9},        {&VPNStats::ControlBytesReceived, 10},
        {&VPNStats::ControlPacketsSent, 11},     {&VPNStats::ControlPacketsReceived, 12},
        {&VPNStats::CompressedBytesSent, 13},    {&VPNStats::CompressedBytesReceived, 14},
        {&VPNStats::CompressedPacketsSent, 15},  {&VPNStats::CompressedPacketsReceived, 16},
        {&VPNStats::InboundDiscarded, 17},       {&VPNStats::OutboundDiscarded, 18},
        {&VPNStats::InboundBypassed, 19},        {&VPNStats::OutboundBypassed, 20},
    };
    // values[type] is read with operator[]. Every type from 1 to 20 was filled above, so no new
    // entry is added here.
    for (const auto& [label, type] : labels) EXPECT_EQ(stats.getStatValue(*label), std::to_string(values[type]));
    // The map has 22 entries although the message carried 20 types. So setConnectionStatistics
    // adds two entries beyond these counters.
    EXPECT_EQ(stats.getStatsMap().size(), 22U);

    // Full 64-bit counters print whole.
    EXPECT_EQ(StatisticsValue(VPNStats::BytesSent, {{5, 18446744073709551615ULL}}), "18446744073709551615");
    // An empty container: every counter 0.
    VPNStats cleared;
    // A VPNStats that has never received a message can still be cleared. Clearing sets each
    // counter to "0" and the times to their zero forms, not to "Not Available".
    ASSERT_TRUE(cleared.ClearConnectionStatistics());
    for (const auto& [label, type] : labels) EXPECT_EQ(cleared.getStatValue(*label), "0");
    EXPECT_EQ(cleared.getStatValue(VPNStats::TimeConnected), "00:00:00");
    EXPECT_EQ(cleared.getStatValue(VPNStats::SessionDisconnect), "None");
}

// A statistics message that fails to parse must leave the earlier values in place, and the failure
// must be logged.
TEST(VPNStatsBase, AStatisticsMessageThatCannotBeReadChangesNothing)
{
    vxtest::ScopedLogCapture capture;
    VPNStats stats;
    auto good = vxtest::StatisticsMessage({{5, 7}});
    stats.setConnectionStatistics(good.get());
    long rc = 0;
    // A CStatisticsTlv with no statistics attribute in it. Reading it fails inside
    // GetStatisticsInfo, which the log check below expects.
    CStatisticsTlv empty(rc);
    auto received = Received(empty);
    ASSERT_NE(received, nullptr);
    stats.setConnectionStatistics(received.get());
    // Still "7" from the good message: the failed read did not clear or overwrite the map.
    EXPECT_EQ(stats.getStatValue(VPNStats::BytesSent), "7");
    EXPECT_TRUE(capture.Contains("CStatisticsTLV::GetStatisticsInfo"));
    // A null message is rejected with a log line, and nothing is read from it.
    stats.setIndividualStats(nullptr);
    EXPECT_TRUE(capture.Contains("NULL input parameter"));
}

// getStatValue looks in both the statistics map and the session map, and reads "Not Available"
// when neither holds the label.
TEST(VPNStatsBase, ValuesReadFromEitherMapOrNotAvailable)
{
    VPNStats stats;
    // Walks every label in the static string table, so any label added later is covered without
    // changing this loop.
    for (unsigned int i = 0; i < VPNStatsBase::STRING_TABLE_SIZE; ++i)
        EXPECT_EQ(stats.getStatValue(VPNStatsBase::getVpnStatsStringTable()[i]), "Not Available");
    // An empty value in the session map reads as "Not Available", but an empty value in the
    // statistics map reads as "". The two maps handle empty text differently.
    stats.setStatValue(stats.getSessionStatsMap(), VPNStats::ClientAddress, "");
    stats.setStatValue(VPNStats::BytesSent, "");
    EXPECT_EQ(stats.getStatValue(VPNStats::ClientAddress), "Not Available");
    EXPECT_EQ(stats.getStatValue(VPNStats::BytesSent), "");
    stats.setStatValue(stats.getSessionStatsMap(), VPNStats::ClientAddress, "10.8.0.2");
    // Setting a label a second time replaces its value instead of adding another entry, as the
    // size check of 1 shows.
    stats.setStatValue(stats.getSessionStatsMap(), VPNStats::ClientAddress, "10.8.0.3");
    EXPECT_EQ(stats.getStatValue(VPNStats::ClientAddress), "10.8.0.3");
    EXPECT_EQ(stats.getSessionStatsMap().size(), 1U);
    // These labels keep their trailing colon and spaces, and callers print them as they are.
    EXPECT_EQ(VPNStats::TunnelingMode, "Connection Mode (IPv4):");
    EXPECT_EQ(VPNStats::State, "Connection State: ");
    EXPECT_EQ(VPNStats::Unconfirmed, "Unconfirmed");
    EXPECT_EQ(VPNStats::MgmtTunState, "Management Connection State: ");
}

// The translated "Not Available" is taken from the catalog when a VPNStats is built. It is held
// where getNotAvailable, a static, returns it.
TEST(VPNStatsBase, NotAvailableFollowsTheLanguageOfTheLatestConstruction)
{
    {
        // The catalog stays active only inside this block. The English object built after the
        // block must find the English text again.
        vxtest::ScopedPrimaryCatalog catalog({{"Not Available", "Non disponible", "", ""}});
        ASSERT_TRUE(catalog.ok()) << catalog.error();
        VPNStats french;
        EXPECT_EQ(french.getStatValue(VPNStats::ProfileName), "Non disponible");
        EXPECT_EQ(VPNStatsBase::getNotAvailable(), "Non disponible");
    }
    VPNStats english;
    EXPECT_EQ(english.getStatValue(VPNStats::ProfileName), "Not Available");
}

// Each case sets a session state, an aggregate tunnel state, or neither, and checks which state
// setStateInfo reports.
TEST(VPNStatsBase, StateMessageSetsTheStatesItReports)
{
    struct Case
    {
        const char* name;
        bool hasState;
        STATE session;
        // STATE_UNDEFINED in this field means the aggregate attribute is left out of the message.
        STATE aggregate;  // STATE_UNDEFINED: not sent
        STATE expected;
        VPNCON_SUBSTATE expectedSub;
        const char* text;
    } cases[] = {
        {"no session state", false, STATE_CONNECTED, STATE_UNDEFINED, STATE_DISCONNECTED, VPNCON_SUBSTATE_NORMAL,
         "Disconnected"},
        {"connected", true, STATE_CONNECTED, STATE_UNDEFINED, STATE_CONNECTED, VPNCON_SUBSTATE_SESSION_EXPIRING,
         "Connected (session expiring soon)"},
        {"aggregate reconnecting", true, STATE_CONNECTED, STATE_RECONNECTING, STATE_RECONNECTING,
         VPNCON_SUBSTATE_NORMAL, "Reconnecting"},
        {"aggregate disconnected", true, STATE_CONNECTED, STATE_DISCONNECTED, STATE_CONNECTED,
         VPNCON_SUBSTATE_SESSION_EXPIRING, "Connected (session expiring soon)"},
        {"aggregate only counts while connected", true, STATE_DISCONNECTING, STATE_RECONNECTING,
         STATE_DISCONNECTING, VPNCON_SUBSTATE_SESSION_EXPIRING, "Disconnecting"},
    };
    for (const Case& c : cases) {
        VPNStats stats;
        long rc = 0;
        CStateTlv message(rc);
        if (c.hasState) {
            ASSERT_EQ(message.setSessionState(c.session), 0);
            ASSERT_EQ(message.setSessionSubState(VPNCON_SUBSTATE_SESSION_EXPIRING), 0);
        }
        if (c.aggregate != STATE_UNDEFINED) { ASSERT_EQ(message.setAggregateTunnelState(c.aggregate), 0); }
        const StateOut out = ApplyState(stats, message);
        EXPECT_TRUE(out.result) << c.name;
        EXPECT_EQ(out.state, c.expected) << c.name;
        EXPECT_EQ(out.subState, c.expectedSub) << c.name;
        // The fields the message leaves out come back with fixed defaults in every case:
        // management tunnel Disconnected/normal, network accessible and available, network type
        // undefined.
        EXPECT_EQ(out.mgmtState, STATE_DISCONNECTED) << c.name;
        EXPECT_EQ(out.mgmtSubState, VPNCON_SUBSTATE_NORMAL) << c.name;
        EXPECT_EQ(out.netEnv, NETENV_NETWORK_ACCESSIBLE) << c.name;
        EXPECT_EQ(out.netCtrl, NETCTRL_AVAILABLE) << c.name;
        EXPECT_EQ(out.netType, NETWORK_UNDEFINED) << c.name;
        EXPECT_EQ(stats.getStatValue(VPNStats::State), c.text) << c.name;
        EXPECT_EQ(stats.getStatValue(VPNStats::MgmtTunState), "Disconnected") << c.name;
        EXPECT_EQ(stats.getStatValue(VPNStats::NetworkStatus), "Available") << c.name;
        // With no MUS status sent, the status reads "Unconfirmed" and the host reads "Not
        // Available".
        EXPECT_EQ(stats.getStatValue(VPNStats::MUSStatus), "Unconfirmed") << c.name;
        EXPECT_EQ(stats.getStatValue(VPNStats::MUSHost), "Not Available") << c.name;
    }
}

// One state message carries network, management-tunnel and MUS fields. The test checks both the
// out-parameters and the texts built from them.
TEST(VPNStatsBase, StateMessageNetworkManagementTunnelAndMus)
{
    vxtest::ScopedLogCapture capture;
    VPNStats stats;
    auto message = StateMessage(STATE_CONNECTED);
    // Raw numbers are passed to the setters. The expected enums come from the checks after
    // ApplyState.
    ASSERT_EQ(message->setNetEnvState(8), 0);
    ASSERT_EQ(message->setNetCtrlState(0), 0);
    ASSERT_EQ(message->setNetType(1), 0);
    ASSERT_EQ(message->setMgmtTunSessionState(STATE_CONNECTED), 0);
    ASSERT_EQ(message->setMgmtTunSessionSubState(VPNCON_SUBSTATE_SESSION_EXPIRING), 0);
    ASSERT_EQ(message->setMgmtTunSGHostName("mgmt.gw.test"), 0);
    ASSERT_EQ(message->SetMUSStatus(1), 0);
    const StateOut out = ApplyState(stats, *message);
    EXPECT_EQ(out.netEnv, NETENV_WEB_AUTH_REQUIRED);
    EXPECT_EQ(out.netCtrl, NETCTRL_RESTRICTED);
    EXPECT_EQ(out.netType, NETWORK_UNTRUSTED);
    EXPECT_EQ(out.mgmtState, STATE_CONNECTED);
    EXPECT_EQ(out.mgmtSubState, VPNCON_SUBSTATE_SESSION_EXPIRING);
    // The management tunnel text puts in the gateway host name and the substate wording, both from
    // this message.
    EXPECT_EQ(stats.getStatValue(VPNStats::MgmtTunState), "Connected (mgmt.gw.test - session expiring soon)");
    EXPECT_EQ(stats.getStatValue(VPNStats::NetworkStatus), "Network Access: Restricted");
    EXPECT_EQ(stats.getStatValue(VPNStats::MUSStatus), "Enabled");
    // Enabled without a host: the host reads Not Available, and that is worth a warning.
    EXPECT_EQ(stats.getStatValue(VPNStats::MUSHost), "Not Available");
    // MUS status 1 was sent without a host, so the host lookup fails and is logged.
    EXPECT_TRUE(capture.Contains("CStateTlv::GetMUSHostAddr"));

    // Clearing the capture here means the checks at the end see only the lines logged by the two
    // later messages.
    capture.logger().Clear();
    auto withHost = StateMessage(STATE_CONNECTED);
    ASSERT_EQ(withHost->SetMUSStatus(2), 0);
    ASSERT_EQ(withHost->SetMUSHostAddr("mus.gw.test"), 0);
    ApplyState(stats, *withHost);
    EXPECT_EQ(stats.getStatValue(VPNStats::MUSStatus), "Disabled");
    EXPECT_EQ(stats.getStatValue(VPNStats::MUSHost), "mus.gw.test");
    // A plain connected message with neither MUS status nor management host must not log failed
    // lookups for either field.
    ApplyState(stats, *StateMessage(STATE_CONNECTED));
    EXPECT_FALSE(capture.Contains("CStateTlv::GetMUSHostAddr"));
    EXPECT_FALSE(capture.Contains("CStateTlv::getMgmtTunSGHostName"));
}

TEST(VPNStatsBase, TunnelRecordsAndTheLastOneDecidesTheResult)
{
    // Per-tunnel attributes repeat, the n-th occurrence for tunnel n; an 8-byte value cannot be
    // read as a state.
    using vxstandin::ValueBytes;
    // Builds a raw frame: header attributes 1 to 3 (2 holds the tunnel count), then two tunnel
    // groups of attributes 4 to 7. Setting a broken flag replaces that group's 4-byte attribute 4
    // with an 8-byte value.
    const auto frame = [](std::uint32_t count, bool firstBroken, bool lastBroken) {
        std::vector<vxstandin::Attribute> attributes = {{1, ValueBytes(std::uint32_t{1})},
                                                        {2, ValueBytes(count)},
                                                        {3, ValueBytes(std::uint32_t{1})}};
        for (unsigned int i = 0; i < 2; ++i) {
            const bool broken = (i == 0 && firstBroken) || (i == 1 && lastBroken);
            attributes.push_back({4, broken ? ValueBytes(std::uint64_t{1}) : ValueBytes(std::uint32_t{1})});
            attributes.push_back({5, ValueBytes(std::uint32_t{7})});
            attributes.push_back({6, ValueBytes(std::uint32_t{0})});
            attributes.push_back({7, ValueBytes(std::uint32_t{0})});
        }
        return vxstandin::EncodeFrame(15, 4, false, 0, 0, attributes);
    };
    struct Case
    {
        const char* name;
        std::uint32_t count;
        bool firstBroken, lastBroken;
        // records is the number of protocol entries expected. result is setStateInfo's return
        // value, which the last tunnel read decides.
        std::size_t records;
        bool result;
        bool firstActive;
    } cases[] = {
        {"both read", 2, false, false, 2, true, false},
        {"first unreadable", 2, true, false, 1, true, true},
        {"last unreadable", 2, false, true, 1, false, false},
        {"count beyond the records", 3, false, false, 2, false, false},
        {"count of four thousand million", 0xFFFFFFFF, false, false, 2, false, false},
    };
    for (const Case& c : cases) {
        vxtest::ScopedLogCapture capture;
        CIpcMessagePtr received = vxtest::FrameFromBytes(frame(c.count, c.firstBroken, c.lastBroken));
        long rc = 0;
        CStateTlv message(rc, *received);
        ASSERT_EQ(rc, 0);
        VPNStats stats;
        StateOut out;
        // CPU time of this thread is measured around the call. The count of 0xFFFFFFFF must not
        // drive a loop of that length.
        const auto started = vxtest::ThreadCpuTime();
        out.result = stats.setStateInfo(&message, out.state, out.subState, out.mgmtState, out.mgmtSubState, out.netEnv,
                                        out.netCtrl, out.netType);
        EXPECT_LT(vxtest::ThreadCpuTime() - started, vxtest::CpuBound(std::chrono::seconds(2))) << c.name;
        EXPECT_EQ(out.result, c.result) << c.name;
        const auto& protocols = stats.getProtocolInfo();
        ASSERT_EQ(protocols.size(), c.records) << c.name;
        EXPECT_EQ(protocols.front()->isActive(), c.firstActive) << c.name;
        EXPECT_EQ(protocols.front()->getProtocolValue(ProtocolInfo::Protocol), "TLSv1.2") << c.name;
        std::size_t tunnelLines = 0;
        for (const vxtest::LoggedText& text : capture.logger().Texts())
            tunnelLines += text.text.find("CStateTlv::getTunnel") != std::string::npos ? 1 : 0;
        // Any failure to read a tunnel is logged at most once per call, not once per missing
        // tunnel.
        EXPECT_LE(tunnelLines, 1U) << c.name;
    }
}

// Tunnel records that are present but unreadable do not end the walk, so the agent's count is
// cut: a message near the largest size holding 5,000 unreadable records (an 8-byte value where
// a state belongs) is read as 64 records at most, each logged once, not 5,000.
TEST(VPNStatsBase, TunnelCountIsCutWhenRecordsAreUnreadable)
{
    using vxstandin::ValueBytes;
    // Only the header session state and a count of 0xFFFFFFFF are sent, followed by 5000
    // attribute-4 entries that are each 8 bytes long.
    std::vector<vxstandin::Attribute> attributes = {{1, ValueBytes(std::uint32_t{1})},
                                                    {2, ValueBytes(std::uint32_t{0xFFFFFFFF})}};
    for (int i = 0; i < 5000; ++i) attributes.push_back({4, ValueBytes(std::uint64_t{1})});
    CIpcMessagePtr received = vxtest::FrameFromBytes(vxstandin::EncodeFrame(15, 4, false, 0, 0, attributes));
    ASSERT_NE(received, nullptr);
    long rc = 0;
    CStateTlv message(rc, *received);
    ASSERT_EQ(rc, 0);
    VPNStats stats;
    StateOut out;
    // The capture starts after the message is built, so only lines logged by setStateInfo are
    // counted.
    vxtest::ScopedLogCapture capture;
    EXPECT_FALSE(stats.setStateInfo(&message, out.state, out.subState, out.mgmtState, out.mgmtSubState, out.netEnv,
                                    out.netCtrl, out.netType));
    // The session state is still reported as connected, even though every tunnel read failed and
    // the call returns false.
    EXPECT_EQ(out.state, STATE_CONNECTED);
    EXPECT_TRUE(stats.getProtocolInfo().empty());
    // Exactly 64 getTunnelState lines: the walk stops at 64 tunnels instead of going on to 5000.
    EXPECT_EQ(capture.logger().Count("CStateTlv::getTunnelState"), 64U);
    EXPECT_TRUE(capture.Contains("State names 4294967295 tunnels; only the first 64 are read"));
}

// The quarantine status from session information lasts through further Connected state messages.
// It is reset by a state that is not connected.
TEST(VPNStatsBase, QuarantineSurvivesStateMessagesOnlyWhileConnected)
{
    VPNStats stats;
    ApplyState(stats, *StateMessage(STATE_CONNECTED));
    long rc = 0;
    CSessionInfoTlv info(rc);
    // The test uses quarantine state 1, and the expected wording below shows it reads as
    // remediation.
    ASSERT_EQ(info.SetQuarantineState(static_cast<QUARANTINE_STATE>(1)), 0);
    ApplySessionInfo(stats, info);
    EXPECT_EQ(stats.getStatValue(VPNStats::NetworkStatus), "Remediation Required");
    ApplyState(stats, *StateMessage(STATE_CONNECTED));
    EXPECT_EQ(stats.getStatValue(VPNStats::NetworkStatus), "Remediation Required");
    // Disconnecting turns the network status back to "Available", dropping the quarantine text.
    ApplyState(stats, *StateMessage(STATE_DISCONNECTING));
    EXPECT_EQ(stats.getStatValue(VPNStats::NetworkStatus), "Available");
}

// One session-information message fills the client, proxy, split-tunnel, DAP, domain and profile
// values. Missing fields are either logged or read as defaults.
TEST(VPNStatsBase, SessionInformationFillsTheSessionValues)
{
    vxtest::ScopedLogCapture capture;
    VPNStats stats;
    ApplyState(stats, *StateMessage(STATE_CONNECTED));
    long rc = 0;
    CSessionInfoTlv info(rc);
    ASSERT_EQ(info.setClientIPv4Addr("10.8.0.2"), 0);
    ASSERT_EQ(info.setClientIPv6Addr("fd00::2"), 0);
    ASSERT_EQ(info.setProxyIPAddr("192.0.2.20"), 0);
    ASSERT_EQ(info.setProxyHostName("proxy.gw.test"), 0);
    ASSERT_EQ(info.setProxyPort(3128), 0);
    // The exclusion list is sent empty on purpose. The inclusion list is not sent at all, so the
    // two read differently below.
    ASSERT_EQ(info.SetDynamicSplitTunDomains(DYN_SPLIT_TUN_EXCLUDE, ""), 0);
    ASSERT_EQ(info.SetDAPUserMessage("Access granted by policy"), 0);
    ASSERT_EQ(info.SetAdministrativeDomain("gw.test"), 0);
    ASSERT_EQ(info.SetProfileName("Office"), 0);
    ApplySessionInfo(stats, info);
    EXPECT_TRUE(stats.hasSessionInfo());
    const std::pair<const std::string*, const char*> expected[] = {
        {&VPNStats::ClientAddress, "10.8.0.2"},
        {&VPNStats::ClientAddressV6, "fd00::2"},
        {&VPNStats::ServerAddress, "Not Available"},
        {&VPNStats::ServerHostName, "Not Available"},
        {&VPNStats::ProxyAddress, "192.0.2.20"},
        {&VPNStats::ProxyHostName, "proxy.gw.test"},
        {&VPNStats::ProxyPort, "3128"},
        // Sent empty: an empty session value reads Not Available; absent: "None".
        {&VPNStats::DynamicTunnelExclusion, "Not Available"},
        {&VPNStats::DynamicTunnelInclusion, "None"},
        {&VPNStats::DAPMessage, "Access granted by policy"},
        {&VPNStats::AdministrativeDomain, "gw.test"},
        {&VPNStats::ProfileName, "Office"},
        {&VPNStats::State, "Connected"},
        {&VPNStats::TunnelingMode, "Not Available"},
    };
    for (const auto& [label, value] : expected) EXPECT_EQ(stats.getStatValue(*label), value) << *label;
    // Server address and host name were not sent, so each gives a log line and reads "Not
    // Available".
    EXPECT_TRUE(capture.Contains("Server IP address not available"));
    EXPECT_TRUE(capture.Contains("Server host name not available"));
    EXPECT_TRUE(capture.Contains("CSessionInfoTlv::GetTunnelingMode"));
    // Firewall rules and dynamic secure routes were not sent either, but their absence is not
    // logged.
    EXPECT_FALSE(capture.Contains("CSessionInfoTlv::GetFwRules"));
    EXPECT_FALSE(capture.Contains("CSessionInfoTlv::GetDynamicSecureRoutes"));

    // A later message without addresses keeps them, until a Connecting state empties the map.
    CSessionInfoTlv bare(rc);
    // Session information is merged, not replaced: a message without addresses keeps the earlier
    // client address.
    ApplySessionInfo(stats, bare);
    EXPECT_EQ(stats.getStatValue(VPNStats::ClientAddress), "10.8.0.2");
    // A Connecting state empties the session map, so the address goes back to "Not Available".
    ApplyState(stats, *StateMessage(STATE_CONNECTING));
    EXPECT_EQ(stats.getStatValue(VPNStats::ClientAddress), "Not Available");
    EXPECT_EQ(stats.getStatValue(VPNStats::State), "Connecting");
    // setDisconnected clears the flag that hasSessionInfo reports.
    stats.setDisconnected();
    EXPECT_FALSE(stats.hasSessionInfo());
}

TEST(VPNStatsBase, TunnelingModeWords)
{
    const char* words[] = {"Tunnel All Traffic", "Split Include",      "Split Exclude", "Application Tunnel",
                           "Drop All Traffic",   "Bypass All Traffic", "N/A",           "Undefined"};
    // IPv6 gets 9 - mode, so each pass checks both families with different values. Modes 7, 8 and
    // 9 all read "Undefined" through min(mode, 7). Example: mode 2 gives "Split Exclude" for IPv4
    // and "Undefined" for IPv6.
    for (std::uint16_t mode = 0; mode <= 9; ++mode) {
        VPNStats stats;
        long rc = 0;
        CSessionInfoTlv info(rc);
        ASSERT_EQ(info.SetTunnelingMode(ADDR_FAMILY_IPV4, static_cast<TUNNELING_MODE>(mode)), 0);
        ASSERT_EQ(info.SetTunnelingMode(ADDR_FAMILY_IPV6, static_cast<TUNNELING_MODE>(9 - mode)), 0);
        ApplySessionInfo(stats, info);
        EXPECT_EQ(stats.getStatValue(VPNStats::TunnelingMode), words[std::min<int>(mode, 7)]) << mode;
        EXPECT_EQ(stats.getStatValue(VPNStats::TunnelingModeV6), words[std::min<int>(9 - mode, 7)]) << mode;
    }
}

// Routes come out grouped by block, not in the order they were added. For secure routes that is
// IPv4 static, then IPv4 dynamic, then IPv6, which is printed uppercase and uncompressed.
TEST(VPNStatsBase, RoutesInBlockOrderWithTheirAddressKind)
{
    VPNStats stats;
    long rc = 0;
    CSessionInfoTlv info(rc);
    ASSERT_EQ(info.AddSecureRoute(ADDR_FAMILY_IPV6, RouteRecord("2001:db8::", 32), true), 0);
    ASSERT_EQ(info.AddSecureRoute(ADDR_FAMILY_IPV4, RouteRecord("10.0.0.0", 8), true), 0);
    ASSERT_EQ(info.AddSecureRoute(ADDR_FAMILY_IPV4, RouteRecord("172.16.0.0", 12, 2), true), 0);
    ASSERT_EQ(info.AddDynamicSecureRoute(ADDR_FAMILY_IPV4, DynRouteRecord("198.51.100.0", 24, "files.gw.test"), true),
              0);
    // Whatever the block's family, kind 1 is 16 bytes of IPv6 and any other kind 4 of IPv4.
    ROUTE mixed = RouteRecord("2001:db8:1::", 48);
    ASSERT_EQ(info.AddNonsecureRoute(ADDR_FAMILY_IPV4, mixed, true), 0);
    // Kind 0 in the IPv6 block is read as 4 bytes of IPv4. The first four bytes of 2001:db8:1::
    // are 0x20 0x01 0x0d 0xb8, which print as 32.1.13.184.
    mixed.addressKind = 0;
    ASSERT_EQ(info.AddNonsecureRoute(ADDR_FAMILY_IPV6, mixed, true), 0);
    // A host-name field filled to its end reads as the text within the field.
    DYN_ROUTE full = DynRouteRecord("192.0.2.0", 24, std::string(100, 'h'));
    ASSERT_EQ(info.AddDynamicNonsecureRoute(ADDR_FAMILY_IPV6, full, true), 0);
    // Applied counts of 5 and 2 do not change how many routes are listed: the secure list still
    // holds the four sent records.
    ASSERT_EQ(info.SetAppliedSecureRouteCount(ADDR_FAMILY_IPV4, 5), 0);
    ASSERT_EQ(info.SetAppliedSecureRouteCount(ADDR_FAMILY_IPV6, 2), 0);
    ApplySessionInfo(stats, info);
    EXPECT_EQ(RouteTexts(stats.getSecureRoutes()),
              (std::vector<std::string>{"10.0.0.0/8", "172.16.0.0/12", "198.51.100.0/24 files.gw.test",
                                        "2001:DB8:0:0:0:0:0:0/32"}));
    const std::vector<std::string> nonsecure = RouteTexts(stats.getNonsecureRoutes());
    ASSERT_EQ(nonsecure.size(), 3U);
    EXPECT_EQ(nonsecure[0], "2001:DB8:1:0:0:0:0:0/48");
    EXPECT_EQ(nonsecure[1], "32.1.13.184/48");
    EXPECT_LE(stats.getNonsecureRoutes().back()->getHostNames().size(), 100U);
    EXPECT_EQ(stats.getNonsecureRoutes().back()->getHostNames().find_first_not_of('h'), std::string::npos);

    // Each message rebuilds the lists.
    CSessionInfoTlv next(rc);
    ASSERT_EQ(next.AddSecureRoute(ADDR_FAMILY_IPV4, RouteRecord("10.9.0.0", 16), true), 0);
    ApplySessionInfo(stats, next);
    EXPECT_EQ(RouteTexts(stats.getSecureRoutes()), std::vector<std::string>{"10.9.0.0/16"});
    EXPECT_TRUE(stats.getNonsecureRoutes().empty());
}

// Each case first sets operating mode 0x8, then applies session information with or without a mode
// and an always-on value.
TEST(VPNStatsBase, OperatingModeWordsFromTheSessionInformation)
{
    struct Case
    {
        const char* name;
        bool hasMode;
        unsigned int mode;
        bool hasAlwaysOn;
        std::uint16_t alwaysOn;
        const char *fips, *tnd, *alwaysOnWord;
    } cases[] = {
        {"always-on without a mode", false, 0, true, 1, "Disabled", "Disabled", "Enabled"},
        {"mode and always-on", true, 0x9, true, 0, "Enabled", "Enabled", "Disabled"},
        {"mode bit 16 alone", true, 0x10, true, 0, "Disabled", "Disabled", "Enabled"},
        {"no always-on: unchanged", true, 0x9, false, 0, "Disabled", "Enabled", "Disabled"},
    };
    for (const Case& c : cases) {
        VPNStats stats;
        stats.setClientOperatingMode(0x8);
        long rc = 0;
        CSessionInfoTlv info(rc);
        if (c.hasMode) { ASSERT_EQ(info.SetClientOperatingMode(c.mode), 0); }
        if (c.hasAlwaysOn) { ASSERT_EQ(info.SetAlwaysOnVPN(static_cast<ALWAYS_ON_VPN>(c.alwaysOn)), 0); }
        ApplySessionInfo(stats, info);
        EXPECT_EQ(stats.getStatValue(VPNStats::FipsMode), c.fips) << c.name;
        EXPECT_EQ(stats.getStatValue(VPNStats::TrustedNetworkDetectionMode), c.tnd) << c.name;
        EXPECT_EQ(stats.getStatValue(VPNStats::AlwaysOnMode), c.alwaysOnWord) << c.name;
    }
    // The scope-1 form updates trusted network detection and always-on only.
    VPNStats stats;
    // Preset 0x1 reads FIPS Enabled. setTNDInfo must keep that bit while taking TND and always-on
    // from the message.
    stats.setClientOperatingMode(0x1);
    long rc = 0;
    CSessionInfoTlv info(rc);
    ASSERT_EQ(info.SetClientOperatingMode(0x8), 0);
    ASSERT_EQ(info.SetAlwaysOnVPN(static_cast<ALWAYS_ON_VPN>(1)), 0);
    stats.setTNDInfo(*Received(info));
    EXPECT_EQ(stats.getStatValue(VPNStats::FipsMode), "Enabled");
    EXPECT_EQ(stats.getStatValue(VPNStats::TrustedNetworkDetectionMode), "Enabled");
    EXPECT_EQ(stats.getStatValue(VPNStats::AlwaysOnMode), "Enabled");
}

// IsFirewallInfoEqual compares the printed text of each rule, position by position, with lengths
// that must match.
TEST(VPNStatsBase, FirewallRulesCompareByTheirTextsPositionByPosition)
{
    const FW_RULE https = RuleRecord(2, 1, 1, 0, 65535, 443, 443, "192.168.1.0", 24);
    const FW_RULE dns = RuleRecord(1, 2, 2, 53, 53, 1, 65535, "0.0.0.0", 0);
    // Each side gets its own VPNStats filled from a fresh message, so the two compared objects
    // share no state.
    const auto withRules = [](std::vector<FW_RULE> rules) {
        auto stats = std::make_unique<VPNStats>();
        long rc = 0;
        CSessionInfoTlv info(rc);
        for (const FW_RULE& rule : rules) EXPECT_EQ(info.AddFwRule(rule), 0);
        ApplySessionInfo(*stats, info);
        return stats;
    };
    FW_RULE https3 = https;
    https3.interfaceType = 3;
    FW_RULE https4 = https;
    https4.interfaceType = 4;
    struct Case
    {
        const char* name;
        std::vector<FW_RULE> a, b;
        bool equal;
    } cases[] = {
        {"no rules", {}, {}, true},
        {"same rules", {https, dns}, {https, dns}, true},
        {"other order", {https, dns}, {dns, https}, false},
        {"other length", {https, dns}, {https}, false},
        {"values that print alike", {https3}, {https4}, true},
    };
    for (const Case& c : cases) {
        auto a = withRules(c.a);
        auto b = withRules(c.b);
        EXPECT_EQ(a->IsFirewallInfoEqual(*b), c.equal) << c.name;
        EXPECT_EQ(a->getFirewallInfo().size(), c.a.size()) << c.name;
    }
    auto two = withRules({https, dns});
    std::ostringstream line;
    line << *two->getFirewallInfo().back();
    // The printed rule ends with a trailing space after its last field.
    EXPECT_EQ(line.str(), "Public Deny UDP 53 0.0.0.0/0 1-65535 ");
}

// Copy construction and assignment duplicate maps, routes and rules, so changing one object leaves
// the other as it was.
TEST(VPNStatsBase, CopiesAreDeepAndIndependent)
{
    VPNStats live;
    ApplyState(live, *StateMessage(STATE_CONNECTED));
    long rc = 0;
    CSessionInfoTlv info(rc);
    ASSERT_EQ(info.setClientIPv4Addr("10.8.0.2"), 0);
    ASSERT_EQ(info.AddSecureRoute(ADDR_FAMILY_IPV4, RouteRecord("10.0.0.0", 8), true), 0);
    ASSERT_EQ(info.AddSecureRoute(ADDR_FAMILY_IPV4, RouteRecord("10.1.0.0", 16), true), 0);
    ASSERT_EQ(info.AddFwRule(RuleRecord(2, 1, 1, 0, 65535, 443, 443, "192.168.1.0", 24)), 0);
    ApplySessionInfo(live, info);
    auto message = vxtest::StatisticsMessage({{5, 42}});
    live.setConnectionStatistics(message.get());

    VPNStats copy(live);
    EXPECT_EQ(copy.getStatValue(VPNStats::BytesSent), "42");
    EXPECT_EQ(copy.getStatValue(VPNStats::ClientAddress), "10.8.0.2");
    EXPECT_TRUE(copy.hasSessionInfo());
    EXPECT_EQ(RouteTexts(copy.getSecureRoutes()), (std::vector<std::string>{"10.0.0.0/8", "10.1.0.0/16"}));
    // The route objects are different allocations, not shared pointers to the same route.
    EXPECT_NE(copy.getSecureRoutes().front().get(), live.getSecureRoutes().front().get());
    EXPECT_TRUE(copy.IsFirewallInfoEqual(live));

    // Clearing the original after the copy was taken leaves the copy's counters and routes
    // unchanged.
    live.ClearVPNSessionStats();
    EXPECT_EQ(copy.getStatValue(VPNStats::BytesSent), "42");
    EXPECT_EQ(copy.getSecureRoutes().size(), 2U);

    VPNStats& same = copy;
    // Self-assignment through a reference must keep the contents instead of clearing them first.
    copy = same;
    EXPECT_EQ(copy.getSecureRoutes().size(), 2U);
    EXPECT_EQ(copy.getStatValue(VPNStats::ClientAddress), "10.8.0.2");

    VPNStats assigned;
    assigned = copy;
    EXPECT_EQ(assigned.getStatsMap(), copy.getStatsMap());
    EXPECT_EQ(assigned.getSessionStatsMap(), copy.getSessionStatsMap());
}

// ClearVPNSessionStats keeps server name, DAP message, FIPS mode and state. It resets per-session
// values, counters, routes and rules.
TEST(VPNStatsBase, ClearingAfterADisconnectKeepsWhatTheSessionLeftToShow)
{
    VPNStats stats;
    ApplyState(stats, *StateMessage(STATE_CONNECTED));
    long rc = 0;
    CSessionInfoTlv info(rc);
    ASSERT_EQ(info.setSGHostName("gw.test"), 0);
    ASSERT_EQ(info.setClientIPv4Addr("10.8.0.2"), 0);
    ASSERT_EQ(info.SetDAPUserMessage("Welcome"), 0);
    ASSERT_EQ(info.SetProfileName("Office"), 0);
    ASSERT_EQ(info.AddSecureRoute(ADDR_FAMILY_IPV4, RouteRecord("10.0.0.0", 8), true), 0);
    ASSERT_EQ(info.AddNonsecureRoute(ADDR_FAMILY_IPV4, RouteRecord("192.0.2.0", 24), true), 0);
    ASSERT_EQ(info.AddFwRule(RuleRecord(2, 1, 1, 0, 65535, 443, 443, "192.168.1.0", 24)), 0);
    ApplySessionInfo(stats, info);
    // Mode 0x1 is set after the session information, and the FIPS check below shows it survives
    // the clear.
    stats.setClientOperatingMode(0x1);
    auto message = vxtest::StatisticsMessage({{5, 42}, {TIME_CONNECTED, 60}});
    stats.setConnectionStatistics(message.get());

    ASSERT_TRUE(stats.ClearVPNSessionStats());
    EXPECT_EQ(stats.getStatValue(VPNStats::ServerHostName), "gw.test");
    EXPECT_EQ(stats.getStatValue(VPNStats::DAPMessage), "Welcome");
    EXPECT_EQ(stats.getStatValue(VPNStats::FipsMode), "Enabled");
    EXPECT_EQ(stats.getStatValue(VPNStats::State), "Connected");
    EXPECT_EQ(stats.getStatValue(VPNStats::ClientAddress), "Not Available");
    EXPECT_EQ(stats.getStatValue(VPNStats::ProfileName), "Not Available");
    EXPECT_EQ(stats.getStatValue(VPNStats::MUSStatus), "Not Available");
    EXPECT_EQ(stats.getStatValue(VPNStats::BytesSent), "0");
    EXPECT_EQ(stats.getStatValue(VPNStats::TimeConnected), "00:00:00");
    // After clearing there is one active protocol record whose state reads "Disconnected". This
    // happens even though the state message that was applied carried no tunnel records.
    ASSERT_EQ(stats.getProtocolInfo().size(), 1U);
    EXPECT_TRUE(stats.getProtocolInfo().front()->isActive());
    EXPECT_EQ(stats.getProtocolInfo().front()->getProtocolValue(ProtocolInfo::State), "Disconnected");
    EXPECT_TRUE(stats.getSecureRoutes().empty());
    EXPECT_TRUE(stats.getNonsecureRoutes().empty());
    EXPECT_TRUE(stats.getFirewallInfo().empty());
}

// A translated hour text of "%s%n%s" yields only the count. A translation containing %u yields the
// count in place, cut to 19 characters.
TEST(VPNStatsBase, ACatalogsPluralTextIsNeverAPrintfFormat)
{
    // The catalog reader looks a count other than 1 up by the plural text as a key of its own.
    vxtest::ScopedPrimaryCatalog catalog({{"%u Hour", "%s%n%s", "", ""},
                                          {"%u Hours", "%s%n%s", "", ""},
                                          {"%u Minutes", "%u minutes et encore bien plus de texte", "", ""},
                                          {"%u Minute", "%u minute et encore bien plus de texte", "", ""}});
    ASSERT_TRUE(catalog.ok()) << catalog.error();
    // A count of 2 takes the plural key "%u Hours". A count of 1 takes "%u Hour". Both
    // translations are "%s%n%s", and each gives only the number.
    EXPECT_EQ(formatSessionDisconnectFragment(2, "%u Hour", "%u Hours"), "2");
    EXPECT_EQ(formatSessionDisconnectFragment(1, "%u Hour", "%u Hours"), "1");
    // 7200 seconds is 2 hours and 0 minutes. The zero minute part is dropped, leaving "2" plus "
    // Remaining".
    EXPECT_EQ(StatisticsValue(VPNStats::SessionDisconnect, {{SESSION_DISCONNECT, 7200}}), "2 Remaining");
    // 3660 is 1 hour and 1 minute. The hour gives "1", and the minute gives its 19-character cut
    // "1 minute et encore ".
    EXPECT_EQ(StatisticsValue(VPNStats::SessionDisconnect, {{SESSION_DISCONNECT, 3660}}),
              "1 1 minute et encore  Remaining");
    // At most 19 characters of a fragment.
    EXPECT_EQ(formatSessionDisconnectFragment(30, "%u Minute", "%u Minutes"), "30 minutes et encor");
    EXPECT_EQ(formatSessionDisconnectFragment(1, "%u Minute", "%u Minutes"), "1 minute et encore ");
}

// One thread refills the object while four others copy it. Each copy must match itself: whole
// route lists, and printed counters equal to getStatValue.
TEST(VPNStatsBase, FillsOnOneThreadWhileOthersCopy)
{
    VPNStats live;
    long rc = 0;
    CSessionInfoTlv built(rc);
    // 20 distinct secure routes, so a copy taken halfway through a rebuild would show a count
    // between 0 and 20.
    for (unsigned int i = 0; i < 20; ++i)
        ASSERT_EQ(built.AddSecureRoute(ADDR_FAMILY_IPV4, RouteRecord("10." + std::to_string(i) + ".0.0", 16), true),
                  0);
    ASSERT_EQ(built.AddFwRule(RuleRecord(2, 1, 1, 0, 65535, 443, 443, "192.168.1.0", 24)), 0);
    auto info = Received(built);
    auto stateBuilt = StateMessage(STATE_CONNECTED);
    // One tunnel record, so each state message also rebuilds the protocol list while readers copy.
    ASSERT_EQ(stateBuilt->setTunnelCount(1), 0);
    ASSERT_EQ(stateBuilt->addTunnelState(STATE_CONNECTED), 0);
    ASSERT_EQ(stateBuilt->addTunnelProtocolVersion(static_cast<ProtocolVersion>(9)), 0);
    ASSERT_EQ(stateBuilt->addTunnelProtocolCipher(static_cast<ProtocolCipher>(1)), 0);
    ASSERT_EQ(stateBuilt->addTunnelComprAlgorithm(static_cast<COMPR_ALGORITHM>(0)), 0);
    auto state = Received(*stateBuilt);
    std::atomic<bool> done{false};
    std::thread filler([&] {
        for (unsigned long long i = 0; i < 300; ++i) {
            StateOut out;
            live.setStateInfo(state.get(), out.state, out.subState, out.mgmtState, out.mgmtSubState, out.netEnv,
                              out.netCtrl, out.netType);
            live.setSessionInfo(info.get());
            auto statistics = vxtest::StatisticsMessage({{5, i}, {TIME_CONNECTED, i}});
            live.setConnectionStatistics(statistics.get());
            // Clears on i = 0, 50, …, 250, which empties routes between refills. That is why a
            // copy may see 0 routes.
            if (i % 50 == 0) live.ClearVPNSessionStats();
        }
        // The atomic flag lets the readers see the end of filling without a data race on the loop
        // condition.
        done = true;
    });
    std::vector<std::thread> readers;
    std::atomic<unsigned int> inconsistent{0};
    for (int r = 0; r < 4; ++r)
        readers.emplace_back([&] {
            while (!done) {
                VPNStats copy(live);
                const std::string bytes = copy.getStatValue(VPNStats::BytesSent);
                std::ostringstream text;
                // The copy is printed as a whole. Its text must carry the same "Bytes Sent" value
                // that getStatValue returned for that copy.
                text << copy;
                // A copy is taken whole: its route list is either empty or the message's 20.
                const std::size_t routes = copy.getSecureRoutes().size();
                if (routes != 0 && routes != 20) ++inconsistent;
                // "Not Available" is excluded because a copy taken while the statistics map is
                // being refilled may lack the value.
                if (text.str().find("Bytes Sent:  " + bytes) == std::string::npos && bytes != "Not Available")
                    ++inconsistent;
                (void)live.getStatValue(VPNStats::TimeConnected);
            }
        });
    filler.join();
    for (std::thread& reader : readers) reader.join();
    // Any count above 0 means a reader saw a copy whose parts came from different updates.
    EXPECT_EQ(inconsistent.load(), 0U);
}
