// Fuzz target: a SCEP server URL through the URL-to-peer split and the request texts built for
// the peer. Property: whenever a URL is accepted and libcurl's own URL parser takes it too, both
// name the same host and port; an accepted URL never names "https:"; every request line is one
// line.
// ctest label: crypto
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <strings.h>

#include <arpa/inet.h>

#include "FuzzSetup.h"
#include "SCEP/libscep/scep_http.h"
#include "Utility/CurlOwners.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find('\0') != std::string::npos) return 0;
    scep_peer* peer = scep_url_to_peer(text.c_str());
    if (peer == nullptr) return 0;
    unsigned short port = 0;
    const char* host = scep_peer_host_get(peer, &port);
    if (host == nullptr || port == 0 || strncasecmp(text.c_str(), "https:", 6) == 0) {
        std::fprintf(stderr, "accepted %s\n", text.c_str());
        std::abort();
    }
    const CurlUrlPtr handle(curl_url());
    vxfuzz::RequireSetup(handle != nullptr, "curl_url");
    if (strncasecmp(text.c_str(), "http://", 7) == 0 &&
        curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
        char* curlHost = nullptr;
        char* curlPort = nullptr;
        if (curl_url_get(handle.get(), CURLUPART_HOST, &curlHost, 0) == CURLUE_OK &&
            curl_url_get(handle.get(), CURLUPART_PORT, &curlPort, CURLU_DEFAULT_PORT) == CURLUE_OK) {
            const CurlStringPtr ownedHost(curlHost), ownedPort(curlPort);
            // libcurl writes a numeric IPv4 host in its usual form; the resolver reads ours the same way.
            in_addr ours{}, theirs{};
            const bool sameAddress = inet_aton(host, &ours) != 0 && inet_pton(AF_INET, curlHost, &theirs) == 1 &&
                                     ours.s_addr == theirs.s_addr;
            if ((strcasecmp(curlHost, host) != 0 && !sameAddress) || std::to_string(port) != curlPort) {
                std::fprintf(stderr, "%s:%u here, %s:%s to libcurl: %s\n", host, port, curlHost, curlPort, text.c_str());
                std::abort();
            }
        }
    }
    const std::string request = scep_GetCaCert_create_msg(peer, nullptr);
    if (request.find("\r\n") != request.find(" HTTP/1.0\r\n") + 9) {
        std::fprintf(stderr, "request line broken: %s\n", text.c_str());
        std::abort();
    }
    scep_peer_destroy(peer);
    return 0;
}
