// ConnectMgr, posture assessment: the gateway's posture version and paths file, the per-user
// cache, and the launch of the posture library or of the legacy posture stub.
// Part of vpn/Api/ConnectMgr; runs on the thread that carries the connection attempt.
#include "ConnectMgr/ConnectMgr.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

#include "Public/CertObj.h"
#include "CodeSign/CVerifyFileSignatureCollective.h"
#include "CodeSign/CodeSignature.h"
#include "Gateway/CTransportCurlStatic.h"
#include "Gateway/ConnectIfc.h"
#include "ConnectMgr/HxtApi.h"
#include "ConnectMgr/HxtLaunchText.h"
#include "Public/IClientIfcBase.h"
#include "IO/CUniqueFd.h"
#include "IO/FileOperations.h"
#include "IO/PrivateTempFolder.h"
#include "IPC/CProcessApi.h"
#include "Logging/CAppLog.h"
#include "Logging/CLoggingMessages.h"
#include "Logging/LogSafeText.h"
#include "PlatformProcess.h"
#include "PlatformSettings.h"
#include "Gateway/ProxyIfc.h"
#include "ResultCodes.h"
#include "Utility/CIPAddr.h"
#include "Utility/CHModuleMgr.h"
#include "Utility/CInstanceSmartPtr.h"
#include "Utility/CStoragePath.h"
#include "Utility/URL.h"
#include "Utility/sysutils.h"

