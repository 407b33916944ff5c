// ConnectMgr, downloader: the installed or the gateway's downloader chosen by version,
// verified, launched with the caller's identities and waited for.
// Part of vpn/Api/ConnectMgr; runs on the thread that carries the connection attempt.
#include "ConnectMgr/ConnectMgr.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>

#include "CodeSign/CVerifyFileSignatureCollective.h"
#include "CodeSign/CodeSignature.h"
#include "Gateway/ConnectIfc.h"
#include "ConnectMgr/HxtLaunchText.h"
#include "IO/PrivateTempFolder.h"
#include "IPC/CCEvent.h"
#include "IPC/CProcessApi.h"
#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "Prefs/PreferenceBase.h"
#include "PreferenceIds.h"
#include "Prefs/PreferenceMgr.h"
#include "ResultCodes.h"
#include "Utility/CInstanceSmartPtr.h"
#include "Utility/CStoragePath.h"

namespace {

// Relative to the binaries folder returned by CStoragePath::GetBinariesPath;
// launchCachedDownloader runs this file in place.
constexpr const char* CACHED_DOWNLOADER = "vozuvirivirad.app/Contents/MacOS/vozuvirivirad";
// The file name the remote script gets inside the private temp folder; getDownloader writes it
// there through setDestFilePath.
constexpr const char* REMOTE_DOWNLOADER = "vozuvirivirad.sh";
// Read from the main storage path; only its first line is compared with the gateway's available
// version.
constexpr const char* INSTALLED_VERSION_FILE = "update.txt";
// Passed as the time limit to both WaitForProcess calls, so a wait ends only on process exit, a
// wait error or, for the remote downloader, the cancel event.
constexpr unsigned int NO_TIME_LIMIT = 0xFFFFFFFF;

// Used only to word the errno of a failed stat of the cached downloader in the log.
std::string errorText(int error)
{
    char buffer[256];
    return ::strerror_r(error, buffer, sizeof buffer);
}

// The first line of path; false when it cannot be opened or read.
bool readFirstLine(const std::string& path, std::string& line)
{
    std::ifstream file(path, std::ios::binary);
    return file.is_open() && static_cast<bool>(std::getline(file, line));
}

}  // namespace

// Returns 0 on success or an error code. The cached downloader runs first when useCachedDownloader
// allows it: exit 0 ends here with success, exit 2 means it asks for a newer downloader and the
// remote one follows, and any other status (launchCachedDownloader reports every local failure as
// 1) becomes CONNECTMGR_ERROR_UNEXPECTED.
long ConnectMgr::launchDownloader()
{
    // Starts at 2 so that skipping the cached downloader takes the same road as a cached run that
    // asks for a new downloader.
    unsigned int exitStatus = 2;
    if (useCachedDownloader()) {
        exitStatus = launchCachedDownloader();
        if (exitStatus == 0) return 0;
        if (exitStatus != 2) return CONNECTMGR_ERROR_UNEXPECTED;
    }
    // With the AggAuth flag set and no base package URI there is nowhere to fetch the script from,
    // so a cached exit of 2 ends the attempt here.
    if (!m_connectIfcData.getAggAuthFlag().empty() && m_connectIfcData.getBasePackageUri().empty())
        return CONNECTMGR_ERROR_NO_REMOTE_DOWNLOADER;
    if (const long rc = launchRemoteDownloader(exitStatus); rc != 0) {
        VX_LOG_RC('E', "ConnectMgr::launchRemoteDownloader", rc);
        return rc;
    }
    return 0;
}

