// ConnectMgr, the downloader's arguments: the answer to the agent's REQUEST_DNLDR_ARGS, built on
// the agent link's IPC thread from the attempt in progress. Part of the connection manager in vpn/Api/ConnectMgr.
#include "ConnectMgr/ConnectMgr.h"

#include <mutex>
#include <string>

#include "Public/CertObj.h"
#include "Gateway/ConnectIfc.h"
#include "IPC/CIpcMessage.h"
#include "Logging/CAppLog.h"
#include "Logging/LogComponents.h"
#include "Gateway/ProxyIfc.h"
#include "ResultCodes.h"
#include "TLV/CCertificateInfoTlv.h"
#include "TLV/CDnldrArgsTlv.h"
#include "Utility/CConfigCookie.h"
#include "Utility/URL.h"

namespace {

// The operating mode sent for AggAuth sessions; the SSL and IPsec branches both send
// DNLDR_MODE_OTHER.
constexpr DnldrOperatingMode DNLDR_MODE_AGGAUTH = static_cast<DnldrOperatingMode>(0);
constexpr DnldrOperatingMode DNLDR_MODE_OTHER = static_cast<DnldrOperatingMode>(1);

// Logs a failing step by the operation's name; true when it failed.
bool failed(long rc, const char* operation)
{
    if (rc == 0) return false;
    VX_LOG_RC('E', operation, rc);
    return true;
}

}  // namespace

// Builds the arguments message, fills it under m_dnldrArgsLock, then serializes and sends it to
// the agent outside that lock; any failing step returns its code and nothing is sent.
long ConnectMgr::processDnldrArgsRequest(const CIpcMessage&)
{
    // The content of the request is not read: both request ids get the same answer.
    long rc = 0;
    CDnldrArgsTlv args(rc);
    if (failed(rc, "CDnldrArgsTlv::CDnldrArgsTlv")) return rc;
    // Read first: the lock below is taken last of all the manager's locks.
    const std::string host = getConnectHost();
    // The state is read here rather than inside the lock, for the same lock-order reason as the
    // host.
    const STATE state = m_agent.getCurrentState();
    {
        // The worker writes what is read here while the downloader waits for its answer.
        std::lock_guard<std::mutex> guard(m_dnldrArgsLock);
        // Only the filling runs under the lock; serializing and sending do not hold it.
        rc = fillDnldrArgs(args, host, state);
    }
    if (rc != 0) return rc;

    // The message carries the session token and proxy credentials as they stand (the
    // downloader reads them so): it goes only to the agent link and is never logged.
    CIpcMessage* serialized = nullptr;
    // The message from getIpcMessage is released with destroyIpcMessage after the send, whether or
    // not the send succeeded.
    rc = args.getIpcMessage(serialized);
    if (failed(rc, "CDnldrArgsTlv::getIpcMessage")) return rc;
    if (serialized == nullptr) {
        VX_LOG_ERROR("CDnldrArgsTlv::getIpcMessage return pIpcMessage equal to NULL");
        return CONNECTMGR_ERROR_NULL_POINTER;
    }
    rc = m_agent.SendIpcMessageToAgent(*serialized);
    serialized->destroyIpcMessage();
    if (failed(rc, "AgentIfc::SendIpcMessageToAgent")) return rc;
    return 0;
}

