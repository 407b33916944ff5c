// CVerifyExtKeyUsage: the extended-key-usage rule and its checks.
// Part of vpn/CommonCrypt/Certificates.
#include "Certificates/CVerifyExtKeyUsage.h"

#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "ResultCodes.h"
#include "Utility/CStringUtils.h"

namespace {

// Maps a usage name of the rule to the dotted OID text compared with the certificate's usages.
struct NameToOid
{
    const char* name;
    const char* oid;
};

// Names are matched with exact case by getEKUObjFromStr. OIDs are compared as plain text, so they
// must be written exactly as the certificate list writes them.
const NameToOid sm_NameToOidTable[] = {
    {"serverAuth", "1.3.6.1.5.5.7.3.1"},     {"clientAuth", "1.3.6.1.5.5.7.3.2"},
    {"codeSign", "1.3.6.1.5.5.7.3.3"},       {"emailProtect", "1.3.6.1.5.5.7.3.4"},
    {"ipsecEndSystem", "1.3.6.1.5.5.7.3.5"}, {"ipsecTunnel", "1.3.6.1.5.5.7.3.6"},
    {"ipsecUser", "1.3.6.1.5.5.7.3.7"},      {"timeStamp", "1.3.6.1.5.5.7.3.8"},
    {"OCSPSign", "1.3.6.1.5.5.7.3.9"},       {"dvcs", "1.3.6.1.5.5.7.3.10"},
    {"ikeIntermediate", "1.3.6.1.5.5.8.2.2"},
};

}  // namespace

// Shared by Verify and VerifyMatchOne. Both inputs are checked before the rule is parsed, so an
// empty certUsages gives CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND whatever the rule holds.
long CVerifyExtKeyUsage::prepare(const std::string& rule, const std::list<std::string>& certUsages,
                                 std::list<std::string>& oids)
{
    if (rule.empty()) {
        VX_LOG_ERROR("Extended Key Usage is empty");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (certUsages.empty()) {
        VX_LOG_WARNING("No extended key usage");
        return CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND;
    }
    const long rc = parseEKUs(rule, oids);
    if (rc != 0) VX_LOG_RC('E', "CVerifyExtKeyUsage::parseEKU", rc);
    return rc;
}

// All the usages of the rule must be present. An unknown name yields an empty OID, which
// compareEKUs skips, so it adds no requirement.
long CVerifyExtKeyUsage::Verify(const std::string& rule, const std::list<std::string>& certUsages)
{
    std::list<std::string> wanted;
    const long rc = prepare(rule, certUsages, wanted);
    if (rc != 0) return rc;
    if (!compareEKUs(wanted, certUsages)) {
        VX_LOG_WARNING("Extended key usage verification failed");
        return CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED;
    }
    return 0;
}

// One present usage suffices. Empty OIDs from unknown names are skipped, so a rule of only unknown
// names reaches the failure at the end.
long CVerifyExtKeyUsage::VerifyMatchOne(const std::string& rule, const std::list<std::string>& certUsages)
{
    std::list<std::string> wanted;
    const long rc = prepare(rule, certUsages, wanted);
    if (rc != 0) return rc;
    for (const std::string& oid : wanted) {
        if (oid.empty()) {
            VX_LOG_WARNING("Test EKU object is empty");
            continue;
        }
        if (compareEKU(oid, certUsages)) return 0;
    }
    VX_LOG_WARNING("Unable to find any of the following extended key usages in the certificate: %s",
                   LogSafeText::Escape(rule).c_str());
    return CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED;
}

// oids is cleared first, so results never pile up across calls. Empty tokens (from ",," or a
// trailing comma) are skipped, and an empty input is getEKUObjFromStr's only error, so a non-empty
// rule always returns 0.
long CVerifyExtKeyUsage::parseEKUs(const std::string& rule, std::list<std::string>& oids)
{
    oids.clear();
    if (rule.empty()) {
        VX_LOG_ERROR("Extended Key usage is empty");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    for (const std::string& token : CStringUtils::tokenize(rule, ',')) {
        if (token.empty()) continue;
        std::string oid;
        const long rc = getEKUObjFromStr(token, oid);
        if (rc != 0) {
            VX_LOG_RC('E', "CVerifyExtKeyUsage::getEKUObjFromStr", rc);
            return rc;
        }
        oids.push_back(oid);
    }
    return 0;
}

bool CVerifyExtKeyUsage::compareEKUs(const std::list<std::string>& wanted, const std::list<std::string>& have)
{
    for (const std::string& oid : wanted) {
        if (oid.empty()) {
            VX_LOG_WARNING("Test EKU object is empty");
            continue;
        }
        if (!compareEKU(oid, have)) {
            VX_LOG_ERROR("EKU not found in certificate: %s", LogSafeText::Escape(oid).c_str());
            return false;
        }
    }
    return true;
}

// Exact text equality against each non-empty certificate usage; the first match ends the search.
bool CVerifyExtKeyUsage::compareEKU(const std::string& oid, const std::list<std::string>& have)
{
    for (const std::string& usage : have) {
        if (usage.empty()) {
            VX_LOG_WARNING("Cert EKU object is empty");
            continue;
        }
        if (usage == oid) return true;
    }
    return false;
}

// Any text containing a "." is taken as an OID without checking its form, so "a.b" is accepted. An
// unknown name leaves oid empty and still returns 0.
long CVerifyExtKeyUsage::getEKUObjFromStr(const std::string& nameOrOid, std::string& oid)
{
    oid.clear();
    if (nameOrOid.empty()) return CERTIFICATE_ERROR_BAD_PARAMETER;
    if (nameOrOid.find('.') != std::string::npos) {
        oid = nameOrOid;
        return 0;
    }
    for (const NameToOid& row : sm_NameToOidTable) {
        if (nameOrOid == row.name) {
            oid = row.oid;
            break;
        }
    }
    return 0;
}
