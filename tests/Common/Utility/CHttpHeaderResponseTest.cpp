// Tests of CHttpHeaderResponse: status lines, status patterns, cookies, proxy challenges,
// content types and the gateway marker fields.
// ctest label: http
#include "Utility/CHttpHeaderResponse.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "Utility/CurlOwners.h"

namespace {

// One loopback connection answered with canned bytes: for each reply, the request head is read
// up to its blank line, then the reply is written as it stands. Every wait is bounded.
class CannedServer
{
public:
    explicit CannedServer(std::vector<std::string> replies) : m_replies(std::move(replies))
    {
        sockaddr_in address{};
        m_listener = vxtest::LoopbackSocket(SOCK_STREAM, address);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~CannedServer()
    {
        m_thread.join();
        if (m_listener != -1) ::close(m_listener);
    }
    unsigned short port() const { return m_port; }

private:
    static bool readable(int fd)
    {
        pollfd entry{fd, POLLIN, 0};
        return ::poll(&entry, 1, 5000) == 1;
    }
    void serve()
    {
        if (m_listener == -1 || !readable(m_listener)) return;
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd == -1) return;
        for (const std::string& reply : m_replies) {
            std::string head;
            char buffer[1024];
            while (head.find("\r\n\r\n") == std::string::npos && readable(fd)) {
                const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
                if (got <= 0) break;
                head.append(buffer, static_cast<std::size_t>(got));
            }
            if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size())) break;
        }
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }

    std::vector<std::string> m_replies;
    int m_listener = -1;
    unsigned short m_port = 0;
    std::thread m_thread;
};

size_t collectHeader(char* data, size_t size, size_t count, void* raw)
{
    static_cast<std::string*>(raw)->append(data, size * count);
    return size * count;
}

}  // namespace

// What libcurl itself makes of a transfer (its status code and the redirect it would follow)
// against what this class reads from the header text libcurl hands over. One transfer may hold a
// proxy's CONNECT answer, interim replies and trailers besides the reply; folded lines and tabs
// must not change which Location is the reply's.
TEST(CHttpHeaderResponse, ReadsTheReplyLibcurlActsOn)
{
    const std::string found = "HTTP/1.1 302 Found\r\nLocation: http://gw.test/next\r\nContent-Length: 0\r\n\r\n";
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    const std::string tunnel = "HTTP/1.1 200 Connection established\r\nLocation: http://other.test/\r\n\r\n";
    struct Case
    {
        const char* what;
        bool viaProxy;  // the replies answer a CONNECT first
        std::vector<std::string> replies;
    };
    const Case cases[] = {
        {"proxy tunnel, then a redirect", true, {tunnel, found}},
        {"proxy tunnel, then a plain reply", true, {tunnel, ok}},
        {"interim 103, then a redirect", false,
         {"HTTP/1.1 103 Early Hints\r\nLocation: http://other.test/\r\n\r\n" + found}},
        {"interim 100, then a plain reply", false,
         {"HTTP/1.1 100 Continue\r\nLocation: http://other.test/\r\n\r\n" + ok}},
        {"folded line in a redirect", false,
         {"HTTP/1.1 302 Found\r\nLocation: http://gw.test/next\r\nX-Note: a\r\n Location: http://other.test/\r\n"
          "Content-Length: 0\r\n\r\n"}},
        {"folded line alone", false,
         {"HTTP/1.1 302 Found\r\nX-Note: a\r\n Location: http://other.test/\r\nContent-Length: 0\r\n\r\n"}},
        {"tabs around the value", false,
         {"HTTP/1.1 302 Found\r\nLocation:\thttp://gw.test/next\t\r\nContent-Length: 0\r\n\r\n"}},
        {"trailer fields", false,
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nLocation: http://other.test/\r\n\r\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CannedServer server(c.replies);
        ASSERT_NE(server.port(), 0);
        const CurlEasyPtr easy(curl_easy_init());
        ASSERT_TRUE(easy);
        const std::string loopback = "127.0.0.1:" + std::to_string(server.port());
        std::string raw;
        curl_easy_setopt(easy.get(), CURLOPT_URL, c.viaProxy ? "http://gw.test/" : ("http://" + loopback + "/").c_str());
        if (c.viaProxy) {
            curl_easy_setopt(easy.get(), CURLOPT_PROXY, ("http://" + loopback).c_str());
            curl_easy_setopt(easy.get(), CURLOPT_HTTPPROXYTUNNEL, 1L);
        }
        curl_easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION, &collectHeader);
        curl_easy_setopt(easy.get(), CURLOPT_HEADERDATA, &raw);
        curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, 10000L);
        ASSERT_EQ(curl_easy_perform(easy.get()), CURLE_OK);
        long status = 0;
        char* redirect = nullptr;
        curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(easy.get(), CURLINFO_REDIRECT_URL, &redirect);

        CHttpHeaderResponse response;
        ASSERT_TRUE(response.set(raw)) << raw;
        EXPECT_EQ(response.getResponseCode(), std::to_string(status));
        EXPECT_EQ(response.getLocation(), redirect != nullptr ? redirect : "");
    }
}

// A status code is three digits: anything else fails set and changes nothing.
TEST(CHttpHeaderResponse, RefusesStatusCodesThatAreNotThreeDigits)
{
    CHttpHeaderResponse response;
    ASSERT_TRUE(response.set("HTTP/1.1 204 No Content\r\n"));
    for (const char* line : {"HTTP/1.1 2000 OK", "HTTP/1.1 20 OK", "HTTP/1.1 +20 OK", "HTTP/1.1 2x0 OK",
                             "HTTP/1.1 \xD9\xA2\xD9\xA0\xD9\xA0 OK", "HTTP/1.1\t200 OK"}) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(response.set(std::string(line) + "\r\nLocation: http://other.test/\r\n"));
        EXPECT_EQ(response.getResponseCode(), "204");
        EXPECT_EQ(response.getLocation(), "");
    }
}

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
