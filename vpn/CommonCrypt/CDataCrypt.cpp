// CDataCrypt: protected values through the process-wide session key.
// Part of vpn/CommonCrypt.
#include "CDataCrypt.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <new>

#include "Logging/CAppLog.h"
#include "ResultCodes.h"
#include "Utility/SecureWipe.h"

namespace {

// The hidden prefix in front of every allocated buffer is one 32-bit count, so a buffer of n
// content bytes is a block of 4 + n bytes.
constexpr unsigned int COUNT_LENGTH = sizeof(std::uint32_t);

// A block of the hidden count and length content bytes; the count holds length. Returns the
// content, null when memory is short.
unsigned char* allocateBlock(unsigned int length)
{
    // The sum is taken in size_t so that a length near UINT_MAX cannot wrap in unsigned int
    // arithmetic; for length 20 the block is 24 bytes and the caller gets the address 4 bytes in.
    auto* block = new (std::nothrow) unsigned char[COUNT_LENGTH + static_cast<std::size_t>(length)];
    if (block == nullptr) return nullptr;
    const std::uint32_t count = length;
    // memcpy stores the count in host byte order and does not need the block to be aligned for a
    // uint32_t.
    std::memcpy(block, &count, COUNT_LENGTH);
    return block + COUNT_LENGTH;
}

void setCount(unsigned char* content, unsigned int length)
{
    const std::uint32_t count = length;
    // Rewrites the hidden count once the content is known to be shorter than the block, so that a
    // wiping CryptMemFree covers only the bytes now counted.
    std::memcpy(content - COUNT_LENGTH, &count, COUNT_LENGTH);
}

// delete[] must receive the address that new[] returned, which lies COUNT_LENGTH bytes before the
// content the caller holds.
void freeBlock(unsigned char* content) { delete[] (content - COUNT_LENGTH); }

// Byte length of a text with its terminator; 0 when it does not fit 32 bits.
template <typename Char>
unsigned int textBytes(std::size_t characters)
{
    // Refuses a count whose bytes, terminator included, would not fit in 32 bits; the 0 then makes
    // the Encrypt calls fail with DATACRYPT_ERROR_BAD_PARAMETER. Example: "abc" gives 4 bytes as
    // char text and 16 where wchar_t is 4 bytes.
    if (characters >= UINT_MAX / sizeof(Char)) return 0;
    return static_cast<unsigned int>((characters + 1) * sizeof(Char));
}

}  // namespace

CDataCrypt::CDataCrypt(long& rc) : m_manager(CSingletonObfuscationMgr::acquireInstance())
{
    // rc is set before the manager is checked, so the caller sees 0 whenever the acquisition
    // succeeded.
    rc = 0;
    if (!m_manager) {
        rc = OBFUSCATIONMGR_ERROR_NULL_POINTER;
        VX_LOG_ERROR("CSingletonObfuscationMgr::acquireInstance returned NULL");
    }
}

CDataCrypt::~CDataCrypt() = default;

long CDataCrypt::CreateDataCrypt(IDataCrypt*& dataCrypt)
{
    // Cleared first so that every failure path leaves dataCrypt null.
    dataCrypt = nullptr;
    long rc = 0;
    auto* crypt = new (std::nothrow) CDataCrypt(rc);
    if (crypt == nullptr) return OBFUSCATIONMGR_ERROR_MEMALLOC_FAILED;
    if (rc != 0) {
        // The destructor is private, so an object whose constructor failed is released through
        // DestroyDataCrypt.
        crypt->DestroyDataCrypt();
        return rc;
    }
    dataCrypt = crypt;
    return 0;
}

long CDataCrypt::EncryptDataAlloc(const unsigned char* data, unsigned int length, unsigned char*& out,
                                  unsigned int& outLength)
{
    out = nullptr;
    outLength = 0;
    if (data == nullptr || length == 0) return DATACRYPT_ERROR_BAD_PARAMETER;
    if (!m_manager) return OBFUSCATIONMGR_ERROR_NULL_POINTER;
    ObfuscatedData* record = nullptr;
    long rc = m_manager->SymmetricEncrypt(data, length, record);
    unsigned int size = 0;
    if (rc != 0) {
        VX_LOG_RC('E', "CSingletonObfuscationMgr::SymmetricEncrypt", rc);
    } else if ((rc = m_manager->SerializeObfuscatedData(record, size, nullptr)) !=
               OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER) {
        if (rc == 0) rc = OBFUSCATIONMGR_ERROR_UNEXPECTED;  // a size query cannot succeed
        VX_LOG_RC('E', "CSingletonObfuscationMgr::SerializeObfuscatedData", rc);
    } else {
        // The record goes into a counted block so that CryptMemFree can later find its length.
        unsigned char* content = allocateBlock(size);
        if (content == nullptr) {
            rc = DATACRYPT_ERROR_MEMALLOC_FAILED;
        } else if ((rc = m_manager->SerializeObfuscatedData(record, size, content)) != 0) {
            VX_LOG_RC('E', "CSingletonObfuscationMgr::SerializeObfuscatedData", rc);
            freeBlock(content);
        } else {
            out = content;
            outLength = size;
        }
    }
    // The record is handed back to the manager on every path, also after a failed encryption or
    // serialisation.
    m_manager->FreeObfuscatedData(record);
    return rc;
}

