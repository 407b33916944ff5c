// CCertStore: client-certificate selection, opening by filter, hash or thumbprint, and the
// confirm-reason texts and codes. Part of vpn/CommonCrypt/Certificates.
#include "Certificates/CCertStore.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>

#include "Certificates/CBitmapData.h"
#include "Certificates/CCertDistName.h"
#include "Certificates/CCertNameList.h"
#include "Certificates/CTranslateFromMap.h"
#include "Conversion/CBinHex.h"
#include "Logging/CAppLog.h"
#include "Logging/CLoggingMessages.h"
#include "Logging/LogSafeText.h"
#include "i18n/UITranslator.h"

namespace {

// The detail lines of a certificate in the log of a listing; the certificate's texts come from
// outside and are logged escaped.
constexpr unsigned int DETAIL_MASK = 0x9DF;
// Upper bound handed to LogSafeText::Escape for one certificate's detail text, which keeps a
// single log entry of a listing bounded whatever the certificate carries.
constexpr std::size_t DETAIL_LOG_LIMIT = 2048;
// Longest thumbprint text OpenCertificate accepts; 129 characters decode to at most 64 bytes,
// since an odd last character is dropped.
constexpr std::size_t MAX_THUMBPRINT = 129;

// Renders the certificate with the DETAIL_MASK lines and escapes the result, so every log call in
// GetCertificates passes text from the certificate only through this helper.
std::string details(CCertificate& certificate)
{
    return LogSafeText::Escape(certificate.ToString(DETAIL_MASK), DETAIL_LOG_LIMIT);
}

// Hard reasons in order of precedence, each with the code it stands for.
struct ReasonCode
{
    // A CONFIRM_REASON_ bit.
    unsigned int bit;
    // The result code paired with that bit.
    long code;
};

// Scanned in order by GetStatusCodeFromConfirmReasons, so the first set bit wins: a mask with both
// NOT_FIPS and REVOKED set yields CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT.
const ReasonCode HARD_REASONS[] = {
    {CONFIRM_REASON_NOT_FIPS, CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT},
    {CONFIRM_REASON_REVOKED, CERTIFICATE_ERROR_VERIFY_REVOKED},
    {CONFIRM_REASON_KEY_SIZE, CERTIFICATE_ERROR_VERIFY_KEYSIZE_FAILED},
    {CONFIRM_REASON_DISTRUSTED, CERTIFICATE_ERROR_EXPLICITLY_DISTRUSTED},
    {CONFIRM_REASON_SIGNATURE_ALGORITHM, CERTIFICATE_ERROR_VERIFY_SIGNATURE_ALGORITHM_FAILED},
    {CONFIRM_REASON_SIGNATURE, CERTIFICATE_ERROR_VERIFY_SIGNATURE},
    {CONFIRM_REASON_INVALID_NAME, CERTIFICATE_ERROR_VERIFY_INVALID_NAME},
    {CONFIRM_REASON_INVALID_POLICY, CERTIFICATE_ERROR_VERIFY_INVALID_POLICY},
    {CONFIRM_REASON_MALFORMED, CERTIFICATE_ERROR_VERIFY_MALFORMED},
    {CONFIRM_REASON_PIN_FAILED, CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED},
};
// The reasons a user may be asked to accept.
constexpr unsigned int ASK_USER_REASONS = 0xFC083F;

// Read from code to bit by GetConfirmReasonFromStatusCode. Several codes share one bit (four map
// to UNTRUSTED), so the reverse direction is not one-to-one and lives in HARD_REASONS instead.
const ReasonCode CODE_REASONS[] = {
    {CONFIRM_REASON_REVOKED, CERTIFICATE_ERROR_VERIFY_REVOKED},
    {CONFIRM_REASON_UNTRUSTED, CERTIFICATE_ERROR_VERIFY_REVOKED_ASKUSER},
    {CONFIRM_REASON_UNTRUSTED, CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED},
    {CONFIRM_REASON_UNTRUSTED, CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER},
    {CONFIRM_REASON_UNTRUSTED, CERTIFICATE_ERROR_BUILD_CHAIN_FAILED},
    {CONFIRM_REASON_NAME_MISMATCH, CERTIFICATE_ERROR_VERIFY_NAME_FAILED},
    {CONFIRM_REASON_NAME_MISMATCH, CERTIFICATE_ERROR_VERIFY_SAN_NOT_FOUND},
    {CONFIRM_REASON_WRONG_PURPOSE, CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED},
    {CONFIRM_REASON_WRONG_PURPOSE, CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND},
    {CONFIRM_REASON_WRONG_PURPOSE, CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED},
    {CONFIRM_REASON_WRONG_PURPOSE, CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND},
    {CONFIRM_REASON_NOT_FIPS, CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT},
    {CONFIRM_REASON_EXPIRED, CERTIFICATE_ERROR_EXPIRED},
    {CONFIRM_REASON_NOT_YET_VALID, CERTIFICATE_ERROR_NOT_VALID_YET},
    // A name hiding part of itself behind a NUL is malformed, never a mismatch the user may accept.
    {CONFIRM_REASON_MALFORMED, CERTIFICATE_ERROR_VERIFY_MALFORMED},
    {CONFIRM_REASON_PIN_FAILED, CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED},
    {CONFIRM_REASON_OCSP_UNAVAILABLE, CERTIFICATE_ERROR_VERIFY_OCSP_RESPONDER_TIMEOUT},
    {CONFIRM_REASON_OCSP_INVALID_REQUEST, CERTIFICATE_ERROR_VERIFY_OCSP_REQUEST_ERROR},
    {CONFIRM_REASON_NO_REVOCATION_INFO, CERTIFICATE_ERROR_VERIFY_CONFIRM_NO_REVOKE_INFO},
    {CONFIRM_REASON_OCSP_INVALID_RESPONDER, CERTIFICATE_ERROR_VERIFY_OCSP_PARSING_URL},
    {CONFIRM_REASON_OCSP_SIGNER_NOT_FOUND, CERTIFICATE_ERROR_VERIFY_OCSP_CERTIFICATE_NOT_FOUND},
    {CONFIRM_REASON_OCSP_UNTRUSTED_RESPONSE, CERTIFICATE_ERROR_VERIFY_OCSP_CERT_VERIFY_ERROR},
    {CONFIRM_REASON_OCSP_CLIENT_ERROR, CERTIFICATE_ERROR_VERIFY_OCSP_CLIENT_ERROR},
};

// Whether a usage rule is set in a filter field.
bool ruleSet(const char* rule) { return rule[0] != '\0'; }

// One usage rule of a filter, with the code of a missing extension and the texts of a refusal.
struct UsageRule
{
    // The filter field holding the rule text; an empty text means the rule is not applied.
    const char* rule;
    // Selects VerifyExtKeyUsage over VerifyKeyUsage.
    bool extended;
    // The code the verify call returns when the certificate lacks the extension altogether.
    long notFoundCode;
    // When false, a missing extension demotes the certificate instead of dropping it.
    bool required;
    // Log format used when the extension is missing and required; failedText is used when the
    // extension is present but does not satisfy the rule.
    const char* missingText;
    const char* failedText;
};

}  // namespace

