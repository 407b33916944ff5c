// CertObj: the client API's handle on one client certificate: thumbprint, validity, signatures
// with its private key and the certificate description the agent service receives.
// Part of the client API in vpn/Api/Public; reaches the stores only through CCertHelper.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Public/ApiTypes.h"
#include "Certificates/CertificateTypes.h"
#include "Utility/SecureString.h"

class CCertHelper;
class CCertificate;
class CCertificateInfoTlv;

// The kind of certificate a CertObj holds; only client certificates are in use.
enum CertType : std::uint32_t
{
    CERTTYPE_CLIENT = 1,
};

// Complete after construction: whether it holds a certificate is told by getLastResult() (0)
// and getClientCertificate() (not null). No lock of its own: used by one thread at a time (the
// stores behind the helper guard themselves). An object built around a borrowed certificate
// never deletes it; its owner keeps it alive as long as the CertObj.
class CertObj
{
public:
    // Kind CERTTYPE_CLIENT: opens the client certificate with this SHA-1 thumbprint from every
    // store the helper allows; other kinds open nothing. The flag is kept and never consulted.
    CertObj(const std::string& thumbprint, CertType type, bool flag);
    // Borrows certificate (may be null); nothing is opened, the last result is 0.
    CertObj(CCertificate* certificate, CertType type, bool flag);
    // Imports a PKCS#12 into the stores of storeMask and keeps the certificate it yields; the
    // import's code is the last result (CERTSTORE_ERROR_BAD_PKCS12_PASSWORD, ..._BAD_PASSWORD).
    CertObj(unsigned char* data, unsigned int length, std::string& pkcs12Password, std::string& storePassword,
            unsigned int storeMask);
    virtual ~CertObj();
    CertObj(const CertObj&) = delete;
    CertObj& operator=(const CertObj&) = delete;

    // The helper over the stores the local policy allows, created on first call; null when the
    // stores could not be opened (the code is then the last result, and a later call tries
    // again). Owned by this object.
    CCertHelper* getCertHelperInstance();
    // Upper-case hexadecimal SHA-1 without separators, computed once; empty without a
    // certificate or when it cannot be computed.
    std::string& getCertThumbprint();
    // Always null: there is no native certificate context here.
    void* getCertificateContext() const { return nullptr; }
    CCertificate* getClientCertificate() const { return m_pCertificate; }
    // False without a certificate or once it has expired. With the ClearSmartcardPin
    // preference at "true" (its default) a true answer also makes the certificate forget its PIN.
    bool isCertificateValid();
    // Whole days before the not-after time (0 for less than a day); -1 when expired, unreadable
    // or without a certificate.
    long getDaysUntilExpired();
    // Subject, issuer and store on three lines; "Failed getting properties" when they cannot
    // be read; empty without a certificate.
    std::string toString();
    // VPNERROR_NONE, VPNERROR_CERT_UNREADABLE (also without a certificate), ..._EXPIRED or
    // ..._NOT_YET_VALID; times equal to a bound count as valid.
    VPNError getCertificateError();
    // False with 0 without a certificate.
    [[nodiscard]] long isSmartCardCert(bool& fromSmartcard);
    // The store's display text; empty without a certificate.
    std::string getStoreText() const;
    // Same CCertificate instance, not merely the same certificate.
    bool operator==(const CertObj& other) const;
    // Keeps the PIN (wiped when replaced or dropped) and hands it to the certificate.
    void setCertPin(const std::string& pin);
    // The certificate's CERT_STORE_ bit; 0 without a certificate.
    unsigned int GetStoreType() const;
    // Hashes data and signs the digest with PKCS#1 v1.5 padding into signature, sized to the
    // signature's length. CERTIFICATE_ERROR_NULL_POINTER without a certificate,
    // CERTIFICATE_ERROR_SIGN_FAILED when the key gives no signature, else the certificate's code
    // (CERTIFICATE_ERROR_BAD_PASSWORD for a wrong or missing key password).
    [[nodiscard]] long HashAndSignData(const std::vector<unsigned char>& data, std::vector<unsigned char>& signature,
                                       eHashAlg algorithm);
    // Thumbprint (1), store kind (2) and smart-card flag (7); with withChain also the
    // certificates-only PKCS#7 of the certificate and its chain (3).
    // CERTIFICATE_ERROR_NOT_INITIALIZED without a certificate.
    [[nodiscard]] long GetCertificateInfo(CCertificateInfoTlv& info, bool withChain);
    // The same, then the items of a multiple-certificate answer: hashAlgorithm (14), storeText
    // (10), signatureBase64 (13), "pkcs7" (12) and the PKCS#7 in base64 with 64-character lines
    // (11, empty without the chain). A failure returns at once; attributes written stay.
    [[nodiscard]] long GetCertificateInfo(CCertificateInfoTlv& info, const std::string& storeText,
                                          const std::string& hashAlgorithm, const std::string& signatureBase64,
                                          bool withChain);

    // The result of the constructor's open or import, of the helper's creation and of the last
    // properties or fingerprint read.
    long getLastResult() const { return m_lastResult; }
    CertType getCertType() const { return m_certType; }
    bool getFlag() const { return m_flag; }

private:
    // Reads the certificate's properties into a record the caller frees with freeProperties.
    [[nodiscard]] long readProperties(CERT_PROPERTIES*& properties);
    void freeProperties(CERT_PROPERTIES*& properties) const;
    // Whether the ClearSmartcardPin preference asks for the PIN to be forgotten ("true" when
    // it cannot be read).
    static bool clearPinAfterValidation();

    std::unique_ptr<CCertHelper> m_pCertHelper;
    CertType m_certType;
    bool m_flag;
    SecureString<std::string> m_pin;
    CCertificate* m_pCertificate = nullptr;
    bool m_borrowed = false;
    SecureString<std::string> m_thumbprint;
    long m_lastResult = 0;
};
