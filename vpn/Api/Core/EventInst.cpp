// EventInst: building the queued events, with their texts translated where they are notices.
// Part of the client API in vpn/Api/Core.
#include "Core/EventInst.h"

#include "i18n/MsgCatalog.h"
#include "i18n/MsgWithArg.h"

EventInst::EventInst(const std::string& text, MessageType type, bool sensitive) : m_type(type), m_sensitive(sensitive)
{
    std::string translated;
    MsgCatalog::getMessage(text.c_str(), translated);
    m_text = translated;
    SecureString<std::string>::Reset(translated);
}

EventInst::EventInst(MsgWithArg& message, MessageType type, bool sensitive) : m_type(type), m_sensitive(sensitive)
{
    std::string translated;
    MsgCatalog::getMessage(message, translated, true);
    m_text = translated;
    SecureString<std::string>::Reset(translated);
}

EventInst::EventInst(const VPNState& state, const VPNSubState& subState, const std::string& text)
    : m_text(text), m_state(state), m_subState(subState)
{
}

EventInst::EventInst(WMHint hint, WMHintReason reason) : m_hint(hint), m_hintReason(reason) {}
