// LocalVXPolicyInfo: the record of the local policy file's settings, with their defaults.
// Part of vpn/Common/Xml; filled by XmlLocalVXPolMgr, copied by its readers.
#pragma once

#include <list>
#include <string>
#include <vector>

// The values index both the flag vector and sm_restrictPrefCachingNames. COUNT is their size, not
// an option, and the setter ignores it.
enum RestrictPrefCachingOption : unsigned int
{
    RESTRICT_PREF_CACHING_FALSE = 0,
    RESTRICT_PREF_CACHING_CREDENTIALS = 1,
    RESTRICT_PREF_CACHING_THUMBPRINTS = 2,
    RESTRICT_PREF_CACHING_CREDENTIALS_AND_THUMBPRINTS = 3,
    RESTRICT_PREF_CACHING_AUTOMATIC_SERVER_SELECTION = 4,
    RESTRICT_PREF_CACHING_ALL = 5,
    RESTRICT_PREF_CACHING_COUNT = 6,
};

// RestrictTunnelProtocols stores the value exactly as passed, without a range check.
enum RestrictTunnelProtocolOption : unsigned int
{
    RESTRICT_TUNNEL_PROTOCOL_NONE = 0,
    RESTRICT_TUNNEL_PROTOCOL_TLS = 1,
    RESTRICT_TUNNEL_PROTOCOL_IPSEC = 2,
};

// A plain value: the manager guards its own record, readers work on copies.
class LocalVXPolicyInfo
{
public:
    // Certificate-store masks of the exclusion settings.
    static constexpr unsigned int FIREFOX_NSS_STORES = 0x8;
    // The four masks share no bit, so a single excluded bit answers at most one of the Exclude
    // tests. 0xC00 holds two bits, and either one makes ExcludePemFileCertStores true.
    static constexpr unsigned int PEM_FILE_STORES = 0xC00;
    static constexpr unsigned int MAC_NATIVE_STORES = 0x2104;
    static constexpr unsigned int WIN_NATIVE_STORES = 0xC3;

    LocalVXPolicyInfo();
    // The default copy takes every member, whereas operator= lists them by hand; the two must be
    // kept in step.
    LocalVXPolicyInfo(const LocalVXPolicyInfo& other) = default;
    // Virtual, so a derived record deleted through this type runs its own destructor.
    virtual ~LocalVXPolicyInfo() = default;
    // Virtual, so assignment through a base reference reaches an override in a derived class.
    virtual LocalVXPolicyInfo& operator=(const LocalVXPolicyInfo& other);

    // Afterwards the record equals a fresh one: update permissions true, caching flags just
    // "false", and an empty server list.
    void Reset();

    // The six option names, in option order ("false", "Credentials", ...).
    static const char* const sm_restrictPrefCachingNames[RESTRICT_PREF_CACHING_COUNT];

    // Takes the text by value and moves it in; GetVXVersion returns a copy.
    void VXVersion(std::string version) { m_version = std::move(version); }
    std::string GetVXVersion() const { return m_version; }
    void UseFIPSMode(bool on) { m_fipsMode = on; }
    bool UseFIPSMode() const { return m_fipsMode; }
    void BypassDownloader(bool on) { m_bypassDownloader = on; }
    bool BypassDownloader() const { return m_bypassDownloader; }
    void BypassDefaultLocalization(bool on) { m_bypassDefaultLocalization = on; }
    bool BypassDefaultLocalization() const { return m_bypassDefaultLocalization; }
    void RestrictScriptWebDeploy(bool on) { m_restrictScriptWebDeploy = on; }
    bool RestrictScriptWebDeploy() const { return m_restrictScriptWebDeploy; }
    void RestrictHelpWebDeploy(bool on) { m_restrictHelpWebDeploy = on; }
    bool RestrictHelpWebDeploy() const { return m_restrictHelpWebDeploy; }
    void RestrictResourceWebDeploy(bool on) { m_restrictResourceWebDeploy = on; }
    bool RestrictResourceWebDeploy() const { return m_restrictResourceWebDeploy; }
    void RestrictLocalizationWebDeploy(bool on) { m_restrictLocalizationWebDeploy = on; }
    bool RestrictLocalizationWebDeploy() const { return m_restrictLocalizationWebDeploy; }
    void RestrictWebLaunchMode(bool on) { m_restrictWebLaunch = on; }
    bool RestrictWebLaunchMode() const { return m_restrictWebLaunch; }
    // Sets only the strict-trust flag. The getter below can still answer true from
    // m_restrictServerCertStore, so StrictCertTrustMode(false) does not guarantee a false reading.
    void StrictCertTrustMode(bool on) { m_strictCertificateTrust = on; }
    // True when strict trust or the restricted server-certificate store is set.
    bool StrictCertTrustMode() const { return m_strictCertificateTrust || m_restrictServerCertStore; }
    void EnableCRLCheck(bool on) { m_crlCheck = on; }
    bool IsCRLCheckEnabled() const { return m_crlCheck; }
    void EnableOCSPRevocation(bool on) { m_ocspRevocation = on; }
    bool IsOCSPRevocationEnabled() const { return m_ocspRevocation; }
    void RestrictTunnelProtocols(RestrictTunnelProtocolOption option) { m_restrictTunnelProtocols = option; }
    RestrictTunnelProtocolOption RestrictTunnelProtocols() const { return m_restrictTunnelProtocols; }
    // Passing true also turns StrictCertTrustMode on.
    void SetRestrictServerCertStore(bool on) { m_restrictServerCertStore = on; }
    bool IsRestrictServerCertStore() const { return m_restrictServerCertStore; }

