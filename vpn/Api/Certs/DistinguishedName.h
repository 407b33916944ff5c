// DistinguishedName: one distinguished-name rule of a profile's certificate match criteria.
// Part of the client API in vpn/Api/Certs; owned by CertificateMatch.
#pragma once

#include <list>
#include <string>

// Filled while the profile is read, then only read. No lock: its CertificateMatch's owner
// guards it.
class DistinguishedName
{
public:
    static const std::string DistinguishedNm;
    static const std::string DistinguishedNmDef;
    static const std::string Wildcard;
    static const std::string MatchCase;
    static const std::string Oper;
    static const std::string DefinitionName;
    static const std::string DefinitionPattern;
    static const std::string Enabled;
    static const std::string Disabled;
    static const std::string Equal;
    static const std::string NotEqual;

    DistinguishedName();
    virtual ~DistinguishedName() = default;

    // A name and a pattern are both set.
    bool isValid() const { return !m_name.empty() && !m_pattern.empty(); }
    // One of the sixteen attribute names, bare or with "ISSUER-"; an unknown one is logged.
    bool isDNValid(const std::string& name) const;

    const std::string& getOperator() const { return m_operator; }
    const std::string& getWildcard() const { return m_wildcard; }
    const std::string& getMatchCase() const { return m_matchCase; }
    const std::string& getName() const { return m_name; }
    const std::string& getPattern() const { return m_pattern; }
    void setOperator(const std::string& value) { m_operator = value; }
    void setWildcard(const std::string& value) { m_wildcard = value; }
    void setMatchCase(const std::string& value) { m_matchCase = value; }
    void setName(const std::string& value) { m_name = value; }
    void setPattern(const std::string& value) { m_pattern = value; }

private:
    std::string m_operator;
    std::string m_wildcard;
    std::string m_matchCase;
    std::string m_name;
    std::string m_pattern;
    std::list<std::string> m_validNames;
};
