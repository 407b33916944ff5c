// Tests of URL and CURIUtility: parsing (also against libcurl's URL parser), rebuilding,
// comparison, percent-encoding and the FQDN check. Mirrors vpn/Common/Utility/URL.cpp.
// ctest label: net
#include "Utility/URL.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

#include "Logging/LogSafeText.h"
#include "ResultCodes.h"
#include "TestSupport.h"
#include "Utility/CURIUtility.h"
#include "Utility/CurlOwners.h"

namespace {

struct CurlParts
{
    bool ok = false;
    std::string host, port, location;
};

// The parts curl_url gives for text (flags as a transfer passes them when guess is set), the
// host without brackets.
CurlParts curlParse(const std::string& text, bool guess = false)
{
    CurlParts parts;
    const CurlUrlPtr handle(curl_url());
    const unsigned int flags = guess ? CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME : 0;
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), flags) != CURLUE_OK) return parts;
    auto get = [&](CURLUPart part) {
        char* value = nullptr;
        const CURLUcode rc = curl_url_get(handle.get(), part, &value, 0);
        const CurlStringPtr owned(value);
        return rc == CURLUE_OK && value != nullptr ? std::string(value) : std::string();
    };
    parts.ok = true;
    parts.host = get(CURLUPART_HOST);
    if (parts.host.size() > 1 && parts.host.front() == '[') parts.host = parts.host.substr(1, parts.host.size() - 2);
    parts.port = get(CURLUPART_PORT);
    parts.location = get(CURLUPART_PATH);
    const std::string query = get(CURLUPART_QUERY);
    if (!query.empty()) parts.location += "?" + query;
    return parts;
}

}  // namespace

// Each URL parsed by URL::setURL and by curl_url. SAME rows must agree on success, host, port
// and location; the other rows record where this parser differs on purpose.
TEST(URL, ParsesLikeLibcurlExceptWhereDeliberate)
{
    struct Case
    {
        const char* text;
        long rc;          // URL::setURL's result
        const char* why;  // empty: libcurl agrees
    };
    const Case cases[] = {
        {"https://gw:444/login?x=1", 0, ""},
        {"http://gw.example.com/", 0, ""},
        {"https://[2001:db8::1]:443/", 0, ""},
        {"https://[2001:db8::1]/a/b", 0, ""},
        {"HTTPS://GW/Path", 0, ""},
        {"https://gw:65536/", URL_ERROR_BAD_URL_PORT, ""},
        {"https://[2001:db8::1]x/", URL_ERROR_BAD_URL, ""},
        {"https://[zz]/", URL_ERROR_BAD_URL, ""},
        {"https://", URL_ERROR_BAD_URL, ""},
        {"https:///path", URL_ERROR_BAD_URL, "libcurl takes an empty host as a relative path"},
        {"gw", 0, "a host without scheme is accepted (protocol 'none')"},
        {"gw:8443", 0, "a host and port without scheme is accepted"},
        {"https://gw?a=b", 0, "the query of a URL without path is dropped"},
        {"https://2001:db8::1/", 0, "an unbracketed IPv6 literal is taken whole as the host"},
        {"https://1:2:3:4:5:6:7:8/", 0, "an unbracketed IPv6 literal is taken whole as the host"},
        {"https://2001:db8::1:443/", URL_ERROR_BAD_URL, ""},
        {"ftp://gw/", URL_ERROR_BAD_PROTOCOL, "only http, https, ldap and file are known"},
        {"https://user:pw@gw/", URL_ERROR_BAD_URL_PORT, "user information is not supported"},
        {"https://gw:443@other.example/", URL_ERROR_BAD_URL, "user information is not supported"},
        {"https://user@gw/", URL_ERROR_BAD_URL, "user information is not supported"},
        {"https://[2001:db8::1]:443@other.example/", URL_ERROR_BAD_URL,
         "user information is not supported"},
        {"https://gw:0/", 0, ""},
        {"https://gw:44x/", 0, "trailing characters after the port number are ignored"},
    };
    for (const Case& c : cases) {
        URL url;
        const long rc = url.setURL(c.text);
        EXPECT_EQ(rc, c.rc) << c.text;
        const CurlParts reference = curlParse(c.text);
        if (std::string(c.why).empty()) {
            EXPECT_EQ(rc == 0, reference.ok) << c.text;
            if (rc == 0 && reference.ok) {
                EXPECT_EQ(url.getHost(), reference.host) << c.text;
                EXPECT_EQ(url.getPort(), reference.port) << c.text;
                EXPECT_EQ(url.getLocation(), reference.location) << c.text;
            }
        } else {
            const bool sameOutcome = (rc == 0) == reference.ok;
            const bool sameParts = rc == 0 && reference.ok && url.getHost() == reference.host &&
                                   url.getPort() == reference.port && url.getLocation() == reference.location;
            EXPECT_FALSE(sameOutcome && (rc != 0 || sameParts)) << c.text << ": no longer differs (" << c.why << ")";
        }
    }
}

