// CSelectionCache: the per-network cache of selection results and its stored form.
// Part of headend selection in vpn/Api/AHS.
#include "AHS/SelectionCache.h"

#include <algorithm>
#include <mutex>

#include "AHS/AHSSettings.h"
#include "AHS/XmlAHSMgr.h"
#include "Logging/CAppLog.h"
#include "Prefs/PreferenceMgr.h"
#include "ResultCodes.h"
#include "Prefs/UserPreferences.h"
#include "Utility/CInstanceSmartPtr.h"
#include "Utility/CNetInterface.h"
#include "Utility/CStringUtils.h"
#include "Utility/sysutils.h"
#include "Xml/LocalVXPolicyInfo.h"
#include "Xml/MXRSaxWriter.h"
#include "Xml/XmlParser.h"

namespace {

// Keeps one process-wide cache of earlier selection results, keyed by the DNS setup of the current
// network, so a later run on the same network can reuse measured round-trip times. The single
// instance is counted by its holders and deleted when the last one releases it. Building it reads
// the cached XML from the global preferences, wrapped in a root element of the cache's name, and
// works out the current network's key. Adding an entry stamps it and writes the whole map back as
// XML text. A local policy can forbid reading or storing that text.
constexpr std::uint64_t LIFETIME_DAY_SECONDS = 86400;
const std::string CACHE_ROOT = "HeadendSelectionCache";

// True only for IPv6 addresses in the site-local range fec0::/10: the first byte is 0xFE and the
// top two bits of the second byte are set. DNS servers at such addresses are left out of the
// network key.
bool isSiteLocal(const CIPAddr& address)
{
    const unsigned char* bytes = address.getAddressBytes();
    return address.isIPv6() && bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0xC0;
}

std::uint64_t nowSeconds() { return static_cast<std::uint64_t>(GetCurrentTimeSeconds()); }

// Drops each item equal to the one before it, then sorts the rest.
void normalizeItems(std::vector<std::string>& items)
{
    items.erase(std::unique(items.begin(), items.end()), items.end());
    std::sort(items.begin(), items.end());
}

}  // namespace

// Both statics are read and written only under sm_instanceLock.
CSelectionCache* CSelectionCache::sm_pInstance = nullptr;
std::uint32_t CSelectionCache::sm_uiAcquisitionCount = 0;

// createSingletonInstance and releaseInstance take this lock and then construct or delete an
// instance, whose constructor and destructor take it again on the same thread.
CManualLock& CSelectionCache::sm_instanceLock()
{
    // Lives to the end of the process, so a release during exit still finds it.
    static auto* lock = new CManualLock();
    return *lock;
}

// The caller gets the first acquisition (count 1) and must hand it back through releaseInstance. A
// constructor failure deletes the half-built instance, and its destructor resets sm_pInstance.
long CSelectionCache::createSingletonInstance(CSelectionCache*& out)
{
    std::lock_guard<CManualLock> guard(sm_instanceLock());
    out = nullptr;
    if (sm_pInstance != nullptr || sm_uiAcquisitionCount != 0) return SELECTIONCACHE_ERROR_ALREADY_INITIALIZED;
    long rc = 0;
    auto* cache = new CSelectionCache(rc);
    if (rc != 0) {
        VX_LOG_RC('E', "CSelectionCache::CSelectionCache", rc);
        delete cache;
        sm_uiAcquisitionCount = 0;
        return rc;
    }
    sm_uiAcquisitionCount = 1;
    out = cache;
    return 0;
}

// Returns null when no instance exists, and in that case does not raise the count. Each non-null
// result needs one releaseInstance.
CSelectionCache* CSelectionCache::acquireInstance()
{
    std::lock_guard<CManualLock> guard(sm_instanceLock());
    if (sm_pInstance != nullptr) ++sm_uiAcquisitionCount;
    return sm_pInstance;
}

// Example: create (1), acquire (2), release (1), release (0, deleted). An object other than the
// registered instance is deleted at once and leaves the count alone.
void CSelectionCache::releaseInstance()
{
    std::lock_guard<CManualLock> guard(sm_instanceLock());
    if (this != sm_pInstance) {
        delete this;
        return;
    }
    if (sm_uiAcquisitionCount > 0) --sm_uiAcquisitionCount;
    if (sm_uiAcquisitionCount == 0) delete this;
}

