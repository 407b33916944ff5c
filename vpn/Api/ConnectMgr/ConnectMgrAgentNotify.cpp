// ConnectMgr, the agent's part in reaching a gateway: the connect-host notification and its
// answer, and requests the agent makes on the manager's behalf with a machine certificate.
// Part of the connection manager in vpn/Api/ConnectMgr; the class is declared in ConnectMgr.h.
#include "ConnectMgr/ConnectMgr.h"

#include <cstdlib>
#include <string>

#include "Agent/AgentIfc.h"
#include "Certs/ApiCert.h"
#include "Gateway/CPublicProxies.h"
#include "Public/CertObj.h"
#include "Certificates/CCertificate.h"
#include "Gateway/ConnectIfc.h"
#include "Prefs/HostProfile.h"
#include "Public/IClientIfcBase.h"
#include "IPC/CProcessApi.h"
#include "Logging/CAppLog.h"
#include "Logging/CLoggingMessages.h"
#include "Logging/LogComponents.h"
#include "Prefs/PreferenceBase.h"
#include "Gateway/ProxyIfc.h"
#include "ResultCodes.h"
#include "Utility/URL.h"
#include "Gateway/xml/AggAuth.h"

namespace {

// Store-type bits tested by certNeedsAgentConnect; a client certificate whose store type shares
// any one of these bits counts as one the agent must use.
constexpr unsigned int STORE_MACHINE_MASK = 0x2 | 0x80 | 0x800 | 0x2000;

// The exchange's connection states after a request the agent made.
constexpr int EXCHANGE_CONNECTED = 1;
// connectViaAgent sets this state when the copied outcome holds a config cookie, and
// EXCHANGE_CONNECTED otherwise.
constexpr int EXCHANGE_AUTHENTICATED = 2;

}  // namespace

// Used by the exchange as it follows a redirect. Once admitRedirect refuses, failIdleResends runs
// and the redirect-limit error goes back, so the exchange stops and the agent hears nothing.
// Otherwise notifyAgentOfConnectHost does the work.
long ConnectMgr::NotifyAgentOfConnectHostCB(const std::string& hostAddress, bool determineProxy)
{
    // The exchange follows a redirect to another host: a move the client makes by itself, which
    // the agent is told of only while the attempt may still move on unasked.
    if (!admitRedirect()) {
        (void)failIdleResends();
        // Remapped: the exchange ends this redirect as one too many.
        return CONNECTIFC_ERROR_HTTP_MAX_REDIRS_EXCEEDED;
    }
    return notifyAgentOfConnectHost(hostAddress, determineProxy);
}

// Tells the agent which host is about to be contacted, with the active profile and protocol, and
// stores its answer (or marks it invalid). The answer is then applied through
// processNotifyAgentConnectResponse. On success the record gets a fresh aggregate-auth init
// document and the host name is kept as the connect host.
long ConnectMgr::notifyAgentOfConnectHost(const std::string& hostAddress, bool determineProxy)
{
    VX_LOG_VERBOSE(CUST_LOG_VPN_API, CUST_LOG_LEVEL_2, "Notifying Agent of connect host '%s'", hostAddress.c_str());
    // The protocol label follows the record's protocol type: IPsec for PROTOCOL_TYPE_IPSEC, SSL
    // for any other type.
    const std::string& protocol = m_connectIfcData.getProtocolType() == PROTOCOL_TYPE_IPSEC ? HostProfile::ProtocolIPsec
                                                                                            : HostProfile::ProtocolSSL;
    long rc = m_agent.notifyAgentOfConnectHost(hostAddress, getActiveProfile(), protocol, determineProxy);
    // A failed call leaves no usable answer: clearing valid makes the next step report
    // CONNECTMGR_ERROR_NO_RESPONSE_FROM_AGENT rather than read an earlier response.
    if (rc != 0) {
        CAppLog::LogMessage(MID_MXRAPI_E_NO_CONNECT_NOTIFY_RESPONSE, hostAddress.c_str());
        m_agentNotifyConnectResponse.valid = false;
    } else {
        m_agentNotifyConnectResponse = m_agent.getAgentConnectNotifyResponse();
    }

    // Runs whether or not the agent answered; with an invalid answer it returns the no-response
    // error at once.
    rc = processNotifyAgentConnectResponse(determineProxy);
    if (rc == 0) {
        m_connectIfcData.setAggAuthRequest(m_aggAuth.CreateInitXMLusingCachedAggAuthVersion().str());
        // A host the agent was just told about is tried on its primary address first.
        m_connectIfcData.setUsePeerPrimaryIPAddress(true);
        SetConnectHostFqdn(hostAddress);
        return 0;
    }
    // A denial by the agent goes back without an error log and without recording the host.
    if (rc == CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT) return rc;
    VX_LOG_RC('E', "ConnectMgr::processNotifyAgentConnectResponse", rc);
    // With no answer from the agent the host is not recorded; every other failure still records it
    // as the connect host.
    if (rc != CONNECTMGR_ERROR_NO_RESPONSE_FROM_AGENT) SetConnectHostFqdn(hostAddress);
    return rc;
}