// Hosts that libcurl reads otherwise than they are written. Each is either refused or, where
// accepted, must be exactly the host curl_url gives, for the text as a transfer reads it and
// for the URL rebuilt from the parts (where libcurl takes the text at all).
TEST(URL, HostIsTheHostLibcurlConnectsTo)
{
    struct Case
    {
        std::string text;
        bool accepted;
    };
    const Case cases[] = {
        {"https://gw.test#.other.test/x", true},  // a fragment ends the host as a query does
        {"https://gw.test#@other.test/", true},
        {"https://gw.test?to=/other.test/", true},
        {"https://GW.Test:8443/a", true},
        {"https://1.2.3.4/", true},
        {"https://[2001:DB8:0:0::1]/", true},      // takes libcurl's own text of the address
        {"https://10.1/", false},                  // IPv4 shorthand, decimal, hex, octal
        {"https://167837953/", false},
        {"https://0x7f.1/", false},
        {"https://010.1.1.1/", false},
        {"https://08.1.1.1/", false},              // decimal here, a name to libcurl
        {"https://g%77.test/", false},             // percent-encoded host
        {"https://gw%2etest/", false},
        {std::string("https://gw.test\0.other.test/", 28), false},
        {std::string("/path\0more", 10), false},
        {"https://gw.t\xC3\xA9st/", false},       // rewritten to its ASCII form
        {"https://gw.test./", false},              // the trailing dot is dropped when connecting
        {"https://[0:0:0:0:0:ffff:102:304]/", false},  // libcurl prints it in dotted form
        {"https://*.corp.test/", true},                // libcurl refuses it: a pattern, never reached
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(LogSafeText::Escape(c.text));
        vxtest::ScopedLogCapture capture;
        URL url;
        const long rc = url.setURL(c.text);
        EXPECT_EQ(rc == 0, c.accepted);
        if (rc != 0) {
            EXPECT_EQ(url.getHost(), "");
            EXPECT_TRUE(capture.Contains("URL")) << "a refusal is logged";
            continue;
        }
        const CurlParts whole = curlParse(c.text, true);
        const CurlParts rebuilt = curlParse(url.getURL(URL::PROTOCOL_HTTPS));
        EXPECT_EQ(whole.ok, rebuilt.ok);
        if (whole.ok) {
            EXPECT_EQ(url.getHost(), whole.host);
        }
        if (rebuilt.ok) {
            EXPECT_EQ(url.getHost(), rebuilt.host);
        }
    }
    // One address in two spellings is one host.
    EXPECT_EQ(URL("https://[2001:DB8::0:1]/a"), URL("https://[2001:db8::1]/a"));
}

TEST(URL, SplitsAndRebuilds)
{
    URL url;
    ASSERT_EQ(url.setURL("https://gw:444/login?x=1"), 0);
    EXPECT_EQ(url.getProtocol(), URL::PROTOCOL_HTTPS);
    EXPECT_EQ(url.getURL(URL::PROTOCOL_HTTP), "http://gw:444/login?x=1");
    EXPECT_EQ(url.getHostAndPort(true), "gw:444");
    URL bare;
    ASSERT_EQ(bare.setURL("gw"), 0);
    EXPECT_EQ(bare.getProtocol(), URL::PROTOCOL_NONE);
    EXPECT_EQ(bare.getLocation(), "");
    EXPECT_EQ(bare.getURL(URL::PROTOCOL_HTTPS), "https://gw");
    EXPECT_EQ(bare.getHostAndPort(true), "gw");
    URL v6;
    ASSERT_EQ(v6.setURL("https://[2001:db8::1]:443/"), 0);
    EXPECT_EQ(v6.getHost(), "2001:db8::1");
    EXPECT_EQ(v6.getHostFragment(), "[2001:db8::1]");
    URL defaults;
    ASSERT_EQ(defaults.setURL("https://GW.Example/A"), 0);
    EXPECT_EQ(defaults.getHostAndPort(true), "GW.Example:443");
    EXPECT_EQ(defaults.getNormalizedStoredURL(), "https://gw.example/A");
    EXPECT_EQ(defaults.getURL(URL::PROTOCOL_UNKNOWN), "");
}

TEST(URL, FailedParseLeavesNoHostAndSlashTextChangesOnlyTheLocation)
{
    URL url;
    ASSERT_EQ(url.setURL("https://gw/a"), 0);
    EXPECT_EQ(url.setURL("/other"), 0);
    EXPECT_EQ(url.getStoredURL(), "https://gw/other");
    EXPECT_EQ(url.setURL("https://gw:99999/x"), URL_ERROR_BAD_URL_PORT);
    EXPECT_EQ(url.getHost(), "");
    EXPECT_EQ(url.getURL(URL::PROTOCOL_HTTPS), "");
    vxtest::ScopedLogCapture capture;
    long rc = 0;
    URL logged(rc, "https://alice:secret@gw/");
    EXPECT_EQ(rc, URL_ERROR_BAD_URL_PORT);
    EXPECT_TRUE(capture.Contains("parameter=https://***@gw/"));
    EXPECT_FALSE(capture.Contains("secret"));
    URL withQuery(rc, "ftp://gw/path?token=secret");
    EXPECT_TRUE(capture.Contains("parameter=ftp://gw/path?..."));
    EXPECT_FALSE(capture.Contains("secret"));
}

