// Tests of CCertPKCS12OpenSSL: containers made by "openssl pkcs12 -export" (modern, 3DES and
// legacy RC2 encryption, with and without issuers) opened, split, stripped of their roots and
// rebuilt, read back by the openssl command; wrong passwords, damaged bytes and the root test;
// the rule on MACs and derivation rounds it shares with the keychain's import.
// Part of tests/CommonCrypt/Certificates.
// ctest label: crypto
// ctest needs: seams
#include "Certificates/CCertPKCS12OpenSSL.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <list>
#include <string>

#include "COpensslUtility.h"
#include "CertTestUtil.h"
#include "HttpStandins.h"
#include "KeychainFixture.h"
#include "PlatformSettings.h"
#include "ResultCodes.h"
#include "ScopedDataProtection.h"
#include "TestSupport.h"
#include "ThreadCpuTime.h"

namespace {

using vxtest::Bytes;

const std::string PASSWORD = "enr0lled-identity";

std::string CertPem(const std::string& name) { return vxstandin::CertFile(name + ".pem"); }
Bytes Der(const std::string& name) { return vxtest::PemCertificateToDer(CertPem(name)); }

// "openssl pkcs12 -export" of a leaf and its key, with the named certificates as extras.
Bytes Export(const vxtest::TempDir& dir, const std::string& leaf, const std::list<std::string>& extras,
             const std::string& options, const std::string& password = PASSWORD)
{
    std::string certfile;
    if (!extras.empty()) {
        std::string text;
        for (const std::string& name : extras) text += vxtest::ReadFile(CertPem(name));
        dir.write("extras.pem", text);
        certfile = " -certfile " + dir.file("extras.pem");
    }
    std::string output;
    EXPECT_TRUE(vxtest::RunOpenssl("pkcs12 -export -in " + CertPem(leaf) + " -inkey " + vxstandin::CertFile(leaf + ".key") +
                                       certfile + " " + options + " -passout pass:" + password + " -out " +
                                       dir.file("export.p12"),
                                   output))
        << output;
    return vxtest::ReadBytes(dir.file("export.p12"));
}

// The private key's own DER form, as the openssl command writes it.
Bytes KeyDer(const vxtest::TempDir& dir, const std::string& name)
{
    std::string output;
    EXPECT_TRUE(vxtest::RunOpenssl("pkey -in " + vxstandin::CertFile(name + ".key") + " -traditional -outform DER -out " +
                                       dir.file("key.der"),
                                   output))
        << output;
    return vxtest::ReadBytes(dir.file("key.der"));
}

// The process-wide key manager the containers protect their password with.
class CCertPKCS12OpenSSLTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(protection.ok()); }

    vxtest::ScopedDataProtection protection;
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

// Where a container names the rounds of one of its key derivations.
enum class Derivation
{
    Mac,
    Certificates,  // the encrypted part holding the certificates
    Key,           // the shrouded key
};

// The count of PBKDF2 rounds in a PBES2 algorithm replaced, through OpenSSL's own structures.
void SetPbkdf2Rounds(X509_ALGOR* algorithm, long count)
{
    PBE2PARAM* scheme = static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter));
    ASSERT_NE(scheme, nullptr);
    PBKDF2PARAM* kdf =
        static_cast<PBKDF2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), scheme->keyfunc->parameter));
    ASSERT_NE(kdf, nullptr);
    ASN1_INTEGER_set(kdf->iter, count);
    ASSERT_NE(ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), kdf, &scheme->keyfunc->parameter), nullptr);
    ASSERT_NE(ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBE2PARAM), scheme, &algorithm->parameter), nullptr);
    PBKDF2PARAM_free(kdf);
    PBE2PARAM_free(scheme);
}

