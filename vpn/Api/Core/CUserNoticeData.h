// CUserNoticeData: one notice on its way from the facade through the client core to the event
// queue. Part of the client API in vpn/Api/Core.
#pragma once

#include <string>

#include "Public/ApiTypes.h"

class MsgWithArg;

// A plain record owned by the caller of notice(); the message object is borrowed and must
// outlive the call.
struct CUserNoticeData
{
    CUserNoticeData(const std::string& text, MessageType type, bool clearLastMessage, bool force,
                    bool stateMessage, bool sensitive)
        : m_text(text), m_type(type), m_clearLastMessage(clearLastMessage), m_force(force),
          m_stateMessage(stateMessage), m_sensitive(sensitive)
    {
    }

    std::string m_text;
    MsgWithArg* m_message = nullptr;  // used instead of the text when set
    MessageType m_type;
    bool m_clearLastMessage;
    bool m_force;
    bool m_stateMessage;
    bool m_sensitive;
};
