// CCollectiveCertStore: the one process-wide certificate store the system talks to: the union of
// the keychain and PEM-file stores a caller may use, with the allowed stores recorded per
// verification context, server verification over them and the routing of every other store
// operation. Part of vpn/CommonCrypt/Certificates.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Certificates/CCertStore.h"
#include "Utility/CInstanceSmartPtr.h"

class CManualLock;

// Every operation, the acquisition and the release take the class lock (recursive), so member
// stores are never asked concurrently. The store masks a verification or a client listing uses
// are passed with the call and held only for its length under that lock; between calls the
// instance keeps the defaults (verification: CERT_STORE_MAC; client listing: every store).
class CCollectiveCertStore : public CCertStore
{
public:
    static constexpr unsigned int DEFAULT_VERIFY_STORES = CERT_STORE_MAC;
    static constexpr unsigned int ALL_STORES = 0xFFFFFFFF;
    // The kinds whose stores take imports.
    static constexpr unsigned int IMPORTING_STORES = 0x540F;

    // Creates the instance on first use with the stores of allowed opened, or has the existing
    // one open the stores of allowed it lacks; records allowed for context and hands one
    // acquisition to holder. CERTSTORE_ERROR_NO_STORE when no store of the mask can be had.
    [[nodiscard]] static long AcquireStore(CInstanceSmartPtr<CCollectiveCertStore>& holder, unsigned int allowedStores,
                                           const std::string& userName, eCertContextID context);
    // Drops one acquisition; the last deletes the instance and forgets the recorded contexts.
    void releaseInstance();

    // Appends the certificates of the type from every store (for client certificates only the
    // stores of the client listing's mask), keeping only those of the type and, in FIPS mode,
    // the FIPS-compliant ones. CERTSTORE_ERROR_CERT_NOT_FOUND only when no store answered.
    [[nodiscard]] long Enumerate(eCertType wanted, std::list<CCertificate*>& certificates) override;
    // The same with the client listing limited to the stores of clientStores.
    [[nodiscard]] long Enumerate(eCertType wanted, std::list<CCertificate*>& certificates, unsigned int clientStores);
    [[nodiscard]] long OpenCertificate(unsigned int length, const unsigned char* der,
                                       CCertificate*& certificate) override;
    using CCertStore::OpenCertificate;
    [[nodiscard]] long GetCertChain(CCertificate* certificate, std::list<CCertificate*>& chain) override;
    [[nodiscard]] long AddVerificationCertificate(unsigned int length, const unsigned char* der) override;
    // Verification with the default verification stores.
    [[nodiscard]] long VerifyServerCertificate(unsigned int length, const unsigned char* der, eCertContextID context,
                                               const char* serverName, unsigned int& confirmReasons,
                                               eCertVerifyRevocationType revocation, bool collectReasons) override;
    // Verification by the open stores whose kind is in verifyStores and in the mask recorded for
    // the context. A verification that consults no store fails (CERTSTORE_ERROR_NO_STORE, reason
    // CONFIRM_REASON_UNTRUSTED added): nothing vouched for the certificate.
    [[nodiscard]] long VerifyServerCertificate(unsigned int length, const unsigned char* der, eCertContextID context,
                                               const char* serverName, unsigned int& confirmReasons,
                                               eCertVerifyRevocationType revocation, bool collectReasons,
                                               unsigned int verifyStores);
    // The same verification with the chain's intermediates given with the call, in place of
    // those handed in before: the class lock is held only to read the stores, masks and pins, not
    // while the stores verify, so verifications on several threads run side by side. An
    // intermediate that is self-signed or does not decode is left out.
    [[nodiscard]] long VerifyServerChain(unsigned int length, const unsigned char* der,
                                         const std::vector<std::vector<unsigned char>>& intermediates,
                                         eCertContextID context, const char* serverName, unsigned int& confirmReasons,
                                         eCertVerifyRevocationType revocation, bool collectReasons,
                                         unsigned int verifyStores);
    // Whether an intermediate handed in may help build chains: 0 with member false for a
    // self-signed certificate (only anchors end chains); the decoding failure otherwise.
    [[nodiscard]] static long IsChainMember(unsigned int length, const unsigned char* der, bool& member);
    [[nodiscard]] long ClearVerificationCertificates() override;
    // Not implemented through the store interface: CERTSTORE_ERROR_NOT_IMPLEMENTED.
    [[nodiscard]] long ImportPKCS12(unsigned int length, const unsigned char* pkcs12, const std::string& password,
                                    const std::string& secondText, CCertificate*& certificate) override;
    [[nodiscard]] long ImportCertificate(const std::vector<unsigned char>& der, const std::string& text,
                                         eCertType type, CCertificate** certificate) override;
    bool FindCertInStore(const std::vector<unsigned char>& der, eCertType type) override;
    bool ExternalVerificationNeeded() override;
    [[nodiscard]] long GetSystemCertRevocationFlag(bool& revoke) override;