// Filled once during static initialisation from createCertErrorStringMap, then only read.
const std::map<unsigned int, std::string> CCertStore::sm_certErrorStringMap = CCertStore::createCertErrorStringMap();

std::map<unsigned int, std::string> CCertStore::createCertErrorStringMap()
{
    // The function-local static is refilled with the same keys on every call and returned by
    // value, so repeated calls yield equal maps.
    static std::map<unsigned int, std::string> table;
    table[CONFIRM_REASON_NAME_MISMATCH] = "Certificate does not match the server name.";
    table[CONFIRM_REASON_EXPIRED] = "Certificate has expired.";
    table[CONFIRM_REASON_NOT_YET_VALID] = "Certificate is not yet valid.";
    table[CONFIRM_REASON_UNTRUSTED] = "Certificate is from an untrusted source.";
    table[CONFIRM_REASON_WRONG_PURPOSE] = "Certificate is not identified for this purpose.";
    table[CONFIRM_REASON_REVOKED] = "Certificate has been revoked.";
    table[CONFIRM_REASON_MALFORMED] = "Certificate is malformed.";
    table[CONFIRM_REASON_NOT_FIPS] = "Certificate is not compliant with FIPS policy.";
    table[CONFIRM_REASON_INVALID_DATE] = "Certificate has an invalid date.";
    table[CONFIRM_REASON_DISTRUSTED] = "Certificate is explicitly distrusted.";
    table[CONFIRM_REASON_NO_REVOCATION_INFO] =
        "Certificate cannot be verified, unable to retrieve revocation information for certificate.";
    table[CONFIRM_REASON_PIN_FAILED] = "Certificate pin verification failed.";
    table[CONFIRM_REASON_OCSP_UNAVAILABLE] = "Certificate cannot be verified, OCSP service is unavailable.";
    table[CONFIRM_REASON_OCSP_SIGNER_NOT_FOUND] = "Certificate cannot be verified, signer or issuer CA not found.";
    table[CONFIRM_REASON_OCSP_UNTRUSTED_RESPONSE] = "Certificate cannot be verified, OCSP response was untrusted.";
    table[CONFIRM_REASON_OCSP_INVALID_RESPONDER] = "Certificate cannot be verified, source responder is invalid.";
    table[CONFIRM_REASON_OCSP_INVALID_REQUEST] = "Certificate cannot be verified, invalid OCSP request.";
    table[CONFIRM_REASON_OCSP_CLIENT_ERROR] =
        "Certificate cannot be verified, currently OCSP client cannot validate the certificate for revocation.";
    return table;
}

