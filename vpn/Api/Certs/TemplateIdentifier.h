// TemplateIdentifier: one certificate-template rule of a profile's certificate match criteria.
// Part of the client API in vpn/Api/Certs; owned by CertificateMatch.
#pragma once

#include <string>

// A plain value guarded by its CertificateMatch's owner.
class TemplateIdentifier
{
public:
    static const std::string sm_tstrTemplateIdentifier;
    static const std::string sm_tstrTemplateIdentifierDef;
    static const std::string sm_tstrOper;
    static const std::string sm_tstrEqual;
    static const std::string sm_tstrNotEqual;
    static const std::string sm_tstrInclude;
    static const std::string sm_tstrDelimeter;

    TemplateIdentifier() : m_operator(sm_tstrEqual) {}

    const std::string& getValue() const { return m_value; }
    const std::string& getOperator() const { return m_operator; }
    void setValue(const std::string& value) { m_value = value; }
    void setOperator(const std::string& value) { m_operator = value; }

private:
    std::string m_value;
    std::string m_operator;
};
