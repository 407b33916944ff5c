// EventMgr: the queue of everything the API tells the application, and its delivery to the
// application's callbacks in a fixed order of priority. Part of the client API in vpn/Api.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "ApiTypes.h"
#include "ConnectPromptInfo.h"
#include "CUserNoticeData.h"
#include "EventInst.h"
#include "Utility/CManualLock.h"
#include "VPNStats.h"

class ClientIfcBase;

// Producers on any thread call the setters; the application drains the queue with
// ProcessEvents, and every callback runs there on the calling thread.
// Locks, in order: the event lock (held through a whole ProcessEvents and around each setter
// while the event model is on; recursive, so a callback may queue), then the inner queue lock
// (always taken around each read or change of the queues, never held across a callback or
// EventAvailable), then the shutdown or attached lock. Without the event model the event lock is
// off and two producers may deliver at once; the inner lock still keeps the queues whole, and
// each pass hands its callback copies, never a slot another thread may change.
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
    // One pass: delivers at most one event; false when nothing was delivered.
    bool deliverOne();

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
