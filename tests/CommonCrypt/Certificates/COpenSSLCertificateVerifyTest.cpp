// Tests of the checks COpenSSLCertificate performs on itself: signatures made by the openssl
// command with the test PKI's keys, the signing-date window, key sizes, and names hiding a NUL
// or control character. Part of tests/CommonCrypt/Certificates.
// ctest label: crypto
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CertTestUtil.h"
#include "Certificates/COpenSSLCertUtils.h"
#include "Certificates/COpenSSLCertificate.h"
#include "HttpStandins.h"
#include "ResultCodes.h"
#include "TestSupport.h"

namespace {

using vxtest::Bytes;

std::unique_ptr<COpenSSLCertificate> OpenDer(const Bytes& der)
{
    long rc = 0;
    auto certificate = std::make_unique<COpenSSLCertificate>(rc);
    EXPECT_EQ(certificate->Open(static_cast<unsigned int>(der.size()), der.data()), 0);
    return certificate;
}

std::unique_ptr<COpenSSLCertificate> OpenPkiCertificate(const std::string& name)
{
    return OpenDer(vxtest::PemCertificateToDer(vxstandin::CertFile(name + ".pem")));
}

// Signs data with a key of the PKI through "openssl dgst -sign"; extra options go before the
// key (a padding mode, say). The signature as openssl writes it: RSA bytes or DER ECDSA.
Bytes SignWithOpenssl(const vxtest::TempDir& dir, const std::string& keyName, const std::string& digest,
                      const std::string& data, const std::string& options = "")
{
    dir.write("data", data);
    std::string output;
    EXPECT_TRUE(vxtest::RunOpenssl("dgst -" + digest + " " + options + " -sign " + vxstandin::CertFile(keyName + ".key") +
                                       " -out " + dir.file("signature") + " " + dir.file("data"),
                                   output))
        << output;
    const std::string signature = vxtest::ReadFile(dir.file("signature"));
    return Bytes(signature.begin(), signature.end());
}

const unsigned char* Data(const std::string& text) { return reinterpret_cast<const unsigned char*>(text.data()); }

unsigned int Size(const std::string& text) { return static_cast<unsigned int>(text.size()); }

}  // namespace

// RSA signatures carry their digest; only SHA-256, SHA-384 and SHA-512 are accepted.
TEST(COpenSSLCertificateVerify, RsaSignaturesNameTheirOwnDigest)
{
    vxtest::TempDir dir;
    auto certificate = OpenPkiCertificate("cm-server");
    const std::string data = "config-auth reply for gw.test";
    struct Case
    {
        const char* digest;
        const char* options;
        long expected;
    };
    const Case cases[] = {
        {"sha256", "", 0},
        {"sha384", "", 0},
        {"sha512", "", 0},
        {"sha1", "", CERTIFICATE_ERROR_INVALID_SIGNATURE},
        {"md5", "", CERTIFICATE_ERROR_INVALID_SIGNATURE},
        // PSS padding does not open as PKCS#1 v1.5.
        {"sha256", "-sigopt rsa_padding_mode:pss", CERTIFICATE_ERROR_SIGN_VERIFY_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.digest) + " " + c.options);
        const Bytes signature = SignWithOpenssl(dir, "cm-server", c.digest, data, c.options);
        EXPECT_EQ(certificate->VerifySignature(Data(data), Size(data), signature.data(),
                                               static_cast<unsigned int>(signature.size())),
                  c.expected);
    }
    Bytes signature = SignWithOpenssl(dir, "cm-server", "sha256", data);
    const std::string other = data + ".";
    EXPECT_EQ(certificate->VerifySignature(Data(other), Size(other), signature.data(),
                                           static_cast<unsigned int>(signature.size())),
              CERTIFICATE_ERROR_SIGN_VERIFY_FAILED);
    // A signature of another length than the key is refused before any key operation.
    EXPECT_EQ(certificate->VerifySignature(Data(data), Size(data), signature.data(),
                                           static_cast<unsigned int>(signature.size() - 1)),
              CERTIFICATE_ERROR_INVALID_SIGNATURE);
    // Another key's signature.
    signature = SignWithOpenssl(dir, "leaf", "sha256", data);
    EXPECT_EQ(certificate->VerifySignature(Data(data), Size(data), signature.data(),
                                           static_cast<unsigned int>(signature.size())),
              CERTIFICATE_ERROR_SIGN_VERIFY_FAILED);
    EXPECT_EQ(certificate->VerifySignature(nullptr, 0, signature.data(), 1), CERTIFICATE_ERROR_BAD_PARAMETER);
}

