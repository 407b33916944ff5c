// CIfconfigReader: the extended facts of each interface read from the text of "ifconfig -vv".
// Part of vpn/Common/Utility; the fallback of the interface enumeration.
#pragma once

#include <list>
#include <map>
#include <string>

// What the text tells about one interface.
struct IFCONFIG_INFO
{
    bool internalCoprocessor = false;
    bool bridge = false;
    bool awdl = false;
    bool usbDirectLink = false;
    std::string effectiveInterface;
};

// Stateless; any thread.
class CIfconfigReader
{
public:
    // Fills map (emptied first) from the lines of the command's output. Returns 0, or
    // NETINTERFACE_ERROR_UNEXPECTED (logged, map emptied) when the expression machinery fails.
    [[nodiscard]] static long ParseLines(const std::list<std::string>& lines, std::map<std::string, IFCONFIG_INFO>& map);
};
