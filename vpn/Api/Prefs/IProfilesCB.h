// IProfilesCB: what the profile manager tells the party that watches profile files: that
// profiles are about to be loaded, and that it is about to delete profile files itself.
// Part of the client API in vpn/Api/Prefs; held weakly by ProfileMgr.
#pragma once

#include "Prefs/ProfileMgr.h"

// Called on the thread that loads the profiles, under the preference manager's lock: an
// implementation must not call back into the preference manager.
class IProfilesCB
{
public:
    virtual ~IProfilesCB() = default;
    // Before the manager deletes profile files (argument 1); the answer is the action for the
    // reload that follows.
    virtual ProfileMgr::PROFILE_MONITOR_ACTION PrepForInBandProfileFileChanges(int reason) = 0;
    // At the start of every profile load.
    virtual void OnLoadingProfiles(ProfileMgr::PROFILE_MONITOR_ACTION action) = 0;
};
