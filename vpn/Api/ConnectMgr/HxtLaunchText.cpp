// HxtLaunchText: paths file, version texts and the posture stub's command line.
// Part of vpn/Api/ConnectMgr.
#include "ConnectMgr/HxtLaunchText.h"

#include "Utility/Version.h"

namespace {

// The program the posture component runs to reconnect; VpnClientCommand places it at the front of
// that command.
constexpr const char* VPN_CLIENT_PROGRAM = "/Applications/Tovik/Tovik Solvane.app/Contents/MacOS/Tovik Solvane";
// The form vocabulary's HxtTokenTag: what separates the address from the posture token.
constexpr const char* HXT_TOKEN_TAG = "#hxttoken=";
// Begins with a blank so it can be appended straight onto a command.
constexpr const char* SBL_PROTECTION = " -protection scoutra";

void replaceAll(std::string& text, const std::string& what, const std::string& with)
{
    if (what.empty()) return;
    // The search resumes after the inserted text, so a replacement containing what does not loop.
    // Replacing "a" with "aa" in "aa" gives "aaaa". An empty what is refused because it would
    // match forever at the same place.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

}  // namespace

HxtLaunchText::PathsResult HxtLaunchText::ParsePathsFile(const std::string& text, const std::string& key,
                                                         std::string& path)
{
    path.clear();
    // Worked example: "darwin_x64_appid:/opt/x\n" gives "/opt/x". Without the final line feed the
    // same text is PATHS_BAD_FORMAT.
    if (text.empty()) return PATHS_EMPTY;
    const std::size_t platform = text.find(key);
    // key.empty() is tested because find("") returns 0, not npos; the first occurrence is taken
    // even when it lies inside a longer key.
    if (key.empty() || platform == std::string::npos) return PATHS_NO_PLATFORM;
    const std::size_t colon = text.find(':', platform);
    if (colon == std::string::npos) return PATHS_BAD_FORMAT;
    const std::size_t end = text.find('\n', colon + 1);
    if (end == std::string::npos) return PATHS_BAD_FORMAT;
    path = text.substr(colon + 1, end - colon - 1);
    return PATHS_OK;
}

bool HxtLaunchText::TrimLineEnds(std::string& text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return !text.empty();
}

// Both arguments arrive by value, so trimming leaves the caller's texts alone. The result is
// compare <= 0: "4.9" available and "4.10" installed gives true; the reverse gives false.
bool HxtLaunchText::InstalledIsCurrent(std::string available, std::string installed)
{
    if (!TrimLineEnds(available) || !TrimLineEnds(installed)) return false;
    return Version(available, ".,").compare(Version(installed, ".,")) <= 0;
}

bool HxtLaunchText::IsPlainValue(const std::string& value)
{
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        // "<= 0x20" refuses the blank as well as control characters; bytes at or above 0x80 are
        // accepted.
        if (byte <= 0x20 || byte == 0x7F || c == '"') return false;
    }
    return true;
}

std::string HxtLaunchText::VpnClientCommand(const std::string& gatewayUrl, const std::string& token,
                                            bool startBeforeLogon)
{
    std::string command = std::string(VPN_CLIENT_PROGRAM) + " -connect " + gatewayUrl + " -connectparam " +
                          HXT_TOKEN_TAG + token;
    if (startBeforeLogon) command += SBL_PROTECTION;
    return command;
}

bool HxtLaunchText::BuildStubCommandLine(const StubValues& values, std::string& line)
{
    line.clear();
    for (const std::string* value : {&values.ticket, &values.group, &values.serverThumbprint,
                                     &values.clientThumbprint, &values.startUrl, &values.gatewayUrl,
                                     &values.token, &values.proxy})
        if (!IsPlainValue(*value)) return false;
    // The gateway URL stands unquoted inside the client command: a value that is not an HTTPS
    // URL could pass for an option of the stub.
    if (values.gatewayUrl.rfind("https://", 0) != 0 || values.startUrl.rfind("https://", 0) != 0) return false;
    line = "-ticket \"" + values.ticket + "\" -stub \"0\" -group \"" + values.group + "\" ";
    if (!values.serverThumbprint.empty()) line += "-server-certhash \"sha1:" + values.serverThumbprint + "\"";
    // The blank is added even without a server thumbprint, so absent options leave runs of blanks;
    // Split drops the empty pieces between them.
    line += ' ';
    if (!values.clientThumbprint.empty()) line += "-client-certhash \"sha1:" + values.clientThumbprint + "\"";
    line += " -url \"" + values.startUrl + "\" -vpnclient \"" +
            VpnClientCommand(values.gatewayUrl, values.token, values.startBeforeLogon) + "\"";
    // The protection flag appears twice when set: once inside the quoted client command and once
    // as an argument of the stub itself.
    if (values.startBeforeLogon) line += SBL_PROTECTION;
    if (!values.proxy.empty()) line += " -proxy \"" + values.proxy + "\"";
    line += " -langselen";
    return true;
}

std::string HxtLaunchText::MaskedStubCommandLine(const std::string& line, const StubValues& values)
{
    std::string masked = line;
    // The ticket is masked only where it stands between quotes, and the token only where it
    // follows the token tag, so equal text elsewhere in the line is left as it is.
    replaceAll(masked, "\"" + values.ticket + "\"", "\"***\"");
    if (!values.token.empty()) replaceAll(masked, HXT_TOKEN_TAG + values.token, std::string(HXT_TOKEN_TAG) + "***");
    return masked;
}

// Appends to tokens without clearing it. Runs of delimiters give no empty pieces: "a  b" split at
// " " adds "a" and "b".
void HxtLaunchText::Split(const std::string& text, const std::string& delimiters, std::vector<std::string>& tokens)
{
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find_first_of(delimiters, start);
        if (at == std::string::npos) break;
        if (at > start) tokens.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    if (start < text.size()) tokens.push_back(text.substr(start));
}
