// CPublicProxiesCommon: the process-wide proxy object.
// Part of vpn/Common/Proxy.
#include "Proxy/CPublicProxiesCommon.h"

#include "ResultCodes.h"

CPublicProxiesCommon* CPublicProxiesCommon::sm_pInstance = nullptr;
std::uint32_t CPublicProxiesCommon::sm_uiAcquisitionCount = 0;
std::mutex CPublicProxiesCommon::sm_lock;

CPublicProxiesCommon::CPublicProxiesCommon(long& rc) : CProxyCommonInfo(rc)
{
    std::lock_guard<std::mutex> guard(sm_lock);
    if (sm_pInstance != nullptr) {
        rc = PUBLICPROXIES_ERROR_INSTANCE_ALREADY_EXISTS;
        return;
    }
    sm_pInstance = this;
    sm_uiAcquisitionCount = 1;
    rc = 0;
}

CPublicProxiesCommon::~CPublicProxiesCommon()
{
    std::lock_guard<std::mutex> guard(sm_lock);
    if (sm_pInstance == this) {
        sm_pInstance = nullptr;
        sm_uiAcquisitionCount = 0;
    }
}

CPublicProxiesCommon* CPublicProxiesCommon::acquireInstance()
{
    std::lock_guard<std::mutex> guard(sm_lock);
    if (sm_pInstance == nullptr) return nullptr;
    ++sm_uiAcquisitionCount;
    return sm_pInstance;
}

void CPublicProxiesCommon::releaseInstance()
{
    bool destroy = true;
    {
        std::lock_guard<std::mutex> guard(sm_lock);
        if (sm_pInstance == this) {
            if (sm_uiAcquisitionCount > 0) --sm_uiAcquisitionCount;
            destroy = sm_uiAcquisitionCount == 0;
            // Unregistered under the lock, so no acquire can hand out an object being destroyed.
            if (destroy) sm_pInstance = nullptr;
        }
    }
    // The destructor takes the lock itself, so the object is deleted after it is released.
    if (destroy) delete this;
}
