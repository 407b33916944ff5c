// PlatformUser: the password database as the system reads it: a user's home directory and uid,
// and whether a name can stand for a user at all. Part of vpn/Platform.
#pragma once

#include <string>

namespace vxplatform {

// The home directory of userName (of the current user when it is empty), through the reentrant
// lookups so concurrent callers never share getpw*'s static record. False when the user has no
// password-database entry or the entry no home directory. In builds with test seams the current
// user's home is SETTING_HOME_DIR when that is set.
bool UserHomeDirectory(const std::string& userName, std::string& home);

// The uid of a named user from the password database; false when the name is not plausible
// (IsPlausibleUserName) or has no entry.
bool UserIdOf(const std::string& userName, unsigned int& uid);

// The real uid of the process. In builds with test seams SETTING_REAL_UID, when set to a
// number, stands in for it.
unsigned int RealUserId();

// The login name of the process's real user from the password database; false when it has no
// entry there. In builds with test seams, while SETTING_HOME_DIR moves the current user's home,
// the name is empty (true): the current user's files are then reached through that home.
bool CurrentLoginName(std::string& name);

// Whether a non-empty name may be looked up as a user: one path component, never "." or "..".
bool IsPlausibleUserName(const std::string& userName);

}  // namespace vxplatform