// ECDSA signatures come as raw r and s; the digest follows the curve.
TEST(COpenSSLCertificateVerify, EcdsaSignaturesUseTheCurvesDigest)
{
    vxtest::TempDir dir;
    const std::string data = "posture token";
    struct Case
    {
        const char* name;
        unsigned int bits;
        const char* digest;
    };
    for (const Case& c : {Case{"cm-ec256", 256, "sha256"}, Case{"cm-ec384", 384, "sha384"}, Case{"cm-ec521", 521, "sha512"}}) {
        SCOPED_TRACE(c.name);
        auto certificate = OpenPkiCertificate(c.name);
        Bytes raw;
        ASSERT_EQ(COpenSSLCertUtils::GetRawSigFromECDSASig(c.bits, SignWithOpenssl(dir, c.name, c.digest, data), raw), 0);
        EXPECT_EQ(raw.size(), 2 * ((c.bits + 7) / 8));
        EXPECT_EQ(certificate->VerifySignature(Data(data), Size(data), raw.data(), static_cast<unsigned int>(raw.size())), 0);
        const std::string other = "posture tokem";
        EXPECT_EQ(certificate->VerifySignature(Data(other), Size(other), raw.data(), static_cast<unsigned int>(raw.size())),
                  CERTIFICATE_ERROR_SIGN_VERIFY_FAILED);
    }
    // A P-256 signature over SHA-512 is not what a P-256 key is checked with.
    Bytes raw;
    ASSERT_EQ(COpenSSLCertUtils::GetRawSigFromECDSASig(256, SignWithOpenssl(dir, "cm-ec256", "sha512", data), raw), 0);
    EXPECT_EQ(OpenPkiCertificate("cm-ec256")->VerifySignature(Data(data), Size(data), raw.data(),
                                                           static_cast<unsigned int>(raw.size())),
              CERTIFICATE_ERROR_SIGN_VERIFY_FAILED);
    // A curve size without a digest of its own.
    EXPECT_EQ(OpenPkiCertificate("cm-ec224")->VerifySignature(Data(data), Size(data), raw.data(),
                                                           static_cast<unsigned int>(raw.size())),
              CERTIFICATE_ERROR_INVALID_KEY_LENGTH);
}

TEST(COpenSSLCertificateVerify, BufferSignaturesAreSha256OverDer)
{
    vxtest::TempDir dir;
    const std::string data = "signed script body";
    for (const char* name : {"cm-server", "cm-ec384"}) {
        SCOPED_TRACE(name);
        auto certificate = OpenPkiCertificate(name);
        const Bytes signature = SignWithOpenssl(dir, name, "sha256", data);
        EXPECT_EQ(certificate->VerifyBufferSignature(Data(data), Size(data), signature.data(),
                                                     static_cast<unsigned int>(signature.size())),
                  0);
        vxtest::ScopedLogCapture capture;
        const std::string other = data + " ";
        EXPECT_EQ(certificate->VerifyBufferSignature(Data(other), Size(other), signature.data(),
                                                     static_cast<unsigned int>(signature.size())),
                  CERTIFICATE_ERROR_SIGN_VERIFY_FAILED);
        EXPECT_TRUE(capture.Contains("EVP_VerifyFinal"));
        EXPECT_EQ(certificate->VerifyBufferSignature(Data(data), 0, signature.data(), 1), CERTIFICATE_ERROR_BAD_PARAMETER);
    }
}

// The signing time must lie in the validity period, both ends included.
TEST(COpenSSLCertificateVerify, SignDateIncludesBothEnds)
{
    auto certificate = OpenPkiCertificate("expired");
    CERT_PROPERTIES* properties = nullptr;
    ASSERT_EQ(certificate->GetProperties(properties), 0);
    const unsigned long long notBefore = static_cast<unsigned long long>(properties->notBefore);
    const unsigned long long notAfter = static_cast<unsigned long long>(properties->notAfter);
    EXPECT_EQ(certificate->FreeProperties(properties), 0);
    EXPECT_EQ(notBefore, 1577836800u);  // 2020-01-01T00:00:00Z
    EXPECT_EQ(notAfter, 1609459200u);   // 2021-01-01T00:00:00Z
    EXPECT_EQ(certificate->VerifySignDate(notBefore), 0);
    EXPECT_EQ(certificate->VerifySignDate(notAfter), 0);
    EXPECT_EQ(certificate->VerifySignDate(notBefore - 1), CERTIFICATE_ERROR_INVALID_TIMESTAMP);
    EXPECT_EQ(certificate->VerifySignDate(notAfter + 1), CERTIFICATE_ERROR_INVALID_TIMESTAMP);
}