// Base behaviour for stores with no system revocation setting: reports off and succeeds.
long CCertStore::GetSystemCertRevocationFlag(bool& revoke)
{
    revoke = false;
    return 0;
}

// Walks every client certificate once, dropping those that fail the usage rules, the name or
// template criteria, the entry comparison, or the issuer check. Survivors are moved into
// certificates and their slots in the local list are nulled so FreeCertList frees only the rest.
long CCertStore::GetCertificates(const CERT_ENTRY* filter, CCertNameList* issuers,
                                 std::list<CCertificate*>& certificates)
{
    // At least one selector must be given; with both null every certificate would pass.
    if (filter == nullptr && issuers == nullptr) return CERTSTORE_ERROR_BAD_PARAMETER;
    std::list<CCertificate*> all;
    long rc = Enumerate(CERT_TYPE_CLIENT, all);
    if (rc != 0) {
        VX_LOG_RC('E', "Enumerate", rc);
        FreeCertList(all);
        return rc;
    }
    long walkRc = 0;
    bool found = false;
    // Taken by reference so the slot can be nulled once its certificate moves to the caller's
    // list.
    for (CCertificate*& certificate : all) {
        if (certificate == nullptr) {
            walkRc = CERTSTORE_ERROR_NULL_POINTER;
            break;
        }
        bool preferred = true;
        if (filter != nullptr) {
            CERT_ENTRY* made = nullptr;
            rc = certificate->GetEntry(made);
            // Owns the entry before rc is checked, so it is freed on every path, including a
            // failed GetEntry that still produced one.
            std::unique_ptr<CERT_ENTRY> entry(made);
            if (rc != 0) {
                VX_LOG_RC('E', "GetEntry", rc);
                walkRc = rc;
                break;
            }
            if (!entry) {
                walkRc = CERTSTORE_ERROR_NULL_POINTER;
                break;
            }
            // Key usage, then extended key usage: a missing extension the filter does not require
            // keeps the certificate, behind the fully matching ones.
            const UsageRule usageRules[] = {
                {filter->keyUsageRule, false, CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND, filter->requireKeyUsage,
                 "Ignoring client certificate because it does not have KU extension. Certificate details:\n %s",
                 "Ignoring client certificate because it does not contain the required KU extension. Certificate "
                 "details:\n%s"},
                {filter->extKeyUsageRule, true, CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND,
                 filter->requireExtKeyUsage,
                 "Ignoring client certificate because it does not have EKU extension. Certificate details:\n%s",
                 "Ignoring client certificate because it does not contain the required EKU extension. Certificate "
                 "details:\n%s"},
            };
            bool skipped = false;
            for (const UsageRule& usage : usageRules) {
                if (!ruleSet(usage.rule)) continue;
                const long usageRc =
                    usage.extended ? certificate->VerifyExtKeyUsage(usage.rule) : certificate->VerifyKeyUsage(usage.rule);
                if (usageRc == 0) continue;
                // A missing, unrequired extension only lowers the certificate's rank; any other
                // nonzero result drops it.
                if (usageRc == usage.notFoundCode && !usage.required) {
                    preferred = false;
                    continue;
                }
                VX_LOG_INFO(usageRc == usage.notFoundCode ? usage.missingText : usage.failedText,
                            details(*certificate).c_str());
                skipped = true;
                break;
            }
            if (skipped) continue;
            bool criteriaFailed = false;
            // Distinguished name first, then template identifier; the first rule that fails drops
            // the certificate after logging the escaped rule text.
            for (const char* rule : {filter->distNameRule, filter->templateIdentifierRule}) {
                if (!ruleSet(rule)) continue;
                // Pointer identity tells which of the two filter fields the loop is on.
                const bool distName = rule == filter->distNameRule;
                rc = distName ? certificate->VerifyDistName(rule) : certificate->VerifyTemplateIdentifier(rule);
                const std::string escapedRule = LogSafeText::Escape(rule);
                if (rc != 0) {
                    VX_LOG_INFO("Certificate does not match criteria: %s\n\nCertificate details:\n%s", escapedRule.c_str(),
                                details(*certificate).c_str());
                    criteriaFailed = true;
                    break;
                }
                VX_LOG_INFO("Certificate matches criteria: %s\n\nCertificate details:\n%s", escapedRule.c_str(),
                            details(*certificate).c_str());
            }
            if (criteriaFailed) continue;
            if (!compareCertEntry(*filter, *entry)) continue;
        }
        // Only CERTSTORE_ERROR_CERT_NOT_FOUND excludes a certificate here; any other code from
        // certFromIssuerList keeps it.
        if (issuers != nullptr && certFromIssuerList(certificate, issuers) == CERTSTORE_ERROR_CERT_NOT_FOUND) continue;
        // Preferred ones go to the front, so among them the order is reversed. With A then B both
        // preferred and C demoted, the result is B, A, C.
        if (preferred)
            certificates.push_front(certificate);
        else
            certificates.push_back(certificate);
        // FreeCertList below skips this slot, because deleting a null pointer does nothing.
        certificate = nullptr;  // moved out of the local list
        found = true;
    }
    FreeCertList(all);
    // A certificate moved out makes the call succeed even when the walk later broke on an error.
    // With none found, walkRc is 0 after a clean walk or the breaking code otherwise.
    return found ? 0 : walkRc;
}

