// ConnectMgr, certificate lifetime: the import of an enrolled PKCS#12 and the new connection with
// it, certificate password questions, expiry warnings and the enrollment decisions of an attempt.
// Part of the connection manager in vpn/Api/ConnectMgr; runs on the attempt's thread.
#include "ConnectMgr/ConnectMgr.h"

#include <cstdint>
#include <memory>
#include <string>

#include "Public/CertObj.h"
#include "Certs/CertificateEnrollment.h"
#include "Prefs/HostInitSettings.h"
#include "Prefs/HostProfile.h"
#include "Public/IClientIfcBase.h"
#include "Logging/CAppLog.h"
#include "Prefs/ProfileMgr.h"
#include "Public/PromptEntry.h"
#include "ResultCodes.h"
#include "Prefs/UserPreferences.h"
#include "Utility/CStringUtils.h"
#include "Utility/URL.h"
#include "i18n/MsgCatalog.h"

namespace {

// The stores an enrolled PKCS#12 may land in (0x1, 0x2, 0x4, 0x8, 0x400, 0x1000, 0x4000).
constexpr unsigned int PKCS12_IMPORT_STORES = 0x540F;
// Covers certificate enrollment for a connection attempt. It decides whether to enroll, warns
// about expiring certificates, asks for certificate passwords and imports an enrolled PKCS#12.
// Enrollment settings come per host from the profile manager through getCertificateEnrollment.
// needsCertEnrollment and ShouldAutoSCEPEnroll build on that lookup, and the expiry checks use the
// default host's settings. The pending LocalRequest in m_pendingLocalRequest carries the PKCS#12
// body and passwords into processCertImport. That call either connects again with the new
// certificate, asks for a password or drops the request. Imported certificates live in
// m_importedCerts for as long as the connect data or the signing certificate points at them. The
// pending request is swapped under m_pendingLocalRequestLock so other threads can query it.
const char* const IMPORT_FAILED_TEXT = "Certificate Enrollment - Certificate import has failed.";
const char* const STORE_PASSWORD_NEEDED_TEXT = "Unable to import certificate, store has password, prompting user.";

std::string translatedMessage(const char* msgid)
{
    // The text is whatever the catalog writes for the given message id.
    std::string text;
    MsgCatalog::getMessage(msgid, text);
    return text;
}

}  // namespace

// ---- enrollment settings of a host ----

const CertificateEnrollment* ConnectMgr::getCertificateEnrollment(const std::string& host)
{
    ProfileMgr* profiles = getProfileMgr();
    // A missing profile manager or no settings for the host yields null, which every caller here
    // treats as no enrollment configured.
    const HostInitSettings* settings = profiles != nullptr ? profiles->getHostInitSettings(host, false) : nullptr;
    return settings != nullptr ? settings->getCertificateEnrollment() : nullptr;
}

bool ConnectMgr::isConnectHostAGroupURL()
{
    const std::string host = getConnectHost();
    // With no connect host there is nothing to parse, so the answer is false.
    if (host.empty()) return false;
    ProfileMgr* profiles = getProfileMgr();
    // A profile host name is never a group address, whatever follows it.
    if (profiles != nullptr && profiles->GetHostAddressFromName(host) != host) return false;
    long rc = 0;
    // For example, "host/sales" parses with location "/sales" and counts as a group URL, while
    // "host" or "host/" does not. A parse error also gives false.
    const URL url(rc, host);
    // A bare host parses without a location: like "/", it names no group.
    return rc == 0 && !url.getLocation().empty() && url.getLocation() != "/";
}

bool ConnectMgr::needsCertEnrollment()
{
    // The management tunnel never enrolls, whatever the failure state.
    if (m_client.isOperatingMode(OM_MANAGEMENT_TUNNEL)) return false;
    // Enrollment is considered only after certificate authentication has failed, as recorded
    // either by this manager or by the connect data.
    if (!m_certAuthFailed && !m_connectIfcData.getCertAuthHasFailed()) return false;
    std::string host = getConnectHost();
    // For a group URL the settings are looked up by its host part, so "host/sales" uses the
    // settings of "host".
    if (isConnectHostAGroupURL()) host = URL(host).getHost();
    const CertificateEnrollment* enrollment = getCertificateEnrollment(host);
    return enrollment != nullptr && enrollment->HasSCEPData();
}

