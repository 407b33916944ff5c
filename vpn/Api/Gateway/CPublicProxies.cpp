// CPublicProxies: the public proxy list of the gateway exchange and its preference rules.
// Part of the secure-gateway exchange in vpn/Api/Gateway.
#include "Gateway/CPublicProxies.h"

#include "Gateway/IPublicProxiesCB.h"
#include "Logging/CAppLog.h"
#include "Public/Preference.h"
#include "Prefs/PreferenceBase.h"
#include "Prefs/PreferenceMgr.h"
#include "ResultCodes.h"
#include "Prefs/UserPreferences.h"
#include "Utility/CInstanceSmartPtr.h"
#include "Utility/URL.h"

CPublicProxies::CPublicProxies(long& rc, IPublicProxiesCB* callback) : CPublicProxiesCommon(rc), m_callback(callback) {}

long CPublicProxies::CreateSingletonInstance(CPublicProxies*& out, IPublicProxiesCB* callback)
{
    out = nullptr;
    long rc = 0;
    auto* instance = new CPublicProxies(rc, callback);
    // A non-zero rc from the base constructor means the instance cannot be used, so out stays null
    // and the error is logged and returned.
    if (rc != 0) {
        VX_LOG_RC('E', "CPublicProxies", rc);
        // Never registered, so this destroys it.
        instance->releaseInstance();
        return rc;
    }
    out = instance;
    return 0;
}

CPublicProxies* CPublicProxies::acquireInstance()
{
    CPublicProxiesCommon* common = CPublicProxiesCommon::acquireInstance();
    if (common == nullptr) return nullptr;
    auto* proxies = dynamic_cast<CPublicProxies*>(common);
    // The acquisition is given back when the registered instance is some other
    // CPublicProxiesCommon, so a null result leaves the count unchanged.
    if (proxies == nullptr) common->releaseInstance();
    return proxies;
}

