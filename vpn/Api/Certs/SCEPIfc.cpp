// SCEPIfc: the client API's side of certificate enrollment.
// Part of the client API in vpn/Api/Certs.
#include "Certs/SCEPIfc.h"

#include "Agent/AgentIfc.h"
#include "Certs/ApiCert.h"
#include "Public/ApiTypes.h"
#include "Public/CertObj.h"
#include "Certs/CertificateEnrollment.h"
#include "Public/ConnectPromptInfo.h"
#include "Prefs/HostInitSettings.h"
#include "Prefs/HostProfile.h"
#include "Public/IClientIfcBase.h"
#include "IPC/CIpcMessage.h"
#include "IPC/IpcMessageId.h"
#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "PlatformSettings.h"
#include "Prefs/PreferenceBase.h"
#include "Prefs/PreferenceMgr.h"
#include "Prefs/ProfileMgr.h"
#include "Public/PromptEntry.h"
#include "ResultCodes.h"
#include "TLV/NotifyAgentTlv.h"
#include "Prefs/UserPreferences.h"
#include "Utility/CInstanceSmartPtr.h"
#include "Utility/MachineIDInfo.h"
#include "Utility/SecureWipe.h"
#include "i18n/MsgCatalog.h"

// ProcessSCEPInfoFromPrompt recognizes the user's answers by these exact prompt entry names.
const std::string SCEPIfc::ChallengePWTag = "challengepw";
const std::string SCEPIfc::CertStorePWTag = "certstorepw";

namespace {

// Placeholders in the subject templates. prepareCertRequest replaces only the first occurrence of
// each.
constexpr const char* USER_TOKEN = "%USER%";
constexpr const char* MACHINE_ID_TOKEN = "%MACHINEID%";
// The profile attribute that names the import store. When it is absent, the all-stores value is
// used.
constexpr const char* IMPORT_STORE_ELEMENT = "CertificateImportStore";

// Store kinds an enrolled certificate may be imported to, by the profile's import store.
constexpr unsigned int USER_IMPORT_STORES = 0x540D;

// Returns whatever the message catalog writes for the English text.
std::string Translated(const char* english)
{
    std::string text;
    MsgCatalog::getMessage(english, text);
    return text;
}

// Replaces the first occurrence of token.
void ReplaceFirst(std::string& text, const std::string& token, const std::string& value)
{
    // A missing token leaves the text unchanged. "%USER%-%USER%" with user "u1" becomes
    // "u1-%USER%".
    const std::size_t at = text.find(token);
    if (at != std::string::npos) text.replace(at, token.size(), value);
}

#ifdef VX_TEST_SEAMS
std::mutex g_importSeamLock;
std::function<long(const std::string&)> g_importSeam;
#endif

}  // namespace

#ifdef VX_TEST_SEAMS
// Exists only in test builds. It replaces the store import in importCert with the given function,
// which receives the store password. importCert reads the seam under the same mutex.
void SCEPIfc::SetImportForTest(std::function<long(const std::string& storePassword)> import)
{
    std::lock_guard<std::mutex> guard(g_importSeamLock);
    g_importSeam = std::move(import);
}
#endif

// Keeps references only, so the client and the agent must outlive this object.
SCEPIfc::SCEPIfc(IClientIfcBase& client, AgentIfc& agent) : m_client(client), m_agent(agent) {}

SCEPIfc::~SCEPIfc() = default;

// Shows the translated text as an information notice.
void SCEPIfc::notice(const std::string& english)
{
    m_client.notice(Translated(english.c_str()), MSGTYPE_INFO, false, false, false, false);
}

