// Tests of CHttpHeaderResponse: status lines, status patterns, cookies, proxy challenges,
// content types and the gateway marker fields.
// ctest label: http
#include "Utility/CHttpHeaderResponse.h"

#include <gtest/gtest.h>

namespace {

TEST(CHttpHeaderResponse, ReadsStatusLines)
{
    struct Case
    {
        const char* line;
        const char* version;
        const char* code;
    } const cases[] = {
        {"HTTP/1.1 200 OK", "HTTP", "200"},
        {"HTTP/1.1 200", "HTTP", "200"},
        {"  HTTP/1.0 404 Not Found \r", "HTTP", "404"},
        {"HTTP/1.1  200 OK", "HTTP", ""},  // two blanks: empty code
        {"HTTP/1.1", "HTTP", ""},
        {"ICY 200 OK", "ICY", "200"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(CHttpHeaderResponse::getHttpVersionFromLine(c.line), c.version);
        EXPECT_EQ(CHttpHeaderResponse::getHttpResponseCodeFromLine(c.line), c.code);
    }
}

TEST(CHttpHeaderResponse, FailedSetKeepsEverything)
{
    CHttpHeaderResponse response;
    ASSERT_TRUE(response.set("HTTP/1.1 302 Found\r\nLocation: /next\r\n"));
    EXPECT_EQ(response.getVersion(), "HTTP");
    EXPECT_EQ(response.getResponseCode(), "302");
    // No text, no status code, no version: each fails and changes nothing.
    for (const char* bad : {"", "HTTP/1.1\r\nLocation: /other", "/1.1 200\r\nLocation: /b"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(response.set(bad));
    }
    EXPECT_EQ(response.getResponseCode(), "302");
    EXPECT_EQ(response.getLocation(), "/next");
    response.setResponseCode("200");
    EXPECT_TRUE(response.isOk());
}

TEST(CHttpHeaderResponse, MatchesStatusPatterns)
{
    struct Case
    {
        const char* code;
        const char* pattern;
        bool match;
    } const cases[] = {
        {"302", "3xx", true},   {"302", "302", true}, {"302", "3XX", false}, {"302", "30", false},
        {"3021", "3xx", false}, {"404", "4x4", true}, {"200", "", false},    {"", "", true},
    };
    for (const Case& c : cases) {
        CHttpHeaderResponse response;
        response.setResponseCode(c.code);
        EXPECT_EQ(response.isResponseCode(c.pattern), c.match) << c.code << " ~ " << c.pattern;
    }
    CHttpHeaderResponse found;
    ASSERT_TRUE(found.set("HTTP/1.1 302 Found"));
    EXPECT_TRUE(found.isRedirect());
    EXPECT_TRUE(found.isRedirectFound());
    EXPECT_FALSE(found.isOk());
    EXPECT_FALSE(found.isNotFound());
}

TEST(CHttpHeaderResponse, CountsCookiesWhateverTheNameCase)
{
    CHttpHeaderResponse response;
    ASSERT_TRUE(
        response.set("HTTP/1.1 200 OK\r\nSet-cookie: a=1; Secure\r\n"
                     "SET-COOKIE: b=2\r\nLocation: /x\r\nLocation: /y\r\n"));
    EXPECT_EQ(response.getCookieCount(), 2u);
    EXPECT_EQ(response.getCookies(), (std::list<std::string>{"a=1; Secure", "b=2"}));
    EXPECT_EQ(response.getLocation(), "");
    EXPECT_EQ(response.getFieldValues("location"), (std::list<std::string>{"/x", "/y"}));
}

TEST(CHttpHeaderResponse, ReadsProxyChallenges)
{
    CHttpHeaderResponse response;
    ASSERT_TRUE(
        response.set("HTTP/1.1 407 Proxy Authentication Required\r\n"
                     "Proxy-Authenticate: NTLM\r\n"
                     "Proxy-Authenticate: Basic realm=\"Corp Proxy\"\r\n"
                     "Proxy-Authenticate: Digest realm=a,realm=b, realm=c\r\n"
                     "Proxy-Authenticate: Digest nonce=1,realm=,realm=z\r\n"));
    EXPECT_TRUE(response.isProxyAuthRequest());
    EXPECT_EQ(response.getProxyAuthSchemes(),
              (std::list<std::string>{"NTLM", "Basic", "Digest", "Digest"}));
    EXPECT_EQ(response.getProxyAuthRealm("Basic"), "\"Corp Proxy\"");
    EXPECT_EQ(response.getProxyAuthRealm("NTLM"), "");
    EXPECT_EQ(response.getProxyAuthParams("NTLM"), "");
    EXPECT_EQ(response.getProxyAuthRealm("basic"), "");  // the scheme is case-sensitive
    // The last "realm=" piece at a piece's start wins; " realm=c" begins with a blank.
    EXPECT_EQ(response.getProxyAuthRealm("Digest"), "b");
    EXPECT_EQ(response.getProxyAuthParams("Digest"), "realm=a,realm=b, realm=c");

    CHttpHeaderResponse ended;
    ASSERT_TRUE(ended.set("HTTP/1.1 407 x\r\nProxy-Authenticate: Digest realm=a,realm=,realm=z"));
    EXPECT_EQ(ended.getProxyAuthRealm("Digest"), "a");  // a bare "realm=" ends the walk
}

TEST(CHttpHeaderResponse, NoChallengeWithoutField)
{
    CHttpHeaderResponse response;
    ASSERT_TRUE(response.set("HTTP/1.1 407 Proxy Authentication Required\r\nVia: x\r\n"));
    EXPECT_FALSE(response.isProxyAuthRequest());
    EXPECT_TRUE(response.getProxyAuthSchemes().empty());
    EXPECT_EQ(response.getProxyAuthParams("Basic"), "");
    EXPECT_EQ(response.getProxyAuthRealm("Basic"), "");

    CHttpHeaderResponse notProxy;
    ASSERT_TRUE(notProxy.set("HTTP/1.1 401 x\r\nProxy-Authenticate: Basic realm=r\r\n"));
    EXPECT_FALSE(notProxy.isProxyAuthRequest());
    EXPECT_EQ(notProxy.getProxyAuthRealm("Basic"), "");
}

TEST(CHttpHeaderResponse, TestsContentTypes)
{
    struct Case
    {
        const char* type;
        bool text, html, xml, plain, pkcs12;
    } const cases[] = {
        {"text/html; charset=utf-8", true, true, false, false, false},
        {"application/xhtml+xml, text/html", false, true, false, false, false},
        {"text/xml", true, false, true, false, false},
        {"text/plain", true, false, false, true, false},
        {"application/x-pkcs12", false, false, false, false, true},
        {"Text/HTML", false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        CHttpHeaderResponse response;
        ASSERT_TRUE(response.set(std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + c.type));
        EXPECT_EQ(response.getContentType(), c.type);
        EXPECT_EQ(response.getUniqueGenericFieldValue("content-type"), c.type);
        EXPECT_EQ(response.getGenericFieldCount("CONTENT-TYPE"), 1u);
        EXPECT_EQ(response.isContentTypeText(), c.text);
        EXPECT_EQ(response.isContentTypeHTML(), c.html);
        EXPECT_EQ(response.isContentTypeXML(), c.xml);
        EXPECT_EQ(response.isContentTypePLAINTEXT(), c.plain);
        EXPECT_EQ(response.isContentTypePKCS12(), c.pkcs12);
    }
}

TEST(CHttpHeaderResponse, RecognisesGatewayMarkers)
{
    struct Case
    {
        int versions;
        int aggregates;
        bool gateway;
    } const cases[] = {{1, 0, true},  {0, 1, true},  {2, 1, true},
                       {2, 2, false}, {0, 0, false}, {0, 2, false}};
    for (const Case& c : cases) {
        std::string raw = "HTTP/1.1 200 OK\r\n";
        for (int i = 0; i < c.versions; ++i) raw += "X-Pelorin-Version: 1\r\n";
        for (int i = 0; i < c.aggregates; ++i) raw += "x-aggregate-auth: 1\r\n";
        CHttpHeaderResponse response;
        ASSERT_TRUE(response.set(raw));
        EXPECT_EQ(response.hasTovikHeader(), c.gateway) << c.versions << "/" << c.aggregates;
    }
}

}  // namespace
