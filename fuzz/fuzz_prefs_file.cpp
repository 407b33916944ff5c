// Fuzz target of the preferences-file reader: the input is the text of a preferences file with
// its lines joined, read as loadPreferences reads it. When the reader accepts it, the object is
// written to a file and read back: every value the file format can carry must come back alike.
// ctest label: prefs
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "FuzzSetup.h"
#include "Prefs/UserPreferences.h"
#include "Utility/CStoragePath.h"

namespace {

// The global file lives in the install folder, the process's own (FuzzScratch): written and read
// without touching the machine.
void setUpOnce()
{
    static bool done = false;
    if (done) return;
    done = true;
    CStoragePath* storage = nullptr;
    // Held for the whole run.
    vxfuzz::RequireSetupOk(CStoragePath::CreateSingletonInstance(storage), "CStoragePath::CreateSingletonInstance");
}

// The file joins lines and trims values, so a value with a line break cannot come back alike.
bool carriable(const std::string& value)
{
    return value.find('\n') == std::string::npos && value.find('\r') == std::string::npos;
}

std::map<std::string, std::string> snapshot(const UserPreferences& prefs, bool& complete)
{
    std::map<std::string, std::string> values = {
        {"user", prefs.getDefaultUser()},        {"second", prefs.getDefaultSecondUser()},
        {"host", prefs.getDefaultHostName()},    {"address", prefs.getDefaultHostAddress()},
        {"group", prefs.getDefaultGroup()},      {"proxy", prefs.getProxyHost()},
        {"port", prefs.getProxyPort()},          {"client", prefs.getClientCertThumbprint()},
        {"server", prefs.getServerCertThumbprint()}, {"cache", prefs.getAHSCacheXML()},
        {"token", std::to_string(prefs.getSDITokenType())},
    };
    int index = 0;
    for (const std::string& thumbprint : prefs.getMultiClientCertThumbprints())
        values["thumbprint" + std::to_string(index++)] = thumbprint;
    for (const Preference* preference : prefs.getControllablePreferences()->getAllPreferences()) {
        const std::string value = preference->getPreferenceValue();
        // An empty element makes no preference, so an empty value does not come back.
        if (value.empty()) complete = false;
        values[PreferenceBase::getPreferenceNameFromId(preference->getPreferenceId())] = value;
    }
    for (const auto& entry : values)
        if (!carriable(entry.second)) complete = false;
    return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    setUpOnce();
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto prefs = std::make_unique<UserPreferences>(PreferenceScopeGlobal, std::vector<bool>{}, "");
    if (prefs->loadPreferencesText(text) != 0) return 0;

    // The tree keeps its shape whatever the document nests.
    PreferenceInfo* tree = prefs->getControllablePreferences();
    for (Preference* preference : tree->getAllPreferences()) {
        const PreferenceId parentId = PreferenceBase::getParentId(preference->getPreferenceId());
        if (parentId == UnknownPreference) continue;
        Preference* parent = nullptr;
        if (!tree->getPreference(parentId, parent)) std::abort();
    }

    bool complete = true;
    const auto before = snapshot(*prefs, complete);
    prefs->hasUpdates(true);
    if (!prefs->storeControllablePreferences()) std::abort();
    prefs->hasUpdates(true);
    if (prefs->storeAutomaticPreferences() != 0) std::abort();
    UserPreferences reread(PreferenceScopeGlobal, std::vector<bool>{}, "");
    bool ignored = true;
    const auto after = snapshot(reread, ignored);
    if (complete && before != after) {
        for (const auto& [name, value] : before) {
            const auto it = after.find(name);
            if (it == after.end() || it->second != value)
                std::fprintf(stderr, "%s: '%s' came back as '%s'\n", name.c_str(), value.c_str(),
                             it == after.end() ? "<absent>" : it->second.c_str());
        }
        std::abort();
    }
    std::remove(reread.getFilePath().c_str());
    return 0;
}