TEST(URL, ComparesHostsWithoutCaseAndSetsLocations)
{
    EXPECT_EQ(URL("https://GW/a"), URL("https://gw/a"));
    EXPECT_NE(URL("https://gw/A"), URL("https://gw/a"));
    EXPECT_NE(URL("https://gw:1/a"), URL("https://gw/a"));
    struct Case
    {
        const char* start;
        const char* added;
        const char* expected;
    };
    const Case cases[] = {{"/", "x", "/x"}, {"", "x", "/x"}, {"/dir/page", "x", "/dir/x"}, {"/dir/page", "/y", "/y"}};
    for (const Case& c : cases) {
        URL url("https://gw");
        if (*c.start != '\0') {
            ASSERT_EQ(url.setURL(c.start), 0);
        }
        url.setLocation(c.added);
        EXPECT_EQ(url.getLocation(), c.expected) << c.start << " + " << c.added;
    }
    URL withPort("https://gw/");
    withPort.setPort(8443);
    EXPECT_EQ(withPort.getStoredURL(), "https://gw:8443/");
    EXPECT_EQ(URL::MapStringToProtocol("LDAP://"), URL::PROTOCOL_LDAP);
    EXPECT_EQ(URL::MapStringToProtocol(""), URL::PROTOCOL_NONE);
    EXPECT_EQ(URL::MapStringToProtocol("gopher://"), URL::PROTOCOL_UNKNOWN);
    vxtest::ScopedLogCapture capture;
    EXPECT_EQ(URL::MapProtocolToString(static_cast<URL::URL_PROTOCOL>(6)), "");
    EXPECT_TRUE(capture.Contains("Invalid protocol 6"));
}

// What a logged URL shows: user information masked, a query or a fragment (which may carry
// tokens) cut after its first character, and only then escaped.
TEST(URL, MasksWhatMayCarryASecretBeforeLogging)
{
    const struct
    {
        const char* text;
        const char* masked;
    } cases[] = {
        {"https://gw.test/+PLOQE+/pravlet/wait.html", "https://gw.test/+PLOQE+/pravlet/wait.html"},
        {"https://gw.test/a?token=t", "https://gw.test/a?..."},
        {"https://gw.test/a#token=t", "https://gw.test/a#..."},
        {"https://gw.test/a#f?q", "https://gw.test/a#..."},
        {"https://alice:pw@gw.test:443/a?q#f", "https://***@gw.test:443/a?..."},
        {"gw.test/a?q", "gw.test/a?..."},
    };
    for (const auto& c : cases) EXPECT_EQ(URL::MaskedText(c.text), c.masked) << c.text;
    EXPECT_EQ(URL::LoggableText("https://gw.test/a\nb#x"), "https://gw.test/a\\x0Ab#...");
}

TEST(CURIUtility, EncodesAndDecodes)
{
    EXPECT_EQ(CURIUtility::URIEncoder("a b/c~"), "a%20b%2Fc~");
    std::string out;
    CURIUtility::URIEncodeFullPath("a b/c~%", out);
    EXPECT_EQ(out, "a%20b/c~%25");
    struct Case
    {
        const char* in;
        long rc;
        const char* out;
    };
    const Case cases[] = {
        {"%41%2x", 0, "A "}, {"a+b", 0, "a+b"}, {"", 0, ""},
        {"%00", GLOBAL_ERROR_UNEXPECTED, ""}, {"%zz", GLOBAL_ERROR_UNEXPECTED, ""},
        {"x%", GLOBAL_ERROR_UNEXPECTED, ""}, {"%4", GLOBAL_ERROR_UNEXPECTED, ""},
    };
    for (const Case& c : cases) {
        std::string decoded = "stale";
        EXPECT_EQ(CURIUtility::URIDecode(c.in, decoded), c.rc) << c.in;
        EXPECT_EQ(decoded, c.out) << c.in;
    }
    const std::string all = [] { std::string s; for (int i = 1; i < 256; ++i) s.push_back(static_cast<char>(i)); return s; }();
    std::string encoded, back;
    CURIUtility::URIEncode(all, encoded);
    ASSERT_EQ(CURIUtility::URIDecode(encoded, back), 0);
    EXPECT_EQ(back, all);
    char* reference = curl_easy_escape(nullptr, all.data(), static_cast<int>(all.size()));
    EXPECT_EQ(encoded, reference);  // libcurl escapes the same unreserved set
    curl_free(reference);
}

TEST(CURIUtility, ValidatesFullyQualifiedNames)
{
    for (const char* name : {"a1.b2.cd", "vpn.example.com", "x-y.example.org"})
        EXPECT_TRUE(CURIUtility::ValidateFQDN(name)) << name;
    const std::string tooLong = std::string(250, 'a') + ".com";
    for (const std::string& name : {std::string("localhost"), std::string("-a.example.com"),
                                    std::string("a-.example.com"), std::string("example.c"),
                                    std::string("example.c0m"), tooLong, std::string(100000, 'a')})
        EXPECT_FALSE(CURIUtility::ValidateFQDN(name)) << name.substr(0, 40);
}
