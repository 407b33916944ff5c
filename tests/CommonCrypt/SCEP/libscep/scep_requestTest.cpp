// Tests of the SCEP library's building blocks: slash-syntax names, RSA keys, the PKCS#10 as the
// openssl command reads it, fingerprints against the openssl command, transaction identifiers,
// authorization blobs and the challenge-password setting. Part of tests/CommonCrypt/SCEP/libscep.
// ctest label: crypto
#include "SCEP/libscep/scep_request.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <string>

#include "CertTestUtil.h"
#include "HttpStandins.h"
#include "PlatformSettings.h"
#include "SCEP/libscep/scep_ops.h"
#include "SCEP/libscep/scep_pkcs7.h"
#include "TestSupport.h"

namespace {

using vxtest::Bytes;

// Tests the SCEP library's request-building pieces one by one: slash-syntax name parsing, RSA key
// generation, PKCS#10 requests checked by the openssl command, fingerprints compared with the
// command's own, transaction ids, authorization blobs with their reference counts, self-signed
// certificates, and quick enrollment that takes its challenge password from a platform setting.
// SetUpTestSuite initialises the library and makes one key that all tests of the suite share, and
// TearDownTestSuite frees it, so no test may destroy s_key. Wherever an output can be read from
// outside, the openssl command is the reference it is checked against.
class ScepRequest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(scep_init(), 3);
        // Asking for 0 bits gives the default size, which KeysHaveAtLeast2048Bits expects to be
        // 2048.
        s_key = rsa_keypair_new(0);
    }
    static void TearDownTestSuite()
    {
        keypair_destroy(s_key);
        s_key = nullptr;
    }
    static EVP_PKEY* s_key;
};
EVP_PKEY* ScepRequest::s_key = nullptr;

std::string OneLine(const X509_NAME* name)
{
    // X509_NAME_oneline allocates the text, owned here by TextPtr; a null result gives an empty
    // string.
    vxossl::TextPtr text(X509_NAME_oneline(name, nullptr, 0));
    return text ? text.get() : "";
}

TEST_F(ScepRequest, ParsesSlashSyntaxNames)
{
    struct Case
    {
        const char* text;
        bool ok;
        const char* name;  // one-line form
        int rdns;
    };
    // "+" joins attributes into one RDN, an unknown attribute such as XYZ and an empty value are
    // dropped, "/" alone gives an empty name, and a missing leading slash, a missing "=", a
    // trailing backslash or an empty string is refused.
    const Case cases[] = {
        {"/CN=a+OU=b/O=c", true, "/CN=a+OU=b/O=c", 2},
        {"/CN=a\\/b", true, "/CN=a\\/b", 1},  // OpenSSL's one-line form escapes the "/"
        {"/XYZ=1/CN=a", true, "/CN=a", 1},
        {"/CN=/O=c", true, "/O=c", 1},
        {"/", true, "", 0},
        {"CN=a", false, "", 0},
        {"/CN", false, "", 0},
        {"/CN=a/O", false, "", 0},
        {"/CN=a\\", false, "", 0},
        {"", false, "", 0},
    };
    for (const Case& c : cases) {
        vxossl::X509NamePtr name(scep_x509_name_create(c.text));
        ASSERT_EQ(name != nullptr, c.ok) << c.text;
        if (!name) continue;
        EXPECT_EQ(OneLine(name.get()), c.name) << c.text;
        const int count = X509_NAME_entry_count(name.get());
        // The RDN count is the set index of the last entry plus one: "/CN=a+OU=b/O=c" has three
        // entries, the last in set 1, so 2.
        const int rdns = count == 0 ? 0 : X509_NAME_ENTRY_set(X509_NAME_get_entry(name.get(), count - 1)) + 1;
        EXPECT_EQ(rdns, c.rdns) << c.text;
    }
}

TEST_F(ScepRequest, KeysHaveAtLeast2048Bits)
{
    ASSERT_NE(s_key, nullptr);
    EXPECT_EQ(EVP_PKEY_get_bits(s_key), 2048);
    // Even one bit below 2048 is refused, not rounded up.
    EXPECT_EQ(rsa_keypair_new(1024), nullptr);
    EXPECT_EQ(rsa_keypair_new(2047), nullptr);
}

