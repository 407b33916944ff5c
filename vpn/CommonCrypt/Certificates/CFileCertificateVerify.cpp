// CFileCertificate: verification with OpenSSL's chain verification, turned into confirm reasons,
// the server-name check, certificate pins and the FIPS policy.
// Part of vpn/CommonCrypt/Certificates.
#include "Certificates/CFileCertificate.h"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "COpensslUtility.h"
#include "CertVerifyTypes.h"
#include "Certificates/CCertStore.h"
#include "Certificates/COpenSSLCertUtils.h"
#include "Certificates/COpenSSLCertificate.h"
#include "Certificates/CSubjectAltName.h"
#include "Certificates/CVerifyServerName.h"
#include "Logging/CAppLog.h"
#include "Logging/CLoggingMessages.h"
#include "Logging/LogSafeText.h"
#include "ResultCodes.h"

// Bits collected by verify_callback, keyed by the address of the store context. verifyChain erases
// each entry before that context is freed, because a later context could be allocated at the same
// address and inherit stale bits.
std::map<const X509_STORE_CTX*, unsigned int> CFileCertificate::sm_confirmReasonsForCtx;
// Set by verifyChain before X509_verify_cert, only when the certificate itself is in the trusted
// set. verify_callback reads it to clear errors about a missing issuer, an untrusted issuer or a
// wrong purpose.
std::map<const X509_STORE_CTX*, bool> CFileCertificate::sm_confirmLeafTrustedForCtx;
// Guards both maps. It is taken only around map accesses and never held across X509_verify_cert,
// because verify_callback takes it from inside that call.
CManualLock CFileCertificate::sm_verificationLock;

namespace {

// What the callback makes of one OpenSSL verification error.
enum class Verdict
{
    Refuse,  // the error stands and fails the verification
    Accept,  // the error is cleared
    Reason,  // the error becomes a confirm reason and the verification goes on
};

// A verification error logged with OpenSSL's own number and text.
void logVerifyError(const char* function, unsigned int line, int error)
{
    // Reports the error with severity 'E' under the name of OpenSSL's verify call. The error
    // number is passed unsigned, and its text comes from OpenSSL.
    CAppLog::LogReturnCode(function, __FILE__, line, 'E', "X509_verify_cert", static_cast<unsigned int>(error),
                           X509_verify_cert_error_string(error), nullptr);
}

// The results after which certificate pins are still checked.
bool pinCheckApplies(long rc)
{
    // In verifyChain the result reaching this test can only be 0 or the name-mismatch code, since
    // every other name-check error has already returned, so pins are checked in both of those
    // cases.
    return rc == 0 || rc == CERTIFICATE_ERROR_VERIFY_REVOKED_ASKUSER ||
           rc == CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER || rc == CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
}

}  // namespace

// The set of ask-user codes is kept by CCertStore; this class only forwards to it.
bool CFileCertificate::IsAskUserResult(long rc) { return CCertStore::IsAskUserCode(rc); }

long CFileCertificate::AddVerificationCert(unsigned int length, const unsigned char* der)
{
    // The length is not checked here: a length of 0 simply fails to decode below and is ignored
    // with result 0.
    if (der == nullptr) return CERTIFICATE_ERROR_BAD_PARAMETER;
    // The stack is created on the first add and kept for every later Verify and for the FIPS
    // check.
    if (!m_verificationCerts) {
        m_verificationCerts.reset(sk_X509_new_null());
        if (!m_verificationCerts) {
            VX_LOG_OPENSSL_FAILURE("sk_X509_new_null");
            return CERTIFICATE_ERROR_PROVIDER_ERROR;
        }
    }
    const unsigned char* cursor = der;
    // d2i_X509 advances cursor, a copy, so der is untouched. Bytes that are not a certificate, or
    // a zero length, give null.
    vxossl::X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(length)));
    if (!certificate) {
        // Empties OpenSSL's error queue so this decode failure does not surface in a later,
        // unrelated OpenSSL call.
        ERR_clear_error();
        VX_LOG_WARNING("An intermediate certificate of %u bytes does not decode and is ignored", length);
        return 0;
    }
    // sk_X509_push returns the new count, or 0 on failure. On failure the certificate is still
    // owned by the smart pointer and is freed on return.
    if (sk_X509_push(m_verificationCerts.get(), certificate.get()) <= 0) {
        VX_LOG_OPENSSL_FAILURE("sk_X509_push");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    // Ownership is released only after the push succeeded, so the certificate always has exactly
    // one owner.
    certificate.release();  // owned by the stack now
    return 0;
}

