// ConnectMgr: construction and destruction of the connection manager.
// Part of the client API in vpn/Api/ConnectMgr.
#include "ConnectMgr/ConnectMgr.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "Gateway/ConnectIfc.h"
#include "Public/IClientIfcBase.h"
#include "IPC/CCEvent.h"
#include "IPC/CIpcMessage.h"
#include "Logging/CAppLog.h"
#include "Proxy/CPublicProxiesCommon.h"
#include "ResultCodes.h"
#include "ConnectMgr/SDIMgr.h"
#include "TLV/UserAuthenticationTlv.h"
#include "Utility/CTimer.h"

namespace {

// The longest wait of one worker pass, and the attaching thread's wait for the worker.
constexpr unsigned long MAX_EVENT_WAIT_MS = 2000;
// How long the attaching thread waits for the worker's start signal; kept atomic so a test can
// change it while another thread reads it in WaitForConnectThreadToStart.
constexpr unsigned int THREAD_START_WAIT_MS = 8000;
std::atomic<unsigned int> g_threadStartWaitMs{THREAD_START_WAIT_MS};

// Only the first failed wait or timer run of the process is logged.
std::atomic<bool> g_workerFailureLogged{false};

// Execution context 2 serves every manager of the process; the first manager makes it.
CExecutionContext* acquireConnectMgrContext()
{
    // Two attempts cover one race: the first finds no context, its create reports
    // ALREADY_INITIALIZED because another manager made it in between, and the second pass acquires
    // that one. Any other create failure ends at once with null, and losing the race twice is
    // logged as NO_INSTANCE.
    for (int attempt = 0; attempt < 2; ++attempt) {
        CExecutionContext* context = CExecutionContext::acquireInstance(CExecutionContext::CONNECT_MGR_CONTEXT);
        if (context != nullptr) return context;
        const long rc = CExecutionContext::CreateMultitonInstance(context, CExecutionContext::CONNECT_MGR_CONTEXT);
        if (rc == 0) return context;
        // Another manager made it in between: acquire that one.
        if (rc != EXECUTIONCONTEXT_ERROR_ALREADY_INITIALIZED) {
            VX_LOG_RC('E', "CExecutionContext::CreateMultitonInstance", rc);
            return nullptr;
        }
    }
    VX_LOG_RC('E', "CExecutionContext::acquireInstance", EXECUTIONCONTEXT_ERROR_NO_INSTANCE);
    return nullptr;
}

}  // namespace

// The execution context may be null; the manager is still built, its timers then get no timer
// list, and the worker waits the plain 2000 ms each pass. The shared post target lets work queued
// elsewhere find out later whether this manager still exists.
ConnectMgr::ConnectMgr(IClientIfcBase& client, AgentIfc& agent)
    : m_client(client), m_agent(agent), m_executionContext(acquireConnectMgrContext()),
      m_postTarget(std::make_shared<PostTarget>())
{
    m_postTarget->manager = this;
    initFieldLabels();
    // The SDI manager and both timers only borrow the client and context.
    m_sdiMgr = std::make_unique<SDIMgr>(m_client);

    (void)makeStandAloneEvent(m_threadStartEvent, "thread start");

    long rc = 0;
    CTimerList* timers = m_executionContext ? &m_executionContext->GetTimerList() : nullptr;
    rc = 0;
    // The last argument is the user context handed back to OnTimerExpired: 0 here means an SSO
    // poll event, and the 1 below means the auth idle timeout.
    m_ssoPollTimer = std::make_unique<CTimer>(rc, timers, static_cast<ITimerCB*>(this), nullptr, 0);
    if (rc != 0) VX_LOG_RC('E', "CTimer::CTimer", rc);
    rc = 0;
    m_authIdleTimer = std::make_unique<CTimer>(rc, timers, static_cast<ITimerCB*>(this), nullptr, 1);
    if (rc != 0) VX_LOG_RC('E', "CTimer::CTimer", rc);
}

