// ProfileMgr: the VPN profiles of one tunnel scope, their indexes, merged settings and change
// detection, and the lookups over them. Part of the client API in vpn/Api/Prefs.
#include "Prefs/ProfileMgr.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "Prefs/IProfilesCB.h"
#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "ResultCodes.h"
#include "Utility/CInstanceSmartPtr.h"
#include "Utility/CStoragePath.h"
#include "Utility/CStringUtils.h"
#include "Utility/URL.h"
#include "Utility/sysutils.h"
#include "Xml/XmlParser.h"
#include "Prefs/XmlProfMgr.h"

namespace {

constexpr const char* PROFILE_SUFFIX = ".xml";
constexpr const char* MANAGEMENT_PROFILE = "VpnMgmtTunProfile.xml";

std::string escaped(const std::string& text)
{
    return LogSafeText::Escape(text);
}

// Verbose profile logging counts as on when the log layer returns a non-empty text for the
// profiles category at level 3.
bool profilesVerbose()
{
    return !CAppLog::IsLogVerboseMessage(CUST_LOG_VX_PROFILES, CUST_LOG_LEVEL_3).empty();
}

// A made-up entry for a backup or load-balancing server of entry.
HostProfile serverEntry(const std::string& server, const HostProfile& entry)
{
    // The server becomes both the host name and the host address, and the primary protocol is
    // copied from the entry; every other field is whatever HostProfile(true) builds.
    HostProfile made(true);
    made.setHostName(server);
    made.setHostAddress(server);
    made.setPrimaryProtocol(entry.getPrimaryProtocol());
    return made;
}

ConnectProtocolType protocolOf(const HostProfile& entry)
{
    // Any primary protocol text other than IPsec, including an empty one, maps to SSL.
    return entry.getPrimaryProtocol() == HostProfile::ProtocolIPsec ? PROTOCOL_TYPE_IPSEC : PROTOCOL_TYPE_SSL;
}

// The public record of an accepted entry.
HostEntry publicRecord(const HostProfile& entry, const std::string& profilePath)
{
    const std::string policy = entry.getCertificatePolicy();
    // Only the None and Manual policies are matched by name; any other policy text, including an
    // empty one, gives automatic certificate authentication.
    const CertAuthMode mode = policy == HostProfile::CertPolicyNone     ? CertAuthMode_None
                              : policy == HostProfile::CertPolicyManual ? CertAuthMode_Manual
                                                                        : CertAuthMode_Auto;
    const std::string method = entry.getAuthMethodDuringIKENegotiation();
    USER_AUTH_METHOD authMethod = USER_AUTH_METHOD_UNKNOWN;
    // An empty method maps to OTHER, while a non-empty method that matches none of the five known
    // names stays UNKNOWN.
    if (method.empty()) authMethod = USER_AUTH_METHOD_OTHER;
    else if (method == HostProfile::AuthMethodIKE_RSA) authMethod = USER_AUTH_METHOD_IKE_RSA;
    else if (method == HostProfile::AuthMethodIKE_ECDSA) authMethod = USER_AUTH_METHOD_IKE_ECDSA;
    else if (method == HostProfile::AuthMethodEAP_MD5) authMethod = USER_AUTH_METHOD_EAP_MD5;
    else if (method == HostProfile::AuthMethodEAP_MSCHAPv2) authMethod = USER_AUTH_METHOD_EAP_MSCHAPV2;
    else if (method == HostProfile::AuthMethodEAP_GTC) authMethod = USER_AUTH_METHOD_EAP_GTC;
    // The record carries the given profile path and an empty string in the seventh field; every
    // other field is read from the entry.
    return HostEntry(entry.getHostName(), entry.getHostAddress(), entry.getUserGroup(), profilePath, mode,
                     entry.getCertAuthHash(), std::string(), entry.isActiveOnImportEnabled(), protocolOf(entry),
                     authMethod, entry.getIKEIdentity());
}

bool parsesAsURL(const std::string& text, URL& url)
{
    // setURL returns 0 on success, so any non-zero result counts as text that is not a URL.
    return url.setURL(text) == 0;
}

// The entry has exactly that protocol (SSL or IPsec; any other value matches nothing) and its
// address, or one of its backup servers, has exactly that URL host.
bool entryServesAddress(const HostProfile& entry, const std::string& address, ConnectProtocolType protocol)
{
    const std::string text = entry.getPrimaryProtocol();
    ConnectProtocolType entryProtocol = PROTOCOL_TYPE_UNKNOWN;
    if (text == HostProfile::ProtocolSSL) entryProtocol = PROTOCOL_TYPE_SSL;
    else if (text == HostProfile::ProtocolIPsec) entryProtocol = PROTOCOL_TYPE_IPSEC;
    if (entryProtocol == PROTOCOL_TYPE_UNKNOWN || entryProtocol != protocol) return false;
    URL url;
    if (parsesAsURL(entry.getHostAddress(), url) && url.getHost() == address) return true;
    for (const std::string& server : entry.getBackupServerList())
        if (parsesAsURL(server, url) && url.getHost() == address) return true;
    return false;
}

}  // namespace

