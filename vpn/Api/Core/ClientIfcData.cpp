// ClientIfcData: attach and detach for the public interface, the event-notification queue and
// the monitoring thread that debounces notifications and rebuilds the core once disconnected.
// Part of the public client API in vpn/Api/Core.
#include "Core/ClientIfcData.h"

#include <chrono>
#include <thread>

#include "ApiUtil.h"
#include "Public/ClientIfc.h"
#include "Logging/CAppLog.h"
#include "Prefs/PreferenceMgr.h"
#include "ResultCodes.h"
#include "Utility/CStringUtils.h"
#include "Utility/CThread.h"
#include "Utility/sysutils.h"

// The monitor's messages go to the local-policy and profile components together.
#define VX_MONITOR_VERBOSE(...)                                                                          \
    do {                                                                                                 \
        const std::string vxComponent_ =                                                                 \
            CAppLog::IsLogAggVerboseMessage({CUST_LOG_VX_LOCAL_POLICY, CUST_LOG_VX_PROFILES}, CUST_LOG_LEVEL_3); \
        if (!vxComponent_.empty())                                                                       \
            CAppLog::LogVerboseMessage(__func__, VxFileName(__FILE__), __LINE__, 'I', vxComponent_,       \
                                       CUST_LOG_LEVEL_3, __VA_ARGS__);                                   \
    } while (0)
// Differs from VX_MONITOR_VERBOSE only in also checking the API component, so thread start, stop
// and destruction messages appear when API logging alone is verbose.
#define VX_RUN_VERBOSE(...)                                                                               \
    do {                                                                                                  \
        const std::string vxComponent_ = CAppLog::IsLogAggVerboseMessage(                                 \
            {CUST_LOG_VX_LOCAL_POLICY, CUST_LOG_VX_PROFILES, CUST_LOG_VPN_API}, CUST_LOG_LEVEL_3);        \
        if (!vxComponent_.empty())                                                                        \
            CAppLog::LogVerboseMessage(__func__, VxFileName(__FILE__), __LINE__, 'I', vxComponent_,        \
                                       CUST_LOG_LEVEL_3, __VA_ARGS__);                                    \
    } while (0)

namespace {

// How long attach waits for run() to set m_threadRunning before warning; the attach goes on either
// way.
constexpr unsigned int THREAD_START_LIMIT_MS = 2000;
constexpr unsigned int DELAY_STEP_MS = 100;
// Counted in 100 ms delay steps: 600 × 100 ms gives one "delaying transmigration" warning a minute
// at divisor 1, the first at step 0 because 0 % 600 is 0.
constexpr unsigned long DELAY_WARNING_EVERY = 600;
constexpr MessageType MSGTYPE_ANNOUNCEMENT = static_cast<MessageType>(6);
constexpr const char* RESTART_NOTICE =
    "Policy settings were updated and a system restart is required for all updates to take effect. Please "
    "restart your computer as soon as possible.";

// Shared by every ClientIfcData in the process; 1 leaves all delays unscaled.
std::atomic<unsigned int> g_dataDelayDivisor{1};

// Integer division truncates: 1000 ms with divisor 4 gives 250, but 100 ms with divisor 1000 gives
// 0, so the delay step becomes no pause at all.
unsigned int scaledMs(unsigned int ms) { return ms / g_dataDelayDivisor.load(); }

// A zero end time means no debounce is running, so a new notification starts one; otherwise it
// pushes the running one later.
const char* debounceWord(const CTimeVal& end) { return end.IsZero() ? "Starting" : "Restarting"; }
const char* capabilityWord(bool full) { return full ? "Principal" : "Diminished"; }

}  // namespace

#ifdef VX_TEST_SEAMS
// A zero divisor is stored as 1, which keeps scaledMs from dividing by zero.
void ClientIfcData::SetDelayDivisorForTest(unsigned int divisor) { g_dataDelayDivisor = divisor == 0 ? 1 : divisor; }
#endif

// Builds the "App API Access" lock with the current-thread-ID function, which the monitor later
// takes exclusively for a rebuild. A missing PreferenceMgr is only logged, and the destructor
// releases it only when it was acquired.
ClientIfcData::ClientIfcData(ClientIfc* owner) : m_owner(owner)
{
    m_preferenceMgr = PreferenceMgr::acquireInstance();
    if (m_preferenceMgr == nullptr) VX_LOG_ERROR("Preference Manager instance has not been created as required.");
    std::unique_ptr<CSharedAccessLock::CWaitNotify> wait = std::make_unique<CSharedAccessLock::CWaitNotify>();
    m_appApiLock = std::make_shared<CSharedAccessLock>("App API Access", &CThread::GetCurrentThreadID, wait);
    proveClientIfcUse();
}

