// The program that opens a URL in the user's default browser.
// Part of vpn/Platform; Linux has no "/usr/bin/open", so the opener is a setting.
#pragma once

#include <string>

namespace vxplatform {

// Absolute path of the opener; it is given the URL as its one argument, never through a shell.
inline constexpr const char* SETTING_BROWSER_OPENER = "browser_opener";
inline constexpr const char* DEFAULT_BROWSER_OPENER = "/usr/bin/xdg-open";

// Splits the configured opener into its folder and file name; a value that is not an absolute
// path to a file reads as the default. Thread-safe.
void BrowserOpener(std::string& directory, std::string& file);

}  // namespace vxplatform
