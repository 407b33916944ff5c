// ConnectMgr, the reply dispatch: what every classified gateway reply of the SSL path leads to
// (a form for the user, a failover, a fresh request, the tunnel start or one clear failure).
// Part of the connection manager in vpn/Api/ConnectMgr; the class is declared in ConnectMgr.h.
#include "ConnectMgr/ConnectMgr.h"

#include <string>

#include "Gateway/ConnectIfc.h"
#include "Public/ConnectPromptInfo.h"
#include "ConnectMgr/GatewayAuthErrors.h"
#include "Public/IClientIfcBase.h"
#include "ConnectMgr/LocalRequest.h"
#include "Logging/CAppLog.h"
#include "PlatformSettings.h"
#include "Public/PromptEntry.h"
#include "Gateway/ProxyIfc.h"
#include "ResultCodes.h"
#include "Scripting/CScriptingMgr.h"
#include "Utility/CInstanceSmartPtr.h"
#include "ConnectMgr/SDIMgr.h"
#include "Prefs/UserPreferences.h"
#include "Utility/CIPAddr.h"
#include "Utility/OsVersion.h"
#include "Utility/CTimer.h"
#include "i18n/MsgCatalog.h"
#include "i18n/MsgWithArg.h"
#include "Gateway/xml/AggAuth.h"

namespace {

// This is the default SSO poll interval in milliseconds; ShortenedForTestsMs may replace it from
// the platform setting.
constexpr unsigned int SSO_POLL_MS = 3000;
// Response types that the switches below handle by number.
constexpr ResponseType RESPONSE_TYPE_18 = static_cast<ResponseType>(18);
constexpr ResponseType RESPONSE_TYPE_31 = static_cast<ResponseType>(31);
constexpr ResponseType RESPONSE_MULTI_CERT = static_cast<ResponseType>(28);
constexpr ResponseType RESPONSE_TYPE_15 = static_cast<ResponseType>(15);

using namespace gatewayauth;

// Lists the response types that send processIfcData to the failover step in dispatchUnreachable;
// every other value returns false.
bool isUnreachable(ResponseType type)
{
    switch (static_cast<unsigned int>(type)) {
    case 13: case 19: case 20: case 21: case 22: case 23: case 24: case 26: case 30: case 32:
        return true;
    default:
        return false;
    }
}

}  // namespace

// The outcome of one reply as the steps below share it.
struct ConnectMgr::ReplyDispatch
{
    // The prompt is titled with the localized "Connect" text taken from the catalog.
    explicit ReplyDispatch(const std::string& title) : prompt(title) {}
    ConnectPromptInfo prompt;
    std::string errorText;
    // Marks the error display's text as critical, which showConnectError receives.
    bool critical = false;
    // Becomes processIfcData's result through finishDispatch.
    bool success = true;
    // Decides whether dispatchFinalPrompt runs at the end.
    bool promptStep = true;
    // Folded into success when the final prompt has nothing to show; set false only when the
    // post-login banner is refused.
    bool proceed = true;
    // True only when this reply set OM_ERROR_NOTICE_SHOWN, so that finishDispatch or
    // dispatchAuthenticated clears exactly that setting.
    bool setErrorMode = false;
    bool modernOs = true;
    // A copy of the record's response type. dispatchRequestFailed may rewrite it so that the later
    // per-type step picks a certificate again.
    ResponseType type = RESPONSE_FAILED;
};

