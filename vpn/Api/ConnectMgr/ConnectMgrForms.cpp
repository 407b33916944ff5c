// ConnectMgr: the translation of a gateway form into the prompt the application shows, the
// copying of token answers between prompts and the default answers kept in the user's
// preferences. Part of the connection manager in vpn/Api/ConnectMgr.
#include "ConnectMgr/ConnectMgr.h"

#include <map>
#include <memory>

#include "Gateway/ConnectIfc.h"
#include "Logging/CAppLog.h"
#include "Logging/CLoggingMessages.h"
#include "Logging/LogSafeText.h"
#include "Prefs/PreferenceMgr.h"
#include "ConnectMgr/SDIMgr.h"
#include "Prefs/UserPreferences.h"
#include "Utility/URL.h"
#include "Utility/VXUserAgent.h"
#include "Xml/LocalVXPolicyInfo.h"
#include "Xml/NVAttributes.h"
#include "Xml/XmlElement.h"
#include "i18n/MsgCatalog.h"
#include "i18n/MsgWithArg.h"
#include "Gateway/xml/XmlIfcMgr.h"

namespace {

// Blank for a gateway message: nothing a user could read.
bool isBlankMessage(const std::string& text)
{
    // Turns the gateway's parsed form elements into a ConnectPromptInfo for the application.
    // setPromptAttributes walks the elements in order and keeps the page state in locals: auth
    // flags, a pending list and error details. The order matters, because an element is read in
    // light of the ones before it. After the walk it fills saved defaults, sets the tunnel group,
    // handles any authentication error and runs token processing through m_sdiMgr. SSO data moves
    // through m_connectIfcData: storeSsoElement records it, and fillSsoAttributes copies it into
    // SSO token fields. copySDIAttributes saves token-related answers before the prompt is reset
    // and copies them back later. getAutomaticPreferences fills saved defaults subject to the
    // local policy's caching restrictions, and setAutomaticPreferences writes the answers back.
    return text.find_first_not_of(" \t\n\r\b") == std::string::npos;
}

// The host of a URL text, empty when it does not parse.
std::string hostOf(const std::string& text)
{
    // Empty text skips the parse and yields no host.
    if (text.empty()) return std::string();
    long rc = 0;
    const URL url(rc, text);
    // A parse failure yields an empty host, which fillSsoAttributes skips.
    return rc == 0 ? url.getHost() : std::string();
}

// The list (a "select" or a run of radio fields) under construction during one translation.
struct PendingList
{
    std::string name;
    std::string label;
    std::string value;  // the chosen option's text
    std::map<std::string, std::string> options;  // option text -> submitted value; first pair stays
    std::map<std::string, PromptEntryBase::GroupAttributes> groups;  // a later record replaces
    // open is true from a select element until the first element that is not an option. Radio
    // fields fill the list without opening it.
    bool open = false;

    // The combo entry takes the name, label, chosen value and options as they stand at the call.
    PromptEntry* makeEntry() const { return new PromptEntry(name, label, Prompt_Combo, value, options); }
    // Name, label and the group records are kept; only the value and the options are cleared.
    void clearValues()
    {
        value.clear();
        options.clear();
    }
};

}  // namespace