long CFileCertificate::SetTrusted(STACK_OF(X509)* trusted)
{
    if (trusted == nullptr) return CERTIFICATE_ERROR_BAD_PARAMETER;
    // The old set is dropped first, so after any failure below the next Verify runs with no
    // trusted certificates at all.
    m_trustedCerts.reset();
    vxossl::X509StackPtr copies(sk_X509_new_null());
    if (!copies) {
        VX_LOG_OPENSSL_FAILURE("sk_X509_new_null");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    // Null entries are skipped: a stack of three holding one null yields two copies.
    for (int i = 0; i < sk_X509_num(trusted); ++i) {
        const X509* certificate = sk_X509_value(trusted, i);
        if (certificate == nullptr) continue;
        vxossl::X509Ptr copy(X509_dup(certificate));
        // On failure the copies already made are freed with copies, and the partial set never
        // becomes m_trustedCerts.
        if (!copy || sk_X509_push(copies.get(), copy.get()) <= 0) {
            VX_LOG_OPENSSL_FAILURE(copy ? "sk_X509_push" : "X509_dup");
            return CERTIFICATE_ERROR_PROVIDER_ERROR;
        }
        copy.release();  // owned by the stack now
    }
    // The set is moved in only after every entry was copied.
    m_trustedCerts = std::move(copies);
    return 0;
}

bool CFileCertificate::isTrusted() const
{
    X509* certificate = m_pOSSLCert ? m_pOSSLCert->GetX509Cert() : nullptr;
    if (certificate == nullptr) {
        VX_LOG_ERROR("Unexpected NULL cert");
        return false;
    }
    // Without a set the answer is false; this also holds after any Verify, which releases the set.
    if (!m_trustedCerts) return false;
    unsigned char own[EVP_MAX_MD_SIZE];
    unsigned int ownLength = 0;
    // A SHA-1 digest of the whole certificate. A match needs both an equal length and equal bytes.
    if (X509_digest(certificate, EVP_sha1(), own, &ownLength) != 1) {
        VX_LOG_OPENSSL_FAILURE("X509_digest");
        return false;
    }
    for (int i = 0; i < sk_X509_num(m_trustedCerts.get()); ++i) {
        const X509* trusted = sk_X509_value(m_trustedCerts.get(), i);
        if (trusted == nullptr) {
            VX_LOG_ERROR("Unexpected NULL cert in trusted stack");
            continue;
        }
        unsigned char other[EVP_MAX_MD_SIZE];
        unsigned int otherLength = 0;
        if (X509_digest(trusted, EVP_sha1(), other, &otherLength) != 1) {
            // A trusted entry that cannot be hashed is skipped, and its error is cleared so it
            // does not leak into later calls.
            ERR_clear_error();
            continue;
        }
        if (otherLength == ownLength && std::memcmp(own, other, ownLength) == 0) return true;
    }
    return false;
}

// Returning 1 lets OpenSSL go on; returning preverifyOk keeps OpenSSL's own decision.
int CFileCertificate::verify_callback(int preverifyOk, X509_STORE_CTX* ctx)
{
    if (ctx == nullptr) {
        VX_LOG_ERROR("unexpected NULL pointer");
        return 0;
    }
    bool leafTrusted = false;
    {
        std::lock_guard<CManualLock> guard(sm_verificationLock);
        const auto found = sm_confirmLeafTrustedForCtx.find(ctx);
        // A context with no entry counts as not trusted.
        leafTrusted = found != sm_confirmLeafTrustedForCtx.end() && found->second;
    }
    const int error = X509_STORE_CTX_get_error(ctx);
    // With no error pending, OpenSSL's verdict is returned unchanged.
    if (error == X509_V_OK) return preverifyOk;

    Verdict verdict = Verdict::Refuse;
    unsigned int reason = 0;
    switch (error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        verdict = Verdict::Reason;
        reason = CONFIRM_REASON_UNTRUSTED;
        break;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        verdict = Verdict::Reason;
        reason = CONFIRM_REASON_NOT_YET_VALID;
        break;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        verdict = Verdict::Reason;
        reason = CONFIRM_REASON_EXPIRED;
        break;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_CERT_UNTRUSTED:
        // When the certificate itself is trusted, its missing or untrusted issuer does not matter,
        // so the error is cleared.
        verdict = leafTrusted ? Verdict::Accept : Verdict::Reason;
        reason = CONFIRM_REASON_UNTRUSTED;
        break;
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        if (leafTrusted) {
            verdict = Verdict::Accept;
        } else {
            // Only a lone certificate that names another issuer is an untrusted source; any other
            // chain whose leaf signature cannot be checked is refused.
            X509* current = X509_STORE_CTX_get_current_cert(ctx);
            const STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx);
            // A chain of one whose certificate is not self-issued (for example a leaf from an
            // unknown CA) becomes an untrusted reason. A self-issued lone certificate whose
            // signature fails stays refused.
            if (current != nullptr && sk_X509_num(chain) == 1 && X509_check_issued(current, current) != X509_V_OK) {
                verdict = Verdict::Reason;
                reason = CONFIRM_REASON_UNTRUSTED;
            }
        }
        break;
    case X509_V_ERR_INVALID_PURPOSE:
        verdict = leafTrusted ? Verdict::Accept : Verdict::Reason;
        reason = CONFIRM_REASON_WRONG_PURPOSE;
        break;
    case X509_V_ERR_EE_KEY_TOO_SMALL:
    case X509_V_ERR_CA_KEY_TOO_SMALL:
        verdict = Verdict::Reason;
        reason = CONFIRM_REASON_KEY_SIZE;
        break;
    case X509_V_ERR_CA_MD_TOO_WEAK:
        verdict = Verdict::Reason;
        reason = CONFIRM_REASON_SIGNATURE_ALGORITHM;
        break;
    default:
        // Every other error, an issuer that is no CA (X509_V_ERR_INVALID_CA) among them, fails
        // the verification: a user cannot judge a chain whose issuer had no right to issue.
        break;
    }

    switch (verdict) {
    case Verdict::Accept:
        // The error is reset on the context so that the final result does not report it.
        X509_STORE_CTX_set_error(ctx, X509_V_OK);
        return 1;
    case Verdict::Reason: {
        std::lock_guard<CManualLock> guard(sm_verificationLock);
        // operator[] starts a new entry at 0, and the bits accumulate across callbacks: an expired
        // leaf from an unknown issuer ends with both EXPIRED and UNTRUSTED.
        sm_confirmReasonsForCtx[ctx] |= reason;
        return 1;
    }
    case Verdict::Refuse:
        break;
    }
    // Only refused errors are logged. Reason errors are reported through their bits instead.
    logVerifyError(__func__, __LINE__, error);
    return preverifyOk;
}

