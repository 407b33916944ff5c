// Tests of CFileCertificate apart from verification: signing with the key file (checked by the
// openssl command and OpenSSL's own verifier), size queries, key files and their passwords, the
// type and properties of certificates without a key. Part of tests/CommonCrypt/Certificates.
// ctest label: crypto
// ctest needs: seams
#include "Certificates/CFileCertificate.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CertTestUtil.h"
#include "Certificates/CSubjectAltName.h"
#include "HttpStandins.h"
#include "ResultCodes.h"
#include "TestSupport.h"
#include "WipeRecorder.h"

namespace {

using vxtest::Bytes;

std::string Pem(const std::string& name) { return vxstandin::CertFile(name + ".pem"); }
std::string Key(const std::string& name) { return vxstandin::CertFile(name + ".key"); }

// A file certificate as the PEM store makes it: from the certificate file and a key path.
std::unique_ptr<CFileCertificate> FromFile(const std::string& name, const std::string& keyPath)
{
    const vxossl::X509Ptr x509 = vxtest::X509FromPemFile(Pem(name));
    EXPECT_TRUE(x509) << name;
    long rc = -1;
    auto certificate = std::make_unique<CFileCertificate>(rc, CERT_STORE_FILE_USER, x509.get(), Pem(name), keyPath);
    EXPECT_EQ(rc, 0);
    return certificate;
}

// A copy of a key of the PKI (or any text) in dir with the given mode.
std::string WriteKey(const vxtest::TempDir& dir, const std::string& file, const std::string& content, mode_t mode)
{
    dir.write(file, content);
    EXPECT_EQ(::chmod(dir.file(file).c_str(), mode), 0);
    return dir.file(file);
}

// The key of a PKI certificate, encrypted by the openssl command with password.
std::string EncryptedKey(const vxtest::TempDir& dir, const std::string& name, const std::string& password,
                         const std::string& options = "")
{
    const std::string path = dir.file(name + "-enc.key");
    std::string output;
    EXPECT_TRUE(vxtest::RunOpenssl("pkey -in " + Key(name) + " -aes256 " + options + " -passout 'pass:" + password + "'" +
                                       " -out " + path,
                                   output))
        << output;
    EXPECT_EQ(::chmod(path.c_str(), 0600), 0);
    return path;
}

Bytes Digest(const EVP_MD* md, const std::string& data)
{
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest.data(), &length, md, nullptr), 1);
    digest.resize(length);
    return digest;
}

// Raw r followed by s as the DER ECDSA-Sig-Value OpenSSL verifies, built by OpenSSL alone.
Bytes RawToDer(const Bytes& raw)
{
    const int half = static_cast<int>(raw.size() / 2);
    ECDSA_SIG* signature = ECDSA_SIG_new();
    ECDSA_SIG_set0(signature, BN_bin2bn(raw.data(), half, nullptr), BN_bin2bn(raw.data() + half, half, nullptr));
    Bytes der;
    EXPECT_TRUE(vxossl::EncodeDer(signature, i2d_ECDSA_SIG, der));
    ECDSA_SIG_free(signature);
    return der;
}

// Signs the digest of data through SignHash; the signature, or empty on failure.
Bytes Sign(CFileCertificate& certificate, const Bytes& digest, eHashAlg algorithm, eRSAPaddingType padding,
           long& rc)
{
    Bytes signature(1024, 0xA5);
    unsigned int length = static_cast<unsigned int>(signature.size());
    rc = certificate.SignHash(digest.data(), static_cast<unsigned int>(digest.size()), signature.data(), length,
                              algorithm, padding);
    signature.resize(rc == 0 ? length : 0);
    return signature;
}

}  // namespace