TEST_F(ScepRequest, Pkcs10CarriesTheDefaultUsagesAndChallengePassword)
{
    vxossl::X509NamePtr subject(scep_x509_name_create("/CN=dev1.gw.test/O=Tovik"));
    vxossl::Owner<X509_REQ, X509_REQ_free> request(p10_enrollment_request_new(
        s_key, SCEP_HASH_SHA256, subject.get(), "otp-1", nullptr, nullptr, nullptr, nullptr, 0, false,
        "DNS:dev1.gw.test,IP:10.0.0.1"));
    ASSERT_TRUE(request);
    vxtest::TempDir dir;
    Bytes der;
    ASSERT_TRUE(vxossl::EncodeDer(request.get(), [](const X509_REQ* r, unsigned char** o) { return i2d_X509_REQ(r, o); }, der));
    vxtest::WriteBytes(dir.file("req.der"), der);
    std::string text;
    ASSERT_TRUE(vxtest::RunOpenssl("req -inform DER -in " + dir.file("req.der") + " -noout -text -verify", text)) << text;
    // Defaults checked: critical key usage and extended key usage, the SAN, the challenge password
    // and a SHA-256 signature; "-verify" also checks the request's own signature.
    for (const char* expected :
         {"X509v3 Key Usage: critical", "Digital Signature, Non Repudiation, Key Encipherment, Data Encipherment",
          "X509v3 Extended Key Usage: critical", "TLS Web Server Authentication, TLS Web Client Authentication",
          "DNS:dev1.gw.test, IP Address:10.0.0.1", "challengePassword", "otp-1", "sha256WithRSAEncryption",
          "CN = dev1.gw.test, O = Tovik"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    // No Basic Constraints extension is added unless one is asked for.
    EXPECT_EQ(text.find("Basic Constraints"), std::string::npos);

    // With explicit usages, "CA:FALSE" and true as the tenth argument, the request gains Basic
    // Constraints and a Subject Key Identifier and no longer carries the default Non Repudiation.
    vxossl::Owner<X509_REQ, X509_REQ_free> custom(p10_enrollment_request_new(
        s_key, SCEP_HASH_SHA256, subject.get(), "x", nullptr, "digitalSignature", "clientAuth", "CA:FALSE", 0, true, nullptr));
    ASSERT_TRUE(custom);
    ASSERT_TRUE(vxossl::EncodeDer(custom.get(), [](const X509_REQ* r, unsigned char** o) { return i2d_X509_REQ(r, o); }, der));
    vxtest::WriteBytes(dir.file("custom.der"), der);
    ASSERT_TRUE(vxtest::RunOpenssl("req -inform DER -in " + dir.file("custom.der") + " -noout -text", text));
    EXPECT_NE(text.find("Basic Constraints"), std::string::npos) << text;
    EXPECT_NE(text.find("Subject Key Identifier"), std::string::npos) << text;
    EXPECT_EQ(text.find("Non Repudiation"), std::string::npos) << text;

    // A null subject, an unknown hash value 9 and a SAN string that does not parse each make the
    // request fail with null.
    EXPECT_EQ(p10_enrollment_request_new(s_key, SCEP_HASH_SHA256, nullptr, "x", nullptr, nullptr, nullptr, nullptr, 0,
                                         false, nullptr),
              nullptr);
    EXPECT_EQ(p10_enrollment_request_new(s_key, 9, subject.get(), "x", nullptr, nullptr, nullptr, nullptr, 0, false, nullptr),
              nullptr);
    EXPECT_EQ(p10_enrollment_request_new(s_key, SCEP_HASH_SHA256, subject.get(), "x", nullptr, nullptr, nullptr, nullptr, 0,
                                         false, "bogus"),
              nullptr);
}

TEST_F(ScepRequest, FingerprintsMatchTheOpensslCommandOverTheirWholeLength)
{
    vxossl::X509Ptr certificate(vxtest::X509FromPemFile(vxstandin::CertFile("root.pem")));
    ASSERT_TRUE(certificate);
    for (const auto& [digest, name] : {std::pair{SCEP_HASH_SHA1, "sha1"}, std::pair{SCEP_HASH_SHA256, "sha256"},
                                       std::pair{SCEP_HASH_MD5, "md5"}, std::pair{SCEP_HASH_SHA512, "sha512"}}) {
        std::string output;
        ASSERT_TRUE(vxtest::RunOpenssl(std::string("x509 -noout -fingerprint -") + name + " -in " +
                                           vxstandin::CertFile("root.pem"),
                                       output));
        // The reference fingerprint comes from the openssl command's output and must equal the
        // library's string exactly.
        const std::string expected = vxtest::HexDigits(vxtest::ValueAfterEquals(output));
        EXPECT_EQ(scep_cert_fingerprint(certificate.get(), digest), expected) << name;
        EXPECT_EQ(scep_cert_verify_fingerprint(certificate.get(), expected.c_str(), digest), 3) << name;
        // An 8-character prefix, one extra character and an empty string must all fail, so the
        // comparison covers the whole length.
        EXPECT_EQ(scep_cert_verify_fingerprint(certificate.get(), expected.substr(0, 8).c_str(), digest), 0) << name;
        EXPECT_EQ(scep_cert_verify_fingerprint(certificate.get(), (expected + "A").c_str(), digest), 0) << name;
        EXPECT_EQ(scep_cert_verify_fingerprint(certificate.get(), "", digest), 0) << name;
    }
    // Digest 0 selects no algorithm and yields an empty fingerprint.
    EXPECT_EQ(scep_cert_fingerprint(certificate.get(), 0), "");
}

TEST_F(ScepRequest, TransactionIdsFollowTheKey)
{
    vxossl::X509NamePtr subject(scep_x509_cn_name_create("a"));
    vxossl::Owner<X509_REQ, X509_REQ_free> first(
        p10_enrollment_request_new(s_key, SCEP_HASH_SHA256, subject.get(), "x", nullptr, nullptr, nullptr, nullptr, 0, false, nullptr));
    vxossl::Owner<X509_REQ, X509_REQ_free> second(
        p10_enrollment_request_new(s_key, SCEP_HASH_SHA1, subject.get(), "y", nullptr, nullptr, nullptr, nullptr, 0, false, nullptr));
    ASSERT_TRUE(first && second);
    // The id ignores hash and password: both requests share s_key and give the same id, equal to
    // the key's SHA-1 fingerprint, 20 bytes shown as 40 hex characters.
    const std::string id = scep_transaction_id_create(first.get());
    EXPECT_EQ(id.size(), 40u);
    EXPECT_EQ(id, scep_transaction_id_create(second.get()));
    EXPECT_EQ(id, key_fingerprint(s_key, SCEP_HASH_SHA1));
    // Without a request the id is random but keeps the same 40-character length.
    const std::string random1 = scep_transaction_id_create(nullptr);
    const std::string random2 = scep_transaction_id_create(nullptr);
    EXPECT_EQ(random1.size(), 40u);
    EXPECT_NE(random1, random2);
}

TEST_F(ScepRequest, AuthorizationBlobsAreCountedAndRoundTrip)
{
    vxossl::X509Ptr ca(vxtest::X509FromPemFile(vxstandin::CertFile("root.pem")));
    scep_cert_bundle* bundle = scep_cert_bundle_new(ca.get(), nullptr, nullptr);
    ASSERT_NE(bundle, nullptr);
    scep_request_t* record = scep_request_new(SCEP_HASH_SHA256, SCEP_CIPHER_DES3, bundle);
    ASSERT_NE(record, nullptr);
    const unsigned char bytes[] = {'t', 'o', 'k'};
    scep_authz* blob = scep_authz_create(bytes, sizeof(bytes), true);
    ASSERT_NE(blob, nullptr);
    // Setting the blob takes a second reference; setting it again on the same record is refused
    // and takes none.
    EXPECT_EQ(scep_request_p10_authz_set(record, blob), 3);
    EXPECT_EQ(blob->references, 2);
    EXPECT_EQ(scep_request_p10_authz_set(record, blob), 0);
    EXPECT_EQ(blob->references, 2);

    vxossl::X509NamePtr subject(scep_x509_cn_name_create("a"));
    vxossl::Owner<X509_REQ, X509_REQ_free> request(
        p10_enrollment_request_new(s_key, SCEP_HASH_SHA256, subject.get(), "x", blob, nullptr, nullptr, nullptr, 30, false, nullptr));
    ASSERT_TRUE(request);
    // The blob read back from the request is a separate object with its own destroy; its data and
    // critical flag must survive the round trip.
    scep_authz* back = scep_X509_REQ_get_authz(request.get());
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->critical);
    ASSERT_EQ(scep_authz_length_get(back), 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(scep_authz_data_get(back)), 3), "tok");
    scep_authz_destroy(back);

    // Destroying the record gives back its reference, leaving the test's own one to release.
    scep_request_destroy(record);
    EXPECT_EQ(blob->references, 1);
    scep_authz_destroy(blob);
    scep_cert_bundle_destroy(bundle);
}