ClientIfcData::~ClientIfcData()
{
    // A running monitor is told to stop and woken, so its WaitEvent returns now rather than at the
    // end of the debounce timeout.
    if (m_threadRunning.load()) {
        VX_RUN_VERBOSE("Terminating Event Notification Monitoring thread");
        m_stopRequested = true;
        const long result = m_wakeUp ? m_wakeUp->SetEvent() : GLOBAL_ERROR_NULL_POINTER;
        if (result != 0) {
            VX_LOG_RC_MSG('E', "CCEvent::SetEvent", result, "%s", "Event Notification message processing failure");
            // The thread cannot be woken: it must not outlive what it works on, so it is still
            // joined once its current wait ends.
        }
    }
    // Joined whenever the thread can still be joined, including one started but never seen
    // running; the stop flag and wake are repeated for that case before the join blocks.
    if (m_thread && m_thread->IsJoinable()) {
        m_stopRequested = true;
        if (m_wakeUp) (void)m_wakeUp->SetEvent(false);
        m_thread->JoinThread();
    }
    if (m_preferenceMgr != nullptr) m_preferenceMgr->releaseInstance();
    m_preferenceMgr = nullptr;
}

// Runs the capability query while standalone is set: ClientIfcInternal::hasFullCapabilities clears
// its construction marker only in that state, and ClientIfcInternal::attach refuses while that
// marker is non-empty. Called at construction and again after each rebuild, before the re-attach.
void ClientIfcData::proveClientIfcUse()
{
    ClientIfcBase& base = *m_owner;
    base.setStandaloneConnection(true);
    (void)base.hasFullCapabilities();
    base.setStandaloneConnection(false);
}

// Management clients get neither wake event nor monitor thread, and enqueueEventNtfctn drops their
// notifications. A call after a successful attach returns true without touching the core.
bool ClientIfcData::attach(ClientType type, bool requestFullCapabilities, bool suppressAutoConnect)
{
    if (m_attached.load()) {
        VX_LOG_INFO("Already attached");
        return true;
    }
    m_clientType = type;
    if (type != ClientType_MGMT) {
        if (!m_wakeUp) {
            long result = 0;
            // Built outside the queue lock and installed under it, because enqueueEventNtfctn
            // reads m_wakeUp under that lock on other threads.
            auto event = std::make_unique<CCEvent>(result, -1, CCEvent::EVENT_HANDLE_NONE, nullptr);
            if (result != 0) {
                VX_LOG_RC('E', "CCEvent::CCEvent", result);
                return false;
            }
            std::lock_guard<CManualLock> guard(m_queueLock);
            m_wakeUp = std::move(event);
        }
        if (!m_thread) {
            VX_MONITOR_VERBOSE("Starting Event Notification Monitoring thread");
            // The thread runs this object's run(); once created here it is not created again, even
            // if StartThread failed.
            m_thread = std::make_unique<ApiThread>(static_cast<ApiRunnable*>(this));
            if (!m_thread->StartThread()) VX_LOG_ERROR("Event Notification Monitoring thread could not be started");
            const std::uint32_t start = GetCurrentTimeMillis();
            // Polls every 1 ms until run() sets m_threadRunning or 2000 ms pass; the unsigned
            // subtraction still gives the elapsed time across a millisecond-counter wraparound.
            while (!m_threadRunning.load() && GetCurrentTimeMillis() - start < THREAD_START_LIMIT_MS)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!m_threadRunning.load())
                VX_LOG_WARNING("Event Notification Thread still not seen running after 2 second delay");
        }
    }
    ClientIfcBase& base = *m_owner;
    // Set before the core attach, so a failed attach is still undone by detach.
    m_attachTried = true;
    const bool attached = base.attach(type, requestFullCapabilities, suppressAutoConnect, false);
    if (!attached) {
        VX_LOG_ERROR("ClientIfcBase::attach failure");
        return false;
    }
    // Recorded so a rebuild can re-request the capabilities the core actually granted, not merely
    // those asked for.
    m_fullCapabilitiesGiven = base.hasFullCapabilities();
    m_attached = true;
    VX_LOG_INFO("Given full capabilities: '%s'", m_fullCapabilitiesGiven ? "YES" : "NO");
    return true;
}

