// UserPreferences: the in-memory image of one preferences file (the user's ".vexalink" or the
// global ".vexalink_global"): the values the client records by itself, and the preference tree
// the user or the administrator chose. Part of the client API in vpn/Api/Prefs.
#pragma once

#include <sys/stat.h>

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "IO/CUniqueFd.h"
#include "PreferenceIds.h"
#include "Public/PreferenceInfo.h"
#include "Utility/CManualLock.h"
#include "Xml/LocalVXPolicyInfo.h"
#include "Xml/NVAttributes.h"
#include "Xml/SaxWriterIfc.h"

enum SDITokenType : std::uint32_t
{
    SDITokenTypeNone = 0,
    SDITokenTypeHardware = 1,
    SDITokenTypeSoftware = 2,
};

// The file is read once, at construction; values set afterwards live in memory until one of the
// two stores writes the whole file. storeAutomaticPreferences writes the automatic values with
// the controllable preferences as last saved; storeControllablePreferences writes the current
// tree with the automatic values as last saved (apart from the server thumbprint and the
// headend-selection cache). The local policy's caching restrictions keep chosen automatic
// values off the disk, never out of memory.
//
// Every operation takes the object's recursive lock; the reader calls the setters re-entrantly
// from inside loadPreferences. The tree returned by getControllablePreferences is guarded by the
// preference manager's own lock once the accessor has returned.
class UserPreferences : private NVAttributes
{
public:
    // Element names of the file.
    static const std::string VexalinkPreferences;  // the root
    static const std::string DefaultUser;
    static const std::string DefaultSecondUser;
    static const std::string DefaultHost;  // read as another name of DefaultHostName, never written
    static const std::string DefaultHostName;
    static const std::string DefaultHostAddress;
    static const std::string DefaultGroup;
    static const std::string ProxyHost;
    static const std::string ProxyPort;
    static const std::string SDITokenType;
    static const std::string NoSDIToken;  // "none"
    static const std::string ClientCertThumbprint;
    static const std::string MultiClientCertThumbprints;
    static const std::string MultiClientCertThumbprintEntry;
    static const std::string ServerCertThumbprint;
    static const std::string HeadendSelectionCache;
    static const std::string ControllablePreferences;
    static const std::string TrueString;
    static const std::string FalseString;
    static const std::string GroupList;

    // scope 0 (user) or 1 (global); restrictions indexed by RestrictPrefCachingOption, empty
    // for none; userName selects another user's home directory (empty: the current user).
    UserPreferences(PreferenceScope scope, const std::vector<bool>& restrictions, const std::string& userName);
    virtual ~UserPreferences();
    UserPreferences(const UserPreferences&) = delete;
    UserPreferences& operator=(const UserPreferences&) = delete;

    // Reads the file; a missing, empty or unreadable file leaves the object empty.
    void loadPreferences();
    // Reads the content of a preferences file (its lines already joined) into the object; on
    // success the read state becomes the saved state. 0, or GLOBAL_ERROR_UNEXPECTED when the
    // text is not well-formed (the values read before the fault stay).
    [[nodiscard]] long loadPreferencesText(const std::string& content);

    std::string getDefaultUser() const;
    std::string getDefaultSecondUser() const;
    std::string getDefaultHostName() const;
    std::string getDefaultHostAddress() const;
    std::string getDefaultGroup() const;
    std::string getProxyHost() const;
    std::string getProxyPort() const;
    std::string getAHSCacheXML() const;
    std::string getClientCertThumbprint() const;
    std::string getServerCertThumbprint() const;
    std::list<std::string> getMultiClientCertThumbprints() const;
    ::SDITokenType getSDITokenType() const;
    bool hasClientCertThumbprint() const;
    bool hasServerCertThumbprint() const;
    bool hasMultiClientCertThumbprints() const;

