// CDataCrypt: the data-protection object of protected IPC messages and its factory.
// Part of vpn/CommonCrypt; encrypts with the session key of CSingletonObfuscationMgr.
#pragma once

#include "CSingletonObfuscationMgr.h"
#include "IDataCrypt.h"
#include "Utility/CInstanceSmartPtr.h"

// Holds one acquisition of the process-wide key manager for its lifetime; the manager's lock
// serialises the cipher work, so the object itself takes no lock. Buffers of the ...Alloc
// operations are one block of 4 + n bytes (n in host order, then the content) and are given
// back through CryptMemFree of any CDataCrypt.
class CDataCrypt final : public IDataCrypt
{
public:
    // OBFUSCATIONMGR_ERROR_NULL_POINTER (logged) when no key manager exists.
    explicit CDataCrypt(long& rc);

    // The factory handed to protected messages: a new object in out and 0, or null and the
    // constructor's code.
    [[nodiscard]] static long CreateDataCrypt(IDataCrypt*& out);

    [[nodiscard]] long EncryptDataAlloc(const unsigned char* data, unsigned int length, unsigned char*& out,
                                        unsigned int& outLength) override;
    [[nodiscard]] long DecryptDataAlloc(const unsigned char* data, unsigned int length, unsigned char*& out,
                                        unsigned int& outLength) override;
    long CryptMemFree(void* buffer, bool wipe) override;
    void DestroyDataCrypt() override;

private:
    ~CDataCrypt() override;

    CInstanceSmartPtr<CSingletonObfuscationMgr> m_manager;
};
