// CVerifyTIRuleContext: one filter of a certificate-template rule (its values and operator) and
// its test against a certificate's template extensions. Part of vpn/CommonCrypt/Certificates.
#pragma once

#include <openssl/x509.h>

#include <list>
#include <string>

// Made by CVerifyTemplateIdentifier while it parses a rule and deleted before it returns; used
// by one thread. The first filter made in the process registers the two template extensions
// with OpenSSL's object table, exactly once even when two checks start together.
class CVerifyTIRuleContext
{
public:
    // "=" begins with, "!" does not begin with, ">" occurs in.
    enum Operator : int
    {
        OPERATOR_EQUAL = 0,
        OPERATOR_NOT = 1,
        OPERATOR_CONTAINS = 2,
        OPERATOR_NONE = 3,
    };

    // Parses a token VALUE operator [ignored]. rc: 0; BAD_PARAMETER for an empty token or value,
    // OPERATOR_NOT_FOUND for a token without one (codes of CVerifyTemplateIdentifier).
    CVerifyTIRuleContext(long& rc, const std::string& token);
    virtual ~CVerifyTIRuleContext() = default;

    static bool HasConditional(const std::string& token);
    [[nodiscard]] long AddRuleValue(const std::string& value);
    // 0 when any value passes testRule; FAILED_MATCH otherwise, also with no values.
    [[nodiscard]] long CheckRule(const X509* certificate) const;
    bool testRule(const X509* certificate, const std::string& value) const;

    // The template name (Template Name, a BMPString, with one zero unit appended) or the last
    // template OID (Template Information, a SEQUENCE), as 16-bit units; empty for anything else.
    // Every length is checked against the extension's own bytes before it is read.
    static std::u16string getDataFromExtension(const X509_EXTENSION* extension);
    // The certificate's first extension with that object number, or null.
    static const X509_EXTENSION* getExtensionFromOID(const X509* certificate, int nid);

    // The object numbers of Template Information and Template Name (registered on first use).
    static int InfoNid();
    static int NameNid();

private:
    [[nodiscard]] long parseRule(const std::string& token);

    std::list<std::string> m_values;
    Operator m_operator = OPERATOR_NONE;
};
