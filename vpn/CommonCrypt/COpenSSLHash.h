// COpenSSLHash: the message digest over OpenSSL's EVP interface, the digest chosen by its
// OpenSSL name. Part of vpn/CommonCrypt.
#pragma once

#include <openssl/evp.h>

#include <memory>

#include "CHash.h"
#include "OpenSSLOwners.h"

// One digest context, owned; used by one thread at a time.
class COpenSSLHash : public CHash
{
public:
    // Starts the digest named digestName (any name OpenSSL's lookup knows: "sha1", "sha512" ...).
    // rc: 0; HASH_ERROR_NULL_POINTER for no name, HASH_ERROR_MEMALLOC_FAILED, HASH_ERROR_GET_DIGEST
    // for a name OpenSSL does not know, HASH_ERROR_INIT. A failed object answers
    // HASH_ERROR_NOT_INITIALIZED and is still deleted by its caller.
    COpenSSLHash(long& rc, const char* digestName);
    ~COpenSSLHash() override = default;

    [[nodiscard]] long Update(const unsigned char* data, const unsigned int& length) override;
    [[nodiscard]] long GetHash(unsigned char* out, unsigned int& outLength) override;
    using CHash::GetHash;

private:
    vxossl::MdCtxPtr m_context;
};
