// CCertificate: the abstract certificate of the system. Store-backed certificates keep an inner
// COpenSSLCertificate made from their DER and the base forwards most queries to it; the base also
// holds the server pins and makes fingerprints, detail lines and the agent's certificate record.
// Part of vpn/CommonCrypt/Certificates.
#pragma once

#include <list>
#include <memory>
#include <string>

#include "Certificates/CertificateTypes.h"

class CCertDistName;
class CCertificateInfoTlv;
class COpenSSLCertificate;
class CSubjectAltName;

// Used by one thread at a time; no lock (the stores serialise access to what they hand out).
// Results are codes of the certificate row unless stated. Buffers of the operations ending in
// "Alloc" are arrays the caller releases with array delete; a properties record is released only
// through FreeProperties; an entry by the caller.
class CCertificate
{
public:
    // Detail-mask bits of GetDetailStrings and ToString, in the order the lines appear.
    static constexpr unsigned int DETAIL_STORE = 0x800;
    static constexpr unsigned int DETAIL_SUBJECT = 0x1;
    static constexpr unsigned int DETAIL_NAME_FIELDS = 0x2;
    static constexpr unsigned int DETAIL_ISSUER = 0x4;
    static constexpr unsigned int DETAIL_VALIDITY = 0x8;
    static constexpr unsigned int DETAIL_SERIAL = 0x10;
    static constexpr unsigned int DETAIL_SHA1 = 0x40;
    static constexpr unsigned int DETAIL_MD5 = 0x20;
    static constexpr unsigned int DETAIL_DNS_NAMES = 0x80;
    static constexpr unsigned int DETAIL_IP_ADDRESSES = 0x100;
    static constexpr unsigned int DETAIL_EMAILS = 0x200;
    static constexpr unsigned int DETAIL_CRL_POINTS = 0x400;

    CCertificate() = default;
    virtual ~CCertificate();
    CCertificate(const CCertificate&) = delete;
    CCertificate& operator=(const CCertificate&) = delete;