bool ConnectMgr::isCertExpiringWithinThreshold(CertObj* certificate, long& days)
{
    if (certificate == nullptr) return false;
    // days is written before the checks, so the caller sees it even when the answer is false. A
    // negative count means the certificate has already expired.
    days = certificate->getDaysUntilExpired();
    if (days < 0) {
        VX_LOG_RC_MSG('I', "CertObj::getDaysUntilExpired", CERTIFICATE_ERROR_EXPIRED, "Certificate is expired");
        return false;
    }
    // The threshold comes from the default host's settings, not from the host being connected to.
    // Without settings no certificate counts as expiring.
    const CertificateEnrollment* enrollment = getCertificateEnrollment(m_client.getDefaultHostName());
    if (enrollment == nullptr) return false;
    // Both sides are widened to a signed 64-bit value before the comparison. For example, 10 days
    // against a threshold of 14 gives true, and 0 days, which passed the expiry check above, also
    // gives true.
    return static_cast<std::int64_t>(days) <= static_cast<std::int64_t>(enrollment->GetExpirationThreshold());
}

void ConnectMgr::warnClientCertExpiry(CertObj* certificate)
{
    long days = 0;
    // days is meaningful only once the threshold check has returned true. In every other case no
    // warning is shown.
    if (certificate == nullptr || !isCertExpiringWithinThreshold(certificate, days)) return;
    const CertificateEnrollment* enrollment = getCertificateEnrollment(m_client.getDefaultHostName());
    // A certificate renewed by enrollment needs no warning.
    if (enrollment == nullptr || enrollment->HasSCEPData()) return;
    // For example, a count of 7 shows "Your VPN client certificate will expire in 7 days."
    errorNotice("Your VPN client certificate will expire in " + std::to_string(days) + " days.", false, std::string());
}

bool ConnectMgr::displayGetCertFromExpirationThreshold()
{
    long days = 0;
    // The get-certificate option is offered only when a client certificate is required and held,
    // certificate authentication has not failed, and that certificate falls within the threshold.
    return m_connectIfcData.getClientAuthCertNeeded() && m_connectIfcData.hasClientAuthCert() &&
           !m_connectIfcData.getCertAuthHasFailed() &&
           isCertExpiringWithinThreshold(m_connectIfcData.getClientAuthCert(), days);
}

void ConnectMgr::updateConnectPromptForManualSCEP(const std::string& host, ConnectPromptInfo& prompt)
{
    const CertificateEnrollment* enrollment = getCertificateEnrollment(host);
    // The button needs all three: settings for the host, SCEP data and the display flag.
    if (enrollment == nullptr || !enrollment->HasSCEPData() || !enrollment->GetDisplayGetCertButton()) return;
    VX_LOG_INFO("Found SCEP profile data, enabling get cert button");
    // The CA href is set empty here. setPromptAttributes, by contrast, stores the href from the
    // gateway's CA element.
    m_connectIfcData.setEnrollmentCAHref(std::string());
    prompt.setHasEnrollmentCA(true);
}

bool ConnectMgr::ShouldAutoSCEPEnroll(bool clearGroup)
{
    // Without a prior certificate authentication failure and SCEP data, nothing more is checked.
    if (!needsCertEnrollment()) return false;

    const std::string connectHost = getConnectHost();
    ProfileMgr* profiles = getProfileMgr();
    const HostProfile* entry = profiles != nullptr ? profiles->getHostProfile(connectHost) : nullptr;
    UserPreferences* user = getUserPreferences();

    std::string expected;
    std::string scepHost;
    if (entry != nullptr) {
        // The profile's own group wins, and the saved default group is the fallback. For example,
        // address "gw" with group "eng" expects "gw/eng", and with no group it expects "gw".
        std::string group = entry->getUserGroup();
        if (group.empty() && user != nullptr) group = user->getDefaultGroup();
        expected = entry->getHostAddress();
        if (!group.empty()) expected += "/" + group;
        scepHost = entry->getAutomaticSCEPHost();
    }
    // When the profile entry names no automatic SCEP host, the enrollment settings supply one.
    // Missing settings end the decision with false.
    if (scepHost.empty()) {
        std::string host = connectHost;
        if (isConnectHostAGroupURL()) host = URL(host).getHost();
        const CertificateEnrollment* enrollment = getCertificateEnrollment(host);
        if (enrollment == nullptr) return false;
        scepHost = enrollment->GetAutomaticSCEPHost();
    }

    // The match ignores case and accepts either the expected address or the connect host. For
    // example, "GW/Eng" matches "gw/eng".
    const std::string scep = CStringUtils::toLower(scepHost);
    const bool answer =
        !scep.empty() && (scep == CStringUtils::toLower(expected) || scep == CStringUtils::toLower(connectHost));
    // The saved default group is cleared and stored only on a positive answer with clearGroup set.
    // A store failure is logged and does not change the answer.
    if (answer && clearGroup && user != nullptr) {
        user->setDefaultGroup(std::string());
        const long rc = user->storeAutomaticPreferences();
        if (rc != 0) VX_LOG_RC('E', "UserPreferences::storeAutomaticPreferences", rc);
    }
    return answer;
}

