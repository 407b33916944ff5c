// Tests of CCertPKCS12OpenSSL: containers made by "openssl pkcs12 -export" (modern, 3DES and
// legacy RC2 encryption, with and without issuers) opened, split, stripped of their roots and
// rebuilt, read back by the openssl command; wrong passwords, damaged bytes and the root test.
// Part of tests/CommonCrypt/Certificates.
// ctest label: crypto
// ctest needs: seams
#include "Certificates/CCertPKCS12OpenSSL.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <list>
#include <string>

#include "COpensslUtility.h"
#include "CSingletonObfuscationMgr.h"
#include "CertTestUtil.h"
#include "HttpStandins.h"
#include "PlatformSettings.h"
#include "ResultCodes.h"
#include "TestSupport.h"
#include "Utility/CInstanceSmartPtr.h"

namespace {

using vxtest::Bytes;

const std::string PASSWORD = "enr0lled-identity";

std::string Pem(const std::string& name) { return vxstandin::CertFile(name + ".pem"); }
Bytes Der(const std::string& name) { return vxtest::PemCertificateToDer(Pem(name)); }

Bytes ReadBytes(const std::string& path)
{
    const std::string text = vxtest::ReadFile(path);
    return Bytes(text.begin(), text.end());
}

void WriteBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// Every certificate of a PEM file, in order, as OpenSSL reads them.
std::list<Bytes> PemCertificates(const std::string& path)
{
    std::list<Bytes> ders;
    vxossl::BioPtr file(BIO_new_file(path.c_str(), "r"));
    while (X509* certificate = file ? PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr) : nullptr) {
        Bytes der;
        EXPECT_TRUE(vxossl::EncodeDer(certificate, i2d_X509, der));
        ders.push_back(der);
        X509_free(certificate);
    }
    ERR_clear_error();
    return ders;
}

// "openssl pkcs12 -export" of a leaf and its key, with the named certificates as extras.
Bytes Export(const vxtest::TempDir& dir, const std::string& leaf, const std::list<std::string>& extras,
             const std::string& options, const std::string& password = PASSWORD)
{
    std::string certfile;
    if (!extras.empty()) {
        std::string text;
        for (const std::string& name : extras) text += vxtest::ReadFile(Pem(name));
        dir.write("extras.pem", text);
        certfile = " -certfile " + dir.file("extras.pem");
    }
    std::string output;
    EXPECT_TRUE(vxtest::RunOpenssl("pkcs12 -export -in " + Pem(leaf) + " -inkey " + vxstandin::CertFile(leaf + ".key") +
                                       certfile + " " + options + " -passout pass:" + password + " -out " +
                                       dir.file("export.p12"),
                                   output))
        << output;
    return ReadBytes(dir.file("export.p12"));
}

// The private key's own DER form, as the openssl command writes it.
Bytes KeyDer(const vxtest::TempDir& dir, const std::string& name)
{
    std::string output;
    EXPECT_TRUE(vxtest::RunOpenssl("pkey -in " + vxstandin::CertFile(name + ".key") + " -traditional -outform DER -out " +
                                       dir.file("key.der"),
                                   output))
        << output;
    return ReadBytes(dir.file("key.der"));
}

// The process-wide key manager the containers protect their password with.
class CCertPKCS12OpenSSLTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CSingletonObfuscationMgr* raw = nullptr;
        const long rc = CSingletonObfuscationMgr::createSingletonInstance(raw, nullptr, 0);
        manager.reset(raw);
        ASSERT_EQ(rc, 0);
        unsigned int keyRef = 0;
        ASSERT_EQ(manager->GenerateSymmetricKey(keyRef), 0);
    }

    CInstanceSmartPtr<CSingletonObfuscationMgr> manager;
    vxtest::TempDir dir;
};

struct Parts
{
    Bytes certificate;
    Bytes key;
    std::list<Bytes> caCerts;
    std::list<Bytes> rootCerts;
};

Parts Crack(CCertPKCS12Base& container, long& rc)
{
    Parts parts;
    rc = container.GetPKCS12Cracked(parts.certificate, parts.key, parts.caCerts, parts.rootCerts);
    return parts;
}

}  // namespace

