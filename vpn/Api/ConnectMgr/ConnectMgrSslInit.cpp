// ConnectMgr, SSL initiation: the per-attempt connection data, the start of an attempt with its
// delay rule, the first request of the SSL path and the failure reporters. Part of the connection
// manager in vpn/Api/ConnectMgr; the class is declared in ConnectMgr.h.
#include "ConnectMgr/ConnectMgr.h"

#include <ctime>
#include <string>
#include <utility>

#include "Certs/ApiCert.h"
#include "Public/CertObj.h"
#include "Certificates/CCertificate.h"
#include "Gateway/ConnectIfc.h"
#include "ConnectMgr/GatewayAuthErrors.h"
#include "Prefs/HostInitSettings.h"
#include "Prefs/HostProfile.h"
#include "Public/IClientIfcBase.h"
#include "Logging/CAppLog.h"
#include "Logging/CLoggingMessages.h"
#include "Logging/LogComponents.h"
#include "Prefs/PreferenceInfoBase.h"
#include "Prefs/PreferenceMgr.h"
#include "Prefs/ProfileMgr.h"
#include "ResultCodes.h"
#include "ConnectMgr/SDIMgr.h"
#include "Prefs/UserPreferences.h"
#include "Utility/CInstanceSmartPtr.h"
#include "Utility/URL.h"
#include "Utility/sysutils.h"
#include "i18n/MsgWithArg.h"

namespace {

// Store kinds of the machine's own certificate stores.
constexpr unsigned int STORE_MACHINE_MASK = 0x2 | 0x80 | 0x800 | 0x2000;
// The machine stores whose certificate may answer a stored thumbprint while a valid machine
// certificate exists; the system keychain (0x80) counts as a machine store only for that test.
constexpr unsigned int STORE_MACHINE_PREFERRED_MASK = 0x2 | 0x800 | 0x2000;

// Window in seconds used by connectNeedsDelay for both of its cases. Example: a failure recorded
// at t=100 delays a retry to that host at t=102 (102-100=2, under 3) but not one at t=103.
constexpr unsigned int DELAY_WINDOW_S = 3;
// Length of the pause initiateConnect makes when connectNeedsDelay returns true.
constexpr unsigned int CONNECT_DELAY_MS = 2000;
// Pause before connect requeues the attempt after the agent refused it with the
// management-tunnel-terminating stop reason.
constexpr unsigned int MGMT_TERMINATING_PAUSE_MS = 1000;

// Marks a posture token carried in the host text.
constexpr const char* HXT_TOKEN_TAG = "#hxttoken=";
// The agent's stop reason while the management tunnel is going down.
constexpr CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON MGMT_TUNNEL_TERMINATING_REASON{13};

// Gives 0 for a null object or one without a client certificate, so inStores is false for every
// mask in those cases.
unsigned int storeTypeOf(CertObj* certificate)
{
    if (certificate == nullptr || certificate->getClientCertificate() == nullptr) return 0;
    return certificate->getClientCertificate()->GetStoreType();
}

// True when the certificate's store kind shares at least one bit with the mask.
bool inStores(CertObj* certificate, unsigned int mask) { return (storeTypeOf(certificate) & mask) != 0; }

// The requested host without its port, for the comparison with the host a reply leads to: a
// bracketed IPv6 literal keeps its brackets, anything else loses everything from its first colon.
std::string stripPort(const std::string& host)
{
    // Bracketed literal: cut after the closing bracket only when a port follows. Example:
    // "[fe80::1]:443" gives "[fe80::1]", while "[fe80::1]" comes back unchanged.
    if (!host.empty() && host.front() == '[') {
        const std::string::size_type close = host.find("]:");
        return close == std::string::npos ? host : host.substr(0, close + 1);
    }
    // Example: "gw:8443" gives "gw". A host with no colon comes back unchanged.
    const std::string::size_type colon = host.find(':');
    return colon == std::string::npos ? host : host.substr(0, colon);
}

// Parses the text as a URL and keeps only its host fragment, so scheme, port and path take no part
// in host comparisons.
std::string hostPartOf(const std::string& text) { return URL(text).getHostFragment(); }

// The loaded profiles, read through the preference manager that holder keeps acquired; null
// without a manager.
ProfileMgr* loadedProfiles(CInstanceSmartPtr<PreferenceMgr>& holder)
{
    // The acquired manager is stored in the caller's holder. The returned ProfileMgr pointer is
    // only used while that holder is alive.
    holder = PreferenceMgr::acquireInstance();
    ProfileMgr* profiles = nullptr;
    // Null when no manager instance exists or getProfileMgr reports an error; callers then fall
    // back to having no host profile.
    if (!holder || holder->getProfileMgr(profiles) != 0) return nullptr;
    return profiles;
}

}  // namespace

#ifdef VX_TEST_SEAMS
// Test hooks: while these stay null, nowSeconds and pauseMs use the real clock and the real sleep.
std::int64_t (*ConnectMgr::sm_clockForTest)() = nullptr;
void (*ConnectMgr::sm_sleepForTest)(unsigned int ms) = nullptr;

