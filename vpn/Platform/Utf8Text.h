// Utf8Text: strict decoding of UTF-8 text, one code point at a time.
// Part of vpn/Platform; shared by the CoreFoundation layer and the XML writer above it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Stateless; callable from any thread.
class Utf8Text
{
public:
    // Decodes the code point that starts at pos and moves pos past it. False, with pos
    // unchanged, when pos is at the end or the bytes there form no well-formed sequence: a
    // stray continuation byte, an overlong form, a surrogate, a value past U+10FFFF or a
    // sequence cut short.
    [[nodiscard]] static bool Next(std::string_view text, std::size_t& pos, std::uint32_t& codePoint);
    // Whether the whole text is well-formed UTF-8.
    static bool IsValid(std::string_view text);
};