// Handles one reply in stages: reset the resend flags, read an XML or PKCS12 body, possibly fall
// back to aggregate-auth version 1, classify by response type, show an error or start the tunnel,
// run the per-type actions, run posture, and show the final prompt. A resend request on the record
// tells the caller to send again. The method returns d.success through finishDispatch, except for
// early returns on too many automatic resends, on the version fallback and on response type 15.
bool ConnectMgr::processIfcData()
{
    ConnectIfcData& data = m_connectIfcData;
    data.setResendRequest(false);
    m_resendOffersNext = false;
    m_certificateAsked = false;
    // m_automaticResends is not changed here; once it exceeds MAX_IDLE_RESENDS, every later reply
    // of the attempt returns false at once.
    if (m_automaticResends > MAX_IDLE_RESENDS) {
        // The exchange stopped where it would have moved on by itself once too often (a redirect
        // to another host): the attempt ends, its reason shown and its failure set there.
        VX_LOG_ERROR("The reply is not followed: the attempt has moved on by itself too often");
        return false;
    }
    std::string title;
    MsgCatalog::getMessage("Connect", title);
    ReplyDispatch d(title);
    d.modernOs = IsOS_MacOSX_10_10_OrGreater();

    // The reply body.
    if (data.getContentType() == CONTENT_XML) {
        {
            // Read by the downloader-argument answer on the IPC thread.
            std::lock_guard<std::mutex> guard(m_dnldrArgsLock);
            m_aggAuth.setAggAuthFlag(data.getAggAuthFlag());
        }
        if (!data.getResponseString().str().empty()) {
            std::string replyToSend;
            std::string documentType;
            // scratch receives both certificate flags, which this path does not read.
            bool scratch = false;
            d.success = processResponseStringFromSG(data.getResponseString().str(), d.prompt, replyToSend, scratch,
                                                    scratch, &documentType);
            if (d.success && documentType == "hello") {
                // The gateway starts its dialogue over: the init it asks for goes out as a fresh
                // request.
                data.setAggAuthRequest(replyToSend);
                data.setResendRequest(true);
            }
            // The text is cleared whether or not it was kept on the record as the next request.
            SecureString<std::string>::Reset(replyToSend);
            if (!d.success) {
                // A certificate-authentication timeout flagged by processAuthRequestReply on a
                // connected response gets its own warning instead of the generic failure notice.
                if (data.getResponseType() == RESPONSE_CONNECTED && data.isCertAuthTimedOut())
                    m_client.notice("Connection attempt timed out. Please try again.", MSGTYPE_WARNING, false,
                                       false, false, false);
                else
                    errorNotice(FAILED_TEXT, true, "");
                VX_LOG_ERROR("ConnectMgr::processResponseStringFromSG failed");
                // When a captive portal needing web sign-in is detected, the error shown is the
                // portal message, marked critical.
                if (m_client.getCurrentNetEnvState() == NETENV_WEB_AUTH_REQUIRED) {
                    d.errorText = m_client.getCaptivePortalDetectedMsg();
                    d.critical = true;
                } else {
                    d.errorText = FAILED_TEXT;
                    d.critical = false;
                }
            }
        }
    } else if (data.getContentType() == CONTENT_PKCS12) {
        // A PKCS12 body is accepted only as the answer to a pending local CA enrollment; any other
        // PKCS12 reply fails.
        if (m_pendingLocalRequest && m_pendingLocalRequest->m_requestType == LocalRequest::LOCAL_CA_ENROLLMENT) {
            m_pendingLocalRequest->m_pkcs12 = data.getResponseBlob().data();
            m_pendingLocalRequest->m_pkcs12Length = static_cast<std::uint32_t>(data.getResponseBlob().size());
            processCertImport(false);
        } else {
            VX_LOG_ERROR("Unexpected PKCS12 Cert received.");
            d.success = false;
        }
    }

    // Version-1 fallback for a gateway that cannot read a version-2 request.
    d.type = data.getResponseType();
    const long lastErrorCode = data.getLastErrorCode();
    // A connected reply carrying a parse error while the version is above 1 triggers the fallback.
    // The group info is re-read, version 1 is forced and the init is resent. The return skips
    // every later step, and is made before setErrorMode can be set, so there is nothing to undo.
    if (d.type == RESPONSE_CONNECTED && d.prompt.hasAuthenticationError() &&
        d.prompt.getAuthenticationError() == AUTH_ERROR_PARSE && m_aggAuth.GetAggAuthVersion() != AGGAUTH_VERSION_1) {
        std::string group;
        std::string groupUrl;
        getGroupInfo(group, groupUrl, true);
        m_aggAuth.SetInitXMLParameters(group, groupUrl);
        VX_LOG_INFO("Encountered ServerRequestParseError, Fall back to using AggAuth version 1");
        m_aggAuth.SetAggAuthVersion(AGGAUTH_VERSION_1);
        data.setAggAuthRequest(m_aggAuth.CreateInitXMLusingCachedAggAuthVersion().str());
        data.setResendRequest(true);
        return true;
    }

    // Set at most once per SSO cycle; d.setErrorMode records that this reply was the one that set
    // it.
    if (isLastConnectType(ConnectPrompt_SsoLogin) && !m_client.isOperatingMode(OM_ERROR_NOTICE_SHOWN)) {
        m_client.setOperatingMode(OM_ERROR_NOTICE_SHOWN);
        d.setErrorMode = true;
    }

    bool toErrorDisplay = false;
    // Other content types fail the reply. Two cases are excepted: a transport report of an empty
    // reply, which dispatchRequestFailed resends, and a PIN request, which skips classification
    // and goes straight to the error display.
    if (data.getContentType() != CONTENT_XML && data.getContentType() != CONTENT_PKCS12 &&
        lastErrorCode != CTRANSPORT_ERROR_EMPTY_REPLY) {
        if (d.type == RESPONSE_REQUEST_CLIENT_CERT_PIN) {
            d.success = true;
            d.promptStep = true;
            toErrorDisplay = true;
        } else {
            errorNotice(FAILED_TEXT, true, "");
            VX_LOG_ERROR("Content type (%s) received.\nResponse type (%s) from %s:\n%s",
                         ConnectIfcData::GetContentTypeString(data.getContentType()).c_str(),
                         ConnectIfcData::GetResponseTypeString(d.type).c_str(), data.getHost().c_str(),
                         AggAuth::MaskForLog(data.getResponseString().str(), 1024).c_str());
            d.success = false;
        }
    }

    if (!toErrorDisplay) {
        bool toProxyStep = false;
        switch (static_cast<unsigned int>(d.type)) {
        case RESPONSE_HXT_FAILED:
            setFailureReport(FAILURE_REPORT_FAILED);
            m_client.notice(logAndRetreiveHXTOrScoutraErrorText(), MSGTYPE_ERROR, true, false, false, false);
            d.success = false;
            d.promptStep = false;
            break;
        case RESPONSE_SERVER_CERT_ERROR:
        case RESPONSE_CAPTIVE_PORTAL:
            setFailureReport(FAILURE_REPORT_FAILED);
            d.errorText = data.getLastError();
            d.critical = data.isLastErrorCritical();
            d.success = false;
            break;
        case RESPONSE_TYPE_18:
            setFailureReport(FAILURE_REPORT_GIVEN_UP);
            d.success = false;
            break;
        case RESPONSE_FAILED:
        case RESPONSE_TYPE_31:
            // dispatchRequestFailed returns false only when it restarts the certificate walk,
            // which skips the proxy step.
            toProxyStep = dispatchRequestFailed(d);
            break;
        default:
            if (isUnreachable(d.type))
                dispatchUnreachable(d);
            else
                toProxyStep = true;
            break;
        }
        // The proxy step acts only on a proxy-authentication request. A known proxy gets its
        // prompts; no proxy yields a programming-error text.
        if (toProxyStep) {
            d.promptStep = true;
            if (d.type == RESPONSE_REQUEST_PROXY_AUTH) {
                if (data.hasProxy()) {
                    m_client.setProxyAuthPrompts(data.getProxy(), data.getLastError());
                } else {
                    VX_LOG_ERROR("Proxy Authentication signaled with no Proxy object set.");
                    d.errorText = "Programming Error: Proxy Authentication failed.";
                    d.critical = false;
                }
            }
        }
    }

    // Error display.
    bool toPosture = false;
    // Under SSO any failed reply is turned into a non-critical retry message and the poll timer is
    // restarted, replacing any error text set above.
    if (isLastConnectType(ConnectPrompt_SsoLogin) && !d.success) {
        d.errorText = "Authentication status check failed, retrying...";
        startSsoPollTimer();
        d.critical = false;
    }
    // Error text takes precedence over an auth cookie: when both are present, the error is shown
    // and the tunnel is not started.
    if (!d.errorText.empty()) {
        d.proceed = true;
        showConnectError(d.errorText, d.critical);
        toPosture = true;
    } else if (data.hasAuthCookie()) {
        // dispatchAuthenticated returns false only on an interrupted wait, with d.success already
        // true, so processIfcData then returns true.
        if (!dispatchAuthenticated(d)) return finishDispatch(d);
        toPosture = true;
    }

    // The per-type actions run only when there was neither error text nor an auth cookie.
    if (!toPosture) {
        d.proceed = true;
        switch (static_cast<unsigned int>(d.type)) {
        case RESPONSE_CONNECTED:
            // A timed-out certificate exchange resets the connection and fails, skipping posture
            // and the final prompt.
            if (data.isCertAuthTimedOut()) {
                resetConnection(true);
                d.success = false;
                return finishDispatch(d);
            }
            if (displayGetCertFromExpirationThreshold() || data.getCertAuthHasFailed())
                updateConnectPromptForManualSCEP(m_client.getDefaultHostName(), d.prompt);
            break;
        case RESPONSE_REQUEST_CLIENT_CERT:
            getCertForSslProtocol(d.prompt);
            break;
        case RESPONSE_REQUEST_CLIENT_CERT_PIN:
            // A management tunnel cannot prompt the user, so the PIN-protected certificate is
            // dropped and the request is resent without it.
            if (m_client.isOperatingMode(OM_MANAGEMENT_TUNNEL)) {
                VX_LOG_INFO("Management tunnel connection, skip certificate requiring password prompt");
                data.clearClientAuthCert();
                data.setResendRequest(true);
            } else {
                promptForCertPassword();
                data.setResendRequest(false);
            }
            d.success = true;
            return finishDispatch(d);
        // Ends the reply with false and a notice, bypassing finishDispatch, posture and the final
        // prompt.
        case RESPONSE_TYPE_15:
            m_client.notice("Error processing data received from secure gateway.", MSGTYPE_ERROR, false, false,
                               false, false);
            return false;
        case RESPONSE_WAITING_FOR_AUTH:
            pollPendingAuthentication();
            d.success = true;
            break;
        case RESPONSE_MULTI_CERT:
            dispatchMultiCert(d);
            break;
        default:
            break;
        }
    }

    // Posture assessment.
    if (!data.getResendRequest() && !data.isHXTTokenVerified() && !data.hasHXTEventFired() && !data.getUseHxtApi() &&
        data.hasHXTData() && data.getProcessedHXTData() == 0 && d.type != RESPONSE_HXT_FAILED) {
        // A posture run behind a proxy that holds credentials fails the reply.
        if (proxyHasCredentials()) {
            errorNotice("Posture assessment with authenticating proxy is not implemented.", false, "");
            d.success = false;
            return finishDispatch(d);
        }
        // A successful run marks the data processed and requests a resend, and that resend also
        // skips the final prompt below.
        if (processHXTData()) {
            data.setProcessedHXTData();
            data.setResendRequest(true);
            d.success = true;
        } else {
            VX_LOG_ERROR("Scoutra Processing Failed");
            data.clearUseHxtApi();
            d.success = false;
            return finishDispatch(d);
        }
    }

    // A pending resend means the caller sends again instead of showing the user anything.
    if (!data.getResendRequest() && d.promptStep) dispatchFinalPrompt(d);
    return finishDispatch(d);
}

