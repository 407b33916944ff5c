// Tests of CStringUtils: wildcard matching, trimming, tokenising, replacing, escaping and the
// enumeration names. Mirrors vpn/Common/Utility/CStringUtils.cpp.
// ctest label: runtime
#include "Utility/CStringUtils.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

// In these patterns '*' matches any run of characters, including none. Every other character must
// match exactly, with case counted, and the whole text must be covered.
TEST(CStringUtils, CompareWithWildStr)
{
    struct Case
    {
        const char* text;
        const char* pattern;
        bool match;
    };
    // Traced cases: "abc" against "ab*bc" has its first two characters taken by the prefix "ab",
    // leaving "c", too short for "bc", while "abbc" leaves "bc". In "axcyb" against "a*b*c", the
    // first "b" is the last character, so nothing is left for "c". "example.com" fails
    // "*.example.com" because the literal dot must be there.
    const Case cases[] = {
        {"host.example.com", "*.example.com", true},
        {".example.com", "*.example.com", true},
        {"example.com", "*.example.com", false},
        // The last segment may not reuse characters an earlier part already matched.
        {"abc", "ab*bc", false},
        {"abbc", "ab*bc", true},
        {"abc", "a*", true},
        {"abc", "*", true},
        {"", "**", true},
        {"", "", true},
        {"", "a", false},
        {"a", "", false},
        {"abc", "ab", false},
        {"ab", "abc", false},
        {"abc", "abc", true},
        {"axbyc", "a*b*c", true},
        {"axcyb", "a*b*c", false},
        {"ab", "a*b*", true},
        {"abx", "a**b**x", true},
        {"ABC", "abc", false},
        {"aXbXc", "a*X*c", true},
        {"a.b.c", "a?b?c", false},  // no single-character wildcard
        {"vpn.example.com", "vpn.*.com", true},
        {"vpn.com", "vpn.*.com", false},
        {"signer.app", "signer.*", true},
        {"mississippi", "*sip*", true},
        {"mississippi", "m*iss*ppi", true},
        {"mississippi", "m*ssx*i", false},
    };
    // There is no trace, so the streamed text and pattern name the failing case.
    for (const Case& c : cases) {
        EXPECT_EQ(CStringUtils::compareWithWildStr(c.text, c.pattern), c.match)
            << "text '" << c.text << "' pattern '" << c.pattern << "'";
    }
}

