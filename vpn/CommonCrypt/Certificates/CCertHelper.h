// CCertHelper: the one entry to certificates for the client API and the TLS transport: server
// verification of a handshake's chain, a PKCS#7 or a list, thumbprints and CRL distribution
// points; client-certificate lists, their order and chains; imports and deletion. Every call goes
// to the process-wide collective store. Part of vpn/CommonCrypt/Certificates.
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <list>
#include <string>
#include <vector>

#include "Certificates/CCollectiveCertStore.h"
#include "Certificates/CertificateTypes.h"
#include "Utility/CInstanceSmartPtr.h"
#include "Utility/IHttpSession.h"

class CCertNameList;
class CCertPKCS7;
class CCertificate;
class CHostLocator;

// Used by one thread at a time; no lock of its own. Every store call takes the collective's
// class lock, and the store masks of a verification or a client listing travel with that call,
// so helpers on different threads never see each other's masks; a server verification carries
// its chain's intermediates the same way and holds the lock only while it reads shared state. Results are codes of the
// certificate-store and certificate rows; with an empty store (acquisition failed) the store-
// backed operations give CERTSTORE_ERROR_NOT_INITIALIZED.
class CCertHelper
{
public:
    CCertHelper(long& rc, unsigned int allowedStores, const std::string& userName);
    ~CCertHelper();
    CCertHelper(const CCertHelper&) = delete;
    CCertHelper& operator=(const CCertHelper&) = delete;

    // ---- Server verification; the last four arguments go to the collective unchanged ----
    // The handshake's leaf with its untrusted chain; thumbprint receives the leaf's SHA-1
    // fingerprint once the leaf is opened, whatever the verdict.
    [[nodiscard]] long VerifyServerCertificate(const X509_STORE_CTX* ctx, eCertContextID context, const char* serverName,
                                               std::string& thumbprint, unsigned int& reasons,
                                               eCertVerifyRevocationType revocation, bool collectReasons,
                                               unsigned int verifyStores);
    [[nodiscard]] long VerifyServerCertificate(const std::vector<unsigned char>& pkcs7, eCertContextID context,
                                               const char* serverName, unsigned int& reasons,
                                               eCertVerifyRevocationType revocation, bool collectReasons,
                                               unsigned int verifyStores);
    [[nodiscard]] long VerifyServerCertificate(const STACK_OF(X509)* chain, eCertContextID context,
                                               const char* serverName, unsigned int& reasons,
                                               eCertVerifyRevocationType revocation, bool collectReasons,
                                               unsigned int verifyStores);
    [[nodiscard]] long VerifyServerCertificate(const std::list<const X509*>& chain, eCertContextID context,
                                               const char* serverName, unsigned int& reasons,
                                               eCertVerifyRevocationType revocation, bool collectReasons,
                                               unsigned int verifyStores);
    [[nodiscard]] long AddVerificationCerts(const X509_STORE_CTX* ctx);
    [[nodiscard]] long AddVerificationCert(unsigned int length, const unsigned char* der);
    [[nodiscard]] long SetCertificatePinList(const std::list<std::string>& pins) const;
    // The DER of cert in a new array the caller releases with array delete.
    [[nodiscard]] static long X509ToDER(X509* cert, unsigned int& length, unsigned char*& der);

    // The HTTP session's verification function: verifyContext is a CCertHelper; the chain of
    // the handshake is verified for purpose and host by the user keychain, reasons collected.
    static long VerifyHttpSessionCert(void* verifyContext, const X509_STORE_CTX* store, eCertContextID purpose,
                                      const std::string& host, HTTP_CERT_TRUST_MODE trustMode,
                                      const std::string& thumbprint, unsigned int& confirmReasons);

    // ---- Server certificate and thumbprints ----
    [[nodiscard]] static long GetCertificateChain(const std::vector<unsigned char>& pkcs7,
                                                  std::list<std::vector<unsigned char>>& ders);
    [[nodiscard]] static long GetServerCertificate(const std::vector<unsigned char>& pkcs7,
                                                   std::vector<unsigned char>& der);
    [[nodiscard]] long GetServerCertThumbprint(const X509_STORE_CTX* ctx, eHashAlg algorithm, std::string& thumbprint);
    [[nodiscard]] long CheckServerCertThumbprint(const X509_STORE_CTX* ctx, const std::string& expected,
                                                 eHashAlg algorithm);
    [[nodiscard]] long GetCertThumbprint(const std::vector<unsigned char>& der, std::string& thumbprint,
                                         eHashAlg algorithm);
    [[nodiscard]] long GetCertThumbprintPKCS7(const std::vector<unsigned char>& pkcs7, std::string& thumbprint,
                                              eHashAlg algorithm);

