// VPNStatsWriter: writes a copy of the session statistics out as text.
// Part of the client API's statistics in vpn/Api/Stats.
#include "Stats/VPNStatsWriter.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>

#include "Logging/CAppLog.h"
#include "Logging/CLoggingMessages.h"
#include "PlatformSettings.h"
#include "ReplacementFile.h"
#include "ResultCodes.h"
#include "Utility/CCommandShell.h"
#include "Utility/OsVersion.h"
#include "i18n/UITranslator.h"

namespace {

constexpr const char* WRITER_INDENT = "    ";

// Reads errno once, before anything is logged, so the code and its text describe the same failure;
// each stream check below returns this value to its caller.
long streamFailure()
{
    const int error = errno;
    VX_LOG_RC_MSG('E', "tstringstream::operator<<", error, "%s", std::strerror(error));
    return VPNSTATSWRITER_ERROR_STRINGSTEAM_FAILURE;
}

// Reads the setting as a base-10 count of seconds: "30" gives 30, while "30s", "0", "7200" (above
// the 3600 ceiling) or an absent setting each give DEFAULT_COMMAND_TIME_LIMIT_SECONDS, 10.
unsigned int commandTimeLimitSeconds()
{
    const std::string text = vxplatform::GetSetting(VPNStatsWriter::SETTING_COMMAND_TIME_LIMIT, std::string());
    char* end = nullptr;
    const unsigned long value = text.empty() ? 0 : std::strtoul(text.c_str(), &end, 10);
    // 0 would mean no limit at all: a malformed or zero setting keeps the default.
    if (text.empty() || end == nullptr || *end != '\0' || value == 0 || value > 3600)
        return VPNStatsWriter::DEFAULT_COMMAND_TIME_LIMIT_SECONDS;
    return static_cast<unsigned int>(value);
}

}  // namespace

// m_stats is default-built and then assigned from stats, and every export reads only this private
// copy.
VPNStatsWriter::VPNStatsWriter(VPNStats& stats) { m_stats = stats; }

long VPNStatsWriter::ExportStats(const std::string& path)
{
    return path.empty() ? ExportStatisticsToEventViewer() : ExportStatisticsToFile(path);
}

long VPNStatsWriter::ExportStatisticsToEventViewer()
{
    // The counters are compared with the translated text that getStatValue falls back to. If
    // either matches, no statistics arrived, so nothing is logged and 0 is returned.
    const std::string notAvailable = UITranslator::Translate(UITranslator::NotAvailable);
    if (m_stats.getStatValue(VPNStats::BytesSent) == notAvailable ||
        m_stats.getStatValue(VPNStats::BytesReceived) == notAvailable)
        return 0;
    std::stringstream text;
    m_stats.StreamStats(text);
    // A failed stream may hold an incomplete text, so nothing is logged.
    if (!text) return streamFailure();
    CAppLog::LogMessage(MID_MXRAPI_I_GUI_STATS_CACHED, text.str().c_str());
    return 0;
}

long VPNStatsWriter::ExportStatisticsToFile(const std::string& path)
{
    std::stringstream text;
    text << m_stats;
    if (!text) return streamFailure();
    text << std::endl << "OS Version" << std::endl << WRITER_INDENT << getUserFriendlyOSVersion() << std::endl;
    if (!text) return streamFailure();
    text << "Interfaces" << std::endl;
    // Loops over the addresses of the two default constants so each can be paired with its setting
    // by identity: the interfaces command with SETTING_INTERFACES_COMMAND, the routes command with
    // SETTING_ROUTES_COMMAND.
    for (const char* const* command : {&DEFAULT_INTERFACES_COMMAND, &DEFAULT_ROUTES_COMMAND}) {
        const char* setting =
            command == &DEFAULT_INTERFACES_COMMAND ? SETTING_INTERFACES_COMMAND : SETTING_ROUTES_COMMAND;
        // A configured setting replaces the default command line. If the first command fails, the
        // second never runs and the file is not touched.
        const long rc = outputCommandToStream(vxplatform::GetSetting(setting, *command), text);
        if (rc != 0) {
            VX_LOG_RC('E', "CStatDetailDlg::outputCommandToStream", rc);
            return rc;
        }
    }
    // The file takes its new contents in one step: a reader never sees half a text, and a
    // link planted at the path is replaced rather than written through.
    const std::string contents = text.str();
    const int error = vxplatform::ReplaceFile(path, contents.data(), contents.size(), 0644, true);
    // Any errno-style code is logged with its text, but the caller sees only
    // VPNSTATSWRITER_ERROR_FILE_OPEN_FAILURE.
    if (error != 0) {
        VX_LOG_RC_MSG('E', "vxplatform::ReplaceFile", error, "%s", std::strerror(error));
        return VPNSTATSWRITER_ERROR_FILE_OPEN_FAILURE;
    }
    return 0;
}

std::string VPNStatsWriter::getUserFriendlyOSVersion() const
{
    const OsVersionInfo info = GetOsVersion();
    // The "Unknown : " prefix is added when the OS check cannot classify the system. The platform
    // name, a space and the version text follow either way.
    std::string text = IsOs_UNKNOWN() ? "Unknown : " : "";
    text += info.platformName;
    text += ' ';
    text += info.versionText;
    return text;
}

long VPNStatsWriter::outputCommandToStream(const std::string& command, std::stringstream& text)
{
    CCommandShell shell(command.c_str());
    std::string output;
    // The time limit is read from the settings on every run, so each of the two commands gets its
    // own full limit.
    const long rc = shell.Execute(output, commandTimeLimitSeconds());
    if (rc != 0) {
        VX_LOG_RC('E', "CCommandShell::Execute", rc);
        return rc;
    }
    std::list<std::string> lines;
    CCommandShell::ExtractLines(output, lines);
    // Each line is cut at its first NUL, so zero bytes in command output do not reach the text; a
    // line without one is kept whole.
    for (const std::string& line : lines) text << line.substr(0, line.find('\0')) << std::endl;
    return 0;
}

void VPNStatsWriter::replaceLFWithCRLF(const std::string& in, std::string& out)
{
    out.clear();
    std::size_t start = 0;
    // start marks the first unconsumed character: for "a\nbc\n" the loop appends "a\r\n", then
    // "bc\r\n", resuming the search just past each line feed.
    for (std::size_t end = in.find('\n'); end != std::string::npos; end = in.find('\n', start)) {
        out.append(in, start, end - start).append("\r\n");
        start = end + 1;
    }
}
