// Helpers for message-catalog tests: writes .po files and compiles them with msgfmt.
// Part of tests/support; used by the reader, catalog and translator tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "i18n/MsgCatalog.h"

class CStoragePath;

namespace vxtest {

// One message of a .po file. With a plural text, translation is msgstr[0] and
// pluralTranslation msgstr[1].
struct PoMessage
{
    std::string id;
    std::string translation;
    std::string pluralId;
    std::string pluralTranslation;
};

// A .po file text with a UTF-8 header (and a two-form plural rule) and the given messages.
std::string PoText(const std::vector<PoMessage>& messages);

// Compiles the messages with msgfmt into moPath, creating its folders. bigEndian asks msgfmt
// for a catalog in big-endian byte order. Returns false (with the reason in *error) when msgfmt
// cannot be run or fails.
bool CompileCatalog(const std::string& moPath, const std::vector<PoMessage>& messages,
                    bool bigEndian = false, std::string* error = nullptr);

// Compiles a .po text as it stands (see CompileCatalog).
bool CompilePo(const std::string& moPath, const std::string& poText, bool bigEndian = false,
               std::string* error = nullptr);

// The catalog path dir/locale/LC_MESSAGES/domain.mo.
std::string CatalogPath(const std::string& dir, const std::string& locale, const std::string& domain);

#ifdef VX_TEST_SEAMS
// A French primary catalog in a temporary install folder, made the process's catalog for the
// scope of the object: the locale comes from LANG=fr_CA.UTF-8 alone, localization is not
// bypassed, and the storage path exists. The catalog state is reset on both ends.
class ScopedPrimaryCatalog
{
public:
    explicit ScopedPrimaryCatalog(const std::vector<PoMessage>& messages);
    ~ScopedPrimaryCatalog();
    ScopedPrimaryCatalog(const ScopedPrimaryCatalog&) = delete;
    ScopedPrimaryCatalog& operator=(const ScopedPrimaryCatalog&) = delete;
    // False, with the reason in error(), when the catalog could not be compiled.
    bool ok() const { return m_ok; }
    const std::string& error() const { return m_error; }

private:
    TempDir m_install;
    ScopedSetting m_installSetting;
    ScopedEnv m_lcAll{"LC_ALL", nullptr};
    ScopedEnv m_lcMessages{"LC_MESSAGES", nullptr};
    ScopedEnv m_lang{"LANG", "fr_CA.UTF-8"};
    ScopedEnv m_bypass{MsgCatalog::BYPASS_VARIABLE, nullptr};
    CStoragePath* m_storagePath = nullptr;
    bool m_ok = false;
    std::string m_error;
};
#endif

}  // namespace vxtest
