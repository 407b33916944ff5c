// CStoragePath: path texts of the system's folders and the create/acquire/release protocol of
// its one instance. Part of vpn/Common/Utility.
#include "Utility/CStoragePath.h"

#include <mutex>
#include <vector>

#include "Conversion/auto_cfref.h"
#include "CoreFoundation/VxCoreFoundation.h"
#include "Logging/CAppLog.h"
#include "PlatformSettings.h"
#include "PlatformUser.h"
#include "ResultCodes.h"
#include "Utility/CManualLock.h"

// The registered instance and its count of acquisitions. Both are read and written only while
// getLock is held; the instance is null whenever the count has reached 0.
CStoragePath* CStoragePath::sm_pInstance = nullptr;
std::uint32_t CStoragePath::sm_uiAcquisitionCount = 0;

namespace {

// Returned when any step of the bundle lookup in GetUIResourcesPath fails; like a computed path,
// it ends with '/'.
constexpr const char* DEFAULT_UI_RESOURCES = "/Applications/Tovik/Tovik Solvane.app/Contents/Resources/";
constexpr const char* OS_TEMP_PATH = "/tmp/";

// Gives the folder name without its leading dot. GetUserDataPath adds the dot and a slash, so
// PREFERENCE_SUBPATH_VPN becomes ".vpn/".
const char* subpathName(PreferenceSubpath subpath)
{
    switch (subpath) {
    case PREFERENCE_SUBPATH_NONE: return nullptr;
    case PREFERENCE_SUBPATH_VPN: return "vpn";
    case PREFERENCE_SUBPATH_POSTURE: return "oquposture";
    case PREFERENCE_SUBPATH_UI: return "ui";
    }
    // A value outside the list, cast in by a caller: the home directory itself, as for NONE.
    return nullptr;
}

}  // namespace

CStoragePath::CStoragePath(long& result)
{
    // Nothing here can fail, so result is always 0, though CreateSingletonInstance still checks
    // it.
    result = 0;
    m_mainPath = vxplatform::InstallDir() + "/";
    // The binaries base equals the main path, so GetBinariesPath yields the install directory
    // followed by "/bin/".
    m_binariesBase = m_mainPath;
}

CManualLock& CStoragePath::getLock()
{
    // Never destroyed: releases may run from static destructors after main returns.
    static CManualLock* lock = new CManualLock();
    return *lock;
}

long CStoragePath::CreateSingletonInstance(CStoragePath*& instance)
{
    // Cleared first, so the caller sees null whenever creation fails.
    instance = nullptr;
    // Checking and creating under one lock keeps two threads from both creating an instance.
    std::lock_guard<CManualLock> guard(getLock());
    if (sm_pInstance != nullptr) {
        instance = acquireInstance();
        return 0;
    }
    long result = 0;
    auto* created = new CStoragePath(result);
    if (result != 0) {
        VX_LOG_RC('E', "CStoragePath::CStoragePath", result);
        // sm_pInstance is still null here, so releaseInstance finds that created is not the
        // registered instance and deletes it at once, without touching the count.
        releaseInstance(created);
        return result;
    }
    sm_pInstance = created;
    // The creator holds the first acquisition.
    sm_uiAcquisitionCount = 1;
    instance = created;
    return 0;
}

CStoragePath* CStoragePath::acquireInstance()
{
    std::lock_guard<CManualLock> guard(getLock());
    if (sm_pInstance == nullptr) return nullptr;
    ++sm_uiAcquisitionCount;
    return sm_pInstance;
}

void CStoragePath::releaseInstance(CStoragePath* instance)
{
    if (instance == nullptr) return;
    std::lock_guard<CManualLock> guard(getLock());
    if (instance != sm_pInstance) {
        delete instance;
        return;
    }
    // The check keeps the count from wrapping below zero. At 0 the instance is unregistered before
    // it is deleted, so a later acquireInstance returns null.
    if (sm_uiAcquisitionCount > 0) --sm_uiAcquisitionCount;
    if (sm_uiAcquisitionCount == 0) {
        sm_pInstance = nullptr;
        delete instance;
    }
}