std::string ProfileMgr::ProfileMonitorActionToString(PROFILE_MONITOR_ACTION action, bool bare)
{
    // With bare false the numeric value follows in parentheses, for example NONE(n) where n is the
    // enum's value; values other than NONE and RESTART print as UNKNOWN.
    std::string text = action == NONE ? "NONE" : action == RESTART ? "RESTART" : "UNKNOWN";
    if (!bare) text += "(" + std::to_string(static_cast<std::uint32_t>(action)) + ")";
    return text;
}

ProfileMgr::ProfileMgr(const std::weak_ptr<IProfilesCB>& profilesCB, VPN_TUNNEL_SCOPE scope,
                       PROFILE_MONITOR_ACTION action)
    : m_profilesCB(profilesCB), m_scope(scope), m_defaultSettings(std::make_unique<HostInitSettings>())
{
    // Profiles are loaded at construction; the result and the change flag are dropped, because
    // there is nothing yet derived from earlier profiles.
    bool changed = false;
    (void)loadProfiles(changed, action);
}

ProfileMgr::~ProfileMgr()
{
    unloadProfiles();
}

std::string ProfileMgr::getProfileDir(VPN_TUNNEL_SCOPE scope)
{
    CInstanceSmartPtr<CStoragePath> storage(CStoragePath::acquireInstance());
    if (!storage) {
        VX_LOG_RC('E', "CInstanceSmartPtr<StoragePath>", CSTORAGEPATH_ERROR_NO_INSTANCE);
        // An empty directory makes getProfileList return no files, so a missing storage instance
        // looks like a scope with no profiles.
        return std::string();
    }
    return storage->GetVpnProfilesPath(scope) + "/";
}

void ProfileMgr::addProfile(std::list<std::string>& files, VPN_TUNNEL_SCOPE scope, const std::string& directory,
                            const char* name)
{
    const std::string fileName = name;
    // The management scope accepts exactly one file name, compared case-sensitively; every other
    // scope accepts any name with the suffix.
    if (scope == VPN_TUNNEL_SCOPE_MANAGEMENT && fileName != MANAGEMENT_PROFILE) return;
    const std::size_t suffix = fileName.find(PROFILE_SUFFIX);
    // The first ".xml" must end the name: "a.xml" has it at 1, and 1+4 equals 5, so it is kept;
    // "a.xml.xml" also finds it at 1, 1+4 is not 9, so it is rejected, and so is "A.XML".
    if (suffix == std::string::npos || suffix + std::strlen(PROFILE_SUFFIX) != fileName.size()) return;
    files.push_back(directory + fileName);
}

std::list<std::string> ProfileMgr::getProfileList(VPN_TUNNEL_SCOPE scope)
{
    std::list<std::string> files;
    const std::string directory = getProfileDir(scope);
    if (directory.empty()) return files;
    std::error_code error;
    // The listing's own order, as the directory gives it; "." and ".." are never listed.
    std::filesystem::directory_iterator entries(directory, error);
    // A directory that cannot be opened yields an empty list, which loadProfiles treats as no
    // profiles at all.
    if (error) return files;
    for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        // An error while advancing stops the listing, but the files already collected are kept.
        if (error) break;
        addProfile(files, scope, directory, entries->path().filename().c_str());
    }
    return files;
}

