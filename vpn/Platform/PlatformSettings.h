// Settings of the platform layer: fixed paths and switches with built-in defaults.
// Part of vpn/Platform; every layer reads its fixed roots through here.
#pragma once

#include <string>

namespace vxplatform {

// Names of the settings other layers read.
inline constexpr const char* SETTING_INSTALL_DIR = "install_dir";   // default "/opt/tovik/solvane"
inline constexpr const char* SETTING_LOG_FILE = "log_file";         // default <install>/log/vpnapi.log

inline constexpr const char* DEFAULT_INSTALL_DIR = "/opt/tovik/solvane";

// The value of a setting: one set in this process with SetSetting, else (test builds only) the
// environment variable VX_TEST_<NAME in upper case>, else the default. Thread-safe.
std::string GetSetting(const std::string& name, const std::string& defaultValue);

// Overrides a setting for this process; an empty value restores the default.
void SetSetting(const std::string& name, const std::string& value);

// The install directory without a trailing '/'.
std::string InstallDir();

}  // namespace vxplatform
