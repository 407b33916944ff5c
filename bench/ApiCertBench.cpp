// Listing client certificates through ApiCert::getCertList (key filter, display order, validity
// objects) beside CCertHelper::GetClientCertificates alone, over 50 stand-in identities in a PEM
// folder. Part of the benchmarks in bench/.
#ifdef VX_HAVE_HTTP_STANDINS

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <list>
#include <string>

#include "Certs/ApiCert.h"
#include "Public/CertObj.h"
#include "CertTestUtil.h"
#include "Certificates/CCertHelper.h"
#include "Certificates/CCertificate.h"
#include "HttpStandins.h"
#include "PlatformSettings.h"

namespace {

constexpr int IDENTITIES = 50;

// Builds with the test seams keep the identities in a temporary home and list the user group;
// a release build, which always reads the real home, uses the machine folder and its group.
#ifdef VX_TEST_SEAMS
constexpr const char* GROUP = "Login";
constexpr unsigned int MASK = ApiCert::USER_STORES;
#else
constexpr const char* GROUP = "System";
constexpr unsigned int MASK = ApiCert::MACHINE_STORES;
#endif

// Made once, untimed: a temporary folder as home, install folder and machine root, with the
// identities in its PEM client folder (the key files beside, in private/).
struct Identities
{
    bool ready = false;

    Identities()
    {
        char folder[] = "/tmp/vx-bench-apicert-XXXXXX";
        if (::mkdtemp(folder) == nullptr) return;
        const std::string root = folder;
        vxplatform::SetSetting(vxplatform::SETTING_INSTALL_DIR, root);
        vxplatform::SetSetting(vxplatform::SETTING_KEYCHAIN_OS_ANCHORS, "none");
        vxplatform::SetSetting(vxplatform::SETTING_MACHINE_CERT_ROOT, root);
#ifdef VX_TEST_SEAMS
        vxplatform::SetSetting(vxplatform::SETTING_HOME_DIR, root);
#endif
        const std::string client = root + "/.tovik/certificates/client";
        for (const std::string& path : {root + "/.tovik", root + "/.tovik/certificates", client, client + "/private"})
            ::mkdir(path.c_str(), 0700);
        const long long now = static_cast<long long>(std::time(nullptr));
        const vxossl::X509Ptr ca = vxtest::X509FromPemFile(vxstandin::CertFile("inter.pem"));
        const vxossl::PKeyPtr caKey = vxtest::PrivateKeyFromPemFile(vxstandin::CertFile("inter.key"));
        if (!ca || !caKey) return;
        for (int i = 0; i < IDENTITIES; ++i) {
            const std::string name = "id" + std::to_string(i);
            const vxossl::PKeyPtr key = vxtest::CachedPrivateKey(vxstandin::CertFile("client-keys"), name, "ecP-256");
            if (!key) return;
            const vxossl::X509Ptr certificate = vxtest::IssueClientCertificate(
                ca.get(), caKey.get(), key.get(), "/CN=" + name, now - 3600, now + (30 + i) * 86400LL);
            if (!certificate || !vxtest::WritePemFile(client + "/" + name + ".pem", certificate.get()) ||
                !vxtest::WritePemFile(client + "/private/" + name + ".key", key.get()))
                return;
        }
        ready = true;
    }
};

const Identities& TheIdentities()
{
    static const Identities identities;
    return identities;
}

void BM_ApiCertGetCertList(benchmark::State& state)
{
    if (!TheIdentities().ready) {
        state.SkipWithError("identities could not be made");
        return;
    }
    ApiCert api;
    for (auto _ : state) {
        const std::list<CertObj*> list = api.getCertList(GROUP);
        if (list.size() != IDENTITIES) {
            state.SkipWithError("not every identity listed");
            return;
        }
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(BM_ApiCertGetCertList)->Unit(benchmark::kMillisecond);

void BM_CertHelperGetClientCertificates(benchmark::State& state)
{
    if (!TheIdentities().ready) {
        state.SkipWithError("identities could not be made");
        return;
    }
    long rc = 0;
    CCertHelper helper(rc, 0xFFFFFFFFU, "");
    if (rc != 0) {
        state.SkipWithError("stores could not be opened");
        return;
    }
    for (auto _ : state) {
        std::list<CCertificate*> certificates;
        rc = helper.GetClientCertificates(nullptr, nullptr, certificates, MASK);
        if (rc != 0 || certificates.size() != IDENTITIES) {
            helper.FreeCertificates(certificates);
            state.SkipWithError("not every identity listed");
            return;
        }
        helper.FreeCertificates(certificates);
    }
}
BENCHMARK(BM_CertHelperGetClientCertificates)->Unit(benchmark::kMillisecond);

}  // namespace

#endif  // VX_HAVE_HTTP_STANDINS
