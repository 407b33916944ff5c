// Tests of CCertificate through a store-backed certificate of the tests' own: forwarding to the
// inner certificate and what it logs, detail lines, hash-then-sign (digests compared with the
// openssl command), the agent's certificate record and store texts.
// Part of tests/CommonCrypt/Certificates.
// ctest label: crypto
#include "Certificates/CCertificate.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CertTestUtil.h"
#include "Certificates/CCertDistName.h"
#include "Certificates/COpenSSLCertificate.h"
#include "Certificates/CSubjectAltName.h"
#include "HttpStandins.h"
#include "ResultCodes.h"
#include "TLV/CCertificateInfoTlv.h"
#include "TestSupport.h"

namespace {

// A certificate of a PEM-file store as far as the base class sees it: the inner certificate is
// made by Open, and "signing" copies the digest it is given, so the digest can be checked.
class StoreCertificate : public CCertificate
{
public:
    // Defaults to the PEM user-file kind, which the detail and agent-record tests expect.
    explicit StoreCertificate(unsigned int kind = CERT_STORE_FILE_USER) : m_kind(kind) {}

    // Opening goes through the base helper that creates the inner OpenSSL certificate. After a
    // failed open there is none.
    long Open(unsigned int length, const unsigned char* der) override { return OpenOpenSSLCert(length, der); }
    long DeleteFromStore() override { return CERTIFICATE_ERROR_NOT_IMPLEMENTED; }
    long SetPassword(const char*) override { return 0; }
    long Verify(eCertContextID, bool, const char*, unsigned int&) override { return CERTIFICATE_ERROR_NOT_IMPLEMENTED; }
    long AddVerificationCert(unsigned int, const unsigned char*) override { return 0; }
    unsigned int GetStoreType() const override { return m_kind; }
    // When the buffer is missing or too small, it reports the digest length needed and returns
    // insufficient buffer. Otherwise it copies the digest, so the output of HashAndSignData is the
    // digest itself. Each call is counted and its algorithm recorded.
    long SignHash(const unsigned char* hash, unsigned int hashLength, unsigned char* signature,
                  unsigned int& signatureLength, eHashAlg algorithm, eRSAPaddingType) override
    {
        ++signCalls;
        signedAlgorithm = algorithm;
        if (signature == nullptr || signatureLength < hashLength) {
            signatureLength = hashLength;
            return CERTIFICATE_ERROR_INSUFFICIENT_BUFFER;
        }
        std::copy(hash, hash + hashLength, signature);
        signatureLength = hashLength;
        return 0;
    }
    // Both overrides forward to the inner certificate or report a null pointer when there is none.
    long GetSubjectAltName(CSubjectAltName& names) const override
    {
        return m_pOSSLCert ? m_pOSSLCert->GetSubjectAltName(names) : CERTIFICATE_ERROR_NULL_POINTER;
    }
    long GetCNList(std::list<std::string>& names) override
    {
        return m_pOSSLCert ? m_pOSSLCert->GetCNList(names) : CERTIFICATE_ERROR_NULL_POINTER;
    }

    int signCalls = 0;
    eHashAlg signedAlgorithm = HASH_ALG_NONE;

private:
    unsigned int m_kind;
};

// Same as the store tests' helper, but it opens through the base class's Open path.
std::unique_ptr<StoreCertificate> OpenStoreCertificate(const std::string& name)
{
    const vxtest::Bytes der = vxtest::PemCertificateToDer(vxstandin::CertFile(name + ".pem"));
    auto certificate = std::make_unique<StoreCertificate>();
    EXPECT_EQ(certificate->Open(static_cast<unsigned int>(der.size()), der.data()), 0) << name;
    return certificate;
}

}  // namespace

