// CObfuscationMgr: RSA key handling, session keys and the protected record.
// Part of vpn/CommonCrypt.
#include "CObfuscationMgr.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "Logging/CAppLog.h"
#include "OpenSSLOwners.h"
#include "PlatformSettings.h"
#include "ResultCodes.h"
#include "Utility/SecureWipe.h"

namespace {

// Size of the locally generated RSA key pair; a key loaded in test builds must match it exactly.
constexpr int RSA_BITS = 2048;
// The smallest RSA key accepted from the peer.
constexpr int MIN_PEER_RSA_BITS = 2048;
// The usual RSA public exponent, set explicitly on key generation.
constexpr unsigned long RSA_EXPONENT = 65537;
// Bytes of random key material per session key, the key size of AES-256.
constexpr unsigned int KEY_LENGTH = 32;
// EVP takes int lengths; a record also has to fit its 32-bit size fields.
constexpr unsigned int MAX_PLAIN_LENGTH = INT_MAX - 2 * CObfuscationMgr::BLOCK_LENGTH;

// Logs a failed OpenSSL call with the library's error number and text, and clears its queue.
long logOpenSsl(const char* function, const char* call)
{
    // Only the first queued error is reported. The queue is then cleared so a stale error cannot
    // be blamed on the next failing call.
    const unsigned long error = ERR_get_error();
    char text[256] = "unknown";
    if (error != 0) ERR_error_string_n(error, text, sizeof(text));
    ERR_clear_error();
    CAppLog::LogReturnCode(function, __FILE__, __LINE__, 'E', call, static_cast<unsigned int>(error), nullptr, "%s",
                           text);
    // Returning the module's code lets each call site write return logOpenSsl(...).
    return OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
}

using vxossl::PKeyCtxPtr;

// memcpy reads a field at any alignment, in native byte order, matching how GenerateSymmetricKey
// stores the key reference.
std::uint32_t get32(const unsigned char* at)
{
    std::uint32_t value = 0;
    std::memcpy(&value, at, sizeof(value));
    return value;
}

// The cipher text starts right after the fixed header, inside the same allocation.
unsigned char* cipherText(ObfuscatedData* record) { return reinterpret_cast<unsigned char*>(record) + sizeof(*record); }
const unsigned char* cipherText(const ObfuscatedData* record)
{
    return reinterpret_cast<const unsigned char*>(record) + sizeof(*record);
}

// A record of header plus bufferSize bytes, all zero; null when memory is short.
ObfuscatedData* allocateRecord(unsigned int bufferSize)
{
    // The trailing () zero-fills header and buffer, so unused fields such as iv read as zero. The
    // header is then constructed in place at the start of the block.
    auto* block = new (std::nothrow) unsigned char[sizeof(ObfuscatedData) + bufferSize]();
    if (block == nullptr) return nullptr;
    return new (block) ObfuscatedData{};
}

}  // namespace

// Holds one session key record: a 32-bit key reference, then the key bytes. record() is that whole
// buffer as it is wrapped for the peer.
class CObfuscationMgr::KeyData
{
public:
    // Takes a buffer holding at least KEY_DATA_LENGTH bytes.
    KeyData(std::unique_ptr<unsigned char[]> buffer, unsigned int size) : m_buffer(std::move(buffer)), m_size(size) {}
    // The destructor wipes the whole buffer, so every path that drops a KeyData clears its key.
    ~KeyData() { VxSecureWipe(m_buffer.get(), m_size); }
    KeyData(const KeyData&) = delete;
    KeyData& operator=(const KeyData&) = delete;

    unsigned int keyRef() const { return get32(m_buffer.get()); }
    const unsigned char* key() const { return m_buffer.get() + sizeof(std::uint32_t); }
    const unsigned char* record() const { return m_buffer.get(); }

private:
    std::unique_ptr<unsigned char[]> m_buffer;
    unsigned int m_size;
};

// Both OpenSSL free functions do nothing on null, so empty owners are fine.
void CObfuscationMgr::PKeyDeleter::operator()(evp_pkey_st* key) const { EVP_PKEY_free(key); }
void CObfuscationMgr::CipherCtxDeleter::operator()(evp_cipher_ctx_st* ctx) const { EVP_CIPHER_CTX_free(ctx); }

CObfuscationMgr::CObfuscationMgr(long& rc) : CObfuscationMgr(rc, nullptr, 0) {}