// ---- password questions ----

ConnectPromptInfo ConnectMgr::getCertPasswordRequestPrompts(bool forImport)
{
    // forImport selects every difference between the two prompts: the title, the entry name
    // (PasswordTag or CertStorePswdTag), the prompt type and the message.
    ConnectPromptInfo prompt(translatedMessage(forImport ? "Import" : "Connect"));
    prompt.addPromptEntry(new PromptEntry(forImport ? PasswordTag : CertStorePswdTag, translatedMessage("Password"),
                                          Prompt_Password, std::string()));
    if (forImport) {
        prompt.setConnectPromptType(ConnectPrompt_CertPassword);
        prompt.setMessage(translatedMessage("Please enter the password for certificate import."));
    } else {
        prompt.setConnectPromptType(ConnectPrompt_Credentials);
        prompt.setMessage(translatedMessage("Please enter your Certificate store password."));
    }
    return prompt;
}

void ConnectMgr::promptForCertPassword()
{
    // The new request replaces any pending one, and the old request is destroyed by
    // replacePendingLocalRequest.
    auto request = std::make_unique<LocalRequest>(LocalRequest::CERT_STORE_PASSWORD);
    request->m_pending = 0;
    replacePendingLocalRequest(std::move(request));
    ConnectPromptInfo prompt = getCertPasswordRequestPrompts(false);
    // The prompt is marked as displayed before it is handed to the client.
    m_connectIfcData.setUserPromptDisplayed();
    m_client.setUserPrompt(prompt);
}

// ---- import of an enrolled certificate ----

void ConnectMgr::processCertImport(bool /*interactive*/)
{
    // The request placed by replacePendingLocalRequest supplies the PKCS#12 body and both
    // passwords. Without one, nothing is imported.
    LocalRequest* request = m_pendingLocalRequest.get();
    if (request == nullptr) {
        VX_LOG_ERROR("No Certificate request to process.");
        return;
    }
    // The import only reads the body; the object keeps no pointer to it.
    auto certificate =
        std::make_unique<CertObj>(const_cast<unsigned char*>(request->m_pkcs12), request->m_pkcs12Length,
                                  request->m_password.str(), request->m_certStorePassword.str(), PKCS12_IMPORT_STORES);
    // The import's outcome is read from getLastResult once the object is built, and 0 means
    // success.
    const long rc = certificate->getLastResult();
    if (rc == 0) {
        m_client.setLastVpnError(VPNERROR_NONE);
        CertObj* imported = certificate.get();
        // The connect data and the preferences get the new certificate's pointer and thumbprint.
        // The pointer stays valid because m_importedCerts takes ownership right after.
        m_connectIfcData.setClientAuthCert(imported);
        UserPreferences* user = getUserPreferences();
        if (user != nullptr) user->setClientCertThumbprint(imported->getCertThumbprint());
        m_importedCerts.emplace_back(certificate.release());
        // The new certificate survives the cleanup because it is now the client authentication
        // certificate. Only earlier imports that nothing points to any more are freed.
        releaseDroppedImportedCerts();
        // The request is dropped only after the certificate object has been built from its body
        // and passwords.
        replacePendingLocalRequest(nullptr);
        VX_LOG_INFO("Certificate successfully imported. Attempting to Establish VPN.");
        m_client.notice("Certificate successfully imported. Establishing VPN...", MSGTYPE_INFO, false, false, false,
                        false);
        setConnectRequestActive(false);
        // The new connect request goes to the host fragment of the stored URL, after the active
        // flag has been cleared.
        const std::string host = URL(m_connectIfcData.getURL()).getHostFragment();
        if (!connectRequest(host, m_client.isUsingEventModel(), true)) {
            m_client.notice("Unable to establish connection with newly imported Certificate.", MSGTYPE_WARNING, false,
                            false, false, false);
            VX_LOG_ERROR("Unable to establish connection with newly imported Certificate.");
        }
        return;
    }
    // A wrong PKCS#12 password keeps the request pending with its body, and the import password
    // prompt is shown.
    if (rc == CERTSTORE_ERROR_BAD_PKCS12_PASSWORD) {
        request->m_pending = 0;
        VX_LOG_INFO("%s", STORE_PASSWORD_NEEDED_TEXT);
        m_connectIfcData.setUserPromptDisplayed();
        ConnectPromptInfo prompt = getCertPasswordRequestPrompts(true);
        m_client.setUserPrompt(prompt);
        return;
    }
    // A wrong store password also keeps the request pending, but no prompt is shown from here.
    if (rc == CERTSTORE_ERROR_BAD_PASSWORD) {
        request->m_pending = 0;
        VX_LOG_INFO("%s", STORE_PASSWORD_NEEDED_TEXT);
        return;
    }
    // Any other result is reported twice, as a notice and as an error notice, then logged, and the
    // request is discarded.
    m_client.notice(IMPORT_FAILED_TEXT, MSGTYPE_INFO, false, false, false, false);
    errorNotice(IMPORT_FAILED_TEXT, false, std::string());
    VX_LOG_RC('E', "ConnectMgr::processCertImport", rc);
    replacePendingLocalRequest(nullptr);
}

