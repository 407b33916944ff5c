// Preference: one built-in preference made concrete, with its value, flags, children and the
// prompt entry that edits it. Part of the client API in vpn/Api/Public; owned by a PreferenceInfo.
#pragma once

#include <map>
#include <string>

#include "Prefs/PreferenceBase.h"

// Adds no state to PreferenceBase; the same threading rules apply.
class Preference : public PreferenceBase
{
public:
    // The label is translated here; the scope comes from the row of id and the attributes start
    // false. A non-null parent gets the new preference appended to its children.
    Preference(PreferenceId id, const std::string& label, PromptType type, const std::string& value,
               std::map<std::string, std::string>* options, Preference* parent);
    // A copy without children (see PreferenceBase).
    Preference(const Preference& other) : PreferenceBase(other) {}
    ~Preference() override = default;
};
