// The system version record on Linux: the macOS release this build behaves as, from a setting.
// Part of vpn/Platform.
#include "PlatformOsVersion.h"

#include <cerrno>
#include <cstdlib>

#include "PlatformSettings.h"

namespace vxplatform {
namespace {

// Parses "a[.b[.c]]" of decimal numbers; false for anything else.
bool parseVersion(const std::string& text, SystemVersion& version)
{
    unsigned int parts[3] = {0, 0, 0};
    const char* p = text.c_str();
    for (int i = 0; i < 3; ++i) {
        if (*p < '0' || *p > '9') return false;
        errno = 0;
        char* end = nullptr;
        unsigned long value = std::strtoul(p, &end, 10);
        if (errno != 0 || value > 0xFFFFu) return false;
        parts[i] = static_cast<unsigned int>(value);
        p = end;
        if (*p == '\0') break;
        if (*p != '.' || i == 2) return false;
        ++p;
    }
    version = {parts[0], parts[1], parts[2]};
    return true;
}

}  // namespace

SystemVersion GetSystemVersion()
{
    SystemVersion version;
    if (!parseVersion(GetSetting(SETTING_OS_VERSION, DEFAULT_OS_VERSION), version))
        parseVersion(DEFAULT_OS_VERSION, version);
    return version;
}

}  // namespace vxplatform
