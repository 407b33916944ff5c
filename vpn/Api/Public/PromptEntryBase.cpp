// PromptEntryBase: one field of a question put to the user, and the editor of one preference.
// Part of the client API in vpn/Api/Public.
#include "Public/PromptEntryBase.h"

#include "ApiUtil.h"
#include "Utility/SecureString.h"

// Shared empty objects that accessors and default arguments return or bind by reference for the
// life of the program.
const std::string PromptEntryBase::EmptyString;
const std::list<std::string> PromptEntryBase::EmptyList;
const std::map<std::string, std::string> PromptEntryBase::EmptyLabelValues;
const PromptEntryBase::GroupAttributes PromptEntryBase::DefaultGroupAttributes;

namespace {

// A check box's two options use each of these texts as both the label and the submitted value.
constexpr const char* TRUE_TEXT = "true";
constexpr const char* FALSE_TEXT = "false";

}  // namespace

void PromptEntryBase::GroupAttributes::deepCopy(const GroupAttributes& source)
{
    if (this == &source) return;
    requiresCredentials = source.requiresCredentials;
    sdiAuthType = source.sdiAuthType;
    usernameEditable = source.usernameEditable;
    username = source.username;
    secondaryUsernameEditable = source.secondaryUsernameEditable;
    secondaryUsername = source.secondaryUsername;
    secondaryAuthentication = source.secondaryAuthentication;
}

void PromptEntryBase::SingleAttributes::deepCopy(const SingleAttributes& source)
{
    if (this == &source) return;
    secondaryAuthentication = source.secondaryAuthentication;
    ssoUrl = source.ssoUrl;
    ssoFinalUrl = source.ssoFinalUrl;
    ssoTokenCookieName = source.ssoTokenCookieName;
    ssoErrorCookieName = source.ssoErrorCookieName;
    ssoKind = source.ssoKind;
    userAgent = source.userAgent;
    externalBrowser = source.externalBrowser;
    // Hosts already known stay: the record collects every host of the exchanges it saw.
    ssoHosts.insert(source.ssoHosts.begin(), source.ssoHosts.end());
}

PromptEntryBase::PromptEntryBase(const std::string& name, const std::string& label, PromptType type,
                                 const std::string& value, const std::map<std::string, std::string>& options)
    : m_name(name), m_label(label), m_type(type), m_value(value)
{
    setOptions(options);
}

// m_type is taken from other before deepCopy runs, since PromptType has no default initializer and
// the other members start at their defaults.
PromptEntryBase::PromptEntryBase(const PromptEntryBase& other) : m_type(other.m_type)
{
    deepCopy(other);
}

// Assigning an entry to itself is harmless because deepCopy returns at once when the source is
// this object.
PromptEntryBase& PromptEntryBase::operator=(const PromptEntryBase& other)
{
    deepCopy(other);
    return *this;
}

PromptEntryBase::~PromptEntryBase()
{
    wipeValue();
}

bool PromptEntryBase::holdsSecret(PromptType type)
{
    return type == Prompt_Input || type == Prompt_Password || type == Prompt_Hidden || type == Prompt_SsoToken;
}

// Both the map and the label list are rebuilt. A check box ends with options {false: false, true:
// true} and labels false, true. A list copies the given map. Every other kind keeps no options.
// Labels follow the map's ascending key order.
void PromptEntryBase::setOptions(const std::map<std::string, std::string>& options)
{
    m_options.clear();
    m_optionLabels.clear();
    if (m_type == Prompt_Checkbox) {
        m_options.emplace(TRUE_TEXT, TRUE_TEXT);
        m_options.emplace(FALSE_TEXT, FALSE_TEXT);
    } else if (m_type == Prompt_Combo) {
        if (&options != &m_options) m_options = options;
    } else {
        return;
    }
    for (const auto& option : m_options) m_optionLabels.push_back(option.first);
}

void PromptEntryBase::wipeValue()
{
    // Every kind is wiped here, not only the credential kinds: a copy may change the kind, and
    // the value being dropped may still be a password.
    SecureString<std::string>::Reset(m_value);
}

void PromptEntryBase::deepCopy(const PromptEntryBase& source)
{
    if (this == &source) return;
    m_name = source.m_name;
    m_label = source.m_label;
    // The old value is zeroed before the assignment, so its characters are not left in memory when
    // the buffer is reused or freed.
    wipeValue();
    m_type = source.m_type;
    m_value = source.m_value;
    ApiUtil::ApiStringMapCopy(source.m_options, m_options);
    ApiUtil::ApiStringListCopy(source.m_optionLabels, m_optionLabels);
    m_entryGroup = source.m_entryGroup;
    m_enabled = source.m_enabled;
    m_visible = source.m_visible;
    // Group records are replaced wholesale, unlike the single attributes below, whose host set
    // keeps what it had and adds the source's hosts.
    m_groupAttributes.clear();
    for (const auto& [group, attributes] : source.m_groupAttributes) m_groupAttributes[group].deepCopy(attributes);
    m_singleAttributes.deepCopy(source.m_singleAttributes);
}

bool PromptEntryBase::setValue(const std::string& value)
{
    switch (m_type) {
    case Prompt_Input:
    case Prompt_Password:
    case Prompt_Hidden:
    case Prompt_SsoToken:
        // Setting the value to itself returns early, because wiping first would erase the very
        // text being set.
        if (&value == &m_value) return true;
        wipeValue();
        m_value = value;
        return true;
    case Prompt_Combo:
    case Prompt_Checkbox:
        // A label match wins over a value match. With options {Group A: grpA}, both
        // setValue("Group A") and setValue("grpA") store Group A. setValue("other") returns false
        // and keeps the old value.
        if (m_options.count(value) != 0) {
            m_value = value;
            return true;
        }
        for (const auto& [label, optionValue] : m_options) {
            if (optionValue == value) {
                m_value = label;
                return true;
            }
        }
        return false;
    case Prompt_Banner:
    case Prompt_Header:
        return false;
    }
    return false;
}

const std::string& PromptEntryBase::getTrueValue() const
{
    // Text kinds keep an empty option map, so for them the stored value itself is returned.
    const auto it = m_options.find(m_value);
    return it != m_options.end() ? it->second : m_value;
}

bool PromptEntryBase::clearValue()
{
    // Only the credential kinds are cleared; the value of a check box or list stays even when it
    // is non-empty.
    if (!holdsSecret(m_type) || m_value.empty()) return false;
    wipeValue();
    return true;
}

bool PromptEntryBase::isReadOnly() const
{
    // Hidden fields count as read-only for the user, although setValue still accepts them.
    return m_type == Prompt_Banner || m_type == Prompt_Header || m_type == Prompt_Hidden;
}

const PromptEntryBase::GroupAttributes& PromptEntryBase::getGroupAttributes(const std::string& group) const
{
    const auto it = m_groupAttributes.find(group);
    return it != m_groupAttributes.end() ? it->second : DefaultGroupAttributes;
}

void PromptEntryBase::setGroupAttributesMap(const std::map<std::string, GroupAttributes>& groups)
{
    // Passing this entry's own map returns early, because clearing first would empty the source
    // before it is read.
    if (&groups == &m_groupAttributes) return;
    m_groupAttributes.clear();
    for (const auto& [group, attributes] : groups) m_groupAttributes[group].deepCopy(attributes);
}
