// ConnectPromptInfoBase: one whole question put to the user: a message, ordered fields, a
// submit button and the flags of its kind and outcome. Part of the client API in vpn/Api/Public.
#include "Public/ConnectPromptInfoBase.h"

#include "Logging/CAppLog.h"
#include "ResultCodes.h"
#include "i18n/MsgCatalog.h"

namespace {

// The mask replaces the whole value, so the diagnostic text gives away neither the content nor the
// length of a secret field.
constexpr const char* MASKED_VALUE = "********";

// Fields whose values never appear in a diagnostic text.
bool isMasked(PromptType type)
{
    // Any other kind, list and plain input fields included, is printed in clear by toString.
    return type == Prompt_Password || type == Prompt_Hidden || type == Prompt_SsoToken;
}

}  // namespace

// Both button names start equal so that reset can restore the button text. The certificate message
// is looked up in the catalog once here; reset keeps it and assignment copies it.
ConnectPromptInfoBase::ConnectPromptInfoBase(const std::string& submitButtonName)
    : m_defaultSubmitButtonName(submitButtonName), m_submitButtonName(submitButtonName)
{
    MsgCatalog::getMessage("Your client certificate will be used for authentication", m_certificateMessage);
}

// Delegates to operator=, which first calls reset on this freshly built object; the members hold
// their default initializers, so reset finds an empty list.
ConnectPromptInfoBase::ConnectPromptInfoBase(const ConnectPromptInfoBase& other)
{
    *this = other;
}

ConnectPromptInfoBase& ConnectPromptInfoBase::operator=(const ConnectPromptInfoBase& other)
{
    // Without this guard, reset would delete the very fields about to be copied.
    if (this == &other) return *this;
    // Wipes and deletes this object's own fields so none leak; the members reset changes are then
    // overwritten from other.
    reset();
    // Each non-null field is cloned, so the two objects never share a field. Null entries of the
    // source are dropped, so the copy may count fewer entries.
    for (const PromptEntry* entry : other.m_entries)
        if (entry != nullptr) m_entries.push_back(new PromptEntry(*entry));
    m_message = other.m_message;
    m_certificateMessage = other.m_certificateMessage;
    m_authenticationErrorMessage = other.m_authenticationErrorMessage;
    m_defaultSubmitButtonName = other.m_defaultSubmitButtonName;
    m_submitButtonName = other.m_submitButtonName;
    m_promptType = other.m_promptType;
    m_canceled = other.m_canceled;
    m_responseError = other.m_responseError;
    m_authenticationError = other.m_authenticationError;
    m_hasEnrollmentCA = other.m_hasEnrollmentCA;
    m_useEnrollmentCA = other.m_useEnrollmentCA;
    m_agentRequest = other.m_agentRequest;
    m_autoSubmit = other.m_autoSubmit;
    m_promptOrigin = other.m_promptOrigin;
    return *this;
}

ConnectPromptInfoBase::~ConnectPromptInfoBase()
{
    // Deletes the fields through reset, so their values are wiped before the memory is freed.
    reset();
}

void ConnectPromptInfoBase::deleteEntries()
{
    for (PromptEntry* entry : m_entries) {
        if (entry == nullptr) continue;
        // The value is wiped before the delete so that secrets do not linger in freed memory.
        entry->clearValue();
        delete entry;
    }
    // Emptying the list after the loop leaves no dangling pointers behind.
    m_entries.clear();
}

void ConnectPromptInfoBase::reset()
{
    deleteEntries();
    m_promptType = ConnectPrompt_None;
    m_canceled = false;
    m_submitButtonName = m_defaultSubmitButtonName;
    // The message is wiped through SecureString rather than simply assigned.
    SecureString<std::string>::Reset(m_message);
    m_authenticationError = 0;
    m_hasEnrollmentCA = false;
    m_useEnrollmentCA = false;
    m_agentRequest = false;
    m_authenticationErrorMessage.clear();
}

void ConnectPromptInfoBase::addPromptEntry(PromptEntry* entry)
{
    m_entries.push_back(entry);
}

void ConnectPromptInfoBase::insertPromptEntry(PromptEntry* entry)
{
    // Putting the field at the front changes both the order of toString and which field
    // getFirstPromptEntryOfType finds.
    m_entries.push_front(entry);
}

