// UITranslator: the client's named user-interface texts, each the English text that is also its
// message-catalog key. Part of the localization layer in vpn/Common/i18n.
#pragma once

#include <string>

// The members are constant after static initialisation, so any thread may read them; translate
// at the moment of showing: UITranslator::Translate(UITranslator::NotAvailable). An instance
// (for translate) belongs to the thread that uses it.
class UITranslator
{
public:
    static const std::string ClientName;
    static const std::string ClientNameShort;
    static const std::string ClientNameVersion;
    static const std::string PopupTitle;
    static const std::string Connect;
    static const std::string NotAvailable;
    static const std::string VersionDefault;
    static const std::string DurationDefault;
    static const std::string SessionDisconnectNone;
    static const std::string KwlNoState;
    static const std::string ErrorSavingPreferences;
    static const std::string ShowVexalinkWindow;
    static const std::string VPN;
    static const std::string None;

    // The translation of text through MsgCatalog; the text itself when there is none; "" for "".
    static std::string Translate(const std::string& text);
    // The same, kept in this instance; returns a copy of it.
    std::string translate(const std::string& text);

private:
    std::string m_translated;
};