void ConnectMgr::releaseDroppedImportedCerts()
{
    // A certificate is kept only while it is the client authentication certificate, the aggregate
    // authentication client certificate or the signing certificate. Every other one is removed and
    // destroyed through ImportedCertDeleter.
    m_importedCerts.remove_if([this](const std::unique_ptr<CertObj, ImportedCertDeleter>& certificate) {
        const CertObj* held = certificate.get();
        return held != m_connectIfcData.getClientAuthCert() && held != m_connectIfcData.getAggAuthClientCert() &&
               held != m_certSigningCert;
    });
}

void ConnectMgr::ImportedCertDeleter::operator()(CertObj* certificate) const { delete certificate; }

// The given certificate is deleted when the function returns, and nothing keeps a reference to it.
void ConnectMgr::setEnrollClientCert(CertObj* certificate) { std::unique_ptr<CertObj> dropped(certificate); }

// ---- the browser warning of an enrollment ----

bool ConnectMgr::showLinuxCertWarning()
{
    m_client.notice("Please respond to browser warning notice.", MSGTYPE_INFO, false, false, false, false);
    m_client.setBanner(
        "Certificate Enrollment - To successfully store your "
        "certificate please close all web browser "
        "windows before proceeding.\n");
    // The call blocks until the user responds. A nonzero result is logged and treated as a
    // refusal.
    const long rc = waitForUserResponse();
    if (rc != 0) {
        VX_LOG_RC('E', "ConnectMgr::waitForUserResponse", rc);
        return false;
    }
    return m_client.getUserResponse();
}

void ConnectMgr::ShowUserLinuxCertWarning(bool /*accepted*/) {}

// ---- the pending local request as other threads see it ----

bool ConnectMgr::isEnrollmentCaRequestPending()
{
    // The check runs under the same lock as replacePendingLocalRequest. It is true only for a
    // pending LOCAL_CA_ENROLLMENT request.
    std::lock_guard<std::mutex> guard(m_pendingLocalRequestLock);
    return m_pendingLocalRequest && m_pendingLocalRequest->m_requestType == LocalRequest::LOCAL_CA_ENROLLMENT;
}

void ConnectMgr::replacePendingLocalRequest(std::unique_ptr<LocalRequest> request)
{
    // previous is declared before the guard, so it is destroyed after the lock is released. The
    // old request is therefore freed outside the lock.
    std::unique_ptr<LocalRequest> previous;
    std::lock_guard<std::mutex> guard(m_pendingLocalRequestLock);
    previous = std::move(m_pendingLocalRequest);
    m_pendingLocalRequest = std::move(request);
}
