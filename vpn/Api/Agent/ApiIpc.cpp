// ApiIpc: the IPC thread, the service check, attach and re-attach, the key exchange, the send
// queue and the requests the API builds for the agent. Part of the client API in vpn/Api/Agent.
#include "Agent/ApiIpc.h"

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "Agent/AgentIfc.h"
#include "CStartParameters.h"
#include "IPC/CIpcDepot.h"
#include "IPC/CProcessApi.h"
#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "PlatformSettings.h"
#include "PlatformUser.h"
#include "Public/Preference.h"
#include "Public/PreferenceInfo.h"
#include "Prefs/PreferenceMgr.h"
#include "ResultCodes.h"
#include "Scripting/CScriptingMgr.h"
#include "TLV/CAcknowledge.h"
#include "TLV/CApiCommandTlv.h"
#include "TLV/CConnectFailureTlv.h"
#include "TLV/CServiceFaultTlv.h"
#include "TLV/CStatisticsTlv.h"
#include "TLV/CKeyExchangeTLV.h"
#include "TLV/CNotifyAgentPreTunnelTlv.h"
#include "TLV/CPreferenceUpdateTlv.h"
#include "TLV/CSessionCommandTlv.h"
#include "TLV/CSessionInfoTlv.h"
#include "TLV/CStateTlv.h"
#include "CDataCrypt.h"
#include "Gateway/ConnectIfcData.h"
#include "Public/ConnectPromptInfo.h"
#include "Gateway/ProxyIfc.h"
#include "TLV/CConnectIfcDataTLV.h"
#include "TLV/CLocalLAN.h"
#include "TLV/CProxyAuthentication.h"
#include "TLV/CTerminateTlv.h"
#include "TLV/CUserMessageTlv.h"
#include "Utility/CStringUtils.h"
#include "Utility/SecureString.h"
#include "Stats/VPNStatsWriter.h"
#include "i18n/MsgCatalog.h"
#include "i18n/MsgWithArg.h"
#include "i18n/UITranslator.h"

namespace {

// Re-attach delays, indexed by min(attempts - 1, 7) on the unsigned counter.
constexpr std::uint64_t BACKOFF_MS[] = {2000, 2000, 2000, 5000, 10000, 20000, 40000, 60000};
// Time limit of the wait in initIpc for the agent to finish negotiating and, on a full or
// management link, to exchange keys; passed through scaled, so 120 seconds unless the delay
// divisor is raised.
constexpr std::uint64_t NEGOTIATION_WAIT_MS = 120000;
// connectToAgent waits this long for the agent's first state after asking for it; when it runs
// out, the attach still succeeds and only logs the missing state.
constexpr std::uint64_t INITIAL_STATE_WAIT_MS = 10000;
// Length of one pass of nestedEventWaitAndTimerCheck; the attach waits are loops of such passes,
// so a detach or a closed link is noticed within about a second.
constexpr unsigned long NESTED_PASS_MS = 1000;
// Handed to terminateIpcConnection as the time allowed for closing the transport.
constexpr unsigned int CLOSE_WAIT_MS = 5000;
// Delay between the FIPS-conflict notice and the exit that sendTerminationNotice arranges through
// the terminate timer.
constexpr unsigned long FIPS_TERMINATION_DELAY_MS = 10000;
// The service status that makes checkService start the re-attach timer at once with the shortest
// delay instead of connecting now.
constexpr unsigned int SERVICE_STATUS_APPROVAL_NEEDED = 4;
// Bits of activeClientPolicy, read in OnNegotiateMessageTypesComplete; each set bit turns on an
// operating mode or, for POLICY_FIPS, is compared with the API's own FIPS setting.
constexpr unsigned int POLICY_TRUSTED_NETWORK = 0x1;
constexpr unsigned int POLICY_FIPS = 0x2;
constexpr unsigned int POLICY_ALWAYS_ON = 0x4;
// Set from the agent's trusted-network-detection policy bit; it has no name of its own.
constexpr OperatingMode OM_AGENT_TRUSTED_NETWORK_DETECTION = static_cast<OperatingMode>(0x8);

// Exits of a client running before logon, told to the application with these codes.
constexpr const char* SBL_ESTABLISHED_TEXT = "VPN established.  Continuing with login.";
// With SBL_ESTABLISHED_TEXT, sent through exitNotice when a tunnel is connected during
// start-before-logon and not quarantined.
constexpr int SBL_ESTABLISHED_EXIT_CODE = 100002;
// With SBL_DISCONNECTED_EXIT_CODE, used when the user disconnects (DISCONNECTING then
// DISCONNECTED) while running before logon.
constexpr const char* SBL_DISCONNECTED_TEXT = "VPN disconnected.  Continuing with login.";
constexpr int SBL_DISCONNECTED_EXIT_CODE = 100010;
// Headend selection started because the network became usable while disconnected.
constexpr unsigned int AHS_REASON_NETWORK_ACCESSIBLE = 5;
// The fault kinds the application receives for the agent's fault types 1 and 2, and for the rest.
constexpr std::uint32_t FAULT_KIND_TYPE_1 = 3;
// processFaultsStatus sends FAULT_KIND_TYPE_1 for agent fault type 1, FAULT_KIND_TYPE_2 for type 2
// and FAULT_KIND_OTHER for every other type.
constexpr std::uint32_t FAULT_KIND_TYPE_2 = 4;
constexpr std::uint32_t FAULT_KIND_OTHER = 2;

// Shown by sendTerminationNotice when the agent's FIPS policy bit differs from the API's FIPS
// mode; the exit follows after FIPS_TERMINATION_DELAY_MS.
constexpr const char* FIPS_CONFLICT_TEXT =
    "The GUI and Agent processes are not both operating in FIPS Mode.  A restart of your device may resolve this "
    "issue.";

// Divides every delay that goes through scaled; only SetDelayDivisorForTest changes it, and it
// never holds 0, because a 0 is stored as 1.
std::atomic<unsigned int> g_delayDivisor{1};
// While set, sendIpcMessage takes the send event as failed without signalling it, so the queue's
// roll-back path can be driven.
std::atomic<bool> g_failSendSignal{false};

// A delay or time limit of the link as it runs (test builds may shorten it).
std::uint64_t scaled(std::uint64_t ms)
{
    // Example: divisor 1 leaves 120000 as it is; divisor 100 gives 1200; divisor 1000 turns 500
    // into 0, which the max raises to 1 so that no timer starts with zero.
    const unsigned int divisor = g_delayDivisor.load();
    return divisor > 1 ? std::max<std::uint64_t>(ms / divisor, 1) : ms;
}

// The status program's time limit from its setting; the default for a value that is not a
// positive number of milliseconds.
unsigned int statusLimitMs()
{
    // Read each time the status program is launched, so a changed setting applies to the next
    // check.
    const std::string text =
        vxplatform::GetSetting(vxplatform::SETTING_AGENT_STATUS_LIMIT_MS, vxplatform::DEFAULT_AGENT_STATUS_LIMIT_MS);
    char* end = nullptr;
    // The whole text must be a decimal number: "abc" and "12x" leave end on a letter, "" is caught
    // by empty, "0" by the zero test, and anything from 0xFFFFFFFF up by the last test, since it
    // would not fit the unsigned int returned.
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value == 0 || value >= 0xFFFFFFFFUL) {
        VX_LOG_WARNING("Ignoring the status program time limit '%s'", LogSafeText::Escape(text).c_str());
        // The default is parsed without checking; it is expected to be a valid number.
        return static_cast<unsigned int>(std::strtoul(vxplatform::DEFAULT_AGENT_STATUS_LIMIT_MS, nullptr, 10));
    }
    return static_cast<unsigned int>(value);
}

// A local one-shot timer of an attach wait, started for ms.
long startWaitTimer(std::unique_ptr<CTimer>& timer, CTimerList& list, std::uint64_t ms, const char* name)
{
    long rc = 0;
    // The callback does nothing; the waits in connectToAgent and initIpc only poll IsRunning, so
    // the timer marks a deadline. rc is the constructor's out-parameter and must be checked before
    // the timer is used.
    timer = std::make_unique<CTimer>(rc, &list, &CTimer::EmptyOnTimerExpired, nullptr, 0);
    if (rc != 0) {
        VX_LOG_RC_MSG('E', "CTimer::CTimer", rc, "%s", name);
        return rc;
    }
    // The caller keeps the timer in a local unique_ptr, so it is destroyed with the wait that
    // started it.
    rc = timer->StartTimer(ms);
    if (rc != 0) VX_LOG_RC_MSG('E', "CTimer:StartTimer", rc, "%s", name);
    return rc;
}

}  // namespace

// result reports the first step that failed; a failed step returns at once and leaves the later
// members null, which run() checks before it starts the loop. The execution context gives the
// timer and event lists that every wait of this object blocks on.
ApiIpc::ApiIpc(long& result, AgentIfc* agentIfc, bool fipsMode)
    : m_context(CExecutionContext::acquireInstance(CExecutionContext::AGENT_IPC_CONTEXT)),
      m_apiFips(fipsMode),
      m_agentIfc(agentIfc),
      m_obfuscationMgr(CSingletonObfuscationMgr::acquireInstance())
{
    result = 0;
    if (!m_context) {
        result = EXECUTIONCONTEXT_ERROR_NO_INSTANCE;
        VX_LOG_RC('E', "CInstanceSmartPtr<CExecutionContext>", result);
        return;
    }
    CTimerList& timers = m_context->GetTimerList();
    CEventList& events = m_context->GetEventList();
    // The last constructor argument is the parameter OnTimerExpired receives: 0 for this terminate
    // timer, 1 for the re-attach timer below.
    m_terminateTimer = std::make_unique<CTimer>(result, &timers, static_cast<ITimerCB*>(this), nullptr, 0);
    if (result != 0) {
        VX_LOG_RC_MSG('E', "CTimer::CTimer", result, "Terminate Timer");
        return;
    }
    m_initIpcTimer = std::make_unique<CTimer>(result, &timers, static_cast<ITimerCB*>(this), nullptr, 1);
    if (result != 0) {
        VX_LOG_RC_MSG('E', "CTimer::CTimer", result, "InitIpcTimer");
        return;
    }
    // Context this and value 1 route a signal to eventCallbackHandler case 1, which writes one
    // queued message per signal.
    m_sendEvent = std::make_unique<CCEvent>(result, &events, CCEvent::EVENT_TYPE_ALWAYS, &ApiIpc::eventCallbackHandler,
                                            this, 1, 0, CCEvent::EVENT_HANDLE_NONE, "Send IPC Event");
    if (result != 0) {
        VX_LOG_RC_MSG('E', "CCEvent::CCEvent", result, "Send IPC Event");
        m_sendEvent.reset();
        return;
    }
    // Value 2 and a null context: signalling it only ends the IPC thread's current wait, so the
    // loop can look at the terminating flag and at posted work.
    m_wakeEvent = std::make_unique<CCEvent>(result, &events, CCEvent::EVENT_TYPE_ALWAYS, &ApiIpc::eventCallbackHandler,
                                            nullptr, 2, 0, CCEvent::EVENT_HANDLE_NONE, "Wake IPC Thread Event");
    if (result != 0) {
        VX_LOG_RC_MSG('E', "CCEvent::CCEvent", result, "Wake IPC Thread Event");
        m_wakeEvent.reset();
        return;
    }
    // Not part of the context's event list; it is handed to WaitForProcess so that setTerminating
    // can cut short a status program that is still running.
    m_statusCancelEvent = std::make_unique<CCEvent>(result, -1, CCEvent::EVENT_HANDLE_NONE, "Status Cancel Event");
    if (result != 0) {
        VX_LOG_RC_MSG('E', "CCEvent::CCEvent", result, "Status Cancel Event");
        // A failure here still leaves result nonzero; runServiceStatus and setTerminating check
        // the pointer before using the event.
        m_statusCancelEvent.reset();
    }
}

ApiIpc::~ApiIpc()
{
    // Messages still queued were never written; the queue owns them, so they are destroyed here
    // rather than leaked.
    std::lock_guard<CManualLock> guard(m_lock);
    for (CIpcMessage* message : m_sendQueue) message->destroyIpcMessage();
    m_sendQueue.clear();
}

void ApiIpc::initialize(const std::string& appName, bool fullCapabilities, bool management,
                        unsigned int operatingModes)
{
    std::lock_guard<CManualLock> guard(m_lock);
    m_appName = appName;
    m_operatingModes = operatingModes;
    // fullCapabilities wins over management: (true, true) asks for BITMAP_FULL, (false, true) for
    // BITMAP_MANAGEMENT, (false, false) for BITMAP_UI_ONLY.
    m_requestedBitmap = fullCapabilities ? BITMAP_FULL : (management ? BITMAP_MANAGEMENT : BITMAP_UI_ONLY);
}

// Under m_lock because OnNegotiateMessageTypesComplete may lower the requested bitmap to UI only
// while other threads read it.
unsigned int ApiIpc::requestedBitmap()
{
    std::lock_guard<CManualLock> guard(m_lock);
    return m_requestedBitmap;
}

// The wake event is set for both values, so the IPC thread's current wait ends and the loop or a
// nested wait rechecks the flag without waiting for a timer.
void ApiIpc::setTerminating(bool terminating)
{
    std::lock_guard<CManualLock> guard(m_lock);
    m_terminating = terminating;
    if (m_wakeEvent) {
        const long rc = m_wakeEvent->SetEvent(false);
        if (rc != 0) VX_LOG_RC_MSG('E', "CCEvent::SetEvent", rc, "Wake IPC Thread Event");
    }
    // A status program still running is ended at once.
    if (terminating && m_statusCancelEvent) (void)m_statusCancelEvent->SetEvent(false);
}

bool ApiIpc::isTerminating()
{
    std::lock_guard<CManualLock> guard(m_lock);
    return m_terminating;
}

// A single slot: a later request replaces an earlier one that was not yet processed. Transport
// callbacks only record the action; the IPC thread carries it out after its wait returns.
void ApiIpc::setDeferredIpcCallbackAction(DeferredIpcCallbackAction action)
{
    std::lock_guard<CManualLock> guard(m_lock);
    m_deferredAction = action;
}

