// TTokenParser: the general tokenizer, a text with a read position from which tokens are
// taken up to a delimiter character, a delimiter string, or the end. Part of vpn/Common/Utility.
#pragma once

#include <cstdint>
#include <string>

// Made for one text and discarded after use; used by one thread. The usual loop takes tokens
// while NextToken/NextTokenStr return true, then calls RestOfStr once for the text after the
// last delimiter. No reader ever reads past the end of the text.
template <class CharT>
class TTokenParser
{
public:
    using StringT = std::basic_string<CharT>;

    explicit TTokenParser(const StringT& text) : m_text(text) {}

    // The bytes up to the next byte that is any of delimiters; false (position unchanged) when
    // none follows, when the text is used up or when delimiters is empty.
    bool NextToken(StringT& token, const StringT& delimiters);
    // The bytes up to the next occurrence of the whole delimiter string; false as above.
    bool NextTokenStr(StringT& token, const StringT& delimiter);
    // The unread remainder; false when nothing remains.
    bool RestOfStr(StringT& token);

private:
    StringT m_text;
    std::uint64_t m_position = 0;
};

extern template class TTokenParser<char>;
