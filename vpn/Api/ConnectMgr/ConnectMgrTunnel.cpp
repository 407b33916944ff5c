// ConnectMgr, tunnel initiation: the hand-over of an authenticated session to the agent, by the
// downloader or directly with the start parameters, and the client-certificate thumbprint the
// gateway names. Part of the connection manager in vpn/Api/ConnectMgr.
#include "ConnectMgr/ConnectMgr.h"

#include <memory>

#include "Public/CertObj.h"
#include "ConnectMgr/GatewayConfig.h"
#include "Prefs/HostProfile.h"
#include "Public/IClientIfcBase.h"
#include "IPC/CCEvent.h"
#include "Logging/CAppLog.h"
#include "Prefs/PreferenceMgr.h"
#include "Prefs/ProfileMgr.h"
#include "Proxy/CPublicProxiesCommon.h"
#include "Gateway/ProxyIfc.h"
#include "ResultCodes.h"
#include "Utility/CConfigCookie.h"
#include "Utility/CIPAddr.h"
#include "Utility/CInstanceSmartPtr.h"
#include "Xml/CCustomAttributes.h"
#include "Xml/LocalVXPolicyInfo.h"

namespace {

constexpr const char* MANAGEMENT_PROFILE_FILE = "VpnMgmtTunProfile.xml";
constexpr unsigned int TUNNEL_WAIT_MS = 180000;

}  // namespace

#ifdef VX_TEST_SEAMS
unsigned int ConnectMgr::s_tunnelWaitMsForTest = 0;
#endif

// Builds a GatewayConfig from the same inputs that fillStartParams uses and returns the
// client-certificate hash it reports. Here aggregate authentication counts as on when its flag
// string is non-empty, not by isAggAuthEnabled().
std::string ConnectMgr::getClientAuthCertHash()
{
    const GatewayConfig config(!m_connectIfcData.getAggAuthFlag().empty(), m_aggAuth.getConfigStr(),
                               m_connectIfcData.getConfigCookie());
    return config.getClientCertHash();
}

