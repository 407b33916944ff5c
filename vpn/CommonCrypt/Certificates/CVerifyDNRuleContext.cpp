// CVerifyDNRuleContext: one filter of a distinguished-name rule and its test.
// Part of vpn/CommonCrypt/Certificates.
#include "Certificates/CVerifyDNRuleContext.h"

#include <openssl/obj_mac.h>

#include <strings.h>

#include <cstring>

#include "Certificates/COpenSSLCertUtils.h"
#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "ResultCodes.h"
#include "Utility/CStringUtils.h"
#include "Utility/TTokenParser.h"

namespace {

// One row of the attribute table: the rule's attribute name, the OpenSSL NID looked up in the
// certificate name, and which of the two names to search.
struct NameToNid
{
    const char* name;
    int nid;
    bool issuer;  // look in the issuer's name instead of the subject's
};

// Rows are found by findAttribute, and a row's index is what m_attribute stores. SP and ST both
// map to stateOrProvinceName. Each ISSUER- row repeats a subject row with issuer set.
const NameToNid sm_NameToNIDTable[] = {
    {"CN", NID_commonName, false},
    {"SN", NID_surname, false},
    {"GN", NID_givenName, false},
    {"N", NID_pkcs9_unstructuredName, false},
    {"I", NID_initials, false},
    {"GENQ", NID_generationQualifier, false},
    {"DNQ", NID_dnQualifier, false},
    {"C", NID_countryName, false},
    {"L", NID_localityName, false},
    {"SP", NID_stateOrProvinceName, false},
    {"ST", NID_stateOrProvinceName, false},
    {"O", NID_organizationName, false},
    {"OU", NID_organizationalUnitName, false},
    {"T", NID_title, false},
    {"EA", NID_pkcs9_emailAddress, false},
    {"DC", NID_domainComponent, false},
    {"ISSUER-CN", NID_commonName, true},
    {"ISSUER-SN", NID_surname, true},
    {"ISSUER-GN", NID_givenName, true},
    {"ISSUER-N", NID_pkcs9_unstructuredName, true},
    {"ISSUER-I", NID_initials, true},
    {"ISSUER-GENQ", NID_generationQualifier, true},
    {"ISSUER-DNQ", NID_dnQualifier, true},
    {"ISSUER-C", NID_countryName, true},
    {"ISSUER-L", NID_localityName, true},
    {"ISSUER-SP", NID_stateOrProvinceName, true},
    {"ISSUER-ST", NID_stateOrProvinceName, true},
    {"ISSUER-O", NID_organizationName, true},
    {"ISSUER-OU", NID_organizationalUnitName, true},
    {"ISSUER-T", NID_title, true},
    {"ISSUER-EA", NID_pkcs9_emailAddress, true},
    {"ISSUER-DC", NID_domainComponent, true},
};

// In the order they are tried: "!*" before "!", so that "CN!*x" is "contains not".
const char* const sm_sFilterConditions[] = {"!*", "!", "=", "*"};

// Returns the index of the first row whose name equals name ignoring ASCII case, or -1. The length
// test comes first because strcasecmp stops at a NUL, so "CN\0x" (size 4) would otherwise match
// "CN".
int findAttribute(const std::string& name)
{
    for (std::size_t i = 0; i < std::size(sm_NameToNIDTable); ++i)
        if (name.size() == std::strlen(sm_NameToNIDTable[i].name) && ::strcasecmp(name.c_str(), sm_NameToNIDTable[i].name) == 0)
            return static_cast<int>(i);
    return -1;
}

}  // namespace

// A constructor cannot return a code, so the parse result goes out through rc. On failure no value
// was stored and the attribute and operator keep -1 and OPERATOR_NONE, so CheckRule on such an
// object always fails.
CVerifyDNRuleContext::CVerifyDNRuleContext(long& rc, const std::string& token) { rc = parseRule(token); }

// True when any operator appears anywhere in the token, even mid-value. CVerifyDistName starts a
// new filter for such a token, so a further value can never contain "=", "!" or "*".
bool CVerifyDNRuleContext::HasConditional(const std::string& token)
{
    for (const char* condition : sm_sFilterConditions)
        if (token.find(condition) != std::string::npos) return true;
    return false;
}

// Duplicates are kept; CheckRule passes when any one value passes.
long CVerifyDNRuleContext::AddRuleValue(const std::string& value)
{
    if (value.empty()) return CERTIFICATE_ERROR_BAD_PARAMETER;
    m_values.push_back(value);
    return 0;
}