// Applies the stored agent answer. It drops any earlier proxy list, sets the device identity
// parameters used by later aggregate-auth documents, and builds a proxy list from the answer when
// asked. The rest goes to the exchange, which writes into m_connectIfcData.
long ConnectMgr::processNotifyAgentConnectResponse(bool determineProxy)
{
    // Released on every call, so a list built for an earlier host does not carry over, even when
    // this answer proves invalid.
    if (m_publicProxies != nullptr) {
        m_publicProxies->releaseInstance();
        m_publicProxies = nullptr;
    }

    const AgentIfc::AGENT_NOTIFY_CONNECT_RESPONSE& answer = m_agentNotifyConnectResponse;
    if (!answer.valid) {
        VX_LOG_ERROR("Invalid agent response");
        m_connectIfcData.setResponseType(static_cast<ResponseType>(32));
        return CONNECTMGR_ERROR_NO_RESPONSE_FROM_AGENT;
    }

    // Set before the proxy and exchange steps, so they stay in place even when one of those steps
    // fails.
    AggAuth::SetVXIdexParameters({{"platform-version", answer.platformVersion},
                                  {"device-type", answer.deviceType},
                                  {"unique-id", answer.deviceUniqueId},
                                  {"unique-id-global", answer.deviceGlobalUniqueId},
                                  {"computer-name", answer.deviceName}},
                                 answer.macAddresses);

    long rc = 0;
    // A list is built only when a proxy is to be determined and the agent supplied a proxy string;
    // otherwise m_publicProxies stays null after the release above.
    if (determineProxy && !answer.proxyString.empty()) {
        if (m_publicProxies == nullptr) {
            CPublicProxies* instance = nullptr;
            rc = CPublicProxies::CreateSingletonInstance(instance, nullptr);
            if (rc != 0) {
                VX_LOG_RC('W', "CPublicProxies::createSingletonInstance", rc);
                return rc;
            }
            m_publicProxies = instance;
        }
        // On failure the method returns before the exchange sees the answer, and the instance
        // stays in m_publicProxies until the next release.
        rc = m_publicProxies->AddProxyServersToList(answer.proxyString, true);
        if (rc != 0) {
            VX_LOG_RC('E', "CPublicProxies::AddProxyServersToListFromString", rc);
            return rc;
        }
    }

    ConnectIfc* exchange = getConnectIfc();
    if (exchange == nullptr) {
        // Without an exchange the answer cannot be applied; the attempt must not go on as if it had.
        VX_LOG_RC('E', "ConnectMgr::getConnectIfc", CONNECTMGR_ERROR_NULL_POINTER);
        return CONNECTMGR_ERROR_NULL_POINTER;
    }
    rc = exchange->processNotifyAgentConnectResponse(
        answer.connectContinue, answer.stopReason, answer.primaryHostAddress, answer.secondaryHostAddress,
        answer.proxyString, answer.strapPublicKey, answer.strapDhPublicKey, answer.hostRequiresProxyWithAlwaysOn,
        answer.hostMightRequireProxyWithAlwaysOn, determineProxy, m_connectIfcData);
    // An agent denial is passed back unlogged, matching the quiet return for that code in
    // notifyAgentOfConnectHost.
    if (rc != 0 && rc != CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT)
        VX_LOG_RC('E', "ConnectIfc::processNotifyAgentConnectResponse", rc);
    return rc;
}