// Exports of every kind open and split into leaf, key, issuers and roots; stripping the roots
// gives a container openssl reads with the same leaf, key and issuers, certificates under 3DES.
TEST_F(CCertPKCS12OpenSSLTest, OpensExportsAndStripsTheirRoots)
{
    struct Case
    {
        const char* label;
        const char* leaf;
        std::list<std::string> extras;
        const char* options;
        std::list<std::string> caCerts;
        std::list<std::string> rootCerts;
    };
    const Case cases[] = {
        {"modern, issuers and root", "leaf", {"inter", "root"}, "", {"inter"}, {"root"}},
        {"modern, leaf alone", "leaf", {}, "", {}, {}},
        {"modern, EC key", "cm-ec256", {"root", "inter"}, "", {"inter"}, {"root"}},
        {"3DES and a SHA-1 MAC", "cm-server", {"inter", "root"},
         "-certpbe PBE-SHA1-3DES -keypbe PBE-SHA1-3DES -macalg sha1", {"inter"}, {"root"}},
        {"two roots", "leaf", {"unknownroot", "inter", "root"}, "", {"inter"}, {"unknownroot", "root"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        long rc = -1;
        CCertPKCS12OpenSSL container(rc, Export(dir, c.leaf, c.extras, c.options), PASSWORD);
        ASSERT_EQ(rc, 0);
        std::list<Bytes> caCerts;
        for (const std::string& name : c.caCerts) caCerts.push_back(Der(name));
        std::list<Bytes> rootCerts;
        for (const std::string& name : c.rootCerts) rootCerts.push_back(Der(name));
        const Bytes key = KeyDer(dir, c.leaf);

        Parts parts = Crack(container, rc);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(parts.certificate, Der(c.leaf));
        EXPECT_EQ(parts.key, key);
        EXPECT_EQ(parts.caCerts, caCerts);
        EXPECT_EQ(parts.rootCerts, rootCerts);

        ASSERT_EQ(container.StripRoot(), 0);
        parts = Crack(container, rc);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(parts.certificate, Der(c.leaf));
        EXPECT_EQ(parts.key, key);
        EXPECT_EQ(parts.caCerts, caCerts);
        EXPECT_TRUE(parts.rootCerts.empty());

        Bytes der;
        ASSERT_EQ(container.GetPKCS12Der(der), 0);
        WriteBytes(dir.file("stripped.p12"), der);
        const std::string read = "pkcs12 -in " + dir.file("stripped.p12") + " -passin pass:" + PASSWORD;
        std::string output;
        ASSERT_TRUE(vxtest::RunOpenssl(read + " -nokeys -clcerts -out " + dir.file("leaf.pem"), output)) << output;
        EXPECT_EQ(PemCertificates(dir.file("leaf.pem")), std::list<Bytes>{Der(c.leaf)});
        ASSERT_TRUE(vxtest::RunOpenssl(read + " -nokeys -cacerts -out " + dir.file("ca.pem"), output)) << output;
        EXPECT_EQ(PemCertificates(dir.file("ca.pem")), caCerts);
        ASSERT_TRUE(vxtest::RunOpenssl(read + " -info -noout", output)) << output;
        EXPECT_NE(output.find("PKCS7 Encrypted data: pbeWithSHA1And3-KeyTripleDES-CBC"), std::string::npos) << output;
    }
}

// An empty password is a password like any other.
TEST_F(CCertPKCS12OpenSSLTest, OpensAContainerWithAnEmptyPassword)
{
    long rc = -1;
    CCertPKCS12OpenSSL container(rc, Export(dir, "leaf", {"inter"}, "", ""), "");
    ASSERT_EQ(rc, 0);
    Parts parts = Crack(container, rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(parts.certificate, Der("leaf"));
    ASSERT_EQ(container.StripRoot(), 0);
    EXPECT_EQ(Crack(container, rc).caCerts, std::list<Bytes>{Der("inter")});
    EXPECT_EQ(rc, 0);
}

// A wrong password shows only when the container is opened; the password never reaches the log.
TEST_F(CCertPKCS12OpenSSLTest, AWrongPasswordFailsWhenOpened)
{
    vxtest::ScopedLogCapture capture;
    long rc = -1;
    CCertPKCS12OpenSSL container(rc, Export(dir, "leaf", {"inter", "root"}, ""), "not-the-password");
    ASSERT_EQ(rc, 0);
    (void)Crack(container, rc);
    EXPECT_EQ(rc, CERTPKCS12_ERROR_OPENSSL_LIB);
    EXPECT_EQ(container.StripRoot(), CERTPKCS12_ERROR_OPENSSL_LIB);
    EXPECT_TRUE(capture.Contains("PKCS12_parse"));
    EXPECT_FALSE(capture.Contains("not-the-password"));
    EXPECT_FALSE(capture.Contains(PASSWORD));
    // The container is still the one given: the right password opens it.
    Bytes der;
    ASSERT_EQ(container.GetPKCS12Der(der), 0);
    CCertPKCS12OpenSSL again(rc, der, PASSWORD);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(Crack(again, rc).certificate, Der("leaf"));
    EXPECT_EQ(rc, 0);
}

// Bytes that are no container give a code at construction; Create hands out nothing then.
TEST_F(CCertPKCS12OpenSSLTest, RefusesBytesThatAreNoContainer)
{
    const Bytes good = Export(dir, "leaf", {"inter"}, "");
    struct Case
    {
        const char* label;
        Bytes der;
        long expected;
    };
    const Case cases[] = {
        {"empty", {}, CERTPKCS12_ERROR_BAD_PARAMETER},
        {"not DER", {'q', 'e', 'l', 'v', 'i', 'x', '='}, CERTPKCS12_ERROR_OPENSSL_LIB},
        {"truncated", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2)), CERTPKCS12_ERROR_OPENSSL_LIB},
        {"a certificate", Der("leaf"), CERTPKCS12_ERROR_OPENSSL_LIB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CCertPKCS12Base* container = nullptr;
        EXPECT_EQ(CCertPKCS12OpenSSL::Create(container, c.der, PASSWORD), c.expected);
        EXPECT_EQ(container, nullptr);
    }
    CCertPKCS12Base* container = nullptr;
    ASSERT_EQ(CCertPKCS12OpenSSL::Create(container, good, PASSWORD), 0);
    ASSERT_NE(container, nullptr);
    // A second Create gives the first object back before it makes the next.
    ASSERT_EQ(CCertPKCS12OpenSSL::Create(container, good, PASSWORD), 0);
    long rc = -1;
    EXPECT_EQ(Crack(*container, rc).certificate, Der("leaf"));
    EXPECT_EQ(rc, 0);
    container->Release();
}

// Building from parts: the parts are checked, the key must belong to the certificate, and a
// failed build leaves no container behind.
TEST_F(CCertPKCS12OpenSSLTest, BuildsFromParts)
{
    long rc = -1;
    CCertPKCS12OpenSSL container(rc, Export(dir, "leaf", {}, ""), PASSWORD);
    ASSERT_EQ(rc, 0);
    const Bytes leafKey = KeyDer(dir, "leaf");
    const Bytes otherKey = KeyDer(dir, "leaf2");
    struct Case
    {
        const char* label;
        Bytes certificate;
        Bytes key;
        long expected;
    };
    const Case cases[] = {
        {"no key", Der("leaf"), {}, CERTPKCS12_ERROR_BAD_PARAMETER},
        {"no certificate", {}, leafKey, CERTPKCS12_ERROR_BAD_PARAMETER},
        {"key does not decode", Der("leaf"), Bytes(leafKey.begin(), leafKey.begin() + 30), CERTPKCS12_ERROR_NULL_POINTER},
        {"certificate does not decode", Bytes(10, 0x30), leafKey, CERTPKCS12_ERROR_NULL_POINTER},
        {"key of another certificate", Der("leaf"), otherKey, CERTPKCS12_ERROR_OPENSSL_LIB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(container.OpenPKCS12(PASSWORD, c.certificate, c.key, {}, {}), c.expected);
        Bytes der = {1, 2, 3};
        EXPECT_EQ(container.GetPKCS12Der(der), CERTPKCS12_ERROR_NOT_INITIALIZED);
        EXPECT_TRUE(der.empty());
    }
    // Issuers that do not decode are left out; the rest keep their order.
    ASSERT_EQ(container.OpenPKCS12("new password", Der("leaf"), leafKey, {Der("inter"), Bytes{0x30, 0x00}, {}},
                                   {Der("root")}),
              0);
    Parts parts = Crack(container, rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(parts.caCerts, std::list<Bytes>{Der("inter")});
    EXPECT_EQ(parts.rootCerts, std::list<Bytes>{Der("root")});
    std::string password;
    ASSERT_EQ(container.GetPassword(password), 0);
    EXPECT_EQ(password, "new password");
}

// The root test: self-signed certificates only.
TEST_F(CCertPKCS12OpenSSLTest, TellsRootsFromIssuers)
{
    long rc = -1;
    CCertPKCS12OpenSSL container(rc, Export(dir, "leaf", {}, ""), PASSWORD);
    ASSERT_EQ(rc, 0);
    struct Case
    {
        const char* label;
        Bytes der;
        long expected;
        bool isRoot;
    };
    const Case cases[] = {
        {"root", Der("root"), 0, true},
        {"self-signed leaf", Der("selfsigned"), 0, true},
        {"intermediate", Der("inter"), 0, false},
        {"leaf", Der("leaf"), 0, false},
        {"empty", {}, CERTPKCS12_ERROR_BAD_PARAMETER, true},
        {"not a certificate", Bytes{0x30, 0x03, 0x02, 0x01, 0x00}, CERTIFICATE_ERROR_PROVIDER_ERROR, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        bool isRoot = !c.isRoot;
        EXPECT_EQ(container.IsRootCert(c.der, isRoot), c.expected);
        EXPECT_EQ(isRoot, c.isRoot);
    }
}

// Without the process's data protection no container is made.
TEST(CCertPKCS12OpenSSL, NeedsTheDataProtection)
{
    vxtest::TempDir dir;
    long rc = -1;
    CCertPKCS12OpenSSL container(rc, Export(dir, "leaf", {}, ""), PASSWORD);
    EXPECT_EQ(rc, OBFUSCATIONMGR_ERROR_NULL_POINTER);
    Bytes der;
    EXPECT_EQ(container.GetPKCS12Der(der), CERTPKCS12_ERROR_NOT_INITIALIZED);
}

#ifdef VX_TEST_SEAMS
// Containers of the older tools encrypt their certificates with RC2: they open once the program's
// own OpenSSL configuration brings the legacy provider, and fail cleanly before that.
TEST_F(CCertPKCS12OpenSSLTest, OpensLegacyContainersWithTheLegacyProvider)
{
    const Bytes legacy = Export(dir, "leaf", {"inter", "root"}, "-legacy");
    long rc = -1;
    if (OSSL_PROVIDER_available(nullptr, "legacy") != 1) {
        CCertPKCS12OpenSSL container(rc, legacy, PASSWORD);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(container.StripRoot(), CERTPKCS12_ERROR_OPENSSL_LIB);
    }

    std::string output;
    ASSERT_TRUE(vxtest::RunOpenssl("version -m", output));
    const std::string modules = output.substr(output.find('"') + 1, output.rfind('"') - output.find('"') - 1);
    vxtest::TempDir install;
    ASSERT_EQ(::mkdir(install.file("lib").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(modules.c_str(), install.file("lib/ossl-modules").c_str()), 0);
    install.write("lib/openssl.cnf",
                  "openssl_conf = vexalink_init\n[vexalink_init]\nproviders = providers\n"
                  "[providers]\ndefault = default_provider\nlegacy = legacy_provider\n"
                  "[default_provider]\nactivate = 1\n[legacy_provider]\nactivate = 1\n");
    vxtest::ScopedSetting setting(vxplatform::SETTING_INSTALL_DIR, install.path());
    COpensslUtility::ResetConfigurationForTest();

    CCertPKCS12OpenSSL container(rc, legacy, PASSWORD);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(OSSL_PROVIDER_available(nullptr, "legacy"), 1);
    ASSERT_EQ(container.StripRoot(), 0);
    Parts parts = Crack(container, rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(parts.certificate, Der("leaf"));
    EXPECT_EQ(parts.caCerts, std::list<Bytes>{Der("inter")});
    EXPECT_TRUE(parts.rootCerts.empty());
}
#endif
