// CVerifyExtKeyUsage: whether a certificate's extended key usages satisfy an
// extended-key-usage rule. Part of vpn/CommonCrypt/Certificates, one of the certificate matching rules.
#pragma once

#include <list>
#include <string>

// Static operations only; no state. A rule is a comma-separated list of usages, each a name of
// the table below (exact case: "serverAuth", "clientAuth", "codeSign", "emailProtect",
// "ipsecEndSystem", "ipsecTunnel", "ipsecUser", "timeStamp", "OCSPSign", "dvcs",
// "ikeIntermediate") or a dotted OID taken as it stands. An unknown name stands for nothing and
// is ignored; empty tokens are skipped. The certificate's usages come as dotted OID texts.
class CVerifyExtKeyUsage
{
public:
    // 0 when every usage of the rule is present. CERTIFICATE_ERROR_BAD_PARAMETER for an empty
    // rule, CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND for an empty certificate list,
    // CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED when one is missing.
    [[nodiscard]] static long Verify(const std::string& rule, const std::list<std::string>& certUsages);
    // The same, but one usage of the rule present suffices; a rule of only unknown names fails.
    [[nodiscard]] static long VerifyMatchOne(const std::string& rule, const std::list<std::string>& certUsages);

    // The OIDs the rule names, in order (unknown names give empty OIDs).
    [[nodiscard]] static long parseEKUs(const std::string& rule, std::list<std::string>& oids);
    static bool compareEKUs(const std::list<std::string>& wanted, const std::list<std::string>& have);
    static bool compareEKU(const std::string& oid, const std::list<std::string>& have);
    // A name of the table, or text with a "." as it stands; an unknown name gives an empty OID.
    [[nodiscard]] static long getEKUObjFromStr(const std::string& nameOrOid, std::string& oid);

private:
    [[nodiscard]] static long prepare(const std::string& rule, const std::list<std::string>& certUsages,
                                      std::list<std::string>& oids);
};