long CFileCertificate::Verify(eCertContextID context, bool, const char* serverName, unsigned int& confirmReasons)
{
    // Verification needs an inner certificate, set by a constructor or by Open.
    if (!m_pOSSLCert || m_pOSSLCert->GetX509Cert() == nullptr) return CERTIFICATE_ERROR_NOT_INITIALIZED;
    // A null server name becomes an empty string before the name check.
    const std::string server = serverName != nullptr ? serverName : "";

    // Bits are ORed into confirmReasons and never cleared, so any bits the caller passes in
    // survive and count in the final ask-user test.
    long rc = verifyChain(context, server, confirmReasons);
    // A trusted set serves one verification.
    m_trustedCerts.reset();

    // The trusted set has already been released at this point, so verifyFIPSPolicy builds the
    // chain from the intermediates alone. The check runs only after success or an ask-user result.
    if ((COpenSSLCertificate::InFipsMode() || COpenSSLCertificate::InStrictMode()) && (rc == 0 || IsAskUserResult(rc))) {
        unsigned int fipsReasons = 0;
        const long fipsRc = verifyFIPSPolicy(fipsReasons);
        if (fipsRc != 0) {
            confirmReasons |= CONFIRM_REASON_NOT_FIPS;
            VX_LOG_RC('E', "verifyFIPSPolicy", fipsRc);
            // A FIPS failure replaces any earlier result, an ask-user one included. Only
            // CONFIRM_REASON_NOT_FIPS reaches the caller, not the detailed FIPS bits.
            rc = fipsRc;
        }
    }
    // A chain that passed only because the callback turned errors into reasons ends here: an
    // expired leaf gives verified 1 with EXPIRED set, so the result is the ask-user code.
    if (rc == 0 && confirmReasons != 0) rc = CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER;
    return rc;
}

