// Tests of the client certificate object: opening by thumbprint from the keychain stand-in and
// the PEM folder, validity and days left against run-time dates, the PIN rule, signatures and the
// agent's certificate description checked with the openssl command. Part of tests/Api.
// ctest label: gateway
// ctest needs: seams
#include "Public/CertObj.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>

#include <memory>
#include <sstream>

#include "CertTestUtil.h"
#include "Certificates/COpenSSLCertificate.h"
#include "ClientIdentities.h"
#include "Conversion/lBase64.h"
#include "KeychainFixture.h"
#include "Prefs/PreferenceMgr.h"
#include "ProfileFixture.h"
#include "ResultCodes.h"
#include "ScopedDataProtection.h"
#include "TLV/CCertificateInfoTlv.h"
#include "TestSupport.h"
#include "Utility/CInstanceSmartPtr.h"

namespace {

using vxtest::ClientIdentity;
using vxtest::DAY;
using vxtest::HOUR;
using vxtest::IdentityHome;
using vxtest::KeychainFixture;
using vxtest::MakeIdentity;

// A certificate opened from a PEM file, without a store; records what CertObj asks of it.
class RecordingCertificate : public COpenSSLCertificate
{
public:
    // Decodes the PEM file to DER and opens it. A non-zero result fails the test with the path
    // shown, but construction still completes.
    explicit RecordingCertificate(const std::string& pemPath) : COpenSSLCertificate(m_rc)
    {
        const auto der = vxtest::PemCertificateToDer(pemPath);
        EXPECT_EQ(Open(static_cast<unsigned int>(der.size()), der.data()), 0) << pemPath;
    }
    long SetPassword(const char* password) override
    {
        passwords.push_back(password == nullptr ? "<none>" : password);
        return 0;
    }
    using CCertificate::GetFingerprint;
    // Counts calls so the thumbprint test can show CertObj computes the thumbprint once. The
    // counter is mutable because the override is const.
    long GetFingerprint(CERT_HASH& hash, eHashAlg algorithm) const override
    {
        ++fingerprints;
        return COpenSSLCertificate::GetFingerprint(hash, algorithm);
    }
    // Sizes the signature as the key would: sizeAnswer with sizeCode for the size question,
    // then signedLength bytes of 0x5A.
    long HashAndSignData(const unsigned char*, unsigned int, unsigned char* signature, unsigned int& length, eHashAlg,
                         eRSAPaddingType padding) override
    {
        // The padding of every call is kept, the size question included, so the signing test
        // checks them all.
        paddings.push_back(padding);
        // A null buffer is the size question. It answers sizeAnswer with sizeCode, which the cases
        // set to buffer-too-small, success or an outright failure.
        if (signature == nullptr) {
            length = sizeAnswer;
            return sizeCode;
        }
        // Keeps the length CertObj offers. In successful cases this must equal the announced size.
        buffers.push_back(length);
        // A buffer shorter than signedLength is refused, so ignoring the size answer fails here.
        // Example: with an announcement of 72 and a signedLength of 70, the 72 offered bytes are
        // enough, 70 are filled and the length becomes 70.
        if (length < signedLength) return CERTIFICATE_ERROR_INSUFFICIENT_BUFFER;
        std::fill(signature, signature + signedLength, 0x5A);
        length = signedLength;
        return 0;
    }

    std::vector<std::string> passwords;
    mutable int fingerprints = 0;
    // The defaults announce 256 bytes, the signature length of a 2048-bit RSA key.
    unsigned int sizeAnswer = 256;
    long sizeCode = CERTIFICATE_ERROR_INSUFFICIENT_BUFFER;
    unsigned int signedLength = 256;
    std::vector<unsigned int> buffers;
    std::vector<eRSAPaddingType> paddings;

private:
    long m_rc = 0;
};

// A keychain with a trusted stand-in PKI and the helper's local policy read from a private
// install folder.
class CertObjTest : public ::testing::Test
{
protected:
    // Each test must leave no preference-manager acquisition outstanding. The PIN test's smart
    // pointer has to release its own before this check runs.
    void TearDown() override { EXPECT_EQ(PreferenceMgr::GetAcquisitionCount(), 0u); }

