// CVerifyDistName: whether a certificate's subject and issuer names satisfy a
// distinguished-name rule. Part of vpn/CommonCrypt/Certificates, one of the certificate matching rules.
#pragma once

#include <openssl/x509.h>

#include <list>
#include <string>

class CVerifyDNRuleContext;

// Static operations only; each call parses the rule afresh and deletes the filters before it
// returns. A rule is a comma-separated list of filters NAME operator VALUE, with NAME an
// attribute of the subject (CN, SN, GN, N, I, GENQ, DNQ, C, L, SP, ST, O, OU, T, EA, DC; any
// letter case) or, prefixed "ISSUER-", of the issuer, and the operator "=" equal, "!" not equal,
// "*" contains or "!*" contains not. A token without an operator is a further value of the
// filter before it ("CN=alice,bob"). Tokens are not trimmed.
class CVerifyDistName
{
public:
    // 0 when every filter passes. CERTIFICATE_ERROR_BAD_PARAMETER for no rule or certificate;
    // CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED for a rule that does not parse or does not match.
    [[nodiscard]] static long Verify(const char* rule, const X509* certificate);

    [[nodiscard]] static long parseDNFilter(const std::string& rule, std::list<CVerifyDNRuleContext*>& filters);
    [[nodiscard]] static long checkFilters(const std::list<CVerifyDNRuleContext*>& filters, const X509* certificate);
    static void clearFilters(std::list<CVerifyDNRuleContext*>& filters);
};