    // The base's client-certificate selection, its listing limited to clientStores.
    [[nodiscard]] long GetCertificates(const CERT_ENTRY* filter, CCertNameList* issuers,
                                       std::list<CCertificate*>& certificates, unsigned int clientStores = ALL_STORES);
    // Deletes the client certificate with that SHA-1 thumbprint from every store of storeMask that
    // holds it; CERTSTORE_ERROR_CERT_DELETE_FAILED when none did. userName is not used.
    [[nodiscard]] long DeleteCertificate(const std::string& thumbprint, unsigned int storeMask,
                                         const std::string& userName);
    // Opens the PKCS#12 with the password, strips its root and imports the rest into the
    // importing stores of storeMask; certificate receives the imported one (the user keychain's
    // when several stores import).
    [[nodiscard]] long ImportPKCS12(unsigned int length, const unsigned char* pkcs12, const std::string& password,
                                    const std::string& text, CCertificate*& certificate, unsigned int storeMask);
    [[nodiscard]] long ImportCertificate(const std::vector<unsigned char>& der, const std::string& text,
                                         unsigned int storeMask, eCertType type, CCertificate** certificate);
    bool FindCertInStore(const std::vector<unsigned char>& der, unsigned int storeMask, eCertType type);

    // Direct access to one member store; the class lock stays held (once more) until
    // ReleaseCollectiveLock. CERTSTORE_ERROR_COLLECTIVE_ALREADY_LOCKED_FOR_STORE while one is out.
    [[nodiscard]] long GetCertStoreWithCollectiveLock(unsigned int kind, CCertStore*& store);
    [[nodiscard]] long ReleaseCollectiveLock(const CCertStore* store);
    bool haveStore(unsigned int kind) const;

    // Observers for callers and tests, read under the class lock.
    static unsigned int GetAcquisitionCount();
    static bool HasInstance();
    static bool GetContextMask(eCertContextID context, unsigned int& mask);
    std::vector<unsigned int> GetMemberKinds() const;
    // The class lock, for a caller whose sequence of calls (verification certificates, a
    // verification, their clearing) must not interleave with another thread's.
    static CManualLock& ClassLock();

private:
    CCollectiveCertStore(long& result, unsigned int allowedStores, const std::string& userName);
    ~CCollectiveCertStore() override;

    [[nodiscard]] long OpenStores(unsigned int mask, const std::string& userName);
    [[nodiscard]] long addMacStore(const std::string& userName, unsigned int kind);
    [[nodiscard]] long addFileStore(const std::string& userName, unsigned int kind);
    void logStore(unsigned int kind) const;
    CCertStore* findStore(unsigned int kind) const;
    [[nodiscard]] long enumerateLocked(eCertType wanted, std::list<CCertificate*>& certificates, unsigned int clientStores);
    [[nodiscard]] long filterCertTypes(eCertType wanted, std::list<CCertificate*>& certificates);
    [[nodiscard]] long filterFIPS(std::list<CCertificate*>& certificates);
    // Both verifications: with intermediates null the member stores' own intermediates and pins
    // serve, under the class lock for the whole call; otherwise those given, the lock taken only
    // to read the shared state.
    [[nodiscard]] long verifyServer(unsigned int length, const unsigned char* der,
                                    const std::vector<std::vector<unsigned char>>* intermediates,
                                    eCertContextID context, const char* serverName, unsigned int& confirmReasons,
                                    eCertVerifyRevocationType revocation, bool collectReasons,
                                    unsigned int verifyStores);

    struct INSTANCE_INFO
    {
        CCollectiveCertStore* instance = nullptr;
        unsigned int acquisitionCount = 0;
        CCertStore* lockedStore = nullptr;
    };
    static INSTANCE_INFO sm_InstanceInfo;
    static std::map<eCertContextID, unsigned int> sm_ContextIdToAllowedStoresMap;

    std::list<std::unique_ptr<CCertStore>> m_stores;
    std::list<unsigned int> m_priorityOrder;
    // The client listing's mask while a listing runs under the class lock; ALL_STORES otherwise.
    unsigned int m_clientStores = ALL_STORES;
};
