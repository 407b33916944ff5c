// CVerifyKeyUsage: the key-usage rule and its check.
// Part of vpn/CommonCrypt/Certificates.
#include "Certificates/CVerifyKeyUsage.h"

#include "Certificates/CertificateTypes.h"
#include "Logging/CAppLog.h"
#include "ResultCodes.h"
#include "Utility/CStringUtils.h"

namespace {

// The usage bit of each rule digit, 0 to 8.
constexpr unsigned long DIGIT_BITS[9] = {
    CERT_KU_DECIPHER_ONLY,  CERT_KU_ENCIPHER_ONLY,     CERT_KU_CRL_SIGN,
    CERT_KU_KEY_CERT_SIGN,  CERT_KU_KEY_AGREEMENT,     CERT_KU_DATA_ENCIPHERMENT,
    CERT_KU_KEY_ENCIPHERMENT, CERT_KU_NON_REPUDIATION, CERT_KU_DIGITAL_SIGNATURE,
};

}  // namespace

long CVerifyKeyUsage::Verify(const std::string& rule, unsigned long certKeyUsage)
{
    if (rule.empty()) {
        VX_LOG_ERROR("Required Key Usage is empty");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (certKeyUsage == 0) {
        VX_LOG_WARNING("No certificate Key Usage");
        return CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND;
    }
    unsigned long required = 0;
    const long rc = parseKU(rule, required);
    if (rc != 0) {
        VX_LOG_RC('E', "CVerifyKeyUsage::parseKU", rc);
        return rc;
    }
    if ((certKeyUsage & required) != required) {
        VX_LOG_WARNING("Key usage verification failed");
        return CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED;
    }
    return 0;
}

long CVerifyKeyUsage::parseKU(const std::string& rule, unsigned long& mask)
{
    mask = 0;
    if (rule.empty()) {
        VX_LOG_ERROR("Key Usage is empty");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // The text after the last comma is a token too, so a trailing comma is an empty token.
    for (const std::string& token : CStringUtils::tokenize(rule, ',')) {
        if (token.size() != 1 || token[0] < '0' || token[0] > '8') return CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED;
        mask |= DIGIT_BITS[token[0] - '0'];
    }
    return 0;
}
