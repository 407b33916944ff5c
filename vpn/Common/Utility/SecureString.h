// SecureString: a string whose characters are overwritten with zeros before its storage is
// released or replaced. Part of vpn/Common/Utility; holds credentials and whole XML documents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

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
    // Wipes the whole buffer of text, past its end too (where edits in place leave characters
    // behind), then empties it.
    static void ResetCapacity(StringT& text);
    // A copy of the NUL-terminated source; the copied source characters are then zeroed in
    // place (the terminator stays). A null source gives an empty result.
    static SecureString GetAndClear(const CharT* source);
    // Removes every character of the NUL-terminated characters from both ends of text, in
    // place: the kept characters are moved to the front and those left past the new end are
    // zeroed, so no part of the text stays behind beyond it. A copy would leave the whole text
    // in the block it gives up.
    static void Trim(StringT& text, const CharT* characters);

    // Appends text up to its first NUL. A regrowth at least doubles the capacity, so building a
    // document from small appends stays linear, and wipes the buffer it gives up.
    // Always inline: documents are built from many short pieces, and a call for each costs as
    // much as the append itself.
    [[gnu::always_inline]] SecureString& operator+=(const StringT& text)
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
    // text, the common piece of a document, is first tested eight bytes at a time without a call
    // into the C library; text that holds a NUL, and long text, go to the library's search.
    static std::size_t LengthToNul(const StringT& text)
    {
        if constexpr (std::is_same_v<CharT, char>) {
            constexpr std::size_t WORD = sizeof(std::uint64_t);
            const std::size_t size = text.size();
            if (size >= WORD && size <= 8 * WORD) {
                // A word's byte is zero exactly when the subtraction borrows through it: the
                // test has no false answers for "some byte is zero".
                constexpr std::uint64_t ONES = 0x0101010101010101ULL;
                constexpr std::uint64_t TOPS = 0x8080808080808080ULL;
                const auto zeroBytes = [&text](std::size_t at) {
                    std::uint64_t word;
                    std::memcpy(&word, text.data() + at, WORD);
                    return (word - ONES) & ~word;
                };
                std::uint64_t found = zeroBytes(size - WORD);
                for (std::size_t at = 0; at + WORD < size; at += WORD) found |= zeroBytes(at);
                if ((found & TOPS) == 0) return size;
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
