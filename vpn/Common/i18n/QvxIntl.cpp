// QvxIntl: the system's own message-catalog reader (GNU MO files) and its text-domain bindings.
// Part of the localization layer in vpn/Common/i18n; used only by MsgCatalog.
#include "i18n/QvxIntl.h"

#include <fcntl.h>
#include <iconv.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <forward_list>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"

namespace qvxintl {
namespace {

constexpr const char* DEFAULT_DOMAIN = "messages";
// Header layout: magic, revision, string count, key table offset, translation table offset.
constexpr std::uint64_t HEADER_WORDS_END = 20;
constexpr std::uint64_t TABLE_ENTRY_SIZE = 8;

// Category numbers 1 to 6; the name is a directory level of the catalog path.
const char* const CATEGORY_NAMES[] = {"LC_COLLATE", "LC_CTYPE", "LC_MONETARY",
                                      "LC_NUMERIC", "LC_TIME",  "LC_MESSAGES"};

struct CatalogEntry
{
    std::uint64_t length = 0;
    const char* text = nullptr;
};

// The identity of a file as fstat/stat reports it; a rejected catalog file is not read again
// until one of these changes, so a damaged file costs one log line instead of one per lookup.
struct FileIdentity
{
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t mtimeNs = 0;

    bool operator==(const FileIdentity&) const = default;
};

// The warnings held back on this thread while a HeldWarnings object lives on it.
thread_local int t_holdDepth = 0;
thread_local std::vector<std::string> t_heldWarnings;

// The outermost SearchBatch living on this thread: its number (0: none) and the nesting depth.
// Numbers are never reused, so a miss remembered by an ended batch, or by another thread's,
// never serves a lookup.
thread_local int t_batchDepth = 0;
thread_local std::uint64_t t_batchId = 0;
std::atomic<std::uint64_t> g_lastBatchId{0};

// See changeCount; guarded, like the bindings, by the caller's serialisation.
std::uint64_t g_changes = 0;

// Logs a warning of the reader now, or once the HeldWarnings object of the thread ends.
void Warn(const std::string& text)
{
    if (t_holdDepth > 0) {
        t_heldWarnings.push_back(text);
        return;
    }
    VX_LOG_WARNING("%s", text.c_str());
}

FileIdentity IdentityOf(const std::string& path, const struct stat& st)
{
    return FileIdentity{path, st.st_dev, st.st_ino, st.st_size,
                        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// One catalog file held in memory. The file is read into a private buffer instead of being
// mapped: a catalog replaced in place (cp, a package upgrade) while mapped would make the next
// lookup fault, and the files are small (MAX_CATALOG_SIZE).
struct LoadedCatalog
{
    std::unique_ptr<char[]> data;  // the file's bytes followed by one NUL
    std::unique_ptr<char[]> converted;  // the strings in UTF-8, when the file has another charset
    std::uint64_t length = 0;
    std::uint32_t magic = 0;  // as read; 0 means no usable catalog (none, or stale)
    std::uint32_t revision = 0;
    std::uint32_t count = 0;
    std::vector<CatalogEntry> keys;
    std::vector<CatalogEntry> translations;
    const char* header = nullptr;
    std::string charset;
    bool hasCharset = false;
    std::string path;  // the file the bytes came from
};

struct DomainBinding
{
    std::string name;
    std::string directory;
    LoadedCatalog catalog;
    // The request that last found this binding's catalog. One entry per binding, not one for the
    // whole process, so that alternating between the primary and the default domain, or a
    // locale that fell back to its language, keeps hitting the cache.
    bool cacheValid = false;
    int cacheCategory = 0;
    std::string cacheLocale;
    bool hasRejected = false;
    FileIdentity rejected;
    // Whether the last search found a catalog.
    bool lastSearchFound = false;
    // The search that found no catalog, remembered for the SearchBatch that made it (0: none).
    std::uint64_t missBatch = 0;
    int missCategory = 0;
    std::string missLocale;
};

// New bindings go to the front; a binding is never removed, so references to one stay valid.
std::forward_list<DomainBinding>& Bindings()
{
    static std::forward_list<DomainBinding> bindings;
    return bindings;
}

std::string& CurrentDomain()
{
    static std::string domain = DEFAULT_DOMAIN;
    return domain;
}

std::string CutName(const char* text)
{
    return std::string(text, strnlen(text, MAX_NAME_LENGTH));
}

DomainBinding* FindBinding(const char* name)
{
    for (DomainBinding& binding : Bindings())
        if (binding.name == name) return &binding;
    return nullptr;
}

std::uint32_t ReadWord(const char* at, bool swapped)
{
    std::uint32_t word;
    std::memcpy(&word, at, sizeof(word));
    return swapped ? __builtin_bswap32(word) : word;
}

void ReleaseCatalog(LoadedCatalog& catalog)
{
    catalog = LoadedCatalog{};
    ++g_changes;
}

void ReleaseBinding(DomainBinding& binding)
{
    ReleaseCatalog(binding.catalog);
    binding.cacheValid = false;
    binding.missBatch = 0;
}

// Bisection over the key table; stops as soon as the middle repeats, so it ends on any table,
// sorted or not. Returns the translation, or null.
const char* Lookup(const LoadedCatalog& catalog, const char* key)
{
    const std::int32_t count = static_cast<std::int32_t>(catalog.count);
    if (count < 0) return nullptr;
    std::int64_t low = 0;
    std::int64_t high = count;
    std::int64_t previous = -1;
    for (;;) {
        const std::int64_t middle = (low + high) / 2;
        if (middle == previous || middle >= count) return nullptr;
        const int order = std::strcmp(key, catalog.keys[static_cast<std::size_t>(middle)].text);
        if (order == 0) return catalog.translations[static_cast<std::size_t>(middle)].text;
        if (order < 0)
            high = middle;
        else
            low = middle;
        previous = middle;
        if (low > high) return nullptr;
    }
}

// Converts one table of count entries at offset into lengths and pointers. Every string must lie
// wholly inside the file and be followed by a NUL inside the file, so that no comparison or copy
// of it can run past the buffer.
bool ConvertTable(const LoadedCatalog& catalog, std::uint64_t offset, bool swapped,
                  std::vector<CatalogEntry>& table, const char*& reason)
{
    table.resize(catalog.count);
    for (std::uint32_t i = 0; i < catalog.count; ++i) {
        const char* entry = catalog.data.get() + offset + std::uint64_t{i} * TABLE_ENTRY_SIZE;
        const std::uint64_t length = ReadWord(entry, swapped);
        const std::uint64_t stringOffset = ReadWord(entry + 4, swapped);
        if (stringOffset > catalog.length || stringOffset + length + 1 > catalog.length) {
            reason = "a string lies past the end of the file";
            return false;
        }
        if (catalog.data[stringOffset + length] != '\0') {
            reason = "a string is not terminated";
            return false;
        }
        table[i] = CatalogEntry{length, catalog.data.get() + stringOffset};
    }
    return true;
}

struct IconvCloser
{
    void operator()(iconv_t handle) const { ::iconv_close(handle); }
};
using IconvPtr = std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvCloser>;

bool IsUtf8Name(const std::string& charset)
{
    return ::strcasecmp(charset.c_str(), "UTF-8") == 0 || ::strcasecmp(charset.c_str(), "UTF8") == 0;
}

// Appends the length bytes at text, converted by converter, to out. Plural translations hold
// NUL-separated forms within their length; NUL converts to NUL.
bool ConvertString(iconv_t converter, const char* text, std::uint64_t length, std::string& out)
{
    ::iconv(converter, nullptr, nullptr, nullptr, nullptr);  // a fresh shift state per string
    char* in = const_cast<char*>(text);
    std::size_t inLeft = length;
    char buffer[1024];
    for (;;) {
        char* put = buffer;
        std::size_t outLeft = sizeof(buffer);
        const std::size_t rc = inLeft > 0 ? ::iconv(converter, &in, &inLeft, &put, &outLeft)
                                          : ::iconv(converter, nullptr, nullptr, &put, &outLeft);
        const int error = errno;
        out.append(buffer, static_cast<std::size_t>(put - buffer));
        if (rc != static_cast<std::size_t>(-1)) {
            if (inLeft == 0 && put == buffer) return true;
            continue;
        }
        if (error != E2BIG) return false;  // EILSEQ or EINVAL: not text of that character set
    }
}

// Converts every key and translation of a catalog whose header names another character set
// than UTF-8, so that no text of it is ever handed out as raw bytes of that set. False (with
// reason) when there is no converter for the set or a string is not valid in it.
bool ConvertCatalog(LoadedCatalog& catalog, const char*& reason)
{
    std::string charset = catalog.charset;
    while (!charset.empty() && std::isspace(static_cast<unsigned char>(charset.back()))) charset.pop_back();
    const iconv_t opened = ::iconv_open("UTF-8", charset.c_str());
    if (opened == reinterpret_cast<iconv_t>(-1)) {
        reason = "its character set cannot be converted to UTF-8";
        return false;
    }
    const IconvPtr converter(opened);
    std::string pool;
    std::vector<std::uint64_t> offsets;
    offsets.reserve(2 * std::size_t{catalog.count});
    for (std::vector<CatalogEntry>* table : {&catalog.keys, &catalog.translations}) {
        for (const CatalogEntry& entry : *table) {
            offsets.push_back(pool.size());
            if (!ConvertString(converter.get(), entry.text, entry.length, pool)) {
                reason = "a text is not valid in its character set";
                return false;
            }
            pool.push_back('\0');
        }
    }
    catalog.converted.reset(new char[pool.size() + 1]);
    std::memcpy(catalog.converted.get(), pool.data(), pool.size());
    catalog.converted[pool.size()] = '\0';
    std::size_t next = 0;
    for (std::vector<CatalogEntry>* table : {&catalog.keys, &catalog.translations}) {
        for (CatalogEntry& entry : *table) {
            const std::uint64_t begin = offsets[next];
            const std::uint64_t end = next + 1 < offsets.size() ? offsets[next + 1] : pool.size();
            entry = CatalogEntry{end - begin - 1, catalog.converted.get() + begin};
            ++next;
        }
    }
    VX_LOG_INFO("The catalog %s is converted from %s to UTF-8.", LogSafeText::Escape(catalog.path).c_str(),
                LogSafeText::Escape(charset).c_str());
    catalog.header = Lookup(catalog, "");
    catalog.charset = "UTF-8";
    return true;
}

// Reads and checks one catalog file. On failure catalog is left empty and reason says why;
// identity receives the file's identity whenever the file could be opened.
bool LoadCatalog(const std::string& path, LoadedCatalog& catalog, FileIdentity& identity,
                 const char*& reason)
{
    ReleaseCatalog(catalog);
    // O_NONBLOCK: a FIFO swapped in after the caller's check must not hold the lookup until a
    // writer comes; it is refused below as not a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        reason = "it cannot be opened";
        return false;
    }
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok) {
        reason = "it cannot be examined";
    } else {
        identity = IdentityOf(path, st);
        if (!S_ISREG(st.st_mode)) {
            reason = "it is not a regular file";
            ok = false;
        } else if (static_cast<std::uint64_t>(st.st_size) > MAX_CATALOG_SIZE) {
            reason = "it is larger than 1 MiB";
            ok = false;
        }
    }
    if (ok) {
        const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
        catalog.data.reset(new (std::nothrow) char[size + 1]);
        if (!catalog.data) {
            reason = "no memory for it";
            ok = false;
        } else {
            std::uint64_t done = 0;
            while (done < size) {
                const ssize_t got = ::read(fd, catalog.data.get() + done, size - done);
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) break;
                done += static_cast<std::uint64_t>(got);
            }
            catalog.data[done] = '\0';
            catalog.length = done;
            if (done != size) {
                reason = "it could not be read whole";
                ok = false;
            }
        }
    }
    ::close(fd);
    if (!ok) {
        ReleaseCatalog(catalog);
        return false;
    }

