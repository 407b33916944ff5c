// CInstalledManifestInfo: the installed-files manifest and the version in "update.txt".
// Part of vpn/Common.
#include "CInstalledManifestInfo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "IO/FileOperations.h"
#include "Logging/CAppLog.h"
#include "PlatformSettings.h"
#include "ResultCodes.h"
#include "Utility/CStringUtils.h"
#include "Utility/sysutils.h"

namespace {

constexpr const char* MANIFEST_NAME = "VPNManifest.dat";
// A new manifest is readable by everyone, as the installer leaves it; a replaced one keeps its bits.
constexpr mode_t MANIFEST_FILE_MODE = 0644;
// The legacy install directory, movable by tests like the install directory itself.
constexpr const char* SETTING_LEGACY_INSTALL_DIR = "legacy_install_dir";
constexpr const char* DEFAULT_LEGACY_INSTALL_DIR = "/opt/tovik/vexalink";

std::string installDir(eManifestDataPath where)
{
    if (where == MANIFEST_PATH_LEGACY)
        return vxplatform::GetSetting(SETTING_LEGACY_INSTALL_DIR, DEFAULT_LEGACY_INSTALL_DIR);
    return vxplatform::InstallDir();
}

}  // namespace

CInstalledManifestInfo::CInstalledManifestInfo(eManifestDataPath where)
    : m_path(installDir(where) + "/" + MANIFEST_NAME)
{
    loadInstalledFileData();
}

bool CInstalledManifestInfo::IsKeptType(unsigned int type)
{
    return type == 1 || type == 2 || type == 4 || type == 13 || type == 17 || type == 18;
}

bool CInstalledManifestInfo::IsDroppedType(unsigned int type)
{
    return type == 3 || type == 5 || (type >= 8 && type <= 11);
}

