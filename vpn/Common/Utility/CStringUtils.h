// CStringUtils: text operations shared by the whole system, and the printable names of the
// agent's states, substates, message ids and tunnel scopes. Part of vpn/Common/Utility.
#pragma once

#include <string>
#include <vector>

#include "AgentSessionTypes.h"
#include "IPC/IpcMessageId.h"
#include "VpnTunnelScope.h"

// Holds no data; every operation is static and reentrant. Texts are byte strings; white space
// and lower-casing follow the C locale whatever the process locale is (blank, tab, line feed,
// vertical tab, form feed and carriage return are white space; only A to Z change case).
class CStringUtils
{
public:
    CStringUtils() = default;
    virtual ~CStringUtils() = default;

    // Case-sensitive match of the whole text against a pattern in which each "*" stands for any
    // run of characters (the empty run included); there is no other wildcard and no escape.
    static bool compareWithWildStr(const std::string& text, const std::string& pattern);

    static std::string removeLeadingAndTrailingWhitespaces(const std::string& text);
    // The same, on the text up to its first NUL.
    static std::string removeLeadingAndTrailingWhitespacesA(const std::string& text);
    // lineEndsOnly: drop only trailing line feeds and carriage returns.
    static std::string removeTrailingWhitespaces(const std::string& text, bool lineEndsOnly);
    static std::string removeTrailingWhitespacesA(const std::string& text, bool lineEndsOnly);
    static bool hasAnyNonWhitespace(const std::string& text);
    static std::string& removeLeadingAndTrailingWhitespacesNoCopy(std::string& text);
    static std::string toLower(const std::string& text);
    // The decimal number at the start of text as strtoll reads it (white space, then an
    // optional sign, then digits; whatever follows is ignored), held at the bounds of long long
    // instead of overflowing. False, with value 0, when no digit is there.
    static bool leadingInteger(const std::string& text, long long& value);

    // At most 1023 characters; longer output is cut.
    static std::string formatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

    static bool beginsWith(const std::string& text, const std::string& prefix);
    static bool endsWith(const std::string& text, const std::string& suffix);
    // Every occurrence of from, left to right and without overlap; the replacement is not searched
    // again. An empty from leaves the text unchanged.
    static std::string stringReplace(std::string text, const std::string& from, const std::string& to);
    // The fields between delimiters, empty ones included; never an empty list.
    static std::vector<std::string> tokenize(const std::string& text, char delimiter);
    // Replaces & ' " > < by their predefined XML entities; entities already present are escaped again.
    static void EscapeXML(std::string& text);

    // Names for log texts: with nameOnly false the decimal value follows, as in CONNECTED(1).
    static std::string VpnSessionStateToString(STATE state, bool nameOnly);
    static std::string VpnSessionSubstateToString(VPNCON_SUBSTATE substate, bool nameOnly);
    static std::string IpcMessageIdToString(IPC_MESSAGE_ID id, bool nameOnly);
    static std::string TunnelScopeToString(VPN_TUNNEL_SCOPE scope, bool nameOnly);
};
