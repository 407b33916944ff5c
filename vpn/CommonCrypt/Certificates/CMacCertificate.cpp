// CMacCertificate: keychain identities and certificates, deletion and signing inside the
// keychain layer. Part of vpn/CommonCrypt/Certificates.
#include "Certificates/CMacCertificate.h"

#include <cstring>

#include "Certificates/COpenSSLCertUtils.h"
#include "Certificates/COpenSSLCertificate.h"
#include "Logging/CAppLog.h"
#include "ResultCodes.h"

using vxplatform::KeyAlgorithm;
using vxplatform::KeychainBytes;

// Holds one certificate for the keychain store. It is either backed by a keychain identity, which
// allows deleting it and signing with its private key, or holds only DER bytes opened from a
// caller or a trust chain. Name queries and key information are read from m_pOSSLCert and fail
// with NULL_POINTER while it is empty. SignHash uses that key information to pick a keychain
// scheme through getKeyAlg and then has the identity sign. GetClientSignCapabilities asks the
// identity which candidate schemes it supports. Constructors report their outcome through rc.
CMacCertificate::CMacCertificate(long& rc, unsigned int storeKind) : m_storeKind(storeKind)
{
    rc = 0;
}

CMacCertificate::CMacCertificate(long& rc, unsigned int storeKind, vxplatform::KeychainIdentityPtr identity)
    : m_storeKind(storeKind)
{
    rc = 0;
    // A null identity is no error: rc stays 0 and the object holds nothing, so later calls that
    // need a certificate or identity report NULL_POINTER.
    if (!identity) return;
    rc = openOpenSSLCert(*identity);
    if (rc != 0) {
        VX_LOG_RC('E', "openOpenSSLCert", rc);
        return;
    }
    // The identity is kept only after its certificate parses; on failure it is not stored.
    m_identity = std::move(identity);
}

CMacCertificate::CMacCertificate(long& rc, unsigned int storeKind, const KeychainBytes& certificate)
    : m_storeKind(storeKind)
{
    // An empty byte vector gives BAD_PARAMETER without calling Open.
    if (certificate.empty()) {
        rc = CERTIFICATE_ERROR_BAD_PARAMETER;
        return;
    }
    rc = Open(static_cast<unsigned int>(certificate.size()), certificate.data());
    if (rc != 0) VX_LOG_RC('E', "CMacCertificate::Open", rc);
}

CMacCertificate::~CMacCertificate() = default;