void ClientIfcData::detach()
{
    // A failed attach may leave the agent link running (it keeps trying to reach the agent, or
    // reached it before a later step failed); its thread calls into the facade, so it stops here
    // too, before the application goes.
    m_attached = false;
    // A detach without a preceding attach, or a second detach, stops here after clearing
    // m_attached; the exchange lets only one caller go on to the core.
    if (!m_attachTried.exchange(false)) return;
    m_fullCapabilitiesGiven = false;
    ClientIfcBase& base = *m_owner;
    base.detach();
}

// Failures are only logged; the caller gets no result and the notification is lost.
void ClientIfcData::EventNotificationInternalCB(const std::shared_ptr<CEventNotificationTlv>& notification)
{
    const long result = enqueueEventNtfctn(notification);
    if (result != 0)
        VX_LOG_RC_MSG('E', "ClientIfcData::enqueueEventNtfctn", result, "%s",
                      "Event Notification message processing failure");
}

long ClientIfcData::enqueueEventNtfctn(const std::shared_ptr<CEventNotificationTlv>& notification)
{
    // Management clients report success without queuing, since they have no monitor to drain the
    // queue.
    if (m_clientType.load() == ClientType_MGMT) return 0;
    std::lock_guard<CManualLock> guard(m_queueLock);
    if (!m_wakeUp) {
        VX_LOG_ERROR("Event Notification message processing is not currently active");
        return GLOBAL_ERROR_NOT_INITIALIZED;
    }
    VX_MONITOR_VERBOSE("Enqueueing event notification message for handling thread");
    m_queue.push_back(notification);
    // Signalled under the lock after the push, so the monitor that wakes finds the notification in
    // the deque.
    const long result = m_wakeUp->SetEvent();
    if (result != 0) VX_LOG_RC_MSG('E', "CCEvent::SetEvent", result, "%s", "Event Notification message processing failure");
    return result;
}

std::shared_ptr<CEventNotificationTlv> ClientIfcData::getNextEventNtfctn()
{
    std::lock_guard<CManualLock> guard(m_queueLock);
    // An empty queue yields null, which ends the drain loop in processEventNotificationQueue.
    if (m_queue.empty()) return nullptr;
    std::shared_ptr<CEventNotificationTlv> next = std::move(m_queue.front());
    m_queue.pop_front();
    return next;
}

// Each pass waits at most until the debounce end, then drains the queue before checking the
// debounce, so notifications that arrived during the wait can still extend it. Any wait error
// other than a timeout ends the thread.
void ClientIfcData::run()
{
    m_threadRunning = true;
    VX_RUN_VERBOSE("Event Notification Monitoring thread started");
    while (!m_stopRequested.load()) {
        std::string status;
        const std::uint32_t waitMs = m_debounceEnd.GetMsecsRemaining(status);
        VX_MONITOR_VERBOSE("Notification event wait timeout is '%u' milliseconds, '%s'", waitMs, status.c_str());
        const long result = m_wakeUp->WaitEvent(waitMs, false);
        if (result != 0 && result != EVENT_ERROR_WAIT_TIMEOUT) {
            VX_LOG_RC_MSG('E', "CCEvent::waitEvent", result, "%s",
                          "Terminating Event Notification Thread due to wait event error");
            break;
        }
        // A stop request that woke the wait ends the loop before queued work is done.
        if (m_stopRequested.load()) break;
        processEventNotificationQueue();
        processEventDebouncing();
    }
    VX_RUN_VERBOSE("Event Notification Monitoring thread terminated");
    // Both flags are reset on exit, so the object reads as having an idle monitor afterwards.
    m_threadRunning = false;
    m_stopRequested = false;
}

void ClientIfcData::startDebounce(unsigned int seconds)
{
    // Counts from now, not from the previous end: a policy change at t=0 sets the end to 1.0 s, a
    // profile change at t=0.4 moves it to 1.4 s, and a disconnect at t=1.0 moves it to 3.0 s.
    m_debounceEnd.TimeStamp();
    m_debounceEnd += CTimeVal::FromMilliseconds(scaledMs(seconds * 1000U));
}

