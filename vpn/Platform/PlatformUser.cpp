// PlatformUser: home directories from the password database. Part of vpn/Platform.
#include "PlatformUser.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "PlatformSettings.h"

namespace vxplatform {

unsigned int RealUserId()
{
#ifdef VX_TEST_SEAMS
    const std::string value = GetSetting(SETTING_REAL_UID, "");
    char* end = nullptr;
    const unsigned long uid = std::strtoul(value.c_str(), &end, 10);
    if (!value.empty() && end != nullptr && *end == '\0') return static_cast<unsigned int>(uid);
#endif
    return static_cast<unsigned int>(::getuid());
}

bool UserHomeDirectory(const std::string& userName, std::string& home)
{
#ifdef VX_TEST_SEAMS
    if (userName.empty()) {
        home = GetSetting(SETTING_HOME_DIR, "");
        if (!home.empty()) return true;
    }
#endif
    if (!userName.empty() && userName.find('\0') != std::string::npos) return false;
    long bufferSize = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    if (bufferSize < 1024) bufferSize = 16384;
    std::vector<char> buffer(static_cast<size_t>(bufferSize));
    passwd entry{};
    passwd* found = nullptr;
    const int rc = userName.empty()
                       ? ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)
                       : ::getpwnam_r(userName.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') return false;
    home = found->pw_dir;
    return true;
}

bool IsPlausibleUserName(const std::string& userName)
{
    return !userName.empty() && userName != "." && userName != ".." &&
           userName.find('/') == std::string::npos && userName.find('\0') == std::string::npos;
}

}  // namespace vxplatform
