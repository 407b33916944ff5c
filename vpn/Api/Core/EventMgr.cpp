// EventMgr: queueing the API's events and delivering them to the application's callbacks.
// Part of the client API in vpn/Api/Core.
#include "Core/EventMgr.h"

#include "Public/ClientIfcBase.h"
#include "Logging/CAppLog.h"
#include "ResultCodes.h"

EventMgr::EventMgr(ClientIfcBase* owner) : m_owner(owner) {}

EventMgr::~EventMgr() = default;

// Callers must hold m_queueLock. This returns true when any list holds an event, an exit notice
// waits, or any pending flag is set. These are the same conditions deliverOne picks from, so while
// the queue is attached and not shut down, a false here means a pass delivers nothing.
bool EventMgr::eventAvailableLocked() const
{
    return !m_notices.empty() || !m_hints.empty() || !m_states.empty() || !m_exitNotice.empty() ||
           m_statsPending || m_serviceReady || m_serviceStatusPending || m_activeHostPending || m_promptPending ||
           m_bannerPending || m_reminderPending || m_certBlockedPending || m_certWarningPending;
}

// Callers must hold m_queueLock. A logout question counts while it waits in the queue (the pending
// flag set and the queued prompt of that type). It also counts after it was handed to
// UserPromptCB, until clearPendingConnectPromptInfo drops it.
bool EventMgr::ssoLogoutPendingLocked() const
{
    return (m_promptPending && m_queuedPrompt && m_queuedPrompt->getConnectPromptType() == ConnectPrompt_SsoLogout) ||
           (m_deliveredPrompt && m_deliveredPrompt->getConnectPromptType() == ConnectPrompt_SsoLogout);
}

// Each call must be paired with a deactivateLock, which releases the event lock taken here. With
// notify, the announcement is armed only when the queue was empty. For example, three events
// queued back to back arm once, so the application hears of them through a single EventAvailable.
void EventMgr::activateLock(bool notify)
{
    if (m_lockEnabled.load()) m_eventLock.Lock();
    if (!notify) return;
    std::lock_guard<std::mutex> guard(m_queueLock);
    if (!eventAvailableLocked()) m_notifyArmed = true;
}

void EventMgr::deactivateLock(bool notify)
{
    const bool lockEnabled = m_lockEnabled.load();
    // With notify false, used by readers, nothing is announced and the armed flag is left alone.
    if (notify) {
        bool call = false;
        {
            std::lock_guard<std::mutex> guard(m_queueLock);
            // Without the event model another producer may have taken the armed flag while this
            // one queued; the queue drains at once there, so whatever waits is announced.
            call = m_notifyArmed || (!lockEnabled && eventAvailableLocked());
        }
        // When shut down or detached, the flag stays armed, and setAttached makes the announcement
        // once the application attaches.
        if (call && !isShutdown() && isAttached()) {
            {
                std::lock_guard<std::mutex> guard(m_queueLock);
                m_notifyArmed = false;
            }
            // Called with the event lock held: the application only records that events wait.
            m_owner->EventAvailable();
        }
    }
    // This uses the value read on entry, so the unlock follows the same setting the rest of this
    // call saw.
    if (lockEnabled) m_eventLock.Unlock();
}

void EventMgr::addMessage(CUserNoticeData& notice)
{
    activateLock(true);
    // A notice with arguments wins over plain text. The catalog lookup runs in EventInst's
    // constructor, before the queue lock is taken.
    auto event = notice.m_message != nullptr ? std::make_unique<EventInst>(*notice.m_message, notice.m_type, notice.m_sensitive)
                                             : std::make_unique<EventInst>(notice.m_text, notice.m_type, notice.m_sensitive);
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        m_notices.push_back(std::move(event));
    }
    deactivateLock(true);
}

void EventMgr::clearMessage()
{
    activateLock(true);
    // The empty informational notice reaches the application through NoticeCB like any other, with
    // an empty text.
    auto event = std::make_unique<EventInst>(std::string(), MSGTYPE_INFO, false);
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        m_notices.push_back(std::move(event));
    }
    deactivateLock(true);
}

void EventMgr::setWMHint(WMHint hint, WMHintReason reason)
{
    activateLock(true);
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        m_hints.push_back(std::make_unique<EventInst>(hint, reason));
    }
    deactivateLock(true);
}

