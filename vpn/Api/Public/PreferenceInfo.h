// PreferenceInfo: the preference tree handed to applications, and the builder of the default
// tree. Part of the client API in vpn/Api/Public; see PreferenceInfoBase for the behaviour.
#pragma once

#include "Prefs/PreferenceInfoBase.h"

// Adds no state; the same ownership and threading rules as PreferenceInfoBase.
class PreferenceInfo : public PreferenceInfoBase
{
public:
    PreferenceInfo() = default;
    PreferenceInfo(const PreferenceInfo& other) = default;
    PreferenceInfo& operator=(const PreferenceInfo& other) = default;
    ~PreferenceInfo() override = default;

    // A new container holding every preference of this platform with its defaults, children
    // in ascending id order; null on failure. The caller owns it.
    static PreferenceInfo* createDefaultPreferenceInfo();
};