long ProfileMgr::loadProfiles(bool& changed, PROFILE_MONITOR_ACTION action)
{
    // The callback hears of the load before any file is read, and even when nothing turns out to
    // have changed.
    if (const std::shared_ptr<IProfilesCB> callback = m_profilesCB.lock())
        callback->OnLoadingProfiles(action);
    else if (profilesVerbose())
        VX_LOG_WARNING("No registered profiles callback, skipping OnLoadingProfiles call");

    // A reload builds the default preference tree that its profiles share and the merged
    // settings' tree: their labels are translated once.
    const PreferenceBase::TranslationBatch translations;
    changed = false;
    std::list<std::string> files = getProfileList(m_scope);
    if (files.empty()) {
        // Profiles that were loaded and are gone are a change too: the callers must drop
        // what they derived from them.
        changed = haveProfilesChanged(files);
        // Unloading also runs when nothing was loaded, so the merged settings are reset either
        // way.
        unloadProfiles();
        VX_LOG_INFO("No profile is available.");
        return 0;
    }
    // The list is compared with the loaded profiles before anything is unloaded, because the
    // comparison needs the recorded paths and modification times.
    changed = haveProfilesChanged(files);
    // The merged settings of unchanged profiles stand as they are: merging them once more
    // would fold the same profiles in twice.
    if (!changed) return 0;

    VX_LOG_INFO("Cached profile data is obsolete, will force reload.");
    // One default tree for the load, shared by every profile's settings, which copy only the
    // preferences their file changes.
    const std::shared_ptr<const PreferenceInfo> defaults = HostInitSettings::makeDefaults();
    // On the first load there is nothing to drop; a later load clears every index and resets the
    // merged settings to the new default tree before reading files.
    if (!m_firstLoad) {
        unloadProfiles(defaults);
        VX_LOG_INFO("Not first time profiles loaded, unloaded profiles");
        if (profilesVerbose()) VX_LOG_INFO("Reloading client profiles");
    }
    m_firstLoad = false;
    // The counter is bumped by every load that reads files and by every unload.
    ++m_loadCount;

    // The URLs of the last load are not parsed again; those no profile names now are dropped.
    m_earlierURLs = std::move(m_urls);
    // A moved-from container is valid but unspecified, so it is cleared to make sure each URL
    // cached this time is one a current profile names.
    m_urls.clear();
    std::string loaded;
    for (std::string& path : files) {
        // A profile that fails is logged and skipped; the remaining files still load, and the call
        // still returns 0.
        if (loadProfile(path, defaults))
            loaded += escaped(path) + "\n";
        else
            VX_LOG_RC_MSG('E', "ProfileMgr::loadProfile", GLOBAL_ERROR_UNEXPECTED, "%s", escaped(path).c_str());
    }
    m_earlierURLs.clear();
    VX_LOG_INFO("Loaded profiles:\n%s", loaded.c_str());
    // The merge runs after every file, so the defaults fold in only the settings that parsed.
    mergeDefaultHostInitSettings(defaults);
    return 0;
}

bool ProfileMgr::haveProfilesChanged(std::list<std::string> files)
{
    // With no settings loaded, the profiles have changed exactly when at least one file is listed.
    if (m_settings.empty()) return !files.empty();
    for (const auto& [path, settings] : m_settings) {
        // files is this call's own copy: each loaded path found is erased from it, so whatever is
        // left at the end was not loaded.
        const auto listed = std::find(files.begin(), files.end(), path);
        if (listed == files.end()) return true;  // a profile went away
        files.erase(listed);
        struct stat info{};
        if (::stat(path.c_str(), &info) != 0) {
            if (errno == ENOENT) {
                VX_LOG_ERROR("File does not exist: %s", escaped(path).c_str());
                return true;
            }
            continue;  // unreadable status: counted as unchanged
        }
        const auto recorded = m_modificationTimes.find(path);
        // A path with no recorded time is never compared on time; only its presence in the listing
        // counts.
        if (recorded != m_modificationTimes.end() && recorded->second != static_cast<std::int64_t>(info.st_mtime))
            return true;
    }
    // Files left over include new ones and any listed file that failed to parse last time, since
    // that one has no settings entry; either counts as a change.
    return !files.empty();  // a profile was added
}

