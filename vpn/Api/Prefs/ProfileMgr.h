// ProfileMgr: the VPN profiles of one tunnel scope: it loads every profile file of the scope's
// profile folder, keeps each profile's settings and host entries with the indexes that find
// them, merges the settings into one default set and notices when the files change.
// Part of the client API in vpn/Api/Prefs; owned by the preference manager.
#pragma once

#include <cstdint>
#include <ctime>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ApiUtil.h"
#include "Public/HostEntry.h"
#include "Prefs/HostInitSettings.h"
#include "Prefs/HostProfile.h"
#include "ProtocolTypes.h"
#include "VpnTunnelScope.h"

class IProfilesCB;
class URL;

// No lock of its own: the preference manager creates, reloads and replaces it under its main
// lock, and callers of the lookups and of the lists hold that lock too, so nothing is changed
// or freed while they read. The one exception is the table of entries made up for unknown host
// names, which concurrent lookups may fill: it has its own small lock.
//
// Pointers handed out (entries, settings) stay valid until the next load that finds changed
// files, or the manager's end; the entries made up for unknown names live as long as the
// manager.
class ProfileMgr
{
public:
    enum PROFILE_MONITOR_ACTION : std::uint32_t
    {
        NONE = 0,
        RESTART = 1,
    };
    // "NONE", "RESTART" or "UNKNOWN", followed unless bare by "(" number ")".
    static std::string ProfileMonitorActionToString(PROFILE_MONITOR_ACTION action, bool bare);

    // Loads the scope's profiles at once.
    ProfileMgr(const std::weak_ptr<IProfilesCB>& profilesCB, VPN_TUNNEL_SCOPE scope, PROFILE_MONITOR_ACTION action);
    virtual ~ProfileMgr();
    ProfileMgr(const ProfileMgr&) = delete;
    ProfileMgr& operator=(const ProfileMgr&) = delete;

    // Loads the profiles again when the set of files or a file's modification time differs from
    // what is loaded (then changed is true and every file is read anew); otherwise keeps
    // everything. Unreadable or unparsable files are logged and skipped. Always 0.
    [[nodiscard]] long loadProfiles(bool& changed, PROFILE_MONITOR_ACTION action);
    // The scope's profile folder ending in "/"; empty without a storage path.
    static std::string getProfileDir(VPN_TUNNEL_SCOPE scope);
    // The full paths of the scope's profile files, in directory-listing order: names whose
    // first ".xml" ends them; the management scope reads only "VpnMgmtTunProfile.xml".
    static std::list<std::string> getProfileList(VPN_TUNNEL_SCOPE scope);
    // Deletes every profile file of the scope except those whose name, ignoring case, is
    // profileToKeep or a beginning of it, then reloads.
    void enforceSingleAlwaysOnProfile(const std::string& profileToKeep);

    // ---- lookups; never fail hard ----
    // The entry of a host name (any case); for an unknown name an entry that carries only that
    // name, one per name, never shared with another name. Never null.
    HostProfile* getHostProfile(const std::string& name) const;
    // The entry's address, or name itself.
    std::string GetHostAddressFromName(const std::string& name) const;
    // The name of the first entry with that address (any case) and protocol (0 any), or "".
    std::string getHostNameOrEmtpyFromAddress(const std::string& address, ConnectProtocolType protocol) const;
    // The same, with the address itself in place of "".
    std::string GetHostNameFromAddress(const std::string& address, ConnectProtocolType protocol) const;
    // The profile path of a host given by name, URL, host part or address; "" when none.
    std::string getProfileNameFromHost(const std::string& host) const;
    // Whether the URL's host is a configured gateway, backup or load-balancing server, or
    // matches a "*" pattern among them.
    bool IsHostInProfile(const URL& url) const;
    // IPsec for an entry whose protocol is "IPsec", else SSL.
    ConnectProtocolType getProtocolType(const std::string& name) const;
    // The settings of a profile, by file name (directories dropped) or by host; the merged
    // settings for an empty or unknown name. Never null.
    HostInitSettings* getHostInitSettings(const std::string& name, bool byFileName) const;
    // The first entry of list with that protocol (SSL or IPsec; 0 matches none) whose address
    // or a backup server has exactly that URL host; PROFILEMGR_ERROR_HOST_PROFILE_NOT_FOUND
    // with out null when none.
    [[nodiscard]] static long GetHostProfileFromList(const std::list<HostProfile*>* list, const std::string& address,
                                                     ConnectProtocolType protocol, HostProfile*& out);
    // The same search in one profile's own entries (a list of getProfileHostMap).
    [[nodiscard]] static long GetHostProfileFromList(const std::list<HostProfile>& list, const std::string& address,
                                                     ConnectProtocolType protocol, const HostProfile*& out);
    // Whether a profile of that file name (directories dropped) is loaded; logs nothing, so
    // callers can choose the merged settings without the note getHostInitSettings writes.
    bool isProfileLoaded(const std::string& fileName) const;
    // The path of the first profile, in path order, holding such an entry.
    [[nodiscard]] long GetProfileNameFromAddress(const std::string& address, ConnectProtocolType protocol,
                                                 std::string& profile) const;

