// COpenSSLCertificate: the certificate held as an OpenSSL X509 object: its DER and names, the
// properties record, fingerprints, key information, usages and its own checks (rules, dates,
// usage policy, pins, FIPS, key size, signatures, embedded-NUL names).
// Part of vpn/CommonCrypt/Certificates.
#pragma once

#include <openssl/x509.h>

#include <list>
#include <string>

#include "Certificates/CCertificate.h"
#include "OpenSSLOwners.h"

// Used by one thread at a time; no lock. The inner certificate of the store-backed classes, and
// used alone wherever a certificate arrives as bytes or as an OpenSSL object.
class COpenSSLCertificate : public CCertificate
{
public:
    // The allocating DER query a sized query uses.
    enum eOSSLDERAllocFN : int
    {
        DER_ALLOC_CERTIFICATE = 0,
        DER_ALLOC_SUBJECT = 1,
        DER_ALLOC_ISSUER = 2,
    };

    // An empty certificate; initialises OpenSSL for cryptography. rc 0.
    explicit COpenSSLCertificate(long& rc);
    // Holds a duplicate of certificate (the caller keeps its own); rc as Open(certificate).
    COpenSSLCertificate(X509* certificate, long& rc);
    ~COpenSSLCertificate() override;

    // CERTIFICATE_ERROR_BAD_PARAMETER for null; CERTIFICATE_ERROR_PROVIDER_ERROR (logged) for bytes
    // that are not one DER certificate. A held certificate is dropped first in either case.
    [[nodiscard]] long Open(unsigned int length, const unsigned char* der) override;
    [[nodiscard]] long DeleteFromStore() override;
    [[nodiscard]] long SetPassword(const char* password) override;
    [[nodiscard]] long Verify(eCertContextID context, bool flag, const char* serverName,
                              unsigned int& confirmReasons) override;
    [[nodiscard]] long AddVerificationCert(unsigned int length, const unsigned char* der) override;
    [[nodiscard]] long GetCertDER(unsigned int& length, unsigned char* buffer) const override;
    [[nodiscard]] long GetCertDERAlloc(unsigned int& length, unsigned char*& der) const override;
    [[nodiscard]] long GetSubjDistNameDER(unsigned int& length, unsigned char* buffer) const override;
    [[nodiscard]] long GetSubjDistNameDERAlloc(unsigned int& length, unsigned char*& der) const override;
    [[nodiscard]] long GetIssuerDistNameDER(unsigned int& length, unsigned char* buffer) const override;
    [[nodiscard]] long GetIssuerDistNameDERAlloc(unsigned int& length, unsigned char*& der) const override;
    // Fills a new record. Any field that cannot be filled makes the whole call fail: a record
    // given back with a failure is still the caller's to free, but never one to read.
    [[nodiscard]] long GetProperties(CERT_PROPERTIES*& properties) const override;
    [[nodiscard]] long FreeProperties(CERT_PROPERTIES*& properties) const override;
    [[nodiscard]] long GetEntry(CERT_ENTRY*& entry) const override;
    // The digest of the DER certificate; the algorithm is chosen from the RSA column whatever the
    // key (so MD5+SHA-1 works for EC certificates too). CERTIFICATE_ERROR_NULL_POINTER for no digest.
    [[nodiscard]] long GetFingerprint(CERT_HASH& hash, eHashAlg algorithm) const override;
    using CCertificate::GetFingerprint;
    [[nodiscard]] long GetCertType(eCertType& type) const override;
    // A signature made with this certificate's key over data: RSA PKCS#1 v1.5 with SHA-256,
    // SHA-384 or SHA-512 (named by the signature itself), or ECDSA as raw r and s with the
    // digest fixed by the curve size (256: SHA-256, 384: SHA-384, 521: SHA-512).
    [[nodiscard]] long VerifySignature(const unsigned char* data, unsigned int dataLength,
                                       const unsigned char* signature, unsigned int signatureLength) const override;
    [[nodiscard]] long VerifyKeyUsage(const char* rule) const override;
    [[nodiscard]] long VerifyExtKeyUsage(const char* rule) const override;
    [[nodiscard]] long VerifyDistName(const char* rule) const override;
    [[nodiscard]] long VerifyTemplateIdentifier(const char* rule) const override;
    // 0 when not before <= time <= not after; CERTIFICATE_ERROR_INVALID_TIMESTAMP otherwise.
    [[nodiscard]] long VerifySignDate(unsigned long long time) const override;
    // Adds 0x100 with 0x1000 (signature digest) or 0x2000 (RSA key under 2048 bits) for a
    // certificate outside FIPS rules; 0 for any certificate given.
    [[nodiscard]] long IsFIPSCompliant(unsigned int& confirmReasons) const override;
    [[nodiscard]] long GetEKUFromCert(std::list<std::string>& usages) const override;
    [[nodiscard]] long GetKUFromCert(unsigned long& usage) const override;
    [[nodiscard]] long GetClientSignCapabilities(std::string& signatureAlgorithms, bool& known) override;
    unsigned int GetStoreType() const override;
    [[nodiscard]] long SignHash(const unsigned char* hash, unsigned int hashLength, unsigned char* signature,
                                unsigned int& signatureLength, eHashAlg algorithm, eRSAPaddingType padding) override;
    [[nodiscard]] long GetSubjectAltName(CSubjectAltName& names) const override;
    [[nodiscard]] long GetCNList(std::list<std::string>& commonNames) override;

