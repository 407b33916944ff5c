// CCertHelper: client certificates, their display order, chains as PKCS#7, imports, deletion
// and lookups. Part of vpn/CommonCrypt/Certificates.
#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "Certificates/CCertHelper.h"
#include "Certificates/CCertNameList.h"
#include "Certificates/CCertPKCS7.h"
#include "Certificates/CCertificate.h"
#include "Logging/CAppLog.h"
#include "ResultCodes.h"

namespace {

// Display rank of a key kind: EC first, RSA next, anything else (or unreadable) last.
int keyRank(const CERT_PROPERTIES* properties)
{
    // Properties that could not be read rank with the unknown key kinds, at the end.
    if (properties == nullptr) return 2;
    if (properties->keyType == CERT_KEY_TYPE_EC) return 0;
    if (properties->keyType == CERT_KEY_TYPE_RSA) return 1;
    return 2;
}

// A certificate's sort inputs, captured once so the comparator never calls into the certificate.
struct SortKey
{
    CCertificate* certificate;
    int rank;
    // These two fields are filled only for EC and RSA keys. For rank 2 they stay 0, so those
    // certificates tie and keep their input order.
    std::uint32_t keyLength;
    std::int64_t notAfter;
};

}  // namespace

long CCertHelper::GetAcceptableIssuerList(const SSL* ssl, CCertNameList*& issuers)
{
    if (ssl == nullptr) return CERTSTORE_ERROR_BAD_PARAMETER;
    if (!m_store) return CERTSTORE_ERROR_NOT_INITIALIZED;
    // The list the server sent for the handshake is read. Both a missing list and an empty one are
    // reported as NULL_POINTER.
    const STACK_OF(X509_NAME)* names = SSL_get_client_CA_list(ssl);
    if (names == nullptr || sk_X509_NAME_num(names) == 0) {
        VX_LOG_RC('W', "SSL_get_client_CA_list", CERTSTORE_ERROR_NULL_POINTER);
        return CERTSTORE_ERROR_NULL_POINTER;
    }
    long rc = 0;
    issuers = new (std::nothrow) CCertNameList(rc);
    if (issuers == nullptr) return CERTSTORE_ERROR_MEMALLOC_FAILED;
    // When construction or AddStack fails, the allocated list stays in issuers, and the caller
    // must delete it.
    if (rc != 0) {
        VX_LOG_RC('E', "CCertNameList::CCertNameList", rc);
        return rc;
    }
    rc = issuers->AddStack(names);
    if (rc != 0) VX_LOG_RC('E', "CCertNameList::AddStack", rc);
    return rc;
}

long CCertHelper::Enumerate(eCertType type, std::list<CCertificate*>& certs, unsigned int storeMask)
{
    // A missing store gives BAD_PARAMETER here, not the not-initialized code the other methods
    // use.
    if (!m_store) return CERTSTORE_ERROR_BAD_PARAMETER;
    // Certificates already in certs are freed first, so the result never mixes old entries with
    // new ones.
    FreeCertificates(certs);
    const long rc = m_store->Enumerate(type, certs);
    if (rc != 0) {
        VX_LOG_RC('E', "CCertStore::Enumerate", rc);
        return rc;
    }
    for (auto it = certs.begin(); it != certs.end();) {
        // Entries whose store type shares no bit with storeMask are deleted and removed. Null
        // entries are kept. Example: with storeMask 0x1, a certificate of store type 0x2 is
        // dropped.
        if (*it != nullptr && ((*it)->GetStoreType() & storeMask) == 0) {
            delete *it;
            it = certs.erase(it);
        } else {
            ++it;
        }
    }
    return 0;
}

long CCertHelper::GetClientCertificates(CERT_ENTRY* filter, CCertNameList* issuers, std::list<CCertificate*>& certs,
                                        unsigned int storeMask)
{
    if (!m_store) return CERTSTORE_ERROR_NOT_INITIALIZED;
    FreeCertificates(certs);
    // The listing's store mask travels with the call; the store's default is never changed.
    long rc = 0;
    // A filter or an issuer list selects matching certificates. With neither, every client
    // certificate in the masked stores is listed.
    if (filter != nullptr || issuers != nullptr) {
        rc = m_store->GetCertificates(filter, issuers, certs, storeMask);
        if (rc != 0)
            VX_LOG_RC_MSG('W', "CCollectiveCertStore::GetCertificates", rc,
                          "No certificates were found using the specified certificate matching criteria");
    } else {
        rc = m_store->Enumerate(CERT_TYPE_CLIENT, certs, storeMask);
        if (rc != 0) VX_LOG_RC('W', "CCollectiveCertStore::Enumerate", rc);
    }
    return rc;
}

