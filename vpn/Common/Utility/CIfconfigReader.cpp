// CIfconfigReader: the "ifconfig -vv" text reader of the interface enumeration.
// Part of vpn/Common/Utility.
#include "CIfconfigReader.h"

#include <cstdlib>
#include <regex>

#include "Logging/CAppLog.h"
#include "ResultCodes.h"

namespace {

// ifconfig lines are short. The expression engine recurses per character, so a line far longer
// than any real one could exhaust the stack; such a line is passed over.
constexpr std::size_t MAX_LINE_BYTES = 1024;

// The same codes as the extended-query path in CNetInterface, so both sources classify an
// interface alike.
constexpr unsigned FAMILY_ETHERNET = 2;
constexpr unsigned SUBFAMILY_USB = 1;
constexpr unsigned SUBFAMILY_INTCOPROC = 6;
constexpr unsigned long TYPE_BRIDGE = 0xD1;

}  // namespace

// Reads the lines as a small state machine: a header line names the current interface, an eflags
// line sets its AWDL or DIRECTLINK flag, the type line writes the whole record, and the
// effective-interface line adds the delegate and ends that interface.
long CIfconfigReader::ParseLines(const std::list<std::string>& lines, std::map<std::string, IFCONFIG_INFO>& map)
{
    map.clear();
    try {
        static const std::regex header("^([a-zA-Z0-9-]+):[[:space:]]+", std::regex::ECMAScript);
        static const std::regex eflags("^[[:space:]]+eflags=[[:digit:]]+<(.*?)>", std::regex::ECMAScript);
        static const std::regex type(
            "^[[:space:]]+type:[^\\(]+\\(?(0x[a-fA-F0-9]+)\\)?[[:space:]]+family:[[:space:]]+([[:digit:]]+)"
            "[[:space:]]+subfamily:[[:space:]]+([[:digit:]]+)",
            std::regex::ECMAScript);
        static const std::regex effective("^[[:space:]]+effective[[:space:]]+interface:[[:space:]]+([a-zA-Z0-9-]+)",
                                          std::regex::ECMAScript);
        std::string current;
        // The eflags results are held until the type line, so they count only when the eflags line
        // comes first; each new header resets them.
        bool awdl = false;
        bool directLink = false;
        for (const std::string& line : lines) {
            if (line.size() > MAX_LINE_BYTES) continue;
            std::smatch match;
            if (std::regex_search(line, match, header)) {
                current = match[1].str();
                awdl = false;
                directLink = false;
                continue;
            }
            // Lines before the first header, or after an effective-interface line has cleared
            // current, are ignored until the next header.
            if (current.empty()) continue;
            if (std::regex_search(line, match, eflags)) {
                const std::string list = match[1].str();
                // AWDL is tested first, so a list naming both sets only awdl.
                if (list.find("AWDL") != std::string::npos) {
                    awdl = true;
                    continue;
                }
                if (list.find("DIRECTLINK") != std::string::npos) {
                    directLink = true;
                    continue;
                }
            }
            if (std::regex_search(line, match, type)) {
                // Base 16 accepts the leading 0x captured with the digits.
                const unsigned long typeValue = std::strtoul(match[1].str().c_str(), nullptr, 16);
                const unsigned long family = std::strtoul(match[2].str().c_str(), nullptr, 10);
                const unsigned long subfamily = std::strtoul(match[3].str().c_str(), nullptr, 10);
                IFCONFIG_INFO info;
                info.internalCoprocessor = family == FAMILY_ETHERNET && subfamily == SUBFAMILY_INTCOPROC;
                info.bridge = typeValue == TYPE_BRIDGE;
                info.awdl = awdl;
                info.usbDirectLink = directLink && family == FAMILY_ETHERNET && subfamily == SUBFAMILY_USB;
                // The type line replaces any earlier record for the name, so an effective
                // interface read before it would be lost.
                map[current] = info;
                continue;
            }
            if (std::regex_search(line, match, effective)) {
                // operator[] creates a record with default flags when no type line came for this
                // interface.
                map[current].effectiveInterface = match[1].str();
                current.clear();
            }
        }
    } catch (const std::exception& e) {
        VX_LOG_ERROR("Exception caught: %s", e.what());
        // Emptied so that a failure never leaves a partial map.
        map.clear();
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    return 0;
}