// Reading and clearing happen in one locked step, so an action is carried out at most once.
ApiIpc::DeferredIpcCallbackAction ApiIpc::getAndResetDeferredIpcCallbackAction()
{
    std::lock_guard<CManualLock> guard(m_lock);
    return std::exchange(m_deferredAction, DEFERRED_NONE);
}

// value is the user value given when the event was built; context is the pointer given with it,
// null for the wake event.
void ApiIpc::eventCallbackHandler(void* context, int value)
{
    switch (value) {
    case 1:
        if (context == nullptr)
            VX_LOG_ERROR("NULL ApiIpc instance pointer");
        else
            static_cast<ApiIpc*>(context)->sendIpcCallbackHandler();
        break;
    case 2: break;  // the wake event only ends the current wait (a detach, posted work)
    default: VX_LOG_ERROR("Unrecognized event callback user context value"); break;
    }
}

// Runs on the IPC thread for the lifetime of the link: the first attach attempt, then a loop that
// handles timers, events, deferred actions, held proxy prompts and posted work until terminating
// is set, then teardown.
void ApiIpc::run()
{
    // A link that could not be made at construction cannot run; the attach must still end.
    if (!m_context || !m_sendEvent || !m_wakeEvent || !m_initIpcTimer || !m_terminateTimer) {
        VX_LOG_ERROR("The agent link is incomplete; the IPC thread ends");
        m_agentIfc->activateAttachEvent();
        return;
    }
    // Recorded so isIpcThread can tell whether a caller runs on this thread; cleared at the end,
    // after which no thread counts as the IPC thread.
    m_threadId = std::this_thread::get_id();
    VX_LOG_VERBOSE(CUST_LOG_VPN_API, CUST_LOG_LEVEL_3, "ApiIpc thread ID '%d'",
                   static_cast<int>(reinterpret_cast<std::uintptr_t>(reinterpret_cast<void*>(::pthread_self()))));
    // The application gets an initial UNDEFINED state before any attempt, so it has a state even
    // when the agent cannot be reached.
    m_agentIfc->setState(STATE_UNDEFINED, VPNCON_SUBSTATE_NORMAL, true);

    // true marks the first attempt: checkService may then launch the service application, and no
    // re-attach notices are sent.
    long rc = initiateAgentConnection(true);
    if (rc != 0 && rc != APIIPC_ERROR_INIT_IPC_TIMER_INITIATED) VX_LOG_RC('E', "ApiIpc::initiateAgentConnection", rc);
    // A failed attempt may leave a deferred re-attach or close recorded by a callback during its
    // nested waits; it is carried out before the loop starts.
    if (rc != 0) {
        const long deferredRc = processDeferredIpcCallbackAction();
        if (deferredRc != 0) VX_LOG_RC('W', "ApiIpc::processDeferredIpcCallbackAction", deferredRc);
    }
    {
        // Open before the attach returns: its caller may post at once.
        std::lock_guard<CManualLock> guard(m_lock);
        m_takingPostedWork = true;
    }
    // AgentAttach is released only after the first attempt ended, whatever its outcome, so its
    // caller sees the connection flags that attempt set.
    m_agentIfc->activateAttachEvent();

    // Each pass blocks until a timer, a message event or the wake event fires; timer and event
    // callbacks run inside that call, and the steps below follow in this order after every pass.
    while (!isTerminating()) {
        rc = m_context->WaitOnTimersAndEvents(0xFFFFFFFFUL, false);
        // A failed wait cannot be retried meaningfully, so the link stops.
        if (rc != 0 && rc != EVENT_ERROR_WAIT_TIMEOUT) {
            VX_LOG_RC('E', "CEventList::WaitOnEvents", rc);
            setTerminating(true);
        }
        // Set by processTerminate for a deferred exit; sent here, after the message callback has
        // returned.
        if (m_terminationNoticePending) {
            m_terminationNoticePending = false;
            rc = sendTerminationNotice(m_terminationDelayMs, m_terminationText, m_terminationType, m_exitCode);
            if (rc != 0) VX_LOG_RC('E', "ApiIpc::sendTerminationNotice", rc);
        }
        rc = processDeferredIpcCallbackAction();
        if (rc != 0) VX_LOG_RC('W', "ApiIpc::processDeferredIpcCallbackAction", rc);
        offerHeldProxyPrompt();
        runPostedWork();
    }
    // Posting is closed before teardown, so work posted from now on is refused, and work already
    // queued runs its onDropped part.
    closePostedWork();
    terminateIpc();
    m_threadId = std::thread::id();
}

// Returns false for empty work, before run() opened posting and after closePostedWork closed it;
// true means the work will either run or have its onDropped part run.
bool ApiIpc::postWork(std::function<void()> work, std::function<void()> onDropped)
{
    if (!work) return false;
    std::lock_guard<CManualLock> guard(m_lock);
    // Taken while the link is stopping too: the loop ends only after the pass in hand, and the
    // work, run or dropped, then follows whatever that pass is doing rather than racing it.
    if (!m_takingPostedWork || !m_wakeEvent) return false;
    m_postedWork.push_back(PostedWork{std::move(work), std::move(onDropped)});
    const long rc = m_wakeEvent->SetEvent(false);
    // The push and the signal happen under m_lock, so the entry just added is still the last one
    // and can be taken back.
    if (rc != 0) {
        // Unwoken, the thread would run the work only after some later pass.
        m_postedWork.pop_back();
        VX_LOG_RC_MSG('E', "CCEvent::SetEvent", rc, "Wake IPC Thread Event");
        return false;
    }
    return true;
}

void ApiIpc::runPostedWork()
{
    // The batch is swapped out under the lock and run outside it, so a job may post again; that
    // job lands in the next batch, and its own wake signal ends the next wait.
    std::deque<PostedWork> batch;
    {
        std::lock_guard<CManualLock> guard(m_lock);
        batch.swap(m_postedWork);
    }
    for (PostedWork& job : batch) job.work();
}

// Runs once, after the loop ended; the flag cleared here is the one postWork checks under the same
// lock, so no job can slip in after the swap.
void ApiIpc::closePostedWork()
{
    std::deque<PostedWork> dropped;
    {
        std::lock_guard<CManualLock> guard(m_lock);
        m_takingPostedWork = false;
        dropped.swap(m_postedWork);
    }
    if (dropped.empty()) return;
    VX_LOG_INFO("Dropping %u job(s) posted for the IPC thread", static_cast<unsigned int>(dropped.size()));
    // Outside the lock, as posted work runs: a dropped part takes its target's locks, whose
    // holders may be posting now.
    for (PostedWork& job : dropped) {
        if (job.onDropped) job.onDropped();
    }
}

// Outcomes: 0 when attached; APIIPC_ERROR_INIT_IPC_TIMER_INITIATED when a retry is scheduled; any
// other code when the link gives up, after which terminating is set (except when the check itself
// failed or a detach ended the attempt).
long ApiIpc::initiateAgentConnection(bool firstAttempt)
{
    long rc = checkService(firstAttempt);
    if (rc == 0) {
        // Status 0 from the check: the application learns that no approval is needed.
        m_agentIfc->sendServiceStatus({{VPN_APPROVAL_NEEDED, false}});
    } else if (rc == APIIPC_ERROR_INIT_IPC_TIMER_INITIATED) {
        m_agentIfc->sendNotice("VPN service needs user approval.", MSGTYPE_WARNING, false);
        m_agentIfc->sendServiceStatus({{VPN_APPROVAL_NEEDED, true}});
        return rc;
    } else if (rc != APIIPC_ERROR_CHECK_SERVICE_FAILED) {
        return rc;
    }
    // A detach during the check ends the attempt quietly.
    if (isTerminating()) return APIIPC_ERROR_UNEXPECTED;

    // Re-attach notices are sent only on later attempts and not after the agent reported its
    // service as stopped; m_attachedBefore picks "Lost" once a link was made, "No" otherwise.
    if (!firstAttempt && !m_serviceStopped)
        m_agentIfc->sendNotice(m_attachedBefore ? "Lost connection to VPN service. Reattaching..."
                                                : "No connection to VPN service. Reattaching...",
                               MSGTYPE_WARNING, false);
    rc = connectToAgent();
    if (rc == 0) return 0;
    if (isTerminating()) return rc;
    // The retry is already scheduled; the application hears of the failed re-attach unless the
    // service was reported as stopped.
    if (rc == APIIPC_ERROR_INIT_IPC_TIMER_INITIATED) {
        if (!m_serviceStopped)
            m_agentIfc->sendNotice(m_attachedBefore ? "Lost connection to VPN service. Reattach failed."
                                                    : "No connection to VPN service. Reattach failed.",
                                   MSGTYPE_WARNING, false);
        return rc;
    }
    // Any other failure, including a management link that does not retry, ends the link for good
    // and tells the application the service cannot be reached.
    setTerminating(true);
    m_agentIfc->sendFailureNotice("Unable to contact the VPN service.", WMHINT_REASON_SERVICE_NOT_READY);
    return rc;
}

namespace {

// Runs the agent service's application: with the single argument "status" and waited for, or
// detached without argument. The first element of the argument vector names the executable
// inside its folder.
long launchServiceApp(CProcessApi& process, bool status, int& pid)
{
    // Example: "/a/b/svc" gives folder "/a/b/" and name "svc"; a path without '/' gives an empty
    // folder, for which programDirectory stays null.
    const std::string app = vxplatform::AgentServiceApp();
    const std::size_t slash = app.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : app.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? app : app.substr(slash + 1);
    CProcessApi::ProcessAttributes attributes;
    attributes.programDirectory = folder.empty() ? nullptr : folder.c_str();
    attributes.detached = !status;
    // The pointers refer to name and a literal, both alive until Launch returns.
    std::vector<const char*> arguments{name.c_str()};
    if (status) arguments.push_back("status");
    const long rc = process.Launch(attributes, arguments);
    // Copied even when Launch failed; the callers use pid only after a 0 result.
    pid = attributes.processId;
    return rc;
}

}  // namespace

// status is the exit status of the program run with "status"; every launch or wait failure is
// reported as APIIPC_ERROR_CHECK_SERVICE_FAILED, which initiateAgentConnection treats as "connect
// anyway".
long ApiIpc::runServiceStatus(unsigned int& status)
{
    CProcessApi process;
    int pid = 0;
    long rc = launchServiceApp(process, true, pid);
    if (rc != 0) {
        VX_LOG_RC_MSG('E', "ProcessApi::Launch", rc, "Failed to launch the VPN app for status check.");
        return APIIPC_ERROR_CHECK_SERVICE_FAILED;
    }
    // A cancel signal from an earlier run must not end this wait; one from now on does.
    if (m_statusCancelEvent) (void)m_statusCancelEvent->ResetEvent();
    rc = isTerminating() ? PROCESS_API_ERROR_WAIT_INTERRUPTED
                         : process.WaitForProcess(pid, status, m_statusCancelEvent.get(), false, statusLimitMs());
    if (rc != 0) {
        // A program that hangs, or outlives a detach, is ended: its status counts as unreadable.
        if (rc == PROCESS_API_ERROR_WAIT_TIMEOUT || rc == PROCESS_API_ERROR_WAIT_INTERRUPTED) {
            const long killRc = process.Terminate(pid);
            if (killRc != 0) VX_LOG_RC('E', "ProcessApi::Terminate", killRc);
        }
        VX_LOG_RC_MSG('E', "ProcessApi::WaitForProcess", rc, "Failure in waiting for the VPN app, pid '%d'", pid);
        return APIIPC_ERROR_CHECK_SERVICE_FAILED;
    }
    return 0;
}

long ApiIpc::checkService(bool firstAttempt)
{
    // The management tunnel and a process whose real user id is 0 skip the check and connect at
    // once.
    if (m_agentIfc->isOperatingMode(OM_MANAGEMENT_TUNNEL) || vxplatform::RealUserId() == 0) return 0;
    unsigned int status = 0;
    long rc = runServiceStatus(status);
    if (rc != 0) return rc;
    VX_LOG_INFO("Service status '%u'", status);

    // On the first attempt a nonzero status also starts the service application, detached and not
    // waited for; a failed launch counts as a failed check.
    if (firstAttempt && status != 0) {
        CProcessApi process;
        int pid = 0;
        rc = launchServiceApp(process, false, pid);
        if (rc != 0) {
            VX_LOG_RC_MSG('E', "ProcessApi::Launch", rc, "Failed to launch the VPN app.");
            return APIIPC_ERROR_CHECK_SERVICE_FAILED;
        }
    }
    if (status != SERVICE_STATUS_APPROVAL_NEEDED) return 0;
    // true picks BACKOFF_MS[0], 2000 ms, whatever the attempt count; the connection waits for the
    // timer instead of being tried now.
    rc = startInitIpcTimer(true);
    if (rc != 0) {
        VX_LOG_RC('E', "ApiIpc::startInitIpcTimer", rc);
        return rc;
    }
    VX_LOG_VERBOSE(CUST_LOG_VPN_API, CUST_LOG_LEVEL_3, "Service status is NOTICE, start the timer without backoff.");
    return APIIPC_ERROR_INIT_IPC_TIMER_INITIATED;
}