CSelectionCache::CSelectionCache(long& result)
{
    std::lock_guard<CManualLock> guard(sm_instanceLock());
    if (sm_pInstance != nullptr) {
        result = SELECTIONCACHE_ERROR_INSTANCE_ALREADY_EXISTS;
        return;
    }
    // Registered before the preferences are read, so a failed build is still the registered
    // instance until it is deleted.
    sm_pInstance = this;
    CAHSSettings().GetSettings(m_settings);
    if (buildCacheFromPrefs() != 0) {
        result = SELECTIONCACHE_ERROR_UNABLE_TO_READ_PREFS;
        return;
    }
    (void)calculateKey(m_currentNetwork);
    result = 0;
}

CSelectionCache::~CSelectionCache()
{
    std::lock_guard<CManualLock> guard(sm_instanceLock());
    m_entries.clear();
    m_currentNetwork.clear();
    if (sm_pInstance == this) {
        sm_pInstance = nullptr;
        sm_uiAcquisitionCount = 0;
    }
}

bool CSelectionCache::hasExpired(std::uint64_t timestamp, std::uint64_t now) const
{
    // The product is computed in 64 bits. Example: 7 days gives 604800 s. A timestamp in the
    // future never expires, and with 0 days any timestamp older than now does.
    const std::uint64_t lifetime = std::uint64_t{m_settings.uiCacheLifetimeDays} * LIFETIME_DAY_SECONDS;
    return now > timestamp && now - timestamp > lifetime;
}

// A stale or expired match is dropped from the in-memory map only; the preferences keep it until
// the next updateCache. out is changed only on a hit.
bool CSelectionCache::IsInCache(const std::string& knownHeadends, CCacheEntry& out)
{
    std::string key;
    CCacheEntry found;
    if (!findDnsCacheEntry(key, found)) return false;
    if (!isCacheCurrent(knownHeadends, found) || hasExpired(found.GetTimestamp(), nowSeconds())) {
        m_entries.erase(key);
        return false;
    }
    out = found;
    return true;
}

long CSelectionCache::AddEntry(CCacheEntry& entry)
{
    if (m_currentNetwork.empty()) return SELECTIONCACHE_ERROR_UNABLE_TO_GET_DNS_INFO;
    // A component already inside the key text, even as part of a longer one, is left out.
    std::string key;
    for (const std::string& component : m_currentNetwork) {
        if (component.empty() || key.find(component) != std::string::npos) continue;
        key = component + ";" + key;
    }
    const long rc = AddEntry(entry, key);
    if (rc != 0) return rc;
    return updateCache();
}

// Writes nothing to the preferences. A timestamp of 0 means unstamped: the caller's entry is
// stamped with now. A key already present is replaced.
long CSelectionCache::AddEntry(CCacheEntry& entry, const std::string& key)
{
    const std::uint64_t now = nowSeconds();
    if (entry.GetTimestamp() != 0 && hasExpired(entry.GetTimestamp(), now))
        return SELECTIONCACHE_ERROR_CACHE_ENTRY_HAS_EXPIRED;
    if (entry.GetTimestamp() == 0) entry.SetTimestamp(now);
    m_entries[key] = entry;
    return 0;
}

bool CSelectionCache::findDnsCacheEntry(std::string& key, CCacheEntry& out) const
{
    key.clear();
    if (m_currentNetwork.empty() || m_entries.empty()) return false;
    // The first stored key with any part exactly equal to a current network component wins. key
    // stays empty on a miss.
    for (const auto& [entryKey, entry] : m_entries) {
        std::vector<std::string> items;
        splitString(entryKey, ";", items);
        for (const std::string& item : items) {
            if (std::find(m_currentNetwork.begin(), m_currentNetwork.end(), item) == m_currentNetwork.end())
                continue;
            key = entryKey;
            out = entry;
            return true;
        }
    }
    return false;
}

// The name sets must be the same size and match position by position after normalizing. Each given
// name is lower-cased, and stored names are compared as they are.
bool CSelectionCache::isCacheCurrent(const std::string& knownHeadends, const CCacheEntry& entry)
{
    std::vector<std::string> given;
    std::vector<std::string> stored;
    splitString(knownHeadends, ";", given);
    splitString(entry.GetKnownHeadends(), ";", stored);
    normalizeItems(given);
    normalizeItems(stored);
    if (given.size() != stored.size()) return false;
    for (std::size_t i = 0; i < given.size(); ++i)
        if (CStringUtils::toLower(given[i]) != stored[i]) return false;
    return true;
}

