// DistinguishedName: one distinguished-name rule of a profile's certificate match criteria.
// Part of the client API in vpn/Api/Certs.
#include "Certs/DistinguishedName.h"

#include <algorithm>

#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"

// These are the element and attribute names that CertificateMatch matches while reading the
// profile. Also here are the Enabled/Disabled and Equal/NotEqual values that the formatter
// compares rule fields against.
const std::string DistinguishedName::DistinguishedNm = "DistinguishedName";
const std::string DistinguishedName::DistinguishedNmDef = "DistinguishedNameDefinition";
const std::string DistinguishedName::Wildcard = "Wildcard";
const std::string DistinguishedName::MatchCase = "MatchCase";
const std::string DistinguishedName::Oper = "Operator";
const std::string DistinguishedName::DefinitionName = "Name";
const std::string DistinguishedName::DefinitionPattern = "Pattern";
const std::string DistinguishedName::Enabled = "Enabled";
const std::string DistinguishedName::Disabled = "Disabled";
const std::string DistinguishedName::Equal = "Equal";
const std::string DistinguishedName::NotEqual = "NotEqual";

// The defaults are Equal, wildcard Disabled and match case Enabled, so a rule given only a name
// and a pattern formats as "NAME=pattern". The list ends with 32 entries: the sixteen bare names,
// then the same names prefixed, such as "ISSUER-CN".
DistinguishedName::DistinguishedName() : m_operator(Equal), m_wildcard(Disabled), m_matchCase(Enabled)
{
    static const char* const NAMES[] = {"CN", "DC", "SN", "GN", "N", "I", "GENQ", "DNQ",
                                        "C",  "L",  "SP", "ST", "O", "OU", "T", "EA"};
    for (const char* name : NAMES) m_validNames.emplace_back(name);
    for (const char* name : NAMES) m_validNames.push_back(std::string("ISSUER-") + name);
}

// A linear, case-sensitive search, so "cn" is not found. A miss logs a warning with result code 0
// and returns false.
bool DistinguishedName::isDNValid(const std::string& name) const
{
    if (std::find(m_validNames.begin(), m_validNames.end(), name) != m_validNames.end()) return true;
    const std::string text = "Unrecognized distinguished name <" + LogSafeText::Escape(name) + "> found.  Using anyway.";
    VX_LOG_RC_MSG('W', "CertificateMatch::isDNValid", 0, "%s", text.c_str());
    return false;
}
