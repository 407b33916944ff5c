// Helpers for message-catalog tests: writes .po files and compiles them with msgfmt.
// Part of tests/support; used by the reader, catalog and translator tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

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

}  // namespace vxtest
