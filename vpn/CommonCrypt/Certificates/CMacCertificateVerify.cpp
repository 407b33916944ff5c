// CMacCertificate::Verify: the keychain's trust evaluation of a certificate turned into
// confirm-reason bits, then the FIPS and pin checks. Part of vpn/CommonCrypt/Certificates.
#include <algorithm>
#include <map>

#include "Certificates/CMacCertificate.h"
#include "Certificates/COpenSSLCertificate.h"
#include "Keychain/KeychainTrust.h"
#include "Logging/CAppLog.h"
#include "Logging/CLoggingMessages.h"
#include "Logging/LogComponents.h"
#include "ResultCodes.h"
#include "Logging/LogSafeText.h"

using vxplatform::KeychainBytes;

namespace {

// Verbose level-3 certificate trace. The trust evaluation below logs each step through it, so
// these messages appear only when that level is enabled.
#define VX_TRUST_TRACE(...) VX_LOG_VERBOSE(CUST_LOG_CERTIFICATE, CUST_LOG_LEVEL_3, __VA_ARGS__)

// Status codes that examineStatusCode reports as "unable to check revocation": three closed ranges
// plus four single values, matched exactly as given.
bool isRevocationFamily(std::uint32_t code)
{
    return (code >= 0x8001240B && code <= 0x8001240E) || (code >= 0x80012412 && code <= 0x80012414) ||
           code == 0x8001241F || code == 0x80012421 || code == 0x80012423 || code == 0x80012424 ||
           (code >= 0x80012428 && code <= 0x8001242D);
}

// Maps the store kind to the keychain domain whose anchors the evaluation uses. Any kind other
// than the system or smartcard store, including an unknown one, falls back to the user domain.
vxplatform::KeychainDomain domainOf(unsigned int storeKind)
{
    if (storeKind == CERT_STORE_MAC_SYSTEM) return vxplatform::KeychainDomain::System;
    if (storeKind == CERT_STORE_MAC_SCARD) return vxplatform::KeychainDomain::Token;
    return vxplatform::KeychainDomain::User;
}

// Adds the reason of one chain status code; false for a code the reasons cannot express.
bool examineStatusCode(std::uint32_t code, bool revocation, unsigned int& reasons)
{
    using namespace vxplatform;
    // Each recognised code ORs at most one reason into reasons and returns true. Code 0 adds
    // nothing. Unlisted codes fall through to the revocation-family test.
    switch (code) {
    case 0: VX_TRUST_TRACE("Status code: no error"); return true;
    case TRUST_CODE_HOST_NAME_MISMATCH:
        VX_TRUST_TRACE("Status code: name mismatch");
        reasons |= CONFIRM_REASON_NAME_MISMATCH;
        return true;
    case TRUST_CODE_EXPIRED:
        VX_TRUST_TRACE("Status code: expired");
        reasons |= CONFIRM_REASON_EXPIRED;
        return true;
    case TRUST_CODE_NOT_VALID_YET:
        VX_TRUST_TRACE("Status code: not yet valid");
        reasons |= CONFIRM_REASON_NOT_YET_VALID;
        return true;
    case TRUST_CODE_REVOKED:
    // This value is treated exactly like TRUST_CODE_REVOKED, both here and in Verify's check of
    // the overall result code.
    case 0x8001210D:
        if (revocation) {
            VX_TRUST_TRACE("Status code: Certificate is revoked. Certificate verification failed. User will not be prompted");
            reasons |= CONFIRM_REASON_REVOKED;
        } else {
            VX_TRUST_TRACE("Status code: Certificate is revoked, but revocation errors are being ignored");
        }
        return true;
    case TRUST_CODE_INVALID_ANCHOR:
    // Grouped with the invalid-anchor and not-trusted codes, so it too yields
    // CONFIRM_REASON_UNTRUSTED.
    case 0x80012116:
    case TRUST_CODE_NOT_TRUSTED:
        VX_TRUST_TRACE("Status code: untrusted source");
        reasons |= CONFIRM_REASON_UNTRUSTED;
        return true;
    case TRUST_CODE_INVALID_KEY_USAGE:
    case TRUST_CODE_INVALID_EXTENDED_KEY_USAGE:
    case TRUST_CODE_BAD_SSL_EXTENDED_KEY_USAGE:
        VX_TRUST_TRACE("Status code: Invalid usage");
        reasons |= CONFIRM_REASON_WRONG_PURPOSE;
        return true;
    case TRUST_CODE_UNSUPPORTED_KEY_SIZE:
        VX_TRUST_TRACE("Status code: Unsupported key size");
        reasons |= CONFIRM_REASON_KEY_SIZE;
        return true;
    case TRUST_CODE_WEAK_SIGNATURE_ALGORITHM:
        VX_TRUST_TRACE("Status code: Weak signature algorithm");
        reasons |= CONFIRM_REASON_SIGNATURE_ALGORITHM;
        return true;
    default: break;
    }
    // A revocation-family code is accepted either way. It adds NO_REVOCATION_INFO only when the
    // caller asked for revocation checking; otherwise the code is only traced.
    if (isRevocationFamily(code)) {
        if (revocation) {
            VX_TRUST_TRACE("Status code: Unable to check revocation. Will prompt user.");
            reasons |= CONFIRM_REASON_NO_REVOCATION_INFO;
        } else {
            VX_TRUST_TRACE("Status code: Unable to check revocation, but revocation errors are being ignored");
        }
        return true;
    }
    // False makes Verify stop at once with CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED.
    return false;
}

}  // namespace

