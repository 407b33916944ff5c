// ConnectMgr, EAP credentials on the IPsec path: the small prompt built from the agent's labels,
// the check of the user's answer and the answer that goes back to the agent. Part of the
// connection manager in vpn/Api/ConnectMgr.
#include "ConnectMgr/ConnectMgr.h"

#include <string>

#include "Public/IClientIfcBase.h"
#include "Logging/CAppLog.h"
#include "Public/PromptEntry.h"
#include "ResultCodes.h"
#include "Prefs/UserPreferences.h"
#include "Utility/SecureString.h"
#include "i18n/MsgCatalog.h"

namespace {

// Builds an EAP credentials prompt from up to three labels, checks the user's answer and sends the
// identity and password back to the agent. setPromptAttributeEap fills the prompt, and
// sendResponseIkev2 handles the user's answer. With aggregate authentication, sendResponseIkev2
// sends the aggregate reply. Otherwise it runs userInputValidEap, and generateResponseIkev2 is
// called only when the two passwords match. Both paths clear the credentials map in
// m_connectIfcData: the aggregate path after every send, the check only on a mismatch.
const std::string VERIFY_PASSWORD_ENTRY = "verify_password";

}  // namespace

std::string ConnectMgr::eapFieldLabel(const std::string& label) const
{
    // Equal keys keep their insertion order: the lower bound is the first row of the name.
    const auto row = m_fieldLabels.lower_bound(label);
    // A label with no row in m_fieldLabels is shown exactly as given. Otherwise the first row's
    // value is used as the message catalog key, so the catalog text replaces the label.
    if (row == m_fieldLabels.end() || row->first != label) return label;
    std::string translated;
    MsgCatalog::getMessage(row->second.c_str(), translated);
    return translated;
}

void ConnectMgr::setPromptAttributeEap(const std::string& message, const std::string& identityLabel,
                                       const std::string& passwordLabel, const std::string& verifyPasswordLabel,
                                       ConnectPromptInfo& prompt)
{
    prompt.setConnectPromptType(ConnectPrompt_Credentials);
    if (!message.empty()) prompt.setMessage(message);
    // The table holds references to the arguments and to the constant, so it is valid only within
    // this call. Its order fixes the entry order in the prompt: username, then password, then
    // verify.
    const struct
    {
        const std::string& name;
        const std::string& label;
        PromptType type;
    } fields[] = {
        {PromptEntry::Username, identityLabel, Prompt_Input},
        {PromptEntry::Password, passwordLabel, Prompt_Password},
        {VERIFY_PASSWORD_ENTRY, verifyPasswordLabel, Prompt_Password},
    };
    for (const auto& field : fields) {
        // An empty label leaves that field out. For example, a request with only an identity label
        // yields a single input entry; userInputValidEap then finds no verify entry and accepts
        // the answer.
        if (field.label.empty()) continue;
        prompt.addPromptEntry(new PromptEntry(field.name, eapFieldLabel(field.label), field.type, ""));
    }
    // Saved defaults fill only the enabled username, secondary username and group entries. Without
    // preferences every entry keeps its empty value.
    if (UserPreferences* preferences = getUserPreferences(); preferences != nullptr)
        getAutomaticPreferences(*preferences, prompt);
}

void ConnectMgr::sendResponseIkev2(ConnectPromptInfo& prompt)
{
    if (isAggAuthEnabled()) {
        // The reply is built from the stored aggregate request, and the prompt is not checked on
        // this path. The credentials map is cleared whether or not the send succeeds.
        const long rc = sendAggAuthResponseToAgent(m_connectIfcData.getAggAuthRequest(), false, true, false);
        m_connectIfcData.clearCredentialsMap();
        if (rc != 0) VX_LOG_RC('E', "ConnectMgr::sendAggAuthResponseToAgent", rc);
        return;
    }
    // On a mismatch nothing is sent; userInputValidEap has already shown the cleared prompt again.
    if (userInputValidEap(prompt)) generateResponseIkev2(prompt);
}

bool ConnectMgr::userInputValidEap(ConnectPromptInfo& prompt)
{
    PromptEntry* password = prompt.getPromptEntry(PromptEntry::Password);
    PromptEntry* verify = prompt.getPromptEntry(VERIFY_PASSWORD_ENTRY);
    // The match is enforced only when both entries exist. A prompt without a verify field, such as
    // one built with an empty verify label, always passes.
    if (password == nullptr || verify == nullptr || password->getValue() == verify->getValue()) return true;

    VX_LOG_ERROR("Invalid user input.");
    errorNotice("Passwords do not match.", false, "");
    // A mismatch discards the cached credentials and blanks both password values, so the same
    // prompt goes back to the user empty for a fresh entry.
    m_connectIfcData.clearCredentialsMap();
    (void)password->setValue("");
    (void)verify->setValue("");
    m_client.setUserPrompt(prompt);
    return false;
}

void ConnectMgr::generateResponseIkev2(ConnectPromptInfo& prompt)
{
    // A prompt of any other type is logged and dropped, so the agent gets no reply from this call.
    if (prompt.getConnectPromptType() != ConnectPrompt_Credentials) {
        VX_LOG_ERROR("Invalid prompt type [%d] when credentials returned",
                     static_cast<int>(prompt.getConnectPromptType()));
        return;
    }
    SecureString<std::string> identity;
    SecureString<std::string> password;
    // In entry order, so that a later entry of the same name overrides an earlier one.
    for (const PromptEntry* entry : prompt.getListPromptEntry()) {
        if (entry == nullptr) continue;
        // Only entries named username or password are collected. The verify entry and any other
        // field are skipped.
        SecureString<std::string>* target = entry->getPromptName() == PromptEntry::Username   ? &identity
                                            : entry->getPromptName() == PromptEntry::Password ? &password
                                                                                              : nullptr;
        if (target == nullptr) continue;
        // Reset wipes the earlier value before the append. Without it, a second entry of the same
        // name would be joined onto the first instead of replacing it.
        SecureString<std::string>::Reset(target->str());
        *target += entry->getValue();
    }
    // A prompt with neither entry sends two empty strings. A nonzero result is only logged.
    const long rc = sendEapCredentialsResponseToAgent(identity.str(), password.str());
    if (rc != 0) VX_LOG_RC('E', "ConnectMgr::sendEapCredentialsResponseToAgent", rc);
}