// Requires a filter, although GetCertificates would also accept an issuer list alone.
long CCertStore::OpenCertificate(const CERT_ENTRY* filter, CCertificate*& certificate)
{
    certificate = nullptr;
    if (filter == nullptr) return CERTSTORE_ERROR_BAD_PARAMETER;
    std::list<CCertificate*> matching;
    const long rc = GetCertificates(filter, nullptr, matching);
    if (rc != 0) {
        VX_LOG_RC('E', "GetCertifcates", rc);
        FreeCertList(matching);
        return rc;
    }
    // The front is a fully matching certificate whenever one exists, because demoted ones sit at
    // the back.
    if (matching.empty()) return CERTSTORE_ERROR_CERT_NOT_FOUND;
    certificate = matching.front();
    // Popped before FreeCertList so the returned certificate is not deleted with the rest.
    matching.pop_front();
    FreeCertList(matching);
    return 0;
}

long CCertStore::OpenCertificate(const CERT_HASH* hash, CCertificate*& certificate)
{
    certificate = nullptr;
    if (hash == nullptr) return CERTSTORE_ERROR_BAD_PARAMETER;
    std::list<CCertificate*> all;
    long rc = Enumerate(CERT_TYPE_CLIENT, all);
    if (rc != 0) {
        VX_LOG_RC('E', "Enumerate", rc);
        FreeCertList(all);
        return rc;
    }
    // Stops at the first null entry or the first failed fingerprint; either way the result is
    // CERTSTORE_ERROR_CERT_NOT_FOUND, with only the fingerprint failure logged.
    for (CCertificate*& candidate : all) {
        if (candidate == nullptr) break;
        CERT_HASH fingerprint{};
        // Computed with the caller's algorithm, so the algorithm check in compareCertHash can only
        // fail on length.
        rc = candidate->GetFingerprint(fingerprint, static_cast<eHashAlg>(hash->algorithm));
        if (rc != 0) {
            VX_LOG_RC('E', "GetHash", rc);
            break;
        }
        if (compareCertHash(fingerprint, *hash)) {
            certificate = candidate;
            candidate = nullptr;
            break;
        }
    }
    FreeCertList(all);
    return certificate != nullptr ? 0 : CERTSTORE_ERROR_CERT_NOT_FOUND;
}

