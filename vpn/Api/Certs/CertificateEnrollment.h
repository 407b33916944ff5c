// CertificateEnrollment: a profile's settings for obtaining a user certificate through SCEP.
// Part of the client API in vpn/Api/Certs; owned by HostInitSettings.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>

// Filled element by element while the profile is read, then only read. Invalid numbers and
// stray attributes are logged and leave the field as it was. No lock: the settings' owner
// guards it.
class CertificateEnrollment
{
public:
    static const std::string ExpiryThreshold;
    static const std::string AutomaticHost;
    static const std::string CAURL;
    static const std::string PromptForChallengePW;
    static const std::string CAThumbprint;
    static const std::string CertSCEP;
    static const std::string CADomain;
    static const std::string KeySize;
    static const std::string DisplayGetCertButton;
    static const std::string CertAccessControl;

    static constexpr std::int32_t MAX_EXPIRATION_THRESHOLD_DAYS = 180;

    CertificateEnrollment();

    // Profile reading.
    void setActiveElement(const std::string& name);
    void setActiveElementValue(const std::string& value);
    void setAttribute(const std::string& name, const std::string& value);
    void setEndElement(const std::string& name);

    std::string GetAutomaticSCEPHost() const { return m_automaticSCEPHost; }
    std::string GetCAURL() const { return m_caURL; }
    std::string GetCAThumbprint() const { return m_caThumbprint; }
    std::string GetCADomain() const { return m_caDomain; }
    bool GetPromptForChallengePW() const { return m_promptForChallengePW; }
    bool GetDisplayGetCertButton() const { return m_displayGetCertButton; }
    bool GetCertAccessControl() const { return m_certAccessControl; }
    bool HasSCEPData() const { return m_hasSCEPData; }
    std::uint32_t GetKeySize() const { return m_keySize; }
    std::int32_t GetExpirationThreshold() const { return m_expirationThreshold; }
    // "CODE=value" per subject element, in document order.
    const std::list<std::string>& GetDNAttrList() const { return m_dnAttributes; }

private:
    std::string m_activeElement;
    std::map<std::string, std::string> m_subjectCodes;
    bool m_withinSCEP = false;
    bool m_hasSCEPData = false;
    std::int32_t m_expirationThreshold = 0;
    std::string m_automaticSCEPHost;
    std::string m_caURL;
    bool m_promptForChallengePW = false;
    std::string m_caThumbprint;
    std::string m_caDomain;
    std::list<std::string> m_dnAttributes;
    std::uint32_t m_keySize = 1024;
    bool m_displayGetCertButton = false;
    bool m_certAccessControl = false;
};
