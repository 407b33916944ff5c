// CObfuscationMgr: RSA key handling, session keys and the protected record.
// Part of vpn/CommonCrypt.
#include "CObfuscationMgr.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>

#include "Logging/CAppLog.h"
#include "ResultCodes.h"
#include "Utility/SecureWipe.h"

namespace {

constexpr int RSA_BITS = 2048;
constexpr unsigned int KEY_LENGTH = 32;
constexpr unsigned int NONCE_LENGTH = 12;
constexpr unsigned int TAG_LENGTH = 16;
// Offsets in a protected record.
constexpr unsigned int AUTHENTICATED_HEADER = 12;  // reference, buffer size, data length
constexpr unsigned int NONCE_OFFSET = 12;
constexpr unsigned int HEADER_LENGTH = 28;

// Logs a failed OpenSSL call with the library's error number and text, and clears its queue.
long logOpenSsl(const char* function, const char* call)
{
    const unsigned long error = ERR_get_error();
    char text[256] = "unknown";
    if (error != 0) ERR_error_string_n(error, text, sizeof(text));
    ERR_clear_error();
    CAppLog::LogReturnCode(function, __FILE__, __LINE__, 'E', call, static_cast<unsigned int>(error), nullptr, "%s",
                           text);
    return OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
}

struct PKeyCtxDeleter
{
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PKeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PKeyCtxDeleter>;
struct CipherCtxDeleter
{
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

void put32(unsigned char* at, std::uint32_t value) { std::memcpy(at, &value, 4); }
std::uint32_t get32(const unsigned char* at)
{
    std::uint32_t value = 0;
    std::memcpy(&value, at, 4);
    return value;
}

// OAEP with SHA-256 for both digests: the padding of every wrapped session key.
bool setOaep(EVP_PKEY_CTX* ctx)
{
    return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) > 0 &&
           EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) > 0 && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) > 0;
}

}  // namespace

struct CObfuscationMgr::KeyData
{
    std::uint32_t keyRef = 0;
    unsigned char key[KEY_LENGTH] = {};
    ~KeyData() { VxSecureWipe(key, sizeof(key)); }
};

void CObfuscationMgr::PKeyDeleter::operator()(evp_pkey_st* key) const { EVP_PKEY_free(key); }

CObfuscationMgr::CObfuscationMgr(long& rc, const unsigned char* publicKey, unsigned int length)
{
    rc = (publicKey != nullptr && length != 0) ? setPublicKey(publicKey, length) : generateKeyPair();
}

CObfuscationMgr::~CObfuscationMgr() = default;

long CObfuscationMgr::generateKeyPair()
{
    m_rsaKey.reset();
    PKeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!ctx) return logOpenSsl(__func__, "EVP_PKEY_CTX_new_from_name");
    if (EVP_PKEY_keygen_init(ctx.get()) <= 0) return logOpenSsl(__func__, "EVP_PKEY_keygen_init");
    if (EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), RSA_BITS) <= 0)
        return logOpenSsl(__func__, "EVP_PKEY_CTX_set_rsa_keygen_bits");
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_generate(ctx.get(), &key) <= 0) return logOpenSsl(__func__, "EVP_PKEY_generate");
    m_rsaKey.reset(key);
    m_hasPrivateKey = true;
    return 0;
}

long CObfuscationMgr::setPublicKey(const unsigned char* der, unsigned int length)
{
    m_rsaKey.reset();
    m_hasPrivateKey = false;
    if (der == nullptr || length == 0) return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    const unsigned char* cursor = der;
    EVP_PKEY* key = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &cursor, static_cast<long>(length));
    if (key == nullptr) return logOpenSsl(__func__, "d2i_PublicKey");
    m_rsaKey.reset(key);
    return 0;
}

long CObfuscationMgr::GetPublicKey(std::vector<unsigned char>& der)
{
    der.clear();
    if (!m_rsaKey) return OBFUSCATIONMGR_ERROR_NOT_INITIALIZED;
    const int size = i2d_PublicKey(m_rsaKey.get(), nullptr);
    if (size <= 0) return logOpenSsl(__func__, "i2d_PublicKey");
    der.resize(static_cast<std::size_t>(size));
    unsigned char* cursor = der.data();
    if (i2d_PublicKey(m_rsaKey.get(), &cursor) != size) {
        der.clear();
        return logOpenSsl(__func__, "i2d_PublicKey");
    }
    return 0;
}

long CObfuscationMgr::SetPublicKey(const unsigned char* der, unsigned int length) { return setPublicKey(der, length); }