// Only an SSO error mode that this reply set is cleared; one set by an earlier reply stays in
// place.
bool ConnectMgr::finishDispatch(ReplyDispatch& d)
{
    if (isLastConnectType(ConnectPrompt_SsoLogin) && d.setErrorMode) m_client.unsetOperatingMode(OM_ERROR_NOTICE_SHOWN);
    return d.success;
}

void ConnectMgr::startSsoPollTimer()
{
    // The application's thread stops this timer (a tunnel-group change), and the timer list is
    // walked, under the manager lock.
    std::lock_guard<CManualLock> guard(m_managerLock);
    // With no timer object nothing is started and nothing is logged.
    if (m_ssoPollTimer == nullptr) return;
    const long rc = m_ssoPollTimer->StartTimer(static_cast<unsigned int>(
        vxplatform::ShortenedForTestsMs(vxplatform::SETTING_SSO_POLL_INTERVAL_MS, SSO_POLL_MS, 1)));
    if (rc != 0) VX_LOG_RC('E', "CTimer::StartTimer", rc);
}

// True when the record's proxy has a non-empty qualified user name or password. No proxy gives
// false, and the password is read only when the user name is empty.
bool ConnectMgr::proxyHasCredentials()
{
    ProxyIfc* proxy = m_connectIfcData.getProxy();
    if (proxy == nullptr) return false;
    ProxyIfc::UnprotectedCredential user = proxy->getProxyQualifiedUser();
    if (user.length() != 0) return true;
    ProxyIfc::UnprotectedCredential password = proxy->getProxyPswd();
    return password.length() != 0;
}

