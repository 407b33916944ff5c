// CAppLogCustomConfig: the fixed component list and the configured levels.
// Part of the logging core in vpn/Common/Logging.
#include "Logging/CAppLogCustomConfig.h"

const CustomLogComponent CAppLogCustomConfig::sm_componentsList[25] = {
    {"vpn_ipsec_ikev2", CUST_LOG_VPN_IPSEC_IKEV2, CUST_LOG_LEVEL_OFF},
    {"vpn_android_ydr", CUST_LOG_VPN_ANDROID_YDR, CUST_LOG_LEVEL_OFF},
    {"vpn_pbr", CUST_LOG_VPN_PBR, CUST_LOG_LEVEL_OFF},
    {"tessaro_config", CUST_LOG_TESSARO_CONFIG, CUST_LOG_LEVEL_OFF},
    {"vpn_strap", CUST_LOG_VPN_STRAP, CUST_LOG_LEVEL_OFF},
    {"vpn_network_env", CUST_LOG_VPN_NETWORK_ENV, CUST_LOG_LEVEL_OFF},
    {"vpn_curl", CUST_LOG_VPN_CURL, CUST_LOG_LEVEL_OFF},
    {"vpn_dtls_mtu", CUST_LOG_VPN_DTLS_MTU, CUST_LOG_LEVEL_OFF},
    {"vpn_saml", CUST_LOG_VPN_SAML, CUST_LOG_LEVEL_OFF},
    {"vpn_state", CUST_LOG_VPN_STATE, CUST_LOG_LEVEL_OFF},
    {"web_helper", CUST_LOG_WEB_HELPER, CUST_LOG_LEVEL_OFF},
    {"vx_local_policy", CUST_LOG_VX_LOCAL_POLICY, CUST_LOG_LEVEL_OFF},
    {"vpn_api", CUST_LOG_VPN_API, CUST_LOG_LEVEL_OFF},
    {"vx_profiles", CUST_LOG_VX_PROFILES, CUST_LOG_LEVEL_OFF},
    {"shared_access_lock", CUST_LOG_SHARED_ACCESS_LOCK, CUST_LOG_LEVEL_OFF},
    {"vpn_proxy", CUST_LOG_VPN_PROXY, CUST_LOG_LEVEL_OFF},
    {"file_watcher", CUST_LOG_FILE_WATCHER, CUST_LOG_LEVEL_OFF},
    {"vpn_downloader", CUST_LOG_VPN_DOWNLOADER, CUST_LOG_LEVEL_OFF},
    {"vpn_ipc", CUST_LOG_VPN_IPC, CUST_LOG_LEVEL_OFF},
    {"virtual_adapter_mgr", CUST_LOG_VIRTUAL_ADAPTER_MGR, CUST_LOG_LEVEL_OFF},
    {"virtual_adapter_hostbndq", CUST_LOG_VIRTUAL_ADAPTER_HOSTBNDQ, CUST_LOG_LEVEL_OFF},
    {"virtual_adapter_ntwkbndq", CUST_LOG_VIRTUAL_ADAPTER_NTWKBNDQ, CUST_LOG_LEVEL_OFF},
    {"vpn_plap", CUST_LOG_VPN_PLAP, CUST_LOG_LEVEL_OFF},
    {"certificate", CUST_LOG_CERTIFICATE, CUST_LOG_LEVEL_OFF},
    {"vpn_impersonate", CUST_LOG_VPN_IMPERSONATE, CUST_LOG_LEVEL_OFF},
};

CAppLogCustomConfig::CAppLogCustomConfig()
{
    for (const CustomLogComponent& entry : sm_componentsList) {
        m_names[entry.name] = entry.component;
        m_numbers[entry.component] = entry.name;
        m_defaults[entry.component] = entry.defaultLevel;
    }
    initConfigurationMap();
}

std::string CAppLogCustomConfig::GetComponentName(CUST_LOG_COMPONENT component) const
{
    auto it = m_numbers.find(component);
    return it != m_numbers.end() ? it->second : "unknown";
}

CUST_LOG_COMPONENT CAppLogCustomConfig::GetComponentID(const std::string& name) const
{
    auto it = m_names.find(name);
    return it != m_names.end() ? it->second : CUST_LOG_NONE;
}

// TODO: read the level file of the install directory; until then every component stays at
// its default level.
void CAppLogCustomConfig::initConfigurationMap()
{
    if (m_configuration.empty()) m_configuration = m_defaults;
}