CObfuscationMgr::CObfuscationMgr(long& rc, const unsigned char* publicKey, unsigned int length)
    : m_cipher(EVP_CIPHER_CTX_new())
{
    // A missing cipher context does not change rc. The symmetric calls report it later as
    // NOT_INITIALIZED.
    if (!m_cipher) (void)logOpenSsl(__func__, "EVP_CIPHER_CTX_new");
    if (publicKey != nullptr && length != 0) {
        rc = SetPublicKey(publicKey, length);
        if (rc != 0) VX_LOG_RC('E', "CObfuscationMgr::SetPublicKey", rc);
    } else {
        rc = 0;
        // Without a peer key, the RSA pair is generated only when a call first needs it, through
        // makePendingKeyPair.
        m_keyPairPending = true;
    }
}

CObfuscationMgr::~CObfuscationMgr()
{
    // Keys are wiped first, then the cipher context and the RSA key are freed.
    DeleteSymmetricKeys();
    m_cipher.reset();
    m_rsaKey.reset();
}

void CObfuscationMgr::makePendingKeyPair()
{
    // Runs at most once per pending state, because GenerateNewKeyPair clears the flag even when it
    // fails. After a failure, m_rsaKey stays null and callers return NOT_INITIALIZED.
    if (!m_keyPairPending) return;
    const long rc = GenerateNewKeyPair();
    if (rc != 0) VX_LOG_RC('E', "GenerateNewKeyPair", rc);
}

long CObfuscationMgr::GenerateNewKeyPair()
{
    // State is cleared up front, so any failure below leaves no key and no pending generation.
    m_rsaKey.reset();
    m_hasPrivateKey = false;
    m_keyPairPending = false;
#ifdef VX_TEST_SEAMS
    // A test build without the file (one that made no stand-in certificates) generates.
    const std::string keyFile = vxplatform::GetSetting(vxplatform::SETTING_SESSION_KEY_FILE, "");
    std::unique_ptr<FILE, int (*)(FILE*)> file(keyFile.empty() ? nullptr : std::fopen(keyFile.c_str(), "r"),
                                               &std::fclose);
    if (file) {
        m_rsaKey.reset(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr));
        // A loaded key must be RSA of exactly RSA_BITS, or it is dropped as if unreadable.
        if (!m_rsaKey || !EVP_PKEY_is_a(m_rsaKey.get(), "RSA") || EVP_PKEY_get_bits(m_rsaKey.get()) != RSA_BITS) {
            m_rsaKey.reset();
            return logOpenSsl(__func__, "PEM_read_PrivateKey");
        }
        m_hasPrivateKey = true;
        return 0;
    }
#endif
    PKeyCtxPtr ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
    if (!ctx) return logOpenSsl(__func__, "EVP_PKEY_CTX_new_id");
    if (EVP_PKEY_keygen_init(ctx.get()) <= 0) return logOpenSsl(__func__, "EVP_PKEY_keygen_init");
    vxossl::BignumPtr exponent(BN_new());
    if (!exponent) return logOpenSsl(__func__, "BN_new");
    if (BN_set_word(exponent.get(), RSA_EXPONENT) != 1) return logOpenSsl(__func__, "BN_set_word");
    if (EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), exponent.get()) <= 0)
        return logOpenSsl(__func__, "EVP_PKEY_CTX_set1_rsa_keygen_pubexp");
    if (EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), RSA_BITS) <= 0)
        return logOpenSsl(__func__, "EVP_PKEY_CTX_set_rsa_keygen_bits");
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_keygen(ctx.get(), &key) <= 0) return logOpenSsl(__func__, "EVP_PKEY_keygen");
    m_rsaKey.reset(key);
    m_hasPrivateKey = true;
    return 0;
}

long CObfuscationMgr::SetPublicKey(const unsigned char* der, unsigned int length)
{
    // Cleared before any check, so a refused key leaves the object with no RSA key at all, not the
    // previous one.
    m_rsaKey.reset();
    m_hasPrivateKey = false;
    m_keyPairPending = false;
    if (der == nullptr || length == 0) return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    const unsigned char* cursor = der;
    // d2i advances its cursor, so a copy is passed and der stays untouched.
    std::unique_ptr<evp_pkey_st, PKeyDeleter> key(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &cursor, static_cast<long>(length)));
    if (!key) return logOpenSsl(__func__, "d2i_PublicKey");
    // The session keys travel wrapped in this key: a short one would give them away.
    const int bits = EVP_PKEY_get_bits(key.get());
    if (bits < MIN_PEER_RSA_BITS) {
        VX_LOG_RC_MSG('E', "EVP_PKEY_get_bits", OBFUSCATIONMGR_ERROR_BAD_PARAMETER,
                      "Refusing an RSA public key of %d bits; at least %d are required", bits, MIN_PEER_RSA_BITS);
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    }
    m_rsaKey = std::move(key);
    return 0;
}

