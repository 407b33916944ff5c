// Fuzz target: the agent's server-certificate request (sub-type 6) through the connection manager:
// the first byte chooses which attributes the request carries, the second is the length of the
// server address that follows; the rest is the chain (a certificates-only PKCS#7). The chains reach
// the certificate front end and the keychain's trust evaluation: the user keychain of the
// process's own home trusts the test root below, the preference manager holds the default
// settings, and the request's values are protected with the test data-protection object (a
// request without one is refused before anything is read).
// Property: the null client core declines every question, so a chain is accepted only when the
// certificate front end trusts it outright.
// The seed corpus holds chains of the test root: "gw.test" (also 127.0.0.1) through one
// intermediate, an expired leaf and a leaf with a 1024-bit key below the same intermediate; the
// root's key was thrown away once they were signed.
// ctest label: connect
// ctest needs: seams
#include <openssl/pem.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../tests/support/TestDataCrypt.h"
#include "Certs/ApiCert.h"
#include "FuzzKeychain.h"
#include "FuzzSetup.h"
#include "Keychain/Keychain.h"
#include "Keychain/KeychainTrust.h"
#include "OpenSSLOwners.h"
#include "Prefs/PreferenceMgr.h"
#include "ResultCodes.h"
#include "SharedConnectMgr.h"
#include "TLV/UserAuthenticationTlv.h"

