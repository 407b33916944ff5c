// UserPreferences: the in-memory image of one preferences file: the values the client records
// by itself and the preference tree the user or the administrator chose. Part of the client API
// in vpn/Api/Prefs.
#include "Prefs/UserPreferences.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "IO/CUniqueFd.h"
#include "IO/FileOperations.h"
#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "ResultCodes.h"
#include "Utility/CInstanceSmartPtr.h"
#include "Utility/CStoragePath.h"
#include "Utility/sysutils.h"
#include "Xml/MXRSaxWriter.h"
#include "Xml/XmlParser.h"
#include "Prefs/XmlPrefMgr.h"

const std::string UserPreferences::VexalinkPreferences = "VexalinkPreferences";
const std::string UserPreferences::DefaultUser = "DefaultUser";
const std::string UserPreferences::DefaultSecondUser = "DefaultSecondUser";
const std::string UserPreferences::DefaultHost = "DefaultHost";
const std::string UserPreferences::DefaultHostName = "DefaultHostName";
const std::string UserPreferences::DefaultHostAddress = "DefaultHostAddress";
const std::string UserPreferences::DefaultGroup = "DefaultGroup";
const std::string UserPreferences::ProxyHost = "ProxyHost";
const std::string UserPreferences::ProxyPort = "ProxyPort";
const std::string UserPreferences::SDITokenType = "SDITokenType";
const std::string UserPreferences::NoSDIToken = "none";
const std::string UserPreferences::ClientCertThumbprint = "ClientCertificateThumbprint";
const std::string UserPreferences::MultiClientCertThumbprints = "MultipleClientCertificateThumbprints";
const std::string UserPreferences::MultiClientCertThumbprintEntry = "Thumbprint";
const std::string UserPreferences::ServerCertThumbprint = "ServerCertificateThumbprint";
const std::string UserPreferences::HeadendSelectionCache = "HeadendSelectionCache";
const std::string UserPreferences::ControllablePreferences = "ControllablePreferences";
const std::string UserPreferences::TrueString = "true";
const std::string UserPreferences::FalseString = "false";
const std::string UserPreferences::GroupList = "group_list";

namespace {

// Both names are appended to the directory chooseDirectory picks; only the user and global scopes
// get one.
constexpr const char* USER_FILE = ".vexalink";
constexpr const char* GLOBAL_FILE = ".vexalink_global";
// The user file holds user names and certificate thumbprints: the user's alone. The global file
// is written by the service and read by every user's client, so it stays readable to all.
constexpr mode_t USER_FILE_MODE = 0600;
constexpr mode_t GLOBAL_FILE_MODE = 0644;
// Used only when writeFile creates the user's folder; the global folder is left to the writer.
constexpr mode_t USER_FOLDER_MODE = 0700;

// Reads the file open on fd, of size bytes when fstat was asked, whole into content, leaving
// its line feeds out; false when it cannot be read. One read() of the file, not a stream's
// line-by-line copies.
bool ReadJoinedLines(int fd, off_t size, std::string& content)
{
    // Cleared first so a failed read leaves nothing behind for the caller to parse.
    content.clear();
    // The size from fstat only reserves room; 0 (an empty file or no fstat) reserves nothing and
    // the loop still reads to the end.
    if (size > 0) content.reserve(static_cast<std::size_t>(size));
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        // A read interrupted by a signal is retried, not taken as a failure.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // What was already read is thrown away: half a file is never handed on.
            content.clear();
            return false;
        }
        if (got == 0) return true;
        const char* from = buffer;
        const char* const end = buffer + got;
        // Each line feed is dropped and the text around it kept: "a\nb\n" gives "ab". A line cut
        // across two reads is rejoined because both pieces are appended; a carriage return is
        // kept.
        while (from < end) {
            const char* lineFeed = static_cast<const char*>(std::memchr(from, '\n', static_cast<std::size_t>(end - from)));
            if (lineFeed == nullptr) lineFeed = end;
            content.append(from, static_cast<std::size_t>(lineFeed - from));
            from = lineFeed + 1;
        }
    }
}

