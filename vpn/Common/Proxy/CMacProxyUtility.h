// CMacProxyUtility: one reading of the system's proxy settings (fixed HTTPS proxy, exceptions,
// automatic configuration). Part of vpn/Common/Proxy; read by the proxy discovery.
#pragma once

#include <memory>
#include <string>

#include "IDynamicStore.h"

// Takes a snapshot of the proxy settings at construction and answers from it until it is
// destroyed. Used by one thread, for one reading.
class CMacProxyUtility
{
public:
    CMacProxyUtility();
    ~CMacProxyUtility();
    CMacProxyUtility(const CMacProxyUtility&) = delete;
    CMacProxyUtility& operator=(const CMacProxyUtility&) = delete;

    // The snapshot; null when the system gave none.
    const vxplatform::StoreDict* getSystemConfigurationStore() const { return m_settings.get(); }

    // Whether the number under key equals 1; every problem (no snapshot, null key, no value)
    // is logged and reads as false.
    bool isMacProxySettingEnabled(const char* key) const;
    bool IsMacProxySettingFixedLocal() const;
    bool IsMacProxySettingAutodetect() const;
    bool IsMacProxySettingLocalPacFile() const;
    bool IsMacProxySettingRemotePacFile() const;
    // The automatic-configuration URL as ASCII; empty when missing or not ASCII.
    std::string macGetPACUrl() const;

    // proxies = "https=" host ":" port ";" of the HTTPS proxy (empty when none is configured),
    // bypass = the exceptions joined by one blank. The caller passes both empty. Returns 0 or
    // MACPROXYUTILITY_ERROR_SYS_CONF_FAILED, _NO_PROXY_STRING, _NO_PROXY_PORT, _NO_PROXY_BYPASS.
    [[nodiscard]] long GetMacSystemProxyStrings(std::string& proxies, std::string& bypass) const;

private:
    std::unique_ptr<vxplatform::StoreDict> m_settings;
};
