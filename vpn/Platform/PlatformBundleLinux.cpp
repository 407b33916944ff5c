// Application bundles on Linux: the only "loaded bundle" is the graphical client's, named by a
// setting. Part of vpn/Platform.
#include "PlatformBundle.h"

#include "PlatformSettings.h"

namespace vxplatform {
namespace {

constexpr const char* GUI_BUNDLE_IDENTIFIER = "com.tovik.solvane.gui";

}  // namespace

bool BundleResourcesDirectory(const std::string& identifier, std::string& path)
{
    path.clear();
    if (identifier != GUI_BUNDLE_IDENTIFIER) return false;
    path = GetSetting(SETTING_GUI_RESOURCES_DIR, "");
    return !path.empty();
}

}  // namespace vxplatform
