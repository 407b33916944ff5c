// CConfigCookie: parsing of the gateway's configuration cookie and its module list.
// Part of vpn/Common/Utility.
#include "Utility/CConfigCookie.h"

#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "ResultCodes.h"
#include "Utility/TTokenParser.h"

namespace {

// Module names the gateway may use for a module the client knows under another name.
const std::map<std::string, std::string>& moduleAliases()
{
    // The gateway's list may carry the mapped name instead of "sbl"; HasModule accepts either one.
    static const std::map<std::string, std::string> aliases = {{"sbl", "zudeduz"}};
    return aliases;
}

// Returns -1 for a character that is not a hex digit, and UnescapeCookie treats that as a bad
// escape.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Only wire names found in this map are stored; entries with any other name are skipped.
CConfigCookie::CConfigCookie()
    : m_names{{"p", MXR_CFG_COOKIE_PROTOCOL},         {"m", MXR_CFG_COOKIE_MODULES},
              {"bu", MXR_CFG_COOKIE_BASE_URI},        {"fu", MXR_CFG_COOKIE_PROFILE_URI},
              {"fh", MXR_CFG_COOKIE_PROFILE_HASH},    {"iu", MXR_CFG_COOKIE_IMAGE_URI},
              {"ch", MXR_CFG_COOKIE_CLIENT_CERT_HASH}, {"sh", MXR_CFG_COOKIE_SERVER_CERT_HASH},
              {"lu", MXR_CFG_COOKIE_L10N_URI},        {"lh", MXR_CFG_COOKIE_L10N_HASH}}
{
}

CConfigCookie::~CConfigCookie() = default;

long CConfigCookie::ParseConfigCookie(const std::string& cookie)
{
    if (cookie.empty()) return GLOBAL_ERROR_BAD_PARAMETER;
    m_cookie = SecureString<std::string>(cookie);
    // The quotes around the whole cookie are removed before it is split at "&".
    StripSurroundingQuotes(m_cookie.str());

    TTokenParser<char> entries(m_cookie.str());
    SecureString<std::string> entry;
    bool more = true;
    while (more) {
        if (!entries.NextToken(entry.str(), "&")) {
            // The text after the last "&" is the last entry; nothing there ends the walk.
            more = false;
            if (!entries.RestOfStr(entry.str())) break;
        }
        // Empty entries, as between "&&", are skipped.
        if (entry.length() == 0) continue;

        TTokenParser<char> parts(entry.str());
        std::string name;
        // The name is the text before the first ":"; the value is what RestOfStr returns after it.
        if (!parts.NextToken(name, ":") || name.empty()) continue;
        const auto known = m_names.find(name);
        if (known == m_names.end()) continue;

        SecureString<std::string> value;
        if (!parts.RestOfStr(value.str())) {
            VX_LOG_RC_MSG('I', "CTokenParser::RestOfStr", GLOBAL_ERROR_BAD_PARAMETER, "No value for name: %s",
                          name.c_str());
            continue;
        }
        // Unescaping runs before quote stripping, so "%22abc%22" decodes to a quoted abc and is
        // then stored as abc.
        const long rc = UnescapeCookie(value.str());
        if (rc != 0) {
            VX_LOG_RC('E', "CConfigCookie::UnescapeCookie", rc);
            continue;
        }
        StripSurroundingQuotes(value.str());
        // A later entry with the same name overwrites the earlier value. An entry that fails to
        // decode leaves the earlier value in place.
        m_values[known->second] = value.str();
        // The module list is appended to, not replaced, so a repeated "m" entry adds its names
        // again.
        if (known->second == MXR_CFG_COOKIE_MODULES) SetModuleList(value.str());
    }
    return 0;
}

std::string CConfigCookie::GetCfgCookieValue(MXR_CFG_COOKIE_NAME name) const
{
    const auto found = m_values.find(name);
    return found == m_values.end() ? std::string() : found->second;
}

bool CConfigCookie::HasModule(const std::string& module) const
{
    // The alias is looked up once, and each listed name is compared with both the module and its
    // alias.
    const auto alias = moduleAliases().find(module);
    for (const std::string& listed : m_modules) {
        if (listed == module) return true;
        if (alias != moduleAliases().end() && listed == alias->second) return true;
    }
    return false;
}

long CConfigCookie::UnescapeCookie(std::string& text)
{
    SecureString<std::string> decoded;
    decoded.str().reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded.str().push_back(text[i]);
            continue;
        }
        // Two characters must follow the "%": for "ab%4", i is 2 and only two characters remain,
        // so the text is refused.
        if (text.size() - i < 3) return GLOBAL_ERROR_BAD_PARAMETER;
        const int high = hexDigit(text[i + 1]);
        const int low = hexDigit(text[i + 2]);
        if (high < 0 || low < 0) return GLOBAL_ERROR_BAD_PARAMETER;
        // "%41" gives 4 * 16 + 1 = 65.
        decoded.str().push_back(static_cast<char>(high << 4 | low));
        i += 2;
    }
    SecureString<std::string>::Reset(text);
    // The value is used as a C text, so a decoded zero byte ends it.
    text.assign(decoded.c_str());
    return 0;
}

void CConfigCookie::StripSurroundingQuotes(std::string& text)
{
    // Each quote is handled on its own, so a lone "\"" becomes empty and "\"abc" loses only its
    // leading quote.
    if (!text.empty() && text.front() == '"') text.erase(0, 1);
    if (!text.empty() && text.back() == '"') text.pop_back();
}

void CConfigCookie::SetModuleList(const std::string& value)
{
    if (value.empty()) return;
    TTokenParser<char> names(value);
    std::string name;
    bool more = true;
    while (more) {
        if (!names.NextToken(name, ", ")) {
            more = false;
            if (!names.RestOfStr(name)) break;
        }
        // Adjacent separators, as in "a, b", yield an empty name, which is skipped.
        if (name.empty()) continue;
        m_modules.push_back(name);
        // The name comes from the gateway, so it is escaped before logging; the number logged is
        // its position in the list.
        VX_LOG_INFO("Module: '%s' (%u)", LogSafeText::Escape(name).c_str(), static_cast<unsigned int>(m_modules.size()));
    }
}
