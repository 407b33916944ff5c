// SsoBrowserUrl: the check of a single sign-on address before the browser opens it.
// Part of the connection manager in vpn/Api/ConnectMgr.
#include "ConnectMgr/SsoBrowserUrl.h"

#include <algorithm>

#include <curl/curl.h>

#include "Utility/CurlOwners.h"
#include "Utility/URL.h"

bool SsoBrowserUrl::IsOpenable(const std::string& url)
{
    const bool clean = std::none_of(url.begin(), url.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7F;
    });
    if (!clean) return false;
    // The scheme is looked at before the parser: the parser reads a missing scheme as a host.
    constexpr char HTTPS[] = "https://";
    if (url.size() <= sizeof(HTTPS) - 1 ||
        !std::equal(HTTPS, HTTPS + sizeof(HTTPS) - 1, url.begin(),
                    [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b); }))
        return false;
    URL parsed;
    if (parsed.setURL(url) != 0 || parsed.getProtocol() != URL::PROTOCOL_HTTPS || parsed.getHost().empty())
        return false;
    // The browser reads the address as libcurl does; what libcurl cannot read is not opened.
    CurlUrlPtr handle(curl_url());
    return handle && curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
}
