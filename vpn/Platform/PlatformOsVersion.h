// The running system's version record, standing in for the CoreServices version selectors.
// Part of vpn/Platform; the rest of the system asks its macOS-version questions of this record.
#pragma once

#include <string>

namespace vxplatform {

// The reported version as "major.minor.patch" (missing parts are 0); default "14.0.0".
inline constexpr const char* SETTING_OS_VERSION = "os_version";
inline constexpr const char* DEFAULT_OS_VERSION = "14.0.0";

struct SystemVersion
{
    unsigned int major = 0;
    unsigned int minor = 0;
    unsigned int patch = 0;
};

// The version the system reports. Linux is no macOS release, so the record is the macOS
// version this build behaves as: every predicate then takes the road it takes on that release.
// A malformed setting reads as the default. Thread-safe.
SystemVersion GetSystemVersion();

}  // namespace vxplatform
