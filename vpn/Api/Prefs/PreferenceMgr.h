// PreferenceMgr: the process-wide owner of every source of a preference's effective value: the
// VPN profiles, the global and the user preferences files and the local policy. It loads and
// merges them, answers single values and the settings derived from several, applies the user's
// changes within the profile's control rules and saves the files.
// Part of the client API in vpn/Api/Prefs; created by the client API core, acquired by the others.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>

#include "PreferenceIds.h"
#include "Public/PreferenceInfo.h"
#include "Prefs/ProfileMgr.h"
#include "ProtocolTypes.h"
#include "Prefs/UserPreferences.h"
#include "Utility/CIPAddr.h"
#include "Utility/CManualLock.h"
#include "Utility/CNetworkList.h"
#include "VpnTunnelScope.h"
#include "Xml/LocalVXPolicyInfo.h"

class HostInitSettings;
class IPreferenceUpdateCB;
class IProfilesCB;
class XmlLocalVXPolMgr;

// Locks. sm_instanceLock guards the three statics and is held across construction and the
// first load. The main lock (getLock) guards the profile manager, both file objects, the
// policy handle, the scope, the current profile and the user name; every operation that reads
// or changes them holds it for its whole run. The callback lock guards only the set of update
// callbacks. Order: sm_instanceLock, then the main lock, then the callback lock; the callback
// lock is never held while anything else is taken or any callback runs.
//
// Pointers handed out (getPreference, getParsedPreferenceFile, getProfileMgr) belong to the
// manager and stay valid until the next load replaces their source; a caller that keeps using
// one after the call holds getLock() meanwhile, since a load on another thread frees them.
class PreferenceMgr
{
public:
    static const std::string EmptyString;

    // Creates the instance with one acquisition; PREFERENCEMGR_ERROR_ALREADY_INITIALIZED (out
    // null) when one exists. Unless deferLoad, loads the preferences for the scope at once (the
    // management profile for the management scope); a failed load is returned while the
    // instance stays created, so the caller still releases it.
    [[nodiscard]] static long createSingletonInstance(PreferenceMgr*& out, bool privileged, IPreferenceUpdateCB* cb,
                                                      VPN_TUNNEL_SCOPE scope, bool deferLoad,
                                                      const std::weak_ptr<IProfilesCB>& profilesCB);
    // The instance with one more acquisition, or null (nothing counted).
    static PreferenceMgr* acquireInstance();
    // Gives back one acquisition; the last one destroys the instance.
    void releaseInstance();
    static unsigned int GetAcquisitionCount();

    PreferenceMgr(const PreferenceMgr&) = delete;
    PreferenceMgr& operator=(const PreferenceMgr&) = delete;

    // The main lock, for callers that use a handed-out pointer after the call (see above).
    // Holding it while calling RemovePreferenceUpdateCB may deadlock.
    CManualLock& getLock() const { return m_mainLock; }

    // ---- update callbacks ----
    // BAD_PARAMETER for null, DUPLICATE_CB_IFC for one already registered.
    [[nodiscard]] long AddPreferenceUpdateCB(IPreferenceUpdateCB* cb);
    // BAD_PARAMETER for null; an unknown interface is not an error. Waits until no callback
    // run started on another thread is still going, unless called from inside a callback.
    [[nodiscard]] long RemovePreferenceUpdateCB(IPreferenceUpdateCB* cb);

    // ---- loading ----
    // Loads the profiles, the local policy and both files for userName (empty: the current
    // user) and profile (its file name counts), then runs the update callbacks and logs the
    // settings. Nothing is reloaded (and no callback runs) when the scope, the profile and the
    // user are those loaded and no profile file changed, unless forceReload.
    [[nodiscard]] long loadPreferences(const std::string& userName, const std::string& profile, bool forceReload,
                                       VPN_TUNNEL_SCOPE scope, ProfileMgr::PROFILE_MONITOR_ACTION action);
    // loadPreferences for the profile that lists host (the default settings when none does).
    [[nodiscard]] long loadPreferencesForHost(const std::string& host, VPN_TUNNEL_SCOPE scope);
    // The file name of the profile whose client settings apply; empty for none.
    std::string getCurrentProfile() const;

    // ---- single preferences ----
    // The effective preference: the user file's, else the global file's, else the profile's.
    // PREFERENCE_NOT_FOUND when the profile lacks it, PREFERENCES_NOT_LOADED before a load.
    [[nodiscard]] long getPreference(PreferenceId id, Preference*& out);
    // Its value; PREFERENCE_NOT_FOUND is returned without logging.
    [[nodiscard]] long getPreferenceValue(PreferenceId id, std::string& value) const;
    // out becomes the preferences of scope (2: both) that the profile makes available and
    // user-controllable, with their effective values, in the profile's order.
    [[nodiscard]] long getPreferenceInfo(PreferenceScope scope, PreferenceInfo& out);
    // Stores value in the file or files the preference belongs to, within the profile's rules:
    // BAD_PARAMETER for a value the preference refuses (nothing changes), NOT_ALLOWED when the
    // profile does not allow user control. A value equal to the profile's is not stored in a
    // file that lacks the preference unless force. Changes memory only; see savePreferences.
    [[nodiscard]] long updatePreference(PreferenceId id, const std::string& value, bool force);
    // Writes the user (0) or global (1) file; the global one only in a privileged instance.
    [[nodiscard]] long savePreferences(PreferenceScope scope);
    // The parsed file of scope 0 or 1; the global one may be null before a load (0 returned).
    [[nodiscard]] long getParsedPreferenceFile(PreferenceScope scope, UserPreferences*& out);
    // An automatic value of the user (0) or global (1) file; other scopes change nothing.
    [[nodiscard]] long getAutomaticPreferenceValue(PreferenceScope scope, AutoPreferenceId id,
                                                   std::string& value) const;
    // BAD_PARAMETER when the file refuses the id.
    [[nodiscard]] long setAutomaticPreferenceValue(PreferenceScope scope, AutoPreferenceId id,
                                                   const std::string& value);
    // Whether the user file, or else the global file, stores the preference.
    bool IsPrefStoredControllablePref(PreferenceId id) const;
    [[nodiscard]] long getProfileMgr(ProfileMgr*& out);