long CFileCertificate::verifyChain(eCertContextID context, const std::string& serverName, unsigned int& confirmReasons)
{
    // A new, empty store on each call, with no default certificate locations loaded.
    vxossl::X509StorePtr store(X509_STORE_new());
    if (!store) {
        VX_LOG_OPENSSL_FAILURE("X509_STORE_new");
        return CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED;
    }
    vxossl::X509StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!ctx) {
        VX_LOG_OPENSSL_FAILURE("X509_STORE_CTX_new");
        return CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED;
    }
    // m_verificationCerts may be null, which passes no untrusted intermediates.
    if (X509_STORE_CTX_init(ctx.get(), store.get(), m_pOSSLCert->GetX509Cert(), m_verificationCerts.get()) != 1) {
        VX_LOG_OPENSSL_FAILURE("X509_STORE_CTX_init");
        return CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED;
    }
    // Trust comes only from the set given for this verification; the store itself holds nothing.
    if (m_trustedCerts) X509_STORE_CTX_set0_trusted_stack(ctx.get(), m_trustedCerts.get());
    {
        std::lock_guard<CManualLock> guard(sm_verificationLock);
        // Only a trusted certificate gets an entry. The write is made under the lock because
        // verify_callback reads the map.
        if (isTrusted()) sm_confirmLeafTrustedForCtx[ctx.get()] = true;
    }
    // IPsec server and code-signing contexts accept any purpose; every other context requires the
    // TLS server purpose.
    const bool anyPurpose = context == CERT_CONTEXT_IPSEC_SERVER || context == CERT_CONTEXT_CODE_SIGNING;
    X509_STORE_CTX_set_purpose(ctx.get(), anyPurpose ? X509_PURPOSE_ANY : X509_PURPOSE_SSL_SERVER);
    // Keys or digests below this level raise the key-size or weak-digest errors, which
    // verify_callback turns into confirm reasons.
    X509_VERIFY_PARAM_set_auth_level(X509_STORE_CTX_get0_param(ctx.get()), CERT_VERIFY_SECURITY_LEVEL);
    X509_STORE_CTX_set_verify_cb(ctx.get(), verify_callback);

    // verify_callback runs inside this call, and the lock is not held here.
    const int verified = X509_verify_cert(ctx.get());
    {
        std::lock_guard<CManualLock> guard(sm_verificationLock);
        // Both entries are taken and erased before ctx is freed at the end of this function. The
        // reasons are kept even when verification failed.
        const auto found = sm_confirmReasonsForCtx.find(ctx.get());
        if (found != sm_confirmReasonsForCtx.end()) {
            confirmReasons |= found->second;
            sm_confirmReasonsForCtx.erase(found);
        }
        sm_confirmLeafTrustedForCtx.erase(ctx.get());
    }
    if (verified != 1) {
        logVerifyError(__func__, __LINE__, X509_STORE_CTX_get_error(ctx.get()));
        // Clears the OpenSSL errors of the failed verification so they do not reach later calls.
        ERR_clear_error();
        return CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED;
    }

    long rc = 0;
    if (context == CERT_CONTEXT_CODE_SIGNING) {
        // A signature made while its certificate was valid stays good after the certificate expires.
        confirmReasons &= ~CONFIRM_REASON_EXPIRED;
    } else if (context == CERT_CONTEXT_TLS_SERVER) {
        // Only a TLS server context checks the name. In code signing the EXPIRED bit was cleared
        // above, even if it was set by the callback.
        rc = verifyServerName(serverName);
        if (rc == CERTIFICATE_ERROR_VERIFY_NAME_FAILED) {
            confirmReasons |= CONFIRM_REASON_NAME_MISMATCH;
            VX_LOG_WARNING("server name verification failed");
        } else if (rc != 0) {
            VX_LOG_RC('E', "CVerifyServerName::VerifyCertName", rc);
            return rc;
        }
    }

    if (!m_certificatePinList.empty() && pinCheckApplies(rc)) {
        const STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get());
        // A successful verification should leave a chain. A missing one gives the chain-building
        // error rather than skipping the pins.
        if (chain == nullptr) return CERTIFICATE_ERROR_BUILD_CHAIN_FAILED;
        const long pinRc = verifyCertificatePinPolicy(chain);
        if (pinRc == 0) {
            // A pinned chain vouches for the server; a name mismatch survives as its reason bit.
            rc = 0;
        } else {
            // Only a real pin mismatch adds the reason bit. Other pin errors, such as a bad
            // parameter, only replace the result.
            if (pinRc == CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED) confirmReasons |= CONFIRM_REASON_PIN_FAILED;
            VX_LOG_RC('E', "CFileCertificate::verifyCertificatePinPolicy", pinRc);
            rc = pinRc;
        }
    }
    return rc;
}

