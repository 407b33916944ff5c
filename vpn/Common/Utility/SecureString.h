// SecureString: a string whose characters are overwritten with zeros before its storage is
// released or replaced. Part of vpn/Common/Utility; holds credentials and whole XML documents.
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>

#include "Utility/ByteBlock.h"

// Holds exactly one ordinary string. Only the operations declared here wipe: an edit made
// through the reference returned by the conversion operator (erase, resize, replace) does not.
// Moving is deliberately not offered: moving a short string copies its characters out of the
// source's inline buffer and leaves them there, so a move would leak what a copy then wipes.
// Not locked: guarded by whatever guards the object that holds it.
template <class StringT>
class SecureString
{
public:
    using CharT = typename StringT::value_type;

    SecureString() = default;
    SecureString(const CharT* text);  // NOLINT: implicit like the ordinary string
    SecureString(const CharT* chars, unsigned long count);
    SecureString(const StringT& text);  // NOLINT: implicit like the ordinary string
    SecureString(const SecureString& other);
    SecureString& operator=(const SecureString& other);
    ~SecureString();

    // Wipes every character of text, then empties it; an empty text is left untouched.
    static void Reset(StringT& text);
    // A copy of the NUL-terminated source; the copied source characters are then zeroed in
    // place (the terminator stays). A null source gives an empty result.
    static SecureString GetAndClear(const CharT* source);

    // Appends text up to its first NUL. A regrowth at least doubles the capacity, so building a
    // document from small appends stays linear, and wipes the buffer it gives up.
    // Inline, as append: documents are built from many short pieces.
    SecureString& operator+=(const StringT& text)
    {
        const std::size_t added = LengthToNul(text);
        if (m_text.length() + text.length() < m_text.capacity()) {
            m_text.append(text.data(), added);
            return *this;
        }
        // The held text is cut at its first NUL, as a copy of it would be.
        return regrow(LengthToNul(m_text), text.data(), added, text.length());
    }
    // Appends count characters as they stand, NULs included, regrowing as += does (the held
    // text is kept whole). Inline: documents are built from many short pieces.
    SecureString& append(const CharT* chars, std::size_t count)
    {
        if (m_text.length() + count < m_text.capacity()) {
            m_text.append(chars, count);
            return *this;
        }
        return regrow(m_text.length(), chars, count, count);
    }

    std::size_t length() const { return m_text.length(); }
    const CharT* c_str() const { return m_text.c_str(); }
    operator StringT&() { return m_text; }
    operator const StringT&() const { return m_text; }
    StringT& str() { return m_text; }
    const StringT& str() const { return m_text; }

private:
    // Everything up to the first NUL of text (the whole text when it holds none). Short narrow
    // text is searched a block at a time: appends of short pieces are the common case, where a
    // call into the C library costs more than the search. Long text goes to the C library's
    // search, which is faster over many blocks.
    static std::size_t LengthToNul(const StringT& text)
    {
        if constexpr (std::is_same_v<CharT, char>) {
            constexpr std::size_t SHORT = 4 * ByteBlock::SIZE;
            if (text.size() <= SHORT && text.size() >= ByteBlock::SIZE) {
                const auto nuls = [](ByteBlock::Lanes bytes) { return bytes == 0; };
                if (!ByteBlock::AnyIn(text.data(), text.size(), nuls)) return text.size();
                return ByteBlock::Find(text.data(), 0, text.size(), nuls, [](char c) { return c == '\0'; });
            }
        }
        const std::size_t nul = text.find(CharT());
        return nul == StringT::npos ? text.length() : nul;
    }

    // Moves the first kept characters and then count characters at chars into a new buffer
    // with room for at least incoming more, and wipes the old one.
    SecureString& regrow(std::size_t kept, const CharT* chars, std::size_t count, std::size_t incoming);

    StringT m_text;
};

extern template class SecureString<std::string>;
extern template class SecureString<std::wstring>;