long EventMgr::setState(VPNState state, VPNSubState subState, std::string text, bool force)
{
    VX_LOG_VERBOSE(CUST_LOG_VPN_STATE, CUST_LOG_LEVEL_1, "setState %i %i", static_cast<int>(state),
                   static_cast<int>(subState));
    activateLock(true);
    long result = 0;
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        bool queue = true;
        // A repeat of the last committed state is dropped unless forced. For example,
        // Connected/Normal sent twice without force is queued once.
        if (state == m_lastState && subState == m_lastSubState && !force) {
            queue = false;
        } else if (state == VPNSTATE_DISCONNECTED) {
            // A Disconnected raised while a logout question is queued or shown is refused. The
            // last state and the queue stay as they were, and the caller gets the error.
            if (ssoLogoutPendingLocked()) {
                queue = false;
                result = EVENTMGR_ERROR_SSO_LOGOUT_PENDING;
            } else {
                // A Disconnected raised while a prompt is queued waits behind it. deliverOne skips
                // the whole state list while m_promptPending and m_stateHeld are both set, so the
                // prompt reaches the application first.
                m_stateHeld = m_promptPending;
            }
        } else {
            // Any other state lifts the hold, so states queued earlier flow again.
            m_stateHeld = false;
        }
        if (queue) {
            VX_LOG_VERBOSE(CUST_LOG_VPN_STATE, CUST_LOG_LEVEL_1, "Commit setting state %i %i",
                           static_cast<int>(state), static_cast<int>(subState));
            // These three fields are updated only for a committed state. getState and notifyState
            // read them, so a refused or dropped state leaves them unchanged.
            m_lastState = state;
            m_lastSubState = subState;
            m_lastStateText = text.c_str();
            m_states.push_back(std::make_unique<EventInst>(state, subState, m_lastStateText));
        }
    }
    deactivateLock(true);
    return result;
}

void EventMgr::notifyState()
{
    activateLock(true);
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        // The last committed state is queued again without the duplicate check or the hold rules
        // of setState.
        m_states.push_back(std::make_unique<EventInst>(m_lastState, m_lastSubState, m_lastStateText));
    }
    deactivateLock(true);
}

void EventMgr::setExitNotice(const std::string& text, int code)
{
    activateLock(true);
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        // Only one exit notice is kept, and a second call before delivery replaces both text and
        // code. An empty text means nothing waits, since eventAvailableLocked and deliverOne test
        // for emptiness.
        m_exitNotice = text;
        m_exitCode = code;
    }
    deactivateLock(true);
}

long EventMgr::setConnectPromptInfo(ConnectPromptInfo& prompt)
{
    activateLock(true);
    long result = 0;
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        // This is refused while a logout question is queued or shown, so that question cannot be
        // replaced. Otherwise a prompt queued earlier and not yet delivered is overwritten.
        if (ssoLogoutPendingLocked()) {
            result = EVENTMGR_ERROR_SSO_LOGOUT_PENDING;
        } else {
            m_queuedPrompt = std::make_unique<ConnectPromptInfo>(prompt);
            m_promptPending = true;
        }
    }
    deactivateLock(true);
    return result;
}

void EventMgr::setStats(VPNStats* stats)
{
    activateLock(true);
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        // Only the latest statistics are kept. Null clears the pending flag and leaves the stored
        // copy untouched.
        if (stats != nullptr) m_stats = *stats;
        m_statsPending = stats != nullptr;
    }
    deactivateLock(true);
}

void EventMgr::setServiceReady()
{
    activateLock(true);
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        m_serviceReady = true;
    }
    // The event lock is already held here. Because it is recursive, the nested setter's
    // activateLock and deactivateLock pair within this call.
    setServiceStatus(VpnApprovalStatus{{1u, false}});
    deactivateLock(true);
}

void EventMgr::setServiceStatus(const VpnApprovalStatus& status)
{
    activateLock(true);
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        // The status is merged: each key given overwrites its entry, and keys not given keep their
        // earlier values. The whole merged map is then delivered once.
        for (const auto& [fault, value] : status) m_serviceStatus[fault] = value;
        m_serviceStatusPending = true;
    }
    deactivateLock(true);
}

void EventMgr::setActiveHost(const std::string& host)
{
    activateLock(true);
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        // The latest host wins, and several calls before a pass give one delivery. Banner and
        // reminder below work the same way.
        m_activeHost = host;
        m_activeHostPending = true;
    }
    deactivateLock(true);
}

void EventMgr::setBanner(const std::string& banner)
{
    activateLock(true);
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        m_banner = banner;
        m_bannerPending = true;
    }
    deactivateLock(true);
}

void EventMgr::setPreConnectReminder(const std::string& reminder)
{
    activateLock(true);
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        m_reminder = reminder;
        m_reminderPending = true;
    }
    deactivateLock(true);
}

void EventMgr::setCertBlocked(const std::string& certificate)
{
    activateLock(true);
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        m_certBlockedPending = true;
        // The certificate is shared with setCertWarning, so whichever setter ran last supplies the
        // text.
        m_certificate = certificate;
    }
    deactivateLock(true);
}