long CObfuscationMgr::GetPublicKey(unsigned char* buffer, unsigned int& length)
{
    makePendingKeyPair();
    if (!m_rsaKey) return OBFUSCATIONMGR_ERROR_NOT_INITIALIZED;
    // A null output pointer asks only for the encoded size.
    const int size = i2d_PublicKey(m_rsaKey.get(), nullptr);
    if (size <= 0) return logOpenSsl(__func__, "i2d_PublicKey");
    if (buffer == nullptr || length < static_cast<unsigned int>(size)) {
        length = static_cast<unsigned int>(size);
        return OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER;
    }
    unsigned char* cursor = buffer;
    // i2d advances cursor past the written bytes; buffer still points at the start.
    if (i2d_PublicKey(m_rsaKey.get(), &cursor) != size) return logOpenSsl(__func__, "i2d_PublicKey");
    length = static_cast<unsigned int>(size);
    return 0;
}

long CObfuscationMgr::PublicEncrypt(const unsigned char* in, unsigned int inLength, unsigned char* out,
                                    unsigned int& outLength)
{
    makePendingKeyPair();
    if (!m_rsaKey) return OBFUSCATIONMGR_ERROR_NOT_INITIALIZED;
    const auto keySize = static_cast<unsigned int>(EVP_PKEY_get_size(m_rsaKey.get()));
    // The output must be exactly one key-sized block, 256 bytes for a 2048-bit key. Any other
    // outLength, or a null out, returns that size with INSUFFICIENT_BUFFER.
    if (out == nullptr || outLength != keySize) {
        outLength = keySize;
        return OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER;
    }
    if (in == nullptr || inLength == 0) return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    PKeyCtxPtr ctx(EVP_PKEY_CTX_new(m_rsaKey.get(), nullptr));
    if (!ctx) return logOpenSsl(__func__, "EVP_PKEY_CTX_new");
    if (EVP_PKEY_encrypt_init(ctx.get()) <= 0) return logOpenSsl(__func__, "EVP_PKEY_encrypt_init");
    if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0)
        return logOpenSsl(__func__, "EVP_PKEY_CTX_set_rsa_padding");
    std::size_t size = keySize;
    if (EVP_PKEY_encrypt(ctx.get(), out, &size, in, inLength) <= 0) return logOpenSsl(__func__, "EVP_PKEY_CTX_encrypt");
    if (size != keySize) {
        // The peer reads exactly one key-sized block.
        VX_LOG_RC_MSG('E', "EVP_PKEY_CTX_encrypt", OBFUSCATIONMGR_ERROR_OPENSSL_LIB, "%zu bytes, not %u", size, keySize);
        return OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
    }
    return 0;
}

long CObfuscationMgr::PrivateDecrypt(const unsigned char* in, unsigned int inLength, unsigned char* out,
                                     unsigned int& outLength)
{
    makePendingKeyPair();
    if (!m_rsaKey) return OBFUSCATIONMGR_ERROR_NOT_INITIALIZED;
    // The caller must offer exactly inLength bytes. With PKCS#1 padding, the plain text is always
    // shorter than the block, so this is enough, and outLength is then cut to the real size.
    if (out == nullptr || outLength != inLength) return OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER;
    if (in == nullptr || inLength == 0) return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    PKeyCtxPtr ctx(EVP_PKEY_CTX_new(m_rsaKey.get(), nullptr));
    if (!ctx) return logOpenSsl(__func__, "EVP_PKEY_CTX_new");
    if (EVP_PKEY_decrypt_init(ctx.get()) <= 0) return logOpenSsl(__func__, "EVP_PKEY_decrypt_init");
    if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0)
        return logOpenSsl(__func__, "EVP_PKEY_CTX_set_rsa_padding");
    std::size_t size = outLength;
    if (EVP_PKEY_decrypt(ctx.get(), out, &size, in, inLength) <= 0) return logOpenSsl(__func__, "EVP_PKEY_CTX_decrypt");
    outLength = static_cast<unsigned int>(size);
    return 0;
}

