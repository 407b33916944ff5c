// ConnectMgr, profile synchronisation: which profile the gateway configures, the check of the
// local copy against its digest, and the reload of the preferences for it.
// Part of the connection manager in vpn/Api/ConnectMgr.
#include "ConnectMgr/ConnectMgr.h"

#include <mutex>
#include <sys/stat.h>

#include "COpenSSLHash.h"
#include "ConnectMgr/GatewayConfig.h"
#include "Prefs/HostProfile.h"
#include "Public/IClientIfcBase.h"
#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "Prefs/PreferenceMgr.h"
#include "Prefs/ProfileMgr.h"
#include "ResultCodes.h"
#include "Prefs/UserPreferences.h"
#include "Utility/CInstanceSmartPtr.h"
#include "Utility/URL.h"

// Builds a GatewayConfig from the aggregate-auth flag, the aggregate-auth configuration string and
// the config cookie, then asks it for the profile. The management-tunnel mode flag is passed
// along. Name, hash and uri are filled by getProfile, and its result code is returned unchanged.
long ConnectMgr::getProfileConfiguredOnSG(std::string& name, std::string& hash, std::string& uri)
{
    const GatewayConfig config(isAggAuthEnabled(), m_aggAuth.getConfigStr(), m_connectIfcData.getConfigCookie());
    return config.getProfile(m_client.isOperatingMode(OM_MANAGEMENT_TUNNEL), name, hash, uri);
}

// Returns 0 when the name is empty. A failed digest setup returns its own code.
// CONNECTMGR_ERROR_PROFILE_MISMATCH is returned when the file is not a usable regular file in the
// profile folder, when it cannot be hashed, or when its digest differs from a non-empty hash.
// Otherwise it returns 0.
long ConnectMgr::verifyProfileHash(const std::string& profileFile, const std::string& hash)
{
    // An empty file name counts as a match: nothing is opened or hashed.
    if (profileFile.empty()) return 0;
    long rc = 0;
    // The digest reports its setup result through rc instead of throwing, so rc is checked before
    // the object is used.
    COpenSSLHash digest(rc, "sha1");
    if (rc != 0) {
        VX_LOG_RC('E', "COpenSSLHash::COpenSSLHash", rc);
        return rc;
    }
    // Only a plain file directly inside the profile folder is read: a name that climbs out of
    // it, or a link or device standing in it, is never hashed.
    const std::string folder = ProfileMgr::getProfileDir(m_client.getVpnTunnelScope());
    // The path is plain concatenation, so folder "/p/" and name "a.xml" give "/p/a.xml". The name
    // checks below run before this path is ever passed to lstat.
    const std::string path = folder + profileFile;
    struct stat info {};
    // lstat does not follow a symbolic link, so a link placed at the path fails S_ISREG and is
    // rejected rather than its target being hashed. Checks run left to right, so an empty folder
    // or an unusable name stops the test before any file system call.
    if (folder.empty() || !GatewayConfig::IsUsableProfileName(profileFile) || ::lstat(path.c_str(), &info) != 0 ||
        !S_ISREG(info.st_mode)) {
        VX_LOG_ERROR("The profile %s is not a regular file in the profile folder.",
                     LogSafeText::Escape(profileFile).c_str());
        return CONNECTMGR_ERROR_PROFILE_MISMATCH;
    }
    std::string computed;
    if (rc = digest.HashFile(path, computed); rc != 0) {
        VX_LOG_RC('E', "CHash::HashFile", rc);
        return CONNECTMGR_ERROR_PROFILE_MISMATCH;
    }
    // With an empty expected hash the file must still exist and hash successfully, but any digest
    // is then accepted.
    if (hash.empty()) return 0;
    // The comparison is exact and case-sensitive, so a hash that differs only in letter case is a
    // mismatch.
    return computed == hash ? 0 : CONNECTMGR_ERROR_PROFILE_MISMATCH;
}