void ClientIfcData::processEventNotificationQueue()
{
    // Drains the whole queue each pass; a notification whose code cannot be read is skipped.
    while (std::shared_ptr<CEventNotificationTlv> notification = getNextEventNtfctn()) {
        CEventNotificationTlv::EVENT_CODE code = CEventNotificationTlv::EVENT_CODE_NONE;
        if (const long result = notification->GetEventCode(code); result != 0) {
            VX_LOG_RC_MSG('E', "CEventNotificationTlv::GetEventCode", result, "%s",
                          "Event Notification message processing loop failure");
            continue;
        }
        switch (code) {
        case CEventNotificationTlv::EVENT_CODE_LOCAL_POLICY_CHANGED:
            // Each policy notification overwrites the restart reason, so the last one in a
            // debounce window wins; an unreadable reason falls back to none.
            if (const long result = notification->GetSystemRestartReason(m_restartReason); result != 0) {
                VX_LOG_RC('E', "CEventNotificationTlv::GetSystemRestartReason", result);
                m_restartReason = CEventNotificationTlv::SYSTEM_RESTART_REASON_NONE;
            }
            VX_LOG_INFO("Received local policy file changed notification, '%s' debounce", debounceWord(m_debounceEnd));
            startDebounce(1);
            // m_pendingCodes is a set, so repeated changes of one kind collapse into one entry.
            m_pendingCodes.insert(code);
            break;
        case CEventNotificationTlv::EVENT_CODE_PROFILES_CHANGED:
            VX_LOG_INFO("Received profile file changed notification, '%s' debounce", debounceWord(m_debounceEnd));
            startDebounce(1);
            m_pendingCodes.insert(code);
            break;
        case CEventNotificationTlv::EVENT_CODE_DISCONNECTED:
            // A disconnect with nothing pending is ignored; after changes it only lengthens the
            // wait and adds no code.
            if (m_pendingCodes.empty()) break;
            VX_LOG_INFO("Received \"disconnected\" event notification following transimigration events, '%s' "
                        "debounce with twice the delay",
                        debounceWord(m_debounceEnd));
            startDebounce(2);
            break;
        default: VX_LOG_ERROR("Unsupported event code '%d'", static_cast<int>(code)); break;
        }
    }
}

