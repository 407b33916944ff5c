// CObfuscationMgr: the RSA key and the AES-256 session keys that protect values on the agent
// link, and the protected record. Part of vpn/CommonCrypt; used through CSingletonObfuscationMgr.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

struct evp_pkey_st;
struct evp_cipher_ctx_st;

// The protected form of one buffer, in host byte order; the serialized form is the same bytes.
// The header is followed in the same allocation by bufferSize bytes: the cipher text (its first
// dataLength bytes), then filler. Made by SymmetricEncrypt or DeserializeToObfuscatedData and
// released with FreeObfuscatedData only.
struct ObfuscatedData
{
    std::uint32_t keyRef;      // session key the cipher text was made with
    std::uint32_t bufferSize;  // plaintext length plus one cipher block
    std::uint32_t dataLength;  // cipher-text bytes, never more than bufferSize
    unsigned char iv[16];      // all zero: the cipher mode takes no initialisation vector
};
static_assert(sizeof(ObfuscatedData) == 28, "the record header is 28 bytes on the wire");

// One RSA key (its own 2048-bit pair, or the peer's public key only) and a list of AES-256
// session keys, each named by a random 32-bit reference. The agent service is a separate
// program and fixes the forms both ends speak: session keys travel as the 36-byte KeyData record
// (reference, then key) wrapped with RSA PKCS#1 v1.5 padding, values as ObfuscatedData records
// whose cipher text is AES-256-ECB with PKCS#7 padding; public keys as PKCS#1 RSAPublicKey DER.
// Not locked: CSingletonObfuscationMgr serialises its calls; one thread at a time otherwise.
class CObfuscationMgr
{
public:
    // As an argument: the newest key. No generated key carries it.
    static constexpr std::uint32_t NEWEST_KEY = 0xFFFFFFFFU;
    static constexpr unsigned int KEY_DATA_LENGTH = 36;
    static constexpr unsigned int HEADER_LENGTH = sizeof(ObfuscatedData);
    static constexpr unsigned int BLOCK_LENGTH = 16;
    // A serialized record is the plaintext length plus this.
    static constexpr unsigned int RECORD_OVERHEAD = HEADER_LENGTH + BLOCK_LENGTH;

    // With an RSA-2048 key pair of its own, made by the first operation that needs it (public
    // key, RSA encryption or decryption, key wrapping or unwrapping) unless SetPublicKey replaces
    // it first: the agent link sets the agent's key before it ever needs its own, and making a
    // pair costs a good part of a second. A failed generation is logged there and leaves no key.
    explicit CObfuscationMgr(long& rc);
    // With the given RSA public key (PKCS#1 DER) instead of a pair; a null key or length 0 gives
    // a pair as the other constructor does.
    CObfuscationMgr(long& rc, const unsigned char* publicKey, unsigned int length);
    virtual ~CObfuscationMgr();
    CObfuscationMgr(const CObfuscationMgr&) = delete;
    CObfuscationMgr& operator=(const CObfuscationMgr&) = delete;

    // Replaces the RSA key with a new pair at once; a failure leaves no key.
    [[nodiscard]] long GenerateNewKeyPair();
    // Replaces the RSA key with the given public key; a key that does not parse leaves none, and
    // one under 2,048 bits is refused with OBFUSCATIONMGR_ERROR_BAD_PARAMETER (logged).
    [[nodiscard]] long SetPublicKey(const unsigned char* der, unsigned int length);
    // The public key as DER; a null or too small buffer gets the size needed in length and
    // OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER.
    [[nodiscard]] long GetPublicKey(unsigned char* buffer, unsigned int& length);
    // RSA with PKCS#1 v1.5 padding. outLength must equal the key size (else it is set to it and
    // OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER returned).
    [[nodiscard]] long PublicEncrypt(const unsigned char* in, unsigned int inLength, unsigned char* out,
                                     unsigned int& outLength);
    // The inverse with the private key; outLength must equal inLength and becomes the
    // plaintext length.
    [[nodiscard]] long PrivateDecrypt(const unsigned char* in, unsigned int inLength, unsigned char* out,
                                      unsigned int& outLength);

    // Adds a new random session key, the newest from now on.
    [[nodiscard]] long GenerateSymmetricKey(unsigned int& keyRef);
    // The session key keyRef (NEWEST_KEY: the newest) wrapped for the RSA key's holder; the
    // buffer rules are those of PublicEncrypt.
    [[nodiscard]] long GetEncrKeyData(unsigned char* buffer, unsigned int& length, unsigned int keyRef);
    // Unwraps a session key with the private key and adds it as the newest; keyRef is
    // NEWEST_KEY unless it was added.
    [[nodiscard]] long AddEncrSymmetricKey(unsigned char* wrapped, unsigned int length, unsigned int& keyRef);
    [[nodiscard]] long RemoveSymmetricKey(unsigned int keyRef);
    void DeleteSymmetricKeys();
    // Encryption uses keyRef from now on (NEWEST_KEY: whichever key is newest).
    [[nodiscard]] long SetActiveSymmetricKey(unsigned int keyRef);

    // Encrypts with the active key into a new record owned by the caller (also on failure, when
    // out is not null: release it with FreeObfuscatedData).
    [[nodiscard]] long SymmetricEncrypt(const unsigned char* data, unsigned int length, ObfuscatedData*& out);
    // Decrypts with the key the record names. outLength must be at least dataLength + 16 (else it
    // is set to that and OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER returned); it becomes the
    // plaintext length.
    [[nodiscard]] long SymmetricDecrypt(const ObfuscatedData* in, unsigned char* out, unsigned int& outLength);

    // Copies the record out; a null or too small buffer gets the size needed in length and
    // OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER.
    [[nodiscard]] long SerializeObfuscatedData(const ObfuscatedData* in, unsigned int& length, unsigned char* buffer);
    // Reads a record from bytes that come from outside; out is null unless it succeeds.
    [[nodiscard]] long DeserializeToObfuscatedData(const unsigned char* buffer, unsigned int length,
                                                   ObfuscatedData*& out);
    // Releases a record; null is ignored.
    void FreeObfuscatedData(ObfuscatedData* data);

private:
    // One session key's buffer: the 36-byte KeyData record first; wiped whole when released.
    class KeyData;
    struct PKeyDeleter
    {
        void operator()(evp_pkey_st* key) const;
    };
    struct CipherCtxDeleter
    {
        void operator()(evp_cipher_ctx_st* ctx) const;
    };

    // Makes the pair the constructor left to the first operation that needs it; a failure is
    // logged and leaves no key.
    void makePendingKeyPair();
    [[nodiscard]] long generateUniqueKeyRef(unsigned int& keyRef) const;
    const KeyData* findKey(unsigned int keyRef) const;
    void resetCipher();

    std::unique_ptr<evp_pkey_st, PKeyDeleter> m_rsaKey;
    bool m_hasPrivateKey = false;  // the pair was made here, not taken from a peer
    bool m_keyPairPending = false;  // a pair of its own is owed; no RSA key until it is made
    std::unique_ptr<evp_cipher_ctx_st, CipherCtxDeleter> m_cipher;  // reset after every use
    std::list<std::unique_ptr<KeyData>> m_keys;                     // oldest first
    unsigned int m_activeKeyRef = NEWEST_KEY;
};
