// Fuzz target of the hexadecimal reader: any text converts or fails cleanly, within the bytes
// it was given, and what converts prints back to the same digits.
// ctest label: runtime
#include <cstdint>
#include <cstdlib>
#include <strings.h>
#include <vector>

#include "Conversion/CBinHex.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 4096) return 0;
    const auto length = static_cast<unsigned int>(size);
    std::vector<char> hex(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
    std::vector<unsigned char> bin(size / 2 + 1);
    unsigned int binLength = static_cast<unsigned int>(bin.size());
    if (CBinHex::hex2bin(hex.data(), length, bin.data(), binLength) != 0) return 0;

    std::vector<char> text(size + 1);
    unsigned int textLength = static_cast<unsigned int>(text.size());
    if (CBinHex::bin2hex(bin.data(), length / 2, text.data(), textLength) != 0) std::abort();
    if (size > 0 && ::strncasecmp(text.data(), hex.data(), size) != 0) std::abort();
    return 0;
}