// Rejects a null or non-SCEP message before taking the lock. Then it records the request's
// routing, parses the TLV and dispatches on the message type. An unknown type is logged and
// returns 0. A handler's failure is logged under that handler's name.
long SCEPIfc::ProcessIpcMessage(CIpcMessage* message)
{
    if (message == nullptr || message->GetMessageId() != static_cast<unsigned int>(IPC_MESSAGE_ID::SCEP)) {
        VX_LOG_RC('E', "SCEPIfc::ProcessIpcMessage", SCEPIFC_ERROR_BAD_IPC_MESSAGE);
        return SCEPIFC_ERROR_BAD_IPC_MESSAGE;
    }
    // The lock is held for the whole dispatch. ProcessSCEPInfoFromPrompt, InformAgentLegacyRequest
    // and NotifyEnrollmentResult take the same lock, so they never interleave on the shared
    // pending answer and request state.
    std::lock_guard<std::mutex> guard(m_lock);
    // Answers carry the request's routing, so the agent matches them to its request.
    m_requestInfo = message->GetResponseInfo();
    long rc = 0;
    // The constructor reports failure through rc, which must be checked before the object is used.
    SCEPTlv request(rc, *message, IPC_MESSAGE_ID::SCEP);
    if (rc != 0) {
        VX_LOG_RC('E', "SCEPTlv::SCEPTlv", rc);
        return rc;
    }
    SCEP_TLV_TYPE type{};
    rc = request.GetMessageType(type);
    if (rc != 0) {
        VX_LOG_RC('E', "SCEPTlv::GetMessageType", rc);
        return rc;
    }
    const char* handler = nullptr;
    switch (type) {
    case SCEP_TLV_TYPE_DISPLAY_STATUS:
        handler = "SCEPIfc::handleAgentDisplayStatus";
        rc = handleAgentDisplayStatus(request);
        break;
    case SCEP_TLV_TYPE_CERT_INFO_REQUEST:
        handler = "SCEPIfc::handleAgentCertInfoRequest";
        rc = handleAgentCertInfoRequest(request);
        break;
    case SCEP_TLV_TYPE_IMPORT_CERT:
        handler = "SCEPIfc::handleAgentImportCert";
        rc = handleAgentImportCert(request);
        break;
    case SCEP_TLV_TYPE_DELETE_CERT:
        handler = "SCEPIfc::handleDeleteCertificate";
        rc = handleDeleteCertificate(request);
        break;
    default:
        VX_LOG_ERROR("Unknown SCEPTlv message type: %d", static_cast<int>(type));
        return 0;
    }
    if (rc != 0) VX_LOG_RC('E', handler, rc);
    return rc;
}

// Reads the notification number and shows it through displayStatus, the same path
// NotifyEnrollmentResult uses.
long SCEPIfc::handleAgentDisplayStatus(SCEPTlv& message)
{
    SCEP_NOTIFICATION_TYPE notification{};
    const long rc = message.GetNotificationID(notification);
    if (rc != 0) {
        VX_LOG_RC('E', "SCEPTlv::GetNotificationID", rc);
        return rc;
    }
    return displayStatus(static_cast<std::uint16_t>(notification));
}

// Approval-required, succeeded, failed and unknown notifications clear the enrolling mode that
// promptUserForInfo sets. Initiating and forwarded only show a notice. Disconnect asks the client
// to disconnect and leaves the mode alone. Only an unknown value returns an error.
long SCEPIfc::displayStatus(std::uint16_t notification)
{
    switch (notification) {
    case NOTIFY_INITIATING: notice("Certificate Enrollment - Initiating, Please Wait."); return 0;
    case NOTIFY_FORWARDED: notice("Certificate Enrollment - Request forwarded."); return 0;
    case NOTIFY_APPROVAL_REQUIRED:
        m_client.unsetOperatingMode(OM_SCEP_ENROLLING);
        notice("Certificate Enrollment - Certificate Authority auto-approval required. Request failed, contact "
               "administrator.");
        return 0;
    case NOTIFY_SUCCEEDED: m_client.unsetOperatingMode(OM_SCEP_ENROLLING); return 0;
    case NOTIFY_FAILED:
        m_client.unsetOperatingMode(OM_SCEP_ENROLLING);
        notice("Certificate Enrollment failed.");
        return 0;
    case NOTIFY_DISCONNECT: m_client.disconnect(); return 0;
    default:
        m_client.unsetOperatingMode(OM_SCEP_ENROLLING);
        VX_LOG_ERROR("Unknown SCEPTlv notification type: %d", static_cast<int>(notification));
        return SCEPIFC_ERROR_UNKNOWN_DISPLAY_STATUS;
    }
}

// Copies the current request's routing into m_pendingInfo. Answers sent later, after the user
// replies to a prompt, then still go to the request that started the exchange.
long SCEPIfc::newPendingAnswer(SCEP_TLV_TYPE type)
{
    m_pendingInfo = m_requestInfo;
    return makePendingAnswer(type);
}

// Drops the previous answer first. If construction fails, m_pendingAnswer stays empty, so
// restartPendingAnswer and ProcessSCEPInfoFromPrompt return the null-pointer code. The kind is
// recorded before the type is set, so a restart rebuilds the same kind.
long SCEPIfc::makePendingAnswer(SCEP_TLV_TYPE type)
{
    m_pendingAnswer.reset();
    long rc = 0;
    auto answer = std::make_unique<SCEPTlv>(rc, IPC_MESSAGE_ID::SCEP, m_pendingInfo);
    if (rc != 0) {
        VX_LOG_RC('E', "SCEPTlv::SCEPTlv", rc);
        return rc;
    }
    m_pendingAnswer = std::move(answer);
    m_pendingKind = type;
    rc = m_pendingAnswer->SetMessageType(type);
    if (rc != 0) VX_LOG_RC('E', "SCEPTlv::SetMessageType", rc);
    return rc;
}