// Decides in order: the AggAuth-without-base-URI case always uses the cached copy; a failed
// version fetch uses the remote one; AutoUpdate set to disabled uses the cached one; otherwise
// HxtLaunchText::InstalledIsCurrent compares the available and installed versions.
bool ConnectMgr::useCachedDownloader()
{
    if (!m_connectIfcData.getAggAuthFlag().empty() && m_connectIfcData.getBasePackageUri().empty()) return true;
    std::string available;
    if (m_connectIfcData.hasAvailableVersion()) {
        available = m_connectIfcData.getAvailableVersion();
    } else {
        // Reached only when the session has no available version yet; getUpdateFileContent leaves
        // the update file's text in the response string read below.
        ConnectIfc* exchange = launchExchange();
        const long rc = exchange != nullptr ? exchange->getUpdateFileContent(m_connectIfcData)
                                            : CONNECTIFC_ERROR_NOT_INITIALIZED;
        if (rc != 0) {
            VX_LOG_RC('E', "ConnectIfc::getUpdateFileContent", rc);
            return false;
        }
        available = m_connectIfcData.getResponseString().str();
    }
    {
        // A missing preference instance or a failed read is logged and falls through to the
        // version comparison; only a value equal to PreferenceDisabled forces the cached
        // downloader.
        CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
        if (!preferences) {
            VX_LOG_RC('E', "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        } else {
            std::string autoUpdate;
            if (const long rc = preferences->getPreferenceValue(AutoUpdate, autoUpdate); rc != 0)
                VX_LOG_RC_MSG('E', "PreferenceMgr::getPreference", rc, "AutoUpdate");
            else if (autoUpdate == PreferenceBase::PreferenceDisabled)
                return true;
        }
    }
    CInstanceSmartPtr<CStoragePath> storage(CStoragePath::acquireInstance());
    if (!storage) return false;
    std::string installed;
    // No storage instance or an unreadable version file means the remote downloader.
    if (!readFirstLine(storage->GetMainPath() + INSTALLED_VERSION_FILE, installed)) return false;
    return HxtLaunchText::InstalledIsCurrent(available, installed);
}

std::string ConnectMgr::buildDownloaderCmdLine(bool cached)
{
    // An empty result means the session lacks the URL, the auth cookie, or (outside AggAuth) the
    // config cookie; both launchers refuse to run on it.
    if (m_connectIfcData.getURL().empty() || !m_connectIfcData.hasAuthCookie() ||
        (m_connectIfcData.getAggAuthFlag().empty() && !m_connectIfcData.hasConfigCookie()))
        return "";
    // The whole line is one quoted, tab-separated argument; with an invoked-by code X and cached
    // true it is "-ipc<TAB>X<TAB>-cd" inside the quotes.
    std::string line = "\"-ipc\t" + getInvokedByCode();
    if (cached) line += "\t-cd";
    return line + "\"";
}

// Returns the downloader's exit status, with 1 standing for every local failure (no storage, no
// file, no command line, verifier, launch or wait failure).
unsigned int ConnectMgr::launchCachedDownloader()
{
    CInstanceSmartPtr<CStoragePath> storage(CStoragePath::acquireInstance());
    if (!storage) {
        VX_LOG_RC('E', "CInstanceSmartPtr<StoragePath>", CSTORAGEPATH_ERROR_NO_INSTANCE);
        return 1;
    }
    const std::string path = storage->GetBinariesPath() + CACHED_DOWNLOADER;
    struct stat info{};
    // Checks only that the cached downloader exists before any launch work is done.
    if (::stat(path.c_str(), &info) != 0) {
        const int error = errno;
        VX_LOG_RC_MSG('E', "tchar.h::_tstat", error, "%s", errorText(error).c_str());
        return 1;
    }
    const std::string line = buildDownloaderCmdLine(true);
    if (line.empty()) return 1;
    // Must stay alive until Launch returns, because attributes keeps only its c_str pointer; the
    // team identifier is the single expected signer here.
    const std::string team = vxplatform::MakerTeamIdentifier();
    CVerifyFileSignatureCollective verifier;
    CProcessApi process;
    CProcessApi::ProcessAttributes attributes;
    attributes.verifySignature = true;
    attributes.primaryExpectedSigner = team.c_str();
    if (const long rc = process.SetVerifyFileSignature(&verifier); rc != 0) {
        VX_LOG_RC('E', "SetVerifyFileSigner", rc);
        return 1;
    }
    VX_LOG_WARNING("Launching Cached Downloader:\npath: '%s'\ncmd:  '%s'", LogSafeText::Escape(path).c_str(),
                   LogSafeText::Escape(line).c_str());
    if (const long rc = process.Launch(attributes, path.c_str(), line.c_str(), nullptr); rc != 0) {
        VX_LOG_RC_MSG('E', "ProcessApi::Launch", rc, "Failed to launch the cached downloader");
        return 1;
    }
    VX_LOG_RC_MSG('I', "ConnectMgr::launchCachedDownloader", 0, "Successfully launched the cached downloader");
    // A wait failure forces 1, so launchDownloader treats it as unexpected and never as a request
    // for a new downloader.
    unsigned int exitStatus = 1;
    if (const long rc = process.WaitForProcess(attributes.processId, exitStatus, nullptr, false, NO_TIME_LIMIT);
        rc != 0) {
        VX_LOG_RC_MSG('E', "ProcessApi::WaitForProcess", rc, "Failure in waiting for cached downloader, pid: %d",
                      attributes.processId);
        exitStatus = 1;
    }
    if (exitStatus == 0)
        VX_LOG_RC_MSG('I', "ConnectMgr::launchCachedDownloader", exitStatus, "Cached Downloader terminated normally");
    else if (exitStatus == 2)
        VX_LOG_RC_MSG('I', "ConnectMgr::launchCachedDownloader", exitStatus,
                      "Cached Downloader terminated - get new Downloader");
    else
        VX_LOG_RC_MSG('E', "ConnectMgr::launchCachedDownloader", exitStatus, "Cached Downloader terminated abnormally");
    return exitStatus;
}

long ConnectMgr::launchRemoteDownloader(unsigned int& exitStatus)
{
    // Preset to 1 so every early return leaves the caller a non-success status.
    exitStatus = 1;
    CInstanceSmartPtr<CStoragePath> storage(CStoragePath::acquireInstance());
    if (!storage) {
        VX_LOG_RC('E', "CInstanceSmartPtr<StoragePath>", CSTORAGEPATH_ERROR_NO_INSTANCE);
        return CSTORAGEPATH_ERROR_NO_INSTANCE;
    }
    ConnectIfc* exchange = launchExchange();
    // Checked before the temp folder is made or anything is fetched.
    if (exchange != nullptr && exchange->isHttpNotAllowed()) return CONNECTMGR_ERROR_HTTPS_NOT_ALLOWED;
    // The script is downloaded into a folder only this user can enter, run from there through
    // the descriptor the launcher verified, and removed with the folder on every road.
    PrivateTempFolder folder;
    if (folder.Create() != 0) return GLOBAL_ERROR_UNEXPECTED;
    const std::string script = folder.File(REMOTE_DOWNLOADER);
    // Tells getDownloader where to write the script it fetches.
    m_connectIfcData.setDestFilePath(script);
    const long downloaded = exchange != nullptr ? exchange->getDownloader(m_connectIfcData)
                                                : CONNECTIFC_ERROR_NOT_INITIALIZED;
    if (downloaded != 0) {
        VX_LOG_RC('E', "ConnectIfc::getDownloader", downloaded);
        return downloaded;
    }
    VX_LOG_INFO("Successfully downloaded the downloader.");
    (void)::chmod(script.c_str(), 0600);
    // Built only after the download; on an empty line the folder's destructor still removes the
    // script.
    const std::string line = buildDownloaderCmdLine(false);
    if (line.empty()) {
        VX_LOG_RC_MSG('E', "ConnectMgr::buildDownloaderCmdLine", CONNECTMGR_ERROR_UNEXPECTED,
                      "The session lacks what the downloader needs; it is not launched.");
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    // The downloader runs with the caller's own identities: a program from the network never
    // gets more rights than the user who started the connection.
    const std::string signer = vxplatform::MakerSignerName();
    const std::string team = vxplatform::MakerTeamIdentifier();
    CVerifyFileSignatureCollective verifier;
    CProcessApi process;
    CProcessApi::ProcessAttributes attributes;
    attributes.verifySignature = true;
    // Two accepted signers, the maker's signer name and team identifier; both strings must outlive
    // Launch since only their pointers are stored.
    attributes.primaryExpectedSigner = signer.c_str();
    attributes.secondaryExpectedSigner = team.c_str();
    // Points the verifier at a launch argument, so the downloaded script and not only the shell is
    // checked.
    attributes.verifiedArgumentIndex = 1;
    if (const long rc = process.SetVerifyFileSignature(&verifier); rc != 0) {
        VX_LOG_RC('E', "SetVerifyFileSignature", rc);
        return rc;
    }
    const std::string shell = ShellPath();
    VX_LOG_WARNING("Launching Remote Downloader:\npath: '%s'\ncmd:  '%s'", LogSafeText::Escape(script).c_str(),
                   LogSafeText::Escape(line).c_str());
    if (const long rc = process.Launch(attributes, shell.c_str(), script.c_str(), line.c_str(), nullptr); rc != 0) {
        VX_LOG_RC_MSG('E', "CProcessApi::Launch", rc, "Failed to launch the downloader.");
        return rc;
    }
    VX_LOG_INFO("Successfully launched the downloader.");
    // Lets another thread cut the wait short; the event is deleted right after the wait whether it
    // fired or not.
    CCEvent* cancel = getCancelWaitEvent();
    long result = process.WaitForProcess(attributes.processId, exitStatus, cancel, false, NO_TIME_LIMIT);
    deleteCancelWaitEvent();
    // An interrupted wait is returned to the caller unchanged, while a clean wait with a non-zero
    // exit status becomes CONNECTMGR_ERROR_DOWNLOADER_ABNORMAL_EXIT; exitStatus still holds the
    // raw status.
    if (result == PROCESS_API_ERROR_WAIT_INTERRUPTED) {
        VX_LOG_RC_MSG('I', "CProcessApi::WaitForProcess", result, "Downloader wait interrupted.");
    } else if (result != 0) {
        VX_LOG_RC_MSG('E', "CProcessApi::WaitForProcess", result, "Failure in waiting for downloader.");
    } else if (exitStatus != 0) {
        VX_LOG_RC_MSG('E', "CProcessApi::WaitForProcess", exitStatus, "Downloader terminated abnormally");
        result = CONNECTMGR_ERROR_DOWNLOADER_ABNORMAL_EXIT;
    } else {
        VX_LOG_INFO("Downloader terminated normally.");
    }
    return result;
}

