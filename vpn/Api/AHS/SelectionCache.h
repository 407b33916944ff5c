// CSelectionCache: the round-trip times of earlier selection runs, one entry per network (keyed
// by the DNS domains and servers of the host's interfaces), with their stored form inside the
// global preferences file. Part of headend selection in vpn/Api/AHS.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "AHS/AHSTypes.h"
#include "AHS/CacheEntry.h"
#include "Utility/CManualLock.h"

class LocalVXPolicyInfo;
class SaxWriterIfc;

// One instance at a time, created by a selection run and released at its end. The three static
// operations, the constructor's registration and the destruction that a release causes run
// under sm_instanceLock. The map and the current network have no lock: the one run that holds
// the instance uses them one step at a time. The preferences object guards the stored text.
// Lock order: sm_instanceLock, then the preference manager's.
class CSelectionCache
{
public:
    // Creates the instance with one acquisition. SELECTIONCACHE_ERROR_ALREADY_INITIALIZED (out
    // null, nothing acquired) while an instance exists; a failed construction is logged and
    // returned with out null and no instance left behind.
    [[nodiscard]] static long createSingletonInstance(CSelectionCache*& out);
    // The instance with one more acquisition, or null.
    static CSelectionCache* acquireInstance();
    // Drops one acquisition of the instance, destroying it at the last; an object that is not
    // the instance is destroyed at once.
    void releaseInstance();

    // Registers as the instance, copies the settings, reads the stored entries and computes
    // the current network. SELECTIONCACHE_ERROR_INSTANCE_ALREADY_EXISTS (the object stays
    // empty, unregistered) while another instance exists; SELECTIONCACHE_ERROR_UNABLE_TO_READ_PREFS
    // when the stored entries cannot be read.
    explicit CSelectionCache(long& result);
    ~CSelectionCache();
    CSelectionCache(const CSelectionCache&) = delete;
    CSelectionCache& operator=(const CSelectionCache&) = delete;

    // The hit test: true, with out holding the current network's entry, when that entry was
    // made for the same set of headends and is not older than the lifetime. A stale entry found
    // is removed. Logs nothing.
    bool IsInCache(const std::string& knownHeadends, CCacheEntry& out);
    // Adds a run's result under the current network's key and stores the whole cache.
    // SELECTIONCACHE_ERROR_UNABLE_TO_GET_DNS_INFO without a current network; else the result of
    // the addition, then of storing (the entry stays in memory when storing fails).
    [[nodiscard]] long AddEntry(CCacheEntry& entry);
    // Adds under key, replacing an entry of the same key; stamps an unstamped entry (the
    // caller's too). SELECTIONCACHE_ERROR_CACHE_ENTRY_HAS_EXPIRED for an entry older than the
    // lifetime.
    [[nodiscard]] long AddEntry(CCacheEntry& entry, const std::string& key);
    // The first entry, in key order, one of whose key items is a component of the current
    // network; key is emptied first, out is left alone when none matches.
    bool findDnsCacheEntry(std::string& key, CCacheEntry& out) const;
    // Whether two known-headends texts name the same set; the given items are lower-cased,
    // the entry's are compared as stored.
    static bool isCacheCurrent(const std::string& knownHeadends, const CCacheEntry& entry);
    // Appends the current network's key components (domain "|" server, site-local IPv6
    // servers left out); SELECTIONCACHE_ERROR_UNABLE_TO_GET_DNS_INFO (logged when the
    // interfaces cannot be read) when none results.
    [[nodiscard]] static long calculateKey(std::vector<std::string>& out);
    // Appends the pieces of text that end with separator, empty ones included; text after the
    // last separator is not a piece. An empty separator yields nothing.
    static void splitString(const std::string& text, const std::string& separator, std::vector<std::string>& out);
    // Whether the local policy forbids keeping selection results ("AutomaticServerSelection"
    // or "All").
    static bool isCachingRestricted(const LocalVXPolicyInfo& policy);

    // Reads the stored text of the global preferences file into the map, unless the local
    // policy forbids caching the selection. SELECTIONCACHE_ERROR_UNABLE_TO_READ_PREFS,
    // SELECTIONCACHE_ERROR_UNABLE_TO_READ_LOCAL_POLICY or the parser's code (all logged).
    [[nodiscard]] long buildCacheFromPrefs();
    // Reads one stored text into the map: 0 or the parser's code (logged). What was read before
    // a parse error stays in the map.
    [[nodiscard]] long readCacheText(const std::string& text);
    // Replaces the stored text with the whole map (the empty text when the local policy
    // forbids caching the selection) and marks the preferences changed; the file itself is
    // saved by the agent. The previous text stays when writing fails.
    [[nodiscard]] long updateCache();
    // The map as stored text; GLOBAL_ERROR_* of the writer for a text it cannot carry.
    [[nodiscard]] long writeCacheText(std::string& text) const;
    // One element holding only text; the writer's result.
    [[nodiscard]] static long storeAttribute(SaxWriterIfc* writer, const std::string& name, const std::string& text);

    // Every entry in key order, for diagnostics.
    std::string toString() const;
    const std::map<std::string, CCacheEntry>& getEntries() const { return m_entries; }
    const std::vector<std::string>& getCurrentNetwork() const { return m_currentNetwork; }

private:
    // Whether an entry stamped at timestamp has outlived the lifetime at now; the sum cannot
    // wrap, so a stored timestamp near the top of its range never counts as fresh by accident.
    bool hasExpired(std::uint64_t timestamp, std::uint64_t now) const;

    std::map<std::string, CCacheEntry> m_entries;
    HS_SETTINGS m_settings;
    std::vector<std::string> m_currentNetwork;

    static CSelectionCache* sm_pInstance;
    static std::uint32_t sm_uiAcquisitionCount;
    static CManualLock& sm_instanceLock();
};
