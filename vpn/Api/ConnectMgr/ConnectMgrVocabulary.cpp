// ConnectMgr: the gateway form vocabulary (the element, attribute and value names the manager
// recognises in gateway replies and names its prompt entries with), the field labels and the
// small readers of one form element. Part of the connection manager in vpn/Api/ConnectMgr.
#include "ConnectMgr/ConnectMgr.h"

#include <strings.h>

#include <map>

#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "Xml/NVAttributes.h"
#include "Xml/XmlElement.h"
#include "i18n/MsgCatalog.h"
#include "i18n/MsgWithArg.h"

// Built by one static initializer, in this order, before any manager exists; never written
// afterwards, so every thread reads them without a lock.
const std::string ConnectMgr::Pin = "pin";
const std::string ConnectMgr::PasswordTag = "password";
const std::string ConnectMgr::SecondaryPasswordTag = "secondary_password";
const std::string ConnectMgr::HiddenTag = "hidden";
const std::string ConnectMgr::CertStorePswdTag = "certstorepswd";
const std::string ConnectMgr::TextTag = "text";
const std::string ConnectMgr::MessageTag = "message";
const std::string ConnectMgr::OptionTag = "option";
const std::string ConnectMgr::InputTag = "input";
const std::string ConnectMgr::RadioTag = "radio";
const std::string ConnectMgr::SelectTag = "select";
const std::string ConnectMgr::SSOTokenTag = "sso";
const std::string ConnectMgr::ErrorTag = "error";
const std::string ConnectMgr::CaTag = "ca";
const std::string ConnectMgr::EnabledTag = "enabled";
const std::string ConnectMgr::AuthTag = "auth";
const std::string ConnectMgr::SuccessTag = "success";
const std::string ConnectMgr::FormTag = "form";
const std::string ConnectMgr::GetTag = "get";
const std::string ConnectMgr::PostTag = "post";
const std::string ConnectMgr::HXTTag = "hxt";
const std::string ConnectMgr::HXTLinuxTag = "hxtLinux";
const std::string ConnectMgr::HXTMacTag = "hxtMac";
const std::string ConnectMgr::HXTWinCETag = "hxtWinCE";
// Not an element name but the separator between the gateway address and the posture token;
// HxtLaunchText.cpp keeps its own copy of this text, so the two must change together.
const std::string ConnectMgr::HxtTokenTag = "#hxttoken=";
const std::string ConnectMgr::ContinueTag = "Continue";
const std::string ConnectMgr::SubmitTag = "submit";
const std::string ConnectMgr::ChallengeTag = "challenge";
const std::string ConnectMgr::NextPasscodeTag = "next_passcode";
const std::string ConnectMgr::NextTokenCodeTag = "next_tokencode";
const std::string ConnectMgr::UserPinTag = "userpin";
const std::string ConnectMgr::SyspinTag = "syspin";
const std::string ConnectMgr::PswdNewTag = "password_new";
const std::string ConnectMgr::PswdExpTag = "password_expiring";
const std::string ConnectMgr::CertEnrollTag = "certenroll";
const std::string ConnectMgr::ChallengePWTag = "challengepw";
// Default-constructed and so empty; getAttribute hands it out for an attribute the element lacks.
const std::string ConnectMgr::EmptyString;
const std::string ConnectMgr::ActionTag = "action";
const std::string ConnectMgr::MethodTag = "method";
const std::string ConnectMgr::IdTag = "id";
const std::string ConnectMgr::TypeTag = "type";
const std::string ConnectMgr::LabelTag = "label";
const std::string ConnectMgr::ValueTag = "value";
const std::string ConnectMgr::NameTag = "name";
const std::string ConnectMgr::StatusTag = "status";
const std::string ConnectMgr::HrefTag = "href";
const std::string ConnectMgr::TokenTag = "token";
const std::string ConnectMgr::TicketTag = "ticket";
const std::string ConnectMgr::StubUrlTag = "stuburl";
const std::string ConnectMgr::StartUrlTag = "starturl";
const std::string ConnectMgr::UriTag = "uri";
const std::string ConnectMgr::SsoLoginTag = "sso-login";
const std::string ConnectMgr::SsoLogoutTag = "sso-logout";
const std::string ConnectMgr::SsoSessionTag = "{session}";
const std::string ConnectMgr::SsoHashAlgorithmTag = "sso-hash-algorithm";
const std::string ConnectMgr::SsoV2LoginTag = "sso-v2-login";
const std::string ConnectMgr::SsoV2LoginFinalTag = "sso-v2-login-final";
const std::string ConnectMgr::SsoV2LogoutTag = "sso-v2-logout";
const std::string ConnectMgr::SsoV2LogoutFinalTag = "sso-v2-logout-final";
const std::string ConnectMgr::SsoV2TokenCookieNameTag = "sso-v2-token-cookie-name";
const std::string ConnectMgr::SsoV2ErrorCookieNameTag = "sso-v2-error-cookie-name";
const std::string ConnectMgr::SsoV2BrowserModeTag = "sso-v2-browser-mode";
// The three names getHashAlgorithmType matches case-insensitively and getHashAlgorithmString
// writes back exactly as spelled here.
const std::string ConnectMgr::HashAlgorithmSha256Element = "sha256";
const std::string ConnectMgr::HashAlgorithmSha384Element = "sha384";
const std::string ConnectMgr::HashAlgorithmSha512Element = "sha512";


