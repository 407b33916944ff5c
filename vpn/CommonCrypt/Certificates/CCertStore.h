// CCertStore: the abstract certificate store. Fixes what every store implements and supplies
// what is the same for all of them: choosing client certificates by filter and issuer list,
// opening by filter, hash or thumbprint, the pins, and the confirm-reason texts and codes.
// Part of vpn/CommonCrypt/Certificates.
#pragma once

#include <list>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "CertVerifyTypes.h"
#include "Certificates/CCertificate.h"
#include "Certificates/CertificateTypes.h"
#include "ResultCodes.h"

class CCertNameList;

// The base takes no lock; a store used by several threads serialises its own calls. The reason
// texts are built during static initialisation and read-only afterwards, so any thread may read
// them. Results are codes of the certificate-store row unless stated.
class CCertStore
{
public:
    explicit CCertStore(unsigned int storeKind) : m_storeKind(storeKind) {}
    virtual ~CCertStore() = default;
    CCertStore(const CCertStore&) = delete;
    CCertStore& operator=(const CCertStore&) = delete;

    // Appends the store's certificates of that type; the caller owns them.
    [[nodiscard]] virtual long Enumerate(eCertType wanted, std::list<CCertificate*>& certificates) = 0;
    // A certificate object of the store's own class for that DER.
    [[nodiscard]] virtual long OpenCertificate(unsigned int length, const unsigned char* der,
                                               CCertificate*& certificate) = 0;
    // The chain the store builds for the certificate, leaf first; the caller owns the objects.
    [[nodiscard]] virtual long GetCertChain(CCertificate* certificate, std::list<CCertificate*>& chain) = 0;
    [[nodiscard]] virtual long AddVerificationCertificate(unsigned int length, const unsigned char* der) = 0;
    [[nodiscard]] virtual long VerifyServerCertificate(unsigned int length, const unsigned char* der,
                                                       eCertContextID context, const char* serverName,
                                                       unsigned int& confirmReasons,
                                                       eCertVerifyRevocationType revocation, bool collectReasons) = 0;
    [[nodiscard]] virtual long ClearVerificationCertificates() = 0;
    // As VerifyServerCertificate, with the intermediates and pins given in place of those the
    // store holds: it reads no state a call may change, so verifications may run on several
    // threads at once. The base has none: CERTSTORE_ERROR_NOT_IMPLEMENTED.
    [[nodiscard]] virtual long VerifyServerCertificateWith(unsigned int length, const unsigned char* der,
                                                           const std::vector<std::vector<unsigned char>>& intermediates,
                                                           const std::list<std::string>& pins, eCertContextID context,
                                                           const char* serverName, unsigned int& confirmReasons,
                                                           eCertVerifyRevocationType revocation, bool collectReasons);
    [[nodiscard]] virtual long ImportPKCS12(unsigned int length, const unsigned char* pkcs12, const std::string& password,
                                            const std::string& secondText, CCertificate*& certificate) = 0;
    [[nodiscard]] virtual long ImportCertificate(const std::vector<unsigned char>& der, const std::string& text,
                                                 eCertType type, CCertificate** certificate) = 0;
    virtual bool FindCertInStore(const std::vector<unsigned char>& der, eCertType type) = 0;
    virtual bool ExternalVerificationNeeded() = 0;
    // Sets revoke to false; 0.
    [[nodiscard]] virtual long GetSystemCertRevocationFlag(bool& revoke);

    // The client certificates of this store that pass filter (when given) and whose chain has an
    // issuer in issuers (when given). Fully matching certificates come first, those kept only
    // because a usage extension is missing and not required come last. 0 when one was found;
    // otherwise the last code of the walk (0 when nothing failed).
    [[nodiscard]] long GetCertificates(const CERT_ENTRY* filter, CCertNameList* issuers,
                                       std::list<CCertificate*>& certificates);
    // The first certificate passing filter; CERTSTORE_ERROR_CERT_NOT_FOUND when none does.
    [[nodiscard]] long OpenCertificate(const CERT_ENTRY* filter, CCertificate*& certificate);
    // The first client certificate whose fingerprint of hash's algorithm equals hash.
    [[nodiscard]] long OpenCertificate(const CERT_HASH* hash, CCertificate*& certificate);
    // The same by hexadecimal text of at most 129 characters (an odd last character is ignored).
    [[nodiscard]] long OpenCertificate(const std::string& thumbprint, CCertificate*& certificate, eHashAlg algorithm);
    // Deletes every certificate of the list (null entries skipped) and empties it; the count it had.
    std::size_t FreeCertList(std::list<CCertificate*>& certificates) const;
    void SetCertificatePinList(const std::list<std::string>& pins);
    const std::list<std::string>& GetCertificatePinList() const { return m_certificatePinList; }
    unsigned int GetStoreKind() const { return m_storeKind; }

    // A new T of this store's kind opened with the DER of certificate; out is null on failure.
    template <typename T>
    [[nodiscard]] long ConvertToCertSubClass(CCertificate* certificate, T*& out);

    // Identity comparison of a filter with a candidate: serial hash (when the filter's algorithm
    // is set and both algorithms and lengths agree), common name and subject (when set, exact).
    static bool compareCertEntry(const CERT_ENTRY& filter, const CERT_ENTRY& entry);
    static bool compareCertHash(const CERT_HASH& first, const CERT_HASH& second);
    // 0 when an issuer of the certificate's chain is in issuers; CERTSTORE_ERROR_CERT_NOT_FOUND.
    [[nodiscard]] long certFromIssuerList(CCertificate* certificate, CCertNameList* issuers);

    // The reason texts (English, as the message catalog's keys).
    static std::map<unsigned int, std::string> createCertErrorStringMap();
    // The texts of the set bits, lowest first, translated when translate is set. A set bit
    // without a text ends the list there, with a warning.
    static std::list<std::string> GetConfirmReasonStrings(unsigned int reasons, bool translate);
    static std::list<std::string> GetFIPSReasonStrings(unsigned int reasons);
    static void LogConfirmReasonStrings(unsigned int reasons, bool translate);
    // The code a reason mask stands for: hard reasons first, then the ask-user ones; 0 for none.
    [[nodiscard]] static long GetStatusCodeFromConfirmReasons(unsigned int reasons);
    // The reason bit of one result code.
    static unsigned int GetConfirmReasonFromStatusCode(long code);
    // Whether a verification's code is one the user may be asked to accept (name, usage, policy,
    // chain, revocation-information and OCSP problems), as opposed to a failure.
    static bool IsAskUserCode(long code);

    static const std::map<unsigned int, std::string> sm_certErrorStringMap;

protected:
    unsigned int m_storeKind;
    std::list<std::string> m_certificatePinList;
};

template <typename T>
long CCertStore::ConvertToCertSubClass(CCertificate* certificate, T*& out)
{
    out = nullptr;
    if (certificate == nullptr) return CERTSTORE_ERROR_BAD_PARAMETER;
    unsigned int length = 0;
    unsigned char* der = nullptr;
    long rc = certificate->GetCertDERAlloc(length, der);
    if (rc != 0) {
        delete[] der;
        return rc;
    }
    T* made = new (std::nothrow) T(rc, m_storeKind);
    if (made == nullptr) rc = CERTSTORE_ERROR_MEMALLOC_FAILED;
    if (rc == 0) rc = made->Open(length, der);
    delete[] der;
    if (rc != 0) {
        delete made;
        return rc;
    }
    out = made;
    return 0;
}