void CCertHelper::SortCertList(std::list<CCertificate*>& certs)
{
    // Lists of zero or one entries are already in order, and no properties are read for them.
    if (certs.size() < 2) return;
    // The properties are read once per certificate, so the order is a strict weak ordering even
    // for certificates whose properties cannot be read (they rank last).
    std::vector<SortKey> keys;
    keys.reserve(certs.size());
    for (CCertificate* certificate : certs) {
        CERT_PROPERTIES* properties = nullptr;
        // A certificate counts as readable only when GetProperties succeeds and actually returns
        // properties.
        const bool ok = certificate != nullptr && certificate->GetProperties(properties) == 0 && properties != nullptr;
        SortKey key{certificate, keyRank(ok ? properties : nullptr), 0, 0};
        if (ok && key.rank < 2) {
            key.keyLength = properties->keyLength;
            key.notAfter = properties->notAfter;
        }
        // Properties are released right after the key is captured, including any returned by a
        // failed call.
        if (properties != nullptr) (void)certificate->FreeProperties(properties);
        keys.push_back(key);
    }
    // Example: EC 256, RSA 2048 and RSA 4096 sort to EC 256, RSA 4096, RSA 2048. Two RSA 2048 keys
    // put the later notAfter first. stable_sort keeps full ties in their input order.
    std::stable_sort(keys.begin(), keys.end(), [](const SortKey& a, const SortKey& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        if (a.keyLength != b.keyLength) return a.keyLength > b.keyLength;
        return a.notAfter > b.notAfter;
    });
    // The list is rebuilt from the same pointers; no certificate is freed or copied.
    certs.clear();
    for (const SortKey& key : keys) certs.push_back(key.certificate);
}

long CCertHelper::OpenClientCertificate(const std::string& thumbprint, CCertificate*& cert, unsigned int storeMask)
{
    cert = nullptr;
    std::list<CCertificate*> certs;
    const long rc = GetClientCertificates(nullptr, nullptr, certs, storeMask);
    if (rc != 0) {
        FreeCertificates(certs);
        VX_LOG_RC('E', "GetClientCertificates", rc);
        return rc;
    }
    for (auto it = certs.begin(); it != certs.end(); ++it) {
        std::string candidate;
        // Entries that are null or whose SHA-1 fingerprint cannot be read are skipped, not treated
        // as errors. The match is an exact string comparison.
        if (*it == nullptr || (*it)->GetFingerprint(candidate, HASH_ALG_SHA1) != 0) continue;
        if (candidate == thumbprint) {
            cert = *it;
            // The match is taken out of the list before the rest is freed. The caller then owns it
            // and must delete it.
            certs.erase(it);
            break;
        }
    }
    FreeCertificates(certs);
    return cert != nullptr ? 0 : CERTIFICATE_ERROR_NO_SUCH_ENTRY;
}

void CCertHelper::FreeCertificates(std::list<CCertificate*>& certs)
{
    if (!m_store) return;
    (void)m_store->FreeCertList(certs);
}

long CCertHelper::OpenCertificate(unsigned int length, const unsigned char* der, CCertificate*& cert)
{
    cert = nullptr;
    if (der == nullptr) return CERTSTORE_ERROR_BAD_PARAMETER;
    if (!m_store) return CERTSTORE_ERROR_NOT_INITIALIZED;
    const long rc = m_store->OpenCertificate(length, der, cert);
    if (rc != 0) VX_LOG_RC('E', "CCollectiveCertStore::OpenCertificate", rc);
    return rc;
}

long CCertHelper::GetCertChain(CCertificate* cert, std::list<CCertificate*>& chain)
{
    if (!m_store) return CERTSTORE_ERROR_NOT_INITIALIZED;
    return m_store->GetCertChain(cert, chain);
}

