// CStringUtils: trimming, wildcard comparison, tokenising, escaping and enumeration names.
// Part of vpn/Common/Utility.
#include "Utility/CStringUtils.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <iterator>

#include "Utility/SafeStrings.h"

namespace {

// The same six characters that isSpaceC accepts, so trimming and hasAnyNonWhitespace agree on what
// whitespace is.
constexpr const char* WHITESPACE = " \t\f\v\n\r";
constexpr const char* LINE_ENDS = "\n\r";
// The size of formatString's stack buffer; the result is read up to the first NUL in it.
constexpr std::size_t FORMAT_BUFFER = 1024;

// The C locale's classification, independent of whatever locale the process has set.
bool isSpaceC(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char toLowerC(char c)
{
    // ASCII only: every byte outside 'A' to 'Z', non-ASCII bytes included, is returned unchanged
    // whatever the locale.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string trimTrailing(const std::string& text, const char* set)
{
    // A text made only of characters from set, or an empty text, gives an empty result. For
    // example, "ab \n" with WHITESPACE gives "ab".
    const std::size_t last = text.find_last_not_of(set);
    return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

std::string trimBoth(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(WHITESPACE);
    if (first == std::string::npos) return {};
    return trimTrailing(text.substr(first), WHITESPACE);
}

// The text up to its first NUL, as a C string would see it.
std::string asCString(const std::string& text)
{
    // For example, "ab\0cd" gives "ab". The A variants of the trimming functions ignore everything
    // after an embedded NUL this way.
    return std::string(text.c_str());
}

std::string withValue(const char* name, int value, bool nameOnly)
{
    if (nameOnly) return name;
    // For example, "CONNECTED" with value 1 gives "CONNECTED(1)".
    return std::string(name) + "(" + std::to_string(value) + ")";
}

// Indexed by the message id's numeric value, so the order of these names must follow the ids.
const char* const IPC_MESSAGE_NAMES[] = {
    "MESSAGE_TYPE_BITMAP", "STARTPARMS", "LAUNCH_CLIENT_APP", "ACK_AGENT_PRETUNNEL_RESULT",
    "STATISTICS", "USER_MESSAGE", "PROXYAUTH", "LOCALLAN", "BAD_VPN_CONFIG", "ACK_DOWNLOADERRESULT",
    "CMD_RESETSTATS", "CMD_DISCONNECT", "ACK_DEPOT_INCAPABLE", "IPC_CLOSING", "CERTIFICATE_AUTH",
    "STATE", "SESSION_INFO", "PREFERENCE_UPDATE", "ACK_AGENT_PREFUPDT_RESULT", "CONNECTIFCDATA",
    "API_CMD_INITIATE_CONNECT", "NAPT_CONNECT_FAILURE", "API_CMD_HOST_SELECTION",
    "NAPT_CONNECT_HOST", "USER_AUTHENTICATION", "REQUEST_DNLDR_ARGS", "DOWNLOADER_ARGS", "SCEP",
    "REDIRECT", "KEY_EXCHANGE", "CONNECT_FAILURE", "NAAT_SCEP_INITIATE", "NAPT_CONNECT_CANCELED",
    "DOWNLOADER_PROGRESS", "API_CMD_WARN_CERT_EXPIRY", "RETIRED_001", "RETIRED_002",
    "NAPT_LOCAL_POLICY_UPDATE", "REQUEST_DNLDR_ARGS_MGMT", "DOWNLOADER_PROMPT",
    "DOWNLOADER_PROMPT_RESPONSE", "MINOR_DOWNLOADER_OP_REQUEST", "MINOR_DOWNLOADER_OP_RESPONSE",
    "NAPT_EXTERNAL_SSO_TOKEN", "NAPT_SERVER_CERT_ACCEPTABLE", "EVENT_NOTIFICATION",
};
static_assert(std::size(IPC_MESSAGE_NAMES) == 46, "ids 0 to 45 have names");

// Indexed by the state's value, from 0 for CONNECTING to 9 for UNDEFINED.
const char* const STATE_NAMES[] = {
    "CONNECTING", "CONNECTED", "RECONNECTING", "DISCONNECTING", "DISCONNECTED",
    "PAUSING",    "PAUSED",    "AUTHENTICATING", "SSOPOLLING", "UNDEFINED",
};

// Entry i names the substate value 1 << i, so INDEFINITE_DELAY is 1 and MTU_ADJUSTMENT_PENDING is
// 512.
const char* const SUBSTATE_BIT_NAMES[] = {
    "INDEFINITE_DELAY",
    "SESSION_EXPIRING",
    "MT_DISCONNECTED_DISABLED",
    "MT_DISCONNECTED_TRUSTED_NW",
    "MT_DISCONNECTED_USER_TUNNEL_ACTIVE",
    "MT_DISCONNECTED_LAUNCH_FAILED",
    "MT_DISCONNECTED_CONNECT_FAILED",
    "MT_DISCONNECTED_BAD_VPN_CONFIG",
    "MT_DISCONNECTED_SW_UP_PENDING",
    "MTU_ADJUSTMENT_PENDING",
};

template <std::size_t N>
const char* nameAt(const char* const (&names)[N], int value)
{
    // A negative value or one past the end, such as 46 for the message names, gives "UNKNOWN".
    return value >= 0 && static_cast<std::size_t>(value) < N ? names[value] : "UNKNOWN";
}

}  // namespace

// '*' matches any run of characters, the empty run included; every other character must match
// exactly, with case. For example, "abc" against "ab*bc" matches "ab", then collapses the star.
// The last segment "bc" needs 2 characters, but only 1 is left, so the result is false.
bool CStringUtils::compareWithWildStr(const std::string& text, const std::string& pattern)
{
    std::size_t i = 0;  // position in the pattern
    std::size_t j = 0;  // position in the text
    while (j < text.size()) {
        // The pattern is used up while text remains; the check after the loop then fails because j
        // is short of the text's end.
        if (i == pattern.size()) break;
        if (pattern[i] != '*') {
            if (text[j] != pattern[i]) return false;
            ++i;
            ++j;
            continue;
        }
        while (i < pattern.size() && pattern[i] == '*') ++i;
        if (i == pattern.size()) return true;
        const std::size_t nextStar = pattern.find('*', i);
        if (nextStar != std::string::npos) {
            // An inner segment takes its first occurrence after what is already matched.
            const std::size_t found = text.find(pattern.data() + i, j, nextStar - i);
            if (found == std::string::npos) return false;
            // For example, "a*b*c" on "axbybc" takes the first "b" at position 2 and continues at
            // 3. The final "c" must then end the text.
            j = found + (nextStar - i);
            i = nextStar;
            continue;
        }
        // The last segment must end the text and lie wholly in what is not yet matched, so
        // "abc" does not match "ab*bc".
        const std::size_t segment = pattern.size() - i;
        return text.size() - j >= segment &&
               text.compare(text.size() - segment, segment, pattern, i, segment) == 0;
    }
    while (i < pattern.size() && pattern[i] == '*') ++i;
    return j == text.size() && i == pattern.size();
}

std::string CStringUtils::removeLeadingAndTrailingWhitespaces(const std::string& text)
{
    return trimBoth(text);
}

std::string CStringUtils::removeLeadingAndTrailingWhitespacesA(const std::string& text)
{
    return trimBoth(asCString(text));
}

std::string CStringUtils::removeTrailingWhitespaces(const std::string& text, bool lineEndsOnly)
{
    return trimTrailing(text, lineEndsOnly ? LINE_ENDS : WHITESPACE);
}

std::string CStringUtils::removeTrailingWhitespacesA(const std::string& text, bool lineEndsOnly)
{
    return trimTrailing(asCString(text), lineEndsOnly ? LINE_ENDS : WHITESPACE);
}

// Skips C whitespace, takes an optional sign and then decimal digits, and ignores what follows: "
// 42abc" gives 42. Without digits it returns false and value stays 0.
bool CStringUtils::leadingInteger(const std::string& text, long long& value)
{
    value = 0;
    std::size_t i = 0;
    while (i < text.size() && isSpaceC(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const std::size_t digits = i;
    unsigned long long magnitude = 0;
    constexpr unsigned long long LIMIT = static_cast<unsigned long long>(LLONG_MAX) + 1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const unsigned long long digit = static_cast<unsigned long long>(text[i] - '0');
        // This checks, without overflowing, whether magnitude * 10 + digit would pass LIMIT. Once
        // saturated at LIMIT it stays there, so overlong inputs clamp to LLONG_MAX, or to
        // LLONG_MIN with a minus sign.
        magnitude = magnitude > (LIMIT - digit) / 10 ? LIMIT : magnitude * 10 + digit;
    }
    // A sign with no digits after it, such as "-", also fails.
    if (i == digits) return false;
    // LIMIT is one past LLONG_MAX, so only a negative number can reach it exactly:
    // "-9223372036854775808" gives LLONG_MIN.
    if (negative)
        value = magnitude == LIMIT ? LLONG_MIN : -static_cast<long long>(magnitude);
    else
        value = static_cast<long long>(std::min(magnitude, LIMIT - 1));
    return true;
}

bool CStringUtils::hasAnyNonWhitespace(const std::string& text)
{
    for (char c : text)
        if (!isSpaceC(static_cast<unsigned char>(c))) return true;
    return false;
}

std::string& CStringUtils::removeLeadingAndTrailingWhitespacesNoCopy(std::string& text)
{
    const std::size_t last = text.find_last_not_of(WHITESPACE);
    if (last == std::string::npos) {
        text.clear();
        return text;
    }
    // The trailing part is erased first, so the search for the first non-whitespace character runs
    // on the shorter text. That search cannot fail, because at least one non-whitespace character
    // exists.
    text.erase(last + 1);
    text.erase(0, text.find_first_not_of(WHITESPACE));
    return text;
}

std::string CStringUtils::toLower(const std::string& text)
{
    std::string lower(text);
    for (char& c : lower) c = toLowerC(c);
    return lower;
}

std::string CStringUtils::formatString(const char* format, ...)
{
    char buffer[FORMAT_BUFFER] = {};
    va_list args;
    va_start(args, format);
    (void)safe_vsnprintfA(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

bool CStringUtils::beginsWith(const std::string& text, const std::string& prefix)
{
    return prefix.size() <= text.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool CStringUtils::endsWith(const std::string& text, const std::string& suffix)
{
    return suffix.size() <= text.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string CStringUtils::stringReplace(std::string text, const std::string& from, const std::string& to)
{
    // An empty from is returned unchanged rather than matching everywhere.
    if (from.empty() || text.empty()) return text;
    std::string result;
    result.reserve(text.size());
    std::size_t start = 0;
    // Matches are found left to right without overlap, and the inserted text is not searched
    // again. For example, "aaa" with "aa" replaced by "b" gives "ba".
    for (std::size_t found = text.find(from); found != std::string::npos;
         found = text.find(from, start)) {
        result.append(text, start, found - start);
        result += to;
        start = found + from.size();
    }
    result.append(text, start, std::string::npos);
    return result;
}

std::vector<std::string> CStringUtils::tokenize(const std::string& text, char delimiter)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t found = text.find(delimiter); found != std::string::npos;
         found = text.find(delimiter, start)) {
        fields.emplace_back(text, start, found - start);
        start = found + 1;
    }
    // There is always one more field than delimiters, and empty fields are kept: "" gives one
    // empty field and "a,,b" gives "a", "" and "b".
    fields.emplace_back(text, start, std::string::npos);
    return fields;
}

void CStringUtils::EscapeXML(std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    // Each input character is escaped once, so an existing "&amp;" becomes "&amp;amp;" rather than
    // being left alone.
    for (char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '\'': escaped += "&apos;"; break;
        case '"': escaped += "&quot;"; break;
        case '>': escaped += "&gt;"; break;
        case '<': escaped += "&lt;"; break;
        default: escaped += c; break;
        }
    }
    text.swap(escaped);
}

std::string CStringUtils::VpnSessionStateToString(STATE state, bool nameOnly)
{
    const int value = static_cast<int>(state);
    return withValue(nameAt(STATE_NAMES, value), value, nameOnly);
}

std::string CStringUtils::VpnSessionSubstateToString(VPNCON_SUBSTATE substate, bool nameOnly)
{
    const int value = static_cast<int>(substate);
    const char* name = "UNKNOWN";
    // Only 0 or a single known bit has a name. A combination such as 3, or a bit above the table,
    // reads "UNKNOWN".
    if (value == 0) {
        name = "NORMAL";
    } else {
        for (std::size_t bit = 0; bit < std::size(SUBSTATE_BIT_NAMES); ++bit) {
            if (static_cast<unsigned int>(value) == 1U << bit) {
                name = SUBSTATE_BIT_NAMES[bit];
                break;
            }
        }
    }
    return withValue(name, value, nameOnly);
}

std::string CStringUtils::IpcMessageIdToString(IPC_MESSAGE_ID id, bool nameOnly)
{
    const int value = static_cast<int>(id);
    return withValue(nameAt(IPC_MESSAGE_NAMES, value), value, nameOnly);
}

std::string CStringUtils::TunnelScopeToString(VPN_TUNNEL_SCOPE scope, bool nameOnly)
{
    const char* name = "Undefined";
    switch (scope) {
    case VPN_TUNNEL_SCOPE_USER: name = "User"; break;
    case VPN_TUNNEL_SCOPE_MANAGEMENT: name = "Management"; break;
    // Every other scope value, cast in by a caller, reads "Undefined".
    default: break;
    }
    return withValue(name, static_cast<int>(scope), nameOnly);
}