    unsigned int magic = 0;
    if (catalog.length < HEADER_WORDS_END ||
        check_ver_magic(catalog.data.get(), static_cast<unsigned int>(catalog.length), &magic) != 0) {
        reason = "it is not a catalog of a known revision";
        ReleaseCatalog(catalog);
        return false;
    }
    const bool swapped = magic == MO_MAGIC_SWAPPED;
    catalog.magic = magic;
    catalog.revision = ReadWord(catalog.data.get() + 4, swapped);
    catalog.count = ReadWord(catalog.data.get() + 8, swapped);
    const std::uint64_t keysOffset = ReadWord(catalog.data.get() + 12, swapped);
    const std::uint64_t translationsOffset = ReadWord(catalog.data.get() + 16, swapped);
    const std::uint64_t tableSize = std::uint64_t{catalog.count} * TABLE_ENTRY_SIZE;
    if (keysOffset > catalog.length || translationsOffset > catalog.length ||
        keysOffset + tableSize > catalog.length || translationsOffset + tableSize > catalog.length) {
        reason = "a string table runs past the end of the file";
        ReleaseCatalog(catalog);
        return false;
    }
    try {
        if (!ConvertTable(catalog, keysOffset, swapped, catalog.keys, reason) ||
            !ConvertTable(catalog, translationsOffset, swapped, catalog.translations, reason)) {
            ReleaseCatalog(catalog);
            return false;
        }
        catalog.header = Lookup(catalog, "");
        if (catalog.header) {
            const char* found = std::strstr(catalog.header, "charset=");
            if (found) {
                found += std::strlen("charset=");
                catalog.charset.assign(found, std::strcspn(found, "\n"));
                catalog.hasCharset = true;
            }
        }
        catalog.path = path;
        if (catalog.hasCharset && !IsUtf8Name(catalog.charset) && !ConvertCatalog(catalog, reason)) {
            ReleaseCatalog(catalog);
            return false;
        }
    } catch (const std::bad_alloc&) {
        reason = "no memory for its tables";
        ReleaseCatalog(catalog);
        return false;
    }
    return true;
}

bool IsSafePathPiece(const std::string& piece)
{
    return piece.find('/') == std::string::npos && piece != "." && piece != "..";
}

// Tries each ':'-separated piece of locale in turn. Returns true when the binding holds a catalog
// for one of them. A piece "C" or "POSIX" ends the search without one.
bool SearchCatalog(DomainBinding& binding, const std::string& locale, const char* categoryName,
                   const std::string& domain)
{
    const bool namesSafe =
        std::strchr(categoryName, '/') == nullptr && domain.find('/') == std::string::npos;
    std::size_t start = 0;
    while (start <= locale.size()) {
        std::size_t end = locale.find(':', start);
        if (end == std::string::npos) end = locale.size();
        const std::string piece = locale.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        if (piece == "C" || piece == "POSIX") return false;
        if (!namesSafe || !IsSafePathPiece(piece)) continue;

        std::string path = binding.directory;
        path.append("/").append(piece).append("/").append(categoryName).append("/");
        path.append(domain).append(".mo");
        // A path that does not fit is skipped rather than cut: a cut path names another file.
        if (path.size() > MAX_NAME_LENGTH) continue;

        struct stat st;
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // A loaded catalog serves only the file it came from, so a new locale shows at once.
        if (binding.catalog.magic != 0 && binding.catalog.path == path) return true;
        if (binding.hasRejected && binding.rejected == IdentityOf(path, st)) continue;

        ReleaseCatalog(binding.catalog);
        FileIdentity identity{path, 0, 0, 0, 0};
        const char* reason = "";
        if (LoadCatalog(path, binding.catalog, identity, reason)) {
            ++g_changes;
            binding.hasRejected = false;
            return true;
        }
        Warn("The catalog " + LogSafeText::Escape(path) + " is not used: " + reason + ".");
        binding.hasRejected = true;
        binding.rejected = identity;
    }
    return false;
}

}  // namespace

