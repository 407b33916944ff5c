// CSingletonObfuscationMgr: the process-wide, locked form of CObfuscationMgr, the only form the
// system uses. Part of vpn/CommonCrypt; the agent link creates it, CDataCrypt borrows it.
#pragma once

#include <cstdint>

#include "CObfuscationMgr.h"
#include "Utility/CManualLock.h"

// Every key and cipher operation takes m_lock for its whole length (the shared cipher context
// allows one symmetric operation at a time); the record operations touch only the record and
// take no lock. The instance protocol takes sm_instanceLock, which is held together with m_lock
// only when releaseInstance deletes the object.
class CSingletonObfuscationMgr : private CObfuscationMgr
{
public:
    using CObfuscationMgr::BLOCK_LENGTH;
    using CObfuscationMgr::HEADER_LENGTH;
    using CObfuscationMgr::KEY_DATA_LENGTH;
    using CObfuscationMgr::NEWEST_KEY;
    using CObfuscationMgr::RECORD_OVERHEAD;

    // Clears out, then creates the instance with the given RSA public key (key not null, length
    // not 0) or with a key pair of its own, made when first needed (see CObfuscationMgr).
    // OBFUSCATIONMGR_ERROR_ALREADY_INITIALIZED when one exists or is still acquired. On success
    // out is the instance with its first acquisition. A failed construction is logged and
    // returned with the unregistered object in out: the caller disposes of it with
    // releaseInstance.
    [[nodiscard]] static long createSingletonInstance(CSingletonObfuscationMgr*& out, const unsigned char* publicKey,
                                                      unsigned int length);
    // The instance with one more acquisition, or null; never creates one.
    static CSingletonObfuscationMgr* acquireInstance();
    static std::uint32_t GetAcquisitionCount();
    // Drops one acquisition; the last deletes the instance. An unregistered object is deleted.
    void releaseInstance();

    // The operations of CObfuscationMgr, under the instance lock.
    [[nodiscard]] long GenerateNewKeyPair();
    [[nodiscard]] long SetPublicKey(const unsigned char* der, unsigned int length);
    [[nodiscard]] long GetPublicKey(unsigned char*& buffer, unsigned int& length);
    [[nodiscard]] long PublicEncrypt(const unsigned char* in, unsigned int inLength, unsigned char* out,
                                     unsigned int& outLength);
    [[nodiscard]] long PrivateDecrypt(const unsigned char* in, unsigned int inLength, unsigned char* out,
                                      unsigned int& outLength);
    [[nodiscard]] long GenerateSymmetricKey(unsigned int& keyRef);
    [[nodiscard]] long GetEncrKeyData(unsigned char* buffer, unsigned int& length, unsigned int keyRef);
    [[nodiscard]] long AddEncrSymmetricKey(unsigned char* wrapped, unsigned int length, unsigned int& keyRef);
    [[nodiscard]] long RemoveSymmetricKey(unsigned int keyRef);
    void DeleteSymmetricKeys();
    [[nodiscard]] long SetActiveSymmetricKey(unsigned int keyRef);
    [[nodiscard]] long SymmetricEncrypt(const unsigned char* data, unsigned int length, ObfuscatedData*& out);
    [[nodiscard]] long SymmetricDecrypt(const ObfuscatedData* in, unsigned char* out, unsigned int& outLength);

    // Record operations: no lock needed.
    using CObfuscationMgr::DeserializeToObfuscatedData;
    using CObfuscationMgr::FreeObfuscatedData;
    using CObfuscationMgr::SerializeObfuscatedData;

private:
    CSingletonObfuscationMgr(long& rc, const unsigned char* publicKey, unsigned int length);
    ~CSingletonObfuscationMgr() override;

    static CManualLock sm_instanceLock;
    static CSingletonObfuscationMgr* sm_pInstance;
    static std::uint32_t sm_uiAcquisitionCount;

    CManualLock m_lock;
};