// The post target is cleared first and under its lock, so posted work either finishes before
// teardown goes on or finds no manager. The start event is dropped under the thread-start lock the
// worker signals under, and queued IPC messages are owned here and destroyed.
ConnectMgr::~ConnectMgr()
{
    {
        // Work posted to the agent link's thread that has not run yet finds no manager; work
        // running now ends first.
        std::lock_guard<std::mutex> guard(m_postTarget->lock);
        m_postTarget->manager = nullptr;
    }
    m_connectIfc.reset();
    m_sdiMgr.reset();
    if (m_publicProxies != nullptr) {
        m_publicProxies->releaseInstance();
        m_publicProxies = nullptr;
    }
    m_pendingUserAuth.reset();
    unloadHxtApiForDealloc();
    {
        std::lock_guard<CManualLock> guard(m_threadStartLock);
        m_threadStartEvent.reset();
    }
    m_ssoPollTimer.reset();
    {
        std::lock_guard<CManualLock> guard(m_managerLock);
        m_authIdleTimer.reset();
        for (CIpcMessage* message : m_ipcMessageQueue) message->destroyIpcMessage();
        m_ipcMessageQueue.clear();
    }
}

#ifdef VX_TEST_SEAMS
// Goes through setPendingUserAuth rather than assigning the member, so a test takes the same path
// as production code.
void ConnectMgr::setPendingUserAuthForTest(std::unique_ptr<UserAuthenticationTlv> request)
{
    setPendingUserAuth(std::move(request));
}

bool ConnectMgr::hasPendingUserAuthForTest()
{
    return m_pendingUserAuth != nullptr;
}

std::size_t ConnectMgr::tunnelGroupRequestCountForTest()
{
    std::lock_guard<CManualLock> guard(m_managerLock);
    return m_tunnelGroupRequests.size();
}

std::list<std::string> ConnectMgr::getBackupServersForTest()
{
    std::lock_guard<CManualLock> guard(m_managerLock);
    return m_backupServers;
}

void ConnectMgr::setBackupServersForTest(const std::list<std::string>& servers)
{
    std::lock_guard<CManualLock> guard(m_managerLock);
    m_backupServers = servers;
}
#endif

// True means the named handler should run. In test builds a set observer replaces it: the observer
// is copied under the manager lock and called after the lock is released, so it may call back into
// locked methods, and the handler is then skipped.
bool ConnectMgr::runHandler(const char* name)
{
#ifdef VX_TEST_SEAMS
    std::function<void(const std::string&)> observer;
    {
        std::lock_guard<CManualLock> guard(m_managerLock);
        observer = m_handlerObserver;
    }
    if (observer) {
        observer(name);
        return false;
    }
#else
    (void)name;
#endif
    return true;
}

#ifdef VX_TEST_SEAMS
void ConnectMgr::setHandlerObserverForTest(std::function<void(const std::string&)> observer)
{
    std::lock_guard<CManualLock> guard(m_managerLock);
    m_handlerObserver = std::move(observer);
}

bool ConnectMgr::hasUserResponseEventForTest()
{
    std::lock_guard<CManualLock> guard(m_managerLock);
    return m_userResponseEvent != nullptr;
}

void ConnectMgr::setThreadStartWaitMsForTest(unsigned int ms)
{
    // Zero restores the 8000 ms default instead of making the wait end at once.
    g_threadStartWaitMs.store(ms == 0 ? THREAD_START_WAIT_MS : ms);
}
#endif

// ---------------- the worker ----------------

