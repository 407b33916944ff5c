// EventMgr: the queue of everything the API tells the application, and its delivery to the
// application's callbacks in a fixed order of priority. Part of the client API in vpn/Api/Core.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "Public/ApiTypes.h"
#include "Public/ConnectPromptInfo.h"
#include "Core/CUserNoticeData.h"
#include "Core/EventInst.h"
#include "Utility/CManualLock.h"
#include "Public/VPNStats.h"

class ClientIfcBase;

// Producers on any thread call the setters; the application drains the queue with
// ProcessEvents, and every callback runs there on the calling thread.
// Locks, outermost first, while the event model is on:
// - the delivery lock: held through a whole ProcessEvents, so callbacks run one at a time and in
//   the order their events were raised even when two application threads deliver; recursive, so
//   a callback may deliver again. The public ProcessEvents takes it inside "App API Access" and
//   "Internal Access", which the callbacks' own calls then re-enter at once.
// - any lock a callback's call takes: the core's connection and prompt locks, the connection
//   manager's. The core queues events while it holds them (connect keeps the connection lock
//   for its whole run, and an answer given inside a callback waits for that lock).
// - the event lock: around each setter and each pick of ProcessEvents, never across a callback,
//   so a producer holding any lock above never waits for a callback to end, and an operation on
//   one application thread and a callback on another cannot wait for each other. The
//   application's EventAvailable runs under it and must only record that events wait.
//   Recursive, so a setter may call another.
// - the inner queue lock, around each read or change of the queues; then the shutdown or
//   attached lock.
// A pick and the setters exclude each other: an event queued while a callback runs is either
// taken by the next pick or announced through EventAvailable, never left unannounced.
// Without the event model the delivery and event locks are off and two producers may deliver at
// once; the inner lock still keeps the queues whole, and each pass hands its callback copies,
// never a slot another thread may change.
class EventMgr
{
public:
    explicit EventMgr(ClientIfcBase* owner);
    virtual ~EventMgr();
    EventMgr(const EventMgr&) = delete;
    EventMgr& operator=(const EventMgr&) = delete;

    void addMessage(CUserNoticeData& notice);
    void clearMessage();
    void setWMHint(WMHint hint, WMHintReason reason);
    // 0, or EVENTMGR_ERROR_SSO_LOGOUT_PENDING for a Disconnected state while a single sign-on
    // logout question is queued or shown (nothing queued, the last state kept).
    [[nodiscard]] long setState(VPNState state, VPNSubState subState, std::string text, bool force);
    void notifyState();
    void setExitNotice(const std::string& text, int code);
    // 0, or EVENTMGR_ERROR_SSO_LOGOUT_PENDING (nothing changes).
    [[nodiscard]] long setConnectPromptInfo(ConnectPromptInfo& prompt);
    // Copies the statistics; null withdraws statistics not yet delivered.
    void setStats(VPNStats* stats);
    void setServiceReady();
    void setServiceStatus(const VpnApprovalStatus& status);
    void setActiveHost(const std::string& host);
    void setBanner(const std::string& banner);
    void setPreConnectReminder(const std::string& reminder);
    void setCertBlocked(const std::string& certificate);
    void setCertWarning(const std::string& certificate, const std::list<std::string>& reasons, bool flag);

    void ProcessEvents();

    // The prompt last handed to UserPromptCB (null when none); read without a lock, on the
    // application's thread. Prefer copyPendingConnectPromptInfo from other threads.
    ConnectPromptInfo* getPendingConnectPromptInfo();
    // Copies the delivered prompt, with the application's answers, under the queue's locks;
    // false when none is pending.
    bool copyPendingConnectPromptInfo(ConnectPromptInfo& out);
    void clearPendingConnectPromptInfo();

    VPNState getState();
    bool isEventAvailable();
    bool isShutdown();
    bool isAttached();
    void setAttached();
    void setShutdown();
    void unSetAttached();
    // Switches the event lock off for the non-event model.
    void setLockEnabled(bool enabled) { m_lockEnabled.store(enabled); }
    bool isLockEnabled() const { return m_lockEnabled.load(); }

    void activateLock(bool notify);
    void deactivateLock(bool notify);

private:
    bool eventAvailableLocked() const;
    bool ssoLogoutPendingLocked() const;
    // One pass: takes the first event by priority under the event lock (when locking), then
    // calls its callback with no lock of this queue held; false when nothing was delivered.
    bool deliverOne(bool locking);

    ClientIfcBase* m_owner;
    std::list<std::unique_ptr<EventInst>> m_notices;
    std::list<std::unique_ptr<EventInst>> m_hints;
    std::list<std::unique_ptr<EventInst>> m_states;
    std::string m_exitNotice;
    int m_exitCode = 0;
    // Shared with a pass that is delivering it, so a second delivering thread cannot free it.
    std::shared_ptr<ConnectPromptInfo> m_deliveredPrompt;
    std::unique_ptr<ConnectPromptInfo> m_queuedPrompt;
    bool m_promptPending = false;
    bool m_stateHeld = false;
    VPNStats m_stats;
    bool m_statsPending = false;
    bool m_serviceReady = false;
    std::string m_activeHost;
    bool m_activeHostPending = false;
    std::string m_banner;
    bool m_bannerPending = false;
    std::string m_reminder;
    bool m_reminderPending = false;
    VpnApprovalStatus m_serviceStatus;
    bool m_serviceStatusPending = false;
    bool m_notifyArmed = false;

    CManualLock m_deliveryLock;
    CManualLock m_eventLock;
    mutable std::mutex m_queueLock;
    CManualLock m_shutdownLock;
    CManualLock m_attachedLock;
    bool m_shutdown = false;
    bool m_attached = false;

    VPNState m_lastState = VPNSTATE_UNKNOWN;
    VPNSubState m_lastSubState = VPNSUBSTATE_NORMAL;
    std::string m_lastStateText = "Unknown";
    std::atomic<bool> m_lockEnabled{true};

    std::string m_certificate;
    std::list<std::string> m_certReasons;
    bool m_certBlockedPending = false;
    bool m_certWarningPending = false;
    bool m_certWarningFlag = false;
};
