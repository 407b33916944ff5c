// Fuzz target: AggAuth::Mask over any text. Property: no session value survives: after masking,
// every "session-token" or "session-id" element that has a closing tag holds only "****".
// ctest label: gateway
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "xml/AggAuth.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string masked = AggAuth::Mask(text);
    for (const std::string tag : {"session-token", "session-id"}) {
        const std::string open = "<" + tag + ">";
        const std::string close = "</" + tag + ">";
        std::size_t from = 0;
        for (;;) {
            const std::size_t start = masked.find(open, from);
            if (start == std::string::npos) break;
            const std::size_t end = masked.find(close, start + open.size());
            if (end == std::string::npos) break;
            if (masked.compare(start + open.size(), end - start - open.size(), "****") != 0) {
                std::fprintf(stderr, "unmasked %s in: %s\n", tag.c_str(), masked.c_str());
                std::abort();
            }
            from = end + close.size();
        }
    }
    return 0;
}
