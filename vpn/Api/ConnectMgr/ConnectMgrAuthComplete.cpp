// ConnectMgr, the end of an IKEv2 login: the agent's auth-complete request takes the gateway's
// addresses and profile, shows a plain EAP login's banner, runs the updates or skips them,
// reloads the preferences and is answered with a status. Part of the connection manager in vpn/Api/ConnectMgr.
#include "ConnectMgr/ConnectMgr.h"

#include <string>
#include <vector>

#include "Gateway/ConnectIfc.h"
#include "ConnectMgr/GatewayConfig.h"
#include "Prefs/HostProfile.h"
#include "Public/IClientIfcBase.h"
#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "Prefs/PreferenceMgr.h"
#include "Prefs/ProfileMgr.h"
#include "ResultCodes.h"
#include "Scripting/CScriptingMgr.h"
#include "TLV/UserAuthenticationTlv.h"
#include "Prefs/UserPreferences.h"
#include "Utility/CInstanceSmartPtr.h"
#include "Xml/CCustomAttributes.h"
#include "Xml/LocalVXPolicyInfo.h"

namespace {

// Used in place of the gateway-supplied file name while the client runs in management-tunnel mode.
constexpr const char* MGMT_TUNNEL_PROFILE_FILE = "VpnMgmtTunProfile.xml";
// The gateway exchange's stage in which it holds the configuration cookie and may download.
constexpr int CONNECTION_STAGE_CONFIGURED = 2;

}  // namespace

// Keeps what follows the last '/': "a/b/corp.xml" gives "corp.xml", and a location with no slash
// is taken whole. An empty location, or a name GatewayConfig rejects, gives an empty string, which
// the caller treats as no profile.
std::string ConnectMgr::profileFileFromUri(const std::string& uri)
{
    if (uri.empty()) return std::string();
    const std::string::size_type slash = uri.rfind('/');
    const std::string name = slash == std::string::npos ? uri : uri.substr(slash + 1);
    if (!GatewayConfig::IsUsableProfileName(name)) {
        VX_LOG_WARNING("Ignoring the profile location %s: it names no file of the profile folder",
                       LogSafeText::Escape(uri).c_str());
        return std::string();
    }
    return name;
}

// Acquires the preference and scripting instances for the whole step and copies the host's profile
// entry; the entry stays the default-built one when there is no profile manager or no entry for
// the host. The agent is answered with finishAuthComplete's status even when that status is an
// error, so this method returns nonzero only when sending the answer fails.
long ConnectMgr::processAuthCompleteRequest(UserAuthenticationTlv& request)
{
    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    CInstanceSmartPtr<CScriptingMgr> scripting(CScriptingMgr::acquireInstance());
    const std::string host = getConnectHost();
    HostProfile hostEntry(false);
    if (ProfileMgr* profiles = getProfileMgr(); profiles != nullptr) {
        if (const HostProfile* entry = profiles->getHostProfile(host); entry != nullptr) hostEntry = *entry;
    }

    const long status = finishAuthComplete(request, preferences.get(), scripting.get(), host, hostEntry);
    const long rc = sendAuthCompleteResponseToAgent(status);
    if (rc != 0) {
        VX_LOG_RC('E', "ConnectMgr::sendAuthCompleteResponseToAgent", rc);
        return rc;
    }
    return 0;
}