    // ---- CRL distribution points ----
    [[nodiscard]] long GetCertCDPsFromChain(const X509_STORE_CTX* ctx, std::list<CHostLocator>& cdps);
    [[nodiscard]] long GetCertCDPsFromChain(const std::list<const X509*>& chain, std::list<CHostLocator>& cdps);
    [[nodiscard]] long stackOfX509ToCertList(const STACK_OF(X509)* stack, std::list<CCertificate*>& certs);
    [[nodiscard]] long FlushCachedCRLsIfNeeded(const std::list<const X509*>& chain, const std::string& host,
                                               unsigned int flags);
    [[nodiscard]] long flushCachedCRL(const std::string& url);

    // ---- Client certificates ----
    // A new list of the CA names the server sent (the caller deletes it, also after a failure
    // of filling it); CERTSTORE_ERROR_NULL_POINTER when it sent none.
    [[nodiscard]] long GetAcceptableIssuerList(const SSL* ssl, CCertNameList*& issuers);
    [[nodiscard]] long Enumerate(eCertType type, std::list<CCertificate*>& certs, unsigned int storeMask);
    [[nodiscard]] long GetClientCertificates(CERT_ENTRY* filter, CCertNameList* issuers,
                                             std::list<CCertificate*>& certs, unsigned int storeMask);
    // Display order: EC before RSA before other or unreadable keys; longer keys first; later
    // expiry first.
    static void SortCertList(std::list<CCertificate*>& certs);
    [[nodiscard]] long OpenClientCertificate(const std::string& thumbprint, CCertificate*& cert,
                                             unsigned int storeMask);
    void FreeCertificates(std::list<CCertificate*>& certs);
    [[nodiscard]] long OpenCertificate(unsigned int length, const unsigned char* der, CCertificate*& cert);
    [[nodiscard]] long GetCertChain(CCertificate* cert, std::list<CCertificate*>& chain);

    // ---- Chains of a client certificate ----
    [[nodiscard]] long GetCertPKCS7(const std::string& thumbprint, std::vector<unsigned char>& pkcs7);
    [[nodiscard]] long GetCertPKCS7(CCertificate* cert, std::vector<unsigned char>& pkcs7);
    [[nodiscard]] long GetCertPKCS7(CCertificate* cert, CCertPKCS7& container);
    [[nodiscard]] long GetCertPKCS7(const X509_STORE_CTX* ctx, std::vector<unsigned char>& pkcs7);
    [[nodiscard]] long GetCertDERChain(const std::string& thumbprint, std::list<std::vector<unsigned char>>& ders,
                                       unsigned int storeMask);

    // ---- Import, deletion and lookup ----
    [[nodiscard]] long ImportPKCS12(unsigned int length, const unsigned char* data, const std::string& password,
                                    const std::string& text, CCertificate*& cert, unsigned int storeKinds);
    [[nodiscard]] long ImportCertificate(const std::vector<unsigned char>& der, const std::string& password,
                                         eCertType type, unsigned int storeKinds, CCertificate** cert);
    [[nodiscard]] long DeleteCertificate(const std::string& thumbprint, unsigned int storeKinds,
                                         const std::string& userName);
    bool FindCertInStore(const std::vector<unsigned char>& der, unsigned int storeKinds, eCertType type);
    bool ExternalVerificationNeeded();

    unsigned int GetAllowedStores() const { return m_allowedStores; }

private:
    // Verifies one leaf DER with the chain's other certificates given with it.
    [[nodiscard]] long verifyLeaf(const std::vector<unsigned char>& leaf,
                                  const std::vector<std::vector<unsigned char>>& intermediates, eCertContextID context,
                                  const char* serverName, unsigned int& reasons, eCertVerifyRevocationType revocation,
                                  bool collectReasons, unsigned int verifyStores, const char* failedCallName);
    // Drops the intermediates a CRL lookup handed to the stores (AddVerificationCerts), which
    // stay there until the next server verification ends.
    void clearVerificationCertificates();
    [[nodiscard]] long initStoreCtx(const std::list<const X509*>& chain, X509_STORE_CTX* ctx);
    void clearStoreCtx(X509_STORE_CTX* ctx);

    unsigned int m_allowedStores;
    CInstanceSmartPtr<CCollectiveCertStore> m_store;
};
