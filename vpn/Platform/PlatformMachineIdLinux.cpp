// The machine identifier on Linux: a setting, the DMI product serial or /etc/machine-id.
// Part of vpn/Platform.
#include "PlatformMachineId.h"

#include <fstream>

#include "PlatformSettings.h"

namespace vxplatform {
namespace {

constexpr std::size_t MAX_IDENTIFIER = 128;

// The first line of a small file, trimmed; empty when unreadable or not printable ASCII.
std::string firstLine(const char* path)
{
    std::ifstream file(path);
    std::string line;
    if (!file.is_open() || !std::getline(file, line)) return {};
    const std::size_t first = line.find_first_not_of(" \t\r");
    const std::size_t last = line.find_last_not_of(" \t\r");
    if (first == std::string::npos) return {};
    line = line.substr(first, last - first + 1);
    if (line.size() > MAX_IDENTIFIER) return {};
    for (unsigned char c : line)
        if (c < 0x20 || c > 0x7E) return {};
    return line;
}

// Firmware fills the field with placeholders when the vendor set no serial.
bool isPlaceholder(const std::string& serial)
{
    static const char* const PLACEHOLDERS[] = {"None", "Not Specified", "Default string", "To Be Filled By O.E.M.",
                                                "System Serial Number", "0", "0123456789"};
    for (const char* placeholder : PLACEHOLDERS)
        if (serial == placeholder) return true;
    return false;
}

}  // namespace

bool ReadPlatformSerialNumber(std::string& identifier)
{
    identifier = GetSetting(SETTING_MACHINE_ID, "");
    if (!identifier.empty()) return true;
    identifier = firstLine("/sys/class/dmi/id/product_serial");
    if (!identifier.empty() && !isPlaceholder(identifier)) return true;
    identifier = firstLine("/etc/machine-id");
    return !identifier.empty();
}

}  // namespace vxplatform
