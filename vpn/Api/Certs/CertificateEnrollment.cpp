// CertificateEnrollment: a profile's settings for obtaining a user certificate through SCEP.
// Part of the client API in vpn/Api/Certs.
#include "Certs/CertificateEnrollment.h"

#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "Utility/CStringUtils.h"

// Collects a profile's certificate enrollment settings from parser callbacks. setActiveElement
// records the element being read and notes entry into the CertificateSCEP block, and setEndElement
// notes leaving it. setAttribute accepts only attributes of CAURL. setActiveElementValue stores
// the text according to whether it falls inside the SCEP block, checks the threshold and key size,
// and turns subject element names into DN parts. It then clears the active element, so only the
// first text after each start element counts.
const std::string CertificateEnrollment::ExpiryThreshold = "CertificateExpirationThreshold";
const std::string CertificateEnrollment::AutomaticHost = "AutomaticSCEPHost";
const std::string CertificateEnrollment::CAURL = "CAURL";
const std::string CertificateEnrollment::PromptForChallengePW = "PromptForChallengePW";
const std::string CertificateEnrollment::CAThumbprint = "Thumbprint";
const std::string CertificateEnrollment::CertSCEP = "CertificateSCEP";
const std::string CertificateEnrollment::CADomain = "CADomain";
const std::string CertificateEnrollment::KeySize = "KeySize";
const std::string CertificateEnrollment::DisplayGetCertButton = "DisplayGetCertButton";
const std::string CertificateEnrollment::CertAccessControl = "CertificateAccessControl";


// Maps profile element names to DN short codes; both State_ST and State_SP are accepted, each
// keeping its own code.
CertificateEnrollment::CertificateEnrollment()
    : m_subjectCodes{{"Name_CN", "CN"},      {"Department_OU", "OU"}, {"Company_O", "O"},
                     {"State_ST", "ST"},     {"State_SP", "SP"},      {"Country_C", "C"},
                     {"Email_EA", "EA"},     {"Domain_DC", "DC"},     {"SurName_SN", "SN"},
                     {"GivenName_GN", "GN"}, {"UnstructName_N", "N"}, {"Initials_I", "I"},
                     {"Qualifier_GEN", "GENQ"}, {"Qualifier_DN", "DNQ"}, {"City_L", "L"},
                     {"Title_T", "T"}}
{
}

void CertificateEnrollment::setActiveElement(const std::string& name)
{
    m_activeElement = name;
    if (name == CertSCEP) {
        m_withinSCEP = true;
        // m_hasSCEPData stays true after the block ends, recording that the profile had the block
        // at all.
        m_hasSCEPData = true;
    }
}

void CertificateEnrollment::setEndElement(const std::string& name)
{
    // Only the end of CertificateSCEP matters; the active element is cleared by
    // setActiveElementValue instead.
    if (name == CertSCEP) m_withinSCEP = false;
}

void CertificateEnrollment::setAttribute(const std::string& name, const std::string& value)
{
    // Attributes of any element other than CAURL are logged and dropped.
    if (m_activeElement != CAURL) {
        VX_LOG_ERROR("Unexpected attribute (name: %s) (value: %s) received.", LogSafeText::Escape(name).c_str(),
                     LogSafeText::Escape(value).c_str());
        return;
    }
    if (name == PromptForChallengePW)
        m_promptForChallengePW = value == "true";
    else if (name == CAThumbprint)
        m_caThumbprint = value;
    else
        VX_LOG_ERROR("Unrecognized attribute name (%s).", LogSafeText::Escape(name).c_str());
}

void CertificateEnrollment::setActiveElementValue(const std::string& value)
{
    // With no active element, the text is ignored; this happens for a second value of the same
    // element or for text outside any element.
    if (m_activeElement.empty()) return;
    const std::string& element = m_activeElement;
    long long number = 0;
    // Outside the SCEP block only the threshold, automatic host and CA URL are read; other names
    // are ignored.
    if (!m_withinSCEP) {
        if (element == ExpiryThreshold) {
            // The threshold must be a whole number from 0 to MAX_EXPIRATION_THRESHOLD_DAYS; a
            // rejected value leaves the previous threshold in place.
            if (CStringUtils::leadingInteger(value, number) && number >= 0 && number <= MAX_EXPIRATION_THRESHOLD_DAYS)
                m_expirationThreshold = static_cast<std::int32_t>(number);
            else
                VX_LOG_WARNING("Invalid CertificateEnrollment CertificateExpirationThreshold=\"%s\" specified in "
                               "profile. Value from 0 to %d expected.",
                               LogSafeText::Escape(value).c_str(), static_cast<int>(MAX_EXPIRATION_THRESHOLD_DAYS));
        } else if (element == AutomaticHost) {
            m_automaticSCEPHost = value;
        } else if (element == CAURL) {
            m_caURL = value;
        }
    } else if (element == CADomain) {
        m_caDomain = value;
    } else if (element == KeySize) {
        // Only 1024, 2048 or 4096 are accepted; 3072, for example, is rejected and the key size
        // keeps its previous value.
        if (CStringUtils::leadingInteger(value, number) && (number == 1024 || number == 2048 || number == 4096))
            m_keySize = static_cast<std::uint32_t>(number);
        else
            VX_LOG_WARNING("Invalid CertificateSCEP KeySize=\"%s\" specified in profile. Value 1024, 2048, 4096 expected.",
                           LogSafeText::Escape(value).c_str());
    } else if (element == DisplayGetCertButton) {
        m_displayGetCertButton = value == "true";
    } else if (element == CertAccessControl) {
        m_certAccessControl = value == "true";
    } else {
        const auto code = m_subjectCodes.find(element);
        // For example, element Name_CN with value x appends "CN=x". A repeated element appends
        // again, and unknown names add nothing.
        if (code != m_subjectCodes.end()) m_dnAttributes.push_back(code->second + "=" + value);
    }
    // The active element is cleared, so later text before the next start element is dropped.
    m_activeElement.clear();
}