// Only the hash check runs. A failure is logged and its code passed back unchanged, so 0 means the
// local profile is accepted as it stands.
long ConnectMgr::verifyAndSync(const std::string&, const std::string& profileFile, const std::string& hash)
{
    const long rc = verifyProfileHash(profileFile, hash);
    if (rc != 0) VX_LOG_RC('E', "ConnectMgr::verifyProfileHash", rc);
    return rc;
}

// Reloads the preferences for profileFile, then looks for the gateway in that profile in a fixed
// order: host, then the entry's host name, then the entry's address. The first match becomes the
// client's default host and the automatic preferences are stored. An error is returned only when
// the preference manager is missing or loading fails; a gateway that is not found only logs a
// warning and returns 0.
long ConnectMgr::reloadPreferencesAfterUpdates(const std::string& profileFile, const std::string& host,
                                               HostProfile& entry)
{
    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    if (!preferences) {
        VX_LOG_RC('E', "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    const VPN_TUNNEL_SCOPE scope = m_client.getVpnTunnelScope();
    // A load failure returns before any lookup, so the default host is never changed on a profile
    // that did not load.
    if (const long rc = preferences->loadPreferences(std::string(), profileFile, false, scope, ProfileMgr::NONE);
        rc != 0) {
        VX_LOG_RC('E', "PreferenceMgr::loadPreferences", rc);
        return rc;
    }

    std::string found;
    // tried holds the last candidate checked so the warning names it. For example, host "a"
    // missing, name "b" missing and an empty address log "b".
    std::string tried = host;
    {
        // The profile manager belongs to the preference manager: held under its lock.
        std::lock_guard<CManualLock> guard(preferences->getLock());
        ProfileMgr* profiles = nullptr;
        // A failed getProfileMgr is only logged: found stays empty, and the method ends with the
        // not-found warning and 0.
        if (const long rc = preferences->getProfileMgr(profiles); rc != 0 || profiles == nullptr) {
            VX_LOG_RC('E', "PreferenceMgr::getProfileMgr", rc);
        } else if (profiles->IsHostInProfile(URL(host))) {
            found = host;
        } else {
            // The host name is tried only after host itself missed. The address is tried only when
            // the name was empty or also missed.
            if (const std::string name = entry.getHostName(); !name.empty()) {
                tried = name;
                if (profiles->IsHostInProfile(URL(name))) found = name;
            }
            if (const std::string address = entry.getHostAddress(); found.empty() && !address.empty()) {
                tried = address;
                if (profiles->IsHostInProfile(URL(address)))
                    found = profiles->GetHostNameFromAddress(address, PROTOCOL_TYPE_UNKNOWN);
            }
        }
    }
    if (found.empty()) {
        VX_LOG_WARNING("Secure gateway (%s) was not found in profile %s.", LogSafeText::Escape(tried).c_str(),
                       LogSafeText::Escape(profileFile).c_str());
        return 0;
    }
    m_client.setDefaultHost(found);
    // A failure to store is only a warning: the default host is already set and the method still
    // returns 0.
    if (UserPreferences* user = getUserPreferences(); user != nullptr) {
        if (const long rc = user->storeAutomaticPreferences(); rc != 0)
            VX_LOG_RC('W', "UserPreferences::storeAutomaticPreferences", rc);
    }
    return 0;
}

// Builds the same GatewayConfig as getProfileConfiguredOnSG but reads only the server certificate
// hash from it, returning that call's code.
long ConnectMgr::getServerCertHashFromSGConfig(std::string& hash)
{
    const GatewayConfig config(isAggAuthEnabled(), m_aggAuth.getConfigStr(), m_connectIfcData.getConfigCookie());
    return config.getServerCertHash(hash);
}

// Always returns CONNECTMGR_ERROR_NOT_IMPLEMENTED after an info log; no profile is fetched or
// compared here.
long ConnectMgr::synchronizeProfile()
{
    VX_LOG_INFO("Profile synchronization not handled by ConnectMgr on this platform");
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}