// Replaces the clock read by nowSeconds, which affects the failure and disconnect windows in
// connectNeedsDelay.
void ConnectMgr::SetClockForTest(std::int64_t (*clock)()) { sm_clockForTest = clock; }
void ConnectMgr::SetSleepForTest(void (*sleeper)(unsigned int ms)) { sm_sleepForTest = sleeper; }
#endif

// Wall-clock seconds, or the test clock when one is set. Both m_lastFailedTime and the comparisons
// in connectNeedsDelay use this one source, so the two stay consistent.
std::int64_t ConnectMgr::nowSeconds()
{
#ifdef VX_TEST_SEAMS
    if (sm_clockForTest != nullptr) return sm_clockForTest();
#endif
    return static_cast<std::int64_t>(::time(nullptr));
}

// Blocks the calling thread for ms milliseconds, unless a test sleeper is installed, in which case
// the sleeper is called and returns at once.
void ConnectMgr::pauseMs(unsigned int ms)
{
#ifdef VX_TEST_SEAMS
    if (sm_sleepForTest != nullptr) {
        sm_sleepForTest(ms);
        return;
    }
#endif
    // milliseconds_sleep takes an int, so the unsigned delay is cast. The constants used here are
    // small.
    milliseconds_sleep(static_cast<int>(ms));
}

// --- Per-attempt connection data ---

