// CHeadendSelection: one headend-selection run, its probe threads and its results thread.
// Part of headend selection in vpn/Api/AHS.
#include "AHS/HeadendSelection.h"

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <set>

#include "AHS/AHSSettings.h"
#include "AHS/IAHSSelectedHostCB.h"
#include "AHS/SelectionCache.h"
#include "AHS/SelectionTimer.h"
#include "IP/HttpProbe.h"
#include "Logging/CAppLog.h"
#include "Logging/LogComponents.h"
#include "Prefs/PreferenceBase.h"
#include "Prefs/PreferenceMgr.h"
#include "ResultCodes.h"
#include "Prefs/UserPreferences.h"
#include "Utility/CHttpHeaderResponse.h"
#include "Utility/CInstanceSmartPtr.h"
#include "Utility/CStringUtils.h"
#include "Utility/sysutils.h"

namespace {

// A headend's metric when none of its samples is a usable non-zero time below this value, for
// example when fewer than all probes answered and each answer took 0 ms.
constexpr std::uint32_t RTT_METRIC_BOUND = 9999;
// Used when a URL names no port, and for a test ping made with proxy credentials.
constexpr unsigned short DEFAULT_PORT = 443;
// Elapsed time, status code, libcurl's code and, for the test ping, the response headers.
constexpr unsigned int PROBE_RESULTS = HttpProbe::RESULT_ELAPSED_TIME | HttpProbe::RESULT_STATUS_CODE |
                                       HttpProbe::RESULT_CURL_ERROR;
// The test ping also asks for headers, so that the realm of a 407 challenge can be read.
constexpr unsigned int TEST_PING_RESULTS = PROBE_RESULTS | HttpProbe::RESULT_RESPONSE_HEADERS;
constexpr std::uint32_t STATUS_PROXY_AUTH_REQUIRED = 407;

// An empty port gives 443. A port that is not a number, or is above 65535, reads as 0: "8443"
// gives 8443, "70000" gives 0.
unsigned short portOf(const URL& url)
{
    if (url.getPort().empty()) return DEFAULT_PORT;
    return static_cast<unsigned short>(CAHSSettings::ReadUnsigned(url.getPort(), UINT16_MAX));
}

// A probe may stall no longer than the time it was given, in whole seconds (at least one).
unsigned int stallLimitSeconds(std::uint32_t ms) { return std::max<std::uint32_t>(1, ms / 1000 + (ms % 1000 != 0)); }

// Codes after which the headend did answer: its elapsed time counts.
bool isAnswer(long rc)
{
    // These errors come after the headend answered (certificate or response problems), so the
    // elapsed time still measures its reach.
    return rc == 0 || rc == HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE ||
           rc == HTTP_SESSION_ERROR_CLIENT_AUTH_CERT_NEEDED || rc == HTTP_SESSION_ERROR_INVALID_SERVER_RESPONSE;
}

}  // namespace

// ---- construction and the headend list ----

CHeadendSelection::CHeadendSelection(IAHSSelectedHostCB* client, const std::string& lastHeadend,
                                     std::uint32_t reason, long& result)
    : m_uiReason(reason)
{
    // The cache may be handed out even on failure, so it is released here. A null m_pCache later
    // makes selectHeadend fail with HEADENDSELECTION_ERROR_CACHE_FAILURE.
    result = CSelectionCache::createSingletonInstance(m_pCache);
    if (result != 0) {
        VX_LOG_RC('E', "CSelectionCache::createSingletonInstance", result);
        if (m_pCache != nullptr) m_pCache->releaseInstance();
        m_pCache = nullptr;
        return;
    }
    // Each run reads its own copy of the settings; a preference changed later counts from the next
    // run on.
    CAHSSettings().GetSettings(m_settings);
    result = getHeadendListFromProfile(lastHeadend);
    if (result != 0) {
        VX_LOG_RC('E', "CSelectionCache::getHeadendListFromProfile", result);
        return;
    }
    // Assigned only when the headend list was read; the earlier returns leave it unassigned here.
    m_pClientIfcBase = client;
}