long CCertStore::OpenCertificate(const std::string& thumbprint, CCertificate*& certificate, eHashAlg algorithm)
{
    certificate = nullptr;
    if (thumbprint.empty() || thumbprint.size() > MAX_THUMBPRINT) return CERTSTORE_ERROR_BAD_PARAMETER;
    CERT_HASH hash{};
    hash.algorithm = algorithm;
    // Whole bytes only: a 40-character thumbprint gives 20 bytes, and "A1B2C" gives 2 bytes from
    // "A1B2", with the "C" ignored.
    unsigned int length = static_cast<unsigned int>(thumbprint.size() / 2);
    long rc = CBinHex::hex2bin(thumbprint.c_str(), 2 * length, hash.hash, length);
    if (rc != 0) {
        VX_LOG_RC('E', "CBinHex::hex2bin", rc);
        return rc;
    }
    // Same value as length; the hash is compared by this length, so the dropped character plays no
    // part in matching.
    hash.length = static_cast<std::uint32_t>(thumbprint.size() / 2);
    rc = OpenCertificate(&hash, certificate);
    if (rc != 0) VX_LOG_RC('E', "CCertStore::OpenCertificate", rc);
    return rc;
}

// Deleting a null entry is a no-op, so lists whose moved-out slots were nulled can be passed here.
std::size_t CCertStore::FreeCertList(std::list<CCertificate*>& certificates) const
{
    const std::size_t count = certificates.size();
    for (CCertificate* certificate : certificates) delete certificate;
    certificates.clear();
    return count;
}

// Base stub; parameters are unnamed because nothing is read.
long CCertStore::VerifyServerCertificateWith(unsigned int, const unsigned char*,
                                             const std::vector<std::vector<unsigned char>>&,
                                             const std::list<std::string>&, eCertContextID, const char*, unsigned int&,
                                             eCertVerifyRevocationType, bool)
{
    return CERTSTORE_ERROR_NOT_IMPLEMENTED;
}

// Replaces the whole list with a copy of pins.
void CCertStore::SetCertificatePinList(const std::list<std::string>& pins)
{
    m_certificatePinList.clear();
    for (const std::string& pin : pins) m_certificatePinList.push_back(pin);
}

