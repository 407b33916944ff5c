// CVerifyDNRuleContext: one filter of a distinguished-name rule (an attribute, an operator and
// its values) and its test against a certificate. Part of vpn/CommonCrypt/Certificates.
#pragma once

#include <openssl/x509.h>

#include <list>
#include <string>

// Made by CVerifyDistName while it parses a rule and deleted before it returns; used by one
// thread. The tables are constant.
class CVerifyDNRuleContext
{
public:
    // The operators in the order they are tried: "!*" contains not, "!" not equal, "=" equal,
    // "*" contains.
    enum Operator : int
    {
        OPERATOR_CONTAINS_NOT = 0,
        OPERATOR_NOT_EQUAL = 1,
        OPERATOR_EQUAL = 2,
        OPERATOR_CONTAINS = 3,
        OPERATOR_NONE = 4,
    };

    // Parses a token NAME, operator, VALUE. rc: 0; CERTIFICATE_ERROR_BAD_PARAMETER for an empty
    // token or value; CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED for no operator or an unknown name.
    CVerifyDNRuleContext(long& rc, const std::string& token);
    virtual ~CVerifyDNRuleContext() = default;

    // Whether the token holds one of the operators.
    static bool HasConditional(const std::string& token);
    // Appends a further value; CERTIFICATE_ERROR_BAD_PARAMETER for an empty one.
    [[nodiscard]] long AddRuleValue(const std::string& value);
    // 0 when any value passes testRule; CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED otherwise (also
    // with no values); CERTIFICATE_ERROR_BAD_PARAMETER for no certificate.
    [[nodiscard]] long CheckRule(const X509* certificate) const;
    // Whether the certificate passes this filter with one value. A value beginning with "^"
    // compares without regard to ASCII case. An attribute whose entries cannot all be read (a
    // value with a NUL character, say) never passes.
    bool testRule(const X509* certificate, const std::string& value) const;

    const std::list<std::string>& values() const { return m_values; }

private:
    [[nodiscard]] long parseRule(const std::string& token);

    int m_attribute = -1;  // row of the attribute table, -1 until parsed
    std::list<std::string> m_values;
    Operator m_operator = OPERATOR_NONE;
};