    // Each marks the object changed when the value changes, and also when a restriction keeps
    // the value off the disk and it is not empty, so that the next store drops what an older
    // file still holds. A value the file cannot carry (not UTF-8, or holding a control
    // character other than TAB, LF and CR) is refused and logged, and the old one kept.
    void setDefaultUser(const std::string& value);
    void setDefaultSecondUser(const std::string& value);
    void setDefaultHostName(const std::string& value);
    void setDefaultHostAddress(const std::string& value);
    void setDefaultGroup(const std::string& value);
    void setProxyHost(const std::string& value);
    void setProxyPort(const std::string& value);
    void setClientCertThumbprint(const std::string& value);
    void setServerCertThumbprint(const std::string& value);
    void setAHSCacheXML(const std::string& value);
    void setMultiClientCertThumbprints(const std::list<std::string>& values);
    void setSDITokenType(::SDITokenType type);
    // The number of a token-type text: 0 for an empty text, and 0 (logged) for an unknown one.
    ::SDITokenType convertSDITokenType(const std::string& text) const;

    // Only the headend-selection cache (0) exists; other ids are logged, and give an empty text
    // or GLOBAL_ERROR_UNEXPECTED. A value the file cannot carry gives GLOBAL_ERROR_BAD_PARAMETER.
    std::string getAutomaticPreferenceValue(AutoPreferenceId id) const;
    [[nodiscard]] long setAutomaticPreferenceValue(AutoPreferenceId id, const std::string& value);

    bool hasUpdates() const;
    void hasUpdates(bool updates);
    // Puts every automatic value back to its saved value and clears the changed flag.
    void clearPendingPreferences();

    // Adds a preference read from the file to the current tree; marks the object changed when
    // it was added.
    void setControllablePreference(const std::string& name, const std::string& value,
                                   std::map<std::string, std::string>& attributes, const std::string& parentName);
    PreferenceInfo* getControllablePreferences() const;

    // Nothing to do (0) when nothing changed; else the writer's code (logged) or 0.
    [[nodiscard]] long storeAutomaticPreferences();
    // True when nothing changed or the file was written.
    [[nodiscard]] bool storeControllablePreferences();

    // Writes one preference element with its children.
    [[nodiscard]] long StoreControllablePreference(SaxWriterIfc* writer, Preference* preference);
    // Writes one element holding a text.
    [[nodiscard]] long StoreAttribute(SaxWriterIfc* writer, const std::string& name, const std::string& value);

    // Where the file is read from and written to; empty when no directory could be found.
    std::string getFilePath() const;

private:
    bool restricted(RestrictPrefCachingOption option) const;
    bool anyRestricted(std::initializer_list<RestrictPrefCachingOption> options) const;
    std::string getValue(const std::string& name) const;
    // 0, or GLOBAL_ERROR_BAD_PARAMETER (logged, nothing changed) for a value the file cannot
    // carry.
    [[nodiscard]] long setValue(const std::string& name, const std::string& value,
                                std::initializer_list<RestrictPrefCachingOption> restrictions);
    void saveAutomaticValues();
    // The file open, with what fstat said of it.
    struct OpenFile
    {
        CUniqueFd fd;
        struct stat info{};
    };
    // The folder of the file; opened is left holding the file when the preferred folder has it.
    std::string chooseDirectory(PreferenceScope scope, const std::string& userName, OpenFile& opened) const;
    // Reads the file at path, already open in file or, when file holds nothing, opened here.
    void loadFile(const std::string& path, OpenFile file);
    // tree: the preferences to write, or null for those as last stored.
    [[nodiscard]] long writeFile(const std::map<std::string, std::string>& values,
                                 const std::list<std::string>& thumbprints, const PreferenceInfo* tree);
    // Remembers the current tree as the stored one.
    void rememberStoredTree();

    // One preference of the stored tree: the tree is kept as the automatic store writes it, not
    // as preference objects, which would cost a copy of every prompt entry on each read.
    struct StoredPreference
    {
        PreferenceId id;
        unsigned int depth;  // 0 for a top-level preference
        std::string value;
    };

    bool m_hasUpdates = false;
    std::map<std::string, std::string> m_values;  // automatic values by element name
    std::list<std::string> m_clientCertThumbprints;
    std::string m_fileName;
    std::string m_directory;
    std::map<std::string, ::SDITokenType> m_tokenTypeNames;
    std::map<std::string, std::string> m_savedValues;
    std::map<std::string, std::list<std::string>> m_savedLists;
    // The tree as last read or stored, in the order the file gets it: depth first, each
    // preference's children in the reverse of their order in the tree.
    std::vector<StoredPreference> m_storedTree;
    std::unique_ptr<PreferenceInfo> m_currentTree;
    mutable CManualLock m_lock{500};
    std::vector<bool> m_restrictions;
    PreferenceScope m_scope;
};