// Under SSO the reply simply fails. A direct connection that found its primary address
// unreachable, with a non-zero secondary, switches to the secondary. Otherwise the next backup
// server is tried. With none left, the reply fails with the last error and an "Unable to contact"
// notice.
void ConnectMgr::dispatchUnreachable(ReplyDispatch& d)
{
    ConnectIfcData& data = m_connectIfcData;
    d.promptStep = true;
    // A proxy of type ProxyType_None counts as no proxy.
    const bool proxyCounts = data.hasProxy() && data.getProxy()->getProxyType() != ProxyType_None;
    if (isLastConnectType(ConnectPrompt_SsoLogin)) {
        d.success = false;
        return;
    }
    if (!proxyCounts && d.type == RESPONSE_HOST_UNREACHABLE && data.getUsePeerPrimaryIPAddress() &&
        !data.getPeerSecondaryIPAddress().isZero()) {
        CIPAddr primary = data.getPeerPrimaryIPAddress();
        CIPAddr secondary = data.getPeerSecondaryIPAddress();
        VX_LOG_WARNING("Connection to primary address %s has failed, will try the secondary address %s",
                       primary.getIPAddrStr(), secondary.getIPAddrStr());
        data.setUsePeerPrimaryIPAddress(false);
        m_usePrimaryAddress = false;
        // A host's other address is offered once in an attempt; a redirect that brings the
        // attempt back to the host sets it to the first address again, and the move that follows
        // is then one the client makes unasked, counted.
        if (m_otherAddressTried.insert(recordHostAndPort()).second) noteResendOffersNext();
        // The other address waits on a limit of its own, as another server does.
        dropEarlierWait();
        data.setResendRequest(true);
        d.success = true;
        return;
    }
    // A next server that cannot be named ends the failover: the list must shrink with every try.
    const std::string next =
        d.type != RESPONSE_NO_NETWORK && !m_backupServers.empty() ? getNextBackupServer() : std::string();
    // Switching hosts starts the exchange fresh on the new host. The proxy is cleared, the primary
    // address is used and a version-2 init is built.
    if (!next.empty()) {
        showBackupServerAttemptMsg(data.getHost(), next);
        dropEarlierWait();
        data.setHost(next);
        setConnectHostCurrent(next);
        data.setUsePeerPrimaryIPAddress(true);
        m_usePrimaryAddress = true;
        data.clearProxy();
        // The init parameters are first reset to the record's URL with no group, then set again
        // from getGroupInfo for the new host.
        m_aggAuth.SetInitXMLParameters("", data.getURL());
        m_aggAuth.SetAggAuthVersion(AGGAUTH_VERSION_2);
        std::string group;
        std::string groupUrl;
        getGroupInfo(group, groupUrl, true);
        m_aggAuth.SetInitXMLParameters(group, groupUrl);
        data.setAggAuthRequest(m_aggAuth.CreateInitXMLusingCachedAggAuthVersion().str());
        data.setResendRequest(true);
        noteResendOffersNext();
        d.success = true;
        return;
    }
    setFailureReport(FAILURE_REPORT_FAILED);
    MsgWithArg unable("Unable to contact %1$s.");
    unable.addArgument(data.getHost());
    m_client.notice(unable, MSGTYPE_WARNING, false, false, false, false);
    // The reply may carry a session token or id: it is logged only masked, escaped and cut.
    VX_LOG_ERROR("Unable to contact %s\n%s", data.getHost().c_str(),
                 AggAuth::MaskForLog(data.getResponseString().str(), 1024).c_str());
    d.errorText = data.getLastError();
    d.critical = data.isLastErrorCritical();
    d.success = false;
}

