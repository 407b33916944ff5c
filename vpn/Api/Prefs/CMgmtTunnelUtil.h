// CMgmtTunnelUtil: the preference values forced on the management-tunnel client, whatever its
// profile or preferences files say. Part of the client API in vpn/Api/Prefs.
#pragma once

#include <map>
#include <string>

#include "PreferenceIds.h"

// Static members only. The map is built once, on first use, by the language's guarded
// initialisation, so any thread may ask; it never changes afterwards.
class CMgmtTunnelUtil
{
public:
    // Whether the management tunnel forces a value for the preference.
    static bool IsPreferenceOverridable(PreferenceId id);
    // Replaces value by the forced one when they differ; overridden tells whether it did.
    static void OverridePreferenceValue(PreferenceId id, std::string& value, bool& overridden);

private:
    static const std::map<PreferenceId, std::string>& mandatoryValues();
};
