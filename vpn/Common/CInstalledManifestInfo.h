// CInstalledManifestInfo: the installed-files manifest "VPNManifest.dat" (what is installed,
// with type and version) and the version in "update.txt". Part of vpn/Common.
#pragma once

#include <fstream>
#include <list>
#include <string>
#include <utility>

// 1 selects the legacy install directory; every other value the current one.
enum eManifestDataPath : unsigned int
{
    MANIFEST_PATH_CURRENT = 0,
    MANIFEST_PATH_LEGACY = 1,
};

// File type of an entry. Kept types are read and written back, dropped types are read and
// discarded, every other value is unknown.
enum ManifestFileType : unsigned int
{
    MANIFEST_TYPE_NONE = 0,
    MANIFEST_TYPE_CORE = 1,           // kept
    MANIFEST_TYPE_MODULE = 2,         // kept
    MANIFEST_TYPE_RESOURCE = 3,       // dropped
    MANIFEST_TYPE_PROFILE = 4,        // kept
    MANIFEST_TYPE_HELP = 5,           // dropped
    MANIFEST_TYPE_SCRIPT = 8,         // dropped
    MANIFEST_TYPE_LOCALIZATION = 9,   // dropped
    MANIFEST_TYPE_TRANSFORM = 10,     // dropped
    MANIFEST_TYPE_CUSTOMIZATION = 11, // dropped
    MANIFEST_TYPE_PACKAGE = 13,       // kept
    MANIFEST_TYPE_SERVICE = 17,       // kept
    MANIFEST_TYPE_EXTENSION = 18,     // kept
};

// Holds the list read at construction; changes reach the file only through WriteFile. Used by
// one thread; no lock.
class CInstalledManifestInfo
{
public:
    struct InstalledManifestEntry
    {
        std::string name;
        ManifestFileType type = MANIFEST_TYPE_NONE;
        std::string version;

        struct FileIdEquals
        {
            std::string name;
            bool operator()(const InstalledManifestEntry& entry) const { return entry.name == name; }
        };
    };

    // The entry name of the core VPN module, shared with whatever writes the manifests.
    static constexpr const char* CORE_VPN_ENTRY_NAME = "vpn";

    // Reads the manifest at once; an unreadable or damaged manifest yields an empty list.
    explicit CInstalledManifestInfo(eManifestDataPath where);
    ~CInstalledManifestInfo() = default;

    void AddInstalledEntry(const std::string& name, ManifestFileType type, const std::string& version);
    void RemoveInstalledEntry(const std::string& name);
    std::list<std::pair<std::string, std::string>> GetInstalledEntries() const;
    std::string GetInstalledVersion(const std::string& name) const;
    ManifestFileType GetInstalledType(const std::string& name) const;
    // Writes the kept entries (an empty list deletes the file) through a temporary file that
    // replaces the manifest only when complete. 0 or GLOBAL_ERROR_UNEXPECTED.
    [[nodiscard]] long WriteFile() const;

    static std::string GetLocalUpdateTxtVersion();
    static bool IsInstalledVersionQuenloOrEarlier();

    static bool IsKeptType(unsigned int type);
    static bool IsDroppedType(unsigned int type);
    const std::string& path() const { return m_path; }

private:
    void loadInstalledFileData();
    bool readManifestData(std::fstream& in, unsigned int& word) const;
    bool readManifestData(std::fstream& in, std::string& text) const;
    // Append to the file's bytes; a text that is empty or too long for its length word is refused.
    void writeManifestData(std::string& out, unsigned int word) const;
    bool writeManifestData(std::string& out, const std::string& text) const;

    std::string m_path;
    std::list<InstalledManifestEntry> m_entries;
    std::uint64_t m_fileSize = 0;  // bounds every counted string while reading
};