// Every key kind, digest and padding the class offers gives a signature the openssl command
// verifies with the certificate's public key; PKCS#1 v1.5 signatures are openssl's own bytes.
TEST(CFileCertificate, SignaturesVerifyWithOpenssl)
{
    vxtest::TempDir dir;
    const std::string data = "aggregate-auth client-cert-request from gw.test";
    dir.write("data", data);
    struct Case
    {
        const char* name;
        eHashAlg algorithm;
        eRSAPaddingType padding;
        const char* digest;
        std::size_t size;  // of the signature
    };
    const Case cases[] = {
        {"cm-server", HASH_ALG_SHA256, RSA_PADDING_PKCS1, "sha256", 256},
        {"cm-server", HASH_ALG_SHA384, RSA_PADDING_PKCS1, "sha384", 256},
        {"cm-server", HASH_ALG_SHA512, RSA_PADDING_PKCS1, "sha512", 256},
        {"cm-server", HASH_ALG_SHA1, RSA_PADDING_PKCS1, "sha1", 256},
        {"cm-server", HASH_ALG_SHA256, RSA_PADDING_PSS, "sha256", 256},
        {"cm-server", HASH_ALG_SHA512, RSA_PADDING_PSS, "sha512", 256},
        {"cm-sha384", HASH_ALG_SHA384, RSA_PADDING_PSS, "sha384", 384},
        {"cm-ec256", HASH_ALG_SHA256, RSA_PADDING_PKCS1, "sha256", 64},
        {"cm-ec384", HASH_ALG_SHA384, RSA_PADDING_PKCS1, "sha384", 96},
        {"cm-ec521", HASH_ALG_SHA512, RSA_PADDING_PKCS1, "sha512", 132},
        {"cm-ec256", HASH_ALG_SHA1, RSA_PADDING_PKCS1, "sha1", 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.digest + (c.padding == RSA_PADDING_PSS ? " pss" : ""));
        auto certificate = FromFile(c.name, Key(c.name));
        long rc = -1;
        Bytes signature = Sign(*certificate, Digest(EVP_get_digestbyname(c.digest), data), c.algorithm, c.padding, rc);
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(signature.size(), c.size);
        const bool ec = std::string(c.name).rfind("cm-ec", 0) == 0;
        vxtest::WriteBytes(dir.file("sig"), ec ? RawToDer(signature) : signature);
        std::string output;
        ASSERT_TRUE(vxtest::RunOpenssl("x509 -in " + Pem(c.name) + " -pubkey -noout -out " + dir.file("pub.pem"), output));
        const std::string options =
            c.padding == RSA_PADDING_PSS ? " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:digest" : "";
        EXPECT_TRUE(vxtest::RunOpenssl(std::string("dgst -") + c.digest + " -verify " + dir.file("pub.pem") + options +
                                           " -signature " + dir.file("sig") + " " + dir.file("data"),
                                       output))
            << output;
        if (!ec && c.padding == RSA_PADDING_PKCS1) {
            ASSERT_TRUE(vxtest::RunOpenssl(std::string("dgst -") + c.digest + " -sign " + Key(c.name) + " -out " +
                                               dir.file("ref") + " " + dir.file("data"),
                                           output));
            EXPECT_EQ(vxtest::ReadBytes(dir.file("ref")), signature);
        }
    }
}

// The TLS 1.0 form: an RSA signature over the 36 bytes of MD5 and SHA-1, without a DigestInfo.
TEST(CFileCertificate, SignsTheMd5Sha1DigestBare)
{
    vxtest::TempDir dir;
    auto certificate = FromFile("cm-server", Key("cm-server"));
    const Bytes digest = Digest(EVP_md5_sha1(), "handshake messages");
    ASSERT_EQ(digest.size(), 36u);
    long rc = -1;
    const Bytes signature = Sign(*certificate, digest, HASH_ALG_MD5_SHA1, RSA_PADDING_PKCS1, rc);
    ASSERT_EQ(rc, 0);
    vxtest::WriteBytes(dir.file("sig"), signature);
    vxtest::WriteBytes(dir.file("digest"), digest);
    std::string output;
    ASSERT_TRUE(vxtest::RunOpenssl("x509 -in " + Pem("cm-server") + " -pubkey -noout -out " + dir.file("pub.pem"), output));
    EXPECT_TRUE(vxtest::RunOpenssl("pkeyutl -verify -pubin -inkey " + dir.file("pub.pem") + " -pkeyopt digest:md5-sha1 -in " +
                                       dir.file("digest") + " -sigfile " + dir.file("sig"),
                                   output))
        << output;
}