    KeychainFixture m_keychain;
};

TEST_F(CertObjTest, OpensByThumbprintFromEitherStore)
{
    struct Case
    {
        const char* name;
        const char* keyKind;
        IdentityHome home;
        unsigned int storeKind;
    };
    // One RSA identity in the keychain, expected to report CERT_STORE_MAC, and one EC identity in
    // the PEM folder, expected to report CERT_STORE_FILE_USER.
    const Case cases[] = {
        {"kc-rsa", "rsa2048", IdentityHome::Keychain, CERT_STORE_MAC},
        {"pem-ec", "ecP-256", IdentityHome::PemFolder, CERT_STORE_FILE_USER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The certificate runs from an hour ago to 30 days ahead, so it is in date.
        const ClientIdentity identity = MakeIdentity(m_keychain, c.name, c.keyKind, -HOUR, 30 * DAY, c.home);
        CertObj object(identity.thumbprint, CERTTYPE_CLIENT, false);
        ASSERT_EQ(object.getLastResult(), 0);
        ASSERT_NE(object.getClientCertificate(), nullptr);
        EXPECT_EQ(object.getCertThumbprint(), identity.thumbprint);
        EXPECT_EQ(object.GetStoreType(), c.storeKind);
        // The expected store text comes from CCertificate's own mapping, and excluding "Unknown"
        // forces the kind to be a recognised one.
        const std::string storeText = CCertificate::StoreTypeText(c.storeKind);
        EXPECT_NE(storeText, "Unknown");
        EXPECT_EQ(object.getStoreText(), storeText);
        std::string subject;
        std::string issuer;
        // The nameopt flags make openssl print each name on one line with no spaces around "=".
        // Only the part after openssl's label is compared.
        ASSERT_TRUE(vxtest::RunOpenssl("x509 -noout -subject -nameopt oneline,-space_eq -in '" + identity.certPath + "'", subject));
        ASSERT_TRUE(vxtest::RunOpenssl("x509 -noout -issuer -nameopt oneline,-space_eq -in '" + identity.certPath + "'", issuer));
        // The expected text has three lines. The issuer label has a space before its colon.
        EXPECT_EQ(object.toString(), "Subject Name: " + vxtest::ValueAfterEquals(subject) +
                                         "\nIssuer Name : " + vxtest::ValueAfterEquals(issuer) + "\nStore : " + storeText);
        EXPECT_EQ(object.getCertificateContext(), nullptr);
    }
}

TEST_F(CertObjTest, AnUnknownThumbprintOrKindOpensNothing)
{
    vxtest::ScopedLogCapture capture;
    // Forty hex characters is the length of a SHA-1 thumbprint, but no identity has this one, so
    // the lookup fails and logs.
    CertObj missing(std::string(40, 'A'), CERTTYPE_CLIENT, false);
    EXPECT_NE(missing.getLastResult(), 0);
    EXPECT_EQ(missing.getClientCertificate(), nullptr);
    EXPECT_TRUE(capture.Contains("Failed lookup of client certificate."));

    const ClientIdentity identity = MakeIdentity(m_keychain, "kind", "ecP-256", -HOUR, DAY * 30, IdentityHome::Keychain);
    // The thumbprint exists, but a kind other than CERTTYPE_CLIENT finds nothing.
    CertObj otherKind(identity.thumbprint, static_cast<CertType>(2), false);
    EXPECT_EQ(otherKind.getClientCertificate(), nullptr);
}

TEST_F(CertObjTest, DaysValidityAndErrorFollowTheDates)
{
    struct Case
    {
        const char* name;
        long long from;
        long long to;
        long days;
        bool valid;
        VPNError error;
    };
    // Dates are offsets from now in seconds. Days left round down: 400 days and an hour gives 400,
    // and 23 hours gives 0 while the certificate is still valid. Once expired the answer is -1,
    // however long ago.
    const Case cases[] = {
        {"valid", -DAY, 400 * DAY + HOUR, 400, true, VPNERROR_NONE},
        {"23 hours left", -DAY, 23 * HOUR, 0, true, VPNERROR_NONE},
        {"expired a second ago", -DAY, -1, -1, false, VPNERROR_CERT_EXPIRED},
        {"expired last year", -800 * DAY, -400 * DAY, -1, false, VPNERROR_CERT_EXPIRED},
        // Only the expiry counts for the validity answer; the error tells the start apart.
        {"not yet valid", 2 * DAY, 10 * DAY + HOUR, 10, true, VPNERROR_CERT_NOT_YET_VALID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case's identity is named after its index in the table ("d0" to "d4"), so their
        // files never share a name.
        const std::string name = std::string("d") + std::to_string(&c - cases);
        const auto identity = MakeIdentity(m_keychain, name, "ecP-256", c.from, c.to, IdentityHome::PemFolder);
        // Declared before the CertObj, so it is destroyed after it.
        RecordingCertificate certificate(identity.certPath);
        CertObj object(&certificate, CERTTYPE_CLIENT, false);
        EXPECT_EQ(object.getDaysUntilExpired(), c.days);
        EXPECT_EQ(object.isCertificateValid(), c.valid);
        EXPECT_EQ(object.getCertificateError(), c.error);
    }
}

TEST_F(CertObjTest, WithoutACertificateEveryAnswerIsEmptyOrAFailure)
{
    // The cast selects the constructor that takes a certificate pointer. With null, the last
    // result is still 0, but every query answers empty, -1, 0 or an error code.
    CertObj object(static_cast<CCertificate*>(nullptr), CERTTYPE_CLIENT, false);
    EXPECT_EQ(object.getLastResult(), 0);
    EXPECT_EQ(object.getCertThumbprint(), "");
    EXPECT_FALSE(object.isCertificateValid());
    EXPECT_EQ(object.getDaysUntilExpired(), -1);
    EXPECT_EQ(object.getStoreText(), "");
    EXPECT_EQ(object.GetStoreType(), 0u);
    EXPECT_EQ(object.toString(), "");
    EXPECT_EQ(object.getCertificateError(), VPNERROR_CERT_UNREADABLE);
    // Starts true so the check proves the call writes false instead of leaving it alone.
    bool smartcard = true;
    EXPECT_EQ(object.isSmartCardCert(smartcard), 0);
    EXPECT_FALSE(smartcard);
    std::vector<unsigned char> signature;
    EXPECT_EQ(object.HashAndSignData({1, 2, 3}, signature, HASH_ALG_SHA256), CERTIFICATE_ERROR_NULL_POINTER);
    CCertificateInfoTlv info;
    EXPECT_EQ(object.GetCertificateInfo(info, true), CERTIFICATE_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(object.GetCertificateInfo(info, "s", "sha256", "c2ln", false), CERTIFICATE_ERROR_NOT_INITIALIZED);
    object.setCertPin("1234");  // nothing to hand it to
}

// ClearSmartcardPin is not a preference of this platform: a profile that sets it is not read, so
// the PIN is always forgotten, with or without a preference manager.
TEST_F(CertObjTest, AValidityCheckForgetsThePin)
{
    const auto identity = MakeIdentity(m_keychain, "pin", "ecP-256", -DAY, 30 * DAY, IdentityHome::PemFolder);
    // Runs once without a preference manager and once with one loaded from a profile that sets
    // ClearSmartcardPin to false.
    for (const bool withManager : {false, true}) {
        SCOPED_TRACE(withManager ? "profile says false" : "no preference manager");
        vxtest::ProfileFolder folder;
        CInstanceSmartPtr<PreferenceMgr> preferences;
        if (withManager) {
            folder.write("pin.xml", vxtest::ProfileText(vxtest::HostEntryText("Main", "gw.test"),
                                                        "<ClearSmartcardPin UserControllable=\"true\">false"
                                                        "</ClearSmartcardPin>"));
            PreferenceMgr* made = nullptr;
            // The smart pointer takes the new instance at once, so its acquisition ends with the
            // loop body, before TearDown counts.
            ASSERT_EQ(PreferenceMgr::createSingletonInstance(made, false, nullptr, VPN_TUNNEL_SCOPE_USER, true, {}), 0);
            preferences.reset(made);
            ASSERT_EQ(made->loadPreferences("", "pin.xml", true, VPN_TUNNEL_SCOPE_USER, ProfileMgr::NONE), 0);
            std::string value;
            // Shows the profile's value never reached the manager: the lookup reports not found.
            ASSERT_EQ(made->getPreferenceValue(ClearSmartcardPin, value), PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND);
        }
        RecordingCertificate certificate(identity.certPath);
        CertObj object(&certificate, CERTTYPE_CLIENT, false);
        object.setCertPin("1234");
        EXPECT_TRUE(object.isCertificateValid());
        // The PIN reaches the certificate, and the validity check then hands it null. That makes
        // exactly two recorded calls.
        EXPECT_EQ(certificate.passwords, (std::vector<std::string>{"1234", "<none>"}));
    }
}

TEST_F(CertObjTest, TheThumbprintIsComputedOnceAndEqualityIsByInstance)
{
    const auto identity = MakeIdentity(m_keychain, "same", "ecP-256", -DAY, 30 * DAY, IdentityHome::PemFolder);
    // Two certificate objects over one PEM file give the same thumbprint from different instances.
    RecordingCertificate first(identity.certPath);
    RecordingCertificate second(identity.certPath);
    CertObj a(&first, CERTTYPE_CLIENT, false);
    CertObj alsoA(&first, CERTTYPE_CLIENT, false);
    CertObj b(&second, CERTTYPE_CLIENT, false);

    EXPECT_EQ(a.getCertThumbprint(), identity.thumbprint);
    EXPECT_EQ(a.getCertThumbprint(), identity.thumbprint);
    // Two thumbprint queries but a single fingerprint computation: the first result is kept.
    EXPECT_EQ(first.fingerprints, 1);
    EXPECT_TRUE(a == alsoA);
    // Equality compares certificate instances. b has an equal thumbprint yet compares unequal.
    EXPECT_FALSE(a == b);
    EXPECT_EQ(a.getCertThumbprint(), b.getCertThumbprint());
}

// The DER form of an ECDSA signature given as r and s of equal length side by side.
std::vector<unsigned char> RawEcdsaToDer(const std::vector<unsigned char>& raw)
{
    // The input is r followed by s, each half of the bytes; a 64-byte P-256 signature splits into
    // two 32-byte integers. ECDSA_SIG_set0 takes both numbers, so only sig is freed.
    const int half = static_cast<int>(raw.size() / 2);
    ECDSA_SIG* sig = ECDSA_SIG_new();
    ECDSA_SIG_set0(sig, BN_bin2bn(raw.data(), half, nullptr), BN_bin2bn(raw.data() + half, half, nullptr));
    unsigned char* der = nullptr;
    // Given a null output pointer, i2d allocates the buffer itself. A failed encoding returns a
    // negative length, which leaves the result empty.
    const int length = i2d_ECDSA_SIG(sig, &der);
    std::vector<unsigned char> out(der, der + (length > 0 ? length : 0));
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
    return out;
}

// What openssl says of the signature of data by the identity ("Verified OK" when it holds),
// checked against the certificate's public key.
std::string OpensslVerdict(const ClientIdentity& identity, const std::vector<unsigned char>& data,
                     const std::vector<unsigned char>& signature, const KeychainFixture& fixture)
{
    // The three scratch files are rewritten by every call.
    const std::string dataPath = fixture.Scratch("signed.bin");
    const std::string signaturePath = fixture.Scratch("signature.bin");
    const std::string keyPath = fixture.Scratch("public.pem");
    vxtest::WriteBytes(dataPath, data);
    vxtest::WriteBytes(signaturePath, signature);
    std::string output;
    // If extracting the public key fails, openssl's output becomes the verdict, so the failure
    // text shows in the comparison.
    if (!vxtest::RunOpenssl("x509 -pubkey -noout -in '" + identity.certPath + "' -out '" + keyPath + "'", output))
        return output;
    (void)vxtest::RunOpenssl("dgst -sha256 -verify '" + keyPath + "' -signature '" + signaturePath + "' '" + dataPath + "'",
                             output);
    return output;
}

TEST_F(CertObjTest, SignaturesVerifyWithOpensslWhateverTheVectorHeldBefore)
{
    struct Case
    {
        const char* name;
        const char* keyKind;
        IdentityHome home;
        // The vector's size before signing, filled with 0xEE. A 300-byte vector must shrink to the
        // signature's length, and an empty one must grow.
        std::size_t before;
    };
    const Case cases[] = {
        {"rsa keychain, empty vector", "rsa2048", IdentityHome::Keychain, 0},
        {"rsa keychain, 300 bytes", "rsa2048", IdentityHome::Keychain, 300},
        {"rsa pem folder", "rsa2048", IdentityHome::PemFolder, 0},
        {"ec keychain", "ecP-256", IdentityHome::Keychain, 300},
        {"ec pem folder", "ecP-256", IdentityHome::PemFolder, 0},
    };
    const std::vector<unsigned char> data = {'a', 'u', 't', 'h', 0, 1, 2, 3};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string("s") + std::to_string(&c - cases);
        const auto identity = MakeIdentity(m_keychain, name, c.keyKind, -DAY, 30 * DAY, c.home);
        CertObj object(identity.thumbprint, CERTTYPE_CLIENT, false);
        ASSERT_EQ(object.getLastResult(), 0);
        std::vector<unsigned char> signature(c.before, 0xEE);
        ASSERT_EQ(object.HashAndSignData(data, signature, HASH_ALG_SHA256), 0);
        // A 2048-bit RSA key signs 256 bytes, and a P-256 key signs 64 bytes when r and s are
        // given raw.
        if (std::string(c.keyKind) == "rsa2048") {
            EXPECT_EQ(signature.size(), 256u);
        } else {
            // EC keys sign as r and s side by side, the form TLS 1.3 handshakes here expect;
            // openssl reads the DER form.
            ASSERT_EQ(signature.size(), 64u);
            signature = RawEcdsaToDer(signature);
        }
        EXPECT_EQ(OpensslVerdict(identity, data, signature, m_keychain), "Verified OK");
    }
}

TEST_F(CertObjTest, SigningAlwaysUsesABufferOfTheReportedSize)
{
    // One EC identity serves every case. The recording certificate answers the signing itself, so
    // the key's kind plays no part.
    const auto identity = MakeIdentity(m_keychain, "fake", "ecP-256", -DAY, 30 * DAY, IdentityHome::PemFolder);
    struct Case
    {
        const char* name;
        unsigned int sizeAnswer;
        long sizeCode;
        unsigned int signedLength;
        long expected;
        std::size_t size;
    };
    // "size question claims success" shows a zero code still counts as a size answer. "no size" (0
    // announced) and "empty signature" (64 announced, 0 written) fail signing. "key refuses"
    // passes its code straight through.
    const Case cases[] = {
        {"size asked first", 256, CERTIFICATE_ERROR_INSUFFICIENT_BUFFER, 256, 0, 256},
        {"size question claims success", 256, 0, 256, 0, 256},
        {"shorter than announced", 72, CERTIFICATE_ERROR_INSUFFICIENT_BUFFER, 70, 0, 70},
        {"no size", 0, CERTIFICATE_ERROR_INSUFFICIENT_BUFFER, 0, CERTIFICATE_ERROR_SIGN_FAILED, 0},
        {"empty signature", 64, 0, 0, CERTIFICATE_ERROR_SIGN_FAILED, 0},
        {"key refuses", 0, CERTIFICATE_ERROR_BAD_PASSWORD, 0, CERTIFICATE_ERROR_BAD_PASSWORD, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingCertificate certificate(identity.certPath);
        certificate.sizeAnswer = c.sizeAnswer;
        certificate.sizeCode = c.sizeCode;
        certificate.signedLength = c.signedLength;
        CertObj object(&certificate, CERTTYPE_CLIENT, false);
        // Starts with 300 bytes of 0xEE, so a success must leave exactly the signature and nothing
        // of the old contents.
        std::vector<unsigned char> signature(300, 0xEE);
        EXPECT_EQ(object.HashAndSignData({1, 2, 3}, signature, HASH_ALG_SHA256), c.expected);
        if (c.expected == 0) {
            EXPECT_EQ(signature, std::vector<unsigned char>(c.size, 0x5A));
            // Exactly one signing call, offering the announced size.
            EXPECT_EQ(certificate.buffers, std::vector<unsigned int>{c.sizeAnswer});
        }
        // Every call asks for PKCS#1 padding, the size question included, even though the key is
        // EC.
        for (eRSAPaddingType padding : certificate.paddings) EXPECT_EQ(padding, RSA_PADDING_PKCS1);
    }
}

// The certificates of a DER PKCS#7 as openssl prints them.
std::string PrintCerts(const std::vector<unsigned char>& pkcs7, const KeychainFixture& fixture)
{
    const std::string path = fixture.Scratch("chain.p7b");
    vxtest::WriteBytes(path, pkcs7);
    std::string output;
    // A failed command is reported, but its output is still returned for the comparison.
    EXPECT_TRUE(vxtest::RunOpenssl("pkcs7 -inform DER -print_certs -in '" + path + "'", output)) << output;
    return output;
}

// The same certificates from PEM files, printed by the same command.
std::string PrintCertFiles(const std::vector<std::string>& paths, const KeychainFixture& fixture)
{
    const std::string path = fixture.Scratch("expected.p7b");
    // Builds a PKCS#7 without CRLs from the PEM files, so the reference passes through the same
    // print command as the item under test.
    std::string arguments = "crl2pkcs7 -nocrl -outform DER -out '" + path + "'";
    for (const std::string& file : paths) arguments += " -certfile '" + file + "'";
    std::string output;
    EXPECT_TRUE(vxtest::RunOpenssl(arguments, output)) << output;
    return PrintCerts(vxtest::ReadBytes(path), fixture);
}

TEST_F(CertObjTest, CertificateInfoCarriesTheChainThatOpensslReads)
{
    const auto identity = MakeIdentity(m_keychain, "info", "rsa2048", -DAY, 30 * DAY, IdentityHome::Keychain);
    CertObj object(identity.thumbprint, CERTTYPE_CLIENT, false);
    ASSERT_EQ(object.getLastResult(), 0);

    CCertificateInfoTlv plain;
    // With no chain asked for, the item carries no PKCS#7.
    ASSERT_EQ(object.GetCertificateInfo(plain, false), 0);
    std::string thumbprint;
    std::uint32_t store = 0;
    bool smartcard = true;
    ASSERT_EQ(plain.GetThumbprint(thumbprint), 0);
    ASSERT_EQ(plain.GetCertStore(store), 0);
    ASSERT_EQ(plain.GetFromSmartcard(smartcard), 0);
    EXPECT_EQ(thumbprint, identity.thumbprint);
    EXPECT_EQ(store, CERT_STORE_MAC);
    EXPECT_FALSE(smartcard);
    EXPECT_FALSE(plain.HasCertPKCS7());

    CCertificateInfoTlv chained;
    // The store name, hash algorithm and base64 signature passed in must come back unchanged in
    // their items.
    ASSERT_EQ(object.GetCertificateInfo(chained, "user", "sha256", "c2lnbmF0dXJl", true), 0);
    std::vector<unsigned char> pkcs7;
    ASSERT_EQ(chained.GetCertPKCS7(pkcs7), 0);
    const std::string printed = PrintCerts(pkcs7, m_keychain);
    EXPECT_EQ(printed, PrintCertFiles({identity.certPath, vxstandin::CertFile("inter.pem"),
                                       vxstandin::CertFile("root.pem")},
                                      m_keychain));

    std::string text;
    ASSERT_EQ(chained.GetCertAuthSignatureHashAlg(text), 0);
    EXPECT_EQ(text, "sha256");
    ASSERT_EQ(chained.GetCertStoreMultiCertAuth(text), 0);
    EXPECT_EQ(text, "user");
    ASSERT_EQ(chained.GetCertAuthSignatureBase64(text), 0);
    EXPECT_EQ(text, "c2lnbmF0dXJl");
    ASSERT_EQ(chained.GetCertFormat(text), 0);
    EXPECT_EQ(text, "pkcs7");
    std::string base64;
    ASSERT_EQ(chained.GetCertBase64(base64), 0);
    // openssl's base64 writes the same 64-character lines.
    const std::string derPath = m_keychain.Scratch("pkcs7.der");
    vxtest::WriteBytes(derPath, pkcs7);
    std::string reference;
    ASSERT_TRUE(vxtest::RunOpenssl("base64 -in '" + derPath + "'", reference));
    // Only the trailing newlines of the item's base64 are cut before comparing.
    EXPECT_EQ(base64.substr(0, base64.find_last_not_of('\n') + 1), reference);

    CCertificateInfoTlv noChain;
    // Without a chain the base64 item is still written, but empty.
    ASSERT_EQ(object.GetCertificateInfo(noChain, "user", "sha256", "c2ln", false), 0);
    ASSERT_EQ(noChain.GetCertBase64(base64), 0);
    EXPECT_TRUE(noChain.HasCertBase64());
    EXPECT_EQ(base64, "");
}

TEST_F(CertObjTest, AChainThatCannotBeBuiltWritesNoMultipleCertificateItems)
{
    // A certificate of no store: its thumbprint leads to no chain.
    const auto identity = MakeIdentity(m_keychain, "loose", "ecP-256", -DAY, 30 * DAY, IdentityHome::PemFolder);
    // With this folder removed, the identity exists only as its PEM files, so its thumbprint leads
    // to no chain.
    std::filesystem::remove_all(m_keychain.Home() + "/.tovik");
    RecordingCertificate certificate(identity.certPath);
    CertObj object(&certificate, CERTTYPE_CLIENT, false);
    CCertificateInfoTlv info;
    // The call fails, but the thumbprint written first remains, while none of the
    // multiple-certificate items are written.
    EXPECT_NE(object.GetCertificateInfo(info, "user", "sha256", "c2ln", true), 0);
    EXPECT_TRUE(info.HasThumbprint());
    EXPECT_FALSE(info.HasCertPKCS7());
    EXPECT_FALSE(info.HasCertStoreMultiCertAuth());
    EXPECT_FALSE(info.HasCertBase64());
    EXPECT_FALSE(info.HasCertFormat());
    EXPECT_FALSE(info.HasCertAuthSignatureBase64());
    EXPECT_FALSE(info.HasCertAuthSignatureHashAlg());
}

TEST_F(CertObjTest, ImportsAPkcs12IntoTheKeychain)
{
    // The container's password is held protected while the import runs, as the agent link does.
    vxtest::ScopedDataProtection protection;
    ASSERT_TRUE(protection.ok());
    const auto identity = MakeIdentity(m_keychain, "import", "rsa2048", -DAY, 30 * DAY, IdentityHome::PemFolder);
    // Emptying the store first means the reopen below can only succeed through this import.
    std::filesystem::remove_all(m_keychain.Home() + "/.tovik");
    const std::string p12 = m_keychain.Scratch("import.p12");
    std::string output;
    // Packs the identity's certificate and key into a PKCS#12 protected by the password "right".
    ASSERT_TRUE(vxtest::RunOpenssl("pkcs12 -export -in '" + identity.certPath + "' -inkey '" + identity.keyPath +
                                       "' -passout pass:right -out '" + p12 + "'",
                                   output));
    auto bytes = vxtest::ReadBytes(p12);

    struct Case
    {
        const char* name;
        std::string password;
        bool imports;
    };
    // The wrong password comes first: a failed import must leave nothing behind for the right one
    // to find.
    const Case cases[] = {
        {"wrong password", "wrong", false},
        {"right password", "right", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string password = c.password;
        std::string storePassword;
        CertObj object(bytes.data(), static_cast<unsigned int>(bytes.size()), password, storePassword, CERT_STORE_MAC);
        EXPECT_EQ(object.getLastResult() == 0, c.imports);
        EXPECT_EQ(object.getClientCertificate() != nullptr, c.imports);
        if (c.imports) {
            EXPECT_EQ(object.getCertThumbprint(), identity.thumbprint);
            // A fresh lookup by thumbprint finding the certificate shows it now sits in the
            // keychain.
            CertObj reopened(identity.thumbprint, CERTTYPE_CLIENT, false);
            EXPECT_EQ(reopened.getLastResult(), 0);
        }
    }
}

}  // namespace
