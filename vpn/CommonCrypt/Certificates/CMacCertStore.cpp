// CMacCertStore: the keychain certificate store. Part of vpn/CommonCrypt/Certificates.
#include "Certificates/CMacCertStore.h"

#include <algorithm>
#include <new>

#include "Certificates/CMacCertUtils.h"
#include "Certificates/CMacCertificate.h"
#include "Keychain/KeychainTrust.h"
#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "ResultCodes.h"

using vxplatform::Keychain;
using vxplatform::KeychainBytes;
using vxplatform::KeychainDomain;

// Wraps the keychain domain picked by the store kind as a certificate store. The constructor
// starts the keychain modules through CMacCertUtils, and the destructor shuts them down only when
// that start succeeded, so each store holds exactly one count. Enumerate and GetCertChain open a
// keychain or run a trust evaluation on each call. They turn identities or chain members into heap
// CMacCertificate objects and add them to the caller's list. Server verification opens the DER as
// a CMacCertificate and hands it the stored intermediates and pins before calling its Verify. Both
// imports and FindCertInStore always use the user-domain keychain.
CMacCertStore::CMacCertStore(long& result, const std::string& userName, unsigned int kind)
    : CCertStore(kind), m_userName(userName)
{
    // When the start fails, m_started stays false, so the destructor skips ShutdownAPI and the
    // shared module counts stay paired.
    const long rc = CMacCertUtils::StartAPI();
    if (rc != 0) {
        VX_LOG_RC('E', "CMacCertUtils::StartAPI", rc);
        result = CERTSTORE_ERROR_PROVIDER_ERROR;
        return;
    }
    m_started = true;
    result = 0;
}

CMacCertStore::~CMacCertStore()
{
    (void)ClearVerificationCertificates();
    if (m_started) {
        const long rc = CMacCertUtils::ShutdownAPI();
        if (rc != 0) VX_LOG_RC('W', "CMacCertUtils::ShutdownAPI", rc);
    }
}