long ConnectMgr::setConnectionData(const std::string& host)
{
    // An exchange left over from an earlier attempt means its data and single sign-on state are
    // discarded before the new attempt's data is filled in.
    if (m_connectIfc) {
        m_connectIfcData.reset();
        cleanupSsoData();
    }
    dropEarlierWait();
    // m_newConnection is set to true at the end of this method. The certificate-failure flag,
    // server certificate hash and multi-certificate request info are cleared only while it is
    // true.
    if (m_newConnection) {
        m_certAuthFailed = false;
        m_connectIfcData.clearServerCertHash();
        m_connectIfcData.clearMultiClientCertRequestInfo();
    }
    // These two are cleared on every attempt, whether the connection is new or not.
    m_connectIfcData.clearClientAuthCertAccepted();
    m_connectIfcData.setMultiCertExchangeDone(false);
    // The attempt's first request is the user's own: the connect asked for it.
    noteUserAnswer();
    // Per-attempt resend state: admitRequest consumes m_resendOffersNext, and
    // showAutomaticResendLimit reads m_certificateAsked.
    m_resendOffersNext = false;
    m_otherAddressTried.clear();
    m_certificateAsked = false;
    m_connectIfcData.setGUI(m_client.isOperatingMode(OM_GUI));
    // The host is set before getConvertedHost, which builds its result from the connection data's
    // URL, port and location.
    m_connectIfcData.setHost(host);

    std::string convertedHost;
    // Example: URL host "gw", port "443" and location "/grp" give "gw:443/grp". A location of "/"
    // adds nothing.
    getConvertedHost(convertedHost);
    setLastConnectType(ConnectPrompt_None);

    // Without a preference manager the user sees a notice and the attempt stops before any
    // connection is made.
    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    if (!preferences) {
        VX_LOG_RC('E', "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        errorNotice("Failed to load preferences.", false, "");
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    // Preferences are loaded for the converted host and the client's tunnel scope. The profile,
    // pin and user-preference lookups below read what this load provides.
    long rc = preferences->loadPreferencesForHost(convertedHost, m_client.getVpnTunnelScope());
    if (rc != 0) {
        VX_LOG_RC('E', "PreferenceMgr::loadPreferencesForHost", rc);
        errorNotice("Failed to load preferences.", false, "");
        return rc;
    }

    // The protocol is chosen from the host profile found under the host as given, not the
    // converted host. chooseClientCertificates and getGroupInfo below depend on this result.
    setProtocolSettings(host);

    // Cleanup of an existing exchange runs only after the preferences have loaded successfully.
    if (m_connectIfc) {
        cleanAfterConnect();
        resetConnection(true);
    }
    // For a new connection the chosen client certificate is dropped and certificate registration
    // restarts for the converted host, so chooseClientCertificates starts with no certificate
    // chosen.
    if (m_newConnection) {
        m_connectIfcData.clearClientAuthCert();
        VX_LOG_INFO("Resetting client certificate list.");
        resetCertRegistration(convertedHost);
    }

    m_client.setDefaultHost(convertedHost);
    ProfileMgr* profiles = nullptr;
    HostProfile* hostEntry = nullptr;
    // hostEntry stays null when there is no profile manager or no profile for the host; every
    // later use checks for this.
    if (preferences->getProfileMgr(profiles) == 0 && profiles != nullptr)
        hostEntry = profiles->getHostProfile(convertedHost);

    const std::string fqdn = getConnectHostFqdn();
    // The host is picked in priority order: text carrying a posture token is kept as given;
    // otherwise a non-new connection reuses a known FQDN; otherwise the profile's host address is
    // used; otherwise the host set earlier remains.
    if (host.find(HXT_TOKEN_TAG) != std::string::npos)
        m_connectIfcData.setHost(host);
    else if (!m_newConnection && !fqdn.empty())
        m_connectIfcData.setHost(fqdn);
    else if (hostEntry != nullptr)
        m_connectIfcData.setHost(hostEntry->getHostAddress());

    m_connectIfcData.setVpnTunnelScope(m_client.getVpnTunnelScope());
    if (hostEntry != nullptr) {
        // Pins and the profile's user group as location are taken only from a matching host
        // profile.
        setConnectionDataCertificatePins(*hostEntry);
        if (!hostEntry->getUserGroup().empty()) m_connectIfcData.setLocation(hostEntry->getUserGroup());
    }

    // Runs after setProtocolSettings because the IPsec case also pushes the chosen certificate to
    // the front of the list.
    chooseClientCertificates();

    m_connectIfcData.setAggAuthFlag("1");
    std::string group;
    std::string groupUrl;
    // A non-cached read, which also caches the connect group for later cached reads by
    // getGroupInfo.
    getGroupInfo(group, groupUrl, false);
    m_aggAuth.SetInitXMLParameters(group, groupUrl);
    m_aggAuth.SetAggAuthVersion(AGGAUTH_VERSION_2);
    // The aggregate-auth init document is built from that group and group URL, using the version
    // set on the line above.
    m_connectIfcData.setAggAuthRequest(m_aggAuth.CreateInitXMLusingCachedAggAuthVersion().str());

    m_newConnection = true;
    // The connect group is cleared only after the init document has been built from it.
    setConnectGroup("");
    m_connectIfcData.setSBL(m_client.isOperatingMode(OM_START_BEFORE_LOGON));
    return 0;
}

// Picks the certificate in three stages: a stored single thumbprint, then stored multi-certificate
// thumbprints, then a fallback. Chosen certificates are reordered in m_clientCertList and recorded
// in the connection data.
void ConnectMgr::chooseClientCertificates()
{
    UserPreferences* user = getUserPreferences();
    CertObj* fromPreferences = nullptr;

    // Runs only when no client certificate is set yet and user preferences exist. A stored
    // thumbprint that fails validation is erased from the preferences.
    if (!m_connectIfcData.hasClientAuthCert() && user != nullptr) {
        const std::string stored = user->getClientCertThumbprint();
        if (!m_apiCert.isClientThumbprintValid(stored)) {
            user->setClientCertThumbprint(std::string());
        } else {
            // True if any valid certificate in the list sits in a machine store kind under the
            // wider mask. That decides which matches are acceptable below.
            bool machineAvailable = false;
            for (CertObj* candidate : m_clientCertList)
                if (candidate != nullptr && candidate->isCertificateValid() && inStores(candidate, STORE_MACHINE_MASK))
                    machineAvailable = true;
            if (machineAvailable) VX_LOG_INFO("Valid machine certificate available on the system.");
            // The first certificate whose thumbprint matches and is acceptable ends the search.
            // When a valid machine certificate exists, matches outside the preferred machine
            // stores are skipped and the search goes on.
            for (CertObj* candidate : m_clientCertList) {
                if (candidate == nullptr || candidate->getCertThumbprint() != stored) continue;
                if (!machineAvailable) {
                    VX_LOG_INFO("Using certificate which matched stored preferences");
                } else if (inStores(candidate, STORE_MACHINE_PREFERRED_MASK)) {
                    VX_LOG_INFO("Using machine store certificate which matched stored preferences");
                } else {
                    VX_LOG_INFO("Ignoring certificate which matched stored preferences (not from machine store)");
                    continue;
                }
                // An acceptable match that is no longer valid ends the search without a choice. A
                // valid one is moved to the front of the list.
                if (candidate->isCertificateValid()) {
                    fromPreferences = candidate;
                    m_clientCertList.remove(candidate);
                    m_clientCertList.push_front(candidate);
                }
                break;
            }
        }
    }

    // Multi-certificate preferences apply only when a primary certificate was found from
    // preferences or was already set, and no aggregate-auth certificate exists yet.
    if (!m_connectIfcData.hasAggAuthClientCert() && user != nullptr &&
        (fromPreferences != nullptr || m_connectIfcData.hasClientAuthCert())) {
        for (const std::string& thumbprint : user->getMultiClientCertThumbprints()) {
            // Invalid thumbprints and thumbprints with no certificate in the list are skipped.
            if (!m_apiCert.isClientThumbprintValid(thumbprint)) continue;
            CertObj* match = nullptr;
            for (CertObj* candidate : m_clientCertList)
                if (candidate != nullptr && candidate->getCertThumbprint() == thumbprint) {
                    match = candidate;
                    break;
                }
            if (match == nullptr) continue;
            if (!match->isCertificateValid()) {
                user->setMultiClientCertThumbprints({});
            } else if (inStores(match, STORE_MACHINE_PREFERRED_MASK)) {
                VX_LOG_INFO("Ignoring certificate which matched stored preferences (not from user store)");
            } else {
                VX_LOG_INFO("Using user store certificate which matched stored preferences");
                m_connectIfcData.setAggAuthClientCert(match);
                m_clientCertList.remove(match);
                // Example: [A,B,C] with match C becomes [A,B] after the removal; the iterator
                // points at B, so the insert gives [A,C,B]. If the list is empty after the
                // removal, the match becomes its only item.
                auto second = m_clientCertList.begin();
                if (second != m_clientCertList.end()) ++second;
                m_clientCertList.insert(second, match);
            }
        }
    }

    CertObj* chosen = nullptr;
    const char* label = nullptr;
    // Fallback order: the preference match, then an already-set certificate, then
    // nextClientCert(false). A certificate picked by nextClientCert has its thumbprint stored as
    // the user's preference.
    if (fromPreferences != nullptr) {
        chosen = fromPreferences;
        label = "Certificate retrieved from preferences:\n";
    } else {
        chosen = m_connectIfcData.getClientAuthCert();
        if (chosen == nullptr && !m_clientCertList.empty()) {
            chosen = nextClientCert(false);
            if (chosen != nullptr && user != nullptr) user->setClientCertThumbprint(chosen->getCertThumbprint());
        }
        label = "Certificate retrieved from system store:\n";
    }
    // With nothing chosen, the connection data's client certificate is set to null explicitly.
    if (chosen == nullptr) {
        m_connectIfcData.setClientAuthCert(nullptr);
        return;
    }
    // On IPsec the chosen certificate is additionally pushed onto the front of the list.
    if (m_connectIfcData.getProtocolType() == PROTOCOL_TYPE_IPSEC) m_clientCertList.push_front(chosen);
    VX_LOG_INFO("%s%s", label, chosen->toString().c_str());
    m_connectIfcData.setClientAuthCert(chosen);
}

void ConnectMgr::getConvertedHost(std::string& out)
{
    URL url(m_connectIfcData.getURL());
    out = url.getHostFragment();
    if (m_connectIfcData.hasPort()) out += ":" + m_connectIfcData.getPort();
    const std::string location = m_connectIfcData.getLocation();
    if (location != "/") out += location;
}

// With useCached the group comes from the aggregate-auth cache. Otherwise the current connect
// group is read and written to that cache.
void ConnectMgr::getGroupInfo(std::string& group, std::string& groupUrl, bool useCached)
{
    std::string convertedHost;
    getConvertedHost(convertedHost);
    CInstanceSmartPtr<PreferenceMgr> holder;
    ProfileMgr* profiles = loadedProfiles(holder);
    HostProfile* hostEntry = profiles != nullptr ? profiles->getHostProfile(convertedHost) : nullptr;

    if (useCached) {
        group = getAggAuthCachedConnectGroup();
    } else {
        group = getConnectGroup();
        setAggAuthCachedConnectGroup(group);
    }
    groupUrl.clear();
    // An explicit group leaves groupUrl empty.
    if (!group.empty()) return;

    UserPreferences* user = getUserPreferences();
    // Without an explicit group, the user's default group is used, or empty text when there are no
    // user preferences.
    group = user != nullptr ? user->getDefaultGroup() : std::string();
    // SSL uses the whole connection URL as the group URL.
    if (m_connectIfcData.getProtocolType() != PROTOCOL_TYPE_IPSEC) {
        groupUrl = m_connectIfcData.getURL();
        return;
    }
    // IPsec prefers the profile's user group, then the location's last segment. Example: "/sales"
    // gives "sales", and "/" gives empty text.
    if (hostEntry != nullptr && !hostEntry->getUserGroup().empty()) {
        groupUrl = hostEntry->getUserGroup();
        return;
    }
    const std::string location = m_connectIfcData.getLocation();
    const std::string::size_type slash = location.rfind('/');
    if (slash != std::string::npos) groupUrl = location.substr(slash + 1);
}

void ConnectMgr::setProtocolSettings(const std::string& host)
{
    CInstanceSmartPtr<PreferenceMgr> holder;
    ProfileMgr* profiles = loadedProfiles(holder);
    HostProfile* hostEntry = profiles != nullptr ? profiles->getHostProfile(host) : nullptr;
    // No profile, or a primary protocol other than IPsec, means SSL.
    if (hostEntry == nullptr || hostEntry->getPrimaryProtocol() != HostProfile::ProtocolIPsec) {
        m_connectIfcData.setProtocolType(PROTOCOL_TYPE_SSL);
        return;
    }
    m_connectIfcData.setProtocolType(PROTOCOL_TYPE_IPSEC);
    // The profile's IKE authentication string picks one of three fixed method values. An IKE
    // identity is copied only in the third case and only when the profile gives one.
    const std::string method = hostEntry->getAuthMethodDuringIKENegotiation();
    if (method == HostProfile::AuthMethodIKE_RSA) {
        m_connectIfcData.setIKEAuthMethod(static_cast<USER_AUTH_METHOD>(3));
    } else if (method == HostProfile::AuthMethodIKE_ECDSA) {
        m_connectIfcData.setIKEAuthMethod(static_cast<USER_AUTH_METHOD>(4));
    } else {
        m_connectIfcData.setIKEAuthMethod(static_cast<USER_AUTH_METHOD>(8));
        if (!hostEntry->getIKEIdentity().empty()) m_connectIfcData.setIKEIdentity(hostEntry->getIKEIdentity());
    }
}

// The profile's pin list replaces the data's list, and the host init settings' pins are appended
// after it. Without settings, or with pinning disabled, the existing list is left untouched.
void ConnectMgr::setConnectionDataCertificatePins(const HostProfile& hostEntry)
{
    CInstanceSmartPtr<PreferenceMgr> holder;
    ProfileMgr* profiles = loadedProfiles(holder);
    if (profiles == nullptr) return;
    HostInitSettings* settings = profiles->getHostInitSettings(hostEntry.getHostName(), false);
    if (settings == nullptr || !settings->isEnabled(CertificatePinning)) return;
    std::list<std::string>& pins = m_connectIfcData.certificatePinList();
    pins = hostEntry.getCertificatePinList();
    for (const std::string& pin : settings->getCertificatePinList()) pins.push_back(pin);
}

// --- Start of an attempt ---

long ConnectMgr::initiateConnect(const std::string& host, bool forceAgentNotify)
{
    // The stored FQDN is replaced by the profile address for the host when the caller forces a
    // notification or no FQDN is known.
    std::string fqdn = getConnectHostFqdn();
    if (forceAgentNotify || fqdn.empty()) fqdn = hostAddressFromName(host);

    long rc = setConnectionData(host);
    if (rc != 0) {
        VX_LOG_RC('E', "ConnectMgr::setConnectionData", rc);
        // A data setup failure goes through failInitiation as well, so it is timed and reported
        // like a failed connect.
        return failInitiation(host);
    }

    bool notify = forceAgentNotify;
    // The agent is also notified when its last valid connect response was for a different host
    // address than this attempt's.
    if (!notify && m_agentNotifyConnectResponse.valid && m_agentNotifyConnectResponse.hostAddress != fqdn) {
        VX_LOG_INFO("Will send connect notification to agent as the host has changed from %s to %s",
                    m_agentNotifyConnectResponse.hostAddress.c_str(), fqdn.c_str());
        notify = true;
    }

    MsgWithArg contacting("Contacting %1$s.");
    contacting.addArgument(host);
    m_client.notice(contacting, MSGTYPE_INFO, false, false, false, false);

    // Sleeps before connecting instead of refusing the attempt.
    if (connectNeedsDelay(host)) {
        VX_LOG_WARNING(
            "Delaying the connection initiation due to a recent connect failure or certificate connection just "
            "disconnected.");
        pauseMs(CONNECT_DELAY_MS);
    }

    CAppLog::LogMessage(MID_MXRAPI_I_INITIATING_CONNECTION_TO_SG,
                        m_client.isOperatingMode(OM_MANAGEMENT_TUNNEL) ? "management " : "",
                        m_connectIfcData.getURL().c_str());

    // Only SSL and IPsec are handled. A false result from connect, a non-zero result from
    // connectIkev2 and an unknown protocol all end in failInitiation.
    switch (m_connectIfcData.getProtocolType()) {
    case PROTOCOL_TYPE_SSL:
        if (connect(host, notify, AGGAUTH_VERSION_2)) return 0;
        break;
    case PROTOCOL_TYPE_IPSEC:
        m_connectIfcData.setDetermineProxy(true);
        rc = connectIkev2(host, false, notify);
        if (rc == 0) return 0;
        VX_LOG_RC('E', "connectIkev2", rc);
        break;
    default:
        VX_LOG_ERROR("Unsupported protocol (%d) in initiateConnect", static_cast<int>(m_connectIfcData.getProtocolType()));
        break;
    }
    return failInitiation(host);
}

// Records the failure time and host that connectNeedsDelay reads, clears the active request, tells
// the agent, shows at most one proxy notice and sets the state to disconnected. Always returns
// CONNECTMGR_ERROR_UNEXPECTED.
long ConnectMgr::failInitiation(const std::string& host)
{
    VX_LOG_ERROR("Connection failed.");
    m_lastFailedTime = nowSeconds();
    m_lastFailedHost = host;
    setConnectRequestActive(false);
    // The reporting result is only logged, so it does not change what this method returns.
    const long rc = HandleConnectFailures(hostAddressFromName(host));
    if (rc != 0) VX_LOG_RC('W', "ConnectMgr::HandleConnectFailures", rc);

    const char* const viaProxy = "Connecting via a proxy is not supported with Always On.";
    // Only the first matching proxy case is shown: a detected authenticating proxy under Always On
    // comes first, then a configured proxy, then a possibly required one.
    if (m_client.isOperatingMode(OM_ALWAYS_ON) && m_client.getCurrentNetEnvState() == NETENV_AUTH_PROXY_DETECTED) {
        CAppLog::LogMessage(MID_MXRAPI_W_ALWAYS_ON_WITH_PROXY_DETECTED);
        m_client.notice(viaProxy, MSGTYPE_INFO, false, false, false, false);
    } else if (m_connectIfcData.getProxyNotSupportedWithAlwaysOn()) {
        CAppLog::LogMessage(MID_MXRAPI_W_ALWAYS_ON_WITH_PROXY_CONFIGURED);
        m_client.notice(viaProxy, MSGTYPE_WARNING, false, false, false, false);
    } else if (m_connectIfcData.getProxyMayBeRequired()) {
        CAppLog::LogMessage(MID_MXRAPI_W_ALWAYS_ON_WITH_POSSIBLE_PROXY);
        m_client.notice("It may be necessary to connect via a proxy, which is not supported with Always On.",
                           MSGTYPE_WARNING, false, false, false, false);
    }
    m_client.setState(VPNSTATE_DISCONNECTED, m_client.getCurrentVPNState(), VPNSUBSTATE_NORMAL, false, false);
    // The next attempt starts with the peer's primary address again.
    m_usePrimaryAddress = true;
    return CONNECTMGR_ERROR_UNEXPECTED;
}

bool ConnectMgr::connectNeedsDelay(const std::string& host)
{
    const std::int64_t now = nowSeconds();
    // Case one: a retry to the host that failed last, within the window.
    if (host == m_lastFailedHost && now - m_lastFailedTime < DELAY_WINDOW_S) return true;

    const std::int64_t lastDisconnect = static_cast<std::int64_t>(m_client.getLastDisconnectTime());
    std::string defaultHost;
    if (m_client.isOperatingMode(OM_MANAGEMENT_TUNNEL)) {
        defaultHost = m_client.getMgmtTunnelHostname();
    } else if (UserPreferences* user = getUserPreferences()) {
        defaultHost = user->getDefaultHostName();
    }
    // Case two needs a recorded disconnect, within the window, and the host equal to the default
    // host. That is the management tunnel host name in management mode and the user's default host
    // otherwise.
    if (lastDisconnect == 0 || now - lastDisconnect >= DELAY_WINDOW_S || host != defaultHost) return false;
    // Moved back so that the next attempt is not delayed for the same disconnect again.
    m_client.resetLastDisconnectTime(now - DELAY_WINDOW_S);
    // Example: now=200 and a disconnect at 199 give true and move the disconnect time to 197, so
    // another call at 200 gets 200-197=3, not under 3, and no delay.
    return true;
}

// --- The SSL path ---

bool ConnectMgr::connect(const std::string& firstHost, bool notifyAgent, AGGAUTH_VERSION version)
{
    (void)version;  // the init document's version was chosen with the connection data
    // Each pass either notifies the agent or processes its earlier response, connects unless the
    // agent failed to answer or refused, processes the reply, and loops only when the reply asks
    // for a resend.
    std::string host = firstHost;
    bool notify = notifyAgent;

    // Each pass is one fresh connection; a reply that sends the request elsewhere starts the next.
    for (;;) {
        VX_LOG_VERBOSE(CUST_LOG_VPN_API, CUST_LOG_LEVEL_2, "Connecting to host '%s', Notify Agent '%s'", host.c_str(),
                       notify ? "YES" : "NO");
        long rc = 0;
        if (notify) {
            rc = notifyAgentOfConnectHost(hostAddressFromName(host), true);
        } else {
            rc = processNotifyAgentConnectResponse(true);
            // A refusal by the agent is expected here and is not logged as an error.
            if (rc != 0 && rc != CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT)
                VX_LOG_RC('E', "ConnectMgr::processNotifyAgentConnectResponse", rc);
        }

        // Consecutive requeues for a terminating management tunnel are counted. Past
        // MAX_IDLE_RESENDS the counter is zeroed and the attempt fails; otherwise, after the
        // pause, a new connect request takes over.
        if (rc == CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT &&
            m_agentNotifyConnectResponse.stopReason == MGMT_TUNNEL_TERMINATING_REASON) {
            if (++m_mgmtTerminatingRequeues > MAX_IDLE_RESENDS) {
                m_mgmtTerminatingRequeues = 0;
                return failIdleResends();
            }
            VX_LOG_INFO("Delaying the SSL VPN connection as the management tunnel is terminating");
            pauseMs(MGMT_TERMINATING_PAUSE_MS);
            setConnectRequestActive(false);
            return connectRequest(getConnectHost(), m_client.isUsingEventModel(), true);
        }
        // Any other outcome breaks the chain of consecutive requeues.
        m_mgmtTerminatingRequeues = 0;

        // With no agent answer or an agent refusal, no connection is made but processIfcData still
        // runs on the current data.
        if (rc != CONNECTMGR_ERROR_NO_RESPONSE_FROM_AGENT && rc != CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT) {
            m_client.setStandaloneConnection(true);
            m_attemptKind = ATTEMPT_SSL;
            if (m_sdiMgr) m_sdiMgr->reset(SDIMgr::RESET_ALL);
            (void)m_connectIfcData.setOpcode(OPERATION_GET);
            m_connectIfcData.setUsePeerPrimaryIPAddress(m_usePrimaryAddress);
            // Goes through the agent for IPsec or when the client certificate needs the agent to
            // connect.
            m_connectViaAgent = m_connectIfcData.getProtocolType() == PROTOCOL_TYPE_IPSEC ||
                                certNeedsAgentConnect(m_connectIfcData.getClientAuthCert());
            // doConnectIfcConnect returns non-zero only when admission is refused or the exchange
            // cannot be built. Send and connect errors are logged there and give 0.
            rc = doConnectIfcConnect(false);
            if (rc != 0) {
                VX_LOG_RC('E', "ConnectMgr::doConnectIfcConnect", rc);
                return false;
            }
        }

        if (!processIfcData()) {
            VX_LOG_ERROR("ConnectMgr::processIfcData failed");
            return false;
        }
        if (!m_connectIfcData.getResendRequest()) return true;
        // mayResend writes into notify, so the next pass notifies the agent exactly when the
        // reply's URL host differs from the requested host.
        if (!mayResend(hostAddressFromName(host), notify)) return false;

        // A fresh connection, on a new exchange.
        m_connectIfc.reset();
        m_client.unsetOperatingMode(OM_ERROR_NOTICE_SHOWN);
        host = recordHostAndPort();
    }
}

bool ConnectMgr::mayResend(const std::string& requestedHost, bool& otherHost)
{
    otherHost = recordHostDiffers(requestedHost);
    // Checked before any resend, so a given-up attempt never sends again.
    if (givingUp()) {
        // A cancel, detach or the application's time limit ends the attempt here; the cancel
        // itself tells the agent and the user.
        VX_LOG_INFO("The attempt is given up; its request is not sent again");
        setFailureReport(FAILURE_REPORT_GIVEN_UP);
        return false;
    }
    return true;
}

// Per-thread request kind, defaulting to dialogue. RequestKindScope sets a kind and restores the
// outer one when it is destroyed, so nested scopes unwind correctly.
thread_local ConnectMgr::RequestKind ConnectMgr::s_requestKind = ConnectMgr::REQUEST_DIALOGUE;

ConnectMgr::RequestKindScope::RequestKindScope(RequestKind kind) : m_outer(std::exchange(s_requestKind, kind)) {}

ConnectMgr::RequestKindScope::~RequestKindScope() { s_requestKind = m_outer; }

// Admission in order: any non-dialogue request passes; then a pending user answer or an offer of
// the next item passes once each; everything else counts toward the automatic resend limit.
bool ConnectMgr::admitRequest()
{
    // A poll is bounded by its wait, a logout ends the dialogue: neither makes it go round.
    if (s_requestKind != REQUEST_DIALOGUE) return true;
    // The flag is read and cleared in one step, so one user answer admits exactly one request.
    if (m_userTurn.exchange(false)) return true;
    // The next certificate candidate or server: the list it comes from offers each item once.
    if (std::exchange(m_resendOffersNext, false)) return true;
    // Sent with nothing new to offer, whatever decided to send it (a resend after "hello" or a
    // certificate request, an answer the client gives by itself, a sign-on page's browser) and
    // whatever host it goes to: only so many go out before the attempt ends.
    return countAutomaticResend();
}

// Only a redirect during logout is free. Any other redirect uses the same counter as automatic
// resends.
bool ConnectMgr::admitRedirect()
{
    if (s_requestKind == REQUEST_LOGOUT) return true;
    // Two gateways that send the attempt to each other make no progress by moving it.
    return countAutomaticResend();
}

// Pre-increment: with a limit N the first N calls pass and call N+1 fails. A failed call still
// increments the counter.
bool ConnectMgr::countAutomaticResend() { return ++m_automaticResends <= MAX_IDLE_RESENDS; }

// If a certificate was asked for during the attempt, a no-certificates warning is shown instead of
// the generic failure.
void ConnectMgr::showAutomaticResendLimit()
{
    if (m_certificateAsked) {
        m_client.notice(gatewayauth::NO_CERTIFICATES_TEXT, MSGTYPE_WARNING, false, false, false, false);
        return;
    }
    showConnectError(gatewayauth::FAILED_TEXT, false);
}

std::string ConnectMgr::recordHostAndPort() const { return URL(m_connectIfcData.getURL()).getHostAndPort(false); }

// The port is stripped from the requested host only when the data has a port. Example: "gw:443"
// against a URL host "gw" compares equal.
bool ConnectMgr::recordHostDiffers(const std::string& requested) const
{
    const std::string host = hostPartOf(requested);
    const std::string compared = m_connectIfcData.hasPort() ? stripPort(host) : host;
    return compared != hostPartOf(m_connectIfcData.getURL());
}

// Always returns false so callers can return its result directly as the attempt's outcome.
bool ConnectMgr::failIdleResends()
{
    VX_LOG_ERROR("The gateway request was repeated %u times without progress; giving up", MAX_IDLE_RESENDS);
    setFailureReport(FAILURE_REPORT_FAILED);
    showAutomaticResendLimit();
    return false;
}

long ConnectMgr::doConnectIfcConnect(bool send)
{
    // A refused request is never sent. The limit is reported to the user, and the caller gets a
    // remapped code.
    if (!admitRequest()) {
        (void)failIdleResends();
        // Remapped: the request was not sent because the gateway's documents were answered too
        // often without progress.
        return CONNECTMGR_ERROR_UNABLE_TO_PROCESS_AGGAUTH;
    }
    long rc = 0;
    // The agent route always returns 0; its error is only logged.
    if (m_connectViaAgent) {
        rc = connectViaAgent(send ? AgentConnectRequestSend : AgentConnectRequestConnect);
        if (rc != 0) VX_LOG_RC('E', "ConnectMgr::connectViaAgent", rc);
        return 0;
    }
    ConnectIfc* exchange = getConnectIfc();
    if (exchange == nullptr) {
        VX_LOG_RC('E', "ConnectMgr::getConnectIfc", CONNECTMGR_ERROR_NULL_POINTER);
        errorNotice("Failed to initialize connection subsystem.", false, "");
        return CONNECTMGR_ERROR_NULL_POINTER;
    }
    if (send) {
        rc = exchange->send(m_connectIfcData);
        if (rc != 0) VX_LOG_RC('E', "ConnectIfc::send", rc);
    } else {
        rc = exchange->connect(m_connectIfcData);
        if (rc != 0) VX_LOG_RC('E', "ConnectIfc::connect", rc);
    }
    return 0;
}

// Builds the exchange on first use. If construction reports an error, nothing is stored and null
// is returned, so the next call tries again.
ConnectIfc* ConnectMgr::getConnectIfc()
{
    if (m_connectIfc) return m_connectIfc.get();
    long rc = 0;
    auto exchange = std::make_unique<ConnectIfc>(rc, m_connectIfcData.getProtocolType(), this);
    if (rc != 0) {
        VX_LOG_RC('E', "ConnectIfc", rc);
        return nullptr;
    }
    m_connectIfc = std::move(exchange);
    return m_connectIfc.get();
}

void ConnectMgr::setFailureReport(int report)
{
    m_failureReport = report;
    // The pending flag is kept equal to whether a report other than none is set.
    m_pendingFailureReport = report != FAILURE_REPORT_NONE;
}

long ConnectMgr::HandleConnectFailures(const std::string& hostAddress)
{
    // A report set through the shared flag alone counts as a failed attempt.
    const int report = m_failureReport != FAILURE_REPORT_NONE ? m_failureReport
                       : m_pendingFailureReport                ? static_cast<int>(FAILURE_REPORT_FAILED)
                                                               : static_cast<int>(FAILURE_REPORT_NONE);
    long rc = 0;
    if (report == FAILURE_REPORT_FAILED) {
        setConnectRequestFailed(true);
        setFailureReport(FAILURE_REPORT_NONE);
        rc = notifyAgentConnectFailed(hostAddress, false);
    } else {
        setFailureReport(FAILURE_REPORT_NONE);
        rc = notifyAgentConnectFailed(hostAddress, true);
    }
    if (rc != 0) VX_LOG_RC('E', "ConnectMgr::notifyAgentConnectFailed", rc);
    return rc;
}

void ConnectMgr::showConnectError(const std::string& message, bool critical)
{
    std::string text = message;
    MessageType type = critical ? MSGTYPE_CRITICAL : MSGTYPE_ERROR;
    // In a network-restricted state a captive portal turns the message critical, and a lost
    // network replaces it with a connectivity message.
    if (m_client.isOperatingMode(OM_NETWORK_RESTRICTED)) {
        VX_LOG_WARNING("Attempt to connect failed when Agent detected a network issue.");
        switch (m_client.getCurrentNetEnvState()) {
        case NETENV_WEB_AUTH_REQUIRED:
            text = m_client.getCaptivePortalDetectedMsg();
            type = MSGTYPE_CRITICAL;
            break;
        case NETENV_NO_NETWORK:
        case NETENV_NO_NETWORK_2:
            text = "Could not connect to server.  Please verify Internet connectivity and server address.";
            type = MSGTYPE_ERROR;
            break;
        default:
            break;
        }
    }
    // When popups are suppressed, non-critical errors become warnings and OM_ERROR_NOTICE_SHOWN is
    // set. connect clears that mode before each resend.
    if (type != MSGTYPE_CRITICAL && m_client.suppressConnectionErrorPopups()) {
        type = MSGTYPE_WARNING;
        m_client.setOperatingMode(OM_ERROR_NOTICE_SHOWN);
    }
    m_client.notice(text, type, false, false, false, false);
}

void ConnectMgr::showPreConnectMessage() {}

// The profile's address for the name, or the name itself when no profiles are available.
std::string ConnectMgr::hostAddressFromName(const std::string& host)
{
    CInstanceSmartPtr<PreferenceMgr> holder;
    ProfileMgr* profiles = loadedProfiles(holder);
    return profiles != nullptr ? profiles->GetHostAddressFromName(host) : host;
}
