// The named log components and verbose levels of per-component verbose logging.
// Part of the logging core in vpn/Common/Logging.
#pragma once

// Component numbers are fixed: they name the members of the verbose-level file.
enum CUST_LOG_COMPONENT : unsigned int
{
    CUST_LOG_NONE = 0,
    CUST_LOG_VPN_IPSEC_IKEV2 = 1,
    CUST_LOG_VPN_STRAP = 2,
    CUST_LOG_VPN_DTLS_MTU = 3,
    CUST_LOG_VPN_ANDROID_YDR = 4,
    CUST_LOG_VPN_PBR = 5,
    CUST_LOG_TESSARO_CONFIG = 6,
    CUST_LOG_VPN_NETWORK_ENV = 7,
    CUST_LOG_VPN_CURL = 8,
    CUST_LOG_VPN_SAML = 9,
    CUST_LOG_VPN_STATE = 10,
    CUST_LOG_WEB_HELPER = 11,
    CUST_LOG_VX_LOCAL_POLICY = 12,
    CUST_LOG_VPN_API = 13,
    CUST_LOG_VX_PROFILES = 16,
    CUST_LOG_SHARED_ACCESS_LOCK = 17,
    CUST_LOG_VPN_PROXY = 18,
    CUST_LOG_FILE_WATCHER = 19,
    CUST_LOG_VPN_DOWNLOADER = 20,
    CUST_LOG_VPN_IPC = 21,
    CUST_LOG_VIRTUAL_ADAPTER_MGR = 22,
    CUST_LOG_VIRTUAL_ADAPTER_HOSTBNDQ = 23,
    CUST_LOG_VIRTUAL_ADAPTER_NTWKBNDQ = 24,
    CUST_LOG_VPN_PLAP = 25,
    CUST_LOG_CERTIFICATE = 26,
    CUST_LOG_VPN_IMPERSONATE = 27,
};

// A message asked for at level n is logged when the component's level is at least n.
enum CUST_LOG_LEVEL : unsigned int
{
    CUST_LOG_LEVEL_OFF = 0,
    CUST_LOG_LEVEL_1 = 1,
    CUST_LOG_LEVEL_2 = 2,
    CUST_LOG_LEVEL_3 = 3,
};