bool ProfileMgr::loadProfile(std::string& path, const std::shared_ptr<const PreferenceInfo>& defaults)
{
    // An unreadable file is skipped before its time is recorded, so it is not remembered as
    // loaded.
    if (!fileIsReadable(path)) {
        VX_LOG_ERROR("Profile is unreadable: %s", escaped(path).c_str());
        return false;
    }
    struct stat info{};
    if (::stat(path.c_str(), &info) != 0) {
        const int error = errno;
        VX_LOG_RC_MSG('E', "_tstat", error, "File: %s\nError: %s", escaped(path).c_str(), std::strerror(error));
        return false;
    }
    const std::int64_t modified = static_cast<std::int64_t>(info.st_mtime);
    const auto recorded = m_modificationTimes.find(path);
    // A path whose recorded time matches is reported as loaded without parsing it again.
    if (recorded != m_modificationTimes.end() && recorded->second == modified) return true;
    m_modificationTimes[path] = modified;
    // emplace below does not replace an existing key, so the old settings and entry copies for
    // this path are dropped first.
    m_settings.erase(path);
    m_profileHosts.erase(path);

    // The list lengths before this profile mark where its additions start, so only those additions
    // are checked afterwards.
    const std::size_t checkedAddresses = m_hostAddressList.size();
    const std::size_t checkedServers = m_loadBalancingServerList.size();
    XmlProfMgr reader(defaults);
    // Text is not trimmed by the parser: the reader keeps leading blanks and drops trailing ones.
    XmlParser parser(&reader, false);
    if (parser.parseFile(path) != 0) {
        VX_LOG_ERROR("Unable to parse the profile (%s). Host data may not available.", escaped(path).c_str());
        return false;
    }
    // The reader hands over ownership of the parsed settings, which m_settings keeps under the
    // full path.
    const HostInitSettings& settings = *m_settings.emplace(path, reader.takeHostInitSettings()).first->second;

    std::list<HostProfile>& copies = m_profileHosts[path];
    // Every parsed entry is copied into m_profileHosts before the checks below, so that list also
    // holds duplicates and entries without an address.
    for (std::unique_ptr<HostProfile>& entry : reader.takeHostProfiles()) {
        copies.push_back(*entry);
        const std::string name = entry->getHostName();
        const std::string key = CStringUtils::toLower(name);
        // Host names are unique across all loaded profiles, case-insensitively: the first profile
        // to load a name keeps it, and later ones are logged and dropped.
        if (m_hostToProfile.count(key) != 0) {
            VX_LOG_ERROR("Duplicate host <%s> found in the profile <%s>. Host discarded.", escaped(name).c_str(),
                         escaped(path).c_str());
            continue;
        }
        // A name is listed even when its entry has no address and is not indexed.
        m_HostNameList.push_back(name);
        if (!entry->hasHostAddress()) {
            VX_LOG_WARNING("Invalid <HostEntry> in profile for <HostName> '%s': <HostAddress> is empty.",
                           escaped(name).c_str());
            continue;
        }
        acceptHostProfile(std::move(entry), path);
    }
    // The profile-wide backup servers join the address list and are validated with the entries'
    // addresses.
    for (const std::string& server : settings.getBackupServerList()) m_hostAddressList.push_back(server);
    eliminateInvalidHosts(m_hostAddressList, checkedAddresses);
    eliminateInvalidHosts(m_loadBalancingServerList, checkedServers);
    return true;
}

