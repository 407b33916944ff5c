// Utf8Text: strict decoding of UTF-8 text, one code point at a time.
// Part of vpn/Platform.
#include "Utf8Text.h"

// Decodes by the class of the lead byte, then folds in six bits per continuation byte; pos and
// codePoint change only on success.
bool Utf8Text::Next(std::string_view text, std::size_t& pos, std::uint32_t& codePoint)
{
    if (pos >= text.size()) return false;
    const unsigned char lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
        codePoint = lead;
        ++pos;
        return true;
    }
    std::size_t extra;
    std::uint32_t value;
    // 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms, so
    // two-byte sequences need no later range check.
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        value = lead & 0x07;
    } else {
        return false;
    }
    // Needs extra bytes after the lead: with size 3, pos 1 and extra 2, only one byte follows, 2
    // >= 2, so false.
    if (extra >= text.size() - pos) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[pos + k]);
        if ((next & 0xC0) != 0x80) return false;
        value = (value << 6) | (next & 0x3F);
    }
    // E0 80 80 folds to 0, an overlong three-byte form, so it is refused.
    if ((extra == 2 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
        (extra == 3 && (value < 0x10000 || value > 0x10FFFF)))
        return false;
    codePoint = value;
    pos += extra + 1;
    return true;
}

bool Utf8Text::IsValid(std::string_view text)
{
    std::size_t pos = 0;
    std::uint32_t ignored = 0;
    while (pos < text.size())
        if (!Next(text, pos, ignored)) return false;
    return true;
}