bool ConnectMgr::setPromptAttributes(XmlIfcMgr& list, ConnectPromptInfo& prompt)
{
    ConnectPromptInfo saved("");
    // Token answers are saved before the reset, adding any that are missing, so they can be
    // restored at the end when the token manager answers automatically.
    if (m_sdiMgr->IsRSATokenSoftwareAvailable()) copySDIAttributes(prompt, saved, true);

    // Every page starts from an empty prompt, an empty hidden-field prompt, no post-login banner
    // and no enrollment CA.
    prompt.reset();
    prompt.setSubmitButtonName(translatedText("Connect"));
    m_hiddenFieldPrompt.reset();
    m_postLoginBanner.clear();
    m_connectIfcData.setEnrollmentCAHref(EmptyString);
    m_connectIfcData.setUseEnrollmentCA(false);

    UserPreferences* preferences = replyUserPreferences();
    const bool aggAuth = replyAggAuthEnabled();

    std::string authId;
    std::string authType;
    bool success = false;
    bool systemPin = false;
    bool passwordExpiring = false;
    bool certEnroll = false;
    PendingList pending;
    // "-1" remains when no error element carries an id.
    std::string keptErrorId = "-1";
    std::string errorText;
    std::string errorUri;
    bool tokenRetry = false;

    // A copy: the walk must not depend on the receiver's list staying as it is.
    const XmlIfcMgr::ElementList elements = list.getElementList();
    for (XmlElement* element : elements) {
        NVAttributes& attributes = element->getElementAttributes();
        const std::string name = element->getElementName();
        const SecureString<std::string> text(element->getElementValue());
        auto has = [&attributes](const std::string& attribute) { return attributes.hasAttribute(attribute); };
        auto value = [&attributes](const std::string& attribute) { return attributes.getAttributeValue(attribute); };

        // The label depends on auth ids seen earlier in the walk, so an auth element after the
        // banner does not affect it. With a system PIN id already seen, the banner becomes the
        // prompt message instead of an entry.
        if (name == PromptEntry::Banner && text.length() != 0) {
            const SecureString<std::string> banner(translateElement(element));
            if (systemPin) {
                prompt.setMessage(banner);
            } else {
                const char* label = passwordExpiring ? "Change Password"
                                    : certEnroll     ? "Certificate Enrollment"
                                                     : "Connection Banner";
                prompt.addPromptEntry(new PromptEntry(PromptEntry::Banner, translatedText(label), Prompt_Banner, banner));
            }
        }

        if (name == HXTTag) {
            // HXT token data is ignored once the token is verified, its event has fired or the API
            // is in use. Any missing attribute keeps the current value.
            if (m_connectIfcData.isHXTTokenVerified() || m_connectIfcData.hasHXTEventFired() ||
                m_connectIfcData.getUseHxtApi())
                continue;
            m_connectIfcData.setHXTData(has(TokenTag) ? value(TokenTag) : m_connectIfcData.getHXTToken(),
                                        has(TicketTag) ? value(TicketTag) : m_connectIfcData.getHXTTicket(),
                                        m_connectIfcData.getHXTStubUrl(), m_connectIfcData.getHXTStartUrl());
        }

        if (name == HXTMacTag) {
            // Only a verified token stops the stub and start URL update. Missing attributes keep
            // the current URLs.
            if (m_connectIfcData.isHXTTokenVerified()) continue;
            m_connectIfcData.setHXTData(m_connectIfcData.getHXTToken(), m_connectIfcData.getHXTTicket(),
                                        has(StubUrlTag) ? value(StubUrlTag) : m_connectIfcData.getHXTStubUrl(),
                                        has(StartUrlTag) ? value(StartUrlTag) : m_connectIfcData.getHXTStartUrl());
        }

        if (name == AuthTag) {
            if (has(IdTag)) {
                authId = value(IdTag);
                // Each flag is sticky: once any auth element carries the id, it stays set for the
                // rest of the walk.
                success = success || authId == SuccessTag;
                systemPin = systemPin || authId == SyspinTag;
                passwordExpiring = passwordExpiring || authId == PswdExpTag;
                certEnroll = certEnroll || authId == CertEnrollTag;
            }
            if (has(TypeTag)) authType = value(TypeTag);
        }

        // This renamed button is what isContinuePage looks for.
        if (name == InputTag && value(TypeTag) == SubmitTag && has(NameTag) && value(NameTag) == ContinueTag)
            prompt.setSubmitButtonName(translatedText("Continue"));

        if (name == FormTag) {
            if (has(ActionTag)) m_connectIfcData.setLocation(value(ActionTag));
            if (has(MethodTag)) {
                const std::string method = value(MethodTag);
                // Any method other than GET or POST abandons the whole translation.
                if (method == GetTag) {
                    (void)m_connectIfcData.setOpcode(OPERATION_GET);
                } else if (method == PostTag) {
                    (void)m_connectIfcData.setOpcode(OPERATION_POST);
                } else {
                    VX_LOG_ERROR("Invalid method received.");
                    return false;
                }
            }
        }

        // This runs in addition to the banner block above, once success has been seen. The last
        // non-empty banner becomes the post-login banner.
        if (success && name == PromptEntry::Banner) {
            const SecureString<std::string> banner(translateElement(element));
            if (banner.length() != 0) m_postLoginBanner = banner.str();
        }

        if (name == CaTag) {
            if (!has(StatusTag) || !has(HrefTag)) {
                VX_LOG_WARNING("Secure Gateway Local CA missing status or href tags");
            } else {
                ConnectIfc* exchange = replyConnectIfc();
                const bool httpsBarred = exchange != nullptr && exchange->isHttpNotAllowed();
                // The CA is enabled only when its status is enabled and the exchange does not bar
                // HTTP. A missing exchange counts as not barring it.
                if (value(StatusTag) == EnabledTag && !httpsBarred) {
                    VX_LOG_INFO("The certificate authority is enabled on the secure gateway.");
                    prompt.setHasEnrollmentCA(true);
                    m_connectIfcData.setEnrollmentCAHref(value(HrefTag));
                } else {
                    VX_LOG_INFO("The certificate authority is disabled on the secure gateway.");
                }
            }
        }

        // Every element passes through here; names that are not SSO elements change nothing.
        storeSsoElement(name, text, prompt);

        // After the first error is recorded, later error and message elements are skipped
        // entirely. A message before the error is still handled.
        if ((name == ErrorTag || name == MessageTag) && !prompt.hasAuthenticationError()) {
            MsgWithArg message;
            const SecureString<std::string> shown(translateElement(element, message));
            if (!isBlankMessage(shown)) {
                // If a banner entry exists, the text becomes the message. Challenge-type auth ids
                // get a separate banner entry, with the message set to a single space. Otherwise
                // the text becomes the message.
                if (prompt.getPromptEntry(PromptEntry::Banner) != nullptr) {
                    prompt.setMessage(shown);
                } else if (authId == ChallengeTag || authId == Pin || authId == PswdNewTag ||
                           authId == NextPasscodeTag || authId == NextTokenCodeTag || authId == UserPinTag) {
                    prompt.addPromptEntry(new PromptEntry(PromptEntry::Banner, translatedText("Authentication Message"),
                                                          Prompt_Banner, shown));
                    prompt.setMessage(" ");
                } else {
                    prompt.setMessage(shown);
                }
            }
            // The error is recorded even when its text is blank and was not placed in the prompt.
            if (name == ErrorTag) {
                // Without an id attribute this default id is used, and keptErrorId and errorText
                // stay unchanged.
                std::string errorId = "24";
                // A token that is present but not yet processed is switched to verification only.
                if (m_connectIfcData.hasHXTToken() && m_connectIfcData.getProcessedHXTData() == 0)
                    m_connectIfcData.setVerifyHXTTokenOnly();
                if (has(IdTag)) {
                    errorId = value(IdTag);
                    keptErrorId = errorId;
                    MsgCatalog::getMessage(message, errorText, true);
                }
                // The error link is the connect data's host URL followed by the uri attribute.
                if (has(UriTag)) errorUri = m_connectIfcData.getHostURL() + value(UriTag);
                prompt.setAuthenticationError(readGatewayDecimal(errorId));
                prompt.setAuthenticationErrorMessage(shown);
                CAppLog::LogMessage(MID_MXRAPI_I_ERROR_MESSAGE_RECEIVED_FROM_SG, LogSafeText::Escape(shown.str()).c_str());
            }
        }

        if (!pending.open) {
            if (name == SelectTag) {
                // A radio list already holding a value is only logged. The select then takes over
                // the name and label and keeps the earlier options.
                if (!pending.value.empty())
                    VX_LOG_ERROR("Multiple selection object (i.e. combox) not currently supported.");
                std::string field;
                pending.name = getNameAttribute(attributes, element, field);
                getLabelAttribute(attributes, element, pending.label);
                pending.open = true;
                // A select without a label abandons the translation.
                if (pending.label.empty()) {
                    VX_LOG_ERROR("Empty or invalid label received.");
                    return false;
                }
            }
        } else if (name == OptionTag) {
            const std::string& option = text;
            // The first option is the default until an option marked "selected" replaces it.
            if (pending.value.empty()) pending.value = option;
            // emplace keeps the first submitted value when two options share the same text.
            pending.options.emplace(option, has(ValueTag) ? value(ValueTag) : option);
            PromptEntryBase::GroupAttributes group;
            if (has("selected")) {
                pending.value = option;
                // The selected option is also written as the default group in the preferences.
                if (preferences != nullptr) preferences->setDefaultGroup(option);
                group.sdiAuthType = SDIMgr::IsAuthTypeSDI(authType);
            }
            // noaaa "0" requires credentials, and any other value clears the flag. The editable
            // flags below stay true unless the value is exactly "false".
            if (has("noaaa")) group.requiresCredentials = value("noaaa") == "0";
            if (has("auth-type")) group.sdiAuthType = SDIMgr::IsAuthTypeSDI(value("auth-type"));
            if (has("username")) group.username = value("username");
            if (has("username_editable")) group.usernameEditable = value("username_editable") != "false";
            if (has("second-auth")) group.secondaryAuthentication = value("second-auth") == "1";
            if (has("secondary_username")) group.secondaryUsername = value("secondary_username");
            if (has("secondary_username_editable"))
                group.secondaryUsernameEditable = value("secondary_username_editable") != "false";
            pending.groups[option].deepCopy(group);
        } else {
            // The element that closes the list is not consumed: pending.open is now false, so it
            // still goes through the field handling below.
            PromptEntry* entry = pending.makeEntry();
            entry->setGroupAttributesMap(pending.groups);
            entry->setEntryGroup(true);
            prompt.insertPromptEntry(entry);
            pending.clearValues();
            pending.open = false;
        }

        // Elements inside an open list, and any element without a type attribute, stop here.
        if (pending.open || !has(TypeTag)) continue;
        const std::string type = value(TypeTag);
        if (type == TextTag || type == PasswordTag || type == SSOTokenTag) {
            std::string fieldName;
            getNameAttribute(attributes, element, fieldName);
            std::string label;
            // A field without a label abandons the whole translation.
            if (getLabelAttribute(attributes, element, label).empty()) {
                VX_LOG_ERROR("Empty or invalid label received.");
                return false;
            }
            PromptEntryBase::SingleAttributes single;
            single.secondaryAuthentication = value("second-auth") == "1";
            PromptType kind = type == PasswordTag ? Prompt_Password : Prompt_Input;
            // An SSO token field needs a login URL recorded by an earlier element. Otherwise the
            // translation fails.
            if (type == SSOTokenTag) {
                if (m_connectIfcData.getSsoLoginUrl().empty()) {
                    VX_LOG_ERROR("got sso input but no sso login url element.");
                    return false;
                }
                kind = Prompt_SsoToken;
                fillSsoAttributes(single);
            }
            auto entry = std::make_unique<PromptEntry>(fieldName, label, kind, text);
            if (kind == Prompt_SsoToken) entry->setVisible(false);
            // Outside aggregate authentication a field that arrives filled in is read-only.
            entry->setEnabled(aggAuth ? value("disabled") != "true" : text.length() == 0);
            entry->setSingleAttributes(single);
            // Each field sets the prompt type again, so the type depends only on whether a login
            // URL is known.
            prompt.setConnectPromptType(m_connectIfcData.getSsoLoginUrl().empty() ? ConnectPrompt_Credentials
                                                                                  : ConnectPrompt_SsoCredentials);
            prompt.addPromptEntry(entry.release());
        } else if (type == HiddenTag) {
            const std::string field = value(NameTag);
            // Hidden fields go to m_hiddenFieldPrompt rather than to the shown prompt, with the
            // name doubling as the label.
            m_hiddenFieldPrompt.addPromptEntry(new PromptEntry(field, field, Prompt_Hidden, value(ValueTag)));
        } else if (type == RadioTag) {
            // Each radio element adds one option to the pending list without opening it. The first
            // non-empty label becomes the default value.
            getNameAttribute(attributes, element, pending.name);
            if (getLabelAttribute(attributes, element, pending.label).empty()) {
                VX_LOG_ERROR("Empty or invalid label received.");
                return false;
            }
            if (has(ValueTag) && has(LabelTag)) {
                const std::string option = value(LabelTag);
                pending.options.emplace(option, value(ValueTag));
                if (pending.value.empty() && !option.empty()) pending.value = option;
            }
        }
    }

    // A list still pending after the last element is flushed only if it has a value. An open
    // select is inserted as a group entry, and a radio list is added as a plain combo.
    if (!pending.value.empty()) {
        PromptEntry* entry = pending.makeEntry();
        if (pending.open) {
            entry->setEntryGroup(true);
            entry->setGroupAttributesMap(pending.groups);
            prompt.insertPromptEntry(entry);
        } else {
            prompt.addPromptEntry(entry);
        }
        pending.clearValues();
    }

    // Defaults are applied only after every entry exists, so they can reach the username and group
    // fields.
    if (preferences != nullptr) getAutomaticPreferences(*preferences, prompt);

    PromptEntry* group = prompt.getPromptEntry(PromptEntry::GroupList);
    PromptEntry* user = prompt.getPromptEntry(PromptEntry::Username);
    PromptEntry* password = prompt.getPromptEntry(PromptEntry::Password);
    // The tunnel group comes from the group list's value, possibly the saved default, except under
    // aggregate authentication.
    if (!aggAuth && group != nullptr) (void)prompt.setTunnelGroup(group->getValue());

    // processAuthError receives the kept id, text and link, and can set tokenRetry for the token
    // processing below.
    if (prompt.hasAuthenticationError()) processAuthError(keptErrorId, errorText, errorUri, tokenRetry, prompt);

    // An authentication error of 98 skips the token processing and the restoring of saved answers.
    if (prompt.getAuthenticationError() != 98) {
        std::string message = prompt.getMessage();
        if (group != nullptr) {
            const long rc = m_sdiMgr->ProcessPromptData(tokenRetry, *group, user, password, message, m_hiddenFieldPrompt);
            if (rc != 0) VX_LOG_RC_MSG('E', "SDIMgr::processPromptData", rc, "Group List");
        } else {
            const long rc =
                m_sdiMgr->ProcessPromptData(tokenRetry, authId, authType, user, password, message, m_hiddenFieldPrompt);
            if (rc != 0) VX_LOG_RC_MSG('E', "SDIMgr::processPromptData", rc, "Group URL");
        }
        // A message changed by the token manager is applied only when no authentication error is
        // set.
        if (!prompt.hasAuthenticationError() && message != prompt.getMessage()) prompt.setMessage(message);
        // Saved answers are written back into existing entries only; nothing is added at this
        // point.
        if (m_sdiMgr->isAutomaticAnswer()) copySDIAttributes(saved, prompt, false);
    }
    // The result is whatever valid() reports for the finished prompt, regardless of earlier
    // log-only failures.
    return prompt.valid();
}

