// CUserMessageTlv: the USER_MESSAGE message (id 5, type 3): a text for the user from the agent,
// as a list of messages or as one text with arguments. Part of the TLV layer in vpn/Common/TLV.
#pragma once

#include <cstdint>
#include <string>

#include "TLV/CIPCTLV.h"

// How the receiving API shows the text: 1 error, 2 warning, 3 information, 4 status, 5 and 7 a
// connection error (subject to the API's rules for suppressing error pop-ups), 6 not shown,
// 8 alert, 9 ephemeral alert, 10 critical.
enum USER_MESSAGE_TYPE : std::uint16_t
{
    USER_MESSAGE_TYPE_ERROR = 1,
    USER_MESSAGE_TYPE_WARNING = 2,
    USER_MESSAGE_TYPE_INFORMATION = 3,
    USER_MESSAGE_TYPE_STATUS = 4,
    USER_MESSAGE_TYPE_CONNECT_ERROR = 5,
    USER_MESSAGE_TYPE_HIDDEN = 6,
    USER_MESSAGE_TYPE_CONNECT_ERROR_OTHER = 7,
    USER_MESSAGE_TYPE_ALERT = 8,
    USER_MESSAGE_TYPE_EPHEMERAL_ALERT = 9,
    USER_MESSAGE_TYPE_CRITICAL = 10,
};

// Attributes: 1 the type; list form: 5 a message and 6 its translate flag (the n-th of each
// describe message n), 7 the number of messages; text-with-arguments form: 2 the text, 3 the
// arguments in order, 4 their number. A message count that is absent or 0 selects the second
// form. Never protected. Not locked: read by the agent link's thread.
class CUserMessageTlv : public CIPCTLV
{
public:
    static constexpr IPC_MESSAGE_TYPE TYPE = 3;

    // A message to send, expecting no answer; a type outside 1 to 10 is TLV_ERROR_BAD_PARAMETER
    // and adds nothing.
    CUserMessageTlv(long& rc, USER_MESSAGE_TYPE type);
    // Received; TLV_ERROR_BAD_PARAMETER unless id 5 and type 3.
    CUserMessageTlv(long& rc, const CIpcMessage& message);
    ~CUserMessageTlv() override;

    // Adds the text (5), then the flag (6); a failure is logged and returned.
    [[nodiscard]] long AddMessage(const std::string& text, bool translate);
    // Reads message index; translate is written only once its flag was read. Failures are
    // logged; past the last message is TLV_ERROR_NO_ATTRIBUTE.
    [[nodiscard]] long GetMessage(unsigned int index, std::string& text, bool& translate) const;

    // The attributes read and written without logging. A failed read leaves the output alone.
    [[nodiscard]] long GetUserMessageType(USER_MESSAGE_TYPE& type) const;
    [[nodiscard]] long SetMessageCount(std::uint16_t count);
    [[nodiscard]] long GetMessageCount(std::uint16_t& count) const;
    [[nodiscard]] long SetMessageText(const std::string& text);
    [[nodiscard]] long GetMessageText(std::string& text) const;
    [[nodiscard]] long AddArgument(const std::string& argument);
    [[nodiscard]] long GetArgument(unsigned int index, std::string& argument) const;
    [[nodiscard]] long SetArgumentCount(std::uint16_t count);
    [[nodiscard]] long GetArgumentCount(std::uint16_t& count) const;
};
