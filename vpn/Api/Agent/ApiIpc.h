// ApiIpc: the API's end of the IPC link to the VPN agent service: the IPC thread and its loop on
// execution context 0, the service check, attach, negotiation, key exchange, re-attach with
// back-off, and the one send queue every message to the agent leaves through.
// Part of the client API in vpn/Api/Agent; created and owned by AgentIfc.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "Agent/AgentConnectRequestType.h"
#include "Core/ApiRunnable.h"
#include "Public/ApiTypes.h"
#include "CSingletonObfuscationMgr.h"
#include "IPC/CCEvent.h"
#include "IPC/CIpcMessage.h"
#include "IPC/CIpcTransport.h"
#include "IPC/IIpcTransportCB.h"
#include "IPC/IpcMessageId.h"
#include "Utility/CExecutionContext.h"
#include "Utility/CInstanceSmartPtr.h"
#include "Utility/CManualLock.h"
#include "Utility/CTimer.h"
#include "Utility/ITimerCB.h"
#include "Public/VPNStats.h"

class AgentIfc;
class CApiCommandTlv;
class ConnectPromptInfo;
class CProxyAuthentication;
class ProxyIfc;
class CNotifyAgentPreTunnelTlv;
class CStateTlv;
class CStartParameters;

// Threads: everything but the operations marked "any thread" runs on the IPC thread, the only
// thread that waits on execution context 0 (also inside the nested waits of an attach). m_lock
// guards the requested bitmap, operating modes, application name, terminating flag, deferred
// action, send queue and posted work; it is held only for short updates, and the only calls made
// under it signal the wake or send event. It is never held while calling AgentIfc, the transport
// or posted work, so another component's lock may be held while taking it. The IPC-connected
// flag is read by other threads without the lock (atomic).
// The transport's callbacks are reachable through the public IIpcTransportCB side, so tests,
// fuzzing and benchmarks drive the receive dispatcher exactly as the transport does.
class ApiIpc : public IIpcTransportCB, public ApiRunnable, private ITimerCB
{
public:
    // Work a callback leaves for the IPC thread, which carries it out after the callback.
    enum DeferredIpcCallbackAction : std::uint32_t
    {
        DEFERRED_NONE = 0,
        DEFERRED_REATTACH = 1,  // close, then re-attach later with back-off
        DEFERRED_CLOSE = 2,     // close without re-attaching
    };

    // Capability bitmaps requested from the agent.
    static constexpr unsigned int BITMAP_FULL = 5405;
    static constexpr unsigned int BITMAP_MANAGEMENT = 7449;
    static constexpr unsigned int BITMAP_UI_ONLY = 1305;

    // On the application's thread. result: 0, or the code of the first part that could not be
    // made (EXECUTIONCONTEXT_ERROR_NO_INSTANCE without context 0); the object must be destroyed
    // either way. agentIfc is borrowed and outlives the link.
    ApiIpc(long& result, AgentIfc* agentIfc, bool fipsMode);
    // After the IPC thread was joined. Messages still queued are destroyed (wiped), not sent.
    ~ApiIpc() override;
    ApiIpc(const ApiIpc&) = delete;
    ApiIpc& operator=(const ApiIpc&) = delete;

    // Before the IPC thread starts: the application name, the operating-mode word sent in the
    // negotiation, and the bitmap requested (full before management before user interface only).
    void initialize(const std::string& appName, bool fullCapabilities, bool management, unsigned int operatingModes);
    // Any thread: sets the flag and wakes the IPC thread; every wait of an attach ends with it.
    void setTerminating(bool terminating);
    bool isTerminating();
    // Any thread, without the lock.
    bool IsIpcConnected() const { return m_ipcConnected.load(); }
    // Any thread; only the last action set before the IPC thread looks counts.
    void setDeferredIpcCallbackAction(DeferredIpcCallbackAction action);
    DeferredIpcCallbackAction getAndResetDeferredIpcCallbackAction();