long CObfuscationMgr::generateUniqueKeyRef(unsigned int& keyRef) const
{
    // Redraws while the value is the NEWEST_KEY sentinel or already names a stored key, so each
    // reference is unique and never ambiguous.
    do {
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&keyRef), sizeof(keyRef)) != 1)
            return logOpenSsl(__func__, "RAND_pseudo_bytes");
    } while (keyRef == NEWEST_KEY || findKey(keyRef) != nullptr);
    return 0;
}

const CObfuscationMgr::KeyData* CObfuscationMgr::findKey(unsigned int keyRef) const
{
    if (m_keys.empty()) return nullptr;
    // NEWEST_KEY means the key most recently added by GenerateSymmetricKey or AddEncrSymmetricKey.
    if (keyRef == NEWEST_KEY) return m_keys.back().get();
    for (const auto& key : m_keys)
        if (key->keyRef() == keyRef) return key.get();
    return nullptr;
}

long CObfuscationMgr::GenerateSymmetricKey(unsigned int& keyRef)
{
    long rc = generateUniqueKeyRef(keyRef);
    if (rc != 0) {
        VX_LOG_RC('E', "CObfuscationMgr::generateUniqueKeyRef", rc);
        return rc;
    }
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[KEY_DATA_LENGTH]());
    if (!buffer) return OBFUSCATIONMGR_ERROR_MEMALLOC_FAILED;
    // Stored in native byte order, so get32 in keyRef() reads the same value back.
    std::memcpy(buffer.get(), &keyRef, sizeof(std::uint32_t));
    const bool drawn = RAND_bytes(buffer.get() + sizeof(std::uint32_t), KEY_LENGTH) == 1;
    // Wrapped before the random-draw result is checked, so a failed draw's buffer is still wiped
    // on return.
    auto key = std::make_unique<KeyData>(std::move(buffer), KEY_DATA_LENGTH);  // wipes a partial key
    if (!drawn) return logOpenSsl(__func__, "RAND_bytes");
    m_keys.push_back(std::move(key));
    return 0;
}

long CObfuscationMgr::GetEncrKeyData(unsigned char* buffer, unsigned int& length, unsigned int keyRef)
{
    makePendingKeyPair();
    if (!m_rsaKey) return OBFUSCATIONMGR_ERROR_NOT_INITIALIZED;
    const KeyData* key = findKey(keyRef);
    if (key == nullptr) return OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND;
    // The whole record, reference and key together, is wrapped with the RSA key. This lets the
    // peer add it under the same reference.
    return PublicEncrypt(key->record(), KEY_DATA_LENGTH, buffer, length);
}

long CObfuscationMgr::AddEncrSymmetricKey(unsigned char* wrapped, unsigned int length, unsigned int& keyRef)
{
    // Set first so every failure reports the sentinel, not a stale reference.
    keyRef = NEWEST_KEY;
    if (wrapped == nullptr || length == 0) return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    makePendingKeyPair();
    // A peer's public key cannot unwrap: say so rather than let the library fail obscurely.
    if (!m_rsaKey || !m_hasPrivateKey) return OBFUSCATIONMGR_ERROR_NO_PRIVATE_KEY;

    std::unique_ptr<unsigned char[]> plain(new (std::nothrow) unsigned char[length]());
    if (!plain) return OBFUSCATIONMGR_ERROR_MEMALLOC_FAILED;
    unsigned int plainLength = length;
    long rc = PrivateDecrypt(wrapped, length, plain.get(), plainLength);
    if (rc == 0 && plainLength < KEY_DATA_LENGTH) {
        rc = OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
        VX_LOG_RC_MSG('E', "CObfuscationMgr::PrivateDecrypt", rc, "unwrapped key record of %u bytes", plainLength);
    } else if (rc != 0) {
        VX_LOG_RC('E', "CObfuscationMgr::PrivateDecrypt", rc);
    }
    // Wrapped before rc is checked, so the decrypted bytes are wiped on every path. Its size is
    // the full buffer length, not plainLength.
    auto key = std::make_unique<KeyData>(std::move(plain), length);  // wipes whatever it holds
    if (rc != 0) return rc;
    // A record whose reference is already stored is refused; the existing key stays as it is.
    if (findKey(key->keyRef()) != nullptr) return OBFUSCATIONMGR_ERROR_DUPLICATE_SYMMETRIC_KEY;
    keyRef = key->keyRef();
    m_keys.push_back(std::move(key));
    return 0;
}

