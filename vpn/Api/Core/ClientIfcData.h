// ClientIfcData: the companion of every ClientIfc: owns "App API Access", attaches and detaches,
// and runs the monitor that rebuilds the API's internals after a policy or profile change.
// Part of the public client API in vpn/Api/Core.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>

#include "Core/ApiRunnable.h"
#include "Core/ApiThread.h"
#include "Public/ClientType.h"
#include "Core/CSharedAccessLock.h"
#include "IPC/CCEvent.h"
#include "TLV/CEventNotificationTlv.h"
#include "Utility/CManualLock.h"
#include "Utility/CTimeVal.h"

class ClientIfc;
class PreferenceMgr;

// attach, detach and EventNotificationInternalCB run on application or API threads; the queue
// is guarded by m_queueLock, everything the monitor owns (pending codes, debounce end, restart
// reason) is touched only by the monitoring thread. The monitor takes "App API Access" only for
// the rebuild, exclusively.
class ClientIfcData : private ApiRunnable
{
public:
    explicit ClientIfcData(ClientIfc* owner);
    ~ClientIfcData() override;
    ClientIfcData(const ClientIfcData&) = delete;
    ClientIfcData& operator=(const ClientIfcData&) = delete;

    bool attach(ClientType type, bool requestFullCapabilities, bool suppressAutoConnect);
    void detach();
    void EventNotificationInternalCB(const std::shared_ptr<CEventNotificationTlv>& notification);
    const std::shared_ptr<CSharedAccessLock>& GetAppApiLock() const { return m_appApiLock; }

    [[nodiscard]] long enqueueEventNtfctn(const std::shared_ptr<CEventNotificationTlv>& notification);
    std::shared_ptr<CEventNotificationTlv> getNextEventNtfctn();

#ifdef VX_TEST_SEAMS
    // Scales the monitor's debounce delays (1 s, 2 s) and its 100 ms delay steps down.
    static void SetDelayDivisorForTest(unsigned int divisor);
#endif

private:
    void run() override;
    void processEventNotificationQueue();
    void processEventDebouncing();
    void ClientIfcTransmigration();
    void proveClientIfcUse();
    void startDebounce(unsigned int seconds);

    ClientIfc* m_owner;
    std::shared_ptr<CSharedAccessLock> m_appApiLock;
    std::set<CEventNotificationTlv::EVENT_CODE> m_pendingCodes;
    CEventNotificationTlv::SYSTEM_RESTART_REASON m_restartReason = CEventNotificationTlv::SYSTEM_RESTART_REASON_NONE;
    CTimeVal m_debounceEnd;
    CManualLock m_queueLock;
    std::unique_ptr<CCEvent> m_wakeUp;
    std::unique_ptr<ApiThread> m_thread;
    std::atomic<bool> m_threadRunning{false};
    std::atomic<bool> m_stopRequested{false};
    std::deque<std::shared_ptr<CEventNotificationTlv>> m_queue;
    std::atomic<bool> m_attached{false};
    // An attach reached the core and no detach has followed, whether or not it succeeded: a
    // failed attach may have started the agent link, which must stop at detach.
    std::atomic<bool> m_attachTried{false};
    std::atomic<ClientType> m_clientType{ClientType_GUI};
    std::atomic<bool> m_fullCapabilitiesGiven{false};
    PreferenceMgr* m_preferenceMgr = nullptr;
};
