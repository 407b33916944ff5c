// PreferenceMgr: the process-wide owner of the profiles, the preferences files and the local
// policy, and the one place that answers effective preference values. Part of the client API
// in vpn/Api/Prefs.
#include "Prefs/PreferenceMgr.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "CInstalledManifestInfo.h"
#include "Prefs/HostInitSettings.h"
#include "Prefs/HostProfile.h"
#include "IO/FileOperations.h"
#include "Prefs/IPreferenceUpdateCB.h"
#include "IPv6/CIPv6Util.h"
#include "Logging/CAppLog.h"
#include "Logging/CLoggingMessages.h"
#include "Logging/LogSafeText.h"
#include "ResultCodes.h"
#include "Utility/CIPAddrUtil.h"
#include "Utility/CInstanceSmartPtr.h"
#include "Utility/CStoragePath.h"
#include "Utility/CStringUtils.h"
#include "Utility/CURIUtility.h"
#include "Utility/sysutils.h"
#include "Xml/XmlLocalVXPolMgr.h"

// The single instance; createSingletonInstance makes it and releaseInstance deletes it when the
// count falls back to zero.
PreferenceMgr* PreferenceMgr::sm_pInstance = nullptr;
// Holder count: 1 after creation, one more for each acquireInstance, one less for each
// releaseInstance.
unsigned int PreferenceMgr::sm_uiAcquisitionCount = 0;
// Guards sm_pInstance and sm_uiAcquisitionCount together.
CManualLock PreferenceMgr::sm_instanceLock{500};
const std::string PreferenceMgr::EmptyString;