void ProfileMgr::acceptHostProfile(std::unique_ptr<HostProfile> entry, const std::string& path)
{
    HostProfile* accepted = entry.get();
    const std::string key = CStringUtils::toLower(accepted->getHostName());
    const std::string address = CStringUtils::toLower(accepted->getHostAddress());

    // The address index key is the lowercased address; several entries may share it, in load
    // order.
    const bool newAddress = m_addressIndex.count(address) == 0;
    m_addressIndex[address].push_back(accepted);
    const std::string* normalized = nullptr;
    // The normalized form is indexed only the first time the raw address is seen and only if no
    // entry already uses that key, so a lookup by either spelling finds the same first entry.
    if (newAddress && parseURL(address, normalized) == 0 && m_addressIndex.count(*normalized) == 0)
        m_addressIndex[*normalized].push_back(accepted);

    // The map takes ownership last, because the raw pointers stored in the index stay valid only
    // while the map holds the entry.
    m_hostToProfile[key] = path;
    m_HostProfileMap[key] = std::move(entry);
    m_hostAddressList.push_back(address);
    // m_HostProfileList receives a copy of the entry followed by one made-up entry for each backup
    // server and each load-balancing server.
    m_HostProfileList.push_back(*accepted);
    m_HostEntryList.push_back(publicRecord(*accepted, path));
    for (const std::string& server : accepted->getBackupServerList())
        m_HostProfileList.push_back(serverEntry(server, *accepted));
    for (const std::string& server : accepted->getBackupServerList()) m_hostAddressList.push_back(server);
    for (const std::string& server : accepted->getLoadBalancingServerList()) {
        m_HostProfileList.push_back(serverEntry(server, *accepted));
        m_loadBalancingServerList.push_back(server);
    }
}

long ProfileMgr::parseURL(const std::string& text, const std::string*& normalized)
{
    // Parsed URLs are cached by their exact text; a hit costs no parse.
    auto found = m_urls.find(text);
    if (found == m_urls.end()) {
        const auto earlier = m_earlierURLs.find(text);
        if (earlier != m_earlierURLs.end()) {
            // A URL parsed during the previous load moves its node into the current cache instead
            // of being parsed again.
            found = m_urls.insert(m_earlierURLs.extract(earlier)).position;
        } else {
            URL url;
            const long result = url.setURL(text);
            // A text that fails to parse is not cached, so it is parsed again the next time it is
            // asked for.
            if (result != 0) return result;
            found = m_urls.emplace(text, url.getNormalizedURL(URL::PROTOCOL_NONE)).first;
        }
    }
    // The pointer refers to the cached value and stays valid while that entry remains in m_urls.
    normalized = &found->second;
    return 0;
}

void ProfileMgr::eliminateInvalidHosts(std::list<std::string>& hosts, std::size_t checked)
{
    // Only the texts this profile added are parsed: with many profiles, parsing the whole list
    // again after each one would cost the square of its length.
    std::list<std::string> added;
    // The first checked items were already sorted and validated by earlier calls; the rest are
    // this profile's additions, moved out to be checked alone.
    added.splice(added.end(), hosts, std::next(hosts.begin(), static_cast<std::ptrdiff_t>(checked)), hosts.end());
    added.sort();
    added.unique();
    // Both lists are sorted, so one forward pass over the kept items finds any text already kept:
    // with kept {a, c} and added {c, b, b}, added becomes {b, c}, c is dropped as known, b is
    // parsed and kept, and the merge gives {a, b, c}.
    auto known = hosts.cbegin();
    for (auto host = added.begin(); host != added.end();) {
        while (known != hosts.cend() && *known < *host) ++known;
        if (known != hosts.cend() && *known == *host) {
            host = added.erase(host);  // kept by an earlier profile: a URL already
            continue;
        }
        const std::string* normalized = nullptr;
        const long result = parseURL(*host, normalized);
        if (result == 0) {
            ++host;
            continue;
        }
        VX_LOG_RC_MSG('W', "URL::URL", result, "Failed to parse host string %s, will discard", escaped(*host).c_str());
        host = added.erase(host);
    }
    // merge keeps the list sorted, which the next call's scan relies on.
    hosts.merge(added);
}

void ProfileMgr::unloadProfiles(const std::shared_ptr<const PreferenceInfo>& defaults)
{
    ++m_loadCount;
    m_settings.clear();
    // Clearing the index before its owner means it never holds pointers to entries that have been
    // freed.
    m_addressIndex.clear();  // before the entries its lists point to
    m_HostProfileMap.clear();
    m_hostToProfile.clear();
    m_modificationTimes.clear();
    m_HostNameList.clear();
    m_hostAddressList.clear();
    m_loadBalancingServerList.clear();
    // The merged settings go back to the given default tree, or to whatever Reset does with an
    // empty pointer when no tree is given.
    m_defaultSettings->Reset(defaults);
    m_HostProfileList.clear();
    m_profileHosts.clear();
    m_HostEntryList.clear();
}

