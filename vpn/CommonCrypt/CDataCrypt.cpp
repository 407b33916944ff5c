// CDataCrypt: protected values through the process-wide session key.
// Part of vpn/CommonCrypt.
#include "CDataCrypt.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "Logging/CAppLog.h"
#include "ResultCodes.h"
#include "Utility/SecureWipe.h"

namespace {

// One block: the content length (4 bytes, host order), then the content; the caller sees the
// content. Null when the allocation fails.
unsigned char* allocateBuffer(const unsigned char* content, unsigned int length)
{
    auto* block = new (std::nothrow) unsigned char[sizeof(std::uint32_t) + length];
    if (block == nullptr) return nullptr;
    const std::uint32_t size = length;
    std::memcpy(block, &size, sizeof(size));
    std::memcpy(block + sizeof(size), content, length);
    return block + sizeof(size);
}

}  // namespace

CDataCrypt::CDataCrypt(long& rc) : m_manager(CSingletonObfuscationMgr::acquireInstance())
{
    rc = 0;
    if (!m_manager) {
        rc = OBFUSCATIONMGR_ERROR_NULL_POINTER;
        VX_LOG_ERROR("CSingletonObfuscationMgr::acquireInstance returned NULL");
    }
}

CDataCrypt::~CDataCrypt() = default;

long CDataCrypt::CreateDataCrypt(IDataCrypt*& out)
{
    long rc = 0;
    auto* crypt = new CDataCrypt(rc);
    if (rc != 0) {
        VX_LOG_RC('E', "CDataCrypt", rc);
        crypt->DestroyDataCrypt();
        out = nullptr;
        return rc;
    }
    out = crypt;
    return 0;
}

long CDataCrypt::EncryptDataAlloc(const unsigned char* data, unsigned int length, unsigned char*& out,
                                  unsigned int& outLength)
{
    out = nullptr;
    outLength = 0;
    if (data == nullptr || length == 0) return DATACRYPT_ERROR_BAD_PARAMETER;
    if (!m_manager) return OBFUSCATIONMGR_ERROR_NULL_POINTER;
    std::vector<unsigned char> record;
    const long rc = m_manager->SymmetricEncrypt(data, length, record);
    if (rc != 0) {
        VX_LOG_RC('E', "CSingletonObfuscationMgr::SymmetricEncrypt", rc);
        return rc;
    }
    out = allocateBuffer(record.data(), static_cast<unsigned int>(record.size()));
    if (out == nullptr) return DATACRYPT_ERROR_MEMALLOC_FAILED;
    outLength = static_cast<unsigned int>(record.size());
    return 0;
}

long CDataCrypt::DecryptDataAlloc(const unsigned char* data, unsigned int length, unsigned char*& out,
                                  unsigned int& outLength)
{
    out = nullptr;
    outLength = 0;
    if (data == nullptr || length == 0) return DATACRYPT_ERROR_BAD_PARAMETER;
    if (!m_manager) return OBFUSCATIONMGR_ERROR_NULL_POINTER;
    std::vector<unsigned char> plain;
    long rc = m_manager->SymmetricDecrypt(data, length, plain);
    if (rc != 0) {
        VX_LOG_RC('E', "CSingletonObfuscationMgr::SymmetricDecrypt", rc);
        return rc;
    }
    out = allocateBuffer(plain.data(), static_cast<unsigned int>(plain.size()));
    rc = out == nullptr ? DATACRYPT_ERROR_MEMALLOC_FAILED : 0;
    if (rc == 0) outLength = static_cast<unsigned int>(plain.size());
    VxSecureWipe(plain.data(), plain.size());
    return rc;
}

long CDataCrypt::CryptMemFree(void* buffer, bool wipe)
{
    if (buffer == nullptr) return 0;
    auto* block = static_cast<unsigned char*>(buffer) - sizeof(std::uint32_t);
    if (wipe) {
        std::uint32_t size = 0;
        std::memcpy(&size, block, sizeof(size));
        VxSecureWipe(buffer, size);
    }
    delete[] block;
    return 0;
}

void CDataCrypt::DestroyDataCrypt() { delete this; }