bool ConnectMgr::isContinuePage(const ConnectPromptInfo& prompt)
{
    // A continue page has no entries, and its submit button carries the translated Continue label
    // set during the walk.
    return prompt.countPromptEntry() == 0 && prompt.getSubmitButtonName() == translatedText(ContinueTag.c_str());
}

void ConnectMgr::storeSsoElement(const std::string& name, const std::string& text, ConnectPromptInfo& prompt)
{
    ConnectIfcData& data = m_connectIfcData;
    // Only the login URL component is replaced. Only the first login tag, not the V2 one, makes
    // this a SSO login prompt.
    if (name == SsoLoginTag || name == SsoV2LoginTag) {
        data.setSsoUrls(text, data.getSsoLogoutUrl(), data.getSsoLoginFinalUrl(), data.getSsoLogoutFinalUrl());
        if (name == SsoLoginTag) prompt.setConnectPromptType(ConnectPrompt_SsoLogin);
    } else if (name == SsoLogoutTag || name == SsoV2LogoutTag) {
        data.setSsoLogoutUrl(text);
    } else if (name == SsoHashAlgorithmTag) {
        // The strongest of several algorithms wins; an unknown name changes nothing.
        eHashAlg algorithm = HASH_ALG_NONE;
        if (getHashAlgorithmType(text, algorithm) == 0 && algorithm > data.getHashAlgorithm())
            data.setHashAlgorithm(algorithm);
    } else if (name == SsoV2LoginFinalTag) {
        data.setSsoUrls(data.getSsoLoginUrl(), data.getSsoLogoutUrl(), text, data.getSsoLogoutFinalUrl());
    } else if (name == SsoV2LogoutFinalTag) {
        data.setSsoUrls(data.getSsoLoginUrl(), data.getSsoLogoutUrl(), data.getSsoLoginFinalUrl(), text);
    } else if (name == SsoV2TokenCookieNameTag) {
        data.setSsoCookieNames(text, data.getSsoErrorCookieName());
    } else if (name == SsoV2ErrorCookieNameTag) {
        data.setSsoCookieNames(data.getSsoTokenCookieName(), text);
    } else if (name == SsoV2BrowserModeTag) {
        data.setSsoBrowserMode(text);
    }
}

