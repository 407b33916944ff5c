// CTlsCertificateSigner: the signing half of a TLS transport: signs a handshake with one client
// certificate object, whose key stays where it lives. Part of vpn/CommonCrypt/TlsSigning.
#pragma once

#include "TlsSigning/ITlsSigningTransport.h"

class CCertificate;

// Borrows the certificate, which must outlive the handshakes signed with it. Used on one
// handshake thread at a time, as the certificate object is.
class CTlsCertificateSigner : public ITlsSigningTransport
{
public:
    explicit CTlsCertificateSigner(CCertificate* certificate = nullptr) : m_certificate(certificate) {}

    void SetCertificate(CCertificate* certificate) { m_certificate = certificate; }
    CCertificate* GetCertificate() const { return m_certificate; }

    // Signs through CCertificate::HashAndSignData; an EC signature is turned from r||s into DER.
    int EVPSign(unsigned char* signature, unsigned long* signatureLength, eRSAPaddingType padding, eHashAlg hash,
                eCertKeyType keyType, const unsigned char* data, unsigned long dataLength) override;
    // The code of the certificate's last signing (0 before any), so that a transport can tell a
    // bad password from other failures.
    long LastSignResult() const { return m_lastSignResult; }

private:
    CCertificate* m_certificate;
    long m_lastSignResult = 0;
};
