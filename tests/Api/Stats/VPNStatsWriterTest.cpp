// Tests of VPNStatsWriter: the export file against its golden text, the log export at
// disconnect, failures, the commands' time limit and the line-end conversion.
// ctest label: agent
// ctest needs: seams
#include "Stats/VPNStatsWriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "Logging/CLoggingMessages.h"
#include "PlatformOsVersion.h"
#include "ResultCodes.h"
#include "StatsMessages.h"
#include "TLV/CStateTlv.h"
#include "TestSupport.h"

namespace {

using vxtest::DynRouteRecord;
using vxtest::Received;
using vxtest::RouteRecord;
using vxtest::RuleRecord;

// Golden text that the first test compares byte for byte with the exported file, so any change to
// the writer's layout or wording needs this file updated too.
const std::string GOLDEN = std::string(VX_SOURCE_DIR) + "/tests/Api/data/stats_export.txt";

// Fixed commands and OS version, so that the file's every byte is known.
class VPNStatsWriterTest : public ::testing::Test
{
protected:
    // The doubled backslashes reach the shell as \n and \t, which printf expands, so the
    // interfaces section gets exactly two fixed lines.
    vxtest::ScopedSetting m_interfaces{VPNStatsWriter::SETTING_INTERFACES_COMMAND,
                                       "printf 'lo0: flags=8049<UP,LOOPBACK>\\n\\tinet 127.0.0.1\\n'"};
    // Routes come from printf too, so the golden file can hold them verbatim.
    vxtest::ScopedSetting m_routes{VPNStatsWriter::SETTING_ROUTES_COMMAND,
                                   "printf 'Routing tables\\ndefault 192.0.2.1 UGScg en0\\n'"};
    // Pinned version, which the writer shows as "Mac OS X 14.2.1" in both the file and
    // getUserFriendlyOSVersion.
    vxtest::ScopedSetting m_os{vxplatform::SETTING_OS_VERSION, "14.2.1"};
    // Each test writes its files here, so paths never collide between tests.
    vxtest::TempDir m_dir;
    // Collects log output so the failure tests can check which functions and error texts were
    // reported.
    vxtest::ScopedLogCapture m_capture;
};

// A session as the agent reports it: two tunnels, both address families, static and dynamic
// routes, applied counts above what is listed, two rules and a full set of statistics.
void FillSession(VPNStats& stats)
{
    // Filled in by the TLV constructors; the tests rely on the setters' return values instead.
    long rc = 0;
    CStateTlv state(rc);
    // ASSERT in this void helper only returns from FillSession; the calling test keeps running but
    // is already marked failed.
    ASSERT_EQ(state.setSessionState(STATE_CONNECTED), 0);
    // Two tunnels are declared, and each of the two groups of add calls below supplies one
    // tunnel's state, protocol version, cipher and compression, in that order.
    ASSERT_EQ(state.setTunnelCount(2), 0);
    ASSERT_EQ(state.setActiveTunnelIndex(1), 0);
    ASSERT_EQ(state.addTunnelState(STATE_CONNECTED), 0);
    // Raw enum values; their printed names are fixed in the golden file.
    ASSERT_EQ(state.addTunnelProtocolVersion(static_cast<ProtocolVersion>(9)), 0);
    ASSERT_EQ(state.addTunnelProtocolCipher(static_cast<ProtocolCipher>(1)), 0);
    ASSERT_EQ(state.addTunnelComprAlgorithm(static_cast<COMPR_ALGORITHM>(0)), 0);
    ASSERT_EQ(state.addTunnelState(STATE_CONNECTED), 0);
    ASSERT_EQ(state.addTunnelProtocolVersion(static_cast<ProtocolVersion>(8)), 0);
    ASSERT_EQ(state.addTunnelProtocolCipher(static_cast<ProtocolCipher>(0)), 0);
    ASSERT_EQ(state.addTunnelComprAlgorithm(static_cast<COMPR_ALGORITHM>(1)), 0);
    ASSERT_EQ(state.setNetEnvState(32), 0);
    ASSERT_EQ(state.setNetCtrlState(2), 0);
    ASSERT_EQ(state.SetMUSStatus(2), 0);
    // Stats are fed from what Received returns, not from the TLV as built, and a null result stops
    // the helper.
    auto receivedState = Received(state);
    ASSERT_NE(receivedState, nullptr);
    // Out-parameters that setStateInfo fills; only its boolean result is checked here.
    STATE s{};
    VPNCON_SUBSTATE sub{};
    STATE ms{};
    VPNCON_SUBSTATE msub{};
    NETENV_STATE env{};
    NETCTRL_STATE ctrl{};
    NETWORK_TYPE type{};
    ASSERT_TRUE(stats.setStateInfo(receivedState.get(), s, sub, ms, msub, env, ctrl, type));

    CSessionInfoTlv info(rc);
    ASSERT_EQ(info.setClientIPv4Addr("10.8.0.2"), 0);
    ASSERT_EQ(info.setClientIPv6Addr("fd00::2"), 0);
    ASSERT_EQ(info.setSGAddr("192.0.2.10"), 0);
    ASSERT_EQ(info.setSGHostName("gw.test"), 0);
    ASSERT_EQ(info.SetTunnelingMode(ADDR_FAMILY_IPV4, static_cast<TUNNELING_MODE>(1)), 0);
    ASSERT_EQ(info.SetTunnelingMode(ADDR_FAMILY_IPV6, static_cast<TUNNELING_MODE>(0)), 0);
    ASSERT_EQ(info.SetDynamicSplitTunDomains(DYN_SPLIT_TUN_INCLUDE, "intra.gw.test"), 0);
    ASSERT_EQ(info.AddSecureRoute(ADDR_FAMILY_IPV4, RouteRecord("10.0.0.0", 8), true), 0);
    ASSERT_EQ(info.AddSecureRoute(ADDR_FAMILY_IPV4, RouteRecord("172.16.0.0", 12), true), 0);
    ASSERT_EQ(info.AddDynamicSecureRoute(ADDR_FAMILY_IPV4, DynRouteRecord("198.51.100.0", 24, "files.gw.test"), true),
              0);
    // The applied counts are set apart from the routes listed: 5 for IPv4 against three listed, 2
    // for IPv6 against none, so the export shows counts that differ from the lists.
    ASSERT_EQ(info.SetAppliedSecureRouteCount(ADDR_FAMILY_IPV4, 5), 0);
    ASSERT_EQ(info.SetAppliedSecureRouteCount(ADDR_FAMILY_IPV6, 2), 0);
    ASSERT_EQ(info.AddNonsecureRoute(ADDR_FAMILY_IPV6, RouteRecord("2001:db8::", 32), true), 0);
    ASSERT_EQ(info.SetAppliedNonsecureRouteCount(ADDR_FAMILY_IPV6, 1), 0);
    ASSERT_EQ(info.AddFwRule(RuleRecord(2, 1, 1, 0, 65535, 443, 443, "192.168.1.0", 24)), 0);
    ASSERT_EQ(info.AddFwRule(RuleRecord(1, 2, 2, 53, 53, 1, 65535, "0.0.0.0", 0)), 0);
    auto receivedInfo = Received(info);
    ASSERT_NE(receivedInfo, nullptr);
    stats.setSessionInfo(receivedInfo.get());

    std::map<StatType, unsigned long long> values;
    // Counter n gets 100n+7, so each counter is recognisable in the text: counter 5 gives 507
    // (shown as Bytes Sent) and counter 6 gives 607 (Bytes Received).
    for (StatType counter = 1; counter <= 20; ++counter) values[counter] = 100ULL * counter + 7;
    // 90061 seconds is 86400+3600+60+1, printed as "01:01:01:01".
    values[21] = 90061;
    // 5400 seconds is 90 minutes, printed as "1 Hour 30 Minutes Remaining".
    values[22] = 5400;
    auto statistics = vxtest::StatisticsMessage(values);
    stats.setConnectionStatistics(statistics.get());
}

}  // namespace

