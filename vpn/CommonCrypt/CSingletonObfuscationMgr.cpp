// CSingletonObfuscationMgr: the instance protocol and the locked forwarding of the key manager.
// Part of vpn/CommonCrypt.
#include "CSingletonObfuscationMgr.h"

#include <mutex>

#include "Logging/CAppLog.h"
#include "ResultCodes.h"

CManualLock CSingletonObfuscationMgr::sm_instanceLock;
CSingletonObfuscationMgr* CSingletonObfuscationMgr::sm_pInstance = nullptr;
std::uint32_t CSingletonObfuscationMgr::sm_uiAcquisitionCount = 0;

long CSingletonObfuscationMgr::createSingletonInstance(CSingletonObfuscationMgr*& out, const unsigned char* publicKey,
                                                       unsigned int length)
{
    out = nullptr;
    std::lock_guard<CManualLock> guard(sm_instanceLock);
    if (sm_pInstance != nullptr || sm_uiAcquisitionCount != 0) return OBFUSCATIONMGR_ERROR_ALREADY_INITIALIZED;
    long rc = 0;
    auto* manager = new CSingletonObfuscationMgr(rc, publicKey, length);
    if (rc != 0) {
        VX_LOG_RC('E', "CSingletonObfuscationMgr::CSingletonObfuscationMgr", rc);
        delete manager;
        return rc;
    }
    sm_pInstance = manager;
    sm_uiAcquisitionCount = 1;
    out = manager;
    return 0;
}

CSingletonObfuscationMgr* CSingletonObfuscationMgr::acquireInstance()
{
    std::lock_guard<CManualLock> guard(sm_instanceLock);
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
    if (this != sm_pInstance) {
        delete this;
        return;
    }
    if (sm_uiAcquisitionCount > 0) --sm_uiAcquisitionCount;
    if (sm_uiAcquisitionCount == 0) {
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

long CSingletonObfuscationMgr::GetPublicKey(std::vector<unsigned char>& der)
{
    std::lock_guard<CManualLock> guard(m_lock);
    return CObfuscationMgr::GetPublicKey(der);
}

long CSingletonObfuscationMgr::SetPublicKey(const unsigned char* der, unsigned int length)
{
    std::lock_guard<CManualLock> guard(m_lock);
    return CObfuscationMgr::SetPublicKey(der, length);
}

long CSingletonObfuscationMgr::GenerateSymmetricKey(std::uint32_t& keyRef)
{
    std::lock_guard<CManualLock> guard(m_lock);
    return CObfuscationMgr::GenerateSymmetricKey(keyRef);
}

long CSingletonObfuscationMgr::GetEncrKeyData(std::vector<unsigned char>& wrapped, std::uint32_t keyRef)
{
    std::lock_guard<CManualLock> guard(m_lock);
    return CObfuscationMgr::GetEncrKeyData(wrapped, keyRef);
}

long CSingletonObfuscationMgr::AddEncrSymmetricKey(const unsigned char* wrapped, unsigned int length,
                                                   std::uint32_t& keyRef)
{
    std::lock_guard<CManualLock> guard(m_lock);
    return CObfuscationMgr::AddEncrSymmetricKey(wrapped, length, keyRef);
}

long CSingletonObfuscationMgr::SymmetricEncrypt(const unsigned char* data, unsigned int length,
                                                std::vector<unsigned char>& record)
{
    std::lock_guard<CManualLock> guard(m_lock);
    return CObfuscationMgr::SymmetricEncrypt(data, length, record);
}

long CSingletonObfuscationMgr::SymmetricDecrypt(const unsigned char* record, unsigned int length,
                                                std::vector<unsigned char>& plain)
{
    std::lock_guard<CManualLock> guard(m_lock);
    return CObfuscationMgr::SymmetricDecrypt(record, length, plain);
}
