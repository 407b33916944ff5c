// PromptEntry: the question field handed to applications, with the field names the whole
// system uses. Part of the client API in vpn/Api/Public; see PromptEntryBase for the behaviour.
#pragma once

#include <map>
#include <string>

#include "Public/PromptEntryBase.h"

// Adds no state to PromptEntryBase; the same threading rules apply.
class PromptEntry : public PromptEntryBase
{
public:
    static const std::string Username;           // "username"
    static const std::string Password;           // "password"
    static const std::string SecondaryUsername;  // "secondary_username"
    static const std::string SecondaryPassword;  // "secondary_password"
    static const std::string GroupList;          // "group_list"
    static const std::string Banner;             // "banner"
    static const std::string Pin;                // "pin"
    static const std::string VerifyPin;          // "verify_pin"
    static const std::string NetAccess;          // "net_access"

    PromptEntry(const std::string& name, const std::string& label, PromptType type, const std::string& value,
                const std::map<std::string, std::string>& options = EmptyLabelValues);
    // A deep copy of any field, whatever object it belongs to.
    explicit PromptEntry(const PromptEntryBase& other) : PromptEntryBase(other) {}
    PromptEntry(const PromptEntry& other) : PromptEntryBase(other) {}
    PromptEntry& operator=(const PromptEntry& other);
    ~PromptEntry() override = default;
};
