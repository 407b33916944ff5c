// PreferenceId and AutoPreferenceId: the numbers of the built-in and the automatic preferences
// as they cross the agent link. Shared by the message classes (Common) and the preference model.
#pragma once

#include <cstdint>

// The row numbers of the built-in preference table; the agent link carries them unchanged as
// 4-byte values. Rows that do not exist on this platform keep their numbers, so the numbering
// is the same for every platform.
enum PreferenceId : std::uint32_t
{
    ServiceDisable = 0,
    CertificateStoreOverride = 1,
    CertificateStore = 2,
    CertificateStoreMac = 3,
    CertificateStoreLinux = 4,
    ShowPreConnectMessage = 5,
    AutoConnectOnStart = 6,
    MinimizeOnConnect = 7,
    LocalLanAccess = 8,
    DisableCaptivePortalDetection = 9,
    AutoReconnect = 10,
    AutoReconnectBehavior = 11,
    SuspendOnConnectedStandby = 12,
    UseStartBeforeLogon = 13,
    AutoUpdate = 14,
    RSASecurIDIntegration = 15,
    WindowsLogonEnforcement = 16,
    WindowsVPNEstablishment = 17,
    LinuxLogonEnforcement = 18,
    LinuxVPNEstablishment = 19,
    ProxySettings = 20,
    AllowLocalProxyConnections = 21,
    PPPExclusion = 22,
    PPPExclusionServerIP = 23,
    AutomaticVPNPolicy = 24,
    TrustedNetworkPolicy = 25,
    UntrustedNetworkPolicy = 26,
    BypassConnectUponSessionTimeout = 27,
    TrustedDNSDomains = 28,
    TrustedDNSServers = 29,
    TrustedHttpsServerList = 30,
    DisableUntrustedInterfaces = 31,
    AlwaysOn = 32,
    ConnectFailurePolicy = 33,
    AllowCaptivePortalRemediation = 34,
    CaptivePortalRemediationTimeout = 35,
    ApplyLastVPNLocalResourceRules = 36,
    AllowVPNDisconnect = 37,
    SuppressConnectionRetries = 38,
    AllowedHosts = 39,
    EnableScripting = 40,
    TerminateScriptOnNextEvent = 41,
    EnablePostSBLOnConnectScript = 42,
    AutomaticCertSelection = 43,
    RetainVpnOnLogoff = 44,
    UserEnforcement = 45,
    DeviceLockRequired = 46,
    DeviceLockMaximumTimeoutMinutes = 47,
    DeviceLockMinimumPasswordLength = 48,
    DeviceLockPasswordComplexity = 49,
    EnableAutomaticServerSelection = 50,
    AutoServerSelectionImprovement = 51,
    AutoServerSelectionSuspendTime = 52,
    AuthenticationTimeout = 53,
    SafeWordSofTokenIntegration = 54,
    AllowIPsecOverSSL = 55,
    ClearSmartcardPin = 56,
    IPProtocolSupport = 57,
    CaptivePortalRemediationBrowserFailover = 58,
    AllowManualHostInput = 59,
    BlockUntrustedServers = 60,
    PublicProxyServerAddress = 61,
    CertificatePinning = 62,
    // The answer of every failed lookup and the parent of every top-level preference.
    UnknownPreference = 63,
};

// The automatic preferences reachable by number.
enum AutoPreferenceId : std::uint32_t
{
    AutoPreferenceHeadendSelectionCache = 0,
};
