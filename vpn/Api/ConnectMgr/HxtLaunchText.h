// HxtLaunchText: the texts of launching posture components and the downloader: the gateway's
// paths file and version texts, the version rule, and the posture stub's command line.
// Part of vpn/Api/ConnectMgr; used by the connection manager's posture and downloader launches.
#pragma once

#include <string>
#include <vector>

// Pure functions over texts; any thread. Everything here reads text from the gateway or the
// installation and must accept any bytes.
class HxtLaunchText
{
public:
    // This platform's key in the gateway's paths file.
    static constexpr const char* PLATFORM_KEY = "darwin_x64_appid";

    enum PathsResult : int
    {
        PATHS_OK = 0,
        PATHS_EMPTY = 1,        // "Empty paths file"
        PATHS_NO_PLATFORM = 2,  // "Unable to find platform in paths file"
        PATHS_BAD_FORMAT = 3,   // "Invalid format in paths file"
    };

    // The path after the first ':' that follows the first occurrence of key, up to the next line
    // feed, untrimmed. path is emptied unless the result is PATHS_OK.
    static PathsResult ParsePathsFile(const std::string& text, const std::string& key, std::string& path);

    // Removes line feeds and carriage returns from the end; true when something is left.
    static bool TrimLineEnds(std::string& text);

    // Whether the installed package is as new as the gateway's: both texts lose their line ends
    // and compare as versions (separators "." and ","), component by component, a missing one 0.
    // False when either text is empty after trimming.
    static bool InstalledIsCurrent(std::string available, std::string installed);

    // What the posture stub's command line is made of.
    struct StubValues
    {
        std::string ticket;
        std::string group;              // the location before redirects without its first character
        std::string serverThumbprint;   // empty: no "-server-certhash"
        std::string clientThumbprint;   // empty: no "-client-certhash"
        std::string startUrl;
        std::string gatewayUrl;
        std::string token;
        std::string proxy;              // host:port; empty: no " -proxy "
        bool startBeforeLogon = false;
    };

    // A value goes into the line as it stands, between double quotes, and the line is cut at
    // blanks: a value with a blank, a double quote or a control character would change the
    // stub's arguments, so it is refused.
    static bool IsPlainValue(const std::string& value);
    // The VPN client command the posture component runs to reconnect.
    static std::string VpnClientCommand(const std::string& gatewayUrl, const std::string& token, bool startBeforeLogon);
    // The stub's command line; false (line empty) when a value is not plain or either URL is not
    // an HTTPS URL.
    static bool BuildStubCommandLine(const StubValues& values, std::string& line);
    // The line as it may be logged: ticket and token replaced by "***".
    static std::string MaskedStubCommandLine(const std::string& line, const StubValues& values);

    // Appends the non-empty pieces of text between any of the delimiter characters, in order.
    static void Split(const std::string& text, const std::string& delimiters, std::vector<std::string>& tokens);

    // The stub receives at most this many tokens of its command line.
    static constexpr std::size_t MAX_STUB_TOKENS = 17;
};