void ConnectMgr::fillSsoAttributes(PromptEntryBase::SingleAttributes& single)
{
    const ConnectIfcData& data = m_connectIfcData;
    single.ssoUrl = data.getSsoLoginUrl();
    single.ssoFinalUrl = data.getSsoLoginFinalUrl();
    single.ssoTokenCookieName = data.getSsoTokenCookieName();
    single.ssoErrorCookieName = data.getSsoErrorCookieName();
    single.externalBrowser = data.isSsoBrowserModeExternal();
    // The allowed hosts are the hosts of the login URL and the final URL, plus the connect host.
    // Empty hosts, including unparsable URLs, are skipped.
    for (const std::string& host : {hostOf(data.getSsoLoginUrl()), hostOf(data.getSsoLoginFinalUrl()), data.getHost()})
        if (!host.empty()) single.ssoHosts.insert(host);
    single.userAgent = VXUserAgent::GenerateUserAgent(VX_USERAGENT_PRODUCT_VERSION);
    single.ssoKind = 0;
    VX_LOG_VERBOSE(CUST_LOG_VPN_SAML, CUST_LOG_LEVEL_1, "browser mode: %s",
                   LogSafeText::Escape(data.isSsoBrowserModeExternal() ? "external" : "embedded").c_str());
}

void ConnectMgr::copySDIAttributes(ConnectPromptInfo& source, ConnectPromptInfo& destination, bool addMissing)
{
    // getListPromptNames fills names and returns it, so the loop walks a snapshot of the entry
    // names.
    std::list<std::string> names;
    for (const std::string& name : source.getListPromptNames(names)) {
        const PromptEntry* entry = source.getPromptEntry(name);
        // The password is never copied. Besides the secondary password field, only input and combo
        // entries are.
        if (entry == nullptr || name == PromptEntry::Password) continue;
        const PromptType type = entry->getPromptType();
        if (type != Prompt_Input && type != Prompt_Combo && name != SecondaryPasswordTag) continue;
        // An existing entry gets the value. A missing one is created, with the name as its label,
        // only when addMissing is set: true when saving, false when restoring.
        if (PromptEntry* target = destination.getPromptEntry(name)) {
            (void)target->setValue(entry->getValue());
        } else if (addMissing) {
            auto added = std::make_unique<PromptEntry>(name, name, type, EmptyString);
            (void)added->setValue(entry->getValue());
            destination.addPromptEntry(added.release());
        }
    }
}

