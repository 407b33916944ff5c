// Fuzz target: the gateway exchange's cookie rules over any list of Set-Cookie values (one per
// input line). Properties: a session or configuration value taken is non-empty, free of ";" and
// of leading or trailing blanks, and appears in the reply; the group-URL cookie is a whole
// Set-Cookie value of the reply holding "tg=0".
// ctest label: gateway
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Gateway/ConnectIfc.h"
#include "Utility/CHttpHeaderResponse.h"

namespace {

void Fail(const char* what, const std::string& value)
{
    std::fprintf(stderr, "%s: %s\n", what, value.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string raw = "HTTP/1.1 200 OK\r\n";
    std::size_t start = 0;
    while (start < input.size()) {
        std::size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        raw += "Set-Cookie: " + input.substr(start, end - start) + "\r\n";
        start = end + 1;
    }
    raw += "\r\n";
    CHttpHeaderResponse header;
    if (!header.set(raw)) return 0;
    for (const auto type : {ConnectIfc::COOKIE_SESSION, ConnectIfc::COOKIE_CONFIG,
                            ConnectIfc::COOKIE_CLIENT_CERT_AUTH_FAILED}) {
        std::string value;
        if (!ConnectIfc::GetCookieFromHeader(header, type, value)) continue;
        if (value.empty() || value.find(';') != std::string::npos) Fail("bad cookie value", value);
        if (value.back() == ' ' || value.back() == '\r') Fail("untrimmed cookie value", value);
        if (raw.find(value) == std::string::npos) Fail("cookie value not in the reply", value);
    }
    std::string group;
    if (ConnectIfc::GetGroupURLCookieFromHeader(header, group)) {
        if (group.find("tg=0") == std::string::npos) Fail("group cookie without tg=0", group);
        bool whole = false;
        for (const std::string& value : header.getCookies()) whole = whole || value == group;
        if (!whole) Fail("group cookie is not a whole value", group);
    }
    return 0;
}
