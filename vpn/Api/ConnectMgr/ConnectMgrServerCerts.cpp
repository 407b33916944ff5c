// ConnectMgr, gateway certificates: the one decision on a gateway certificate that failed
// verification (TLS and IPsec paths), the user's certificate and blocked-server questions, and the
// IPsec chain check the agent asks for. Part of the connection manager in vpn/Api/ConnectMgr.
#include "ConnectMgr/ConnectMgr.h"

#include <list>
#include <string>
#include <vector>

#include "Certificates/CCertStore.h"
#include "Public/IClientIfcBase.h"
#include "Logging/CAppLog.h"
#include "Logging/CLoggingMessages.h"
#include "Logging/LogSafeText.h"
#include "Prefs/PreferenceBase.h"
#include "Public/Preference.h"
#include "PreferenceIds.h"
#include "Public/PreferenceInfo.h"
#include "Prefs/PreferenceMgr.h"
#include "ResultCodes.h"
#include "TLV/CNotifyAgentPreTunnelTlv.h"
#include "TLV/UserAuthenticationTlv.h"
#include "Utility/CIPAddr.h"
#include "Utility/CInstanceSmartPtr.h"
#include "Utility/CStringUtils.h"
#include "Xml/LocalVXPolicyInfo.h"

namespace {

// Reasons no user may override: revoked, malformed, not FIPS compliant, explicitly distrusted, the
// key and algorithm qualifiers up to 0x10000 and a failed pin check.
constexpr unsigned int UNRECOVERABLE_REASONS = 0x3F5C0;
// Reasons a user may override on the IPsec path; 0x200 (invalid date) is not among them there.
constexpr unsigned int IPSEC_ASKABLE_REASONS = 0xFC083F;
// The only reason for which the certificate may also be imported into the trusted store.
constexpr unsigned int IMPORTABLE_REASONS = 0x10;

}  // namespace

// ---- the decision on a gateway certificate ----

