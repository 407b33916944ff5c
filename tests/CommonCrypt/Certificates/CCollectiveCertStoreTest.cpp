// Tests of the collective store over a temporary keychain and PEM folders: acquisition and the
// per-context masks, server verification of the stand-in chains into (result, reasons), the
// fail-closed verification no store took part in, listings, imports and deletion.
// Part of tests/CommonCrypt/Certificates.
// ctest label: crypto
// ctest needs: seams
#include "Certificates/CCollectiveCertStore.h"

#include <gtest/gtest.h>

#include <memory>

#include "CSingletonObfuscationMgr.h"
#include "Certificates/COpenSSLCertificate.h"
#include "KeychainFixture.h"
#include "ResultCodes.h"

namespace {

using vxtest::KeychainFixture;

CInstanceSmartPtr<CCollectiveCertStore> Acquire(unsigned int mask, eCertContextID context = CERT_CONTEXT_ANY,
                                                long expected = 0)
{
    CInstanceSmartPtr<CCollectiveCertStore> holder;
    EXPECT_EQ(CCollectiveCertStore::AcquireStore(holder, mask, "", context), expected);
    return holder;
}

TEST(CCollectiveCertStore, AcquiresOneInstanceThatGrowsWithLaterMasks)
{
    KeychainFixture fixture;
    {
        auto none = Acquire(0x1, CERT_CONTEXT_ANY, CERTSTORE_ERROR_NO_STORE);
        EXPECT_FALSE(none);
        EXPECT_FALSE(CCollectiveCertStore::HasInstance());
    }
    auto first = Acquire(CERT_STORE_MAC);
    auto second = Acquire(CERT_STORE_MAC | CERT_STORE_FILE_USER, CERT_CONTEXT_ANY);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(CCollectiveCertStore::GetAcquisitionCount(), 2u);
    EXPECT_EQ(first->GetStoreKind(), CERT_STORE_MAC);
    EXPECT_EQ(first->GetMemberKinds(), (std::vector<unsigned int>{CERT_STORE_MAC, CERT_STORE_FILE_USER}));
    unsigned int mask = 0;
    ASSERT_TRUE(CCollectiveCertStore::GetContextMask(CERT_CONTEXT_ANY, mask));
    EXPECT_EQ(mask, CERT_STORE_MAC | CERT_STORE_FILE_USER);

    CCertStore* store = nullptr;
    ASSERT_EQ(first->GetCertStoreWithCollectiveLock(CERT_STORE_FILE_USER, store), 0);
    EXPECT_EQ(store->GetStoreKind(), CERT_STORE_FILE_USER);
    CCertStore* again = nullptr;
    EXPECT_EQ(first->GetCertStoreWithCollectiveLock(CERT_STORE_MAC, again), CERTSTORE_ERROR_COLLECTIVE_ALREADY_LOCKED_FOR_STORE);
    EXPECT_EQ(first->ReleaseCollectiveLock(again), CERTSTORE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(first->ReleaseCollectiveLock(store), 0);
    EXPECT_EQ(first->GetCertStoreWithCollectiveLock(CERT_STORE_MAC_SYSTEM, store), CERTSTORE_ERROR_CERT_NOT_FOUND);

    second.reset();
    EXPECT_TRUE(CCollectiveCertStore::HasInstance());
    first.reset();
    EXPECT_FALSE(CCollectiveCertStore::HasInstance());
    EXPECT_FALSE(CCollectiveCertStore::GetContextMask(CERT_CONTEXT_ANY, mask));
}

struct VerifyCase
{
    const char* name;
    const char* leaf;
    bool collect;
    eCertContextID context;
    const char* host;
    unsigned int verifyStores;
    std::list<std::string> pins;
    long result;
    unsigned int reasons;
};

TEST(CCollectiveCertStore, VerifiesIntoResultAndReasons)
{
    KeychainFixture fixture;
    ASSERT_EQ(fixture.Open()->AddDistrusted(KeychainFixture::Der("leaf2")), vxplatform::KEYCHAIN_OK);
    auto holder = Acquire(CERT_STORE_MAC | CERT_STORE_FILE_USER);
    ASSERT_TRUE(holder);
    const std::string leafPin = KeychainFixture::PinOf("leaf");
    const VerifyCase cases[] = {
        {"trusted", "leaf", true, CERT_CONTEXT_TLS_SERVER, "gw.test", CERT_STORE_MAC, {}, 0, 0},
        {"trusted by address", "leaf", true, CERT_CONTEXT_TLS_SERVER, "127.0.0.1", CERT_STORE_MAC, {}, 0, 0},
        {"wrong name", "wrongname", false, CERT_CONTEXT_TLS_SERVER, "gw.test", CERT_STORE_MAC, {},
         CERTIFICATE_ERROR_VERIFY_NAME_FAILED, CONFIRM_REASON_NAME_MISMATCH},
        {"wrong name, collected", "wrongname", true, CERT_CONTEXT_TLS_SERVER, "gw.test", CERT_STORE_MAC, {},
         CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER, CONFIRM_REASON_NAME_MISMATCH},
        {"expired", "expired", false, CERT_CONTEXT_TLS_SERVER, "gw.test", CERT_STORE_MAC, {}, CERTIFICATE_ERROR_EXPIRED,
         CONFIRM_REASON_EXPIRED},
        {"expired, collected", "expired", true, CERT_CONTEXT_TLS_SERVER, "gw.test", CERT_STORE_MAC, {},
         CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER, CONFIRM_REASON_EXPIRED},
        {"unknown CA", "unknownca", true, CERT_CONTEXT_TLS_SERVER, "gw.test", CERT_STORE_MAC, {},
         CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER, CONFIRM_REASON_UNTRUSTED},
        {"distrusted", "leaf2", true, CERT_CONTEXT_TLS_SERVER, "gw.test", CERT_STORE_MAC, {},
         CERTIFICATE_ERROR_EXPLICITLY_DISTRUSTED, CONFIRM_REASON_DISTRUSTED},
        {"pinned", "leaf", true, CERT_CONTEXT_TLS_SERVER, "gw.test", CERT_STORE_MAC, {leafPin}, 0, 0},
        {"pin mismatch", "leaf", true, CERT_CONTEXT_TLS_SERVER, "gw.test", CERT_STORE_MAC, {std::string(128, 'F')},
         CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED, CONFIRM_REASON_PIN_FAILED},
        // The PEM store has no CA files here: it is consulted after the keychain and finds no trust.
        {"two stores", "leaf", true, CERT_CONTEXT_TLS_SERVER, "gw.test", CERT_STORE_MAC | CERT_STORE_FILE_USER, {}, 0, 0},
        {"no store consulted", "leaf", true, CERT_CONTEXT_TLS_SERVER, "gw.test", CERT_STORE_MAC_SYSTEM, {},
         CERTSTORE_ERROR_NO_STORE, CONFIRM_REASON_UNTRUSTED},
        {"any context", "leaf", true, CERT_CONTEXT_ANY, "gw.test", CERT_STORE_MAC, {}, CERTIFICATE_ERROR_BAD_PARAMETER, 0},
        {"no server name", "leaf", true, CERT_CONTEXT_TLS_SERVER, nullptr, CERT_STORE_MAC, {},
         CERTSTORE_ERROR_BAD_PARAMETER, 0},
    };
    const auto inter = KeychainFixture::Der("inter");
    for (const VerifyCase& c : cases) {
        SCOPED_TRACE(c.name);
        holder->SetCertificatePinList(c.pins);
        ASSERT_EQ(holder->AddVerificationCertificate(static_cast<unsigned int>(inter.size()), inter.data()), 0);
        const auto der = KeychainFixture::Der(c.leaf);
        unsigned int reasons = 0xFFFF;
        EXPECT_EQ(holder->VerifyServerCertificate(static_cast<unsigned int>(der.size()), der.data(), c.context, c.host,
                                                  reasons, static_cast<eCertVerifyRevocationType>(2), c.collect,
                                                  c.verifyStores),
                  c.result);
        EXPECT_EQ(reasons, c.reasons);
        EXPECT_EQ(holder->ClearVerificationCertificates(), 0);
    }
    // An undecodable certificate is reported with the FIPS reason, as a malformed one.
    const unsigned char garbage[] = {0x30, 0x03, 0x02, 0x01, 0x00};
    unsigned int reasons = 0;
    EXPECT_NE(holder->VerifyServerCertificate(sizeof(garbage), garbage, CERT_CONTEXT_TLS_SERVER, "gw.test", reasons,
                                              static_cast<eCertVerifyRevocationType>(2), true),
              0);
    EXPECT_EQ(reasons, CONFIRM_REASON_NOT_FIPS);
}

TEST(CCollectiveCertStore, ContextWithoutAllowedStoresFails)
{
    KeychainFixture fixture;
    auto holder = Acquire(CERT_STORE_MAC, CERT_CONTEXT_CODE_SIGNING);
    ASSERT_TRUE(holder);
    const auto der = KeychainFixture::Der("leaf");
    unsigned int reasons = 0;
    EXPECT_EQ(holder->VerifyServerCertificate(static_cast<unsigned int>(der.size()), der.data(),
                                              CERT_CONTEXT_TLS_SERVER, "gw.test", reasons,
                                              static_cast<eCertVerifyRevocationType>(2), true),
              CERTIFICATE_ERROR_UNEXPECTED);
    EXPECT_EQ(reasons, 0u);
}

TEST(CCollectiveCertStore, ListsClientCertificatesOfTheAllowedStores)
{
    KeychainFixture fixture;
    ASSERT_TRUE(fixture.ImportIdentity("cm-client"));
    auto holder = Acquire(CERT_STORE_MAC | CERT_STORE_FILE_USER);
    ASSERT_TRUE(holder);
    std::list<CCertificate*> certificates;
    EXPECT_EQ(holder->Enumerate(CERT_TYPE_CLIENT, certificates, CERT_STORE_FILE_USER), 0);
    EXPECT_TRUE(certificates.empty());
    EXPECT_EQ(holder->Enumerate(CERT_TYPE_CLIENT, certificates), 0);
    ASSERT_EQ(certificates.size(), 1u);
    EXPECT_EQ(certificates.front()->GetStoreType(), CERT_STORE_MAC);
    holder->FreeCertList(certificates);
    // Only client certificates are kept for a client listing.
    EXPECT_EQ(holder->Enumerate(CERT_TYPE_SERVER, certificates), 0);
    EXPECT_TRUE(certificates.empty());

    std::string thumbprint;
    {
        long rc = 0;
        COpenSSLCertificate certificate(rc);
        const auto der = KeychainFixture::Der("cm-client");
        ASSERT_EQ(certificate.Open(static_cast<unsigned int>(der.size()), der.data()), 0);
        ASSERT_EQ(certificate.GetFingerprint(thumbprint, HASH_ALG_SHA1), 0);
    }
    EXPECT_EQ(holder->DeleteCertificate(thumbprint, CERT_STORE_FILE_USER, ""), CERTSTORE_ERROR_CERT_DELETE_FAILED);
    EXPECT_EQ(holder->DeleteCertificate(thumbprint, CERT_STORE_MAC, ""), 0);
    EXPECT_EQ(holder->DeleteCertificate(thumbprint, CERT_STORE_MAC, ""), CERTSTORE_ERROR_CERT_DELETE_FAILED);
}

TEST(CCollectiveCertStore, ImportsPkcs12IntoTheUserKeychainWithoutItsRoot)
{
    KeychainFixture fixture;
    CSingletonObfuscationMgr* raw = nullptr;
    ASSERT_EQ(CSingletonObfuscationMgr::createSingletonInstance(raw, nullptr, 0), 0);
    CInstanceSmartPtr<CSingletonObfuscationMgr> manager(raw);
    unsigned int keyRef = 0;
    ASSERT_EQ(manager->GenerateSymmetricKey(keyRef), 0);
    auto holder = Acquire(CERT_STORE_MAC | CERT_STORE_FILE_USER);
    ASSERT_TRUE(holder);
    const auto p12 = fixture.Pkcs12("leaf", "pw");
    CCertificate* imported = nullptr;
    EXPECT_NE(holder->ImportPKCS12(static_cast<unsigned int>(p12.size()), p12.data(), "wrong", "", imported, 0xFFFFFFFF),
              0);
    EXPECT_EQ(imported, nullptr);
    EXPECT_FALSE(fixture.Open()->ContainsCertificate(KeychainFixture::Der("leaf")));
    // Only the PEM store asked: it takes no imports.
    EXPECT_EQ(holder->ImportPKCS12(static_cast<unsigned int>(p12.size()), p12.data(), "pw", "", imported,
                                   CERT_STORE_FILE_USER),
              CERTSTORE_ERROR_CERT_IMPORT_FAILED);
    ASSERT_EQ(holder->ImportPKCS12(static_cast<unsigned int>(p12.size()), p12.data(), "pw", "", imported, 0xFFFFFFFF),
              0);
    std::unique_ptr<CCertificate> owner(imported);
    ASSERT_NE(imported, nullptr);
    EXPECT_EQ(imported->GetStoreType(), CERT_STORE_MAC);
    auto keychain = fixture.Open();
    EXPECT_TRUE(keychain->ContainsCertificate(KeychainFixture::Der("leaf")));
    EXPECT_TRUE(keychain->ContainsCertificate(KeychainFixture::Der("inter")));
    EXPECT_FALSE(keychain->ContainsCertificate(KeychainFixture::Der("root")));
    EXPECT_EQ(holder->ImportPKCS12(0, nullptr, "pw", "", imported, 0xFFFFFFFF), CERTSTORE_ERROR_BAD_PARAMETER);
}

TEST(CCollectiveCertStore, SelfSignedVerificationCertificateReachesNoStore)
{
    KeychainFixture fixture(false);
    auto holder = Acquire(CERT_STORE_MAC);
    const auto root = KeychainFixture::Der("root");
    ASSERT_EQ(holder->AddVerificationCertificate(static_cast<unsigned int>(root.size()), root.data()), 0);
    // Had the peer's root reached the keychain store, the chain would end in it.
    const auto inter = KeychainFixture::Der("inter");
    ASSERT_EQ(holder->AddVerificationCertificate(static_cast<unsigned int>(inter.size()), inter.data()), 0);
    const auto leaf = KeychainFixture::Der("leaf");
    unsigned int reasons = 0;
    EXPECT_EQ(holder->VerifyServerCertificate(static_cast<unsigned int>(leaf.size()), leaf.data(),
                                              CERT_CONTEXT_TLS_SERVER, "gw.test", reasons,
                                              static_cast<eCertVerifyRevocationType>(2), true),
              CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER);
    EXPECT_EQ(reasons, CONFIRM_REASON_UNTRUSTED);
}

}  // namespace