long CMacCertificate::openOpenSSLCert(const vxplatform::KeychainIdentity& identity)
{
    const KeychainBytes& der = identity.CertificateDer();
    // An identity with no certificate bytes is reported as a provider failure.
    if (der.empty()) {
        VX_LOG_ERROR("SecIdentityCopyCertificate returned nil certificate reference but no error code");
        VX_LOG_RC('E', "SecIdentityCopyCertificate", CERTIFICATE_ERROR_PROVIDER_ERROR);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    const long rc = OpenOpenSSLCert(static_cast<unsigned int>(der.size()), der.data());
    if (rc != 0) VX_LOG_RC('E', "OpenOpenSSLCert", rc);
    return rc;
}

long CMacCertificate::Open(unsigned int length, const unsigned char* der)
{
    if (der == nullptr) return CERTIFICATE_ERROR_NULL_POINTER;
    // Any earlier certificate is dropped before parsing, so a failed reopen leaves the object with
    // no certificate rather than the old one.
    if (m_hasCertificate) {
        m_certificate.clear();
        m_hasCertificate = false;
        m_pOSSLCert.reset();
    }
    // The bytes are copied before parsing and stored only once parsing succeeds.
    KeychainBytes bytes(der, der + length);
    // The keychain takes only what decodes as exactly one certificate.
    long rc = OpenOpenSSLCert(length, der);
    if (rc != 0) {
        VX_LOG_RC('E', "OpenOpenSSLCert", rc);
        return rc;
    }
    m_certificate = std::move(bytes);
    m_hasCertificate = true;
    return 0;
}

long CMacCertificate::DeleteFromStore()
{
    // Only identity-backed certificates can be deleted; ones made only through Open have no
    // identity and return NULL_POINTER.
    if (!m_identity) return CERTIFICATE_ERROR_NULL_POINTER;
    const int status = m_identity->Delete();
    if (status != vxplatform::KEYCHAIN_OK) {
        VX_LOG_RC_MSG('E', "SecKeychainItemDelete", CERTIFICATE_ERROR_PROVIDER_ERROR, "status %d", status);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    return 0;
}

long CMacCertificate::SetPassword(const char*)
{
    // The password is ignored and success is reported.
    return 0;
}

long CMacCertificate::AddVerificationCert(unsigned int length, const unsigned char* der)
{
    if (length == 0 || der == nullptr) return CERTIFICATE_ERROR_BAD_PARAMETER;
    // Entries are appended without a duplicate check, unlike the store's own list.
    m_verificationCerts.emplace_back(der, der + length);
    return 0;
}

long CMacCertificate::FromSmartcard(bool& fromSmartcard)
{
    // Decided by the store kind alone, not by anything in the certificate.
    fromSmartcard = m_storeKind == CERT_STORE_MAC_SCARD;
    return 0;
}

long CMacCertificate::GetSubjectAltName(CSubjectAltName& names) const
{
    if (!m_pOSSLCert) return CERTIFICATE_ERROR_NULL_POINTER;
    const long rc = m_pOSSLCert->GetSubjectAltName(names);
    if (rc != 0) VX_LOG_RC('E', "COpenSSLCertificate::GetSubjectAltName", rc);
    return rc;
}

long CMacCertificate::GetCNList(std::list<std::string>& commonNames)
{
    if (!m_pOSSLCert) return CERTIFICATE_ERROR_NULL_POINTER;
    const long rc = m_pOSSLCert->GetCNList(commonNames);
    if (rc != 0) VX_LOG_RC('E', "COpenSSLCertificate::GetCNList", rc);
    return rc;
}

long CMacCertificate::getKeyAlg(eCertKeyType keyType, unsigned int keyBits, eHashAlg algorithm,
                                eRSAPaddingType padding, KeyAlgorithm& out)
{
    // out is preset, so it has a defined value on every error return.
    out = KeyAlgorithm::RsaPkcs1Raw;
    if (keyType == CERT_KEY_TYPE_RSA) {
        struct Row
        {
            eHashAlg hash;
            eRSAPaddingType padding;
            KeyAlgorithm scheme;
        };
        // For RSA, the scheme comes from the exact hash and padding pair. E.g. SHA384 with PSS
        // gives RsaPssSha384, while SHA1 with PSS has no row and returns UNEXPECTED. MD5_SHA1 maps
        // to the raw PKCS#1 scheme.
        static constexpr Row ROWS[] = {
            {HASH_ALG_MD5_SHA1, RSA_PADDING_PKCS1, KeyAlgorithm::RsaPkcs1Raw},
            {HASH_ALG_SHA1, RSA_PADDING_PKCS1, KeyAlgorithm::RsaPkcs1Sha1},
            {HASH_ALG_SHA256, RSA_PADDING_PKCS1, KeyAlgorithm::RsaPkcs1Sha256},
            {HASH_ALG_SHA384, RSA_PADDING_PKCS1, KeyAlgorithm::RsaPkcs1Sha384},
            {HASH_ALG_SHA512, RSA_PADDING_PKCS1, KeyAlgorithm::RsaPkcs1Sha512},
            {HASH_ALG_SHA256, RSA_PADDING_PSS, KeyAlgorithm::RsaPssSha256},
            {HASH_ALG_SHA384, RSA_PADDING_PSS, KeyAlgorithm::RsaPssSha384},
            {HASH_ALG_SHA512, RSA_PADDING_PSS, KeyAlgorithm::RsaPssSha512},
        };
        for (const Row& row : ROWS) {
            if (row.hash == algorithm && row.padding == padding) {
                out = row.scheme;
                return 0;
            }
        }
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    if (keyType == CERT_KEY_TYPE_EC) {
        // For EC, the key size alone sets the scheme and the requested hash is not consulted. E.g.
        // a 384-bit key gets EcdsaSha384 even when SHA256 was asked for, while a 224-bit key
        // returns UNEXPECTED.
        switch (keyBits) {
        case 256: out = KeyAlgorithm::EcdsaSha256; return 0;
        case 384: out = KeyAlgorithm::EcdsaSha384; return 0;
        case 521: out = KeyAlgorithm::EcdsaSha512; return 0;
        default: return CERTIFICATE_ERROR_UNEXPECTED;
        }
    }
    // Key types other than RSA and EC are BAD_PARAMETER.
    return CERTIFICATE_ERROR_BAD_PARAMETER;
}

long CMacCertificate::SignHash(const unsigned char* hash, unsigned int hashLength, unsigned char* signature,
                               unsigned int& signatureLength, eHashAlg algorithm, eRSAPaddingType padding)
{
    // A null signature buffer is allowed only with signatureLength 0; such a call is answered
    // below with the needed size.
    if (hash == nullptr || (signature == nullptr && signatureLength != 0)) return CERTIFICATE_ERROR_BAD_PARAMETER;
    if (!m_pOSSLCert) return CERTIFICATE_ERROR_NULL_POINTER;
    eCertKeyType keyType = CERT_KEY_TYPE_UNKNOWN;
    unsigned int keyBits = 0;
    unsigned int maxSize = 0;
    long rc = m_pOSSLCert->GetKeyInfo(keyType, keyBits, maxSize);
    if (rc != 0) {
        VX_LOG_RC('E', "COpenSSLCertificate::GetKeyInfo", rc);
        return CERTIFICATE_ERROR_SIGN_FAILED;
    }
    // The size is checked against maxSize from the key info before any signing. E.g. maxSize 256
    // with a caller length of 0 sets signatureLength to 256 and returns INSUFFICIENT_BUFFER.
    if (maxSize > signatureLength) {
        signatureLength = maxSize;
        return CERTIFICATE_ERROR_INSUFFICIENT_BUFFER;
    }
    if (!m_identity) {
        VX_LOG_RC('E', "SecIdentityCopyPrivateKey", CERTIFICATE_ERROR_SIGN_FAILED);
        return CERTIFICATE_ERROR_SIGN_FAILED;
    }
    // From here on, every failure is reported as SIGN_FAILED, whatever its cause.
    KeyAlgorithm scheme = KeyAlgorithm::RsaPkcs1Raw;
    rc = getKeyAlg(keyType, keyBits, algorithm, padding, scheme);
    if (rc != 0) {
        VX_LOG_RC('E', "getKeyAlg", rc);
        return CERTIFICATE_ERROR_SIGN_FAILED;
    }
    std::vector<unsigned char> digest(hash, hash + hashLength);
    // EC digests are adjusted for the key size before signing; the adjustment works on a copy, so
    // the caller's hash is not modified.
    if (keyType == CERT_KEY_TYPE_EC) {
        rc = COpenSSLCertUtils::AdjustECDSADigest(digest, keyBits, algorithm);
        if (rc != 0) {
            VX_LOG_RC('E', "COpenSSLCertUtils::AdjustECDSADigest", rc);
            return CERTIFICATE_ERROR_SIGN_FAILED;
        }
    }
    if (!m_identity->IsAlgorithmSupported(scheme)) {
        VX_LOG_ERROR("SecKeyIsAlgorithmSupported returned false");
        return CERTIFICATE_ERROR_SIGN_FAILED;
    }
    KeychainBytes made;
    const int status = m_identity->Sign(scheme, digest.data(), digest.size(), made);
    if (status != vxplatform::KEYCHAIN_OK) {
        VX_LOG_ERROR("SecKeyCreateSignature failed: keychain status %d", status);
        return CERTIFICATE_ERROR_SIGN_FAILED;
    }
    // The keychain's EC signature is converted by GetRawSigFromECDSASig before it is returned.
    if (keyType == CERT_KEY_TYPE_EC) {
        std::vector<unsigned char> raw;
        rc = COpenSSLCertUtils::GetRawSigFromECDSASig(keyBits, made, raw);
        if (rc != 0) {
            VX_LOG_RC('E', "COpenSSLCertUtils::GetRawSigFromECDSASig", rc);
            return CERTIFICATE_ERROR_SIGN_FAILED;
        }
        made = std::move(raw);
    }
    // The final size can differ from maxSize, so it is checked again against the caller's buffer.
    // signatureLength then becomes the number of bytes written.
    if (made.size() > signatureLength) {
        VX_LOG_ERROR("SecTransform/SecKeyCreateSignature returned more data than expected");
        return CERTIFICATE_ERROR_SIGN_FAILED;
    }
    std::memcpy(signature, made.data(), made.size());
    signatureLength = static_cast<unsigned int>(made.size());
    return 0;
}

long CMacCertificate::GetClientSignCapabilities(std::string& signatureAlgorithms, bool& tls13)
{
    // Outputs are cleared first, so every error return leaves an empty list and tls13 false.
    signatureAlgorithms.clear();
    tls13 = false;
    if (!m_pOSSLCert) {
        VX_LOG_ERROR("OpenSSL cert pointer is null");
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    if (!m_identity) {
        VX_LOG_ERROR("SecIdentityRef pointer is null");
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    eCertKeyType keyType = CERT_KEY_TYPE_UNKNOWN;
    unsigned int keyBits = 0;
    unsigned int maxSize = 0;
    const long rc = m_pOSSLCert->GetKeyInfo(keyType, keyBits, maxSize);
    if (rc != 0) {
        VX_LOG_RC('E', "COpenSSLCertificate::GetKeyInfo", rc);
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    struct Candidate
    {
        eCertKeyType key;
        unsigned int bits;  // 0: any size
        KeyAlgorithm scheme;
        const char* name;
        bool tls13;
    };
    // RSA entries match any key size, and EC entries only their exact size; e.g. a 384-bit EC key
    // considers only ECDSA+SHA384. Names are appended in table order.
    static constexpr Candidate CANDIDATES[] = {
        {CERT_KEY_TYPE_RSA, 0, KeyAlgorithm::RsaPkcs1Sha256, "RSA+SHA256", false},
        {CERT_KEY_TYPE_RSA, 0, KeyAlgorithm::RsaPkcs1Sha384, "RSA+SHA384", false},
        {CERT_KEY_TYPE_RSA, 0, KeyAlgorithm::RsaPkcs1Sha512, "RSA+SHA512", false},
        {CERT_KEY_TYPE_RSA, 0, KeyAlgorithm::RsaPssSha256, "RSA-PSS+SHA256", true},
        {CERT_KEY_TYPE_RSA, 0, KeyAlgorithm::RsaPssSha384, "RSA-PSS+SHA384", true},
        {CERT_KEY_TYPE_RSA, 0, KeyAlgorithm::RsaPssSha512, "RSA-PSS+SHA512", true},
        {CERT_KEY_TYPE_EC, 256, KeyAlgorithm::EcdsaSha256, "ECDSA+SHA256", true},
        {CERT_KEY_TYPE_EC, 384, KeyAlgorithm::EcdsaSha384, "ECDSA+SHA384", true},
        {CERT_KEY_TYPE_EC, 521, KeyAlgorithm::EcdsaSha512, "ECDSA+SHA512", true},
    };
    for (const Candidate& candidate : CANDIDATES) {
        if (candidate.key != keyType || (candidate.bits != 0 && candidate.bits != keyBits)) continue;
        if (!m_identity->IsAlgorithmSupported(candidate.scheme)) continue;
        AddSigalgToList(candidate.name, signatureAlgorithms);
        // tls13 becomes true once any supported PSS or ECDSA scheme is found; RSA PKCS#1 entries
        // never set it.
        if (candidate.tls13) tls13 = true;
    }
    // UNEXPECTED is returned when the identity supports none of the matching schemes.
    return signatureAlgorithms.empty() ? CERTIFICATE_ERROR_UNEXPECTED : 0;
}
