// CStoragePath: the process-wide source of the system's directories (install, binaries,
// libraries, VPN data, profiles, per-user data, GUI resources, temporary). Part of vpn/Common/Utility.
#pragma once

#include <cstdint>
#include <string>

#include "VpnTunnelScope.h"

class CManualLock;

// Selects a per-user data folder below the home directory. The underlying type is fixed so that
// any int a caller casts in is a valid value of the type; one outside the list selects no folder.
enum PreferenceSubpath : int
{
    PREFERENCE_SUBPATH_NONE = 0,
    PREFERENCE_SUBPATH_VPN = 1,
    PREFERENCE_SUBPATH_POSTURE = 2,
    PREFERENCE_SUBPATH_UI = 3,
};

// Computes path texts only: it neither checks nor creates a directory. The texts are fixed at
// construction, so any thread may call the getters on an acquired instance. The instance pointer
// and the acquisition count are touched only under the class lock (getLock). Users hold an
// acquisition in a CInstanceSmartPtr<CStoragePath> for the duration of a lookup.
class CStoragePath
{
public:
    // Creates the instance, or acquires the existing one: unlike other process-wide classes a
    // second creation is not an error. The caller owns one acquisition in either case.
    [[nodiscard]] static long CreateSingletonInstance(CStoragePath*& instance);
    // The instance with one more acquisition, or null (nothing counted) when there is none.
    static CStoragePath* acquireInstance();
    // Drops one acquisition of instance; the last one destroys it. A pointer that is not the
    // registered instance is destroyed at once.
    static void releaseInstance(CStoragePath* instance);
    // The same for this instance; what CInstanceSmartPtr<CStoragePath> calls.
    void releaseInstance() { releaseInstance(this); }
    static std::uint32_t GetAcquisitionCount();

    // The install directory with a trailing '/'; the arguments are ignored.
    std::string GetMainPath(long = 0, bool = false) const;
    std::string GetBinariesPath(long = 0) const;
    // The install directory followed by "/lib": callers join names onto it as a path, so the
    // doubled slash is harmless and kept for compatibility with stored paths.
    std::string GetLibrariesPath(long = 0) const;
    std::string GetVpnGlobalDataPath() const;
    // No trailing slash; scope 1 is the management tunnel, every other value the user tunnel.
    std::string GetVpnProfilesPath(VPN_TUNNEL_SCOPE scope) const;
    // The home directory of userName (of the real user when empty) followed by '/'; "./" and a
    // warning when the password database has no such user.
    static std::string GetUserProgramDataPath(const std::string& userName);
    static std::string GetUserDataPath(PreferenceSubpath subpath, const std::string& userName,
                                       bool noSubfolder);
    std::string GetPreferencePath(bool perUser, PreferenceSubpath subpath,
                                  const std::string& userName, bool noSubfolder) const;
    // The graphical client's resources folder with a trailing '/', or the default location.
    static std::string GetUIResourcesPath();
    // Sets path to "/tmp/"; CSTORAGEPATH_ERROR_TEMPPATH_TOO_BIG when it is longer than capacity
    // (path is set all the same).
    [[nodiscard]] static long GetOSTempPath(std::string& path, unsigned long capacity);

    static CManualLock& getLock();

    virtual ~CStoragePath() = default;
    CStoragePath(const CStoragePath&) = delete;
    CStoragePath& operator=(const CStoragePath&) = delete;

private:
    explicit CStoragePath(long& result);

    std::string m_mainPath;
    std::string m_binariesBase;
    std::string m_unusedFirst;   // kept empty on this platform
    std::string m_unusedSecond;  // kept empty on this platform

    static CStoragePath* sm_pInstance;
    static std::uint32_t sm_uiAcquisitionCount;
};
