// BrowserApiLaunchDefault: the default-browser launch through the process launcher.
// Part of vpn/Common/Utility.
#include "Utility/BrowserApi.h"

#include <vector>

#include "IPC/CProcessApi.h"
#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "PlatformBrowser.h"
#include "ResultCodes.h"

namespace {

// Every browser launch goes through this one launcher; it has no verifier and keeps no state
// between launches, so concurrent callers do not interfere.
CProcessApi& browserLauncher()
{
    static CProcessApi* launcher = new CProcessApi();
    return *launcher;
}

long getBrowserPathAndFile(bool, std::string& path, std::string& file)
{
    vxplatform::BrowserOpener(path, file);
    return 0;
}

}  // namespace

long BrowserApiLaunchDefault(bool runAsUser, const std::string& userName, const char*, const char* url)
{
    // The URL comes from a gateway: a leading '-' would reach the opener as an option.
    if (url != nullptr && url[0] == '-') {
        VX_LOG_ERROR("Refusing to open a URL that starts with '-': %s", LogSafeText::Escape(url).c_str());
        return BROWSER_API_ERROR_BAD_PARAMETER;
    }
    std::string directory, file;
    (void)getBrowserPathAndFile(runAsUser, directory, file);
    CProcessApi::ProcessAttributes attributes;
    attributes.runAsUser = runAsUser;
    attributes.programDirectory = directory.c_str();
    attributes.workingDirectory = directory.c_str();
    attributes.userName = runAsUser ? userName.c_str() : nullptr;
    attributes.detached = true;
    std::vector<const char*> arguments{file.c_str()};
    if (url != nullptr) arguments.push_back(url);
    if (const long rc = browserLauncher().Launch(attributes, arguments); rc != 0) {
        VX_LOG_RC('E', "Failed to open the default browser.", rc);
        return BROWSER_API_ERROR_PROCESSAPILAUNCH_FAILED;
    }
    return 0;
}