    // The IPC thread's body.
    void run() override;
    // Any thread: queues work for the IPC thread and wakes it. The IPC thread runs posted work in
    // the order posted, between two passes of its loop: never inside a message handler or a
    // nested wait, and without m_lock. false (work not queued, neither part ever runs) while no
    // IPC thread runs its loop to take it: before the loop starts and once it has ended; while
    // the link is told to stop and its loop still runs, work is queued. Work still queued when
    // the loop ends does not run: its onDropped part (none when empty) runs instead, on the IPC
    // thread as the loop ends, in the order posted and without m_lock, so that no state of the
    // caller waits for the work for good; the link is going, so that part must not count on
    // reaching the agent. Of work queued, exactly one part runs, once. Both hold what they need:
    // their target may be gone by the time either runs.
    bool postWork(std::function<void()> work, std::function<void()> onDropped = {});
    // Any thread: whether the caller is the IPC thread, while it runs run().
    bool isIpcThread() const { return m_threadId.load() == std::this_thread::get_id(); }

    // Any thread. Queues a framed message and wakes the IPC thread; on true the queue owns it.
    // On false the message is not queued and stays the caller's.
    bool sendIpcMessage(CIpcMessage* message);
    // IPC thread: writes (or, while no transport is held, drops) the oldest queued message.
    void sendIpcCallbackHandler();
    // Any thread. Requests with the routing word all ones; false with "Not connected to Agent."
    // while the link is down, or when building or queuing failed (logged).
    bool requestCurrentState();
    bool requestSessionInfo();
    bool requestPreferenceUpdate();
    bool sendCommand(IPC_MESSAGE_ID id);
    // Any thread: answers the agent's last host-selection request.
    void setHostSelection(const std::string& host);
    // Any thread; queued whether or not the link is up (dropped by the IPC thread while down).
    bool sendStartParams(CStartParameters& params);
    [[nodiscard]] long sendPreTunnelNotification(CNotifyAgentPreTunnelTlv& tlv);
    // Queues a copy; the caller keeps its message. APIIPC_ERROR_UNKNOWN when not queued.
    [[nodiscard]] long SendIpcMessageToAgent(CIpcMessage& message);

    // Any thread: a copy of the link's statistics, made under the statistics lock (not the
    // link's).
    VPNStats getStats();
    // Any thread: writes the link's statistics with VPNStatsWriter, to the log for an empty path;
    // false (logged) when the export failed.
    bool exportStats(const std::string& path);

    // A delay or time limit of the link and its agent interface as it runs (test builds may
    // shorten it through SetDelayDivisorForTest).
    static std::uint64_t ScaledDelayMs(std::uint64_t ms);

    // Connection manager's thread: sends the agent interface's per-connection record (if any),
    // protected, as a request of the given type. Failures are logged; the caller's wait ends them.
    void processAgentConnectIfcRequest(AgentConnectRequestType type);
    // Thread of UserSubmit, after the stored proxy took the user's answer: answers the pending
    // proxy request, or shows that it cannot.
    void processProxyAuth();
    // Answers request (the pending proxy request when null) with proxy's encrypted credentials.
    // Every failure is a failure notice or a log line; the agent then gets no answer.
    void sendProxyData(ProxyIfc* proxy, CProxyAuthentication* request);

