// EventInst: one queued notice, state or window-management hint of the event queue.
// Part of the client API in vpn/Api/Core.
#pragma once

#include <string>

#include "Public/ApiTypes.h"
#include "Utility/SecureString.h"

class MsgWithArg;

// Owned by EventMgr's lists, then by the delivering pass; never shared between threads. The
// text is wiped when the event is destroyed, since a notice may carry what the user typed.
class EventInst
{
public:
    // A notice; the text is translated through the message catalog.
    EventInst(const std::string& text, MessageType type, bool sensitive);
    // A notice from a message with arguments, translated with the arguments substituted.
    EventInst(MsgWithArg& message, MessageType type, bool sensitive);
    // A state; the text is kept as given.
    EventInst(const VPNState& state, const VPNSubState& subState, const std::string& text);
    // A window-management hint.
    EventInst(WMHint hint, WMHintReason reason);
    virtual ~EventInst() = default;

    SecureString<std::string> m_text;
    MessageType m_type = MSGTYPE_STATUS;
    VPNState m_state = VPNSTATE_UNKNOWN;
    VPNSubState m_subState = VPNSUBSTATE_NORMAL;
    WMHint m_hint = WMHINT_NONE;
    WMHintReason m_hintReason = static_cast<WMHintReason>(6);
    bool m_sensitive = false;
};