// The raw pointer is put into CIpcMessagePtr before rc is checked, so the frame is released on
// every path.
long SCEPIfc::sendSCEPResponseToAgent(SCEPTlv& message)
{
    CIpcMessage* raw = nullptr;
    long rc = message.getIpcMessage(raw);
    CIpcMessagePtr frame(raw);
    if (rc != 0) {
        VX_LOG_RC('E', "SCEPTlv::getIpcMessage", rc);
        return rc;
    }
    if (!frame) {
        VX_LOG_RC_MSG('E', "SCEPTlv::getIpcMessage", SCEPIFC_ERROR_NULL_POINTER,
                      "SCEPTlv::getIpcMessage return pIpcMessage equal to NULL");
        return SCEPIFC_ERROR_NULL_POINTER;
    }
    rc = m_agent.SendIpcMessageToAgent(*frame);
    if (rc != 0) VX_LOG_RC('E', "AgentIfc::SendIpcMessageToAgent", rc);
    return rc;
}

// Builds a fresh answer with the same kind and routing, which drops every field set on the
// previous answer. Fails when no answer was ever made.
long SCEPIfc::restartPendingAnswer()
{
    if (!m_pendingAnswer) return SCEPIFC_ERROR_NULL_POINTER;
    return makePendingAnswer(m_pendingKind);
}

// The common failure reply: a rebuilt answer that carries only the bad-message status.
long SCEPIfc::sendErrorAnswer()
{
    long rc = restartPendingAnswer();
    if (rc != 0) return rc;
    rc = m_pendingAnswer->SetMessageStatus(SCEPIFC_ERROR_BAD_IPC_MESSAGE);
    if (rc != 0) {
        VX_LOG_RC('E', "SCEPTlv::SetMessageStatus", rc);
        return rc;
    }
    return sendSCEPResponseToAgent(*m_pendingAnswer);
}

// Kind 2 opens the certificate named by the thumbprint and replies with its days until expiry and
// status 0. Kind 1 loads the enrollment data for the host and profile, then continues in
// prepareCertRequest, which either answers or prompts. Any other kind gets the error answer.
long SCEPIfc::handleAgentCertInfoRequest(SCEPTlv& message)
{
    long rc = newPendingAnswer(SCEP_TLV_TYPE_CERT_INFO_REQUEST);
    // If the answer exists but setting its type failed, the error answer is sent. If construction
    // itself failed, there is nothing to send, so only the code is returned.
    if (rc != 0) return m_pendingAnswer ? sendErrorAnswer() : rc;
    SCEP_INFO_REQUEST_TYPE kind{};
    if ((rc = message.GetInfoRequestType(kind)) != 0) {
        VX_LOG_RC('E', "SCEPTlv::GetInfoRequestType", rc);
        return sendErrorAnswer();
    }

    if (static_cast<std::uint16_t>(kind) == 2) {
        std::string thumbprint;
        if ((rc = message.GetCertThumbprint(thumbprint)) != 0) {
            VX_LOG_RC('E', "SCEPTlv::GetCertThumbprint", rc);
            return sendErrorAnswer();
        }
        long days = 0;
        {
            CertObj certificate(thumbprint, CERTTYPE_CLIENT, false);
            if (certificate.getLastResult() != 0 || certificate.getClientCertificate() == nullptr) {
                VX_LOG_RC('E', "CertObj::CertObj", certificate.getLastResult());
                return sendErrorAnswer();
            }
            days = certificate.getDaysUntilExpired();
        }
        // A failure of either setter is logged under the SetCertExpiry name.
        if ((rc = m_pendingAnswer->SetCertExpiry(days)) != 0 || (rc = m_pendingAnswer->SetMessageStatus(0)) != 0) {
            VX_LOG_RC('E', "SCEPTlv::SetCertExpiry", rc);
            return sendErrorAnswer();
        }
        return sendSCEPResponseToAgent(*m_pendingAnswer);
    }
    if (static_cast<std::uint16_t>(kind) != 1) return sendErrorAnswer();

    std::string host;
    if ((rc = message.GetSGHost(host)) != 0) {
        VX_LOG_RC('E', "SCEPTlv::GetSGHost", rc);
        return sendErrorAnswer();
    }
    // A missing profile name is only a warning. With an empty name, obtainEnrollmentData looks the
    // settings up by host.
    std::string profile;
    if ((rc = message.GetProfileName(profile)) != 0) {
        VX_LOG_RC('W', "SCEPTlv::GetProfileName", rc);
        profile.clear();
    }
    if ((rc = obtainEnrollmentData(host, profile)) != 0) {
        VX_LOG_RC('E', "SCEPIfc::obtainEnrollmentData", rc);
        return sendErrorAnswer();
    }
    if ((rc = prepareCertRequest()) != 0) {
        VX_LOG_RC('E', "SCEPIfc::prepareCertRequest", rc);
        return sendErrorAnswer();
    }
    // Returns 0 even when prepareCertRequest has only shown a prompt. In that case the answer goes
    // out later from ProcessSCEPInfoFromPrompt.
    return 0;
}