// Raw ECDSA signatures keep r and s at the curve's size; short numbers are left-padded, which
// about one signature in a hundred needs. Each one is checked by OpenSSL's verifier.
TEST(CFileCertificate, RawEcdsaSignaturesKeepTheirFieldWidth)
{
    auto certificate = FromFile("cm-ec256", Key("cm-ec256"));
    const vxossl::X509Ptr x509 = vxtest::X509FromPemFile(Pem("cm-ec256"));
    EVP_PKEY* publicKey = X509_get0_pubkey(x509.get());
    const Bytes digest = Digest(EVP_sha256(), "ECDSA field width");
    for (int i = 0; i < 200; ++i) {
        long rc = -1;
        const Bytes raw = Sign(*certificate, digest, HASH_ALG_SHA256, RSA_PADDING_PKCS1, rc);
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(raw.size(), 64u);
        const Bytes der = RawToDer(raw);
        vxossl::PKeyCtxPtr verify(EVP_PKEY_CTX_new(publicKey, nullptr));
        ASSERT_EQ(EVP_PKEY_verify_init(verify.get()), 1);
        ASSERT_EQ(EVP_PKEY_verify(verify.get(), der.data(), der.size(), digest.data(), digest.size()), 1) << i;
    }
}

// The key file is read by the first signature only: once it is gone the object goes on signing,
// and every signature of RSA (both paddings, which alternate) and EC keys is one OpenSSL's
// verifier accepts with the certificate's public key.
TEST(CFileCertificate, SignsManyTimesWithTheKeyReadOnce)
{
    vxtest::TempDir dir;
    struct Case
    {
        const char* name;
        bool ec;
    };
    for (const Case& c : {Case{"cm-server", false}, Case{"cm-ec256", true}}) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteKey(dir, std::string(c.name) + ".key", vxtest::ReadFile(Key(c.name)), 0600);
        auto certificate = FromFile(c.name, path);
        const vxossl::X509Ptr x509 = vxtest::X509FromPemFile(Pem(c.name));
        EVP_PKEY* publicKey = X509_get0_pubkey(x509.get());
        for (int i = 0; i < 40; ++i) {
            const Bytes digest = Digest(EVP_sha256(), "signature " + std::to_string(i));
            const eRSAPaddingType padding = i % 2 == 0 ? RSA_PADDING_PKCS1 : RSA_PADDING_PSS;
            long rc = -1;
            const Bytes signature = Sign(*certificate, digest, HASH_ALG_SHA256, padding, rc);
            ASSERT_EQ(rc, 0) << i;
            if (i == 0) {
                ASSERT_EQ(::unlink(path.c_str()), 0);
            }
            const Bytes der = c.ec ? RawToDer(signature) : signature;
            vxossl::PKeyCtxPtr verify(EVP_PKEY_CTX_new(publicKey, nullptr));
            ASSERT_EQ(EVP_PKEY_verify_init(verify.get()), 1);
            ASSERT_EQ(EVP_PKEY_CTX_set_signature_md(verify.get(), EVP_sha256()), 1);
            if (!c.ec) {
                ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(verify.get(), padding == RSA_PADDING_PSS ? RSA_PKCS1_PSS_PADDING
                                                                                               : RSA_PKCS1_PADDING),
                          1);
                if (padding == RSA_PADDING_PSS) {
                    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_pss_saltlen(verify.get(), RSA_PSS_SALTLEN_DIGEST), 1);
                }
            }
            EXPECT_EQ(EVP_PKEY_verify(verify.get(), der.data(), der.size(), digest.data(), digest.size()), 1) << i;
        }
    }
}