// Has the agent carry out a request on the manager's behalf. A connect request first stamps the
// record with the client certificate's thumbprint, the connect host and this process's id. Then
// the record goes to the agent, the agent's copy is read back as the outcome and copied in, and
// the exchange's state is set.
long ConnectMgr::connectViaAgent(AgentConnectRequestType type)
{
    // The enumeration names only the agent link's own value; these two are the manager's.
    if (type == AgentConnectRequestConnect) {
        VX_LOG_INFO("ConnectMgr::connectViaAgent AgentConnectRequestConnect");
        // A connect request needs a client certificate with a non-empty thumbprint; lacking
        // either, nothing is sent to the agent.
        CertObj* certificate = m_connectIfcData.getClientAuthCert();
        if (certificate == nullptr) {
            VX_LOG_RC('E', "ConnectIfcData::getClientAuthCert", GLOBAL_ERROR_NULL_POINTER);
            return GLOBAL_ERROR_NULL_POINTER;
        }
        const std::string thumbprint = certificate->getCertThumbprint();
        if (thumbprint.empty()) {
            VX_LOG_RC('E', "ConnectIfcData::getClientAuthCert", GLOBAL_ERROR_UNEXPECTED);
            return GLOBAL_ERROR_UNEXPECTED;
        }
        m_connectIfcData.setClientCertThumbprint(thumbprint);
        m_connectIfcData.setSGFriendlyHostName(getConnectHost());
        m_connectIfcData.setPID(CProcessApi::GetCurrentProcessId());
    } else if (type == AgentConnectRequestSend) {
        VX_LOG_INFO("ConnectMgr::connectViaAgent AgentConnectRequestSend");
    } else {
        VX_LOG_RC('E', "connectViaAgent", GLOBAL_ERROR_UNEXPECTED);
        return GLOBAL_ERROR_UNEXPECTED;
    }

    // The agent receives the record as it stands now; after the send, getConnectIfcData is read as
    // the agent's outcome.
    m_agent.setConnectIfcData(m_connectIfcData);
    const long sent = m_agent.sendAgentConnectIfcRequest(type);
    ConnectIfcData* outcome = m_agent.getConnectIfcData();
    if (sent != 0 || outcome == nullptr) {
        // The agent's copy still holds the request as it was sent; taking it back would pass the
        // request off as the agent's answer.
        VX_LOG_RC('E', "AgentIfc::sendAgentConnectIfcRequest", sent != 0 ? sent : GLOBAL_ERROR_NULL_POINTER);
        if (outcome != nullptr) {
            outcome->reset();
            outcome->clearAggAuthData();
        }
        m_connectIfcData.clearResponseString();
        // The record itself is marked failed with the no-response error, so callers see a failure
        // instead of the response from an earlier step.
        m_connectIfcData.setResponseType(RESPONSE_FAILED);
        m_connectIfcData.setLastError(nullptr, CONNECTMGR_ERROR_NO_RESPONSE_FROM_AGENT, false);
        return CONNECTMGR_ERROR_NO_RESPONSE_FROM_AGENT;
    }

    copyAgentOutcome(*outcome);
    // The agent's copy is reset and stripped of aggregate-auth data on this path and on the
    // failure path, so a later request starts from an empty copy.
    outcome->reset();
    outcome->clearAggAuthData();

    ConnectIfc* exchange = getConnectIfc();
    if (exchange == nullptr) {
        VX_LOG_RC('E', "ConnectMgr::getConnectIfc", CONNECTMGR_ERROR_NULL_POINTER);
        return CONNECTMGR_ERROR_NULL_POINTER;
    }
    exchange->setConnectionState(m_connectIfcData.hasConfigCookie() ? EXCHANGE_AUTHENTICATED : EXCHANGE_CONNECTED);

    // On a server-certificate error, machine-store certificates are removed via ApiCert using
    // m_clientCertList, and the response becomes a plain failure. The method still returns 0,
    // leaving the caller to act on the response type.
    if (m_connectIfcData.getResponseType() == RESPONSE_SERVER_CERT_ERROR) {
        CAppLog::LogMessage(MID_MXRAPI_W_CLEARED_PRIVILEGED_CLIENT_CERTS_DUE_TO_POLICY);
        const long removed = ApiCert::RemoveCertOfType(PreferenceBase::MachineStore, m_clientCertList);
        if (removed != 0) VX_LOG_RC('W', "ApiCert::RemoveCertOfType", removed);
        m_connectIfcData.setResponseType(RESPONSE_FAILED);
    }
    return 0;
}