// The return value says whether the proxy step should follow. Under SSO the reply fails. An
// offered certificate is removed from the candidates and the request resent as a
// client-certificate request. An empty reply is resent. Otherwise an error text is chosen: the
// portal message for a captive-portal redirect, the generic text when no last error is recorded,
// and the record's last error in other cases.
bool ConnectMgr::dispatchRequestFailed(ReplyDispatch& d)
{
    ConnectIfcData& data = m_connectIfcData;
    VX_LOG_RC_MSG('I', "ConnectMgr::processIfcData", data.getLastErrorCode(), "%s", data.getLastError().c_str());
    if (isLastConnectType(ConnectPrompt_SsoLogin)) {
        d.success = false;
        return true;
    }
    if (data.hasClientAuthCert()) {
        // The certificate this request offered has had its turn: the walk goes on from the next
        // candidate, and a first candidate that was only looked at is not offered twice.
        m_clientCertList.remove(data.getClientAuthCert());
        data.clearClientAuthCert();
        data.setResendRequest(true);
        // Changing d.type makes the later per-type switch call getCertForSslProtocol for the next
        // candidate.
        d.type = RESPONSE_REQUEST_CLIENT_CERT;
        d.success = true;
        d.promptStep = true;
        return false;  // straight to the error display; the certificate is chosen again there
    }
    if (data.getLastErrorCode() == CTRANSPORT_ERROR_EMPTY_REPLY) {
        data.setResendRequest(true);
        d.success = true;
        return true;
    }
    if (data.getLastErrorCode() == CONNECTIFC_ERROR_CAPTIVE_PORTAL_REDIRECT) {
        if (m_client.getCurrentNetEnvState() == NETENV_WEB_AUTH_REQUIRED) {
            d.errorText = m_client.getCaptivePortalDetectedMsg();
            d.critical = true;
        } else {
            d.errorText = FAILED_TEXT;
            d.critical = false;
        }
    } else if (data.getLastError().empty()) {
        d.errorText = FAILED_TEXT;
        d.critical = false;
    } else {
        d.errorText = data.getLastError();
        d.critical = data.isLastErrorCritical();
    }
    setFailureReport(FAILURE_REPORT_FAILED);
    d.success = false;
    return true;
}

