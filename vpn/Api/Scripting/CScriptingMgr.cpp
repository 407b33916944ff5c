// CScriptingMgr: when user scripts are due, whether they may run, and where they are found.
// Part of the user scripts in vpn/Api/Scripting.
#include "Scripting/CScriptingMgr.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "Scripting/CScriptThread.h"
#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "Prefs/PreferenceMgr.h"
#include "ResultCodes.h"
#include "Utility/CStoragePath.h"

// sm_pInstance and sm_uiAcquisitionCount change together under sm_instanceLock. The pointer is
// non-null exactly while the count is above zero.
CScriptingMgr* CScriptingMgr::sm_pInstance = nullptr;
std::uint32_t CScriptingMgr::sm_uiAcquisitionCount = 0;
CManualLock CScriptingMgr::sm_instanceLock;

namespace {

// The tunnel category waits for both bits, 0x1 | 0x2 = 0x3. The captive-portal category keeps
// requiredData at 0, so it never waits for data.
constexpr std::uint32_t TUNNEL_REQUIRED_DATA = CScriptingMgr::DATA_INVOKED_BY | CScriptingMgr::DATA_PREFERENCES_RELOADED;

// Gives the file-name prefix searched for in the script folder. SCRIPT_EVENT_NONE and any unknown
// value give null, which getScript reports as an unrecognized event.
const char* prefixOf(CScriptingMgr::ScriptEvent event)
{
    switch (event) {
    case CScriptingMgr::SCRIPT_EVENT_ON_CONNECT: return "OnConnect";
    case CScriptingMgr::SCRIPT_EVENT_ON_DISCONNECT: return "OnDisconnect";
    case CScriptingMgr::SCRIPT_EVENT_ON_ENTER_CP_REMEDIATION: return "OnEnterCPRemediation";
    case CScriptingMgr::SCRIPT_EVENT_ON_EXIT_CP_REMEDIATION: return "OnExitCPRemediation";
    default: return nullptr;
    }
}

// A name the gateway gives must name a file directly inside the script folder: no separator, no
// NUL or other control character, and not one of the folder links.
bool isBareFileName(const std::string& name)
{
    // Rejecting "." and ".." keeps a name from resolving to the folder itself or its parent. For
    // example, "a/b" and "x\n" fail, while "OnConnect.sh" passes.
    if (name.empty() || name == "." || name == "..") return false;
    // The unsigned char loop variable makes bytes of 0x80 and above, as in UTF-8 names, compare as
    // large values and pass, instead of comparing as negative and being rejected.
    for (const unsigned char c : name)
        if (c == '/' || c < 0x20 || c == 0x7F) return false;
    return true;
}

// Whether directory/name may run: once symlinks are resolved, a regular file directly inside
// the (resolved) folder, executable by this process and writable by neither group nor others.
// Anything else in the folder is never launched, so a link out of it or a file others could
// rewrite cannot become the user's script.
bool isRunnableScript(const std::string& directory, const std::string& name)
{
    std::error_code error;
    // The error_code overloads are used, so a missing folder or file gives false instead of
    // throwing.
    const std::filesystem::path folder = std::filesystem::canonical(directory, error);
    if (error) return false;
    const std::filesystem::path target = std::filesystem::canonical(folder / name, error);
    // Comparing the resolved parent with the resolved folder catches a link leading out of the
    // folder. For example, OnConnect.sh linking to /tmp/x resolves to /tmp/x, and its parent /tmp
    // differs from the folder.
    if (error || target.parent_path() != folder) return false;
    struct stat info{};
    // stat runs on the resolved target, so the mode and type checked are the file's own, not those
    // of a link.
    if (::stat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    // Any group or other write bit refuses the file. For example, mode 0775 fails and 0755 passes.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
    // access checks execute permission using the process's real user and group ids.
    return ::access(target.c_str(), X_OK) == 0;
}

// True when the abandoned script pid may leave the list: it ended (and is reaped now), or it
// cannot be waited for.
bool waitOnProcess(int pid)
{
    // pid 0 is what Release reports when nothing was abandoned, so it leaves the list at once.
    if (pid == 0) return true;
    int status = 0;
    // WNOHANG makes this a poll. A result of 0 means the process still runs and stays listed; a
    // positive result means it has been reaped.
    const pid_t result = ::waitpid(pid, &status, WNOHANG);
    // A failure such as ECHILD, for a pid that is not a child of this process, is logged and the
    // pid dropped. Otherwise the entry would never leave the list.
    if (result < 0) {
        VX_LOG_RC_MSG('W', "waitpid", static_cast<long>(errno), "pid %d", pid);
        return true;
    }
    return result != 0;
}

}  // namespace

long CScriptingMgr::createSingletonInstance(CScriptingMgr*& instance, bool startBeforeLogon)
{
    // instance is nulled before anything else, so every failure path leaves the caller with null.
    instance = nullptr;
    std::lock_guard<CManualLock> guard(sm_instanceLock);
    // Checked and published under the instance lock, so two concurrent creators cannot both
    // publish an instance.
    if (sm_pInstance != nullptr || sm_uiAcquisitionCount != 0) return SCRIPTINGMGR_ERROR_ALREADY_INITIALIZED;
    long result = SCRIPTINGMGR_ERROR_UNEXPECTED;
    // The unique_ptr deletes a manager whose construction failed. Only a successful one is
    // released into sm_pInstance.
    std::unique_ptr<CScriptingMgr> created(new CScriptingMgr(result, startBeforeLogon));
    if (result != 0) {
        VX_LOG_RC('E', "CScriptingMgr::CScriptingMgr", result);
        return result;
    }
    sm_pInstance = created.release();
    // The creator holds this first acquisition and must call releaseInstance for the manager ever
    // to be destroyed.
    sm_uiAcquisitionCount = 1;
    instance = sm_pInstance;
    return 0;
}

CScriptingMgr* CScriptingMgr::acquireInstance()
{
    std::lock_guard<CManualLock> guard(sm_instanceLock);
    // A null instance is returned without touching the count.
    if (sm_pInstance != nullptr) ++sm_uiAcquisitionCount;
    return sm_pInstance;
}

void CScriptingMgr::releaseInstance()
{
    CScriptingMgr* last = nullptr;
    {
        std::lock_guard<CManualLock> guard(sm_instanceLock);
        // A call on an object that is not the current instance, or with no acquisition left, does
        // nothing.
        if (sm_pInstance != this || sm_uiAcquisitionCount == 0) return;
        if (--sm_uiAcquisitionCount == 0) {
            last = sm_pInstance;
            sm_pInstance = nullptr;
        }
    }
    // Destroyed outside the instance lock: abandoning a script waits for its thread.
    delete last;
}

CScriptingMgr::CScriptingMgr(long& result, bool startBeforeLogon) : m_startBeforeLogon(startBeforeLogon)
{
    m_tunnel.requiredData = TUNNEL_REQUIRED_DATA;
    // The queued event is registered in this context's event list, so processQueuedEventCB runs on
    // that context's thread. A missing context fails the construction.
    m_context = CExecutionContext::acquireInstance(CExecutionContext::AGENT_IPC_CONTEXT);
    if (!m_context) {
        result = EXECUTIONCONTEXT_ERROR_NO_INSTANCE;
        VX_LOG_RC('E', "CInstanceSmartPtr<CExecutionContext>", result);
        return;
    }
    result = 0;
    // result is reset to 0 because the event reports only through it. A failure here reaches
    // createSingletonInstance, which then discards the manager.
    m_queuedEvent = std::make_unique<CCEvent>(result, &m_context->GetEventList(), CCEvent::EVENT_TYPE_ALWAYS,
                                              &CScriptingMgr::processQueuedEventCB, nullptr, 0, -1,
                                              CCEvent::EVENT_HANDLE_NONE, "Scripting Queued Event");
    if (result != 0) {
        VX_LOG_RC('E', "CCEvent::CCEvent", result);
        m_queuedEvent.reset();
    }
}

CScriptingMgr::~CScriptingMgr()
{
    m_queuedEvent.reset();
    std::lock_guard<CManualLock> guard(m_lock);
    for (ScriptCategoryState* category : {&m_tunnel, &m_captivePortal}) {
        // Resetting the thread runs its destructor, which abandons the script and waits for the
        // thread while m_lock is held. The wait cannot block on m_lock because a script thread
        // never takes it.
        category->scriptThread.reset();
        category->pendingEvent = SCRIPT_EVENT_NONE;
    }
}

void CScriptingMgr::reapAbandonedScripts()
{
    // Each notification first polls the abandoned pids, so ended scripts are reaped without a
    // thread of their own.
    std::erase_if(m_abandonedScripts, [](int pid) { return waitOnProcess(pid); });
}

void CScriptingMgr::TunnelStateChange(STATE previous, STATE current)
{
    std::lock_guard<CManualLock> guard(m_lock);
    reapAbandonedScripts();
    // The warning is logged whenever a new state other than AUTHENTICATING arrives while a tunnel
    // event is still held back for data.
    if (current != STATE_AUTHENTICATING && m_tunnel.pendingEvent != SCRIPT_EVENT_NONE)
        VX_LOG_WARNING("Ignoring queued scripting event (%d) which was never processed.",
                       static_cast<int>(m_tunnel.pendingEvent));
    // OnConnect is due only on a move into CONNECTED from CONNECTING or UNDEFINED. A return to
    // CONNECTED from any other state does not run it again.
    if (current == STATE_CONNECTED && (previous == STATE_CONNECTING || previous == STATE_UNDEFINED)) {
        m_tunnel.pendingEvent = SCRIPT_EVENT_ON_CONNECT;
        (void)launchScript(m_tunnel);
    } else if (current == STATE_DISCONNECTED && previous == STATE_DISCONNECTING) {
        m_tunnel.pendingEvent = SCRIPT_EVENT_ON_DISCONNECT;
        (void)launchScript(m_tunnel);
    } else if (current == STATE_AUTHENTICATING) {
        m_tunnel.pendingEvent = SCRIPT_EVENT_NONE;
    }
}

void CScriptingMgr::NetworkStateChange(NETENV_STATE netEnv, bool canRemediate)
{
    std::lock_guard<CManualLock> guard(m_lock);
    reapAbandonedScripts();
    // Entering remediation needs both the web-auth state and canRemediate. Any other combination
    // counts as leaving it.
    if (netEnv == NETENV_WEB_AUTH_REQUIRED && canRemediate) {
        // m_inCaptivePortal makes both directions fire on change only. For example, web-auth,
        // web-auth, then accessible gives one enter script and one exit script, and an exit never
        // runs without an earlier enter.
        if (m_inCaptivePortal) return;
        m_inCaptivePortal = true;
        if (m_captivePortal.pendingEvent != SCRIPT_EVENT_NONE)
            VX_LOG_WARNING("Ignoring queued scripting event %d for EnterCPRemediationScript.",
                           static_cast<int>(m_captivePortal.pendingEvent));
        m_captivePortal.pendingEvent = SCRIPT_EVENT_ON_ENTER_CP_REMEDIATION;
    } else {
        if (!m_inCaptivePortal) return;
        m_inCaptivePortal = false;
        if (m_captivePortal.pendingEvent != SCRIPT_EVENT_NONE)
            VX_LOG_WARNING("Ignoring queued scripting event %d for ExitCPRemediationScript.",
                           static_cast<int>(m_captivePortal.pendingEvent));
        m_captivePortal.pendingEvent = SCRIPT_EVENT_ON_EXIT_CP_REMEDIATION;
    }
    (void)launchScript(m_captivePortal);
}

void CScriptingMgr::signalQueuedEvent()
{
    // Without the event the signal counts as failed and is logged, and nothing retries the
    // held-back event until launchScript is called again.
    const long rc = m_queuedEvent ? m_queuedEvent->SetEvent(false) : EVENT_ERROR_SET_FAILED;
    if (rc != 0) VX_LOG_RC('E', "CCEvent::SetEvent", rc);
}

void CScriptingMgr::SetInvokedBySBL(bool)
{
    std::lock_guard<CManualLock> guard(m_lock);
    // The bit stays set until an OnDisconnect launch clears it. Only the arrival is recorded here.
    m_availableData |= DATA_INVOKED_BY;
    // Signalling the queued event makes processQueuedEventCB retry any category held back for this
    // data.
    signalQueuedEvent();
}

void CScriptingMgr::PreferencesReloaded()
{
    std::lock_guard<CManualLock> guard(m_lock);
    m_availableData |= DATA_PREFERENCES_RELOADED;
    signalQueuedEvent();
}

void CScriptingMgr::SetFullAgentConnection(bool full)
{
    std::lock_guard<CManualLock> guard(m_lock);
    // isEnabled reads this at launch time, so a change does not affect a script already running.
    m_fullAgentConnection = full;
}

void CScriptingMgr::SetSCEPAutoEnrollment(bool enrollment)
{
    std::lock_guard<CManualLock> guard(m_lock);
    m_scepAutoEnrollment = enrollment;
}

void CScriptingMgr::SetOnConnectScriptName(const std::string& name)
{
    std::lock_guard<CManualLock> guard(m_lock);
    // Kept until the next OnDisconnect launch clears it. An empty name makes getScript search the
    // folder by prefix instead.
    m_onConnectScriptName = name;
}

void CScriptingMgr::SetOnDisconnectScriptName(const std::string& name)
{
    std::lock_guard<CManualLock> guard(m_lock);
    m_onDisconnectScriptName = name;
}

void CScriptingMgr::processQueuedEventCB(void*, int)
{
    // The callback is static and receives no object, so it acquires the singleton itself. When no
    // instance exists, the event is logged and nothing is launched.
    CInstanceSmartPtr<CScriptingMgr> manager(acquireInstance());
    if (!manager) {
        VX_LOG_RC('E', "CInstanceSmartPtr<ispScriptingMgr>", SCRIPTINGMGR_ERROR_NO_INSTANCE);
        return;
    }
    manager->processQueuedEvent();
}

void CScriptingMgr::processQueuedEvent()
{
    std::lock_guard<CManualLock> guard(m_lock);
    (void)launchScript(m_tunnel);
    (void)launchScript(m_captivePortal);
}

long CScriptingMgr::launchScript(ScriptCategoryState& category)
{
    const ScriptEvent event = category.pendingEvent;
    if (event == SCRIPT_EVENT_NONE) return 0;
    // Missing data keeps the event pending; the queued-event event retries it when data arrives.
    if ((category.requiredData & ~m_availableData) != 0) return SCRIPTINGMGR_ERROR_INSUFFICIENT_SCRIPT_DATA;

    long result = 0;
    std::string directory;
    std::string name;
    // A disabled event leaves the category's previous script untouched. Only an enabled event
    // first interrupts it.
    if (!isEnabled(event)) {
        result = SCRIPTINGMGR_ERROR_SCRIPT_IS_NOT_ENABLED;
    } else {
        if (category.scriptThread) {
            int abandoned = 0;
            // abandon is false, so the old thread's own terminate setting decides whether its
            // script is killed or left running. The pid of a script left running is kept for later
            // reaping.
            const long releaseRc = category.scriptThread->Release(abandoned, false);
            if (releaseRc != 0) VX_LOG_RC('E', "CScriptThread::Release", releaseRc);
            category.scriptThread.reset();
            if (abandoned != 0) m_abandonedScripts.push_back(abandoned);
        }
        result = getScript(event, directory, name);
    }
    bool terminate = false;
    if (result == 0) {
        // The preference is read anew at each launch, so a change applies from the next script on,
        // which receives it as its terminate flag.
        CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
        std::string value;
        if (!preferences) {
            result = PREFERENCEMGR_ERROR_NO_INSTANCE;
            VX_LOG_RC('E', "CInstanceSmartPtr<PreferenceMgr>", result);
        } else if ((result = preferences->getPreferenceValue(TerminateScriptOnNextEvent, value)) != 0) {
            VX_LOG_RC_MSG('E', "PreferenceMgr::getPreference", result, "TerminateScriptOnNextEvent");
        } else {
            // Only the exact text "true" turns termination on. Any other value, such as "True",
            // leaves it off.
            terminate = value == "true";
        }
    }
    if (result == 0) {
        auto thread = std::make_unique<CScriptThread>(result, directory, name, terminate);
        if (result != 0) {
            VX_LOG_RC('E', "CScriptThread::CScriptThread", result);
        } else if ((result = thread->Start()) != 0) {
            VX_LOG_RC('E', "CScriptThread::Start", result);
        } else {
            // The thread is kept only once it has started. On any failure the unique_ptr destroys
            // the unstarted thread when this block ends.
            category.scriptThread = std::move(thread);
        }
    }
    // Every outcome from here on consumes the event: a script that is disabled, missing or
    // failed to start is not retried.
    if (event == SCRIPT_EVENT_ON_DISCONNECT) {
        // A disconnect uses up the data bits and the gateway names, so the next connection must
        // report both again before its OnConnect runs. For example, 0x3 becomes 0x0.
        m_availableData &= ~category.requiredData;
        m_onConnectScriptName.clear();
        m_onDisconnectScriptName.clear();
    }
    category.pendingEvent = SCRIPT_EVENT_NONE;
    return result;
}

// One answer serves every event. It is yes only when EnableScripting reads exactly "true", the
// agent connection is full, the client did not start before logon, and SCEP auto-enrollment is not
// set.
bool CScriptingMgr::isEnabled(ScriptEvent)
{
    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    // Any failure to read the preference counts as disabled.
    if (!preferences) {
        VX_LOG_RC('E', "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return false;
    }
    std::string value;
    const long rc = preferences->getPreferenceValue(EnableScripting, value);
    if (rc != 0) {
        VX_LOG_RC_MSG('E', "PreferenceMgr::getPreference", rc, "EnableScripting");
        return false;
    }
    return value == "true" && m_fullAgentConnection && !m_startBeforeLogon && !m_scepAutoEnrollment;
}

std::string CScriptingMgr::getScriptDir()
{
    CInstanceSmartPtr<CStoragePath> storage(CStoragePath::acquireInstance());
    if (!storage) {
        VX_LOG_RC('E', "CInstanceSmartPtr<StoragePath>", CSTORAGEPATH_ERROR_NO_INSTANCE);
        return "";
    }
    // "script" is appended directly to the returned path. An empty result, when no storage path
    // exists, makes the prefix search report no script.
    return storage->GetVpnGlobalDataPath() + "script";
}

long CScriptingMgr::getScript(ScriptEvent event, std::string& directory, std::string& name)
{
    name.clear();
    directory = getScriptDir();
    const std::string* named = nullptr;
    // A gateway name applies only to its own event. The captive-portal events, and events whose
    // name is empty, search the folder by prefix.
    if (event == SCRIPT_EVENT_ON_CONNECT && !m_onConnectScriptName.empty()) named = &m_onConnectScriptName;
    if (event == SCRIPT_EVENT_ON_DISCONNECT && !m_onDisconnectScriptName.empty()) named = &m_onDisconnectScriptName;
    if (named != nullptr) {
        const char* kind = event == SCRIPT_EVENT_ON_CONNECT ? "OnConnect" : "OnDisconnect";
        // The gateway's name only selects a file of the user's folder; it never reaches another.
        if (!isBareFileName(*named)) {
            VX_LOG_WARNING("Refusing headend configured %s script name '%s'", kind,
                           LogSafeText::Escape(*named).c_str());
            return SCRIPTINGMGR_ERROR_NO_SCRIPT_FOUND;
        }
        const std::string path = directory + "/" + *named;
        if (!isRunnableScript(directory, *named)) {
            VX_LOG_WARNING("Unable to find headend configured %s script %s", kind,
                           LogSafeText::Escape(path).c_str());
            return SCRIPTINGMGR_ERROR_NO_SCRIPT_FOUND;
        }
        name = *named;
        return 0;
    }
    const char* prefix = prefixOf(event);
    if (prefix == nullptr) return SCRIPTINGMGR_ERROR_UNRECOGNIZED_SCRIPT_EVENT;
    // With no folder path there is nothing to open.
    if (directory.empty()) return SCRIPTINGMGR_ERROR_NO_SCRIPT_FOUND;
    DIR* folder = ::opendir(directory.c_str());
    if (folder == nullptr) return SCRIPTINGMGR_ERROR_NO_SCRIPT_FOUND;
    const std::string_view wanted(prefix);
    long result = SCRIPTINGMGR_ERROR_NO_SCRIPT_FOUND;
    // Entries come in readdir order, which is not sorted. When several files share the prefix,
    // e.g. OnConnect1.sh and OnConnect2.sh, the first one returned that passes the checks runs.
    while (const dirent* entry = ::readdir(folder)) {
        const std::string entryName(entry->d_name);
        // The prefix match is case-sensitive, so "onconnect.sh" is not taken for an OnConnect
        // script.
        if (!entryName.starts_with(wanted)) continue;
        // A file with the prefix that fails the checks is skipped with a warning, and the search
        // continues with the next entry.
        if (!isRunnableScript(directory, entryName)) {
            VX_LOG_WARNING("Skipping script '%s': not an executable regular file of the script folder that only its "
                           "owner can change",
                           LogSafeText::Escape(entryName).c_str());
            continue;
        }
        name = entryName;
        result = 0;
        break;
    }
    ::closedir(folder);
    return result;
}

#ifdef VX_TEST_SEAMS
// The list is copied under m_lock, so a test sees a consistent snapshot.
std::vector<int> CScriptingMgr::AbandonedForTest()
{
    std::lock_guard<CManualLock> guard(m_lock);
    return m_abandonedScripts;
}

std::uint32_t CScriptingMgr::AvailableDataForTest()
{
    std::lock_guard<CManualLock> guard(m_lock);
    return m_availableData;
}
#endif
