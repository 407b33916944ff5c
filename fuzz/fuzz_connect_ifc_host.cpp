// Fuzz target: a gateway address text through ConnectIfcData::setHost and setURL, then the
// address's forms. Property: when the text has a "#" segment beginning with "hxttoken=", the
// token is everything after the first such marker; otherwise the token is unchanged.
// ctest label: gateway
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Gateway/ConnectIfcData.h"

namespace {

// The token the text carries, or "unchanged" when it carries none.
std::string expectedToken(const std::string& text)
{
    std::size_t at = text.find('#');
    while (at != std::string::npos) {
        if (text.compare(at + 1, 9, "hxttoken=") == 0) return text.substr(at + 10);
        at = text.find('#', at + 1);
    }
    return "unchanged";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (int asURL = 0; asURL < 2; ++asURL) {
        ConnectIfcData record;
        record.setHXTData("unchanged", "", "", "");
        if (asURL != 0)
            record.setURL(text);
        else
            record.setHost(text);
        (void)record.getHost();
        (void)record.getHostURL();
        (void)record.getURL();
        (void)record.getPort();
        (void)record.getLocation();
        record.setOrigURL();
        (void)record.getOrigURL();
        if (!text.empty() && record.getHXTToken() != expectedToken(text)) {
            std::fprintf(stderr, "token %s for %s\n", record.getHXTToken().c_str(), text.c_str());
            std::abort();
        }
    }
    return 0;
}