    // ---- local policy and derived settings ----
    // out becomes a copy of the local policy (its defaults on failure). The first call reads
    // the file unless the policy manager exists already.
    [[nodiscard]] long getLocalPolicyInfo(LocalVXPolicyInfo& out);
    // Reads the policy file again and reloads the preferences with force; NULL_POINTER when the
    // policy was never read.
    [[nodiscard]] long reloadLocalPolicy();
    [[nodiscard]] long GetLocalPolicyLocation(std::string& directory, std::string& file) const;
    bool FipsModeModifiedOnDisk() const;
    // "Admin Defined" when the policy lists authorized servers, else "Undefined".
    std::string GetAdministrativeDomain();
    // The tunnel's protocols from IPProtocolSupport; without IPv6 support only IPv4, with
    // ipv6OnlyOverridden or dualStackOverridden telling which wish was set aside. A secondary of
    // ADDR_FAMILY_NONE means none.
    [[nodiscard]] long GetSupportedIPProtocols(ADDR_FAMILY& primary, ADDR_FAMILY& secondary, bool& ipv6OnlyOverridden,
                                               bool& dualStackOverridden) const;
    // The Always-On settings; a preference that cannot be read leaves its outputs cleared.
    // At most the first 500 items of AllowedHosts are used.
    void GetAlwaysOnPreferences(bool& connectFailureOpen, bool& applyLastLocalResourceRules,
                                bool& captivePortalRemediation, unsigned long& remediationTimeout,
                                std::list<std::string>& allowedHosts, CNetworkList& allowedNetworks) const;
    // The host entry's pins followed by the profile-wide pins, when the profile of the current
    // profile (or else of the server) enables pinning; empty otherwise.
    std::list<std::string> GetCertificatePins(const std::string& serverAddress, ConnectProtocolType protocol) const;

private:
    PreferenceMgr(bool privileged, IPreferenceUpdateCB* cb, VPN_TUNNEL_SCOPE scope,
                  const std::weak_ptr<IProfilesCB>& profilesCB);
    ~PreferenceMgr();

    void copyLegacyFileIfNewFileUnavailable();
    // Stores the scope and puts a new profile manager in place of the old one.
    void replaceProfileMgr(VPN_TUNNEL_SCOPE scope, ProfileMgr::PROFILE_MONITOR_ACTION action);
    void setCurrentProfile(const std::string& profile);
    static std::string getFileNameNoPath(const std::string& path);
    // Drops from target every preference the source (a profile) does not let the user control.
    [[nodiscard]] long mergePreferences(const PreferenceInfo& source, PreferenceInfo& target, PreferenceScope scope);
    void carryUserValuesToGlobal();
    void invokePreferenceUpdateCBs();
    void logPreferences() const;

    // The steps below run with the main lock held.
    // The current profile's client settings, or the merged ones when it is not loaded; null
    // without a profile manager. Logs nothing. Kept between calls while the profile manager,
    // its load count and the current profile stay: every value lookup asks for them.
    HostInitSettings* profileSettings() const;
    [[nodiscard]] long lookupPreference(PreferenceId id, Preference*& out) const;
    [[nodiscard]] long addToFile(PreferenceScope target, const Preference& profilePreference, const std::string& value);
    [[nodiscard]] long getPreferenceValueLogged(PreferenceId id, const char* name, std::string& value,
                                                char importance) const;

    static PreferenceMgr* sm_pInstance;
    static unsigned int sm_uiAcquisitionCount;
    static CManualLock sm_instanceLock;

    const bool m_privileged;
    std::weak_ptr<IProfilesCB> m_profilesCB;
    VPN_TUNNEL_SCOPE m_scope;
    std::unique_ptr<ProfileMgr> m_profileMgr;
    std::unique_ptr<UserPreferences> m_globalPrefs;
    std::unique_ptr<UserPreferences> m_userPrefs;
    XmlLocalVXPolMgr* m_policyMgr = nullptr;  // one acquisition, released at the end
    std::string m_userName;
    std::string m_currentProfile;
    mutable HostInitSettings* m_profileSettings = nullptr;  // null: to be looked up
    mutable std::uint64_t m_profileSettingsLoadCount = 0;
    // Counts full loads, so an override computed from one load is never applied to the next.
    std::uint64_t m_loadGeneration = 0;
    mutable CManualLock m_mainLock{500};

    mutable CManualLock m_callbackLock{500};
    std::set<IPreferenceUpdateCB*> m_callbacks;
    unsigned int m_callbackRuns = 0;  // callback runs going on, on any thread
    std::condition_variable_any m_callbackRunsEnded;
};