void ConnectMgr::run()
{
    VX_LOG_VERBOSE(CUST_LOG_VPN_API, CUST_LOG_LEVEL_3, "ConnectMgr thread ID '%d'",
                   static_cast<int>(std::hash<std::thread::id>{}(std::this_thread::get_id()) & 0x7FFFFFFF));
    // If the connect event cannot be made, the worker returns without signalling the start event,
    // so the attaching thread waits its full timeout.
    const long rc = createConnectEvent();
    if (rc != 0) {
        VX_LOG_RC('E', "ConnectMgr::createConnectEvent", rc);
        return;
    }
    {
        std::lock_guard<CManualLock> guard(m_managerLock);
        // Recorded so other methods can tell whether they run on the worker; reset to the empty id
        // at exit.
        m_workerThread = std::this_thread::get_id();
    }

    {
        std::lock_guard<CManualLock> guard(m_threadStartLock);
        // A null start event means WaitForConnectThreadToStart already gave up and deleted it, so
        // the worker marks itself stopped and runs no event loop.
        if (!m_threadStartEvent) {
            // The attaching thread gave up waiting; this manager keeps no worker.
            VX_LOG_INFO("Can't set thread start event");
            m_workerStopped = true;
        } else {
            const long signalRc = m_threadStartEvent->SetEvent(true);
            if (signalRc != 0) {
                VX_LOG_RC('E', "CCEvent::SetEvent", signalRc);
                m_workerStopped = true;
            }
        }
    }

    // The loop lives only while the agent link's IPC thread runs; once that stops, the worker
    // falls through to cleanup.
    if (m_agent.IsIpcThreadRunning()) {
        do {
            CCEvent* connectEvent = nullptr;
            {
                std::lock_guard<CManualLock> guard(m_managerLock);
                connectEvent = m_connectEvent.get();
            }
            if (connectEvent == nullptr || m_workerStopped) break;

            // The wait is capped at the next timer's expiry so timers fire on time: a timer due in
            // 300 ms shortens the 2000 ms wait to 300. If the timer list query fails, the full
            // 2000 ms is used.
            unsigned long waitMs = MAX_EVENT_WAIT_MS;
            if (m_executionContext) {
                unsigned long toNextTimer = 0;
                long timerRc = 0;
                {
                    // The auth idle timer is started from other threads under the manager lock.
                    std::lock_guard<CManualLock> guard(m_managerLock);
                    timerRc = m_executionContext->GetTimerList().TimeToExpired(toNextTimer);
                }
                if (timerRc != 0) {
                    VX_LOG_RC_MSG('W', "CTimerList::TimeToExpired", timerRc, "Defaulting to %d ms event wait",
                                  static_cast<int>(MAX_EVENT_WAIT_MS));
                } else if (toNextTimer < waitMs) {
                    waitMs = toNextTimer;
                }
            }
            // The connect event lives until this thread deletes it below.
            const long waitRc = connectEvent->WaitEvent(static_cast<unsigned int>(waitMs), false, false);

            bool handledEvents = false;
            unsigned int handledCompletions = 0;
            // Queued ids are taken only while connected to the agent; otherwise they stay queued
            // for a later pass. The agent state is read again before each id because a handler can
            // change it.
            if (m_agent.isConnectedToAgent()) {
                while (hasConnectEvent()) {
                    const STATE state = m_agent.getCurrentState();
                    const ConnectEventId id = getNextConnectEventId();
                    handledEvents = true;
                    // Completions are counted so endWorkerCompletions can settle exactly as many
                    // as this pass handled.
                    if (id == CONNECT_EVENT_REQUEST_COMPLETE) ++handledCompletions;
                    dispatchConnectEvent(id, state);
                }
            }
            // A failed wait is reported only when ids were waiting anyway; a timeout is the normal
            // way a pass ends.
            if (waitRc != 0 && waitRc != EVENT_ERROR_WAIT_TIMEOUT && handledEvents) {
                logWorkerFailureOnce("CCEvent::WaitEvent", "wait on event failed when event available.");
            }
            if (m_executionContext) {
                long checkRc = 0;
                {
                    std::lock_guard<CManualLock> guard(m_managerLock);
                    checkRc = m_executionContext->GetTimerList().CheckExpired();
                }
                // Expired timers run on this thread under the manager lock, so their callbacks are
                // serialized with work that starts timers from other threads.
                if (checkRc != 0) logWorkerFailureOnce("CTimerList::CheckExpired", "");
            }
            if (handledCompletions != 0) endWorkerCompletions(handledCompletions);
        } while (m_agent.IsIpcThreadRunning());
    }

    // With the event reset, activateConnectEvent refuses new ids, and the pending-completion count
    // is cleared because no further pass will consume them.
    std::lock_guard<CManualLock> guard(m_managerLock);
    m_connectEvent.reset();
    // No completion queued after the last pass will be taken: none is pending any more.
    m_workerThread = std::thread::id();
    m_workerCompletionsPending = 0;
    updateCleanupFlagLocked();
}