long ApiIpc::connectToAgent()
{
    // Counts attempts for the backoff in startInitIpcTimer and for the outage log; a success
    // resets it to 1.
    ++m_attachAttempts;
    // A link that could not be made goes back to what it was (initIpc marks it attached once the
    // agent's socket is reached).
    const bool wasConnected = m_agentIfc->isConnectedToAgent();
    long rc = initIpc();
    if (rc != 0) {
        // initIpc marks the link attached once the socket is reached; a later failure must not
        // leave the application thinking it is attached.
        m_agentIfc->setConnectedToAgent(wasConnected);
        VX_LOG_RC('E', "ApiIpc::initIpc", rc);
        terminateIpc();
        // The management client does not retry, and a detached link starts nothing new.
        if (requestedBitmap() == BITMAP_MANAGEMENT || isTerminating()) return rc;
        // Example: a first failure with m_attachAttempts 1 waits 2000 ms; the fourth waits 5000
        // ms; from the eighth on, 60000 ms.
        const long timerRc = startInitIpcTimer(false);
        if (timerRc == 0) return APIIPC_ERROR_INIT_IPC_TIMER_INITIATED;
        VX_LOG_RC('E', "ApiIpc::startInitIpcTimer", timerRc);
        return rc;
    }
    m_attachedBefore = true;

    std::unique_ptr<CTimer> stateTimer;
    rc = startWaitTimer(stateTimer, m_context->GetTimerList(), scaled(INITIAL_STATE_WAIT_MS),
                        "Wait for VPN state timer");
    if (rc != 0) return rc;
    // The answer arrives as a STATE message; processStateTlv then sets m_initialStateReceived,
    // which ends the loop below.
    if (!requestCurrentState()) {
        VX_LOG_ERROR("Failed to request initial VPN state from Agent");
        return APIIPC_ERROR_STATE_REQUEST_FAILED;
    }
    // Ends on a detach, on the first state or when the 10-second timer stops; the timer is polled,
    // not waited on.
    while (!isTerminating() && !m_initialStateReceived && stateTimer->IsRunning()) {
        rc = nestedEventWaitAndTimerCheck();
        if (rc != 0) {
            VX_LOG_RC_MSG('E', "ApiIpc::nestedEventWaitAndTimerCheck", rc, "Waiting for initial VPN state");
            return rc;
        }
    }
    // A missing first state is only logged: the link is up and the state may still come later.
    if (!m_initialStateReceived) VX_LOG_ERROR("Initial VPN state not received from Agent as expected.");
    // m_outageStart is set only by startInitIpcTimer, so a nonzero value means this attach ends an
    // outage.
    if (m_outageStart != 0)
        VX_LOG_INFO("Re-attached to Agent IPC in '%d' attempt(s), Total IPC outage was '%d' seconds",
                    static_cast<int>(m_attachAttempts), static_cast<int>(std::time(nullptr) - m_outageStart));
    else
        VX_LOG_INFO("Attached to Agent IPC");
    // Reset to 1, not 0: the next failure increments it to 2, whose backoff index is 1 (2000 ms).
    m_attachAttempts = 1;
    m_outageStart = 0;
    return 0;
}

long ApiIpc::initIpc()
{
    // Cleared before terminateIpc below, so that call does not report a closed link to AgentIfc.
    m_ipcConnected.store(false);
    m_negotiationComplete = false;
    m_keysExchanged = false;
    if (!m_obfuscationMgr) {
        VX_LOG_VERBOSE(CUST_LOG_VPN_API, CUST_LOG_LEVEL_2, "Initializing the obfuscation manager");
        CSingletonObfuscationMgr* created = nullptr;
        const long rc = CSingletonObfuscationMgr::createSingletonInstance(created, nullptr, 0);
        if (rc != 0) {
            VX_LOG_RC('E', "CSingletonObfuscationMgr::createSingletonInstance", rc);
            if (created != nullptr) created->releaseInstance();
            return rc;
        }
        m_obfuscationMgr = created;
    }
    // Reset for every attempt: connectToAgent waits for this attach's own first state.
    m_initialStateReceived = false;
    terminateIpc();
    VX_LOG_INFO("Attaching to Agent IPC");

    long rc = 0;
    m_transport.reset();
    m_transport = std::make_unique<CIpcTransport>(rc, static_cast<IIpcTransportCB*>(this), nullptr);
    if (rc != 0) {
        VX_LOG_RC('E', "CIpcTransport::CIpcTransport", rc);
        m_transport.reset();
        return rc;
    }
    // The transport refuses a peer socket of any owner but the agent's before anything is sent:
    // the application name, the negotiation and the session key go only to the real service.
    rc = m_transport->connectIpc(CExecutionContext::AGENT_IPC_CONTEXT, IPCDEPOT_AGENT, 0);
    if (rc != 0) {
        VX_LOG_RC('E', "CIpcTransport::connectIpc", rc);
        return rc;
    }
    m_ipcConnected.store(true);
    m_serviceStopped = false;
    // The agent may report its state as soon as the link is negotiated, inside the waits below;
    // the core must then find the link attached, or it tells the user that the service cannot be
    // reached. Not before the connection stands: while a re-attach knocks at a closed port, the
    // application is told the truth.
    m_agentIfc->setConnectedToAgent(true);

    // Snapshot under m_lock, since OnNegotiateMessageTypesComplete may change the bitmap while
    // this waits.
    std::string appName;
    unsigned int operatingModes = 0;
    unsigned int bitmap = 0;
    {
        std::lock_guard<CManualLock> guard(m_lock);
        appName = m_appName;
        operatingModes = m_operatingModes;
        bitmap = m_requestedBitmap;
    }
    // The result arrives later in OnNegotiateMessageTypesComplete, called from inside the nested
    // waits below.
    rc = m_transport->negotiateMessageTypes(bitmap, appName, operatingModes);
    if (rc != 0) {
        VX_LOG_RC('E', "CIpcTransport::negotiateMessageTypes", rc);
        return rc;
    }
    std::unique_ptr<CTimer> negotiationTimer;
    rc = startWaitTimer(negotiationTimer, m_context->GetTimerList(), scaled(NEGOTIATION_WAIT_MS),
                        "Wait for IPC negotiation timer");
    if (rc != 0) return rc;
    // Callbacks run inside each pass; a reattach they defer runs startInitIpcTimer, which closes
    // the transport and clears m_ipcConnected, so the loop ends at once.
    for (;;) {
        rc = nestedEventWaitAndTimerCheck();
        if (rc != 0) {
            VX_LOG_RC_MSG('E', "ApiIpc::nestedEventWaitAndTimerCheck", rc, "Waiting for IPC negotation");
            return rc;
        }
        // Recomputed every pass: the negotiation callback sets the full and management flags
        // during this wait.
        const bool keysNeeded = m_agentIfc->isFullAgentConnection() || m_agentIfc->isMgmtAgentConnection();
        // A detach ends the wait at once instead of waiting out the negotiation time limit.
        if (isTerminating() || !m_ipcConnected.load() || (m_negotiationComplete && (m_keysExchanged || !keysNeeded)) ||
            !negotiationTimer->IsRunning())
            break;
    }
    const bool keysNeeded = m_agentIfc->isFullAgentConnection() || m_agentIfc->isMgmtAgentConnection();
    // Checked again after the loop, since it ended either on success or on one of several
    // failures.
    if (!m_ipcConnected.load() || !m_negotiationComplete || isTerminating()) {
        VX_LOG_ERROR("Failed to attach to Agent IPC");
        return APIIPC_ERROR_UNEXPECTED;
    }
    // A full or management link without keys fails the attach; a UI-only link needs none.
    if (keysNeeded && !m_keysExchanged) {
        VX_LOG_ERROR("Failed to exchange keys for obfuscating IPC");
        return APIIPC_ERROR_UNEXPECTED;
    }
    return 0;
}

// A timeout is a normal end of a pass; only other wait errors are returned, and a deferred action
// is then carried out as in the main loop.
long ApiIpc::nestedEventWaitAndTimerCheck()
{
    long rc = m_context->WaitOnTimersAndEvents(NESTED_PASS_MS, true);
    if (rc != 0 && rc != EVENT_ERROR_WAIT_TIMEOUT) {
        VX_LOG_RC('E', "CExecutionContext::WaitOnTimersAndEvents", rc);
        return rc;
    }
    rc = processDeferredIpcCallbackAction();
    if (rc != 0) VX_LOG_RC('W', "ApiIpc::processDeferredIpcCallbackAction", rc);
    return rc;
}

long ApiIpc::startInitIpcTimer(bool noBackoff)
{
    // terminateIpc runs first because it also stops the re-attach timer; started first, the timer
    // would be stopped again at once.
    terminateIpc();
    // Set once per outage; connectToAgent clears it after a successful attach and logs the outage
    // length.
    if (m_outageStart == 0) m_outageStart = std::time(nullptr);
    const std::uint64_t delay =
        BACKOFF_MS[noBackoff ? 0 : std::min<std::uint32_t>(m_attachAttempts - 1, std::size(BACKOFF_MS) - 1)];
    const long rc = m_initIpcTimer->StartTimer(scaled(delay));
    if (rc != 0) {
        VX_LOG_RC_MSG('E', "CTimer::StartTimer", rc, "InitIpcTimer for '%d' seconds", static_cast<int>(delay / 1000));
        return rc;
    }
    VX_LOG_INFO("Re-attaching to Agent IPC in '%d' seconds", static_cast<int>(delay / 1000));
    return 0;
}

void ApiIpc::terminateIpc()
{
    // exchange makes the report below happen once per link, however many teardown paths run.
    const bool linkWasMade = m_ipcConnected.exchange(false);
    m_activeHost.clear();
    if (m_transport) {
        VX_LOG_INFO("Detaching from Agent IPC");
        const long rc = m_transport->terminateIpcConnection(true, CLOSE_WAIT_MS);
        if (rc != 0) VX_LOG_RC('E', "CIpcTransport::terminateIpcConnection", rc);
        m_transport.reset();
    }
    // lost is true when the link closed while not terminating, so AgentIfc ends waiting requests
    // and treats a connect under way as disconnected; on a detach it only ends the waits.
    if (linkWasMade) m_agentIfc->onAgentLinkClosed(!isTerminating());
    if (m_initIpcTimer) {
        const long rc = m_initIpcTimer->StopTimer();
        if (rc != 0) VX_LOG_RC_MSG('E', "CTimer::StopTimer", rc, "InitIpc Timer");
    }
}

// Called after every wait of the IPC thread; DEFERRED_REATTACH closes the link and schedules a new
// attempt, DEFERRED_CLOSE only closes it.
long ApiIpc::processDeferredIpcCallbackAction()
{
    switch (getAndResetDeferredIpcCallbackAction()) {
    case DEFERRED_REATTACH: {
        const long rc = startInitIpcTimer(false);
        if (rc != 0) VX_LOG_RC('E', "ApiIpc::startInitIpcTimer", rc);
        return rc;
    }
    case DEFERRED_CLOSE: terminateIpc(); return 0;
    default: return 0;
    }
}

void ApiIpc::OnTimerExpired(void*, unsigned long parameter)
{
    // Parameter 0, the terminate timer: the delayed exit that sendTerminationNotice arranged
    // happens now, with the stored text and exit code.
    if (parameter == 0) {
        setTerminating(true);
        m_agentIfc->exitNotice(m_terminationText, m_exitCode);
    } else if (parameter == 1) {
        // No re-attach while the link stops or while a terminate request waits for its exit.
        if (isTerminating() || m_agentIfc->isTerminateRequestPending()) return;
        VX_LOG_WARNING("Init IPC Timer expired. Initiating Agent IPC connection.");
        const long rc = initiateAgentConnection(false);
        if (rc != 0 && rc != APIIPC_ERROR_INIT_IPC_TIMER_INITIATED)
            VX_LOG_RC('E', "ApiIpc::initiateAgentConnection", rc);
    }
}

// delayMs 0 exits at once; otherwise the notice is shown now and OnTimerExpired sends the exit
// when the terminate timer fires.
long ApiIpc::sendTerminationNotice(unsigned long delayMs, const std::string& text, MessageType type, int exitCode)
{
    if (delayMs == 0) {
        setTerminating(true);
        m_agentIfc->exitNotice(text, exitCode);
        return 0;
    }
    m_agentIfc->sendNotice(text, type, false);
    // The first stored text and code win: a second notice before the exit shows its own text but
    // exits with the first.
    if (m_terminationText.empty()) {
        m_terminationText = text;
        m_exitCode = exitCode;
    }
    // StartTimer on the same timer restarts it, so the latest delay decides when the exit comes.
    const long rc = m_terminateTimer->StartTimer(scaled(delayMs));
    if (rc != 0) {
        VX_LOG_RC_MSG('E', "CTimer::StartTimer", rc, "Terminate Timer");
        // When the timer cannot start, the exit notice is sent at once.
        m_agentIfc->exitNotice(text, exitCode);
    }
    return rc;
}

void ApiIpc::OnNegotiateMessageTypesComplete(long result, unsigned int grantedBitmap, std::string&,
                                             unsigned int activeClientPolicy, unsigned int sameAppCount, void*)
{
    const unsigned int requested = requestedBitmap();
    if (result != 0) {
        VX_LOG_RC('E', "CIpcTransport::negotiateMessageTypes", result);
        // A management link only closes; other links re-attach.
        setDeferredIpcCallbackAction(requested == BITMAP_MANAGEMENT ? DEFERRED_CLOSE : DEFERRED_REATTACH);
        return;
    }
    m_negotiationComplete = true;
    switch (grantedBitmap) {
    case BITMAP_FULL: VX_LOG_INFO("Principal Application Agent IPC connection created"); break;
    case BITMAP_MANAGEMENT: VX_LOG_INFO("Diminished Application Agent IPC connection (management) created."); break;
    case BITMAP_UI_ONLY:
        // The link was full before, so getting only UI rights is taken as a passing state; the
        // flags are left as they were and the attach is retried.
        if (m_agentIfc->isFullAgentConnection()) {
            VX_LOG_WARNING("Only recovered a Diminished Application Agent IPC connection. Retrying.");
            setDeferredIpcCallbackAction(DEFERRED_REATTACH);
            return;
        }
        if (sameAppCount != 0) m_agentIfc->sendDuplicateNotice();
        {
            std::lock_guard<CManualLock> guard(m_lock);
            // Later attaches ask for UI only, so a re-attach does not keep asking for rights
            // already refused.
            m_requestedBitmap = BITMAP_UI_ONLY;
        }
        VX_LOG_INFO("Diminished Application Agent IPC connection (UI only) created.");
        break;
    default:
        // An unknown bitmap marks the link down, which makes the negotiation wait in initIpc fail;
        // the connection flags below are then both cleared.
        m_ipcConnected.store(false);
        VX_LOG_RC_MSG('E', "ApiIpc::OnNegotiateMessageTypesComplete", APIIPC_ERROR_BAD_PARAMETER,
                      "unexpected message type bitmap 0x%x", grantedBitmap);
        break;
    }
    m_agentIfc->setFullAgentConnection(grantedBitmap == BITMAP_FULL);
    m_agentIfc->setMgmtAgentConnection(grantedBitmap == BITMAP_MANAGEMENT);
    // These modes are only set here, never cleared.
    if ((activeClientPolicy & POLICY_TRUSTED_NETWORK) != 0) m_agentIfc->setOperatingMode(OM_AGENT_TRUSTED_NETWORK_DETECTION);
    if ((activeClientPolicy & POLICY_ALWAYS_ON) != 0) m_agentIfc->setOperatingMode(OM_ALWAYS_ON);

    const bool agentFips = (activeClientPolicy & POLICY_FIPS) != 0;
    // Matching FIPS modes are the normal case: the scripting manager learns whether this is the
    // principal connection.
    if (agentFips == m_apiFips) {
        CInstanceSmartPtr<CScriptingMgr> scripts(CScriptingMgr::acquireInstance());
        if (scripts)
            scripts->SetFullAgentConnection(grantedBitmap == BITMAP_FULL);
        else
            VX_LOG_RC('E', "CInstanceSmartPtr<ispScriptingMgr>", SCRIPTINGMGR_ERROR_NO_INSTANCE);
        return;
    }
    VX_LOG_ERROR("Agent and API have conflicting FIPS mode settings: API is '%s', Agent is '%s'",
                 m_apiFips ? "ENABLED" : "DISABLED", agentFips ? "ENABLED" : "DISABLED");
    const long rc = sendTerminationNotice(FIPS_TERMINATION_DELAY_MS, FIPS_CONFLICT_TEXT, MSGTYPE_ERROR, 0);
    if (rc != 0) VX_LOG_RC('E', "ApiIpc::sendTerminationNotice", rc);
}

