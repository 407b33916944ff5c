// Preference: one built-in preference made concrete, with its value, flags, children and the
// prompt entry that edits it. Part of the client API in vpn/Api/Public.
#include "Public/Preference.h"

Preference::Preference(PreferenceId id, const std::string& label, PromptType type, const std::string& value,
                       std::map<std::string, std::string>* options, Preference* parent)
    : PreferenceBase(id, label, type, value, options)
{
    if (parent != nullptr) parent->addChildPreference(this);
}