// The restriction groups of the automatic values.
constexpr std::initializer_list<RestrictPrefCachingOption> CREDENTIALS = {
    RESTRICT_PREF_CACHING_CREDENTIALS, RESTRICT_PREF_CACHING_CREDENTIALS_AND_THUMBPRINTS, RESTRICT_PREF_CACHING_ALL};
constexpr std::initializer_list<RestrictPrefCachingOption> THUMBPRINTS = {
    RESTRICT_PREF_CACHING_THUMBPRINTS, RESTRICT_PREF_CACHING_CREDENTIALS_AND_THUMBPRINTS, RESTRICT_PREF_CACHING_ALL};
// Setting any listed option makes setValue count a non-empty value as an update even when
// unchanged; ALL covers values that only the full restriction holds back.
constexpr std::initializer_list<RestrictPrefCachingOption> ALL = {RESTRICT_PREF_CACHING_ALL};
constexpr std::initializer_list<RestrictPrefCachingOption> SELECTION = {
    RESTRICT_PREF_CACHING_AUTOMATIC_SERVER_SELECTION, RESTRICT_PREF_CACHING_ALL};

// The automatic values in the order the file holds them.
const std::string* const AUTOMATIC_NAMES[] = {
    &UserPreferences::DefaultUser,        &UserPreferences::DefaultSecondUser,
    &UserPreferences::ClientCertThumbprint, &UserPreferences::ServerCertThumbprint,
    &UserPreferences::DefaultHostName,    &UserPreferences::DefaultHostAddress,
    &UserPreferences::DefaultGroup,       &UserPreferences::ProxyHost,
    &UserPreferences::ProxyPort,          &UserPreferences::SDITokenType,
    &UserPreferences::HeadendSelectionCache,
};

// Remembers the first failure of a sequence of writer calls.
class FirstFailure
{
public:
    // Only the first non-zero result is kept, but every later call still runs: results 0, E1, E2
    // leave E1.
    void operator+=(long result)
    {
        if (m_result == 0) m_result = result;
    }
    long result() const { return m_result; }

private:
    long m_result = 0;
};

}  // namespace

UserPreferences::UserPreferences(PreferenceScope scope, const std::vector<bool>& restrictions,
                                 const std::string& userName)
    : m_tokenTypeNames{{NoSDIToken, SDITokenTypeNone}, {"hardware", SDITokenTypeHardware},
                       {"software", SDITokenTypeSoftware}},
      m_currentTree(std::make_unique<PreferenceInfo>()),
      m_restrictions(restrictions),
      m_scope(scope)
{
    // Every automatic name gets an empty entry, so getValue and the write find each one even
    // before a load.
    for (const std::string* name : AUTOMATIC_NAMES) m_values[*name];
    m_values[SDITokenType] = NoSDIToken;
    // The snapshot starts as these defaults, so clearPendingPreferences before any load returns to
    // them.
    saveAutomaticValues();
    if (scope == PreferenceScopeUser) m_fileName = USER_FILE;
    if (scope == PreferenceScopeGlobal) m_fileName = GLOBAL_FILE;
    // Any scope other than user or global leaves m_fileName empty, and chooseDirectory then
    // returns "".
    m_currentTree->setPreferencesType(scope);
    OpenFile opened;
    m_directory = chooseDirectory(scope, userName, opened);
    // Without a directory nothing is loaded, getFilePath answers "" and every later write fails.
    if (m_directory.empty()) {
        VX_LOG_RC_MSG('W', "UserPreferences::getPreferenceDir", GLOBAL_ERROR_UNEXPECTED,
                      "Preferences directory not found");
        return;
    }
    std::lock_guard<CManualLock> guard(m_lock);
    // opened may already hold a descriptor from chooseDirectory; loadFile then reads through it
    // instead of opening the path again.
    loadFile(m_directory + m_fileName, std::move(opened));
}

UserPreferences::~UserPreferences() = default;