std::uint32_t CStoragePath::GetAcquisitionCount()
{
    std::lock_guard<CManualLock> guard(getLock());
    return sm_uiAcquisitionCount;
}

std::string CStoragePath::GetMainPath(long, bool) const { return m_mainPath; }

std::string CStoragePath::GetBinariesPath(long) const { return m_binariesBase + "bin/"; }

std::string CStoragePath::GetLibrariesPath(long) const { return m_binariesBase + "/lib"; }

// For example, "<install>/vpn/".
std::string CStoragePath::GetVpnGlobalDataPath() const { return m_mainPath + "vpn" + "/"; }

std::string CStoragePath::GetVpnProfilesPath(VPN_TUNNEL_SCOPE scope) const
{
    // For example, "<install>/vpn/profile/mgmttun" for the management tunnel.
    return GetVpnGlobalDataPath() + (scope == VPN_TUNNEL_SCOPE_MANAGEMENT ? "profile/mgmttun" : "profile");
}

std::string CStoragePath::GetUserProgramDataPath(const std::string& userName)
{
    std::string home;
    if (!vxplatform::UserHomeDirectory(userName, home)) {
        VX_LOG_WARNING("Error retrieving user pswd struct.");
        return std::string(".") + "/";
    }
    return home + "/";
}

std::string CStoragePath::GetUserDataPath(PreferenceSubpath subpath, const std::string& userName,
                                          bool noSubfolder)
{
    std::string path = GetUserProgramDataPath(userName);
    const char* name = subpathName(subpath);
    // With noSubfolder, PREFERENCE_SUBPATH_NONE or a value outside the list, the result is the
    // home folder itself. Otherwise, for example, home H with PREFERENCE_SUBPATH_UI gives
    // "H/.ui/".
    if (!noSubfolder && name != nullptr) path += std::string(".") + name + "/";
    return path;
}

std::string CStoragePath::GetPreferencePath(bool perUser, PreferenceSubpath subpath,
                                            const std::string& userName, bool noSubfolder) const
{
    // A global preference path ignores subpath, userName and noSubfolder.
    return perUser ? GetUserDataPath(subpath, userName, noSubfolder) : GetVpnGlobalDataPath();
}

std::string CStoragePath::GetUIResourcesPath()
{
    // A bundle obtained by a Get function is not owned and is not released. The URL below comes
    // from a Copy function, so auto_cfref owns and releases it.
    CFBundleRef bundle = CFBundleGetBundleWithIdentifier(CFSTR("com.tovik.solvane.gui"));
    if (bundle == nullptr) {
        VX_LOG_WARNING("CFBundleGetBundleWithIdentifier returned NULL");
        return DEFAULT_UI_RESOURCES;
    }
    auto_cfref<CFURLRef> url(CFBundleCopyResourcesDirectoryURL(bundle));
    if (!url) {
        VX_LOG_WARNING("CFBundleCopyResourcesDirectoryURL returned NULL");
        return DEFAULT_UI_RESOURCES;
    }
    std::uint8_t buffer[1024] = {};
    // A path longer than the 1024-byte buffer makes this call return false, which falls back to
    // the default location.
    if (!CFURLGetFileSystemRepresentation(url.get(), true, buffer, sizeof(buffer))) {
        VX_LOG_WARNING("CFURLGetFileSystemRepresentation returned false");
        return DEFAULT_UI_RESOURCES;
    }
    std::string path(reinterpret_cast<const char*>(buffer));
    if (path.empty()) {
        VX_LOG_WARNING("CFURLGetFileSystemRepresentation returned empty file path");
        return DEFAULT_UI_RESOURCES;
    }
    if (path.back() != '/') path += '/';
    return path;
}

long CStoragePath::GetOSTempPath(std::string& path, unsigned long capacity)
{
    path = OS_TEMP_PATH;
    // The length is compared without a terminator, so a capacity of 5 is enough for the five
    // characters of "/tmp/".
    return path.size() > capacity ? CSTORAGEPATH_ERROR_TEMPPATH_TOO_BIG : 0;
}
