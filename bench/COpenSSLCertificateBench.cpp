// Opening and describing a certificate (Open, then GetProperties with its thumbprints) beside
// what OpenSSL alone does for a thumbprint (d2i_X509 and X509_digest), on the same DER in one run.
// Part of the benchmarks in bench/.
#ifdef VX_HAVE_HTTP_STANDINS

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <vector>

#include "Certificates/COpenSSLCertificate.h"
#include "HttpStandins.h"

namespace {

// The test PKI's richest leaf (names, addresses, distribution points, template extensions).
const std::vector<unsigned char>& ServerDer()
{
    static const std::vector<unsigned char> der = [] {
        std::vector<unsigned char> bytes;
        FILE* file = std::fopen(vxstandin::CertFile("cm-server.pem").c_str(), "r");
        if (file == nullptr) return bytes;
        X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
        std::fclose(file);
        if (certificate == nullptr) return bytes;
        bytes.resize(static_cast<std::size_t>(i2d_X509(certificate, nullptr)));
        unsigned char* cursor = bytes.data();
        i2d_X509(certificate, &cursor);
        X509_free(certificate);
        return bytes;
    }();
    return der;
}

void BM_OpenAndDescribe(benchmark::State& state)
{
    const std::vector<unsigned char>& der = ServerDer();
    if (der.empty()) {
        state.SkipWithError("test certificate missing");
        return;
    }
    for (auto _ : state) {
        long rc = 0;
        COpenSSLCertificate certificate(rc);
        rc = certificate.Open(static_cast<unsigned int>(der.size()), der.data());
        CERT_PROPERTIES* properties = nullptr;
        if (rc == 0) rc = certificate.GetProperties(properties);
        benchmark::DoNotOptimize(properties != nullptr ? properties->sha1Fingerprint.data() : nullptr);
        if (properties != nullptr) (void)certificate.FreeProperties(properties);
        if (rc != 0) state.SkipWithError("describing failed");
    }
}
BENCHMARK(BM_OpenAndDescribe);

// The baseline: OpenSSL's decoder and digest alone.
void BM_OpensslDecodeAndDigest(benchmark::State& state)
{
    const std::vector<unsigned char>& der = ServerDer();
    if (der.empty()) {
        state.SkipWithError("test certificate missing");
        return;
    }
    for (auto _ : state) {
        const unsigned char* cursor = der.data();
        X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (certificate == nullptr || X509_digest(certificate, EVP_sha1(), digest, &length) != 1)
            state.SkipWithError("OpenSSL failed");
        benchmark::DoNotOptimize(digest);
        X509_free(certificate);
    }
}
BENCHMARK(BM_OpensslDecodeAndDigest);

}  // namespace

#endif  // VX_HAVE_HTTP_STANDINS