// Resets the per-request state: prompt flag, challenge password, user name and host. Profile is
// in/out: when empty it becomes the host and the lookup is by host. The CA URL, thumbprint and
// prompt flag come from the host's entry when that entry has a non-empty CA URL, otherwise from
// the enrollment settings.
long SCEPIfc::obtainEnrollmentData(const std::string& host, std::string& profile)
{
    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    if (!preferences) {
        VX_LOG_RC('E', "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    // Held while the profiles are read: a reload on another thread frees them.
    std::lock_guard<CManualLock> preferenceGuard(preferences->getLock());
    ProfileMgr* profiles = nullptr;
    long rc = preferences->getProfileMgr(profiles);
    if (rc != 0) {
        VX_LOG_RC('E', "PreferenceMgr::getProfileMgr", rc);
        return rc;
    }
    UserPreferences* user = nullptr;
    rc = preferences->getParsedPreferenceFile(PreferenceScopeUser, user);
    if (rc != 0 || user == nullptr) {
        rc = rc != 0 ? rc : PREFERENCEMGR_ERROR_NO_USER;
        VX_LOG_RC('E', "PreferenceMgr::getParsedPreferenceFile", rc);
        return rc;
    }

    m_prompted = false;
    // Cleared on every request, so a password from an earlier enrollment is never reused.
    SecureString<std::string>::Reset(m_challengePassword.str());
    m_userName = user->getDefaultUser();
    m_sgHost = host;

    const bool byProfileName = !profile.empty();
    if (!byProfileName) profile = host;
    VX_LOG_INFO("Loading HostInitSettings for: %s", LogSafeText::Escape(profile).c_str());

    // Cleared before the lookup, so a failed lookup leaves no data from a previous request.
    m_hasEnrollment = false;
    m_hasSCEPData = false;
    m_dnTemplates.clear();
    const HostInitSettings* settings = profiles->getHostInitSettings(profile, byProfileName);
    const CertificateEnrollment* enrollment = settings != nullptr ? settings->getCertificateEnrollment() : nullptr;
    if (enrollment == nullptr) {
        VX_LOG_ERROR("HostInitSettings::getCertificateEnrollment was NULL");
        return SCEPIFC_ERROR_PROFILE_NOT_CONFIGURED;
    }
    m_hasEnrollment = true;
    m_hasSCEPData = enrollment->HasSCEPData();
    m_dnTemplates = enrollment->GetDNAttrList();
    if (m_hasSCEPData && (rc = validateProfileSCEPData()) != 0) {
        VX_LOG_RC('E', "SCEPIfc::validateProfileSCEPData", rc);
        return rc;
    }
    // importCert later turns this text into a store mask.
    m_importStore = settings->hasAttribute(IMPORT_STORE_ELEMENT) ? settings->getAttributeValue(IMPORT_STORE_ELEMENT)
                                                                 : PreferenceBase::AllStores;

    const HostProfile* entry = profiles->getHostProfile(host);
    if (entry != nullptr && !entry->getCAURL().empty()) {
        m_promptForChallengePW = entry->getPromptForChallengePW();
        m_caURL = entry->getCAURL();
        m_caThumbprint = entry->getCAThumbprint();
    } else {
        m_promptForChallengePW = enrollment->GetPromptForChallengePW();
        m_caURL = enrollment->GetCAURL();
        m_caThumbprint = enrollment->GetCAThumbprint();
    }
    return 0;
}

// A missing enrollment is reported before missing SCEP data.
long SCEPIfc::validateProfileSCEPData() const
{
    if (!m_hasEnrollment) return SCEPIFC_ERROR_PROFILE_NOT_CONFIGURED;
    if (!m_hasSCEPData) return SCEPIFC_ERROR_NO_SCEP_DATA;
    return 0;
}

// Called only while m_machineId is empty, so the identifier is fetched once and cached. The text
// is cut at the first NUL, so "AB\0\0" becomes "AB"; without a NUL the whole text is kept.
long SCEPIfc::getMachineID()
{
    std::string identifier;
    if (!MachineIDInfo::GetMachineID(identifier)) {
        VX_LOG_RC_MSG('E', "MachineIDInfo::GetMachineID", SCEPIFC_ERROR_SCOUTRA_MACHINE_ID_FAILED,
                      "MachineIDInfo::GetMachineID failed");
        return SCEPIFC_ERROR_SCOUTRA_MACHINE_ID_FAILED;
    }
    m_machineId = identifier.substr(0, identifier.find('\0'));
    return 0;
}

// Builds the subject from the templates; "CN=%USER%-%MACHINEID%" with user "u1" and id "42"
// becomes "CN=u1-42". With an empty user name the template is skipped and MISSING_USER_NAME is
// set. A failure to get the machine id is sent as the answer's status. With nothing missing the
// answer is sent. After one earlier prompt a failure status is sent; otherwise the user is
// prompted.
long SCEPIfc::prepareCertRequest()
{
    // Starts from an empty subject and count on each pass, so the pass after a prompt does not add
    // attributes twice.
    ClearDistName();
    m_subjectAttributes = 0;
    if (!m_hasEnrollment) {
        VX_LOG_ERROR("NULL SCEP enrollment pointers");
    } else {
        m_missingData = 0;
        // The loop variable is a copy, so replacement leaves the placeholders in m_dnTemplates for
        // the next pass.
        for (std::string attribute : m_dnTemplates) {
            if (attribute.find(USER_TOKEN) != std::string::npos) {
                if (m_userName.empty()) {
                    m_missingData |= MISSING_USER_NAME;
                    continue;
                }
                ReplaceFirst(attribute, USER_TOKEN, m_userName);
            }
            if (attribute.find(MACHINE_ID_TOKEN) != std::string::npos) {
                if (m_machineId.empty()) {
                    const long rc = getMachineID();
                    if (rc != 0) {
                        VX_LOG_RC('E', "SCEPIfc::getMachineID", rc);
                        return sendCertInfoRequestResponseToAgent(rc);
                    }
                }
                ReplaceFirst(attribute, MACHINE_ID_TOKEN, m_machineId);
            }
            // An attribute that fails to add is logged (cut to 128 characters) and not counted,
            // and the request goes on with the rest.
            const long rc = AddDistNameAttribute(attribute);
            if (rc != 0)
                VX_LOG_RC_MSG('E', "CCertSCEPEnroller::AddDistNameAttribute", rc, "%s",
                              LogSafeText::Escape(attribute, 128).c_str());
            else
                ++m_subjectAttributes;
        }
        // The challenge password is missing only when the prompt flag is set and none has been
        // given.
        if (m_promptForChallengePW && m_challengePassword.length() == 0) m_missingData |= MISSING_CHALLENGE_PASSWORD;
    }

    if (m_missingData == 0) return sendCertInfoRequestResponseToAgent(0);
    // m_prompted allows one prompt per request. obtainEnrollmentData clears it, and it is set just
    // before prompting.
    if (m_prompted) {
        VX_LOG_ERROR("Failed to obtain required SCEP enrollment data.");
        const long rc = sendCertInfoRequestResponseToAgent(SCEPIFC_ERROR_INSUFFICIENT_ENROLLMENT_DATA);
        if (rc != 0) {
            VX_LOG_RC('E', "SCEPIfc::sendCertInfoRequestResponseToAgent", rc);
            // When sending fails, one more answer is sent with that failure code as its status.
            return sendCertInfoRequestResponseToAgent(rc);
        }
        return 0;
    }
    m_prompted = true;
    return promptUserForInfo();
}

// Rebuilds the answer and sets the status. A zero status also adds the DER subject and, if
// present, the challenge password; a non-zero status sends the status alone.
long SCEPIfc::sendCertInfoRequestResponseToAgent(long status)
{
    long rc = restartPendingAnswer();
    if (rc != 0) return rc;
    if ((rc = m_pendingAnswer->SetMessageStatus(status)) != 0) {
        VX_LOG_RC('E', "SCEPTlv::SetMessageStatus", rc);
        return rc;
    }
    if (status == 0) {
        std::vector<unsigned char> der;
        // A request without a subject is of no use to a CA; the agent gets the error answer.
        if (m_subjectAttributes == 0) {
            VX_LOG_RC_MSG('E', "CCertSCEPEnroller::GetDistNameDER", SCEPIFC_ERROR_INVALID_SCEP_DATA,
                          "the subject name is empty");
            return SCEPIFC_ERROR_INVALID_SCEP_DATA;
        }
        if ((rc = GetDistNameDER(der)) != 0) {
            VX_LOG_RC('E', "CCertSCEPEnroller::GetDistNameDER", rc);
            return rc;
        }
        if ((rc = m_pendingAnswer->SetDistName(der)) != 0) {
            VX_LOG_RC('E', "SCEPTlv::SetDistName", rc);
            return rc;
        }
        // ProcessSCEPInfoFromPrompt also sets the password on an earlier answer, but
        // restartPendingAnswer discards it, so this is where the password reaches the answer that
        // is sent.
        if (m_challengePassword.length() != 0 && (rc = m_pendingAnswer->SetCAPass(m_challengePassword.str())) != 0) {
            VX_LOG_RC('E', "SCEPTlv::SetCAPass", rc);
            return rc;
        }
    }
    return sendSCEPResponseToAgent(*m_pendingAnswer);
}

// Sets the enrolling mode, which displayStatus clears on a terminal notification. When the missing
// data is exactly the store password, only that entry is shown. Otherwise there is one entry per
// missing bit. Returns at once; the reply arrives through ProcessSCEPInfoFromPrompt.
long SCEPIfc::promptUserForInfo()
{
    ConnectPromptInfo prompt("");
    m_client.setOperatingMode(OM_SCEP_ENROLLING);
    const std::map<std::string, std::string> noOptions;
    if (m_missingData == MISSING_STORE_PASSWORD) {
        prompt.addPromptEntry(new PromptEntry(CertStorePWTag, Translated("Store Password:"), Prompt_Password, "",
                                              noOptions));
        prompt.setMessage(Translated("Please enter your Certificate store password."));
    } else {
        if ((m_missingData & MISSING_USER_NAME) != 0)
            prompt.addPromptEntry(new PromptEntry(PromptEntry::Username, Translated("Username:"), Prompt_Input, "",
                                                  noOptions));
        if ((m_missingData & MISSING_CHALLENGE_PASSWORD) != 0)
            prompt.addPromptEntry(new PromptEntry(ChallengePWTag, Translated("CA Password:"), Prompt_Password, "",
                                                  noOptions));
        prompt.setMessage(Translated("Please enter the required data for enrollment.  If CA Password prompt is "
                                     "present enter the Challenge Password required by the CA."));
    }
    prompt.setConnectPromptType(ConnectPrompt_Credentials);
    prompt.setSubmitButtonName(Translated("Enroll"));
    m_client.setUserPrompt(prompt);
    return 0;
}

// Handles the user's answers under m_lock and needs a pending answer from an agent request. Any
// entry named as a store password sends the flow back to the import. Otherwise the subject is
// rebuilt through prepareCertRequest, where a second shortfall now ends in a failure status
// instead of another prompt.
long SCEPIfc::ProcessSCEPInfoFromPrompt(ConnectPromptInfo& prompt)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_pendingAnswer) return SCEPIFC_ERROR_NULL_POINTER;
    if (prompt.getConnectPromptType() != ConnectPrompt_Credentials) {
        VX_LOG_ERROR("Unexpected prompt type");
        return SCEPIFC_ERROR_USER_PROMPT_FAILED;
    }
    bool storePasswordAnswer = false;
    for (const PromptEntry* entry : prompt.getListPromptEntry()) {
        if (entry == nullptr) continue;
        const std::string& name = entry->getPromptName();
        if (name == ChallengePWTag) {
            m_challengePassword = entry->getTrueValue();
            const long rc = m_pendingAnswer->SetCAPass(m_challengePassword.str());
            if (rc != 0) {
                VX_LOG_RC('E', "SCEPTlv::SetCAPass", rc);
                return rc;
            }
        } else if (name == PromptEntry::Username) {
            m_userName = entry->getTrueValue();
        } else if (name == CertStorePWTag) {
            m_storePassword = entry->getTrueValue();
            storePasswordAnswer = true;
        }
    }
    const long rc = storePasswordAnswer ? ProcessImportCert(true) : prepareCertRequest();
    if (rc != 0)
        VX_LOG_RC('E', storePasswordAnswer ? "SCEPIfc::ProcessImportCert" : "SCEPIfc::prepareCertRequest", rc);
    return rc;
}