long ConnectMgr::finishAuthComplete(UserAuthenticationTlv& request, PreferenceMgr* preferences,
                                    CScriptingMgr* scripting, const std::string& host, HostProfile& hostEntry)
{
    // Chooses where the profile location comes from: the gateway's configured profile when
    // aggregate auth is on, otherwise the fields of the agent's request.
    const bool aggAuth = isAggAuthEnabled();
    std::string profileUri;
    std::string profileHash;
    std::string primary;
    std::string secondary;
    if (aggAuth) {
        std::string name;
        // A failed read of the gateway's profile is only a warning: both values are cleared, so no
        // profile file is named and no hash is checked.
        if (const long rc = getProfileConfiguredOnSG(name, profileHash, profileUri); rc != 0) {
            VX_LOG_RC('W', "ConnectMgr::getProfileConfiguredOnSG", rc);
            profileUri.clear();
            profileHash.clear();
        }
        if (const long rc = request.GetAuthCompleteRequest(primary, secondary); rc != 0) {
            VX_LOG_RC('E', "UserAuthenticationTlv::GetAuthCompleteRequest", rc);
            return rc;
        }
    } else {
        IKE_CONNECTION_INFO info;
        std::string banner;
        if (const long rc = request.GetAuthCompleteRequest(info.authToken.str(), info.authId, info.authData,
                                                           info.profileUri, info.profileHash, primary, secondary,
                                                           banner);
            rc != 0) {
            VX_LOG_RC('E', "UserAuthenticationTlv::GetAuthCompleteRequest", rc);
            return rc;
        }
        profileUri = info.profileUri;
        profileHash = info.profileHash;
        {
            // The same lock guards the host addresses and the alternative profile name written
            // below.
            std::lock_guard<std::mutex> guard(m_dnldrArgsLock);
            m_ikeConnectionInfo = std::move(info);
        }
        // The user must accept a non-empty banner. A failed wait and a refusal both return
        // CONNECTMGR_ERROR_USER_REJECTED_BANNER before the host addresses are updated.
        if (!banner.empty()) {
            m_client.setBanner(banner);
            const long rc = waitForUserResponse();
            if (rc != 0) {
                VX_LOG_RC('W', "ConnectMgr::bannerRequest", rc);
                return CONNECTMGR_ERROR_USER_REJECTED_BANNER;
            }
            if (!m_client.getUserResponse()) return CONNECTMGR_ERROR_USER_REJECTED_BANNER;
        }
        if (UserPreferences* user = getUserPreferences(); user != nullptr) {
            if (const long rc = user->storeAutomaticPreferences(); rc != 0)
                VX_LOG_RC('W', "UserPreferences::storeAutomaticPreferences", rc);
        }
    }

    // The agent's location is taken only as a file name of the profile folder.
    const std::string profileFile = profileFileFromUri(profileUri);
    // In management-tunnel mode a usable file name, such as "corp.xml", is replaced by
    // MGMT_TUNNEL_PROFILE_FILE. An empty name stays empty in any mode.
    const std::string profileName =
        m_client.isOperatingMode(OM_MANAGEMENT_TUNNEL) && !profileFile.empty() ? MGMT_TUNNEL_PROFILE_FILE : profileFile;

    {
        std::lock_guard<std::mutex> guard(m_dnldrArgsLock);
        // A failed address update returns here, before any later step (notice, timer, downloads,
        // reload) runs.
        if (const long rc = m_connectIfcData.updateHostAddresses(primary, secondary); rc != 0) {
            VX_LOG_RC('E', "ConnectIfcData::updateHostAddresses", rc);
            return rc;
        }
    }

    // The policy stays default-built when there is no preference manager or the read fails, and
    // BypassDownloader below then reads that default.
    LocalVXPolicyInfo policy;
    if (preferences == nullptr)
        VX_LOG_RC('E', "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
    else if (const long rc = preferences->getLocalPolicyInfo(policy); rc != 0)
        VX_LOG_RC('E', "PreferenceMgr::getLocalPolicyInfo", rc);

    m_client.notice("Establishing VPN session...", MSGTYPE_INFO, false, false, false, false);
    cancelAuthIdleTimer();

    bool useLocalProfile = false;
    std::string alternative;
    // Only an aggregate-auth login that got no profile location may fall back to the local
    // profile. It then names the current profile as the alternative and skips the reload below.
    if (profileUri.empty() && aggAuth) {
        if (const XmlHierarchicalElement* custom = m_aggAuth.getCustomPart(); custom != nullptr) {
            const CCustomAttributes attributes(*custom);
            if (attributes.UseLocalProfileAsAlternative()) {
                VX_LOG_INFO("Using local profile as default");
                if (preferences != nullptr) alternative = preferences->getCurrentProfile();
                useLocalProfile = true;
            }
        }
    }
    {
        std::lock_guard<std::mutex> guard(m_dnldrArgsLock);
        // Written even when empty, so the alternative name from an earlier attempt does not
        // linger.
        m_alternativeProfileName = alternative;
    }

    long status = 0;
    // Local policy's bypass takes precedence over aggregate auth: it still verifies and syncs the
    // named profile but downloads nothing. Aggregate auth moves the exchange to the configured
    // stage before launching the downloader. A plain EAP login with no bypass does neither.
    if (policy.BypassDownloader()) {
        VX_LOG_INFO("Skipping updates due to local policy configuration.");
        if (const long rc = verifyAndSync(profileUri, profileName, profileHash); rc != 0) {
            VX_LOG_RC('E', "ConnectMgr::verifyAndSync", rc);
            status = rc;
        }
    } else if (aggAuth) {
        if (ConnectIfc* exchange = getConnectIfc(); exchange != nullptr)
            exchange->setConnectionState(CONNECTION_STAGE_CONFIGURED);
        if (const long rc = launchDownloader(); rc != 0) {
            VX_LOG_RC('E', "ConnectMgr::launchDownloader", rc);
            status = rc;
        }
    } else {
        VX_LOG_INFO("Skipping updates due to headend configuration.");
    }

    if (!useLocalProfile) {
        // A reload failure is only logged; the returned status reflects the update step alone.
        if (const long rc = reloadPreferencesAfterUpdates(profileName, host, hostEntry); rc != 0)
            VX_LOG_RC('W', "ConnectMgr::reloadPreferencesAfterUpdates", rc);
    }
    // Scripting is told the preferences were reloaded even when the local profile made the reload
    // above be skipped.
    if (scripting != nullptr)
        scripting->PreferencesReloaded();
    else
        VX_LOG_RC('E', "CInstanceSmartPtr<ispScriptingMgr>", SCRIPTINGMGR_ERROR_NO_INSTANCE);

    m_client.refreshOperatingModeForCurrentNetStates();
    // The connect request is marked inactive only at the end of a run that got past the address
    // update.
    setConnectRequestActive(false);
    return status;
}
