// IPreferenceUpdateCB: what the preference manager tells the party that owns the client API
// after each load of the preferences, and how that party may override single values first.
// Part of the client API in vpn/Api/Prefs; registered with PreferenceMgr::AddPreferenceUpdateCB.
#pragma once

#include <string>

#include "PreferenceIds.h"

// Called on the thread that loaded the preferences, with no lock of the manager held, except
// after PreferenceMgr::reloadLocalPolicy, whose whole run holds the manager's lock. An
// implementation may call back into the manager (its lock is recursive). Two loads on two
// threads may call one interface at the same time. Once RemovePreferenceUpdateCB has returned
// (on a thread that is not itself inside one of these calls), the interface is called no more.
class IPreferenceUpdateCB
{
public:
    // A load finished; called once per registered interface after all overrides.
    virtual void OnLoadPreferencesComplete() = 0;
    // Whether this interface wants to override the preference.
    virtual bool IsPreferenceOverridable(PreferenceId id) = 0;
    // May replace value; sets changed when it did.
    virtual void OverridePreferenceValue(PreferenceId id, std::string& value, bool& changed) = 0;

protected:
    virtual ~IPreferenceUpdateCB() = default;
};