TEST(COpenSSLCertificateVerify, KeySizeCountsRsaOnlyInWholeBytes)
{
    EXPECT_EQ(OpenPkiCertificate("cm-rsa1024")->VerifyKeySize(2048), CERTIFICATE_ERROR_VERIFY_KEYSIZE_FAILED);
    EXPECT_EQ(OpenPkiCertificate("cm-rsa1024")->VerifyKeySize(1024), 0);
    EXPECT_EQ(OpenPkiCertificate("cm-rsa2047")->VerifyKeySize(2048), 0);
    EXPECT_EQ(OpenPkiCertificate("cm-ec256")->VerifyKeySize(4096), 0);
    long rc = 0;
    COpenSSLCertificate empty(rc);
    EXPECT_EQ(empty.VerifyKeySize(2048), CERTIFICATE_ERROR_BAD_PARAMETER);
    unsigned int reasons = 0;
    EXPECT_EQ(empty.IsFIPSCompliant(reasons), CERTIFICATE_ERROR_NULL_POINTER);
    EXPECT_EQ(reasons, 0x100u);
}

// cm-nul names carry a "~" that each case turns into another byte. A NUL anywhere in a name, the
// last byte included, or a control character in the subject, is a threat; the name check and
// the properties then refuse the certificate as malformed.
TEST(COpenSSLCertificateVerify, NamesHidingBytesAreThreatsAndNeverMatch)
{
    const Bytes original = vxtest::PemCertificateToDer(vxstandin::CertFile("cm-nul.pem"));
    struct Case
    {
        const char* description;
        const char* from;
        const char* to;
        long threat;
        long name;        // VerifyCertName for gw.test
        long properties;  // GetProperties
    };
    const Case cases[] = {
        {"no patch", "nul~.gw.test", "nul~.gw.test", 0, CERTIFICATE_ERROR_VERIFY_NAME_FAILED, 0},
        {"NUL in the common name", "nul~.gw.test", "nul\0.gw.test", CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED,
         CERTIFICATE_ERROR_VERIFY_NAME_FAILED, CERTIFICATE_ERROR_VERIFY_MALFORMED},
        {"0x01 in the common name", "nul~.gw.test", "nul\1.gw.test", CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED,
         CERTIFICATE_ERROR_VERIFY_NAME_FAILED, 0},
        {"NUL inside a DNS name", "gw.test~.attacker", "gw.test\0.attacker", CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED,
         CERTIFICATE_ERROR_VERIFY_MALFORMED, CERTIFICATE_ERROR_VERIFY_MALFORMED},
        {"NUL as the last byte of a DNS name", "trail.gw.test~", "trail.gw.test\0",
         CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED, CERTIFICATE_ERROR_VERIFY_MALFORMED,
         CERTIFICATE_ERROR_VERIFY_MALFORMED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        const std::string from(c.from, std::char_traits<char>::length(c.from));
        std::string to(from.size(), '\0');
        for (std::size_t i = 0; i < from.size(); ++i) to[i] = c.to[i];
        auto certificate = OpenDer(vxtest::ReplaceBytes(original, from, to));
        EXPECT_EQ(certificate->AnalyzeForSecurityThreat(), c.threat);
        EXPECT_EQ(COpenSSLCertUtils::VerifyCertName(certificate->GetX509Cert(), "gw.test"), c.name);
        CERT_PROPERTIES* properties = nullptr;
        EXPECT_EQ(certificate->GetProperties(properties), c.properties);
        if (properties != nullptr) {
            EXPECT_EQ(certificate->FreeProperties(properties), 0);
        }
    }
}

// A backslash followed by a zero, as two plain characters, prints as "\\0": not a control character.
TEST(COpenSSLCertificateVerify, AnEscapedBackslashIsNoThreat)
{
    auto certificate = OpenPkiCertificate("cm-backslash");
    std::string printed;
    ASSERT_EQ(COpenSSLCertUtils::GetX509NameString(X509_get_subject_name(certificate->GetX509Cert()),
                                                   COpenSSLCertUtils::NAME_PRINT_FLAGS, printed),
              0);
    EXPECT_EQ(printed, "CN=back\\\\0slash.gw.test");
    EXPECT_EQ(certificate->AnalyzeForSecurityThreat(), 0);
    long rc = 0;
    COpenSSLCertificate empty(rc);
    EXPECT_EQ(empty.AnalyzeForSecurityThreat(), CERTIFICATE_ERROR_BAD_PARAMETER);
}