long CObfuscationMgr::drawKeyRef(std::uint32_t& keyRef) const
{
    do {
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&keyRef), sizeof(keyRef)) != 1)
            return logOpenSsl(__func__, "RAND_bytes");
    } while (keyRef == NEWEST_KEY || findKey(keyRef) != nullptr);
    return 0;
}

const CObfuscationMgr::KeyData* CObfuscationMgr::findKey(std::uint32_t keyRef) const
{
    if (m_keys.empty()) return nullptr;
    if (keyRef == NEWEST_KEY) return m_keys.back().get();
    for (const auto& key : m_keys)
        if (key->keyRef == keyRef) return key.get();
    return nullptr;
}

long CObfuscationMgr::GenerateSymmetricKey(std::uint32_t& keyRef)
{
    auto key = std::make_unique<KeyData>();
    long rc = drawKeyRef(key->keyRef);
    if (rc != 0) return rc;
    if (RAND_bytes(key->key, KEY_LENGTH) != 1) return logOpenSsl(__func__, "RAND_bytes");
    keyRef = key->keyRef;
    m_keys.push_back(std::move(key));
    return 0;
}

long CObfuscationMgr::GetEncrKeyData(std::vector<unsigned char>& wrapped, std::uint32_t keyRef)
{
    wrapped.clear();
    if (!m_rsaKey) return OBFUSCATIONMGR_ERROR_NOT_INITIALIZED;
    const KeyData* key = findKey(keyRef);
    if (key == nullptr) return OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND;
    unsigned char plain[KEY_DATA_LENGTH];
    put32(plain, key->keyRef);
    std::memcpy(plain + 4, key->key, KEY_LENGTH);

    long rc = 0;
    PKeyCtxPtr ctx(EVP_PKEY_CTX_new(m_rsaKey.get(), nullptr));
    std::size_t size = 0;
    if (!ctx) {
        rc = logOpenSsl(__func__, "EVP_PKEY_CTX_new");
    } else if (EVP_PKEY_encrypt_init(ctx.get()) <= 0) {
        rc = logOpenSsl(__func__, "EVP_PKEY_encrypt_init");
    } else if (!setOaep(ctx.get())) {
        rc = logOpenSsl(__func__, "EVP_PKEY_CTX_set_rsa_padding");
    } else if (EVP_PKEY_encrypt(ctx.get(), nullptr, &size, plain, KEY_DATA_LENGTH) <= 0) {
        rc = logOpenSsl(__func__, "EVP_PKEY_encrypt");
    } else {
        wrapped.resize(size);
        if (EVP_PKEY_encrypt(ctx.get(), wrapped.data(), &size, plain, KEY_DATA_LENGTH) <= 0) {
            wrapped.clear();
            rc = logOpenSsl(__func__, "EVP_PKEY_encrypt");
        } else {
            wrapped.resize(size);
        }
    }
    VxSecureWipe(plain, sizeof(plain));
    return rc;
}

long CObfuscationMgr::AddEncrSymmetricKey(const unsigned char* wrapped, unsigned int length,
                                                   std::uint32_t& keyRef)
{
    keyRef = NEWEST_KEY;
    if (wrapped == nullptr || length == 0) return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    if (!m_rsaKey || !m_hasPrivateKey) return OBFUSCATIONMGR_ERROR_NO_PRIVATE_KEY;

    PKeyCtxPtr ctx(EVP_PKEY_CTX_new(m_rsaKey.get(), nullptr));
    if (!ctx) return logOpenSsl(__func__, "EVP_PKEY_CTX_new");
    if (EVP_PKEY_decrypt_init(ctx.get()) <= 0) return logOpenSsl(__func__, "EVP_PKEY_decrypt_init");
    if (!setOaep(ctx.get())) return logOpenSsl(__func__, "EVP_PKEY_CTX_set_rsa_padding");
    std::vector<unsigned char> plain(length);
    std::size_t size = plain.size();
    long rc = 0;
    if (EVP_PKEY_decrypt(ctx.get(), plain.data(), &size, wrapped, length) <= 0) {
        rc = logOpenSsl(__func__, "EVP_PKEY_decrypt");
    } else if (size != KEY_DATA_LENGTH) {
        rc = OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
        VX_LOG_RC_MSG('E', "EVP_PKEY_decrypt", rc, "unwrapped session key of %zu bytes", size);
    } else {
        auto key = std::make_unique<KeyData>();
        key->keyRef = get32(plain.data());
        std::memcpy(key->key, plain.data() + 4, KEY_LENGTH);
        if (key->keyRef == NEWEST_KEY || findKey(key->keyRef) != nullptr) {
            rc = OBFUSCATIONMGR_ERROR_DUPLICATE_SYMMETRIC_KEY;
        } else {
            keyRef = key->keyRef;
            m_keys.push_back(std::move(key));
        }
    }
    VxSecureWipe(plain.data(), plain.size());
    return rc;
}

