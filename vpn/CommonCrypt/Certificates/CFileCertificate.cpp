// CFileCertificate: making it, the key file and its password, signing, the type and properties.
// Its verification is in CFileCertificateVerify.cpp. Part of vpn/CommonCrypt/Certificates.
#include "Certificates/CFileCertificate.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "COpensslUtility.h"
#include "Certificates/COpenSSLCertUtils.h"
#include "Certificates/COpenSSLCertificate.h"
#include "IO/CBinaryFile.h"
#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "ResultCodes.h"
#include "Utility/SecureWipe.h"

namespace {

// The bytes of a key file, wiped before they are released.
class KeyFileBytes
{
public:
    // Holds key-file bytes read by CBinaryFile::Read and owns them until destruction.
    KeyFileBytes() = default;
    ~KeyFileBytes()
    {
        // Wipes the bytes before freeing them, so no copy of the key stays in released heap
        // memory.
        VxSecureWipe(m_data, m_size);
        delete[] m_data;
    }
    KeyFileBytes(const KeyFileBytes&) = delete;
    KeyFileBytes& operator=(const KeyFileBytes&) = delete;

    // The whole key file, read only when it is a regular file (a FIFO or a device would hold
    // the caller). A file that others may read is reported, and still read.
    long read(const std::string& path)
    {
        struct stat info{};
        // The warning needs stat to succeed on a regular file with any group or other permission
        // bit set. For example, mode 0640 logs "mode 640", and the file is still read.
        if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
            VX_LOG_WARNING("Private key file %s is accessible to group or others (mode %03o)",
                           LogSafeText::Escape(path).c_str(), static_cast<unsigned int>(info.st_mode & 0777));
        // An empty key path, as for a certificate made without one, fails like an unreadable file.
        // Every read failure is reported as CERTIFICATE_ERROR_PROVIDER_ERROR.
        const long rc = path.empty() ? GLOBAL_ERROR_BAD_PARAMETER : CBinaryFile::Read(path, m_data, m_size);
        if (rc != 0) {
            VX_LOG_RC_MSG('E', "BIO_new_file", CERTIFICATE_ERROR_PROVIDER_ERROR, "BIO_new_file failed on %s. %s",
                          LogSafeText::Escape(path).c_str(), "not a readable regular file");
            return CERTIFICATE_ERROR_PROVIDER_ERROR;
        }
        return 0;
    }
    // A memory stream over the bytes; null (logged) when none can be made.
    vxossl::BioPtr stream() const
    {
        // The BIO reads m_data in place, so it must be destroyed before this object. getPrivateKey
        // declares the stream after the bytes, so it is destroyed first.
        vxossl::BioPtr made(BIO_new_mem_buf(m_data, static_cast<int>(m_size)));
        if (!made) VX_LOG_OPENSSL_FAILURE("BIO_new_mem_buf");
        return made;
    }

private:
    unsigned char* m_data = nullptr;
    unsigned int m_size = 0;
};

}  // namespace

// Holds no certificate until Open succeeds. Until then, methods that need one report
// NOT_INITIALIZED, NULL_POINTER or BAD_PARAMETER.
CFileCertificate::CFileCertificate(long& result, unsigned int storeType) : m_storeType(storeType) { result = 0; }

CFileCertificate::CFileCertificate(long& result, unsigned int storeType, X509* cert)
    : CFileCertificate(result, storeType, cert, std::string(), std::string())
{
}

// The paths are kept even if wrapping the X509 fails. In that case result carries the error and
// m_pOSSLCert stays empty.
CFileCertificate::CFileCertificate(long& result, unsigned int storeType, X509* cert, const std::string& certFilePath,
                                   const std::string& keyFilePath)
    : m_storeType(storeType), m_keyFilePath(keyFilePath), m_certFilePath(certFilePath)
{
    result = 0;
    std::unique_ptr<COpenSSLCertificate> inner(new (std::nothrow) COpenSSLCertificate(cert, result));
    if (!inner) result = CERTIFICATE_ERROR_MEMALLOC_FAILED;
    if (result != 0) {
        VX_LOG_RC('E', "COpenSSLCertificate::COpenSSLCertificate", result);
        return;
    }
    m_pOSSLCert = std::move(inner);
}

