// CurlTraceText: the form in which one line of libcurl's informational trace may be logged.
// Part of the network library in vpn/Common/Utility; used by CHttpSessionCurl's trace callback.
#pragma once

#include <string>
#include <string_view>

// libcurl's trace names what it handles: the cookies it receives ("Added cookie NAME="VALUE" for
// domain ..."), the user it authenticates as ("Proxy auth using Basic with user 'NAME'"), the
// URLs it is sent to. Stateless; callable from any thread.
class CurlTraceText
{
public:
    // The line with every cookie value, user name and authorisation value replaced by "***" and
    // every URL masked as URL::MaskedText masks it. Not escaped: the caller escapes the result.
    // No copy of the line it makes is freed before it is wiped.
    static std::string Redact(std::string_view line);
};