// Fills the protocol-specific fields first, then the peer addresses, tunnel state, proxy,
// certificates and host name; the first failing setter's code is returned and the rest are
// skipped.
long ConnectMgr::fillDnldrArgs(CDnldrArgsTlv& args, const std::string& host, STATE state)
{
    ConnectIfcData& data = m_connectIfcData;
    const ConnectProtocolType protocol = data.getProtocolType();
    long rc = 0;
    // AggAuth is checked before the protocol, so an AggAuth session takes this branch whatever its
    // protocol type.
    if (isAggAuthEnabled()) {
        // Each chain of || stops at the first failure, and rc then holds that step's code.
        if (failed(rc = args.SetConfigXml(m_aggAuth.getConfigStr()), "CDnldrArgsTlv::SetConfigXml") ||
            failed(rc = args.SetSessionToken(m_aggAuth.getSessionToken().str()), "CDnldrArgsTlv::SetSessionToken") ||
            failed(rc = args.SetSessionID(m_aggAuth.getSessionId().str()), "CDnldrArgsTlv::SetSessionID") ||
            failed(rc = args.SetGatewayURL(ConnectIfc::getBaseURLFromAggConfig(data)),
                   "CDnldrArgsTlv::SetGatewayURL") ||
            failed(rc = args.SetOperatingMode(DNLDR_MODE_AGGAUTH), "CDnldrArgsTlv::SetOperatingMode"))
            return rc;
        const std::string logoutUrl = data.getSsoLogoutUrl();
        // The SSO logout URL is sent only when the browser mode is external; an empty URL is
        // skipped.
        if (!logoutUrl.empty() && data.isSsoBrowserModeExternal()) {
            VX_LOG_VERBOSE(CUST_LOG_VPN_SAML, CUST_LOG_LEVEL_1, "set external logout url into dnldrArgsTlv %s",
                           URL::LoggableText(logoutUrl).c_str());
            if (failed(rc = args.SetExternalSSOLogoutUrl(logoutUrl), "CDnldrArgsTlv::SetExternalSSOLogoutUrl"))
                return rc;
        }
        if (failed(rc = args.SetAlternativeProfileName(m_alternativeProfileName),
                   "CDnldrArgsTlv::SetAlternativeProfileName"))
            return rc;
    } else if (protocol == PROTOCOL_TYPE_SSL) {
        // The base URI, certificate hash, modules, profile and localisation fields all come from
        // the parsed config cookie; a cookie that fails to parse ends the fill.
        CConfigCookie cookie;
        if (failed(rc = args.SetSessionToken(data.getAuthCookie().str()), "CDnldrArgsTlv::SetSessionToken") ||
            failed(rc = args.SetGatewayURL(data.getURL()), "CDnldrArgsTlv::SetGatewayURL") ||
            failed(rc = cookie.ParseConfigCookie(data.getConfigCookie()), "CConfigCookie::ParseConfigCookie") ||
            failed(rc = args.SetBaseURI(cookie.GetCfgCookieValue(MXR_CFG_COOKIE_BASE_URI)),
                   "CDnldrArgsTlv::SetBaseURI") ||
            failed(rc = args.SetServerCertHash(cookie.GetCfgCookieValue(MXR_CFG_COOKIE_SERVER_CERT_HASH)),
                   "CDnldrArgsTlv::SetServerCertHash") ||
            failed(rc = args.SetOptionalModules(cookie.GetCfgCookieValue(MXR_CFG_COOKIE_MODULES)),
                   "CDnldrArgsTlv::SetOptionalModules") ||
            failed(rc = args.SetProfileURI(cookie.GetCfgCookieValue(MXR_CFG_COOKIE_PROFILE_URI)),
                   "CDnldrArgsTlv::SetProfileURI") ||
            failed(rc = args.SetProfileHash(cookie.GetCfgCookieValue(MXR_CFG_COOKIE_PROFILE_HASH)),
                   "CDnldrArgsTlv::SetProfileHash") ||
            failed(rc = args.SetL10nURI(cookie.GetCfgCookieValue(MXR_CFG_COOKIE_L10N_URI)),
                   "CDnldrArgsTlv::SetL10nURI") ||
            failed(rc = args.SetOperatingMode(DNLDR_MODE_OTHER), "CDnldrArgsTlv::SetOperatingMode"))
            return rc;
    } else if (protocol == PROTOCOL_TYPE_IPSEC) {
        // IPsec takes the token and profile fields from the IKE connection info rather than from
        // the cookies.
        const IKE_CONNECTION_INFO& ike = m_ikeConnectionInfo;
        if (failed(rc = args.SetSessionToken(ike.authToken.str()), "CDnldrArgsTlv::SetSessionToken") ||
            failed(rc = args.SetProfileURI(ike.profileUri), "CDnldrArgsTlv::SetProfileURI") ||
            failed(rc = args.SetProfileHash(ike.profileHash), "CDnldrArgsTlv::SetProfileHash") ||
            failed(rc = args.SetGatewayURL(data.getURL()), "CDnldrArgsTlv::SetGatewayURL") ||
            failed(rc = args.SetOperatingMode(DNLDR_MODE_OTHER), "CDnldrArgsTlv::SetOperatingMode"))
            return rc;
    } else {
        // Any protocol other than SSL or IPsec, outside AggAuth, is refused.
        return CONNECTMGR_ERROR_UNEXPECTED;
    }

    std::string primary = peerAddressText(data.getPeerPrimaryIPAddress());
    std::string secondary = peerAddressText(data.getPeerSecondaryIPAddress());
    // When the secondary address is in use the two are swapped: primary A and secondary B go out
    // as primary B and secondary A.
    if (!data.getUsePeerPrimaryIPAddress()) std::swap(primary, secondary);
    if (failed(rc = args.SetGatewayPrimaryIPAddress(primary), "CDnldrArgsTlv::SetGatewayPrimaryIPAddress") ||
        failed(rc = args.SetGatewaySecondaryIPAddress(secondary), "CDnldrArgsTlv::SetGatewaySecondaryIPAddress"))
        return rc;

    // Only the connecting, disconnected and authenticating states are sent; any other state fails
    // the whole answer.
    if (state != STATE_CONNECTING && state != STATE_DISCONNECTED && state != STATE_AUTHENTICATING) {
        VX_LOG_ERROR("Unexpected tunnel state");
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    if (failed(rc = args.SetTunnelState(state), "CDnldrArgsTlv::SetTunnelState") ||
        failed(rc = args.SetConnectionType(protocol), "CDnldrArgsTlv::SetConnectionType"))
        return rc;

    const bool determineProxy = data.getDetermineProxy();
    VX_LOG_WARNING("Determine proxy: %s", determineProxy ? "true" : "false");
    rc = args.SetDetermineProxy(determineProxy);
    // TLV_ERROR_NO_ATTRIBUTE from either proxy setter is accepted and the fill goes on; any other
    // error ends it.
    if (rc != TLV_ERROR_NO_ATTRIBUTE && failed(rc, "CDnldrArgsTlv::SetDetermineProxy")) return rc;
    rc = args.SetProxyString(data.getCachedProxyString());
    if (rc != TLV_ERROR_NO_ATTRIBUTE && failed(rc, "CDnldrArgsTlv::SetProxyString")) return rc;
    // Proxy credentials are copied into the message only when a proxy was stored, for example by
    // setProxyCredentials.
    if (const ProxyIfc* proxy = data.getProxy(); proxy != nullptr) {
        if (failed(rc = proxy->transferToDnldrArgsTlv(args), "ProxyIfc::transferToDnldrArgsTlv")) return rc;
    }

    if (CertObj* certificate = data.getClientAuthCert(); certificate != nullptr) {
        CCertificateInfoTlv info;
        if (failed(rc = certificate->GetCertificateInfo(info, true), "CertObj::GetCertificateInfo") ||
            failed(rc = args.SetCertificateInfo(info), "CDnldrArgsTlv::SetCertificateInfo"))
            return rc;
    }
    // The second certificate is sent only when multi-certificate authentication was requested;
    // otherwise it is left out even if present.
    if (CertObj* second = data.getAggAuthClientCert(); second != nullptr && data.getMultiCertAuthRequested()) {
        CCertificateInfoTlv info;
        if (failed(rc = second->GetCertificateInfo(info, false), "CertObj::GetCertificateInfo") ||
            failed(rc = args.SetAggAuthCertificateInfo(info), "CDnldrArgsTlv::SetAggAuthCertificateInfo"))
            return rc;
    }
    // The friendly host name, read before the lock, is always the last field set.
    if (failed(rc = args.SetSGFriendlyHostName(host), "CDnldrArgsTlv::SetSGFriendlyHostName")) return rc;
    return 0;
}
