// PlatformUser: home directories and user ids from the password database. Part of vpn/Platform.
#include "PlatformUser.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "PlatformSettings.h"

namespace vxplatform {

// In builds with test seams, SETTING_REAL_UID replaces getuid only when the whole string parses as
// decimal: "501" gives 501, while "501x" stops at 'x' and falls back to getuid.
unsigned int RealUserId()
{
#ifdef VX_TEST_SEAMS
    const std::string value = GetSetting(SETTING_REAL_UID, "");
    char* end = nullptr;
    const unsigned long uid = std::strtoul(value.c_str(), &end, 10);
    // The empty check is needed because strtoul consumes nothing from "" yet leaves end on the
    // terminator, so an unset setting would otherwise read as uid 0.
    if (!value.empty() && end != nullptr && *end == '\0') return static_cast<unsigned int>(uid);
#endif
    return static_cast<unsigned int>(::getuid());
}

namespace {

// One password-database entry: the current user's for an empty name, else the named user's.
// Reentrant lookups, so concurrent callers never share getpw*'s static record.
bool LookUpUser(const std::string& userName, std::string& name, std::string& home, unsigned int* uid = nullptr)
{
    // c_str() would cut a name with an embedded NUL short and look up a different user, so such a
    // name is refused.
    if (!userName.empty() && userName.find('\0') != std::string::npos) return false;
    long bufferSize = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when there is no set limit; below 1024 bytes, 16384 is used instead.
    if (bufferSize < 1024) bufferSize = 16384;
    std::vector<char> buffer(static_cast<size_t>(bufferSize));
    passwd entry{};
    passwd* found = nullptr;
    const int rc = userName.empty()
                       ? ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)
                       : ::getpwnam_r(userName.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (rc != 0 || found == nullptr) return false;
    // pw_name and pw_dir point into buffer, so they are copied before it goes out of scope.
    name = found->pw_name != nullptr ? found->pw_name : "";
    home = found->pw_dir != nullptr ? found->pw_dir : "";
    if (uid != nullptr) *uid = static_cast<unsigned int>(found->pw_uid);
    return true;
}

}  // namespace

bool CurrentLoginName(std::string& name)
{
#ifdef VX_TEST_SEAMS
    if (!GetSetting(SETTING_HOME_DIR, "").empty()) {
        name.clear();
        return true;
    }
#endif
    std::string home;
    return LookUpUser("", name, home) && !name.empty();
}

bool UserHomeDirectory(const std::string& userName, std::string& home)
{
#ifdef VX_TEST_SEAMS
    if (userName.empty()) {
        home = GetSetting(SETTING_HOME_DIR, "");
        if (!home.empty()) return true;
    }
#endif
    std::string name;
    std::string found;
    // An entry with an empty home counts as a failure, and home is then left untouched.
    if (!LookUpUser(userName, name, found) || found.empty()) return false;
    home = found;
    return true;
}

bool UserIdOf(const std::string& userName, unsigned int& uid)
{
    std::string name;
    std::string home;
    // The plausibility check runs first, so an empty name never reaches LookUpUser, which would
    // otherwise look up the current user.
    return IsPlausibleUserName(userName) && LookUpUser(userName, name, home, &uid);
}

bool IsPlausibleUserName(const std::string& userName)
{
    return !userName.empty() && userName != "." && userName != ".." &&
           userName.find('/') == std::string::npos && userName.find('\0') == std::string::npos;
}

}  // namespace vxplatform