TEST(CCertificate, WithoutAnInnerCertificateEveryQueryIsANullPointer)
{
    StoreCertificate certificate;
    vxtest::ScopedLogCapture capture;
    unsigned int length = 0;
    unsigned char* der = nullptr;
    CERT_PROPERTIES* properties = nullptr;
    CERT_ENTRY* entry = nullptr;
    CERT_HASH hash{};
    eCertType type = CERT_TYPE_CLIENT;
    unsigned int reasons = 0;
    std::list<std::string> usages{"stale"};
    unsigned long usage = 0;
    // Each query must fail with a null pointer while no certificate has been opened.
    const std::vector<std::function<long()>> calls = {
        [&] { return certificate.GetCertDER(length, nullptr); },
        [&] { return certificate.GetCertDERAlloc(length, der); },
        [&] { return certificate.GetSubjDistNameDER(length, nullptr); },
        [&] { return certificate.GetIssuerDistNameDERAlloc(length, der); },
        [&] { return certificate.GetProperties(properties); },
        [&] { return certificate.GetEntry(entry); },
        [&] { return certificate.GetFingerprint(hash, HASH_ALG_SHA1); },
        [&] { return certificate.GetCertType(type); },
        [&] { return certificate.VerifyKeyUsage("8"); },
        [&] { return certificate.VerifyExtKeyUsage("serverAuth"); },
        [&] { return certificate.VerifyDistName("CN=gw.test"); },
        [&] { return certificate.VerifyTemplateIdentifier("T="); },
        [&] { return certificate.VerifySignDate(0); },
        [&] { return certificate.IsFIPSCompliant(reasons); },
        [&] { return certificate.GetEKUFromCert(usages); },
        [&] { return certificate.GetKUFromCert(usage); },
    };
    // The index identifies which call failed.
    for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i](), CERTIFICATE_ERROR_NULL_POINTER) << i;
    EXPECT_TRUE(usages.empty());  // emptied before forwarding
    // None of these failures is logged.
    EXPECT_TRUE(capture.logger().Texts().empty());

    std::string algorithms = "stale";
    bool known = true;
    // The outputs are cleared before failing, and this failure is logged.
    EXPECT_EQ(certificate.GetClientSignCapabilities(algorithms, known), CERTIFICATE_ERROR_NULL_POINTER);
    EXPECT_TRUE(algorithms.empty());
    EXPECT_FALSE(known);
    EXPECT_TRUE(capture.Contains("Unexpected NULL m_pOSSLCert"));

    // Without an inner certificate only the store line remains, since that text comes from the
    // store kind.
    EXPECT_EQ(certificate.GetDetailStrings(0x800 | 0x3), (std::list<std::string>{"Store: PEM File User"}));
    EXPECT_EQ(certificate.ToString(0x3), "");
    std::string text = "stale";
    // The text fingerprint is cleared to empty on failure.
    EXPECT_EQ(certificate.GetFingerprint(text, HASH_ALG_SHA1), CERTIFICATE_ERROR_NULL_POINTER);
    EXPECT_EQ(text, "");
    EXPECT_FALSE(certificate.IsX509Same(nullptr));
    // IsX509Same(nullptr) returns false and logs the invalid parameter.
    EXPECT_TRUE(capture.Contains("Invalid parameter"));
}

