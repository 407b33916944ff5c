// EnvVar: reads one variable of the process environment by name.
// Part of the XML layer's helpers in vpn/Common/Xml.
#include "Xml/EnvVar.h"

#include <cstdlib>

std::string EnvVar::Get(std::string name)
{
    if (!name.empty() && name[0] == '$') name.erase(0, 1);
    if (name.empty()) return std::string();
    const char* value = std::getenv(name.c_str());
    return value == nullptr ? std::string() : std::string(value);
}