void ProfileMgr::mergeDefaultHostInitSettings(std::shared_ptr<const PreferenceInfo> defaults)
{
    // The merged settings start from this load's defaults, and each profile's settings are folded
    // in, in m_settings order.
    m_defaultSettings->Reset(std::move(defaults));
    for (const auto& [path, settings] : m_settings) {
        if (settings == nullptr) {
            VX_LOG_ERROR("NULL pointer.");
            continue;
        }
        m_defaultSettings->mergeWith(*settings);
    }
    // With one profile or none, the merged settings stay as merged.
    if (m_settings.size() <= 1) return;
    Preference* selection = nullptr;
    if (!m_defaultSettings->getPreferenceInfo().getPreference(EnableAutomaticServerSelection, selection)) {
        VX_LOG_ERROR("Unable to get preference EnableAutomaticServerSelection");
        return;
    }
    // With several profiles, automatic server selection that the merge turned on becomes
    // user-controllable.
    if (selection->getPreferenceValue() == HostInitSettings::TrueString)
        selection->setPreferenceAttribute(UserControllable, true);
}

unsigned int ProfileMgr::applyFileOperation(int (*operation)(const char*), const std::string& operationName,
                                            const std::list<std::string>& files, const std::string& fileToKeep)
{
    unsigned int succeeded = 0;
    for (const std::string& path : files) {
        const std::size_t slash = path.rfind('/');
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        // A file is kept when its base name is a case-insensitive prefix of fileToKeep: "a.xml" is
        // kept for "A.xml", and also for "a.xml.bak".
        if (fileToKeep.size() >= name.size() && ::strncasecmp(name.c_str(), fileToKeep.c_str(), name.size()) == 0)
            continue;
        // The operation returns 0 on success; any other value is logged as a warning and not
        // counted.
        const int result = operation(path.c_str());
        if (result != 0) {
            VX_LOG_RC_MSG('W', operationName.c_str(), result, "Profile '%s'", escaped(path).c_str());
            continue;
        }
        ++succeeded;
    }
    return succeeded;
}

void ProfileMgr::enforceSingleAlwaysOnProfile(const std::string& profileToKeep)
{
    if (profileToKeep.empty()) {
        VX_LOG_ERROR("name of profile to preserve is empty");
        return;
    }
    const std::list<std::string> files = getProfileList(m_scope);
    // With fewer than two profiles there is nothing to delete and no reload.
    if (files.size() < 2) return;
    PROFILE_MONITOR_ACTION action = NONE;
    if (const std::shared_ptr<IProfilesCB> callback = m_profilesCB.lock())
        action = callback->PrepForInBandProfileFileChanges(1);
    else
        VX_LOG_ERROR("No registered profiles callback, skipping PrepForInBandProfileFileChanges call");
    // Every listed profile except the one to keep is deleted, and the profiles reload whether or
    // not any deletion succeeded.
    const unsigned int deleted = applyFileOperation(unlink_file, "unlink_file", files, profileToKeep);
    if (deleted > 0)
        VX_LOG_INFO("'%d' profile(s) deleted to enforce single Always On profile, reloading profile",
                    static_cast<int>(deleted));
    else
        VX_LOG_ERROR("Expected profiles to be deleted but none were, reloading profile");
    bool changed = false;
    (void)loadProfiles(changed, action);
}

// ---- lookups ----

HostProfile* ProfileMgr::getHostProfile(const std::string& name) const
{
    // Names are matched case-insensitively against the accepted entries.
    const auto found = m_HostProfileMap.find(CStringUtils::toLower(name));
    if (found != m_HostProfileMap.end()) return found->second.get();
    // An unknown name gets an entry of its own: a shared entry renamed by every lookup would
    // change under a caller that still holds it.
    std::lock_guard<std::mutex> guard(m_unknownHostsLock);
    // Unknown names are keyed as given, so "Foo" and "foo" each get their own copy of the default
    // entry, which lasts for the manager's lifetime.
    std::unique_ptr<HostProfile>& made = m_unknownHostProfiles[name];
    if (made == nullptr) {
        made = std::make_unique<HostProfile>(m_defaultHostProfile);
        made->setHostName(name);
    }
    return made.get();
}

std::string ProfileMgr::GetHostAddressFromName(const std::string& name) const
{
    const std::string address = getHostProfile(name)->getHostAddress();
    // An unknown name, or an entry with an empty address, gives back the name itself.
    return address.empty() ? name : address;
}

