// CTestDataCrypt: a deterministic stand-in for the data-protection object of protected messages,
// and its factories. Part of tests/support; header-only so fuzz targets and benchmarks use it too.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "IDataCrypt.h"
#include "ResultCodes.h"

namespace vxtest {

// Protected form: "TDC1", the plain length (4 bytes, little-endian), the plain bytes XORed with
// a position-dependent key stream, and an FNV-1a checksum of the plain bytes (4 bytes). Anything
// else does not decrypt. Not secret in any way: it only makes the protected wire form differ
// from the plain one, be longer, and be checked on the way back, as the real one is.
class CTestDataCrypt final : public IDataCrypt
{
public:
    static constexpr unsigned int OVERHEAD = 12;

    static long Create(IDataCrypt*& out)
    {
        out = new CTestDataCrypt();
        return 0;
    }
    // A factory that fails like the real one when no key manager exists.
    static long CreateFailing(IDataCrypt*& out)
    {
        out = nullptr;
        return OBFUSCATIONMGR_ERROR_NULL_POINTER;
    }
    // Objects and ...Alloc buffers not yet given back, for leak checks.
    static int LiveObjects() { return s_liveObjects.load(); }
    static int LiveBuffers() { return s_liveBuffers.load(); }
    // The protected form of plain, built without an object (for golden frames).
    static void Protect(const unsigned char* plain, unsigned int length, unsigned char* out)
    {
        std::memcpy(out, "TDC1", 4);
        std::memcpy(out + 4, &length, 4);
        for (unsigned int i = 0; i < length; ++i) out[8 + i] = plain[i] ^ keyAt(i);
        const std::uint32_t sum = checksum(plain, length);
        std::memcpy(out + 8 + length, &sum, 4);
    }

    long EncryptDataAlloc(const unsigned char* data, unsigned int length, unsigned char*& out,
                          unsigned int& outLength) override
    {
        out = nullptr;
        outLength = 0;
        if (data == nullptr || length == 0) return DATACRYPT_ERROR_BAD_PARAMETER;
        out = allocate(length + OVERHEAD);
        Protect(data, length, out);
        outLength = length + OVERHEAD;
        return 0;
    }
    long DecryptDataAlloc(const unsigned char* data, unsigned int length, unsigned char*& out,
                          unsigned int& outLength) override
    {
        out = nullptr;
        outLength = 0;
        if (data == nullptr || length == 0) return DATACRYPT_ERROR_BAD_PARAMETER;
        std::uint32_t plainLength = 0;
        if (length < OVERHEAD || std::memcmp(data, "TDC1", 4) != 0) return DATACRYPT_ERROR_UNEXPECTED;
        std::memcpy(&plainLength, data + 4, 4);
        if (plainLength != length - OVERHEAD) return DATACRYPT_ERROR_UNEXPECTED;
        unsigned char* plain = allocate(plainLength == 0 ? 1 : plainLength);
        for (unsigned int i = 0; i < plainLength; ++i) plain[i] = data[8 + i] ^ keyAt(i);
        std::uint32_t sum = 0;
        std::memcpy(&sum, data + 8 + plainLength, 4);
        if (sum != checksum(plain, plainLength)) {
            CryptMemFree(plain, true);
            return DATACRYPT_ERROR_UNEXPECTED;
        }
        out = plain;
        outLength = plainLength;
        return 0;
    }
    long CryptMemFree(void* buffer, bool wipe) override
    {
        if (buffer == nullptr) return 0;
        if (wipe) std::memset(buffer, 0, *(static_cast<unsigned int*>(buffer) - 1));
        std::free(static_cast<unsigned int*>(buffer) - 1);
        --s_liveBuffers;
        return 0;
    }
    void DestroyDataCrypt() override { delete this; }

    // Protected messages use only the operations above; the others are not offered here.
    long EncryptData(const unsigned char*, unsigned int, unsigned char*, unsigned int&) override
    {
        return DATACRYPT_ERROR_NOT_IMPLEMENTED;
    }
    long EncryptString(const char*, unsigned char*, unsigned int&) override { return DATACRYPT_ERROR_NOT_IMPLEMENTED; }
    long EncryptString(const wchar_t*, unsigned char*, unsigned int&) override
    {
        return DATACRYPT_ERROR_NOT_IMPLEMENTED;
    }
    long EncryptStringAlloc(const char*, unsigned char*& out, unsigned int& outLength) override
    {
        return notImplemented(out, outLength);
    }
    long EncryptStringAlloc(const wchar_t*, unsigned char*& out, unsigned int& outLength) override
    {
        return notImplemented(out, outLength);
    }
    long DecryptData(const unsigned char*, unsigned int, unsigned char*, unsigned int&) override
    {
        return DATACRYPT_ERROR_NOT_IMPLEMENTED;
    }
    long DecryptString(const unsigned char*, unsigned int, char*, unsigned int&) override
    {
        return DATACRYPT_ERROR_NOT_IMPLEMENTED;
    }
    long DecryptString(const unsigned char*, unsigned int, wchar_t*, unsigned int&) override
    {
        return DATACRYPT_ERROR_NOT_IMPLEMENTED;
    }
    long DecryptStringAlloc(const unsigned char*, unsigned int, char*& out, unsigned int& outLength) override
    {
        return notImplemented(out, outLength);
    }
    long DecryptStringAlloc(const unsigned char*, unsigned int, wchar_t*& out, unsigned int& outLength) override
    {
        return notImplemented(out, outLength);
    }

private:
    CTestDataCrypt() { ++s_liveObjects; }
    ~CTestDataCrypt() override { --s_liveObjects; }

    template <typename T>
    static long notImplemented(T*& out, unsigned int& outLength)
    {
        out = nullptr;
        outLength = 0;
        return DATACRYPT_ERROR_NOT_IMPLEMENTED;
    }
    static unsigned char keyAt(unsigned int i) { return static_cast<unsigned char>(0x5A + 31 * i); }
    static std::uint32_t checksum(const unsigned char* bytes, unsigned int length)
    {
        std::uint32_t hash = 2166136261u;
        for (unsigned int i = 0; i < length; ++i) hash = (hash ^ bytes[i]) * 16777619u;
        return hash;
    }
    // Each buffer remembers its size in front of it so CryptMemFree can wipe all of it.
    static unsigned char* allocate(unsigned int size)
    {
        auto* block = static_cast<unsigned int*>(std::malloc(size + sizeof(unsigned int)));
        if (block == nullptr) std::abort();
        *block = size;
        ++s_liveBuffers;
        return reinterpret_cast<unsigned char*>(block + 1);
    }

    static inline std::atomic<int> s_liveObjects{0};
    static inline std::atomic<int> s_liveBuffers{0};
};

}  // namespace vxtest
