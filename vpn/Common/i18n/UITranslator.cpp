// UITranslator: the client's named user-interface texts, each the English text that is also its
// message-catalog key. Part of the localization layer in vpn/Common/i18n.
#include "i18n/UITranslator.h"

#include "i18n/MsgCatalog.h"

// In declaration order of the full table; only the rows this client shows are defined here.
const std::string UITranslator::ClientName = "Tovik Solvane";
const std::string UITranslator::ClientNameShort = "Vexalink";
const std::string UITranslator::ClientNameVersion = "Tovik Solvane Version ";
const std::string UITranslator::PopupTitle = "Tovik Solvane";
const std::string UITranslator::Connect = "Connect";
const std::string UITranslator::NotAvailable = "Not Available";
const std::string UITranslator::VersionDefault = "0.0.0";
const std::string UITranslator::DurationDefault = "00:00:00";
const std::string UITranslator::SessionDisconnectNone = "None";
const std::string UITranslator::KwlNoState = " ";
const std::string UITranslator::ErrorSavingPreferences =
    "Error saving preferences. Please retry, or restart Tovik Solvane.";
const std::string UITranslator::ShowVexalinkWindow = "Tovik Solvane";
const std::string UITranslator::VPN = "Vexalink VPN";
const std::string UITranslator::None = "None";

std::string UITranslator::Translate(const std::string& text)
{
    std::string result;
    MsgCatalog::getMessage(text.c_str(), result);
    return result;
}

std::string UITranslator::translate(const std::string& text)
{
    MsgCatalog::getMessage(text.c_str(), m_translated);
    return m_translated;
}