    // IPC thread: the agent's KEY_EXCHANGE: answers with a new session key wrapped in the
    // agent's public key. Every failure is logged and ends the handler without an answer.
    void processKeyExchange(CIpcMessage* message);

#ifdef VX_TEST_SEAMS
    // Divides every delay and time limit of the link (back-off, negotiation and state waits,
    // termination delay); 1 restores them. Logged delays stay the unscaled ones.
    static void SetDelayDivisorForTest(unsigned int divisor);
    // Makes signalling the send event fail, as a broken event pipe would.
    static void FailSendSignalForTest(bool fail);
    std::size_t GetQueuedCountForTest();
    // Takes the oldest queued message off the queue, as the IPC thread does before it writes it
    // out; null when the queue is empty.
    CIpcMessagePtr TakeQueuedForTest();
    bool KeysExchangedForTest() const { return m_keysExchanged; }
    // The live statistics, for tests that fill them as the IPC thread would.
    VPNStats& StatsForTest() { return m_stats; }
    // As a re-attach leaves it: the next STATE message counts as the first of the link.
    void ForgetInitialStateForTest() { m_initialStateReceived = false; }
    // Lets the request operations queue without an agent (the queue is never written out).
    void SetIpcConnectedForTest(bool connected) { m_ipcConnected.store(connected); }
    bool SessionInfoRequestedForTest() const { return m_sessionInfoRequested; }
    const std::string& ActiveHostForTest() const { return m_activeHost; }
    bool HasPendingProxyRequestForTest();
    bool HasHeldProxyPromptForTest();
    bool ServiceStoppedForTest() const { return m_serviceStopped; }
    unsigned long TerminationDelayForTest() const { return m_terminationDelayMs; }
#endif

    // Transition rule of the agent's session state: false for a repeat of the state and
    // substate, for a substate change outside Connected and Reconnecting (both silently), and
    // for Connected to Connecting or Authenticating and Disconnected to Disconnecting (logged).
    // netEnv only serves the log text.
    bool isValidStateTransition(STATE current, STATE next, VPNCON_SUBSTATE currentSub, VPNCON_SUBSTATE nextSub,
                                NETENV_STATE netEnv);

private:
    // IIpcTransportCB, on the IPC thread inside the transport's read handling: they never close
    // or replace the transport; they leave a deferred action.
    void OnIpcMessageReceived(long result, CIpcMessage* message, void* context) override;
    void OnNegotiateMessageTypesComplete(long result, unsigned int grantedBitmap, std::string& appName,
                                         unsigned int activeClientPolicy, unsigned int sameAppCount,
                                         void* context) override;
    void OnOtherApplicationNegotiation(unsigned int bitmap, std::string& appName, void* context) override;
    // ITimerCB: parameter 0 the terminate timer, 1 the re-attach timer.
    void OnTimerExpired(void* context, unsigned long parameter) override;
    static void eventCallbackHandler(void* context, int value);

    [[nodiscard]] long initiateAgentConnection(bool firstAttempt);
    [[nodiscard]] long checkService(bool firstAttempt);
    [[nodiscard]] long connectToAgent();
    [[nodiscard]] long initIpc();
    [[nodiscard]] long nestedEventWaitAndTimerCheck();
    [[nodiscard]] long startInitIpcTimer(bool noBackoff);
    void terminateIpc();
    [[nodiscard]] long processDeferredIpcCallbackAction();
    [[nodiscard]] long sendTerminationNotice(unsigned long delayMs, const std::string& text, MessageType type,
                                             int exitCode);
    // Receive handlers, on the IPC thread inside the read callback: each failure is logged once
    // and the message dropped; none answers the agent or touches the transport.
    void processStateTlv(std::shared_ptr<CStateTlv>& state);
    void processSessionInfo(CIpcMessage* message);
    void processVpnStatus(CIpcMessage* message);
    void processConnectFailure(CIpcMessage* message);
    void processFaultsStatus(CIpcMessage* message);
    void processSessionInitiationAck(CIpcMessage& message);
    void processPreferenceUpdateAck(CIpcMessage& message);
    // The agent's requests and notices that the client core and the request handlers take;
    // one route for every such id.
    void processAgentRequest(IPC_MESSAGE_ID id, CIpcMessage* message);
    void processUserMessage(CIpcMessage* message);
    void processTerminate(CIpcMessage* message);
    void processLocalLan(CIpcMessage* message);
    void processInitiateVpn(CIpcMessage* message);
    void processAgentConnectIfcResponse(CIpcMessage* message);
    void processHostSelection(CIpcMessage* message);
    void processNotifyConnectHost(CIpcMessage* message);
    void processDecodeSSOTokenResponse(CIpcMessage* message);
    void processProxyAuth(CIpcMessage* message);
    // The proxy prompt held while the VPN service was not ready, offered again after each pass.
    void offerHeldProxyPrompt();
    // IPC thread, after each pass: runs the work posted so far; work posted meanwhile has
    // signalled the wake event and runs after the next pass.
    void runPostedWork();
    // IPC thread, as its loop ends: refuses further work, and runs the dropped part of each job
    // still queued before it destroys the job.
    void closePostedWork();
    // The per-state action of a state that changed from previous.
    void runStateAction(STATE state, STATE previous);
    void disconnectSequence();
    // Tells the scripting manager a tunnel or network change; logged when there is none.
    void notifyScriptsOfTunnelState(STATE previous, STATE current);
    void notifyScriptsOfNetworkState(NETENV_STATE netEnv, bool canRemediate);
    // Queues a framed message; on false logs queueFailure and destroys the frame.
    bool queueFrame(CIpcMessage* frame, const char* queueFailure);
    // Serialises a request built by one of the request operations and queues it.
    bool queueRequest(const CIPCTLV& request, const char* serialiser, const char* queueFailure);
    // Runs the status program once and waits for it within the configured limit; 0 with its
    // exit status, APIIPC_ERROR_CHECK_SERVICE_FAILED (logged) otherwise.
    [[nodiscard]] long runServiceStatus(unsigned int& status);
    unsigned int requestedBitmap();

