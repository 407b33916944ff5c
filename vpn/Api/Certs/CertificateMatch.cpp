// CertificateMatch: a profile's criteria for the client certificates that may be offered to a
// gateway, and the four rule strings made of them. Part of the client API in vpn/Api/Certs.
#include "Certs/CertificateMatch.h"

#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "ResultCodes.h"

// setActiveElementValue compares the active element against these five names. Each one picks the
// list or flag that the element's text fills.
const std::string CertificateMatch::MatchKey = "MatchKey";
const std::string CertificateMatch::ExtendedMatchKey = "ExtendedMatchKey";
const std::string CertificateMatch::CustomExtendedMatchKey = "CustomExtendedMatchKey";
const std::string CertificateMatch::MatchOnlyCertsWithEKU = "MatchOnlyCertsWithEKU";
const std::string CertificateMatch::MatchOnlyCertsWithKU = "MatchOnlyCertsWithKU";

namespace {

// Joins the items with "," and no spaces. An empty list gives the empty string and one item gives
// that item alone; {"8","6"} gives "8,6".
std::string joined(const std::list<std::string>& items)
{
    std::string text;
    bool first = true;
    for (const std::string& item : items) {
        if (!first) text += ",";
        first = false;
        text += item;
    }
    return text;
}

// Every text that comes from the profile passes through here before it becomes a log format
// argument.
std::string logSafe(const std::string& text)
{
    return LogSafeText::Escape(text);
}

}  // namespace

// Both tables are built for each object and are only read afterwards. Profile names must match a
// key exactly, case included. Key-usage names map to bit-number strings and extended-key-usage
// names map to dotted object identifiers, which getFormattedKey puts in place of the names.
CertificateMatch::CertificateMatch()
    : m_keyUsageTable{{"Decipher_Only", "0"},     {"Encipher_Only", "1"},     {"CRL_Sign", "2"},
                      {"Key_Cert_Sign", "3"},     {"Key_Agreement", "4"},     {"Data_Encipherment", "5"},
                      {"Key_Encipherment", "6"},  {"Non_Repudiation", "7"},   {"Digital_Signature", "8"}},
      m_extendedKeyUsageTable{{"ServerAuth", "1.3.6.1.5.5.7.3.1"},     {"ClientAuth", "1.3.6.1.5.5.7.3.2"},
                              {"CodeSign", "1.3.6.1.5.5.7.3.3"},       {"EmailProtect", "1.3.6.1.5.5.7.3.4"},
                              {"IPSecEndSystem", "1.3.6.1.5.5.7.3.5"}, {"IPSecTunnel", "1.3.6.1.5.5.7.3.6"},
                              {"IPSecUser", "1.3.6.1.5.5.7.3.7"},      {"TimeStamp", "1.3.6.1.5.5.7.3.8"},
                              {"OCSPSign", "1.3.6.1.5.5.7.3.9"},       {"DVCS", "1.3.6.1.5.5.7.3.10"},
                              {"IKEIntermediate", "1.3.6.1.5.5.8.2.2"}}
{
}

CertificateMatch::~CertificateMatch() = default;

// Remembers the element for the attribute and text callbacks that follow. Opening the outer DN
// element only sets the within flag. Each DN definition appends a new rule and makes it current,
// so later Name and Pattern text goes to the newest rule. A template definition is created only
// while no template is current.
void CertificateMatch::setActiveElement(const std::string& name)
{
    m_activeElement = name;
    if (name == DistinguishedName::DistinguishedNm) {
        m_withinDistinguishedName = true;
    } else if (name == DistinguishedName::DistinguishedNmDef) {
        m_dnRules.push_back(std::make_unique<DistinguishedName>());
        m_currentDN = m_dnRules.back().get();
    } else if (name == TemplateIdentifier::sm_tstrTemplateIdentifier) {
        m_withinTemplateIdentifier = true;
    } else if (name == TemplateIdentifier::sm_tstrTemplateIdentifierDef && m_currentTemplate == nullptr) {
        // A definition that starts while one is being filled (its own end-of-text routing
        // included) adds no rule of its own.
        m_templateRules.push_back(std::make_unique<TemplateIdentifier>());
        m_currentTemplate = m_templateRules.back().get();
    }
}