long CCertHelper::GetCertPKCS7(const std::string& thumbprint, std::vector<unsigned char>& pkcs7)
{
    CCertificate* opened = nullptr;
    // The lookup searches all stores, not the helper's allowed set.
    long rc = OpenClientCertificate(thumbprint, opened, CCollectiveCertStore::ALL_STORES);
    if (rc != 0) {
        VX_LOG_RC('E', "CCertHelper::OpenClientCertificate", rc);
        return rc;
    }
    // The opened certificate is freed once its chain has been packed.
    std::unique_ptr<CCertificate> certificate(opened);
    return GetCertPKCS7(certificate.get(), pkcs7);
}

long CCertHelper::GetCertPKCS7(CCertificate* cert, std::vector<unsigned char>& pkcs7)
{
    long rc = 0;
    // A fresh container is built per call, so its bytes hold only this certificate's chain.
    CCertPKCS7 container(rc);
    if (rc != 0) {
        VX_LOG_RC('E', "CCertPKCS7", rc);
        return rc;
    }
    rc = GetCertPKCS7(cert, container);
    if (rc != 0) {
        VX_LOG_RC('E', "CCertHelper::GetCertPKCS7", rc);
        return rc;
    }
    rc = container.GetPKCS7(pkcs7);
    if (rc != 0) VX_LOG_RC('E', "CCertPKCS7::GetPKCS7", rc);
    return rc;
}

long CCertHelper::GetCertPKCS7(CCertificate* cert, CCertPKCS7& container)
{
    if (cert == nullptr) return CERTIFICATE_ERROR_BAD_PARAMETER;
    if (!m_store) return CERTSTORE_ERROR_NOT_INITIALIZED;
    std::list<CCertificate*> chain;
    long rc = m_store->GetCertChain(cert, chain);
    if (rc != 0) {
        VX_LOG_RC('E', "CCollectiveCertStore::GetCertChain", rc);
    } else {
        // The container is reset before the chain is added, so a reused container does not keep
        // certificates from earlier calls.
        rc = container.Reset();
        if (rc != 0) VX_LOG_RC('E', "CCertPKCS7::Reset", rc);
        if (rc == 0) {
            rc = container.AddCertListToPKCS7(chain);
            if (rc != 0) VX_LOG_RC('E', "CCertPKCS7::AddCertListToPKCS7", rc);
        }
    }
    // The chain's certificates are freed on each path, including after a failed GetCertChain.
    FreeCertificates(chain);
    return rc;
}

long CCertHelper::GetCertPKCS7(const X509_STORE_CTX* ctx, std::vector<unsigned char>& pkcs7)
{
    // The output is cleared first, so any failure returns it empty.
    pkcs7.clear();
    if (ctx == nullptr) return CERTSTORE_ERROR_BAD_PARAMETER;
    long rc = 0;
    CCertPKCS7 container(rc);
    if (rc != 0) {
        VX_LOG_RC('E', "CCertPKCS7", rc);
        return rc;
    }
    X509* leaf = X509_STORE_CTX_get0_cert(ctx);
    if (leaf == nullptr) {
        VX_LOG_ERROR("CCertHelper::GetCertPKCS7 - missing peer certificate");
        return CERTIFICATE_ERROR_UNKNOWN;
    }
    // The leaf is added first, then the untrusted entries except nulls and copies of the leaf.
    // Example: untrusted [L, I1] with leaf L adds L then I1.
    rc = container.AddCertToPKCS7(leaf);
    if (rc != 0) {
        VX_LOG_RC('E', "CCertHelper::AddCertToPKCS7", rc);
        return rc;
    }
    STACK_OF(X509)* untrusted = X509_STORE_CTX_get0_untrusted(ctx);
    for (int i = 0; untrusted != nullptr && i < sk_X509_num(untrusted); ++i) {
        X509* element = sk_X509_value(untrusted, i);
        if (element == nullptr || X509_cmp(element, leaf) == 0) continue;
        rc = container.AddCertToPKCS7(element);
        if (rc != 0) {
            VX_LOG_RC('E', "CCertHelper::AddCertToPKCS7", rc);
            return rc;
        }
    }
    rc = container.GetPKCS7(pkcs7);
    if (rc != 0) VX_LOG_RC('E', "CCertPKCS7::GetPKCS7", rc);
    return rc;
}

