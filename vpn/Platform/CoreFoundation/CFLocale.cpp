// Locales of the CoreFoundation stand-in: the current locale from the POSIX locale variables
// and the preferred languages. Part of vpn/Platform/CoreFoundation.
#include <cstdlib>

#include "CoreFoundation/CFInternal.h"
#include "CoreFoundation/VxCoreFoundation.h"

// These key strings are what CFLocaleGetValue compares against with CFEqual.
const CFStringRef kCFLocaleLanguageCode = CFSTR("kCFLocaleLanguageCodeKey");
const CFStringRef kCFLocaleCountryCode = CFSTR("kCFLocaleCountryCodeKey");
const CFStringRef kCFLocaleIdentifier = CFSTR("kCFLocaleIdentifierKey");

namespace {

// Accepts only ASCII letters, and the empty string fails.
bool isAlpha(const std::string& text)
{
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    return !text.empty();
}

// "de_AT.UTF-8@euro" or "de-AT" -> de, AT. Anything unusable (C, POSIX, junk) gives en and no
// country, so callers always get a language.
void splitLocaleName(const std::string& name, std::string& language, std::string& country)
{
    // Drops the codeset and modifier first, then splits at the first underscore or hyphen; e.g.
    // "de_AT.UTF-8@euro" leaves base "de_AT".
    std::string base = name.substr(0, name.find_first_of(".@"));
    const std::size_t separator = base.find_first_of("_-");
    language = base.substr(0, separator);
    country = separator == std::string::npos ? std::string() : base.substr(separator + 1);
    // A language that is not 1–3 ASCII letters, or is C or POSIX, becomes "en" and discards any
    // country.
    if (!isAlpha(language) || language.size() > 3 || language == "C" || language == "POSIX") {
        language = "en";
        country.clear();
        return;
    }
    // A bad country is dropped while the language is kept; e.g. "zh_Hant_TW" gives country
    // "Hant_TW", which fails isAlpha, so only "zh" remains.
    if (!country.empty() && (!isAlpha(country) || country.size() > 3)) country.clear();
    // The bit tricks are valid because both parts are known to be ASCII letters; e.g. "EN_us"
    // becomes en and US.
    for (char& c : language) c = static_cast<char>(c | 0x20);
    for (char& c : country) c = static_cast<char>(c & ~0x20);
}

CFLocaleRef makeLocale(const std::string& name)
{
    std::string language, country;
    splitLocaleName(name, language, country);
    auto* locale = new VxCFLocale();
    locale->m_language = VxCFStringFromUTF8(language);
    locale->m_country = VxCFStringFromUTF8(country);
    // The identifier joins with an underscore, unlike the hyphenated tags from
    // CFLocaleCopyPreferredLanguages; the three strings are held as the locale's owned fields.
    locale->m_identifier = VxCFStringFromUTF8(country.empty() ? language : language + "_" + country);
    return locale;
}

std::string currentLocaleName()
{
    // Follows POSIX precedence, skipping unset or empty variables; with none set the name is "C",
    // which splitLocaleName turns into "en".
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') return value;
    }
    return "C";
}

}  // namespace

CFLocaleRef CFLocaleCopyCurrent() { return makeLocale(currentLocaleName()); }

CFLocaleRef CFLocaleCreate(CFAllocatorRef, CFStringRef identifier)
{
    const std::string* name = VxCFStringUTF8(identifier);
    return name != nullptr ? makeLocale(*name) : nullptr;
}

CFStringRef CFLocaleGetIdentifier(CFLocaleRef locale)
{
    const VxCFLocale* l = VxCFAs<VxCFLocale>(locale, VX_CF_LOCALE);
    return l != nullptr ? l->m_identifier : nullptr;
}

CFTypeRef CFLocaleGetValue(CFLocaleRef locale, CFStringRef key)
{
    const VxCFLocale* l = VxCFAs<VxCFLocale>(locale, VX_CF_LOCALE);
    if (l == nullptr) return nullptr;
    // Each value is returned without a retain; the country may be an empty string.
    if (CFEqual(key, kCFLocaleLanguageCode)) return l->m_language;
    if (CFEqual(key, kCFLocaleCountryCode)) return l->m_country;
    if (CFEqual(key, kCFLocaleIdentifier)) return l->m_identifier;
    return nullptr;
}

CFArrayRef CFLocaleCopyPreferredLanguages()
{
    CFMutableArrayRef languages = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
    std::string list;
    // An unset or empty LANGUAGE falls back to the single current locale name.
    if (const char* value = std::getenv("LANGUAGE"); value != nullptr) list = value;
    if (list.empty()) list = currentLocaleName();
    std::size_t start = 0;
    // Walks the colon-separated entries and skips empty ones, as in "de_AT::fr", giving ["de-AT",
    // "fr"].
    while (start <= list.size()) {
        const std::size_t end = list.find(':', start);
        const std::string entry = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!entry.empty()) {
            std::string language, country;
            splitLocaleName(entry, language, country);
            CFStringRef tag = VxCFStringFromUTF8(country.empty() ? language : language + "-" + country);
            // The array retains the tag, so the local reference is released; the caller owns the
            // returned array.
            CFArrayAppendValue(languages, tag);
            CFRelease(tag);
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return languages;
}