void ConnectPromptInfoBase::removeMatchingPromptEntry(PromptType type)
{
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        PromptEntry* entry = *it;
        if (entry != nullptr && entry->getPromptType() == type) {
            entry->clearValue();
            delete entry;
            // erase returns the next position, and the iterator advances only on a miss, so no
            // field right after a removed one is skipped.
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
}

std::list<std::string>& ConnectPromptInfoBase::getListPromptNames(std::list<std::string>& names) const
{
    for (const PromptEntry* entry : m_entries)
        if (entry != nullptr) names.push_back(entry->getPromptName());
    return names;
}

PromptEntry* ConnectPromptInfoBase::getPromptEntry(const std::string& name) const
{
    PromptEntry* found = nullptr;
    for (PromptEntry* entry : m_entries)
        if (entry != nullptr && entry->getPromptName() == name) found = entry;
    return found;
}

PromptEntry* ConnectPromptInfoBase::getFirstPromptEntryOfType(PromptType type) const
{
    for (PromptEntry* entry : m_entries)
        if (entry != nullptr && entry->getPromptType() == type) return entry;
    return nullptr;
}

void ConnectPromptInfoBase::clearPasswordData()
{
    for (PromptEntry* entry : m_entries)
        if (entry != nullptr && entry->getPromptType() == Prompt_Password) entry->clearValue();
}

void ConnectPromptInfoBase::setMessage(const std::string& message)
{
    m_message = SecureString<std::string>(message);
}

const std::string& ConnectPromptInfoBase::getMessage() const
{
    if (m_authenticationError != 0 && !m_authenticationErrorMessage.empty()) return m_authenticationErrorMessage;
    // With no group field, or a group whose record needs credentials, the plain message is
    // returned.
    const PromptEntry* groups = getPromptEntry(PromptEntry::GroupList);
    if (groups != nullptr && !groups->getGroupAttributes(groups->getValue()).requiresCredentials)
        return m_certificateMessage;
    return m_message.str();
}

bool ConnectPromptInfoBase::valid() const
{
    // For example, a question of kind ConnectPrompt_None with nothing in it is still valid, while
    // one of another kind with an empty message, no fields and no enrollment CA is not.
    return !(getMessage().empty() && m_entries.empty() && !m_hasEnrollmentCA && m_promptType != ConnectPrompt_None);
}

bool ConnectPromptInfoBase::isEmpty() const
{
    for (const PromptEntry* entry : m_entries) {
        // Null, disabled and hidden fields never count as asking for an answer.
        if (entry == nullptr || !entry->isEnabled() || !entry->isVisible()) continue;
        switch (entry->getPromptType()) {
        case Prompt_Input:
        case Prompt_Password:
        case Prompt_Combo:
        case Prompt_SsoToken:
            return false;
        default:
            break;
        }
    }
    return true;
}

bool ConnectPromptInfoBase::setTunnelGroup(const std::string& group)
{
    PromptEntry* groups = getPromptEntry(PromptEntry::GroupList);
    if (groups == nullptr || group.empty()) return false;
    // setValue refuses a group that names no option; nothing has been changed at that point.
    if (!groups->setValue(group)) {
        VX_LOG_RC('E', "PromptEntry::setValue", GLOBAL_ERROR_BAD_PARAMETER);
        return false;
    }
    // Clearing the text makes getMessage fall back to the certificate or plain message, even
    // though the error code stays set.
    m_authenticationErrorMessage.clear();
    // Records are kept under option labels: a group given by its value gets the default record.
    const PromptEntryBase::GroupAttributes& attributes = groups->getGroupAttributes(group);
    for (PromptEntry* entry : m_entries) {
        if (entry == nullptr) continue;
        const PromptType type = entry->getPromptType();
        if (type != Prompt_Input && type != Prompt_Password) continue;
        // A field is enabled only when the group needs credentials, and a field marked for
        // secondary authentication also needs a group that uses it. For example,
        // requiresCredentials true with secondaryAuthentication false disables such a field.
        bool enable = attributes.requiresCredentials &&
                      (attributes.secondaryAuthentication || !entry->getSingleAttributes().secondaryAuthentication);
        std::string replacement;
        if (entry->getPromptName() == PromptEntry::Username) {
            enable = enable && attributes.usernameEditable;
            replacement = attributes.username;
        } else if (entry->getPromptName() == PromptEntry::SecondaryUsername) {
            enable = enable && attributes.secondaryUsernameEditable;
            replacement = attributes.secondaryUsername;
        }
        // isEnabled still reads the old state here, which is why setEnabled comes after this line.
        // Text typed into a field that stays enabled survives. Any other field gets the record's
        // preset name, or an empty value if it is neither username field.
        if (!entry->isEnabled() || !enable) entry->setValue(replacement);
        // A disabled field that holds a preset name stays visible, so it is shown read-only.
        const bool visible = enable || !entry->getValue().empty();
        entry->setEnabled(enable);
        entry->setVisible(visible);
    }
    return true;
}

std::string ConnectPromptInfoBase::toString() const
{
    std::list<std::string> names;
    getListPromptNames(names);
    std::string text;
    bool first = true;
    for (const std::string& name : names) {
        // With duplicate names, getPromptEntry returns the last such field, so that field is
        // printed once for each of them.
        const PromptEntry* entry = getPromptEntry(name);
        if (entry == nullptr) continue;
        // Lines are separated by a newline, with none after the last one.
        if (!first) text += "\n";
        first = false;
        const bool masked = isMasked(entry->getPromptType());
        text += "label: " + entry->getPromptLabel() + "\tvalue: " + (masked ? MASKED_VALUE : entry->getValue()) +
                "\ttrue value: " + (masked ? MASKED_VALUE : entry->getTrueValue());
    }
    return text;
}