long CMacCertStore::openDomainKeychain(std::unique_ptr<Keychain>& out)
{
    // User is the default domain. CERT_STORE_MAC keeps it and the system and token kinds replace
    // it. Any other kind returns before anything is opened, and this is where a bad kind accepted
    // by the constructor first fails.
    KeychainDomain domain = KeychainDomain::User;
    switch (m_storeKind) {
    case CERT_STORE_MAC:
        VX_LOG_INFO("Enumerate CERT_STORE_MAC(%u)/kSecPreferencesDomainUser", m_storeKind);
        break;
    case CERT_STORE_MAC_SYSTEM:
        VX_LOG_INFO("Enumerate CERT_STORE_MAC_SYSTEM(%u)/kSecPreferencesDomainSystem", m_storeKind);
        domain = KeychainDomain::System;
        break;
    case CERT_STORE_MAC_SCARD:
        VX_LOG_INFO("Enumerate CERT_STORE_MAC_SCARD(%u)/kSecPreferencesDomainDynamic", m_storeKind);
        domain = KeychainDomain::Token;
        break;
    default: VX_LOG_ERROR("Unknown cert store: %u", m_storeKind); return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    // A new keychain handle is made on every call and owned through out, so the caller's
    // unique_ptr releases it.
    const int status = Keychain::Open(domain, m_userName, out);
    if (status != vxplatform::KEYCHAIN_OK) {
        VX_LOG_RC_MSG('E', "SecKeychainCopyDomainSearchList", CERTSTORE_ERROR_PROVIDER_ERROR, "status %d", status);
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    return 0;
}

long CMacCertStore::Enumerate(eCertType, std::list<CCertificate*>& certificates)
{
    std::unique_ptr<Keychain> keychain;
    long rc = openDomainKeychain(keychain);
    if (rc != 0) return rc;
    // CERT_NOT_FOUND, the result when the keychain has no identities, goes back without an error
    // log; other failures are logged. The logged count includes any certificates the caller's list
    // held before this call.
    rc = enumCertsFromKeychain(*keychain, certificates);
    if (rc != 0 && rc != CERTSTORE_ERROR_CERT_NOT_FOUND) VX_LOG_RC('E', "enumCertsFromKeychain", rc);
    VX_LOG_INFO("Enumerated certs in store %u, found %zu certs", m_storeKind, certificates.size());
    return rc;
}

long CMacCertStore::enumCertsFromKeychain(const Keychain& keychain, std::list<CCertificate*>& out)
{
    std::vector<vxplatform::KeychainIdentityPtr> identities;
    const int status = keychain.CopyIdentities(identities);
    // A failed copy and an empty result both map to CERT_NOT_FOUND and leave out untouched.
    if (status != vxplatform::KEYCHAIN_OK || identities.empty()) {
        VX_LOG_ERROR("SecItemCopyMatching returned no results (ret = %d)", status);
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    // last holds the code of the most recently processed identity only. The result is 0 when the
    // final identity converts, even if earlier ones failed, and an error when only the final one
    // failed. Successful conversions stay in out either way, and a skipped token duplicate leaves
    // last at 0.
    long last = 0;
    for (vxplatform::KeychainIdentityPtr& identity : identities) {
        long rc = 0;
        // Each identity is moved into its certificate; the moved-from entries stay in the local
        // vector, which is discarded on return.
        auto* certificate = new (std::nothrow) CMacCertificate(rc, m_storeKind, std::move(identity));
        if (certificate == nullptr) rc = CERTSTORE_ERROR_MEMALLOC_FAILED;
        last = rc;
        if (rc != 0) {
            VX_LOG_RC('E', "CMacCertificate", rc);
            delete certificate;
            continue;
        }
        // Only for the token store: a certificate whose X.509 content matches one already in out
        // is deleted instead of added, so the first one seen wins. This includes entries the
        // caller put there before the call.
        if (m_storeKind == CERT_STORE_MAC_SCARD &&
            std::any_of(out.begin(), out.end(), [&](const CCertificate* c) { return certificate->IsX509Same(c); })) {
            VX_LOG_INFO("Duplicate identity found on token, ignoring one from dynamic keychain");
            delete certificate;
            continue;
        }
        out.push_back(certificate);
    }
    return last;
}

long CMacCertStore::OpenCertificate(unsigned int length, const unsigned char* der, CCertificate*& certificate)
{
    certificate = nullptr;
    // certificate is cleared first, so a failure never leaves a stale pointer in the caller's
    // variable.
    if (length == 0 || der == nullptr) return CERTSTORE_ERROR_BAD_PARAMETER;
    long rc = 0;
    // When the constructor reports a failure, Open is skipped and the same path below deletes the
    // object.
    auto* made = new (std::nothrow) CMacCertificate(rc, m_storeKind);
    if (made == nullptr) return CERTSTORE_ERROR_MEMALLOC_FAILED;
    if (rc == 0) rc = made->Open(length, der);
    if (rc != 0) {
        VX_LOG_RC('E', "CMacCertificate::Open", rc);
        delete made;
        return rc;
    }
    // The store's user name is set on the certificate only after a successful open.
    made->SetKeychainUser(m_userName);
    certificate = made;
    return 0;
}

long CMacCertStore::GetCertChain(CCertificate* certificate, std::list<CCertificate*>& chain)
{
    // On success the chain is appended to whatever chain already holds; on any failure chain is
    // left as it was.
    if (certificate == nullptr) return CERTSTORE_ERROR_BAD_PARAMETER;
    CMacCertificate* converted = nullptr;
    long rc = ConvertToCertSubClass(certificate, converted);
    if (rc != 0) {
        VX_LOG_RC('E', "CCertStore::ConvertToCertSubClass", rc);
        return rc;
    }
    // owner deletes the converted object on every return below, whether or not the evaluation
    // succeeds.
    std::unique_ptr<CMacCertificate> owner(converted);
    if (converted->GetSecCertificateRef() == nullptr) return CERTSTORE_ERROR_NULL_POINTER;
    // The leaf goes first, followed by every stored verification certificate as a helper; e.g.
    // with two helpers added, the evaluation gets three certificates.
    std::vector<KeychainBytes> certificates{*converted->GetSecCertificateRef()};
    for (const KeychainBytes& helper : m_verificationCerts) certificates.push_back(helper);
    vxplatform::TrustEvaluation evaluation;
    // The domain mirrors openDomainKeychain, except that an unknown kind falls back to the user
    // domain here instead of failing.
    const KeychainDomain domain = m_storeKind == CERT_STORE_MAC_SYSTEM ? KeychainDomain::System
                                  : m_storeKind == CERT_STORE_MAC_SCARD ? KeychainDomain::Token
                                                                        : KeychainDomain::User;
    const int status = vxplatform::EvaluateTrust(certificates, vxplatform::TrustPolicy::Basic, {},
                                                 vxplatform::TrustScope{domain, m_userName}, evaluation);
    // Only the status of running the evaluation is checked; the chain is built without looking at
    // whether it was trusted.
    if (status != vxplatform::KEYCHAIN_OK) {
        VX_LOG_RC_MSG('E', "SecTrustEvaluate", CERTSTORE_ERROR_PROVIDER_ERROR, "status %d", status);
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    // Members are collected in a separate list and spliced in only after every one converts. A
    // failure part way frees those already made, so the caller never gets a partial chain.
    std::list<CCertificate*> built;
    for (const KeychainBytes& member : evaluation.chain) {
        rc = 0;
        auto* made = new (std::nothrow) CMacCertificate(rc, m_storeKind, member);
        if (made == nullptr) rc = CERTSTORE_ERROR_MEMALLOC_FAILED;
        if (rc != 0) {
            VX_LOG_RC('E', "CMacCertificate", rc);
            delete made;
            FreeCertList(built);
            return rc;
        }
        built.push_back(made);
    }
    chain.splice(chain.end(), built);
    return 0;
}

long CMacCertStore::AddVerificationCertificate(unsigned int length, const unsigned char* der)
{
    if (length == 0 || der == nullptr) return CERTSTORE_ERROR_BAD_PARAMETER;
    // The bytes are copied, so the caller's buffer may be released afterwards. An exact
    // byte-for-byte duplicate of a stored entry is dropped and still reports success, so adding
    // one certificate twice keeps one entry.
    std::vector<unsigned char> copy(der, der + length);
    if (std::find(m_verificationCerts.begin(), m_verificationCerts.end(), copy) == m_verificationCerts.end())
        m_verificationCerts.push_back(std::move(copy));
    return 0;
}

long CMacCertStore::ClearVerificationCertificates()
{
    m_verificationCerts.clear();
    return 0;
}

long CMacCertStore::VerifyServerCertificate(unsigned int length, const unsigned char* der, eCertContextID context,
                                            const char* serverName, unsigned int& confirmReasons,
                                            eCertVerifyRevocationType revocation, bool collectReasons)
{
    // This passes the stored intermediates and the pin list to the shared path; that path ignores
    // the revocation and collectReasons arguments.
    return VerifyServerCertificateWith(length, der, m_verificationCerts, m_certificatePinList, context, serverName,
                                       confirmReasons, revocation, collectReasons);
}

long CMacCertStore::VerifyServerCertificateWith(unsigned int length, const unsigned char* der,
                                                const std::vector<std::vector<unsigned char>>& intermediates,
                                                const std::list<std::string>& pins, eCertContextID context,
                                                const char* serverName, unsigned int& confirmReasons,
                                                eCertVerifyRevocationType, bool)
{
    // The certificate is opened through OpenCertificate, so it carries this store's kind and user
    // name.
    if (length == 0 || der == nullptr) return CERTSTORE_ERROR_BAD_PARAMETER;
    CCertificate* opened = nullptr;
    long rc = OpenCertificate(length, der, opened);
    if (rc != 0) {
        VX_LOG_RC('E', "CMacCertStore::OpenCertificate", rc);
        return rc;
    }
    std::unique_ptr<CCertificate> certificate(opened);
    // Each intermediate is added to this certificate only. A rejected one is logged as a warning,
    // and verification goes ahead without it.
    for (const std::vector<unsigned char>& helper : intermediates) {
        const long added = certificate->AddVerificationCert(static_cast<unsigned int>(helper.size()), helper.data());
        if (added != 0) VX_LOG_RC('W', "CMacCertificate::AddVerificationCert", added);
    }
    certificate->SetCertificatePinList(pins);
    // Revocation is not checked by the keychain store: the flag it passes stays false.
    rc = certificate->Verify(context, false, serverName, confirmReasons);
    // Codes for which IsAskUserCode is true are returned without an error log, and confirmReasons
    // keeps whatever Verify set.
    if (rc != 0 && !CCertStore::IsAskUserCode(rc)) VX_LOG_RC('E', "CMacCertificate::Verify", rc);
    return rc;
}

long CMacCertStore::openUserKeychain(std::unique_ptr<Keychain>& out)
{
    const int status = Keychain::Open(KeychainDomain::User, m_userName, out);
    // A missing keychain for this user maps to NULL_POINTER, while other open failures map to
    // PROVIDER_ERROR, so the two can be told apart.
    if (status == vxplatform::KEYCHAIN_NO_SUCH_KEYCHAIN) {
        VX_LOG_RC_MSG('E', "getpwname", CERTSTORE_ERROR_NULL_POINTER, "no home directory for the user");
        return CERTSTORE_ERROR_NULL_POINTER;
    }
    if (status != vxplatform::KEYCHAIN_OK) {
        VX_LOG_RC_MSG('E', "SecKeychainOpen", CERTSTORE_ERROR_PROVIDER_ERROR, "status %d", status);
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    return 0;
}

long CMacCertStore::ImportPKCS12(unsigned int length, const unsigned char* pkcs12, const std::string& password,
                                 const std::string&, CCertificate*& certificate)
{
    if (length == 0 || pkcs12 == nullptr) return CERTSTORE_ERROR_BAD_PARAMETER;
    // Any kind that shares a bit with CERT_STORE_MAC_SCARD is refused before the keychain is
    // opened.
    if ((m_storeKind & CERT_STORE_MAC_SCARD) != 0) return CERTSTORE_ERROR_UNEXPECTED;
    std::unique_ptr<Keychain> keychain;
    long rc = openUserKeychain(keychain);
    if (rc != 0) {
        VX_LOG_RC('E', "CMacCertStore::openKeychain", rc);
        return rc;
    }
    std::vector<vxplatform::KeychainIdentityPtr> imported;
    const int status = keychain->ImportPkcs12(KeychainBytes(pkcs12, pkcs12 + length), password, imported);
    if (status != vxplatform::KEYCHAIN_OK) {
        VX_LOG_RC_MSG('E', "SecKeychainItemImport", CERTSTORE_ERROR_CERT_IMPORT_FAILED, "status %d", status);
        return CERTSTORE_ERROR_CERT_IMPORT_FAILED;
    }
    // Each converted identity replaces and deletes the previous value of certificate, so the
    // caller ends up with the last identity only. Whatever certificate held on entry is deleted on
    // the first pass. An empty import returns 0 with certificate unchanged. On a conversion
    // failure, certificate is deleted and set to null.
    for (vxplatform::KeychainIdentityPtr& identity : imported) {
        rc = 0;
        auto* made = new (std::nothrow) CMacCertificate(rc, m_storeKind, std::move(identity));
        if (made == nullptr) rc = CERTSTORE_ERROR_MEMALLOC_FAILED;
        if (rc != 0) {
            VX_LOG_RC('E', "CMacCertificate", rc);
            delete made;
            delete certificate;
            certificate = nullptr;
            return rc;
        }
        delete certificate;
        certificate = made;
    }
    return 0;
}

long CMacCertStore::ImportCertificate(const std::vector<unsigned char>& der, const std::string&, eCertType,
                                      CCertificate**)
{
    if (der.empty()) return CERTSTORE_ERROR_BAD_PARAMETER;
    long rc = 0;
    // The DER is parsed into a stack certificate before the keychain is opened, so malformed input
    // fails without touching the keychain; the certificate-pointer argument is never written.
    CMacCertificate certificate(rc, m_storeKind);
    if (rc == 0) rc = certificate.Open(static_cast<unsigned int>(der.size()), der.data());
    if (rc != 0) {
        VX_LOG_RC('E', "CMacCertificate::Open", rc);
        return rc;
    }
    if (certificate.GetSecCertificateRef() == nullptr) {
        VX_LOG_RC('E', "CMacCertificate::GetSecCertificateRef", CERTSTORE_ERROR_NULL_POINTER);
        return CERTSTORE_ERROR_NULL_POINTER;
    }
    std::unique_ptr<Keychain> keychain;
    rc = openUserKeychain(keychain);
    if (rc != 0) {
        VX_LOG_RC('E', "CMacCertStore::openKeychain", rc);
        return rc;
    }
    const int status = keychain->AddCertificate(*certificate.GetSecCertificateRef());
    if (status != vxplatform::KEYCHAIN_OK && status != vxplatform::KEYCHAIN_DUPLICATE_ITEM) {
        VX_LOG_RC_MSG('E', "SecCertificateAddToKeychain", CERTSTORE_ERROR_PROVIDER_ERROR, "status %d", status);
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    return 0;
}

bool CMacCertStore::FindCertInStore(const std::vector<unsigned char>& der, eCertType)
{
    if (der.empty()) {
        VX_LOG_ERROR("Bad Paramter");
        return false;
    }
    // The user keychain is searched whatever this store's kind, and any open failure reads as not
    // found.
    std::unique_ptr<Keychain> keychain;
    const long rc = openUserKeychain(keychain);
    if (rc != 0) {
        VX_LOG_RC('E', "CMacCertStore::openKeychain", rc);
        return false;
    }
    std::vector<std::string> ignored;
    const bool found = keychain->ContainsCertificate(der, &ignored);
    // Names of certificates the search passed over are escaped with LogSafeText before logging;
    // they do not affect the result.
    for (const std::string& passedOver : ignored)
        VX_LOG_WARNING("Keychain certificate ignored: %s", LogSafeText::Escape(passedOver).c_str());
    return found;
}
