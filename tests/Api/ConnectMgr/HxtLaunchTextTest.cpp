// Tests of the launch texts of posture components and the downloader: the paths file, version
// texts and their rule, and the posture stub's command line with its refusals.
// Part of tests/Api.
// ctest label: connect
#include "ConnectMgr/HxtLaunchText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(HxtLaunchText, PathsFile)
{
    struct Case
    {
        const char* name;
        std::string text;
        HxtLaunchText::PathsResult result;
        const char* path;
    };
    // These expectations hold for a PLATFORM_KEY of "darwin_x64_appid". The key is found at its
    // first occurrence anywhere, even in the middle of a line. The value runs from the first ':'
    // after the key to the next '\n', untrimmed. For example, "x:/p/darwin_x64_appid/q:/r\n" gives
    // "/r", because the first colon after the key follows "/q". Without a closing '\n' the format
    // is bad.
    const Case cases[] = {
        {"own line among others", "linux_x64_appid:/l.so\ndarwin_x64_appid:/CACHE/lib/libhxt.dylib\n",
         HxtLaunchText::PATHS_OK, "/CACHE/lib/libhxt.dylib"},
        {"anything between key and colon, nothing trimmed", "darwin_x64_appid (64 bit) : /a b.dylib \r\n",
         HxtLaunchText::PATHS_OK, " /a b.dylib \r"},
        {"first occurrence, even inside another line", "x:/p/darwin_x64_appid/q:/r\ndarwin_x64_appid:/s\n",
         HxtLaunchText::PATHS_OK, "/r"},
        {"last line without a line feed", "darwin_x64_appid:/CACHE/lib/libhxt.dylib", HxtLaunchText::PATHS_BAD_FORMAT,
         ""},
        {"no colon after the key", "darwin_x64_appid /CACHE/lib\n", HxtLaunchText::PATHS_BAD_FORMAT, ""},
        {"other platforms only", "linux_x64_appid:/l.so\n", HxtLaunchText::PATHS_NO_PLATFORM, ""},
        {"empty", "", HxtLaunchText::PATHS_EMPTY, ""},
        {"empty path", "darwin_x64_appid:\n", HxtLaunchText::PATHS_OK, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Seeded so the failing rows show that path is cleared to "" and not left stale.
        std::string path = "stale";
        EXPECT_EQ(HxtLaunchText::ParsePathsFile(c.text, HxtLaunchText::PLATFORM_KEY, path), c.result);
        EXPECT_EQ(path, c.path);
    }
}

TEST(HxtLaunchText, VersionTexts)
{
    struct Trim
    {
        std::string text;
        bool left;
        const char* trimmed;
    };
    // Only trailing '\r' and '\n' are stripped, in any mix. A '\n' inside the text stays. The
    // result tells whether any text is left.
    const Trim trims[] = {{"4.9.1\r\n", true, "4.9.1"}, {"4.9\n\r\n", true, "4.9"}, {"\n", false, ""},
                          {"", false, ""},           {"4.9\n1\n", true, "4.9\n1"}};
    for (const Trim& t : trims) {
        std::string text = t.text;
        EXPECT_EQ(HxtLaunchText::TrimLineEnds(text), t.left) << t.text;
        EXPECT_EQ(text, t.trimmed);
    }

    struct Rule
    {
        const char* available;
        const char* installed;
        bool current;  // the installed downloader may run
    };
    // The installed downloader is current when its version is at least the available one.
    // Components are compared as numbers, with '.' or ',' as separators. Line ends are ignored. An
    // empty version on either side is never current.
    const Rule rules[] = {
        {"4.10.0", "4.9.0", false},   // components compare as numbers, not as text
        {"4.9.0", "4.10.0", true},
        {"4.9.0.0", "4.9.0", true},   // a missing component counts as 0
        {"4.9.0.1", "4.9.0", false},
        {"4.9.1\r\n", "4.9.1\n", true},
        {"4,9,2", "4.9.2", true},     // both separators
        {"4.09.2", "4.9.2", true},
        {"", "4.9.2", false},
        {"\r\n", "4.9.2", false},
        {"4.9.2", "", false},
        {"4.9.2", "\n", false},
    };
    for (const Rule& r : rules)
        EXPECT_EQ(HxtLaunchText::InstalledIsCurrent(r.available, r.installed), r.current)
            << r.available << " against " << r.installed;
}

// Every field gets a value with no blank, quote or control byte, so each test changes only the
// fields it names.
HxtLaunchText::StubValues FullValues()
{
    HxtLaunchText::StubValues values;
    values.ticket = "T1CK3T";
    values.group = "Staff";
    values.serverThumbprint = "AB12";
    values.clientThumbprint = "CD34";
    values.startUrl = "https://gw.test/+PLOQE+/pravlet/install/result.htm";
    values.gatewayUrl = "https://gw.test/";
    values.token = "T0K3N";
    values.proxy = "proxy.test:8080";
    return values;
}

TEST(HxtLaunchText, StubCommandLine)
{
    // The client command inside -vpnclient. It opens with a quote, and the builder closes it after
    // any protection option, as the expected lines show.
    const std::string client = "\"/Applications/Tovik/Tovik Solvane.app/Contents/MacOS/Tovik Solvane -connect "
                               "https://gw.test/ -connectparam #hxttoken=T0K3N";
    struct Case
    {
        const char* name;
        void (*change)(HxtLaunchText::StubValues&);
        std::string line;
    };
    // An empty thumbprint or proxy drops its option but keeps the blank that separates it, hence
    // the runs of two and three spaces. Thumbprints get a "sha1:" prefix. Start before logon adds
    // "-protection scoutra" both inside the quoted client command and as its own option.
    const Case cases[] = {
        {"every option", [](HxtLaunchText::StubValues&) {},
         "-ticket \"T1CK3T\" -stub \"0\" -group \"Staff\" -server-certhash \"sha1:AB12\" -client-certhash "
         "\"sha1:CD34\" -url \"https://gw.test/+PLOQE+/pravlet/install/result.htm\" -vpnclient " +
             client + "\" -proxy \"proxy.test:8080\" -langselen"},
        {"no thumbprints, no proxy",
         [](HxtLaunchText::StubValues& v) {
             v.serverThumbprint.clear();
             v.clientThumbprint.clear();
             v.proxy.clear();
         },
         "-ticket \"T1CK3T\" -stub \"0\" -group \"Staff\"   -url \"https://gw.test/+PLOQE+/pravlet/install/result.htm\" "
         "-vpnclient " +
             client + "\" -langselen"},
        {"start before logon",
         [](HxtLaunchText::StubValues& v) {
             v.startBeforeLogon = true;
             v.proxy.clear();
             v.clientThumbprint.clear();
         },
         "-ticket \"T1CK3T\" -stub \"0\" -group \"Staff\" -server-certhash \"sha1:AB12\"  -url "
         "\"https://gw.test/+PLOQE+/pravlet/install/result.htm\" -vpnclient " +
             client + " -protection scoutra\" -protection scoutra -langselen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HxtLaunchText::StubValues values = FullValues();
        c.change(values);
        std::string line;
        ASSERT_TRUE(HxtLaunchText::BuildStubCommandLine(values, line));
        EXPECT_EQ(line, c.line);
        // Masking is checked for every row: the ticket becomes "***" and the token appears
        // nowhere.
        const std::string masked = HxtLaunchText::MaskedStubCommandLine(line, values);
        EXPECT_EQ(masked.find("T1CK3T"), std::string::npos);
        EXPECT_EQ(masked.find("T0K3N"), std::string::npos);
        EXPECT_NE(masked.find("-ticket \"***\""), std::string::npos);
    }
}

TEST(HxtLaunchText, HostileValuesStopTheLine)
{
    // Each value that could add or change an argument of the stub, in every field.
    const std::vector<std::string> hostile = {"a b", "a\"b", "a\tb", "a\nb", std::string("a\0b", 3), "a\x7f", "a\x01"};
    // Pointers to members let every hostile value go into every field in turn: 8 fields times 7
    // values gives 56 refused builds.
    std::string HxtLaunchText::StubValues::*fields[] = {
        &HxtLaunchText::StubValues::ticket,    &HxtLaunchText::StubValues::group,
        &HxtLaunchText::StubValues::serverThumbprint, &HxtLaunchText::StubValues::clientThumbprint,
        &HxtLaunchText::StubValues::startUrl,  &HxtLaunchText::StubValues::gatewayUrl,
        &HxtLaunchText::StubValues::token,     &HxtLaunchText::StubValues::proxy};
    for (auto field : fields) {
        for (const std::string& value : hostile) {
            HxtLaunchText::StubValues values = FullValues();
            // The value is appended, so the field keeps its valid start and only the added bytes
            // can cause the refusal.
            values.*field += value;
            std::string line = "stale";
            EXPECT_FALSE(HxtLaunchText::BuildStubCommandLine(values, line)) << value;
            // A refusal clears line rather than leaving the stale text.
            EXPECT_TRUE(line.empty());
        }
    }
    // A gateway URL stands unquoted in the client command: it must not pass for an option.
    HxtLaunchText::StubValues values = FullValues();
    // A value starting with '-' is refused as the gateway URL.
    values.gatewayUrl = "-proxy";
    std::string line;
    EXPECT_FALSE(HxtLaunchText::BuildStubCommandLine(values, line));
    values = FullValues();
    // A start URL that is only a path, with no scheme or host, is refused.
    values.startUrl = "/+PLOQE+/pravlet/install/result.htm";
    EXPECT_FALSE(HxtLaunchText::BuildStubCommandLine(values, line));
    // Bytes past ASCII are no separators and stay.
    values = FullValues();
    // UTF-8 bytes above 0x7f are accepted. Among the bytes tested, only 0x7f and control bytes are
    // refused.
    values.group = "Gr\xc3\xbcn";
    EXPECT_TRUE(HxtLaunchText::BuildStubCommandLine(values, line));
}

TEST(HxtLaunchText, Split)
{
    struct Case
    {
        std::string text;
        const char* delimiters;
        std::vector<std::string> tokens;
    };
    // Any character in the delimiter set separates tokens. Runs and edges produce no empty tokens.
    // An empty set returns the whole text as one token. Empty or delimiter-only text adds nothing.
    const Case cases[] = {
        {"a  b", " ", {"a", "b"}},
        {" a b ", " ", {"a", "b"}},
        {"a,b;c", ",;", {"a", "b", "c"}},
        {"", " ", {}},
        {"   ", " ", {}},
        {"abc", "", {"abc"}},
    };
    for (const Case& c : cases) {
        // Starting from "kept" shows that Split appends to the vector and does not replace its
        // contents.
        std::vector<std::string> tokens = {"kept"};
        HxtLaunchText::Split(c.text, c.delimiters, tokens);
        std::vector<std::string> expected = {"kept"};
        expected.insert(expected.end(), c.tokens.begin(), c.tokens.end());
        EXPECT_EQ(tokens, expected) << c.text;
    }
}

}  // namespace
