// COpenSSLHash: the EVP digest context behind CHash. Part of vpn/CommonCrypt.
#include "COpenSSLHash.h"

#include <cstring>

#include "COpensslUtility.h"
#include "ResultCodes.h"

// The digest is ready for Update only once every step below succeeds; each early return leaves the
// object refusing both Update and GetHash.
COpenSSLHash::COpenSSLHash(long& rc, const char* digestName)
{
    rc = HASH_ERROR_UNKNOWN;
    if (digestName == nullptr) {
        rc = HASH_ERROR_NULL_POINTER;
        return;
    }
    // OpenSSL is initialised, and our configuration loaded once, before the name lookup, so the
    // digests offered are those of that configuration.
    COpensslUtility::InitOpenSSL(true);
    m_context.reset(EVP_MD_CTX_new());
    if (!m_context) {
        rc = HASH_ERROR_MEMALLOC_FAILED;
        return;
    }
    const EVP_MD* digest = EVP_get_digestbyname(digestName);
    if (digest == nullptr) {
        rc = HASH_ERROR_GET_DIGEST;
        return;
    }
    if (EVP_DigestInit_ex(m_context.get(), digest, nullptr) != 1) {
        rc = HASH_ERROR_INIT;
        return;
    }
    m_initialized = true;
    rc = 0;
}

long COpenSSLHash::Update(const unsigned char* data, const unsigned int& length)
{
    if (!m_initialized || m_finished) return HASH_ERROR_NOT_INITIALIZED;
    // An empty update succeeds before the null check, so a null pointer with length 0 is accepted.
    if (length == 0) return 0;
    if (data == nullptr) return HASH_ERROR_NULL_POINTER;
    if (EVP_DigestUpdate(m_context.get(), data, length) != 1) return HASH_ERROR_UPDATE;
    return 0;
}

long COpenSSLHash::GetHash(unsigned char* out, unsigned int& outLength)
{
    if (!m_initialized || m_finished) return HASH_ERROR_NOT_INITIALIZED;
    const int size = EVP_MD_CTX_get_size(m_context.get());
    if (size <= 0 || static_cast<unsigned int>(size) > MAX_HASH_LENGTH) return HASH_ERROR_GET_HASH;
    // The size is checked before the pointer so a caller can ask for it: outLength 0 with a null
    // out gets 64 back for "sha512".
    if (outLength < static_cast<unsigned int>(size)) {
        outLength = static_cast<unsigned int>(size);
        return HASH_ERROR_INSUFFICIENT_BUFFER;
    }
    if (out == nullptr) return HASH_ERROR_NULL_POINTER;
    unsigned char digest[MAX_HASH_LENGTH] = {};
    unsigned int digestLength = 0;
    if (EVP_DigestFinal_ex(m_context.get(), digest, &digestLength) != 1) return HASH_ERROR_GET_HASH;
    std::memcpy(out, digest, digestLength);
    outLength = digestLength;
    // A finished digest cannot be updated or read again; both calls then return
    // HASH_ERROR_NOT_INITIALIZED.
    m_finished = true;
    return 0;
}
