// CTlsCertificateSigner: signs a TLS handshake with one client certificate object.
// Part of vpn/CommonCrypt/TlsSigning.
#include "TlsSigning/CTlsCertificateSigner.h"

#include <climits>
#include <cstring>
#include <vector>

#include "Certificates/CCertificate.h"
#include "Certificates/COpenSSLCertUtils.h"
#include "Logging/CAppLog.h"
#include "ResultCodes.h"

int CTlsCertificateSigner::EVPSign(unsigned char* signature, unsigned long* signatureLength, eRSAPaddingType padding,
                                   eHashAlg hash, eCertKeyType keyType, const unsigned char* data,
                                   unsigned long dataLength)
{
    if (signature == nullptr || signatureLength == nullptr || data == nullptr) {
        VX_LOG_ERROR("Unexpected NULL pointer");
        return 0;
    }
    if (m_certificate == nullptr) {
        VX_LOG_ERROR("Certifcate not found");
        return 0;
    }
    if (dataLength > UINT_MAX || *signatureLength > UINT_MAX) {
        VX_LOG_ERROR("Data of %lu bytes cannot be signed", dataLength);
        return 0;
    }
    // The certificate writes r||s for ECDSA, at most twice the signature size the TLS stack
    // expects for DER; the buffer is sized for the larger of the two.
    std::vector<unsigned char> raw(static_cast<std::size_t>(*signatureLength) * 2 + 16);
    auto rawLength = static_cast<unsigned int>(raw.size());
    m_lastSignResult = 0;
    if (const long rc = m_certificate->HashAndSignData(data, static_cast<unsigned int>(dataLength), raw.data(),
                                                       rawLength, hash, padding);
        rc != 0) {
        m_lastSignResult = rc;
        VX_LOG_RC('E', "CCertificate::HashAndSignData", rc);
        return 0;
    }
    raw.resize(rawLength);
    if (keyType == CERT_KEY_TYPE_EC) {
        std::vector<unsigned char> der;
        if (const long rc = COpenSSLCertUtils::GetECDSASigFromRawSig(raw, der); rc != 0) {
            VX_LOG_RC('E', "COpenSSLCertUtils::GetECDSASigFromRawSig", rc);
            return 0;
        }
        raw.swap(der);
    }
    if (raw.size() > *signatureLength) {
        VX_LOG_ERROR("Signature of %zu bytes does not fit %lu", raw.size(), *signatureLength);
        return 0;
    }
    std::memcpy(signature, raw.data(), raw.size());
    *signatureLength = raw.size();
    return 1;
}