    [[nodiscard]] virtual long Open(unsigned int length, const unsigned char* der) = 0;
    [[nodiscard]] virtual long DeleteFromStore() = 0;
    [[nodiscard]] virtual long SetPassword(const char* password) = 0;
    // Verifies for a purpose and adds confirm-reason bits (never clears any).
    [[nodiscard]] virtual long Verify(eCertContextID context, bool flag, const char* serverName,
                                      unsigned int& confirmReasons) = 0;
    [[nodiscard]] virtual long AddVerificationCert(unsigned int length, const unsigned char* der) = 0;
    // Replaces the inner certificate with one made from der; on failure there is none.
    [[nodiscard]] virtual long OpenOpenSSLCert(unsigned int length, const unsigned char* der);
    // Sized copies: length gives the buffer size and returns the size needed; a null or short
    // buffer gets CERTIFICATE_ERROR_INSUFFICIENT_BUFFER.
    [[nodiscard]] virtual long GetCertDER(unsigned int& length, unsigned char* buffer) const;
    [[nodiscard]] virtual long GetCertDERAlloc(unsigned int& length, unsigned char*& der) const;
    [[nodiscard]] virtual long GetSubjDistNameDER(unsigned int& length, unsigned char* buffer) const;
    [[nodiscard]] virtual long GetSubjDistNameDERAlloc(unsigned int& length, unsigned char*& der) const;
    [[nodiscard]] virtual long GetIssuerDistNameDER(unsigned int& length, unsigned char* buffer) const;
    [[nodiscard]] virtual long GetIssuerDistNameDERAlloc(unsigned int& length, unsigned char*& der) const;
    // properties must be null on entry; on failure a record given back is still the caller's.
    [[nodiscard]] virtual long GetProperties(CERT_PROPERTIES*& properties) const;
    [[nodiscard]] virtual long FreeProperties(CERT_PROPERTIES*& properties) const;
    // A new entry (the caller deletes it) carrying this certificate's own store kind.
    [[nodiscard]] virtual long GetEntry(CERT_ENTRY*& entry) const;
    [[nodiscard]] virtual long GetFingerprint(CERT_HASH& hash, eHashAlg algorithm) const;
    [[nodiscard]] virtual long GetCertType(eCertType& type) const;
    [[nodiscard]] virtual long VerifySignature(const unsigned char* data, unsigned int dataLength,
                                               const unsigned char* signature, unsigned int signatureLength) const;
    [[nodiscard]] virtual long VerifyKeyUsage(const char* rule) const;
    [[nodiscard]] virtual long VerifyExtKeyUsage(const char* rule) const;
    [[nodiscard]] virtual long VerifyDistName(const char* rule) const;
    [[nodiscard]] virtual long VerifyTemplateIdentifier(const char* rule) const;
    [[nodiscard]] virtual long VerifySignDate(unsigned long long time) const;
    [[nodiscard]] virtual long IsFIPSCompliant(unsigned int& confirmReasons) const;
    [[nodiscard]] virtual long GetEKUFromCert(std::list<std::string>& usages) const;
    [[nodiscard]] virtual long GetKUFromCert(unsigned long& usage) const;
    [[nodiscard]] virtual long GetClientSignCapabilities(std::string& signatureAlgorithms, bool& known);
    // One store-kind bit; a value, not a result code.
    virtual unsigned int GetStoreType() const = 0;
    [[nodiscard]] virtual long SignHash(const unsigned char* hash, unsigned int hashLength, unsigned char* signature,
                                        unsigned int& signatureLength, eHashAlg algorithm,
                                        eRSAPaddingType padding) = 0;
    // Hashes the data with MD5, SHA-1, SHA-256, SHA-384 or SHA-512 and signs the digest;
    // CERTIFICATE_ERROR_BAD_PARAMETER for any other algorithm, before anything is hashed.
    [[nodiscard]] virtual long HashAndSignData(const unsigned char* data, unsigned int dataLength,
                                               unsigned char* signature, unsigned int& signatureLength,
                                               eHashAlg algorithm, eRSAPaddingType padding);
    [[nodiscard]] virtual long DetermineFromSmartcard();
    [[nodiscard]] virtual long FromSmartcard(bool& fromSmartcard);
    virtual std::string GetStoreTypeText() const;
    // Thumbprint, store kind and smart-card flag for the agent service.
    [[nodiscard]] virtual long GetCertificateInfo(CCertificateInfoTlv& info);
    [[nodiscard]] virtual long GetSubjectAltName(CSubjectAltName& names) const = 0;
    [[nodiscard]] virtual long GetCNList(std::list<std::string>& commonNames) = 0;
    // The detail lines joined with ", "; fewer lines (never a code) when something fails.
    virtual std::string ToString(unsigned int detailMask);
    virtual std::list<std::string> GetDetailStrings(unsigned int detailMask);

    // The issuer as a new name the caller deletes; null on failure.
    [[nodiscard]] long GetIssuerDistName(CCertDistName*& name) const;
    // The fingerprint as upper-case hexadecimal; text is emptied first.
    [[nodiscard]] long GetFingerprint(std::string& text, eHashAlg algorithm) const;
    void SetCertificatePinList(const std::list<std::string>& pins);
    const std::list<std::string>& GetCertificatePinList() const { return m_certificatePinList; }
    // Appends name to a colon-separated list.
    static void AddSigalgToList(const char* name, std::string& list);
    // Whether both inner certificates are the same certificate.
    bool IsX509Same(const CCertificate* other) const;

    // The display text of one store-kind bit; "Unknown" for 0, several bits or an unknown one.
    static std::string StoreTypeText(unsigned int storeKind);

protected:
    // Pins of the server being verified: upper-case hexadecimal SHA-512 of a public key.
    std::list<std::string> m_certificatePinList;
    // The inner certificate; null until OpenOpenSSLCert succeeds. COpenSSLCertificate leaves it null.
    std::unique_ptr<COpenSSLCertificate> m_pOSSLCert;
};