void ConnectMgr::logWorkerFailureOnce(const char* function, const char* text)
{
    // exchange returns the old flag, so only the first caller in the whole process logs; an empty
    // text gives an error line, anything else a warning.
    if (g_workerFailureLogged.exchange(true)) return;
    if (text[0] == '\0') {
        VX_LOG_ERROR("%s failed", function);
    } else {
        VX_LOG_WARNING("%s: %s", function, text);
    }
}

void ConnectMgr::dispatchConnectEvent(ConnectEventId id, STATE state)
{
    long rc = 0;
    // Switched as a number: ids outside the enumeration come from the queue's users.
    switch (static_cast<std::uint32_t>(id)) {
    case CONNECT_EVENT_NEW_CONNECTION:
        // A new connection is started only from the disconnected state and only if the request is
        // still active, because a cancel may have cleared the flag after the id was queued.
        if (state != STATE_DISCONNECTED) {
            VX_LOG_WARNING("Connect event encountered in unexpected state: %d", static_cast<int>(state));
            break;
        }
        if (!isConnectRequestActive()) {
            VX_LOG_INFO("\"Connect request active\" flag is no longer set, skip processing of pending connect "
                        "request.");
            break;
        }
        if (runHandler("freeHxtApi")) freeHxtApi("Connection attempt started");
        if (runHandler("initiateConnect")) rc = initiateConnect(getConnectHost(), true);
        if (rc != 0) VX_LOG_RC('E', "ConnectMgr::initiateConnect", rc);
        break;
    case CONNECT_EVENT_USER_RESPONSE:
        // A held prompt answer is sent only while authenticating or disconnected; in any other
        // state it is logged and dropped.
        if (state != STATE_AUTHENTICATING && state != STATE_DISCONNECTED) {
            VX_LOG_WARNING("User response event encountered in unexpected state: %d", static_cast<int>(state));
            break;
        }
        sendHeldPromptResponse();
        break;
    case CONNECT_EVENT_REQUEST_COMPLETE:
        // After a completed request the order is cleanup, SSO logout, then cancelling any pending
        // user auth, before a quarantined reconnect may start a new request with the same host.
        cleanAfterConnect();
        if (runHandler("handleSsoLogout")) handleSsoLogout();
        rc = cancelUserAuth(false);
        if (rc != 0) VX_LOG_RC('W', "ConnectMgr::cancelUserAuth", rc);
        // takeQuarantinedReconnect presumably clears the flag as it reads it, so one completion
        // gives at most one reconnect.
        if (takeQuarantinedReconnect()) {
            m_client.notice("Reconnecting...", MSGTYPE_INFO, false, false, false, false);
            if (!connectRequest(getConnectHost(), m_client.isUsingEventModel(), false)) {
                VX_LOG_WARNING("ConnectMgr::connectRequest() failed to reconnect");
            }
        }
        if (runHandler("freeHxtApi")) freeHxtApi("DISCONNECTED state received");
        break;
    case CONNECT_EVENT_STOP:
        // The ids behind the stop are still handled in this drain; no further wait follows.
        m_workerStopped = true;
        break;
    case CONNECT_EVENT_IPC_MESSAGE:
        if (!isIpcMsgQueueEmpty()) {
            // Each IPC id processes one cached message, so one id is queued per message.
            rc = processCachedIpcMessages();
        }
        break;
    case CONNECT_EVENT_CANCEL_AUTH:
        rc = cancelAuthOnWorker();
        if (rc != 0) VX_LOG_RC('E', "ConnectMgr::cancelAuthOnWorker", rc);
        break;
    case CONNECT_EVENT_BACKUP_SERVER: {
        bool empty = false;
        {
            std::lock_guard<CManualLock> guard(m_managerLock);
            empty = m_backupServers.empty();
        }
        // A backup-server id with an empty list is logged and ignored.
        if (empty) {
            VX_LOG_ERROR("Backup server event set with no backup servers");
            break;
        }
        if (runHandler("connectToNextIkev2BackupHost")) rc = connectToNextIkev2BackupHost();
        if (rc != 0) VX_LOG_RC('E', "ConnectMgr::connectToNextIkev2BackupHost", rc);
        break;
    }
    // A reconnect is accepted while disconnected or authenticating. It calls initiateConnect with
    // false where a new connection passes true.
    case CONNECT_EVENT_RECONNECT:
        if (state != STATE_DISCONNECTED && state != STATE_AUTHENTICATING) {
            VX_LOG_WARNING("Change tunnel group event encountered in unexpected state: %d", static_cast<int>(state));
            break;
        }
        if (runHandler("freeHxtApi")) freeHxtApi("Tunnel group changed");
        if (runHandler("initiateConnect")) rc = initiateConnect(getConnectHost(), false);
        if (rc != 0) VX_LOG_RC('E', "ConnectMgr::initiateConnect", rc);
        break;
    case CONNECT_EVENT_SSO_POLL:
        if (runHandler("resendAuthPollRequest")) rc = resendAuthPollRequest();
        if (rc != 0) VX_LOG_RC('E', "ConnectMgr::resendAuthPollRequest", rc);
        break;
    case CONNECT_EVENT_TUNNEL_GROUP:
        rc = changeTunnelGroup();
        if (rc != 0) VX_LOG_RC('E', "ConnectMgr::changeTunnelGroup", rc);
        break;
    // These two ids are taken without action or log, unlike unknown ids, which reach the default.
    case 5:
    case 8:
        break;
    default:
        VX_LOG_ERROR("Unknown event id.");
        break;
    }
}