// Keeps the PKCS#12 bytes in m_pkcs12Data so a retry after a store-password prompt can import them
// again. Then it reads the access-control value and imports.
long SCEPIfc::handleAgentImportCert(SCEPTlv& message)
{
    std::vector<unsigned char> data;
    long rc = message.GetP12Data(data);
    if (rc != 0) {
        VX_LOG_RC('E', "SCEPTlv::GetP12Data", rc);
        return rc;
    }
    // The container holds a private key under a password everyone knows: wiped when replaced.
    if (!m_pkcs12Data.empty()) VxSecureWipe(m_pkcs12Data.data(), m_pkcs12Data.size());
    m_pkcs12Data.swap(data);

    if ((rc = newPendingAnswer(SCEP_TLV_TYPE_IMPORT_CERT)) != 0) {
        if (m_pendingAnswer) return sendErrorAnswer();
        return rc;
    }
    std::int32_t accessControl = 0;
    if ((rc = message.GetCertAccessControl(accessControl)) != 0) {
        VX_LOG_RC('E', "SCEPTlv::GetCertAccessControl", rc);
        // Drops the answer without replying, so a later prompt answer gets the null-pointer code.
        m_pendingAnswer.reset();
        return rc;
    }
    m_certAccessControl = accessControl;
    if ((rc = prepareCertImport()) != 0) {
        VX_LOG_RC('E', "SCEPIfc::prepareCertImport", rc);
        return sendErrorAnswer();
    }
    return 0;
}