// An empty value returns before any check, so it is neither logged nor able to replace a default
// such as the Equal operator. Attributes are applied only while the active element is the
// definition itself. setActiveElementValue clears the active element, so attributes that arrive
// after the definition's text fall through to the unexpected-attribute log.
void CertificateMatch::setAttribute(const std::string& name, const std::string& value)
{
    if (value.empty()) return;
    // All three must hold: inside the outer DN element, a current rule exists, and the definition
    // element is active.
    if (m_withinDistinguishedName && m_currentDN != nullptr && m_activeElement == DistinguishedName::DistinguishedNmDef) {
        if (name == DistinguishedName::Wildcard) m_currentDN->setWildcard(value);
        else if (name == DistinguishedName::Oper) m_currentDN->setOperator(value);
        else if (name == DistinguishedName::MatchCase) m_currentDN->setMatchCase(value);
        else
            VX_LOG_RC_MSG('E', "CertificateMatch::setAttribute", GLOBAL_ERROR_UNEXPECTED, "Unrecognized attribute name (%s).",
                          logSafe(name).c_str());
        // Returning here means a DN attribute, known or not, is never reported a second time as
        // unexpected below.
        return;
    }
    if (m_withinTemplateIdentifier && m_currentTemplate != nullptr &&
        m_activeElement == TemplateIdentifier::sm_tstrTemplateIdentifierDef) {
        if (name == TemplateIdentifier::sm_tstrOper)
            m_currentTemplate->setOperator(value);
        else
            VX_LOG_RC_MSG('E', "CertificateMatch::setAttribute", GLOBAL_ERROR_UNEXPECTED, "Unrecognized attribute name (%s).",
                          logSafe(name).c_str());
        return;
    }
    // Reached for attributes of any other element, and for definition attributes when no rule is
    // current.
    VX_LOG_RC_MSG('E', "CertificateMatch::setAttribute", GLOBAL_ERROR_UNEXPECTED,
                  "Unexpected attribute (name: %s) (value: %s) received.", logSafe(name).c_str(), logSafe(value).c_str());
}

// Text is taken once per element because the active element is cleared at the end. A second text
// callback for the same element is ignored until setActiveElement runs again.
void CertificateMatch::setActiveElementValue(const std::string& value)
{
    if (m_activeElement.empty()) return;
    // DN and template context come first. While inside either block, text for MatchKey and the
    // other top-level elements is not recorded.
    if (m_withinDistinguishedName && m_currentDN != nullptr) {
        if (m_activeElement == DistinguishedName::DefinitionName) {
            (void)m_currentDN->isDNValid(value);  // an unknown name is only warned about
            m_currentDN->setName(value);
        } else if (m_activeElement == DistinguishedName::DefinitionPattern) {
            m_currentDN->setPattern(value);
        }
    } else if (m_withinTemplateIdentifier && m_currentTemplate != nullptr) {
        // A template's value is the definition element's own text, whereas a DN rule takes its
        // name and pattern from child elements.
        if (m_activeElement == TemplateIdentifier::sm_tstrTemplateIdentifierDef) m_currentTemplate->setValue(value);
    } else if (m_activeElement == MatchKey) {
        // An unknown key name is logged and dropped, so every entry in m_matchKeys is a key of the
        // table.
        if (isMatchKeyValid(value)) m_matchKeys.push_back(value);
    } else if (m_activeElement == ExtendedMatchKey) {
        if (isExtMatchKeyValid(value)) m_extendedMatchKeys.push_back(value);
    } else if (m_activeElement == CustomExtendedMatchKey) {
        // Custom keys are not checked and are later emitted as written.
        m_customExtendedMatchKeys.push_back(value);
    } else if (m_activeElement == MatchOnlyCertsWithEKU) {
        // Only the exact text "true" sets the flag, so "True" or "1" clears it. When the element
        // appears more than once, the last occurrence wins.
        m_matchOnlyCertsWithEKU = value == "true";
    } else if (m_activeElement == MatchOnlyCertsWithKU) {
        m_matchOnlyCertsWithKU = value == "true";
    }
    m_activeElement.clear();
}

