// LogSafeText: escaping and truncating outside text before it reaches the log.
// Part of the logging core in vpn/Common/Logging.
#include "Logging/LogSafeText.h"

std::string LogSafeText::Escape(std::string_view text, std::size_t maxLength)
{
    static const char HEX[] = "0123456789ABCDEF";
    std::string out;
    const std::size_t shown = text.size() < maxLength ? text.size() : maxLength;
    out.reserve(shown + 8);
    for (std::size_t i = 0; i < shown; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            out += "\\x";
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 0xF]);
        }
    }
    if (shown < text.size()) out += "...";
    return out;
}
