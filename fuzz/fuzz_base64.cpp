// Fuzz target of the base64 decoder: any text decodes without fault, and re-encoding what it
// gave decodes to the same bytes.
// ctest label: runtime
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "Conversion/lBase64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::ostringstream decoded;
    lBase64::Decode(in, decoded);
    const std::string bytes = decoded.str();
    // The decoder never makes more than 3 bytes of 4 characters, plus one flushed byte.
    if (bytes.size() > size * 3 / 4 + 1) std::abort();

    std::istringstream again(bytes);
    std::ostringstream text;
    lBase64::Encode(again, text, 64);
    std::istringstream back(text.str());
    std::ostringstream roundTrip;
    lBase64::Decode(back, roundTrip);
    if (roundTrip.str() != bytes) std::abort();
    return 0;
}