void ConnectMgr::getAutomaticPreferences(UserPreferences& preferences, ConnectPromptInfo& prompt)
{
    LocalVXPolicyInfo policy;
    // The manager is released right after the read. A read failure or a missing manager leaves a
    // default-constructed policy.
    if (PreferenceMgr* manager = PreferenceMgr::acquireInstance()) {
        const long rc = manager->getLocalPolicyInfo(policy);
        manager->releaseInstance();
        if (rc != 0) {
            VX_LOG_RC('E', "PreferenceMgr::getLocalPolicyInfo", rc);
            policy = LocalVXPolicyInfo();
        }
    } else {
        VX_LOG_RC('E', "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
    }
    const std::vector<bool> restricted = policy.RestrictPrefCaching();
    auto isRestricted = [&restricted](RestrictPrefCachingOption option) {
        // An option beyond the end of the policy's vector counts as not restricted.
        return option < restricted.size() && restricted[option];
    };
    // For example, with only the credentials option restricted, usernames are not filled but the
    // group still is. Only the all option blocks the group.
    const bool credentials = isRestricted(RESTRICT_PREF_CACHING_CREDENTIALS) ||
                             isRestricted(RESTRICT_PREF_CACHING_CREDENTIALS_AND_THUMBPRINTS) ||
                             isRestricted(RESTRICT_PREF_CACHING_ALL);
    const bool all = isRestricted(RESTRICT_PREF_CACHING_ALL);

    std::list<std::string> names;
    for (const std::string& name : prompt.getListPromptNames(names)) {
        PromptEntry* entry = prompt.getPromptEntry(name);
        // Disabled entries, such as prefilled read-only fields, keep their values.
        if (entry == nullptr || !entry->isEnabled()) continue;
        if (name == PromptEntry::Username && !credentials)
            (void)entry->setValue(preferences.getDefaultUser());
        else if (name == PromptEntry::SecondaryUsername && !credentials)
            (void)entry->setValue(preferences.getDefaultSecondUser());
        else if (name == PromptEntry::GroupList && !all)
            (void)entry->setValue(preferences.getDefaultGroup());
    }
}

void ConnectMgr::setAutomaticPreferences(UserPreferences& preferences, ConnectPromptInfo& prompt)
{
    std::list<std::string> names;
    // Enabled username, secondary username and group values are set on the preferences, with no
    // policy check. This call does not store them.
    for (const std::string& name : prompt.getListPromptNames(names)) {
        const PromptEntry* entry = prompt.getPromptEntry(name);
        if (entry == nullptr || !entry->isEnabled()) continue;
        if (name == PromptEntry::Username)
            preferences.setDefaultUser(entry->getValue());
        else if (name == PromptEntry::SecondaryUsername)
            preferences.setDefaultSecondUser(entry->getValue());
        else if (name == PromptEntry::GroupList)
            preferences.setDefaultGroup(entry->getValue());
    }
}