void ApiIpc::OnOtherApplicationNegotiation(unsigned int bitmap, std::string& appName, void*)
{
    // A bitmap of 0 or all ones carries no rights and is ignored.
    if (bitmap == 0 || bitmap == 0xFFFFFFFFU) return;
    m_agentIfc->sendOtherAppRegNotice(appName, (bitmap & 0x4) != 0);
}

void ApiIpc::OnIpcMessageReceived(long result, CIpcMessage* message, void*)
{
    // Every message is dropped while the link stops, including answers some request may wait for.
    if (isTerminating()) return;
    if (result != 0) {
        VX_LOG_RC_MSG('E', "CIpcTransport::*IpcRead", result, "IPC Read Callback");
        // A read failure means the link is broken; the re-attach runs after the callback returns.
        setDeferredIpcCallbackAction(DEFERRED_REATTACH);
        return;
    }
    if (message == nullptr) {
        VX_LOG_ERROR("NULL IPC message");
        return;
    }
    const auto id = static_cast<IPC_MESSAGE_ID>(message->GetMessageId());
    VX_LOG_VERBOSE(CUST_LOG_VPN_API, CUST_LOG_LEVEL_3, "Received message ID '%s'",
                   CStringUtils::IpcMessageIdToString(id, false).c_str());
    switch (id) {
    case IPC_MESSAGE_ID::ACK_AGENT_PRETUNNEL_RESULT: processSessionInitiationAck(*message); break;
    case IPC_MESSAGE_ID::STATISTICS: processVpnStatus(message); break;
    case IPC_MESSAGE_ID::ACK_DEPOT_INCAPABLE:
        VX_LOG_ERROR("Depot incapable of ACK.");
        m_agentIfc->setState(STATE_DISCONNECTED, VPNCON_SUBSTATE_NORMAL, false);
        break;
    // Held by shared_ptr because processStateTlv takes it as one.
    case IPC_MESSAGE_ID::STATE: {
        long rc = 0;
        auto state = std::make_shared<CStateTlv>(rc, *message);
        if (rc != 0) {
            VX_LOG_RC('E', "CStateTlv::CStateTlv", rc);
            break;
        }
        processStateTlv(state);
        break;
    }
    case IPC_MESSAGE_ID::SESSION_INFO:
        processSessionInfo(message);
        // The SBL exit can also come from session info: the tunnel was connected first and the
        // quarantine state is known only now.
        if (m_agentIfc->isOperatingMode(OM_START_BEFORE_LOGON) && m_agentIfc->getCurrentState() == STATE_CONNECTED &&
            !m_agentIfc->isOperatingMode(OM_QUARANTINED)) {
            VX_LOG_INFO("Connected during SBL and session info received without quarantine, exiting.");
            m_agentIfc->exitNotice(SBL_ESTABLISHED_TEXT, SBL_ESTABLISHED_EXIT_CODE);
        }
        break;
    case IPC_MESSAGE_ID::ACK_AGENT_PREFUPDT_RESULT: processPreferenceUpdateAck(*message); break;
    case IPC_MESSAGE_ID::USER_MESSAGE:
    case IPC_MESSAGE_ID::PROXYAUTH:
    case IPC_MESSAGE_ID::LOCALLAN:
    case IPC_MESSAGE_ID::BAD_VPN_CONFIG:
    case IPC_MESSAGE_ID::CONNECTIFCDATA:
    case IPC_MESSAGE_ID::API_CMD_INITIATE_CONNECT:
    case IPC_MESSAGE_ID::API_CMD_HOST_SELECTION:
    case IPC_MESSAGE_ID::NAPT_CONNECT_HOST:
    case IPC_MESSAGE_ID::USER_AUTHENTICATION:
    case IPC_MESSAGE_ID::REQUEST_DNLDR_ARGS:
    case IPC_MESSAGE_ID::SCEP:
    case IPC_MESSAGE_ID::REDIRECT:
    case IPC_MESSAGE_ID::API_CMD_WARN_CERT_EXPIRY:
    case IPC_MESSAGE_ID::REQUEST_DNLDR_ARGS_MGMT:
    case IPC_MESSAGE_ID::NAPT_EXTERNAL_SSO_TOKEN:
    case IPC_MESSAGE_ID::EVENT_NOTIFICATION: processAgentRequest(id, message); break;
    case IPC_MESSAGE_ID::KEY_EXCHANGE: processKeyExchange(message); break;
    case IPC_MESSAGE_ID::CONNECT_FAILURE: processConnectFailure(message); break;
    default:
        // The service fault id is compared here instead of as a case label.
        if (id == IPC_MESSAGE_ID_SERVICE_FAULT) {
            processFaultsStatus(message);
            break;
        }
        VX_LOG_ERROR("Received unrecognized message ID '%s'", CStringUtils::IpcMessageIdToString(id, false).c_str());
        break;
    }
}

void ApiIpc::processAgentRequest(IPC_MESSAGE_ID id, CIpcMessage* message)
{
    switch (id) {
    case IPC_MESSAGE_ID::USER_MESSAGE: processUserMessage(message); break;
    case IPC_MESSAGE_ID::PROXYAUTH: processProxyAuth(message); break;
    case IPC_MESSAGE_ID::LOCALLAN: processLocalLan(message); break;
    case IPC_MESSAGE_ID::BAD_VPN_CONFIG: processTerminate(message); break;
    case IPC_MESSAGE_ID::CONNECTIFCDATA: processAgentConnectIfcResponse(message); break;
    case IPC_MESSAGE_ID::API_CMD_INITIATE_CONNECT: processInitiateVpn(message); break;
    case IPC_MESSAGE_ID::API_CMD_HOST_SELECTION: processHostSelection(message); break;
    case IPC_MESSAGE_ID::NAPT_CONNECT_HOST: processNotifyConnectHost(message); break;
    case IPC_MESSAGE_ID::NAPT_EXTERNAL_SSO_TOKEN: processDecodeSSOTokenResponse(message); break;
    default: {
        // USER_AUTHENTICATION, the downloader arguments, SCEP, REDIRECT, the certificate-expiry
        // warning and event notifications belong to the client core.
        const long rc = m_agentIfc->forwardIPCMessage(message);
        if (rc == 0) break;
        if (id == IPC_MESSAGE_ID::EVENT_NOTIFICATION)
            VX_LOG_RC_MSG('E', "ApiIpc::forwardIPCMessage", rc, "Unable to process event notification IPC message");
        else
            VX_LOG_RC('E', "ApiIpc::forwardIPCMessage", rc);
        break;
    }
    }
}