// Expected outcomes pass through silently; other failures are logged naming the inner call.
TEST(CCertificate, ForwardsAndLogsOnlyUnexpectedFailures)
{
    auto certificate = OpenStoreCertificate("cm-signonly");
    vxtest::ScopedLogCapture capture;
    unsigned int length = 0;
    // A null buffer acts as a size query: insufficient buffer, with the required length filled in.
    EXPECT_EQ(certificate->GetCertDER(length, nullptr), CERTIFICATE_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_GT(length, 0u);
    EXPECT_EQ(certificate->VerifyKeyUsage("8,6"), CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED);
    EXPECT_EQ(certificate->VerifyExtKeyUsage("clientAuth"), CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED);
    EXPECT_EQ(certificate->VerifyDistName("CN=other"), CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED);
    EXPECT_EQ(certificate->VerifyTemplateIdentifier("T="), CERTIFICATE_ERROR_VERIFY_TEMPLATE_IDENTIFIER_FAILED);
    EXPECT_FALSE(capture.Contains("Invoked Function: COpenSSLCertificate::"));
    // These calls fall outside the expected outcomes. The check after the next block shows that at
    // least one of the calls in this and the next block is logged with the inner function's name.
    EXPECT_EQ(certificate->VerifyKeyUsage(nullptr), CERTIFICATE_ERROR_NULL_POINTER);
    EXPECT_EQ(certificate->VerifySignature(nullptr, 0, nullptr, 0), CERTIFICATE_ERROR_BAD_PARAMETER);

    // An unparsable rule is reported as a key-usage failure.
    EXPECT_EQ(certificate->VerifyKeyUsage("x"), CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED);
    auto bare = OpenStoreCertificate("cm-noext");
    // A certificate without the extension gives not-found rather than failed.
    EXPECT_EQ(bare->VerifyKeyUsage("8"), CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND);
    EXPECT_TRUE(capture.Contains("Invoked Function: COpenSSLCertificate::VerifyKeyUsage"));

    // The entry carries the store's kind, not the inner certificate's.
    CERT_ENTRY* entry = nullptr;
    ASSERT_EQ(certificate->GetEntry(entry), 0);
    EXPECT_EQ(entry->storeKind, CERT_STORE_FILE_USER);
    delete entry;

    // A second open that fails leaves no inner certificate.
    const unsigned char garbage[] = {0x30, 0x01};
    // Two bytes cannot be parsed as a certificate, and the certificate is left with no inner one.
    EXPECT_EQ(certificate->Open(sizeof(garbage), garbage), CERTIFICATE_ERROR_PROVIDER_ERROR);
    eCertType type = CERT_TYPE_CLIENT;
    EXPECT_EQ(certificate->GetCertType(type), CERTIFICATE_ERROR_NULL_POINTER);
}

TEST(CCertificate, DetailLinesInTheirFixedOrder)
{
    auto certificate = OpenStoreCertificate("leaf");
    // Only the requested detail lines are included, joined by ", ". An empty mask gives an empty
    // string.
    EXPECT_EQ(certificate->ToString(0x3), "Subject: CN=gw.test, Common Name: gw.test");
    EXPECT_EQ(certificate->ToString(0), "");

    auto server = OpenStoreCertificate("cm-server");
    std::vector<std::string> labels;
    // The label is the text before the first ": " of each line.
    for (const std::string& line : server->GetDetailStrings(0xFFF)) labels.push_back(line.substr(0, line.find(": ")));
    // Labels repeat where the certificate has several alternative names or distribution points.
    // Each entry gets its own line, in a fixed order.
    const std::vector<std::string> expected = {
        "Store",       "Subject", "Common Name", "Email", "Domain",      "Dept",        "Company",
        "State/Province", "Country", "Issuer", "Not Valid Before", "Not Valid After", "Serial",
        "SHA1 Fingerprint", "MD5 Fingerprint", "DNS Name", "DNS Name", "IP Address", "IP Address", "Email", "CDP",
        "CDP",         "CDP"};
    EXPECT_EQ(labels, expected);
}

TEST(CCertificate, HashesThenSignsTheDigest)
{
    vxtest::TempDir dir;
    const std::string data = "client certificate handshake transcript";
    dir.write("data", data);
    auto certificate = OpenStoreCertificate("cm-server");
    struct Case
    {
        eHashAlg algorithm;
        const char* digest;
    };
    // Each algorithm's output is compared with openssl dgst over the same bytes.
    for (const Case& c : {Case{HASH_ALG_MD5, "md5"}, Case{HASH_ALG_SHA1, "sha1"}, Case{HASH_ALG_SHA256, "sha256"},
                          Case{HASH_ALG_SHA384, "sha384"}, Case{HASH_ALG_SHA512, "sha512"}}) {
        // 64 bytes holds the largest digest here, SHA-512.
        unsigned char signature[64];
        unsigned int length = sizeof(signature);
        ASSERT_EQ(certificate->HashAndSignData(reinterpret_cast<const unsigned char*>(data.data()),
                                               static_cast<unsigned int>(data.size()), signature, length, c.algorithm,
                                               RSA_PADDING_PKCS1),
                  0);
        std::string reference;
        // With -r the digest is printed first and then a space and the file name, so only the text
        // before the first space is kept.
        ASSERT_TRUE(vxtest::RunOpenssl(std::string("dgst -") + c.digest + " -r " + dir.file("data"), reference));
        std::string digest;
        for (unsigned int i = 0; i < length; ++i) {
            char hex[3];
            // Upper-case hex, compared with the openssl output after HexDigits.
            std::snprintf(hex, sizeof(hex), "%02X", signature[i]);
            digest += hex;
        }
        EXPECT_EQ(digest, vxtest::HexDigits(reference.substr(0, reference.find(' ')))) << c.digest;
        EXPECT_EQ(certificate->signedAlgorithm, c.algorithm);
    }
    vxtest::ScopedLogCapture capture;
    unsigned int length = 0;
    // With no buffer the size query reaches SignHash, which asks for the SHA-256 digest length of
    // 32. No error is logged.
    EXPECT_EQ(certificate->HashAndSignData(reinterpret_cast<const unsigned char*>(data.data()), 1, nullptr, length,
                                           HASH_ALG_SHA256, RSA_PADDING_PKCS1),
              CERTIFICATE_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, 32u);
    EXPECT_FALSE(capture.Contains("CCertificate::SignHash"));
    const int calls = certificate->signCalls;
    // Each of these algorithms is refused before SignHash runs, so the call count stays the same.
    for (eHashAlg refused : {HASH_ALG_NONE, HASH_ALG_MD5_SHA1, static_cast<eHashAlg>(9)})
        EXPECT_EQ(certificate->HashAndSignData(reinterpret_cast<const unsigned char*>(data.data()), 1, nullptr, length,
                                               refused, RSA_PADDING_PKCS1),
                  CERTIFICATE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(certificate->signCalls, calls);
}

TEST(CCertificate, CertificateInfoForTheAgent)
{
    auto certificate = OpenStoreCertificate("cm-client");
    CCertificateInfoTlv info;
    // The agent record is filled from the certificate and store.
    ASSERT_EQ(certificate->GetCertificateInfo(info), 0);
    std::string thumbprint;
    std::uint32_t store = 0;
    bool smartcard = true;
    EXPECT_EQ(info.GetThumbprint(thumbprint), 0);
    EXPECT_EQ(info.GetCertStore(store), 0);
    EXPECT_EQ(info.GetFromSmartcard(smartcard), 0);
    std::string reference;
    ASSERT_TRUE(vxtest::RunOpenssl("x509 -in " + vxstandin::CertFile("cm-client.pem") + " -noout -fingerprint -sha1",
                                   reference));
    // The thumbprint equals openssl's SHA-1 fingerprint, taken after the '='.
    EXPECT_EQ(thumbprint, vxtest::HexDigits(vxtest::ValueAfterEquals(reference)));
    // The store field is the store kind, and this certificate is not from a smartcard.
    EXPECT_EQ(store, CERT_STORE_FILE_USER);
    EXPECT_FALSE(smartcard);
}

TEST(CCertificate, IssuerNameAndSameness)
{
    auto leaf = OpenStoreCertificate("leaf");
    CCertDistName* issuer = nullptr;
    ASSERT_EQ(leaf->GetIssuerDistName(issuer), 0);
    std::unique_ptr<CCertDistName> owned(issuer);
    auto inter = OpenStoreCertificate("inter");
    unsigned int length = 0;
    unsigned char* der = nullptr;
    // The DER buffer is allocated with new[] and freed with delete[] once the name has been built
    // from it.
    ASSERT_EQ(inter->GetSubjDistNameDERAlloc(length, der), 0);
    long rc = 0;
    const CCertDistName interSubject(rc, der, length);
    delete[] der;
    // The leaf's issuer name equals the intermediate's subject name.
    EXPECT_TRUE(*issuer == interSubject);

    // Two separately opened objects of the same file count as the same X509. The temporary is
    // freed after the call.
    EXPECT_TRUE(leaf->IsX509Same(OpenStoreCertificate("leaf").get()));
    EXPECT_FALSE(leaf->IsX509Same(inter.get()));
}

TEST(CCertificate, StoreTextsAndSignatureAlgorithmLists)
{
    struct Case
    {
        unsigned int kind;
        const char* text;
    };
    const Case cases[] = {
        {CERT_STORE_MAC, "Mac Keychain User"},        {CERT_STORE_MAC_SCARD, "Mac Keychain Smartcard"},
        {CERT_STORE_MAC_SYSTEM, "Mac Keychain System"}, {CERT_STORE_FILE_USER, "PEM File User"},
        {CERT_STORE_FILE_MACHINE, "PEM File Machine"},  {CERT_STORE_OSSL, "OpenSSL"},
        {CERT_STORE_VRIM, "3rd Party"},                {CERT_STORE_YUBIKEY, "Unknown"},
        {0x5, "Unknown"},                             {0, "Unknown"},
    };
    // Any kind without a text, including 0 and the YubiKey kind, reads as Unknown.
    for (const Case& c : cases) EXPECT_EQ(StoreCertificate(c.kind).GetStoreTypeText(), c.text) << c.kind;

    std::string list;
    // Algorithms are joined with ':' and no separator is placed before the first one.
    CCertificate::AddSigalgToList("RSA+SHA256", list);
    EXPECT_EQ(list, "RSA+SHA256");
    CCertificate::AddSigalgToList("RSA+SHA384", list);
    EXPECT_EQ(list, "RSA+SHA256:RSA+SHA384");

    StoreCertificate certificate;
    certificate.SetCertificatePinList({"A", "B"});
    // As in the store, setting the pin list replaces it.
    certificate.SetCertificatePinList({"C"});
    EXPECT_EQ(certificate.GetCertificatePinList(), (std::list<std::string>{"C"}));
    bool smartcard = true;
    // This certificate reports that it is not from a smartcard.
    EXPECT_EQ(certificate.FromSmartcard(smartcard), 0);
    EXPECT_FALSE(smartcard);
}