// A modern export whose derivation at where asks for count rounds, with a MAC that holds (made
// with 2048 rounds), as a sender who knows the password could make it.
Bytes WithDerivationRounds(const Bytes& der, Derivation where, long count)
{
    const unsigned char* cursor = der.data();
    const vxossl::Pkcs12Ptr container(d2i_PKCS12(nullptr, &cursor, static_cast<long>(der.size())));
    EXPECT_TRUE(container);
    if (where == Derivation::Mac) {
        const ASN1_INTEGER* macRounds = nullptr;
        PKCS12_get0_mac(nullptr, nullptr, nullptr, &macRounds, container.get());
        EXPECT_NE(macRounds, nullptr);
        ASN1_INTEGER_set(const_cast<ASN1_INTEGER*>(macRounds), count);
    } else {
        vxossl::Pkcs7StackPtr parts(PKCS12_unpack_authsafes(container.get()));
        for (int i = 0; i < sk_PKCS7_num(parts.get()); ++i) {
            PKCS7* part = sk_PKCS7_value(parts.get(), i);
            if (where == Derivation::Certificates && PKCS7_type_is_encrypted(part)) {
                SetPbkdf2Rounds(part->d.encrypted->enc_data->algorithm, count);
            } else if (where == Derivation::Key && PKCS7_type_is_data(part)) {
                const vxossl::SafeBagStackPtr bags(PKCS12_unpack_p7data(part));
                const X509_ALGOR* algorithm = nullptr;
                X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(sk_PKCS12_SAFEBAG_value(bags.get(), 0)), &algorithm, nullptr);
                SetPbkdf2Rounds(const_cast<X509_ALGOR*>(algorithm), count);
                PKCS7* repacked = PKCS12_pack_p7data(bags.get());
                sk_PKCS7_set(parts.get(), i, repacked);
                PKCS7_free(part);
            }
        }
        EXPECT_EQ(PKCS12_pack_authsafes(container.get(), parts.get()), 1);
        EXPECT_EQ(PKCS12_set_mac(container.get(), PASSWORD.c_str(), -1, nullptr, 0, 2048, nullptr), 1);
    }
    Bytes out;
    EXPECT_TRUE(vxossl::EncodeDer(container.get(), i2d_PKCS12, out));
    return out;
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
        vxtest::WriteBytes(dir.file("stripped.p12"), der);
        const std::string read = "pkcs12 -in " + dir.file("stripped.p12") + " -passin pass:" + PASSWORD;
        std::string output;
        ASSERT_TRUE(vxtest::RunOpenssl(read + " -nokeys -clcerts -out " + dir.file("leaf.pem"), output)) << output;
        EXPECT_EQ(vxtest::PemCertificatesToDer(dir.file("leaf.pem")), std::list<Bytes>{Der(c.leaf)});
        ASSERT_TRUE(vxtest::RunOpenssl(read + " -nokeys -cacerts -out " + dir.file("ca.pem"), output)) << output;
        EXPECT_EQ(vxtest::PemCertificatesToDer(dir.file("ca.pem")), caCerts);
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

// A container that asks for more key-derivation rounds than any tool writes is refused before
// the derivation runs, wherever it asks; the same container with its usual count opens.
TEST_F(CCertPKCS12OpenSSLTest, RefusesDerivationsThatWouldHoldTheCaller)
{
    const Bytes exported = Export(dir, "leaf", {"inter"}, "");
    for (const Derivation where : {Derivation::Mac, Derivation::Certificates, Derivation::Key}) {
        SCOPED_TRACE(static_cast<int>(where));
        long rc = -1;
        CCertPKCS12OpenSSL usual(rc, WithDerivationRounds(exported, where, 2048), PASSWORD);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(Crack(usual, rc).certificate, Der("leaf"));
        EXPECT_EQ(rc, 0);

        vxtest::ScopedLogCapture capture;
        CCertPKCS12OpenSSL hostile(rc, WithDerivationRounds(exported, where, 2000000000), PASSWORD);
        ASSERT_EQ(rc, 0);
        const auto start = vxtest::ThreadCpuTime();
        (void)Crack(hostile, rc);
        EXPECT_EQ(rc, CERTPKCS12_ERROR_BAD_PARAMETER);
        EXPECT_EQ(hostile.StripRoot(), CERTPKCS12_ERROR_BAD_PARAMETER);
        EXPECT_LT(vxtest::ThreadCpuTime() - start, vxtest::CpuBound(std::chrono::seconds(5)));
        EXPECT_TRUE(capture.Contains("PKCS12 asks for 2000000000 key-derivation rounds"));
    }
}

