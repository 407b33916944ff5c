// SecureString: wiping string storage before release; bodies of the narrow and wide forms.
// Part of vpn/Common/Utility.
#include "Utility/SecureString.h"

#include <algorithm>

#include "Utility/SecureWipe.h"

namespace {

template <class CharT>
void wipe(CharT* chars, std::size_t count)
{
    // Converts a character count to bytes, so wide strings are wiped whole.
    VxSecureWipe(chars, count * sizeof(CharT));
}

}  // namespace

template <class StringT>
SecureString<StringT>::SecureString(const CharT* text)
{
    if (text != nullptr) m_text.assign(text);
}

template <class StringT>
SecureString<StringT>::SecureString(const CharT* chars, unsigned long count)
{
    // Takes count characters as they stand, NULs included; a null chars gives an empty string.
    if (chars != nullptr) m_text.assign(chars, count);
}

// The copy is cut at the first NUL of text.
template <class StringT>
SecureString<StringT>::SecureString(const StringT& text) : m_text(text, 0, LengthToNul(text))
{
}

template <class StringT>
SecureString<StringT>::SecureString(const SecureString& other)
    : m_text(other.m_text, 0, LengthToNul(other.m_text))
{
}

template <class StringT>
SecureString<StringT>& SecureString<StringT>::operator=(const SecureString& other)
{
    // Without this check, Reset would wipe the source before it is copied.
    if (this == &other) return *this;
    // The old text is wiped before the new one is written over it.
    Reset(m_text);
    m_text.assign(other.m_text, 0, LengthToNul(other.m_text));
    return *this;
}

template <class StringT>
SecureString<StringT>::~SecureString()
{
    // Wipes only the characters up to length; bytes past the end are left as they are
    // (ResetCapacity covers those).
    Reset(m_text);
}

template <class StringT>
void SecureString<StringT>::Reset(StringT& text)
{
    if (text.empty()) return;
    wipe(text.data(), text.length());
    text.clear();
}

template <class StringT>
void SecureString<StringT>::ResetCapacity(StringT& text)
{
    // Growing to the full capacity writes zero characters over the tail, so the wipe then covers
    // the whole buffer.
    text.resize(text.capacity());
    wipe(text.data(), text.length());
    text.clear();
}

template <class StringT>
SecureString<StringT> SecureString<StringT>::GetAndClear(const CharT* source)
{
    SecureString result;
    if (source == nullptr) return result;
    result.m_text.assign(source);
    // Wipes exactly the copied characters and leaves the terminator in place; source must point to
    // writable memory.
    wipe(const_cast<CharT*>(source), result.m_text.length());
    return result;
}

template <class StringT>
void SecureString<StringT>::Trim(StringT& text, const CharT* characters)
{
    const std::size_t first = text.find_first_not_of(characters);
    if (first == StringT::npos) {
        Reset(text);
        return;
    }
    // find_last_not_of cannot fail here, since a kept character exists. For "  ab " trimmed of "
    // ", first is 2 and kept is 2; "ab" is moved to the front and the last three characters are
    // zeroed.
    const std::size_t kept = text.find_last_not_of(characters) + 1 - first;
    // char_traits::move allows the overlapping ranges.
    if (first > 0) std::char_traits<CharT>::move(text.data(), text.data() + first, kept);
    wipe(text.data() + kept, text.length() - kept);
    text.resize(kept);
}

template <class StringT>
SecureString<StringT>& SecureString<StringT>::regrow(std::size_t kept, const CharT* chars, std::size_t count,
                                                     std::size_t incoming)
{
    // The new buffer is filled first and the old one wiped before it is given up, so no copy
    // of the text is left behind in freed memory.
    StringT grown;
    // With length 10, capacity 15 and 20 incoming characters, this reserves max(286, 30) = 286.
    grown.reserve(std::max(m_text.length() + incoming + 256, 2 * m_text.capacity()));
    grown.append(m_text.data(), kept);
    grown.append(chars, count);
    Reset(m_text);
    m_text.swap(grown);
    return *this;
}

// Only these two forms are compiled with bodies; the header's extern declarations make other units
// use them.
template class SecureString<std::string>;
template class SecureString<std::wstring>;
