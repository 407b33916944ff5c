// CCertPKCS7: a certificate chain as one certificates-only PKCS#7 (SignedData without content or
// signers), the form in which chains travel to the agent and come back from other components.
// Part of vpn/CommonCrypt/Certificates.
#pragma once

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <list>
#include <vector>

#include "OpenSSLOwners.h"

class CCertificate;

// Used by one thread at a time; no lock. Results are codes of the PKCS#7 row, except the
// certificate-row codes of DER decoding that AddCertToPKCS7 passes on. Certificates keep the
// order in which they were added.
class CCertPKCS7
{
public:
    using Bytes = std::vector<unsigned char>;

    // An empty container; a failure to make it is left in result.
    explicit CCertPKCS7(long& result);
    // The container of PKCS#7 DER, of any type. CERTPKCS7_ERROR_BAD_PARAMETER for empty DER (or
    // more than OpenSSL can take), CERTPKCS7_ERROR_OPENSSL_LIB for bytes that do not decode.
    CCertPKCS7(long& result, const Bytes& der);
    // A container holding the certificates of the list; CERTPKCS7_ERROR_BAD_PARAMETER for an
    // empty list.
    CCertPKCS7(long& result, const std::list<CCertificate*>& certificates);
    ~CCertPKCS7();
    CCertPKCS7(const CCertPKCS7&) = delete;
    CCertPKCS7& operator=(const CCertPKCS7&) = delete;

    // Replaces the container by a new empty one.
    [[nodiscard]] long Reset();
    // Adds each certificate in order; null entries are skipped with a warning. The first failure
    // is returned, the certificates added before it stay.
    [[nodiscard]] long AddCertListToPKCS7(const std::list<CCertificate*>& certificates);
    [[nodiscard]] long AddCertToPKCS7(CCertificate* certificate);
    // A DER certificate; undecodable bytes give CERTIFICATE_ERROR_PROVIDER_ERROR.
    [[nodiscard]] long AddCertToPKCS7(unsigned int length, const unsigned char* der);
    // The container takes its own reference; the caller keeps cert.
    [[nodiscard]] long AddCertToPKCS7(X509* cert);
    // The container as DER.
    [[nodiscard]] long GetPKCS7(Bytes& der) const;
    // The container's own certificate stack (null when it carries none), borrowed for the
    // container's life. certificates must be null on entry. Only signed and signed-and-enveloped
    // containers carry certificates: CERTPKCS7_ERROR_UNSUPPORTED_PKCS7_TYPE for the others.
    [[nodiscard]] long GetX509Stack(STACK_OF(X509)*& certificates) const;
    // A new stack of copies, which the caller frees with its certificates.
    [[nodiscard]] long GetX509StackAlloc(STACK_OF(X509)*& certificates) const;
    // The DER of each certificate, in order; ders is emptied first.
    [[nodiscard]] long GetDERCertList(std::list<Bytes>& ders) const;

private:
    // Frees the container and makes a new empty one of type signed with data content.
    [[nodiscard]] long initPKCS7();
    // GetX509Stack for the readers: a container without a certificate set is
    // CERTPKCS7_ERROR_NULL_POINTER; each failure is logged.
    [[nodiscard]] long certificatesToRead(STACK_OF(X509)*& own) const;

    vxossl::Pkcs7Ptr m_pPKCS7;
};
