// The OS version record and its predicates, read from the platform's system-version record.
// Part of vpn/Common/Utility.
#include "Utility/OsVersion.h"

#include "PlatformOsVersion.h"
#include "Utility/SafeStrings.h"

namespace {

// True when the running system is a Mac at major.minor or later: major is compared first and minor
// only on an equal major, so 14.0 passes for (13, 2) while 13.1 does not.
bool macAtLeast(unsigned int major, unsigned int minor)
{
    const OsVersionInfo info = GetOsVersion();
    return info.platformType == OS_PLATFORM_MAC &&
           (info.majorVersion > major || (info.majorVersion == major && info.minorVersion >= minor));
}

}  // namespace

// Reads the platform record afresh on each call. The platform type is always set to the Mac, so
// every predicate below that asks for another type is false.
OsVersionInfo GetOsVersion()
{
    const vxplatform::SystemVersion system = vxplatform::GetSystemVersion();
    OsVersionInfo info;
    info.platformType = OS_PLATFORM_MAC;
    info.majorVersion = system.major;
    info.minorVersion = system.minor;
    info.patchVersion = system.patch;
    safe_strlcpyA(info.platformName, "Mac OS X", sizeof(info.platformName));
    // Each part is cast to int to match the %d conversions, giving text such as "14.2.1".
    safe_snprintfA(info.versionText, sizeof(info.versionText), "%d.%d.%d",
                  static_cast<int>(system.major), static_cast<int>(system.minor),
                  static_cast<int>(system.patch));
    return info;
}

// Bounded copy of the fixed name "Mac OS X"; a size of 0 writes nothing.
void GetOs_PlatformTypeString(char* buffer, unsigned int size)
{
    safe_strlcpyA(buffer, GetOsVersion().platformName, size);
}

void GetOs_PlatformVersionString(char* buffer, unsigned int size)
{
    safe_strlcpyA(buffer, GetOsVersion().versionText, size);
}

// Builds "major.minor.patch" from the record, for example "14.2.1", and parses it with both '.'
// and ',' accepted as separators.
Version GetOsVersionID()
{
    const OsVersionInfo info = GetOsVersion();
    return Version(std::to_string(info.majorVersion) + "." + std::to_string(info.minorVersion) + "." +
                       std::to_string(info.patchVersion),
                   ".,");
}

// A non-zero version passed in wins. Otherwise the running version is used only when useCurrent is
// set. With a zero version and useCurrent false the result is just "macOS".
std::string GetFriendlyOSInfo(const bool& useCurrent, const Version& version)
{
    // The zero version, parsed from empty text, is what every other version is compared against.
    const Version zero("", ".");
    Version chosen = zero;
    if (version.compare(zero) != 0)
        chosen = version;
    else if (useCurrent)
        chosen = GetOsVersionID();
    std::string text = "macOS";
    if (chosen.compare(zero) != 0) text += " " + chosen.ToString(0, ".");
    return text;
}

// Always false, whatever major and minor are given.
bool CheckOsVersion(unsigned char, unsigned char) { return false; }

// Always false here, since GetOsVersion never reports the unknown type; the same holds for the
// Windows, Linux and Solaris type tests below.
bool IsOs_UNKNOWN() { return GetOsVersion().platformType == OS_PLATFORM_UNKNOWN; }
bool IsOs_WIN32()
{
    const std::uint32_t type = GetOsVersion().platformType;
    return type >= OS_PLATFORM_WIN95 && type <= OS_PLATFORM_WINCE;
}
bool IsOs_WINNT_2000()
{
    const OsVersionInfo info = GetOsVersion();
    return info.platformType == OS_PLATFORM_WINNT && info.majorVersion >= 5;
}
bool IsOs_WINNT_2000_Only()
{
    const OsVersionInfo info = GetOsVersion();
    return info.platformType == OS_PLATFORM_WINNT && info.majorVersion == 5 && info.minorVersion == 0;
}
bool IsOs_MAC() { return GetOsVersion().platformType == OS_PLATFORM_MAC; }
bool IsOS_MacOSX_10_10_OrGreater() { return macAtLeast(10, 10); }
bool IsOS_MacOSX_10_11_OrGreater() { return macAtLeast(10, 11); }
bool IsOS_MacOSX_10_12_OrGreater() { return macAtLeast(10, 12); }
bool IsOS_MacOSX_10_13_OrGreater() { return macAtLeast(10, 13); }
bool IsOS_MacOSX_10_15_OrGreater() { return macAtLeast(10, 15); }
bool IsOS_MacOS_11_OrGreater() { return macAtLeast(11, 0); }
bool IsOS_MacOS_13_OrGreater() { return macAtLeast(13, 0); }
bool IsOS_MacOS_13_2_OrGreater() { return macAtLeast(13, 2); }
bool IsOS_MacOS_15_OrGreater() { return macAtLeast(15, 0); }
bool IsOS_MacOS_26_OrGreater() { return macAtLeast(16, 0); }
bool IsOs_LINUX() { return GetOsVersion().platformType == OS_PLATFORM_LINUX; }
bool IsOs_SOLARIS() { return GetOsVersion().platformType == OS_PLATFORM_SOLARIS; }

bool IsOs_WINNT_XP() { return false; }
bool IsOs_WINNT_XP_Only() { return false; }
bool IsOs_WINNT_XP_HomeEdition() { return false; }
bool IsOs_WINNT_2K3_Only() { return false; }
bool IsOs_Wow64() { return false; }
bool IsOs_Wow64_ARM64() { return false; }
bool IsOs_WIN_VISTA() { return false; }
bool IsOs_WIN_VISTA_Only() { return false; }
bool IsOs_WIN_7() { return false; }
bool IsOs_WIN_7_Only() { return false; }
bool IsOs_WIN_7_SP1() { return false; }
bool IsOs_WIN_8() { return false; }
bool IsOs_WIN_8_Only() { return false; }
bool IsOs_WIN_8Point10() { return false; }
bool IsOs_WIN_8Point10_Only() { return false; }
bool IsOs_WIN_10() { return false; }
bool IsOs_WIN_10_Only() { return false; }
bool IsOs_WIN_11() { return false; }
bool IsOs_WIN_11_Only() { return false; }
bool IsOs_WIN_Server() { return false; }
bool IsOs_LINUX_RedHat() { return false; }
bool IsOs_LINUX_SUSE() { return false; }
bool IsOs_LINUX_RedHat_7_Only() { return false; }
bool IsOs_LINUX_Ubuntu() { return false; }
bool IsOs_LINUX_Ubuntu_1804_OrGreater() { return false; }
bool IsOs_PalmWebOS() { return false; }
bool IsOs_AppleIOS() { return false; }
bool IsOs_WindowsPhone() { return false; }
bool IsOS_AppleIOS_7_OrGreater() { return false; }
bool IsOS_AppleIOS_10_OrGreater() { return false; }
bool IsOS_AppleIOS_12_OrGreater() { return false; }
bool IsOs_Android() { return false; }
bool IsOs_ChromeOS() { return false; }
bool IsOsType_Mobile() { return false; }