TEST_F(VPNStatsWriterTest, FileHoldsTheFullTextTheSystemVersionAndBothCommands)
{
    VPNStats stats;
    FillSession(stats);
    VPNStatsWriter writer(stats);
    // The writer works on its copy: later changes of the source do not reach the file.
    stats.ClearVPNSessionStats();
    const std::string path = m_dir.file("stats.txt");
    ASSERT_EQ(writer.ExportStats(path), 0);
    const std::string golden = vxtest::ReadFile(GOLDEN);
    // A non-empty golden text keeps the comparison below from passing when both sides are empty.
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(vxtest::ReadFile(path), golden);
    // The file keeps plain LF line ends; the CRLF conversion tested at the end is not applied to
    // it.
    EXPECT_EQ(golden.find('\r'), std::string::npos);
    EXPECT_EQ(writer.getUserFriendlyOSVersion(), "Mac OS X 14.2.1");

    // Replaced, never appended to.
    ASSERT_EQ(writer.ExportStats(path), 0);
    EXPECT_EQ(vxtest::ReadFile(path), golden);
}

TEST_F(VPNStatsWriterTest, EmptyStatisticsGiveTheBareSections)
{
    // "true" prints nothing and succeeds, so both command sections come out empty while the rest
    // of the layout stays.
    vxtest::ScopedSetting quiet{VPNStatsWriter::SETTING_INTERFACES_COMMAND, "true"};
    vxtest::ScopedSetting quieter{VPNStatsWriter::SETTING_ROUTES_COMMAND, "true"};
    VPNStats stats;
    VPNStatsWriter writer(stats);
    const std::string path = m_dir.file("empty.txt");
    ASSERT_EQ(writer.ExportStatisticsToFile(path), 0);
    const std::string text = vxtest::ReadFile(path);
    // With no session data the tunnel mode falls back to "Not Available".
    EXPECT_NE(text.find("\nProtocol Info\n\nTunnel Mode (IPv4): Not Available\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nRoutes\nFirewall Rules\n\nOS Version\n    Mac OS X 14.2.1\nInterfaces\n"),
              std::string::npos)
        << text;
    // 11 is the length of "Interfaces\n": nothing follows the last heading.
    EXPECT_EQ(text.substr(text.size() - 11), "Interfaces\n");
}