long ConnectMgr::OnPeerCertVerificationError(const std::string& serverName, unsigned int confirmReasons,
                                             const std::vector<unsigned char>& certificateDER)
{
    CCertStore::LogConfirmReasonStrings(confirmReasons, true);
    if ((confirmReasons & UNRECOVERABLE_REASONS) != 0) {
        VX_LOG_ERROR(
            "An unrecoverable error has been encountered with the "
            "received server certificate");
        return CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED;
    }
    if (m_client.isOperatingMode(OM_START_BEFORE_LOGON)) {
        VX_LOG_ERROR(
            "The user may not accept server certificate when in start "
            "before logon");
        return CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED;
    }

    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    if (!preferences) {
        VX_LOG_RC_MSG('E', "PreferenceMgr::acquireInstance", PREFERENCEMGR_ERROR_NO_INSTANCE,
                      "Failed to get PreferenceMgr instance");
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    LocalVXPolicyInfo policy;
    long rc = preferences->getLocalPolicyInfo(policy);
    if (rc != 0) VX_LOG_RC_MSG('W', "PreferenceMgr::getLocalPolicyInfo", rc, "using the default local policy");
    if (policy.StrictCertTrustMode()) {
        VX_LOG_WARNING(
            "An Untrusted Certificate was received while in strict "
            "certificate trust mode");
        return CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED;
    }
    if (m_client.isOperatingMode(OM_ALWAYS_ON)) {
        VX_LOG_WARNING("An untrusted certificate was received while in Always On mode.");
        return CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED;
    }

    std::string blockValue;
    rc = preferences->getPreferenceValue(PreferenceId::BlockUntrustedServers, blockValue);
    if (rc != 0) VX_LOG_RC_MSG('E', "PreferenceMgr::getPreferenceValue", rc, "BlockUntrustedServers");
    // An unreadable preference blocks, as the safe side.
    const bool block = rc != 0 || blockValue == PreferenceBase::PreferenceEnabled;
    CAppLog::LogMessage(MID_MXRAPI_I_UNTRUSTED_SERVER, LogSafeText::Escape(serverName).c_str(),
                        block ? "block" : "allow");

    if (block) {
        // Holds no lock of the manager: the question waits for the application's answer.
        rc = showServerCertBlockedError(serverName);
        return rc != 0 ? rc : CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE;
    }

    std::string fingerprint;
    rc = m_apiCert.GetFingerprint(certificateDER, fingerprint, HASH_ALG_SHA1);
    if (rc != 0) {
        VX_LOG_RC('E', "ApiCert::GetFingerprint", rc);
        return rc;
    }
    // An unexplained failure (no reason at all) may be accepted for this connection, never made
    // permanent by an import.
    const bool importAllowed = confirmReasons == IMPORTABLE_REASONS && !policy.IsRestrictServerCertStore();
    if (fingerprint == m_connectIfcData.getServerCertThumbprint()) return 0;
    if (importAllowed && m_apiCert.FindServerCert(certificateDER)) return 0;

    bool accepted = false;
    bool import = false;
    rc = askUserVerifyCert(serverName, certificateDER, confirmReasons, importAllowed, accepted, import);
    if (rc != 0) {
        VX_LOG_RC('E', "ConnectMgr::askUserVerifyCert", rc);
        return rc;
    }
    if (!accepted) return CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE;
    if (importAllowed && import) {
        rc = importServerCert(certificateDER);
        if (rc != 0) return rc;
    }
    m_connectIfcData.setServerCertThumbprint(fingerprint);
    return 0;
}

long ConnectMgr::showServerCertBlockedError(const std::string& host)
{
    m_client.setCertBlocked(host);
    long rc = waitForUserResponse();
    if (rc != 0) {
        VX_LOG_RC('E', "ConnectMgr::waitForUserResponse", rc);
        return rc;
    }
    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    if (!preferences) {
        VX_LOG_RC_MSG('E', "PreferenceMgr::acquireInstance", PREFERENCEMGR_ERROR_NO_INSTANCE,
                      "unexpected: no PreferenceMgr instance");
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    if (!m_client.getUserResponse()) return 0;
    // A value the profile does not leave to the user stays as the administrator set it.
    PreferenceInfo controllable;
    Preference* preference = nullptr;
    rc = preferences->getPreferenceInfo(PreferenceScopeUser, controllable);
    if (rc != 0) {
        VX_LOG_RC('E', "PreferenceMgr::getPreferenceInfo", rc);
        return rc;
    }
    if (!controllable.getPreference(PreferenceId::BlockUntrustedServers, preference)) {
        VX_LOG_WARNING("BlockUntrustedServers is not user controllable: left unchanged");
        return 0;
    }
    rc = preferences->updatePreference(PreferenceId::BlockUntrustedServers, PreferenceBase::PreferenceDisabled, false);
    if (rc != 0) {
        VX_LOG_RC('E', "PreferenceMgr::updatePreference", rc);
        return rc;
    }
    rc = preferences->savePreferences(PreferenceScopeUser);
    if (rc != 0) VX_LOG_RC('E', "PreferenceMgr::savePreferences", rc);
    return rc;
}

long ConnectMgr::askUserVerifyCert(const std::string& serverName, const std::vector<unsigned char>& /*certificate*/,
                                   unsigned reasons, bool importAllowed, bool& accepted, bool& import)
{
    accepted = false;
    import = false;
    m_client.setCertWarning(serverName, CCertStore::GetConfirmReasonStrings(reasons, true), importAllowed);
    const long rc = waitForUserResponse();
    if (rc != 0) {
        VX_LOG_RC('E', "ConnectMgr::waitForUserResponse", rc);
        return rc;
    }
    accepted = m_client.getUserResponse();
    import = m_client.getCertImportResponse();
    return 0;
}

long ConnectMgr::importServerCert(std::vector<unsigned char> certificateDER)
{
    const long rc = m_apiCert.ImportServerCert(certificateDER);
    if (rc != 0) VX_LOG_RC('E', "ApiCert::ImportServerCert", rc);
    return rc;
}

// ---- the gateway exchange's other callbacks ----

long ConnectMgr::NotifyAgentOfAcceptableServerCert(const CIPAddr& address)
{
    long rc = 0;
    CNotifyAgentPreTunnelTlv notification(rc, IPC_MESSAGE_ID::NAPT_SERVER_CERT_ACCEPTABLE);
    if (rc != 0) {
        VX_LOG_RC('E', "CNotifyAgentPreTunnelTlv", rc);
        return rc;
    }
    CIPAddr text(address);
    rc = notification.SetHostAddress(text.getIPAddrStr());
    if (rc != 0) {
        VX_LOG_RC('E', "CNotifyAgentPreTunnelTlv::SetHostAddress", rc);
        return rc;
    }
    VX_LOG_VERBOSE(CUST_LOG_VPN_API, CUST_LOG_LEVEL_3, "CNotifyAgentPreTunnelTlv request message ID '%s'",
                   CStringUtils::IpcMessageIdToString(IPC_MESSAGE_ID::NAPT_SERVER_CERT_ACCEPTABLE, false).c_str());
    rc = m_agent.sendPreTunnelNotification(notification);
    if (rc != 0) VX_LOG_RC('E', "AgentIfc::sendPreTunnelNotification", rc);
    return rc;
}

std::string ConnectMgr::GetCaptivePortalDetectedMsg() { return m_client.getCaptivePortalDetectedMsg(); }

// ---- the IPsec path ----

long ConnectMgr::processServerCertRequest(UserAuthenticationTlv& request)
{
    std::string address;
    std::vector<unsigned char> chain;
    long status = request.GetServerCertRequest(address, chain);
    if (status != 0) {
        VX_LOG_RC('E', "UserAuthenticationTlv::processServerCertRequest", status);
    } else {
        unsigned reasons = 0;
        status = verifyServerCert(address, chain, CERT_CONTEXT_IPSEC_SERVER, reasons);
        if (status != 0) VX_LOG_RC('E', "ConnectMgr::verifyServerCert", status);
    }
    const long rc = sendServerCertResponseToAgent(status);
    if (rc != 0) VX_LOG_RC('E', "ConnectMgr::sendServerCertResponseToAgent", rc);
    return rc;
}

long ConnectMgr::verifyServerCert(const std::string& serverName, const std::vector<unsigned char>& certificate,
                                  eCertContextID context, unsigned& reasons)
{
    reasons = 0;
    long rc = m_apiCert.VerifyServerCertificate(certificate, context, serverName.c_str(), reasons,
                                                static_cast<eCertVerifyRevocationType>(0), true);
    if (rc == 0 && reasons == 0) return 0;
    // Codes that describe the chain leave the user to be asked; any other is a failed verification.
    if (rc != 0 && !CCertStore::IsAskUserCode(rc)) {
        VX_LOG_RC('E', "ApiCert::VerifyServerCertificate", rc);
        return rc;
    }
    const bool askable =
        reasons == 0 || ((reasons & IPSEC_ASKABLE_REASONS) != 0 && (reasons & UNRECOVERABLE_REASONS) == 0);
    if (!askable) {
        VX_LOG_ERROR(
            "An unrecoverable error has been encountered with the "
            "received server certificate");
        return CONNECTMGR_ERROR_INVALID_CERT;
    }

    std::vector<unsigned char> serverCertificate;
    rc = m_apiCert.GetServerCertificate(certificate, serverCertificate);
    if (rc != 0) {
        VX_LOG_RC('E', "ApiCert::GetServerCertificate", rc);
        return rc;
    }
    rc = OnPeerCertVerificationError(serverName, reasons, serverCertificate);
    if (rc != 0) {
        VX_LOG_RC('E', "ConnectMgr::OnPeerCertVerificationError", rc);
        return rc;
    }
    // A gateway trusted only by the user's word gets no machine identity.
    CAppLog::LogMessage(MID_MXRAPI_W_CLEARED_PRIVILEGED_CLIENT_CERTS_DUE_TO_POLICY);
    rc = ApiCert::RemoveCertOfType("Machine", m_clientCertList);
    if (rc != 0) VX_LOG_RC('E', "ApiCert::RemoveCertOfType", rc);
    return 0;
}