// A field the filter leaves empty or unset matches anything. The serial hash is compared only when
// the filter names an algorithm and both algorithm and length agree, so a serial hash of another
// algorithm passes.
bool CCertStore::compareCertEntry(const CERT_ENTRY& filter, const CERT_ENTRY& entry)
{
    if (filter.serialHash.algorithm != 0 && filter.serialHash.algorithm == entry.serialHash.algorithm &&
        filter.serialHash.length == entry.serialHash.length && !compareCertHash(filter.serialHash, entry.serialHash))
        return false;
    // Both texts end inside their fields: strnlen never reads past a field whose terminator is missing.
    const std::size_t filterName = ::strnlen(filter.commonName, sizeof(filter.commonName));
    // Both length and bytes must agree, so "Alice" does not match "Alice Smith".
    if (filterName != 0 && (filterName != ::strnlen(entry.commonName, sizeof(entry.commonName)) ||
                            std::memcmp(filter.commonName, entry.commonName, filterName) != 0))
        return false;
    const std::size_t filterSubject = ::strnlen(filter.subject, sizeof(filter.subject));
    if (filterSubject != 0 && (filterSubject != ::strnlen(entry.subject, sizeof(entry.subject)) ||
                               std::memcmp(filter.subject, entry.subject, filterSubject) != 0))
        return false;
    return true;
}

bool CCertStore::compareCertHash(const CERT_HASH& first, const CERT_HASH& second)
{
    if (first.algorithm != second.algorithm || first.length != second.length) return false;
    // Clipped to the array size, so an oversized length field cannot make memcmp read past the
    // hash buffers.
    const std::size_t length = std::min<std::size_t>(first.length, sizeof(first.hash));
    return std::memcmp(first.hash, second.hash, length) == 0;
}

// Checks the issuer name of each chain member, leaf first. The first member whose issuer is listed
// gives 0, and the first failure ends the walk with its code.
long CCertStore::certFromIssuerList(CCertificate* certificate, CCertNameList* issuers)
{
    if (certificate == nullptr || issuers == nullptr) return CERTSTORE_ERROR_BAD_PARAMETER;
    std::list<CCertificate*> chain;
    long rc = GetCertChain(certificate, chain);
    if (rc != 0) {
        VX_LOG_RC('E', "CCertStore::GetCertChain", rc);
        FreeCertList(chain);
        return rc;
    }
    // Stays CERTSTORE_ERROR_CERT_NOT_FOUND when the whole chain is walked without a match.
    rc = CERTSTORE_ERROR_CERT_NOT_FOUND;
    for (CCertificate* member : chain) {
        if (member == nullptr) {
            rc = CERTSTORE_ERROR_NULL_POINTER;
            break;
        }
        CCertDistName* made = nullptr;
        const long nameRc = member->GetIssuerDistName(made);
        std::unique_ptr<CCertDistName> issuer(made);
        if (nameRc != 0) {
            VX_LOG_RC('E', "CCertificate::GetIssuerDistName", nameRc);
            rc = nameRc;
            break;
        }
        // FindName returns 0 when the name is listed.
        if (issuers->FindName(issuer.get()) == 0) {
            rc = 0;
            break;
        }
    }
    FreeCertList(chain);
    return rc;
}

std::list<std::string> CCertStore::GetConfirmReasonStrings(unsigned int reasons, bool translate)
{
    // The set bits of reasons are looked up one by one in the static text table.
    const CTranslateFromMap<unsigned int, std::string> table(sm_certErrorStringMap);
    const CBitmapData<unsigned int> bits(reasons);
    std::list<std::string> texts;
    auto output = std::back_inserter(texts);
    const long rc = table.Translate(bits.begin(), bits.end(), output);
    if (rc != 0)
        CAppLog::LogReturnCode("GetConfirmReasonStrings", __FILE__, __LINE__, 'W', "CTranslateFromMap::Translate",
                               static_cast<unsigned int>(rc), nullptr, nullptr);
    // The texts are returned as they are only when translation is off and every bit had a text.
    if (!translate && rc == 0) return texts;
    std::list<std::string> translated;
    for (const std::string& text : texts) translated.push_back(UITranslator::Translate(text));
    return translated;
}