TEST_F(ScepRequest, SelfSignedCertificatesVerifyWithTheOpensslCommand)
{
    vxossl::X509NamePtr subject(scep_x509_name_create("/CN=temp"));
    vxossl::Owner<ASN1_INTEGER, ASN1_INTEGER_free> serial(scep_x509_int_create(77));
    // Serial 77 is shown by the command as hex, so the check below looks for 4D.
    vxossl::X509Ptr certificate(scep_x509_selfsigned_create(serial.get(), subject.get(), s_key, 600, SCEP_HASH_SHA256, nullptr, nullptr));
    ASSERT_TRUE(certificate);
    vxtest::TempDir dir;
    vxossl::BioPtr out(BIO_new_file(dir.file("self.pem").c_str(), "w"));
    ASSERT_EQ(PEM_write_bio_X509(out.get(), certificate.get()), 1);
    // Closing the BIO writes the file out before the openssl command reads it.
    out.reset();
    std::string text;
    // Using the certificate as its own CA file succeeds only if it is self-signed and correctly
    // signed.
    ASSERT_TRUE(vxtest::RunOpenssl("verify -CAfile " + dir.file("self.pem") + " " + dir.file("self.pem"), text)) << text;
    ASSERT_TRUE(vxtest::RunOpenssl("x509 -noout -serial -ext subjectKeyIdentifier -in " + dir.file("self.pem"), text));
    EXPECT_NE(text.find("serial=4D"), std::string::npos) << text;
    EXPECT_NE(text.find("Subject Key Identifier"), std::string::npos) << text;

    // "critical,clientAuth" makes the extended key usage critical; the section name "ext" must
    // match the one passed to scep_x509_selfsigned_create.
    vxossl::Owner<CONF, NCONF_free> conf(create_ext_nconf("ext", "digitalSignature", "critical,clientAuth", nullptr, nullptr,
                                                          "DNS:temp.gw.test"));
    ASSERT_TRUE(conf);
    vxossl::X509Ptr configured(scep_x509_selfsigned_create(serial.get(), subject.get(), s_key, 0, SCEP_HASH_SHA256, conf.get(), "ext"));
    ASSERT_TRUE(configured);
    EXPECT_EQ(X509_get_extended_key_usage(configured.get()), static_cast<uint32_t>(XKU_SSL_CLIENT));
    EXPECT_GE(X509_get_ext_by_NID(configured.get(), NID_subject_alt_name, -1), 0);
    // Only the usages from the config appear, so exactly client auth and digital signature are
    // set.
    EXPECT_EQ(X509_get_key_usage(configured.get()), static_cast<uint32_t>(KU_DIGITAL_SIGNATURE));
}

