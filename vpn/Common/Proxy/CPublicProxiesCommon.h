// CPublicProxiesCommon: the process-wide proxy object, created once and shared by count.
// Part of vpn/Common/Proxy; the secure-gateway exchange derives its public proxies from it.
#pragma once

#include <cstdint>
#include <mutex>

#include "Proxy/CProxyCommonInfo.h"

// The registration and the count are guarded by the class lock sm_lock; the object's own
// operations are called by one thread at a time (see CProxyCommonInfo).
class CPublicProxiesCommon : public CProxyCommonInfo
{
public:
    // Registers the object when none is; otherwise rc is PUBLICPROXIES_ERROR_INSTANCE_ALREADY_EXISTS
    // and the object stays unregistered (its creator destroys it with releaseInstance).
    explicit CPublicProxiesCommon(long& rc);
    ~CPublicProxiesCommon() override;

    // The registered instance with one more acquisition, or null.
    static CPublicProxiesCommon* acquireInstance();
    // Drops one acquisition of the registered instance (destroying it at zero); an unregistered
    // object is destroyed at once. The caller must not use the object afterwards.
    void releaseInstance();

protected:
    static CPublicProxiesCommon* sm_pInstance;
    static std::uint32_t sm_uiAcquisitionCount;
    static std::mutex sm_lock;
};