long CObfuscationMgr::RemoveSymmetricKey(unsigned int keyRef)
{
    const KeyData* found = findKey(keyRef);
    if (found == nullptr) return OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND;
    m_keys.remove_if([found](const std::unique_ptr<KeyData>& key) { return key.get() == found; });
    // If the removed key was the active one, encryption falls back to whichever key is then
    // newest.
    if (m_activeKeyRef == keyRef) m_activeKeyRef = NEWEST_KEY;
    return 0;
}

void CObfuscationMgr::DeleteSymmetricKeys()
{
    while (!m_keys.empty()) m_keys.pop_front();
    m_activeKeyRef = NEWEST_KEY;
}

long CObfuscationMgr::SetActiveSymmetricKey(unsigned int keyRef)
{
    if (findKey(keyRef) == nullptr) return OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND;
    // Only references of stored keys are accepted; NEWEST_KEY passes whenever any key exists.
    m_activeKeyRef = keyRef;
    return 0;
}

void CObfuscationMgr::resetCipher()
{
    // Reset after each operation, so no key schedule stays in the context and the next init starts
    // fresh. A reset failure only warns, and its error is cleared so it is not blamed on a later
    // call.
    if (EVP_CIPHER_CTX_reset(m_cipher.get()) != 1) {
        ERR_clear_error();
        VX_LOG_WARNING("EVP_CIPHER_CTX_cleanup failed");
    }
}

long CObfuscationMgr::SymmetricEncrypt(const unsigned char* data, unsigned int length, ObfuscatedData*& out)
{
    out = nullptr;
    // The MAX_PLAIN_LENGTH cap keeps length + BLOCK_LENGTH within int and within the 32-bit size
    // fields.
    if (data == nullptr || length == 0 || length > MAX_PLAIN_LENGTH) return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    if (!m_cipher) return OBFUSCATIONMGR_ERROR_NOT_INITIALIZED;
    // m_activeKeyRef stays NEWEST_KEY until SetActiveSymmetricKey picks one, so by default the
    // newest key encrypts.
    const KeyData* key = findKey(m_activeKeyRef);
    if (key == nullptr) return OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND;

    // One extra block covers the padding that EVP_EncryptFinal_ex may add. From here on, out holds
    // the allocated record even if a later step fails.
    out = allocateRecord(length + BLOCK_LENGTH);
    if (out == nullptr) return OBFUSCATIONMGR_ERROR_MEMALLOC_FAILED;
    // bufferSize is the capacity that travels with the record; dataLength, set on success, is the
    // cipher text actually written.
    out->bufferSize = length + BLOCK_LENGTH;
    // ECB takes no initialisation vector, so the field stays zero as the peer expects.
    const int ivLength = EVP_CIPHER_get_iv_length(EVP_aes_256_ecb());
    if (ivLength > 0 && RAND_bytes(out->iv, ivLength) != 1) return logOpenSsl(__func__, "RAND_bytes");

    long rc = 0;
    int produced = 0;
    int finalBytes = 0;
    if (EVP_EncryptInit_ex(m_cipher.get(), EVP_aes_256_ecb(), nullptr, key->key(), out->iv) != 1) {
        rc = logOpenSsl(__func__, "EVP_EncryptInit_ex");
    } else if (EVP_EncryptUpdate(m_cipher.get(), cipherText(out), &produced, data, static_cast<int>(length)) != 1) {
        rc = logOpenSsl(__func__, "EVP_EncryptUpdate");
    } else if (EVP_EncryptFinal_ex(m_cipher.get(), cipherText(out) + produced, &finalBytes) != 1) {
        rc = logOpenSsl(__func__, "EVP_EncryptFinal_ex");
    } else {
        out->dataLength = static_cast<std::uint32_t>(produced + finalBytes);
        // The key reference travels with the record so SymmetricDecrypt can find the same key.
        out->keyRef = key->keyRef();
    }
    resetCipher();
    return rc;
}

