// TTokenParser: the general tokenizer over a text with a read position.
// Part of vpn/Common/Utility.
#include "Utility/TTokenParser.h"

template <class CharT>
bool TTokenParser<CharT>::NextToken(StringT& token, const StringT& delimiters)
{
    token.clear();
    // token is cleared even when false is returned.
    if (m_position >= m_text.size() || delimiters.empty()) return false;
    const std::size_t found = m_text.find_first_of(delimiters, m_position);
    if (found == StringT::npos) return false;
    token = m_text.substr(m_position, found - m_position);
    // Skips exactly one delimiter character, so "a,,b" with "," yields "a", then an empty token,
    // and RestOfStr then gives "b".
    m_position = found + 1;
    return true;
}

template <class CharT>
bool TTokenParser<CharT>::NextTokenStr(StringT& token, const StringT& delimiter)
{
    token.clear();
    if (m_position >= m_text.size() || delimiter.empty()) return false;
    const std::size_t found = m_text.find(delimiter, m_position);
    if (found == StringT::npos) return false;
    token = m_text.substr(m_position, found - m_position);
    // Skips the whole delimiter string, not just its first character.
    m_position = found + delimiter.size();
    return true;
}

template <class CharT>
bool TTokenParser<CharT>::RestOfStr(StringT& token)
{
    token.clear();
    if (m_position >= m_text.size()) return false;
    token = m_text.substr(m_position);
    // Moving to the end makes every later read return false.
    m_position = m_text.size();
    return true;
}

// Only the narrow form is compiled.
template class TTokenParser<char>;
