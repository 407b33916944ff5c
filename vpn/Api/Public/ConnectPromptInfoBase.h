// ConnectPromptInfoBase: one whole question put to the user: a message, ordered fields, a
// submit button and the flags of its kind and outcome. Part of the client API in vpn/Api/Public.
#pragma once

#include <list>
#include <string>

#include "Public/PromptEntry.h"
#include "Public/PromptTypes.h"
#include "Utility/SecureString.h"

// Owns its fields and deletes them after wiping their values. Copies are deep, so that each
// thread works on its own set: the set has no lock, and the objects that hand sets between
// threads copy them under their own locks.
class ConnectPromptInfoBase
{
public:
    explicit ConnectPromptInfoBase(const std::string& submitButtonName);
    ConnectPromptInfoBase(const ConnectPromptInfoBase& other);
    ConnectPromptInfoBase& operator=(const ConnectPromptInfoBase& other);
    virtual ~ConnectPromptInfoBase();

    // Drops every field (wiped) and the message; kind, outcome and button back to the start.
    // The certificate message, the response error, auto-submit, the origin and the default
    // button name stay.
    void reset();

    // Both take ownership and check nothing: a null or a repeated name is accepted.
    void addPromptEntry(PromptEntry* entry);
    void insertPromptEntry(PromptEntry* entry);
    // Deletes every field of that kind.
    void removeMatchingPromptEntry(PromptType type);
    const std::list<PromptEntry*>& getListPromptEntry() const { return m_entries; }
    unsigned int countPromptEntry() const { return static_cast<unsigned int>(m_entries.size()); }
    // Appends the field names in order to names (not emptied first) and returns it.
    std::list<std::string>& getListPromptNames(std::list<std::string>& names) const;
    // The last field of that name, or null.
    PromptEntry* getPromptEntry(const std::string& name) const;
    // The first field of that kind, or null.
    PromptEntry* getFirstPromptEntryOfType(PromptType type) const;
    // Wipes the values of the password fields.
    void clearPasswordData();

    void setMessage(const std::string& message);
    // The authentication error message when an error is set and it has a text; else the
    // certificate message when the chosen group needs no credentials; else the message.
    const std::string& getMessage() const;

    void setAuthenticationError(int error) { m_authenticationError = error; }
    int getAuthenticationError() const { return m_authenticationError; }
    bool hasAuthenticationError() const { return m_authenticationError != 0; }
    void setAuthenticationErrorMessage(const std::string& message) { m_authenticationErrorMessage = message; }
    std::string getAuthenticationErrorMessage() const { return m_authenticationErrorMessage; }

    void setSubmitButtonName(const std::string& name) { m_submitButtonName = name; }
    const std::string& getSubmitButtonName() const { return m_submitButtonName; }

    void setConnectPromptType(ConnectPromptType type) { m_promptType = type; }
    ConnectPromptType getConnectPromptType() const { return m_promptType; }
    void setCanceled(bool canceled) { m_canceled = canceled; }
    bool isCanceled() const { return m_canceled; }
    void setResponseError(UserResponseError error) { m_responseError = error; }
    UserResponseError getResponseError() const { return m_responseError; }
    void setHasEnrollmentCA(bool has) { m_hasEnrollmentCA = has; }
    bool hasEnrollmentCA() const { return m_hasEnrollmentCA; }
    void setUseEnrollmentCA(bool use) { m_useEnrollmentCA = use; }
    bool useEnrollmentCA() const { return m_useEnrollmentCA; }
    void setAgentRequest(bool agentRequest) { m_agentRequest = agentRequest; }
    bool isAgentRequest() const { return m_agentRequest; }
    void setAutoSubmit(bool autoSubmit) { m_autoSubmit = autoSubmit; }
    bool isAutoSubmit() const { return m_autoSubmit; }
    // Information for the application only: 2 while a connect request is active, else 1.
    void setPromptOrigin(int origin) { m_promptOrigin = origin; }
    int getPromptOrigin() const { return m_promptOrigin; }

    // Selects group (an option label or value) in the "group_list" field and enables, shows
    // and fills the text and password fields as the group's record asks. False, with nothing
    // changed, when there is no such field, group is empty or names no option.
    bool setTunnelGroup(const std::string& group);
    // False only for a question of some kind that has nothing to show.
    bool valid() const;
    // True unless some enabled, visible field asks for an answer (text, password, list, token).
    bool isEmpty() const;
    // One line per field: label, value and submitted value. For diagnostics: the values of
    // password, hidden and token fields are masked.
    std::string toString() const;

private:
    void deleteEntries();

    SecureString<std::string> m_message;
    std::string m_certificateMessage;
    std::string m_authenticationErrorMessage;
    std::string m_defaultSubmitButtonName;
    std::string m_submitButtonName;
    std::list<PromptEntry*> m_entries;
    ConnectPromptType m_promptType = ConnectPrompt_None;
    bool m_canceled = false;
    UserResponseError m_responseError = UserResponse_NoError;
    int m_authenticationError = 0;
    bool m_hasEnrollmentCA = false;
    bool m_useEnrollmentCA = false;
    bool m_agentRequest = false;
    bool m_autoSubmit = false;
    int m_promptOrigin = 1;
};
