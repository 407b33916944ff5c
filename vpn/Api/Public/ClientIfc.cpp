// ClientIfc: every public operation under "App API Access", then forwarded to the facade; the
// companion object that attaches, detaches and rebuilds the internals. Part of vpn/Api/Public.
#include "Public/ClientIfc.h"

#include "Core/ApiThread.h"
#include "Core/ClientIfcData.h"
#include "Logging/CAppLog.h"
#include "Logging/CLoggingMessages.h"
#include "ProductVersion.h"
#include "Utility/CThread.h"

// ClientIfcData receives this, which ties the internals to their public object.
ClientIfc::ClientIfc() : m_data(std::make_unique<ClientIfcData>(this)) {}

ClientIfc::~ClientIfc()
{
    // Detach first: the agent link's thread must be gone before anything it could reach goes.
    detach();
    // The internals go only after detach has returned, and the stop message is logged after they
    // are gone.
    m_data.reset();
    CAppLog::LogMessage(MID_MXRAPI_I_STOPPED_API, "vpnapi", VX_PRODUCT_VERSION, "release");
}

#ifdef VX_TEST_SEAMS
std::shared_ptr<CSharedAccessLock> ClientIfc::GetAppApiLockForTest() const { return m_data->GetAppApiLock(); }
#endif

// The guard exists on every path but locks only off the API thread. The API thread runs the call
// unlocked, so code it calls back into never waits on a lock held around it. When Lock fails, the
// failure is logged under the calling operation's name, the call is skipped and the fallback is
// returned.
template <class R, class Call>
R ClientIfc::guarded(const char* operation, R fallback, CSharedAccessLock::LockRequestType type, Call&& call)
{
    CAutoReleaseSharedAccessLock guard(m_data->GetAppApiLock());
    if (ApiThread::IsApiThread()) {
        VX_LOG_VERBOSE(CUST_LOG_SHARED_ACCESS_LOCK, CUST_LOG_LEVEL_3, "API Thread bypassing transmigration autolock");
        return call();
    }
    if (const long result = guard.Lock(type); result != 0) {
        CAppLog::LogReturnCode(operation, __FILE__, __LINE__, 'E', "CAutoReleaseSharedAccessLock::Lock",
                               static_cast<unsigned int>(result), nullptr, nullptr);
        return fallback;
    }
    return call();
}

template <class Call>
void ClientIfc::guardedVoid(const char* operation, Call&& call, CSharedAccessLock::LockRequestType type)
{
    // The call is wrapped to return true, and the fallback is true as well. The result is dropped
    // either way, so a lock failure is visible only in the log.
    guarded(operation, true, type, [&] {
        call();
        return true;
    });
}

// __func__ gives the public method's name for the lock-failure log line. Both macros take the lock
// as SHARED, so SHARED is how the one-line methods below lock.
#define VX_GUARDED(fallback, expression) \
    return guarded(__func__, fallback, CSharedAccessLock::SHARED, [&] { return expression; })
#define VX_GUARDED_VOID(expression) guardedVoid(__func__, [&] { expression; })

// Notifications are forwarded without taking the App API lock.
void ClientIfc::EventNotificationInternalCB(const std::shared_ptr<CEventNotificationTlv>& notification)
{
    m_data->EventNotificationInternalCB(notification);
}

bool ClientIfc::attach(ClientType type, bool requestFullCapabilities, bool suppressAutoConnect)
{
    // The thread ID is logged inside the lock, right before the facade attaches.
    return guarded(__func__, false, CSharedAccessLock::SHARED, [&] {
        VX_LOG_VERBOSE(CUST_LOG_VPN_API, CUST_LOG_LEVEL_3, "ClientIfc (application) thread ID '%d'",
                       static_cast<int>(CThread::GetCurrentThreadID()));
        return m_data->attach(type, requestFullCapabilities, suppressAutoConnect);
    });
}