long CPublicProxies::overrideList(std::string& list)
{
    // The manager is held through the smart pointer for the whole method, so the Preference and
    // UserPreferences pointers read from it stay backed by it.
    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    if (!preferences) {
        VX_LOG_RC('E', "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    Preference* address = nullptr;
    if (const long rc = preferences->getPreference(PublicProxyServerAddress, address); rc != 0 || address == nullptr) {
        VX_LOG_RC_MSG('E', "PreferenceMgr::getPreference", rc, "%s", "PublicProxyServerAddress");
        return rc != 0 ? rc : PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND;
    }
    list = address->getPreferenceValue();
    // A non-empty address is used as it stands. An empty one is final unless the preference is
    // user-controllable; in both of these cases the method succeeds.
    if (!list.empty() || !address->getPreferenceAttribute(UserControllable)) return 0;

    // The user may name the proxy in the preferences file instead.
    UserPreferences* user = nullptr;
    if (const long rc = preferences->getParsedPreferenceFile(PreferenceScopeUser, user); rc != 0 || user == nullptr) {
        VX_LOG_RC('E', "PreferenceMgr::getParsedPreferenceFile", rc);
        return rc != 0 ? rc : PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    const std::string host = user->getProxyHost();
    // No user proxy host means success with an empty list, which ObtainProxySettings then treats
    // as native settings.
    if (host.empty()) return 0;
    URL url;
    if (const long rc = url.setURL(host); rc != 0 || url.getHost().empty()) {
        VX_LOG_RC_MSG('E', "URL", rc, "Invalid proxy host %s", URL::LoggableText(host).c_str());
        // A host that parses but has no host part counts as a bad parameter, so the caller always
        // gets a non-zero code here.
        return rc != 0 ? rc : GLOBAL_ERROR_BAD_PARAMETER;
    }
    // Only the host part of the parsed URL is kept, then the port and a closing ';'. For example,
    // host h with port 8080 gives "h:8080;", and without a port it gives "h;".
    list = url.getHost();
    const std::string port = user->getProxyPort();
    if (!port.empty()) list += ":" + port;
    list += ";";
    return 0;
}

long CPublicProxies::ObtainProxySettings(bool ignoreBrowserSettings)
{
    // The cache and state are reset before anything else, so every early return below leaves no
    // earlier proxy settings behind.
    ClearCachedProxySettings();
    ResetProxyState();
    std::string setting;
    {
        CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
        if (!preferences) {
            VX_LOG_RC('E', "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
            return PREFERENCEMGR_ERROR_NO_INSTANCE;
        }
        if (const long rc = preferences->getPreferenceValue(ProxySettings, setting); rc != 0) {
            // A missing preference is fatal only where ProxySettings is a valid preference;
            // elsewhere it is logged as a warning and read as IgnoreProxy.
            if (rc != PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND || PreferenceBase::isValidPreference(ProxySettings)) {
                VX_LOG_RC_MSG('E', "PreferenceMgr::getPreferenceValue", rc, "%s", "ProxySettings");
                return rc;
            }
            VX_LOG_WARNING("ProxySettings preference not supported on this platform.");
            setting = PreferenceBase::ProxyIgnoreProxy;
        }
    }
    if (setting == PreferenceBase::ProxyIgnoreProxy) return 0;

    std::string list;
    if (setting == PreferenceBase::ProxyOverride) {
        if (const long rc = overrideList(list); rc != 0) return rc;
        if (list.empty())
            VX_LOG_WARNING("Invalid public proxy settings, Proxy Override selected without a valid proxy address");
    }
    // Override is passed on only with a non-empty list; an Override whose address was empty or
    // unusable falls back to the native settings.
    const PROXY_PREFERENCE preference =
        setting == PreferenceBase::ProxyOverride && !list.empty() ? PROXY_PREFERENCE_OVERRIDE : PROXY_PREFERENCE_NATIVE;
    const long rc = CProxyCommonInfo::ObtainProxySettings(list, preference, ignoreBrowserSettings);
    if (rc == 0) return 0;
    // When browser settings are to be ignored, this one code counts as success, but the cache and
    // state are reset again so nothing half-filled remains.
    if (ignoreBrowserSettings && rc == PROXYCOMMON_ERROR_PROXY_SETTINGS_IGNORED) {
        VX_LOG_INFO("Ignoring browser proxy settings");
        ClearCachedProxySettings();
        ResetProxyState();
        return 0;
    }
    VX_LOG_RC('I', "CPublicProxiesCommon::ObtainProxySettings", rc);
    return rc;
}

long CPublicProxies::GetDnsServersForNameResolution(CIPAddrList& servers)
{
    // Emptied before the callback check, so the caller never keeps stale servers, even when
    // GLOBAL_ERROR_NOT_IMPLEMENTED comes back.
    servers.clear();
    if (m_callback == nullptr) return GLOBAL_ERROR_NOT_IMPLEMENTED;
    return m_callback->GetDnsServersForNameResolution(servers);
}

bool CPublicProxies::IsProxyConnectionFeasible(const CIPAddr& address)
{
    // With no callback every address is treated as feasible.
    return m_callback == nullptr || m_callback->IsProxyConnectionFeasible(address);
}

long CPublicProxies::GetProxySupportedIPProtocols(ADDR_FAMILY& primary, ADDR_FAMILY& secondary)
{
    // Defaults are set before either source is asked, so the caller holds IPv4 only and no
    // secondary even when the manager cannot be acquired.
    primary = ADDR_FAMILY_IPV4;
    secondary = ADDR_FAMILY_NONE;
    if (m_callback != nullptr) return m_callback->GetProxySupportedIPProtocols(primary, secondary);
    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    if (!preferences) {
        VX_LOG_RC('E', "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    bool ipv6OnlyOverridden = false;
    bool dualStackOverridden = false;
    // The two override flags are filled but not used; only the families and rc reach the caller.
    const long rc = preferences->GetSupportedIPProtocols(primary, secondary, ipv6OnlyOverridden, dualStackOverridden);
    if (rc != 0) VX_LOG_RC('W', "PreferenceMgr::GetSupportedIPProtocols", rc);
    return rc;
}