// The slot is emptied first, so on failure it holds no event rather than the old one.
long ConnectMgr::makeStandAloneEvent(std::unique_ptr<CCEvent>& slot, const char* name)
{
    slot.reset();
    long rc = 0;
    auto event = std::make_unique<CCEvent>(rc, 0, CCEvent::EVENT_HANDLE_NONE, name);
    if (rc != 0) {
        VX_LOG_RC('E', "CCEvent::CCEvent", rc);
        return rc;
    }
    slot = std::move(event);
    return 0;
}

long ConnectMgr::createConnectEvent()
{
    std::lock_guard<CManualLock> guard(m_managerLock);
    return makeStandAloneEvent(m_connectEvent, "connect");
}

bool ConnectMgr::activateConnectEvent(ConnectEventId id)
{
    std::lock_guard<CManualLock> guard(m_managerLock);
    if (!m_connectEvent) {
        // With no connect event the worker is gone or not yet started. Completion and stop ids are
        // then expected to be refused and are not logged.
        if (id != CONNECT_EVENT_REQUEST_COMPLETE && id != CONNECT_EVENT_STOP) {
            VX_LOG_ERROR("NULL object. Cannot establish a connection at this time. Event ID '%u'.",
                         static_cast<unsigned int>(id));
        }
        return false;
    }
    // Stop goes to the front of the queue so it is taken before ids already queued.
    if (id == CONNECT_EVENT_STOP) {
        m_eventQueue.push_front(id);
    } else {
        m_eventQueue.push_back(id);
    }
    (void)m_connectEvent->SetEvent(false);
    return true;
}

bool ConnectMgr::hasConnectEvent()
{
    std::lock_guard<CManualLock> guard(m_managerLock);
    return !m_eventQueue.empty();
}