// Leaving the outer DN or template block clears the within flag and the current rule, so later
// text goes to the top-level keys. Leaving a template definition clears only the current template,
// which lets the next definition create a new rule.
void CertificateMatch::setEndElement(const std::string& name)
{
    if (name == DistinguishedName::DistinguishedNm) {
        m_withinDistinguishedName = false;
        m_currentDN = nullptr;
    } else if (name == TemplateIdentifier::sm_tstrTemplateIdentifier) {
        m_withinTemplateIdentifier = false;
        m_currentTemplate = nullptr;
    } else if (name == TemplateIdentifier::sm_tstrTemplateIdentifierDef) {
        m_currentTemplate = nullptr;
    }
}

// An unknown name gives the empty string, which dump shows as "()".
std::string CertificateMatch::getMatchKeyValue(const std::string& name) const
{
    const auto found = m_keyUsageTable.find(name);
    return found == m_keyUsageTable.end() ? std::string() : found->second;
}

std::string CertificateMatch::getExtendedMatchKeyValue(const std::string& name) const
{
    const auto found = m_extendedKeyUsageTable.find(name);
    return found == m_extendedKeyUsageTable.end() ? std::string() : found->second;
}

// Logs an error and returns false for a name that is not in the key-usage table.
// setActiveElementValue uses the result to drop the name.
bool CertificateMatch::isMatchKeyValid(const std::string& name) const
{
    if (m_keyUsageTable.count(name) != 0) return true;
    VX_LOG_RC_MSG('E', "CertificateMatch::isMatchKeyValid", GLOBAL_ERROR_UNEXPECTED,
                  "Unrecognized certificate match key <%s> found.  Ignoring.", logSafe(name).c_str());
    return false;
}

bool CertificateMatch::isExtMatchKeyValid(const std::string& name) const
{
    if (m_extendedKeyUsageTable.count(name) != 0) return true;
    VX_LOG_RC_MSG('E', "CertificateMatch::isExtMatchKeyValid", GLOBAL_ERROR_UNEXPECTED,
                  "Unrecognized certificate extended match key <%s> found.  Dropping.", logSafe(name).c_str());
    return false;
}

// Static so that either table can be passed in. An empty map means pass-through. For example,
// items {"ClientAuth","Foo"} with the extended table give "1.3.6.1.5.5.7.3.2,Foo" and one log line
// for Foo.
std::string CertificateMatch::getFormattedKey(const std::list<std::string>& items,
                                              const std::map<std::string, std::string>& table)
{
    std::list<std::string> values;
    for (const std::string& item : items) {
        // The table does not change inside the loop, so either every item passes through unchanged
        // or every item is looked up.
        if (table.empty()) {
            values.push_back(item);
            continue;
        }
        const auto found = table.find(item);
        if (found != table.end()) {
            values.push_back(found->second);
            continue;
        }
        VX_LOG_RC_MSG('E', "CertificateMatch::getFormattedKey", GLOBAL_ERROR_UNEXPECTED,
                      "The cert match tag <%s> is not recognized. Validate profile using VexalinkProfile.xsd",
                      logSafe(item).c_str());
        // A miss is emitted as the original text, not dropped.
        values.push_back(item);
    }
    return joined(values);
}