long CObfuscationMgr::SymmetricDecrypt(const ObfuscatedData* in, unsigned char* out, unsigned int& outLength)
{
    if (in == nullptr) return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    if (!m_cipher) return OBFUSCATIONMGR_ERROR_NOT_INITIALIZED;
    // The cipher text must lie inside the record: records come from the peer.
    if (in->dataLength > in->bufferSize || in->dataLength > MAX_PLAIN_LENGTH) {
        VX_LOG_RC_MSG('E', "CObfuscationMgr::SymmetricDecrypt", OBFUSCATIONMGR_ERROR_BAD_PARAMETER,
                      "data length %u, buffer size %u", in->dataLength, in->bufferSize);
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    }
    const unsigned int needed = in->dataLength + BLOCK_LENGTH;
    // The answer is one block more than the cipher text, which covers what the update step may
    // write before the final step strips padding.
    if (out == nullptr || outLength < needed) {
        outLength = needed;
        return OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER;
    }
    const KeyData* key = findKey(in->keyRef);
    if (key == nullptr) return OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND;

    long rc = 0;
    int produced = 0;
    int finalBytes = 0;
    if (EVP_DecryptInit_ex(m_cipher.get(), EVP_aes_256_ecb(), nullptr, key->key(), in->iv) != 1) {
        rc = logOpenSsl(__func__, "EVP_DecryptInit_ex");
    } else if (EVP_DecryptUpdate(m_cipher.get(), out, &produced, cipherText(in), static_cast<int>(in->dataLength)) !=
               1) {
        rc = logOpenSsl(__func__, "EVP_DecryptUpdate");
    } else if (EVP_DecryptFinal_ex(m_cipher.get(), out + produced, &finalBytes) != 1) {
        // Another key or damaged data: the padding does not check.
        rc = logOpenSsl(__func__, "EVP_DecryptFinal_ex");
    }
    resetCipher();
    if (rc != 0) {
        // Only the bytes already written are wiped, so no partial plain text stays behind in the
        // caller's buffer.
        VxSecureWipe(out, static_cast<std::size_t>(produced));
        return rc;
    }
    outLength = static_cast<unsigned int>(produced + finalBytes);
    return 0;
}

long CObfuscationMgr::SerializeObfuscatedData(const ObfuscatedData* in, unsigned int& length, unsigned char* buffer)
{
    if (in == nullptr) return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    // The whole capacity is copied, not just dataLength, so a deserialized record gets the same
    // bufferSize back.
    const unsigned int size = HEADER_LENGTH + in->bufferSize;
    if (buffer == nullptr || length < size) {
        length = size;
        return OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER;
    }
    // The header is copied raw, so its fields keep native byte order and struct layout.
    std::memcpy(buffer, in, size);
    return 0;
}

long CObfuscationMgr::DeserializeToObfuscatedData(const unsigned char* buffer, unsigned int length,
                                                  ObfuscatedData*& out)
{
    out = nullptr;
    if (buffer == nullptr) return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    // Every size is checked against the bytes given before any byte past the header is read.
    if (length < HEADER_LENGTH) {
        VX_LOG_RC_MSG('E', "CObfuscationMgr::DeserializeToObfuscatedData", OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER,
                      "%u bytes, shorter than the record header", length);
        return OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER;
    }
    const std::uint32_t bufferSize = get32(buffer + offsetof(ObfuscatedData, bufferSize));
    const std::uint32_t dataLength = get32(buffer + offsetof(ObfuscatedData, dataLength));
    // length is at least HEADER_LENGTH here, so the subtraction cannot wrap. A buffer of exactly
    // HEADER_LENGTH bytes passes only with bufferSize 0.
    if (bufferSize > length - HEADER_LENGTH) {
        VX_LOG_RC_MSG('E', "CObfuscationMgr::DeserializeToObfuscatedData", OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER,
                      "record of %u bytes announces %u more", length, bufferSize);
        return OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER;
    }
    if (dataLength > bufferSize) {
        VX_LOG_RC_MSG('E', "CObfuscationMgr::DeserializeToObfuscatedData", OBFUSCATIONMGR_ERROR_BAD_PARAMETER,
                      "data length %u exceeds buffer size %u", dataLength, bufferSize);
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    }
    // A fresh zeroed record owns its copy, so the caller's buffer can be released afterwards.
    ObfuscatedData* record = allocateRecord(bufferSize);
    if (record == nullptr) return OBFUSCATIONMGR_ERROR_MEMALLOC_FAILED;
    std::memcpy(record, buffer, HEADER_LENGTH + bufferSize);
    out = record;
    return 0;
}

void CObfuscationMgr::FreeObfuscatedData(ObfuscatedData* data)
{
    if (data == nullptr) return;
    data->~ObfuscatedData();
    delete[] reinterpret_cast<unsigned char*>(data);
}