// confirmReasons is only ORed into and never reset, so bits the caller set beforehand survive.
// Those bits also count in the "confirmReasons == 0" and "!= 0" tests below. The code-signing step
// clears EXPIRED even when the caller set it.
long CMacCertificate::Verify(eCertContextID context, bool revocation, const char* serverName,
                             unsigned int& confirmReasons)
{
    using namespace vxplatform;
    // Only an object built from DER has m_hasCertificate set, so an identity-based object always
    // ends here.
    if (!m_hasCertificate || !m_pOSSLCert) return CERTIFICATE_ERROR_NULL_POINTER;
    VX_TRUST_TRACE("Performing verification of Mac certificate");
    VX_TRUST_TRACE("Getting security policy");
    // The SSL policy (name and server purpose) for a TLS gateway, the basic one otherwise.
    const TrustPolicy policy = context == CERT_CONTEXT_TLS_SERVER ? TrustPolicy::Ssl : TrustPolicy::Basic;
    // The server name reaches the evaluation only in the TLS-server context; a null name becomes
    // empty text.
    const std::string name = context == CERT_CONTEXT_TLS_SERVER && serverName != nullptr ? serverName : "";
    VX_TRUST_TRACE("Got security policy. Getting trust info");

    // The leaf goes first, followed by every added verification certificate in insertion order.
    // Example: two added certificates give a three-element vector with the leaf at index 0.
    std::vector<KeychainBytes> certificates;
    certificates.reserve(m_verificationCerts.size() + 1);
    certificates.push_back(m_certificate);
    certificates.insert(certificates.end(), m_verificationCerts.begin(), m_verificationCerts.end());

    VX_TRUST_TRACE("Got trust info. Evaluating trust info");
    TrustEvaluation evaluation;
    // The scope pairs the domain from domainOf with m_userName; an empty user name means the
    // current user's keychain.
    const int status = EvaluateTrust(certificates, policy, name, TrustScope{domainOf(m_storeKind), m_userName}, evaluation);
    if (status != KEYCHAIN_OK) {
        VX_LOG_ERROR("Failed to create trust object (%d).", status);
        // When the evaluation could not run at all, no reason bits are added.
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    // Anchor names are escaped before logging, because they come from keychain data.
    for (const std::string& ignored : evaluation.ignoredAnchors)
        VX_LOG_WARNING("Trust anchor ignored: %s", LogSafeText::Escape(ignored).c_str());
    VX_TRUST_TRACE("Trust info evaluated. secTrustType: %d", static_cast<int>(evaluation.result));

    // Set only when the evaluation's chain and status records are used. When false, the FIPS check
    // falls back to the leaf and the pin check to the certificates given.
    bool haveChain = false;
    switch (evaluation.result) {
    case TRUST_RESULT_PROCEED:
    case TRUST_RESULT_UNSPECIFIED:
        VX_TRUST_TRACE("Certificate is valid.");
        haveChain = true;
        break;
    // Hard failures: DISTRUSTED is always added, plus REVOKED when the result code says so. The
    // per-certificate records are not examined.
    case TRUST_RESULT_DENY:
    case TRUST_RESULT_FATAL_FAILURE:
    case TRUST_RESULT_OTHER_ERROR:
        VX_TRUST_TRACE("cssm_result: %u", evaluation.resultCode);
        if (evaluation.resultCode == TRUST_CODE_REVOKED || evaluation.resultCode == 0x8001210D) {
            VX_TRUST_TRACE("Certificate is revoked. Certificate verification failed. User will not be prompted.");
            confirmReasons |= CONFIRM_REASON_REVOKED;
        }
        VX_TRUST_TRACE("Certificate is explicitly not trusted. Certificate verification failed. User will not be prompted.");
        confirmReasons |= CONFIRM_REASON_DISTRUSTED;
        break;
    // Recoverable results: the overall result code adds at most one reason, then every
    // certificate's status record is examined.
    case TRUST_RESULT_CONFIRM:
    case TRUST_RESULT_RECOVERABLE_FAILURE: {
        VX_TRUST_TRACE("Certificate may require a user prompt. Examining certificate.");
        VX_TRUST_TRACE("CSSM result: %u", evaluation.resultCode);
        switch (evaluation.resultCode) {
        case TRUST_CODE_INVALID_ANCHOR:
        case TRUST_CODE_NOT_TRUSTED:
            VX_TRUST_TRACE("Certificate is from an untrusted source.");
            confirmReasons |= CONFIRM_REASON_UNTRUSTED;
            break;
        case TRUST_CODE_EXPIRED:
            VX_TRUST_TRACE("Certificate is expired.");
            confirmReasons |= CONFIRM_REASON_EXPIRED;
            break;
        case TRUST_CODE_NOT_VALID_YET:
            VX_TRUST_TRACE("Certificate isn't valid yet.");
            confirmReasons |= CONFIRM_REASON_NOT_YET_VALID;
            break;
        case TRUST_CODE_CRL_NOT_FOUND:
            if (revocation) {
                VX_TRUST_TRACE("Status code: Unable to check revocation. Will prompt user.");
                confirmReasons |= CONFIRM_REASON_NO_REVOCATION_INFO;
            } else {
                VX_TRUST_TRACE("Status code: Unable to check revocation, but revocation errors are being ignored");
            }
            break;
        default: break;
        }
        // A recoverable result still yields a built chain, so the FIPS and pin checks use
        // evaluation.chain when it is non-empty.
        haveChain = true;
        VX_TRUST_TRACE("Number of certificates in trust array: %zu", evaluation.chain.size());
        // The bits this examination adds, to tell a clean chain from one with problems.
        unsigned int found = 0;
        // Each record's validity bits add at most one of EXPIRED or NOT_YET_VALID (EXPIRED takes
        // precedence). Each of its status codes then goes through examineStatusCode.
        for (std::size_t i = 0; i < evaluation.status.size(); ++i) {
            const TrustStatusRecord& record = evaluation.status[i];
            VX_TRUST_TRACE("Examining certificate %zu", i + 1);
            VX_TRUST_TRACE("Examining status bits. StatusBits: %u", record.statusBits);
            if ((record.statusBits & TRUST_STATUS_EXPIRED) != 0) {
                VX_TRUST_TRACE("Certificate is expired.");
                found |= CONFIRM_REASON_EXPIRED;
            } else if ((record.statusBits & TRUST_STATUS_NOT_VALID_YET) != 0) {
                VX_TRUST_TRACE("Certificate is not valid yet.");
                found |= CONFIRM_REASON_NOT_YET_VALID;
            }
            VX_TRUST_TRACE("Examining status codes. Number of status codes: %zu", record.statusCodes.size());
            for (const std::uint32_t code : record.statusCodes) {
                // Bits gathered before the unexpected code are still published. The FIPS and pin
                // checks are skipped on this path.
                if (!examineStatusCode(code, revocation, found)) {
                    confirmReasons |= found;
                    VX_LOG_ERROR("Unexpected status code 0x%08X. Certificate verification failed. User will not be prompted.",
                                 code);
                    return CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED;
                }
            }
        }
        VX_TRUST_TRACE("Finished examining trust array.");
        confirmReasons |= found;
        // In the code-signing context an expired certificate is accepted. This also clears an
        // EXPIRED bit that the overall result code or the caller set.
        if (context == CERT_CONTEXT_CODE_SIGNING) {
            VX_TRUST_TRACE("Certificate expiration is being ignored for code signing.");
            confirmReasons &= ~CONFIRM_REASON_EXPIRED;
        }
        // The last status record belongs to the top of the chain. If it is missing or lacks the
        // root bit, the chain counts as untrusted whatever else was found.
        if (evaluation.status.empty() || (evaluation.status.back().statusBits & TRUST_STATUS_IS_ROOT) == 0) {
            VX_TRUST_TRACE("Certificate does not chain to a trusted root.");
            confirmReasons |= CONFIRM_REASON_UNTRUSTED;
            VX_TRUST_TRACE("Examination of certificate completed unsuccessfully. Certificate verification failed.");
        } else if (evaluation.result == TRUST_RESULT_CONFIRM && confirmReasons == 0) {
            VX_TRUST_TRACE("Certificate is valid, but the OS indicated that a prompt is required. Will prompt the user");
            confirmReasons |= CONFIRM_REASON_OTHER;
            VX_TRUST_TRACE("Examination of certificate completed unsuccessfully. Certificate verification failed.");
        } else if (confirmReasons != 0) {
            VX_TRUST_TRACE("Examination of certificate completed unsuccessfully. Certificate verification failed.");
        } else {
            VX_TRUST_TRACE("Examination of certificate completed successfully. Certificate is valid.");
        }
        break;
    }
    // Any result value not listed above is treated as a hard distrust.
    default:
        VX_TRUST_TRACE("Certificate is explicitly not trusted. Certificate verification failed. User will not be prompted.");
        confirmReasons |= CONFIRM_REASON_DISTRUSTED;
        break;
    }

    // Runs in FIPS mode or strict-trust mode. A failure only adds NOT_FIPS and does not change the
    // return code.
    if (COpenSSLCertificate::InFipsMode() || COpenSSLCertificate::InStrictMode()) {
        VX_LOG_VERBOSE(CUST_LOG_CERTIFICATE, CUST_LOG_LEVEL_1, "Performing FIPS compliance check on certificate%s",
                       COpenSSLCertificate::InFipsMode() ? "." : " due to Strict Certificate Trust configuration.");
        long fips = 0;
        // Every certificate of the evaluated chain is checked when one exists; otherwise only this
        // object's leaf through the base class.
        if (haveChain && !evaluation.chain.empty()) {
            VX_TRUST_TRACE("Certificate chain is available. Performing FIPS compliance check on certificate chain.");
            fips = verifyFIPSPolicy(evaluation.chain, confirmReasons);
        } else {
            VX_TRUST_TRACE("No chain for certificate. Performing FIPS compliance check on leaf certificate");
            fips = IsFIPSCompliant(confirmReasons);
        }
        if (fips != 0) {
            confirmReasons |= CONFIRM_REASON_NOT_FIPS;
            VX_TRUST_TRACE("FIPS compliance check failed. Certificate verification failed. User will not be prompted.");
        } else {
            VX_TRUST_TRACE("FIPS compliance check successful.");
        }
    }

    // With no pins configured, the result is 0 even when reason bits were set; the verdict is
    // carried in confirmReasons.
    if (m_certificatePinList.empty()) return 0;
    // The evaluated chain is preferred because it may contain anchors the server did not send.
    const std::vector<KeychainBytes>* examined = &evaluation.chain;
    if (!haveChain || evaluation.chain.empty()) {
        VX_TRUST_TRACE("Certificate chain is not available. Performing pin checks on the certificates received from headend.");
        examined = &certificates;
    }
    const long rc = verifyCertificatePinPolicy(*examined);
    if (rc != 0) {
        VX_LOG_RC('E', "CMacCertificate::verifyCertificatePinPolicy", rc);
        // Only a real pin mismatch sets PIN_FAILED. Other errors, such as the scratch certificate
        // failing to construct, are returned without a reason bit.
        if (rc == CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED) confirmReasons |= CONFIRM_REASON_PIN_FAILED;
    }
    return rc;
}

// One scratch certificate is reopened for each element. The first open or compliance failure stops
// the loop. IsFIPSCompliant may itself OR bits into confirmReasons. An empty chain gives 0.
long CMacCertificate::verifyFIPSPolicy(const std::vector<KeychainBytes>& chain, unsigned int& confirmReasons)
{
    long rc = 0;
    COpenSSLCertificate scratch(rc);
    if (rc != 0) return rc;
    for (const KeychainBytes& der : chain) {
        rc = scratch.Open(static_cast<unsigned int>(der.size()), der.data());
        if (rc != 0) {
            VX_LOG_RC('E', "Open", rc);
            return rc;
        }
        rc = scratch.IsFIPSCompliant(confirmReasons);
        if (rc != 0) {
            VX_LOG_RC('E', "IsFIPSCompliant", rc);
            return rc;
        }
    }
    return rc;
}

long CMacCertificate::verifyCertificatePinPolicy(const std::vector<KeychainBytes>& certificates)
{
    CAppLog::LogMessage(MID_MXRCOMMONCRYPT_I_CERT_PIN_CHECK);
    long rc = 0;
    COpenSSLCertificate scratch(rc);
    if (rc != 0) {
        VX_LOG_RC('E', "COpenSSLCertificate::COpenSSLCertificate", rc);
        return rc;
    }
    // Keyed by the certificate's name text, so certificates with the same names are reported once,
    // with the last pin seen.
    std::map<std::string, std::string> misses;
    for (const KeychainBytes& der : certificates) {
        rc = scratch.Open(static_cast<unsigned int>(der.size()), der.data());
        // A certificate that fails to parse is skipped rather than failing the whole check.
        if (rc != 0) {
            VX_LOG_RC('E', "Open", rc);
            continue;
        }
        std::string pin;
        std::string names;
        // The first certificate whose pin matches ends the check with success; the remaining ones
        // are not examined.
        if (scratch.VerifyCertificatePinPolicy(m_certificatePinList, pin, names) == 0) {
            CAppLog::LogMessage(MID_MXRCOMMONCRYPT_I_CERT_PIN_CHECK_SUCCESS, ("\n" + LogSafeText::Escape(names)).c_str());
            return 0;
        }
        // An empty pin means none could be computed, and it is logged as "Indeterminate".
        misses[names] = pin.empty() ? "Indeterminate" : pin;
    }
    std::string text;
    for (const auto& [names, pin] : misses) text += "\n" + LogSafeText::Escape(names) + " => " + pin;
    CAppLog::LogMessage(MID_MXRCOMMONCRYPT_E_CERT_PIN_CHECK_FAILURE, text.c_str());
    // Also returned when the list was empty or no certificate could be opened, since then nothing
    // matched.
    return CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED;
}
