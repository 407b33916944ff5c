// The connection manager's check of an IPsec gateway chain (ConnectMgr::verifyServerCert: pins from
// the profile, the local policy, the collective store) beside CCertHelper's verification of the
// same certificates-only PKCS#7 alone. Part of the benchmarks in bench/.
#ifdef VX_HAVE_HTTP_STANDINS

#include <benchmark/benchmark.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Agent/AgentIfc.h"
#include "Certs/ApiCert.h"
#include "Certificates/CCertHelper.h"
#include "ConnectMgr/ConnectMgr.h"
#include "HttpStandins.h"
#include "Keychain/Keychain.h"
#include "NullClientIfc.h"
#include "OpenSSLOwners.h"
#include "PlatformSettings.h"
#include "Prefs/PreferenceMgr.h"

namespace {

vxossl::X509Ptr ReadPemX509(const std::string& name)
{
    FILE* file = std::fopen(vxstandin::CertFile(name + ".pem").c_str(), "r");
    if (file == nullptr) return nullptr;
    vxossl::X509Ptr certificate(PEM_read_X509(file, nullptr, nullptr, nullptr));
    std::fclose(file);
    return certificate;
}

std::vector<unsigned char> DerOfPem(const std::string& name)
{
    // Two passes of i2d_X509: the first, with a null output, only returns the encoded length, and
    // the second writes into the sized vector through cursor. An empty vector means no certificate
    // or a failed encoding.
    const vxossl::X509Ptr certificate = ReadPemX509(name);
    const int length = certificate ? i2d_X509(certificate.get(), nullptr) : 0;
    if (length <= 0) return {};
    std::vector<unsigned char> der(static_cast<std::size_t>(length));
    unsigned char* cursor = der.data();
    i2d_X509(certificate.get(), &cursor);
    return der;
}

// The gateway's chain (leaf and intermediate) as the agent hands it over: a certificates-only
// PKCS#7 in DER.
std::vector<unsigned char> ChainPkcs7()
{
    // A signed type with data content and no signers gives the certificates-only PKCS#7. Any
    // failed step returns an empty vector, which Setup later treats as not ready.
    vxossl::Pkcs7Ptr p7(PKCS7_new());
    if (!p7 || PKCS7_set_type(p7.get(), NID_pkcs7_signed) != 1 || PKCS7_content_new(p7.get(), NID_pkcs7_data) != 1)
        return {};
    // Leaf first, then intermediate; a missing file for either drops the whole chain.
    for (const char* name : {"leaf", "inter"}) {
        const vxossl::X509Ptr certificate = ReadPemX509(name);
        if (!certificate || PKCS7_add_certificate(p7.get(), certificate.get()) != 1) return {};
    }
    // Same two-pass encoding as DerOfPem: measure with a null output, then write.
    const int length = i2d_PKCS7(p7.get(), nullptr);
    if (length <= 0) return {};
    std::vector<unsigned char> out(static_cast<std::size_t>(length));
    unsigned char* cursor = out.data();
    i2d_PKCS7(p7.get(), &cursor);
    return out;
}

// Set up once, untimed: a temporary home and install folder whose keychain domains trust only the
// stand-in root, a preference manager with the built-in defaults and a connection manager.
struct Setup
{
    vxstandin::ScratchDir home;
    vxstandin::ScratchDir install;
    // Built during member initialization, so before the constructor body sets any platform
    // setting.
    std::vector<unsigned char> chain = ChainPkcs7();
    vxfuzz::NullClientIfc client;
    std::unique_ptr<AgentIfc> agent;
    std::unique_ptr<ConnectMgr> manager;
    // Comes from the singleton and is never released here.
    PreferenceMgr* preferences = nullptr;
    // True only when every step of the constructor succeeded and one untimed verification returned
    // 0.
    bool ready = false;

    Setup()
    {
        // Set before the keychains and preference manager below are opened.
        vxplatform::SetSetting(vxplatform::SETTING_HOME_DIR, home.path());
        vxplatform::SetSetting(vxplatform::SETTING_INSTALL_DIR, install.path());
        vxplatform::SetSetting(vxplatform::SETTING_KEYCHAIN_OS_ANCHORS, "none");
        const std::vector<unsigned char> root = DerOfPem("root");
        // The root is added as an anchor in both the user and the system domain; if opening or
        // adding fails in either one, the constructor returns with ready still false.
        for (const auto domain : {vxplatform::KeychainDomain::User, vxplatform::KeychainDomain::System}) {
            std::unique_ptr<vxplatform::Keychain> keychain;
            if (vxplatform::Keychain::Open(domain, "", keychain) != vxplatform::KEYCHAIN_OK ||
                keychain->AddTrustAnchor(root) != vxplatform::KEYCHAIN_OK)
                return;
        }
        // An existing instance is reused; a new one is created and loaded with defaults only when
        // none is acquired.
        preferences = PreferenceMgr::acquireInstance();
        if (preferences == nullptr &&
            (PreferenceMgr::createSingletonInstance(preferences, false, nullptr, VPN_TUNNEL_SCOPE_USER, true, {}) !=
                 0 ||
             preferences->loadPreferences("", "", false, VPN_TUNNEL_SCOPE_USER, ProfileMgr::NONE) != 0))
            return;
        agent = std::make_unique<AgentIfc>(&client);
        manager = std::make_unique<ConnectMgr>(client, *agent);
        unsigned reasons = 0;
        // A first, untimed call checks the chain verifies at all, so a failing chain skips both
        // benchmarks instead of timing an error path.
        ready = !chain.empty() && manager->verifyServerCert("gw.test", chain, CERT_CONTEXT_IPSEC_SERVER, reasons) == 0;
    }
};

Setup& TheSetup()
{
    static Setup* const setup = new Setup();  // kept for the process: the
                                              // preference manager stays acquired
    return *setup;
}

void BM_ConnectMgrVerifyServerCert(benchmark::State& state)
{
    Setup& setup = TheSetup();
    if (!setup.ready) {
        state.SkipWithError("trusted chain or manager not ready");
        return;
    }
    for (auto _ : state) {
        // Reset each iteration, so no reasons carry over between calls.
        unsigned reasons = 0;
        benchmark::DoNotOptimize(
            setup.manager->verifyServerCert("gw.test", setup.chain, CERT_CONTEXT_IPSEC_SERVER, reasons));
    }
}
BENCHMARK(BM_ConnectMgrVerifyServerCert);

void BM_CCertHelperVerifyServerCertificate(benchmark::State& state)
{
    Setup& setup = TheSetup();
    long rc = 0;
    // Built once per benchmark run over every store, outside the timed loop; a nonzero rc skips
    // the run.
    CCertHelper helper(rc, ApiCert::ALL_STORES, "");
    if (!setup.ready || rc != 0) {
        state.SkipWithError("trusted chain or helper not ready");
        return;
    }
    for (auto _ : state) {
        unsigned int reasons = 0;
        // The same chain, context and host name as the manager's check, with revocation type 0.
        benchmark::DoNotOptimize(helper.VerifyServerCertificate(setup.chain, CERT_CONTEXT_IPSEC_SERVER, "gw.test",
                                                                reasons, static_cast<eCertVerifyRevocationType>(0),
                                                                true, ApiCert::sm_serverCertImportStoreList));
    }
}
BENCHMARK(BM_CCertHelperVerifyServerCertificate);

}  // namespace

#endif  // VX_HAVE_HTTP_STANDINS
