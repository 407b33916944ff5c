// Fuzz target of the response header parser with its challenge, cookie and status readers.
// ctest label: http
#include <cstddef>
#include <cstdint>
#include <string>

#include "Utility/CHttpHeaderResponse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string raw(reinterpret_cast<const char*>(data), size);
    CHttpHeaderResponse response;
    if (!response.set(raw)) response.CHttpHeader::set(raw);
    for (const std::string& scheme : response.getProxyAuthSchemes()) {
        (void)response.getProxyAuthParams(scheme);
        (void)response.getProxyAuthRealm(scheme);
    }
    (void)response.getProxyAuthRealm("Basic");
    (void)response.getCookies();
    (void)response.getCookieCount();
    (void)response.getLocation();
    (void)response.isRedirect();
    (void)response.isProxyAuthRequest();
    (void)response.hasTovikHeader();
    (void)response.isContentTypeHTML();
    // One line of the input as a field of its own, then removed by its name.
    const std::string line = raw.substr(0, raw.find('\n'));
    if (response.addField(line)) (void)response.removeField(line.substr(0, line.find(':')));
    return 0;
}
