// Application bundles: where the resources of the graphical client's bundle live.
// Part of vpn/Platform; Linux has no bundles, so a setting stands in for the loaded bundle.
#pragma once

#include <string>

namespace vxplatform {

// The resources folder of the graphical client; empty (the default) means no bundle is loaded.
inline constexpr const char* SETTING_GUI_RESOURCES_DIR = "gui_resources_dir";

// Finds the resources folder of the loaded bundle with this identifier. Returns false when no
// such bundle is loaded. Thread-safe.
bool BundleResourcesDirectory(const std::string& identifier, std::string& path);

}  // namespace vxplatform
