// Tests of CFileCertificate verification: OpenSSL's chain verification over the test PKI turned
// into results and confirm reasons per purpose, the server name, pins (hashes from the openssl
// command), the FIPS policy and verifications on several threads at once.
// Part of tests/CommonCrypt/Certificates.
// ctest label: crypto
// ctest needs: seams
#include "Certificates/CFileCertificate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CFipsVerifier.h"
#include "CertTestUtil.h"
#include "CertVerifyTypes.h"
#include "HttpStandins.h"
#include "ResultCodes.h"
#include "TestSupport.h"

namespace {

using vxtest::Bytes;

constexpr long ASK_USER = CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER;
constexpr long REFUSED = CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED;

Bytes PemFileDer(const std::string& name) { return vxtest::PemCertificateToDer(vxstandin::CertFile(name + ".pem")); }

// A stack of the named certificates of the PKI, as the store's "ca/" folder would give it.
vxossl::X509StackPtr Stack(const std::vector<std::string>& names)
{
    vxossl::X509StackPtr stack(sk_X509_new_null());
    for (const std::string& name : names) sk_X509_push(stack.get(), vxtest::X509FromPemFile(vxstandin::CertFile(name + ".pem")).release());
    return stack;
}

// What the PEM store does for a server certificate: open the DER, add the intermediates, set
// the trusted set (when there is one) and the pins.
std::unique_ptr<CFileCertificate> ServerCertificate(const Bytes& der, const std::vector<std::string>& intermediates,
                                                    const std::vector<std::string>* trusted,
                                                    const std::list<std::string>& pins = {})
{
    long rc = -1;
    auto certificate = std::make_unique<CFileCertificate>(rc, CERT_STORE_FILE_MACHINE);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(certificate->Open(static_cast<unsigned int>(der.size()), der.data()), 0);
    for (const std::string& name : intermediates) {
        const Bytes intermediate = PemFileDer(name);
        EXPECT_EQ(certificate->AddVerificationCert(static_cast<unsigned int>(intermediate.size()), intermediate.data()), 0);
    }
    if (trusted != nullptr) {
        EXPECT_EQ(certificate->SetTrusted(Stack(*trusted).get()), 0);
    }
    certificate->SetCertificatePinList(pins);
    return certificate;
}

// The SHA-512 of a certificate's public key as the openssl command computes it: the pin.
std::string PinOf(const std::string& name)
{
    std::string output;
    EXPECT_TRUE(vxtest::RunCommand("openssl x509 -in " + vxstandin::CertFile(name + ".pem") +
                                       " -pubkey -noout | openssl pkey -pubin -outform DER | openssl dgst -sha512 -r",
                                   output));
    return vxtest::HexDigits(output.substr(0, output.find(' ')));
}

const std::vector<std::string> ROOT = {"root"};

}  // namespace