long CFileCertificate::verifyServerName(const std::string& serverName) const
{
    // Names that cannot be read fail the check: matching against what remains of them could let
    // a name hidden behind the damage decide.
    CSubjectAltName altNames;
    // Alternative names are read first, and any failure to read them ends the check with that
    // error.
    long rc = m_pOSSLCert->GetAltNameExtensions(altNames);
    if (rc != 0) {
        VX_LOG_RC('W', "COpenSSLCertificate::GetAltNameExtensions", rc);
        return rc;
    }
    std::list<std::string> commonNames;
    rc = COpenSSLCertUtils::GetDistNameListByNID(X509_get_subject_name(m_pOSSLCert->GetX509Cert()), NID_commonName,
                                                 commonNames);
    // A subject with no common name is accepted, since the alternative names alone may still
    // match.
    if (rc != 0 && rc != CERTIFICATE_ERROR_NO_SUCH_ENTRY) {
        VX_LOG_RC('W', "COpenSSLCertUtils::GetDistNameListByNID", rc);
        return rc;
    }
    return CVerifyServerName::VerifyCertName(serverName, altNames, commonNames);
}

long CFileCertificate::verifyCertificatePinPolicy(const STACK_OF(X509)* chain) const
{
    CAppLog::LogMessage(MID_MXRCOMMONCRYPT_I_CERT_PIN_CHECK);
    if (chain == nullptr) {
        VX_LOG_ERROR("Certificate chain is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    std::map<std::string, std::string> unmatched;
    // The chain is walked leaf first, and the first member that matches a pin ends the check with
    // success.
    for (int i = 0; i < sk_X509_num(chain); ++i) {
        X509* member = sk_X509_value(chain, i);
        if (member == nullptr) {
            VX_LOG_WARNING("X509 certificate got from the chain is NULL");
            continue;
        }
        long rc = 0;
        // A member that cannot be wrapped is skipped, and its hashes do not appear in the failure
        // log.
        const COpenSSLCertificate certificate(member, rc);
        if (rc != 0) {
            VX_LOG_RC('E', "COpenSSLCertificate::COpenSSLCertificate", rc);
            continue;
        }
        std::string hash;
        std::string identity;
        rc = certificate.VerifyCertificatePinPolicy(m_certificatePinList, hash, identity);
        if (rc == 0) {
            const std::string matched = "\n" + LogSafeText::Escape(identity);
            CAppLog::LogMessage(MID_MXRCOMMONCRYPT_I_CERT_PIN_CHECK_SUCCESS, matched.c_str());
            return 0;
        }
        // Keyed by identity, so two members with the same identity keep only the later hash. An
        // empty hash is shown as "Indeterminate".
        unmatched[identity] = hash.empty() ? "Indeterminate" : hash;
    }
    std::string hashes;
    // The failure log lists each identity, escaped, with its hash, sorted by identity as the map
    // orders them.
    for (const auto& [identity, hash] : unmatched) hashes += "\n" + LogSafeText::Escape(identity) + " => " + hash;
    CAppLog::LogMessage(MID_MXRCOMMONCRYPT_E_CERT_PIN_CHECK_FAILURE, hashes.c_str());
    return CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED;
}

long CFileCertificate::verifyFIPSPolicy(unsigned int& fipsReasons) const
{
    // pool holds borrowed certificates, while chain receives the chain that is built.
    vxossl::X509StackPtr pool(sk_X509_new_null());
    vxossl::X509StackPtr chain(sk_X509_new_null());
    if (!pool || !chain) {
        VX_LOG_OPENSSL_FAILURE("sk_X509_new_null");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    // The pool borrows its certificates: it is emptied before its owner frees it.
    for (const STACK_OF(X509)* source : {m_verificationCerts.get(), m_trustedCerts.get()}) {
        // sk_X509_num of a null stack is negative, so a source that was never set adds nothing.
        for (int i = 0; i < sk_X509_num(source); ++i) {
            X509* certificate = sk_X509_value(source, i);
            if (certificate != nullptr && sk_X509_push(pool.get(), certificate) <= 0) {
                // Empties the pool without freeing the borrowed certificates before the pool's
                // owner frees it.
                sk_X509_zero(pool.get());
                VX_LOG_OPENSSL_FAILURE("sk_X509_push");
                return CERTIFICATE_ERROR_PROVIDER_ERROR;
            }
        }
    }
    STACK_OF(X509)* built = chain.get();
    long rc = COpenSSLCertUtils::GetCertChain(m_pOSSLCert ? m_pOSSLCert->GetX509Cert() : nullptr, pool.get(), built);
    // Emptied at once for the same reason, whether or not the chain was built.
    sk_X509_zero(pool.get());
    if (rc != 0) {
        VX_LOG_RC('W', "COpenSSLCertUtils::GetCertChain", rc);
        // When no chain can be built, the certificate is judged alone. A failed judgement returns
        // not-compliant at once; otherwise its bits decide below.
        if (!m_pOSSLCert || m_pOSSLCert->IsFIPSCompliant(fipsReasons) != 0) {
            VX_LOG_RC('E', "IsFIPSCompliant", CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT);
            return CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT;
        }
    } else {
        for (int i = 0; i < sk_X509_num(chain.get()); ++i) {
            unsigned int bits = 0;
            // Each member of the built chain is judged. A failed call stops with not-compliant,
            // and the bits of the others are ORed together.
            rc = COpenSSLCertificate::IsFIPSCompliant(sk_X509_value(chain.get(), i), bits);
            if (rc != 0) {
                VX_LOG_RC('E', "COpenSSLCertificate::IsFIPSCompliant", rc);
                return CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT;
            }
            VX_LOG_VERBOSE(CUST_LOG_CERTIFICATE, CUST_LOG_LEVEL_3,
                           "COpenSSLCertificate::IsFIPSCompliant on cert index %d returned 0x%08x", i, bits);
            fipsReasons |= bits;
        }
    }
    // Any bit, including one the caller passed in, makes the result non-compliant. Verify always
    // passes 0.
    if (fipsReasons != 0) {
        VX_LOG_INFO("COpenSSLCertificate::IsFIPSCompliant reason 0x%08x", fipsReasons);
        return CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT;
    }
    return 0;
}
