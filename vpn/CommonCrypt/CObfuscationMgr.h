// CObfuscationMgr: the RSA key and the AES-256 session keys that protect values on the agent
// link. Part of vpn/CommonCrypt; the process uses it through CSingletonObfuscationMgr.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct evp_pkey_st;

// One RSA key (its own 2048-bit pair, or the peer's public key only) and a list of session keys,
// each named by a random 32-bit reference; the newest key protects, any held key unprotects.
// The API side sets the agent's public key and wraps a new session key for it; the agent side
// generates the pair and unwraps. Not locked: CSingletonObfuscationMgr serialises its calls.
//
// Protected record, host byte order, plain length n: key reference (4), n + 16 (4), n (4), a
// 12-byte random nonce and 4 zero bytes (16), the AES-256-GCM cipher text (n), its 16-byte tag.
// The first 12 bytes are authenticated with the cipher text, so a record that was changed, or
// one made under another key, does not decrypt. Session keys travel wrapped with RSA-OAEP
// (SHA-256) as the 36-byte record: reference (4), key (32).
class CObfuscationMgr
{
public:
    static constexpr std::uint32_t NEWEST_KEY = 0xFFFFFFFFU;
    static constexpr unsigned int RECORD_OVERHEAD = 44;
    static constexpr unsigned int KEY_DATA_LENGTH = 36;

    // With the given RSA public key (key not null, length not 0), else with a new key pair.
    CObfuscationMgr(long& rc, const unsigned char* publicKey, unsigned int length);
    virtual ~CObfuscationMgr();
    CObfuscationMgr(const CObfuscationMgr&) = delete;
    CObfuscationMgr& operator=(const CObfuscationMgr&) = delete;

    // The RSA public key as DER (PKCS#1 RSAPublicKey), replacing der's content.
    [[nodiscard]] long GetPublicKey(std::vector<unsigned char>& der);
    // Replaces the RSA key with the peer's public key; a key that does not parse leaves none.
    [[nodiscard]] long SetPublicKey(const unsigned char* der, unsigned int length);
    // Adds a new random session key, the newest from now on.
    [[nodiscard]] long GenerateSymmetricKey(std::uint32_t& keyRef);
    // The session key keyRef (NEWEST_KEY: the newest) wrapped with the RSA public key.
    [[nodiscard]] long GetEncrKeyData(std::vector<unsigned char>& wrapped, std::uint32_t keyRef);
    // Unwraps a session key with the RSA private key and adds it as the newest.
    [[nodiscard]] long AddEncrSymmetricKey(const unsigned char* wrapped, unsigned int length, std::uint32_t& keyRef);
    // The protected record of data (RECORD_OVERHEAD bytes longer) under the newest key.
    [[nodiscard]] long SymmetricEncrypt(const unsigned char* data, unsigned int length,
                                        std::vector<unsigned char>& record);
    // The plain bytes of a record, with the key it names; plain is wiped and emptied on failure.
    [[nodiscard]] long SymmetricDecrypt(const unsigned char* record, unsigned int length,
                                        std::vector<unsigned char>& plain);

private:
    struct KeyData;
    struct PKeyDeleter
    {
        void operator()(evp_pkey_st* key) const;
    };

    [[nodiscard]] long generateKeyPair();
    [[nodiscard]] long setPublicKey(const unsigned char* der, unsigned int length);
    [[nodiscard]] long drawKeyRef(std::uint32_t& keyRef) const;
    const KeyData* findKey(std::uint32_t keyRef) const;

    std::unique_ptr<evp_pkey_st, PKeyDeleter> m_rsaKey;
    bool m_hasPrivateKey = false;  // the key pair was made here, not taken from a peer
    std::vector<std::unique_ptr<KeyData>> m_keys;  // oldest first
};