SearchBatch::SearchBatch()
{
    if (t_batchDepth++ == 0) t_batchId = ++g_lastBatchId;
}

SearchBatch::~SearchBatch()
{
    if (--t_batchDepth == 0) t_batchId = 0;
}

HeldWarnings::HeldWarnings() { ++t_holdDepth; }

HeldWarnings::~HeldWarnings()
{
    if (--t_holdDepth > 0) return;
    std::vector<std::string> held;
    held.swap(t_heldWarnings);
    for (const std::string& text : held) VX_LOG_WARNING("%s", text.c_str());
}

const char* textdomain(const char* domain)
{
    std::string& current = CurrentDomain();
    if (domain) {
        current = *domain ? CutName(domain) : std::string(DEFAULT_DOMAIN);
        ++g_changes;
    }
    return current.c_str();
}

const char* bindtextdomain(const char* domain, const char* directory)
{
    if (!domain || !*domain || !directory || directory[0] != '/') return nullptr;
    if (std::strlen(directory) > MAX_NAME_LENGTH || std::strlen(domain) > MAX_NAME_LENGTH)
        return nullptr;
    try {
        DomainBinding* binding = FindBinding(domain);
        if (binding) {
            binding->directory = directory;
            binding->name = domain;
            // Stale: the next lookup releases the catalog and loads the file of the new place.
            binding->catalog.magic = 0;
            binding->cacheValid = false;
            binding->hasRejected = false;
            binding->missBatch = 0;
        } else {
            DomainBinding fresh;
            fresh.name = domain;
            fresh.directory = directory;
            Bindings().push_front(std::move(fresh));
        }
        ++g_changes;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return domain;
}

const char* bind_textdomain_codeset(const char*, const char*)
{
    return nullptr;
}

const char* qvx_dcngettext(const char* domain, const char* msgid, const char* msgidPlural,
                           unsigned long n, int category, const char* locale)
{
    const char* key = n == 1 ? msgid : msgidPlural;
    if (!key) return nullptr;
    if (category < 1 || category > CATEGORY_MESSAGES || !locale) return key;
    const std::size_t localeLength = strnlen(locale, MAX_NAME_LENGTH + 1);
    if (localeLength > MAX_NAME_LENGTH) return key;

    try {
        // The repeated case (same domain, category and locale) allocates nothing.
        const char* domainName = domain ? domain : CurrentDomain().c_str();
        DomainBinding* binding = FindBinding(domainName);
        if (!binding) return key;
        if (binding->cacheValid && binding->catalog.magic != 0 &&
            binding->cacheCategory == category && binding->cacheLocale == locale) {
            const char* found = Lookup(binding->catalog, key);
            return found ? found : key;
        }
        if (t_batchId != 0 && binding->missBatch == t_batchId && binding->missCategory == category &&
            binding->missLocale == locale)
            return key;

        const std::string localeText(locale, localeLength);
        const char* categoryName = CATEGORY_NAMES[category - 1];
        bool found = SearchCatalog(*binding, localeText, categoryName, domainName);
        const std::size_t dash = localeText.find('-');
        if (!found && dash != std::string::npos)
            found = SearchCatalog(*binding, localeText.substr(0, dash), categoryName, domainName);
        if (found != binding->lastSearchFound) {
            // A catalog loaded or released says so by itself; this is the one still loaded that
            // serves again, or no longer, as its file comes and goes.
            binding->lastSearchFound = found;
            ++g_changes;
        }
        if (!found) {
            binding->cacheValid = false;
            if (t_batchId != 0) {
                binding->missBatch = t_batchId;
                binding->missCategory = category;
                binding->missLocale = localeText;
            }
            return key;
        }
        binding->cacheValid = true;
        binding->cacheCategory = category;
        binding->cacheLocale = localeText;
        const char* translation = Lookup(binding->catalog, key);
        return translation ? translation : key;
    } catch (const std::bad_alloc&) {
        return key;
    }
}

const char* qvx_gettextl(const char* msgid, const char* locale)
{
    return qvx_dcngettext(nullptr, msgid, nullptr, 1, CATEGORY_MESSAGES, locale);
}

const char* qvx_gettext(const char* msgid)
{
    return msgid;
}

const char* qvx_dgettext(const char*, const char* msgid)
{
    return msgid;
}

const char* qvx_dcgettext(const char*, const char* msgid, int)
{
    return msgid;
}

const char* qvx_ngettext(const char* msgid, const char* msgidPlural, unsigned long n)
{
    return n == 1 ? msgid : msgidPlural;
}

const char* qvx_dngettext(const char*, const char* msgid, const char* msgidPlural, unsigned long n)
{
    return n == 1 ? msgid : msgidPlural;
}

void unmapdb(const char* domain)
{
    if (!domain) return;
    DomainBinding* binding = FindBinding(domain);
    if (binding) ReleaseBinding(*binding);
}

std::uint64_t changeCount()
{
    return g_changes;
}

const char* getCharset()
{
    const std::string& current = CurrentDomain();
    for (const DomainBinding& binding : Bindings()) {
        if (binding.name == current && binding.catalog.data && binding.catalog.hasCharset)
            return binding.catalog.charset.c_str();
    }
    return "";
}

int check_ver_magic(const void* data, unsigned int length, unsigned int* magic)
{
    if (length < 8 || !magic || !data) return -1;
    const char* bytes = static_cast<const char*>(data);
    *magic = ReadWord(bytes, false);
    if (*magic != MO_MAGIC && *magic != MO_MAGIC_SWAPPED) return -1;
    return ReadWord(bytes + 4, *magic == MO_MAGIC_SWAPPED) == 0 ? 0 : -1;
}

void tolowercase(char* text)
{
    if (!text) return;
    for (; *text; ++text) *text = static_cast<char>(std::tolower(static_cast<unsigned char>(*text)));
}

}  // namespace qvxintl
