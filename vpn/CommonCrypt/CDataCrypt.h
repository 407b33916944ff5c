// CDataCrypt: the data-protection object of protected IPC messages and proxy credentials, and
// its factory. Part of vpn/CommonCrypt; encrypts with the session keys of CSingletonObfuscationMgr.
#pragma once

#include "CSingletonObfuscationMgr.h"
#include "IDataCrypt.h"
#include "Utility/CInstanceSmartPtr.h"

// Holds one acquisition of the process-wide key manager for its lifetime; the manager's lock
// serialises the cipher work, so the object itself takes no lock and may be shared between
// threads. The protected form is the serialized ObfuscatedData record under the newest session
// key. Buffers of the ...Alloc operations are one block of 4 + n bytes (n in host order, then the
// content; the caller sees the content) and are given back through CryptMemFree of any
// CDataCrypt, never another way.
class CDataCrypt final : public IDataCrypt
{
public:
    // OBFUSCATIONMGR_ERROR_NULL_POINTER (logged) when no key manager exists; the object is then
    // only fit to be destroyed.
    explicit CDataCrypt(long& rc);

    // The factory handed to protected messages (an IDataCrypt::PFDataCryptCreate): a new object
    // in dataCrypt and 0, or null and OBFUSCATIONMGR_ERROR_NULL_POINTER.
    [[nodiscard]] static long CreateDataCrypt(IDataCrypt*& dataCrypt);

    [[nodiscard]] long EncryptData(const unsigned char* data, unsigned int length, unsigned char* out,
                                   unsigned int& outLength) override;
    [[nodiscard]] long EncryptDataAlloc(const unsigned char* data, unsigned int length, unsigned char*& out,
                                        unsigned int& outLength) override;
    [[nodiscard]] long EncryptString(const char* text, unsigned char* out, unsigned int& outLength) override;
    [[nodiscard]] long EncryptString(const wchar_t* text, unsigned char* out, unsigned int& outLength) override;
    [[nodiscard]] long EncryptStringAlloc(const char* text, unsigned char*& out, unsigned int& outLength) override;
    [[nodiscard]] long EncryptStringAlloc(const wchar_t* text, unsigned char*& out, unsigned int& outLength) override;
    [[nodiscard]] long DecryptData(const unsigned char* data, unsigned int length, unsigned char* out,
                                   unsigned int& outLength) override;
    // Leaves out and outLength untouched on failure.
    [[nodiscard]] long DecryptDataAlloc(const unsigned char* data, unsigned int length, unsigned char*& out,
                                        unsigned int& outLength) override;
    // The string forms also put a zero character right after the plain bytes (not counted),
    // room for which the needed size always leaves: a record from the peer need not end with a
    // terminator, and its reader must not run past the buffer.
    [[nodiscard]] long DecryptString(const unsigned char* data, unsigned int length, char* out,
                                     unsigned int& outLength) override;
    [[nodiscard]] long DecryptString(const unsigned char* data, unsigned int length, wchar_t* out,
                                     unsigned int& outLength) override;
    [[nodiscard]] long DecryptStringAlloc(const unsigned char* data, unsigned int length, char*& out,
                                          unsigned int& outLength) override;
    [[nodiscard]] long DecryptStringAlloc(const unsigned char* data, unsigned int length, wchar_t*& out,
                                          unsigned int& outLength) override;
    long CryptMemFree(void* buffer, bool wipe) override;
    void DestroyDataCrypt() override;

private:
    ~CDataCrypt() override;

    // DecryptData, then a terminator of terminatorLength zero bytes after the plain bytes when
    // the buffer of bufferLength bytes has room for it.
    [[nodiscard]] long decryptTerminated(const unsigned char* data, unsigned int length, unsigned char* out,
                                         unsigned int& outLength, unsigned int terminatorLength);
    [[nodiscard]] long decryptAllocTerminated(const unsigned char* data, unsigned int length, unsigned char*& out,
                                              unsigned int& outLength, unsigned int terminatorLength);

    CInstanceSmartPtr<CSingletonObfuscationMgr> m_manager;
};