// The six characters are space, tab, form feed, vertical tab, newline and carriage return. With
// true, removeTrailingWhitespaces strips only newline and carriage return: " \t\f\v\n\r" keeps "
// \t\f\v", and "ab \r\n" keeps "ab ".
TEST(CStringUtils, TrimsTheSixWhitespaceCharacters)
{
    struct Case
    {
        std::string text;
        std::string both;
        std::string trailingAll;
        std::string trailingLineEnds;
    };
    const Case cases[] = {
        {"", "", "", ""},
        {" \t\f\v\n\r", "", "", " \t\f\v"},
        {"  ab  ", "ab", "  ab", "  ab  "},
        {"ab \r\n", "ab", "ab", "ab "},
        {"\va b\f", "a b", "\va b", "\va b\f"},
        {"\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"},  // bytes above 0x7F are not white space
        {"x\n\r\n", "x", "x", "x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CStringUtils::removeLeadingAndTrailingWhitespaces(c.text), c.both) << c.text;
        EXPECT_EQ(CStringUtils::removeLeadingAndTrailingWhitespacesA(c.text), c.both) << c.text;
        EXPECT_EQ(CStringUtils::removeTrailingWhitespaces(c.text, false), c.trailingAll) << c.text;
        EXPECT_EQ(CStringUtils::removeTrailingWhitespacesA(c.text, false), c.trailingAll) << c.text;
        EXPECT_EQ(CStringUtils::removeTrailingWhitespaces(c.text, true), c.trailingLineEnds) << c.text;
        std::string inPlace = c.text;
        // The NoCopy variant trims the string it is given and returns a reference to that same
        // object, checked here by address.
        EXPECT_EQ(&CStringUtils::removeLeadingAndTrailingWhitespacesNoCopy(inPlace), &inPlace);
        EXPECT_EQ(inPlace, c.both) << c.text;
        // hasAnyNonWhitespace must be true exactly when trimming both ends leaves something.
        EXPECT_EQ(CStringUtils::hasAnyNonWhitespace(c.text), !c.both.empty()) << c.text;
    }
}

TEST(CStringUtils, TheAVariantsStopAtTheFirstNul)
{
    // The length argument keeps the embedded NUL in the string, making nine bytes.
    const std::string text(" ab \0 cd ", 9);
    // The A variants treat the text as ending at the NUL, so only " ab " is trimmed.
    EXPECT_EQ(CStringUtils::removeLeadingAndTrailingWhitespacesA(text), "ab");
    EXPECT_EQ(CStringUtils::removeTrailingWhitespacesA(text, false), " ab");
    // The plain variant works on all nine bytes. The NUL is not white space, so only the outer
    // spaces go and seven bytes remain.
    EXPECT_EQ(CStringUtils::removeLeadingAndTrailingWhitespaces(text), std::string("ab \0 cd", 7));
}

TEST(CStringUtils, ToLowerChangesOnlyAsciiLettersWhateverTheLocale)
{
    // A null locale argument only queries the current setting. The result is copied into a
    // std::string because a later setlocale call may overwrite the returned text.
    const char* previous = std::setlocale(LC_CTYPE, nullptr);
    const std::string saved = previous != nullptr ? previous : "C";
    std::setlocale(LC_CTYPE, "C.UTF-8");
    // Under a UTF-8 locale, the bytes above 0x7F must come back unchanged; only the ASCII capitals
    // are lowered.
    EXPECT_EQ(CStringUtils::toLower("MiXeD 123 \xC3\x89\xC9"), "mixed 123 \xC3\x89\xC9");
    // An embedded NUL does not stop toLower, and the "B" after it is lowered too.
    EXPECT_EQ(CStringUtils::toLower(std::string("A\0B", 3)), std::string("a\0b", 3));
    // Restored even when an expectation fails, since EXPECT_EQ does not leave the test.
    std::setlocale(LC_CTYPE, saved.c_str());
}

// The leading number is what the C library's strtoll reads, overflow held at the bounds.
TEST(CStringUtils, LeadingIntegerReadsAsStrtollDoes)
{
    // The texts cover leading white space, signs, trailing garbage, no digits, a lone sign,
    // leading zeros, overflow in both directions, the exact limits, a decimal point and a hex
    // prefix. In base 10, "0x10" reads only "0".
    const char* const texts[] = {"42",  "  -17x", "+8 ", "\t\n5", "x5",   "-",   "",   "- 3", "007",
                                 "99999999999999999999", "-99999999999999999999", "9223372036854775807",
                                 "-9223372036854775808", "12.5", "0x10"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        char* end = nullptr;
        // strtoll leaves end at the start of the text when it reads no digits, so end != text is
        // exactly "a number was read". On overflow it returns the nearest limit.
        const long long expected = std::strtoll(text, &end, 10);
        // The preset -1 is not strtoll's result for any of these texts. A call that leaves value
        // untouched therefore fails here, even for texts with no digits, where 0 is expected.
        long long value = -1;
        EXPECT_EQ(CStringUtils::leadingInteger(text, value), end != text);
        EXPECT_EQ(value, expected);
    }
}

TEST(CStringUtils, BeginsAndEndsWith)
{
    struct Case
    {
        const char* text;
        const char* affix;
        bool begins;
        bool ends;
    };
    // An empty affix both begins and ends every text, the empty one included. An affix longer than
    // the text does neither, and the uppercase "B" shows the test is case-sensitive.
    const Case cases[] = {
        {"abc", "", true, true},     {"", "", true, true},       {"abc", "ab", true, false},
        {"abc", "bc", false, true},  {"abc", "abc", true, true}, {"ab", "abc", false, false},
        {"abc", "B", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CStringUtils::beginsWith(c.text, c.affix), c.begins) << c.text << "/" << c.affix;
        EXPECT_EQ(CStringUtils::endsWith(c.text, c.affix), c.ends) << c.text << "/" << c.affix;
    }
}

TEST(CStringUtils, StringReplace)
{
    struct Case
    {
        const char* text;
        const char* from;
        const char* to;
        const char* expected;
    };
    // The scan runs left to right and resumes after each inserted replacement. "aaa" with "aa"
    // gives "ba": the match at the start is replaced, the scan resumes at the third "a", and that
    // "a" is too short to match. An empty search text leaves the input unchanged.
    const Case cases[] = {
        {"aaa", "a", "aa", "aaaaaa"},  // the replacement is not searched again
        {"aaa", "", "x", "aaa"},
        {"", "a", "x", ""},
        {"aaaa", "aa", "b", "bb"},     // left to right, no overlap
        {"aaa", "aa", "b", "ba"},
        {"a.b.c", ".", "", "abc"},
        {"abc", "x", "y", "abc"},
        {"x,y", ",", ", ", "x, y"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CStringUtils::stringReplace(c.text, c.from, c.to), c.expected) << c.text;
}

TEST(CStringUtils, TokenizeKeepsEmptyFields)
{
    struct Case
    {
        const char* text;
        std::vector<std::string> fields;
    };
    // n separators always give n+1 fields, so empty input gives one empty field rather than an
    // empty vector.
    const Case cases[] = {
        {"a,,b,", {"a", "", "b", ""}},
        {"", {""}},
        {",", {"", ""}},
        {"abc", {"abc"}},
        {"a,b", {"a", "b"}},
    };
    for (const Case& c : cases) EXPECT_EQ(CStringUtils::tokenize(c.text, ','), c.fields) << c.text;
}

TEST(CStringUtils, EscapeXmlReplacesEachSpecialCharacterOnce)
{
    struct Case
    {
        const char* text;
        const char* escaped;
    };
    // An ampersand that already starts an entity is escaped again, as "&amp;" shows. Each
    // character is handled once, so the ampersands that escaping inserts are not escaped a second
    // time.
    const Case cases[] = {
        {"a<b>&'\"", "a&lt;b&gt;&amp;&apos;&quot;"},
        {"&amp;", "&amp;amp;"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        // EscapeXML changes the string it is given, so the copy is checked afterwards.
        CStringUtils::EscapeXML(text);
        EXPECT_EQ(text, c.escaped);
    }
}

TEST(CStringUtils, FormatStringIsBoundedTo1023Characters)
{
    EXPECT_EQ(CStringUtils::formatString("%s=%d", "n", -4), "n=-4");
    const std::string longText(2000, 'z');
    // Output longer than the bound is cut to its first 1023 characters; the call does not fail.
    EXPECT_EQ(CStringUtils::formatString("%s", longText.c_str()), std::string(1023, 'z'));
    // A null format gives an empty string.
    EXPECT_EQ(CStringUtils::formatString(nullptr), "");
}

TEST(CStringUtils, EnumerationNames)
{
    struct Case
    {
        std::string actual;
        const char* expected;
    };
    // With false, the numeric value follows the name in parentheses; with true, the name stands
    // alone. Unknown state, substate and message values read as UNKNOWN, and the value is printed
    // as a signed decimal, for example -2147483648. An unknown tunnel scope reads as Undefined
    // instead. The substate value 3, two flags at once, has no name. IPC_MESSAGE_ID_SERVICE_FAULT
    // reads as UNKNOWN(46).
    const Case cases[] = {
        {CStringUtils::VpnSessionStateToString(STATE_AUTHENTICATING, false), "AUTHENTICATING(7)"},
        {CStringUtils::VpnSessionStateToString(STATE_CONNECTING, true), "CONNECTING"},
        {CStringUtils::VpnSessionStateToString(STATE_UNDEFINED, false), "UNDEFINED(9)"},
        {CStringUtils::VpnSessionStateToString(static_cast<STATE>(10), false), "UNKNOWN(10)"},
        {CStringUtils::VpnSessionStateToString(static_cast<STATE>(-1), false), "UNKNOWN(-1)"},
        {CStringUtils::VpnSessionSubstateToString(VPNCON_SUBSTATE_NORMAL, false), "NORMAL(0)"},
        {CStringUtils::VpnSessionSubstateToString(static_cast<VPNCON_SUBSTATE>(3), true), "UNKNOWN"},
        {CStringUtils::VpnSessionSubstateToString(VPNCON_SUBSTATE_MTU_ADJUSTMENT_PENDING, false),
         "MTU_ADJUSTMENT_PENDING(512)"},
        {CStringUtils::VpnSessionSubstateToString(VPNCON_SUBSTATE_MT_DISCONNECTED_USER_TUNNEL_ACTIVE, true),
         "MT_DISCONNECTED_USER_TUNNEL_ACTIVE"},
        {CStringUtils::VpnSessionSubstateToString(static_cast<VPNCON_SUBSTATE>(1024), true), "UNKNOWN"},
        {CStringUtils::VpnSessionSubstateToString(static_cast<VPNCON_SUBSTATE>(-2147483647 - 1), false),
         "UNKNOWN(-2147483648)"},
        {CStringUtils::TunnelScopeToString(VPN_TUNNEL_SCOPE_MANAGEMENT, false), "Management(1)"},
        {CStringUtils::TunnelScopeToString(VPN_TUNNEL_SCOPE_USER, true), "User"},
        {CStringUtils::TunnelScopeToString(VPN_TUNNEL_SCOPE_UNDEFINED, false), "Undefined(2)"},
        {CStringUtils::TunnelScopeToString(static_cast<VPN_TUNNEL_SCOPE>(7), true), "Undefined"},
        {CStringUtils::IpcMessageIdToString(IPC_MESSAGE_ID::STATE, false), "STATE(15)"},
        {CStringUtils::IpcMessageIdToString(IPC_MESSAGE_ID::MESSAGE_TYPE_BITMAP, true), "MESSAGE_TYPE_BITMAP"},
        {CStringUtils::IpcMessageIdToString(IPC_MESSAGE_ID::NAPT_CONNECT_HOST, false), "NAPT_CONNECT_HOST(23)"},
        {CStringUtils::IpcMessageIdToString(IPC_MESSAGE_ID::EVENT_NOTIFICATION, false), "EVENT_NOTIFICATION(45)"},
        {CStringUtils::IpcMessageIdToString(IPC_MESSAGE_ID_SERVICE_FAULT, false), "UNKNOWN(46)"},
        {CStringUtils::IpcMessageIdToString(static_cast<IPC_MESSAGE_ID>(255), true), "UNKNOWN"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(CStringUtils, EverySingleSubstateBitHasItsOwnName)
{
    std::vector<std::string> names;
    for (int bit = 0; bit < 10; ++bit) {
        // Bits 0 to 9 give the single-flag values 1 to 512. Bit 10, the value 1024, was shown
        // above to read as UNKNOWN.
        const std::string name = CStringUtils::VpnSessionSubstateToString(static_cast<VPNCON_SUBSTATE>(1 << bit), true);
        EXPECT_NE(name, "UNKNOWN") << bit;
        // Each new name is compared with every earlier one, so any repeat among the ten flags
        // fails.
        for (const std::string& seen : names) EXPECT_NE(name, seen);
        names.push_back(name);
    }
}