long CObfuscationMgr::SymmetricEncrypt(const unsigned char* data, unsigned int length,
                                                std::vector<unsigned char>& record)
{
    record.clear();
    if (data == nullptr || length == 0 || length > 0xFFFFFFFFU - RECORD_OVERHEAD)
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    const KeyData* key = findKey(NEWEST_KEY);
    if (key == nullptr) return OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND;

    std::vector<unsigned char> out(length + RECORD_OVERHEAD, 0);
    put32(out.data(), key->keyRef);
    put32(out.data() + 4, length + TAG_LENGTH);
    put32(out.data() + 8, length);
    if (RAND_bytes(out.data() + NONCE_OFFSET, NONCE_LENGTH) != 1) return logOpenSsl(__func__, "RAND_bytes");

    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    int produced = 0;
    int finalBytes = 0;
    if (!ctx) return logOpenSsl(__func__, "EVP_CIPHER_CTX_new");
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->key, out.data() + NONCE_OFFSET) != 1)
        return logOpenSsl(__func__, "EVP_EncryptInit_ex");
    if (EVP_EncryptUpdate(ctx.get(), nullptr, &produced, out.data(), AUTHENTICATED_HEADER) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out.data() + HEADER_LENGTH, &produced, data, static_cast<int>(length)) != 1)
        return logOpenSsl(__func__, "EVP_EncryptUpdate");
    if (EVP_EncryptFinal_ex(ctx.get(), out.data() + HEADER_LENGTH + produced, &finalBytes) != 1)
        return logOpenSsl(__func__, "EVP_EncryptFinal_ex");
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_LENGTH, out.data() + HEADER_LENGTH + length) != 1)
        return logOpenSsl(__func__, "EVP_CIPHER_CTX_ctrl");
    record = std::move(out);
    return 0;
}

long CObfuscationMgr::SymmetricDecrypt(const unsigned char* record, unsigned int length,
                                                std::vector<unsigned char>& plain)
{
    VxSecureWipe(plain.data(), plain.size());
    plain.clear();
    if (record == nullptr || length < RECORD_OVERHEAD) return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    const std::uint32_t dataLength = get32(record + 8);
    // The record must be exactly what SymmetricEncrypt makes; lengths are checked before use.
    if (dataLength != length - RECORD_OVERHEAD || get32(record + 4) != dataLength + TAG_LENGTH)
        return OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER;
    const KeyData* key = findKey(get32(record));
    if (key == nullptr) return OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND;

    std::vector<unsigned char> out(dataLength == 0 ? 1 : dataLength);
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    int produced = 0;
    int finalBytes = 0;
    long rc = 0;
    unsigned char tag[TAG_LENGTH];
    std::memcpy(tag, record + HEADER_LENGTH + dataLength, TAG_LENGTH);
    if (!ctx) {
        rc = logOpenSsl(__func__, "EVP_CIPHER_CTX_new");
    } else if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->key, record + NONCE_OFFSET) != 1) {
        rc = logOpenSsl(__func__, "EVP_DecryptInit_ex");
    } else if (EVP_DecryptUpdate(ctx.get(), nullptr, &produced, record, AUTHENTICATED_HEADER) != 1 ||
               EVP_DecryptUpdate(ctx.get(), out.data(), &produced, record + HEADER_LENGTH,
                                 static_cast<int>(dataLength)) != 1) {
        rc = logOpenSsl(__func__, "EVP_DecryptUpdate");
    } else if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG_LENGTH, tag) != 1) {
        rc = logOpenSsl(__func__, "EVP_CIPHER_CTX_ctrl");
    } else if (EVP_DecryptFinal_ex(ctx.get(), out.data() + produced, &finalBytes) != 1) {
        // A changed record or another key: the tag does not match.
        rc = logOpenSsl(__func__, "EVP_DecryptFinal_ex");
    }
    if (rc != 0) {
        VxSecureWipe(out.data(), out.size());
        return rc;
    }
    out.resize(dataLength);
    plain = std::move(out);
    return 0;
}
