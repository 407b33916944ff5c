// Tests of CConfigCookie: entries, escapes, quotes, the module list and its alias.
// Mirrors vpn/Common/Utility/CConfigCookie.cpp.
// ctest label: ipc
#include "Utility/CConfigCookie.h"

#include <gtest/gtest.h>

#include "ResultCodes.h"
#include "TestSupport.h"

using Modules = std::vector<std::string>;

TEST(CConfigCookie, ParsesQuotedCookieWithEscapesAndModules)
{
    vxtest::ScopedLogCapture log;
    CConfigCookie cookie;
    // The outer quotes are stripped, entries split on & into name:value, %3a decodes to ':', and
    // each module is logged with a 1-based index.
    ASSERT_EQ(cookie.ParseConfigCookie("\"p:1&m:vpngina,sbl&sh:AB%3aCD\""), 0);
    EXPECT_EQ(cookie.GetCfgCookieValue(MXR_CFG_COOKIE_PROTOCOL), "1");
    EXPECT_EQ(cookie.GetCfgCookieValue(MXR_CFG_COOKIE_SERVER_CERT_HASH), "AB:CD");
    EXPECT_EQ(cookie.GetCfgCookieValue(MXR_CFG_COOKIE_MODULES), "vpngina,sbl");
    EXPECT_EQ(cookie.GetModuleList(), (Modules{"vpngina", "sbl"}));
    EXPECT_TRUE(log.Contains("Module: 'vpngina' (1)"));
    EXPECT_TRUE(log.Contains("Module: 'sbl' (2)"));
    // An entry absent from the cookie reads as "".
    EXPECT_EQ(cookie.GetCfgCookieValue(MXR_CFG_COOKIE_L10N_HASH), "");
}

TEST(CConfigCookie, SkipsBadEntriesOneByOne)
{
    struct Case
    {
        const char* cookie;
        MXR_CFG_COOKIE_NAME name;
        const char* expected;
    };
    // Unknown, colon-less, empty-named and uppercase names are skipped; a bad or cut escape drops
    // its entry; %2f and %2F both decode, + stays literal, %00 ends the value; later duplicates
    // win; only the first colon splits.
    const Case cases[] = {
        {"xx:1&fu:ok", MXR_CFG_COOKIE_PROFILE_URI, "ok"},
        {"fu:a%2", MXR_CFG_COOKIE_PROFILE_URI, ""},
        {"fu:a%zz&bu:x", MXR_CFG_COOKIE_PROFILE_URI, ""},
        {"fu:a%2fb", MXR_CFG_COOKIE_PROFILE_URI, "a/b"},
        {"fu:a%2Fb+c", MXR_CFG_COOKIE_PROFILE_URI, "a/b+c"},
        {"fu:a%00b", MXR_CFG_COOKIE_PROFILE_URI, "a"},
        {"fu:x:y:z", MXR_CFG_COOKIE_PROFILE_URI, "x:y:z"},
        {"fu:\"quoted\"", MXR_CFG_COOKIE_PROFILE_URI, "quoted"},
        {"p", MXR_CFG_COOKIE_PROTOCOL, ""},
        {":1", MXR_CFG_COOKIE_PROTOCOL, ""},
        {"P:1", MXR_CFG_COOKIE_PROTOCOL, ""},
        {"&&", MXR_CFG_COOKIE_PROTOCOL, ""},
        {"p:1&", MXR_CFG_COOKIE_PROTOCOL, "1"},
        {"&&p:2", MXR_CFG_COOKIE_PROTOCOL, "2"},
        {"p:1&p:2", MXR_CFG_COOKIE_PROTOCOL, "2"},
        {"\"", MXR_CFG_COOKIE_PROTOCOL, ""},
    };
    for (const Case& c : cases) {
        CConfigCookie cookie;
        // Every row parses with 0, so a bad entry never fails the whole cookie.
        EXPECT_EQ(cookie.ParseConfigCookie(c.cookie), 0) << c.cookie;
        EXPECT_EQ(cookie.GetCfgCookieValue(c.name), c.expected) << c.cookie;
    }
}