TEST_F(VPNStatsWriterTest, WithoutTheCommandsTheirSectionsAreEmpty)
{
    // Paths inside the fresh temporary directory cannot exist, so the commands fail to start, yet
    // the export still returns 0.
    vxtest::ScopedSetting missing{VPNStatsWriter::SETTING_INTERFACES_COMMAND, m_dir.file("no-such-ifconfig") + " -a"};
    vxtest::ScopedSetting missingToo{VPNStatsWriter::SETTING_ROUTES_COMMAND, m_dir.file("no-such-netstat") + " -nr"};
    VPNStats stats;
    VPNStatsWriter writer(stats);
    const std::string path = m_dir.file("stats.txt");
    ASSERT_EQ(writer.ExportStats(path), 0);
    const std::string text = vxtest::ReadFile(path);
    EXPECT_EQ(text.substr(text.size() - 11), "Interfaces\n");
}

TEST_F(VPNStatsWriterTest, ACommandPastItsTimeLimitEndsTheExportWithoutAFile)
{
    // exec makes sleep replace the shell, so the process the writer waits on is the sleeping one;
    // stderr is silenced.
    vxtest::ScopedSetting slow{VPNStatsWriter::SETTING_ROUTES_COMMAND, "exec sleep 30 2>/dev/null"};
    vxtest::ScopedSetting limit{VPNStatsWriter::SETTING_COMMAND_TIME_LIMIT, "1"};
    VPNStats stats;
    VPNStatsWriter writer(stats);
    const std::string path = m_dir.file("stats.txt");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(writer.ExportStats(path), GLOBAL_ERROR_UNEXPECTED);
    // A 30-second command finishing in under 10 seconds shows it was cut off at the limit rather
    // than awaited.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    struct stat info{};
    // stat failing means no file was created, so the text is fully gathered before anything is
    // written.
    EXPECT_NE(::stat(path.c_str(), &info), 0);
    // Both the shell runner and the section writer report the failure along the way.
    EXPECT_TRUE(m_capture.Contains("CCommandShell::Execute"));
    EXPECT_TRUE(m_capture.Contains("CStatDetailDlg::outputCommandToStream"));
}

