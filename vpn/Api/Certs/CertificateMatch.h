// CertificateMatch: a profile's criteria for the client certificates that may be offered to a
// gateway, and the four rule strings made of them. Part of the client API in vpn/Api/Certs; owned by
// HostInitSettings.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <string>

#include "Certs/DistinguishedName.h"
#include "Certs/TemplateIdentifier.h"

// Filled element by element while the profile is read, then only read. No lock: the settings'
// owner guards it.
class CertificateMatch
{
public:
    static const std::string MatchKey;
    static const std::string ExtendedMatchKey;
    static const std::string CustomExtendedMatchKey;
    static const std::string MatchOnlyCertsWithEKU;
    static const std::string MatchOnlyCertsWithKU;

    CertificateMatch();
    virtual ~CertificateMatch();
    CertificateMatch(const CertificateMatch&) = delete;
    CertificateMatch& operator=(const CertificateMatch&) = delete;

    // Profile reading.
    void setActiveElement(const std::string& name);
    void setActiveElementValue(const std::string& value);
    void setAttribute(const std::string& name, const std::string& value);
    void setEndElement(const std::string& name);

    // Key-usage bit numbers, e.g. "8,6".
    std::string getFormattedMatchKey() const;
    // Extended-key-usage identifiers, then the custom ones as written.
    std::string getFormattedExtendedMatchKey() const;
    // Each valid rule as name, marker (=, *, !, !*, each possibly followed by ^) and pattern.
    std::string getFormattedDistinguishedName() const;
    // Each rule with a value, followed by "=", "!" or ">".
    std::string getFormattedTemplateIdentifierMatching() const;
    bool isMatchOnlyCertsWithEKU() const { return m_matchOnlyCertsWithEKU; }
    bool isMatchOnlyCertsWithKU() const { return m_matchOnlyCertsWithKU; }
    std::string dump() const;

    // The table value of a name, or the empty text.
    std::string getMatchKeyValue(const std::string& name) const;
    std::string getExtendedMatchKeyValue(const std::string& name) const;
    // Logged when false.
    bool isMatchKeyValid(const std::string& name) const;
    bool isExtMatchKeyValid(const std::string& name) const;

    const std::list<std::string>& getMatchKeyList() const { return m_matchKeys; }
    const std::list<std::string>& getExtendedMatchKeyList() const { return m_extendedMatchKeys; }
    const std::list<std::string>& getCustomExtendedMatchKeyList() const { return m_customExtendedMatchKeys; }
    const std::list<std::unique_ptr<DistinguishedName>>& getDistinguishedNameList() const { return m_dnRules; }
    const std::list<std::unique_ptr<TemplateIdentifier>>& getTemplateIdentifierList() const
    {
        return m_templateRules;
    }

private:
    // Items joined by ","; with a table each is replaced by its value (a miss is kept and
    // logged), with an empty table taken as it is.
    static std::string getFormattedKey(const std::list<std::string>& items,
                                       const std::map<std::string, std::string>& table);

    std::string m_activeElement;
    std::list<std::string> m_matchKeys;
    std::list<std::string> m_extendedMatchKeys;
    std::list<std::string> m_customExtendedMatchKeys;
    std::list<std::unique_ptr<DistinguishedName>> m_dnRules;
    std::list<std::unique_ptr<TemplateIdentifier>> m_templateRules;
    bool m_withinDistinguishedName = false;
    bool m_withinTemplateIdentifier = false;
    bool m_matchOnlyCertsWithEKU = false;
    bool m_matchOnlyCertsWithKU = false;
    DistinguishedName* m_currentDN = nullptr;           // the last rule of m_dnRules, or none
    TemplateIdentifier* m_currentTemplate = nullptr;    // the last rule of m_templateRules, or none
    std::map<std::string, std::string> m_keyUsageTable;
    std::map<std::string, std::string> m_extendedKeyUsageTable;
};