CFileCertificate::~CFileCertificate()
{
    m_signingKey.reset();
    m_verificationCerts.reset();
    m_trustedCerts.reset();
    m_pOSSLCert.reset();
    // Wipes the stored password last, after the cached key and OpenSSL objects are released.
    SecureString<std::string>::Reset(m_password);
}

long CFileCertificate::Open(unsigned int length, const unsigned char* der)
{
    if (length == 0 || der == nullptr) return CERTIFICATE_ERROR_BAD_PARAMETER;
    COpenSSLCertificate* made = nullptr;
    const long rc = COpenSSLCertUtils::GetOpenSSLCertFromDER(length, der, made);
    std::unique_ptr<COpenSSLCertificate> inner(made);
    // A key kept for the certificate held before need not belong to the new one.
    m_signingKey.reset();
    if (rc != 0) {
        // The certificate held before is gone too: the object never describes other bytes than
        // the ones it was last asked to open.
        m_pOSSLCert.reset();
        VX_LOG_RC('E', "COpenSSLCertUtils::GetOpenSSLCertFromDER", rc);
        return rc;
    }
    m_pOSSLCert = std::move(inner);
    return 0;
}

long CFileCertificate::DeleteFromStore() { return CERTIFICATE_ERROR_NOT_IMPLEMENTED; }