void ClientIfc::detach() { VX_GUARDED_VOID(m_data->detach()); }
bool ClientIfc::hasFullCapabilities() { VX_GUARDED(false, ClientIfcBase::hasFullCapabilities()); }
bool ClientIfc::isConnected(bool noCheck) { VX_GUARDED(false, ClientIfcBase::isConnected(noCheck)); }
bool ClientIfc::isVPNServiceAvailable() { VX_GUARDED(false, ClientIfcBase::isVPNServiceReady()); }
bool ClientIfc::isAgentConnected() { VX_GUARDED(false, ClientIfcBase::isAgentConnected()); }
bool ClientIfc::isOperatingMode(OperatingMode mode) { VX_GUARDED(false, ClientIfcBase::isOperatingMode(mode)); }
std::list<std::string> ClientIfc::getHostNames()
{
    VX_GUARDED(std::list<std::string>(), ClientIfcBase::getHostNames());
}
std::string ClientIfc::getDefaultHostName() { VX_GUARDED(std::string(), ClientIfcBase::getDefaultHostName()); }
bool ClientIfc::connect(std::string host) { VX_GUARDED(false, ClientIfcBase::connect(host)); }
bool ClientIfc::connect(std::string host, unsigned int origin)
{
    VX_GUARDED(false, ClientIfcBase::connect(host, static_cast<int>(origin)));
}
bool ClientIfc::setNewTunnelGroup(const std::string& group) { VX_GUARDED(false, ClientIfcBase::setNewTunnelGroup(group)); }
void ClientIfc::disconnect() { VX_GUARDED_VOID(ClientIfcBase::disconnect()); }
void ClientIfc::disconnect(VPNDisconnectReason reason) { VX_GUARDED_VOID(ClientIfcBase::disconnect(reason)); }
void ClientIfc::cancel() { VX_GUARDED_VOID(ClientIfcBase::cancel()); }
void ClientIfc::getStats() { VX_GUARDED_VOID(ClientIfcBase::getStats()); }
void ClientIfc::resetStats() { VX_GUARDED_VOID(ClientIfcBase::resetStats()); }
void ClientIfc::startStats() { VX_GUARDED_VOID(ClientIfcBase::startStats()); }
void ClientIfc::stopStats() { VX_GUARDED_VOID(ClientIfcBase::stopStats()); }
void ClientIfc::exportStats(const std::string& path) { VX_GUARDED_VOID(ClientIfcBase::exportStats(path)); }
void ClientIfc::getState() { VX_GUARDED_VOID(ClientIfcBase::getState()); }
void ClientIfc::UserSubmit() { VX_GUARDED_VOID(ClientIfcBase::UserSubmit()); }
void ClientIfc::ProcessEvents()
{
    // ProcessEvents is the only method here that asks for PRIORITY_SHARED. The other operations
    // use SHARED.
    guardedVoid(__func__, [&] { ClientIfcBase::ProcessEvents(); }, CSharedAccessLock::PRIORITY_SHARED);
}
void ClientIfc::setBannerResponse(bool accepted) { VX_GUARDED_VOID(ClientIfcBase::setBannerResponse(accepted)); }
void ClientIfc::setPreConnectReminderResponse() { VX_GUARDED_VOID(ClientIfcBase::setPreConnectReminderResponse()); }
void ClientIfc::setCertBlockedResponse(bool accepted) { VX_GUARDED_VOID(ClientIfcBase::setCertBlockedResponse(accepted)); }
void ClientIfc::setCertWarningResponse(bool accept, bool import)
{
    VX_GUARDED_VOID(ClientIfcBase::setCertWarningResponse(accept, import));
}

std::shared_ptr<PreferenceInfo> ClientIfc::getPreferences()
{
    // The caller gets a new PreferenceInfo made from the internal one, or an empty pointer when
    // the lock fails.
    VX_GUARDED(std::shared_ptr<PreferenceInfo>(), std::make_shared<PreferenceInfo>(ClientIfcBase::getPreferences()));
}

unsigned int ClientIfc::getPreferencesCount() { VX_GUARDED(0U, ClientIfcBase::getPreferences().countPreferences()); }

bool ClientIfc::savePreferences(const std::shared_ptr<PreferenceInfo>& info)
{
    // A null argument is refused before any lock is taken.
    if (!info) {
        VX_LOG_ERROR("Null preference info parameter");
        return false;
    }
    return guarded(__func__, false, CSharedAccessLock::SHARED, [&] {
        PreferenceInfo& own = ClientIfcBase::getPreferences();
        // deepCopy is skipped when info is the internal object itself. The facade then saves its
        // own preferences.
        if (&own != info.get()) own.deepCopy(*info);
        return ClientIfcBase::savePreferences();
    });
}

void ClientIfc::setLastVpnError(VPNError error) { VX_GUARDED_VOID(ClientIfcBase::setLastVpnError(error)); }
// VPNERROR_UNAVAILABLE on a lock failure keeps that case apart from VPNERROR_NONE, which means
// there was no error.
VPNError ClientIfc::getLastVpnError() { VX_GUARDED(VPNERROR_UNAVAILABLE, ClientIfcBase::getLastVpnError()); }
bool ClientIfc::isAvailable() { VX_GUARDED(false, ClientIfcBase::isAvailable()); }
std::string ClientIfc::getConnectHost() { VX_GUARDED(std::string(), ClientIfcBase::getConnectHost()); }
bool ClientIfc::isConnectRequestActive() { VX_GUARDED(false, ClientIfcBase::isConnectRequestActive()); }