// Returns false only on an interrupted wait, which clears both cookies while d.success stays true.
// A refused post-login banner fails with proceed false. A started tunnel succeeds and resets the
// connection. Any other start failure shows a text chosen by its code, logs out and resets the
// connection.
bool ConnectMgr::dispatchAuthenticated(ReplyDispatch& d)
{
    ConnectIfcData& data = m_connectIfcData;
    VX_LOG_INFO("Authentication succeeded");
    cancelAuthIdleTimer();
    if (isLastConnectType(ConnectPrompt_SsoLogin)) {
        if (d.setErrorMode) {
            m_client.unsetOperatingMode(OM_ERROR_NOTICE_SHOWN);
            d.setErrorMode = false;
        }
        m_client.setWMHint(static_cast<WMHint>(6), static_cast<WMHintReason>(6));
    }

    if (!m_postLoginBanner.empty()) {
        std::string reason;
        // An empty reason means the banner was accepted. A reason ends the attempt, and is
        // reported as given up only when askPostLoginBanner returned 0.
        const long rc = askPostLoginBanner(reason);
        if (reason.empty()) {
            m_postLoginBanner.clear();
            d.prompt.reset();
            m_hiddenFieldPrompt.reset();
        } else if (rc == 0) {
            setFailureReport(FAILURE_REPORT_GIVEN_UP);
        }
        if (!reason.empty()) {
            m_client.notice("Connection attempt terminated.", MSGTYPE_INFO, false, false, false, false);
            m_postLoginBanner.clear();
            d.prompt.reset();
            m_hiddenFieldPrompt.reset();
            requestLogout(reason);
            handleSsoLogout();
            resetConnection(false);
            d.success = false;
            d.proceed = false;
            return true;
        }
    }

    // Tunnel start.
    m_client.setState(VPNSTATE_CONNECTING, m_client.getCurrentVPNState(), VPNSUBSTATE_NORMAL, true, false);
    UserPreferences* user = getUserPreferences();
    // An empty thumbprint means no certificate was used. The offered certificate is then cleared,
    // so afterTunnelStarted does not warn about its expiry.
    const std::string thumbprint = getClientAuthCertHash();
    if (!thumbprint.empty()) {
        if (user != nullptr) user->setClientCertThumbprint(thumbprint);
    } else {
        data.clearClientAuthCert();
    }
    if (user != nullptr) {
        const long stored = user->storeAutomaticPreferences();
        if (stored != 0) VX_LOG_RC('W', "UserPreferences::storeAutomaticPreferences", stored);
    }
    cleanAfterConnect();
    const long rc = initiateTunnel();
    // The follow-up work runs before the connect request is marked inactive.
    if (rc == 0) afterTunnelStarted();
    setConnectRequestActive(false);
    d.success = true;
    if (rc == 0) {
        resetConnection(true);
        d.proceed = true;
        return true;
    }
    // The wait was interrupted: both cookies are cleared and false is returned, without a notice
    // or a logout.
    if (rc == PROCESS_API_ERROR_WAIT_INTERRUPTED) {
        data.clearAuthCookie();
        data.clearConfigCookie();
        return false;
    }
    const char* userText =
        "Tovik Solvane was not able to establish a connection to the specified secure gateway. Please try connecting "
        "again.";
    const char* reason = "Unable to establish VPN.";
    // Known codes get their own user text and logout reason; any other code keeps the general text
    // and "Unable to establish VPN.".
    switch (rc) {
    case CONNECTMGR_ERROR_PROFILE_MISMATCH:
        userText = "Automatic profile updates are disabled and the local VPN profile does not match the secure gateway "
                   "VPN profile. Contact your system administrator.";
        reason = "Automatic profile updates are disabled and the local VPN profile does not match the secure gateway "
                 "VPN profile.";
        break;
    case CONNECTMGR_ERROR_PROFILE_DOWNLOAD_FAILED:
        userText = "Failed to download the Vexalink profile. Please retry.";
        // A failed profile download logs out with an empty reason.
        reason = "";
        break;
    case CONNECTMGR_ERROR_NO_REMOTE_DOWNLOADER:
    case CONNECTIFC_ERROR_DOWNLOADER_NOT_FOUND:
        userText = "The Tovik Solvane package on the secure gateway could not be located. You may be experiencing "
                   "network connectivity issues. Please try connecting again.";
        reason = "Vexalink package on the secure gateway could not be located.";
        break;
    case CONNECTIFC_ERROR_FILE_DOWNLOAD_FAILED:
        userText = "Failed accessing Tovik Solvane package.\nThis may be due to IE security settings that are set too "
                   "high.";
        reason = "Failed to access Vexalink package.";
        break;
    default:
        break;
    }
    // Under start-before-logon the text goes to ExitNotice; otherwise it is shown through
    // errorNotice and the code is logged.
    if (m_client.isOperatingMode(OM_START_BEFORE_LOGON)) {
        m_client.ExitNotice(userText, 100000);
    } else {
        errorNotice(userText, false, FAILED_TEXT);
        VX_LOG_RC('E', "ConnectMgr::initiateTunnel", rc);
    }
    d.success = false;
    requestLogout(reason);
    handleSsoLogout();
    resetConnection(false);
    d.proceed = true;
    return true;
}