// A key read once still answers to the certificate and the password as a fresh read would: a
// new certificate or another password reads the file again, and is refused where it must be.
TEST(CFileCertificate, ReadsTheKeyAgainForANewCertificateOrPassword)
{
    vxtest::TempDir dir;
    const std::string password = "c0rrect horse";
    const std::string encrypted = EncryptedKey(dir, "leaf", password);
    const Bytes digest = Digest(EVP_sha256(), "data");
    const Bytes other = vxtest::PemCertificateToDer(Pem("leaf2"));
    const Bytes same = vxtest::PemCertificateToDer(Pem("leaf"));
    struct Case
    {
        const char* label;
        std::function<long(CFileCertificate&)> change;
        long expected;  // of the next signature
        long restored;  // after the password is set back
    };
    const Case cases[] = {
        {"another password", [](CFileCertificate& c) { return c.SetPassword("c0rrect h0rse"); },
         CERTIFICATE_ERROR_BAD_PASSWORD, 0},
        {"no password held any more", [](CFileCertificate& c) { return c.SetPassword(""); },
         CERTIFICATE_ERROR_BAD_PASSWORD, 0},
        {"the same password again", [&](CFileCertificate& c) { return c.SetPassword(password.c_str()); }, 0, 0},
        {"a null password", [](CFileCertificate& c) { return c.SetPassword(nullptr); }, 0, 0},
        {"another certificate",
         [&](CFileCertificate& c) { return c.Open(static_cast<unsigned int>(other.size()), other.data()); },
         CERTIFICATE_ERROR_PRIVKEY_VERIFY_FAILED, CERTIFICATE_ERROR_PRIVKEY_VERIFY_FAILED},
        {"the same certificate opened again",
         [&](CFileCertificate& c) { return c.Open(static_cast<unsigned int>(same.size()), same.data()); }, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto certificate = FromFile("leaf", encrypted);
        ASSERT_EQ(certificate->SetPassword(password.c_str()), 0);
        long rc = -1;
        (void)Sign(*certificate, digest, HASH_ALG_SHA256, RSA_PADDING_PKCS1, rc);
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(c.change(*certificate), 0);
        (void)Sign(*certificate, digest, HASH_ALG_SHA256, RSA_PADDING_PKCS1, rc);
        EXPECT_EQ(rc, c.expected);
        ASSERT_EQ(certificate->SetPassword(password.c_str()), 0);
        (void)Sign(*certificate, digest, HASH_ALG_SHA256, RSA_PADDING_PKCS1, rc);
        EXPECT_EQ(rc, c.restored);
    }
}

// The size a caller needs comes from the public key alone: the key file is not read for it.
TEST(CFileCertificate, SizeQueriesNeedNoKeyFile)
{
    struct Case
    {
        const char* name;
        unsigned int largest;  // the largest signature: the modulus, or the largest DER ECDSA-Sig-Value
    };
    const Bytes digest(32, 0x11);
    for (const Case& c : {Case{"cm-server", 256}, Case{"cm-sha384", 384}, Case{"cm-ec256", 72}, Case{"cm-ec384", 104},
                          Case{"cm-ec521", 139}}) {
        SCOPED_TRACE(c.name);
        auto certificate = FromFile(c.name, "/nonexistent/key");
        unsigned int length = 0;
        EXPECT_EQ(certificate->SignHash(digest.data(), 32, nullptr, length, HASH_ALG_SHA256, RSA_PADDING_PKCS1),
                  CERTIFICATE_ERROR_INSUFFICIENT_BUFFER);
        EXPECT_EQ(length, c.largest);
        // A buffer one byte short is refused the same way.
        Bytes buffer(c.largest - 1);
        length = c.largest - 1;
        EXPECT_EQ(certificate->SignHash(digest.data(), 32, buffer.data(), length, HASH_ALG_SHA256, RSA_PADDING_PKCS1),
                  CERTIFICATE_ERROR_INSUFFICIENT_BUFFER);
        EXPECT_EQ(length, c.largest);
    }
    // A P-256 signature is 64 bytes, but a 64-byte buffer is too small to ask for one.
    auto ec = FromFile("cm-ec256", Key("cm-ec256"));
    Bytes buffer(64);
    unsigned int length = 64;
    EXPECT_EQ(ec->SignHash(digest.data(), 32, buffer.data(), length, HASH_ALG_SHA256, RSA_PADDING_PKCS1),
              CERTIFICATE_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, 72u);
}

// Parameters refused before any key is read, and paddings that only RSA consults.
TEST(CFileCertificate, RefusesUnusableSigningRequests)
{
    const Bytes digest(32, 0x22);
    Bytes buffer(512, 0xA5);
    auto rsa = FromFile("cm-server", Key("cm-server"));
    auto ec = FromFile("cm-ec256", Key("cm-ec256"));
    struct Case
    {
        CFileCertificate* certificate;
        const unsigned char* hash;
        unsigned char* signature;
        unsigned int length;
        eHashAlg algorithm;
        unsigned int padding;
        long expected;
    };
    const Case cases[] = {
        {rsa.get(), nullptr, buffer.data(), 512, HASH_ALG_SHA256, 1, CERTIFICATE_ERROR_BAD_PARAMETER},
        {rsa.get(), digest.data(), nullptr, 512, HASH_ALG_SHA256, 1, CERTIFICATE_ERROR_NULL_POINTER},
        {rsa.get(), digest.data(), buffer.data(), 512, HASH_ALG_NONE, 1, CERTIFICATE_ERROR_BAD_PARAMETER},
        {rsa.get(), digest.data(), buffer.data(), 512, HASH_ALG_SHA256, 0, CERTIFICATE_ERROR_BAD_PARAMETER},
        {rsa.get(), digest.data(), buffer.data(), 512, HASH_ALG_SHA256, 3, CERTIFICATE_ERROR_BAD_PARAMETER},
        // EC keys take no MD5, and do not look at the padding.
        {ec.get(), digest.data(), buffer.data(), 512, HASH_ALG_MD5, 1, CERTIFICATE_ERROR_BAD_PARAMETER},
        {ec.get(), digest.data(), buffer.data(), 512, HASH_ALG_SHA256, 0, 0},
        {ec.get(), digest.data(), buffer.data(), 512, HASH_ALG_SHA256, 3, 0},
        // A digest of another length than the algorithm's is OpenSSL's to refuse.
        {rsa.get(), digest.data(), buffer.data(), 512, HASH_ALG_SHA512, 1, CERTIFICATE_ERROR_SIGN_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "algorithm " << c.algorithm << " padding " << c.padding);
        unsigned int length = c.length;
        EXPECT_EQ(c.certificate->SignHash(c.hash, 32, c.signature, length, c.algorithm,
                                          static_cast<eRSAPaddingType>(c.padding)),
                  c.expected);
    }
    long rc = -1;
    CFileCertificate empty(rc, CERT_STORE_FILE_USER);
    unsigned int length = 512;
    EXPECT_EQ(empty.SignHash(digest.data(), 32, buffer.data(), length, HASH_ALG_SHA256, RSA_PADDING_PKCS1),
              CERTIFICATE_ERROR_NOT_INITIALIZED);
}

// What the key file and its password can be, and what signing makes of each. A failure leaves
// the caller's buffer and length as they were.
TEST(CFileCertificate, ReadsTheKeyFileWithItsPassword)
{
    vxtest::TempDir dir;
    const std::string password = "Tr0ub4dor&3";
    const std::string modern = EncryptedKey(dir, "leaf", password);
    const std::string traditional = EncryptedKey(dir, "cm-server", password, "-traditional");
    ASSERT_NE(vxtest::ReadFile(traditional).find("Proc-Type: 4,ENCRYPTED"), std::string::npos);
    const std::string plain = WriteKey(dir, "plain.key", vxtest::ReadFile(Key("leaf")), 0600);
    const std::string garbage = WriteKey(dir, "garbage.key", "-----BEGIN PRIVATE KEY-----\nAAAA\n", 0600);
    ASSERT_EQ(::mkdir(dir.file("folder.key").c_str(), 0700), 0);
    struct Case
    {
        const char* label;
        const char* name;  // the certificate
        std::string keyPath;
        const char* password;  // null: none set
        long expected;
    };
    const Case cases[] = {
        {"unencrypted, no password", "leaf", plain, nullptr, 0},
        {"unencrypted, a password set", "leaf", plain, "ignored", 0},
        {"encrypted, right password", "leaf", modern, password.c_str(), 0},
        {"traditional PEM encryption", "cm-server", traditional, password.c_str(), 0},
        {"encrypted, no password", "leaf", modern, nullptr, CERTIFICATE_ERROR_BAD_PASSWORD},
        {"encrypted, empty password", "leaf", modern, "", CERTIFICATE_ERROR_BAD_PASSWORD},
        {"encrypted, wrong password", "leaf", modern, "tr0ub4dor&3", CERTIFICATE_ERROR_BAD_PASSWORD},
        {"no such file", "leaf", dir.file("missing.key"), nullptr, CERTIFICATE_ERROR_PROVIDER_ERROR},
        {"no key path", "leaf", "", nullptr, CERTIFICATE_ERROR_PROVIDER_ERROR},
        {"a folder", "leaf", dir.file("folder.key"), nullptr, CERTIFICATE_ERROR_PROVIDER_ERROR},
        {"not a key", "leaf", garbage, nullptr, CERTIFICATE_ERROR_PROVIDER_ERROR},
        {"another certificate's key", "leaf2", plain, nullptr, CERTIFICATE_ERROR_PRIVKEY_VERIFY_FAILED},
    };
    const Bytes digest = Digest(EVP_sha256(), "data");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        vxtest::ScopedLogCapture capture;
        auto certificate = FromFile(c.name, c.keyPath);
        if (c.password != nullptr) {
            EXPECT_EQ(certificate->SetPassword(c.password), 0);
        }
        Bytes buffer(256, 0xA5);
        unsigned int length = 256;
        EXPECT_EQ(certificate->SignHash(digest.data(), 32, buffer.data(), length, HASH_ALG_SHA256, RSA_PADDING_PKCS1),
                  c.expected);
        if (c.expected != 0) {
            EXPECT_EQ(buffer, Bytes(256, 0xA5));
            EXPECT_EQ(length, 256u);
        }
        EXPECT_FALSE(capture.Contains(password));
    }
}

