// Verifying a gateway's chain (leaf and intermediate) through CCertHelper and the collective store
// beside OpenSSL's X509_verify_cert alone on the same chain and anchor, on 1 and 8 threads.
// Part of the benchmarks in bench/.
#ifdef VX_HAVE_HTTP_STANDINS

#include <benchmark/benchmark.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "Certificates/CCertHelper.h"
#include "HttpStandins.h"
#include "Keychain/Keychain.h"
#include "PlatformSettings.h"

namespace {

X509* ReadPem(const std::string& name)
{
    FILE* file = std::fopen(vxstandin::CertFile(name + ".pem").c_str(), "r");
    if (file == nullptr) return nullptr;
    X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    return certificate;
}

std::vector<unsigned char> DerOf(X509* certificate)
{
    std::vector<unsigned char> der(static_cast<std::size_t>(i2d_X509(certificate, nullptr)));
    unsigned char* cursor = der.data();
    i2d_X509(certificate, &cursor);
    return der;
}

// The stand-in chain and, set up once and untimed, a system keychain in a temporary install
// folder whose only anchor is the stand-in root (the operating system's anchors left out).
struct Chain
{
    X509* leaf = ReadPem("leaf");
    X509* inter = ReadPem("inter");
    X509* root = ReadPem("root");
    bool ready = false;

    Chain()
    {
        char folder[] = "/tmp/vx-bench-keychain-XXXXXX";
        if (leaf == nullptr || inter == nullptr || root == nullptr || ::mkdtemp(folder) == nullptr) return;
        vxplatform::SetSetting(vxplatform::SETTING_INSTALL_DIR, folder);
        vxplatform::SetSetting(vxplatform::SETTING_KEYCHAIN_OS_ANCHORS, "none");
        std::unique_ptr<vxplatform::Keychain> system;
        ready = vxplatform::Keychain::Open(vxplatform::KeychainDomain::System, "", system) == vxplatform::KEYCHAIN_OK &&
                system->AddTrustAnchor(DerOf(root)) == vxplatform::KEYCHAIN_OK;
    }
};

const Chain& TheChain()
{
    static const Chain chain;
    return chain;
}

void BM_CertHelperVerifyServerCertificate(benchmark::State& state)
{
    const Chain& chain = TheChain();
    long rc = 0;
    CCertHelper helper(rc, CERT_STORE_MAC, "");
    if (!chain.ready || rc != 0) {
        state.SkipWithError("keychain set-up failed");
        return;
    }
    const std::list<const X509*> certificates = {chain.leaf, chain.inter};
    for (auto _ : state) {
        unsigned int reasons = 0;
        rc = helper.VerifyServerCertificate(certificates, CERT_CONTEXT_TLS_SERVER, "gw.test", reasons,
                                            static_cast<eCertVerifyRevocationType>(2), true, CERT_STORE_MAC);
        if (rc != 0) {
            state.SkipWithError("verification failed");
            break;
        }
        benchmark::DoNotOptimize(reasons);
    }
}
BENCHMARK(BM_CertHelperVerifyServerCertificate)->Threads(1)->Threads(8)->UseRealTime();

// The baseline: one X509_verify_cert with the same anchor, intermediate, host and purpose.
void BM_BareX509VerifyCert(benchmark::State& state)
{
    const Chain& chain = TheChain();
    X509_STORE* anchors = X509_STORE_new();
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    if (!chain.ready || anchors == nullptr || untrusted == nullptr || X509_STORE_add_cert(anchors, chain.root) != 1 ||
        sk_X509_push(untrusted, chain.inter) <= 0) {
        state.SkipWithError("set-up failed");
    } else {
        for (auto _ : state) {
            X509_STORE_CTX* context = X509_STORE_CTX_new();
            X509_STORE_CTX_init(context, anchors, chain.leaf, untrusted);
            X509_STORE_CTX_set_purpose(context, X509_PURPOSE_SSL_SERVER);
            X509_VERIFY_PARAM_set1_host(X509_STORE_CTX_get0_param(context), "gw.test", 0);
            const int ok = X509_verify_cert(context);
            X509_STORE_CTX_free(context);
            if (ok != 1) {
                state.SkipWithError("verification failed");
                break;
            }
        }
    }
    sk_X509_free(untrusted);
    X509_STORE_free(anchors);
}
BENCHMARK(BM_BareX509VerifyCert)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

#endif  // VX_HAVE_HTTP_STANDINS
