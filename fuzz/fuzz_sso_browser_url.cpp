// Fuzz target: the check a single sign-on address passes before the browser opens it.
// Property: an accepted address is one libcurl's own parser reads as "https" with a host, and
// it holds no blank or control byte; anything else is refused.
// ctest label: connect
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ConnectMgr/SsoBrowserUrl.h"
#include "Utility/CurlOwners.h"

namespace {

void fail(const char* what, const std::string& text)
{
    std::fprintf(stderr, "%s: %s\n", what, text.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string url(reinterpret_cast<const char*>(data), size);
    if (!SsoBrowserUrl::IsOpenable(url)) return 0;
    for (const char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) == 0x7F)
            fail("accepted with a blank or control byte", url);
    const CurlUrlPtr handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        fail("accepted but libcurl refuses it", url);
    char* scheme = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) fail("no scheme", url);
    const CurlStringPtr ownedScheme(scheme);
    if (std::string(scheme) != "https") fail("accepted a scheme other than https", url);
    char* host = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) fail("no host", url);
    const CurlStringPtr ownedHost(host);
    if (host == nullptr || host[0] == '\0') fail("accepted without a host", url);
    return 0;
}
