// Fuzz target: a URL text through URL::setURL and its rebuilding, and the same bytes through
// the URI decoder, encoders and the FQDN check. Property: whenever URL accepts a text, its host
// is the host libcurl's own URL parser gives (where libcurl takes the text at all), for the
// text as a transfer reads it, for the URL rebuilt from the parts and for the host alone; a
// difference aborts.
// ctest label: net
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzSetup.h"
#include "Utility/CURIUtility.h"
#include "Utility/CurlOwners.h"
#include "Utility/URL.h"

namespace {

// The host curl_url gives for text, without brackets; false when libcurl refuses the text.
bool libcurlHost(const std::string& text, unsigned int flags, std::string& host)
{
    const CurlUrlPtr handle(curl_url());
    vxfuzz::RequireSetup(handle != nullptr, "curl_url");
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), flags) != CURLUE_OK) return false;
    char* value = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_HOST, &value, 0) != CURLUE_OK) return false;
    const CurlStringPtr owned(value);
    host = value != nullptr ? value : "";
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return true;
}

// Where libcurl takes text at all, its host must be the URL's.
void requireSameHost(const URL& url, const std::string& text, unsigned int flags)
{
    std::string host;
    if (!libcurlHost(text, flags, host)) return;
    if (host != url.getHost()) {
        std::fprintf(stderr, "host %s here, %s to libcurl: %s\n", url.getHost().c_str(), host.c_str(), text.c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    URL url;
    if (url.setURL(text) == 0 && !url.getHost().empty()) {
        requireSameHost(url, text, CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME);
        requireSameHost(url, url.getURL(URL::PROTOCOL_HTTPS), 0);
        requireSameHost(url, "https://" + url.getHostFragment() + "/", 0);
    }
    (void)url.getNormalizedStoredURL();
    (void)url.getHostAndPort(true);
    url.setLocation(text);
    std::string decoded;
    (void)CURIUtility::URIDecode(text, decoded);
    std::string encoded;
    CURIUtility::URIEncodeFullPath(text, encoded);
    (void)CURIUtility::URIEncoder(decoded);
    (void)CURIUtility::ValidateFQDN(text);
    return 0;
}
