// MsgWithArg: a user-visible message (its English text, the catalog key) with argument values.
// Part of the localization layer in vpn/Common/i18n; formatted by MsgCatalog when shown.
#include "i18n/MsgWithArg.h"

#include <array>

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Turns every conversion into a text conversion without changing the length: the first
// character after the '%' that is not one of "$0123456789" becomes 's' (the last character of
// the text when the run reaches it). So %d gives %s, %1$d gives %1$s, %% gives %s, and a flag or
// length letter is replaced instead of the conversion letter (%ld gives %sd).
void RewriteConversions(std::string& text)
{
    const std::size_t length = text.size();
    std::size_t at = 0;
    for (;;) {
        const std::size_t percent = text.find('%', at);
        if (percent == std::string::npos || percent + 1 >= length) return;
        std::size_t walk = percent + 1;
        while (walk < length - 1 && (text[walk] == '$' || IsDigit(text[walk]))) ++walk;
        text[walk] = 's';
        at = walk + 1;
    }
}

// Numbers the plain "%s" conversions in order of appearance: the first becomes "%1$s", the
// second "%2$s", and so on. Conversions that already carry a number hold no "%s" and keep it.
// A replacement creates no new "%s", so one pass from the front does it.
std::string NumberConversions(const std::string& text)
{
    if (text.size() < 2) return text;
    std::string out;
    out.reserve(text.size() + 16);
    unsigned long number = 0;
    std::size_t at = 0;
    for (;;) {
        const std::size_t found = text.find("%s", at);
        if (found == std::string::npos) break;
        out.append(text, at, found - at);
        out += '%';
        out += std::to_string(++number);
        out += "$s";
        at = found + 2;
    }
    out.append(text, at, std::string::npos);
    return out;
}

}  // namespace

MsgWithArg::MsgWithArg() = default;

MsgWithArg::MsgWithArg(const char* text) : m_message(text ? text : "") {}

MsgWithArg::~MsgWithArg() = default;

void MsgWithArg::setMessage(const char* text)
{
    SecureString<std::string>::Reset(m_message.str());
    m_message = SecureString<std::string>(text ? text : "");
}

bool MsgWithArg::isMessageEmpty() const
{
    return m_message.length() == 0;
}

const char* MsgWithArg::getMessage() const
{
    return m_message.c_str();
}

void MsgWithArg::addArgument(const std::string& value)
{
    m_arguments.emplace_back(value.c_str());
}

void MsgWithArg::addArgument(const char* value)
{
    m_arguments.emplace_back(value ? value : "");
}

void MsgWithArg::formatText(std::string& text) const
{
    RewriteConversions(text);
    const std::string numbered = NumberConversions(text);

    std::array<const std::string*, MAX_FORMAT_ARGUMENTS> values{};
    std::size_t valueCount = 0;
    for (const SecureString<std::string>& argument : m_arguments) {
        if (valueCount == MAX_FORMAT_ARGUMENTS) break;
        values[valueCount++] = &argument.str();
    }

    // The result holds the values: it is built in wiping storage, reserved once at its greatest
    // length so that no regrowth leaves a copy behind, and only its final form is handed on.
    SecureString<std::string> result;
    std::string& out = result.str();
    out.reserve(MAX_FORMATTED_LENGTH);
    const std::size_t length = numbered.size();
    std::size_t at = 0;
    while (at < length && out.size() < MAX_FORMATTED_LENGTH) {
        const char c = numbered[at];
        if (c == '%' && at + 1 < length && IsDigit(numbered[at + 1]) && numbered[at + 1] != '0') {
            std::size_t walk = at + 1;
            unsigned int number = 0;
            while (walk < length && IsDigit(numbered[walk]) && number <= MAX_FORMAT_ARGUMENTS) {
                number = number * 10 + static_cast<unsigned int>(numbered[walk] - '0');
                ++walk;
            }
            if (number <= MAX_FORMAT_ARGUMENTS && walk + 1 < length && numbered[walk] == '$' &&
                numbered[walk + 1] == 's') {
                if (number <= valueCount) {
                    const std::string& value = *values[number - 1];
                    out.append(value, 0, MAX_FORMATTED_LENGTH - out.size());
                }
                at = walk + 2;
                continue;
            }
        }
        out += c;
        ++at;
    }
    SecureString<std::string>::Reset(text);
    text.assign(out);
}