    // Update permissions: true means the update may come from any server.
    void SetSoftwareUpdateLock(bool allowed) { m_softwareUpdateAllowed = allowed; }
    // The setters named Lock store their argument unchanged, so passing true allows the update;
    // every permission starts true.
    bool IsSoftwareUpdateAllowed() const { return m_softwareUpdateAllowed; }
    void SetComplianceModuleSoftwareUpdateLock(bool allowed) { m_complianceModuleUpdateAllowed = allowed; }
    bool IsComplianceModuleSoftwareUpdateAllowed() const { return m_complianceModuleUpdateAllowed; }
    void SetVPNProfileUpdateLock(bool allowed) { m_vpnProfileUpdateAllowed = allowed; }
    bool IsVPNProfileUpdateAllowed() const { return m_vpnProfileUpdateAllowed; }
    void SetMgmtVPNProfileUpdateLock(bool allowed) { m_mgmtVpnProfileUpdateAllowed = allowed; }
    bool IsMgmtVPNProfileUpdateAllowed() const { return m_mgmtVpnProfileUpdateAllowed; }
    void SetOQUProfileUpdateLock(bool allowed) { m_oquProfileUpdateAllowed = allowed; }
    bool IsOQUProfileUpdateAllowed() const { return m_oquProfileUpdateAllowed; }
    void SetServiceProfileUpdateLock(bool allowed) { m_serviceProfileUpdateAllowed = allowed; }
    bool IsServiceProfileUpdateAllowed() const { return m_serviceProfileUpdateAllowed; }
    void SetScriptUpdateLock(bool allowed) { m_scriptUpdateAllowed = allowed; }
    bool IsScriptUpdateAllowed() const { return m_scriptUpdateAllowed; }
    void SetHelpUpdateLock(bool allowed) { m_helpUpdateAllowed = allowed; }
    bool IsHelpUpdateAllowed() const { return m_helpUpdateAllowed; }
    void SetResourceUpdateLock(bool allowed) { m_resourceUpdateAllowed = allowed; }
    bool IsResourceUpdateAllowed() const { return m_resourceUpdateAllowed; }
    void SetLocalizationUpdateLock(bool allowed) { m_localizationUpdateAllowed = allowed; }
    bool IsLocalizationUpdateAllowed() const { return m_localizationUpdateAllowed; }

    // Option 0 first clears every flag; then the option's flag is set.
    void RestrictPrefCaching(RestrictPrefCachingOption option);
    // Returns a copy of the six flags, indexed by RestrictPrefCachingOption.
    std::vector<bool> RestrictPrefCaching() const { return m_restrictPrefCaching; }
    std::string RestrictPrefCachingStr() const;

    // ORs the mask in: a bit once set stays set.
    void ExcludeCertStores(unsigned int mask) { m_excludedCertStores |= mask; }
    // Holds the union of every mask passed since construction, Reset or assignment; nothing else
    // clears a bit.
    unsigned int ExcludeCertStores() const { return m_excludedCertStores; }
    // Each test is true when the accumulated mask shares any bit with the named constant, so a
    // mask of 0 makes all four false.
    bool ExcludeFirefoxNSSCertStores() const { return (m_excludedCertStores & FIREFOX_NSS_STORES) != 0; }
    bool ExcludePemFileCertStores() const { return (m_excludedCertStores & PEM_FILE_STORES) != 0; }
    bool ExcludeMacNativeCertStores() const { return (m_excludedCertStores & MAC_NATIVE_STORES) != 0; }
    bool ExcludeWinNativeCertStores() const { return (m_excludedCertStores & WIN_NATIVE_STORES) != 0; }

    // Appends in call order; duplicates are kept, and only Reset or assignment removes an entry.
    void AddToAuthorizedServerList(std::string name) { m_authorizedServers.push_back(std::move(name)); }
    // Returned by reference, so it must not outlive the record; its contents change if the record
    // is assigned or Reset.
    const std::list<std::string>& GetAuthorizedServerList() const { return m_authorizedServers; }

private:
    // Empty until VXVersion is called.
    std::string m_version;
    bool m_fipsMode = false;
    bool m_bypassDownloader = false;
    bool m_bypassDefaultLocalization = false;
    bool m_restrictScriptWebDeploy = false;
    bool m_restrictHelpWebDeploy = false;
    bool m_restrictResourceWebDeploy = false;
    bool m_restrictLocalizationWebDeploy = false;
    bool m_restrictWebLaunch = false;
    bool m_strictCertificateTrust = false;
    bool m_crlCheck = false;
    bool m_ocspRevocation = false;
    // Sized to six by the constructor; RestrictPrefCaching indexes it without resizing.
    std::vector<bool> m_restrictPrefCaching;
    RestrictTunnelProtocolOption m_restrictTunnelProtocols = RESTRICT_TUNNEL_PROTOCOL_NONE;
    // A bit set built up by ExcludeCertStores; it starts with nothing excluded.
    unsigned int m_excludedCertStores = 0;
    bool m_restrictServerCertStore = false;
    // Update permissions default to allowed, so a permission no setter touches stays allowed.
    bool m_softwareUpdateAllowed = true;
    bool m_complianceModuleUpdateAllowed = true;
    bool m_vpnProfileUpdateAllowed = true;
    bool m_mgmtVpnProfileUpdateAllowed = true;
    bool m_oquProfileUpdateAllowed = true;
    bool m_serviceProfileUpdateAllowed = true;
    bool m_scriptUpdateAllowed = true;
    bool m_helpUpdateAllowed = true;
    bool m_resourceUpdateAllowed = true;
    bool m_localizationUpdateAllowed = true;
    std::list<std::string> m_authorizedServers;
};