    CInstanceSmartPtr<CExecutionContext> m_context;
    std::unique_ptr<CIpcTransport> m_transport;
    std::deque<CIpcMessage*> m_sendQueue;
    std::atomic<bool> m_ipcConnected{false};
    bool m_negotiationComplete = false;
    bool m_keysExchanged = false;
    bool m_initialStateReceived = false;
    bool m_sessionInfoRequested = false;
    bool m_apiFips;
    bool m_terminating = false;
    bool m_terminationNoticePending = false;
    bool m_serviceStopped = false;
    bool m_attachedBefore = false;
    std::string m_terminationText;
    MessageType m_terminationType = MSGTYPE_INFO;
    unsigned long m_terminationDelayMs = 0;
    int m_exitCode = 0;
    std::time_t m_outageStart = 0;
    std::uint32_t m_attachAttempts = 0;
    unsigned int m_operatingModes = 0;
    unsigned int m_requestedBitmap = 0;
    AgentIfc* m_agentIfc;
    std::string m_activeHost;
    std::string m_appName;
    std::unique_ptr<CCEvent> m_sendEvent;
    std::unique_ptr<CCEvent> m_wakeEvent;
    // Ends a running status check at once when the link terminates.
    std::unique_ptr<CCEvent> m_statusCancelEvent;
    std::unique_ptr<CTimer> m_terminateTimer;
    std::unique_ptr<CTimer> m_initIpcTimer;
    std::unique_ptr<CApiCommandTlv> m_hostSelectionRequest;
    // The last PROXYAUTH request, written on the IPC thread and answered from the UserSubmit
    // thread: guarded by m_proxyLock, which is never held while calling out.
    std::unique_ptr<CProxyAuthentication> m_pendingProxyRequest;
    CManualLock m_proxyLock{500};
    // IPC thread only.
    std::unique_ptr<ConnectPromptInfo> m_heldProxyPrompt;
    CInstanceSmartPtr<CSingletonObfuscationMgr> m_obfuscationMgr;
    CManualLock m_lock{500};
    DeferredIpcCallbackAction m_deferredAction = DEFERRED_NONE;
    // Work posted for the IPC thread with the part run instead when the loop ends before it.
    struct PostedWork
    {
        std::function<void()> work;
        std::function<void()> onDropped;
    };
    // Work posted for the IPC thread, and whether its loop takes any (both m_lock).
    std::deque<PostedWork> m_postedWork;
    bool m_takingPostedWork = false;
    // The IPC thread's id while it runs run(); none otherwise (atomic: any thread asks).
    std::atomic<std::thread::id> m_threadId{};
    // The live statistics: changed on the IPC thread only, guarded by their own lock.
    VPNStats m_stats;
};
