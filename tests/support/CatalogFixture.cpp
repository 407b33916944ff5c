// Helpers for message-catalog tests: writes .po files and compiles them with msgfmt.
// Part of tests/support; used by the reader, catalog and translator tests.
#include "CatalogFixture.h"

#include <filesystem>
#include <fstream>

#include "PlatformSettings.h"
#include "ReferenceTool.h"
#include "Utility/CStoragePath.h"
#include "i18n/MsgCatalog.h"

namespace vxtest {
namespace {

// Escapes the four characters that PO string syntax treats specially and wraps the result in
// quotes, e.g. a"b becomes "a\"b"; every other byte, UTF-8 included, passes unchanged.
std::string Quote(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out + "\"";
}

}  // namespace

std::string PoText(const std::vector<PoMessage>& messages)
{
    // The entry with an empty msgid is the PO header: its charset lets msgfmt take UTF-8 texts,
    // and its two-form plural rule matches the msgstr[0] and msgstr[1] written below.
    std::string po = "msgid \"\"\nmsgstr \"\"\n"
                     "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
                     "\"Plural-Forms: nplurals=2; plural=(n != 1);\\n\"\n\n";
    for (const PoMessage& m : messages) {
        po += "msgid " + Quote(m.id) + "\n";
        // An empty pluralId selects the singular form, and pluralTranslation is then ignored.
        if (m.pluralId.empty()) {
            po += "msgstr " + Quote(m.translation) + "\n\n";
        } else {
            po += "msgid_plural " + Quote(m.pluralId) + "\n";
            po += "msgstr[0] " + Quote(m.translation) + "\n";
            po += "msgstr[1] " + Quote(m.pluralTranslation) + "\n\n";
        }
    }
    return po;
}

bool CompileCatalog(const std::string& moPath, const std::vector<PoMessage>& messages,
                    bool bigEndian, std::string* error)
{
    return CompilePo(moPath, PoText(messages), bigEndian, error);
}

bool CompilePo(const std::string& moPath, const std::string& poText, bool bigEndian,
               std::string* error)
{
    const std::filesystem::path target(moPath);
    std::error_code ec;
    // Errors here are ignored; a folder that could not be made shows up as a failed write or a
    // failed msgfmt run.
    std::filesystem::create_directories(target.parent_path(), ec);
    const std::string poPath = moPath + ".po";
    {
        // The enclosing scope closes the stream, so the whole .po text is on disk before msgfmt
        // reads it; the check catches a failed open as well as a failed write.
        std::ofstream po(poPath, std::ios::binary | std::ios::trunc);
        po << poText;
        if (!po) {
            if (error) *error = "cannot write " + poPath;
            return false;
        }
    }
    std::string ignored;
    const bool compiled = RunTool({"msgfmt", "--endianness=" + std::string(bigEndian ? "big" : "little"), "-o",
                                   moPath, poPath},
                                  "", ignored, error);
    // The .po file is removed whether or not msgfmt succeeded.
    std::filesystem::remove(poPath, ec);
    return compiled;
}

// For ("/tmp/x", "fr", "app") this gives "/tmp/x/fr/LC_MESSAGES/app.mo".
std::string CatalogPath(const std::string& dir, const std::string& locale, const std::string& domain)
{
    return dir + "/" + locale + "/LC_MESSAGES/" + domain + ".mo";
}

#ifdef VX_TEST_SEAMS
// m_install is declared before m_installSetting, so its path exists when the setting is made from
// it.
ScopedPrimaryCatalog::ScopedPrimaryCatalog(const std::vector<PoMessage>& messages)
    : m_installSetting(vxplatform::SETTING_INSTALL_DIR, m_install.path())
{
    // Resets first so that catalog state from an earlier test does not carry into this one.
    MsgCatalog::ResetForTests();
    if (CStoragePath::CreateSingletonInstance(m_storagePath) != 0) {
        m_error = "no storage path";
        return;
    }
    // Places a little-endian catalog at <install>/l10n/fr/LC_MESSAGES/<primary domain>.mo; on
    // failure m_error already holds the reason.
    m_ok = CompileCatalog(CatalogPath(m_install.path() + "/l10n", "fr", MsgCatalog::PRIMARY_DOMAIN), messages, false,
                          &m_error);
}

ScopedPrimaryCatalog::~ScopedPrimaryCatalog()
{
    // Releases the storage path only when one was obtained. The reset runs before the member
    // objects restore the environment and the install setting.
    if (m_storagePath != nullptr) CStoragePath::releaseInstance(m_storagePath);
    MsgCatalog::ResetForTests();
}
#endif

}  // namespace vxtest