// Sends the request one of two ways. When local policy does not bypass the downloader, it returns
// the launch result. Otherwise it verifies and syncs the profile, sends the start parameters to
// the agent and waits on the completion event. It returns the first nonzero code, or 0. If the VPN
// state is not connected at the end, that is only logged.
long ConnectMgr::initiateTunnel()
{
    // Any public-proxies instance still held is released and the pointer cleared before a new
    // tunnel starts.
    if (m_publicProxies != nullptr) {
        m_publicProxies->releaseInstance();
        m_publicProxies = nullptr;
    }

    std::string profileName, profileHash, profileUri;
    // A failure is only logged. An empty profileName afterwards means the gateway names no
    // profile.
    if (const long rc = getProfileConfiguredOnSG(profileName, profileHash, profileUri); rc != 0)
        VX_LOG_RC('W', "ConnectMgr::getProfileConfiguredOnSG", rc);
    const bool gatewayNamesProfile = !profileName.empty();
    // Example: if the gateway names "corp.xml" in management-tunnel mode, the result is
    // VpnMgmtTunProfile.xml. In any other mode it stays "corp.xml". If no profile is named, it is
    // empty.
    const std::string profileFile =
        gatewayNamesProfile && m_client.isOperatingMode(OM_MANAGEMENT_TUNNEL) ? MANAGEMENT_PROFILE_FILE : profileName;

    const std::string host = getConnectHost();
    // Starts as HostProfile(false) and is replaced by a copy of the profile manager's entry for
    // host when one exists. Later calls therefore always get a value.
    HostProfile hostEntry(false);
    if (ProfileMgr* profiles = getProfileMgr(); profiles != nullptr) {
        if (const HostProfile* entry = profiles->getHostProfile(host); entry != nullptr) hostEntry = *entry;
    }

    LocalVXPolicyInfo policy;
    // A missing PreferenceMgr or a failed read is logged, not returned. In that case policy keeps
    // its default values, and those decide the downloader branch below.
    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    if (!preferences)
        VX_LOG_RC('E', "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
    else if (const long rc = preferences->getLocalPolicyInfo(policy); rc != 0)
        VX_LOG_RC('E', "PreferenceMgr::getLocalPolicyInfo", rc);

    std::string alternative;
    bool useAlternative = false;
    // The local current profile may become the alternative only when the gateway names no profile
    // and aggregate authentication is on. useAlternative can be true with an empty name if no
    // PreferenceMgr was obtained.
    if (!gatewayNamesProfile && isAggAuthEnabled()) {
        if (const XmlHierarchicalElement* custom = m_aggAuth.getCustomPart(); custom != nullptr) {
            const CCustomAttributes attributes(*custom);
            if (attributes.UseLocalProfileAsAlternative()) {
                VX_LOG_INFO("Using local profile as default");
                if (preferences) alternative = preferences->getCurrentProfile();
                useAlternative = true;
            }
        }
    }
    {
        // Read by the downloader-argument answer on the IPC thread.
        std::lock_guard<std::mutex> guard(m_dnldrArgsLock);
        // Written under the lock on every call, even when empty, so a name from an earlier attempt
        // is not left for the downloader-argument answer.
        m_alternativeProfileName = alternative;
    }

    // On the downloader path the launch result is returned whatever the reload gives; a reload
    // failure is only logged.
    if (!policy.BypassDownloader()) {
        const long launched = launchDownloader();
        // When the alternative profile is used, preferences are not reloaded for the gateway's
        // profile.
        if (!useAlternative) {
            if (const long rc = reloadPreferencesAfterUpdates(profileFile, host, hostEntry); rc != 0)
                VX_LOG_RC('W', "ConnectMgr::reloadPreferencesAfterUpdates", rc);
        }
        return launched;
    }

    // On the direct path, a verify/sync failure ends the attempt before any start parameters are
    // built.
    if (const long rc = verifyAndSync(std::string(), profileFile, profileHash); rc != 0) {
        VX_LOG_RC('E', "ConnectMgr::verifyAndSync", rc);
        return rc;
    }
    if (!useAlternative) {
        if (const long rc = reloadPreferencesAfterUpdates(profileFile, host, hostEntry); rc != 0)
            VX_LOG_RC('W', "ConnectMgr::reloadPreferencesAfterUpdates", rc);
    }

    AgentIfc::START_PARAMS params;
    AgentIfc::ClearStartParams(params);
    // Sends the alternative name when one was chosen, otherwise profileFile.
    if (const long rc = fillStartParams(params, useAlternative ? m_alternativeProfileName : profileFile,
                                        host);
        rc != 0)
        return rc;

    // The event is created before the parameters are sent. Every exit after it is created deletes
    // it.
    if (const long rc = createTunnelInitiationCompletionEvent(); rc != 0) {
        VX_LOG_RC('E', "ConnectMgr::createTunnelInitiationCompletionEvent", rc);
        deleteTunnelInitiationCompletionEvent();
        return rc;
    }
    if (const long rc = m_agent.SendStartParams(params); rc != 0) {
        VX_LOG_RC('E', "AgentIfc::SendStartParams", rc);
        deleteTunnelInitiationCompletionEvent();
        return rc;
    }
    // 180000 ms, three minutes, unless the test seam sets a nonzero value.
    unsigned int waitMs = TUNNEL_WAIT_MS;
#ifdef VX_TEST_SEAMS
    if (s_tunnelWaitMsForTest != 0) waitMs = s_tunnelWaitMsForTest;
#endif
    // Stays at the null-pointer code when no event is found, so a missing event fails the call.
    long waited = CONNECTMGR_ERROR_NULL_POINTER;
    if (CCEvent* event = getTunnelInitiationCompletionEvent(); event != nullptr) waited = event->WaitEvent(waitMs, false);
    // Deleted before the wait result is checked, so neither outcome leaves the event behind.
    deleteTunnelInitiationCompletionEvent();
    if (waited != 0) {
        VX_LOG_RC('E', "CCEvent::WaitEvent", waited);
        return waited;
    }
    if (m_client.getCurrentVPNState() != VPNSTATE_CONNECTED)
        VX_LOG_ERROR("Tunnel was not in connected state at the end if initiateTunnel(), ignoring (handled elsewhere)");
    return 0;
}

// Copies the connection data into params and returns the first nonzero code from cookie
// unescaping, gateway values or certificate info. On failure, params is left partly filled.
long ConnectMgr::fillStartParams(AgentIfc::START_PARAMS& params, const std::string& profileName,
                                 const std::string& host)
{
    params.sgFriendlyHostName = host;
    params.profileName = profileName;
    params.sgUrl = m_connectIfcData.getURL();
    params.primarySgAddress = peerAddressText(m_connectIfcData.getPeerPrimaryIPAddress());
    params.secondarySgAddress = peerAddressText(m_connectIfcData.getPeerSecondaryIPAddress());
    // If the primary peer address is not to be used, the two are swapped so the secondary is sent
    // first.
    if (!m_connectIfcData.getUsePeerPrimaryIPAddress()) std::swap(params.primarySgAddress, params.secondarySgAddress);
    params.proxyString = m_connectIfcData.getCachedProxyString();
    if (const ProxyIfc* proxy = m_connectIfcData.getProxy(); proxy != nullptr) {
        params.proxyHost = proxy->getProxyHost();
        params.proxyPort = proxy->getProxyPort();
        params.proxyRealm = proxy->getProxyRealm();
        params.proxyMessage = proxy->getProxyMessage();
        params.proxyType = static_cast<std::uint16_t>(proxy->getProxyType());
        // Empty proxy credentials are not copied, so those fields keep the values ClearStartParams
        // gave them.
        if (const ProxyIfc::UnprotectedCredential user = proxy->getProxyUser(); user.length() != 0)
            params.proxyUser = user;
        if (const ProxyIfc::UnprotectedCredential password = proxy->getProxyPswd(); password.length() != 0)
            params.proxyPassword = password;
        if (const ProxyIfc::UnprotectedCredential authority = proxy->getProxyAuthority(); authority.length() != 0)
            params.proxyAuthority = authority;
    }
    params.sgCookie = m_connectIfcData.getAuthCookie();
    if (const long rc = CConfigCookie::UnescapeCookie(params.sgCookie.str()); rc != 0) {
        VX_LOG_RC('E', "CConfigCookie::UnescapeCookie", rc);
        return rc;
    }
    params.invokedByCode = getInvokedByCode();
    params.vpnType = m_connectIfcData.getProtocolType();

    const bool aggAuth = isAggAuthEnabled();
    // The modules and server thumbprint are filled only with aggregate authentication or a config
    // cookie present.
    if (aggAuth || m_connectIfcData.hasConfigCookie()) {
        const GatewayConfig config(aggAuth, m_aggAuth.getConfigStr(), m_connectIfcData.getConfigCookie());
        if (const long rc = config.getTunnelValues(params.cfgModules, params.serverCertThumbprint); rc != 0)
            return rc;
    }

    if (CertObj* certificate = m_connectIfcData.getClientAuthCert(); certificate != nullptr) {
        if (const long rc = certificate->GetCertificateInfo(params.certificateInfo, true); rc != 0) {
            VX_LOG_RC('E', "CertObj::GetCertificateInfo", rc);
            return rc;
        }
    }
    // The second certificate's info is filled only when multi-certificate authentication is
    // requested and that certificate exists.
    if (CertObj* second = m_connectIfcData.getAggAuthClientCert();
        m_connectIfcData.getMultiCertAuthRequested() && second != nullptr) {
        if (const long rc = second->GetCertificateInfo(params.aggAuthCertificateInfo, true); rc != 0) {
            VX_LOG_RC('E', "CertObj::GetCertificateInfo", rc);
            return rc;
        }
    }
    return 0;
}
