// CHeadendSelection: one automatic headend selection: it collects the gateways of the profiles
// that allow selection, takes their round-trip times from the selection cache or times them
// with parallel HTTP probes, orders them and hands the ordered list to the client API core.
// Part of headend selection in vpn/Api/AHS.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AHS/AHSProxyInfo.h"
#include "AHS/AHSTypes.h"
#include "AHS/CacheEntry.h"
#include "Core/ApiRunnable.h"
#include "Core/ApiThread.h"
#include "Utility/CManualLock.h"
#include "Utility/CThread.h"
#include "Utility/URL.h"

class CSelectionCache;
class CSelectionTimer;
class IAHSSelectedHostCB;

// Threads: construction on the core's thread; run, the cache lookup, the test ping and one
// finishAHS on the run's API thread; the timer's expiry (and so possibly the first finishAHS)
// on the timer's thread; one CSelectionThread per headend; one results thread. m_resultsLock
// guards m_pingResults; m_finishLock is held through finishAHS and guards m_bFinished, the
// timer's stops and the results thread's creation; the two are never held together except
// m_finishLock then m_resultsLock. The outcome reaches the core exactly once, from the first
// finishAHS. run() deletes the object: the run lives exactly as long as its thread runs it.
class CHeadendSelection : public ApiRunnable
{
public:
    // One headend's probes, sent one after the other on a thread of their own.
    class CSelectionThread : public CThread
    {
    public:
        CSelectionThread(CHeadendSelection& owner, URL url, std::uint32_t probeCount, std::uint32_t timeBudgetMs,
                         std::uint32_t probeTimeoutMs);
        ~CSelectionThread() override;
        CSelectionThread(const CSelectionThread&) = delete;
        CSelectionThread& operator=(const CSelectionThread&) = delete;

        // The last probe's code (0 when none was sent), or HEADENDSELECTION_ERROR_TIMEOUT when
        // the budget ran out or the thread was stopped.
        long Run() override;
        // Stops the thread before its next probe; it hands over no result.
        void TerminateThread();
        bool isThreadTerminated();
        void setThreadTerminated(bool terminated);

        // The smallest sample that is not 0, at most 9999; 0 when all probeCount samples are 0.
        static std::uint32_t calculateRTTMetric(const std::vector<std::uint32_t>& samples, std::uint32_t probeCount);
        // "(" each sample and a blank ")", or "no pings recorded".
        static std::string samplesText(const std::vector<std::uint32_t>& samples);

    private:
        void addHeadendToList(const std::vector<std::uint32_t>& samples);

        CHeadendSelection& m_owner;
        URL m_url;
        bool m_bThreadTerminated = false;
        std::uint32_t m_uiProbeCount;
        std::uint32_t m_uiTimeBudgetMs;
        std::uint32_t m_uiProbeTimeoutMs;
        CManualLock m_lock;
    };

    // Makes exactly one call into the core, on an API thread of its own, so that what the core
    // starts from there (an automatic connect) counts as the API's own work.
    class CResultsThread : public ApiRunnable
    {
    public:
        CResultsThread(IAHSSelectedHostCB* client, std::uint32_t reason, std::vector<std::string> hosts, long result,
                       std::string proxyRealm);
        ~CResultsThread() override;
        CResultsThread(const CResultsThread&) = delete;
        CResultsThread& operator=(const CResultsThread&) = delete;

        // The call waits until the thread is known as an API thread, which it is only once
        // StartThread has returned.
        bool Start();
        // Waits for the call to return; nothing for a thread never started.
        void Join();
        void run() override;

    private:
        IAHSSelectedHostCB* m_client;
        std::uint32_t m_reason;
        std::vector<std::string> m_hosts;
        long m_result;
        std::string m_proxyRealm;
        std::mutex m_startLock;
        std::condition_variable m_startDone;
        bool m_bStartReturned = false;
        ApiThread m_thread{this};
    };