long SCEPIfc::prepareCertImport()
{
    return ProcessImportCert(true);
}

// A declined import sends the declined status. Success shows a notice and sends status 0. A no-PIN
// error notifies, disconnects and reports the code. A bad store password prompts the user and
// leaves the answer pending. Any other error is reported with its code.
long SCEPIfc::ProcessImportCert(bool accept)
{
    if (!accept) {
        VX_LOG_WARNING("Certificate import was declined");
        return sendImportCertResponseToAgent(SCEPIFC_ERROR_IMPORT_DECLINED);
    }
    notice("Certificate Enrollment - Storing Certificate.");
    const std::string password = vxplatform::GetSetting(SETTING_SCEP_PKCS12_PASSWORD, DEFAULT_SCEP_PKCS12_PASSWORD);
    const long rc = importCert(m_pkcs12Data, password, m_storePassword.str());
    switch (rc) {
    case 0:
        notice("Certificate Enrollment - Certificate successfully imported.");
        VX_LOG_INFO("Certificate import succeeded");
        return sendImportCertResponseToAgent(0);
    case CERTSTORE_ERROR_VERIFY_TOUCHID_NO_PIN_SET:
        m_client.notice(Translated("Certificate Enrollment - Certificate import has failed. Please make sure device "
                                   "passcode is enabled and try again."),
                        MSGTYPE_ERROR, false, false, false, false);
        m_client.disconnect();
        return sendImportCertResponseToAgent(rc);
    case CERTSTORE_ERROR_BAD_PASSWORD:
        // An assignment, not an OR, so promptUserForInfo takes its store-password-only branch.
        m_missingData = MISSING_STORE_PASSWORD;
        return promptUserForInfo();
    default:
        notice("Certificate Enrollment - Certificate import has failed.");
        return sendImportCertResponseToAgent(rc);
    }
}