TEST_F(VPNStatsWriterTest, APathThatCannotBeWrittenFailsAfterTheTextWasBuilt)
{
    VPNStats stats;
    VPNStatsWriter writer(stats);
    // The parent directory does not exist, so opening fails only after the text was built.
    const std::string path = m_dir.file("missing/stats.txt");
    EXPECT_EQ(writer.ExportStats(path), VPNSTATSWRITER_ERROR_FILE_OPEN_FAILURE);
    // The numeric values of both error codes are pinned; renumbering them fails this test.
    EXPECT_EQ(static_cast<unsigned long>(VPNSTATSWRITER_ERROR_FILE_OPEN_FAILURE), 0xFEA7000BUL);
    EXPECT_EQ(static_cast<unsigned long>(VPNSTATSWRITER_ERROR_STRINGSTEAM_FAILURE), 0xFEA7000AUL);
    // The system's errno text for the failed open reaches the log.
    EXPECT_TRUE(m_capture.Contains("No such file or directory"));
}

TEST_F(VPNStatsWriterTest, LogExportAtDisconnectOnlyOnceStatisticsCame)
{
    // Returns the first cached-statistics message's text, or an empty string when none was logged.
    const auto logged = [this] {
        for (const vxtest::LoggedText& text : m_capture.logger().Texts())
            if (text.id == MID_MXRAPI_I_GUI_STATS_CACHED) return text.text;
        return std::string();
    };
    VPNStats fresh;
    // An empty path sends the short form to the log instead of a file and still returns 0.
    EXPECT_EQ(VPNStatsWriter(fresh).ExportStats(""), 0);
    // Fresh stats have no statistics yet, so nothing is logged.
    EXPECT_EQ(logged(), "");

    VPNStats stats;
    FillSession(stats);
    EXPECT_EQ(VPNStatsWriter(stats).ExportStats(""), 0);
    const std::string text = logged();
    // The short form opens with a title and version line, then the VPN Stats block using counters
    // 6 and 5 from FillSession.
    EXPECT_NE(text.find("Tovik Solvane statistics at Disconnect:\n\n Tovik Solvane Version 1.0.0release\n\nVPN Stats\n"
                        "    Bytes Received:  607\n    Bytes Sent:  507\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("    Session Disconnect:  1 Hour 30 Minutes Remaining\n    Time Connected:  01:01:01:01\n\n"),
              std::string::npos)
        << text;
    // The short form holds the statistics map only.
    EXPECT_EQ(text.find("10.8.0.2"), std::string::npos);
    // Neither session addresses nor state appear in the short form.
    EXPECT_EQ(text.find("Connection State"), std::string::npos);
}

TEST(VPNStatsWriter, LineEndsBecomeCarriageReturnAndLineFeed)
{
    const std::pair<const char*, const char*> cases[] = {
        {"a\nb\n", "a\r\nb\r\n"}, {"a\nrest", "a\r\n"}, {"no line end", ""}, {"", ""}, {"\n\n", "\r\n\r\n"}};
    for (const auto& [in, expected] : cases) {
        // The stale start shows that the output is replaced, never appended to.
        std::string out = "stale";
        VPNStatsWriter::replaceLFWithCRLF(in, out);
        EXPECT_EQ(out, expected) << in;
    }
}