long CDataCrypt::EncryptData(const unsigned char* data, unsigned int length, unsigned char* out,
                             unsigned int& outLength)
{
    if (data == nullptr || length == 0) return DATACRYPT_ERROR_BAD_PARAMETER;
    // With a null out the capacity counts as 0, so any record is too large and the call answers
    // DATACRYPT_ERROR_INSUFFICIENT_BUFFER with the needed size in outLength.
    if (out == nullptr) outLength = 0;  // a size query
    unsigned char* record = nullptr;
    unsigned int recordLength = 0;
    long rc = EncryptDataAlloc(data, length, record, recordLength);
    if (rc != 0) {
        // A failed EncryptDataAlloc leaves recordLength at 0, so the caller's outLength becomes 0.
        outLength = recordLength;
        return rc;
    }
    // A capacity of 30 with a 48-byte record gives DATACRYPT_ERROR_INSUFFICIENT_BUFFER and
    // outLength 48, with out untouched.
    if (recordLength > outLength) {
        rc = DATACRYPT_ERROR_INSUFFICIENT_BUFFER;
    } else {
        std::memcpy(out, record, recordLength);
    }
    outLength = recordLength;
    // Only cipher text: no wipe needed.
    if (CryptMemFree(record, false) != 0) VX_LOG_ERROR("CryptMemFree failed");
    return rc;
}

long CDataCrypt::EncryptString(const char* text, unsigned char* out, unsigned int& outLength)
{
    if (text == nullptr) return DATACRYPT_ERROR_BAD_PARAMETER;
    // The terminator is encrypted too, so an empty text still becomes one byte of data.
    return EncryptData(reinterpret_cast<const unsigned char*>(text), textBytes<char>(std::strlen(text)), out,
                       outLength);
}

long CDataCrypt::EncryptString(const wchar_t* text, unsigned char* out, unsigned int& outLength)
{
    if (text == nullptr) return DATACRYPT_ERROR_BAD_PARAMETER;
    return EncryptData(reinterpret_cast<const unsigned char*>(text), textBytes<wchar_t>(std::wcslen(text)), out,
                       outLength);
}

long CDataCrypt::EncryptStringAlloc(const char* text, unsigned char*& out, unsigned int& outLength)
{
    // The outputs are cleared here because EncryptDataAlloc, which would clear them, is not
    // reached on a null text.
    if (text == nullptr) {
        out = nullptr;
        outLength = 0;
        return DATACRYPT_ERROR_BAD_PARAMETER;
    }
    return EncryptDataAlloc(reinterpret_cast<const unsigned char*>(text), textBytes<char>(std::strlen(text)), out,
                            outLength);
}

long CDataCrypt::EncryptStringAlloc(const wchar_t* text, unsigned char*& out, unsigned int& outLength)
{
    if (text == nullptr) {
        out = nullptr;
        outLength = 0;
        return DATACRYPT_ERROR_BAD_PARAMETER;
    }
    return EncryptDataAlloc(reinterpret_cast<const unsigned char*>(text), textBytes<wchar_t>(std::wcslen(text)), out,
                            outLength);
}

long CDataCrypt::DecryptData(const unsigned char* data, unsigned int length, unsigned char* out,
                             unsigned int& outLength)
{
    if (data == nullptr || length == 0) return DATACRYPT_ERROR_BAD_PARAMETER;
    if (!m_manager) return OBFUSCATIONMGR_ERROR_NULL_POINTER;
    // Bytes that hold no complete record make none; the decryption then refuses the missing
    // record with the manager's bad-parameter code.
    ObfuscatedData* record = nullptr;
    (void)m_manager->DeserializeToObfuscatedData(data, length, record);
    long rc = m_manager->SymmetricDecrypt(record, out, outLength);
    // The manager's buffer code becomes this interface's code without logging, since a size query
    // ends this way by design; other failures are logged.
    if (rc == OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER) {
        rc = DATACRYPT_ERROR_INSUFFICIENT_BUFFER;
    } else if (rc != 0) {
        VX_LOG_RC('E', "CSingletonObfuscationMgr::SymmetricDecrypt", rc);
    }
    m_manager->FreeObfuscatedData(record);
    return rc;
}