// The all-stores and user-store values give the combined user mask, and the two other known values
// give a single store. Any other text fails before the data is touched. On success the certificate
// object is handed to the client through release; on failure the unique_ptr frees it.
long SCEPIfc::importCert(const std::vector<unsigned char>& data, const std::string& password,
                         const std::string& storePassword)
{
    unsigned int mask = 0;
    if (m_importStore == PreferenceBase::AllStores || m_importStore == PreferenceBase::UserStore)
        mask = USER_IMPORT_STORES;
    else if (m_importStore == PreferenceBase::UserFirefoxNSS)
        mask = CERT_STORE_NSS;
    else if (m_importStore == PreferenceBase::UserPEMFile)
        mask = CERT_STORE_FILE_USER;
    else
        return SCEPIFC_ERROR_IMPORT_FAILED;
#ifdef VX_TEST_SEAMS
    {
        std::lock_guard<std::mutex> guard(g_importSeamLock);
        // A seam set in a test build replaces the import and its result is returned as is, after
        // the store-mask check above.
        if (g_importSeam) return g_importSeam(storePassword);
    }
#endif

    // The object reads the texts only; the copies keep the caller's untouched.
    std::string p12Password = password;
    std::string storeText = storePassword;
    std::vector<unsigned char> bytes = data;
    auto certificate = std::make_unique<CertObj>(bytes.data(), static_cast<unsigned int>(bytes.size()), p12Password,
                                                 storeText, mask);
    // The copies are cleared right after construction and before the result is checked, so they
    // are cleared on both paths.
    SecureString<std::string>::Reset(p12Password);
    SecureString<std::string>::Reset(storeText);
    if (!bytes.empty()) VxSecureWipe(bytes.data(), bytes.size());
    const long rc = certificate->getLastResult();
    if (rc != 0) {
        // A bad password is not logged as an error here because ProcessImportCert turns it into a
        // prompt.
        if (rc != CERTSTORE_ERROR_BAD_PASSWORD) VX_LOG_RC('E', "CertObj::CertObj", rc);
        return rc;
    }
    m_client.setEnrollClientCert(certificate.release());
    return 0;
}