namespace {

// How a user message of each type reaches the application.
struct UserMessageShow
{
    bool shown;
    MessageType type;
    bool clearLast;
};

UserMessageShow userMessageShow(bool typeRead, USER_MESSAGE_TYPE type)
{
    // A message whose type could not be read is shown as information.
    if (!typeRead) return {true, MSGTYPE_INFO, false};
    switch (type) {
    // Only plain errors clear the last message; connect errors do not.
    case USER_MESSAGE_TYPE_ERROR: return {true, MSGTYPE_ERROR, true};
    case USER_MESSAGE_TYPE_WARNING: return {true, MSGTYPE_WARNING, false};
    case USER_MESSAGE_TYPE_INFORMATION: return {true, MSGTYPE_INFO, false};
    case USER_MESSAGE_TYPE_STATUS: return {true, MSGTYPE_STATUS, false};
    case USER_MESSAGE_TYPE_CONNECT_ERROR:
    case USER_MESSAGE_TYPE_CONNECT_ERROR_OTHER: return {true, MSGTYPE_ERROR, false};
    // Hidden messages are not shown at all: processUserMessage returns on shown false.
    case USER_MESSAGE_TYPE_HIDDEN: return {false, MSGTYPE_INFO, false};
    case USER_MESSAGE_TYPE_ALERT: return {true, MSGTYPE_WARN, false};
    case USER_MESSAGE_TYPE_EPHEMERAL_ALERT: return {true, MSGTYPE_EPHEMERAL_ALERT, false};
    case USER_MESSAGE_TYPE_CRITICAL: return {true, MSGTYPE_CRITICAL, false};
    default: return {true, MSGTYPE_INFO, false};
    }
}

constexpr const char* MISSING_VALUE = "(missing value)";
constexpr const char* PROXY_REQUEST_FAILED = "Unable to process remote proxy request.  Please try again.";

// The terminate reasons: the text shown and what follows it.
enum class TerminateAction
{
    // FailureAndReattach shows a failure notice and re-attaches, ImmediateExit sends the exit
    // notice at once with code 0, DeferredExit exits through the run loop and the terminate timer.
    FailureAndReattach,
    ImmediateExit,
    DeferredExit,
};

struct TerminateReason
{
    const char* text;
    TerminateAction action;
};

TerminateReason terminateReason(unsigned int reason)
{
    switch (reason) {
    case CTerminateTlv::SYSTEM_SHUTDOWN: return {"Exiting.  System shutting down.", TerminateAction::DeferredExit};
    case CTerminateTlv::SERVICE_FAILURE:
        return {"The VPN service has failed. Contact your help desk.", TerminateAction::FailureAndReattach};
    case CTerminateTlv::SERVICE_STOPPED: return {"The VPN service was stopped", TerminateAction::FailureAndReattach};
    case CTerminateTlv::USER_LOGOFF: return {"Exiting.  User logging off.", TerminateAction::DeferredExit};
    case CTerminateTlv::SOFTWARE_UPDATE: return {"Exiting.  Upgrade in progress.", TerminateAction::DeferredExit};
    case CTerminateTlv::SOFTWARE_UNINSTALL: return {"Exiting.  Uninstall in progress.", TerminateAction::DeferredExit};
    case CTerminateTlv::SBL_BYPASS: return {"Exiting. Bypassing start before logon.", TerminateAction::DeferredExit};
    case CTerminateTlv::USER_TUNNEL_STARTED: return {"Exiting. User tunnel started.", TerminateAction::ImmediateExit};
    default:
        return {"The VPN service shutdown for unspecified reason.", TerminateAction::FailureAndReattach};
    }
}

constexpr int SBL_BYPASSED_EXIT_CODE = 100001;

// The counts of a user message come from the agent. A message holds at most a few dozen texts or
// arguments, so a larger count is cut rather than walked up to 65,535 times, each step a search
// of every attribute of the message (a frame of the largest size holds some 16,000).
constexpr std::uint16_t MAX_USER_MESSAGE_ITEMS = 64;

std::uint16_t boundedUserMessageCount(std::uint16_t count, const char* what)
{
    // Example: 10 stays 10; 200 becomes 64, with a warning, so only items 0 to 63 are read.
    if (count <= MAX_USER_MESSAGE_ITEMS) return count;
    VX_LOG_WARNING("User message names %u %s; only the first %u are read", static_cast<unsigned int>(count), what,
                   static_cast<unsigned int>(MAX_USER_MESSAGE_ITEMS));
    return MAX_USER_MESSAGE_ITEMS;
}

// Host names compare without case.
bool sameHost(const std::string& a, const std::string& b)
{
    // Unequal lengths fail before any character is compared; "PROXY1" and "proxy1" match.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

// A message is either a list of texts, joined and sent as one notice, or one text with arguments;
// the list wins when its count can be read and is above 0.
void ApiIpc::processUserMessage(CIpcMessage* message)
{
    long rc = 0;
    CUserMessageTlv tlv(rc, *message);
    if (rc != 0) {
        VX_LOG_RC('E', "CUserMessageTlv::CUserMessageTlv", rc);
        return;
    }
    USER_MESSAGE_TYPE type = USER_MESSAGE_TYPE_INFORMATION;
    rc = tlv.GetUserMessageType(type);
    if (rc != 0 && rc != TLV_ERROR_NO_ATTRIBUTE) VX_LOG_RC('E', "CUserMessageTlv::getMessageType", rc);
    UserMessageShow show = userMessageShow(rc == 0, type);
    if (!show.shown) return;

    // Only connect errors go through the suppression rule. With always-on, a popup is suppressed
    // only when the last connect had no prompt, suppression is enabled and the network does not
    // need web authentication; otherwise suppression alone decides.
    if (rc == 0 && (type == USER_MESSAGE_TYPE_CONNECT_ERROR || type == USER_MESSAGE_TYPE_CONNECT_ERROR_OTHER)) {
        const bool alwaysOn = m_agentIfc->isOperatingMode(OM_ALWAYS_ON);
        const bool suppress = m_agentIfc->suppressConnectionErrorPopups();
        const bool rule = alwaysOn ? (m_agentIfc->isLastConnectType(ConnectPrompt_None) && suppress &&
                                      m_agentIfc->getCurrentNetEnvState() != NETENV_WEB_AUTH_REQUIRED)
                                   : suppress;
        if (rule) {
            // A suppressed popup is dropped entirely; a shown one sets OM_ERROR_NOTICE_SHOWN,
            // which is cleared whenever the rule does not apply.
            if (m_agentIfc->suppressTerminateErrorPopup(static_cast<int>(type))) return;
            m_agentIfc->setOperatingMode(OM_ERROR_NOTICE_SHOWN);
        } else {
            m_agentIfc->unsetOperatingMode(OM_ERROR_NOTICE_SHOWN);
        }
    }

    std::uint16_t count = 0;
    rc = tlv.GetMessageCount(count);
    if (rc != 0 && rc != TLV_ERROR_NO_ATTRIBUTE) VX_LOG_RC('E', "CUserMessageTlv::GetMessageCount", rc);
    if (rc == 0 && count > 0) {
        count = boundedUserMessageCount(count, "messages");
        std::string joined;
        // Texts are joined with no separator: "A." and "B." become "A.B."; an unreadable text
        // becomes MISSING_VALUE instead of ending the message.
        for (unsigned int index = 0; index < count; ++index) {
            std::string text;
            bool translate = true;
            rc = tlv.GetMessage(index, text, translate);
            if (rc != 0) {
                VX_LOG_RC('E', "CUserMessageTlv::GetMessage", rc);
                text = MISSING_VALUE;
            }
            // Each text decides on its own whether it is a catalog key or literal text.
            if (translate) {
                std::string translated;
                MsgCatalog::getMessage(text.c_str(), translated);
                joined += translated;
            } else {
                joined += text;
            }
        }
        m_agentIfc->sendNotice(joined, show.type, show.clearLast);
        return;
    }

    std::uint16_t arguments = 0;
    rc = tlv.GetArgumentCount(arguments);
    // A missing or unreadable argument count means the text is sent as it stands.
    if (rc != 0) {
        if (rc != TLV_ERROR_NO_ATTRIBUTE) VX_LOG_RC('E', "CUserMessageTlv::getArgumentCount", rc);
        arguments = 0;
    }
    std::string text;
    // Without its text the message is dropped.
    if ((rc = tlv.GetMessageText(text)) != 0) {
        VX_LOG_RC('E', "CUserMessageTlv::getMessageText", rc);
        return;
    }
    if (arguments == 0) {
        m_agentIfc->sendNotice(text, show.type, show.clearLast);
        return;
    }
    arguments = boundedUserMessageCount(arguments, "arguments");
    MsgWithArg withArguments(text.c_str());
    for (unsigned int index = 0; index < arguments; ++index) {
        std::string argument;
        if ((rc = tlv.GetArgument(index, argument)) != 0) {
            VX_LOG_RC('E', "CUserMessageTlv::getMessageArg", rc);
            argument = MISSING_VALUE;
        }
        withArguments.addArgument(argument);
    }
    m_agentIfc->sendNotice(withArguments, show.type, show.clearLast);
}

void ApiIpc::processTerminate(CIpcMessage* message)
{
    long rc = 0;
    CTerminateTlv tlv(rc, *message);
    unsigned int reasonCode = 0;
    // An unreadable terminate message exits at once with this text.
    TerminateReason reason{"Exiting. Messaging problems during VPN service shutdown.", TerminateAction::ImmediateExit};
    if (rc != 0) {
        VX_LOG_RC_MSG('E', "CTerminateTlv::CTerminateTlv", rc, "unpacking IPC message");
    } else {
        CTerminateTlv::REASON_CODE code = CTerminateTlv::UNKNOWN;
        if ((rc = tlv.GetReasonCode(code)) != 0) {
            VX_LOG_RC('W', "CTerminateTlv::GetReasonCode", rc);
            code = CTerminateTlv::UNKNOWN;
        }
        // A missing delay keeps the one from an earlier terminate message.
        unsigned long delay = m_terminationDelayMs;
        if ((rc = tlv.GetDelayLimit(delay)) != 0)
            VX_LOG_RC('W', "CTerminateTlv::GetDelayLimit", rc);
        else
            m_terminationDelayMs = delay;
        reasonCode = code;
        reason = terminateReason(reasonCode);
        // After this, re-attach notices are no longer shown; a successful initIpc clears the flag.
        if (code == CTerminateTlv::SERVICE_STOPPED) m_serviceStopped = true;
        // The exit code is only stored; it is used when the deferred exit arrives.
        if (code == CTerminateTlv::SBL_BYPASS) m_exitCode = SBL_BYPASSED_EXIT_CODE;
    }
    VX_LOG_INFO("Processing Agent terminate reason '%d' as '%s'", static_cast<int>(reasonCode), reason.text);
    switch (reason.action) {
    case TerminateAction::FailureAndReattach:
        m_agentIfc->sendFailureNotice(reason.text, WMHINT_REASON_SERVICE_NOT_READY);
        setDeferredIpcCallbackAction(DEFERRED_REATTACH);
        break;
    case TerminateAction::ImmediateExit: m_agentIfc->exitNotice(reason.text, 0); break;
    case TerminateAction::DeferredExit:
        m_terminationText = reason.text;
        m_terminationType = MSGTYPE_INFO;
        // The pending terminate request stops the re-attach timer from starting a new attempt
        // while the exit waits.
        m_agentIfc->setTerminateRequestPending(true);
        // Handled in run() after this callback returns, not from inside it.
        m_terminationNoticePending = true;
        break;
    }
}

void ApiIpc::processLocalLan(CIpcMessage* message)
{
    long rc = 0;
    CLocalLAN request(rc, *message);
    if (rc != 0) {
        VX_LOG_RC('E', "CLocalLAN::CLocalLAN", rc);
        return;
    }
    CLocalLAN answer(rc, request.GetResponseInfo());
    if (rc != 0) {
        VX_LOG_RC('E', "CLocalLAN::CLocalLAN", rc);
        return;
    }
    // The answer always allows local LAN access; the user's own choice reaches the agent with
    // the preferences. An answer without its value is not sent.
    if ((rc = answer.AddAttribute(CLocalLAN::ATTR_LOCAL_LAN, 1)) != 0) {
        VX_LOG_RC('E', "CLocalLAN::SetLocalLANFlag", rc);
        return;
    }
    (void)queueRequest(answer, "CLocalLAN::getIpcMessage",
                       "ApiIpc::sendIpcMessage failed, Unable to set LocalLan preference");
}

void ApiIpc::processInitiateVpn(CIpcMessage* message)
{
    long rc = 0;
    // The command is only parsed to check it; its contents are not used.
    CApiCommandTlv command(rc, *message, IPC_MESSAGE_ID::API_CMD_INITIATE_CONNECT);
    if (rc != 0) {
        VX_LOG_RC('E', "CApiCommandTlv::CApiCommandTlv", rc);
        return;
    }
    m_agentIfc->requestConnect();
}

void ApiIpc::processAgentConnectIfcRequest(AgentConnectRequestType type)
{
    ConnectIfcData* record = m_agentIfc->getConnectIfcData();
    if (record == nullptr) return;
    // Cleared before anything is sent, so a request that fails on the way leaves no earlier answer
    // looking current.
    record->setAgentResponseReceived(false);
    long rc = 0;
    // The request is built as a new message routed back as an incoming message, unlike the answers
    // that reuse a request's routing.
    CConnectIfcDataTLV request(rc, IIpcResponseCB::AsIncomingMessage(), &CDataCrypt::CreateDataCrypt);
    if (rc != 0) {
        VX_LOG_RC('E', "CConnectIfcDataTLV::CConnectIfcDataTLV", rc);
        return;
    }
    if ((rc = record->populateTlvFromData(request)) != 0) {
        VX_LOG_RC('E', "ConnectIfcData::populateTlvFromData", rc);
        return;
    }
    if ((rc = request.SetConnectMessageType(static_cast<std::uint16_t>(type))) != 0) {
        VX_LOG_RC('E', "CConnectIfcDataTLV::SetConnectMessageType", rc);
        return;
    }
    (void)queueRequest(request, "CConnectIfcDataTLV::getIpcMessage",
                       "ApiIpc::sendIpcMessage failed, unable to send connect data request to Agent");
}

void ApiIpc::processAgentConnectIfcResponse(CIpcMessage* message)
{
    ConnectIfcData* record = m_agentIfc->getConnectIfcData();
    // Without a record no waiter exists, so the answer is dropped.
    if (record == nullptr) return;
    long rc = 0;
    CConnectIfcDataTLV answer(rc, *message, &CDataCrypt::CreateDataCrypt);
    if (rc != 0) {
        VX_LOG_RC('E', "CConnectIfcDataTLV::CConnectIfcDataTLV", rc);
        // The waiter learns at once that the answer was unusable.
        m_agentIfc->activateAgentConnectResponseEvent(rc);
        return;
    }
    if ((rc = record->populateDataFromTlv(answer)) != 0) {
        VX_LOG_RC('E', "ConnectIfcData::populateDataFromTlv", rc);
        // Part of a record is not the record: it stays not received, and the waiter gets the failure.
        m_agentIfc->activateAgentConnectResponseEvent(rc);
        return;
    }
    // Marked received only after the whole record was copied; the waiter is then woken with 0.
    record->setAgentResponseReceived(true);
    m_agentIfc->activateAgentConnectResponseEvent(0);
}

void ApiIpc::processHostSelection(CIpcMessage* message)
{
    // The previous request is dropped first, so a malformed one leaves no stale request for
    // setHostSelection to answer.
    m_hostSelectionRequest.reset();
    long rc = 0;
    auto request = std::make_unique<CApiCommandTlv>(rc, *message, IPC_MESSAGE_ID::API_CMD_HOST_SELECTION);
    if (rc != 0) {
        VX_LOG_RC('E', "CApiCommandTlv::CApiCommandTlv", rc);
        return;
    }
    // Kept until setHostSelection answers it with the user's choice, using its routing.
    m_hostSelectionRequest = std::move(request);
    m_agentIfc->startAHS(1);
}

void ApiIpc::processNotifyConnectHost(CIpcMessage* message)
{
    long rc = 0;
    CNotifyAgentPreTunnelTlv answer(rc, *message, IPC_MESSAGE_ID::NAPT_CONNECT_HOST);
    if (rc != 0) {
        VX_LOG_RC('E', "CNotifyAgentPreTunnelTlv::CNotifyAgentPreTunnelTlv", rc);
        return;
    }
    m_agentIfc->activateAgentConnectNotifyResponseEvent(answer);
}

void ApiIpc::processDecodeSSOTokenResponse(CIpcMessage* message)
{
    long rc = 0;
    CNotifyAgentPreTunnelTlv answer(rc, *message, IPC_MESSAGE_ID::NAPT_EXTERNAL_SSO_TOKEN);
    if (rc != 0) {
        VX_LOG_RC('E', "CNotifyAgentPreTunnelTlv::CNotifyAgentPreTunnelTlv", rc);
        return;
    }
    SecureString<std::string> token;
    if ((rc = answer.GetDecodedSSOToken(token)) != 0) {
        VX_LOG_RC('E', "CNotifyAgentPreTunnelTlv::GetDecodedSSOToken", rc);
        return;
    }
    m_agentIfc->onSSOTokenDecoded(token);
}

void ApiIpc::processProxyAuth(CIpcMessage* message)
{
    if (message == nullptr) {
        VX_LOG_ERROR("NULL IPC Message");
        return;
    }
    {
        std::lock_guard<CManualLock> guard(m_proxyLock);
        // Cleared first, so an unreadable request leaves no earlier one to be answered.
        m_pendingProxyRequest.reset();
    }
    long rc = 0;
    auto request = std::make_unique<CProxyAuthentication>(rc, *message);
    if (rc != 0) {
        VX_LOG_RC('E', "CProxyAuthentication::CProxyAuthentication", rc);
        return;
    }
    std::string server;
    if ((rc = request->GetServerName(server)) != 0) {
        if (rc != TLV_ERROR_NO_ATTRIBUTE) VX_LOG_RC('E', "CProxyAuthentication::GetServerName", rc);
        server.clear();
    }
    std::string realm;
    const long realmRc = request->GetRealm(realm);
    if (realmRc != 0) {
        if (realmRc != TLV_ERROR_NO_ATTRIBUTE) VX_LOG_RC('E', "CProxyAuthentication::GetRealm", realmRc);
        realm.clear();
    }

    // Stored credentials go only to the proxy they were given for: the same host and, where
    // both name one, the same realm. Any other proxy makes the user decide.
    std::unique_ptr<ProxyIfc> stored = m_agentIfc->copyStoredProxy();
    // Example: stored host "PROXY1" with an empty realm answers a request from "proxy1" in any
    // realm; stored realm "A" and request realm "B" go to the user instead.
    if (stored && sameHost(stored->getProxyHost(), server) &&
        (stored->getProxyRealm().empty() || realm.empty() || stored->getProxyRealm() == realm)) {
        // Answered from the copy, routed by this request; the pending slot stays empty.
        sendProxyData(stored.get(), request.get());
        return;
    }

    std::string domain;
    rc = request->GetSGDomainName(domain);
    // Only a changed gateway domain is passed on, and the last one is remembered in m_activeHost.
    if (rc == 0 && domain != m_activeHost) {
        m_activeHost = domain;
        m_agentIfc->setActiveHost(m_activeHost, PROTOCOL_TYPE_UNKNOWN, false);
    } else if (rc != 0 && rc != TLV_ERROR_NO_ATTRIBUTE) {
        VX_LOG_RC('E', "CProxyAuthentication::GetSGDomainName", rc);
    }
    std::string scheme = "Basic";
    // The scheme is read only when no realm was read; a request with a realm is always treated as
    // Basic.
    if (realmRc != 0) {
        rc = request->GetScheme(scheme);
        if (rc != 0) {
            if (rc != TLV_ERROR_NO_ATTRIBUTE) VX_LOG_RC('E', "CProxyAuthentication::GetScheme", rc);
            scheme = "Basic";
        }
    }
    // Only the exact text "NTLM" selects NTLM; everything else is Basic.
    const ProxyType type = scheme == "NTLM" ? ProxyType_Ntlm : ProxyType_Basic;
    std::string errorMessage;
    if ((rc = request->GetErrorMessage(errorMessage)) != 0) {
        if (rc != TLV_ERROR_NO_ATTRIBUTE) VX_LOG_RC('E', "CProxyAuthentication::GetErrorMessage", rc);
        errorMessage.clear();
    }
    VX_LOG_INFO("%s", ("web-launch proxy request:\n\ttype: " + LogSafeText::Escape(scheme) + "\n\tserver: " +
                       LogSafeText::Escape(server) + "\n\trealm: " + LogSafeText::Escape(realm))
                          .c_str());
    {
        std::lock_guard<CManualLock> guard(m_proxyLock);
        // Stored before the prompt goes out, since the user's answer is sent by routing to this
        // request.
        m_pendingProxyRequest = std::move(request);
    }
    ProxyIfc proxy(type, true);
    proxy.setProxyHost(server);
    proxy.setProxyPort("");
    proxy.setProxyRealm(realm);
    proxy.setProxyMessage(errorMessage);
    ConnectPromptInfo prompt(UITranslator::Translate(UITranslator::Connect));
    proxy.setConnectPromptInfo(prompt);
    // The stored proxy then has host, realm and message but no credentials; the user's answer
    // fills them.
    m_agentIfc->setProxy(&proxy);
    // Not delivered because the service is not ready: the prompt is kept and offered again after
    // each pass of the run loop.
    if (!m_agentIfc->sendProxyPrompts(prompt)) m_heldProxyPrompt = std::make_unique<ConnectPromptInfo>(prompt);
}

void ApiIpc::offerHeldProxyPrompt()
{
    // Offered only while the agent's request is still pending; the held prompt is dropped once it
    // reaches the application.
    if (!m_heldProxyPrompt || !m_agentIfc->isAgentRequestPending()) return;
    if (m_agentIfc->sendProxyPrompts(*m_heldProxyPrompt)) m_heldProxyPrompt.reset();
}

void ApiIpc::processProxyAuth()
{
    std::unique_ptr<ProxyIfc> stored = m_agentIfc->copyStoredProxy();
    bool pending = false;
    {
        std::lock_guard<CManualLock> guard(m_proxyLock);
        pending = m_pendingProxyRequest != nullptr;
    }
    // Both the stored proxy with the user's credentials and the agent's pending request are
    // needed; a missing one ends with a failure notice.
    if (!stored || !pending) {
        m_agentIfc->sendFailureNotice(PROXY_REQUEST_FAILED, WMHINT_REASON_INFORMATION);
        return;
    }
    sendProxyData(stored.get(), nullptr);
}

void ApiIpc::sendProxyData(ProxyIfc* proxy, CProxyAuthentication* request)
{
    long rc = 0;
    std::unique_ptr<CProxyAuthentication> answer;
    {
        // The pending request is read under its lock; only its routing is needed.
        std::lock_guard<CManualLock> guard(m_proxyLock);
        // request is given on the stored-credentials path; otherwise the pending request is
        // answered. Only its response information is copied under the lock.
        const CProxyAuthentication* target = request != nullptr ? request : m_pendingProxyRequest.get();
        if (target != nullptr && proxy != nullptr)
            answer = std::make_unique<CProxyAuthentication>(rc, target->GetResponseInfo());
        else if (target != nullptr)
            rc = GLOBAL_ERROR_NULL_POINTER;
        else
            rc = GLOBAL_ERROR_BAD_PARAMETER;
    }
    // The two codes are set above only as markers: BAD_PARAMETER for no request, NULL_POINTER for
    // no proxy.
    if (rc == GLOBAL_ERROR_BAD_PARAMETER) {
        m_agentIfc->sendFailureNotice(PROXY_REQUEST_FAILED, WMHINT_REASON_INFORMATION);
        return;
    }
    if (rc == GLOBAL_ERROR_NULL_POINTER) {
        VX_LOG_ERROR("No proxy data available.");
        m_agentIfc->sendFailureNotice(PROXY_REQUEST_FAILED, WMHINT_REASON_INFORMATION);
        return;
    }
    if (rc != 0) {
        VX_LOG_RC('E', "CProxyAuthentication::CProxyAuthentication", rc);
        return;
    }
    // Only encrypted credentials are sent; a proxy without data protection cannot supply them.
    if (!proxy->hasDataProtection()) {
        m_agentIfc->sendFailureNotice("VPN Session failed.  Cannot encrypt Proxy data.", WMHINT_REASON_INFORMATION);
        return;
    }
    unsigned int length = 0;
    const unsigned char* bytes = proxy->getEncryptedProxyUser(length);
    // All three fields are tried and logged separately; any failure drops the whole answer.
    const long userRc = answer->SetEnPrincipal(bytes, length);
    if (userRc != 0) VX_LOG_RC('E', "CProxyAuthentication::SetEnPrincipal", userRc);
    bytes = proxy->getEncryptedProxyPswd(length);
    const long passwordRc = answer->SetEnPassword(bytes, length);
    if (passwordRc != 0) VX_LOG_RC('E', "CProxyAuthentication::SetEnPassword", passwordRc);
    bytes = proxy->getEncryptedProxyAuthority(length);
    const long authorityRc = answer->SetEnAuthority(bytes, length);
    if (authorityRc != 0) VX_LOG_RC('E', "CProxyAuthentication::SetEnAuthority", authorityRc);
    if (userRc != 0 || passwordRc != 0 || authorityRc != 0) {
        m_agentIfc->sendFailureNotice("VPN Session failed.  Unable to encrypt Proxy data.", WMHINT_REASON_INFORMATION);
        return;
    }
    if (queueRequest(*answer, "CProxyAuthentication::getIpcMessage",
                     "ApiIpc::sendIpcMessage failed, Unable to send proxy data to agent"))
        VX_LOG_INFO("Successfully sent proxy data to agent.");
}

// A readable value of 0 is success; an unreadable acknowledgement or a nonzero value puts the
// session in the Disconnected state.
void ApiIpc::processSessionInitiationAck(CIpcMessage& message)
{
    long rc = 0;
    CAcknowledge ack(rc, message, IPC_MESSAGE_ID::ACK_AGENT_PRETUNNEL_RESULT);
    if (rc != 0) {
        VX_LOG_RC('E', "CAcknowledge::CAcknowledge", rc);
        m_agentIfc->setState(STATE_DISCONNECTED, VPNCON_SUBSTATE_NORMAL, false);
        return;
    }
    int value = 0;
    if ((rc = ack.getAckValue(value)) != 0) {
        VX_LOG_RC('E', "CAcknowledge::getAckValue", rc);
        m_agentIfc->setState(STATE_DISCONNECTED, VPNCON_SUBSTATE_NORMAL, false);
        return;
    }
    if (value == 0) return;
    m_agentIfc->sendNotice("Error initiating VPN session.", MSGTYPE_ERROR, false);
    VX_LOG_ERROR("Error initiating VPN session: received failed ACK value '%d'", value);
    m_agentIfc->setState(STATE_DISCONNECTED, VPNCON_SUBSTATE_NORMAL, false);
}

void ApiIpc::processPreferenceUpdateAck(CIpcMessage& message)
{
    long rc = 0;
    CAcknowledge ack(rc, message, IPC_MESSAGE_ID::ACK_AGENT_PREFUPDT_RESULT);
    if (rc != 0) {
        VX_LOG_RC('E', "CAcknowledge::CAcknowledge", rc);
        return;
    }
    int value = 0;
    if ((rc = ack.getAckValue(value)) != 0) {
        VX_LOG_RC('E', "CAcknowledge::getAckValue", rc);
        return;
    }
    // A failure value is logged as the result code and told to the user.
    if (value == 0) return;
    VX_LOG_RC('E', "Agent Preference Update", value);
    m_agentIfc->sendNotice("Failed to update preferences.", MSGTYPE_ERROR, false);
}

// Examples: same state and substate is false; CONNECTED to CONNECTED with another substate is
// true, DISCONNECTED to DISCONNECTED with another substate false; CONNECTED to CONNECTING or
// AUTHENTICATING and DISCONNECTED to DISCONNECTING are false and logged; others are true.
bool ApiIpc::isValidStateTransition(STATE current, STATE next, VPNCON_SUBSTATE currentSub, VPNCON_SUBSTATE nextSub,
                                    NETENV_STATE netEnv)
{
    if (next == current && nextSub == currentSub) return false;
    if (next == current && current != STATE_CONNECTED && current != STATE_RECONNECTING) return false;
    const bool backwards = (current == STATE_CONNECTED && (next == STATE_CONNECTING || next == STATE_AUTHENTICATING)) ||
                           (current == STATE_DISCONNECTED && next == STATE_DISCONNECTING);
    if (!backwards) return true;
    VX_LOG_ERROR("Bad state transition detected. Current state: '%s', New state: '%s'",
                 m_agentIfc->getStateText().c_str(), m_agentIfc->getStateText(next, nextSub, netEnv).c_str());
    return false;
}

void ApiIpc::notifyScriptsOfTunnelState(STATE previous, STATE current)
{
    CInstanceSmartPtr<CScriptingMgr> scripts(CScriptingMgr::acquireInstance());
    if (!scripts) {
        VX_LOG_RC('E', "CInstanceSmartPtr<ispScriptingMgr>", SCRIPTINGMGR_ERROR_NO_INSTANCE);
        return;
    }
    scripts->TunnelStateChange(previous, current);
}

void ApiIpc::notifyScriptsOfNetworkState(NETENV_STATE netEnv, bool canRemediate)
{
    CInstanceSmartPtr<CScriptingMgr> scripts(CScriptingMgr::acquireInstance());
    if (!scripts) {
        VX_LOG_RC('E', "CInstanceSmartPtr<ispScriptingMgr>", SCRIPTINGMGR_ERROR_NO_INSTANCE);
        return;
    }
    scripts->NetworkStateChange(netEnv, canRemediate);
}

// Parses one state message, decides whether the session state is a valid step, updates the network
// states, publishes the session state and runs its action, then the management tunnel state, and
// may start headend selection.
void ApiIpc::processStateTlv(std::shared_ptr<CStateTlv>& state)
{
    STATE session = STATE_DISCONNECTED;
    VPNCON_SUBSTATE substate = VPNCON_SUBSTATE_NORMAL;
    STATE mgmtState = STATE_DISCONNECTED;
    VPNCON_SUBSTATE mgmtSubstate = VPNCON_SUBSTATE_NORMAL;
    NETENV_STATE netEnv = NETENV_NETWORK_ACCESSIBLE;
    NETCTRL_STATE netCtrl = NETCTRL_AVAILABLE;
    NETWORK_TYPE netType = NETWORK_UNDEFINED;
    // Parsed into the statistics object, which also keeps the state information for later
    // delivery.
    if (!m_stats.setStateInfo(state.get(), session, substate, mgmtState, mgmtSubstate, netEnv, netCtrl, netType)) {
        VX_LOG_RC('E', "VPNStats::setStateInfo", APIIPC_ERROR_UNEXPECTED);
        return;
    }
    // An agent that leaves the flag out does not hand remediation to the system's browser; only
    // a flag that is present but unreadable drops the message.
    bool browser = false;
    const long rc = state->getVXBrowserForCPRemediation(browser);
    if (rc != 0 && rc != TLV_ERROR_NO_ATTRIBUTE) {
        VX_LOG_RC('E', "CStateTlv::getVXBrowserForCPRemediation", rc);
        return;
    }
    // The first state after an attach is accepted whatever it is, and counts as a network change.
    const bool first = !m_initialStateReceived;
    m_initialStateReceived = true;

    const STATE curState = m_agentIfc->getCurrentState();
    const VPNCON_SUBSTATE curSubstate = m_agentIfc->getCurrentSubState();
    const bool mgmtChanged =
        m_agentIfc->getCurrentMgmtTunState() != mgmtState || m_agentIfc->getCurrentMgmtTunSubState() != mgmtSubstate;
    const NETENV_STATE curNetEnv = m_agentIfc->getCurrentNetEnvState();
    const NETCTRL_STATE curNetCtrl = m_agentIfc->getCurrentNetCtrlState();
    const NETWORK_TYPE curNetType = m_agentIfc->getCurrentNetType();
    const bool curBrowser = m_agentIfc->isVXBrowserForCPRemediation();

    bool valid = true;
    bool networkChanged = true;
    bool refreshAllowed = false;
    if (!first) {
        valid = isValidStateTransition(curState, session, curSubstate, substate, netEnv);
        networkChanged = netEnv != curNetEnv || netCtrl != curNetCtrl || netType != curNetType || browser != curBrowser;
        // A management tunnel that just connected restricts the network controls; that is no
        // news for the user tunnel's application, so its state is not republished for it.
        refreshAllowed = m_agentIfc->isMgmtAgentConnection() || netEnv != curNetEnv || netType != curNetType ||
                         !(curNetCtrl == NETCTRL_AVAILABLE && netCtrl == NETCTRL_RESTRICTED && mgmtChanged &&
                           mgmtState == STATE_CONNECTED);
    }
    // A message that changes nothing the application sees is dropped.
    if (!valid && !mgmtChanged && !networkChanged) return;

    if (networkChanged) {
        const bool before = m_agentIfc->CanRemediateCaptivePortal();
        // A refresh is asked for only when the session state itself is not being set; a valid
        // state is republished anyway.
        m_agentIfc->setNetworkStates(netEnv, netCtrl, netType, browser, refreshAllowed && !valid);
        const bool after = m_agentIfc->CanRemediateCaptivePortal();
        // Scripts hear of a changed network environment or a change in whether the captive portal
        // can be remediated.
        if (netEnv != curNetEnv || before != after) notifyScriptsOfNetworkState(netEnv, after);
    }

    // A second MTU-adjustment-pending in a row is not republished.
    const bool mtuAdjustmentRepeated =
        substate == VPNCON_SUBSTATE_MTU_ADJUSTMENT_PENDING && curSubstate == VPNCON_SUBSTATE_MTU_ADJUSTMENT_PENDING;
    if (valid && !mtuAdjustmentRepeated) {
        VX_LOG_VERBOSE(CUST_LOG_VPN_STATE, CUST_LOG_LEVEL_2, "Setting state '%s' from agent",
                       m_agentIfc->getStateText(session, substate, netEnv).c_str());
        m_agentIfc->setState(session, substate, first);
        // Substate-only changes are published without scripts or state actions.
        if (session != curState) {
            notifyScriptsOfTunnelState(curState, session);
            runStateAction(session, curState);
        }
    }

    // A management link reports its own state as the session state, so only a user-tunnel link
    // keeps the management tunnel state apart.
    if (!m_agentIfc->isMgmtAgentConnection() && mgmtChanged) {
        m_agentIfc->setMgmtTunState(mgmtState, mgmtSubstate);
        m_agentIfc->deliverStats(m_stats);
    }
    // Checked on every message in the Disconnected state, not only on a change.
    if (session == STATE_DISCONNECTED &&
        (netEnv == NETENV_AUTH_PROXY_DETECTED || netEnv == NETENV_NETWORK_ACCESSIBLE ||
         netEnv == NETENV_NETWORK_ACCESSIBLE_2))
        m_agentIfc->startAHS(AHS_REASON_NETWORK_ACCESSIBLE);
}

// Runs only when the session state changed; previous is the state before it.
void ApiIpc::runStateAction(STATE state, STATE previous)
{
    switch (state) {
    case STATE_CONNECTING:
    case STATE_DISCONNECTING:
    case STATE_AUTHENTICATING: m_agentIfc->deliverStats(m_stats); break;
    case STATE_CONNECTED:
    case STATE_RECONNECTING:
    case STATE_PAUSING:
    case STATE_PAUSED:
        // Without session information it is requested first; processSessionInfo then delivers the
        // statistics and republishes the state.
        if (!m_stats.hasSessionInfo()) {
            if (!requestSessionInfo()) VX_LOG_ERROR("ApiIpc::requestSessionInfo failed");
        } else if (state != STATE_CONNECTED) {
            m_agentIfc->deliverStats(m_stats);
        } else if (m_agentIfc->isOperatingMode(OM_START_BEFORE_LOGON) && !m_agentIfc->isOperatingMode(OM_QUARANTINED)) {
            VX_LOG_INFO("Connected during SBL and session info doesn't have quarantine, exiting.");
            m_agentIfc->exitNotice(SBL_ESTABLISHED_TEXT, SBL_ESTABLISHED_EXIT_CODE);
        }
        break;
    case STATE_DISCONNECTED:
        // Only a disconnect the user went through (DISCONNECTING first) ends a start-before-logon
        // client; other disconnects run the normal sequence.
        if (m_agentIfc->isOperatingMode(OM_START_BEFORE_LOGON) && previous == STATE_DISCONNECTING) {
            VX_LOG_INFO("User disconnected during SBL, exiting.");
            m_agentIfc->exitNotice(SBL_DISCONNECTED_TEXT, SBL_DISCONNECTED_EXIT_CODE);
        } else {
            disconnectSequence();
        }
        break;
    case STATE_UNDEFINED: VX_LOG_ERROR("Unknown VPN connection state."); break;
    default: break;
    }
}

// The statistics are delivered as disconnected, written to the log by the empty path, then cleared
// and delivered again, so the last session is logged before its counters go.
void ApiIpc::disconnectSequence()
{
    m_activeHost.clear();
    m_stats.setDisconnected();
    m_agentIfc->unsetOperatingMode(OM_QUARANTINED);
    m_agentIfc->deliverStats(m_stats);
    if (!exportStats("")) VX_LOG_ERROR("ApiIpc::ExportStats Failed");
    if (m_stats.ClearVPNSessionStats())
        m_agentIfc->deliverStats(m_stats);
    else
        VX_LOG_ERROR("Failed to clear VPN session statistics");
    m_agentIfc->signalDisconnectedToEventNtfctnThread();
}

void ApiIpc::processSessionInfo(CIpcMessage* message)
{
    VX_LOG_VERBOSE(CUST_LOG_VPN_SAML, CUST_LOG_LEVEL_1, "processSessionInfo");
    if (message == nullptr) {
        VX_LOG_ERROR("Bad Parameter");
        return;
    }
    long rc = 0;
    CSessionInfoTlv info(rc, *message);
    if (rc != 0) {
        VX_LOG_RC('E', "CSessionInfoTlv::CSessionInfoTlv", rc);
        return;
    }
    unsigned int clientModes = 0;
    // Session info can only set these two modes, never clear them.
    if (info.GetClientOperatingMode(clientModes) == 0) {
        if ((clientModes & OM_FIPS) != 0) m_agentIfc->setOperatingMode(OM_FIPS);
        if ((clientModes & OM_AGENT_TRUSTED_NETWORK_DETECTION) != 0)
            m_agentIfc->setOperatingMode(OM_AGENT_TRUSTED_NETWORK_DETECTION);
    }
    ALWAYS_ON_VPN alwaysOn{};
    if (info.GetAlwaysOnVPN(alwaysOn) == 0) {
        // A value of 1 sets always-on, any other readable value clears it; an unreadable one
        // leaves it as it was.
        if (static_cast<unsigned int>(alwaysOn) == 1)
            m_agentIfc->setOperatingMode(OM_ALWAYS_ON);
        else
            m_agentIfc->unsetOperatingMode(OM_ALWAYS_ON);
    }
    std::string logoutUrl;
    rc = info.GetExternalSSOLogoutUrl(logoutUrl);
    if (rc == 0) {
        VX_LOG_VERBOSE(CUST_LOG_VPN_SAML, CUST_LOG_LEVEL_1, "GetExternalSSOLogoutUrl url=%s isFullAgent=%i",
                       LogSafeText::Escape(logoutUrl).c_str(), m_agentIfc->isFullAgentConnection() ? 1 : 0);
        // The logout URL is passed on only for a GUI on a full link.
        if (m_agentIfc->isOperatingMode(OM_GUI) && m_agentIfc->isFullAgentConnection())
            m_agentIfc->setExternalSSOLogoutUrl(logoutUrl);
    } else if (rc == TLV_ERROR_NO_ATTRIBUTE) {
        VX_LOG_VERBOSE(CUST_LOG_VPN_SAML, CUST_LOG_LEVEL_1, "no external sso logout url received from sessionInfo");
    } else {
        VX_LOG_RC('W', "CSessionInfoTlv::GetExternalSSOLogoutUrl", rc);
    }
    CSessionInfoTlv::SESSION_INFO_SCOPE scope{};
    // Scope 1 carries only trusted-network information: it is delivered and the rest of the
    // message is skipped.
    if (info.GetSessionInfoScope(scope) == 0 && static_cast<unsigned int>(scope) == 1) {
        m_stats.setTNDInfo(info);
        m_agentIfc->deliverStats(m_stats);
        return;
    }
    m_stats.setSessionInfo(&info);
    QUARANTINE_STATE quarantine{};
    if (info.GetQuarantineState(quarantine) == 0) {
        if (static_cast<unsigned int>(quarantine) == 1)
            m_agentIfc->setOperatingMode(OM_QUARANTINED);
        else
            m_agentIfc->unsetOperatingMode(OM_QUARANTINED);
    }
    std::string invokedBy = "xx";
    const long invokedRc = info.GetInvokedByCode(invokedBy);
    // A missing code leaves the SBL flag of the scripting manager as it was.
    if (invokedRc != 0) VX_LOG_RC('W', "CSessionInfoTlv::GetInvokedByCode", invokedRc);
    {
        CInstanceSmartPtr<CScriptingMgr> scripts(CScriptingMgr::acquireInstance());
        if (!scripts) {
            VX_LOG_RC('E', "CInstanceSmartPtr<ispScriptingMgr>", SCRIPTINGMGR_ERROR_NO_INSTANCE);
        } else {
            if (invokedRc == 0) scripts->SetInvokedBySBL(invokedBy == "vg");
            std::string name;
            if (info.GetOnConnectScriptName(name) == 0) scripts->SetOnConnectScriptName(name);
            if (info.GetOnDisconnectScriptName(name) == 0) scripts->SetOnDisconnectScriptName(name);
        }
    }
    const std::string host = m_stats.getStatValue(VPNStats::ServerHostName);
    bool hostUnchanged = !m_activeHost.empty() && m_activeHost == host;
    // A standalone connection counts as unchanged, so the active host is not replaced.
    if (!hostUnchanged && m_agentIfc->isStandaloneConnection()) hostUnchanged = true;
    if (!hostUnchanged) {
        m_activeHost = host;
        ConnectProtocolType protocol{};
        rc = info.GetVpnProtocol(protocol);
        if (rc != 0) {
            VX_LOG_RC('W', "CSessionInfoTlv::GetVpnProtocol", rc);
            protocol = ConnectProtocolType{};
        }
        std::string name;
        rc = info.GetSGFriendlyHostName(name);
        // Without a friendly name the server host name is used and marked as not friendly.
        const bool friendly = rc == 0;
        if (!friendly) {
            VX_LOG_RC('W', "CSessionInfoTlv::GetSGFriendlyHostName", rc);
            name = m_activeHost;
        }
        m_agentIfc->setActiveHost(name, protocol, friendly);
    }
    // Only the answer to requestSessionInfo delivers the statistics here.
    if (!m_sessionInfoRequested) return;
    m_sessionInfoRequested = false;
    m_agentIfc->deliverStats(m_stats);
    // The state is republished only when the host did not change.
    if (!hostUnchanged) return;
    VX_LOG_VERBOSE(CUST_LOG_VPN_STATE, CUST_LOG_LEVEL_2, "Setting state '%s' from requested session info",
                   m_agentIfc->getStateText().c_str());
    m_agentIfc->setState(m_agentIfc->getCurrentState(), m_agentIfc->getCurrentSubState(), false);
}

void ApiIpc::processVpnStatus(CIpcMessage* message)
{
    if (message == nullptr) {
        VX_LOG_ERROR("Bad Parameter");
        return;
    }
    long rc = 0;
    CStatisticsTlv statistics(rc, *message);
    if (rc != 0) {
        VX_LOG_RC('E', "CStatisticsTlv::CStatisticsTlv", rc);
        return;
    }
    m_stats.setConnectionStatistics(&statistics);
    // Counters that arrive before the session information are kept but not shown yet.
    if (m_stats.hasSessionInfo()) m_agentIfc->deliverStats(m_stats);
}

void ApiIpc::processConnectFailure(CIpcMessage* message)
{
    if (message == nullptr) {
        VX_LOG_ERROR("Bad Parameter");
        return;
    }
    long rc = 0;
    CConnectFailureTlv failure(rc, *message);
    if (rc != 0) {
        VX_LOG_RC('E', "CConnectFailureTlv::CConnectFailureTlv", rc);
        return;
    }
    CONNECT_FAILURE_REASON reason{};
    if ((rc = failure.GetFailureReason(reason)) != 0) {
        VX_LOG_RC('E', "CConnectFailureTlv::GetFailureReason", rc);
        return;
    }
    m_agentIfc->SetConnectionFailure(reason);
}

void ApiIpc::processFaultsStatus(CIpcMessage* message)
{
    if (message == nullptr) {
        VX_LOG_ERROR("Bad Parameter");
        return;
    }
    long rc = 0;
    CServiceFaultTlv fault(rc, *message);
    if (rc != 0) {
        VX_LOG_RC('E', "CServiceFaultTlv::CServiceFaultTlv", rc);
        return;
    }
    CServiceFaultTlv::TLV_FAULT_TYPE type{};
    if ((rc = fault.GetType(type)) != 0) {
        VX_LOG_RC('E', "CServiceFaultTlv::GetType", rc);
        return;
    }
    bool status = false;
    if ((rc = fault.GetStatus(status)) != 0) {
        VX_LOG_RC('E', "CServiceFaultTlv::GetStatus", rc);
        return;
    }
    std::uint32_t kind = FAULT_KIND_OTHER;
    if (static_cast<std::uint32_t>(type) == 1) kind = FAULT_KIND_TYPE_1;
    if (static_cast<std::uint32_t>(type) == 2) kind = FAULT_KIND_TYPE_2;
    m_agentIfc->sendServiceStatus(VpnApprovalStatus{{kind, status}});
}

void ApiIpc::processKeyExchange(CIpcMessage* message)
{
    if (message == nullptr) {
        VX_LOG_ERROR("Bad Parameter");
        return;
    }
    long rc = 0;
    CKeyExchangeTLV request(rc, *message);
    if (rc != 0) {
        VX_LOG_RC('E', "CKeyExchangeTLV::CKeyExchangeTLV", rc);
        return;
    }
    VPN_TUNNEL_SCOPE scope = VPN_TUNNEL_SCOPE_UNDEFINED;
    if ((rc = request.GetVpnTunnelScope(scope)) != 0) {
        VX_LOG_RC('E', "CKeyExchangeTLV::GetVpnTunnelScope", rc);
        return;
    }
    const bool management = m_agentIfc->isMgmtAgentConnection();
    const VPN_TUNNEL_SCOPE expected = management ? VPN_TUNNEL_SCOPE_MANAGEMENT : VPN_TUNNEL_SCOPE_USER;
    // Only the scope of this link is answered: a management link expects the management scope,
    // every other link the user scope.
    if (scope != expected) {
        VX_LOG_ERROR("Unexpected tunnel scope received");
        return;
    }
    CKeyExchangeTLV answer(rc, request.GetResponseInfo());
    if (rc != 0) {
        VX_LOG_RC('E', "CKeyExchangeTLV::CKeyExchangeTLV", rc);
        return;
    }
    unsigned char* none = nullptr;
    unsigned int keyLength = 0;
    // A null buffer asks for the length; any result other than INSUFFICIENT_BUFFER with a nonzero
    // length means no usable key, and a 0 result is logged as a missing attribute.
    rc = request.GetPublicKey(none, keyLength);
    if (rc != TLV_ERROR_INSUFFICIENT_BUFFER || keyLength == 0) {
        VX_LOG_RC('E', "CKeyExchangeTLV::GetPublicKey", rc == 0 ? TLV_ERROR_NO_ATTRIBUTE : rc);
        return;
    }
    std::vector<unsigned char> publicKey(keyLength);
    unsigned char* keyBuffer = publicKey.data();
    if ((rc = request.GetPublicKey(keyBuffer, keyLength)) != 0) {
        VX_LOG_RC('E', "CKeyExchangeTLV::GetPublicKey", rc);
        return;
    }
    if (!m_obfuscationMgr) {
        VX_LOG_RC('E', "CSingletonObfuscationMgr::SetPublicKey", OBFUSCATIONMGR_ERROR_NOT_INITIALIZED);
        return;
    }
    if ((rc = m_obfuscationMgr->SetPublicKey(publicKey.data(), keyLength)) != 0) {
        VX_LOG_RC('E', "CSingletonObfuscationMgr::SetPublicKey", rc);
        return;
    }
    unsigned int keyRef = 0;
    if ((rc = m_obfuscationMgr->GenerateSymmetricKey(keyRef)) != 0) {
        VX_LOG_RC('E', "CSingletonObfuscationMgr::GenerateSymmetricKey", rc);
        return;
    }
    // Starts at the public key's length; an insufficient buffer returns the size needed, and the
    // call is repeated once with that size.
    std::vector<unsigned char> wrapped(keyLength);
    unsigned int wrappedLength = static_cast<unsigned int>(wrapped.size());
    rc = m_obfuscationMgr->GetEncrKeyData(wrapped.data(), wrappedLength, CSingletonObfuscationMgr::NEWEST_KEY);
    if (rc == OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER) {
        wrapped.assign(wrappedLength, 0);
        rc = m_obfuscationMgr->GetEncrKeyData(wrapped.data(), wrappedLength, CSingletonObfuscationMgr::NEWEST_KEY);
    }
    if (rc != 0) {
        VX_LOG_RC('E', "CSingletonObfuscationMgr::GetEncrKeyData", rc);
        return;
    }
    if ((rc = answer.SetEncryptedKey(wrapped.data(), wrappedLength)) != 0) {
        VX_LOG_RC('E', "CKeyExchangeTLV::SetEncryptedKey", rc);
        return;
    }
    if ((rc = answer.SetVpnTunnelScope(expected)) != 0) {
        VX_LOG_RC('E', "CKeyExchangeTLV::SetVpnTunnelScope", rc);
        return;
    }
    CIpcMessage* frame = nullptr;
    if ((rc = answer.getIpcMessage(frame)) != 0) {
        VX_LOG_RC('E', "CKeyExchangeTLV::getIpcMessage", rc);
        return;
    }
    // The wait of the attach ends once the answer is queued.
    m_keysExchanged =
        queueFrame(frame, "ApiIpc::sendIpcMessage failed, unable to send encrypted symmetric key for obfuscation");
}

// On true the queue owns message until the IPC thread writes it; on false the caller still owns
// it.
bool ApiIpc::sendIpcMessage(CIpcMessage* message)
{
    if (message == nullptr) {
        VX_LOG_ERROR("Null IPC message");
        return false;
    }
    std::lock_guard<CManualLock> guard(m_lock);
    if (!m_sendEvent) {
        VX_LOG_ERROR("Null send event pointer");
        return false;
    }
    m_sendQueue.push_back(message);
    // Signalled under the lock, so that a message whose signal failed is still the last one
    // queued and is taken back out before the IPC thread can write it: the caller alone owns it.
    const long rc = g_failSendSignal.load() ? EVENT_ERROR_SET_FAILED : m_sendEvent->SetEvent(false);
    if (rc != 0) {
        m_sendQueue.pop_back();
        VX_LOG_RC_MSG('E', "CCEvent::SetEvent", rc, "SendIpc");
        return false;
    }
    return true;
}

// Writes one message per signal and re-signals while messages remain, so each pass of the IPC
// thread handles at most one.
void ApiIpc::sendIpcCallbackHandler()
{
    CIpcMessagePtr message;
    {
        std::lock_guard<CManualLock> guard(m_lock);
        if (m_sendQueue.empty()) return;
        // Ownership passes to CIpcMessagePtr, which disposes of the message on every path below.
        message.reset(m_sendQueue.front());
        m_sendQueue.pop_front();
        if (!m_sendQueue.empty()) {
            const long rc = m_sendEvent->SetEvent(false);
            if (rc != 0) VX_LOG_RC_MSG('E', "CCEvent::SetEvent", rc, "SendIpc");
        }
    }
    if (m_transport) {
        const long rc = m_transport->writeIpc(*message, nullptr);
        if (rc != 0) {
            VX_LOG_RC('E', "CIpcTransport::writeIpc", rc);
            // A write failure is handled like a lost link: the link is closed and a re-attach
            // scheduled.
            const long timerRc = startInitIpcTimer(false);
            if (timerRc != 0) VX_LOG_RC('E', "ApiIpc::startInitIpcTimer", timerRc);
        }
        return;
    }
    // With no transport the message is dropped and described in the log.
    const bool response = message->IsResponse();
    const bool request = !response && message->GetResponseInfo().GetRoutingWord() != CIpcResponseInfo::ROUTING_NONE;
    VX_LOG_WARNING("Agent IPC connection is down. Dropping Agent bound message. ID '%s', Type '%d', Request '%s', "
                   "Response '%s'.",
                   CStringUtils::IpcMessageIdToString(static_cast<IPC_MESSAGE_ID>(message->GetMessageId()), false).c_str(),
                   static_cast<int>(message->GetMessageType()), request ? "YES" : "NO", response ? "YES" : "NO");
}

bool ApiIpc::queueFrame(CIpcMessage* frame, const char* queueFailure)
{
    if (sendIpcMessage(frame)) return true;
    VX_LOG_ERROR("%s", queueFailure);
    // Frames that could not be queued are destroyed here, so callers never own them after this
    // call.
    frame->destroyIpcMessage();
    return false;
}

// request keeps its own contents; only the serialised frame is queued.
bool ApiIpc::queueRequest(const CIPCTLV& request, const char* serialiser, const char* queueFailure)
{
    CIpcMessage* frame = nullptr;
    const long rc = request.getIpcMessage(frame);
    if (rc != 0) {
        VX_LOG_RC('E', serialiser, rc);
        return false;
    }
    return queueFrame(frame, queueFailure);
}

VPNStats ApiIpc::getStats() { return m_stats; }

bool ApiIpc::exportStats(const std::string& path)
{
    VPNStatsWriter writer(m_stats);
    const long rc = writer.ExportStats(path);
    if (rc != 0) {
        VX_LOG_RC('E', "VPNStatsWriter::exportStats", rc);
        return false;
    }
    return true;
}

bool ApiIpc::requestCurrentState()
{
    // Requests are built only while the link is up; queuing alone does not check it.
    if (!IsIpcConnected()) {
        VX_LOG_ERROR("Not connected to Agent.");
        return false;
    }
    long rc = 0;
    CStateTlv request(rc, IIpcResponseCB::AsIncomingMessage());
    if (rc != 0) {
        VX_LOG_RC('E', "CStateTlv::CStateTlv", rc);
        return false;
    }
    return queueRequest(request, "CStateTlv::getIpcMessage",
                        "ApiIpc::sendIpcMessage failed, unable to request current state");
}

// The flag is true only while a queued request is outstanding; processSessionInfo clears it with
// the answer.
bool ApiIpc::requestSessionInfo()
{
    if (!IsIpcConnected()) {
        VX_LOG_ERROR("Not connected to Agent.");
        m_sessionInfoRequested = false;
        return false;
    }
    long rc = 0;
    CSessionInfoTlv request(rc, IIpcResponseCB::AsIncomingMessage());
    if (rc != 0) {
        VX_LOG_RC('E', "CSessionInfoTlv::CSessionInfoTlv", rc);
        m_sessionInfoRequested = false;
        return false;
    }
    m_sessionInfoRequested = queueRequest(request, "CSessionInfoTlv::getIpcMessage",
                                          "ApiIpc::sendIpcMessage failed, unable to request session info");
    return m_sessionInfoRequested;
}

bool ApiIpc::requestPreferenceUpdate()
{
    if (!IsIpcConnected()) {
        VX_LOG_ERROR("Not connected to Agent.");
        return false;
    }
    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    if (!preferences) {
        VX_LOG_RC('E', "CInstanceSmrtPointer<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return false;
    }
    long rc = 0;
    CPreferenceUpdateTlv update(rc, IIpcResponseCB::AsIncomingMessage());
    if (rc != 0) {
        VX_LOG_RC('E', "CPreferenceUpdateTlv::CPreferenceUpdateTlv", rc);
        return false;
    }
    PreferenceInfo information;
    if ((rc = preferences->getPreferenceInfo(PreferenceScopeBoth, information)) != 0) {
        VX_LOG_RC('E', "PreferenceMgr::getPreferenceInfo", rc);
        return false;
    }
    if ((rc = update.setPreferenceCount(information.countPreferences())) != 0) {
        VX_LOG_RC('E', "CPreferenceUpdateTlv::setPreferenceCount", rc);
        return false;
    }
    if ((rc = update.SetProfileName(preferences->getCurrentProfile())) != 0) {
        VX_LOG_RC('E', "CPreferenceUpdateTlv::SetProfileName", rc);
        return false;
    }
    for (const Preference* preference : information.getAllPreferences()) {
        if ((rc = update.addPreferenceSetting(preference->getPreferenceId(), preference->getPreferenceValue())) != 0) {
            VX_LOG_RC('E', "CPreferenceUpdateTlv::addPreferenceSetting", rc);
            return false;
        }
    }
    std::string cache;
    // At most one automatic preference is sent, and only when its cached value is not empty.
    rc = preferences->getAutomaticPreferenceValue(PreferenceScopeGlobal, static_cast<AutoPreferenceId>(0), cache);
    if (rc != 0) {
        VX_LOG_RC('E', "PreferenceMgr::getAutomaticPreferenceValue", rc);
        return false;
    }
    // The count must match the settings added: 0 for an empty value, 1 otherwise.
    if ((rc = update.setAutoPreferenceCount(cache.empty() ? 0 : 1)) != 0) {
        VX_LOG_RC('E', "CPreferenceUpdateTlv::setAutoPreferenceCount", rc);
        return false;
    }
    if (!cache.empty() && (rc = update.addAutoPreferenceSetting(static_cast<AutoPreferenceId>(0), cache)) != 0) {
        VX_LOG_RC('E', "CPreferenceUpdateTlv::addAutoPreferenceSetting", rc);
        return false;
    }
    return queueRequest(update, "CPreferenceUpdateTlv::getIpcMessage",
                        "ApiIpc::sendIpcMessage failed, unable to request preference update");
}

bool ApiIpc::sendCommand(IPC_MESSAGE_ID id)
{
    if (!IsIpcConnected()) {
        VX_LOG_ERROR("Not connected to Agent.");
        return false;
    }
    long rc = 0;
    CSessionCommandTlv command(rc, id);
    if (rc != 0) {
        VX_LOG_RC('E', "CSessionCommandTlv::CSessionCommandTlv", rc);
        return false;
    }
    // Like every request of the link: the agent's answer arrives as an ordinary message.
    command.SetRoutingWord(CIpcResponseInfo::ROUTING_AS_MESSAGE);
    return queueRequest(command, "CSessionCommandTlv::getIpcMessage",
                        "ApiIpc::sendIpcMessage failed, unable to send command");
}

void ApiIpc::setHostSelection(const std::string& host)
{
    if (host.empty()) {
        VX_LOG_ERROR("Selected host is empty.");
        return;
    }
    // Answers only the latest host-selection request, using its routing.
    if (!m_hostSelectionRequest) {
        VX_LOG_ERROR("MESSAGE_ID_API_CMD_HOST_SELECTION request message is NULL");
        return;
    }
    long rc = 0;
    CApiCommandTlv answer(rc, IPC_MESSAGE_ID::API_CMD_HOST_SELECTION, m_hostSelectionRequest->GetResponseInfo());
    if (rc != 0) {
        VX_LOG_RC('E', "CApiCommandTlv::CApiCommandTlv", rc);
        return;
    }
    if ((rc = answer.SetStringParam(host)) != 0) {
        VX_LOG_RC('E', "CApiCommandTlv::SetStringParam", rc);
        return;
    }
    (void)queueRequest(answer, "CApiCommandTlv::getIpcMessage",
                       "ApiIpc::sendIpcMessage failed, unable to send host selection");
}

bool ApiIpc::sendStartParams(CStartParameters& params)
{
    return queueRequest(params, "CStartParameters::getIpcMessage",
                        "ApiIpc::sendIpcMessage failed, unable to send start params");
}

// 0 when queued; the serialisation code on its failure, APIIPC_ERROR_UNEXPECTED when queuing
// failed.
long ApiIpc::sendPreTunnelNotification(CNotifyAgentPreTunnelTlv& tlv)
{
    CIpcMessage* frame = nullptr;
    const long rc = tlv.getIpcMessage(frame);
    if (rc != 0) {
        VX_LOG_RC('E', "CNotifyAgentPreTunnelTlv::getIpcMessage", rc);
        return rc;
    }
    return queueFrame(frame, "ApiIpc::sendIpcMessage failed, unable to send pretunnel notification")
               ? 0
               : APIIPC_ERROR_UNEXPECTED;
}

long ApiIpc::SendIpcMessageToAgent(CIpcMessage& message)
{
    // A copy is queued, so the caller keeps its message; 0 when queued.
    CIpcMessage* copy = nullptr;
    const long rc = message.copyIpcMessage(copy);
    if (rc != 0) {
        VX_LOG_RC('E', "CIpcMessage::copyIpcMessage", rc);
        return rc;
    }
    return queueFrame(copy, "ApiIpc::sendIpcMessage failed, unable to send message to Agent") ? 0
                                                                                            : APIIPC_ERROR_UNKNOWN;
}

std::uint64_t ApiIpc::ScaledDelayMs(std::uint64_t ms) { return scaled(ms); }

#ifdef VX_TEST_SEAMS
bool ApiIpc::HasPendingProxyRequestForTest()
{
    std::lock_guard<CManualLock> guard(m_proxyLock);
    return m_pendingProxyRequest != nullptr;
}

bool ApiIpc::HasHeldProxyPromptForTest() { return m_heldProxyPrompt != nullptr; }

// A divisor of 0 is stored as 1, so scaled never divides by zero.
void ApiIpc::SetDelayDivisorForTest(unsigned int divisor) { g_delayDivisor.store(divisor == 0 ? 1 : divisor); }

void ApiIpc::FailSendSignalForTest(bool fail) { g_failSendSignal.store(fail); }

std::size_t ApiIpc::GetQueuedCountForTest()
{
    std::lock_guard<CManualLock> guard(m_lock);
    return m_sendQueue.size();
}

// Hands the oldest queued message to the test, which then owns it.
CIpcMessagePtr ApiIpc::TakeQueuedForTest()
{
    std::lock_guard<CManualLock> guard(m_lock);
    if (m_sendQueue.empty()) return nullptr;
    CIpcMessagePtr message(m_sendQueue.front());
    m_sendQueue.pop_front();
    return message;
}
#endif
