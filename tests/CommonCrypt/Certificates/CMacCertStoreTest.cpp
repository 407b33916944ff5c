// Tests of the keychain store and its certificates over a temporary keychain: the confirm reasons
// of the stand-in PKI's chains (weak ones among them), anchors passed over with a log line, pins,
// identities listed, imported and deleted, chains, and signatures in the forms TLS wants, checked
// with OpenSSL. Part of tests/CommonCrypt/Certificates.
// ctest label: crypto
// ctest needs: seams
#include "Certificates/CMacCertStore.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>

#include <memory>

#include "CertTestUtil.h"
#include "Certificates/CMacCertificate.h"
#include "Certificates/COpenSSLCertificate.h"
#include "KeychainFixture.h"
#include "ResultCodes.h"
#include "TestSupport.h"

namespace {

using vxtest::KeychainFixture;

// Builds a store through the constructor's out-parameter. rc starts at -1 so that a constructor
// that never writes rc fails the check. A failed check is only recorded, and the store is still
// returned so the calling test goes on; kind defaults to the plain keychain store and user to the
// empty string.
std::unique_ptr<CMacCertStore> MakeMacStore(unsigned int kind = CERT_STORE_MAC, const std::string& user = "")
{
    long rc = -1;
    auto store = std::make_unique<CMacCertStore>(rc, user, kind);
    EXPECT_EQ(rc, 0);
    return store;
}

// One row of the verification table. leaf names a fixture certificate, and withIntermediate says
// whether "inter" is added for chain building first. pins goes to SetCertificatePinList, result is
// the expected return code and reasons the exact set of confirm-reason bits expected, zero meaning
// nothing to confirm.
struct MacVerifyCase
{
    const char* name;
    const char* leaf;
    bool withIntermediate;
    eCertContextID context;
    // May be nullptr, as in the code-signing row, where no host name is compared.
    const char* host;
    std::list<std::string> pins;
    long result;
    unsigned int reasons;
};

TEST(CMacCertStore, VerifiesStandInChainsIntoConfirmReasons)
{
    KeychainFixture fixture;
    // leaf2 is marked distrusted in the keychain before any store is made, so every store built in
    // the loop sees that mark; both "distrusted" rows depend on it.
    ASSERT_EQ(fixture.Open()->AddDistrusted(KeychainFixture::Der("leaf2")), vxplatform::KEYCHAIN_OK);
    // The pin of the intermediate, not of the leaf, so the pinned-intermediate row shows that a
    // pin on any chain member above the leaf is accepted.
    const std::string interPin = KeychainFixture::PinOf("inter");
    // Most failures still return 0 and are reported only as reason bits; only a failed pin changes
    // the return code. The expired leaf gives no reason under code signing, so the context decides
    // whether dates count. The last row gets both bits ORed, so a distrusted chain still has its
    // pins checked.
    const MacVerifyCase cases[] = {
        {"trusted", "leaf", true, CERT_CONTEXT_TLS_SERVER, "gw.test", {}, 0, 0},
        {"wrong name", "wrongname", true, CERT_CONTEXT_TLS_SERVER, "gw.test", {}, 0, CONFIRM_REASON_NAME_MISMATCH},
        {"expired", "expired", true, CERT_CONTEXT_TLS_SERVER, "gw.test", {}, 0, CONFIRM_REASON_EXPIRED},
        {"expired, code signing", "expired", true, CERT_CONTEXT_CODE_SIGNING, nullptr, {}, 0, 0},
        {"not yet valid", "future", true, CERT_CONTEXT_TLS_SERVER, "gw.test", {}, 0, CONFIRM_REASON_NOT_YET_VALID},
        {"unknown CA", "unknownca", false, CERT_CONTEXT_TLS_SERVER, "gw.test", {}, 0, CONFIRM_REASON_UNTRUSTED},
        {"missing intermediate", "leaf", false, CERT_CONTEXT_TLS_SERVER, "gw.test", {}, 0, CONFIRM_REASON_UNTRUSTED},
        {"distrusted", "leaf2", true, CERT_CONTEXT_TLS_SERVER, "gw.test", {}, 0, CONFIRM_REASON_DISTRUSTED},
        // Below the evaluation's security level: reasons no user may accept.
        {"RSA-1024 key", "wk-rsa1024", true, CERT_CONTEXT_TLS_SERVER, "gw.test", {}, 0, CONFIRM_REASON_KEY_SIZE},
        {"RSA-1024 key, IPsec", "wk-rsa1024", true, CERT_CONTEXT_IPSEC_SERVER, "gw.test", {}, 0, CONFIRM_REASON_KEY_SIZE},
        {"MD5 signature", "wk-md5", true, CERT_CONTEXT_TLS_SERVER, "gw.test", {}, 0, CONFIRM_REASON_SIGNATURE_ALGORITHM},
        {"SHA-1 signature", "wk-sha1", true, CERT_CONTEXT_TLS_SERVER, "gw.test", {}, 0,
         CONFIRM_REASON_SIGNATURE_ALGORITHM},
        {"pin of the intermediate", "leaf", true, CERT_CONTEXT_TLS_SERVER, "gw.test", {interPin}, 0, 0},
        {"pin mismatch", "leaf", true, CERT_CONTEXT_TLS_SERVER, "gw.test", {std::string(128, 'A')},
         CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED, CONFIRM_REASON_PIN_FAILED},
        {"pin mismatch on a distrusted chain", "leaf2", true, CERT_CONTEXT_TLS_SERVER, "gw.test", {"00"},
         CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED, CONFIRM_REASON_DISTRUSTED | CONFIRM_REASON_PIN_FAILED},
    };
    for (const MacVerifyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh store per row, so verification certificates and pins added for one row never
        // reach the next.
        auto store = MakeMacStore();
        if (c.withIntermediate) {
            const auto inter = KeychainFixture::Der("inter");
            ASSERT_EQ(store->AddVerificationCertificate(static_cast<unsigned int>(inter.size()), inter.data()), 0);
            // The same intermediate is added a second time; a repeated add still returns 0 and
            // leaves the rows' results unchanged.
            ASSERT_EQ(store->AddVerificationCertificate(static_cast<unsigned int>(inter.size()), inter.data()), 0);
        }
        // Rows with an empty list never expect CONFIRM_REASON_PIN_FAILED, so an empty list reports
        // no pin failure.
        store->SetCertificatePinList(c.pins);
        const auto der = KeychainFixture::Der(c.leaf);
        // Reset per row and compared exactly afterwards, so any extra bit set by the store fails
        // the row.
        unsigned int reasons = 0;
        EXPECT_EQ(store->VerifyServerCertificate(static_cast<unsigned int>(der.size()), der.data(), c.context, c.host,
                                                 reasons, static_cast<eCertVerifyRevocationType>(2), true),
                  c.result);
        EXPECT_EQ(reasons, c.reasons);
    }
}

// An anchor folder that others may write, or one below a folder they may write, is passed over
// with a log line naming it: the gateway's chain is then from an untrusted source.
TEST(CMacCertStore, LogsTheAnchorsItPassesOver)
{
    // Runs once with the anchors folder itself opened up and once with the keychain home above it
    // opened up; both must be passed over.
    for (const bool parent : {false, true}) {
        SCOPED_TRACE(parent ? "parent" : "folder");
        KeychainFixture fixture;
        const std::string folder = fixture.Open()->AnchorsPath();
        // Mode 0777 makes the path writable by group and others, the condition the expected log
        // line names.
        ASSERT_EQ(::chmod((parent ? fixture.Home() : folder).c_str(), 0777), 0);
        auto store = MakeMacStore();
        const auto inter = KeychainFixture::Der("inter");
        ASSERT_EQ(store->AddVerificationCertificate(static_cast<unsigned int>(inter.size()), inter.data()), 0);
        const auto der = KeychainFixture::Der("leaf");
        // Capture begins only now, so only lines logged during the verification below are
        // searched.
        vxtest::ScopedLogCapture capture;
        unsigned int reasons = 0;
        EXPECT_EQ(store->VerifyServerCertificate(static_cast<unsigned int>(der.size()), der.data(),
                                                 CERT_CONTEXT_TLS_SERVER, "gw.test", reasons,
                                                 static_cast<eCertVerifyRevocationType>(2), true),
                  0);
        // With the anchors passed over no trusted root is found: the call still returns 0 but
        // reports UNTRUSTED.
        EXPECT_EQ(reasons, CONFIRM_REASON_UNTRUSTED);
        // Both messages name the anchors folder; in the parent case the reason also names the home
        // path that made it unsafe.
        const std::string why = parent ? "parent " + fixture.Home() + " writable by its group or others"
                                       : "writable by its group or others";
        EXPECT_TRUE(capture.Contains("Trust anchor ignored: " + folder + ": " + why));
    }
}

TEST(CMacCertStore, RefusesWhatCannotBeVerified)
{
    KeychainFixture fixture;
    auto store = MakeMacStore();
    unsigned int reasons = 0;
    // Zero length with null data is refused as a bad parameter before any parsing.
    EXPECT_EQ(store->VerifyServerCertificate(0, nullptr, CERT_CONTEXT_TLS_SERVER, "gw.test", reasons,
                                             static_cast<eCertVerifyRevocationType>(2), true),
              CERTSTORE_ERROR_BAD_PARAMETER);
    // A few DER bytes that do not form a certificate; only a nonzero result is required, not a
    // particular code.
    const unsigned char garbage[] = {0x30, 0x03, 0x02, 0x01, 0x00};
    EXPECT_NE(store->VerifyServerCertificate(sizeof(garbage), garbage, CERT_CONTEXT_TLS_SERVER, "gw.test", reasons,
                                             static_cast<eCertVerifyRevocationType>(2), true),
              0);
    // An object of an identity holds no certificate reference: never verified, never trusted.
    ASSERT_TRUE(fixture.ImportIdentity("leaf"));
    std::list<CCertificate*> identities;
    // The fixture imported exactly one identity, so listing client certificates yields exactly
    // that one object.
    ASSERT_EQ(store->Enumerate(CERT_TYPE_CLIENT, identities), 0);
    ASSERT_EQ(identities.size(), 1u);
    EXPECT_EQ(identities.front()->Verify(CERT_CONTEXT_TLS_SERVER, false, "gw.test", reasons),
              CERTIFICATE_ERROR_NULL_POINTER);
    // Listed objects are released through the store's FreeCertList, not deleted by the test.
    store->FreeCertList(identities);
}

TEST(CMacCertStore, ListsImportsAndDeletesIdentities)
{
    KeychainFixture fixture;
    auto store = MakeMacStore();
    std::list<CCertificate*> listed;
    // An empty keychain gives CERT_NOT_FOUND, not 0 with an empty list.
    EXPECT_EQ(store->Enumerate(CERT_TYPE_CLIENT, listed), CERTSTORE_ERROR_CERT_NOT_FOUND);
    EXPECT_TRUE(listed.empty());

    const auto p12 = fixture.Pkcs12("cm-client", "pw");
    CCertificate* imported = nullptr;
    // A wrong password fails the import and leaves the out-pointer null.
    EXPECT_EQ(store->ImportPKCS12(static_cast<unsigned int>(p12.size()), p12.data(), "bad", "", imported),
              CERTSTORE_ERROR_CERT_IMPORT_FAILED);
    EXPECT_EQ(imported, nullptr);
    ASSERT_EQ(store->ImportPKCS12(static_cast<unsigned int>(p12.size()), p12.data(), "pw", "", imported), 0);
    // The caller owns the imported object; the unique_ptr deletes it when the test ends.
    std::unique_ptr<CCertificate> owner(imported);
    ASSERT_NE(imported, nullptr);
    EXPECT_EQ(imported->GetStoreType(), CERT_STORE_MAC);
    // After the import the client certificate is found as a client certificate and inter as a CA,
    // while leaf2, never imported here, is not found as a server certificate.
    EXPECT_TRUE(store->FindCertInStore(KeychainFixture::Der("cm-client"), CERT_TYPE_CLIENT));
    EXPECT_TRUE(store->FindCertInStore(KeychainFixture::Der("inter"), CERT_TYPE_CA));
    EXPECT_FALSE(store->FindCertInStore(KeychainFixture::Der("leaf2"), CERT_TYPE_SERVER));

    // The list comes back from the first Enumerate still empty and is reused here.
    ASSERT_EQ(store->Enumerate(CERT_TYPE_CLIENT, listed), 0);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(listed.front()->IsX509Same(imported));
    // DeleteFromStore removes the identity from the keychain, but the object itself must still be
    // freed through FreeCertList.
    ASSERT_EQ(listed.front()->DeleteFromStore(), 0);
    store->FreeCertList(listed);
    // After the delete the keychain holds no identity again.
    EXPECT_EQ(store->Enumerate(CERT_TYPE_CLIENT, listed), CERTSTORE_ERROR_CERT_NOT_FOUND);

    // A certificate opened from DER has no identity to delete.
    CCertificate* opened = nullptr;
    const auto der = KeychainFixture::Der("leaf");
    // OpenCertificate hands back a caller-owned object built from the DER alone.
    ASSERT_EQ(store->OpenCertificate(static_cast<unsigned int>(der.size()), der.data(), opened), 0);
    std::unique_ptr<CCertificate> openedOwner(opened);
    EXPECT_EQ(opened->DeleteFromStore(), CERTIFICATE_ERROR_NULL_POINTER);
}

TEST(CMacCertStore, ImportsGoToTheUsersKeychainOnly)
{
    KeychainFixture fixture;
    const auto p12 = fixture.Pkcs12("leaf", "pw");
    CCertificate* imported = nullptr;
    // A smartcard store refuses imports with UNEXPECTED; the temporary store is destroyed at the
    // end of the statement.
    EXPECT_EQ(MakeMacStore(CERT_STORE_MAC_SCARD)->ImportPKCS12(static_cast<unsigned int>(p12.size()), p12.data(), "pw", "",
                                                            imported),
              CERTSTORE_ERROR_UNEXPECTED);
    // A store for a user that does not exist still constructs with rc 0, but it has no keychain:
    // both import calls return NULL_POINTER and nothing can be found.
    auto stranger = MakeMacStore(CERT_STORE_MAC, "no-such-user-vx");
    EXPECT_EQ(stranger->ImportPKCS12(static_cast<unsigned int>(p12.size()), p12.data(), "pw", "", imported),
              CERTSTORE_ERROR_NULL_POINTER);
    EXPECT_EQ(stranger->ImportCertificate(KeychainFixture::Der("leaf"), "", CERT_TYPE_SERVER, nullptr),
              CERTSTORE_ERROR_NULL_POINTER);
    EXPECT_FALSE(stranger->FindCertInStore(KeychainFixture::Der("leaf"), CERT_TYPE_SERVER));

    // The system store's certificate imports land in the user's keychain; a second is no error.
    auto system = MakeMacStore(CERT_STORE_MAC_SYSTEM);
    // Importing the same certificate twice returns 0 both times.
    ASSERT_EQ(system->ImportCertificate(KeychainFixture::Der("leaf2"), "", CERT_TYPE_SERVER, nullptr), 0);
    ASSERT_EQ(system->ImportCertificate(KeychainFixture::Der("leaf2"), "", CERT_TYPE_SERVER, nullptr), 0);
    // The user's keychain has the certificate and the system domain's keychain does not.
    EXPECT_TRUE(fixture.Open()->ContainsCertificate(KeychainFixture::Der("leaf2")));
    EXPECT_FALSE(fixture.Open(vxplatform::KeychainDomain::System)->ContainsCertificate(KeychainFixture::Der("leaf2")));
    // An empty DER vector is refused as a bad parameter.
    EXPECT_EQ(system->ImportCertificate({}, "", CERT_TYPE_SERVER, nullptr), CERTSTORE_ERROR_BAD_PARAMETER);
}

TEST(CMacCertStore, BuildsTheChainUpToTheAnchor)
{
    KeychainFixture fixture;
    auto store = MakeMacStore();
    const auto inter = KeychainFixture::Der("inter");
    // Only the intermediate is handed to the store; the root is not added here, yet the chain must
    // end with it.
    ASSERT_EQ(store->AddVerificationCertificate(static_cast<unsigned int>(inter.size()), inter.data()), 0);
    CCertificate* opened = nullptr;
    const auto der = KeychainFixture::Der("leaf");
    ASSERT_EQ(store->OpenCertificate(static_cast<unsigned int>(der.size()), der.data(), opened), 0);
    std::unique_ptr<CCertificate> leaf(opened);
    std::list<CCertificate*> chain;
    // Fills chain with new objects ordered from the leaf upward, released later through
    // FreeCertList.
    ASSERT_EQ(store->GetCertChain(leaf.get(), chain), 0);
    std::vector<std::vector<unsigned char>> ders;
    for (CCertificate* member : chain) {
        unsigned int length = 0;
        unsigned char* bytes = nullptr;
        // GetCertDERAlloc allocates the bytes with new[]; the caller frees them with delete[]
        // right after copying.
        ASSERT_EQ(member->GetCertDERAlloc(length, bytes), 0);
        ders.emplace_back(bytes, bytes + length);
        delete[] bytes;
    }
    store->FreeCertList(chain);
    EXPECT_EQ(ders, (std::vector<std::vector<unsigned char>>{der, inter, KeychainFixture::Der("root")}));
    // A null leaf is refused as a bad parameter.
    EXPECT_EQ(store->GetCertChain(nullptr, chain), CERTSTORE_ERROR_BAD_PARAMETER);
}

// Imports the named identity through the fixture, lists client identities with a short-lived
// store, and returns the one whose DER equals the fixture's; the pointer is empty if none matches.
// The kept object outlives the store that listed it.
std::unique_ptr<CCertificate> ImportedIdentity(const KeychainFixture& fixture, const std::string& name)
{
    EXPECT_TRUE(fixture.ImportIdentity(name));
    auto store = MakeMacStore();
    std::list<CCertificate*> listed;
    EXPECT_EQ(store->Enumerate(CERT_TYPE_CLIENT, listed), 0);
    std::unique_ptr<CCertificate> found;
    const auto der = KeychainFixture::Der(name);
    for (CCertificate*& certificate : listed) {
        unsigned int length = 0;
        unsigned char* bytes = nullptr;
        // Bytes are compared only when the DER fetch succeeded; they are freed each pass either
        // way.
        if (certificate->GetCertDERAlloc(length, bytes) == 0 && std::vector<unsigned char>(bytes, bytes + length) == der) {
            found.reset(certificate);
            // The slot is cleared so the object now owned by found is no longer in the list handed
            // to FreeCertList.
            certificate = nullptr;
        }
        delete[] bytes;
    }
    store->FreeCertList(listed);
    return found;
}

TEST(CMacCertificate, SignsDigestsInTheFormsTlsWants)
{
    KeychainFixture fixture;
    auto rsa = ImportedIdentity(fixture, "leaf");
    auto ec = ImportedIdentity(fixture, "cm-ec256");
    ASSERT_TRUE(rsa && ec);

    // Size query, then a signature of that size that OpenSSL accepts.
    unsigned int length = 0;
    // A 32-byte digest, the size SHA-256 gives.
    const std::vector<unsigned char> digest(32, 0x42);
    // A null buffer asks for the size: the call fails with INSUFFICIENT_BUFFER and writes the
    // needed length, 256 bytes, a 2048-bit modulus, for this RSA key.
    EXPECT_EQ(rsa->SignHash(digest.data(), 32, nullptr, length, HASH_ALG_SHA256, RSA_PADDING_PKCS1),
              CERTIFICATE_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, 256u);
    std::vector<unsigned char> signature(length);
    // Signing with PSS into a buffer sized by a PKCS#1 query works because an RSA signature is
    // always as long as the modulus.
    ASSERT_EQ(rsa->SignHash(digest.data(), 32, signature.data(), length, HASH_ALG_SHA256, RSA_PADDING_PSS), 0);
    EXPECT_EQ(length, 256u);

    // EC: raw r and s of 32 bytes each, which OpenSSL verifies once put back into DER.
    length = 0;
    // The RSA padding argument is passed for the EC key too; it does not make the EC sign fail.
    EXPECT_EQ(ec->SignHash(digest.data(), 32, nullptr, length, HASH_ALG_SHA256, RSA_PADDING_PKCS1),
              CERTIFICATE_ERROR_INSUFFICIENT_BUFFER);
    signature.assign(length, 0);
    ASSERT_EQ(ec->SignHash(digest.data(), 32, signature.data(), length, HASH_ALG_SHA256, RSA_PADDING_PKCS1), 0);
    // Two 32-byte big-endian halves, r then s.
    ASSERT_EQ(length, 64u);
    vxossl::BignumPtr r(BN_bin2bn(signature.data(), 32, nullptr));
    vxossl::BignumPtr s(BN_bin2bn(signature.data() + 32, 32, nullptr));
    vxossl::EcdsaSigPtr sig(ECDSA_SIG_new());
    // ECDSA_SIG_set0 takes over r and s on success; release() hands them over so the BignumPtrs do
    // not free them as well.
    ASSERT_TRUE(r && s && sig && ECDSA_SIG_set0(sig.get(), r.release(), s.release()) == 1);
    unsigned char* der = nullptr;
    // With &der, i2d_ECDSA_SIG allocates the output itself; derOwner frees it.
    const int derLength = i2d_ECDSA_SIG(sig.get(), &der);
    vxossl::BytesPtr derOwner(der);
    vxossl::X509Ptr certificate = vxtest::X509FromDer(KeychainFixture::Der("cm-ec256"));
    // The public key comes from the certificate's DER, not from the keychain that signed.
    vxossl::PKeyCtxPtr verify(EVP_PKEY_CTX_new(X509_get0_pubkey(certificate.get()), nullptr));
    ASSERT_TRUE(verify && EVP_PKEY_verify_init(verify.get()) == 1);
    // EVP_PKEY_verify returns 1 only for a signature valid over exactly these digest bytes.
    EXPECT_EQ(EVP_PKEY_verify(verify.get(), der, static_cast<std::size_t>(derLength), digest.data(), digest.size()), 1);

    // Pairs the keychain cannot sign, and an object without a key.
    struct Refused
    {
        eHashAlg hash;
        eRSAPaddingType padding;
    };
    // MD5 with PKCS#1, SHA-1 with PSS, and no hash are each refused with SIGN_FAILED.
    for (const Refused& r2 : {Refused{HASH_ALG_MD5, RSA_PADDING_PKCS1}, Refused{HASH_ALG_SHA1, RSA_PADDING_PSS},
                              Refused{HASH_ALG_NONE, RSA_PADDING_PKCS1}}) {
        // The buffer is big enough each time, so a failure here cannot come from the size.
        length = 256;
        signature.assign(length, 0);
        EXPECT_EQ(rsa->SignHash(digest.data(), 32, signature.data(), length, r2.hash, r2.padding),
                  CERTIFICATE_ERROR_SIGN_FAILED);
    }
    long rc = 0;
    // An object made from DER alone has no private key: a valid hash and padding still give
    // SIGN_FAILED, and a null digest gives BAD_PARAMETER.
    CMacCertificate bare(rc, CERT_STORE_MAC, KeychainFixture::Der("leaf"));
    ASSERT_EQ(rc, 0);
    length = 256;
    EXPECT_EQ(bare.SignHash(digest.data(), 32, signature.data(), length, HASH_ALG_SHA256, RSA_PADDING_PKCS1),
              CERTIFICATE_ERROR_SIGN_FAILED);
    EXPECT_EQ(bare.SignHash(nullptr, 32, signature.data(), length, HASH_ALG_SHA256, RSA_PADDING_PKCS1),
              CERTIFICATE_ERROR_BAD_PARAMETER);
}

TEST(CMacCertificate, ListsTheSchemesItsKeySigns)
{
    KeychainFixture fixture;
    struct Case
    {
        const char* name;
        const char* schemes;
    };
    // The RSA key lists PKCS#1 and PSS for three hashes, colon-separated; each EC key lists only
    // the one hash that matches its curve size.
    for (const Case& c : {Case{"leaf", "RSA+SHA256:RSA+SHA384:RSA+SHA512:RSA-PSS+SHA256:RSA-PSS+SHA384:RSA-PSS+SHA512"},
                          Case{"cm-ec384", "ECDSA+SHA384"}, Case{"cm-ec256", "ECDSA+SHA256"}}) {
        SCOPED_TRACE(c.name);
        auto certificate = ImportedIdentity(fixture, c.name);
        ASSERT_TRUE(certificate);
        std::string schemes;
        bool tls13 = false;
        ASSERT_EQ(certificate->GetClientSignCapabilities(schemes, tls13), 0);
        EXPECT_EQ(schemes, c.schemes);
        EXPECT_TRUE(tls13);
        bool smartcard = true;
        // FromSmartcard reports false for every identity taken from the keychain.
        EXPECT_EQ(certificate->FromSmartcard(smartcard), 0);
        EXPECT_FALSE(smartcard);
    }
    long rc = 0;
    // A keyless object of the smartcard store kind.
    CMacCertificate bare(rc, CERT_STORE_MAC_SCARD, KeychainFixture::Der("leaf"));
    std::string schemes = "x";
    bool tls13 = true;
    // The call fails without a key, yet it still clears schemes and sets tls13 to false,
    // overwriting the "x" and true set just before.
    EXPECT_EQ(bare.GetClientSignCapabilities(schemes, tls13), CERTIFICATE_ERROR_NULL_POINTER);
    EXPECT_TRUE(schemes.empty());
    EXPECT_FALSE(tls13);
    bool smartcard = false;
    // Reports true without any key, so the answer here follows the store kind the object was made
    // with.
    EXPECT_EQ(bare.FromSmartcard(smartcard), 0);
    EXPECT_TRUE(smartcard);
    // A zero length is refused as a bad parameter whatever the data pointer.
    EXPECT_EQ(bare.AddVerificationCert(0, KeychainFixture::Der("inter").data()), CERTIFICATE_ERROR_BAD_PARAMETER);
}

}  // namespace