    // ---- what the client API reads directly ----
    // Host names as written, in load order (entries without an address included).
    const std::list<std::string>& getHostNameList() const { return m_HostNameList; }
    // Lower-cased host name to its entry.
    const std::map<std::string, std::unique_ptr<HostProfile>>& getHostProfileMap() const { return m_HostProfileMap; }
    // Each accepted entry followed by one entry per backup and load-balancing server.
    const std::list<HostProfile>& getHostProfileList() const { return m_HostProfileList; }
    // One public record per accepted entry, in load order.
    const std::list<HostEntry>& getHostEntryList() const { return m_HostEntryList; }
    // Sorted, without repeats, only texts that parse as URLs.
    const std::list<std::string>& getHostAddressList() const { return m_hostAddressList; }
    const std::list<std::string>& getLoadBalancingServerList() const { return m_loadBalancingServerList; }
    // Every entry a profile held, duplicates included, by profile path.
    const std::map<std::string, std::list<HostProfile>>& getProfileHostMap() const { return m_profileHosts; }
    const HostInitSettings& getDefaultHostInitSettings() const { return *m_defaultSettings; }
    VPN_TUNNEL_SCOPE getTunnelScope() const { return m_scope; }
    // Grows whenever loaded settings are replaced or dropped: a pointer to settings taken at
    // one count is valid while the count stays.
    std::uint64_t getLoadCount() const { return m_loadCount; }

private:
    // The merged settings go back to defaults, or to a new default tree when null.
    void unloadProfiles(const std::shared_ptr<const PreferenceInfo>& defaults = nullptr);
    // The key of m_settings for a profile file name (directories dropped).
    std::string settingsKey(const std::string& fileName) const;
    bool loadProfile(std::string& path, const std::shared_ptr<const PreferenceInfo>& defaults);
    bool haveProfilesChanged(std::list<std::string> files);
    void mergeDefaultHostInitSettings(std::shared_ptr<const PreferenceInfo> defaults);
    static void addProfile(std::list<std::string>& files, VPN_TUNNEL_SCOPE scope, const std::string& directory,
                           const char* name);
    // Sorts the entries of hosts after the first `checked` (sorted, without repeats, every one a
    // URL: what an earlier call left) in among them, dropping repeats and texts that are no URL.
    void eliminateInvalidHosts(std::list<std::string>& hosts, std::size_t checked);
    // URL::setURL's result for text, and on success its form without protocol in normalized
    // (valid until the next load). A text found to be a URL in this load or the one before is
    // not parsed again (a URL's parse costs two of libcurl's); one that fails is parsed, and
    // logged, each time.
    [[nodiscard]] long parseURL(const std::string& text, const std::string*& normalized);
    unsigned int applyFileOperation(int (*operation)(const char*), const std::string& operationName,
                                    const std::list<std::string>& files, const std::string& fileToKeep);
    void acceptHostProfile(std::unique_ptr<HostProfile> entry, const std::string& path);

    std::weak_ptr<IProfilesCB> m_profilesCB;
    VPN_TUNNEL_SCOPE m_scope;
    bool m_firstLoad = true;
    std::uint64_t m_loadCount = 0;
    const HostProfile m_defaultHostProfile{false};
    std::unique_ptr<HostInitSettings> m_defaultSettings;
    std::map<std::string, std::unique_ptr<HostInitSettings>, ApiCaseInsensitiveStringCompare> m_settings;
    std::map<std::string, std::int64_t, ApiCaseInsensitiveStringCompare> m_modificationTimes;
    std::map<std::string, std::list<HostProfile>> m_profileHosts;
    std::map<std::string, std::unique_ptr<HostProfile>> m_HostProfileMap;
    std::map<std::string, std::string> m_hostToProfile;
    // Entries are those of m_HostProfileMap.
    std::map<std::string, std::list<HostProfile*>> m_addressIndex;
    std::list<std::string> m_HostNameList;
    std::list<std::string> m_hostAddressList;
    std::list<std::string> m_loadBalancingServerList;
    std::list<HostProfile> m_HostProfileList;
    std::list<HostEntry> m_HostEntryList;

    // Texts known to be URLs, to their form without protocol: those of this load, and during a
    // load those of the one before.
    std::map<std::string, std::string> m_urls;
    std::map<std::string, std::string> m_earlierURLs;

    mutable std::mutex m_unknownHostsLock;
    mutable std::map<std::string, std::unique_ptr<HostProfile>> m_unknownHostProfiles;
};
