// Tests of CCertPKCS7: chains written and read back against the openssl command (pkcs7
// -print_certs, crl2pkcs7, smime), hostile and damaged containers, and the contract of each
// operation. Part of tests/CommonCrypt/Certificates.
// ctest label: crypto
#include "Certificates/CCertPKCS7.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "CertTestUtil.h"
#include "Certificates/CFileCertificate.h"
#include "HttpStandins.h"
#include "ResultCodes.h"
#include "TestSupport.h"

namespace {

using vxtest::Bytes;

Bytes CertDer(const std::string& name) { return vxtest::PemCertificateToDer(vxstandin::CertFile(name + ".pem")); }

// File certificates of the PKI, as the stores hand them to the container.
std::vector<std::unique_ptr<CFileCertificate>> Certificates(const std::vector<std::string>& names)
{
    std::vector<std::unique_ptr<CFileCertificate>> certificates;
    for (const std::string& name : names) {
        const Bytes der = CertDer(name);
        long rc = -1;
        auto certificate = std::make_unique<CFileCertificate>(rc, CERT_STORE_FILE_USER);
        EXPECT_EQ(certificate->Open(static_cast<unsigned int>(der.size()), der.data()), 0);
        certificates.push_back(std::move(certificate));
    }
    return certificates;
}

}  // namespace

// A chain built from certificates is what openssl prints from the DER, in the same order, and
// reads back the same through the DER constructor.
TEST(CCertPKCS7, ChainRoundTripsThroughOpenssl)
{
    vxtest::TempDir dir;
    const auto owned = Certificates({"leaf", "inter", "root"});
    const std::list<CCertificate*> chain = {owned[0].get(), owned[1].get(), owned[2].get()};
    long rc = -1;
    CCertPKCS7 container(rc, chain);
    ASSERT_EQ(rc, 0);
    Bytes der;
    ASSERT_EQ(container.GetPKCS7(der), 0);
    vxtest::WriteBytes(dir.file("chain.p7b"), der);

    const std::list<Bytes> expected = {CertDer("leaf"), CertDer("inter"), CertDer("root")};
    std::string output;
    ASSERT_TRUE(vxtest::RunOpenssl("pkcs7 -inform DER -in " + dir.file("chain.p7b") + " -print_certs -out " +
                                       dir.file("printed.pem"),
                                   output))
        << output;
    EXPECT_EQ(vxtest::PemCertificatesToDer(dir.file("printed.pem")), expected);
    // No signers and no content: a certificates-only structure.
    ASSERT_TRUE(vxtest::RunOpenssl("pkcs7 -inform DER -in " + dir.file("chain.p7b") + " -print -noout", output));
    EXPECT_NE(output.find("signer_info:\n      <EMPTY>"), std::string::npos) << output;
    EXPECT_NE(output.find("md_algs:\n      <EMPTY>"), std::string::npos) << output;

    CCertPKCS7 read(rc, der);
    ASSERT_EQ(rc, 0);
    std::list<Bytes> ders;
    ASSERT_EQ(read.GetDERCertList(ders), 0);
    EXPECT_EQ(ders, expected);
}

// A chain openssl made opens: its certificates in order, as DER and as copies.
TEST(CCertPKCS7, ReadsAChainOpensslMade)
{
    vxtest::TempDir dir;
    dir.write("chain.pem", vxtest::ReadFile(vxstandin::CertFile("leaf-chain.pem")) +
                               vxtest::ReadFile(vxstandin::CertFile("root.pem")));
    std::string output;
    ASSERT_TRUE(vxtest::RunOpenssl("crl2pkcs7 -nocrl -certfile " + dir.file("chain.pem") + " -outform DER -out " +
                                       dir.file("chain.p7b"),
                                   output))
        << output;
    long rc = -1;
    const CCertPKCS7 container(rc, vxtest::ReadBytes(dir.file("chain.p7b")));
    ASSERT_EQ(rc, 0);
    const std::list<Bytes> expected = vxtest::PemCertificatesToDer(dir.file("chain.pem"));
    ASSERT_EQ(expected.size(), 3u);
    std::list<Bytes> ders;
    ASSERT_EQ(container.GetDERCertList(ders), 0);
    EXPECT_EQ(ders, expected);

    STACK_OF(X509)* raw = nullptr;
    ASSERT_EQ(container.GetX509StackAlloc(raw), 0);
    const vxossl::X509StackPtr copies(raw);
    STACK_OF(X509)* own = nullptr;
    ASSERT_EQ(container.GetX509Stack(own), 0);
    ASSERT_EQ(sk_X509_num(copies.get()), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(sk_X509_value(copies.get(), i), sk_X509_value(own, i));  // a copy, not the container's
        EXPECT_EQ(X509_cmp(sk_X509_value(copies.get(), i), sk_X509_value(own, i)), 0);
    }
    // The container's own stack is handed out only into an empty pointer.
    STACK_OF(X509)* taken = copies.get();
    EXPECT_EQ(container.GetX509Stack(taken), CERTPKCS7_ERROR_BAD_PARAMETER);
    EXPECT_EQ(taken, copies.get());
}

