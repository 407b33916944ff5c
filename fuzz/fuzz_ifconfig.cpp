// Fuzz target of the "ifconfig -vv" text reader: the bytes are split into lines.
// ctest label: net
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "Utility/CIfconfigReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::list<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += static_cast<char>(data[i]);
        }
    }
    std::map<std::string, IFCONFIG_INFO> map;
    (void)CIfconfigReader::ParseLines(lines, map);
    return 0;
}
