// The URL opener on Linux: xdg-open unless a setting names another program.
// Part of vpn/Platform.
#include "PlatformBrowser.h"

#include "PlatformSettings.h"

namespace vxplatform {

void BrowserOpener(std::string& directory, std::string& file)
{
    std::string opener = GetSetting(SETTING_BROWSER_OPENER, DEFAULT_BROWSER_OPENER);
    std::size_t slash = opener.rfind('/');
    if (opener.empty() || opener[0] != '/' || slash + 1 >= opener.size()) {
        opener = DEFAULT_BROWSER_OPENER;
        slash = opener.rfind('/');
    }
    directory = slash == 0 ? std::string("/") : opener.substr(0, slash);
    file = opener.substr(slash + 1);
}

}  // namespace vxplatform