void EventMgr::setCertWarning(const std::string& certificate, const std::list<std::string>& reasons, bool flag)
{
    activateLock(true);
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        m_certWarningPending = true;
        m_certWarningFlag = flag;
        m_certificate = certificate;
        m_certReasons = reasons;
    }
    deactivateLock(true);
}

ConnectPromptInfo* EventMgr::getPendingConnectPromptInfo()
{
    // Only the queue lock is taken. The event lock is not, so this can be called even while a
    // setter runs on another thread.
    std::lock_guard<std::mutex> guard(m_queueLock);
    return m_deliveredPrompt.get();
}

bool EventMgr::copyPendingConnectPromptInfo(ConnectPromptInfo& out)
{
    activateLock(false);
    bool found = false;
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        if (m_deliveredPrompt) {
            out = *m_deliveredPrompt;
            found = true;
        }
    }
    deactivateLock(false);
    return found;
}

void EventMgr::clearPendingConnectPromptInfo()
{
    activateLock(false);
    std::shared_ptr<ConnectPromptInfo> old;
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        // The pointer is swapped out under the queue lock, and the prompt is released at scope
        // end, outside it. A pass that is delivering the prompt keeps its own shared copy alive.
        old.swap(m_deliveredPrompt);
    }
    deactivateLock(false);
}

VPNState EventMgr::getState()
{
    activateLock(false);
    VPNState state;
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        // This is the last committed state, which can be ahead of what StateCB has delivered.
        state = m_lastState;
    }
    deactivateLock(false);
    return state;
}

bool EventMgr::isEventAvailable()
{
    std::lock_guard<std::mutex> guard(m_queueLock);
    return eventAvailableLocked();
}

bool EventMgr::isShutdown()
{
    std::lock_guard<CManualLock> guard(m_shutdownLock);
    return m_shutdown;
}

bool EventMgr::isAttached()
{
    std::lock_guard<CManualLock> guard(m_attachedLock);
    return m_attached;
}

void EventMgr::setAttached()
{
    bool armed = false;
    {
        // The armed flag is taken and cleared under the attached lock, so an announcement deferred
        // while detached is made once after attaching. EventAvailable is then called with neither
        // lock held.
        std::lock_guard<CManualLock> guard(m_attachedLock);
        {
            std::lock_guard<std::mutex> queue(m_queueLock);
            armed = m_notifyArmed;
            m_notifyArmed = false;
        }
        m_attached = true;
    }
    if (armed && !isShutdown()) m_owner->EventAvailable();
}

void EventMgr::setShutdown()
{
    {
        std::lock_guard<CManualLock> guard(m_shutdownLock);
        m_shutdown = true;
    }
    // Shutdown also detaches, which stops both announcement in deactivateLock and delivery in
    // deliverOne.
    unSetAttached();
}

void EventMgr::unSetAttached()
{
    std::lock_guard<CManualLock> guard(m_attachedLock);
    m_attached = false;
}

void EventMgr::ProcessEvents()
{
    const bool locking = m_lockEnabled.load();
    std::unique_lock<CManualLock> delivery(m_deliveryLock, std::defer_lock);
    if (locking) delivery.lock();
    // The loop runs until a pass delivers nothing, because the queue is empty, shut down or
    // detached. Events queued by callbacks during the loop are therefore delivered in this same
    // call.
    while (deliverOne(locking)) {
    }
}

