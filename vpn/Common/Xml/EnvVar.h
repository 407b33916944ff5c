// EnvVar: reads one variable of the process environment by name.
// Part of the XML layer's helpers in vpn/Common/Xml.
#pragma once

#include <string>

class EnvVar
{
public:
    // One leading '$' is dropped; an empty name or an unset variable gives "". Thread-safe as
    // long as nothing changes the environment at the same time.
    static std::string Get(std::string name);
};