long CSelectionCache::calculateKey(std::vector<std::string>& out)
{
    long rc = 0;
    CNetInterface net(rc, nullptr);
    if (rc != 0) {
        VX_LOG_RC('E', "CNetInterface", rc);
        return SELECTIONCACHE_ERROR_UNABLE_TO_GET_DNS_INFO;
    }
    std::vector<CNetInterfaceBase::CInterfaceInfo> records;
    rc = net.EnumerateInterfaces(records, true, true, true);
    if (rc != 0) {
        VX_LOG_RC('E', "CNetInterface::EnumerateInterfaces", rc);
        return SELECTIONCACHE_ERROR_UNABLE_TO_GET_DNS_INFO;
    }
    const std::size_t before = out.size();
    for (auto& record : records) {
        for (CIPAddr& server : record.dnsServers) {
            if (isSiteLocal(server)) continue;
            out.push_back(record.dnsDomain + "|" + server.getIPAddrStr());
        }
    }
    return out.size() == before ? SELECTIONCACHE_ERROR_UNABLE_TO_GET_DNS_INFO : 0;
}

// Appends to out without clearing it, and text after the last separator is dropped. "a;b;" gives a
// and b, "a;b" gives a only, "" gives nothing, and ";;" gives two empty strings.
void CSelectionCache::splitString(const std::string& text, const std::string& separator,
                                  std::vector<std::string>& out)
{
    if (separator.empty()) return;
    std::size_t start = 0;
    for (std::size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, start)) {
        out.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
}

bool CSelectionCache::isCachingRestricted(const LocalVXPolicyInfo& policy)
{
    const std::vector<bool> restricted = policy.RestrictPrefCaching();
    auto isSet = [&](RestrictPrefCachingOption option) {
        // An option beyond the end of the policy's list counts as not set.
        return option < restricted.size() && restricted[option];
    };
    return isSet(RESTRICT_PREF_CACHING_AUTOMATIC_SERVER_SELECTION) || isSet(RESTRICT_PREF_CACHING_ALL);
}

