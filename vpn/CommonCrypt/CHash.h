// CHash: the system's message digest, fed with buffers, strings or files, giving raw bytes or
// upper-case hexadecimal text, and its one-shot forms. Part of vpn/CommonCrypt.
#pragma once

#include <memory>
#include <string>

// A digest object yields its result once. Used by one thread at a time; no lock. The one-shot
// forms share nothing and may run on any thread.
class CHash
{
public:
    // 0 OpenSSL (COpenSSLHash); 1 a second provider that does not exist here.
    enum HashProvider : int
    {
        HASH_PROVIDER_OPENSSL = 0,
        HASH_PROVIDER_OTHER = 1,
    };
    // Index of a digest name: "sha1", "md5", "sha256", "sha384", "sha512".
    enum CommonHashAlgorithm : int
    {
        COMMON_HASH_SHA1 = 0,
        COMMON_HASH_MD5 = 1,
        COMMON_HASH_SHA256 = 2,
        COMMON_HASH_SHA384 = 3,
        COMMON_HASH_SHA512 = 4,
    };
    // The largest digest (SHA-512); every result is finished into a buffer of this size.
    static constexpr unsigned int MAX_HASH_LENGTH = 64;

    CHash() = default;
    virtual ~CHash() = default;
    CHash(const CHash&) = delete;
    CHash& operator=(const CHash&) = delete;

    // Feeds bytes; HASH_ERROR_NOT_INITIALIZED once the result was taken or when the digest never
    // started, HASH_ERROR_UPDATE when the digest refuses them.
    [[nodiscard]] virtual long Update(const unsigned char* data, const unsigned int& length) = 0;
    // Finishes the digest into out. outLength gives the buffer size and returns the digest size;
    // a smaller buffer gets HASH_ERROR_INSUFFICIENT_BUFFER with the size needed and the digest
    // stays open, so the caller can ask again.
    [[nodiscard]] virtual long GetHash(unsigned char* out, unsigned int& outLength) = 0;
    // Finishes the digest as upper-case hexadecimal; hex is unchanged on failure.
    [[nodiscard]] virtual long GetHash(std::string& hex);

    // The whole file fed in blocks of 1024 bytes, then the hex result; HASH_ERROR_IO when the
    // file cannot be opened or read.
    [[nodiscard]] long HashFile(const std::string& path, std::string& hex);
    // All bytes of text (zero bytes included), then the hex result.
    [[nodiscard]] long HashString(const std::string& text, std::string& hex);

    // One-shot forms: a digest of the provider made, fed once, finished and deleted.
    // HASH_ERROR_NOT_IMPLEMENTED for provider 1, HASH_ERROR_BAD_PARAMETER for another unknown
    // provider or algorithm; the size query of GetHash works through them.
    [[nodiscard]] static long GetHash(HashProvider provider, const char* digestName, const unsigned char* data,
                                      const unsigned int& length, unsigned char* out, unsigned int& outLength);
    [[nodiscard]] static long GetHash(HashProvider provider, CommonHashAlgorithm algorithm,
                                      const unsigned char* data, const unsigned int& length, unsigned char* out,
                                      unsigned int& outLength);
    [[nodiscard]] static long GetHash(HashProvider provider, const char* digestName, const unsigned char* data,
                                      const unsigned int& length, std::string& hex);

protected:
    bool m_initialized = false;  // the digest accepts data
    bool m_finished = false;     // the result has been taken

private:
    // A started digest of the provider, or the failure (logged) with nothing left in hash.
    [[nodiscard]] static long create(HashProvider provider, const char* digestName, CHash*& hash);
    // The same, fed with one buffer; failures are logged.
    [[nodiscard]] static long createAndUpdate(HashProvider provider, const char* digestName,
                                              const unsigned char* data, const unsigned int& length,
                                              std::unique_ptr<CHash>& hash);
};
