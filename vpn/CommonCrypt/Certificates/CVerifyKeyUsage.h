// CVerifyKeyUsage: whether a certificate's key-usage bits satisfy a key-usage rule.
// Part of vpn/CommonCrypt/Certificates, one of the certificate matching rules.
#pragma once

#include <string>

// Static operations only; no state. A rule is a comma-separated list of digits 0 to 8, each
// naming one usage that must be present: 8 digitalSignature, 7 nonRepudiation, 6
// keyEncipherment, 5 dataEncipherment, 4 keyAgreement, 3 keyCertSign, 2 cRLSign, 1 encipherOnly,
// 0 decipherOnly ("8,6" asks for digitalSignature and keyEncipherment).
class CVerifyKeyUsage
{
public:
    // 0 when every usage of the rule is set in certKeyUsage. CERTIFICATE_ERROR_BAD_PARAMETER for
    // an empty rule, CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND for a mask of 0 (before the
    // rule is read), CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED for a missing usage or a rule that
    // does not parse.
    [[nodiscard]] static long Verify(const std::string& rule, unsigned long certKeyUsage);
    // The bits the rule asks for; CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED for an empty or long
    // token, a trailing comma or a character other than 0 to 8.
    [[nodiscard]] static long parseKU(const std::string& rule, unsigned long& mask);
};
