// Fuzz target of the transport's header collection: the header lines libcurl delivers one by one
// (a proxy's CONNECT reply first, when one is in use) joined into the reply's header block,
// parsed, and the proxy scheme picked from its challenges.
// ctest label: gateway
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Gateway/CTransportCurlStatic.h"
#include "Utility/CHttpHeaderResponse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const bool proxyInUse = (data[0] & 1) != 0;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);

    // libcurl hands over one header line per call, its line break included.
    std::vector<std::string> chunks;
    std::size_t lastBlank = std::string::npos;
    for (std::size_t start = 0; start < input.size();) {
        const std::size_t end = input.find('\n', start);
        const std::size_t next = end == std::string::npos ? input.size() : end + 1;
        CTransportCurlStatic::CollectHeaderChunk(chunks, input.data() + start, next - start, proxyInUse);
        if (input.compare(start, next - start, "\r\n") == 0 && next < input.size()) lastBlank = next;
        start = next;
    }
    const std::string joined = CTransportCurlStatic::JoinHeaderChunks(chunks);

    // Property: through a proxy, nothing before the last blank line that more lines follow is kept.
    if (proxyInUse && lastBlank != std::string::npos) {
        const std::string tail = input.substr(lastBlank);
        const bool holdsNul = tail.find('\0') != std::string::npos;
        if (holdsNul ? joined.size() > tail.size() : joined != tail) std::abort();
    }

    CHttpHeaderResponse response;
    if (response.set(joined)) {
        const std::string scheme = CTransport::PickProxyAuthScheme(response);
        bool ntlm = false;
        bool basic = false;
        for (const std::string& offered : response.getProxyAuthSchemes()) {
            ntlm = ntlm || strcasecmp(offered.c_str(), "NTLM") == 0;
            basic = basic || strcasecmp(offered.c_str(), "Basic") == 0;
        }
        if (scheme != (ntlm ? "NTLM" : basic ? "Basic" : "")) std::abort();
    }
    return 0;
}