long CCertHelper::GetCertDERChain(const std::string& thumbprint, std::list<std::vector<unsigned char>>& ders,
                                  unsigned int storeMask)
{
    CCertificate* opened = nullptr;
    // OpenClientCertificate transfers ownership of the match, and the owner below deletes it when
    // this method returns.
    long rc = OpenClientCertificate(thumbprint, opened, storeMask);
    if (rc != 0) {
        VX_LOG_RC('E', "CCertHelper::OpenClientCertificate", rc);
        return rc;
    }
    std::unique_ptr<CCertificate> certificate(opened);
    std::list<CCertificate*> chain;
    rc = m_store->GetCertChain(certificate.get(), chain);
    if (rc != 0) {
        VX_LOG_RC('E', "CCollectiveCertStore::GetCertChain", rc);
        FreeCertificates(chain);
        return rc;
    }
    std::vector<unsigned char> buffer;
    for (CCertificate* member : chain) {
        if (member == nullptr) continue;
        unsigned int length = 0;
        // The first call with a null buffer only asks for the size. INSUFFICIENT_BUFFER is the
        // expected answer to that query.
        rc = member->GetCertDER(length, nullptr);
        if (rc != 0 && rc != CERTIFICATE_ERROR_INSUFFICIENT_BUFFER) {
            VX_LOG_RC('E', "CCertificate::GetCertDER", rc);
            break;
        }
        buffer.resize(length);
        rc = member->GetCertDER(length, buffer.data());
        if (rc != 0) {
            VX_LOG_RC('E', "CCertificate::GetCertDER", rc);
            break;
        }
        // The vector is copied into ders, so buffer can be reused for the next member. After a
        // failure, ders keeps the DERs already added.
        ders.push_back(buffer);
    }
    FreeCertificates(chain);
    return rc;
}

long CCertHelper::ImportPKCS12(unsigned int length, const unsigned char* data, const std::string& password,
                               const std::string& text, CCertificate*& cert, unsigned int storeKinds)
{
    if (length == 0 || data == nullptr) return CERTSTORE_ERROR_BAD_PARAMETER;
    if (!m_store) return CERTSTORE_ERROR_NOT_INITIALIZED;
    const long rc = m_store->ImportPKCS12(length, data, password, text, cert, storeKinds);
    if (rc != 0) VX_LOG_RC('E', "CCollectiveCertStore::ImportPKCS12", rc);
    return rc;
}

long CCertHelper::ImportCertificate(const std::vector<unsigned char>& der, const std::string& password,
                                    eCertType type, unsigned int storeKinds, CCertificate** cert)
{
    if (der.empty()) return CERTSTORE_ERROR_BAD_PARAMETER;
    if (!m_store) return CERTSTORE_ERROR_NOT_INITIALIZED;
    // The store takes storeKinds before type, the reverse of this method's parameter order.
    const long rc = m_store->ImportCertificate(der, password, storeKinds, type, cert);
    if (rc != 0) VX_LOG_RC('E', "CCollectiveCertStore::ImportCertificate", rc);
    return rc;
}

long CCertHelper::DeleteCertificate(const std::string& thumbprint, unsigned int storeKinds,
                                    const std::string& userName)
{
    // A zero storeKinds names no store and an empty thumbprint names no certificate, so both are
    // rejected before reaching the store.
    if (storeKinds == 0 || thumbprint.empty()) return CERTSTORE_ERROR_BAD_PARAMETER;
    if (!m_store) return CERTSTORE_ERROR_NOT_INITIALIZED;
    const long rc = m_store->DeleteCertificate(thumbprint, storeKinds, userName);
    if (rc != 0) VX_LOG_RC('E', "CCollectiveCertStore::DeleteCertificate", rc);
    return rc;
}

bool CCertHelper::FindCertInStore(const std::vector<unsigned char>& der, unsigned int storeKinds, eCertType type)
{
    if (der.empty()) {
        VX_LOG_ERROR("Bad Parameter");
        return false;
    }
    if (!m_store) {
        VX_LOG_ERROR("Not initialized");
        return false;
    }
    // A false result does not say whether the DER was absent, the store was missing or the input
    // was empty. Only the log separates these cases.
    return m_store->FindCertInStore(der, storeKinds, type);
}

bool CCertHelper::ExternalVerificationNeeded()
{
    // Without a store, the answer is that no external verification is needed.
    return m_store ? m_store->ExternalVerificationNeeded() : false;
}
