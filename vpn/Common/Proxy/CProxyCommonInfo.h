// CProxyCommonInfo: the proxy list for a secure gateway (preference, system settings, override,
// bypass rules) and the credentials cached for one proxy. Part of vpn/Common/Proxy.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Proxy/CProxyServerList.h"
#include "Utility/CIPAddr.h"
#include "Utility/IHostLocatorCB.h"

class CHostLocator;

// One encrypted credential as the system keeps it in memory; only copied here, never decrypted.
struct _ENCRYPTEDDATA
{
    std::uint32_t length;
    unsigned char* data;
};

// No lock of its own: its users call it from one thread at a time. Name resolution in
// AddProxyServersToList blocks the caller for up to 5,000 ms per proxy host name.
class CProxyCommonInfo : private CProxyServerList, private IHostLocatorCB
{
public:
    enum PROXY_PREFERENCE : std::uint32_t
    {
        PROXY_PREFERENCE_NATIVE = 0,
        PROXY_PREFERENCE_IGNORE = 1,
        PROXY_PREFERENCE_OVERRIDE = 2,
    };
    enum PROXY_SETTINGS_TYPE : std::uint32_t
    {
        PROXY_SETTINGS_NONE = 0,
        PROXY_SETTINGS_SYSTEM_NO_FIXED = 1,
        PROXY_SETTINGS_FIXED = 2,
    };
    enum PROXY_STATE : std::uint32_t
    {
        PROXY_STATE_INITIAL = 0,
        PROXY_STATE_RESET = 1,
        PROXY_STATE_ENTRIES_FOUND = 2,
        PROXY_STATE_BYPASS = 3,
        PROXY_STATE_CURRENT = 4,
        PROXY_STATE_PAST_END = 5,
    };

    explicit CProxyCommonInfo(long& rc);
    ~CProxyCommonInfo() override;
    CProxyCommonInfo(const CProxyCommonInfo&) = delete;
    CProxyCommonInfo& operator=(const CProxyCommonInfo&) = delete;

    // Resets, then reads the settings for the preference; PROXYCOMMON_ERROR_BAD_PARAMETER for a
    // preference above 2. The flag has no effect.
    [[nodiscard]] long ObtainProxySettings(const std::string& overrideString, PROXY_PREFERENCE preference, bool unused);
    void ClearCachedProxySettings();
    void ResetProxyState();
    [[nodiscard]] long getNativeProxySetting(PROXY_SETTINGS_TYPE& type, bool unused);

    // Builds the list from the obtained settings and applies the bypass rules for the gateway
    // (may be null). PROXYCOMMON_ERROR_NO_PROXY_SERVER when no proxy is configured.
    [[nodiscard]] long DetermineProxyServers(const CHostLocator* gateway, bool resolve);
    [[nodiscard]] long getProxyStrings(const CHostLocator* gateway, std::string& proxies, std::string& bypass);
    // Appends the usable entries of a proxy string; bad entries are logged and skipped.
    [[nodiscard]] long AddProxyServersToList(const std::string& proxies, bool resolve);
    [[nodiscard]] long getProxyNamePort(const std::string& entry, std::string& host, unsigned short& port);
    bool IsLocalProxy(const std::string& host, bool resolve);
    // Sets the state to bypass when the gateway matches the exception list; 0 whether or not it
    // matched, PROXYCOMMON_ERROR_BAD_PARAMETER for an empty list,
    // HOSTLOCATOR_ERROR_DOMAIN_NAME_NOT_PRESENT for a gateway without host.
    [[nodiscard]] long determineSGProxyBypass(const CHostLocator& gateway, const std::string& bypass);
    long convertNoProxyStringFormat(std::string& bypass);

    bool NextProxyServer(bool& first);
    using CProxyServerList::GetCurProxyServer;
    void ClearLocalProxyServers();
    void ClearRemoteProxyServers();
    std::string GetProxyServerList() const;
    std::size_t GetProxyServerCount() const { return CProxyServerList::size(); }

    long CacheProxyCredentials(const _ENCRYPTEDDATA* c1, const _ENCRYPTEDDATA* c2, const _ENCRYPTEDDATA* c3);
    bool AreCachedCredsForCurProxy() const;
    void ClearProxyCredentials();

    // Policy hooks; the public-proxy class of the gateway exchange overrides all three.
    virtual bool IsProxyConnectionFeasible(const CIPAddr& address);
    [[nodiscard]] virtual long GetProxySupportedIPProtocols(ADDR_FAMILY& primary, ADDR_FAMILY& secondary);
    [[nodiscard]] long GetDnsServersForNameResolution(CIPAddrList& servers) override;

    PROXY_STATE getProxyState() const { return m_state; }
    void setProxyState(PROXY_STATE state) { m_state = state; }
    PROXY_SETTINGS_TYPE getSettingsType() const { return m_settingsType; }
    PROXY_PREFERENCE getPreference() const { return m_preference; }
    bool hasLocalProxy() const { return m_hasLocalProxy; }
    bool hasRemoteProxy() const { return m_hasRemoteProxy; }

private:
    // An owned copy of one credential; the bytes are wiped before they are released.
    struct OwnedCredential
    {
        std::vector<unsigned char> bytes;
        ~OwnedCredential();
    };

    void resetList();
    void markAppended(bool local);
    void appendEntry(const std::string& host, unsigned short port, const CIPAddr& address, bool local);

    PROXY_SETTINGS_TYPE m_settingsType = PROXY_SETTINGS_NONE;
    std::string m_overrideString;
    PROXY_PREFERENCE m_preference = PROXY_PREFERENCE_IGNORE;
    PROXY_STATE m_state = PROXY_STATE_INITIAL;
    CProxyServer m_credentialServer;
    std::unique_ptr<OwnedCredential> m_credential1;
    std::unique_ptr<OwnedCredential> m_credential2;
    std::unique_ptr<OwnedCredential> m_credential3;
    bool m_hasLocalProxy = false;
    bool m_hasRemoteProxy = false;
};
