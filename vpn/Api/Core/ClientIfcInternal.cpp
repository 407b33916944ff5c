// ClientIfcInternal: building the core's managers, attaching to and detaching from the agent
// service, operating modes, the event model and the routing of agent messages.
// Part of the client API in vpn/Api/Core.
#include "Core/ClientIfcInternal.h"

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "Agent/AgentIfc.h"
#include "Agent/ApiIpc.h"
#include "Core/ApiThread.h"
#include "ApiUtil.h"
#include "CFipsVerifier.h"
#include "COpensslUtility.h"
#include "IPC/CIpcMessage.h"
#include "Logging/CLoggingMessages.h"
#include "Prefs/PreferenceBase.h"
#include "Prefs/PreferenceMgr.h"
#include "ProductVersion.h"
#include "ResultCodes.h"
#include "Certs/SCEPIfc.h"
#include "Scripting/CScriptingMgr.h"
#include "TLV/CEventNotificationTlv.h"
#include "Utility/CExecutionContext.h"
#include "Utility/CStoragePath.h"
#include "Utility/CStringUtils.h"
#include "Utility/FreeCallback.h"
#include "Xml/XmlLocalVXPolMgr.h"
#include "i18n/MsgCatalog.h"
#include "i18n/UITranslator.h"
#include "Core/EventMgr.h"