// Builds m_fieldLabels, which getLabelAttribute consults to turn a form field's name into the text
// shown beside it.
void ConnectMgr::initFieldLabels()
{
    // Field name -> English label, a catalog key translated at each use. The names are those of
    // the form fields (PromptEntry's names among them); the table never changes afterwards.
    static const char* const rows[][2] = {
        {"answer", "Answer:"},
        {"group_list", "Group:"},
        {"password", "Password:"},
        {"new_password", "New Password:"},
        {"otp_password", "OTP Password:"},
        {"pin", "New PIN:"},
        {"username", "Username:"},
        {"verify_password", "Verify Password:"},
        {"verify_pin", "Verify PIN:"},
        {"whichpin", "PIN Option:"},
        {"secondary_username", "Second Username:"},
        {"secondary_password", "Second Password:"},
        {"sso-token", "Single Sign-on Token:"},
    };
    // Clearing first lets the method run more than once and still end with exactly these rows.
    m_fieldLabels.clear();
    // Labels are stored in English; getLabelAttribute passes them through MsgCatalog at each
    // lookup, so a change of language needs no rebuild.
    for (const auto& row : rows) m_fieldLabels.emplace(row[0], row[1]);
}

// The element is not consulted; only the attribute set is. An absent attribute and a present but
// empty one both leave out empty. out is returned so a call can stand inside an expression.
std::string& ConnectMgr::getAttribute(NVAttributes& attributes, XmlElement* /*element*/, std::string& out,
                                      const std::string& name)
{
    out = attributes.hasAttribute(name) ? attributes.getAttributeValue(name) : EmptyString;
    return out;
}

std::string& ConnectMgr::getNameAttribute(NVAttributes& attributes, XmlElement* element, std::string& out)
{
    return getAttribute(attributes, element, out, NameTag);
}

// out first holds the field name, then its translated label: name "pin" finds "New PIN:", which
// MsgCatalog then translates. An unknown name is logged and out comes back empty.
std::string& ConnectMgr::getLabelAttribute(NVAttributes& attributes, XmlElement* element, std::string& out)
{
    getNameAttribute(attributes, element, out);
    // Equal keys keep their insertion order: the lower bound is the first row of the name.
    const auto row = m_fieldLabels.lower_bound(out);
    // lower_bound gives the first key not below the name, so equality must still be checked: the
    // name "pi" lands on the "pin" row and must not take its label.
    if (row != m_fieldLabels.end() && row->first == out) {
        MsgCatalog::getMessage(row->second.c_str(), out);
        return out;
    }
    // The name is read from the form element, so it is escaped before it reaches the log.
    const std::string shown = LogSafeText::Escape(out);
    VX_LOG_RC_MSG('E', "getLabelAttribute", GLOBAL_ERROR_UNEXPECTED,
                  "authentication name not found.  label value =  %s, label name = %s", shown.c_str(),
                  shown.c_str());
    // An empty label is how callers see that the field has no known name.
    out.clear();
    return out;
}

