// ClientIfc: the class an application derives from, the only door between it and the API; every
// call passes the "App API Access" lock so that a rebuild of the internals never runs under it.
// Part of the public client API in vpn/Api/Public.
#pragma once

#include <list>
#include <memory>
#include <string>

#include "Public/ClientIfcBase.h"

class ClientIfcData;

// Any application thread may call the public operations; they hold "App API Access" shared for
// the whole call (ProcessEvents with priority, so queued events keep flowing while a rebuild
// waits). Calls made on the API's own threads (callbacks of the non-event model) never take it.
// The callbacks run inside ProcessEvents on the thread that calls it. The core never reaches
// these operations: it calls the facade's own (disconnect, cancel, isOperatingMode, ... share
// their names with operations here but are not virtual), so an application may declare its own
// operation of such a name without standing in for the facade. An application calls
// detach() before it destroys its object: the destructor detaches too, but by then the
// application's own part is already gone.
class ClientIfc : private ClientIfcBase
{
public:
    ~ClientIfc() override;
    ClientIfc(const ClientIfc&) = delete;
    ClientIfc& operator=(const ClientIfc&) = delete;

    // The callbacks an application overrides (pure ones must be), with the base's defaults.
    using ClientIfcBase::StatsCB;
    using ClientIfcBase::StateCB;
    using ClientIfcBase::BannerCB;
    using ClientIfcBase::PreConnectReminderCB;
    using ClientIfcBase::NoticeCB;
    using ClientIfcBase::ServiceStatusCB;
    using ClientIfcBase::ExitNoticeCB;
    using ClientIfcBase::ServiceReadyCB;
    using ClientIfcBase::UserPromptCB;
    using ClientIfcBase::WMHintCB;
    using ClientIfcBase::deliverWebLaunchHostCB;
    using ClientIfcBase::CertBlockedCB;
    using ClientIfcBase::CertWarningCB;
    using ClientIfcBase::EventAvailable;
    // Hands the agent's event notifications to the monitor; not meant for applications.
    void EventNotificationInternalCB(const std::shared_ptr<CEventNotificationTlv>& notification) override;

    bool attach(ClientType type, bool requestFullCapabilities, bool suppressAutoConnect);
    void detach();
    bool hasFullCapabilities();
    bool isConnected(bool noCheck);
    bool isVPNServiceAvailable();
    // True when the agent link is attached to the agent service. attach succeeds without it for
    // every client type but the management one (the link keeps trying in the background), so an
    // application that needs the service asks here.
    bool isAgentConnected();
    bool isOperatingMode(OperatingMode mode);
    std::list<std::string> getHostNames();
    std::string getDefaultHostName();
    // These two take the application's argument types; the core's own connect stays hidden.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
    bool connect(std::string host);
    bool connect(std::string host, unsigned int origin);
#pragma GCC diagnostic pop
    bool setNewTunnelGroup(const std::string& group);
    void disconnect();
    void disconnect(VPNDisconnectReason reason);
    void cancel();
    void getStats();
    void resetStats();
    void startStats();
    void stopStats();
    void exportStats(const std::string& path);
    void getState();
    void UserSubmit();
    void ProcessEvents();
    void setBannerResponse(bool accepted);
    void setPreConnectReminderResponse();
    void setCertBlockedResponse(bool accepted);
    void setCertWarningResponse(bool accept, bool import);
    // A deep copy of the API's preferences: changing it has no effect until savePreferences.
    std::shared_ptr<PreferenceInfo> getPreferences();
    unsigned int getPreferencesCount();
    // False, without taking any lock, for an empty pointer.
    bool savePreferences(const std::shared_ptr<PreferenceInfo>& info);
    void setLastVpnError(VPNError error);
    VPNError getLastVpnError();
    bool isAvailable();
    std::string getConnectHost();
    bool isConnectRequestActive();

#ifdef VX_TEST_SEAMS
    // The "App API Access" lock, so a test can see a rebuild waiting for it.
    std::shared_ptr<CSharedAccessLock> GetAppApiLockForTest() const;
#endif

protected:
    ClientIfc();

private:
    friend class ClientIfcData;

    // Runs call under "App API Access" (type), or without it on an API thread; fallback when
    // the lock is refused.
    template <class R, class Call>
    R guarded(const char* operation, R fallback, CSharedAccessLock::LockRequestType type, Call&& call);
    template <class Call>
    void guardedVoid(const char* operation, Call&& call,
                     CSharedAccessLock::LockRequestType type = CSharedAccessLock::SHARED);

    std::unique_ptr<ClientIfcData> m_data;
};
