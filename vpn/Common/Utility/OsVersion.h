// The running OS's version record and the platform predicates the system asks of it.
// Part of vpn/Common/Utility; the version comes from the platform layer's system-version record.
#pragma once

#include <cstdint>
#include <string>

#include "Utility/Version.h"

enum OS_PLATFORM_TYPE : std::uint32_t
{
    OS_PLATFORM_UNKNOWN = 0,
    OS_PLATFORM_WIN95 = 1,
    OS_PLATFORM_WIN98 = 2,
    OS_PLATFORM_WINNT = 3,
    OS_PLATFORM_WINCE = 4,
    OS_PLATFORM_MAC = 5,
    OS_PLATFORM_LINUX = 6,
    OS_PLATFORM_SOLARIS = 7,
};

struct OsVersionInfo
{
    std::uint32_t platformType = OS_PLATFORM_UNKNOWN;
    std::uint32_t majorVersion = 0;
    std::uint32_t minorVersion = 0;
    std::uint32_t patchVersion = 0;
    char platformName[64] = {};
    char versionText[256] = {};
};

// Read afresh on every call; every function here is reentrant.
OsVersionInfo GetOsVersion();
// Bounded copies: at most size - 1 characters and a terminating zero (nothing for size 0).
void GetOs_PlatformTypeString(char* buffer, unsigned int size);
void GetOs_PlatformVersionString(char* buffer, unsigned int size);
// major.minor.patch parsed with the separators ".,".
Version GetOsVersionID();
// "macOS", followed by a blank and the version when the chosen version is not zero.
std::string GetFriendlyOSInfo(const bool& useCurrent, const Version& version);
bool CheckOsVersion(unsigned char major, unsigned char minor);

bool IsOs_UNKNOWN();
bool IsOs_WIN32();
bool IsOs_WINNT_2000();
bool IsOs_WINNT_2000_Only();
bool IsOs_MAC();
bool IsOS_MacOSX_10_10_OrGreater();
bool IsOS_MacOSX_10_11_OrGreater();
bool IsOS_MacOSX_10_12_OrGreater();
bool IsOS_MacOSX_10_13_OrGreater();
bool IsOS_MacOSX_10_15_OrGreater();
bool IsOS_MacOS_11_OrGreater();
bool IsOS_MacOS_13_OrGreater();
bool IsOS_MacOS_13_2_OrGreater();
bool IsOS_MacOS_15_OrGreater();
// True from major 16 on: the release after 15 reports major 16 through the version selectors.
bool IsOS_MacOS_26_OrGreater();
bool IsOs_LINUX();
bool IsOs_SOLARIS();

// Questions about other platforms: always false here.
bool IsOs_WINNT_XP();
bool IsOs_WINNT_XP_Only();
bool IsOs_WINNT_XP_HomeEdition();
bool IsOs_WINNT_2K3_Only();
bool IsOs_Wow64();
bool IsOs_Wow64_ARM64();
bool IsOs_WIN_VISTA();
bool IsOs_WIN_VISTA_Only();
bool IsOs_WIN_7();
bool IsOs_WIN_7_Only();
bool IsOs_WIN_7_SP1();
bool IsOs_WIN_8();
bool IsOs_WIN_8_Only();
bool IsOs_WIN_8Point10();
bool IsOs_WIN_8Point10_Only();
bool IsOs_WIN_10();
bool IsOs_WIN_10_Only();
bool IsOs_WIN_11();
bool IsOs_WIN_11_Only();
bool IsOs_WIN_Server();
bool IsOs_LINUX_RedHat();
bool IsOs_LINUX_SUSE();
bool IsOs_LINUX_RedHat_7_Only();
bool IsOs_LINUX_Ubuntu();
bool IsOs_LINUX_Ubuntu_1804_OrGreater();
bool IsOs_PalmWebOS();
bool IsOs_AppleIOS();
bool IsOs_WindowsPhone();
bool IsOS_AppleIOS_7_OrGreater();
bool IsOS_AppleIOS_10_OrGreater();
bool IsOS_AppleIOS_12_OrGreater();
bool IsOs_Android();
bool IsOs_ChromeOS();
bool IsOsType_Mobile();
