// Fuzz target: a URL text through URL::setURL and its rebuilding, and the same bytes through
// the URI decoder, encoders and the FQDN check.
// ctest label: net
#include <cstddef>
#include <cstdint>
#include <string>

#include "Utility/CURIUtility.h"
#include "Utility/URL.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    URL url;
    (void)url.setURL(text);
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