CHeadendSelection::~CHeadendSelection()
{
    // The timer goes first: its expiry may still be starting the results thread.
    m_pTimer.reset();
    // The results thread is joined before the cache and proxy go, so the callback has returned
    // before the object's members are destroyed.
    if (m_pResultsThread) m_pResultsThread->Join();
    m_pResultsThread.reset();
    m_pProxy.reset();
    if (m_pCache != nullptr) m_pCache->releaseInstance();
    m_pCache = nullptr;
    // Each probe thread's destructor waits for that thread to end.
    m_selectionThreads.clear();
}

// Fills m_headends and, when lastHeadend matches a configured host, m_lastHeadend. It holds the
// preference lock throughout, since the profile data is valid only under it.
long CHeadendSelection::getHeadendListFromProfile(const std::string& lastHeadend)
{
    CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
    if (!prefs) {
        VX_LOG_RC('E', "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    // The profile manager and what it hands out stay valid only while its owner's lock is held.
    std::lock_guard<CManualLock> guard(prefs->getLock());
    ProfileMgr* profiles = nullptr;
    const long rc = prefs->getProfileMgr(profiles);
    if (rc != 0 || profiles == nullptr) {
        VX_LOG_RC('E', "PreferenceMgr::getProfileMgr", rc);
        return rc != 0 ? rc : PREFERENCEMGR_ERROR_NO_INSTANCE;
    }

    // A profile that leaves the choice to the user takes part even when its own value is off.
    std::set<std::string> takingPart;
    for (const auto& [profile, hosts] : profiles->getProfileHostMap()) {
        const HostInitSettings* settings = profiles->getHostInitSettings(profile, true);
        Preference* enabled = nullptr;
        if (settings == nullptr ||
            !settings->getPreferenceInfo().getPreference(EnableAutomaticServerSelection, enabled) ||
            enabled == nullptr) {
            // A profile whose settings cannot be read is left out; the others still count.
            VX_LOG_ERROR("YBT unable to get preference EnableAutomaticServerSelection");
            continue;
        }
        if (enabled->getPreferenceValue() == PreferenceBase::PreferenceEnabled ||
            settings->isEnabled(EnableAutomaticServerSelection, UserControllable))
            takingPart.insert(profile);
    }

    // Ordered by the lower-cased host name; backup and load-balancing servers are not in it.
    const std::string lastLower = CStringUtils::toLower(lastHeadend);
    // A host's address is preferred over its name. The last headend matches by host name without
    // regard to case, so "Gateway1" matches "gateway1".
    for (const auto& [name, host] : profiles->getHostProfileMap()) {
        if (!host) continue;
        // Hosts of profiles that did not qualify above are skipped.
        if (takingPart.count(profiles->getProfileNameFromHost(host->getHostName())) == 0) continue;
        std::string address = host->getHostAddress();
        if (address.empty()) address = host->getHostName();
        const URL url(address);
        if (!lastHeadend.empty() && CStringUtils::toLower(host->getHostName()) == lastLower) m_lastHeadend = url;
        m_headends.push_back(url);
    }
    return 0;
}

// ---- the run ----

void CHeadendSelection::run()
{
    VX_LOG_VERBOSE(CUST_LOG_VPN_API, CUST_LOG_LEVEL_3, "CHeadendSelection thread ID '%d'",
                   static_cast<int>(reinterpret_cast<std::uintptr_t>(reinterpret_cast<void*>(::pthread_self()))));
    std::string proxyRealm;
    const long rc = selectHeadend(proxyRealm);
    if (rc != 0) VX_LOG_RC('W', "CHeadendSelection::selectHeadend", rc);
    // Passing true stops the timer. A timer expiry that already finished the run makes this call
    // do nothing more than stop the timer.
    finishAHS(true, rc, proxyRealm);
    // The run owns itself: the object must come from new, and nothing may touch it after this
    // line. The destructor waits here until the results callback has returned.
    delete this;
}

long CHeadendSelection::selectHeadend(std::string& proxyRealm)
{
    VX_LOG_INFO("Starting YBT processing during %s attempt. Last headend: %s", getReasonText(m_uiReason).c_str(),
                m_lastHeadend.getHost().c_str());
    if (m_pCache == nullptr) {
        VX_LOG_ERROR("YBT cache could not be created.");
        return HEADENDSELECTION_ERROR_CACHE_FAILURE;
    }
    if (m_headends.empty()) {
        VX_LOG_ERROR("YBT has no hosts to process.");
        return HEADENDSELECTION_ERROR_NO_HEADENDS;
    }
    // No probe thread and no timer exist yet, so the results need no lock here.
    m_bCacheHit = m_pCache->IsInCache(getKnownHeadends(), m_pingResults);
    if (m_bCacheHit) return 0;
    return startPingThreads(proxyRealm);
}

long CHeadendSelection::startPingThreads(std::string& proxyRealm)
{
    // A reconnection uses the shorter duration (2000 ms against 7000 ms by default) and skips the
    // test ping.
    const bool reconnect = m_uiReason == AHS_REASON_RECONNECT;
    const std::uint32_t durationMs =
        reconnect ? m_settings.uiReconnectSelectionTimeoutMs : m_settings.uiSelectionTimeoutMs;
    // The test ping's target becomes the previous headend before the timer can expire, since
    // the expiry reads it on the timer's thread.
    if (!reconnect && m_lastHeadend.getHost().empty()) m_lastHeadend = m_headends.front();

    // The timer is stored under m_finishLock, because finishAHS and stopTimer read m_pTimer on
    // other threads. It is started through the raw pointer after the lock is released.
    auto timer = std::make_unique<CSelectionTimer>(&CHeadendSelection::OnTimerExpired, this, 0);
    CSelectionTimer* started = timer.get();
    {
        std::lock_guard<CManualLock> guard(m_finishLock);
        m_pTimer = std::move(timer);
    }
    long rc = started->StartTimer(durationMs);
    if (rc != 0) {
        VX_LOG_RC('E', "CTimer::StartTimer", rc);
        return rc;
    }

    std::uint32_t elapsedMs = 0;
    if (!reconnect && (rc = sendTestPing(elapsedMs, proxyRealm)) != 0) return rc;
    // The time left for the probes after the test ping: a duration of 7000 ms and a ping of 1500
    // ms leave 5500 ms. A ping that lasts the whole duration leaves 0.
    const std::uint32_t budgetMs = elapsedMs < durationMs ? durationMs - elapsedMs : 0;

    long result = 0;
    for (std::size_t i = 0; i < m_headends.size(); ++i) {
        // Set by finishAHS when the timer expires; no further threads start, and run's own
        // finishAHS call then finds the run already finished.
        if (m_bThreadTerminated.load()) {
            VX_LOG_WARNING("YBT timer expired before starting thread %u", static_cast<unsigned>(i));
            result = HEADENDSELECTION_ERROR_TIMEOUT;
            break;
        }
        auto thread = std::make_unique<CSelectionThread>(*this, m_headends[i], m_settings.uiProbeCount, budgetMs,
                                                         m_settings.uiProbeTimeoutMs);
        rc = thread->Start();
        // A thread that fails to start is skipped, so its headend gets no time.
        if (rc != 0) {
            VX_LOG_RC('W', "CSelectionThread::Start", rc);
            continue;
        }
        m_selectionThreads.push_back(std::move(thread));
    }
    // Waits for every started thread, so the run reaches finishAHS only after all probes have
    // ended.
    for (auto& thread : m_selectionThreads) {
        unsigned int exitCode = 0;
        rc = thread->WaitForCompletion(exitCode);
        if (rc != 0)
            VX_LOG_RC('W', "CSelectionThread::WaitForCompletion", rc);
        else if (exitCode != 0)
            VX_LOG_RC('W', "CSelectionThread::Run", static_cast<long>(exitCode));
    }
    return result;
}

long CHeadendSelection::sendTestPing(std::uint32_t& elapsedMs, std::string& proxyRealm)
{
    // With proxy credentials, the ping goes to port 443 over TLS and carries those credentials.
    unsigned short port = portOf(m_lastHeadend);
    bool secure = false;
    PROXY_DATA record;
    if (m_pProxy && !m_pProxy->user.empty()) {
        record.user = m_pProxy->user;
        record.password = m_pProxy->password;
        port = DEFAULT_PORT;
        secure = true;
    }
    // The connection's own proxy is marked only; the probe goes to the override proxy, if any.
    if (m_pProxy && !m_pProxy->host.empty())
        record.type = 1;
    else
        record.host = getProxyServer();

    const std::string host = m_lastHeadend.getHost();
    VX_LOG_INFO("YBT Sending test ping to %s:%u", host.c_str(), static_cast<unsigned>(port));
    HttpProbe::HTTP_PROBE_RESULTS results;
    const std::uint32_t durationMs = m_uiReason == AHS_REASON_RECONNECT ? m_settings.uiReconnectSelectionTimeoutMs
                                                                        : m_settings.uiSelectionTimeoutMs;
    // The timeout is given in whole seconds: 4000 ms gives 4, and anything under 1000 ms gives 0.
    // The stall limit rounds the run's duration up: 7000 gives 7, 2500 gives 3, 500 gives 1.
    const long rc = HttpProbe::SendHttpProbe(host, secure, false, port, "", m_settings.uiTestProbeTimeoutMs / 1000,
                                             record, TEST_PING_RESULTS, results, stallLimitSeconds(durationMs));
    if (!isAnswer(rc)) VX_LOG_RC('E', "HttpProbe::SendHttpProbe YBT test ping failed", results.curlError);

    // A 407 stops the timer, so that no expiry reports a timeout. The realm is taken from the
    // Basic challenge, and finishAHS passes this code on with an empty list.
    if (results.statusCode == STATUS_PROXY_AUTH_REQUIRED) {
        stopTimer();
        VX_LOG_INFO("YBT: Encountered an auth proxy");
        CHttpHeaderResponse headers;
        if (headers.set(results.responseHeaders)) proxyRealm = headers.getProxyAuthRealm("Basic");
        return HEADENDSELECTION_ERROR_AUTH_PROXY_DETECTED;
    }
    elapsedMs = results.elapsedMs;
    VX_LOG_INFO("YBT test ping took %u", elapsedMs);
    // The timer expired while the ping was running; no probe threads are started.
    if (m_bThreadTerminated.load()) {
        VX_LOG_WARNING("YBT timer expired before any servers could be pinged.");
        return HEADENDSELECTION_ERROR_TIMEOUT;
    }
    return 0;
}

void CHeadendSelection::stopTimer()
{
    std::lock_guard<CManualLock> guard(m_finishLock);
    // Stopped, not destroyed: the timer's thread may be waiting for this lock in its own
    // expiry, and only the destructor, holding no lock, waits for that thread.
    if (m_pTimer) m_pTimer->StopTimer();
}

// Runs on the timer's thread. It passes false because the timer is the one firing. The results
// report whatever probe times have arrived so far.
void CHeadendSelection::OnTimerExpired(void* context, unsigned long)
{
    VX_LOG_WARNING("YBT timer expired");
    if (context == nullptr) {
        VX_LOG_ERROR("Invalid parameter sent to YBT OnTimerExpired");
        return;
    }
    static_cast<CHeadendSelection*>(context)->finishAHS(false, HEADENDSELECTION_ERROR_TIMEOUT, "");
}

void CHeadendSelection::finishAHS(bool stopTimer, long result, const std::string& proxyRealm)
{
    std::lock_guard<CManualLock> guard(m_finishLock);
    // Only the first call reports results; a later call only stops the timer again.
    if (m_bFinished) {
        if (m_pTimer) m_pTimer->StopTimer();
        VX_LOG_INFO("YBT in finishAHS() a second time");
        return;
    }
    m_bFinished = true;
    VX_LOG_INFO("YBT in finishAHS() for first time");
    if (stopTimer && m_pTimer) m_pTimer->StopTimer();
    // Tells startPingThreads and sendTestPing on the run's thread to stop starting new work.
    m_bThreadTerminated.store(true);

    std::vector<std::string> list;
    if (result != HEADENDSELECTION_ERROR_AUTH_PROXY_DETECTED) {
        // A success or a timeout picks from the measured times. Any other error, or an empty
        // result, falls back to the last headend alone, or to an empty list when there is none.
        if (result == 0 || result == HEADENDSELECTION_ERROR_TIMEOUT) result = getBestHeadendsList(list);
        if (result != 0) {
            list.clear();
            if (!m_lastHeadend.getHost().empty()) list.push_back(getHeadendName(m_lastHeadend));
        }
        if (list.empty())
            VX_LOG_INFO("Finished YBT thread, unable to select a host");
        else
            VX_LOG_INFO("Finished YBT thread, selected %s", list.front().c_str());
        // A result measured by fresh probes reports HEADENDSELECTION_ERROR_ADDED_TO_CACHE; a cache
        // hit reports 0.
        if (result == 0 && !m_bCacheHit) result = HEADENDSELECTION_ERROR_ADDED_TO_CACHE;
    }
    // Built under m_finishLock and delivered on its own thread, so the callback never runs on the
    // timer's thread or inside this lock.
    m_pResultsThread =
        std::make_unique<CResultsThread>(m_pClientIfcBase, m_uiReason, std::move(list), result, proxyRealm);
    if (!m_pResultsThread->Start()) VX_LOG_ERROR("YBT results thread could not be started");
}

long CHeadendSelection::getBestHeadendsList(std::vector<std::string>& list)
{
    std::vector<CHeadendRTT> sorted;
    {
        // The results are copied under the lock, since probe threads still running after a timeout
        // may add to them.
        std::lock_guard<CManualLock> guard(m_resultsLock);
        (void)m_pingResults.GetHeadendList(sorted);
    }
    // Returns the last headend with a failure code. finishAHS then replaces the list with the last
    // headend only when it has a host.
    if (sorted.empty()) {
        list.push_back(getHeadendName(m_lastHeadend));
        VX_LOG_INFO("didn't get any YBT results from CCacheEntry::GetHeadendList()");
        logPingResults(sorted, true);
        return HEADENDSELECTION_ERROR_SELECTION_FAILURE;
    }
    // Equal times keep the order in which they arrived.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const CHeadendRTT& a, const CHeadendRTT& b) { return a.GetRTT() < b.GetRTT(); });
    const bool retained = orderHeadends(sorted, m_uiReason, getHeadendName(m_lastHeadend),
                                        m_settings.uiImprovementPercent, list);

    // Only probe results are stored, keyed by the known headends so that the same configuration
    // finds them again.
    if (!m_bCacheHit && m_pCache != nullptr) {
        CCacheEntry entry;
        {
            std::lock_guard<CManualLock> guard(m_resultsLock);
            entry = m_pingResults;
        }
        entry.SetKnownHeadends(getKnownHeadends());
        (void)m_pCache->AddEntry(entry);
    }
    logPingResults(sorted, !retained);
    return 0;
}

// For a reconnection only, the last headend moves to the front when its time is within the
// improvement of the best. With 20 percent the bound is 1.2: best 100 and last 115 give 1.15, so
// the last moves first and true is returned; last 130 gives 1.3 and the sorted order stays. A best
// time of 0 skips this to avoid dividing by zero.
bool CHeadendSelection::orderHeadends(const std::vector<CHeadendRTT>& sorted, std::uint32_t reason,
                                      const std::string& lastHeadend, std::uint32_t improvementPercent,
                                      std::vector<std::string>& list)
{
    bool retained = false;
    if (sorted.empty()) return false;
    const std::uint32_t best = sorted.front().GetRTT();
    const float bound = 1.0f + static_cast<float>(improvementPercent) / 100.0f;
    for (const CHeadendRTT& entry : sorted) {
        const std::string name = entry.GetHeadend();
        const bool keepFirst = reason == AHS_REASON_RECONNECT && best != 0 && name == lastHeadend &&
                               bound > static_cast<float>(entry.GetRTT()) / static_cast<float>(best);
        if (keepFirst) {
            list.insert(list.begin(), name);
            retained = true;
        } else {
            list.push_back(name);
        }
    }
    return retained;
}

// When selectedFastest is false, the log says the last server was retained.
void CHeadendSelection::logPingResults(const std::vector<CHeadendRTT>& entries, bool selectedFastest) const
{
    std::string text = "*** YBT Selection Results ***\nYBT performed for " + getReasonText(m_uiReason) +
                       " attempt. Last server: '" + getHeadendName(m_lastHeadend) + "'\n\n";
    if (entries.empty()) {
        text += "Unable to generate search results. Retaining the last server.";
    } else {
        if (m_bCacheHit) text += "Results obtained from YBT cache. No ping tests were performed.\n\n";
        text += "Server Address     RTT (ms)\n";
        for (const CHeadendRTT& entry : entries)
            text += entry.GetHeadend() + "     " + std::to_string(entry.GetRTT()) + "\n";
        text += "\n";
        if (selectedFastest)
            text += "Selected '" + entries.front().GetHeadend() + "' as the optimal server.";
        else
            text += "Retained the last server to maximize the user experience.";
    }
    VX_LOG_INFO("%s", text.c_str());
}

void CHeadendSelection::addHeadendToList(const std::string& name, std::uint32_t rtt)
{
    // An empty name is dropped; the lock is needed because several probe threads report
    // concurrently.
    if (name.empty()) {
        VX_LOG_WARNING("Empty headend.");
        return;
    }
    std::lock_guard<CManualLock> guard(m_resultsLock);
    m_pingResults.AddHeadend(CHeadendRTT(name, rtt));
}

std::string CHeadendSelection::getKnownHeadends() const
{
    std::string known;
    // Each name is put in front, so headends "A" and "B" give "b;a;". The same string is the cache
    // key and is stored in new entries.
    for (const URL& url : m_headends) known = CStringUtils::toLower(getHeadendName(url)) + ";" + known;
    return known;
}

std::string CHeadendSelection::getProxyServer() const
{
    CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
    if (!prefs) {
        VX_LOG_RC('E', "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return "";
    }
    std::string setting;
    long rc = prefs->getPreferenceValue(ProxySettings, setting);
    if (rc != 0) {
        VX_LOG_RC_MSG('E', "PreferenceMgr::getPreferenceValue", rc, "ProxySettings");
        return "";
    }
    if (setting != PreferenceBase::ProxyOverride) return "";
    std::lock_guard<CManualLock> guard(prefs->getLock());
    UserPreferences* global = nullptr;
    rc = prefs->getParsedPreferenceFile(PreferenceScopeGlobal, global);
    if (rc != 0 || global == nullptr) {
        VX_LOG_RC('E', "PreferenceMgr::getParsedPreferenceFile", rc);
        return "";
    }
    const std::string host = global->getProxyHost();
    if (host.empty()) return "";
    const std::string port = global->getProxyPort();
    return "http=http://" + host + (port.empty() ? "" : ":" + port);
}

std::string CHeadendSelection::getReasonText(std::uint32_t reason)
{
    switch (reason) {
    case AHS_REASON_CONNECT:
        return "connection";
    case AHS_REASON_RECONNECT:
        return "reconnection";
    case AHS_REASON_PREFERENCES_CHANGE:
        return "preferences change";
    case AHS_REASON_PROXY_AUTH:
        return "proxy authentication";
    case AHS_REASON_PROCESS_LAUNCH:
        return "process launch";
    case AHS_REASON_DISCONNECT:
        return "disconnect";
    default:
        return "unknown";
    }
}

std::string CHeadendSelection::getHeadendName(const URL& url) { return url.getHostAndPort(false); }

// ---- the probe threads ----

CHeadendSelection::CSelectionThread::CSelectionThread(CHeadendSelection& owner, URL url, std::uint32_t probeCount,
                                                      std::uint32_t timeBudgetMs, std::uint32_t probeTimeoutMs)
    : m_owner(owner),
      m_url(std::move(url)),
      m_uiProbeCount(probeCount),
      m_uiTimeBudgetMs(timeBudgetMs),
      m_uiProbeTimeoutMs(probeTimeoutMs)
{
}

// The destructor waits for Run to end before the members Run reads are destroyed.
CHeadendSelection::CSelectionThread::~CSelectionThread()
{
    // Run reads this object's members: the thread ends before they go.
    unsigned int exitCode = 0;
    (void)WaitForCompletion(exitCode);
}

long CHeadendSelection::CSelectionThread::Run()
{
    const unsigned short port = portOf(m_url);
    const std::string host = m_url.getHost();
    const std::string name = getHeadendName(m_url);
    VX_LOG_INFO("YBT starting thread named %s", host.c_str());
    // A probe goes over TLS when the owner has a proxy record whose type is not direct.
    const bool secure = m_owner.m_pProxy && m_owner.m_pProxy->type != AHSProxyInfo::PROXY_TYPE_DIRECT;

    std::vector<std::uint32_t> samples;
    unsigned int failedConnects = 0;
    long exitCode = 0;
    const std::uint32_t start = GetCurrentTimeMillis();
    for (std::uint32_t probe = 0; probe < m_uiProbeCount; ++probe) {
        // Stops when terminated or when the budget is spent: with 5500 ms, no probe starts after
        // 5500 ms have passed.
        if (isThreadTerminated() || GetCurrentTimeMillis() - start > m_uiTimeBudgetMs) {
            exitCode = HEADENDSELECTION_ERROR_TIMEOUT;
            break;
        }
        HttpProbe::HTTP_PROBE_RESULTS results;
        const long rc = HttpProbe::SendHttpProbe(host, secure, false, port, "", m_uiProbeTimeoutMs / 1000,
                                                 PROXY_DATA{}, PROBE_RESULTS, results,
                                                 stallLimitSeconds(m_uiTimeBudgetMs));
        exitCode = rc;
        // A DNS failure ends the thread at once. A second timeout or refused connection also ends
        // it. Either way the thread is marked terminated, so the samples it already has are
        // dropped. Other errors still count their elapsed time.
        if (isAnswer(rc)) {
            samples.push_back(results.elapsedMs);
        } else if (rc == HTTP_SESSION_ERROR_DNS_RESOLUTION) {
            VX_LOG_WARNING("YBT: DNS error for %s, time: %u", host.c_str(), results.elapsedMs);
            setThreadTerminated(true);
            break;
        } else if (rc == HTTP_SESSION_ERROR_TIMEOUT || rc == HTTP_SESSION_ERROR_CANNOT_CONNECT) {
            VX_LOG_WARNING("YBT ping timeout or couldn't connect: %s", host.c_str());
            if (++failedConnects == 2) {
                setThreadTerminated(true);
                break;
            }
        } else {
            samples.push_back(results.elapsedMs);
            VX_LOG_WARNING("YBT ping error for %s: %u", host.c_str(), results.curlError);
        }
    }
    addHeadendToList(samples);
    VX_LOG_INFO("YBT terminating thread for %s", name.c_str());
    return exitCode;
}

void CHeadendSelection::CSelectionThread::addHeadendToList(const std::vector<std::uint32_t>& samples)
{
    // A terminated thread (DNS failure, two failed connects, TerminateThread) or one without
    // samples reports nothing, so its headend is absent from the results.
    if (isThreadTerminated() || samples.empty()) return;
    const std::string name = getHeadendName(m_url);
    VX_LOG_INFO("YBT ping results for %s: %s", name.c_str(), samplesText(samples).c_str());
    m_owner.addHeadendToList(name, calculateRTTMetric(samples, m_uiProbeCount));
}

std::string CHeadendSelection::CSelectionThread::samplesText(const std::vector<std::uint32_t>& samples)
{
    if (samples.empty()) return "no pings recorded";
    std::string text = "(";
    for (std::uint32_t sample : samples) text += std::to_string(sample) + " ";
    return text + ")";
}

std::uint32_t CHeadendSelection::CSelectionThread::calculateRTTMetric(const std::vector<std::uint32_t>& samples,
                                                                      std::uint32_t probeCount)
{
    // Samples 0, 0, 0 with three probes give 0. Samples 120, 0, 95 give 95. Samples 0, 0 with
    // three probes, or only 12000, give 9999.
    if (samples.size() == probeCount &&
        std::all_of(samples.begin(), samples.end(), [](std::uint32_t sample) { return sample == 0; }))
        return 0;
    std::uint32_t metric = RTT_METRIC_BOUND;
    for (std::uint32_t sample : samples)
        if (sample != 0 && sample < metric) metric = sample;
    return metric;
}

// Only sets the flag: a probe already in progress runs until it returns, and the loop then stops
// at its next check.
void CHeadendSelection::CSelectionThread::TerminateThread()
{
    VX_LOG_INFO("YBT forcibly terminating thread for %s", getHeadendName(m_url).c_str());
    setThreadTerminated(true);
}

// The flag is held under the thread's own lock, because Run and TerminateThread may run on
// different threads.
bool CHeadendSelection::CSelectionThread::isThreadTerminated()
{
    std::lock_guard<CManualLock> guard(m_lock);
    return m_bThreadTerminated;
}

void CHeadendSelection::CSelectionThread::setThreadTerminated(bool terminated)
{
    std::lock_guard<CManualLock> guard(m_lock);
    m_bThreadTerminated = terminated;
}

// ---- the results thread ----

CHeadendSelection::CResultsThread::CResultsThread(IAHSSelectedHostCB* client, std::uint32_t reason,
                                                  std::vector<std::string> hosts, long result,
                                                  std::string proxyRealm)
    : m_client(client),
      m_reason(reason),
      m_hosts(std::move(hosts)),
      m_result(result),
      m_proxyRealm(std::move(proxyRealm))
{
}

// The destructor joins, so the object outlives its thread.
CHeadendSelection::CResultsThread::~CResultsThread() { Join(); }

void CHeadendSelection::CResultsThread::Join()
{
    if (m_thread.IsJoinable()) m_thread.JoinThread();
}

// m_bStartReturned is set even when starting fails. run waits for it, so the callback never begins
// while StartThread is still inside this call.
bool CHeadendSelection::CResultsThread::Start()
{
    const bool started = m_thread.StartThread();
    {
        std::lock_guard<std::mutex> guard(m_startLock);
        m_bStartReturned = true;
    }
    m_startDone.notify_all();
    return started;
}

void CHeadendSelection::CResultsThread::run()
{
    {
        std::unique_lock<std::mutex> guard(m_startLock);
        m_startDone.wait(guard, [this] { return m_bStartReturned; });
    }
    // The callback receives the reason, the list (possibly empty), the result and the realm; a
    // null client gets nothing.
    if (m_client != nullptr) m_client->AHSSelectedHost(m_reason, m_hosts, m_result, m_proxyRealm);
}