namespace {

// A throwaway root, trusted by the fuzz process's own keychain only; it protects nothing.
const char ROOT_PEM[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIDADCCAeigAwIBAgICEAAwDQYJKoZIhvcNAQELBQAwIDEeMBwGA1UEAwwVRnV6\n"
    "eiBTZXJ2ZXIgQ2VydCBSb290MCAXDTI1MDEwMTAwMDAwMFoYDzIxMjUxMjMxMDAw\n"
    "MDAwWjAgMR4wHAYDVQQDDBVGdXp6IFNlcnZlciBDZXJ0IFJvb3QwggEiMA0GCSqG\n"
    "SIb3DQEBAQUAA4IBDwAwggEKAoIBAQDZivv4JxOylxe4lej9w0djHYy3tqhjUCgp\n"
    "9p5EWXSX3yel22WQbp7hf5Nz9EMvJUPqloTu1tUtTxusMQQo8D77x3szQ0bLEQFI\n"
    "CrL9+4SXSkRDLcL/ZkkPHZPqC7yzA7+P1oM5xpgoZcwLXjyDB8bqIxe5THde850o\n"
    "q81dcskLfkigpkw0DTlVW1arTOEC+/hcRoxJ2b2vR8pR9HqxmBi4wJTeR2zpSB2h\n"
    "wijDjw8Kghl5HLZHfnFTvwXWO8A+w93y1YoySUqjFpFLGxbFoPxqVoo9xXPCkkJy\n"
    "Q7f3aiLayIdViw5JuJq2wozy7aQFUE2fObbEHTDetRHJfgSg+vPjAgMBAAGjQjBA\n"
    "MA8GA1UdEwEB/wQFMAMBAf8wDgYDVR0PAQH/BAQDAgEGMB0GA1UdDgQWBBRVbbMB\n"
    "mvWLnCnediLOptHoDNd2DTANBgkqhkiG9w0BAQsFAAOCAQEAYbIUXyMKOQKms1Fo\n"
    "roQQryf37ypeZJTiXMbpbLpNN3vauWPdrHsxj2axWokSh0wJURHXJ6FKF6JShT+5\n"
    "dU/bMpNAi4vk+0x5g/SWMzq102IH9/Qn1eFB2Z89tABAbYis4qP+ZqoM+jcfmPmG\n"
    "tenqNdAGPicF6xAdUqxNoj7EZ+IXtEDaXYN5UMOWwLtXTQB0gJW+O4wcfRU9DNxg\n"
    "xRhWnEXZ/xGzgK9dC42TVH4Fu34tpkpS5wTbXSWkAxdO/ryfTDIJfFpW2wr536Qv\n"
    "QZe7dLSh2dohT+tkWRrsJxSkdh5vpbqmUnmoo0ALLzYwkJOsZVXc1ImHSHk6QwsX\n"
    "AnSuaA==\n"
    "-----END CERTIFICATE-----\n";

// The trust the chains are checked against and the settings they are checked with, made once
// before the manager and kept for the process.
void PrepareVerification()
{
    // The machine's CA folder and certificate store are out of the verdicts: only the test root
    // stands as an anchor.
    const std::unique_ptr<vxplatform::Keychain> keychain = vxfuzz::ScratchUserKeychain();
    const vxossl::BioPtr pem(BIO_new_mem_buf(ROOT_PEM, -1));
    const vxossl::X509Ptr root(pem ? PEM_read_bio_X509(pem.get(), nullptr, nullptr, nullptr) : nullptr);
    std::vector<unsigned char> der;
    vxfuzz::RequireSetup(root && vxossl::EncodeDer(root.get(), i2d_X509, der), "the test root");
    vxfuzz::RequireSetup(keychain->AddTrustAnchor(der) == vxplatform::KEYCHAIN_OK, "the test root as a trust anchor");
    // An anchor the evaluation passes over (a folder others may write, say) would leave every
    // chain merely untrusted.
    vxplatform::TrustEvaluation evaluation;
    vxfuzz::RequireSetup(vxplatform::EvaluateTrust({der}, vxplatform::TrustPolicy::Basic, "", vxplatform::TrustScope{},
                                                   evaluation) == vxplatform::KEYCHAIN_OK &&
                             evaluation.result == vxplatform::TRUST_RESULT_UNSPECIFIED,
                         "the test root trusted by the user keychain");

    // Held for the process's life: the front end refuses every chain without it.
    PreferenceMgr* preferences = nullptr;
    vxfuzz::RequireSetupOk(
        PreferenceMgr::createSingletonInstance(preferences, false, nullptr, VPN_TUNNEL_SCOPE_USER, false, {}),
        "PreferenceMgr::createSingletonInstance");
}

ConnectMgr& Manager()
{
    static ConnectMgr& manager = []() -> ConnectMgr& {
        PrepareVerification();
        return vxfuzz::SharedConnectMgr();
    }();
    return manager;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ConnectMgr& manager = Manager();
    if (size < 2) return 0;
    const unsigned shape = data[0] % 3;
    const std::size_t split = 2 + std::min<std::size_t>(data[1], size - 2);
    const std::string address(reinterpret_cast<const char*>(data + 2), split - 2);
    const std::vector<unsigned char> chain(data + split, data + size);

    long rc = 0;
    UserAuthenticationTlv request(rc, IIpcResponseCB::AsIncomingMessage(), &vxtest::CTestDataCrypt::Create);
    vxfuzz::RequireSetupOk(rc, "UserAuthenticationTlv");
    if (shape == 0) {
        if (request.SetServerCertRequest(address, chain) != 0) return 0;
    } else if (shape == 1) {
        vxfuzz::RequireSetupOk(request.SetTypeAsServerCert(), "UserAuthenticationTlv::SetTypeAsServerCert");
    } else if (request.SetServerCertRequest(address, {}) != 0) {
        return 0;
    }
    (void)manager.processServerCertRequest(request);

    unsigned reasons = 0;
    const long verdict = manager.verifyServerCert(address, chain, CERT_CONTEXT_IPSEC_SERVER, reasons);
    if (verdict == 0) {
        ApiCert reference;
        unsigned referenceReasons = 0;
        const long trusted =
            reference.VerifyServerCertificate(chain, CERT_CONTEXT_IPSEC_SERVER, address.c_str(), referenceReasons,
                                              static_cast<eCertVerifyRevocationType>(0), true);
        if (trusted != 0 || referenceReasons != 0) {
            std::fprintf(stderr, "chain accepted without a user (%lx, %x)\n", static_cast<unsigned long>(trusted),
                         referenceReasons);
            std::abort();
        }
    }
    return 0;
}