long CSelectionCache::buildCacheFromPrefs()
{
    CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
    if (!prefs) {
        VX_LOG_RC('E', "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return SELECTIONCACHE_ERROR_UNABLE_TO_READ_PREFS;
    }
    std::string text;
    {
        // The preferences object may be replaced by a load on another thread once the lock goes.
        std::lock_guard<CManualLock> guard(prefs->getLock());
        UserPreferences* global = nullptr;
        const long rc = prefs->getParsedPreferenceFile(PreferenceScopeGlobal, global);
        if (rc != 0) {
            VX_LOG_RC('E', "PreferenceMgr::getParsedPreferenceFile", rc);
            return SELECTIONCACHE_ERROR_UNABLE_TO_READ_PREFS;
        }
        if (global == nullptr) return SELECTIONCACHE_ERROR_UNABLE_TO_READ_PREFS;
        text = global->getAHSCacheXML();
    }
    LocalVXPolicyInfo policy;
    const long rc = prefs->getLocalPolicyInfo(policy);
    if (rc != 0) {
        VX_LOG_RC('E', "PreferenceMgr::getLocalPolicyInfo", rc);
        return SELECTIONCACHE_ERROR_UNABLE_TO_READ_LOCAL_POLICY;
    }
    // With restriction and stored text, the cache starts empty and construction still succeeds.
    // Empty text is parsed as an empty root.
    if (isCachingRestricted(policy) && !text.empty()) {
        VX_LOG_INFO("Local policy setting restricts using automatic headend selection cache information.");
        return 0;
    }
    return readCacheText(text);
}

long CSelectionCache::readCacheText(const std::string& text)
{
    XmlAHSMgr reader(*this);
    XmlParser parser(&reader, true);
    // The stored text has no root of its own, so it is wrapped here. The parser's events go to
    // XmlAHSMgr, which is given this cache.
    const long rc = parser.parseXml("<" + CACHE_ROOT + ">" + text + "</" + CACHE_ROOT + ">");
    if (rc != 0) {
        VX_LOG_RC_MSG('E', "buildCacheFromPrefs", GLOBAL_ERROR_UNEXPECTED, "Unable to parse YBT cache xml");
        return rc;
    }
    return 0;
}

long CSelectionCache::updateCache()
{
    CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
    if (!prefs) {
        VX_LOG_RC('E', "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return SELECTIONCACHE_ERROR_UNABLE_TO_READ_PREFS;
    }
    LocalVXPolicyInfo policy;
    long rc = prefs->getLocalPolicyInfo(policy);
    if (rc != 0) {
        VX_LOG_RC('E', "PreferenceMgr::getLocalPolicyInfo", rc);
        return SELECTIONCACHE_ERROR_UNABLE_TO_READ_LOCAL_POLICY;
    }
    std::string text;
    const bool restricted = isCachingRestricted(policy);
    // Under restriction, text stays empty and that empty string replaces any saved cache text.
    if (!restricted && (rc = writeCacheText(text)) != 0) {
        VX_LOG_RC('E', "CSelectionCache::writeCacheText", rc);
        return rc;
    }
    std::lock_guard<CManualLock> guard(prefs->getLock());
    UserPreferences* global = nullptr;
    rc = prefs->getParsedPreferenceFile(PreferenceScopeGlobal, global);
    if (rc != 0) {
        VX_LOG_RC('E', "PreferenceMgr::getParsedPreferenceFile", rc);
        return SELECTIONCACHE_ERROR_UNABLE_TO_READ_PREFS;
    }
    if (global == nullptr) return SELECTIONCACHE_ERROR_UNABLE_TO_READ_PREFS;
    if (restricted) VX_LOG_INFO("Local policy setting restricts caching automatic headend selection information.");
    global->setAHSCacheXML(text);
    global->hasUpdates(true);
    return 0;
}

// Each non-empty key becomes a SelectionEntry holding DNS, one HeadendRTTInfo (Headend, RTT) per
// headend, KnownHeadends and Expiration (the timestamp). The first failing step stops all later
// writes.
long CSelectionCache::writeCacheText(std::string& text) const
{
    text.clear();
    // The writer makes whole documents only: the stored text is what lies inside a root of the
    // cache's name, which the preferences file does not keep.
    MXRSaxWriter writer("", "", CACHE_ROOT);
    long rc = writer.startDocument(nullptr);
    for (const auto& [key, entry] : m_entries) {
        if (rc != 0) break;
        if (key.empty()) continue;
        rc = writer.startElement("SelectionEntry", nullptr);
        if (rc == 0) rc = storeAttribute(&writer, "DNS", key);
        std::vector<CHeadendRTT> headends;
        (void)entry.GetHeadendList(headends);
        for (const CHeadendRTT& headend : headends) {
            if (rc == 0) rc = writer.startElement("HeadendRTTInfo", nullptr);
            if (rc == 0) rc = storeAttribute(&writer, "Headend", headend.GetHeadend());
            if (rc == 0) rc = storeAttribute(&writer, "RTT", std::to_string(headend.GetRTT()));
            if (rc == 0) rc = writer.endElement("HeadendRTTInfo");
        }
        if (rc == 0) rc = storeAttribute(&writer, "KnownHeadends", entry.GetKnownHeadends());
        if (rc == 0) rc = storeAttribute(&writer, "Expiration", std::to_string(entry.GetTimestamp()));
        if (rc == 0) rc = writer.endElement("SelectionEntry");
    }
    if (rc == 0) rc = writer.endDocument();
    if (rc != 0) return rc;
    const std::string document(writer.getDocument().c_str(), writer.getDocument().length());
    const std::string open = "<" + CACHE_ROOT + ">";
    const std::string close = "\n</" + CACHE_ROOT + ">\n";
    const std::size_t start = document.find(open);
    // The slice takes everything after the opening root tag and cuts close.size() characters from
    // the end.
    if (start == std::string::npos || document.size() < start + open.size() + close.size())
        return GLOBAL_ERROR_UNEXPECTED;
    text = document.substr(start + open.size(), document.size() - start - open.size() - close.size());
    return 0;
}

// Writes name as a child element holding text. The end tag is attempted even when the start
// failed, and the first error is returned.
long CSelectionCache::storeAttribute(SaxWriterIfc* writer, const std::string& name, const std::string& text)
{
    if (writer == nullptr) return GLOBAL_ERROR_NULL_POINTER;
    long rc = writer->startElement(name, nullptr);
    if (rc == 0) rc = writer->characters(text);
    const long end = writer->endElement(name);
    return rc != 0 ? rc : end;
}

std::string CSelectionCache::toString() const
{
    std::string text;
    for (const auto& [key, entry] : m_entries) text += key + " ->\n" + entry.toString() + "\n";
    return text;
}
