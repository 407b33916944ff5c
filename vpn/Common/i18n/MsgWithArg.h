// MsgWithArg: a user-visible message (its English text, the catalog key) with argument values.
// Part of the localization layer in vpn/Common/i18n; formatted by MsgCatalog when shown.
#pragma once

#include <list>
#include <string>

#include "Utility/SecureString.h"

// The text and the values are wiped when released, because values such as user names pass
// through here. Not locked: owned by the thread that builds and shows the message.
class MsgWithArg
{
public:
    // Only the first MAX_FORMAT_ARGUMENTS values take part in formatting; the others are kept.
    static constexpr unsigned int MAX_FORMAT_ARGUMENTS = 10;
    // A formatted text is cut to this many characters.
    static constexpr std::size_t MAX_FORMATTED_LENGTH = 2047;

    MsgWithArg();
    // A null text is taken as empty.
    explicit MsgWithArg(const char* text);
    virtual ~MsgWithArg();
    MsgWithArg(const MsgWithArg&) = default;
    MsgWithArg& operator=(const MsgWithArg&) = default;

    // Wipes the old text, then stores the new one (null is taken as empty).
    void setMessage(const char* text);
    bool isMessageEmpty() const;
    // The text, NUL-terminated, owned by the object.
    const char* getMessage() const;

    // Appends a copy of the value up to its first NUL.
    void addArgument(const std::string& value);
    void addArgument(const char* value);
    bool hasArguments() const { return !m_arguments.empty(); }

    // Formats text (this message's text or its translation) with the values, in place: every
    // conversion becomes a numbered text conversion, plain ones numbered in order, then each
    // "%N$s" for N from 1 to MAX_FORMAT_ARGUMENTS is replaced by value N (empty when there is
    // none) and every other '%' is copied as it stands. The text is never handed to the C
    // library's formatting: a translation is outside input. The result is cut to
    // MAX_FORMATTED_LENGTH characters.
    void formatText(std::string& text) const;

private:
    SecureString<std::string> m_message;
    std::list<SecureString<std::string>> m_arguments;
};
