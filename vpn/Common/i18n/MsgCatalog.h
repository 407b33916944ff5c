// MsgCatalog: the one place where a user-visible text is translated, keyed by its English text.
// Part of the localization layer in vpn/Common/i18n; reads the catalogs through QvxIntl.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Utility/CManualLock.h"
#include "i18n/QvxIntl.h"

class MsgWithArg;

// Two GNU MO catalogs are consulted: the primary text domain "Vexalink" under the install
// directory's "l10n" folder, then the default domain "SolvaneDefault" under the user-interface
// resources' "l10n" folder (not when the local policy bypasses it). Initialisation is lazy.
//
// Static members only. sm_bigGettextLock (recursive) guards every member and the whole state of
// the catalog reader, whose results point into loaded catalogs: they are copied out before the
// lock is released. While it is held nothing is logged, no locale is set and no other lock is
// taken (the log and the local policy manager have locks of their own).
class MsgCatalog
{
public:
    static constexpr const char* BYPASS_VARIABLE = "QVX_BYPASS_LOCALIZATION";
    static constexpr const char* PRIMARY_DOMAIN = "Vexalink";
    static constexpr const char* DEFAULT_DOMAIN = "SolvaneDefault";
    static constexpr const char* CATALOG_FOLDER = "l10n";

    MsgCatalog() = default;
    virtual ~MsgCatalog() = default;

    // While one lives on a thread, that thread's lookups look for a missing catalog once per
    // domain and locale instead of once per text (qvxintl::SearchBatch): for a caller that
    // translates many texts in one go. Batches nest.
    class LookupBatch
    {
    public:
        LookupBatch() = default;
        LookupBatch(const LookupBatch&) = delete;
        LookupBatch& operator=(const LookupBatch&) = delete;

    private:
        qvxintl::SearchBatch m_searches;
    };

    // The translation of msgid, or msgid itself; empty for an empty or null msgid (null is
    // logged).
    static void getMessage(const char* msgid, std::string& out);
    // The same for a text with a plural form: n == 1 looks msgid up, any other n msgidPlural.
    static void getMessage(const char* msgid, const char* msgidPlural, unsigned int n,
                           std::string& out);
    // Searches for a missing catalog of each domain as a lookup would (once per LookupBatch, like
    // lookups), then returns a number that changes whenever a later getMessage may translate a
    // text otherwise than an earlier one: a catalog loaded, released or found again, a binding,
    // another locale or bypass setting. A caller may keep translations while it stays the same.
    static std::uint64_t changeCount();
    // The final text of a message: translated when translate is set, then formatted with its
    // values (MsgWithArg::formatText) and its numeric character references decoded.
    static void getMessage(MsgWithArg& message, std::string& out, bool translate);
    // Formats into a text of at most 2047 characters; for formats written in the code only,
    // never for a translated text. A null format gives "".
    static std::string msgFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // Decodes numeric character references ("&#39;", "&#x27;") in place, each into one byte.
    // When any reference is malformed, the text is left exactly as given.
    static void translateHtmlEntities(std::string& text);

    static void initMsgCatalog(const std::string& locale);
    static void init(const std::string& catalog, const std::string& defaultCatalog, std::string locale);
    // Binds the catalogs; false when the primary catalog names a character set other than UTF-8.
    static bool setCatalog(const std::string& catalog, const std::string& defaultCatalog);
    static void getLangCode(std::string& out);
    static void getLocalizationPath(std::string& out);
    static void getEmbeddedLocalizationPath(std::string& out);
    // The best of the supported language codes for langCode (the system's when empty); "" with
    // result 0 when none fits; GLOBAL_ERROR_UNEXPECTED when langCode has no country part or the
    // system's code cannot be had.
    [[nodiscard]] static long GetLangCodeFromSupportedLangs(std::vector<std::string> supported,
                                                            std::string& out, std::string langCode);

    static void setLocalizationPath(const std::string& path);
    static void setCurrentLocale(const std::string& locale);
    static void* getLocalizationDataPtr();
    static void setLocalizationDataPtr(void* data);
    static int getLocalizationDataLength();
    static void setLocalizationDataLength(int length);
    // Forgets the bound catalog name, so that the next setCatalog binds again.
    static void initCatalog();
    // Releases the primary catalog; the next lookup loads it again.
    static void unmap();

#ifdef VX_TEST_SEAMS
    // Back to the state at start, so that each test initialises afresh.
    static void ResetForTests();
#endif

private:
    static bool isInitialized();

    static std::string sm_strCurrentCatalog;
    static std::string sm_strCurrentLocale;
    static std::string sm_tstrLocalizationPath;
    static bool sm_bInitialized;
    static bool sm_bBypassdefaultlocalization;
    static void* sm_pLocalizationData;
    static int sm_iLocalizationDataLength;
    static std::uint64_t sm_changes;  // settings changed; see changeCount
    static CManualLock sm_bigGettextLock;
};

bool sortLangCodeByLength(const std::string& a, const std::string& b);
