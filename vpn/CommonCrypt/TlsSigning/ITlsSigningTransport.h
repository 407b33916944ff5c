// ITlsSigningTransport: what the TLS signing provider asks of the transport whose client
// certificate signs a handshake. Part of vpn/CommonCrypt/TlsSigning; the gateway transport
// implements it.
#pragma once

#include "Certificates/CertificateTypes.h"

// Called on the handshake's thread, from inside OpenSSL; must not throw.
class ITlsSigningTransport
{
public:
    virtual ~ITlsSigningTransport() = default;

    // Hashes data with hash and signs the digest with the transport's client certificate (RSA
    // with the padding; ECDSA as DER). signatureLength in: room of signature; out: the length
    // written. 1 on success, 0 on failure (logged).
    virtual int EVPSign(unsigned char* signature, unsigned long* signatureLength, eRSAPaddingType padding,
                        eHashAlg hash, eCertKeyType keyType, const unsigned char* data,
                        unsigned long dataLength) = 0;
};