// Warns about expiry only for a certificate that is present and did not fail. The scripting
// manager is then told about SCEP auto-enrollment and the reloaded preferences, and the operating
// modes are refreshed.
void ConnectMgr::afterTunnelStarted()
{
    ConnectIfcData& data = m_connectIfcData;
    if (data.hasClientAuthCert() && !data.getCertAuthHasFailed()) warnClientCertExpiry(data.getClientAuthCert());
    CInstanceSmartPtr<CScriptingMgr> scripting(CScriptingMgr::acquireInstance());
    if (scripting) {
        scripting->SetSCEPAutoEnrollment(ShouldAutoSCEPEnroll(false));
        scripting->PreferencesReloaded();
    } else {
        VX_LOG_RC('E', "CInstanceSmartPtr<ispScriptingMgr>", SCRIPTINGMGR_ERROR_NO_INSTANCE);
    }
    m_client.refreshOperatingModeForCurrentNetStates();
}

// A first certificate that is missing or not yet accepted is chosen again. Otherwise a kept and
// authenticated second certificate, or a newly found one, answers the held prompt. With neither,
// certificate failure is reported.
void ConnectMgr::dispatchMultiCert(ReplyDispatch& d)
{
    ConnectIfcData& data = m_connectIfcData;
    if (!data.hasClientAuthCert() || !data.isClientAuthCertAccepted()) {
        getCertForSslProtocol(d.prompt);
        return;
    }
    // A second certificate kept from an exchange that was not authenticated is dropped so a new
    // one is looked for.
    if (data.hasAggAuthClientCert() && !data.getMultiCertAuthenticated()) data.clearAggAuthClientCert();
    if (data.hasAggAuthClientCert() || getNextAggAuthClientCert()) {
        VX_LOG_INFO("[MCA] Second certificate for Multiple Certificate Authentication found - now sending 2nd "
                    "certificate to secure gateway.");
        data.setResendRequest(false);
        answerHeldPrompt(m_client.isUsingEventModel());
        return;
    }
    VX_LOG_INFO("[MCA] No more users certificates found. Multiple Certificate Authentication has failed.");
    data.clearMultiClientCertRequestInfo();
    certAuthHasFailed(d.prompt);
}