// Copies the agent's outcome into m_connectIfcData field by field: the host from the URL, optional
// port, addresses, cookies, response, error, proxy, opcode, and the HXT and strap data. It ends by
// marking that an agent response was received.
void ConnectMgr::copyAgentOutcome(const ConnectIfcData& copy)
{
    ConnectIfcData& data = m_connectIfcData;
    const URL url(copy.getURL());
    data.setHost(url.getHostFragment());
    data.setLocation(copy.getLocation());
    if (copy.hasPort())
        data.setPort(static_cast<unsigned short>(std::strtoul(copy.getPort().c_str(), nullptr, 10) & 0xFFFFU));
    data.setOrigURL(copy.getOrigURL());
    CIPAddr primaryAddress = copy.getPeerPrimaryIPAddress();
    CIPAddr secondaryAddress = copy.getPeerSecondaryIPAddress();
    // A zero address counts as absent; addresses are updated only when a primary is present, and
    // the secondary may be empty.
    const std::string primary = primaryAddress.isZero() ? "" : primaryAddress.getIPAddrStr();
    const std::string secondary = secondaryAddress.isZero() ? "" : secondaryAddress.getIPAddrStr();
    if (!primary.empty()) {
        const long rc = data.updateHostAddresses(primary, secondary);
        if (rc != 0) VX_LOG_RC('W', "ConnectIfcData::updateHostAddresses", rc);
    }
    data.setGroupURLCookie(copy.getGroupURLCookie());
    // Cleared first so that an earlier auth cookie does not survive an outcome that carries none.
    data.clearAuthCookie();
    if (copy.hasAuthCookie()) data.setAuthCookie(copy.getAuthCookie().str());
    data.setConfigCookie(copy.getConfigCookie());
    data.setContentType(copy.getContentType());
    data.setResponseType(copy.getResponseType());
    data.clearResponseString();
    data.setResponseString(copy.getResponseString().str());
    data.setClientAuthCertNeeded(copy.getClientAuthCertNeeded());
    // An empty error text is passed as null, while the code and critical flag are copied as they
    // are.
    data.setLastError(copy.getLastError().empty() ? nullptr : copy.getLastError().c_str(), copy.getLastErrorCode(),
                      copy.isLastErrorCritical());
    // The record gets its own ProxyIfc built from the agent's proxy.
    if (copy.hasProxy()) data.setProxy(new ProxyIfc(*copy.getProxy()));
    (void)data.setOpcode(copy.getOpcode());
    data.setAggAuthFlag(copy.getAggAuthFlag());
    data.setHXTData(copy.getHXTToken(), copy.getHXTTicket(), copy.getHXTStubUrl(), copy.getHXTStartUrl());
    if (copy.isHXTTokenVerified()) data.setHXTTokenVerified();
    if (copy.hasHXTEventFired()) data.setHXTEventFired();
    data.setServerCertThumbprint(copy.getServerCertThumbprint());
    data.setStrapPubKeys(copy.getStrapPubKey(), copy.getStrapDHPubKey());
    data.setAgentResponseReceived(true);
    VX_LOG_VERBOSE(CUST_LOG_VPN_STRAP, CUST_LOG_LEVEL_1, "Populating ConnectIfcData with public key: %s",
                   copy.getStrapPubKey().c_str());
}

// True only for a certificate whose store type has a bit of STORE_MACHINE_MASK, and only in
// management-tunnel mode. A null certificate, or one without a client certificate, gives false.
bool ConnectMgr::certNeedsAgentConnect(CertObj* certificate)
{
    if (certificate == nullptr || certificate->getClientCertificate() == nullptr) return false;
    return (certificate->getClientCertificate()->GetStoreType() & STORE_MACHINE_MASK) != 0 &&
           m_client.isOperatingMode(OM_MANAGEMENT_TUNNEL);
}

// Depends on the operating mode alone: allowed only in management-tunnel mode, whatever the
// certificate.
bool ConnectMgr::certAgentConnectAllowed() { return m_client.isOperatingMode(OM_MANAGEMENT_TUNNEL); }