namespace {

// Shared by every core of the process: the agent-attach notice is shown once, ever.
std::atomic<bool> g_agentAttachMessageShown{false};

// Joined directly onto the VPN preference folder path in applyUntrustedServersMarker.
const char* const MARKER_FILE = "AllowUntrustedServers";

// The marker counts only as a regular file of the current user in a folder no one else may
// write: anyone else able to place it there could lower the user's certificate checks.
bool markerIsTrusted(const std::string& folder, const std::string& path)
{
    // lstat describes a symbolic link itself, so a link fails the S_ISREG check; the folder is
    // read with stat. Either call failing counts as untrusted. For example, folder mode 0755
    // passes, while 0775 or 0757 fails.
    struct stat file {};
    struct stat dir {};
    if (::lstat(path.c_str(), &file) != 0 || ::stat(folder.c_str(), &dir) != 0) return false;
    return S_ISREG(file.st_mode) && file.st_uid == ::geteuid() && (dir.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

// The preference manager acquired here may be null; Init then creates one itself.
ClientIfcInternal::ClientIfcInternal(ClientIfcBase* facade)
    : m_log(std::make_unique<CAppLog>(m_logResult, "qvx_vpnapi")), m_facade(facade),
      m_preferenceMgr(PreferenceMgr::acquireInstance())
{
}

// Hands libcurl the C library allocators plus local free and realloc callbacks; a failure is only
// logged. The destructor's curl_global_cleanup pairs with this call.
void ClientIfcInternal::initCurl()
{
    const CURLcode result =
        curl_global_init_mem(CURL_GLOBAL_ALL, &std::malloc, &free_callback, &realloc_callback, &::strdup, &std::calloc);
    if (result != CURLE_OK)
        VX_LOG_RC_MSG('E', "::curl_global_init_mem", result, "%s", curl_easy_strerror(result));
}

// Builds the core's parts in dependency order. Each failure is logged and Init continues, leaving
// that member null, so attach rejects a missing execution context, storage path or preference
// manager later.
void ClientIfcInternal::Init()
{
    CAppLog::LogMessage(MID_MXRAPI_I_INITIALIZING_API_INTERNALS, "vpnapi", VX_PRODUCT_VERSION, "release");
    COpensslUtility::InitOpenSSL(false);
    initCurl();

    // Instance IDs 2 and 0 must match the ones the destructor releases and counts.
    long result = CExecutionContext::CreateMultitonInstance(m_connectContext, CExecutionContext::INSTANCE_ID(2));
    if (result != 0) VX_LOG_RC('E', "CExecutionContext::createMultitonInstance", result);
    result = CExecutionContext::CreateMultitonInstance(m_ipcContext, CExecutionContext::INSTANCE_ID(0));
    if (result != 0) VX_LOG_RC('E', "CExecutionContext::createMultitonInstance", result);
    result = CStoragePath::CreateSingletonInstance(m_storagePath);
    if (result != 0) VX_LOG_RC('E', "CStoragePath::CreateSingletonInstance", result);

    // Reuses a local-policy instance that already exists in the process, creating one only if none
    // does.
    m_localPolicy = XmlLocalVXPolMgr::acquireInstance();
    if (m_localPolicy == nullptr) {
        result = XmlLocalVXPolMgr::createSingletonInstance(m_localPolicy);
        if (result != 0) VX_LOG_RC('E', "XmlLocalVXPolMgr::createSingletonInstance", result);
    }
    if (m_localPolicy != nullptr) {
        VX_LOG_VERBOSE(CUST_LOG_VX_LOCAL_POLICY, CUST_LOG_LEVEL_3, "Loading local policy settings");
        result = m_localPolicy->LoadLocalVexalinkPolicy();
        if (result != 0) VX_LOG_RC('E', "XmlLocalVXPolMgr::LoadLocalVexalinkPolicy", result);
    }

    m_prompt = std::make_unique<ConnectPromptInfo>(UITranslator::Translate(UITranslator::Connect));
    m_eventMgr = std::make_unique<EventMgr>(m_facade);

    // An existing preference manager only gets this object as an update callback and reloads local
    // policy. A new one is created with this object passed in and is dropped if its first load
    // fails, so attach then reports the preference failure.
    if (m_preferenceMgr) {
        result = m_preferenceMgr->AddPreferenceUpdateCB(this);
        if (result != 0) {
            VX_LOG_RC('E', "PreferenceMgr::AddPreferenceUpdateCB", result);
        } else {
            result = m_preferenceMgr->reloadLocalPolicy();
            if (result != 0)
                VX_LOG_RC_MSG('E', "PreferenceMgr::reloadLocalPolicy", result, "%s",
                              "Unable to reload local policy, continuing with previously loaded values.");
        }
    } else {
        PreferenceMgr* created = nullptr;
        result = PreferenceMgr::createSingletonInstance(created, false, this, VPN_TUNNEL_SCOPE(0), true, {});
        if (result != 0) {
            VX_LOG_RC('E', "PreferenceMgr::createSingletonInstance", result);
        } else {
            m_preferenceMgr = created;
            result = m_preferenceMgr->loadPreferences("", "", false, VPN_TUNNEL_SCOPE(0),
                                                      ProfileMgr::PROFILE_MONITOR_ACTION(0));
            if (result != 0) {
                VX_LOG_RC('E', "PreferenceMgr::loadPreferences", result);
                m_preferenceMgr.reset();
            }
        }
    }
    // FIPS and strict certificate trust come only from local policy, and Init only sets them,
    // never clears them.
    if (m_preferenceMgr) {
        LocalVXPolicyInfo policy;
        result = m_preferenceMgr->getLocalPolicyInfo(policy);
        if (result != 0) VX_LOG_RC('E', "PreferenceMgr::getLocalPolicyInfo", result);
        if (policy.UseFIPSMode()) setOperatingMode(OM_FIPS);
        if (policy.StrictCertTrustMode()) setOperatingMode(OM_STRICT_CERT_TRUST);
    }

    // AgentIfc must exist before SCEPIfc, which takes references to it and to the facade.
    m_agentIfc = std::make_unique<AgentIfc>(m_facade);
    createConnectMgr();
    m_scepIfc = std::make_unique<SCEPIfc>(*m_facade, *m_agentIfc);
    // The marker can only be applied through a preference manager.
    if (m_preferenceMgr) applyUntrustedServersMarker();
    validateCurrentDefaultHost();
}

// A present marker is consumed: it is deleted whether or not it was honored, so it acts at most
// once. It disables BlockUntrustedServers and saves preferences only when it is trusted and
// IsPrefStoredControllablePref returns false for that preference.
void ClientIfcInternal::applyUntrustedServersMarker()
{
    if (m_storagePath == nullptr) return;
    const std::string folder = m_storagePath->GetPreferencePath(true, PREFERENCE_SUBPATH_VPN, "", false);
    const std::string path = folder + MARKER_FILE;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return;
    if (!markerIsTrusted(folder, path)) {
        VX_LOG_WARNING("Ignoring '%s': not a regular file of this user in a folder only the user may write",
                       path.c_str());
    } else if (!m_preferenceMgr->IsPrefStoredControllablePref(BlockUntrustedServers)) {
        long result = m_preferenceMgr->updatePreference(BlockUntrustedServers, PreferenceBase::PreferenceDisabled, false);
        if (result != 0) {
            VX_LOG_RC('E', "PreferenceMgr::updatePreference", result);
        } else {
            result = m_preferenceMgr->savePreferences(PreferenceScope(0));
            if (result != 0) VX_LOG_RC('E', "PreferenceMgr::savePreferences", result);
        }
    }
    if (::unlink(path.c_str()) != 0) VX_LOG_RC_MSG('E', "unlink_file", errno, "%s", path.c_str());
}

// The requested-capability flag and the operating modes for the client type are recorded before
// any check that can fail, and they stay set after a failure. Later checks reject use after
// detach, a core still carrying its construction marker, and a second attach.
bool ClientIfcInternal::attach(ClientType type, bool requestFullCapabilities, bool suppressAutoConnect, bool reattach)
{
    m_fullCapabilitiesRequested.store(requestFullCapabilities);
    if (m_ipcContext == nullptr) {
        VX_LOG_ERROR("API does not have an execution context instance");
        return false;
    }
    if (m_storagePath == nullptr) {
        VX_LOG_ERROR("API could not create a StoragePath instance");
        return false;
    }
    // Values past ClientType_MGMT are rejected before the switch, so the switch only sees known
    // types.
    if (static_cast<std::uint32_t>(type) > ClientType_MGMT) {
        VX_LOG_ERROR("Unsupported client type - %u", static_cast<unsigned int>(type));
        return false;
    }
    bool management = false;
    switch (type) {
    case ClientType_GUI: setOperatingMode(OM_GUI); break;
    case ClientType_GUI_SBL:
        setOperatingMode(OM_GUI);
        setOperatingMode(OM_START_BEFORE_LOGON);
        break;
    case ClientType_CLI: setOperatingMode(OM_COMMAND_LINE); break;
    case ClientType_MGMT:
        // Management clients may not request full capabilities; the attach fails.
        if (requestFullCapabilities) {
            VX_LOG_ERROR("Full capabilities not allowed for mananagement tunnel client");
            return false;
        }
        setOperatingMode(OM_MANAGEMENT_TUNNEL);
        management = true;
        break;
    }
    // detach shuts the event manager down, so an attach after detach is refused.
    if (m_eventMgr->isShutdown()) {
        VX_LOG_ERROR("Improper use of API. Attach may not be called after detach.");
        return false;
    }
    {
        // A non-empty construction marker blocks attach; only hasFullCapabilities in standalone
        // state clears it.
        std::lock_guard<CManualLock> guard(m_standaloneLock);
        if (!m_constructionMarker.empty()) {
            VX_LOG_ERROR("Improper use of API. ClientIfc is the intended interface to the API.");
            return false;
        }
    }
    // A second attach stops after its warning: repeating the steps would start a second
    // connection-manager thread for the same core.
    if (m_attached.load() || m_agentIfc->isConnectedToAgent()) {
        VX_LOG_WARNING("Programming error: Attach already called.");
        return true;
    }
    // A re-attach after a rebuild skips the facade's EventAvailable call.
    if (!reattach) m_facade->EventAvailable();
    if (!m_preferenceMgr) {
        CUserNoticeData data("Failed to load preferences.", MSGTYPE_ERROR, false, false, false, false);
        notice(data);
        return false;
    }
    // Management loads its own profile in tunnel scope 1, the same scope getVpnTunnelScope reports
    // for management.
    if (management) {
        const long result = m_preferenceMgr->loadPreferences("", "VpnMgmtTunProfile.xml", false, VPN_TUNNEL_SCOPE(1),
                                                             ProfileMgr::PROFILE_MONITOR_ACTION(0));
        if (result != 0) {
            VX_LOG_RC('E', "PreferenceMgr::loadPreferences", result);
            return false;
        }
    }
    // Created once per core, and the start-before-logon mode set above is passed in.
    if (m_scriptingMgr == nullptr) {
        const long result = CScriptingMgr::createSingletonInstance(m_scriptingMgr, isOperatingMode(OM_START_BEFORE_LOGON));
        if (result != 0) VX_LOG_RC('E', "CScriptingMgr::createSingletonInstance", result);
    }
    // The mode is cleared first so that a preference change since the last attach is honored; an
    // enabled ServiceDisable ends the attach with the mode left set.
    unsetOperatingMode(OM_SERVICE_DISABLED);
    if (PreferenceBase::isValidPreference(ServiceDisable)) {
        std::string value;
        const long result = m_preferenceMgr->getPreferenceValue(ServiceDisable, value);
        if (result != 0) {
            VX_LOG_RC_MSG('E', "PreferenceMgr::getPreferenceValue", result, "%s", "ServiceDisable");
        } else if (value == PreferenceBase::PreferenceEnabled) {
            setOperatingMode(OM_SERVICE_DISABLED);
            VX_LOG_INFO("VPN has been set to disabled");
            return false;
        }
    }
    // Same clear-then-set pattern, but a read failure only leaves the mode off.
    unsetOperatingMode(OM_MANUAL_HOST_INPUT);
    {
        std::string value;
        const long result = m_preferenceMgr->getPreferenceValue(AllowManualHostInput, value);
        if (result != 0)
            VX_LOG_RC_MSG('E', "PreferenceMgr::getPreferenceValue", result, "%s", "AllowManualHostInput");
        else if (value == PreferenceBase::PreferenceEnabled)
            setOperatingMode(OM_MANUAL_HOST_INPUT);
    }
    const bool agentAttached = m_agentIfc->AgentAttach(requestFullCapabilities, management);
    VX_LOG_INFO("'%s' IPC attachment to Agent '%s'.", ApiUtil::getClientTypeStr(type).c_str(),
                agentAttached ? "succeeded" : "failed");
    // Only a management client fails when the agent cannot be reached; other clients go on, and
    // getAgentIfc shows the one-time notice later.
    if (!agentAttached && management) {
        VX_LOG_ERROR("The VPN service is not responding or is not available.");
        return false;
    }
    // With the event model on, a failed connect-thread start ends the attach; otherwise the event
    // manager's lock is disabled.
    if (m_eventModel.load()) {
        if (!startConnectThread()) return false;
    } else {
        m_eventMgr->setLockEnabled(false);
    }
    if (isOperatingMode(OM_FIPS)) {
        CFipsVerifier fips;
        const long result = fips.EnableFips();
        if (result != 0) {
            VX_LOG_RC('E', "CFipsVerifier::EnableFips", result);
            std::string text;
            MsgCatalog::getMessage(CFipsVerifier::MapStatusToString(result), text);
            m_facade->NoticeCB(text, MSGTYPE_ERROR, false);
            // The application must not end as if it had succeeded.
            m_facade->ExitNoticeCB(text, 1);
            return false;
        }
    }
    // Applied on every attach, so it follows the strict mode Init took from local policy.
    CFipsVerifier::SetStrict(isOperatingMode(OM_STRICT_CERT_TRUST));
    // Service-ready, attached and m_attached are set only after every earlier step succeeded;
    // isVPNServiceReady reads the attached state set here.
    m_eventMgr->setServiceReady();
    m_eventMgr->setAttached();
    m_attached.store(true);
    handleAHSPreferences(4);
    // With selection on, the automatic connection waits for the selection's result.
    if (isOperatingMode(OM_HEADEND_SELECTION)) return true;
    if (autoConnectIfEnabled(suppressAutoConnect)) return true;
    VX_LOG_ERROR("autoConnectIfEnabled() failed");
    // An auto-connect failure fails only a management attach.
    return !management;
}

// Also run from the destructor, so after an explicit detach these steps run a second time.
void ClientIfcInternal::detach()
{
    VX_LOG_INFO("Performing detach from Agent IPC");
    if (m_eventMgr) m_eventMgr->setShutdown();
    // Before the agent link goes: a run's outcome may still be on its way to the core, which
    // drops it now that the queue is shut down.
    endAHSRuns();
    if (m_agentIfc) m_agentIfc->AgentDetach();
    stopConnectThread();
}

// Stops the agent link and threads through detach first, then drops managers, then releases the
// shared instances Init acquired.
ClientIfcInternal::~ClientIfcInternal()
{
    detach();
    m_agentIfc.reset();
    if (m_scriptingMgr != nullptr) {
        m_scriptingMgr->releaseInstance();
        m_scriptingMgr = nullptr;
    }
    deleteConnectMgr();
    m_eventMgr.reset();
    m_prompt.reset();
    m_preferenceInfo.reset();
    {
        std::lock_guard<std::mutex> guard(m_ahsThreadLock);
        m_ahsThread.reset();  // joined by detach above
    }
    {
        std::lock_guard<CManualLock> guard(m_selectionLock);
        m_ahsHostList.clear();
    }
    m_scepIfc.reset();
    // Each context is released and nulled before its count is read, so this core's own acquisition
    // is not counted; a non-zero remainder is logged as a leak.
    if (m_ipcContext != nullptr) {
        m_ipcContext->releaseInstance();
        m_ipcContext = nullptr;
        const std::uint32_t count = CExecutionContext::GetAcquisitionCount(CExecutionContext::INSTANCE_ID(0));
        if (count != 0) CAppLog::LogMessage(MID_MXRAPI_E_EXECUTION_CONTEXT_LEAK, "API", count);
    }
    if (m_connectContext != nullptr) {
        m_connectContext->releaseInstance();
        m_connectContext = nullptr;
        const std::uint32_t count = CExecutionContext::GetAcquisitionCount(CExecutionContext::INSTANCE_ID(2));
        if (count != 0) CAppLog::LogMessage(MID_MXRAPI_E_EXECUTION_CONTEXT_LEAK, "Connection Manager", count);
    }
    if (m_storagePath != nullptr) {
        CStoragePath::releaseInstance(m_storagePath);
        m_storagePath = nullptr;
    }
    // Pairs with curl_global_init_mem in Init.
    curl_global_cleanup();
    if (m_preferenceMgr) {
        // Removes this object as the callback registered or passed in Init before the object goes
        // away.
        const long result = m_preferenceMgr->RemovePreferenceUpdateCB(this);
        if (result != 0) VX_LOG_RC('E', "PreferenceMgr::RemovePreferenceUpdateCB", result);
    }
    if (m_localPolicy != nullptr) {
        XmlLocalVXPolMgr::releaseInstance();
        m_localPolicy = nullptr;
    }
    CAppLog::LogMessage(MID_MXRAPI_I_DISMANTLED_API_INTERNALS, "vpnapi", VX_PRODUCT_VERSION, "release");
}

// ---- operating modes and capabilities ----

void ClientIfcInternal::setOperatingMode(OperatingMode mode)
{
    // Modes are bits in one word; set and unset touch only their own bit under m_modeLock, so GUI
    // and start-before-logon can both stay set.
    std::lock_guard<CManualLock> guard(m_modeLock);
    m_operatingModes |= static_cast<std::uint32_t>(mode);
}

void ClientIfcInternal::unsetOperatingMode(OperatingMode mode)
{
    std::lock_guard<CManualLock> guard(m_modeLock);
    m_operatingModes &= ~static_cast<std::uint32_t>(mode);
}

bool ClientIfcInternal::isOperatingMode(OperatingMode mode)
{
    std::lock_guard<CManualLock> guard(m_modeLock);
    return (m_operatingModes & static_cast<std::uint32_t>(mode)) != 0;
}

// A one-shot: while standalone and marked "Unknown", the first call clears the marker and answers
// true without asking the agent; later calls ask the agent connection, and answer false when there
// is none.
bool ClientIfcInternal::hasFullCapabilities()
{
    {
        std::lock_guard<CManualLock> guard(m_standaloneLock);
        if (m_constructionMarker == "Unknown" && m_standalone) {
            m_constructionMarker.clear();
            return true;
        }
    }
    return m_agentIfc && m_agentIfc->isFullAgentConnection();
}

bool ClientIfcInternal::hasMgmtCapabilities() { return m_agentIfc && m_agentIfc->isMgmtAgentConnection(); }

// Either full or management capabilities allow connecting; the full check may consume the
// construction marker.
bool ClientIfcInternal::hasConnectCapabilities() { return hasFullCapabilities() || hasMgmtCapabilities(); }

void ClientIfcInternal::setStandaloneConnection(bool standalone)
{
    std::lock_guard<CManualLock> guard(m_standaloneLock);
    m_standalone = standalone;
}

bool ClientIfcInternal::isStandaloneConnection()
{
    return readUnder(m_standaloneLock, m_standalone);
}

bool ClientIfcInternal::isEventShutdown() { return !m_eventMgr || m_eventMgr->isShutdown(); }

bool ClientIfcInternal::isVPNServiceReady() { return m_eventMgr && m_eventMgr->isAttached(); }

// Re-reads ServiceDisable with the same rule as attach; with no preference manager or a failed
// read, the VPN counts as available.
bool ClientIfcInternal::isAvailable()
{
    unsetOperatingMode(OM_SERVICE_DISABLED);
    if (!m_preferenceMgr) return true;
    std::string value;
    const long result = m_preferenceMgr->getPreferenceValue(ServiceDisable, value);
    if (result != 0) {
        VX_LOG_RC_MSG('E', "PreferenceMgr::getPreferenceValue", result, "%s", "ServiceDisable");
        return true;
    }
    if (value == PreferenceBase::PreferenceEnabled) {
        setOperatingMode(OM_SERVICE_DISABLED);
        VX_LOG_INFO("VPN has been set to disabled");
        return false;
    }
    return true;
}

// Can return null before Init; when the agent link is down, the caller still gets the interface,
// after the one-time notice unless noCheck is set.
AgentIfc* ClientIfcInternal::getAgentIfc(bool noCheck)
{
    if (!noCheck && m_agentIfc && !m_agentIfc->isConnectedToAgent()) displayAgentAttachMessage();
    return m_agentIfc.get();
}

void ClientIfcInternal::displayAgentAttachMessage()
{
    // The exchange lets only the first caller in the process through, across threads and cores.
    if (g_agentAttachMessageShown.exchange(true)) return;
    CUserNoticeData data("Unable to proceed.\nCannot contact the VPN service.", MSGTYPE_ERROR, true, false, false,
                         false);
    notice(data);
}

VPN_TUNNEL_SCOPE ClientIfcInternal::getVpnTunnelScope()
{
    return isOperatingMode(OM_MANAGEMENT_TUNNEL) ? VPN_TUNNEL_SCOPE(1) : VPN_TUNNEL_SCOPE(0);
}

// ---- event delivery and routing ----

void ClientIfcInternal::EventAvailable()
{
    if (!m_eventMgr || m_eventMgr->isShutdown()) return;
    if (m_eventModel.exchange(false)) VX_LOG_INFO("The API is operating in non event model mode.");
    ProcessEvents();
}

// Nothing is delivered once detach has shut the event manager down.
void ClientIfcInternal::ProcessEvents()
{
    if (!m_eventMgr || m_eventMgr->isShutdown()) {
        VX_LOG_WARNING("Called when API service not ready.");
        return;
    }
    m_eventMgr->ProcessEvents();
}

void ClientIfcInternal::setServiceStatus(const VpnApprovalStatus& status)
{
    if (m_eventMgr) m_eventMgr->setServiceStatus(status);
}

// Five message IDs go to the connection manager, one to SCEP and one to the event-notification
// path; any other ID, or a null message, yields false.
bool ClientIfcInternal::handleIpcMessage(CIpcMessage* message)
{
    if (message == nullptr) {
        VX_LOG_ERROR("NULL IPC Message");
        return false;
    }
    const unsigned int id = message->GetMessageId();
    switch (id) {
    case 24:
    case 25:
    case 28:
    case 34:
    case 38: return forwardToConnectMgr(message);
    case 27: return processSCEPIpcMessage(message);
    // Always reported as handled; failures while building the notification are only logged there.
    case 45: processEventNotification(message); return true;
    default:
        VX_LOG_ERROR("Unknown IPC message ID '%s'",
                     CStringUtils::IpcMessageIdToString(static_cast<IPC_MESSAGE_ID>(id), false).c_str());
        return false;
    }
}

bool ClientIfcInternal::processSCEPIpcMessage(CIpcMessage* message)
{
    if (!m_scepIfc) return false;
    const long result = m_scepIfc->ProcessIpcMessage(message);
    if (result != 0) VX_LOG_RC('E', "SCEPIfc::processIpcMessage", result);
    return result == 0;
}

void ClientIfcInternal::processEventNotification(CIpcMessage* message)
{
    if (message == nullptr) {
        VX_LOG_ERROR("NULL IPC Message");
        return;
    }
    long result = 0;
    // Parsed from the message; a parse failure drops it before it reaches the facade.
    auto notification = std::make_shared<CEventNotificationTlv>(result, *message);
    if (result != 0) {
        VX_LOG_RC('E', "CEventNotificationTlv::CEventNotificationTlv", result);
        return;
    }
    m_facade->EventNotificationInternalCB(notification);
}

// Builds a notification locally rather than from the agent and sends it through the same facade
// callback as agent notifications; a failed SetEventCode is logged, but the notification is still
// sent.
void ClientIfcInternal::signalDisconnectedToEventNtfctnThread()
{
    long result = 0;
    auto notification = std::make_shared<CEventNotificationTlv>(result);
    if (result != 0) {
        VX_LOG_RC('E', "CEventNotificationTlv::CEventNotificationTlv", result);
        return;
    }
    result = notification->SetEventCode(CEventNotificationTlv::EVENT_CODE(3));
    if (result != 0) VX_LOG_RC('E', "CEventNotificationTlv::SetEventCode", result);
    m_facade->EventNotificationInternalCB(notification);
}
