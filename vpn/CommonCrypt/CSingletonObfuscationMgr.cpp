// CSingletonObfuscationMgr: the instance protocol and the locked forwarding of the key manager.
// Part of vpn/CommonCrypt.
#include "CSingletonObfuscationMgr.h"

#include <mutex>

#include "Logging/CAppLog.h"
#include "ResultCodes.h"

// Every read and write of the instance pointer and the count takes sm_instanceLock.
CManualLock CSingletonObfuscationMgr::sm_instanceLock;
CSingletonObfuscationMgr* CSingletonObfuscationMgr::sm_pInstance = nullptr;
std::uint32_t CSingletonObfuscationMgr::sm_uiAcquisitionCount = 0;

long CSingletonObfuscationMgr::createSingletonInstance(CSingletonObfuscationMgr*& out, const unsigned char* publicKey,
                                                       unsigned int length)
{
    // out is cleared before the lock, so a refusal leaves it null.
    out = nullptr;
    std::lock_guard<CManualLock> guard(sm_instanceLock);
    // Either a registered instance or an outstanding count refuses creation.
    if (sm_pInstance != nullptr || sm_uiAcquisitionCount != 0) return OBFUSCATIONMGR_ERROR_ALREADY_INITIALIZED;
    long rc = 0;
    out = new CSingletonObfuscationMgr(rc, publicKey, length);
    // On failure the object is neither registered nor counted; releaseInstance then finds it is
    // not sm_pInstance and deletes it.
    if (rc != 0) {
        VX_LOG_RC('E', "CSingletonObfuscationMgr::CSingletonObfuscationMgr", rc);
        return rc;
    }
    // The instance is registered only after a successful construction, with the creator holding
    // the first acquisition: count 1.
    sm_pInstance = out;
    sm_uiAcquisitionCount = 1;
    return 0;
}

CSingletonObfuscationMgr* CSingletonObfuscationMgr::acquireInstance()
{
    std::lock_guard<CManualLock> guard(sm_instanceLock);
    // With no instance the count is unchanged, so a null result must not be released.
    if (sm_pInstance != nullptr) ++sm_uiAcquisitionCount;
    return sm_pInstance;
}

std::uint32_t CSingletonObfuscationMgr::GetAcquisitionCount()
{
    std::lock_guard<CManualLock> guard(sm_instanceLock);
    return sm_uiAcquisitionCount;
}

void CSingletonObfuscationMgr::releaseInstance()
{
    std::lock_guard<CManualLock> guard(sm_instanceLock);
    // An object that was never registered, such as a failed creation, is deleted at once and the
    // count is left alone.
    if (this != sm_pInstance) {
        delete this;
        return;
    }
    // The guard keeps an extra release from wrapping the count to 0xFFFFFFFF; with count 2, two
    // releases reach 0 and the second deletes.
    if (sm_uiAcquisitionCount > 0) --sm_uiAcquisitionCount;
    if (sm_uiAcquisitionCount == 0) {
        // The instance is unregistered before deletion, so an acquireInstance waiting on the same
        // lock gets null rather than a deleted object.
        sm_pInstance = nullptr;
        delete this;
    }
}

CSingletonObfuscationMgr::CSingletonObfuscationMgr(long& rc, const unsigned char* publicKey, unsigned int length)
    : CObfuscationMgr(rc, publicKey, length)
{
}

CSingletonObfuscationMgr::~CSingletonObfuscationMgr()
{
    // An operation still running on another thread ends before the keys go.
    std::lock_guard<CManualLock> guard(m_lock);
}

// Each forwarder holds m_lock until the base call returns; a call that makes the owed key pair
// holds it for that whole generation, and other callers wait.
long CSingletonObfuscationMgr::GenerateNewKeyPair()
{
    std::lock_guard<CManualLock> guard(m_lock);
    return CObfuscationMgr::GenerateNewKeyPair();
}

long CSingletonObfuscationMgr::SetPublicKey(const unsigned char* der, unsigned int length)
{
    std::lock_guard<CManualLock> guard(m_lock);
    return CObfuscationMgr::SetPublicKey(der, length);
}

// The pointer is taken by reference here but passed by value, so the base never changes the
// caller's pointer.
long CSingletonObfuscationMgr::GetPublicKey(unsigned char*& buffer, unsigned int& length)
{
    std::lock_guard<CManualLock> guard(m_lock);
    return CObfuscationMgr::GetPublicKey(buffer, length);
}

long CSingletonObfuscationMgr::PublicEncrypt(const unsigned char* in, unsigned int inLength, unsigned char* out, unsigned int& outLength)
{
    std::lock_guard<CManualLock> guard(m_lock);
    return CObfuscationMgr::PublicEncrypt(in, inLength, out, outLength);
}

long CSingletonObfuscationMgr::PrivateDecrypt(const unsigned char* in, unsigned int inLength, unsigned char* out, unsigned int& outLength)
{
    std::lock_guard<CManualLock> guard(m_lock);
    return CObfuscationMgr::PrivateDecrypt(in, inLength, out, outLength);
}

long CSingletonObfuscationMgr::GenerateSymmetricKey(unsigned int& keyRef)
{
    std::lock_guard<CManualLock> guard(m_lock);
    return CObfuscationMgr::GenerateSymmetricKey(keyRef);
}

long CSingletonObfuscationMgr::GetEncrKeyData(unsigned char* buffer, unsigned int& length, unsigned int keyRef)
{
    std::lock_guard<CManualLock> guard(m_lock);
    return CObfuscationMgr::GetEncrKeyData(buffer, length, keyRef);
}

long CSingletonObfuscationMgr::AddEncrSymmetricKey(unsigned char* wrapped, unsigned int length, unsigned int& keyRef)
{
    std::lock_guard<CManualLock> guard(m_lock);
    return CObfuscationMgr::AddEncrSymmetricKey(wrapped, length, keyRef);
}

long CSingletonObfuscationMgr::RemoveSymmetricKey(unsigned int keyRef)
{
    std::lock_guard<CManualLock> guard(m_lock);
    return CObfuscationMgr::RemoveSymmetricKey(keyRef);
}

// The clear takes the same lock, so keys are not cleared during an encryption or decryption on
// another thread.
void CSingletonObfuscationMgr::DeleteSymmetricKeys()
{
    std::lock_guard<CManualLock> guard(m_lock);
    CObfuscationMgr::DeleteSymmetricKeys();
}

long CSingletonObfuscationMgr::SetActiveSymmetricKey(unsigned int keyRef)
{
    std::lock_guard<CManualLock> guard(m_lock);
    return CObfuscationMgr::SetActiveSymmetricKey(keyRef);
}

long CSingletonObfuscationMgr::SymmetricEncrypt(const unsigned char* data, unsigned int length, ObfuscatedData*& out)
{
    std::lock_guard<CManualLock> guard(m_lock);
    return CObfuscationMgr::SymmetricEncrypt(data, length, out);
}

long CSingletonObfuscationMgr::SymmetricDecrypt(const ObfuscatedData* in, unsigned char* out, unsigned int& outLength)
{
    std::lock_guard<CManualLock> guard(m_lock);
    return CObfuscationMgr::SymmetricDecrypt(in, out, outLength);
}