void CInstalledManifestInfo::loadInstalledFileData()
{
    if (!fileExists(m_path)) return;
    std::fstream in(m_path, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        const int error = errno;
        VX_LOG_RC_MSG('E', "fstream::open", error, "%s", std::strerror(error));
        return;
    }
    struct stat info{};
    m_fileSize = ::stat(m_path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;

    unsigned int major = 0, minor = 0;
    if (!readManifestData(in, major) || !readManifestData(in, minor)) {
        VX_LOG_RC('E', "CInstalledManifestInfo::readManifestData", GLOBAL_ERROR_BAD_PARAMETER);
        return;
    }
    if (!(major == 0 || (major == 1 && minor == 0))) {
        VX_LOG_WARNING("Unsupported manifest version");
        return;
    }
    for (;;) {
        unsigned int type = 0;
        in.read(reinterpret_cast<char*>(&type), sizeof(type));
        if (in.gcount() == 0 && in.eof()) return;  // the records end with the file
        if (in.gcount() != sizeof(type)) {
            VX_LOG_RC('E', "CInstalledManifestInfo::readManifestData", GLOBAL_ERROR_BAD_PARAMETER);
            m_entries.clear();
            return;
        }
        std::string version, name;
        if (!IsKeptType(type) && !IsDroppedType(type))
            VX_LOG_WARNING("Unknown file type %d", static_cast<int>(type));
        // Every record, of an unknown type too, carries its two counted strings: reading them
        // keeps the next word aligned on the next record's type.
        if (!readManifestData(in, version) || !readManifestData(in, name)) {
            VX_LOG_RC('E', "CInstalledManifestInfo::readManifestData", GLOBAL_ERROR_BAD_PARAMETER);
            m_entries.clear();
            return;
        }
        if (IsKeptType(type)) AddInstalledEntry(name, static_cast<ManifestFileType>(type), version);
    }
}

bool CInstalledManifestInfo::readManifestData(std::fstream& in, unsigned int& word) const
{
    in.read(reinterpret_cast<char*>(&word), sizeof(word));
    if (in.gcount() == sizeof(word)) return true;
    if (!in.eof()) {
        const int error = errno;
        VX_LOG_RC_MSG('E', "fstream::read", error, "%s", std::strerror(error));
    }
    return false;
}

bool CInstalledManifestInfo::readManifestData(std::fstream& in, std::string& text) const
{
    unsigned int length = 0;
    if (!readManifestData(in, length)) return false;
    const std::streamoff position = in.tellg();
    const std::uint64_t remaining =
        position < 0 || static_cast<std::uint64_t>(position) > m_fileSize ? 0 : m_fileSize - static_cast<std::uint64_t>(position);
    if (length == 0 || length > remaining) {
        // A length past the end of the file is a damaged manifest: never allocate for it.
        VX_LOG_RC_MSG('E', "fstream::read", GLOBAL_ERROR_BAD_PARAMETER, "Bad string length %u", length);
        return false;
    }
    std::vector<char> bytes(length, '\0');
    in.read(bytes.data(), length);
    if (in.gcount() != static_cast<std::streamsize>(length)) {
        const int error = errno;
        VX_LOG_RC_MSG('E', "fstream::read", error, "%s", std::strerror(error));
        return false;
    }
    bytes[length - 1] = '\0';
    text.assign(bytes.data());
    return true;
}

void CInstalledManifestInfo::writeManifestData(std::string& out, unsigned int word) const
{
    out.append(reinterpret_cast<const char*>(&word), sizeof(word));
}

bool CInstalledManifestInfo::writeManifestData(std::string& out, const std::string& text) const
{
    // The format has no empty string, and a length must fit its word.
    if (text.empty() || text.size() >= 0xFFFFFFFFU) return false;
    writeManifestData(out, static_cast<unsigned int>(text.size() + 1));
    out.append(text.c_str(), text.size() + 1);
    return true;
}

void CInstalledManifestInfo::AddInstalledEntry(const std::string& name, ManifestFileType type,
                                               const std::string& version)
{
    auto found = std::find_if(m_entries.begin(), m_entries.end(), InstalledManifestEntry::FileIdEquals{name});
    if (found != m_entries.end()) {
        found->type = type;
        found->version = version;
        return;
    }
    m_entries.push_back(InstalledManifestEntry{name, type, version});
}

void CInstalledManifestInfo::RemoveInstalledEntry(const std::string& name)
{
    m_entries.remove_if(InstalledManifestEntry::FileIdEquals{name});
}

std::list<std::pair<std::string, std::string>> CInstalledManifestInfo::GetInstalledEntries() const
{
    std::list<std::pair<std::string, std::string>> entries;
    for (const InstalledManifestEntry& entry : m_entries) entries.emplace_back(entry.name, entry.version);
    return entries;
}

std::string CInstalledManifestInfo::GetInstalledVersion(const std::string& name) const
{
    auto found = std::find_if(m_entries.begin(), m_entries.end(), InstalledManifestEntry::FileIdEquals{name});
    return found == m_entries.end() ? std::string() : found->version;
}

ManifestFileType CInstalledManifestInfo::GetInstalledType(const std::string& name) const
{
    auto found = std::find_if(m_entries.begin(), m_entries.end(), InstalledManifestEntry::FileIdEquals{name});
    return found == m_entries.end() ? MANIFEST_TYPE_NONE : found->type;
}

long CInstalledManifestInfo::WriteFile() const
{
    if (m_entries.empty()) {
        if (std::remove(m_path.c_str()) != 0) VX_LOG_RC('E', "remove", errno);
        return 0;
    }
    // The whole file is built first and then replaces the old one in one step, so a reader never
    // meets half a manifest and a name planted beside it is never written through.
    std::string bytes;
    writeManifestData(bytes, 1u);
    writeManifestData(bytes, 0u);
    for (const InstalledManifestEntry& entry : m_entries) {
        if (!IsKeptType(entry.type)) continue;
        if (entry.version.empty() || entry.name.empty()) {
            // The format has no empty string: such an entry is left out whole, never as a type
            // word without its strings.
            VX_LOG_WARNING("Skipping manifest entry with an empty name or version");
            continue;
        }
        std::string record;
        writeManifestData(record, static_cast<unsigned int>(entry.type));
        if (!writeManifestData(record, entry.version) || !writeManifestData(record, entry.name)) {
            // A partial record would damage the manifest.
            VX_LOG_RC('E', "CInstalledManifestInfo::writeManifestData", GLOBAL_ERROR_BAD_PARAMETER);
            return GLOBAL_ERROR_UNEXPECTED;
        }
        bytes += record;
    }
    const int error = ReplaceFileContents(m_path, bytes.data(), bytes.size(), MANIFEST_FILE_MODE);
    if (error != 0) {
        VX_LOG_RC_MSG('E', "ReplaceFileContents", error, "%s", std::strerror(error));
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}

std::string CInstalledManifestInfo::GetLocalUpdateTxtVersion()
{
    std::ifstream in(vxplatform::InstallDir() + "/update.txt");
    if (!in.is_open()) return std::string();
    std::string line;
    if (!std::getline(in, line)) return std::string();
    std::replace(line.begin(), line.end(), ',', '.');
    return CStringUtils::removeLeadingAndTrailingWhitespaces(line);
}

bool CInstalledManifestInfo::IsInstalledVersionQuenloOrEarlier()
{
    const CInstalledManifestInfo legacy(MANIFEST_PATH_LEGACY);
    return !legacy.GetInstalledVersion(CORE_VPN_ENTRY_NAME).empty();
}