// The split and the keychain's import read containers by one rule, each answering with its own
// code: a container without a MAC (its certificates then travel unprotected) and one asking for
// more key-derivation rounds than the limit are refused before any derivation runs, never taken
// for a wrong password; the limit itself is allowed, and a wrong password stays one.
TEST_F(CCertPKCS12OpenSSLTest, TheSplitAndTheKeychainImportFollowOneRule)
{
    vxtest::KeychainFixture keychain;
    const Bytes usual = Export(dir, "leaf", {"inter"}, "");
    const Bytes noMac = Export(dir, "leaf", {"inter"}, "-nomac");
    // Real exports: each derivation named opens with the password.
    const Bytes atLimit = Export(dir, "leaf", {"inter"}, "-iter 1000000");
    const Bytes macPast = Export(dir, "leaf", {"inter"}, "-iter 1000001");
    const Bytes certificatesPast = Export(dir, "leaf", {"inter"}, "-iter 1000001 -nomaciter");
    const Bytes keyPast = Export(dir, "leaf", {"inter"}, "-iter 1000001 -nomaciter -certpbe NONE");
    constexpr long REFUSED = CERTPKCS12_ERROR_BAD_PARAMETER;
    const char* const PAST = "PKCS12 asks for 1000001 key-derivation rounds; at most 1000000 are run";
    struct Case
    {
        const char* name;
        const Bytes& container;
        std::string password;
        long split;
        int import;
        const char* logged;  // by the split
    } const cases[] = {
        {"usual", usual, PASSWORD, 0, vxplatform::KEYCHAIN_OK, nullptr},
        {"wrong password", usual, "wrong", CERTPKCS12_ERROR_OPENSSL_LIB, vxplatform::KEYCHAIN_AUTH_FAILED, nullptr},
        {"no MAC", noMac, PASSWORD, REFUSED, vxplatform::KEYCHAIN_DECODE,
         "PKCS12 has no MAC: nothing vouches for its contents"},
        {"no MAC, wrong password", noMac, "wrong", REFUSED, vxplatform::KEYCHAIN_DECODE, "PKCS12 has no MAC"},
        {"every derivation at the limit", atLimit, PASSWORD, 0, vxplatform::KEYCHAIN_OK, nullptr},
        {"MAC past the limit", macPast, PASSWORD, REFUSED, vxplatform::KEYCHAIN_DECODE, PAST},
        {"certificates past the limit", certificatesPast, PASSWORD, REFUSED, vxplatform::KEYCHAIN_DECODE, PAST},
        {"key past the limit", keyPast, PASSWORD, REFUSED, vxplatform::KEYCHAIN_DECODE, PAST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vxtest::ScopedLogCapture capture;
        long rc = -1;
        CCertPKCS12OpenSSL container(rc, c.container, c.password);
        ASSERT_EQ(rc, 0);
        const Parts parts = Crack(container, rc);
        EXPECT_EQ(rc, c.split);
        if (c.split == 0) EXPECT_EQ(parts.certificate, Der("leaf"));
        if (c.logged != nullptr) EXPECT_TRUE(capture.Contains(c.logged));

        std::vector<vxplatform::KeychainIdentityPtr> imported;
        EXPECT_EQ(keychain.Open()->ImportPkcs12(c.container, c.password, imported), c.import);
        EXPECT_EQ(imported.size(), c.import == vxplatform::KEYCHAIN_OK ? 1u : 0u);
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
