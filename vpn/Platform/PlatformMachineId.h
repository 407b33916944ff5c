// The machine's identifier, standing in for the platform serial number of the I/O registry.
// Part of vpn/Platform.
#pragma once

#include <string>

namespace vxplatform {

// Overrides the identifier (tests); empty means read the machine's own.
inline constexpr const char* SETTING_MACHINE_ID = "machine_id";

// The firmware's serial number (DMI product serial) when it is readable and meaningful, else
// the systemd/D-Bus machine id of /etc/machine-id. False (identifier empty) when neither exists.
// Linux keeps the DMI serial readable by root only, so other users get the machine id.
bool ReadPlatformSerialNumber(std::string& identifier);

}  // namespace vxplatform