long CDataCrypt::DecryptDataAlloc(const unsigned char* data, unsigned int length, unsigned char*& out,
                                  unsigned int& outLength)
{
    return decryptAllocTerminated(data, length, out, outLength, 0);
}

long CDataCrypt::decryptAllocTerminated(const unsigned char* data, unsigned int length, unsigned char*& out,
                                        unsigned int& outLength, unsigned int terminatorLength)
{
    unsigned int needed = 0;
    // A first pass with no buffer only learns the needed size.
    long rc = DecryptData(data, length, nullptr, needed);
    if (rc != DATACRYPT_ERROR_INSUFFICIENT_BUFFER) {
        if (rc == 0) rc = DATACRYPT_ERROR_UNEXPECTED;  // a size query cannot succeed
        VX_LOG_RC('E', "CDataCrypt::DecryptData", rc);
        return rc;
    }
    unsigned char* content = allocateBlock(needed);
    if (content == nullptr) return DATACRYPT_ERROR_MEMALLOC_FAILED;
    // plainLength goes in as the block's capacity and comes back as the count of plain bytes.
    unsigned int plainLength = needed;
    rc = decryptTerminated(data, length, content, plainLength, terminatorLength);
    if (rc != 0) {
        VX_LOG_RC('E', "CDataCrypt::DecryptData", rc);
        freeBlock(content);
        return rc;
    }
    // The hidden count is cut from the capacity to the plain length: with a capacity of 48 and 20
    // plain bytes, a wiping free then clears 20 bytes.
    setCount(content, plainLength);
    // out and outLength are written only here, so on failure the caller's values stay as they
    // were.
    out = content;
    outLength = plainLength;
    return 0;
}

long CDataCrypt::decryptTerminated(const unsigned char* data, unsigned int length, unsigned char* out,
                                   unsigned int& outLength, unsigned int terminatorLength)
{
    // The capacity is read before DecryptData overwrites outLength with the plain length; a null
    // out counts as no room.
    const unsigned int bufferLength = out == nullptr ? 0 : outLength;
    // For a 48-byte buffer holding 20 plain bytes, 28 bytes remain, so a 4-byte terminator is
    // written at offsets 20 to 23 and is not added to outLength.
    const long rc = DecryptData(data, length, out, outLength);
    // The needed size is the cipher text plus a block, and padding makes the plain text at least
    // one byte shorter than the cipher text, so there is always room.
    if (rc == 0 && terminatorLength != 0 && bufferLength - outLength >= terminatorLength)
        std::memset(out + outLength, 0, terminatorLength);
    return rc;
}

long CDataCrypt::DecryptString(const unsigned char* data, unsigned int length, char* out, unsigned int& outLength)
{
    // The terminator is as wide as one character of the output type.
    return decryptTerminated(data, length, reinterpret_cast<unsigned char*>(out), outLength, sizeof(char));
}

long CDataCrypt::DecryptString(const unsigned char* data, unsigned int length, wchar_t* out,
                               unsigned int& outLength)
{
    return decryptTerminated(data, length, reinterpret_cast<unsigned char*>(out), outLength, sizeof(wchar_t));
}

long CDataCrypt::DecryptStringAlloc(const unsigned char* data, unsigned int length, char*& out,
                                    unsigned int& outLength)
{
    unsigned char* content = nullptr;
    const long rc = decryptAllocTerminated(data, length, content, outLength, sizeof(char));
    // out is written only on success, as outLength is by decryptAllocTerminated.
    if (rc == 0) out = reinterpret_cast<char*>(content);
    return rc;
}

long CDataCrypt::DecryptStringAlloc(const unsigned char* data, unsigned int length, wchar_t*& out,
                                    unsigned int& outLength)
{
    unsigned char* content = nullptr;
    const long rc = decryptAllocTerminated(data, length, content, outLength, sizeof(wchar_t));
    if (rc == 0) out = reinterpret_cast<wchar_t*>(content);
    return rc;
}

long CDataCrypt::CryptMemFree(void* buffer, bool wipe)
{
    // A null buffer is accepted and reports success.
    if (buffer == nullptr) return 0;
    auto* content = static_cast<unsigned char*>(buffer);
    if (wipe) {
        std::uint32_t count = 0;
        // The wipe length is the hidden count: the length the block was made with, or the one
        // setCount later put there.
        std::memcpy(&count, content - COUNT_LENGTH, COUNT_LENGTH);
        VxSecureWipe(content, count);
    }
    freeBlock(content);
    return 0;
}

// The only way to end the object, since the destructor is private; the object must not be used
// afterwards.
void CDataCrypt::DestroyDataCrypt() { delete this; }