// An automatic SDI answer is sent at once. A prompt with no entries, no error and no continue page
// is not shown: SSO login gets a notice and an automatic response, a connected XML reply without a
// cookie or posture fails, and otherwise proceed is folded into success. Any other prompt passes
// through error handling, which may turn it into a status notice, and is then handed to the
// client.
void ConnectMgr::dispatchFinalPrompt(ReplyDispatch& d)
{
    ConnectPromptInfo& prompt = d.prompt;
    if (m_sdiMgr && m_sdiMgr->isAutomaticAnswer()) {
        sendResponse(prompt, true);
        return;
    }
    if (prompt.countPromptEntry() == 0 && !prompt.hasAuthenticationError() && !isContinuePage(prompt)) {
        // (A page that only asks to go on is shown below like any form: its submit posts the
        // page's hidden fields.)
        if (prompt.getConnectPromptType() == ConnectPrompt_SsoLogin) {
            m_client.notice(prompt.getMessage(), MSGTYPE_INFO, false, false, false, false);
            m_connectIfcData.setVerifyHXTTokenOnly();
            d.success = true;
            sendResponse(prompt, false);
        } else if (d.success && d.type == RESPONSE_CONNECTED && m_connectIfcData.getContentType() == CONTENT_XML &&
                   !m_connectIfcData.hasAuthCookie() && m_connectIfcData.getProcessedHXTData() == 0) {
            // A reply that asks nothing (a form without entries, an empty body) and reports no
            // error leaves nothing to send and nothing to wait for: the attempt ends here, with
            // its reason. A tunnel start and a posture run carry the attempt on by themselves.
            VX_LOG_ERROR("The reply from %s asks nothing and reports no error; the attempt ends",
                         m_connectIfcData.getHost().c_str());
            setFailureReport(FAILURE_REPORT_FAILED);
            showConnectError(FAILED_TEXT, false);
            d.success = false;
        } else {
            d.success = d.success && d.proceed;
        }
        return;
    }
    if (m_client.isOperatingMode(OM_ALWAYS_ON)) m_client.insertStateToConnectPrompt(prompt);

    if (prompt.hasAuthenticationError()) {
        const int error = prompt.getAuthenticationError();
        bool keep = true;
        if (error == AUTH_ERROR_VPN_101) {
            m_client.setLastVpnError(static_cast<VPNError>(101));
        } else if (error == AUTH_ERROR_NOTICE_9 || error == AUTH_ERROR_NOTICE_112) {
            keep = false;
        } else if (isLastConnectType(ConnectPrompt_SsoCredentials)) {
            std::string text = prompt.getAuthenticationErrorMessage();
            if (text.empty()) {
                text = "Authentication failed due to unexpected error.";
                errorNotice(text, false, "");
            } else if (prompt.countPromptEntry() == 0) {
                errorNotice(text, false, "");
            }
            if (!offersGroups(prompt)) d.success = false;
            prompt.removeMatchingPromptEntry(Prompt_SsoToken);
            prompt.setAuthenticationErrorMessage(text);
            prompt.setResponseError(static_cast<UserResponseError>(0));
        } else {
            const unsigned int entries = prompt.countPromptEntry();
            // No entries: the prompt is kept only for an enrollment error that has a CA. One
            // entry: it is kept for a password, a group list, or a CA outside always-on. More
            // entries: always kept. For example, a single username entry with no groups and no CA
            // becomes a status notice.
            if (entries == 0)
                keep = prompt.hasEnrollmentCA() && error == AUTH_ERROR_ENROLLMENT;
            else if (entries == 1)
                keep = prompt.getPromptEntry(PromptEntry::Password) != nullptr || offersGroups(prompt) ||
                       (!m_client.isOperatingMode(OM_ALWAYS_ON) && prompt.hasEnrollmentCA());
        }
        // A failed reply also becomes a status notice even when the error would otherwise keep the
        // form.
        if (!keep || !d.success) {
            prompt.setConnectPromptType(ConnectPrompt_StatusNotice);
            d.success = false;
        }
    }

    if (prompt.getConnectPromptType() == ConnectPrompt_SsoLogin) {
        prompt.setAutoSubmit(true);
    } else if (prompt.getConnectPromptType() == ConnectPrompt_SsoCredentials &&
               (m_client.isOperatingMode(OM_START_BEFORE_LOGON) || m_client.isOperatingMode(OM_COMMAND_LINE) ||
                !d.modernOs)) {
        const auto [text, code] = ssoRefusal(d.modernOs, m_client.isOperatingMode(OM_START_BEFORE_LOGON));
        errorNotice(text, false, "");
        if (!offersGroups(prompt)) {
            prompt.setConnectPromptType(ConnectPrompt_StatusNotice);
            d.success = false;
        }
        prompt.removeMatchingPromptEntry(Prompt_SsoToken);
        prompt.setAuthenticationErrorMessage(text);
        prompt.setAuthenticationError(code);
        prompt.setResponseError(static_cast<UserResponseError>(0));
    }

    // The record is marked as having shown a prompt before the prompt is handed to the client.
    m_connectIfcData.setUserPromptDisplayed();
    m_client.setUserPrompt(prompt);
}
