// CConfigCookie: the secure gateway's configuration cookie parsed into named values and the
// module list. Part of vpn/Common/Utility; built on the stack by the connection manager.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Utility/SecureString.h"

// The values a configuration cookie can carry, by their one- or two-letter names.
enum MXR_CFG_COOKIE_NAME : int
{
    MXR_CFG_COOKIE_PROTOCOL = 0,          // "p"
    MXR_CFG_COOKIE_MODULES = 1,           // "m"
    MXR_CFG_COOKIE_BASE_URI = 2,          // "bu"
    MXR_CFG_COOKIE_PROFILE_URI = 3,       // "fu"
    MXR_CFG_COOKIE_PROFILE_HASH = 4,      // "fh"
    MXR_CFG_COOKIE_IMAGE_URI = 5,         // "iu"
    MXR_CFG_COOKIE_CLIENT_CERT_HASH = 6,  // "ch"
    MXR_CFG_COOKIE_SERVER_CERT_HASH = 7,  // "sh"
    MXR_CFG_COOKIE_L10N_URI = 8,          // "lu"
    MXR_CFG_COOKIE_L10N_HASH = 9,         // "lh"
};

// The cookie is gateway input: entries are "name:value" joined by "&", values percent-escaped
// and optionally quoted. Bad entries are skipped one by one; only an empty cookie fails. A parse
// does not clear the object: a second cookie adds to and overrides the first. Not locked: one
// object per use, on the connection manager's thread.
class CConfigCookie
{
public:
    CConfigCookie();
    ~CConfigCookie();
    CConfigCookie(const CConfigCookie&) = delete;
    CConfigCookie& operator=(const CConfigCookie&) = delete;

    // GLOBAL_ERROR_BAD_PARAMETER for an empty cookie (nothing changes); 0 otherwise, whatever
    // entries were skipped.
    [[nodiscard]] long ParseConfigCookie(const std::string& cookie);
    // The stored value; empty when the name was absent, had no value or failed to decode.
    std::string GetCfgCookieValue(MXR_CFG_COOKIE_NAME name) const;
    // True when the list holds module or the alias module stands for (compared byte for byte).
    bool HasModule(const std::string& module) const;
    const std::vector<std::string>& GetModuleList() const { return m_modules; }

    // Decodes %XX escapes in place; "+" stays. A "%" without two hexadecimal digits after it
    // gives GLOBAL_ERROR_BAD_PARAMETER and leaves text unchanged. A decoded zero byte ends the
    // text.
    [[nodiscard]] static long UnescapeCookie(std::string& text);
    // Removes one leading and one trailing double quote, each on its own.
    static void StripSurroundingQuotes(std::string& text);
    // Appends each non-empty name of value cut at commas and blanks, logging it.
    void SetModuleList(const std::string& value);

private:
    SecureString<std::string> m_cookie;
    std::vector<std::string> m_modules;
    std::map<std::string, MXR_CFG_COOKIE_NAME> m_names;
    std::map<MXR_CFG_COOKIE_NAME, std::string> m_values;
};
