// Tests of CurlTraceText: trace lines in the forms libcurl writes them, and what of each may be
// logged. Mirrors vpn/Common/Utility/CurlTraceText.cpp.
// ctest label: http
#include "Utility/CurlTraceText.h"

#include <gtest/gtest.h>

TEST(CurlTraceText, MasksEverySecretAndLeavesTheRest)
{
    // Cookie values are masked even when the value contains a quote. The user names of proxy,
    // server, SOCKS5 and TLS-SRP authentication are masked too.
    const struct
    {
        const char* line;
        const char* logged;
    } cases[] = {
        {"Added cookie qelvix=\"0123ABCD\" for domain gw.test, path /, expire 0",
         "Added cookie qelvix=\"***\" for domain gw.test, path /, expire 0"},
        {"Replaced cookie a=\"x\"y\" for domain gw.test, path /, expire 0",
         "Replaced cookie a=\"***\" for domain gw.test, path /, expire 0"},
        {"Proxy auth using Basic with user 'alice'", "Proxy auth using Basic with user '***'"},
        {"Server auth using Digest with user 'bob's'", "Server auth using Digest with user '***'"},
        {"SOCKS5 server authenticated user carol with GSS-API.", "SOCKS5 server authenticated user *** with GSS-API."},
        {"Using TLS-SRP username: dave", "Using TLS-SRP username: ***"},
        {"Proxy-Authorization: Basic YWxpY2U6cGE=", "Proxy-Authorization:***"},
        {"set-cookie: qelvix=abc; Secure", "set-cookie:***"},
        {"Issue another request to this URL: 'https://user:pw@gw.test:443/a/b?token=T#frag'",
         "Issue another request to this URL: 'https://***@gw.test:443/a/b?...'"},
        {"Issue another request to this URL: 'https://gw.test/+PLOQE+/pravlet/wait.html#step2'",
         "Issue another request to this URL: 'https://gw.test/+PLOQE+/pravlet/wait.html#...'"},
        {"The redirect target URL could not be parsed: http://gw.test/?q=1", "The redirect target URL could not be parsed: http://gw.test/?..."},
        {"  Trying 127.0.0.1:443...", "  Trying 127.0.0.1:443..."},
        {"Connected to gw.test (127.0.0.1) port 443 (#0)", "Connected to gw.test (127.0.0.1) port 443 (#0)"},
        {"cookie 'a' dropped, domain 'x' must not set cookies for 'y'",
         "cookie 'a' dropped, domain 'x' must not set cookies for 'y'"},
        {"", ""},
    };
    // Printing the input line names the failing case; lines without secrets, and the empty line,
    // must come back unchanged.
    for (const auto& c : cases) EXPECT_EQ(CurlTraceText::Redact(c.line), c.logged) << c.line;
}