void ClientIfcData::processEventDebouncing()
{
    // Only pending change codes lead to a rebuild; an empty set does nothing even once the window
    // has passed.
    if (m_pendingCodes.empty()) return;
    if (m_debounceEnd.IsZero()) {
        VX_LOG_ERROR("Debouncing event notifications but debounce end time is ZERO");
        return;
    }
    CTimeVal now;
    now.TimeStamp();
    // Still inside the window: return, and the next wait in run() uses the time left.
    if (now.CompareTime(m_debounceEnd) < 0) {
        CTimeVal left = m_debounceEnd;
        left -= now;
        VX_MONITOR_VERBOSE("Event notification debounce still underway, '%lu' microseconds remaining.",
                           static_cast<unsigned long>(left.ToMilliseconds() * 1000U));
        return;
    }
    ClientIfcBase& base = *m_owner;
    const STATE state = base.getCurrentState();
    // Rebuilds happen only while the session is disconnected; in any other state the check repeats
    // about each second.
    if (state != STATE_DISCONNECTED) {
        VX_MONITOR_VERBOSE("Event notification debounce completed, but not disconnected. Current state is '%s'.",
                           CStringUtils::VpnSessionStateToString(state, false).c_str());
        // The codes stay pending; the next look comes with the next notification or a second
        // later, so the monitor never spins while a tunnel is up.
        startDebounce(1);
        return;
    }
    bool transmigrate = false;
    const char* noticeText = nullptr;
    // Policy and profile codes both call for a rebuild; only a policy change whose restart reason
    // equals SYSTEM_RESTART_REASON(1) sets the notice text.
    for (const CEventNotificationTlv::EVENT_CODE code : m_pendingCodes) {
        if (code == CEventNotificationTlv::EVENT_CODE_LOCAL_POLICY_CHANGED) {
            transmigrate = true;
            if (m_restartReason == CEventNotificationTlv::SYSTEM_RESTART_REASON_NONE) {
                VX_LOG_INFO("Policy settings were updated");
            } else if (m_restartReason == CEventNotificationTlv::SYSTEM_RESTART_REASON(1)) {
                VX_LOG_INFO("Security policy settings were updated.");
                noticeText = RESTART_NOTICE;
            } else {
                VX_LOG_ERROR("Unrecognized system restart reason: '%d'", static_cast<int>(m_restartReason));
            }
        } else if (code == CEventNotificationTlv::EVENT_CODE_PROFILES_CHANGED) {
            VX_LOG_INFO("Client profiles were updated");
            transmigrate = true;
        } else {
            VX_LOG_ERROR("Unsupported debouncing event code for transmigration: '%d'", static_cast<int>(code));
        }
    }
    // State is cleared before the rebuild loop, so changes arriving during it start a fresh
    // debounce and a later rebuild.
    m_pendingCodes.clear();
    m_restartReason = CEventNotificationTlv::SYSTEM_RESTART_REASON_NONE;
    m_debounceEnd = CTimeVal();
    if (!transmigrate) {
        VX_LOG_WARNING("Expected debounced event code for transmigration, but found none.");
        return;
    }
    unsigned long delayed = 0;
    unsigned int rollovers = 0;
    // Waits out any connect request in progress or in cleanup, looking every 100 ms (scaled) until
    // both are idle or a stop is requested.
    while (!m_stopRequested.load()) {
        // Called before every look, including the one that goes on to rebuild.
        base.ResetQuarantinedReconnect();
        bool done = false;
        {
            long result = 0;
            // Taken exclusively for each look, so application calls using the same lock cannot run
            // during the rebuild; failing to get it abandons the rebuild and its notice.
            CAutoReleaseSharedAccessLock guard(m_appApiLock, CSharedAccessLock::EXCLUSIVE, result);
            if (result != 0) {
                VX_LOG_RC_MSG('E', "CAutoReleaseSharedAccessLock::CAutoReleaseSharedAccessLock", result, "%s",
                              "Unable to exclusively acquire transmigration lock. Transmigration aborted.");
                return;
            }
            const bool active = base.isConnectRequestActive();
            const bool cleanup = base.isConnectRequestCleanup();
            if (!active && !cleanup) {
                if (delayed != 0 || rollovers != 0)
                    VX_LOG_WARNING("Transmigration was delayed, Iteration Count '%lu', Rollover Count '%u', "
                                   "Milliseconds Interval '%lu'",
                                   delayed, rollovers, static_cast<unsigned long>(DELAY_STEP_MS));
                ClientIfcTransmigration();
                done = true;
            } else if (delayed % DELAY_WARNING_EVERY == 0) {
                VX_LOG_WARNING("Delaying transmigration for active connect request completion, Iteration Count "
                               "'%lu', Rollover Count '%u', Milliseconds Interval '%lu', Connect Request Active "
                               "'%s', Connect Request Cleanup '%s'",
                               delayed, rollovers, static_cast<unsigned long>(DELAY_STEP_MS), active ? "YES" : "NO",
                               cleanup ? "YES" : "NO");
            }
        }
        // The lock is released before the pause, so application calls proceed between looks.
        if (done) break;
        // delayed wraps to zero after its largest value; rollovers counts those wraps.
        if (++delayed == 0) ++rollovers;
        std::this_thread::sleep_for(std::chrono::milliseconds(scaledMs(DELAY_STEP_MS)));
    }
    // Sent once the loop ends, including when it ended on a stop request; only the restart-reason
    // case above sets the text.
    if (noticeText != nullptr) base.notice(noticeText, MSGTYPE_ANNOUNCEMENT, false, false, false, false);
}

// Rebuilds the core, then re-attaches only if the application is still attached and no stop is
// pending; the re-attach suppresses auto connect and is flagged as a re-attach.
void ClientIfcData::ClientIfcTransmigration()
{
    VX_LOG_INFO("Commencing transmigration");
    ClientIfcBase& base = *m_owner;
    base.ClientIfcTransmigration();
    proveClientIfcUse();
    if (m_attached.load() && !m_stopRequested.load()) {
        const ClientType type = m_clientType.load();
        VX_LOG_INFO("Re-attaching to VPN Agent IPC as '%s', '%s' full capabilities requested, and auto connect "
                    "suppressed",
                    ApiUtil::getClientTypeStr(type).c_str(), m_fullCapabilitiesGiven ? "with" : "without");
        // Requests full capabilities only when the first attach was given them, then compares the
        // result with the recorded value; m_fullCapabilitiesGiven itself is left unchanged.
        if (base.attach(type, m_fullCapabilitiesGiven, true, true)) {
            const bool now = base.hasFullCapabilities();
            if (now != m_fullCapabilitiesGiven)
                VX_LOG_ERROR("Transmigration re-attachment to VPN Agent IPC resulted in different capabilities. "
                             "Original: '%s'. New: '%s'",
                             capabilityWord(m_fullCapabilitiesGiven), capabilityWord(now));
            else
                VX_LOG_INFO("Transmigration re-attachment to VPN Agent IPC yielded the original capabilities");
        } else {
            VX_LOG_ERROR("ClientIfcBase::attach failed");
        }
    }
    VX_LOG_INFO("'%s' Application Transmigration completed", capabilityWord(m_fullCapabilitiesGiven));
}
