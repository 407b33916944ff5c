// HttpProbe: one timed GET to a secure gateway, directly or through a proxy, reporting the time,
// libcurl's code, the status, the response headers and the redirect target.
// Part of the network library in vpn/Common/IP; used by headend selection.
#include "IP/HttpProbe.h"

#include <chrono>
#include <list>

#include "Logging/CAppLog.h"
#include "ResultCodes.h"
#include "Utility/CHttpSessionCurl.h"
#include "Utility/URL.h"

namespace {

// Handed to the session constructor as its buffer size; the probe itself never reads the reply
// body.
constexpr unsigned int PROBE_BUFFER_SIZE = 16384;
// Room for the Location value, terminator included; its size goes to HttpQueryHeaders through
// size, and a failed query only logs and leaves results.location as it was.
constexpr unsigned int LOCATION_BUFFER_SIZE = 512;
// Because redirects are not followed, a 3xx reply is what the probe sees, so the status and
// Location fields describe the gateway's own answer rather than its target's.
constexpr HTTP_SESSION_REQUEST_FLAGS PROBE_REQUEST_FLAGS = 0x3E;  // no reuse, no redirects

}  // namespace

// The steps run in a fixed order: parse, build the session, open the request, set headers, set
// options, send, then read the results. A failure before the send returns its code with elapsedMs
// and statusCode still 0 from the reset below.
long HttpProbe::SendHttpProbe(const std::string& host, bool secure, bool unused,
                              unsigned short port, const std::string& userAgent,
                              unsigned int connectTimeoutSeconds, const PROXY_DATA& proxy,
                              unsigned int resultMask, HTTP_PROBE_RESULTS& results,
                              unsigned int stallLimitSeconds)
{
    // Reset first so every early return leaves zeros and no headers from an earlier probe;
    // curlError and location are not reset and keep whatever the caller's struct held until a step
    // below writes them.
    results.elapsedMs = 0;
    results.statusCode = 0;
    results.responseHeaders.clear();
    try {
        long rc = 0;
        // The parser reports failure through rc rather than by throwing, so rc is tested right
        // after.
        const URL parsed(rc, host);
        if (rc != 0) {
            VX_LOG_RC('E', "URL::URL", rc);
            return rc;
        }
        // The scheme comes from secure; the port is not part of this URL but goes to the session
        // separately.
        const std::string url = parsed.getURL(secure ? URL::PROTOCOL_HTTPS : URL::PROTOCOL_HTTP);

        std::list<std::string> proxies;
        // An empty proxy host, which PROXY_DATA defines as no proxy, leaves the list empty.
        if (!proxy.host.empty()) proxies.push_back(proxy.host);
        // The session is a local object destroyed on every return path, so no state outlives one
        // probe.
        CHttpSessionCurl session(rc, url, "", proxies, "", "", "", userAgent, port, secure, unused,
                                 HTTP_CERT_TRUST_VERIFY, "", nullptr, nullptr, PROBE_BUFFER_SIZE,
                                 nullptr, nullptr);
        if (rc != 0) {
            VX_LOG_RC('E', "IHttpSession", rc);
            return rc;
        }
        if ((rc = session.OpenRequest(url, PROBE_REQUEST_FLAGS, nullptr, HTTP_SESSION_VERB_GET)) !=
            0) {
            VX_LOG_RC('E', "IHttpSession::OpenRequest", rc);
            return rc;
        }
        // The || stops at the first failure, so the second header is not set and rc holds the
        // first failure's code.
        if ((rc = session.SetRequestHeader("X-Pelorin-Version", "1")) != 0 ||
            (rc = session.SetRequestHeader("Connection", "Close")) != 0) {
            VX_LOG_RC('E', "IHttpSession::SetRequestHeader", rc);
            return rc;
        }

        unsigned int curlError = 0;
        // Option failures here and below are logged as warnings only; the probe still runs, just
        // without that limit.
        if (connectTimeoutSeconds != 0) {
            if ((rc = session.SetOption(nullptr, curlError, HTTP_SESSION_OPTION_NOSIGNAL, 1L)) != 0)
                VX_LOG_RC('W', "IHttpSession::SetOption(NOSIGNAL)", rc);
            if ((rc = session.SetOption(nullptr, curlError, HTTP_SESSION_OPTION_CONNECTTIMEOUT,
                                        static_cast<long>(connectTimeoutSeconds))) != 0)
                VX_LOG_RC('W', "IHttpSession::SetOption(CONNECTTIMEOUT)", rc);
        }
        if (stallLimitSeconds != 0 &&
            (rc = session.SetOption(nullptr, curlError, HTTP_SESSION_OPTION_LOW_SPEED_TIME,
                                    static_cast<long>(stallLimitSeconds))) != 0)
            VX_LOG_RC('W', "IHttpSession::SetOption(LOW_SPEED_TIME)", rc);
        // The credentials reach the proxy whole: a cut credential would only fail later, at the
        // proxy, for a reason no one could see.
        if (!proxy.user.empty()) {
            // The password is set only after the user name was accepted, so a password without a
            // user name never reaches the session.
            rc = session.SetOption(nullptr, curlError, HTTP_SESSION_OPTION_PROXYUSERNAME,
                                   proxy.user.c_str());
            if (rc != 0) {
                VX_LOG_RC('W', "IHttpSession::SetOption(PROXYUSERNAME)", rc);
            } else if (proxy.password.length() != 0) {
                rc = session.SetOption(nullptr, curlError, HTTP_SESSION_OPTION_PROXYPASSWORD,
                                       proxy.password.c_str());
                if (rc != 0) VX_LOG_RC('W', "IHttpSession::SetOption(PROXYPASSWORD)", rc);
            }
        }

        // A monotonic clock: a wall-clock step during the probe must not skew its time.
        const auto start = std::chrono::steady_clock::now();
        // Cleared so curlError reflects only the transfer, not a SetOption call above.
        curlError = 0;
        rc = session.SendRequest(curlError, false, nullptr, 0, nullptr);
        // took spans only SendRequest, so session setup is not counted: a send of 120 ms gives
        // elapsedMs 120 whatever the setup cost.
        const auto took = std::chrono::steady_clock::now() - start;
        if ((resultMask & RESULT_ELAPSED_TIME) != 0)
            results.elapsedMs = static_cast<std::uint32_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
        if ((resultMask & RESULT_CURL_ERROR) != 0) results.curlError = curlError;
        // Elapsed time and the curl code were stored above, so a failed transfer still reports
        // them when asked.
        if (rc != 0) {
            VX_LOG_RC_MSG('W', "IHttpSession::SendRequest", rc, "Last Error: %i",
                          static_cast<int>(curlError));
            return rc;
        }

        // The result is not checked: a failure here does not fail the probe.
        if ((resultMask & RESULT_RESPONSE_HEADERS) != 0)
            (void)session.GetResponseHeaders(curlError, results.responseHeaders);
        // The status is fetched when only the redirect target is asked for too, since the 3xx test
        // needs it; statusCode is then filled as well.
        if ((resultMask & (RESULT_STATUS_CODE | RESULT_REDIRECT_LOCATION)) != 0) {
            unsigned int status = 0;
            const long statusResult = session.GetStatusCode(curlError, &status);
            if (statusResult != 0)
                VX_LOG_RC_MSG('W', "IHttpSession::GetStatusCode", statusResult, "Last Error: %i",
                              static_cast<int>(curlError));
            else
                results.statusCode = status;
            // status stays 0 when GetStatusCode failed, so no Location is queried then; 302
            // qualifies, 200 or 404 does not.
            if ((resultMask & RESULT_REDIRECT_LOCATION) != 0 && status >= 300 && status <= 399) {
                char location[LOCATION_BUFFER_SIZE];
                // In: the buffer's capacity; HttpQueryHeaders may change it on return.
                unsigned int size = sizeof(location);
                const long locationResult = session.HttpQueryHeaders(curlError, HTTP_QUERY_LOCATION,
                                                                     location, &size, nullptr);
                if (locationResult != 0)
                    VX_LOG_RC('W', "IHttpSession::HttpQueryHeaders(Location)", locationResult);
                else
                    results.location = location;
            }
        }
        return 0;
    } catch (...) {
        // Any exception, such as std::bad_alloc from the strings or the list, is reported as a
        // memory allocation failure.
        VX_LOG_RC('E', "HttpProbe::SendHttpProbe", HTTP_SESSION_ERROR_MEMALLOC_FAILED);
        return HTTP_SESSION_ERROR_MEMALLOC_FAILED;
    }
}
