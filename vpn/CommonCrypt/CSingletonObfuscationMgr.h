// CSingletonObfuscationMgr: the process-wide, locked form of CObfuscationMgr, the only form the
// system uses. Part of vpn/CommonCrypt; the agent link creates it, CDataCrypt borrows it.
#pragma once

#include <cstdint>
#include <vector>

#include "CObfuscationMgr.h"
#include "Utility/CManualLock.h"

// Every key and cipher operation takes m_lock for its whole length; the instance protocol takes
// sm_instanceLock, never while m_lock is held.
class CSingletonObfuscationMgr : private CObfuscationMgr
{
public:
    using CObfuscationMgr::KEY_DATA_LENGTH;
    using CObfuscationMgr::NEWEST_KEY;
    using CObfuscationMgr::RECORD_OVERHEAD;

    // Creates the instance with the given RSA public key (key not null, length not 0) or with a
    // new key pair; the caller holds its first acquisition. OBFUSCATIONMGR_ERROR_ALREADY_INITIALIZED
    // when one exists. A failed construction is logged and returned with out null.
    [[nodiscard]] static long createSingletonInstance(CSingletonObfuscationMgr*& out, const unsigned char* publicKey,
                                                      unsigned int length);
    // The instance with one more acquisition, or null; never creates one.
    static CSingletonObfuscationMgr* acquireInstance();
    static std::uint32_t GetAcquisitionCount();
    // Drops one acquisition; the last deletes the instance.
    void releaseInstance();

    // The operations of CObfuscationMgr under the instance lock.
    [[nodiscard]] long GetPublicKey(std::vector<unsigned char>& der);
    [[nodiscard]] long SetPublicKey(const unsigned char* der, unsigned int length);
    [[nodiscard]] long GenerateSymmetricKey(std::uint32_t& keyRef);
    [[nodiscard]] long GetEncrKeyData(std::vector<unsigned char>& wrapped, std::uint32_t keyRef);
    [[nodiscard]] long AddEncrSymmetricKey(const unsigned char* wrapped, unsigned int length, std::uint32_t& keyRef);
    [[nodiscard]] long SymmetricEncrypt(const unsigned char* data, unsigned int length,
                                        std::vector<unsigned char>& record);
    [[nodiscard]] long SymmetricDecrypt(const unsigned char* record, unsigned int length,
                                        std::vector<unsigned char>& plain);

private:
    CSingletonObfuscationMgr(long& rc, const unsigned char* publicKey, unsigned int length);
    ~CSingletonObfuscationMgr() override;

    static CManualLock sm_instanceLock;
    static CSingletonObfuscationMgr* sm_pInstance;
    static std::uint32_t sm_uiAcquisitionCount;

    CManualLock m_lock;
};