bool EventMgr::deliverOne(bool locking)
{
    // Asked before the pick, with no lock of this queue held: the answer comes from the
    // connection manager, which queues events while it holds its own lock.
    bool promptWaiting = false;
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        promptWaiting = m_promptPending;
    }
    // The owner is asked only when a prompt waits. When asked, the delivered copy is marked with
    // an origin.
    const bool requestActive = promptWaiting && m_owner->isConnectRequestActive();

    enum Kind { NONE, EXIT, HINT, STATE, NOTICE, PROMPT, READY, STATS, HOST, BANNER, REMINDER, WARNING, BLOCKED, STATUS };
    Kind kind = NONE;
    std::unique_ptr<EventInst> event;
    std::string text;
    int code = 0;
    VPNStats stats;
    std::list<std::string> reasons;
    bool flag = false;
    VpnApprovalStatus status;
    std::shared_ptr<ConnectPromptInfo> prompt;
    std::shared_ptr<ConnectPromptInfo> replacedPrompt;
    {
        std::unique_lock<CManualLock> events(m_eventLock, std::defer_lock);
        if (locking) events.lock();
        // Returning here ends ProcessEvents and leaves queued events for a later call.
        if (isShutdown() || !isAttached()) return false;
        std::lock_guard<std::mutex> guard(m_queueLock);
        // One event is taken per pass, in this order: exit notice, hints, states, notices, prompt,
        // service ready, stats, host, banner, reminder, certificate warning, certificate blocked,
        // service status. For example, with a state and a notice queued, the first pass delivers
        // the state and the second delivers the notice.
        if (!m_exitNotice.empty()) {
            kind = EXIT;
            text.swap(m_exitNotice);
            code = m_exitCode;
        } else if (!m_hints.empty()) {
            kind = HINT;
            event = std::move(m_hints.front());
            m_hints.pop_front();
        } else if (!m_states.empty() && !(m_promptPending && m_stateHeld)) {
            kind = STATE;
            event = std::move(m_states.front());
            m_states.pop_front();
        } else if (!m_notices.empty()) {
            kind = NOTICE;
            event = std::move(m_notices.front());
            m_notices.pop_front();
        } else if (m_promptPending) {
            kind = PROMPT;
            m_promptPending = false;
            // Clearing the hold lets the states held behind this prompt follow on the next passes.
            m_stateHeld = false;
            // The queued prompt is copied, and this pass and m_deliveredPrompt share the copy. A
            // later setConnectPromptInfo can therefore replace the queued one without touching
            // what the callback sees.
            prompt = std::make_shared<ConnectPromptInfo>(*m_queuedPrompt);
            if (requestActive) prompt->setPromptOrigin(2);
            // Made the delivered prompt in the same step that takes it off the queue: a logout
            // question stays visible to setState and setConnectPromptInfo throughout.
            replacedPrompt = std::move(m_deliveredPrompt);
            m_deliveredPrompt = prompt;
        } else if (m_serviceReady) {
            kind = READY;
            m_serviceReady = false;
        } else if (m_statsPending) {
            kind = STATS;
            m_statsPending = false;
            stats = m_stats;
        } else if (m_activeHostPending) {
            kind = HOST;
            m_activeHostPending = false;
            text = m_activeHost;
        } else if (m_bannerPending) {
            kind = BANNER;
            m_bannerPending = false;
            text = m_banner;
        } else if (m_reminderPending) {
            kind = REMINDER;
            m_reminderPending = false;
            text = m_reminder;
        } else if (m_certWarningPending) {
            kind = WARNING;
            m_certWarningPending = false;
            text.swap(m_certificate);
            // After the swap, the member is cleared so the next setter starts from an empty
            // certificate.
            m_certificate.clear();
            reasons.swap(m_certReasons);
            flag = m_certWarningFlag;
        } else if (m_certBlockedPending) {
            kind = BLOCKED;
            m_certBlockedPending = false;
            text.swap(m_certificate);
            m_certificate.clear();
        } else if (m_serviceStatusPending) {
            kind = STATUS;
            m_serviceStatusPending = false;
            status = m_serviceStatus;
        }
    }

    // Callbacks run after every lock of this queue is released and use only the locals filled
    // above. A callback may therefore queue further events or call ProcessEvents again.
    switch (kind) {
    case NONE: return false;
    case EXIT: m_owner->ExitNoticeCB(text, code); break;
    case HINT: m_owner->WMHintCB(event->m_hint, event->m_hintReason); break;
    case STATE:
        VX_LOG_VERBOSE(CUST_LOG_VPN_STATE, CUST_LOG_LEVEL_1, "Invoking StateCB state=%i substate=%i",
                       static_cast<int>(event->m_state), static_cast<int>(event->m_subState));
        // The state text is handed over as a plain string built from the event's secure text.
        m_owner->StateCB(event->m_state, event->m_subState, std::string(event->m_text.str()));
        VX_LOG_VERBOSE(CUST_LOG_VPN_STATE, CUST_LOG_LEVEL_1, "Invoked StateCB");
        break;
    case NOTICE: m_owner->NoticeCB(event->m_text.str(), event->m_type, event->m_sensitive); break;
    case PROMPT: m_owner->UserPromptCB(*prompt); break;
    case READY: m_owner->ServiceReadyCB(); break;
    case STATS: m_owner->StatsCB(stats); break;
    case HOST: m_owner->deliverWebLaunchHostCB(text); break;
    case BANNER: m_owner->BannerCB(text); break;
    case REMINDER: m_owner->PreConnectReminderCB(text); break;
    case WARNING: m_owner->CertWarningCB(text, reasons, flag); break;
    case BLOCKED: m_owner->CertBlockedCB(text); break;
    case STATUS: m_owner->ServiceStatusCB(status); break;
    }
    return true;
}