std::string UserPreferences::chooseDirectory(PreferenceScope scope, const std::string& userName,
                                             OpenFile& opened) const
{
    if (scope != PreferenceScopeUser && scope != PreferenceScopeGlobal) {
        VX_LOG_ERROR("Unsupported preference scope while getting directory");
        return "";
    }
    CInstanceSmartPtr<CStoragePath> storage(CStoragePath::acquireInstance());
    if (!storage) {
        VX_LOG_RC('E', "CInstanceSmartPtr<StoragePath>", CSTORAGEPATH_ERROR_NO_INSTANCE);
        return "";
    }
    // The two paths differ only by the last argument; the first is preferred.
    const bool perUser = scope == PreferenceScopeUser;
    const std::string preferred = storage->GetPreferencePath(perUser, PREFERENCE_SUBPATH_VPN, userName, false);
    const std::string alternate = storage->GetPreferencePath(perUser, PREFERENCE_SUBPATH_VPN, userName, true);
    // Without a home directory the path service answers "./": a file found or written relative
    // to whatever the working directory is would not be the user's, so there is none.
    const auto absolute = [](const std::string& folder) { return !folder.empty() && folder.front() == '/'; };
    const std::string preferredFile = preferred + m_fileName;
    // The preferred file is opened at once where it may be read: the open that reads it then
    // tells that it is there, instead of a test by name before. Without blocking, so that a FIFO
    // in its place is refused, not waited on.
    OpenFile file;
    // A relative path is never opened, so file stays without a descriptor.
    if (absolute(preferred)) file.fd.reset(::open(preferredFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    bool preferredThere = false;
    if (file.fd.valid() && ::fstat(file.fd.get(), &file.info) == 0) {
        preferredThere = (file.info.st_mode & S_IFREG) != 0;  // the test fileExists makes
    } else {
        // On a failed open or fstat the descriptor is dropped and the test by name decides;
        // loadFile will open the path itself.
        file.fd.reset();
        preferredThere = fileExists(preferredFile);
    }
    std::string chosen = preferred;
    // The alternate folder wins only when the preferred file is absent and the alternate one
    // exists; when neither exists the preferred folder is kept, so a later write goes there.
    if (!preferredThere && fileExists(alternate + m_fileName)) chosen = alternate;
    if (!absolute(chosen)) return "";
    // The descriptor is handed on only when it was opened on the file actually chosen.
    if (preferredThere && chosen == preferred) opened = std::move(file);
    return chosen;
}

std::string UserPreferences::getFilePath() const
{
    std::lock_guard<CManualLock> guard(m_lock);
    return m_directory.empty() ? std::string() : m_directory + m_fileName;
}

void UserPreferences::loadPreferences()
{
    std::lock_guard<CManualLock> guard(m_lock);
    // Nothing to read when the constructor found no directory.
    if (m_directory.empty()) return;
    // An empty OpenFile makes loadFile open the path itself rather than reuse an older descriptor.
    loadFile(m_directory + m_fileName, OpenFile());
}

void UserPreferences::loadFile(const std::string& path, OpenFile file)
{
    std::string content;
    CUniqueFd& fd = file.fd;
    struct stat& info = file.info;
    // Opened first and tested through the descriptor: one look at the file where a test by name
    // and an open were two. Without blocking, so that a FIFO in its place is refused, not waited on.
    const bool known = fd.valid();
    if (!known) fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        // The test by name says what it says of a file that cannot be opened (a missing one:
        // nothing); one it passes is a read that failed.
        if (fileIsReadable(path)) VX_LOG_ERROR("Error reading file %s.", LogSafeText::Escape(path).c_str());
        return;
    }
    if (!known && ::fstat(fd.get(), &info) != 0) {
        VX_LOG_ERROR("Error reading file %s.", LogSafeText::Escape(path).c_str());
        return;
    }
    // The readability test runs on the stat result of the opened file; a file it refuses is
    // skipped without a log.
    if (!fileIsReadable(path, info)) return;
    // The lines are joined without their breaks: the writer puts a break before every start
    // tag, so the joined text has nothing between the tags it wrote.
    if (!ReadJoinedLines(fd.get(), info.st_size, content))
        VX_LOG_ERROR("Error reading file %s.", LogSafeText::Escape(path).c_str());
    // The descriptor is closed before parsing, not held for its length.
    fd.reset();
    // An empty file or a failed read leaves the current values and tree as they are.
    if (content.empty()) return;
    if (loadPreferencesText(content) != 0)
        VX_LOG_RC_MSG('E', "loadPreferences", GLOBAL_ERROR_UNEXPECTED, "Unable to parse preference xml file <%s>.",
                      LogSafeText::Escape(path).c_str());
}

long UserPreferences::loadPreferencesText(const std::string& content)
{
    // loadFile's callers already hold m_lock, and saveAutomaticValues takes it again, so the lock
    // must let one thread take it more than once.
    std::lock_guard<CManualLock> guard(m_lock);
    // Preferences of the file share option labels: each is looked up once.
    const PreferenceBase::TranslationBatch translations;
    XmlPrefMgr reader(*this);
    // Text is trimmed by the reader once an element's pieces are joined, not piece by piece,
    // so blanks inside a value survive wherever the parser cuts it.
    XmlParser parser(&reader, false);
    // On a parse failure the snapshot and stored tree stay as they were, and m_hasUpdates is left
    // as the reader left it.
    if (parser.parseXml(content) != 0) return GLOBAL_ERROR_UNEXPECTED;
    // What was just read becomes the saved state, so a later clearPendingPreferences returns to
    // the file's contents.
    saveAutomaticValues();
    rememberStoredTree();
    // Values just read from the file are already stored, so they are not pending even if setting
    // them marked an update.
    m_hasUpdates = false;
    return 0;
}

// ---- Restrictions and values ----

bool UserPreferences::restricted(RestrictPrefCachingOption option) const
{
    // The vector is indexed by the option's value; an option beyond its end counts as not
    // restricted.
    return option < m_restrictions.size() && m_restrictions[option];
}

bool UserPreferences::anyRestricted(std::initializer_list<RestrictPrefCachingOption> options) const
{
    for (RestrictPrefCachingOption option : options)
        if (restricted(option)) return true;
    return false;
}

std::string UserPreferences::getValue(const std::string& name) const
{
    std::lock_guard<CManualLock> guard(m_lock);
    const auto it = m_values.find(name);
    return it != m_values.end() ? it->second : std::string();
}

long UserPreferences::setValue(const std::string& name, const std::string& value,
                               std::initializer_list<RestrictPrefCachingOption> restrictions)
{
    std::lock_guard<CManualLock> guard(m_lock);
    if (!MXRSaxWriter::CanCarry(value)) {
        // Kept, it would make every later write of the file fail and lose unrelated changes.
        VX_LOG_RC_MSG('E', "UserPreferences::setValue", GLOBAL_ERROR_BAD_PARAMETER,
                      "%s refused: the value cannot be stored in the preferences file", name.c_str());
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    // Under a restriction that covers this value, any non-empty set marks an update even when
    // unchanged, so the next store rewrites the file, where writeFile leaves that value out.
    if (anyRestricted(restrictions) && !value.empty()) m_hasUpdates = true;
    // operator[] creates the entry for a name not yet known, so any name can be stored.
    std::string& stored = m_values[name];
    if (stored != value) {
        stored = value;
        m_hasUpdates = true;
    }
    return 0;
}

void UserPreferences::saveAutomaticValues()
{
    std::lock_guard<CManualLock> guard(m_lock);
    // Values and thumbprint list are snapshotted together, so clearPendingPreferences restores
    // both.
    m_savedValues = m_values;
    m_savedLists[MultiClientCertThumbprints] = m_clientCertThumbprints;
}

std::string UserPreferences::getDefaultUser() const { return getValue(DefaultUser); }
std::string UserPreferences::getDefaultSecondUser() const { return getValue(DefaultSecondUser); }
std::string UserPreferences::getDefaultHostName() const { return getValue(DefaultHostName); }
std::string UserPreferences::getDefaultHostAddress() const { return getValue(DefaultHostAddress); }
std::string UserPreferences::getDefaultGroup() const { return getValue(DefaultGroup); }
std::string UserPreferences::getProxyHost() const { return getValue(ProxyHost); }
std::string UserPreferences::getProxyPort() const { return getValue(ProxyPort); }
std::string UserPreferences::getAHSCacheXML() const { return getValue(HeadendSelectionCache); }
std::string UserPreferences::getClientCertThumbprint() const { return getValue(ClientCertThumbprint); }
std::string UserPreferences::getServerCertThumbprint() const { return getValue(ServerCertThumbprint); }

std::list<std::string> UserPreferences::getMultiClientCertThumbprints() const
{
    std::lock_guard<CManualLock> guard(m_lock);
    return m_clientCertThumbprints;
}

::SDITokenType UserPreferences::getSDITokenType() const
{
    return convertSDITokenType(getValue(SDITokenType));
}

::SDITokenType UserPreferences::convertSDITokenType(const std::string& text) const
{
    // An empty value reads as no token without a log; only an unknown name is logged.
    if (text.empty()) return SDITokenTypeNone;
    const auto it = m_tokenTypeNames.find(text);
    if (it == m_tokenTypeNames.end()) {
        VX_LOG_RC_MSG('E', "convertSDITokenType", GLOBAL_ERROR_UNEXPECTED, "Invalid sdi token - %s",
                      LogSafeText::Escape(text).c_str());
        return SDITokenTypeNone;
    }
    return it->second;
}

bool UserPreferences::hasClientCertThumbprint() const { return !getValue(ClientCertThumbprint).empty(); }
bool UserPreferences::hasServerCertThumbprint() const { return !getValue(ServerCertThumbprint).empty(); }

bool UserPreferences::hasMultiClientCertThumbprints() const
{
    std::lock_guard<CManualLock> guard(m_lock);
    return !m_clientCertThumbprints.empty();
}

// The result is dropped: a refused value is only logged and the stored one kept.
void UserPreferences::setDefaultUser(const std::string& value) { (void)setValue(DefaultUser, value, CREDENTIALS); }
void UserPreferences::setDefaultSecondUser(const std::string& value)
{
    (void)setValue(DefaultSecondUser, value, CREDENTIALS);
}
void UserPreferences::setDefaultHostName(const std::string& value) { (void)setValue(DefaultHostName, value, ALL); }
void UserPreferences::setDefaultHostAddress(const std::string& value)
{
    (void)setValue(DefaultHostAddress, value, ALL);
}
void UserPreferences::setDefaultGroup(const std::string& value) { (void)setValue(DefaultGroup, value, ALL); }
void UserPreferences::setProxyHost(const std::string& value) { (void)setValue(ProxyHost, value, ALL); }
void UserPreferences::setProxyPort(const std::string& value) { (void)setValue(ProxyPort, value, ALL); }
void UserPreferences::setClientCertThumbprint(const std::string& value)
{
    (void)setValue(ClientCertThumbprint, value, THUMBPRINTS);
}
void UserPreferences::setServerCertThumbprint(const std::string& value)
{
    (void)setValue(ServerCertThumbprint, value, THUMBPRINTS);
}
void UserPreferences::setAHSCacheXML(const std::string& value)
{
    (void)setValue(HeadendSelectionCache, value, SELECTION);
}

void UserPreferences::setMultiClientCertThumbprints(const std::list<std::string>& values)
{
    std::lock_guard<CManualLock> guard(m_lock);
    // One value the writer cannot carry refuses the whole list; the current list stays.
    for (const std::string& value : values) {
        if (MXRSaxWriter::CanCarry(value)) continue;
        VX_LOG_RC_MSG('E', "UserPreferences::setMultiClientCertThumbprints", GLOBAL_ERROR_BAD_PARAMETER,
                      "%s refused: a value cannot be stored in the preferences file",
                      MultiClientCertThumbprints.c_str());
        return;
    }
    if (anyRestricted(THUMBPRINTS) && !values.empty()) m_hasUpdates = true;
    if (m_clientCertThumbprints != values) {
        m_clientCertThumbprints = values;
        m_hasUpdates = true;
    }
}

void UserPreferences::setSDITokenType(::SDITokenType type)
{
    std::string text = NoSDIToken;
    bool named = false;
    // Searched by value in key order ("hardware", "none", "software"); a type without a name is
    // logged and stored as "none".
    for (const auto& [name, number] : m_tokenTypeNames) {
        if (number == type) {
            text = name;
            named = true;
            break;
        }
    }
    if (!named)
        VX_LOG_RC_MSG('E', "convertSDITokenType", GLOBAL_ERROR_UNEXPECTED, "Invalid sdi type - %u",
                      static_cast<unsigned int>(type));
    (void)setValue(SDITokenType, text, ALL);
}

std::string UserPreferences::getAutomaticPreferenceValue(AutoPreferenceId id) const
{
    std::lock_guard<CManualLock> guard(m_lock);
    // Only the headend selection cache is reachable through these ids; any other id is logged and
    // gives "" here or an error below.
    if (id != AutoPreferenceHeadendSelectionCache) {
        VX_LOG_ERROR("prefId '%s' not defined", std::to_string(static_cast<unsigned int>(id)).c_str());
        return "";
    }
    return getAHSCacheXML();
}

long UserPreferences::setAutomaticPreferenceValue(AutoPreferenceId id, const std::string& value)
{
    std::lock_guard<CManualLock> guard(m_lock);
    if (id != AutoPreferenceHeadendSelectionCache) {
        VX_LOG_ERROR("prefId '%s' not defined", std::to_string(static_cast<unsigned int>(id)).c_str());
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return setValue(HeadendSelectionCache, value, SELECTION);
}

bool UserPreferences::hasUpdates() const
{
    std::lock_guard<CManualLock> guard(m_lock);
    return m_hasUpdates;
}

void UserPreferences::hasUpdates(bool updates)
{
    std::lock_guard<CManualLock> guard(m_lock);
    m_hasUpdates = updates;
}

void UserPreferences::clearPendingPreferences()
{
    std::lock_guard<CManualLock> guard(m_lock);
    // Only values and thumbprints go back; changes to the controllable tree stay.
    m_values = m_savedValues;
    m_clientCertThumbprints = m_savedLists[MultiClientCertThumbprints];
    m_hasUpdates = false;
}

void UserPreferences::setControllablePreference(const std::string& name, const std::string& value,
                                                std::map<std::string, std::string>& attributes,
                                                const std::string& parentName)
{
    std::lock_guard<CManualLock> guard(m_lock);
    // Only a preference the tree reports as added marks the file for writing.
    if (m_currentTree->addNewPreference(name, value, attributes, parentName)) m_hasUpdates = true;
}

PreferenceInfo* UserPreferences::getControllablePreferences() const
{
    std::lock_guard<CManualLock> guard(m_lock);
    // The tree stays owned here; the pointer lives as long as this object.
    return m_currentTree.get();
}

// ---- Writing ----

long UserPreferences::StoreAttribute(SaxWriterIfc* writer, const std::string& name, const std::string& value)
{
    // An empty value still writes its element, with no text.
    if (writer == nullptr) return GLOBAL_ERROR_NULL_POINTER;
    FirstFailure result;
    result += writer->startElement(name, nullptr);
    result += writer->characters(value);
    result += writer->endElement(name);
    return result.result();
}

long UserPreferences::StoreControllablePreference(SaxWriterIfc* writer, Preference* preference)
{
    if (writer == nullptr || preference == nullptr) return GLOBAL_ERROR_NULL_POINTER;
    const std::string name = PreferenceBase::getPreferenceNameFromId(preference->getPreferenceId());
    FirstFailure result;
    result += writer->startElement(name, nullptr);
    result += writer->characters(preference->getPreferenceValue());
    // Children are written inside their parent's element, depth first, in getChildren order.
    for (Preference* child : preference->getChildren()) result += StoreControllablePreference(writer, child);
    result += writer->endElement(name);
    return result.result();
}

long UserPreferences::writeFile(const std::map<std::string, std::string>& values,
                                const std::list<std::string>& thumbprints, const PreferenceInfo* tree)
{
    if (m_directory.empty()) {
        VX_LOG_RC_MSG('E', "UserPreferences::getPreferenceDir", GLOBAL_ERROR_UNEXPECTED,
                      "Preferences directory not found");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // A name missing from values is written as an empty element.
    const auto value = [&values](const std::string& name) {
        const auto it = values.find(name);
        return it != values.end() ? it->second : std::string();
    };
    MXRSaxWriter writer(m_directory, m_fileName, VexalinkPreferences);
    writer.setFileMode(m_scope == PreferenceScopeGlobal ? GLOBAL_FILE_MODE : USER_FILE_MODE);
    FirstFailure result;
    result += writer.startDocument(nullptr);

    // With everything restricted no automatic value is written at all; only the controllable tree
    // follows.
    if (restricted(RESTRICT_PREF_CACHING_ALL)) {
        VX_LOG_INFO("Local policy setting restricts caching preference information.");
    } else {
        bool withCredentials = true;
        bool withThumbprints = true;
        if (restricted(RESTRICT_PREF_CACHING_CREDENTIALS_AND_THUMBPRINTS)) {
            VX_LOG_INFO("Local policy setting restricts caching user names, certificates thumbprint preference "
                        "information.");
            withCredentials = withThumbprints = false;
        } else {
            if (restricted(RESTRICT_PREF_CACHING_CREDENTIALS)) {
                VX_LOG_INFO("Local policy setting restricts caching user names preference information.");
                withCredentials = false;
            }
            if (restricted(RESTRICT_PREF_CACHING_THUMBPRINTS)) {
                VX_LOG_INFO("Local policy setting restricts caching certificates thumbprint preference information.");
                withThumbprints = false;
            }
        }
        if (withCredentials) {
            result += StoreAttribute(&writer, DefaultUser, value(DefaultUser));
            result += StoreAttribute(&writer, DefaultSecondUser, value(DefaultSecondUser));
        }
        if (withThumbprints) {
            result += StoreAttribute(&writer, ClientCertThumbprint, value(ClientCertThumbprint));
            // The list element is written even for an empty list, one Thumbprint element per
            // entry.
            result += writer.startElement(MultiClientCertThumbprints, nullptr);
            for (const std::string& thumbprint : thumbprints)
                result += StoreAttribute(&writer, MultiClientCertThumbprintEntry, thumbprint);
            result += writer.endElement(MultiClientCertThumbprints);
            result += StoreAttribute(&writer, ServerCertThumbprint, value(ServerCertThumbprint));
        }
        // These six are written whenever the full restriction is not set, whatever the credential
        // or thumbprint restrictions say.
        for (const std::string* name : {&DefaultHostName, &DefaultHostAddress, &DefaultGroup, &ProxyHost, &ProxyPort,
                                        &SDITokenType})
            result += StoreAttribute(&writer, *name, value(*name));
        if (restricted(RESTRICT_PREF_CACHING_AUTOMATIC_SERVER_SELECTION)) {
            VX_LOG_INFO("Local policy setting restricts caching automatic headend selection information.");
        } else if (!value(HeadendSelectionCache).empty()) {
            result += StoreAttribute(&writer, HeadendSelectionCache, value(HeadendSelectionCache));
        }
    }

    result += writer.startElement(ControllablePreferences, nullptr);
    // With a tree given its live contents are written; with null, m_storedTree repeats the tree as
    // last loaded or stored, so pending tree changes stay out of the file.
    if (tree != nullptr) {
        for (Preference* preference : tree->getListPreferences())
            result += StoreControllablePreference(&writer, preference);
    } else {
        // Each element stays open until a preference at its depth or above comes.
        std::vector<std::string> open;
        for (const StoredPreference& stored : m_storedTree) {
            // Example: A depth 0, B 1, C 1, D 0. A opens; B nests in A; C closes B and nests in A;
            // D closes C and A; the last loop closes D. Result: A holding B and C, then D.
            for (; open.size() > stored.depth; open.pop_back()) result += writer.endElement(open.back());
            open.push_back(PreferenceBase::getPreferenceNameFromId(stored.id));
            result += writer.startElement(open.back(), nullptr);
            result += writer.characters(stored.value);
        }
        for (; !open.empty(); open.pop_back()) result += writer.endElement(open.back());
    }
    result += writer.endElement(ControllablePreferences);
    result += writer.endDocument();
    // A failure while building stops here, before anything is written to disk.
    if (result.result() != 0) return result.result();

    // The user's folder is private to the user; the writer would create it open to all.
    if (m_scope == PreferenceScopeUser && !MakeSureDirectoryPathExists(m_directory.c_str(), USER_FOLDER_MODE)) {
        VX_LOG_RC_MSG('E', "MakeSureDirectoryPathExists", GLOBAL_ERROR_UNEXPECTED, "Error creating needed directory");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // The file itself is written only now, after every element and the folder are in place.
    return writer.writeDocument();
}

long UserPreferences::storeAutomaticPreferences()
{
    std::lock_guard<CManualLock> guard(m_lock);
    // Nothing pending means no write and success.
    if (!m_hasUpdates) return 0;
    const long result = writeFile(m_values, m_clientCertThumbprints, nullptr);
    if (result != 0)
        VX_LOG_RC_MSG('E', "MXRSaxWriter::writeDocument", result, "Write of user preferences failed.");
    // The values count as saved even when the write failed, so clearPendingPreferences no longer
    // restores the earlier ones.
    saveAutomaticValues();
    return result;
}

bool UserPreferences::storeControllablePreferences()
{
    std::lock_guard<CManualLock> guard(m_lock);
    if (!m_hasUpdates) return true;
    // Built from the saved automatic values, so pending changes to user, host, group or proxy stay
    // out, except the server thumbprint and headend cache, which are taken as they are now.
    // m_hasUpdates is not cleared here.
    std::map<std::string, std::string> values = m_savedValues;
    values[ServerCertThumbprint] = m_values[ServerCertThumbprint];
    values[HeadendSelectionCache] = m_values[HeadendSelectionCache];
    if (writeFile(values, m_savedLists[MultiClientCertThumbprints], m_currentTree.get()) != 0) {
        VX_LOG_RC_MSG('E', "UserPreferences::storePreferences", GLOBAL_ERROR_UNEXPECTED,
                      "Write of user preferences failed.");
        return false;
    }
    // The stored tree follows the file only after a successful write; a failed one keeps the old
    // tree for storeAutomaticPreferences.
    rememberStoredTree();
    return true;
}

void UserPreferences::rememberStoredTree()
{
    m_storedTree.clear();
    // The written order is that of a copy of the tree (PreferenceInfoBase::deepCopy), which lists
    // each preference's children in reverse. An id met again (a preference linked in twice) is
    // left out, as the copy refuses it.
    bool seen[UnknownPreference + 1] = {};
    // Each accepted preference is recorded with its depth, in the order writeFile replays to
    // rebuild the nesting.
    m_currentTree->forEachPreferenceSorted([this, &seen](const Preference* preference, unsigned int depth) {
        const PreferenceId id = preference->getPreferenceId();
        if (!PreferenceBase::isValidPreference(id) || seen[id]) {
            VX_LOG_RC_MSG('E', "PreferenceInfo::addPreference", GLOBAL_ERROR_UNEXPECTED, "%s",
                          PreferenceBase::getPreferenceNameFromId(id).c_str());
            return;
        }
        seen[id] = true;
        m_storedTree.push_back(StoredPreference{id, depth, preference->getPreferenceValue()});
    });
}
