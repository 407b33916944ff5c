// StandinCurl: libcurl aimed at the TLS gateway stand-in as the baselines of the gateway
// benchmarks use it: gw.test resolved to the loopback address, the stand-in root trusted, no
// proxy, the gateway's request headers, cookies kept, the body read and dropped. Part of the
// benchmarks in bench/.
#pragma once

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <string>

#include "HttpStandins.h"

namespace vxbench {

// One easy handle and its lists, made for one iteration and freed with it.
class StandinCurl
{
public:
    explicit StandinCurl(unsigned short port)
        : m_base("https://gw.test:" + std::to_string(port)),
          m_resolve("gw.test:" + std::to_string(port) + ":127.0.0.1"),
          m_root(vxstandin::CertFile("root.pem"))
    {
        m_hosts = curl_slist_append(nullptr, m_resolve.c_str());
        m_headers = curl_slist_append(nullptr, "X-Pelorin-Version: 1");
        m_headers = curl_slist_append(m_headers, "X-Aggregate-Auth: 1");
        // The body goes at once, as the gateway exchange sends it.
        m_headers = curl_slist_append(m_headers, "Expect:");
        curl_easy_setopt(m_curl, CURLOPT_RESOLVE, m_hosts);
        curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, m_headers);
        curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, &Discard);
        curl_easy_setopt(m_curl, CURLOPT_CAINFO, m_root.c_str());
        curl_easy_setopt(m_curl, CURLOPT_COOKIEFILE, "");
        curl_easy_setopt(m_curl, CURLOPT_PROXY, "");
    }
    ~StandinCurl()
    {
        curl_easy_cleanup(m_curl);
        curl_slist_free_all(m_headers);
        curl_slist_free_all(m_hosts);
    }
    StandinCurl(const StandinCurl&) = delete;
    StandinCurl& operator=(const StandinCurl&) = delete;

    // GET of path, or POST of body when it is not null; true when libcurl completed it.
    bool Perform(const char* path, const char* body = nullptr)
    {
        curl_easy_setopt(m_curl, CURLOPT_URL, (m_base + path).c_str());
        if (body != nullptr) curl_easy_setopt(m_curl, CURLOPT_POSTFIELDS, body);
        return curl_easy_perform(m_curl) == CURLE_OK;
    }

private:
    static size_t Discard(char* data, size_t size, size_t count, void*)
    {
        benchmark::DoNotOptimize(data);
        return size * count;
    }

    std::string m_base;
    std::string m_resolve;
    std::string m_root;
    CURL* m_curl = curl_easy_init();
    curl_slist* m_hosts = nullptr;
    curl_slist* m_headers = nullptr;
};

}  // namespace vxbench