// The chains of the PKI for each purpose: the result and the confirm reasons OpenSSL's errors
// become, and the errors that stand.
TEST(CFileCertificateVerify, TurnsChainErrorsIntoConfirmReasons)
{
    struct Case
    {
        const char* label;
        const char* leaf;
        std::vector<std::string> intermediates;
        const std::vector<std::string>* trusted;
        eCertContextID context;
        const char* serverName;
        long expected;
        unsigned int reasons;
    };
    const std::vector<std::string> selfTrusted = {"leaf"};
    const std::vector<std::string> ikeTrusted = {"cm-ike"};
    const Case cases[] = {
        {"trusted chain", "leaf", {"inter"}, &ROOT, CERT_CONTEXT_TLS_SERVER, "gw.test", 0, 0},
        {"trusted chain by address", "leaf", {"inter"}, &ROOT, CERT_CONTEXT_TLS_SERVER, "::1", 0, 0},
        {"another server", "leaf", {"inter"}, &ROOT, CERT_CONTEXT_TLS_SERVER, "other.test",
         CERTIFICATE_ERROR_VERIFY_NAME_FAILED, CONFIRM_REASON_NAME_MISMATCH},
        {"no server name", "leaf", {"inter"}, &ROOT, CERT_CONTEXT_TLS_SERVER, nullptr, CERTIFICATE_ERROR_BAD_PARAMETER, 0},
        {"names are not read for IPsec", "leaf", {"inter"}, &ROOT, CERT_CONTEXT_IPSEC_SERVER, "other.test", 0, 0},
        {"self-signed alone", "selfsigned", {}, nullptr, CERT_CONTEXT_TLS_SERVER, "gw.test", ASK_USER,
         CONFIRM_REASON_UNTRUSTED},
        {"expired", "expired", {"inter"}, &ROOT, CERT_CONTEXT_TLS_SERVER, "gw.test", ASK_USER, CONFIRM_REASON_EXPIRED},
        {"expired code signer", "expired", {"inter"}, &ROOT, CERT_CONTEXT_CODE_SIGNING, nullptr, 0, 0},
        {"not yet valid", "future", {"inter"}, &ROOT, CERT_CONTEXT_TLS_SERVER, "gw.test", ASK_USER,
         CONFIRM_REASON_NOT_YET_VALID},
        {"unknown issuer", "unknownca", {}, &ROOT, CERT_CONTEXT_TLS_SERVER, "gw.test", ASK_USER, CONFIRM_REASON_UNTRUSTED},
        {"intermediate missing", "leaf", {}, &ROOT, CERT_CONTEXT_TLS_SERVER, "gw.test", ASK_USER,
         CONFIRM_REASON_UNTRUSTED},
        {"no trusted set", "leaf", {"inter"}, nullptr, CERT_CONTEXT_TLS_SERVER, "gw.test", ASK_USER,
         CONFIRM_REASON_UNTRUSTED},
        {"not for servers", "cm-ike", {"inter"}, &ROOT, CERT_CONTEXT_TLS_SERVER, "gw.test", ASK_USER,
         CONFIRM_REASON_WRONG_PURPOSE},
        {"any purpose for IPsec", "cm-ike", {"inter"}, &ROOT, CERT_CONTEXT_IPSEC_SERVER, nullptr, 0, 0},
        {"the leaf itself trusted", "leaf", {}, &selfTrusted, CERT_CONTEXT_TLS_SERVER, "gw.test", 0, 0},
        {"trusted leaf of another purpose", "cm-ike", {}, &ikeTrusted, CERT_CONTEXT_TLS_SERVER, "gw.test", 0, 0},
        {"issuer is no CA", "fc-notca", {"leaf", "inter"}, &ROOT, CERT_CONTEXT_TLS_SERVER, "gw.test", REFUSED, 0},
        {"issuer is no CA, code signing", "fc-notca", {"leaf", "inter"}, &ROOT, CERT_CONTEXT_CODE_SIGNING, nullptr,
         REFUSED, 0},
        // Below the evaluation's security level, as `openssl verify -auth_level 2` judges them.
        {"RSA-1024 leaf", "wk-rsa1024", {"inter"}, &ROOT, CERT_CONTEXT_TLS_SERVER, "gw.test", ASK_USER,
         CONFIRM_REASON_KEY_SIZE},
        {"SHA-1 signature", "wk-sha1", {"inter"}, &ROOT, CERT_CONTEXT_TLS_SERVER, "gw.test", ASK_USER,
         CONFIRM_REASON_SIGNATURE_ALGORITHM},
        {"RSA-1024 intermediate, IPsec", "wk-under1024", {"wk-inter1024"}, &ROOT, CERT_CONTEXT_IPSEC_SERVER, nullptr,
         ASK_USER, CONFIRM_REASON_KEY_SIZE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto certificate = ServerCertificate(PemFileDer(c.leaf), c.intermediates, c.trusted);
        unsigned int reasons = 0;
        EXPECT_EQ(certificate->Verify(c.context, false, c.serverName, reasons), c.expected);
        EXPECT_EQ(reasons, c.reasons);
    }
}

// An issuer that is no CA is refused with OpenSSL's own words, never offered to the user.
TEST(CFileCertificateVerify, RefusesAnIssuerThatIsNoCa)
{
    vxtest::ScopedLogCapture capture;
    auto certificate = ServerCertificate(PemFileDer("fc-notca"), {"leaf", "inter"}, &ROOT);
    unsigned int reasons = 0;
    EXPECT_EQ(certificate->Verify(CERT_CONTEXT_TLS_SERVER, false, "gw.test", reasons), REFUSED);
    EXPECT_EQ(reasons & CONFIRM_REASON_UNTRUSTED, 0u);
    EXPECT_TRUE(capture.Contains(X509_verify_cert_error_string(X509_V_ERR_INVALID_CA)));
}

// A certificate whose signature does not hold (error 7) is refused, with OpenSSL's text.
TEST(CFileCertificateVerify, RefusesABrokenSignature)
{
    Bytes der = PemFileDer("leaf");
    der.back() ^= 0x01;  // the last byte of the signature value
    vxtest::ScopedLogCapture capture;
    auto certificate = ServerCertificate(der, {"inter"}, &ROOT);
    unsigned int reasons = 0;
    EXPECT_EQ(certificate->Verify(CERT_CONTEXT_TLS_SERVER, false, "gw.test", reasons), REFUSED);
    EXPECT_TRUE(capture.Contains(X509_verify_cert_error_string(X509_V_ERR_CERT_SIGNATURE_FAILURE)));
}

// Reasons the caller passed in count: a clean verification still asks the user.
TEST(CFileCertificateVerify, ReasonsPassedInAreKeptAndCount)
{
    auto certificate = ServerCertificate(PemFileDer("leaf"), {"inter"}, &ROOT);
    unsigned int reasons = CONFIRM_REASON_REVOKED;
    EXPECT_EQ(certificate->Verify(CERT_CONTEXT_TLS_SERVER, false, "gw.test", reasons), ASK_USER);
    EXPECT_EQ(reasons, CONFIRM_REASON_REVOKED);
    // The code-signing purpose clears an expiry it was handed too.
    certificate = ServerCertificate(PemFileDer("leaf"), {"inter"}, &ROOT);
    reasons = CONFIRM_REASON_EXPIRED | CONFIRM_REASON_REVOKED;
    EXPECT_EQ(certificate->Verify(CERT_CONTEXT_CODE_SIGNING, false, nullptr, reasons), ASK_USER);
    EXPECT_EQ(reasons, CONFIRM_REASON_REVOKED);
}

// A trusted set serves one verification; the intermediates stay.
TEST(CFileCertificateVerify, ATrustedSetServesOneVerification)
{
    auto certificate = ServerCertificate(PemFileDer("leaf"), {"inter"}, &ROOT);
    unsigned int reasons = 0;
    EXPECT_EQ(certificate->Verify(CERT_CONTEXT_TLS_SERVER, false, "gw.test", reasons), 0);
    EXPECT_EQ(certificate->Verify(CERT_CONTEXT_TLS_SERVER, false, "gw.test", reasons), ASK_USER);
    EXPECT_EQ(reasons, CONFIRM_REASON_UNTRUSTED);
    // Without a certificate nothing is verified and the trusted set stays for the next one.
    long rc = -1;
    CFileCertificate empty(rc, CERT_STORE_FILE_MACHINE);
    EXPECT_EQ(empty.SetTrusted(Stack(ROOT).get()), 0);
    EXPECT_FALSE(empty.isTrusted());
    EXPECT_EQ(empty.Verify(CERT_CONTEXT_TLS_SERVER, false, "gw.test", reasons), CERTIFICATE_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(empty.SetTrusted(nullptr), CERTIFICATE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(empty.AddVerificationCert(10, nullptr), CERTIFICATE_ERROR_BAD_PARAMETER);
    // Bytes that are no certificate are passed over.
    const unsigned char garbage[] = {0x30, 0x03, 0x02, 0x01};
    EXPECT_EQ(empty.AddVerificationCert(sizeof(garbage), garbage), 0);
}

// The certificate is trusted when its own fingerprint is in the trusted set.
TEST(CFileCertificateVerify, IsTrustedComparesFingerprints)
{
    auto certificate = ServerCertificate(PemFileDer("leaf"), {}, nullptr);
    EXPECT_FALSE(certificate->isTrusted());
    vxossl::X509StackPtr set = Stack({"root", "leaf2"});
    sk_X509_push(set.get(), nullptr);  // a hole in the set is passed over
    EXPECT_EQ(certificate->SetTrusted(set.get()), 0);
    EXPECT_FALSE(certificate->isTrusted());
    EXPECT_EQ(certificate->SetTrusted(Stack({"inter", "leaf"}).get()), 0);
    EXPECT_TRUE(certificate->isTrusted());
}

// Pins: a match anywhere in the chain vouches for it (a name mismatch stays a reason); none
// matching fails with every certificate of the chain listed by name and hash.
TEST(CFileCertificateVerify, ChecksPinsOverTheChain)
{
    const std::string leafPin = PinOf("leaf");
    const std::string interPin = PinOf("inter");
    const std::string rootPin = PinOf("root");
    struct Case
    {
        const char* label;
        std::list<std::string> pins;
        const char* serverName;
        long expected;
        unsigned int reasons;
    };
    const std::string unknownPin(128, 'A');
    const Case cases[] = {
        {"leaf pinned", {leafPin}, "gw.test", 0, 0},
        {"root pinned", {unknownPin, rootPin}, "gw.test", 0, 0},
        {"intermediate pinned, other name", {interPin}, "other.test", ASK_USER, CONFIRM_REASON_NAME_MISMATCH},
        {"no pin matches", {unknownPin}, "gw.test", CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED,
         CONFIRM_REASON_PIN_FAILED},
        // A name check that could not run is not turned into a pin decision.
        {"no server name", {unknownPin}, nullptr, CERTIFICATE_ERROR_BAD_PARAMETER, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        vxtest::ScopedLogCapture capture;
        auto certificate = ServerCertificate(PemFileDer("leaf"), {"inter"}, &ROOT, c.pins);
        unsigned int reasons = 0;
        EXPECT_EQ(certificate->Verify(CERT_CONTEXT_TLS_SERVER, false, c.serverName, reasons), c.expected);
        EXPECT_EQ(reasons, c.reasons);
        if (c.expected == CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED) {
            // Sorted by name: "Stand-in Intermediate CA", "Stand-in Root CA", "gw.test".
            EXPECT_TRUE(capture.Contains("Certificate chain public key hashes: \nStand-in Intermediate CA => " +
                                         interPin + "\nStand-in Root CA => " + rootPin + "\ngw.test => " + leafPin));
        } else if (c.serverName != nullptr) {
            EXPECT_TRUE(capture.Contains("Certificate pin verification successful."));
        }
    }
}

#ifdef VX_TEST_SEAMS
// In FIPS mode a chain member outside FIPS rules fails the verification with the FIPS reason;
// a compliant chain passes.
TEST(CFileCertificateVerify, AppliesTheFipsPolicyInFipsMode)
{
    struct FipsReported
    {
        FipsReported() { CFipsVerifier::SetFipsModeReportedForTest(true); }
        ~FipsReported() { CFipsVerifier::SetFipsModeReportedForTest(false); }
    } fips;
    struct Case
    {
        const char* leaf;
        const char* serverName;
        long expected;
        unsigned int reasons;
    };
    for (const Case& c : {Case{"leaf", "gw.test", 0, 0},
                          Case{"cm-rsa1024", "gw.test", CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT,
                               CONFIRM_REASON_NOT_FIPS | CONFIRM_REASON_KEY_SIZE},
                          Case{"cm-rsa1024", "other.test", CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT,
                               CONFIRM_REASON_NOT_FIPS | CONFIRM_REASON_KEY_SIZE | CONFIRM_REASON_NAME_MISMATCH},
                          Case{"expired", "gw.test", CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER,
                               CONFIRM_REASON_EXPIRED}}) {
        SCOPED_TRACE(c.leaf);
        auto certificate = ServerCertificate(PemFileDer(c.leaf), {"inter"}, &ROOT);
        unsigned int reasons = 0;
        EXPECT_EQ(certificate->Verify(CERT_CONTEXT_TLS_SERVER, false, c.serverName, reasons), c.expected);
        EXPECT_EQ(reasons, c.reasons);
    }
}
#endif

// Verifications on several threads at once keep their reasons apart.
TEST(CFileCertificateVerify, VerificationsOnThreadsKeepTheirReasons)
{
    struct Expected
    {
        const char* leaf;
        unsigned int reasons;
    };
    const Expected kinds[] = {{"leaf", 0}, {"expired", CONFIRM_REASON_EXPIRED}, {"future", CONFIRM_REASON_NOT_YET_VALID}};
    std::vector<std::thread> threads;
    std::vector<int> failures(6, 0);
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            const Expected& kind = kinds[t % 3];
            const Bytes der = PemFileDer(kind.leaf);
            for (int i = 0; i < 25; ++i) {
                auto certificate = ServerCertificate(der, {"inter"}, &ROOT);
                unsigned int reasons = 0;
                const long rc = certificate->Verify(CERT_CONTEXT_TLS_SERVER, false, "gw.test", reasons);
                if (reasons != kind.reasons || rc != (kind.reasons == 0 ? 0 : ASK_USER)) ++failures[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(6, 0));
}

// The ask-user results the stores pass on without logging them as errors.
TEST(CFileCertificateVerify, KnowsTheSixteenAskUserResults)
{
    int count = 0;
    for (unsigned int index = 0; index < 69; ++index) {
        const long rc = static_cast<long>(0xFE210000UL | index);
        if (CFileCertificate::IsAskUserResult(rc)) ++count;
    }
    EXPECT_EQ(count, 16);
    EXPECT_TRUE(CFileCertificate::IsAskUserResult(static_cast<long>(0xFE210010UL)));
    EXPECT_TRUE(CFileCertificate::IsAskUserResult(static_cast<long>(0xFE21002AUL)));
    EXPECT_TRUE(CFileCertificate::IsAskUserResult(static_cast<long>(0xFE210041UL)));
    EXPECT_FALSE(CFileCertificate::IsAskUserResult(REFUSED));
    EXPECT_FALSE(CFileCertificate::IsAskUserResult(CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED));
    EXPECT_FALSE(CFileCertificate::IsAskUserResult(0));
}
