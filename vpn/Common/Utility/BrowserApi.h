// BrowserApiLaunchDefault: opens a URL in the user's default web browser.
// Part of vpn/Common/Utility; used by the connection manager for sign-on and remediation pages.
#pragma once

#include <string>

// Runs the platform's opener program detached, with the URL as its only argument (never
// through a shell), as userName when runAsUser is set. 0 when the launch was started,
// BROWSER_API_ERROR_PROCESSAPILAUNCH_FAILED when it could not be, BROWSER_API_ERROR_BAD_PARAMETER
// for a URL that the opener would take for an option. Whether a browser then showed the page is
// not reported. unusedText is not used. Callable from any thread.
[[nodiscard]] long BrowserApiLaunchDefault(bool runAsUser, const std::string& userName, const char* unusedText,
                                           const char* url);
