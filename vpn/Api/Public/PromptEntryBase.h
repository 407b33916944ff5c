// PromptEntryBase: one field of a question put to the user, and the editor of one preference.
// Part of the client API in vpn/Api/Public; owned by a prompt set (ConnectPromptInfoBase) or a preference.
#pragma once

#include <list>
#include <map>
#include <string>
#include <unordered_set>

#include "Public/PromptTypes.h"

// A field knows its name (the key the rest of the system uses), its shown label, its kind, its
// value and, for lists and check boxes, its options (label -> submitted value). The values of
// text, password, hidden and single sign-on token fields are credential-grade: they are
// overwritten with zeros whenever they are dropped or replaced.
//
// No lock: a field is used by one thread at a time under its owner's protection.
class PromptEntryBase
{
public:
    // What the gateway's form says about one tunnel group.
    struct GroupAttributes
    {
        bool requiresCredentials = true;  // false: certificate-only group
        bool sdiAuthType = false;         // the group authenticates with a token
        bool usernameEditable = true;
        std::string username;
        bool secondaryUsernameEditable = true;
        std::string secondaryUsername;
        bool secondaryAuthentication = false;

        void deepCopy(const GroupAttributes& source);
    };

    // Extra facts about the field itself.
    struct SingleAttributes
    {
        bool secondaryAuthentication = false;  // part of the gateway form's second authentication
        std::string ssoUrl;
        std::string ssoFinalUrl;
        std::string ssoTokenCookieName;
        std::string ssoErrorCookieName;
        int ssoKind = 0;  // 0 login token, 5 logout token
        std::string userAgent;
        bool externalBrowser = false;
        std::unordered_set<std::string> ssoHosts;

        // Copies every field; the hosts are added to this record's own set (a union).
        void deepCopy(const SingleAttributes& source);
    };

    static const std::string EmptyString;
    static const std::list<std::string> EmptyList;
    static const std::map<std::string, std::string> EmptyLabelValues;
    // Stands for every group without a record of its own.
    static const GroupAttributes DefaultGroupAttributes;

    // The value is stored as given, without a test against the options (owners that need the
    // test call setValue afterwards). A check box always offers "true" and "false", whatever
    // options are given; only lists keep theirs.
    PromptEntryBase(const std::string& name, const std::string& label, PromptType type,
                    const std::string& value, const std::map<std::string, std::string>& options);
    PromptEntryBase(const PromptEntryBase& other);
    PromptEntryBase& operator=(const PromptEntryBase& other);
    virtual ~PromptEntryBase();

    // Deep copy of every field; the old value is wiped first whatever kind it was.
    void deepCopy(const PromptEntryBase& source);

    const std::string& getPromptName() const { return m_name; }
    const std::string& getPromptLabel() const { return m_label; }
    void setPromptLabel(const std::string& label) { m_label = label; }
    PromptType getPromptType() const { return m_type; }

    // The stored value: for a list or a check box, the chosen option's label.
    const std::string& getValue() const { return m_value; }
    // Text kinds take any text. Lists and check boxes take an option label, or an option value
    // (the first option in label order with that value is chosen); false and no change
    // otherwise. Banners, headers and unknown kinds: false.
    bool setValue(const std::string& value);
    // The value to submit: the option value when the stored value is an option label.
    const std::string& getTrueValue() const;
    // Wipes and empties a non-empty value of a text kind; false for other kinds or no value.
    bool clearValue();

    // The option labels in ascending order.
    const std::list<std::string>& getValueOptions() const { return m_optionLabels; }
    const std::map<std::string, std::string>& getOptions() const { return m_options; }

    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool isVisible() const { return m_visible; }
    void setVisible(bool visible) { m_visible = visible; }
    bool isEntryGroup() const { return m_entryGroup; }
    void setEntryGroup(bool entryGroup) { m_entryGroup = entryGroup; }
    // The user does not edit banners, headers and hidden fields; the program may set hidden ones.
    bool isReadOnly() const;

    // The record stored under exactly group, or DefaultGroupAttributes.
    const GroupAttributes& getGroupAttributes(const std::string& group) const;
    void setGroupAttributesMap(const std::map<std::string, GroupAttributes>& groups);
    unsigned int GetGroupAttributesCount() const { return static_cast<unsigned int>(m_groupAttributes.size()); }

    const SingleAttributes& getSingleAttributes() const { return m_singleAttributes; }
    void setSingleAttributes(const SingleAttributes& attributes) { m_singleAttributes.deepCopy(attributes); }

    // Kinds whose values are credentials and are wiped when dropped.
    static bool holdsSecret(PromptType type);

private:
    void setOptions(const std::map<std::string, std::string>& options);
    void wipeValue();

    std::string m_name;
    std::string m_label;
    PromptType m_type;
    std::string m_value;
    std::map<std::string, std::string> m_options;
    std::list<std::string> m_optionLabels;
    bool m_entryGroup = false;
    bool m_enabled = true;
    bool m_visible = true;
    std::map<std::string, GroupAttributes> m_groupAttributes;
    SingleAttributes m_singleAttributes;
};
