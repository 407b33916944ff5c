// QvxIntl: the system's own message-catalog reader (GNU MO files) and its text-domain bindings.
// Part of the localization layer in vpn/Common/i18n; used only by MsgCatalog.
#pragma once

#include <cstdint>

// Everything lives in its own namespace so that these names never collide with, or replace,
// the C library's libintl functions of the same names.
//
// Concurrency: the functions keep process-wide state (the binding list, the current domain and
// the lookup caches) and have no lock of their own. Every call must be serialised by the
// caller; MsgCatalog holds its recursive lock around each one.
namespace qvxintl {

inline constexpr std::uint32_t MO_MAGIC = 0x950412DE;
inline constexpr std::uint32_t MO_MAGIC_SWAPPED = 0xDE120495;
// A catalog file larger than this is never used.
inline constexpr std::uint64_t MAX_CATALOG_SIZE = 0x100000;
// Domain names, directories, locales and catalog paths hold at most this many characters.
inline constexpr unsigned int MAX_NAME_LENGTH = 1023;
inline constexpr int CATEGORY_MESSAGES = 6;

// The reader's warnings (a damaged catalog, say) are logged at once, unless an object of this
// class lives on the calling thread: they are then held and logged when the outermost such
// object ends. A caller that serialises its calls with a lock makes one before taking the lock,
// so nothing is logged while the lock is held.
class HeldWarnings
{
public:
    HeldWarnings();
    ~HeldWarnings();
    HeldWarnings(const HeldWarnings&) = delete;
    HeldWarnings& operator=(const HeldWarnings&) = delete;
};

// While an object of this class lives on the calling thread, a search that found no catalog for
// a domain, category and locale is not made again by that thread's later lookups of the same
// three: a caller that translates many texts in one go (a preference tree) stats the candidate
// files once, not once per text. Rebinding or releasing the domain ends the remembering, and so
// does the end of the outermost such object on the thread; lookups on other threads, or outside
// any such object, search as before. Like the other calls, it is made outside the caller's lock
// or inside it, as the caller likes; it touches only the thread's own state.
class SearchBatch
{
public:
    SearchBatch();
    ~SearchBatch();
    SearchBatch(const SearchBatch&) = delete;
    SearchBatch& operator=(const SearchBatch&) = delete;
};

// Sets the current text domain and returns it; null only returns it, "" sets "messages"; longer
// names are cut to MAX_NAME_LENGTH. The result stays valid until the next textdomain call.
const char* textdomain(const char* domain);

// Binds a domain to an absolute directory; returns domain, or null when refused (null or empty
// domain, a relative directory, a domain or directory longer than MAX_NAME_LENGTH). Rebinding a
// name marks its catalog stale, so the next lookup loads the file again.
const char* bindtextdomain(const char* domain, const char* directory);

// Character-set conversion is not offered: returns null and changes nothing.
const char* bind_textdomain_codeset(const char* domain, const char* codeset);

// The one translating entry point. The key is msgid when n is 1, else msgidPlural; a null key
// returns null. A null domain means the current one. Returns the translation from the catalog
// directory/locale/CATEGORY/domain.mo, or the key when there is none. A translation points into
// the domain's catalog and stays valid until that catalog is released (rebinding followed by a
// lookup, a lookup that loads another file for the domain, or unmapdb).
const char* qvx_dcngettext(const char* domain, const char* msgid, const char* msgidPlural,
                           unsigned long n, int category, const char* locale);

// qvx_dcngettext with the current domain, no plural form and LC_MESSAGES.
const char* qvx_gettextl(const char* msgid, const char* locale);

// The members of the usual family that read the locale from the process environment do not
// translate here: the locale is always passed explicitly through the two functions above.
const char* qvx_gettext(const char* msgid);
const char* qvx_dgettext(const char* domain, const char* msgid);
const char* qvx_dcgettext(const char* domain, const char* msgid, int category);
const char* qvx_ngettext(const char* msgid, const char* msgidPlural, unsigned long n);
const char* qvx_dngettext(const char* domain, const char* msgid, const char* msgidPlural,
                          unsigned long n);

// Releases the catalog of the binding with that name; the next lookup loads it again.
void unmapdb(const char* domain);

// A number that changes whenever a lookup may answer otherwise than the same lookup before it:
// a catalog loaded or released, a domain bound, the current domain set, or a search that finds
// a catalog where the one before found none, or the reverse. A caller may keep translations
// for as long as it stays the same. Serialised like every other call.
std::uint64_t changeCount();

// The character set named in the header of the current domain's loaded catalog, "" when none.
const char* getCharset();

// 0 when length >= 8, magic is not null, the first word is one of the two MO magic values
// (stored through magic exactly as read) and the revision word is 0; otherwise -1.
int check_ver_magic(const void* data, unsigned int length, unsigned int* magic);

// Lower-cases a NUL-terminated text in place with the C library's tolower.
void tolowercase(char* text);

}  // namespace qvxintl