namespace {

// Name the library takes in the cache and in the private copy folder. getHxtDllFileInformation
// returns it when the paths file parses, and that choice sends the launch through the library's
// entry points rather than the shell stub.
constexpr const char* LIBRARY_FILE = "libhxt.dylib";
// Name returned by every failed paths-file step; with it the use-API flag is cleared and
// doHxtLaunch runs the stub through the shell.
constexpr const char* STUB_FILE = "inst.sh";
// Holds one line, the version last downloaded into the cache; useCachedHXTStub compares it byte
// for byte with the gateway's version.
constexpr const char* UPDATE_FILE = "update.txt";
// Appended to the user's program data path; it ends in '/', so file names are appended to
// getHXTCacheDir() without a separator.
constexpr const char* CACHE_FOLDER = "/.tovik/vpn/cache/lib64_appid/";
// Library downloads carry this suffix: gunzipHxtLibrary strips it to name the output, and
// downloadHxtFile strips it to name the signature file.
constexpr const char* COMPRESSED_SUFFIX = ".gz";
// logAndRetreiveHXTOrScoutraErrorText treats a report text equal to this one as saying nothing,
// and falls back to the HXT error text.
constexpr const char* DEFAULT_SCAN_TEXT = "Contact your IT administrator for more assistance.";
// Chosen when prelogin returns -503, and passed to the user without the "Posture Assessment
// Failed: " prefix.
constexpr const char* SLOW_NETWORK_TEXT =
    "Posture Assessment: Connection attempt has failed due to a slow network connection or network related issue. "
    "Please retry the connection.";
constexpr const char* SIGNATURE_TEXT = "HXT library signature verification failed.";
constexpr const char* SCAN_FAILED_TEXT = "Scoutra failed to complete without errors.";
// gunzip of a posture library takes well under a second; a hung one must not hold the attempt.
constexpr unsigned int GUNZIP_LIMIT_MS = 60000;
// The longest status text taken from the library's report.
constexpr std::size_t MAX_REPORT_TEXT = 4096;
// The longest stub path taken.
constexpr std::size_t STUB_PATH_BUFFER = 1024;

// The texts handed to the library stay alive until the same parameter is set again: the
// library may keep the pointers. Changed only on the connection attempt's thread.
std::map<int, std::string>& libraryArguments()
{
    // Built on first use. One string per identifier. std::map keeps an element's address when
    // other keys are inserted, so setting a new identifier leaves the pointers already handed out
    // for earlier ones valid.
    static std::map<int, std::string> arguments;
    return arguments;
}

// Used to leave HXT_ARG_HOST_NAME unset when the gateway URL names its host by address. One outer
// pair of brackets is stripped first, so "[fe80::1]" is tested as "fe80::1" and counts as an
// address.
bool isAddressText(const std::string& host)
{
    std::string bare = host;
    if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
    return CIPAddr::IsIPv4Address(bare.c_str()) || CIPAddr::IsIPv6Address(bare.c_str());
}

// Identity of an open file's content; a rewrite in place changes it.
struct FileStamp
{
    // The fields filled from fstat; a failed Read leaves them as they were and returns false.
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    bool Read(int fd)
    {
        struct stat info{};
        if (::fstat(fd, &info) != 0) return false;
        device = info.st_dev;
        inode = info.st_ino;
        size = info.st_size;
        modified = info.st_mtim;
        changed = info.st_ctim;
        return true;
    }
    // Every field must match, to the nanosecond. The change time is part of it because a rewrite
    // that restores the modification time still moves the change time, which a process cannot set
    // back.
    bool operator==(const FileStamp& other) const
    {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

#ifdef VX_TEST_SEAMS
// Set only through SetHxtAfterVerifyHookForTest. loadHxtApi calls it with the copy's path between
// the signature check and the second stamp read, so a test can change the file in exactly that
// window.
void (*g_afterVerifyHook)(const std::string& copy) = nullptr;
// When set, doHXTStubLaunch hands this verifier to the launcher in place of its own collective
// verifier.
IVerifyFileSignature* g_stubVerifier = nullptr;
#endif

std::string hxtGatewayUrl(const ConnectIfcData& record)
{
    URL current;
    (void)current.setURL(record.getURL());
    URL gateway;
    std::string host;
    CIPAddr primary = record.getPeerPrimaryIPAddress();
    CIPAddr secondary = record.getPeerSecondaryIPAddress();
    // IPv6 addresses are bracketed so that a port appended after them stays apart from the
    // address's own colons.
    const auto addressHost = [](CIPAddr& address) {
        const std::string text = address.getIPAddrStr();
        return address.isIPv6() ? "[" + text + "]" : text;
    };
    if (!primary.isZero() && record.getUsePeerPrimaryIPAddress())
        host = addressHost(primary);
    else if (secondary.isZero())
        host = current.getHostFragment();
    else
        host = addressHost(secondary);
    std::string text = "https://" + host;
    if (record.hasPort()) text += ":" + record.getPort();
    (void)gateway.setURL(text + "/");
    return gateway.getURL(URL::PROTOCOL_HTTPS);
}

// Empty when the record has no start URL or the current URL fails to parse. Otherwise the scheme,
// host and port of the current URL are kept and only its location is replaced by the start URL.
std::string hxtStartUrl(const ConnectIfcData& record)
{
    if (record.getHXTStartUrl().empty()) return "";
    URL start;
    if (start.setURL(record.getURL()) != 0) return "";
    start.setLocation(record.getHXTStartUrl());
    return start.getURL(URL::PROTOCOL_HTTPS);
}

// Drops the first character of the original location, e.g. "/sales" gives "sales". The empty check
// is needed because substr(1) on an empty string throws std::out_of_range.
std::string hxtGroup(const ConnectIfcData& record)
{
    const std::string location = record.getOrigLocation();
    return location.empty() ? std::string() : location.substr(1);
}

// Empty without a proxy; otherwise the proxy's host data as the proxy object formats it.
std::string hxtProxyText(const ConnectIfcData& record)
{
    if (!record.hasProxy()) return "";
    return record.getProxy()->getProxyHostData();
}

// A record that claims a client certificate but returns none still yields an empty thumbprint
// rather than a null dereference.
std::string hxtClientThumbprint(const ConnectIfcData& record)
{
    CertObj* cert = record.getClientAuthCert();
    return cert != nullptr ? cert->getCertThumbprint() : std::string();
}

// The value is stored in libraryArguments() first, and the pointer passed is the stored string's,
// so it outlives this call. setter must already be the resolved hxt_setarg entry point;
// doHxtApiLaunch only calls this after isHxtApiLoaded or loadHxtApi succeeded.
void setHxtArgument(void* setter, int identifier, const std::string& value)
{
    std::string& kept = libraryArguments()[identifier];
    kept = value;
    reinterpret_cast<hxt_setarg_fn>(setter)(identifier, kept.c_str());
}

// The stub's values; false without a start URL.
bool hxtStubValues(const ConnectIfcData& record, bool startBeforeLogon, HxtLaunchText::StubValues& values)
{
    // All the stub's values come from the record, except the start-before-logon flag, which the
    // caller passes.
    values.ticket = record.getHXTTicket();
    values.group = hxtGroup(record);
    values.serverThumbprint = record.getServerCertThumbprint();
    values.clientThumbprint = record.hasClientAuthCert() ? hxtClientThumbprint(record) : std::string();
    values.startUrl = hxtStartUrl(record);
    // Unlike the library path, the stub gets the record's URL as it is, not the address-based URL
    // from hxtGatewayUrl.
    values.gatewayUrl = record.getURL();
    values.token = record.getHXTToken();
    values.proxy = hxtProxyText(record);
    values.startBeforeLogon = startBeforeLogon;
    // Only the start URL decides the result; an empty ticket, token or thumbprint still gives true
    // here.
    return !values.startUrl.empty();
}

}  // namespace

// One library per process, shared by every ConnectMgr. The five entry points below are set
// together by loadHxtApi and cleared together when unloading succeeds or a resolve fails.
CHModuleMgr ConnectMgr::sm_HXTMod;
void* ConnectMgr::sm_hxt_init = nullptr;
void* ConnectMgr::sm_hxt_setarg = nullptr;
void* ConnectMgr::sm_hxt_prelogin = nullptr;
void* ConnectMgr::sm_hxt_run = nullptr;
void* ConnectMgr::sm_hxt_free = nullptr;

#ifdef VX_TEST_SEAMS
// Installs or removes, with nullptr, the hook loadHxtApi runs after verification.
void ConnectMgr::SetHxtAfterVerifyHookForTest(void (*hook)(const std::string& copy))
{
    g_afterVerifyHook = hook;
}

// Installs the verifier doHXTStubLaunch uses instead of its own; nullptr restores the normal one.
void ConnectMgr::SetStubVerifierForTest(IVerifyFileSignature* verifier)
{
    g_stubVerifier = verifier;
}
#endif

// Prefers the exchange this object owns, set for example by setConnectIfcForTest, and otherwise
// the one getConnectIfc returns. Every caller here checks the result for nullptr.
ConnectIfc* ConnectMgr::launchExchange()
{
    return m_connectIfc ? m_connectIfc.get() : getConnectIfc();
}

std::string ConnectMgr::ShellPath()
{
    // The launcher opens a verified launch's program without following a link at its end, and
    // "/bin/sh" is one on most systems: the system's own links are resolved first.
    char resolved[PATH_MAX];
    // When realpath fails, the unresolved "/bin/sh" is used as it is.
    return ::realpath("/bin/sh", resolved) != nullptr ? std::string(resolved) : std::string("/bin/sh");
}

#ifdef VX_TEST_SEAMS
void ConnectMgr::setConnectIfcForTest(std::unique_ptr<ConnectIfc> exchange)
{
    m_connectIfc = std::move(exchange);
}

// Unloads only a fully resolved library, and ignores the unload's result.
void ConnectMgr::unloadHxtApiForTest()
{
    if (isHxtApiLoaded()) (void)unloadHxtApi();
}
#endif

// Also reached from handleHxtApiStateCB, on whatever thread the library reports from.
void ConnectMgr::postHxtNotice(const std::string& text)
{
    m_client.notice(text, MSGTYPE_INFO, false, false, false, false);
}

// The attempt continues only if the launch succeeded and the record's response type is stub
// success; otherwise the warning logs the launch result as 1 or 0, along with the response type.
bool ConnectMgr::processHXTData()
{
    VX_LOG_INFO("HXT detected, launching HXT.");
    postHxtNotice("Posture Assessment: Required for access");
    (void)m_connectIfcData.createHXTEvent();
    // Sets the record's response type on both its success and failure paths; that value is what
    // the check below reads.
    const bool launched = launchHXTStub();
    if (launched && m_connectIfcData.getResponseType() == RESPONSE_HXT_STUB_SUCCESS) {
        VX_LOG_INFO("HXT launched, continuing until token is validated.");
        postHxtNotice("Posture Assessment: Initiating...");
        return true;
    }
    VX_LOG_RC_MSG('W', "launchHXTStub", 0, "returned %d and response %d", launched ? 1 : 0,
                  static_cast<int>(m_connectIfcData.getResponseType()));
    return false;
}

// Order matters: the version comes from the gateway first; the paths file then picks library or
// stub and sets the use-API flag; the cache is tried only when the versions match; only then comes
// a download. Any failure leaves RESPONSE_HXT_FAILED in the record.
bool ConnectMgr::launchHXTStub()
{
    VX_LOG_INFO("Gathering HXT version information.");
    postHxtNotice("Posture Assessment: Checking for updates...");
    std::string availableVersion;
    if (const long rc = getHXTAvailableVersion(availableVersion); rc != 0) {
        VX_LOG_RC('E', "ConnectMgr::getHXTVersionAvailable", rc);
        m_connectIfcData.setHxtErrorText("Unable to get the available HXT version from the secure gateway.");
        m_connectIfcData.setResponseType(RESPONSE_HXT_FAILED);
        return false;
    }
    // Must run before any launch: it sets or clears the use-API flag, which doHxtLaunch,
    // downloadHxtFile and launchRemoteHXTStub all read.
    const std::string fileName = getHxtDllFileInformation();
    bool launched = false;
    // An empty version never matches the cache, so it always leads to a download.
    if (!availableVersion.empty() && useCachedHXTStub(availableVersion, fileName)) {
        VX_LOG_INFO("Launching HXT using the locally installed version.");
        postHxtNotice("Posture Assessment: Initiating...");
        launched = launchCachedHXTStub(fileName);
    }
    // Reached also after a cached launch failed. The loaded library must be gone before a download
    // overwrites its file; if unloading fails, no download is tried.
    if (!launched && unloadHxtApiForUpdate()) {
        VX_LOG_INFO("Downloading and launching HXT.");
        launched = launchRemoteHXTStub(availableVersion, fileName);
    }
    if (!launched) {
        VX_LOG_ERROR("HXT failed to launch.");
        m_connectIfcData.setResponseType(RESPONSE_HXT_FAILED);
        postHxtNotice("Posture Assessment: Failed");
        return false;
    }
    VX_LOG_INFO("HXT successfully launched.");
    m_connectIfcData.setResponseType(RESPONSE_HXT_STUB_SUCCESS);
    postHxtNotice("Posture Assessment: Active");
    return true;
}

// True at once when nothing is loaded. Otherwise the library's session is freed before the library
// is unloaded, and a failed unload leaves an error text for the user.
bool ConnectMgr::unloadHxtApiForUpdate()
{
    if (!isHxtApiLoaded()) return true;
    freeHxtApi("HXT update required");
    VX_LOG_INFO("Unloading HXT DLL for update.");
    if (const long rc = unloadHxtApi(); rc != 0) {
        m_connectIfcData.setHxtErrorText("Unable to unload the HXT library for updating.");
        VX_LOG_RC('W', "HModuleMgr::STFreeLibrary", rc);
        return false;
    }
    m_connectIfcData.resetHxtErrorText();
    VX_LOG_INFO("Done unloading HXT DLL for update.");
    return true;
}

bool ConnectMgr::isHxtApiLoaded()
{
    // The library is held only with all five entry points resolved.
    return sm_hxt_init != nullptr && sm_hxt_setarg != nullptr && sm_hxt_prelogin != nullptr && sm_hxt_run != nullptr &&
           sm_hxt_free != nullptr;
}

// The pointers are cleared only when the free succeeds; after a failed free, isHxtApiLoaded still
// reports the library as held.
long ConnectMgr::unloadHxtApi()
{
    // Once unloaded, nothing of the library may be called again.
    const long rc = sm_HXTMod.STFreeLibrary();
    if (rc == 0) {
        sm_hxt_init = sm_hxt_setarg = sm_hxt_prelogin = sm_hxt_run = sm_hxt_free = nullptr;
    }
    return rc;
}

// Same steps as the update unload, but a failure is only logged and no error text is set.
void ConnectMgr::unloadHxtApiForDealloc()
{
    if (!isHxtApiLoaded()) return;
    freeHxtApi("Deallocating");
    VX_LOG_INFO("Unloading HXT DLL for dealloc.");
    if (const long rc = unloadHxtApi(); rc != 0) {
        VX_LOG_RC('W', "HModuleMgr::STFreeLibrary", rc);
        return;
    }
    VX_LOG_INFO("Done unloading HXT DLL for dealloc.");
}

// The version is the gateway's update-file response with its line ends trimmed. An empty response
// gives CONNECTMGR_ERROR_UNKNOWN and a rejected trim gives CONNECTMGR_ERROR_UNEXPECTED; the caller
// stops on any nonzero result.
long ConnectMgr::getHXTAvailableVersion(std::string& version)
{
    version.clear();
    ConnectIfc* exchange = launchExchange();
    const long rc = exchange != nullptr ? exchange->getHXTUpdateFileContent(m_connectIfcData)
                                        : CONNECTIFC_ERROR_NOT_INITIALIZED;
    if (rc != 0) {
        VX_LOG_RC('E', "ConnectIfc::getHXTUpdateFileContent", rc);
        return rc;
    }
    version = m_connectIfcData.getResponseString().str();
    if (version.empty()) {
        VX_LOG_ERROR("No HXT version string available");
        return CONNECTMGR_ERROR_UNKNOWN;
    }
    if (!HxtLaunchText::TrimLineEnds(version)) {
        VX_LOG_ERROR("Invalid HXT version string");
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    return 0;
}

// A successful parse stores the platform's path from the paths file as the record's HXT path,
// third argument of setHXTData, re-setting token, ticket and start URL to their current values.
// Every failure falls back to the stub and clears the use-API flag.
std::string ConnectMgr::getHxtDllFileInformation()
{
    ConnectIfc* exchange = launchExchange();
    const long rc = exchange != nullptr ? exchange->getHxtDllFileContent(m_connectIfcData)
                                        : CONNECTIFC_ERROR_NOT_INITIALIZED;
    if (rc != 0) {
        VX_LOG_RC('E', "ConnectIfc::getHxtDllFileContent", rc);
        m_connectIfcData.clearUseHxtApi();
        return STUB_FILE;
    }
    std::string path;
    switch (HxtLaunchText::ParsePathsFile(m_connectIfcData.getResponseString().str(), HxtLaunchText::PLATFORM_KEY,
                                          path)) {
    case HxtLaunchText::PATHS_OK:
        break;
    case HxtLaunchText::PATHS_EMPTY:
        VX_LOG_ERROR("Empty paths file");
        m_connectIfcData.clearUseHxtApi();
        return STUB_FILE;
    case HxtLaunchText::PATHS_NO_PLATFORM:
        VX_LOG_ERROR("Unable to find platform in paths file");
        m_connectIfcData.clearUseHxtApi();
        return STUB_FILE;
    case HxtLaunchText::PATHS_BAD_FORMAT:
        VX_LOG_ERROR("Invalid format in paths file");
        m_connectIfcData.clearUseHxtApi();
        return STUB_FILE;
    }
    m_connectIfcData.setHXTData(m_connectIfcData.getHXTToken(), m_connectIfcData.getHXTTicket(), path,
                                m_connectIfcData.getHXTStartUrl());
    m_connectIfcData.setUseHxtApi();
    return LIBRARY_FILE;
}

// The per-user cache folder: the user program data path followed by CACHE_FOLDER.
std::string ConnectMgr::getHXTCacheDir()
{
    std::string home = CStoragePath::GetUserProgramDataPath("");
    return home + CACHE_FOLDER;
}

std::string ConnectMgr::getHxtUpdateTextPath()
{
    return getHXTCacheDir() + UPDATE_FILE;
}

// Only the first line counts, with its line ends trimmed; a missing or empty file gives "", which
// never equals a nonempty gateway version.
std::string ConnectMgr::getHXTInstalledVersion()
{
    std::ifstream file(getHxtUpdateTextPath(), std::ios::binary);
    std::string line;
    if (!file.is_open() || !std::getline(file, line)) return "";
    (void)HxtLaunchText::TrimLineEnds(line);
    return line;
}

// lstat is used so that a link at the cache path fails S_ISREG rather than leading elsewhere. A
// file owned by another user, or with group or other write permission (e.g. mode 0664), is
// downloaded again. Only then are the versions compared.
bool ConnectMgr::useCachedHXTStub(const std::string& availableVersion, const std::string& fileName)
{
    if (availableVersion.empty()) return false;
    const std::string path = getHXTCacheDir() + fileName;
    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    // Anyone else who could have changed the cached file could make us run their code.
    if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        VX_LOG_WARNING("The cached posture file %s is not kept by this user alone (owner %lu, mode %04o); it is "
                       "downloaded again.",
                       LogSafeText::Escape(path).c_str(), static_cast<unsigned long>(info.st_uid),
                       static_cast<unsigned int>(info.st_mode & 07777));
        return false;
    }
    return getHXTInstalledVersion() == availableVersion;
}

// A failed launch ends the library's session, but the library stays loaded; launchHXTStub unloads
// it before downloading.
bool ConnectMgr::launchCachedHXTStub(const std::string& fileName)
{
    const bool launched = doHxtLaunch(getHXTCacheDir() + fileName);
    if (!launched) freeHxtApi("HXT scan failure");
    return launched;
}

// Downloads to destination through the record's destination path. For the library it then fetches
// the signature beside it and afterwards restores the record's HXT path and destination to the
// library's.
long ConnectMgr::downloadHxtFile(const std::string& destination)
{
    m_connectIfcData.setDestFilePath(destination);
    ConnectIfc* exchange = launchExchange();
    if (exchange == nullptr) return CONNECTIFC_ERROR_NOT_INITIALIZED;
    const long rc = exchange->getHXTStub(m_connectIfcData);
    // Downloads are created under the process's creation mask; a cached file must be the
    // user's alone to be used again.
    if (rc == 0) (void)::chmod(destination.c_str(), 0600);
    // The stub path, or any failed download, ends here; only the library takes a signature.
    if (rc != 0 || !m_connectIfcData.getUseHxtApi()) return rc;
    // The library's code signature lies beside it, under its name and ".sig". Without one the
    // library is downloaded all the same and then refused by its verification.
    const std::string library = m_connectIfcData.getHXTStubUrl();
    // The signature is named after the decompressed library, e.g. ".../libhxt.dylib.gz" gives
    // ".../libhxt.dylib" plus the signature suffix, which is where loadHxtApi looks for it.
    // launchRemoteHXTStub always appends the suffix for the library, so the cut is exact.
    const std::string signature =
        destination.substr(0, destination.size() - std::strlen(COMPRESSED_SUFFIX)) + vxplatform::CODE_SIGNATURE_SUFFIX;
    // Saved because the signature request may overwrite the error text; on failure it is restored,
    // so a missing signature does not replace the text the library download left.
    const std::string errorText = m_connectIfcData.getHxtErrorText();
    // The record's HXT path points at the signature URL only for the next request; it is set back
    // to the library's URL just after.
    m_connectIfcData.setHXTData(m_connectIfcData.getHXTToken(), m_connectIfcData.getHXTTicket(),
                                library + vxplatform::CODE_SIGNATURE_SUFFIX, m_connectIfcData.getHXTStartUrl());
    m_connectIfcData.setDestFilePath(signature);
    if (const long signatureRc = exchange->getHXTStub(m_connectIfcData); signatureRc != 0) {
        VX_LOG_RC_MSG('W', "ConnectIfc::getHXTStub", signatureRc, "No signature of the HXT library");
        (void)::unlink(signature.c_str());
        m_connectIfcData.setHxtErrorText(errorText);
    } else {
        (void)::chmod(signature.c_str(), 0600);
    }
    m_connectIfcData.setHXTData(m_connectIfcData.getHXTToken(), m_connectIfcData.getHXTTicket(), library,
                                m_connectIfcData.getHXTStartUrl());
    m_connectIfcData.setDestFilePath(destination);
    // Reported as success whether or not the signature arrived; a missing one surfaces later as a
    // failed verification.
    m_connectIfcData.setResponseType(RESPONSE_HXT_STUB_SUCCESS);
    return 0;
}

// Downloads into the per-user cache (created 0700) and, on success, records the version there. If
// the cache download fails, it downloads into a private temporary folder, and no version is
// written. A library is then decompressed and launched from wherever it landed.
bool ConnectMgr::launchRemoteHXTStub(const std::string& availableVersion, const std::string& fileName)
{
    postHxtNotice("Posture Assessment: Updating...");
    const std::string cacheDir = getHXTCacheDir();
    if (!MakeSureDirectoryPathExists(cacheDir.c_str(), 0700)) {
        m_connectIfcData.setHxtErrorText("Error locating the Scoutra HXT cache directory.");
        return false;
    }
    const bool library = m_connectIfcData.getUseHxtApi();
    const std::string suffix = library ? COMPRESSED_SUFFIX : "";
    std::string destination = cacheDir + fileName + suffix;
    VX_LOG_INFO("Downloading HXT update.");
    // Declared before the download so that a fallback copy stays in scope through doHxtLaunch
    // below.
    PrivateTempFolder fallback;
    if (downloadHxtFile(destination) == 0) {
        if (!availableVersion.empty()) {
            // Written only after a cache download succeeded, truncating the old line, so the next
            // attempt may reuse the cached file.
            std::ofstream version(getHxtUpdateTextPath(), std::ios::binary | std::ios::trunc);
            if (version.is_open()) version << availableVersion;
        }
    } else {
        if (fallback.Create() != 0) {
            m_connectIfcData.setHxtErrorText("Error locating the Scoutra HXT temp download directory.");
            return false;
        }
        destination = fallback.File(fileName + suffix);
        if (downloadHxtFile(destination) != 0) return false;
    }
    // gunzipHxtLibrary changes destination to the decompressed name, which is what doHxtLaunch
    // loads.
    if (library && !gunzipHxtLibrary(destination)) return false;
    postHxtNotice("Posture Assessment: Initiating...");
    return doHxtLaunch(destination);
}

bool ConnectMgr::gunzipHxtLibrary(std::string& destination)
{
    // gunzip runs from a fixed place with a fixed search path: nothing of the user's PATH decides
    // what decompresses a file that is about to be verified and loaded.
    const std::string gunzip = vxplatform::GetSetting(vxplatform::SETTING_GUNZIP_PATH, vxplatform::DEFAULT_GUNZIP_PATH);
    static const char* const environment[] = {"PATH=/usr/bin:/bin", nullptr};
    CProcessApi process;
    CProcessApi::ProcessAttributes attributes;
    attributes.environment = environment;
    // A small download may decompress to any size: the library is held to the download limit.
    attributes.fileSizeLimitBytes = CTransportCurlStatic::FileLimitBytes();
    // The output name is destination up to its last ".gz"; gunzip -f writes it there, replacing
    // the .gz file and overwriting any file already at that name.
    const std::string decompressed = destination.substr(0, destination.rfind(COMPRESSED_SUFFIX));
    bool ok = false;
    if (const long rc = process.Launch(attributes, gunzip.c_str(), "-f", destination.c_str(), nullptr); rc != 0) {
        VX_LOG_RC_MSG('E', "ProcessApi::Launch", rc, "Failed to launch gunzip");
    } else {
        unsigned int exitCode = 1;
        // exitCode starts at 1, so a wait that never sets it counts as failure.
        const long waited = process.WaitForProcess(attributes.processId, exitCode, nullptr, false, GUNZIP_LIMIT_MS);
        if (waited != 0) {
            VX_LOG_RC_MSG('E', "ProcessApi::WaitForProcess", waited, "Failure in waiting for gunzip");
            // Only a timed-out gunzip is terminated; other wait failures are only logged.
            if (waited == PROCESS_API_ERROR_WAIT_TIMEOUT) (void)process.Terminate(attributes.processId);
        } else if (exitCode != 0) {
            VX_LOG_ERROR("Failed to decrompress HXT library, gunzip return code: %d", static_cast<int>(exitCode));
        } else {
            ok = true;
        }
    }
    if (!ok) {
        // gunzip stopped part way (past the limit, or out of time) leaves what it wrote so far.
        if (::unlink(decompressed.c_str()) == 0) VX_LOG_WARNING("Removed the partly decompressed HXT library");
        m_connectIfcData.setHxtErrorText("Error decompressing the Scoutra HXT library.");
        return false;
    }
    // destination changes only on success; on failure the caller gets false and keeps the old
    // name.
    destination = decompressed;
    return true;
}

// The use-API flag set by getHxtDllFileInformation decides whether the library is loaded or the
// shell stub is run.
bool ConnectMgr::doHxtLaunch(const std::string& path)
{
    if (m_connectIfcData.getUseHxtApi()) {
        VX_LOG_INFO("Launching HXT.");
        return doHxtApiLaunch(path);
    }
    VX_LOG_INFO("Launching legacy HXT stub.");
    return doHXTStubLaunch(path);
}

bool ConnectMgr::loadHxtApi(const std::string& path)
{
    if (!fileIsReadable(path)) return false;
    // The library is copied once into a folder no one else can change; exactly that copy is
    // verified through one descriptor and loaded through the same descriptor.
    PrivateTempFolder folder;
    if (folder.Create() != 0 || folder.CopyIn(path, LIBRARY_FILE) != 0) {
        m_connectIfcData.setHxtErrorText("Unable to load the HXT library.");
        VX_LOG_ERROR("Unable to copy the HXT library %s for verification", LogSafeText::Escape(path).c_str());
        return false;
    }
    (void)folder.CopyIn(path + vxplatform::CODE_SIGNATURE_SUFFIX,
                        std::string(LIBRARY_FILE) + vxplatform::CODE_SIGNATURE_SUFFIX);
    // From here on, only the private copy is used; the cache file is not opened again.
    const std::string copy = folder.File(LIBRARY_FILE);
    // O_NOFOLLOW refuses a link at the copy's name, and O_CLOEXEC keeps this descriptor out of any
    // process started later, such as gunzip or the stub.
    CUniqueFd fd(::open(copy.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    FileStamp verified;
    if (!fd.valid() || !verified.Read(fd.get())) {
        m_connectIfcData.setHxtErrorText("Unable to load the HXT library.");
        // errno from the failed open or fstat is logged as the result code.
        VX_LOG_RC('E', "open", errno);
        return false;
    }
    // Verification and loading both go through this descriptor path, so both see the file the
    // descriptor holds.
    const std::string descriptorPath = vxplatform::DescriptorPath(fd.get());
    const std::string team = vxplatform::MakerTeamIdentifier();
    CVerifyFileSignatureCollective verifier;
    if (const long rc = verifier.IsValid(descriptorPath.c_str(), team.c_str(), CProcessApi::DEFAULT_KILL_DATE,
                                         nullptr, nullptr);
        rc != 0) {
        m_connectIfcData.setHxtErrorText(SIGNATURE_TEXT);
        VX_LOG_RC_MSG('E', "VerifyCollective::IsValid", rc, "HXT module signature verification failed.");
        return false;
    }
#ifdef VX_TEST_SEAMS
    if (g_afterVerifyHook != nullptr) g_afterVerifyHook(copy);
#endif
    FileStamp now;
    // A second fstat after verification; any difference in device, inode, size or times means the
    // verified bytes may not be the ones about to be loaded.
    if (!now.Read(fd.get()) || !(now == verified)) {
        m_connectIfcData.setHxtErrorText("Unable to load the HXT library.");
        VX_LOG_ERROR("The HXT library changed after its verification; it is not loaded.");
        return false;
    }
    if (const long rc = sm_HXTMod.STLoadLibrary(descriptorPath.c_str(), false); rc != 0) {
        m_connectIfcData.setHxtErrorText("Unable to load the HXT library.");
        VX_LOG_RC('E', "Unable to load HXT DLL", rc);
        return false;
    }
    struct Entry
    {
        const char* name;
        void** address;
    };
    // Each entry holds the address of a static pointer, so STGetProcAddress writes the resolved
    // address straight into it.
    const Entry entries[] = {{"hxt_init", &sm_hxt_init},
                             {"hxt_setarg", &sm_hxt_setarg},
                             {"hxt_prelogin", &sm_hxt_prelogin},
                             {"hxt_run", &sm_hxt_run},
                             {"hxt_free", &sm_hxt_free}};
    for (const Entry& entry : entries) {
        if (const long rc = sm_HXTMod.STGetProcAddress(*entry.address, entry.name, false); rc != 0) {
            m_connectIfcData.setHxtErrorText("HXT initialization incomplete, required function is unavailable.");
            VX_LOG_RC_MSG('E', "CHModuleMgr::STGetProcAddress", rc, "%s", entry.name);
            // A library without all its entry points is of no use and must never be called.
            (void)sm_HXTMod.STFreeLibrary();
            // The pointers resolved before the missing one are cleared too, so isHxtApiLoaded
            // never reports a partly resolved library.
            sm_hxt_init = sm_hxt_setarg = sm_hxt_prelogin = sm_hxt_run = sm_hxt_free = nullptr;
            return false;
        }
    }
    return true;
}


// A library that is already loaded is reused without being verified again. Steps run in order:
// init, mark initialized, require a ticket, set the arguments, register the context and callback,
// prelogin, then run. Any failure sets an error text and returns false.
bool ConnectMgr::doHxtApiLaunch(const std::string& path)
{
    if (!isHxtApiLoaded() && !loadHxtApi(path)) return false;
    VX_LOG_INFO("Initializing HXT");
    if (const int rc = reinterpret_cast<hxt_init_fn>(sm_hxt_init)(); rc != 0) {
        m_connectIfcData.setHxtErrorText("Scoutra Initialize error.");
        VX_LOG_RC('E', "hxt_init()", rc);
        return false;
    }
    // Marked right after init succeeds, so every later failure still lets freeHxtApi call
    // hxt_free.
    m_connectIfcData.setHxtApiInitialized();
    if (m_connectIfcData.getHXTTicket().empty()) {
        m_connectIfcData.setHxtErrorText("No HXT Ticket.");
        VX_LOG_ERROR("No HXT Ticket");
        return false;
    }
    const bool startBeforeLogon = m_client.isOperatingMode(OM_START_BEFORE_LOGON);
    setHxtArgument(sm_hxt_setarg, HXT_ARG_TICKET, m_connectIfcData.getHXTTicket());
    if (startBeforeLogon) setHxtArgument(sm_hxt_setarg, HXT_ARG_PROTECTION, "scoutra");
    if (m_client.isOperatingMode(OM_FIPS)) setHxtArgument(sm_hxt_setarg, HXT_ARG_FIPS, "1");
    // Empty values are left unset: the library sees no proxy unless the record has one.
    if (const std::string proxy = hxtProxyText(m_connectIfcData); !proxy.empty()) setHxtArgument(sm_hxt_setarg, HXT_ARG_PROXY, proxy);
    const std::string gatewayUrl = hxtGatewayUrl(m_connectIfcData);
    setHxtArgument(sm_hxt_setarg, HXT_ARG_GATEWAY_URL, gatewayUrl);
    URL current;
    (void)current.setURL(m_connectIfcData.getURL());
    // A gateway named by an address gets no host name argument.
    if (const std::string host = current.getHostFragment(); !isAddressText(host))
        setHxtArgument(sm_hxt_setarg, HXT_ARG_HOST_NAME, host);
    setHxtArgument(sm_hxt_setarg, HXT_ARG_STUB, "0");
    setHxtArgument(sm_hxt_setarg, HXT_ARG_GROUP, hxtGroup(m_connectIfcData));
    if (!m_connectIfcData.hasServerCertHash()) {
        VX_LOG_ERROR("Unable to find SSL server certificate thumbprint");
        m_connectIfcData.setHxtErrorText("SSL certificate thumbprint unavailable.");
        return false;
    }
    // Thumbprints are passed with the "sha1:" prefix; without a server thumbprint the launch stops
    // before prelogin.
    setHxtArgument(sm_hxt_setarg, HXT_ARG_SERVER_HASH, "sha1:" + m_connectIfcData.getServerCertThumbprint());
    if (m_connectIfcData.hasClientAuthCert()) setHxtArgument(sm_hxt_setarg, HXT_ARG_CLIENT_HASH, "sha1:" + hxtClientThumbprint(m_connectIfcData));
    setHxtArgument(sm_hxt_setarg, HXT_ARG_LANGUAGE, "langselen");
    setHxtArgument(sm_hxt_setarg, HXT_ARG_VPN_CLIENT,
                   HxtLaunchText::VpnClientCommand(gatewayUrl, m_connectIfcData.getHXTToken(), startBeforeLogon));
    if (const std::string start = hxtStartUrl(m_connectIfcData); !start.empty()) setHxtArgument(sm_hxt_setarg, HXT_ARG_START_URL, start);
    // Context and callback are passed through the setter directly, since they are pointers and not
    // texts to keep in libraryArguments().
    auto setArgument = reinterpret_cast<hxt_setarg_fn>(sm_hxt_setarg);
    // The callback casts this context back to ConnectMgr, so this object must outlive the
    // library's use of it.
    setArgument(HXT_ARG_CONTEXT, this);
    setArgument(HXT_ARG_STATE_CALLBACK, reinterpret_cast<const void*>(&ConnectMgr::handleHxtApiStateCB));
    VX_LOG_INFO("Performing HXT prelogin verification.");
    const int prelogin = reinterpret_cast<hxt_prelogin_fn>(sm_hxt_prelogin)();
    VX_LOG_INFO("HXT prelogin verification finished with return code %d", prelogin);
    // Only -503 selects the slow-network text; every other nonzero result gets the generic
    // prelogin text.
    if (prelogin != 0) {
        m_connectIfcData.setHxtErrorText(prelogin == -503 ? SLOW_NETWORK_TEXT
                                                          : "Scoutra HXT prelogin verification failed.");
        VX_LOG_RC('E', "hxt_prelogin", prelogin);
        return false;
    }
    VX_LOG_INFO("Starting HXT system scan.");
    if (const int rc = reinterpret_cast<hxt_run_fn>(sm_hxt_run)(); rc != 0) {
        m_connectIfcData.setHxtErrorText(SCAN_FAILED_TEXT);
        VX_LOG_RC('E', "hxt_run", rc);
        return false;
    }
    return true;
}

// Called by the library with the context set in doHxtApiLaunch. The text is read with strnlen up
// to MAX_REPORT_TEXT, so a report without a terminator within 4096 bytes is cut there. Error and
// status reports replace the record's report text; warnings and information are only logged.
void ConnectMgr::handleHxtApiStateCB(void* context, hxt_state* state)
{
    if (context == nullptr) {
        VX_LOG_ERROR("Invalid argument: ptr null");
        return;
    }
    if (state == nullptr) {
        VX_LOG_ERROR("Invalid argument: state null");
        return;
    }
    auto* manager = static_cast<ConnectMgr*>(context);
    ConnectIfcData& record = manager->m_connectIfcData;
    const char* raw = state->text;
    const std::string text(raw, ::strnlen(raw, MAX_REPORT_TEXT));
    switch (state->kind) {
    case HXT_MESSAGE_ERROR:
        CAppLog::LogMessage(MID_MXRAPI_W_SCOUTRA_ERROR, LogSafeText::Escape(text).c_str());
        record.setScoutraText(text);
        break;
    case HXT_MESSAGE_WARNING:
        CAppLog::LogMessage(MID_MXRAPI_W_SCOUTRA_WARN, LogSafeText::Escape(text).c_str());
        break;
    case HXT_MESSAGE_INFO:
        CAppLog::LogMessage(MID_MXRAPI_I_SCOUTRA_INFO, LogSafeText::Escape(text).c_str());
        break;
    case HXT_MESSAGE_STATUS:
        // The library may call from any thread: whether a token poll runs is read from a flag,
        // never through the exchange, which the attempt's thread may replace meanwhile.
        if (manager->m_hxtTokenPollRunning.load()) manager->postHxtNotice(text);
        record.setScoutraText(text);
        break;
    default:
        break;
    }
    // Read and change the state as one step: two reports may race.
    std::lock_guard<CManualLock> guard(ConnectIfcData::sm_ConnectIfcDataLock);
    // State 2 is sticky. A code of 1 or 10 moves 1 to 2 and leaves other states alone; any other
    // code sets 1 unless the state is already 2. For example, 0 with code 10 stays 0, 0 with code
    // 5 becomes 1, then 1 with code 1 becomes 2.
    const HXTApiStateType current = record.getHXTApiState();
    if (state->code == 1 || state->code == 10) {
        if (current == 1) record.setHXTApiState(2);
    } else if (current != 2) {
        record.setHXTApiState(1);
    }
}

// The flag is true only while the token poll runs, and during that time handleHxtApiStateCB turns
// status reports into user notices.
long ConnectMgr::checkHXTTokenValidityTracked()
{
    ConnectIfc* exchange = launchExchange();
    if (exchange == nullptr) return CONNECTIFC_ERROR_NOT_INITIALIZED;
    m_hxtTokenPollRunning.store(true);
    const long rc = exchange->checkHXTTokenValidity(m_connectIfcData);
    m_hxtTokenPollRunning.store(false);
    return rc;
}

// Serialized by m_postureLock. The initialized flag is cleared before hxt_free is called, so each
// successful hxt_init leads to at most one hxt_free.
void ConnectMgr::freeHxtApi(const std::string& reason)
{
    std::lock_guard<CManualLock> guard(m_postureLock);
    if (!m_connectIfcData.isHxtApiInitialized() || !isHxtApiLoaded() || sm_hxt_free == nullptr) return;
    if (reason.empty())
        VX_LOG_INFO("Freeing HXT.");
    else
        VX_LOG_INFO("Freeing HXT: %s", reason.c_str());
    m_connectIfcData.clearHxtApiInitialized();
    reinterpret_cast<hxt_free_fn>(sm_hxt_free)();
    VX_LOG_INFO("Done freeing HXT.");
}

// Returns an empty line when the storage instance is missing, the record has no HXT data or
// ticket, there is no start URL, or the builder refuses a value; doHXTStubLaunch runs nothing for
// an empty line.
std::string ConnectMgr::buildHXTStubCmdLine()
{
    CInstanceSmartPtr<CStoragePath> storage(CStoragePath::acquireInstance());
    if (!storage) {
        VX_LOG_RC('E', "CInstanceSmartPtr<StoragePath>", CSTORAGEPATH_ERROR_NO_INSTANCE);
        return "";
    }
    if (!m_connectIfcData.hasHXTData() || m_connectIfcData.getHXTTicket().empty()) return "";
    if (m_client.isOperatingMode(OM_START_BEFORE_LOGON))
        VX_LOG_RC_MSG('I', "ConnectMgr::buildHXTStubCmdLine", 0, "Starting HXT in SBL Mode");
    HxtLaunchText::StubValues values;
    if (!hxtStubValues(m_connectIfcData, m_client.isOperatingMode(OM_START_BEFORE_LOGON), values)) return "";
    std::string line;
    if (!HxtLaunchText::BuildStubCommandLine(values, line))
        VX_LOG_ERROR("A posture value holds a blank, a double quote or a control character; the stub is not run.");
    return line;
}

// Delegates to HxtLaunchText::Split, which the stub launch uses to break the command line at
// blanks.
void ConnectMgr::Split(const std::string& text, const std::string& delimiters, std::vector<std::string>& tokens)
{
    HxtLaunchText::Split(text, delimiters, tokens);
}

// Runs the downloaded shell stub from a private verified copy, passing the command line as
// separate arguments, and waits for it. Only an exit code of 0 counts as success.
bool ConnectMgr::doHXTStubLaunch(const std::string& path)
{
    // A path cut to fit would name another file than the one downloaded: it is refused.
    if (path.empty() || path.size() >= STUB_PATH_BUFFER) {
        m_connectIfcData.setHxtErrorText("Invalid HXT stub path.");
        return false;
    }
    const std::string& stubPath = path;
    const std::string line = buildHXTStubCmdLine();
    if (line.empty()) {
        m_connectIfcData.setHxtErrorText("Scoutra command line did not build.");
        return false;
    }
    // Values rebuilt only so that the logged command line can be masked.
    HxtLaunchText::StubValues values;
    (void)hxtStubValues(m_connectIfcData, m_client.isOperatingMode(OM_START_BEFORE_LOGON), values);
    VX_LOG_RC_MSG('I', "ConnectMgr::launchHXTStub", 0, "HXT Command Line: %s",
                  LogSafeText::Escape(HxtLaunchText::MaskedStubCommandLine(line, values), 2048).c_str());
    // The stub runs from a private copy that the launcher verifies and hands to the shell
    // through one descriptor.
    PrivateTempFolder folder;
    if (folder.Create() != 0 || folder.CopyIn(stubPath, STUB_FILE) != 0) {
        m_connectIfcData.setHxtErrorText("Failed to Launch the Scoutra HXT stub.");
        VX_LOG_RC_MSG('E', "ConnectMgr::launchHXTStub", GLOBAL_ERROR_UNEXPECTED, "Failed to launch the HXT Stub");
        return false;
    }
    const std::string copy = folder.File(STUB_FILE);
    const std::string signer = vxplatform::MakerSignerName();
    const std::string team = vxplatform::MakerTeamIdentifier();
    CVerifyFileSignatureCollective collective;
    IVerifyFileSignature* verifier = &collective;
#ifdef VX_TEST_SEAMS
    if (g_stubVerifier != nullptr) verifier = g_stubVerifier;
#endif
    CProcessApi process;
    CProcessApi::ProcessAttributes attributes;
    attributes.verifySignature = true;
    attributes.primaryExpectedSigner = signer.c_str();
    attributes.secondaryExpectedSigner = team.c_str();
    // Argument 1 is the copy's path, so the launcher verifies the script and not the shell at
    // argument 0.
    attributes.verifiedArgumentIndex = 1;
    if (const long rc = process.SetVerifyFileSignature(verifier); rc != 0) {
        VX_LOG_RC('E', "SetVerifyFileSignature", rc);
        m_connectIfcData.setHxtErrorText(SIGNATURE_TEXT);
        return false;
    }
    VX_LOG_INFO("Executing legacy HXT stub.");
    std::vector<std::string> tokens;
    Split(line, " ", tokens);
    // Tokens beyond MAX_STUB_TOKENS are dropped.
    if (tokens.size() > HxtLaunchText::MAX_STUB_TOKENS) tokens.resize(HxtLaunchText::MAX_STUB_TOKENS);
    const std::string shell = ShellPath();
    // The pointers refer to shell, copy and tokens, which all live until Launch returns.
    std::vector<const char*> arguments = {shell.c_str(), copy.c_str()};
    for (const std::string& token : tokens) arguments.push_back(token.c_str());
    if (const long rc = process.Launch(attributes, arguments); rc != 0) {
        m_connectIfcData.setHxtErrorText("Failed to Launch the Scoutra HXT stub.");
        VX_LOG_RC_MSG('E', "ConnectMgr::launchHXTStub", rc, "Failed to launch the HXT Stub");
        return false;
    }
    VX_LOG_RC_MSG('I', "ConnectMgr::launchHXTStub", 0, "Successfully launched the HXT Stub");
    unsigned int exitCode = 1;
    if (const long rc = process.WaitForProcess(attributes.processId, exitCode, nullptr, false, 0xFFFFFFFF); rc != 0) {
        m_connectIfcData.setHxtErrorText("Error while waiting for Scoutra HXT stub to complete.");
        VX_LOG_RC_MSG('E', "ConnectMgr::launchHXTStub", rc, "Failure in waiting for HXT Stub");
        // A failed wait forces exit code 1, so it is reported as a failed scan.
        exitCode = 1;
    }
    if (exitCode != 0) {
        m_connectIfcData.setHxtErrorText(SCAN_FAILED_TEXT);
        VX_LOG_RC_MSG('E', "ConnectMgr::launchHXTStub", exitCode, "HXT Stub terminated abnormally");
        return false;
    }
    VX_LOG_RC_MSG('I', "ConnectMgr::launchHXTStub", 0, "HXT Stub terminated normally");
    return true;
}

// Uses the library's report text when it differs from DEFAULT_SCAN_TEXT, and otherwise the HXT
// error text; the one used is reset. E.g. a default report with error "No HXT Ticket." gives
// "Posture Assessment Failed: No HXT Ticket."
std::string ConnectMgr::logAndRetreiveHXTOrScoutraErrorText()
{
    std::string detail = m_connectIfcData.getScoutraText();
    if (detail != DEFAULT_SCAN_TEXT) {
        m_connectIfcData.resetScoutraText();
    } else {
        detail = m_connectIfcData.getHxtErrorText();
        m_connectIfcData.resetHxtErrorText();
    }
    const std::string result = detail == SLOW_NETWORK_TEXT ? detail : "Posture Assessment Failed: " + detail;
    CAppLog::LogMessage(MID_MXRAPI_E_POSTURE_ASSESSMENT_FAILED, LogSafeText::Escape(detail).c_str());
    return result;
}

// Reports a failed feature check and a fixed OS version to the gateway instead of running the
// scan. The credential map is emptied before and after, so these two entries go out alone and are
// not left for later requests. True only when the exchange exists and the request succeeds.
bool ConnectMgr::bypassHXTVerification()
{
    static constexpr const char* OS_VERSION = "\"MacOS\";";
    m_connectIfcData.clearCredentialsMap();
    m_connectIfcData.addCredential("endpoint.feature", "\"failure\";");
    m_connectIfcData.addCredential("endpoint.os.version", OS_VERSION);
    VX_LOG_INFO("HXT Bypass - adding OS version = %s", OS_VERSION);
    ConnectIfc* exchange = launchExchange();
    const long rc = exchange != nullptr ? exchange->doHXTBypass(m_connectIfcData) : CONNECTIFC_ERROR_NOT_INITIALIZED;
    if (rc != 0) VX_LOG_RC('E', "ConnectIfc::doHXTBypass", rc);
    m_connectIfcData.clearCredentialsMap();
    return rc == 0;
}

bool ConnectMgr::isHXTTokenVerified() const { return m_connectIfcData.isHXTTokenVerified(); }