TEST_F(ScepRequest, QuickEnrollmentTakesItsPasswordFromTheSetting)
{
    vxossl::X509Ptr ca(vxtest::X509FromPemFile(vxstandin::CertFile("root.pem")));
    scep_cert_bundle* bundle = scep_cert_bundle_new(ca.get(), nullptr, nullptr);
    ASSERT_NE(bundle, nullptr);
    // An empty setting must fall back to SCEP_DEFAULT_CHALLENGE_PW, and a set one must be used as
    // is.
    for (const std::string& setting : {std::string(), std::string("site-secret")}) {
        vxtest::ScopedSetting scoped(SCEP_SETTING_DEFAULT_CHALLENGE_PW, setting);
        scep_request_t* record = scep_enroll_quick("/CN=quick", 2048, SCEP_HASH_SHA256, SCEP_CIPHER_DES3, bundle);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->challengePassword.str(), setting.empty() ? SCEP_DEFAULT_CHALLENGE_PW : setting);
        // Quick enrollment already wraps a PKCSReq, so the record comes back with a message ready
        // to send.
        EXPECT_FALSE(record->p7.empty());
        EXPECT_EQ(record->messageType, SCEP_MSG_PKCSREQ);
        scep_request_destroy(record);
    }
    // The same rules as the single calls apply: a subject without the leading slash and a key
    // under 2048 bits both give null.
    EXPECT_EQ(scep_enroll_quick("CN=no-slash", 2048, SCEP_HASH_SHA256, SCEP_CIPHER_DES3, bundle), nullptr);
    EXPECT_EQ(scep_enroll_quick("/CN=short", 1024, SCEP_HASH_SHA256, SCEP_CIPHER_DES3, bundle), nullptr);
    scep_cert_bundle_destroy(bundle);
}

}  // namespace