std::string CertificateMatch::getFormattedMatchKey() const
{
    return getFormattedKey(m_matchKeys, m_keyUsageTable);
}

// Extended keys come first, then custom keys. The comma is added only when both parts are
// non-empty, so there is never a leading or trailing comma. {"ServerAuth"} and {"1.2.3"} give
// "1.3.6.1.5.5.7.3.1,1.2.3".
std::string CertificateMatch::getFormattedExtendedMatchKey() const
{
    std::string text = getFormattedKey(m_extendedMatchKeys, m_extendedKeyUsageTable);
    const std::string custom = getFormattedKey(m_customExtendedMatchKeys, {});
    if (!text.empty() && !custom.empty()) text += ",";
    return text + custom;
}

// Rules without both a name and a pattern are skipped. For example, name CN, pattern "vpn",
// operator NotEqual, wildcard Enabled and match case Disabled give "CN!*^vpn". The defaults give
// "CN=vpn".
std::string CertificateMatch::getFormattedDistinguishedName() const
{
    std::list<std::string> rules;
    for (const auto& rule : m_dnRules) {
        if (!rule->isValid()) continue;
        std::string marker = "=";
        const bool wildcard = rule->getWildcard() == DistinguishedName::Enabled;
        // Only the exact text "Equal" counts as equality. Any other operator value, including an
        // unrecognized one, gives the not-equal markers.
        if (rule->getOperator() == DistinguishedName::Equal) {
            if (wildcard) marker = "*";
        } else {
            marker = wildcard ? "!*" : "!";
        }
        // Any match-case value other than exactly "Enabled" appends "^".
        if (rule->getMatchCase() != DistinguishedName::Enabled) marker += "^";
        rules.push_back(rule->getName() + marker + rule->getPattern());
    }
    return joined(rules);
}

// Here the marker follows the value instead of sitting between a name and a pattern. Any operator
// other than the two known ones gives ">"; value "1.2.3" with NotEqual gives "1.2.3!".
std::string CertificateMatch::getFormattedTemplateIdentifierMatching() const
{
    std::list<std::string> rules;
    for (const auto& rule : m_templateRules) {
        if (rule->getValue().empty()) continue;
        const std::string& oper = rule->getOperator();
        const char* marker = oper == TemplateIdentifier::sm_tstrEqual      ? "="
                             : oper == TemplateIdentifier::sm_tstrNotEqual ? "!"
                                                                           : ">";
        rules.push_back(rule->getValue() + marker);
    }
    return joined(rules);
}

// Produces a readable listing of every list. Keys show their table value in parentheses. A rule
// that fails its check leaves only its newline and tab.
std::string CertificateMatch::dump() const
{
    std::string text = "\nMatch Key:";
    for (const std::string& key : m_matchKeys) text += "\n\t" + key + "\t(" + getMatchKeyValue(key) + ")";
    text += "\nExtended Match Key:";
    for (const std::string& key : m_extendedMatchKeys)
        text += "\n\t" + key + "\t(" + getExtendedMatchKeyValue(key) + ")";
    text += "\nCustom Match Key:";
    for (const std::string& key : m_customExtendedMatchKeys) text += "\n\t" + key;
    text += "\nDistinguished Name Matching:";
    for (const auto& rule : m_dnRules) {
        text += "\n\t";
        if (!rule->isValid()) continue;
        text += "Wildcard : " + rule->getWildcard() + "\tOperator : " + rule->getOperator() +
                "MatchCase : " + rule->getMatchCase() + "\n\t" + "Name : " + rule->getName() +
                "\tPattern : " + rule->getPattern() + "\n";
    }
    text += "\nTemplate Identifier Matching:";
    for (const auto& rule : m_templateRules) {
        text += "\n\t";
        if (rule->getValue().empty()) continue;
        text += "Template Value : " + rule->getValue() + "\tOperator : " + rule->getOperator() + "\n";
    }
    return text;
}
