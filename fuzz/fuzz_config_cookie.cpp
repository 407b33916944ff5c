// Fuzz target of the gateway configuration cookie: the input is the cookie text, parsed and
// read as the connection manager reads it.
// ctest label: ipc
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Utility/CConfigCookie.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 0x10000) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    CConfigCookie cookie;
    const long rc = cookie.ParseConfigCookie(text);
    if (rc != 0 && !text.empty()) std::abort();  // only an empty cookie fails
    for (int name = MXR_CFG_COOKIE_PROTOCOL; name <= MXR_CFG_COOKIE_L10N_HASH; ++name)
        (void)cookie.GetCfgCookieValue(static_cast<MXR_CFG_COOKIE_NAME>(name));
    (void)cookie.HasModule("sbl");
    (void)cookie.HasModule("vpngina");
    // A second parse of the same text adds to the first; escapes are decoded once per parse.
    (void)cookie.ParseConfigCookie(text);
    std::string copy = text;
    const std::string before = copy;
    if (CConfigCookie::UnescapeCookie(copy) != 0 && copy != before) std::abort();
    if (copy.size() > before.size()) std::abort();
    return 0;
}