    [[nodiscard]] virtual long Open(const X509* certificate);
    // SHA-256 over data against a DER signature (RSA PKCS#1 v1.5 or DER ECDSA).
    [[nodiscard]] virtual long VerifyBufferSignature(const unsigned char* data, unsigned int dataLength,
                                                     const unsigned char* signature,
                                                     unsigned int signatureLength) const;
    // CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED for a subject or an alternative name holding a
    // NUL character (or, in the subject, another control character below 0x10).
    [[nodiscard]] virtual long AnalyzeForSecurityThreat();

    // The held object, not duplicated; null when none. The caller must not free it, nor change
    // it: an object opened from DER may be shared with every other holder of the same bytes.
    X509* GetX509Cert() const { return m_certificate.get(); }
    [[nodiscard]] long GetKeyInfo(eCertKeyType& type, unsigned int& bits, unsigned int& maxSignatureSize) const;
    // Key usage and extended key usage fit for a gateway (contexts 1 and 2; other contexts pass).
    [[nodiscard]] long VerifyUsagePolicy(eCertContextID context) const;
    // 0 when the SHA-512 of the public key (pinHash, 128 upper-case hex digits) is one of pins,
    // exactly; CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED (not logged) when it is not.
    // commonNames receives the subject's common names for the caller's log.
    [[nodiscard]] long VerifyCertificatePinPolicy(const std::list<std::string>& pins, std::string& pinHash,
                                                  std::string& commonNames) const;
    [[nodiscard]] long VerifyKeySize(int minimumBits) const;
    // The subject and alternative names as the properties record holds them.
    [[nodiscard]] long GetAltNameExtensions(CSubjectAltName& names) const;

    [[nodiscard]] static long IsFIPSCompliant(const X509* certificate, unsigned int& confirmReasons);
    // Whether OpenSSL runs in FIPS mode; whether the FIPS switch is strict.
    static bool InFipsMode();
    static bool InStrictMode();
    // Whether an ASN.1 string holds a NUL character anywhere (its last position included).
    static bool nullPrefixExists(const ASN1_STRING* text);

private:
    // GetKeyInfo without the signature size; a failure is logged.
    [[nodiscard]] long keyInfo(eCertKeyType& type, unsigned int& bits) const;
    [[nodiscard]] long sizedDER(eOSSLDERAllocFN which, unsigned int& length, unsigned char* buffer) const;
    [[nodiscard]] long nameDERAlloc(bool issuer, unsigned int& length, unsigned char*& der) const;
    [[nodiscard]] long fillProperties(CERT_PROPERTIES& properties) const;
    [[nodiscard]] long verifyRsaSignature(const unsigned char* data, unsigned int dataLength,
                                          const unsigned char* signature, unsigned int signatureLength) const;
    [[nodiscard]] long verifyEcdsaSignature(const unsigned char* data, unsigned int dataLength,
                                            const unsigned char* signature, unsigned int signatureLength,
                                            unsigned int keyBits) const;

    vxossl::X509Ptr m_certificate;
    unsigned int m_storeKind = CERT_STORE_OSSL;
};