ConnectMgr::ConnectEventId ConnectMgr::getNextConnectEventId()
{
    std::lock_guard<CManualLock> guard(m_managerLock);
    // An empty queue gives CONNECT_EVENT_NONE.
    if (m_eventQueue.empty()) {
        VX_LOG_INFO("Connect event list is empty.");
        return CONNECT_EVENT_NONE;
    }
    const ConnectEventId id = m_eventQueue.front();
    m_eventQueue.pop_front();
    return id;
}

// The stop flag is set before any signal, then every wait the worker could be in is woken: cancel
// wait, tunnel initiation, user response. The stop id comes last so the woken worker finds it
// queued.
void ConnectMgr::stopEventLoop()
{
    // First, so that a gateway request the worker is inside is given up before its waits end.
    m_stopping = true;
    setCancelWaitEvent();
    (void)activateTunnelInitiationCompletionEvent();
    activateUserResponseEvent();
    (void)activateConnectEvent(CONNECT_EVENT_STOP);
}

// Also true while a cancel is queued, so transfers are abandoned before the worker reaches the
// cancel id.
bool ConnectMgr::givingUp() const { return m_stopping || m_cancelQueued; }

bool ConnectMgr::ShouldAbortTransfer() { return givingUp(); }

void ConnectMgr::setCancelWaitEvent()
{
    std::lock_guard<CManualLock> guard(m_managerLock);
    if (m_cancelWaitEvent) (void)m_cancelWaitEvent->SetEvent(true);
}

void ConnectMgr::activateUserResponseEvent()
{
    std::lock_guard<CManualLock> guard(m_managerLock);
    if (m_userResponseEvent) (void)m_userResponseEvent->SetEvent(true);
}

// A missing event is not an error: there is nothing to wake.
long ConnectMgr::activateTunnelInitiationCompletionEvent()
{
    std::lock_guard<CManualLock> guard(m_tunnelInitiationLock);
    if (!m_tunnelInitiationCompletionEvent) return 0;
    const long rc = m_tunnelInitiationCompletionEvent->SetEvent(false);
    if (rc != 0) {
        VX_LOG_RC('E', "CCEvent::SetEvent", rc);
        return rc;
    }
    return 0;
}