// A FIFO in place of the key file is refused at once instead of holding the caller.
TEST(CFileCertificate, AFifoKeyPathDoesNotBlock)
{
    vxtest::TempDir dir;
    auto certificate = FromFile("leaf", dir.file("key.fifo"));
    const Bytes digest(32, 0x33);
    long rc = -1;
    EXPECT_TRUE(vxtest::ReturnsOnAFifo(dir.file("key.fifo"), [&] {
        Bytes buffer(256);
        unsigned int length = 256;
        rc = certificate->SignHash(digest.data(), 32, buffer.data(), length, HASH_ALG_SHA256, RSA_PADDING_PKCS1);
    }));
    EXPECT_EQ(rc, CERTIFICATE_ERROR_PROVIDER_ERROR);
}

// OpenSSL offers the callback a buffer of 1024 bytes: a longer password is cut to it, so a key
// encrypted with the first 1024 characters opens.
TEST(CFileCertificate, CutsAPasswordToTheBufferOffered)
{
    vxtest::TempDir dir;
    std::string longPassword;
    for (int i = 0; i < 1100; ++i) longPassword += static_cast<char>('a' + i % 26);
    const std::string path = EncryptedKey(dir, "leaf", longPassword.substr(0, 1024));
    auto certificate = FromFile("leaf", path);
    ASSERT_EQ(certificate->SetPassword(longPassword.c_str()), 0);
    long rc = -1;
    (void)Sign(*certificate, Bytes(32, 0x44), HASH_ALG_SHA256, RSA_PADDING_PKCS1, rc);
    EXPECT_EQ(rc, 0);

    char buffer[8] = {};
    EXPECT_EQ(CFileCertificate::privateKeyPasswordCB(buffer, 8, 0, certificate.get()), 8);
    EXPECT_EQ(std::string(buffer, 8), longPassword.substr(0, 8));
    EXPECT_EQ(CFileCertificate::privateKeyPasswordCB(nullptr, 8, 0, certificate.get()), 0);
    EXPECT_EQ(CFileCertificate::privateKeyPasswordCB(buffer, 8, 0, nullptr), 0);
}