ConnectProtocolType ProfileMgr::getProtocolType(const std::string& name) const
{
    // An unknown name yields the default entry's protocol.
    return protocolOf(*getHostProfile(name));
}

std::string ProfileMgr::getHostNameOrEmtpyFromAddress(const std::string& address, ConnectProtocolType protocol) const
{
    // Only an exact match of the lowercased address, or of a normalized form indexed at load, is
    // found.
    const auto found = m_addressIndex.find(CStringUtils::toLower(address));
    if (found == m_addressIndex.end()) return std::string();
    std::string wanted;
    if (protocol == PROTOCOL_TYPE_SSL) wanted = HostProfile::ProtocolSSL;
    else if (protocol == PROTOCOL_TYPE_IPSEC) wanted = HostProfile::ProtocolIPsec;
    for (const HostProfile* entry : found->second) {
        // UNKNOWN takes the first entry for the address; any other value matches entries whose
        // primary protocol text equals the wanted text.
        if (protocol == PROTOCOL_TYPE_UNKNOWN || entry->getPrimaryProtocol() == wanted) return entry->getHostName();
    }
    return std::string();
}

std::string ProfileMgr::GetHostNameFromAddress(const std::string& address, ConnectProtocolType protocol) const
{
    const std::string name = getHostNameOrEmtpyFromAddress(address, protocol);
    return name.empty() ? address : name;
}

std::string ProfileMgr::getProfileNameFromHost(const std::string& host) const
{
    // An empty host has no profile and is not parsed.
    if (host.empty()) return std::string();
    const auto direct = m_hostToProfile.find(CStringUtils::toLower(host));
    // A host that is an entry's name maps straight to its profile path.
    if (direct != m_hostToProfile.end()) return direct->second;
    URL url;
    const long result = url.setURL(host);
    if (result != 0) {
        VX_LOG_RC_MSG('E', "URL", result, "Failed to parse host string %s.", escaped(host).c_str());
        return std::string();
    }
    // Candidates are tried in order: the normalized URL, the host fragment, then the name of an
    // entry whose indexed address is that fragment.
    const std::string candidates[] = {
        url.getNormalizedURL(URL::PROTOCOL_NONE),
        url.getHostFragment(),
        getHostNameOrEmtpyFromAddress(url.getHostFragment(), PROTOCOL_TYPE_UNKNOWN),
    };
    for (const std::string& candidate : candidates) {
        if (candidate.empty()) continue;
        const auto found = m_hostToProfile.find(CStringUtils::toLower(candidate));
        if (found != m_hostToProfile.end()) return found->second;
    }
    VX_LOG_WARNING("No profile available for host %s.", escaped(url.getHost()).c_str());
    return std::string();
}

bool ProfileMgr::IsHostInProfile(const URL& url) const
{
    const std::string wanted = CStringUtils::toLower(url.getHost());
    // The address list is scanned first, then the load-balancing servers, parsing each item anew.
    for (const std::list<std::string>* hosts : {&m_hostAddressList, &m_loadBalancingServerList}) {
        for (const std::string& item : *hosts) {
            URL itemURL;
            const long result = itemURL.setURL(item);
            if (result != 0) {
                VX_LOG_RC_MSG('W', "URL::URL", result, "malformed profile URL");
                continue;
            }
            const std::string itemHost = CStringUtils::toLower(itemURL.getHost());
            // An item host with '*' matches only through the wildcard compare and is never
            // compared as plain text.
            if (itemHost.find('*') != std::string::npos) {
                if (CStringUtils::compareWithWildStr(wanted, itemHost)) return true;
                continue;
            }
            // A host matches when it equals the item's host or the name of the entry indexed under
            // that host, both lowercased.
            if (itemHost == wanted ||
                CStringUtils::toLower(GetHostNameFromAddress(itemURL.getHost(), PROTOCOL_TYPE_UNKNOWN)) == wanted)
                return true;
        }
    }
    // With no list item matching, the host fragment is looked up as a name or address; that lookup
    // logs when it finds nothing.
    return !getProfileNameFromHost(url.getHostFragment()).empty();
}