long ConnectMgr::createTunnelInitiationCompletionEvent()
{
    std::lock_guard<CManualLock> guard(m_tunnelInitiationLock);
    // A new event is refused once the client's API events are shut down.
    if (m_client.isEventShutdown()) {
        VX_LOG_ERROR("Unexpected: API events are shutdown.");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return makeStandAloneEvent(m_tunnelInitiationCompletionEvent, "tunnel initiation");
}

void ConnectMgr::deleteTunnelInitiationCompletionEvent()
{
    std::lock_guard<CManualLock> guard(m_tunnelInitiationLock);
    m_tunnelInitiationCompletionEvent.reset();
}

CCEvent* ConnectMgr::getTunnelInitiationCompletionEvent()
{
    std::lock_guard<CManualLock> guard(m_tunnelInitiationLock);
    return m_tunnelInitiationCompletionEvent.get();
}

bool ConnectMgr::isIpcMsgQueueEmpty()
{
    std::lock_guard<CManualLock> guard(m_managerLock);
    return m_ipcMessageQueue.empty();
}

long ConnectMgr::processCachedIpcMessages()
{
    // The message is taken off the queue, and this method owns it: it is destroyed after
    // processing whatever the result.
    CIpcMessage* message = nullptr;
    (void)getAndClearIpcMessage(message);
    if (message == nullptr) {
        VX_LOG_WARNING("ConnectMgr processIpcMessages: no messages to be processed");
        return GLOBAL_ERROR_NULL_POINTER;
    }
    const long rc = processIpcMessage(*message);
    if (rc != 0) VX_LOG_RC('E', "ConnectMgr::processIpcMessage", rc);
    message->destroyIpcMessage();
    return rc;
}

// ---------------- start handshake, timers and the prompt hook ----------------

long ConnectMgr::WaitForConnectThreadToStart()
{
    CCEvent* startEvent = nullptr;
    {
        std::lock_guard<CManualLock> guard(m_threadStartLock);
        startEvent = m_threadStartEvent.get();
    }
    // Null means this method already ran or the constructor could not make the event.
    if (startEvent == nullptr) {
        VX_LOG_ERROR("Unexpected NULL object");
        return CONNECTMGR_ERROR_BAD_HANDLE;
    }
    // Only this thread deletes the event, so it outlives the wait; the worker signals it under
    // the thread-start lock.
    const long rc = startEvent->WaitEvent(g_threadStartWaitMs.load(), false, false);
    if (rc != 0) VX_LOG_RC('E', "CCEvent::WaitEvent", rc);
    std::lock_guard<CManualLock> guard(m_threadStartLock);
    // Deleting the event under the thread-start lock tells a late worker that nobody waits any
    // more.
    m_threadStartEvent.reset();
    return rc;
}

void ConnectMgr::OnTimerExpired(void*, std::uint64_t parameter)
{
    // The parameter is the user context given when each timer was built: 0 for the SSO poll timer,
    // 1 for the auth idle timer.
    switch (parameter) {
    case 0:
        (void)activateConnectEvent(CONNECT_EVENT_SSO_POLL);
        break;
    case 1: {
        VX_LOG_INFO("AuthIdleTimer fired");
        // An idle timeout cancels user auth with true, where the completion path in
        // dispatchConnectEvent passes false.
        const long rc = cancelUserAuth(true);
        if (rc != 0) VX_LOG_RC('W', "ConnectMgr::cancelUserAuth", rc);
        break;
    }
    default:
        VX_LOG_ERROR("Unknown timer user context (%lu)", static_cast<unsigned long>(parameter));
        break;
    }
}

std::uint64_t ConnectMgr::authIdleLimitMs(std::uint32_t gatewayLimitSeconds, ConnectPromptType type)
{
    // Computed in 64 bits: a limit of 4,294,968 s times 1,000 must not wrap to a few ms. The
    // timer then holds at most the longest wait an event can have.
    if (gatewayLimitSeconds != 0) {
        return std::min<std::uint64_t>(static_cast<std::uint64_t>(gatewayLimitSeconds) * 1000U, MAX_AUTH_IDLE_MS);
    }
    // With no gateway limit an SSO prompt gets 1,800,000 ms and any other prompt 180,000 ms; a
    // gateway limit of 600 s gives 600,000 ms.
    return type == ConnectPrompt_SsoCredentials ? 1800000U : 180000U;
}

void ConnectMgr::onUserPromptRequested(ConnectPromptInfo& prompt)
{
    std::lock_guard<CManualLock> guard(m_managerLock);
    // Status notices do not restart the idle timer; every other prompt restarts it with the limit
    // for its type.
    if (prompt.getConnectPromptType() == ConnectPrompt_StatusNotice) return;
    if (!m_authIdleTimer) {
        VX_LOG_ERROR("Unexpected NULL auth idle timer");
        return;
    }
    const std::uint64_t limitMs = authIdleLimitMs(static_cast<std::uint32_t>(m_connectIfcData.getAuthIdleTimeout()), prompt.getConnectPromptType());
    const long rc = m_authIdleTimer->StartTimer(limitMs);
    if (rc != 0) VX_LOG_RC('E', "CTimer::StartTimer", rc);
}

// ---------------- the cancel-wait event ----------------

CCEvent* ConnectMgr::getCancelWaitEvent()
{
    // Each call replaces any earlier cancel-wait event with a fresh one. The pointer stays valid
    // until the next call or deleteCancelWaitEvent, and it is null if the event could not be made.
    std::lock_guard<CManualLock> guard(m_managerLock);
    (void)makeStandAloneEvent(m_cancelWaitEvent, "cancel wait");
    return m_cancelWaitEvent.get();
}

void ConnectMgr::deleteCancelWaitEvent()
{
    std::lock_guard<CManualLock> guard(m_managerLock);
    m_cancelWaitEvent.reset();
}