TEST(CConfigCookie, LogsMissingValueAndFailedDecode)
{
    vxtest::ScopedLogCapture log;
    CConfigCookie cookie;
    // "p:" logs the missing value; the bad escape logs from both the token parser and
    // UnescapeCookie.
    ASSERT_EQ(cookie.ParseConfigCookie("p:&fu:a%zz"), 0);
    EXPECT_TRUE(log.Contains("No value for name: p"));
    EXPECT_TRUE(log.Contains("CTokenParser::RestOfStr"));
    EXPECT_TRUE(log.Contains("CConfigCookie::UnescapeCookie"));
    EXPECT_EQ(cookie.GetCfgCookieValue(MXR_CFG_COOKIE_PROTOCOL), "");
}

TEST(CConfigCookie, EmptyCookieFailsAndChangesNothing)
{
    CConfigCookie cookie;
    ASSERT_EQ(cookie.ParseConfigCookie("p:1"), 0);
    // An empty cookie is refused and the earlier value survives.
    EXPECT_EQ(cookie.ParseConfigCookie(""), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(cookie.GetCfgCookieValue(MXR_CFG_COOKIE_PROTOCOL), "1");
}

TEST(CConfigCookie, SecondParseAddsAndOverrides)
{
    CConfigCookie cookie;
    ASSERT_EQ(cookie.ParseConfigCookie("p:1&m:a&bu:x"), 0);
    // A second parse merges: p is overwritten, bu is kept, and the module lists are appended.
    ASSERT_EQ(cookie.ParseConfigCookie("p:2&m:b"), 0);
    EXPECT_EQ(cookie.GetCfgCookieValue(MXR_CFG_COOKIE_PROTOCOL), "2");
    EXPECT_EQ(cookie.GetCfgCookieValue(MXR_CFG_COOKIE_BASE_URI), "x");
    EXPECT_EQ(cookie.GetModuleList(), (Modules{"a", "b"}));
}

TEST(CConfigCookie, ModuleListSplitsOnCommasAndBlanks)
{
    CConfigCookie cookie;
    cookie.SetModuleList("a, b");
    cookie.SetModuleList("");
    // Commas and blanks both split, empty pieces are dropped, and each call adds to the list.
    cookie.SetModuleList(",,c  d,");
    EXPECT_EQ(cookie.GetModuleList(), (Modules{"a", "b", "c", "d"}));
}

TEST(CConfigCookie, HasModuleFollowsTheAliasOneWay)
{
    CConfigCookie empty;
    EXPECT_FALSE(empty.HasModule("sbl"));

    CConfigCookie sbl;
    sbl.SetModuleList("vpngina,sbl");
    EXPECT_TRUE(sbl.HasModule("sbl"));
    EXPECT_TRUE(sbl.HasModule("vpngina"));
    EXPECT_FALSE(sbl.HasModule("zudeduz"));
    EXPECT_FALSE(sbl.HasModule("SBL"));

    CConfigCookie aliased;
    aliased.SetModuleList("zudeduz");
    // A list holding "zudeduz" answers for "sbl", but a list with "sbl" does not answer for
    // "zudeduz"; names match case-sensitively.
    EXPECT_TRUE(aliased.HasModule("sbl"));
}

TEST(CConfigCookie, UnescapeAndStripQuotes)
{
    std::string text = "100%";
    // A trailing lone % is refused and the text left as it was; valid escapes are decoded in
    // place.
    EXPECT_EQ(CConfigCookie::UnescapeCookie(text), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(text, "100%");
    text = "%41%62c";
    EXPECT_EQ(CConfigCookie::UnescapeCookie(text), 0);
    EXPECT_EQ(text, "Abc");

    // One quote comes off each end where present, so a lone quote becomes "" and doubled quotes
    // lose only the outer pair.
    const std::pair<const char*, const char*> quotes[] = {
        {"", ""}, {"\"", ""}, {"\"\"", ""}, {"\"a", "a"}, {"a\"", "a"}, {"\"a\"", "a"}, {"\"\"a\"\"", "\"a\""},
    };
    for (const auto& [in, out] : quotes) {
        std::string value = in;
        CConfigCookie::StripSurroundingQuotes(value);
        EXPECT_EQ(value, out) << in;
    }
}
