// HttpProbe: one timed GET to a secure gateway, directly or through a proxy, reporting the time,
// libcurl's code, the status, the response headers and the redirect target.
// Part of the network library in vpn/Common/IP; used by headend selection.
#pragma once

#include <cstdint>
#include <string>

#include "Utility/SecureString.h"

// The proxy a probe goes through, as headend selection stores it. An empty host means none.
struct PROXY_DATA
{
    unsigned int type = 0;  // not read by the probe
    std::string host;       // as libcurl takes it: host and port, or a proxy URL
    std::string user;
    SecureString<std::string> password;
};

// Stateless: each probe builds its own session and destroys it before returning, so probes on
// different threads share nothing.
class HttpProbe
{
public:
    struct HTTP_PROBE_RESULTS
    {
        std::uint32_t elapsedMs = 0;  // from just before the transfer to just after it
        std::uint32_t statusCode = 0;
        std::uint32_t curlError = 0;  // libcurl's code of the transfer, 0 on success
        std::string responseHeaders;  // every response header line as received
        std::string location;         // "Location" of a 3xx reply
    };

    // What SendHttpProbe fills (bits of resultMask).
    static constexpr unsigned int RESULT_RESPONSE_HEADERS = 0x01;
    static constexpr unsigned int RESULT_STATUS_CODE = 0x02;
    static constexpr unsigned int RESULT_CURL_ERROR = 0x04;
    static constexpr unsigned int RESULT_ELAPSED_TIME = 0x08;
    static constexpr unsigned int RESULT_REDIRECT_LOCATION = 0x10;  // with the status code

    // Sends "GET" with "X-Pelorin-Version: 1" and "Connection: Close" to host (https:// when
    // secure, else http://) and fills what resultMask asks for. 0 when the server answered; else
    // the code of the failed step: a URL code, or an HTTP_SESSION code of the session or the
    // transfer (elapsedMs and curlError are still filled when asked for). The reply body is
    // discarded. A connect time limit applies only when connectTimeoutSeconds is not 0. A
    // server that stops sending for stallLimitSeconds (when not 0) ends the probe with
    // HTTP_SESSION_ERROR_TIMEOUT, so a caller with a time budget is not held by a peer that
    // accepts and never answers.
    [[nodiscard]] static long SendHttpProbe(const std::string& host, bool secure, bool unused,
                                            unsigned short port, const std::string& userAgent,
                                            unsigned int connectTimeoutSeconds,
                                            const PROXY_DATA& proxy, unsigned int resultMask,
                                            HTTP_PROBE_RESULTS& results,
                                            unsigned int stallLimitSeconds = 0);
};