    // Builds the run: creates the selection cache, copies the settings and lists the headends.
    // lastHeadend: the previous headend's host name as the core knows it (empty: none).
    // result: 0, or the code of the failed step (logged); the caller then deletes the object
    // without running it. client is borrowed and must outlive the run's results thread.
    CHeadendSelection(IAHSSelectedHostCB* client, const std::string& lastHeadend, std::uint32_t reason, long& result);
    // Waits for the timer's thread and the results thread, then releases the cache.
    ~CHeadendSelection() override;
    CHeadendSelection(const CHeadendSelection&) = delete;
    CHeadendSelection& operator=(const CHeadendSelection&) = delete;

    // The connection's proxy description, given once before the run starts; null for none.
    void SetProxy(std::unique_ptr<AHSProxyInfo> proxy) { m_pProxy = std::move(proxy); }
    // Performs the run on the calling thread and deletes the object before returning.
    void run() override;

    // Appends one headend's round-trip metric to the collected times; an empty name is refused.
    void addHeadendToList(const std::string& name, std::uint32_t rtt);
    // The override proxy of the preferences as "http=http://host[:port]", else empty.
    std::string getProxyServer() const;
    // The lower-cased headend names in reverse list order, each followed by ";".
    std::string getKnownHeadends() const;
    const std::vector<URL>& getHeadends() const { return m_headends; }
    bool isThreadTerminated() const { return m_bThreadTerminated.load(); }

    static std::string getReasonText(std::uint32_t reason);
    // The URL's host (an IPv6 literal in brackets), and ":" and the port when the URL names one.
    static std::string getHeadendName(const URL& url);
    // Orders sorted (by time, smallest first) into names; on a reconnection the previous
    // headend goes first unless the best beats it by more than improvementPercent. True when
    // the previous headend was moved to the front.
    static bool orderHeadends(const std::vector<CHeadendRTT>& sorted, std::uint32_t reason,
                              const std::string& lastHeadend, std::uint32_t improvementPercent,
                              std::vector<std::string>& list);
    // The timer's callback: finishes the run with HEADENDSELECTION_ERROR_TIMEOUT.
    static void OnTimerExpired(void* context, unsigned long parameter);

private:
    [[nodiscard]] long getHeadendListFromProfile(const std::string& lastHeadend);
    [[nodiscard]] long selectHeadend(std::string& proxyRealm);
    [[nodiscard]] long startPingThreads(std::string& proxyRealm);
    // The test ping: 0 with its elapsed time, HEADENDSELECTION_ERROR_AUTH_PROXY_DETECTED with
    // the realm, or HEADENDSELECTION_ERROR_TIMEOUT when the timer expired meanwhile.
    [[nodiscard]] long sendTestPing(std::uint32_t& elapsedMs, std::string& proxyRealm);
    void finishAHS(bool stopTimer, long result, const std::string& proxyRealm);
    [[nodiscard]] long getBestHeadendsList(std::vector<std::string>& list);
    void logPingResults(const std::vector<CHeadendRTT>& entries, bool selectedFastest) const;
    void stopTimer();

    IAHSSelectedHostCB* m_pClientIfcBase = nullptr;
    URL m_lastHeadend;
    std::uint32_t m_uiReason;
    // Only ever turns true, under m_finishLock; read without it on the run's thread.
    std::atomic<bool> m_bThreadTerminated{false};
    bool m_bFinished = false;
    bool m_bCacheHit = false;
    CCacheEntry m_pingResults;
    std::vector<URL> m_headends;
    std::vector<std::unique_ptr<CSelectionThread>> m_selectionThreads;
    CManualLock m_resultsLock;
    CManualLock m_finishLock;
    HS_SETTINGS m_settings;
    std::unique_ptr<CSelectionTimer> m_pTimer;
    CSelectionCache* m_pCache = nullptr;
    std::unique_ptr<AHSProxyInfo> m_pProxy;
    std::unique_ptr<CResultsThread> m_pResultsThread;
};