// A null password changes nothing, not even a password set earlier.
long CFileCertificate::SetPassword(const char* password)
{
    if (password == nullptr) return 0;
    // Another password must open the key file again, as it would have without a kept key: a
    // wrong one is then refused.
    if (m_password.length() != std::strlen(password) ||
        std::memcmp(m_password.c_str(), password, m_password.length()) != 0)
        m_signingKey.reset();
    m_password = SecureString<std::string>(password);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The private key

int CFileCertificate::privateKeyPasswordCB(char* buffer, int size, int, void* userData)
{
    if (buffer == nullptr || userData == nullptr || size <= 0) {
        VX_LOG_ERROR("Bad Parameter");
        return 0;
    }
    auto* certificate = static_cast<CFileCertificate*>(userData);
    // Records that a password was asked for, so getPrivateKey can report a failed read as a bad
    // password rather than a provider error.
    certificate->m_passwordRequested = true;
    if (certificate->m_password.length() == 0) {
        VX_LOG_INFO("Password length is zero");
        return 0;
    }
    // Copies no NUL, because the length is returned. A password longer than the buffer is cut
    // down, for example 40 bytes into a size of 32 gives 32.
    const std::size_t count = std::min(certificate->m_password.length(), static_cast<std::size_t>(size));
    std::memcpy(buffer, certificate->m_password.c_str(), count);
    return static_cast<int>(count);
}

long CFileCertificate::getPrivateKey(vxossl::PKeyPtr& key)
{
    // key must be empty on entry. The read key is moved into it only after it matches the
    // certificate.
    if (key) return CERTIFICATE_ERROR_BAD_PARAMETER;
    if (!m_pOSSLCert || m_pOSSLCert->GetX509Cert() == nullptr) return CERTIFICATE_ERROR_NOT_INITIALIZED;

    // Read whole into memory we wipe: a buffered file stream would leave the key in its buffer.
    KeyFileBytes bytes;
    long rc = bytes.read(m_keyFilePath);
    if (rc != 0) return rc;
    const vxossl::BioPtr stream = bytes.stream();
    if (!stream) return CERTIFICATE_ERROR_PROVIDER_ERROR;

    // Reset before each read so that a request left over from an earlier read cannot turn a parse
    // failure into BAD_PASSWORD.
    m_passwordRequested = false;
    vxossl::PKeyPtr read(PEM_read_bio_PrivateKey(stream.get(), nullptr, privateKeyPasswordCB, this));
    if (!read) {
        rc = m_passwordRequested ? CERTIFICATE_ERROR_BAD_PASSWORD : CERTIFICATE_ERROR_PROVIDER_ERROR;
        ERR_clear_error();
        VX_LOG_RC_MSG('E', "PEM_read_bio_PrivateKey", rc, "Failed to read private key from file: %s",
                      LogSafeText::Escape(m_keyFilePath).c_str());
        return rc;
    }
    // Refuses a key that parses but does not pair with the certificate's public key.
    if (X509_check_private_key(m_pOSSLCert->GetX509Cert(), read.get()) != 1) {
        ERR_clear_error();
        VX_LOG_RC_MSG('E', "X509_check_private_key", CERTIFICATE_ERROR_PRIVKEY_VERIFY_FAILED,
                      "The key of %s does not belong to the certificate", LogSafeText::Escape(m_keyFilePath).c_str());
        return CERTIFICATE_ERROR_PRIVKEY_VERIFY_FAILED;
    }
    key = std::move(read);
    return 0;
}

// Reads the key file only on first use and caches the key. The returned pointer stays owned by
// m_signingKey and is valid until Open, SetPassword or the destructor resets it.
long CFileCertificate::signingKey(EVP_PKEY*& key)
{
    key = nullptr;
    if (!m_signingKey) {
        vxossl::PKeyPtr read;
        const long rc = getPrivateKey(read);
        if (rc != 0) return rc;
        m_signingKey = std::move(read);
    }
    key = m_signingKey.get();
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Signing

long CFileCertificate::SignHash(const unsigned char* hash, unsigned int hashLength, unsigned char* signature,
                                unsigned int& signatureLength, eHashAlg algorithm, eRSAPaddingType padding)
{
    if (hash == nullptr) {
        VX_LOG_ERROR("NULL hash pointer");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // A null signature with a length of 0 is allowed as a size query. It reaches the check below,
    // which returns INSUFFICIENT_BUFFER with signatureLength set to the key's largest signature
    // size.
    if (signature == nullptr && signatureLength != 0) {
        VX_LOG_ERROR("Invalid length request paramters");
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    if (!m_pOSSLCert) {
        VX_LOG_ERROR("OpenSSL cert pointer is null");
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    eCertKeyType keyType = CERT_KEY_TYPE_UNKNOWN;
    unsigned int keyBits = 0;
    unsigned int maxSignatureSize = 0;
    long rc = m_pOSSLCert->GetKeyInfo(keyType, keyBits, maxSignatureSize);
    if (rc != 0) {
        VX_LOG_RC('E', "COpenSSLCertificate::GetKeyInfo", rc);
        return rc;
    }
    const EVP_MD* md = COpenSSLCertUtils::HashEnumToOpenSSLMD(algorithm, keyType);
    if (md == nullptr) {
        VX_LOG_ERROR("COpenSSLCertUtils::HashEnumToOpenSSLMD failed");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // This check comes before the key is loaded, so a size query never opens the key file or asks
    // for a password.
    if (maxSignatureSize > signatureLength) {
        signatureLength = maxSignatureSize;
        return CERTIFICATE_ERROR_INSUFFICIENT_BUFFER;
    }

    EVP_PKEY* key = nullptr;
    rc = signingKey(key);
    if (rc != 0) return rc;

    vxossl::PKeyCtxPtr context(EVP_PKEY_CTX_new(key, nullptr));
    if (!context) {
        VX_LOG_OPENSSL_FAILURE("EVP_PKEY_CTX_new");
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    if (EVP_PKEY_sign_init(context.get()) <= 0) {
        VX_LOG_OPENSSL_FAILURE("EVP_PKEY_sign_init");
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    if (EVP_PKEY_CTX_set_signature_md(context.get(), md) <= 0) {
        VX_LOG_OPENSSL_FAILURE("EVP_PKEY_CTX_set_signature_md");
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    // Padding applies only to RSA keys. For other key types the padding argument is ignored.
    if (keyType == CERT_KEY_TYPE_RSA) {
        if (padding == RSA_PADDING_PKCS1) {
            if (EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) <= 0) {
                VX_LOG_OPENSSL_FAILURE("EVP_PKEY_CTX_set_rsa_padding");
                return CERTIFICATE_ERROR_UNEXPECTED;
            }
        } else if (padding == RSA_PADDING_PSS) {
            if (EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PSS_PADDING) <= 0) {
                VX_LOG_OPENSSL_FAILURE("EVP_PKEY_CTX_set_rsa_padding");
                return CERTIFICATE_ERROR_UNEXPECTED;
            }
            // RSA_PSS_SALTLEN_DIGEST makes the salt as long as the digest, for example 32 bytes
            // with SHA-256.
            if (EVP_PKEY_CTX_set_rsa_pss_saltlen(context.get(), RSA_PSS_SALTLEN_DIGEST) <= 0) {
                VX_LOG_OPENSSL_FAILURE("EVP_PKEY_CTX_set_rsa_pss_saltlen");
                return CERTIFICATE_ERROR_UNEXPECTED;
            }
        } else {
            VX_LOG_ERROR("Invalid padding type");
            return CERTIFICATE_ERROR_BAD_PARAMETER;
        }
    }

    // Allocates the largest size, then shrinks to what EVP_PKEY_sign actually wrote. A DER ECDSA
    // signature is often shorter than its maximum.
    std::vector<unsigned char> produced(maxSignatureSize);
    std::size_t producedLength = produced.size();
    if (EVP_PKEY_sign(context.get(), produced.data(), &producedLength, hash, hashLength) <= 0) {
        VX_LOG_OPENSSL_FAILURE("EVP_PKEY_sign");
        return CERTIFICATE_ERROR_SIGN_FAILED;
    }
    produced.resize(producedLength);
    if (keyType == CERT_KEY_TYPE_EC) {
        std::vector<unsigned char> raw;
        // Turns the DER ECDSA signature into the raw fixed-width form sized from keyBits before it
        // is copied out.
        rc = COpenSSLCertUtils::GetRawSigFromECDSASig(keyBits, produced, raw);
        if (rc != 0) {
            VX_LOG_RC('E', "COpenSSLCertUtils::GetRawSigFromECDSASig", rc);
            return CERTIFICATE_ERROR_SIGN_FAILED;
        }
        produced.swap(raw);
    }
    if (produced.size() > signatureLength) {
        // Neither form can outgrow the key's largest signature; refused rather than written past.
        VX_LOG_ERROR("Signature of %zu bytes exceeds the buffer of %u", produced.size(), signatureLength);
        return CERTIFICATE_ERROR_SIGN_FAILED;
    }
    std::memcpy(signature, produced.data(), produced.size());
    signatureLength = static_cast<unsigned int>(produced.size());
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Type, properties and names

long CFileCertificate::GetCertType(eCertType& type) const
{
    type = CERT_TYPE_UNKNOWN;
    if (!m_pOSSLCert) return CERTIFICATE_ERROR_NULL_POINTER;
    const long rc = m_pOSSLCert->GetCertType(type);
    if (rc != 0) {
        VX_LOG_RC('E', "COpenSSLCertificate::GetCertType", rc);
        return rc;
    }
    // A certificate without a key file can only serve to verify a server.
    if (m_keyFilePath.empty()) type = CERT_TYPE_SERVER;
    return 0;
}

long CFileCertificate::GetProperties(CERT_PROPERTIES*& properties) const
{
    if (!m_pOSSLCert) return CERTIFICATE_ERROR_BAD_PARAMETER;
    // The certificate type is overridden only when this call created the properties. A structure
    // the caller passed in keeps whatever type the inner certificate reported.
    const bool made = properties == nullptr;
    const long rc = m_pOSSLCert->GetProperties(properties);
    if (rc != 0) VX_LOG_RC('E', "COpenSSLCertificate::GetProperties", rc);
    if (made && properties != nullptr && m_keyFilePath.empty()) properties->certType = CERT_TYPE_SERVER;
    return rc;
}

long CFileCertificate::GetSubjectAltName(CSubjectAltName& names) const
{
    // Like GetCNList, this reports NULL_POINTER when no certificate is held, while GetProperties
    // reports BAD_PARAMETER for the same case.
    if (!m_pOSSLCert) return CERTIFICATE_ERROR_NULL_POINTER;
    const long rc = m_pOSSLCert->GetSubjectAltName(names);
    if (rc != 0) VX_LOG_RC('E', "COpenSSLCertificate::GetSubjectAltName", rc);
    return rc;
}

long CFileCertificate::GetCNList(std::list<std::string>& commonNames)
{
    if (!m_pOSSLCert) return CERTIFICATE_ERROR_NULL_POINTER;
    const long rc = m_pOSSLCert->GetCNList(commonNames);
    if (rc != 0) VX_LOG_RC('E', "COpenSSLCertificate::GetCNList", rc);
    return rc;
}
