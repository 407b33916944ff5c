// Settings of the platform layer: in-process overrides and, in test builds, the environment.
// Part of vpn/Platform.
#include "PlatformSettings.h"

#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>

namespace vxplatform {
namespace {

// Both live to the end of the process and are never destroyed: other static objects read
// settings while the process exits, after function-local statics would be gone.
std::mutex& settingsLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

std::map<std::string, std::string>& overrides()
{
    static auto* values = new std::map<std::string, std::string>;
    return *values;
}

}  // namespace

std::string GetSetting(const std::string& name, const std::string& defaultValue)
{
    {
        std::lock_guard<std::mutex> guard(settingsLock());
        auto it = overrides().find(name);
        if (it != overrides().end()) return it->second;
    }
#ifdef VX_TEST_SEAMS
    // Only test builds let the environment move a fixed root: a release build never does.
    std::string variable = "VX_TEST_";
    for (char c : name) variable += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (const char* value = std::getenv(variable.c_str()); value != nullptr && *value != '\0')
        return value;
#endif
    return defaultValue;
}

std::uint64_t ShortenedForTestsMs(const std::string& name, std::uint64_t defaultMs, std::uint64_t minMs)
{
#ifdef VX_TEST_SEAMS
    const std::string text = GetSetting(name, "");
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    const bool decimal = !text.empty() && std::isdigit(static_cast<unsigned char>(text[0])) && *end == '\0';
    if (decimal && value >= minMs && value <= defaultMs) return value;
#else
    (void)name;
    (void)minMs;
#endif
    return defaultMs;
}

void SetSetting(const std::string& name, const std::string& value)
{
    std::lock_guard<std::mutex> guard(settingsLock());
    if (value.empty())
        overrides().erase(name);
    else
        overrides()[name] = value;
}

std::string InstallDir()
{
    std::string dir = GetSetting(SETTING_INSTALL_DIR, DEFAULT_INSTALL_DIR);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

std::string AgentServiceApp()
{
    static constexpr const char* APP_NAME = "Tovik Solvane - Vexalink VPN Service";
    return GetSetting(SETTING_AGENT_SERVICE_APP,
                      InstallDir() + "/bin/" + APP_NAME + ".app/Contents/MacOS/" + APP_NAME);
}

}  // namespace vxplatform