// Bytes from outside that are no usable container: a result code, never a crash.
TEST(CCertPKCS7, RefusesBytesThatAreNoChain)
{
    vxtest::TempDir dir;
    dir.write("data", "qelvix=0123456789abcdef");
    std::string output;
    ASSERT_TRUE(vxtest::RunOpenssl("smime -encrypt -binary -outform DER -in " + dir.file("data") + " -out " +
                                       dir.file("enveloped.p7") + " " + vxstandin::CertFile("leaf.pem"),
                                   output))
        << output;
    const Bytes enveloped = vxtest::ReadBytes(dir.file("enveloped.p7"));
    // A signed container whose optional content is absent: SEQUENCE { OID signedData }.
    const Bytes contentless = {0x30, 0x0B, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
    Bytes chain;
    {
        const auto owned = Certificates({"leaf"});
        long rc = -1;
        CCertPKCS7 made(rc, std::list<CCertificate*>{owned[0].get()});
        ASSERT_EQ(made.GetPKCS7(chain), 0);
    }
    struct Case
    {
        const char* label;
        Bytes der;
        long opened;
        long read;  // of GetDERCertList
    };
    const Case cases[] = {
        {"empty", {}, CERTPKCS7_ERROR_BAD_PARAMETER, CERTPKCS7_ERROR_NULL_POINTER},
        {"not DER", {'q', 'e', 'l', 'v', 'i', 'x'}, CERTPKCS7_ERROR_OPENSSL_LIB, CERTPKCS7_ERROR_NULL_POINTER},
        {"truncated", Bytes(chain.begin(), chain.end() - 20), CERTPKCS7_ERROR_OPENSSL_LIB, CERTPKCS7_ERROR_NULL_POINTER},
        {"a certificate", CertDer("leaf"), CERTPKCS7_ERROR_OPENSSL_LIB, CERTPKCS7_ERROR_NULL_POINTER},
        {"enveloped data", enveloped, 0, CERTPKCS7_ERROR_UNSUPPORTED_PKCS7_TYPE},
        {"signed data without content", contentless, 0, CERTPKCS7_ERROR_NULL_POINTER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        long rc = -1;
        CCertPKCS7 container(rc, c.der);
        EXPECT_EQ(rc, c.opened);
        std::list<Bytes> ders = {Bytes{1}};
        EXPECT_EQ(container.GetDERCertList(ders), c.read);
        EXPECT_TRUE(ders.empty());
        STACK_OF(X509)* copies = nullptr;
        EXPECT_NE(container.GetX509StackAlloc(copies), 0);
        EXPECT_EQ(copies, nullptr);
        // Nothing is added to a container that cannot take it.
        if (c.opened == 0) {
            EXPECT_NE(container.AddCertToPKCS7(vxtest::X509FromDer(CertDer("leaf")).get()), 0);
        }
    }
}

// Building: a null entry in the list is skipped with one warning; a DER that does not decode is
// a certificate-row code; Reset empties the container.
TEST(CCertPKCS7, BuildsFromListsAndSingleCertificates)
{
    const auto owned = Certificates({"leaf", "inter"});
    vxtest::ScopedLogCapture capture;
    long rc = -1;
    CCertPKCS7 container(rc, std::list<CCertificate*>{owned[0].get(), nullptr, owned[1].get()});
    ASSERT_EQ(rc, 0);
    std::list<Bytes> ders;
    ASSERT_EQ(container.GetDERCertList(ders), 0);
    EXPECT_EQ(ders, (std::list<Bytes>{CertDer("leaf"), CertDer("inter")}));
    int warnings = 0;
    for (const vxtest::LoggedText& text : capture.logger().Texts())
        if (text.text.find("Unexpected NULL element in certificate list") != std::string::npos) ++warnings;
    EXPECT_EQ(warnings, 1);

    CCertPKCS7 empty(rc);
    ASSERT_EQ(rc, 0);
    capture.logger().Clear();
    EXPECT_EQ(empty.GetDERCertList(ders), CERTPKCS7_ERROR_NULL_POINTER);
    EXPECT_TRUE(capture.Contains("PKCS7 certificate chain is empty"));
    const Bytes leaf = CertDer("leaf");
    EXPECT_EQ(empty.AddCertToPKCS7(static_cast<unsigned int>(leaf.size()), leaf.data()), 0);
    ASSERT_EQ(empty.GetDERCertList(ders), 0);
    EXPECT_EQ(ders, std::list<Bytes>{leaf});

    EXPECT_EQ(empty.AddCertToPKCS7(static_cast<unsigned int>(leaf.size() - 10), leaf.data()),
              CERTIFICATE_ERROR_PROVIDER_ERROR);
    EXPECT_EQ(empty.AddCertToPKCS7(0, leaf.data()), CERTPKCS7_ERROR_BAD_PARAMETER);
    EXPECT_EQ(empty.AddCertToPKCS7(static_cast<CCertificate*>(nullptr)), CERTPKCS7_ERROR_BAD_PARAMETER);
    EXPECT_EQ(empty.AddCertListToPKCS7({}), CERTPKCS7_ERROR_BAD_PARAMETER);
    CCertPKCS7 none(rc, std::list<CCertificate*>{});
    EXPECT_EQ(rc, CERTPKCS7_ERROR_BAD_PARAMETER);

    EXPECT_EQ(empty.Reset(), 0);
    EXPECT_EQ(empty.GetDERCertList(ders), CERTPKCS7_ERROR_NULL_POINTER);
    EXPECT_TRUE(ders.empty());
}