namespace {

// Profile file used when the instance is created for the management tunnel scope.
constexpr const char* MANAGEMENT_PROFILE = "VpnMgmtTunProfile.xml";
// File name looked for in both the new and the legacy preference folders by
// copyLegacyFileIfNewFileUnavailable.
constexpr const char* USER_FILE_NAME = ".vexalink";
// Returned by GetAdministrativeDomain when the local policy lists authorized servers.
constexpr const char* ADMIN_DEFINED = "Admin Defined";
// Returned by GetAdministrativeDomain when the policy cannot be read or lists no authorized
// server.
constexpr const char* UNDEFINED_DOMAIN = "Undefined";
// Only the first 500 comma-separated AllowedHosts items are examined; with 600 items, the last 100
// are ignored.
constexpr std::size_t ALLOWED_HOSTS_LIMIT = 500;
// The highest id of the built-in table; UnknownPreference follows it.
constexpr std::uint32_t LAST_PREFERENCE_ID = CertificatePinning;
// Attributes copied by addToFile from the profile's preference onto the copy newly added to a
// file.
constexpr PreferenceAttribute COPIED_ATTRIBUTES[] = {Available, UserControllable, UserControlAllowed,
                                                      PostAuthVerification};

// How deep this thread is inside callback runs: RemovePreferenceUpdateCB called from a
// callback must not wait for the run it is part of.
thread_local unsigned int t_callbackDepth = 0;

// Values and names come from profiles, preferences files and callers: logged escaped.
std::string escaped(const std::string& text)
{
    return LogSafeText::Escape(text);
}

std::string nameOf(PreferenceId id)
{
    return PreferenceBase::getPreferenceNameFromId(id);
}

const char* fileLabel(PreferenceScope scope)
{
    // Any scope other than Global is labelled "User" in log lines.
    return scope == PreferenceScopeGlobal ? "Global" : "User";
}

bool isFileScope(PreferenceScope scope)
{
    // The automatic preference accessors act only for these two scopes and return 0 without change
    // for any other.
    return scope == PreferenceScopeUser || scope == PreferenceScopeGlobal;
}

// Writes the file's current tree whether or not it changed since the last write.
long storeFile(UserPreferences& file, PreferenceScope scope)
{
    file.hasUpdates(true);
    // A successful store returns 0; any failure is mapped to PREFERENCEMGR_ERROR_UNEXPECTED.
    if (file.storeControllablePreferences()) return 0;
    VX_LOG_ERROR("Error storing %s controllable preferences.", scope == PreferenceScopeGlobal ? "global" : "user");
    return PREFERENCEMGR_ERROR_UNEXPECTED;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The instance

long PreferenceMgr::createSingletonInstance(PreferenceMgr*& out, bool privileged, IPreferenceUpdateCB* cb,
                                            VPN_TUNNEL_SCOPE scope, bool deferLoad,
                                            const std::weak_ptr<IProfilesCB>& profilesCB)
{
    // out is cleared first and set once the instance exists. It stays set with count 1 even when
    // the first load fails below, so the caller still holds a reference to release.
    out = nullptr;
    std::lock_guard<CManualLock> guard(sm_instanceLock);
    // Creation is refused while an instance exists or any holder remains.
    if (sm_pInstance != nullptr || sm_uiAcquisitionCount != 0) {
        VX_LOG_RC('E', "PreferenceMgr::createSingletonInstance", PREFERENCEMGR_ERROR_ALREADY_INITIALIZED);
        return PREFERENCEMGR_ERROR_ALREADY_INITIALIZED;
    }
    sm_pInstance = new PreferenceMgr(privileged, cb, scope, profilesCB);
    sm_uiAcquisitionCount = 1;
    out = sm_pInstance;
    // With deferLoad set, the caller loads later through loadPreferences.
    if (deferLoad) return 0;
    // The management tunnel loads its fixed profile; any other scope loads with an empty profile
    // name.
    const std::string profile = scope == VPN_TUNNEL_SCOPE_MANAGEMENT ? MANAGEMENT_PROFILE : EmptyString;
    // The first load runs while sm_instanceLock is still held, so acquireInstance on other threads
    // waits until it ends.
    const long result = sm_pInstance->loadPreferences(EmptyString, profile, false, scope, ProfileMgr::NONE);
    if (result != 0) {
        VX_LOG_RC('E', "PreferenceMgr::loadPreferences", result);
        return result;
    }
    return 0;
}

PreferenceMgr* PreferenceMgr::acquireInstance()
{
    std::lock_guard<CManualLock> guard(sm_instanceLock);
    // The count grows only when an instance exists; a null return means there is nothing to
    // release.
    if (sm_pInstance != nullptr) ++sm_uiAcquisitionCount;
    return sm_pInstance;
}

void PreferenceMgr::releaseInstance()
{
    // The delete happens after the lock is dropped, so the destructor runs outside
    // sm_instanceLock.
    PreferenceMgr* doomed = nullptr;
    {
        std::lock_guard<CManualLock> guard(sm_instanceLock);
        // A release through a pointer other than the current instance, or with count zero, is
        // logged and ignored.
        if (this != sm_pInstance || sm_uiAcquisitionCount == 0) {
            VX_LOG_RC('E', "PreferenceMgr::releaseInstance", PREFERENCEMGR_ERROR_NO_INSTANCE);
            return;
        }
        if (--sm_uiAcquisitionCount == 0) {
            doomed = sm_pInstance;
            sm_pInstance = nullptr;
        }
    }
    delete doomed;
}

unsigned int PreferenceMgr::GetAcquisitionCount()
{
    std::lock_guard<CManualLock> guard(sm_instanceLock);
    return sm_uiAcquisitionCount;
}

PreferenceMgr::PreferenceMgr(bool privileged, IPreferenceUpdateCB* cb, VPN_TUNNEL_SCOPE scope,
                             const std::weak_ptr<IProfilesCB>& profilesCB)
    : m_privileged(privileged), m_profilesCB(profilesCB), m_scope(scope)
{
    if (cb != nullptr) (void)AddPreferenceUpdateCB(cb);  // the set is empty: never a duplicate
    if (!CInstalledManifestInfo::IsInstalledVersionQuenloOrEarlier()) copyLegacyFileIfNewFileUnavailable();
}

PreferenceMgr::~PreferenceMgr()
{
    std::lock_guard<CManualLock> guard(m_mainLock);
    // The cached profile settings pointer is obtained from m_profileMgr, so it is cleared before
    // the profile manager is destroyed.
    m_profileSettings = nullptr;
    m_profileMgr.reset();
    m_globalPrefs.reset();
    m_userPrefs.reset();
    // The policy manager obtained in getLocalPolicyInfo is released once, here.
    if (m_policyMgr != nullptr) {
        XmlLocalVXPolMgr::releaseInstance();
        m_policyMgr = nullptr;
    }
}

void PreferenceMgr::copyLegacyFileIfNewFileUnavailable()
{
    const CInstanceSmartPtr<CStoragePath> storage(CStoragePath::acquireInstance());
    if (!storage) {
        VX_LOG_RC('E', "CInstanceSmartPtr<StoragePath>", CSTORAGEPATH_ERROR_NO_INSTANCE);
        return;
    }
    const std::string newDirectory = storage->GetPreferencePath(true, PREFERENCE_SUBPATH_VPN, EmptyString, false);
    // Same call as above with the last argument true, giving the legacy folder.
    const std::string legacyDirectory = storage->GetPreferencePath(true, PREFERENCE_SUBPATH_VPN, EmptyString, true);
    // Without a home directory the path service answers "./": the working directory is no
    // user's preference folder, so nothing is read or written there.
    if (newDirectory.empty() || newDirectory.front() != '/' || legacyDirectory.empty() ||
        legacyDirectory.front() != '/')
        return;
    const std::string newFile = newDirectory + USER_FILE_NAME;
    // An existing new file is never overwritten: the copy happens only when the new file is
    // missing and the legacy file exists.
    if (fileExists(newFile)) return;
    const std::string legacyFile = legacyDirectory + USER_FILE_NAME;
    if (!fileExists(legacyFile)) return;
    // The folder is the user's alone, as the preferences file writer makes it.
    if (!MakeSureDirectoryPathExists(newDirectory.c_str(), 0700)) {
        VX_LOG_WARNING("Failed to create the directory: %s", newDirectory.c_str());
        return;
    }
    if (!FileCopy(legacyFile, newFile, true))
        VX_LOG_WARNING("Failed to copy the file from %s to %s", legacyFile.c_str(), newFile.c_str());
}

// ---------------------------------------------------------------------------------------------
// Update callbacks

long PreferenceMgr::AddPreferenceUpdateCB(IPreferenceUpdateCB* cb)
{
    if (cb == nullptr) {
        VX_LOG_RC('E', "PreferenceMgr::AddPreferenceUpdateCB", PREFERENCEMGR_ERROR_BAD_PARAMETER);
        return PREFERENCEMGR_ERROR_BAD_PARAMETER;
    }
    std::lock_guard<CManualLock> guard(m_callbackLock);
    // A set refuses the same pointer twice, so an interface is called at most once in each run.
    if (!m_callbacks.insert(cb).second) {
        VX_LOG_RC('W', "PreferenceMgr::AddPreferenceUpdateCB", PREFERENCEMGR_ERROR_DUPLICATE_CB_IFC);
        return PREFERENCEMGR_ERROR_DUPLICATE_CB_IFC;
    }
    return 0;
}

long PreferenceMgr::RemovePreferenceUpdateCB(IPreferenceUpdateCB* cb)
{
    if (cb == nullptr) {
        VX_LOG_RC('E', "PreferenceMgr::RemovePreferenceUpdateCB", PREFERENCEMGR_ERROR_BAD_PARAMETER);
        return PREFERENCEMGR_ERROR_BAD_PARAMETER;
    }
    std::unique_lock<CManualLock> guard(m_callbackLock);
    // Erased before any wait, so no run that starts after this point can see cb.
    m_callbacks.erase(cb);
    // A run that took its list before the erase may still call cb; the caller is about to free
    // it, so wait for those runs to end. A callback removing an interface cannot wait for the
    // run it belongs to.
    if (t_callbackDepth == 0) m_callbackRunsEnded.wait(guard, [this] { return m_callbackRuns == 0; });
    return 0;
}

// Runs with no lock of the manager held (unless the caller holds the main lock): the override
// questions go to the callbacks between short holds of the main lock, and an override is
// applied only when no other load replaced the preferences meanwhile.
void PreferenceMgr::invokePreferenceUpdateCBs()
{
    // The set is copied under m_callbackLock and the callbacks run without it, so they can add or
    // remove interfaces without blocking on that lock.
    std::vector<IPreferenceUpdateCB*> interfaces;
    {
        std::lock_guard<CManualLock> guard(m_callbackLock);
        interfaces.assign(m_callbacks.begin(), m_callbacks.end());
        // Counted only when a run will happen; RemovePreferenceUpdateCB waits until m_callbackRuns
        // is back to zero.
        if (!interfaces.empty()) ++m_callbackRuns;
    }
    if (interfaces.empty()) {
        VX_LOG_WARNING("Callback interface address set is empty.");
        return;
    }
    // Marks this thread as inside a run, so RemovePreferenceUpdateCB called from a callback skips
    // its wait.
    ++t_callbackDepth;
    // Every id from 0 to LAST_PREFERENCE_ID that the table accepts is offered to the interfaces.
    for (std::uint32_t number = 0; number <= LAST_PREFERENCE_ID; ++number) {
        const auto id = static_cast<PreferenceId>(number);
        if (!PreferenceBase::isValidPreference(id)) continue;
        // Only the first interface in the copied list that claims the id is asked to override it.
        const auto overrider = std::find_if(interfaces.begin(), interfaces.end(),
                                            [id](IPreferenceUpdateCB* cb) { return cb->IsPreferenceOverridable(id); });
        if (overrider == interfaces.end()) continue;

        std::string oldValue;
        std::uint64_t generation = 0;
        {
            std::lock_guard<CManualLock> guard(m_mainLock);
            Preference* preference = nullptr;
            const long result = lookupPreference(id, preference);
            // A preference absent from the user file, the global file and the profile is skipped
            // without logging.
            if (result == PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND) continue;
            if (result != 0) {
                VX_LOG_RC_MSG('E', "PreferenceMgr::getPreference", result, "%s", nameOf(id).c_str());
                continue;
            }
            oldValue = preference->getPreferenceValue();
            // Generation at read time; loadPreferences increments it each time it rebuilds the
            // files.
            generation = m_loadGeneration;
        }
        std::string newValue = oldValue;
        bool changed = false;
        (*overrider)->OverridePreferenceValue(id, newValue, changed);
        if (!changed) continue;

        std::lock_guard<CManualLock> guard(m_mainLock);
        Preference* preference = nullptr;
        // For example, generation 5 is read, a load in between makes it 6, and the override is
        // dropped; that load then runs its own callback pass.
        if (generation != m_loadGeneration || lookupPreference(id, preference) != 0) {
            VX_LOG_INFO("Preferences were loaded again meanwhile; the override of %s is left to that load.",
                        nameOf(id).c_str());
            continue;
        }
        // Writes into whichever stored preference lookupPreference finds first: the user file,
        // then the global file, then the profile.
        if (preference->setPreferenceValue(newValue))
            VX_LOG_INFO("Overrided value for preference %s (from %s to %s)", nameOf(id).c_str(),
                        escaped(oldValue).c_str(), escaped(newValue).c_str());
        else
            VX_LOG_ERROR("Failed to override value for preference %s (from %s to %s)", nameOf(id).c_str(),
                         escaped(oldValue).c_str(), escaped(newValue).c_str());
    }
    // Every interface of the run is told about completion, after all overrides have been applied.
    for (IPreferenceUpdateCB* cb : interfaces) cb->OnLoadPreferencesComplete();
    --t_callbackDepth;
    {
        std::lock_guard<CManualLock> guard(m_callbackLock);
        --m_callbackRuns;
    }
    // Wakes RemovePreferenceUpdateCB waiters, which check the count again under the lock.
    m_callbackRunsEnded.notify_all();
}

// ---------------------------------------------------------------------------------------------
// Loading

long PreferenceMgr::loadPreferences(const std::string& userName, const std::string& profile, bool forceReload,
                                    VPN_TUNNEL_SCOPE scope, ProfileMgr::PROFILE_MONITOR_ACTION action)
{
    // Copies: a caller may pass the manager's own user name or profile.
    const std::string user = userName;
    const std::string profileArgument = profile;
    // Only the file name is kept: "/dir/a.xml" becomes "a.xml".
    const std::string profileName = getFileNameNoPath(profileArgument);
    {
        std::lock_guard<CManualLock> guard(m_mainLock);
        // A missing profile manager or a change of tunnel scope builds a new one, and the load
        // below then always runs in full.
        if (!m_profileMgr || m_scope != scope) {
            replaceProfileMgr(scope, action);
        } else {
            // Without force, when no profile is current and none is asked for, the call logs and
            // returns without reloading.
            if (!forceReload && m_currentProfile.empty() && profileArgument.empty()) {
                CAppLog::LogMessage(MID_MXRAPI_I_LOADING_DEFAULT_PREFERENCES);
                return 0;
            }
            bool changed = false;
            const long result = m_profileMgr->loadProfiles(changed, action);
            if (result != 0) {
                VX_LOG_RC('E', "ProfileMgr::loadProfiles", result);
                return result;
            }
            // Without force, unchanged profiles with the same profile and the same user keep the
            // files already loaded.
            if (!forceReload && !changed && m_currentProfile == profileName && m_userName == user) return 0;
            if (profileArgument.empty())
                CAppLog::LogMessage(MID_MXRAPI_I_LOADING_DEFAULT_PREFERENCES);
            else
                CAppLog::LogMessage(MID_MXRAPI_I_LOADING_PREFERENCES_FOR_USER_FROM_PROFILE,
                                    user.empty() ? "the current user" : escaped(user).c_str(),
                                    escaped(profileArgument).c_str());
        }

        // Also drops the cached profile settings, so profileSettings looks up the new profile.
        setCurrentProfile(profileName);
        m_userName = user;
        // Asked once here by name, so an unknown profile is noted once per load.
        const HostInitSettings* settings = m_profileMgr->getHostInitSettings(m_currentProfile, true);

        LocalVXPolicyInfo policy;
        if (const long result = getLocalPolicyInfo(policy); result != 0)
            VX_LOG_RC('W', "PreferenceMgr::getLocalPolicyInfo", result);
        // The policy's caching restrictions go to both files. If the policy read fails, the reset
        // policy object from getLocalPolicyInfo is used after the warning.
        const std::vector<bool> restrictions = policy.RestrictPrefCaching();

        // Incremented before the files are replaced, so callback runs that read values earlier
        // drop their overrides.
        ++m_loadGeneration;
        m_globalPrefs.reset();
        // The old global file is destroyed before the new one is built; the global file is created
        // on every load.
        m_globalPrefs = std::make_unique<UserPreferences>(PreferenceScopeGlobal, restrictions, EmptyString);
        // Removes from the file every preference, with its subtree, that the profile does not mark
        // UserControllable.
        if (const long result = mergePreferences(settings->getPreferenceInfo(),
                                                 *m_globalPrefs->getControllablePreferences(), PreferenceScopeGlobal);
            result != 0) {
            VX_LOG_RC('E', "PreferenceMgr::mergePreferences", result);
            return result;
        }

        m_userPrefs.reset();
        // A privileged process serves no user unless it is told which.
        if (!m_privileged || !m_userName.empty()) {
            m_userPrefs = std::make_unique<UserPreferences>(PreferenceScopeUser, restrictions, m_userName);
            if (const long result = mergePreferences(settings->getPreferenceInfo(),
                                                     *m_userPrefs->getControllablePreferences(), PreferenceScopeUser);
                result != 0) {
                VX_LOG_RC('E', "PreferenceMgr::mergePreferences", result);
                return result;
            }
            // Global preferences of scope Both take the user file's values.
            carryUserValuesToGlobal();
        }
    }
    // Callbacks and the log run after the main lock is released.
    invokePreferenceUpdateCBs();
    logPreferences();
    return 0;
}

long PreferenceMgr::loadPreferencesForHost(const std::string& host, VPN_TUNNEL_SCOPE scope)
{
    std::string profile;
    VPN_TUNNEL_SCOPE storedScope = scope;
    bool profilesReplaced = false;
    {
        std::lock_guard<CManualLock> guard(m_mainLock);
        if (!m_profileMgr || m_scope != scope) {
            replaceProfileMgr(scope, ProfileMgr::NONE);
            profilesReplaced = true;
        }
        bool changed = false;
        // The profiles are read here so the host can be matched to a profile.
        const long result = m_profileMgr->loadProfiles(changed, ProfileMgr::NONE);
        if (result != 0) {
            VX_LOG_RC('E', "ProfileMgr::loadProfiles", result);
            return result;
        }
        profilesReplaced = profilesReplaced || changed;
        profile = m_profileMgr->getProfileNameFromHost(host);
        // The scope is captured under the lock and handed to the load below.
        storedScope = m_scope;
    }
    // The profiles were read anew here, so the load below would find nothing changed and keep
    // files merged against the profiles of before: it must reload.
    const long result = loadPreferences(EmptyString, profile, profilesReplaced, storedScope, ProfileMgr::NONE);
    if (result != 0) {
        VX_LOG_RC('E', "PreferenceMgr::loadPreferences", result);
        return result;
    }
    return 0;
}

std::string PreferenceMgr::getCurrentProfile() const
{
    std::lock_guard<CManualLock> guard(m_mainLock);
    return m_currentProfile;
}

void PreferenceMgr::setCurrentProfile(const std::string& profile)
{
    // Stores only the file name and drops the cached settings of the previous profile.
    m_currentProfile = getFileNameNoPath(profile);
    m_profileSettings = nullptr;
}

void PreferenceMgr::replaceProfileMgr(VPN_TUNNEL_SCOPE scope, ProfileMgr::PROFILE_MONITOR_ACTION action)
{
    m_scope = scope;
    m_profileSettings = nullptr;
    m_profileMgr.reset();
    // The old manager is destroyed before the new one is made.
    m_profileMgr = std::make_unique<ProfileMgr>(m_profilesCB, m_scope, action);
}

std::string PreferenceMgr::getFileNameNoPath(const std::string& path)
{
    // Only '/' counts as a separator; "a\b.xml" stays whole.
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

long PreferenceMgr::mergePreferences(const PreferenceInfo& source, PreferenceInfo& target, PreferenceScope /*scope*/)
{
    for (const Preference* preference : source.getAllPreferences()) {
        // Preferences the profile lets the user control stay in the file.
        if (preference->getPreferenceAttribute(UserControllable)) continue;
        const PreferenceId id = preference->getPreferenceId();
        Preference* stored = nullptr;
        // An earlier removal may have taken this one with its parent.
        if (!target.getPreference(id, stored)) continue;
        // If the profile makes a parent P non-controllable, P is removed with its children; a
        // child met later in the list is then skipped by the check above.
        if (!target.removeAndDeletePreference(id, false)) {
            VX_LOG_RC_MSG('E', "PreferenceInfo::removeAndDeletePreference", PREFERENCEMGR_ERROR_UNEXPECTED, "%s",
                          nameOf(id).c_str());
            return PREFERENCEMGR_ERROR_UNEXPECTED;
        }
    }
    return 0;
}

void PreferenceMgr::carryUserValuesToGlobal()
{
    // Called only after m_userPrefs has been created in loadPreferences.
    const PreferenceInfo* userTree = m_userPrefs->getControllablePreferences();
    for (Preference* global : m_globalPrefs->getControllablePreferences()->getAllPreferences()) {
        if (global->getPreferenceScope() != PreferenceScopeBoth) continue;
        const PreferenceId id = global->getPreferenceId();
        Preference* user = nullptr;
        // A Both-scope preference present in the global tree but missing from the user tree is
        // logged and skipped.
        if (!userTree->getPreference(id, user)) {
            VX_LOG_RC_MSG('E', "PreferenceInfo::getPreference", GLOBAL_ERROR_UNEXPECTED, "%s", nameOf(id).c_str());
            continue;
        }
        if (!global->setPreferenceValue(user->getPreferenceValue()))
            VX_LOG_RC_MSG('E', "PreferenceInfo::setPreferenceValue", GLOBAL_ERROR_UNEXPECTED, "%s",
                          nameOf(id).c_str());
    }
}

void PreferenceMgr::logPreferences() const
{
    std::string text;
    {
        std::lock_guard<CManualLock> guard(m_mainLock);
        for (std::uint32_t number = 0; number <= LAST_PREFERENCE_ID; ++number) {
            const auto id = static_cast<PreferenceId>(number);
            if (!PreferenceBase::isValidPreference(id)) continue;
            std::string value;
            // Nested use of getPreferenceValue, which clears value, so a missing preference is
            // listed with an empty value.
            const long result = getPreferenceValue(id, value);
            if (result != 0 && result != PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND)
                VX_LOG_RC('E', "PreferenceMgr::getPreferenceValue", result);
            text += nameOf(id) + ": " + escaped(value) + "\n";
        }
    }
    // The text is built under the main lock and logged after the lock is released.
    CAppLog::LogMessage(MID_MXRAPI_I_CURRENT_PREFERENCES, text.c_str());
}

// ---------------------------------------------------------------------------------------------
// Single preferences

HostInitSettings* PreferenceMgr::profileSettings() const
{
    if (!m_profileMgr) return nullptr;
    // The cache is refreshed when empty or when the profile manager's load count has changed; for
    // example, cached at count 3, a reload brings 4 and the settings are fetched again.
    if (m_profileSettings == nullptr || m_profileSettingsLoadCount != m_profileMgr->getLoadCount()) {
        const bool loaded = m_profileMgr->isProfileLoaded(m_currentProfile);
        // A current profile that is not loaded falls back to the settings for an empty profile
        // name.
        m_profileSettings = m_profileMgr->getHostInitSettings(loaded ? m_currentProfile : EmptyString, true);
        m_profileSettingsLoadCount = m_profileMgr->getLoadCount();
    }
    return m_profileSettings;
}

// Looks in the user file, then the global file, then the profile; the first hit wins. Each caller
// shown holds m_mainLock.
long PreferenceMgr::lookupPreference(PreferenceId id, Preference*& out) const
{
    out = nullptr;
    // A missing user file is not an error; the lookup moves on.
    if (m_userPrefs && m_userPrefs->getControllablePreferences()->getPreference(id, out)) return 0;
    if (!m_globalPrefs) {
        VX_LOG_ERROR("Global preferences have not been loaded.");
        return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
    }
    if (m_globalPrefs->getControllablePreferences()->getPreference(id, out)) return 0;
    const HostInitSettings* settings = profileSettings();
    if (settings == nullptr) {
        VX_LOG_ERROR("Profile preferences have not been loaded.");
        return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
    }
    if (settings->getPreferenceInfo().getPreference(id, out)) return 0;
    return PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND;
}

long PreferenceMgr::getPreference(PreferenceId id, Preference*& out)
{
    std::lock_guard<CManualLock> guard(m_mainLock);
    return lookupPreference(id, out);
}

long PreferenceMgr::getPreferenceValue(PreferenceId id, std::string& value) const
{
    // Cleared first so every failure leaves value empty.
    value.clear();
    std::lock_guard<CManualLock> guard(m_mainLock);
    Preference* preference = nullptr;
    const long result = lookupPreference(id, preference);
    if (result == PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND) return result;
    if (result != 0) {
        VX_LOG_RC_MSG('E', "PreferenceMgr::getPreference", result, "%s", nameOf(id).c_str());
        return result;
    }
    value = preference->getPreferenceValue();
    return 0;
}

long PreferenceMgr::getPreferenceValueLogged(PreferenceId id, const char* name, std::string& value,
                                             char importance) const
{
    const long result = getPreferenceValue(id, value);
    // importance is passed as the log level; callers here use 'W' or 'E'.
    if (result != 0) VX_LOG_RC_MSG(importance, "PreferenceMgr::getPreferenceValue", result, "%s", name);
    return result;
}

long PreferenceMgr::getPreferenceInfo(PreferenceScope scope, PreferenceInfo& out)
{
    std::lock_guard<CManualLock> guard(m_mainLock);
    const HostInitSettings* settings = profileSettings();
    // Checked before out is touched, so a failed check leaves out unchanged.
    if (settings == nullptr || !m_globalPrefs) {
        VX_LOG_ERROR("Profile or global preferences have not been loaded.");
        return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
    }
    out.removeAllPreferences();
    out.setPreferencesType(scope);
    out.setPreferenceHeading("Preferences");
    if ((scope == PreferenceScopeUser || scope == PreferenceScopeBoth) && !m_userPrefs && !m_privileged)
        VX_LOG_WARNING("User preferences have not been loaded.");

    const PreferenceInfo& profile = settings->getPreferenceInfo();
    std::list<std::pair<Preference*, unsigned int>> listing;
    profile.getAllPreferencesSorted(listing);  // parents before their children
    std::map<std::string, std::string> noAttributes;
    for (const auto& [preference, depth] : listing) {
        // Only preferences the profile marks both UserControllable and Available appear in the
        // view.
        if (!preference->getPreferenceAttribute(UserControllable) || !preference->getPreferenceAttribute(Available))
            continue;
        const PreferenceScope own = preference->getPreferenceScope();
        // Asking for Both takes every scope; otherwise the preference's scope must be Both or
        // equal to the request, so asking for User skips Global-only preferences.
        if (scope != PreferenceScopeBoth && own != PreferenceScopeBoth && own != scope) continue;
        const PreferenceId id = preference->getPreferenceId();
        Preference* effective = nullptr;
        // The view shows the effective value from the user file, the global file or the profile.
        if (const long result = lookupPreference(id, effective); result != 0) {
            VX_LOG_RC_MSG('E', "PreferenceMgr::getPreference", result, "%s", nameOf(id).c_str());
            return result;
        }
        // Added with an empty parentName, so addNewPreference skips its parent check.
        if (!out.addNewPreference(nameOf(id), effective->getPreferenceValue(), noAttributes, EmptyString)) {
            VX_LOG_ERROR("Error adding preference %s", nameOf(id).c_str());
            return PREFERENCEMGR_ERROR_UNEXPECTED;
        }
    }
    // Gives the view's top-level entries the profile's order: each profile top-level present in
    // the view goes to the next position, 0, 1, and so on.
    unsigned int position = 0;
    for (const Preference* listed : profile.getListPreferences()) {
        Preference* inView = nullptr;
        if (!out.getPreference(listed->getPreferenceId(), inView)) continue;
        if (!out.movePreference(inView, position)) {
            VX_LOG_ERROR("Error moving preference %s", nameOf(listed->getPreferenceId()).c_str());
            return PREFERENCEMGR_ERROR_UNEXPECTED;
        }
        ++position;
    }
    return 0;
}

long PreferenceMgr::updatePreference(PreferenceId id, const std::string& value, bool force)
{
    std::lock_guard<CManualLock> guard(m_mainLock);
    const std::string name = nameOf(id);
    // The value is judged before anything changes, so a refused value leaves no file copy and
    // no stored parent behind.
    const std::unique_ptr<Preference> probe(PreferenceBase::createPreferenceFromId(id));
    if (!probe) {
        VX_LOG_ERROR("Unable to get preference %s", name.c_str());
        return PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND;
    }
    if (!probe->setPreferenceValue(value)) {
        VX_LOG_RC_MSG('E', "Preference::setPreferenceValue", PREFERENCEMGR_ERROR_BAD_PARAMETER,
                      "value refused for preference %s", name.c_str());
        return PREFERENCEMGR_ERROR_BAD_PARAMETER;
    }
    // Writes value into a preference already stored in a file and maps a refusal to BAD_PARAMETER.
    const auto setStored = [&](Preference* stored) {
        if (stored->setPreferenceValue(value)) return 0L;
        VX_LOG_RC_MSG('E', "Preference::setPreferenceValue", PREFERENCEMGR_ERROR_BAD_PARAMETER, "preference %s",
                      name.c_str());
        return PREFERENCEMGR_ERROR_BAD_PARAMETER;
    };

    // The preference's table scope decides which files receive it.
    const PreferenceScope scope = PreferenceBase::getPreferenceScopeFromId(id);
    bool userDone = false;
    if (scope == PreferenceScopeUser || scope == PreferenceScopeBoth) {
        Preference* stored = nullptr;
        if (m_userPrefs && m_userPrefs->getControllablePreferences()->getPreference(id, stored)) {
            if (const long result = setStored(stored); result != 0) return result;
            // A user-only preference is done once the user file holds it.
            if (scope == PreferenceScopeUser) return 0;
            userDone = true;
        }
    }
    if (!m_globalPrefs) {
        VX_LOG_ERROR("Global preferences not loaded");
        return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
    }
    bool globalDone = false;
    if (scope == PreferenceScopeGlobal || scope == PreferenceScopeBoth) {
        Preference* stored = nullptr;
        if (m_globalPrefs->getControllablePreferences()->getPreference(id, stored)) {
            if (const long result = setStored(stored); result != 0) return result;
            // A Both preference is done when both files held it.
            if (scope == PreferenceScopeGlobal || userDone) return 0;
            globalDone = true;
        }
    }

    // A file that should store the preference lacks it: the profile decides.
    const PreferenceScope target =
        (scope == PreferenceScopeGlobal || scope == PreferenceScopeBoth) && !globalDone ? PreferenceScopeGlobal
                                                                                          : PreferenceScopeUser;
    const HostInitSettings* settings = profileSettings();
    if (settings == nullptr) {
        VX_LOG_ERROR("Profile preferences have not been loaded.");
        return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
    }
    Preference* profilePreference = nullptr;
    if (!settings->getPreferenceInfo().getPreference(id, profilePreference)) {
        VX_LOG_ERROR("Unable to get preference %s", name.c_str());
        return PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND;
    }
    // Without force, a value equal to the profile's adds nothing to any file.
    if (profilePreference->getPreferenceValue() == value && !force) return 0;
    // The profile must allow user control before the preference can be added to a file.
    if (!profilePreference->getPreferenceAttribute(UserControlAllowed)) {
        VX_LOG_ERROR("Attempt to allow user control.");
        return PREFERENCEMGR_ERROR_NOT_ALLOWED;
    }
    // A stored child always has its ancestors stored: the recursion climbs to the top.
    const PreferenceId parent = PreferenceBase::getParentId(id);
    // The parent is stored with its current effective value, with force set so it is written even
    // when equal to the profile's value; a parent already in a file is simply set again.
    if (parent != UnknownPreference) {
        std::string parentValue;
        if (const long result = getPreferenceValue(parent, parentValue); result != 0) {
            VX_LOG_RC('E', "PreferenceMgr::getPreferenceValue", result);
            return result;
        }
        if (const long result = updatePreference(parent, parentValue, true); result != 0) {
            VX_LOG_RC('E', "PreferenceMgr::updatePreference", result);
            return result;
        }
    }
    if (const long result = addToFile(target, *profilePreference, value); result != 0) return result;
    // A Both preference that neither file held is added to both files.
    if (target == PreferenceScopeGlobal && scope == PreferenceScopeBoth && !userDone)
        return addToFile(PreferenceScopeUser, *profilePreference, value);
    return 0;
}

long PreferenceMgr::addToFile(PreferenceScope target, const Preference& profilePreference, const std::string& value)
{
    // A privileged process without a user name has no user file to add to.
    if (target == PreferenceScopeUser && m_privileged && m_userName.empty() && !m_userPrefs) return 0;
    const PreferenceId id = profilePreference.getPreferenceId();
    const std::string name = nameOf(id);
    UserPreferences* file = nullptr;
    long result = getParsedPreferenceFile(target, file);
    // The global file pointer can be null with result 0; that case is mapped to NOT_LOADED.
    if (result == 0 && file == nullptr) result = PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
    if (result != 0) {
        VX_LOG_RC_MSG('E', "PreferenceMgr::getParsedPreferenceFile", result, "%s preferences", fileLabel(target));
        return result;
    }
    PreferenceInfo* tree = file->getControllablePreferences();
    std::map<std::string, std::string> noAttributes;
    // Empty parentName; the parent is already in the file through the recursive update in
    // updatePreference.
    if (!tree->addNewPreference(name, value, noAttributes, EmptyString)) {
        VX_LOG_RC_MSG('E', "PreferenceInfo::addNewPreference", PREFERENCEMGR_ERROR_UNEXPECTED, "%s to %s preferences",
                      name.c_str(), fileLabel(target));
        return PREFERENCEMGR_ERROR_UNEXPECTED;
    }
    Preference* added = nullptr;
    if (!tree->getPreference(id, added)) {
        VX_LOG_RC_MSG('E', "PreferenceInfo::getPreference", PREFERENCEMGR_ERROR_UNEXPECTED, "%s from %s preferences",
                      name.c_str(), fileLabel(target));
        return PREFERENCEMGR_ERROR_UNEXPECTED;
    }
    // The file's copy carries the profile's control attributes.
    for (PreferenceAttribute attribute : COPIED_ATTRIBUTES)
        added->setPreferenceAttribute(attribute, profilePreference.getPreferenceAttribute(attribute));
    return 0;
}

long PreferenceMgr::savePreferences(PreferenceScope scope)
{
    std::lock_guard<CManualLock> guard(m_mainLock);
    if (scope == PreferenceScopeGlobal) {
        if (!m_globalPrefs) {
            VX_LOG_ERROR("Global preferences have not been loaded.");
            return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
        }
        // Only a privileged process writes the global file.
        if (!m_privileged) {
            VX_LOG_ERROR("Attempt to write global preferences while not in privileged mode.");
            return PREFERENCEMGR_ERROR_NOT_IN_PRIVILEGED_MODE;
        }
        return storeFile(*m_globalPrefs, scope);
    }
    if (scope == PreferenceScopeUser) {
        // Asked first: a privileged process without a user name loads no user file at all.
        if (m_privileged && m_userName.empty()) {
            VX_LOG_INFO("The user name has not been specified.");
            return 0;
        }
        if (!m_userPrefs) {
            VX_LOG_ERROR("User preferences have not been loaded.");
            return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
        }
        return storeFile(*m_userPrefs, scope);
    }
    // Any other scope stores nothing and returns 0.
    return 0;
}

long PreferenceMgr::getParsedPreferenceFile(PreferenceScope scope, UserPreferences*& out)
{
    std::lock_guard<CManualLock> guard(m_mainLock);
    out = nullptr;
    if (scope == PreferenceScopeUser) {
        if (!m_userPrefs) {
            VX_LOG_ERROR("User preferences have not been loaded.");
            return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
        }
        out = m_userPrefs.get();
        return 0;
    }
    if (scope == PreferenceScopeGlobal) {
        // out can be null with result 0 when no global file is loaded; callers check it.
        out = m_globalPrefs.get();
        return 0;
    }
    VX_LOG_ERROR("Unknown preference scope.");
    return PREFERENCEMGR_ERROR_UNEXPECTED;
}

long PreferenceMgr::getAutomaticPreferenceValue(PreferenceScope scope, AutoPreferenceId id, std::string& value) const
{
    // For a non-file scope, value is left untouched and 0 is returned.
    if (!isFileScope(scope)) return 0;
    std::lock_guard<CManualLock> guard(m_mainLock);
    const UserPreferences* file = scope == PreferenceScopeUser ? m_userPrefs.get() : m_globalPrefs.get();
    if (file == nullptr) {
        VX_LOG_RC('E', "getAutomaticPreferenceValue", PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED);
        return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
    }
    value = file->getAutomaticPreferenceValue(id);
    return 0;
}

long PreferenceMgr::setAutomaticPreferenceValue(PreferenceScope scope, AutoPreferenceId id, const std::string& value)
{
    if (!isFileScope(scope)) return 0;
    std::lock_guard<CManualLock> guard(m_mainLock);
    UserPreferences* file = scope == PreferenceScopeUser ? m_userPrefs.get() : m_globalPrefs.get();
    if (file == nullptr) {
        VX_LOG_ERROR("%s preferences have not been loaded.", fileLabel(scope));
        return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
    }
    if (const long result = file->setAutomaticPreferenceValue(id, value); result != 0) {
        VX_LOG_RC('E', "UserPreferences::setAutomaticPreferenceValue", result);
        // Any failure reported by the file is mapped to BAD_PARAMETER.
        return PREFERENCEMGR_ERROR_BAD_PARAMETER;
    }
    return 0;
}

bool PreferenceMgr::IsPrefStoredControllablePref(PreferenceId id) const
{
    std::lock_guard<CManualLock> guard(m_mainLock);
    Preference* stored = nullptr;
    // Checks only the two files, not the profile.
    if (m_userPrefs && m_userPrefs->getControllablePreferences()->getPreference(id, stored)) return true;
    return m_globalPrefs && m_globalPrefs->getControllablePreferences()->getPreference(id, stored);
}

long PreferenceMgr::getProfileMgr(ProfileMgr*& out)
{
    std::lock_guard<CManualLock> guard(m_mainLock);
    // The returned pointer stays owned by the manager; a load with a scope change replaces it.
    out = m_profileMgr.get();
    if (out == nullptr) {
        VX_LOG_ERROR("Profile preferences have not been loaded.");
        return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Local policy and derived settings

long PreferenceMgr::getLocalPolicyInfo(LocalVXPolicyInfo& out)
{
    std::lock_guard<CManualLock> guard(m_mainLock);
    out.Reset();
    // The first call finds or creates the policy manager and keeps it in m_policyMgr; later calls
    // reuse it.
    if (m_policyMgr == nullptr) {
        XmlLocalVXPolMgr* manager = XmlLocalVXPolMgr::acquireInstance();
        if (manager == nullptr) {
            // Only a manager created here loads the policy; one obtained through acquireInstance
            // is not loaded by this code.
            long result = XmlLocalVXPolMgr::createSingletonInstance(manager);
            // Another thread may have created it between the two calls.
            if (result == XMLLOCALVXPOLMGR_ERROR_ALREADY_INITIALIZED) {
                manager = XmlLocalVXPolMgr::acquireInstance();
                if (manager != nullptr) result = 0;
            } else if (result == 0) {
                // Kept before the load, so after a load failure the manager is still held and
                // released by the destructor.
                m_policyMgr = manager;
                VX_LOG_VERBOSE(CUST_LOG_VX_LOCAL_POLICY, CUST_LOG_LEVEL_3, "Loading local policy settings");
                if (const long loaded = manager->LoadLocalVexalinkPolicy(); loaded != 0) {
                    VX_LOG_RC('E', "XmlLocalVXPolMgr::LoadLocalVexalinkPolicy", loaded);
                    return PREFERENCEMGR_ERROR_LOCAL_POLICY_LOAD_FAILED;
                }
            }
            if (result != 0) {
                VX_LOG_RC('E', "XmlLocalVXPolMgr::createSingletonInstance", result);
                return result;
            }
        }
        m_policyMgr = manager;
    }
    out = m_policyMgr->GetLocalPolicyInfo();
    return 0;
}

long PreferenceMgr::reloadLocalPolicy()
{
    // Held throughout, so the reload below runs its callbacks under it.
    std::lock_guard<CManualLock> guard(m_mainLock);
    // m_policyMgr exists only after getLocalPolicyInfo has succeeded at least once.
    if (m_policyMgr == nullptr) {
        VX_LOG_RC('E', "PreferenceMgr::reloadLocalPolicy", PREFERENCEMGR_ERROR_NULL_POINTER);
        return PREFERENCEMGR_ERROR_NULL_POINTER;
    }
    VX_LOG_VERBOSE(CUST_LOG_VX_LOCAL_POLICY, CUST_LOG_LEVEL_3, "Reloading local policy settings");
    if (const long result = m_policyMgr->LoadLocalVexalinkPolicy(); result != 0) {
        VX_LOG_RC('E', "XmlLocalVXPolMgr::LoadLocalVexalinkPolicy", result);
        return PREFERENCEMGR_ERROR_LOCAL_POLICY_LOAD_FAILED;
    }
    // A forced reload with the current user, profile and scope, so the new policy restrictions
    // reach the files.
    if (const long result = loadPreferences(m_userName, m_currentProfile, true, m_scope, ProfileMgr::NONE);
        result != 0) {
        VX_LOG_RC('E', "PreferenceMgr::loadPreferences", result);
        return result;
    }
    return 0;
}

long PreferenceMgr::GetLocalPolicyLocation(std::string& directory, std::string& file) const
{
    std::lock_guard<CManualLock> guard(m_mainLock);
    if (m_policyMgr == nullptr) {
        VX_LOG_ERROR("Policy Manager not yet instanced");
        return PREFERENCEMGR_ERROR_NOT_INITIALIZED;
    }
    if (const long result = m_policyMgr->GetLocalPolicyLocation(directory, file); result != 0) {
        VX_LOG_RC('E', "XmlLocalVXPolMgr::GetLocalPolicyLocation", result);
        return PREFERENCEMGR_ERROR_GET_LOCAL_POLICY_LOCATION_FAILED;
    }
    return 0;
}

bool PreferenceMgr::FipsModeModifiedOnDisk() const
{
    std::lock_guard<CManualLock> guard(m_mainLock);
    return m_policyMgr != nullptr && m_policyMgr->IsFipsModeModifiedOnDisk();
}

std::string PreferenceMgr::GetAdministrativeDomain()
{
    LocalVXPolicyInfo policy;
    if (const long result = getLocalPolicyInfo(policy); result != 0) {
        VX_LOG_RC('E', "PreferenceMgr::getLocalPolicyInfo", result);
        return UNDEFINED_DOMAIN;
    }
    // Any authorized server in the local policy gives "Admin Defined".
    return policy.GetAuthorizedServerList().empty() ? UNDEFINED_DOMAIN : ADMIN_DEFINED;
}

long PreferenceMgr::GetSupportedIPProtocols(ADDR_FAMILY& primary, ADDR_FAMILY& secondary, bool& ipv6OnlyOverridden,
                                            bool& dualStackOverridden) const
{
    const bool ipv6Supported = CIPv6Util::IsIPv6VpnConnectionSupported();
    primary = ADDR_FAMILY_IPV4;
    // Defaults before the lookup: IPv4 first, then IPv6 when the endpoint supports it, otherwise
    // NONE. A failed lookup or an unrecognised value keeps these defaults.
    secondary = ipv6Supported ? ADDR_FAMILY_IPV6 : ADDR_FAMILY_NONE;
    ipv6OnlyOverridden = false;
    dualStackOverridden = false;
    std::string value;
    if (const long result = getPreferenceValueLogged(IPProtocolSupport, "IPProtocolSupport", value, 'W'); result != 0)
        return result;

    const bool wantsIPv6 =
        value == PreferenceBase::IPv6 || value == PreferenceBase::IPv4_IPv6 || value == PreferenceBase::IPv6_IPv4;
    // For example, IPv4_IPv6 on an endpoint without IPv6 gives IPv4 and NONE and sets
    // dualStackOverridden; IPv6 alone sets ipv6OnlyOverridden instead.
    if (!ipv6Supported && wantsIPv6) {
        VX_LOG_INFO("The endpoint does not fully support IPv6. IPProtocolSupport value %s is being overridden and "
                    "only IPv4 will be used.",
                    value.c_str());
        primary = ADDR_FAMILY_IPV4;
        secondary = ADDR_FAMILY_NONE;
        (value == PreferenceBase::IPv6 ? ipv6OnlyOverridden : dualStackOverridden) = true;
    } else if (value == PreferenceBase::IPv4) {
        primary = ADDR_FAMILY_IPV4;
        secondary = ADDR_FAMILY_NONE;
    } else if (value == PreferenceBase::IPv6) {
        primary = ADDR_FAMILY_IPV6;
        secondary = ADDR_FAMILY_NONE;
    } else if (value == PreferenceBase::IPv4_IPv6) {
        primary = ADDR_FAMILY_IPV4;
        secondary = ADDR_FAMILY_IPV6;
    } else if (value == PreferenceBase::IPv6_IPv4) {
        primary = ADDR_FAMILY_IPV6;
        secondary = ADDR_FAMILY_IPV4;
    }

    // Checked after the choice as a guard on every branch above.
    if (primary == secondary) {
        VX_LOG_ERROR("Primary and secondary IP protocols cannot be the same.");
        return PREFERENCEMGR_ERROR_UNEXPECTED;
    }
    if (primary != ADDR_FAMILY_IPV4 && primary != ADDR_FAMILY_IPV6) {
        VX_LOG_ERROR("Invalid primary IP protocol [%i]", static_cast<int>(primary));
        return PREFERENCEMGR_ERROR_UNEXPECTED;
    }
    if (secondary != ADDR_FAMILY_IPV4 && secondary != ADDR_FAMILY_IPV6 && secondary != ADDR_FAMILY_NONE) {
        VX_LOG_ERROR("Invalid secondary IP protocol [%i]", static_cast<int>(secondary));
        return PREFERENCEMGR_ERROR_UNEXPECTED;
    }
    return 0;
}

void PreferenceMgr::GetAlwaysOnPreferences(bool& connectFailureOpen, bool& applyLastLocalResourceRules,
                                           bool& captivePortalRemediation, unsigned long& remediationTimeout,
                                           std::list<std::string>& allowedHosts, CNetworkList& allowedNetworks) const
{
    // Every output is reset first, and each preference that cannot be read keeps its default.
    connectFailureOpen = false;
    applyLastLocalResourceRules = false;
    captivePortalRemediation = false;
    remediationTimeout = 0;
    allowedHosts.clear();
    allowedNetworks.ResetNetworkList();

    std::string value;
    if (getPreferenceValueLogged(ConnectFailurePolicy, "ConnectFailurePolicy", value, 'E') == 0)
        connectFailureOpen = value == PreferenceBase::Open;
    if (getPreferenceValueLogged(ApplyLastVPNLocalResourceRules, "ApplyLastVPNLocalResourceRules", value, 'E') == 0)
        applyLastLocalResourceRules = value == PreferenceBase::PreferenceEnabled;
    if (getPreferenceValueLogged(AllowCaptivePortalRemediation, "AllowCaptivePortalRemediation", value, 'E') == 0)
        captivePortalRemediation = value == PreferenceBase::PreferenceEnabled;
    if (getPreferenceValueLogged(CaptivePortalRemediationTimeout, "CaptivePortalRemediationTimeout", value, 'E') == 0) {
        long long minutes = 0;
        // A negative number would turn into an endless time-out as an unsigned value.
        if (CStringUtils::leadingInteger(value, minutes) && minutes > 0)
            remediationTimeout = static_cast<unsigned long>(minutes);
    }
    // Without AllowedHosts, the hosts and networks stay empty.
    if (getPreferenceValueLogged(AllowedHosts, "AllowedHosts", value, 'E') != 0) return;

    // Lowercased and split at commas; each item is tried as an FQDN first, then as an address.
    const std::vector<std::string> items = CStringUtils::tokenize(CStringUtils::toLower(value), ',');
    const std::size_t count = std::min(items.size(), ALLOWED_HOSTS_LIMIT);
    for (std::size_t index = 0; index < count; ++index) {
        const std::string item = CStringUtils::removeLeadingAndTrailingWhitespaces(items[index]);
        // Empty items, such as one between ",,", are skipped but still count toward the 500.
        if (item.empty()) continue;
        if (CURIUtility::ValidateFQDN(item)) {
            allowedHosts.push_back(item);
            continue;
        }
        NETWORK network;
        if (const long result = CIPAddrUtil::ConvertAddressToNetwork(item.c_str(), network); result != 0) {
            VX_LOG_RC_MSG('E', "CIPAddrUtil::ConvertAddressToNetwork", result, "%s", escaped(item).c_str());
            continue;
        }
        const long result = allowedNetworks.AddNetwork(network.address, network.mask);
        // A network already in the list is ignored without a log line.
        if (result != 0 && result != NETWORKLIST_ERROR_ALREADY_IN_LIST)
            VX_LOG_RC_MSG('E', "CNetworkList::AddNetwork", result, "%s", escaped(item).c_str());
    }
}

std::list<std::string> PreferenceMgr::GetCertificatePins(const std::string& serverAddress,
                                                         ConnectProtocolType protocol) const
{
    std::list<std::string> pins;
    // Held for the whole lookup: a reload would free the profiles read here.
    std::lock_guard<CManualLock> guard(m_mainLock);
    if (!m_profileMgr) {
        VX_LOG_WARNING("Profile preferences have not been loaded.");
        return pins;
    }
    std::string key;
    // With a current profile, the key is the profile folder of the loaded scope plus the file
    // name; otherwise the profile is found from the server address.
    if (!m_currentProfile.empty()) {
        // The folder of the scope the profiles were loaded for: the management tunnel's
        // profile lies in a folder of its own.
        key = ProfileMgr::getProfileDir(m_profileMgr->getTunnelScope()) + m_currentProfile;
    } else if (const long result = m_profileMgr->GetProfileNameFromAddress(serverAddress, protocol, key);
               result != 0) {
        VX_LOG_RC_MSG('W', "ProfileMgr::GetProfileNameFromAddress", result,
                      "Server address %s not found in any profile.", escaped(serverAddress).c_str());
        return pins;
    }
    const HostInitSettings* settings = m_profileMgr->getHostInitSettings(key, true);
    // If pinning is not enabled in the profile, the result is an empty list.
    if (!settings->compareValue(CertificatePinning, PreferenceBase::PreferenceEnabled)) return pins;
    const auto& profileHosts = m_profileMgr->getProfileHostMap();
    const auto hosts = profileHosts.find(key);
    if (hosts == profileHosts.end()) return pins;
    const HostProfile* entry = nullptr;
    if (const long result = ProfileMgr::GetHostProfileFromList(hosts->second, serverAddress, protocol, entry);
        result == 0) {
        // Host entry pins come first and profile pins are appended: host [h1] with profile [p1,p2]
        // gives [h1,p1,p2].
        pins = entry->getCertificatePinList();
    } else {
        // When the host entry is missing, the profile's pins are still returned.
        VX_LOG_RC_MSG('W', "ProfileMgr::GetHostProfileFromList", result, "Host entry %s not found in %s profile.",
                      escaped(serverAddress).c_str(), escaped(key).c_str());
    }
    const std::list<std::string>& profilePins = settings->getCertificatePinList();
    pins.insert(pins.end(), profilePins.begin(), profilePins.end());
    return pins;
}