// Each step runs only if the one before it succeeded, and any failure is logged once.
long SCEPIfc::sendImportCertResponseToAgent(long status)
{
    long rc = restartPendingAnswer();
    if (rc == 0) rc = m_pendingAnswer->SetMessageStatus(status);
    if (rc == 0) rc = sendSCEPResponseToAgent(*m_pendingAnswer);
    if (rc != 0) VX_LOG_RC('E', "SCEPIfc::sendSCEPResponseToAgent", rc);
    return rc;
}

// Replaces the pending answer with one of the info-request kind. The delete result goes back only
// as the return code, which ProcessIpcMessage logs on failure.
long SCEPIfc::handleDeleteCertificate(SCEPTlv& message)
{
    long rc = newPendingAnswer(SCEP_TLV_TYPE_CERT_INFO_REQUEST);
    if (rc != 0) return rc;
    std::string thumbprint;
    if ((rc = message.GetCertThumbprint(thumbprint)) != 0) {
        VX_LOG_RC('E', "SCEPTlv::GetCertThumbprint", rc);
        return rc;
    }
    ApiCert certificates;
    rc = certificates.DeleteCertificate(thumbprint);
    if (rc != 0) VX_LOG_RC('E', "ApiCert::DeleteCertificate", rc);
    return rc;
}

// Does not touch the pending answer. It builds a separate notify message with the host and sends
// it to the agent, wrapping the frame before any check.
long SCEPIfc::InformAgentLegacyRequest(const std::string& host)
{
    std::lock_guard<std::mutex> guard(m_lock);
    long rc = 0;
    NotifyAgentTlv request(rc, IPC_MESSAGE_ID::NAAT_SCEP_INITIATE);
    if (rc != 0) {
        VX_LOG_RC('E', "NotifyAgentTlv::NotifyAgentTlv", rc);
        return rc;
    }
    if ((rc = request.SetSCEPHostUrl(host)) != 0) {
        VX_LOG_RC('E', "NotifyAgentTlv::SetSCEPHostUrl", rc);
        return rc;
    }
    CIpcMessage* raw = nullptr;
    rc = request.getIpcMessage(raw);
    CIpcMessagePtr frame(raw);
    if (rc != 0 || !frame) {
        rc = rc != 0 ? rc : SCEPIFC_ERROR_NULL_POINTER;
        VX_LOG_RC('E', "NotifyAgentTlv::getIpcMessage", rc);
        return rc;
    }
    rc = m_agent.SendIpcMessageToAgent(*frame);
    if (rc != 0) VX_LOG_RC('E', "AgentIfc::SendIpcMessageToAgent", rc);
    return rc;
}

// Shows m_enrollmentResult through the same display path as the agent's notifications, under
// m_lock.
void SCEPIfc::NotifyEnrollmentResult()
{
    std::lock_guard<std::mutex> guard(m_lock);
    const long rc = displayStatus(m_enrollmentResult);
    if (rc != 0) VX_LOG_RC('E', "SCEPIfc::displayStatus", rc);
}

// 0 gives succeeded, the polling-not-supported code gives approval required, and every other value
// gives failed.
std::uint16_t SCEPIfc::mapStatusToNotificationID(long status)
{
    if (status == 0) return NOTIFY_SUCCEEDED;
    if (status == CERTSCEPENROLLER_ERROR_POLLING_NOT_SUPPORTED) return NOTIFY_APPROVAL_REQUIRED;
    return NOTIFY_FAILED;
}
