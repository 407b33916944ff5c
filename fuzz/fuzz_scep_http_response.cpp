// Fuzz target: bytes as a SCEP server's HTTP answer through the answer parser for every kind of
// request, then the CA-certificate analysis that builds a bundle from the payload. Property: an
// accepted answer's payload lies within the bytes, after the header block's blank line, and a
// bundle's CA certificate is one of the certificates it holds.
// ctest label: crypto
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "FuzzSetup.h"
#include "SCEP/libscep/scep_http.h"
#include "SCEP/libscep/scep_ops.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool initialised = scep_init() == SCEP_OK;
    vxfuzz::RequireSetup(initialised, "scep_init");
    const int kinds[] = {SCEP_REQUEST_GETCACERT, SCEP_REQUEST_ENROLL, SCEP_REQUEST_GETCRL, SCEP_REQUEST_GETCAPS,
                         SCEP_REQUEST_GETNEXTCACERT};
    for (int kind : kinds) {
        http_reply reply;
        reply.raw.assign(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
        const long length = scep_analyze_http_response(&reply, kind);
        if (length < 0) continue;
        if (reply.payloadOffset < 2 || reply.payloadOffset + reply.payloadLength != size ||
            static_cast<std::size_t>(length) != reply.payloadLength ||
            (data[reply.payloadOffset - 1] != '\n' && data[reply.payloadOffset - 1] != '\r')) {
            std::fprintf(stderr, "payload at %zu+%zu of %zu\n", reply.payloadOffset, reply.payloadLength, size);
            std::abort();
        }
        if (kind == SCEP_REQUEST_GETCAPS)
            (void)scep_GetCaps_parse_caps_str(reinterpret_cast<const char*>(reply.payload()), reply.payloadLength);
    }
    for (bool allowProxy : {false, true}) {
        http_reply reply;
        reply.raw.assign(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
        scep_cert_bundle* bundle = scep_GetCaCert_analyze_response_with_check_policy(&reply, allowProxy);
        if (bundle != nullptr &&
            (scep_cacert_get(bundle) == nullptr || find_cert_by_cert(scep_cert_bundle_sk(bundle), scep_cacert_get(bundle)) == nullptr)) {
            std::fprintf(stderr, "a bundle whose CA it does not hold\n");
            std::abort();
        }
        scep_cert_bundle_destroy(bundle);
    }
    return 0;
}
