// VPNStatsWriter: writes a copy of the session statistics out as text, to a file the
// application names (with the system's version, interfaces and routing table) or to the log.
// Part of the client API's statistics in vpn/Api/Stats.
#pragma once

#include <sstream>
#include <string>

#include "Public/VPNStats.h"

// Works on its own copy, taken at construction under the statistics lock; runs on its caller's
// thread (the agent link's thread for the log export at disconnect, the application's for a
// file). Not shared.
class VPNStatsWriter
{
public:
    // The setting naming the shell command whose output is the file's interface section.
    static constexpr const char* SETTING_INTERFACES_COMMAND = "stats_interfaces_command";
    static constexpr const char* DEFAULT_INTERFACES_COMMAND = "/sbin/ifconfig -a";
    // The setting naming the shell command whose output is the file's routing table.
    static constexpr const char* SETTING_ROUTES_COMMAND = "stats_routes_command";
    static constexpr const char* DEFAULT_ROUTES_COMMAND = "netstat -nr";
    // The setting giving each command's time limit in seconds.
    static constexpr const char* SETTING_COMMAND_TIME_LIMIT = "stats_command_time_limit";
    static constexpr unsigned int DEFAULT_COMMAND_TIME_LIMIT_SECONDS = 10;

    explicit VPNStatsWriter(VPNStats& stats);
    ~VPNStatsWriter() = default;
    VPNStatsWriter(const VPNStatsWriter&) = delete;
    VPNStatsWriter& operator=(const VPNStatsWriter&) = delete;

    // An empty path logs the short form; any other writes the file there.
    [[nodiscard]] long ExportStats(const std::string& path);
    // Logs the short form as message 3027; 0 without logging when no statistics were received.
    // VPNSTATSWRITER_ERROR_STRINGSTEAM_FAILURE when the text cannot be built.
    [[nodiscard]] long ExportStatisticsToEventViewer();
    // Writes the full form, the system's version and both commands' output to path, replacing
    // what was there. VPNSTATSWRITER_ERROR_STRINGSTEAM_FAILURE, a command's own code (nothing is
    // written then) or VPNSTATSWRITER_ERROR_FILE_OPEN_FAILURE.
    [[nodiscard]] long ExportStatisticsToFile(const std::string& path);
    std::string getUserFriendlyOSVersion() const;
    // Runs a constant command line with the time limit of the setting and appends its output
    // lines; the command's code, logged, when it cannot be run or overruns its limit.
    [[nodiscard]] long outputCommandToStream(const std::string& command, std::stringstream& text);
    // Every complete line of in, ended with a carriage return and a line feed; text after the
    // last line feed is dropped.
    static void replaceLFWithCRLF(const std::string& in, std::string& out);

private:
    VPNStats m_stats;
};