// A key file others may read still signs, with a warning naming the file and its mode.
TEST(CFileCertificate, WarnsOfAKeyFileOthersMayRead)
{
    vxtest::TempDir dir;
    const std::string content = vxtest::ReadFile(Key("leaf"));
    for (const mode_t mode : {mode_t{0600}, mode_t{0400}, mode_t{0640}, mode_t{0604}}) {
        SCOPED_TRACE(mode);
        const std::string path = WriteKey(dir, "leaf.key", content, mode);
        auto certificate = FromFile("leaf", path);
        vxtest::ScopedLogCapture capture;
        long rc = -1;
        (void)Sign(*certificate, Bytes(32, 0x55), HASH_ALG_SHA256, RSA_PADDING_PKCS1, rc);
        EXPECT_EQ(rc, 0);
        const bool warned = capture.Contains("accessible to group or others");
        EXPECT_EQ(warned, (mode & 077) != 0);
        if (warned) {
            EXPECT_TRUE(capture.Contains(path));
        }
        ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    }
}

#ifdef VX_TEST_SEAMS
// A password replaced by SetPassword is wiped before its storage goes.
TEST(CFileCertificate, WipesAReplacedPassword)
{
    auto certificate = FromFile("leaf", Key("leaf"));
    ASSERT_EQ(certificate->SetPassword("first secret"), 0);
    vxtest::WipeRecorder recorder;
    ASSERT_EQ(certificate->SetPassword("second"), 0);
    EXPECT_TRUE(recorder.allZero);
    EXPECT_NE(std::find(recorder.sizes.begin(), recorder.sizes.end(), std::strlen("first secret")), recorder.sizes.end());
    recorder.sizes.clear();
    // A null password keeps the one held.
    ASSERT_EQ(certificate->SetPassword(nullptr), 0);
    EXPECT_TRUE(recorder.sizes.empty());
    certificate.reset();
    EXPECT_NE(std::find(recorder.sizes.begin(), recorder.sizes.end(), std::strlen("second")), recorder.sizes.end());
    EXPECT_TRUE(recorder.allZero);
}
#endif

