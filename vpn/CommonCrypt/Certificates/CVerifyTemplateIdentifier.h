// CVerifyTemplateIdentifier: whether a certificate was issued from the certificate templates a
// rule names, by its Template Name and Template Information extensions.
// Part of vpn/CommonCrypt/Certificates, one of the certificate matching rules.
#pragma once

#include <openssl/x509.h>

#include <list>
#include <string>

class CVerifyTIRuleContext;

// Static operations only; each call parses the rule afresh and deletes the filters before it
// returns. A rule is a comma-separated list of filters VALUE operator, VALUE a template name or
// template OID and the operator "=" (the name or OID begins with VALUE), "!" (it does not) or
// ">" (VALUE occurs anywhere in them); text after the operator is ignored. A token without an
// operator is a further value of the filter before it. A trailing comma is accepted.
class CVerifyTemplateIdentifier
{
public:
    // The checker's codes lie above 0xFF000000, outside the 8-bit component range of the table
    // of result-code names, so they are fixed values of their own rather than the constants that
    // table generates for its row.
    static constexpr long VERIFYTEMPLATEIDENTIFIER_ERROR_BAD_PARAMETER = 0xFF080002;
    static constexpr long VERIFYTEMPLATEIDENTIFIER_ERROR_NULL_POINTER = 0xFF080005;
    static constexpr long VERIFYTEMPLATEIDENTIFIER_ERROR_FAILED_MATCH = 0xFF08000B;
    static constexpr long VERIFYTEMPLATEIDENTIFIER_ERROR_PARSER_FAIL = 0xFF08000C;
    static constexpr long VERIFYTEMPLATEIDENTIFIER_ERROR_OPERATOR_NOT_FOUND = 0xFF08000D;

    // 0 when every filter passes; VERIFYTEMPLATEIDENTIFIER_ERROR_FAILED_MATCH when one does not;
    // the parser's code for a rule that does not parse (an empty rule: BAD_PARAMETER).
    [[nodiscard]] static long Verify(const char* rule, const X509* certificate);

    [[nodiscard]] static long parseTIFilter(const char* rule, std::list<CVerifyTIRuleContext*>& filters);
    [[nodiscard]] static long checkFilters(const std::list<CVerifyTIRuleContext*>& filters, const X509* certificate);
    static void clearFilters(std::list<CVerifyTIRuleContext*>& filters);
};