// For callers that need only the text: a fresh MsgWithArg collects the message and its arguments
// and is then dropped.
std::string ConnectMgr::translateElement(XmlElement* element)
{
    MsgWithArg message;
    return translateElement(element, message);
}

// A null element gives an empty result and leaves message untouched; otherwise message receives
// the cleaned text and the arguments.
std::string ConnectMgr::translateElement(XmlElement* element, MsgWithArg& message)
{
    std::string result;
    if (element == nullptr) return result;
    SecureString<std::string> text(element->getElementValue());
    std::string& value = text;
    if (!value.empty()) {
        // Each "<BR>" becomes one carriage return, and the search restarts from the front, which
        // is sound because "\r" can never form a new "<BR>": "a<BR>b<BR>" becomes "a\rb\r".
        for (std::size_t at = value.find("<BR>"); at != std::string::npos; at = value.find("<BR>"))
            value.replace(at, 4, "\r");
        // Only one trailing line feed is removed; "x\n\n" keeps one.
        if (!value.empty() && value.back() == '\n') value.pop_back();
    }
    message.setMessage(value.c_str());

    // Parameters are looked for only below the number of attributes: "param1" alone yields no
    // argument. Gateways rely on the numbering this gives, so it stays.
    NVAttributes& attributes = element->getElementAttributes();
    // Worked example: attributes param1 and param2 give a count of 2, so i runs only to 1 and
    // param2 is never read; with param1, param2 and id the count is 3 and both are added.
    const unsigned long count = attributes.numAttributes();
    for (unsigned long i = 1; i < count; ++i) {
        const std::string name = "param" + std::to_string(i);
        // A missing number is skipped, not ended on: with param1 and param3 present, param3
        // becomes the second argument.
        if (!attributes.hasAttribute(name)) continue;
        const SecureString<std::string> argument(attributes.getAttributeValue(name));
        message.addArgument(argument.str());
    }
    // The text is a catalog key filled only by MsgWithArg's own substitution, never used as a
    // C format: it comes from the gateway.
    MsgCatalog::getMessage(message, result, true);
    return result;
}

// Maps a gateway's algorithm name to eHashAlg, ignoring case: "SHA384" gives HASH_ALG_SHA384 and
// 0. Anything else sets HASH_ALG_NONE, is logged escaped and returns CONNECTMGR_ERROR_UNEXPECTED.
long ConnectMgr::getHashAlgorithmType(const std::string& name, eHashAlg& algorithm)
{
    // Each row refers to the static names, so the table copies no text and always matches the
    // vocabulary above.
    const struct
    {
        const std::string& text;
        eHashAlg value;
    } known[] = {
        {HashAlgorithmSha256Element, HASH_ALG_SHA256},
        {HashAlgorithmSha384Element, HASH_ALG_SHA384},
        {HashAlgorithmSha512Element, HASH_ALG_SHA512},
    };
    for (const auto& row : known) {
        // The length test comes first because strncasecmp compares only name.size() bytes: without
        // it "sha" would match "sha256" on its first three letters.
        if (name.size() == row.text.size() && strncasecmp(name.c_str(), row.text.c_str(), name.size()) == 0) {
            algorithm = row.value;
            return 0;
        }
    }
    // algorithm is written on every path, so the caller never reads a value left over from before.
    algorithm = HASH_ALG_NONE;
    VX_LOG_ERROR("Unsupported algorithm type %s", LogSafeText::Escape(name).c_str());
    return CONNECTMGR_ERROR_UNEXPECTED;
}

// The reverse of getHashAlgorithmType, reading the algorithm kept in m_connectIfcData; for
// HASH_ALG_NONE or any other value, out is left as it was and the error is logged.
long ConnectMgr::getHashAlgorithmString(std::string& out)
{
    switch (m_connectIfcData.getHashAlgorithm()) {
    case HASH_ALG_SHA256: out = HashAlgorithmSha256Element; return 0;
    case HASH_ALG_SHA384: out = HashAlgorithmSha384Element; return 0;
    case HASH_ALG_SHA512: out = HashAlgorithmSha512Element; return 0;
    default: break;
    }
    VX_LOG_RC('E', "getHashAlgorithmString", CONNECTMGR_ERROR_UNEXPECTED);
    return CONNECTMGR_ERROR_UNEXPECTED;
}