HostInitSettings* ProfileMgr::getHostInitSettings(const std::string& name, bool byFileName) const
{
    // An empty name returns the settings merged from all profiles.
    if (name.empty()) return m_defaultSettings.get();
    // By file name the key is the scope's profile directory plus the base name; otherwise the host
    // is resolved to its profile path.
    const std::string key = byFileName ? settingsKey(name) : getProfileNameFromHost(name);
    const auto found = m_settings.find(key);
    if (found == m_settings.end()) {
        VX_LOG_INFO("Profile (%s) not found. Using default settings.", escaped(key).c_str());
        return m_defaultSettings.get();
    }
    HostInitSettings* settings = found->second.get();
    // One profile's permission to choose servers automatically, merged into the defaults,
    // reaches every profile.
    if (PreferenceBase::isValidPreference(EnableAutomaticServerSelection) &&
        m_defaultSettings->isEnabled(EnableAutomaticServerSelection, UserControllable) &&
        !settings->isEnabled(EnableAutomaticServerSelection, UserControllable)) {
        Preference* selection = nullptr;
        if (settings->getPreferenceInfo().getPreference(EnableAutomaticServerSelection, selection))
            selection->setPreferenceAttribute(UserControllable, true);
    }
    // The user-controllable flag set above stays on that profile's stored settings until they are
    // reloaded.
    return settings;
}

std::string ProfileMgr::settingsKey(const std::string& fileName) const
{
    const std::size_t slash = fileName.rfind('/');
    // Any directory in the given name is replaced, so "/elsewhere/x.xml" becomes the profile
    // directory plus "x.xml".
    return getProfileDir(m_scope) + (slash == std::string::npos ? fileName : fileName.substr(slash + 1));
}

bool ProfileMgr::isProfileLoaded(const std::string& fileName) const
{
    // An empty name is never loaded, whatever the profile directory is.
    return !fileName.empty() && m_settings.count(settingsKey(fileName)) != 0;
}

long ProfileMgr::GetHostProfileFromList(const std::list<HostProfile>& list, const std::string& address,
                                        ConnectProtocolType protocol, const HostProfile*& out)
{
    // out is reset first, so it is null whenever no entry matches.
    out = nullptr;
    for (const HostProfile& entry : list) {
        // The first matching entry in list order wins, and out points into the given list.
        if (entryServesAddress(entry, address, protocol)) {
            out = &entry;
            return 0;
        }
    }
    return PROFILEMGR_ERROR_HOST_PROFILE_NOT_FOUND;
}

long ProfileMgr::GetHostProfileFromList(const std::list<HostProfile*>* list, const std::string& address,
                                        ConnectProtocolType protocol, HostProfile*& out)
{
    out = nullptr;
    // A null list is reported as not found rather than dereferenced.
    if (list == nullptr) return PROFILEMGR_ERROR_HOST_PROFILE_NOT_FOUND;
    for (HostProfile* entry : *list) {
        if (entryServesAddress(*entry, address, protocol)) {
            out = entry;
            return 0;
        }
    }
    return PROFILEMGR_ERROR_HOST_PROFILE_NOT_FOUND;
}

long ProfileMgr::GetProfileNameFromAddress(const std::string& address, ConnectProtocolType protocol,
                                           std::string& profile) const
{
    profile.clear();
    // The not-in-any-profile code is returned only when no profile is loaded at all.
    if (m_profileHosts.empty()) return PROFILEMGR_ERROR_HOST_ADDRESS_NOT_FOUND_IN_ANY_PROFILE;
    for (const auto& [path, entries] : m_profileHosts) {
        for (const HostProfile& entry : entries) {
            // Entries without an address or with duplicate names are scanned as well, because
            // m_profileHosts holds every parsed entry.
            if (!entryServesAddress(entry, address, protocol)) continue;
            profile = path;
            return 0;
        }
        // A warning is logged for each profile scanned before the match, and for every profile
        // when none matches.
        VX_LOG_RC_MSG('W', "ProfileMgr::GetHostProfileFromList", PROFILEMGR_ERROR_HOST_PROFILE_NOT_FOUND,
                      "Host entry %s not found in %s profile.", escaped(address).c_str(), escaped(path).c_str());
    }
    return PROFILEMGR_ERROR_HOST_PROFILE_NOT_FOUND;
}
