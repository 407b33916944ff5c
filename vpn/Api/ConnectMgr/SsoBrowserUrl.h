// SsoBrowserUrl: the check a single sign-on login or logout address passes before the default
// browser opens it. Part of the connection manager in vpn/Api/ConnectMgr.
#pragma once

#include <string>

// The address comes from the gateway's form or from the agent: only a web page of a named host
// over HTTPS may reach the browser, never a script, a local file or an address that another
// reader would split differently. Stateless; callable from any thread.
class SsoBrowserUrl
{
public:
    // True for an absolute "https" URL that URL parses with a host, holding no blank, no control
    // character and no DEL.
    static bool IsOpenable(const std::string& url);
};
