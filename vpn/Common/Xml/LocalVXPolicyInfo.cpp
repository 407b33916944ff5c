// LocalVXPolicyInfo: the record of the local policy file's settings, with their defaults.
// Part of vpn/Common/Xml.
#include "Xml/LocalVXPolicyInfo.h"

// Indexed by option number, so the order must follow RestrictPrefCachingOption;
// RestrictPrefCachingStr reads its names from here.
const char* const LocalVXPolicyInfo::sm_restrictPrefCachingNames[RESTRICT_PREF_CACHING_COUNT] = {
    "false", "Credentials", "Thumbprints", "CredentialsAndThumbprints", "AutomaticServerSelection", "All"};

// Starts with six flags, all false, then sets the FALSE flag, so a fresh record reports "false".
LocalVXPolicyInfo::LocalVXPolicyInfo() : m_restrictPrefCaching(RESTRICT_PREF_CACHING_COUNT, false)
{
    m_restrictPrefCaching[RESTRICT_PREF_CACHING_FALSE] = true;
}

// Hand-written copy: a field added to the class but not listed here is not copied, and Reset would
// then keep its old value too.
LocalVXPolicyInfo& LocalVXPolicyInfo::operator=(const LocalVXPolicyInfo& other)
{
    if (this == &other) return *this;
    m_version = other.m_version;
    m_fipsMode = other.m_fipsMode;
    m_bypassDownloader = other.m_bypassDownloader;
    m_bypassDefaultLocalization = other.m_bypassDefaultLocalization;
    m_restrictScriptWebDeploy = other.m_restrictScriptWebDeploy;
    m_restrictHelpWebDeploy = other.m_restrictHelpWebDeploy;
    m_restrictResourceWebDeploy = other.m_restrictResourceWebDeploy;
    m_restrictLocalizationWebDeploy = other.m_restrictLocalizationWebDeploy;
    m_restrictWebLaunch = other.m_restrictWebLaunch;
    m_strictCertificateTrust = other.m_strictCertificateTrust;
    m_crlCheck = other.m_crlCheck;
    m_ocspRevocation = other.m_ocspRevocation;
    m_restrictPrefCaching = other.m_restrictPrefCaching;
    m_restrictTunnelProtocols = other.m_restrictTunnelProtocols;
    m_excludedCertStores = other.m_excludedCertStores;
    m_restrictServerCertStore = other.m_restrictServerCertStore;
    m_softwareUpdateAllowed = other.m_softwareUpdateAllowed;
    m_complianceModuleUpdateAllowed = other.m_complianceModuleUpdateAllowed;
    m_vpnProfileUpdateAllowed = other.m_vpnProfileUpdateAllowed;
    m_mgmtVpnProfileUpdateAllowed = other.m_mgmtVpnProfileUpdateAllowed;
    m_oquProfileUpdateAllowed = other.m_oquProfileUpdateAllowed;
    m_serviceProfileUpdateAllowed = other.m_serviceProfileUpdateAllowed;
    m_scriptUpdateAllowed = other.m_scriptUpdateAllowed;
    m_helpUpdateAllowed = other.m_helpUpdateAllowed;
    m_resourceUpdateAllowed = other.m_resourceUpdateAllowed;
    m_localizationUpdateAllowed = other.m_localizationUpdateAllowed;
    m_authorizedServers = other.m_authorizedServers;
    return *this;
}

// Assigns a default-constructed record through operator=, so it restores only the fields that
// operator= copies.
void LocalVXPolicyInfo::Reset()
{
    *this = LocalVXPolicyInfo();
}

void LocalVXPolicyInfo::RestrictPrefCaching(RestrictPrefCachingOption option)
{
    // Out-of-range values, including RESTRICT_PREF_CACHING_COUNT, are ignored and the flags are
    // kept.
    if (option >= RESTRICT_PREF_CACHING_COUNT) return;
    // Any other option is added to the flags already set; earlier flags, the FALSE flag included,
    // stay in place.
    if (option == RESTRICT_PREF_CACHING_FALSE) m_restrictPrefCaching.assign(RESTRICT_PREF_CACHING_COUNT, false);
    m_restrictPrefCaching[option] = true;
}

std::string LocalVXPolicyInfo::RestrictPrefCachingStr() const
{
    std::string text;
    // Names are joined with commas and no spaces, in option order. For example, flags 1 and 3 give
    // "Credentials,CredentialsAndThumbprints".
    for (unsigned int option = 0; option < RESTRICT_PREF_CACHING_COUNT; ++option) {
        if (!m_restrictPrefCaching[option]) continue;
        if (!text.empty()) text += ",";
        text += sm_restrictPrefCachingNames[option];
    }
    return text;
}
