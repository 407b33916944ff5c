// CScriptingMgr: the process-wide manager of user scripts: decides when the connect, disconnect
// and captive-portal scripts are due, whether they may run, and launches each on a script thread.
// Part of the user scripts in vpn/Api/Scripting.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AgentSessionTypes.h"
#include "Public/ApiTypes.h"
#include "IPC/CCEvent.h"
#include "Utility/CExecutionContext.h"
#include "Utility/CInstanceSmartPtr.h"
#include "Utility/CManualLock.h"

class CScriptThread;

// Notifications arrive on the agent IPC thread, the connection manager's thread and the client
// core's threads; the queued-event callback runs on the agent IPC thread (execution context 0).
// m_lock guards every member; launching, and interrupting a previous script (which waits for its
// thread), happen under it. A script thread never takes the lock. sm_instanceLock guards the
// instance pointer and its acquisition count.
class CScriptingMgr
{
public:
    enum ScriptEvent : unsigned int
    {
        SCRIPT_EVENT_NONE = 0,
        SCRIPT_EVENT_ON_CONNECT = 1,
        SCRIPT_EVENT_ON_DISCONNECT = 2,
        SCRIPT_EVENT_ON_ENTER_CP_REMEDIATION = 3,
        SCRIPT_EVENT_ON_EXIT_CP_REMEDIATION = 4,
    };

    // Data a script category may wait for.
    static constexpr std::uint32_t DATA_INVOKED_BY = 0x1;           // the session told who started it
    static constexpr std::uint32_t DATA_PREFERENCES_RELOADED = 0x2;  // preferences reloaded for it

    // SCRIPTINGMGR_ERROR_ALREADY_INITIALIZED (instance null) while an instance exists; otherwise
    // the construction's code (logged, nothing published) or 0 with one acquisition.
    [[nodiscard]] static long createSingletonInstance(CScriptingMgr*& instance, bool startBeforeLogon);
    // The instance with one more acquisition, or null.
    static CScriptingMgr* acquireInstance();
    // Drops one acquisition; the last one destroys the instance.
    void releaseInstance();

    // Destroys the queued-event event, then abandons every running script.
    virtual ~CScriptingMgr();
    CScriptingMgr(const CScriptingMgr&) = delete;
    CScriptingMgr& operator=(const CScriptingMgr&) = delete;

    void TunnelStateChange(STATE previous, STATE current);
    void NetworkStateChange(NETENV_STATE netEnv, bool canRemediate);
    void SetInvokedBySBL(bool invokedBySBL);
    void PreferencesReloaded();
    void SetFullAgentConnection(bool full);
    void SetSCEPAutoEnrollment(bool enrollment);
    // File names the gateway gives; used as they are only when they are bare names (checked at
    // launch).
    void SetOnConnectScriptName(const std::string& name);
    void SetOnDisconnectScriptName(const std::string& name);

#ifdef VX_TEST_SEAMS
    // The process ids of abandoned scripts not reaped yet.
    std::vector<int> AbandonedForTest();
    // The data bits available now.
    std::uint32_t AvailableDataForTest();
#endif

private:
    struct ScriptCategoryState
    {
        ScriptEvent pendingEvent = SCRIPT_EVENT_NONE;
        std::unique_ptr<CScriptThread> scriptThread;
        std::uint32_t requiredData = 0;
    };

    CScriptingMgr(long& result, bool startBeforeLogon);

    static void processQueuedEventCB(void* context, int value);
    void processQueuedEvent();
    [[nodiscard]] long launchScript(ScriptCategoryState& category);
    bool isEnabled(ScriptEvent event);
    [[nodiscard]] long getScript(ScriptEvent event, std::string& directory, std::string& name);
    std::string getScriptDir();
    void reapAbandonedScripts();
    void signalQueuedEvent();

    CInstanceSmartPtr<CExecutionContext> m_context;
    std::unique_ptr<CCEvent> m_queuedEvent;
    ScriptCategoryState m_tunnel;
    ScriptCategoryState m_captivePortal;
    std::uint32_t m_availableData = 0;
    bool m_startBeforeLogon;
    bool m_fullAgentConnection = false;
    bool m_scepAutoEnrollment = false;
    bool m_inCaptivePortal = false;
    std::string m_onConnectScriptName;
    std::string m_onDisconnectScriptName;
    std::vector<int> m_abandonedScripts;
    CManualLock m_lock{500};

    static CScriptingMgr* sm_pInstance;
    static std::uint32_t sm_uiAcquisitionCount;
    static CManualLock sm_instanceLock;
};
