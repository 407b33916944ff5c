// Signing with a file certificate (HashAndSignData: digest, key file read, check against the
// certificate, sign) beside bare EVP_DigestSign with the same key already loaded, for an RSA and
// an EC key of the test PKI, in one run. Part of the benchmarks in bench/.
#ifdef VX_HAVE_HTTP_STANDINS

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Certificates/CFileCertificate.h"
#include "HttpStandins.h"
#include "OpenSSLOwners.h"

namespace {

// A TLS 1.2 CertificateVerify covers the handshake messages so far: a few kilobytes.
const std::vector<unsigned char>& Data()
{
    static const std::vector<unsigned char> data(4096, 0x5C);
    return data;
}

std::unique_ptr<CFileCertificate> FileCertificate(const std::string& name)
{
    FILE* file = std::fopen(vxstandin::CertFile(name + ".pem").c_str(), "r");
    if (file == nullptr) return nullptr;
    const vxossl::X509Ptr x509(PEM_read_X509(file, nullptr, nullptr, nullptr));
    std::fclose(file);
    if (!x509) return nullptr;
    long rc = 0;
    auto certificate = std::make_unique<CFileCertificate>(rc, CERT_STORE_FILE_USER, x509.get(),
                                                          vxstandin::CertFile(name + ".pem"),
                                                          vxstandin::CertFile(name + ".key"));
    return rc == 0 ? std::move(certificate) : nullptr;
}

void BM_FileCertificateSign(benchmark::State& state, const char* name)
{
    auto certificate = FileCertificate(name);
    if (!certificate) {
        state.SkipWithError("test certificate missing");
        return;
    }
    std::vector<unsigned char> signature(512);
    for (auto _ : state) {
        unsigned int length = static_cast<unsigned int>(signature.size());
        if (certificate->HashAndSignData(Data().data(), static_cast<unsigned int>(Data().size()), signature.data(),
                                         length, HASH_ALG_SHA256, RSA_PADDING_PKCS1) != 0)
            state.SkipWithError("signing failed");
        benchmark::DoNotOptimize(signature.data());
    }
}
BENCHMARK_CAPTURE(BM_FileCertificateSign, rsa2048, "cm-server");
BENCHMARK_CAPTURE(BM_FileCertificateSign, ecP256, "cm-ec256");

// The baseline: OpenSSL signing with the key it was given once.
void BM_EvpDigestSign(benchmark::State& state, const char* name)
{
    FILE* file = std::fopen(vxstandin::CertFile(std::string(name) + ".key").c_str(), "r");
    const vxossl::PKeyPtr key(file != nullptr ? PEM_read_PrivateKey(file, nullptr, nullptr, nullptr) : nullptr);
    if (file != nullptr) std::fclose(file);
    if (!key) {
        state.SkipWithError("test key missing");
        return;
    }
    std::vector<unsigned char> signature(512);
    for (auto _ : state) {
        vxossl::MdCtxPtr context(EVP_MD_CTX_new());
        std::size_t length = signature.size();
        if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
            EVP_DigestSign(context.get(), signature.data(), &length, Data().data(), Data().size()) != 1)
            state.SkipWithError("signing failed");
        benchmark::DoNotOptimize(signature.data());
    }
}
BENCHMARK_CAPTURE(BM_EvpDigestSign, rsa2048, "cm-server");
BENCHMARK_CAPTURE(BM_EvpDigestSign, ecP256, "cm-ec256");

}  // namespace

#endif  // VX_HAVE_HTTP_STANDINS