// Without a key file a certificate can only serve to verify a server, whatever it is.
TEST(CFileCertificate, WithoutAKeyFileIsAServerCertificate)
{
    struct Case
    {
        const char* name;
        bool withKey;
        eCertType expected;
    };
    const Case cases[] = {
        {"inter", false, CERT_TYPE_SERVER}, {"root", false, CERT_TYPE_SERVER}, {"leaf", false, CERT_TYPE_SERVER},
        {"inter", true, CERT_TYPE_CA},      {"root", true, CERT_TYPE_ROOT},    {"leaf", true, CERT_TYPE_CLIENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.withKey ? " with key" : ""));
        auto certificate = FromFile(c.name, c.withKey ? Key(c.name) : "");
        eCertType type = CERT_TYPE_UNKNOWN;
        EXPECT_EQ(certificate->GetCertType(type), 0);
        EXPECT_EQ(type, c.expected);
        CERT_PROPERTIES* properties = nullptr;
        ASSERT_EQ(certificate->GetProperties(properties), 0);
        EXPECT_EQ(properties->certType, c.expected);
        EXPECT_EQ(certificate->FreeProperties(properties), 0);
    }
}

// The made-up ways in: empty, from DER, from a bare certificate; and what an empty one answers.
TEST(CFileCertificate, OpensFromDerAndAnswersWhenEmpty)
{
    long rc = -1;
    CFileCertificate certificate(rc, CERT_STORE_FILE_MACHINE);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(certificate.GetStoreType(), CERT_STORE_FILE_MACHINE);
    eCertType type = CERT_TYPE_CLIENT;
    EXPECT_EQ(certificate.GetCertType(type), CERTIFICATE_ERROR_NULL_POINTER);
    EXPECT_EQ(type, CERT_TYPE_UNKNOWN);
    CERT_PROPERTIES* properties = nullptr;
    EXPECT_EQ(certificate.GetProperties(properties), CERTIFICATE_ERROR_BAD_PARAMETER);
    CSubjectAltName names;
    EXPECT_EQ(certificate.GetSubjectAltName(names), CERTIFICATE_ERROR_NULL_POINTER);
    std::list<std::string> commonNames;
    EXPECT_EQ(certificate.GetCNList(commonNames), CERTIFICATE_ERROR_NULL_POINTER);
    EXPECT_EQ(certificate.Open(0, nullptr), CERTIFICATE_ERROR_BAD_PARAMETER);

    const Bytes der = vxtest::PemCertificateToDer(Pem("cm-server"));
    EXPECT_EQ(certificate.Open(static_cast<unsigned int>(der.size()), der.data()), 0);
    EXPECT_EQ(certificate.GetCNList(commonNames), 0);
    EXPECT_EQ(commonNames, std::list<std::string>{"gw.test"});
    EXPECT_EQ(certificate.GetSubjectAltName(names), 0);
    EXPECT_EQ(names.m_dnsNames.front(), "gw.test");
    // Bytes that are no certificate leave no certificate behind, not the one opened before.
    const Bytes garbage(der.begin(), der.begin() + 40);
    EXPECT_EQ(certificate.Open(static_cast<unsigned int>(garbage.size()), garbage.data()),
              CERTIFICATE_ERROR_PROVIDER_ERROR);
    EXPECT_EQ(certificate.GetCNList(commonNames), CERTIFICATE_ERROR_NULL_POINTER);

    CFileCertificate bare(rc, CERT_STORE_FILE_USER, nullptr);
    EXPECT_EQ(rc, CERTIFICATE_ERROR_BAD_PARAMETER);
}

// Deleting through the certificate never touches the files.
TEST(CFileCertificate, DeleteFromStoreLeavesTheFilesAlone)
{
    vxtest::TempDir dir;
    dir.write("leaf.pem", vxtest::ReadFile(Pem("leaf")));
    const std::string key = WriteKey(dir, "leaf.key", vxtest::ReadFile(Key("leaf")), 0600);
    const vxossl::X509Ptr x509 = vxtest::X509FromPemFile(dir.file("leaf.pem"));
    long rc = -1;
    CFileCertificate certificate(rc, CERT_STORE_FILE_USER, x509.get(), dir.file("leaf.pem"), key);
    EXPECT_EQ(certificate.DeleteFromStore(), CERTIFICATE_ERROR_NOT_IMPLEMENTED);
    struct stat info{};
    EXPECT_EQ(::stat(dir.file("leaf.pem").c_str(), &info), 0);
    EXPECT_EQ(::stat(key.c_str(), &info), 0);
    EXPECT_EQ(certificate.GetCertFilePath(), dir.file("leaf.pem"));
    EXPECT_EQ(certificate.GetKeyFilePath(), key);
}
