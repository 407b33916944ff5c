// SCEPIfc: the client API's side of certificate enrollment, which the agent service carries
// out: the subject name and challenge password of a request (asking the user for what is
// missing), progress notices, the import of the enrolled certificate, expiry queries and deletion.
// Part of the client API in vpn/Api/Certs; created by the client core with its agent interface.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Certificates/CCertSCEPEnroller.h"
#include "IPC/CIpcResponseInfo.h"
#include "TLV/SCEPTlv.h"
#include "Utility/SecureString.h"

class AgentIfc;
class CIpcMessage;
class ConnectPromptInfo;
class IClientIfcBase;

// The password of the PKCS#12 the agent sends an enrolled certificate in. It must be the one the
// agent uses; the default is the agent's built-in one.
inline constexpr const char* SETTING_SCEP_PKCS12_PASSWORD = "scep_pkcs12_password";
inline constexpr const char* DEFAULT_SCEP_PKCS12_PASSWORD = "ke7Wq";

// Agent messages arrive on the agent link's thread, prompt answers and legacy requests on the
// thread calling the client core. Both touch the same request state, so every public operation
// runs under m_lock, including its calls out to the core and the agent interface (neither calls
// back into this object).
class SCEPIfc : private CCertSCEPEnroller
{
public:
    static const std::string ChallengePWTag;  // "challengepw"
    static const std::string CertStorePWTag;  // "certstorepw"

    // Notification ids of the agent's progress messages.
    enum Notification : std::uint16_t
    {
        NOTIFY_INITIATING = 1,
        NOTIFY_FORWARDED = 2,
        NOTIFY_APPROVAL_REQUIRED = 3,
        NOTIFY_SUCCEEDED = 4,
        NOTIFY_FAILED = 5,
        NOTIFY_DISCONNECT = 6,
    };
    // Missing-data bits; the value MISSING_STORE_PASSWORD alone asks for the store password.
    static constexpr std::uint16_t MISSING_USER_NAME = 1;
    static constexpr std::uint16_t MISSING_CHALLENGE_PASSWORD = 2;
    static constexpr std::uint16_t MISSING_STORE_PASSWORD = 4;

    // Both are borrowed and outlive this object.
    SCEPIfc(IClientIfcBase& client, AgentIfc& agent);
    ~SCEPIfc();
    SCEPIfc(const SCEPIfc&) = delete;
    SCEPIfc& operator=(const SCEPIfc&) = delete;

    // An agent message of id 27; SCEPIFC_ERROR_BAD_IPC_MESSAGE for null or another id. Kinds
    // the API does not handle are logged and give 0.
    [[nodiscard]] long ProcessIpcMessage(CIpcMessage* message);
    // The user's answer to the enrollment prompt (while the core's enrollment mode is set).
    [[nodiscard]] long ProcessSCEPInfoFromPrompt(ConnectPromptInfo& prompt);
    // Asks the agent to start an enrollment with the SCEP host.
    [[nodiscard]] long InformAgentLegacyRequest(const std::string& host);
    // Shows the stored enrollment result (a failure notice).
    void NotifyEnrollmentResult();
    [[nodiscard]] long validateProfileSCEPData() const;
    // 4 for 0, 3 when the CA approves requests by hand, else 5.
    static std::uint16_t mapStatusToNotificationID(long status);

#ifdef VX_TEST_SEAMS
    // Stands in for the store import, given the store password; empty restores the import. No
    // store of this platform asks for a store password, so only this can ask for one.
    static void SetImportForTest(std::function<long(const std::string& storePassword)> import);
#endif

private:
    [[nodiscard]] long handleAgentDisplayStatus(SCEPTlv& message);
    [[nodiscard]] long handleAgentCertInfoRequest(SCEPTlv& message);
    [[nodiscard]] long handleAgentImportCert(SCEPTlv& message);
    [[nodiscard]] long handleDeleteCertificate(SCEPTlv& message);
    [[nodiscard]] long displayStatus(std::uint16_t notification);
    [[nodiscard]] long obtainEnrollmentData(const std::string& host, std::string& profile);
    [[nodiscard]] long prepareCertRequest();
    [[nodiscard]] long promptUserForInfo();
    [[nodiscard]] long sendCertInfoRequestResponseToAgent(long status);
    [[nodiscard]] long prepareCertImport();
    [[nodiscard]] long ProcessImportCert(bool accept);
    [[nodiscard]] long importCert(const std::vector<unsigned char>& data, const std::string& password,
                                  const std::string& storePassword);
    [[nodiscard]] long sendImportCertResponseToAgent(long status);
    [[nodiscard]] long sendSCEPResponseToAgent(SCEPTlv& message);
    [[nodiscard]] long getMachineID();
    // Replaces the pending answer with a new one of the kind for the request being handled;
    // the code (logged) when it cannot be made or typed.
    [[nodiscard]] long newPendingAnswer(SCEP_TLV_TYPE type);
    // A fresh pending answer of the kind, for the request the pending answer answers.
    [[nodiscard]] long makePendingAnswer(SCEP_TLV_TYPE type);
    // A message attribute is added, never replaced, and the agent reads the first: every answer
    // is written into a fresh message of the pending kind, so a status is never written twice.
    [[nodiscard]] long restartPendingAnswer();
    // The error answer: status SCEPIFC_ERROR_BAD_IPC_MESSAGE; 0 once it went out.
    [[nodiscard]] long sendErrorAnswer();
    void notice(const std::string& english);

    IClientIfcBase& m_client;
    AgentIfc& m_agent;
    std::unique_ptr<SCEPTlv> m_pendingAnswer;
    CIpcResponseInfo m_requestInfo;  // routing of the agent's message being handled
    CIpcResponseInfo m_pendingInfo;  // routing of the request the pending answer answers
    SCEP_TLV_TYPE m_pendingKind = SCEP_TLV_TYPE_CERT_INFO_REQUEST;
    std::uint16_t m_missingData = 0;
    unsigned int m_subjectAttributes = 0;  // attributes of the subject being built
    bool m_prompted = false;
    SecureString<std::string> m_challengePassword;
    std::string m_userName;
    std::string m_machineId;
    bool m_promptForChallengePW = false;
    std::string m_sgHost;
    SecureString<std::string> m_storePassword;
    std::uint16_t m_enrollmentResult = NOTIFY_FAILED;
    std::vector<unsigned char> m_pkcs12Data;
    std::string m_importStore = "All";
    std::string m_caURL;
    std::string m_caThumbprint;
    std::int32_t m_certAccessControl = 0;
    // The profile's enrollment settings, copied out under the preference manager's lock: a
    // reload frees the profile's own record.
    std::list<std::string> m_dnTemplates;
    bool m_hasEnrollment = false;
    bool m_hasSCEPData = false;
    std::mutex m_lock;
};