long CVerifyDNRuleContext::parseRule(const std::string& token)
{
    if (token.empty()) return CERTIFICATE_ERROR_BAD_PARAMETER;
    // The first operator of the list that occurs anywhere decides, split at its first occurrence.
    std::string name;
    std::string value;
    int found = OPERATOR_NONE;
    // Each pass parses the token afresh from its start. With "O*x=y", "=" is tried before "*", so
    // the name is "O*x" and findAttribute rejects it.
    for (int i = 0; i < static_cast<int>(std::size(sm_sFilterConditions)); ++i) {
        TTokenParser<char> parser(token);
        if (parser.NextTokenStr(name, sm_sFilterConditions[i])) {
            (void)parser.RestOfStr(value);
            // The index doubles as the Operator: 0 "!*", 1 "!", 2 "=", 3 "*". OPERATOR_NONE (4)
            // means no operator was found.
            found = i;
            break;
        }
    }
    if (found == OPERATOR_NONE) {
        VX_LOG_RC_MSG('E', "CTokenParser::NextToken", CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED, "Failed to parse: %s",
                      LogSafeText::Escape(token).c_str());
        return CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED;
    }
    // The name is not trimmed, so " CN=x" fails here.
    const int attribute = findAttribute(name);
    if (attribute < 0) {
        VX_LOG_RC_MSG('E', "CTokenParser::NextToken", CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED, "Failed to parse: %s",
                      LogSafeText::Escape(name).c_str());
        return CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED;
    }
    const long rc = AddRuleValue(value);
    if (rc != 0) {
        VX_LOG_RC('W', "CVerifyDNRuleContext::AddRuleValue", rc);
        return rc;
    }
    // Members are set only after every check passes, so a failed parse never leaves a half-built
    // filter.
    m_attribute = attribute;
    m_operator = static_cast<Operator>(found);
    return 0;
}

long CVerifyDNRuleContext::CheckRule(const X509* certificate) const
{
    if (certificate == nullptr) return CERTIFICATE_ERROR_BAD_PARAMETER;
    // Values are alternatives: "CN=alice,bob" passes for either name.
    for (const std::string& value : m_values)
        if (testRule(certificate, value)) return 0;
    return CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED;
}

bool CVerifyDNRuleContext::testRule(const X509* certificate, const std::string& value) const
{
    if (certificate == nullptr || value.empty() || m_attribute < 0 || m_operator == OPERATOR_NONE) return false;
    const NameToNid& attribute = sm_NameToNIDTable[m_attribute];
    const X509_NAME* name = attribute.issuer ? X509_get_issuer_name(certificate) : X509_get_subject_name(certificate);
    if (name == nullptr) {
        VX_LOG_RC('E', "X509_get_some_name", CERTIFICATE_ERROR_NULL_POINTER);
        return false;
    }
    // The "^" is stripped, and both the pattern and each entry are lower-cased. Without it the
    // comparison is byte for byte.
    const bool ignoreCase = value[0] == '^';
    const std::string pattern = ignoreCase ? CStringUtils::toLower(value.substr(1)) : value;
    // The position starts at -1 and is carried between calls. The loop ends when
    // GetDistNameStringByNID reports CERTIFICATE_ERROR_NO_SUCH_ENTRY, so every entry of a repeated
    // attribute (several OU, say) is seen.
    int position = -1;
    for (;;) {
        std::string entry;
        const long rc = COpenSSLCertUtils::GetDistNameStringByNID(name, attribute.nid, entry, position);
        if (rc == CERTIFICATE_ERROR_NO_SUCH_ENTRY) break;
        if (rc != 0) return false;  // an entry that cannot be read decides nothing in the holder's favour
        if (ignoreCase) entry = CStringUtils::toLower(entry);
        // A positive operator passes on the first matching entry. A negative one fails on the
        // first matching entry; otherwise the loop moves to the next entry.
        switch (m_operator) {
        case OPERATOR_EQUAL:
            if (entry == pattern) return true;
            break;
        case OPERATOR_CONTAINS:
            if (entry.find(pattern) != std::string::npos) return true;
            break;
        case OPERATOR_NOT_EQUAL:
            if (entry == pattern) return false;
            break;
        case OPERATOR_CONTAINS_NOT:
            if (entry.find(pattern) != std::string::npos) return false;
            break;
        case OPERATOR_NONE:
            return false;
        }
    }
    // Reached only when no entry decided, so the negative operators pass even when the attribute
    // is absent: "OU!Sales" passes a certificate with no OU.
    return m_operator == OPERATOR_NOT_EQUAL || m_operator == OPERATOR_CONTAINS_NOT;
}