std::list<std::string> CCertStore::GetFIPSReasonStrings(unsigned int reasons)
{
    // Keeps only the FIPS bits and always translates.
    return GetConfirmReasonStrings(reasons & CONFIRM_REASON_FIPS_MASK, true);
}

void CCertStore::LogConfirmReasonStrings(unsigned int reasons, bool translate)
{
    // An empty mask logs the success message instead of an empty list.
    if (reasons == 0) {
        // The catalogued message carries its whole text as its one argument.
        CAppLog::LogMessage(MID_MXRCOMMONCRYPT_I_SERVER_CERT_SUCCESS, "Server certificate validation was successful");
        return;
    }
    std::string text = "\n";
    // One tab-indented line per reason after a leading newline; EXPIRED and REVOKED give
    // "\n\tCertificate has expired.\n\tCertificate has been revoked.\n" in table order.
    for (const std::string& reason : GetConfirmReasonStrings(reasons, translate)) text += "\t" + reason + "\n";
    CAppLog::LogMessage(MID_MXRCOMMONCRYPT_I_SERVER_CERT_ERRORS, text.c_str());
}

long CCertStore::GetStatusCodeFromConfirmReasons(unsigned int reasons)
{
    // A hard reason outranks everything. REVOKED plus NAME_MISMATCH returns
    // CERTIFICATE_ERROR_VERIFY_REVOKED even though name mismatch is a reason the user could
    // accept.
    for (const ReasonCode& hard : HARD_REASONS)
        if ((reasons & hard.bit) != 0) return hard.code;
    // No hard reason is set, but at least one reason the user may accept is.
    if ((reasons & ASK_USER_REASONS) != 0) return CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER;
    // Reasons outside both groups still make the verification fail outright.
    if (reasons != 0) return CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED;
    return 0;
}

unsigned int CCertStore::GetConfirmReasonFromStatusCode(long code)
{
    if (code == 0) return 0;
    // The first row with that code gives the bit; a code absent from the table is logged and
    // mapped to CONFIRM_REASON_OTHER.
    for (const ReasonCode& row : CODE_REASONS)
        if (row.code == code) return row.bit;
    VX_LOG_RC('I', "unhandled status code conversion", code);
    return CONFIRM_REASON_OTHER;
}

bool CCertStore::IsAskUserCode(long code)
{
    // Membership only; no reason mask is consulted, so this can be called with any code from a
    // verification.
    switch (code) {
    case CERTIFICATE_ERROR_VERIFY_REVOKED_ASKUSER:
    case CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER:
    case CERTIFICATE_ERROR_VERIFY_NAME_FAILED:
    case CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED:
    case CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND:
    case CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED:
    case CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND:
    case CERTIFICATE_ERROR_VERIFY_POLICY_FAILED:
    case CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER:
    case CERTIFICATE_ERROR_VERIFY_OCSP_RESPONDER_TIMEOUT:
    case CERTIFICATE_ERROR_VERIFY_OCSP_REQUEST_ERROR:
    case CERTIFICATE_ERROR_VERIFY_CONFIRM_NO_REVOKE_INFO:
    case CERTIFICATE_ERROR_VERIFY_OCSP_PARSING_URL:
    case CERTIFICATE_ERROR_VERIFY_OCSP_CERTIFICATE_NOT_FOUND:
    case CERTIFICATE_ERROR_VERIFY_OCSP_CERT_VERIFY_ERROR:
    case CERTIFICATE_ERROR_VERIFY_OCSP_CLIENT_ERROR: return true;
    default: return false;
    }
}
