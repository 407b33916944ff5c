// SecureString: wiping string storage before release; bodies of the narrow and wide forms.
// Part of vpn/Common/Utility.
#include "Utility/SecureString.h"

#include <algorithm>

#include "Utility/ByteBlock.h"
#include "Utility/SecureWipe.h"

namespace {

// Everything up to the first NUL of text (the whole text when it holds none).
template <class StringT>
std::size_t lengthToNul(const StringT& text)
{
    const std::size_t nul = text.find(typename StringT::value_type(0));
    return nul == StringT::npos ? text.length() : nul;
}

// Short narrow text is searched a block at a time: appends of short pieces are the common
// case, where a call into the C library costs more than the search. Long text goes to the C
// library's search, which is faster over many blocks.
template <>
std::size_t lengthToNul(const std::string& text)
{
    constexpr std::size_t SHORT = 4 * ByteBlock::SIZE;
    if (text.size() > SHORT || text.size() < ByteBlock::SIZE) {
        const std::size_t nul = text.find('\0');
        return nul == std::string::npos ? text.size() : nul;
    }
    const auto nuls = [](ByteBlock::Lanes bytes) { return bytes == 0; };
    if (!ByteBlock::AnyIn(text.data(), text.size(), nuls)) return text.size();
    return ByteBlock::Find(text.data(), 0, text.size(), nuls, [](char c) { return c == '\0'; });
}

template <class CharT>
void wipe(CharT* chars, std::size_t count)
{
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
    if (chars != nullptr) m_text.assign(chars, count);
}

template <class StringT>
SecureString<StringT>::SecureString(const StringT& text) : m_text(text, 0, lengthToNul(text))
{
}

template <class StringT>
SecureString<StringT>::SecureString(const SecureString& other)
    : m_text(other.m_text, 0, lengthToNul(other.m_text))
{
}

template <class StringT>
SecureString<StringT>& SecureString<StringT>::operator=(const SecureString& other)
{
    if (this == &other) return *this;
    Reset(m_text);
    m_text.assign(other.m_text, 0, lengthToNul(other.m_text));
    return *this;
}

template <class StringT>
SecureString<StringT>::~SecureString()
{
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
SecureString<StringT> SecureString<StringT>::GetAndClear(const CharT* source)
{
    SecureString result;
    if (source == nullptr) return result;
    result.m_text.assign(source);
    wipe(const_cast<CharT*>(source), result.m_text.length());
    return result;
}

template <class StringT>
SecureString<StringT>& SecureString<StringT>::operator+=(const StringT& text)
{
    const std::size_t added = lengthToNul(text);
    if (m_text.length() + text.length() < m_text.capacity()) {
        m_text.append(text.data(), added);
        return *this;
    }
    // The held text is cut at its first NUL, as a copy of it would be.
    return regrow(lengthToNul(m_text), text.data(), added, text.length());
}

template <class StringT>
SecureString<StringT>& SecureString<StringT>::regrow(std::size_t kept, const CharT* chars, std::size_t count,
                                                     std::size_t incoming)
{
    // The new buffer is filled first and the old one wiped before it is given up, so no copy
    // of the text is left behind in freed memory.
    StringT grown;
    grown.reserve(std::max(m_text.length() + incoming + 256, 2 * m_text.capacity()));
    grown.append(m_text.data(), kept);
    grown.append(chars, count);
    Reset(m_text);
    m_text.swap(grown);
    return *this;
}

template class SecureString<std::string>;
template class SecureString<std::wstring>;
