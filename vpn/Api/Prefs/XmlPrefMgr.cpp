// XmlPrefMgr: turns the parse events of a preferences file into calls on the UserPreferences
// object that is loading it. Part of the client API's preference XML in vpn/Api/Prefs.
#include "Prefs/XmlPrefMgr.h"

#include <utility>

#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "ResultCodes.h"
#include "Prefs/UserPreferences.h"
#include "Utility/CStringUtils.h"

namespace {

std::string trimmed(const std::string& text)
{
    std::string copy = text;
    return CStringUtils::removeLeadingAndTrailingWhitespacesNoCopy(copy);
}

std::string xmlEscaped(const std::string& text)
{
    std::string copy = text;
    CStringUtils::EscapeXML(copy);
    return copy;
}

}  // namespace

XmlPrefMgr::XmlPrefMgr(UserPreferences& target) : m_target(target) {}

void XmlPrefMgr::closeCacheTag()
{
    if (!m_cacheTagOpen) return;
    m_cacheText += ">";
    m_cacheTagOpen = false;
}

void XmlPrefMgr::addElement(const std::string& name)
{
    if (m_inCache) {
        // A cache written as nested elements rather than as text: kept as the same XML text.
        closeCacheTag();
        m_cacheText += "<" + name;
        m_cacheTagOpen = true;
        ++m_cacheDepth;
        return;
    }
    if (!m_inControllable && name == UserPreferences::ControllablePreferences) {
        m_inControllable = true;
        return;
    }
    if (m_inControllable) {
        // The parent must be in the tree before its first child is added.
        if (!m_openElements.empty()) applyControllable(m_openElements.back());
        m_openElements.push_back(OpenElement{name, {}, false, false, {}});
        m_currentElement = name;
        return;
    }
    if (name == UserPreferences::HeadendSelectionCache) {
        m_inCache = true;
        m_cacheText.clear();
        m_cacheDepth = 0;
        m_cacheTagOpen = false;
        return;
    }
    if (name == UserPreferences::MultiClientCertThumbprints) {
        m_inThumbprints = true;
        return;
    }
    m_currentElement = name;
    m_elementTexts[name].clear();
}

void XmlPrefMgr::addAttribute(const std::string& name, const std::string& value)
{
    if (m_inCache && m_cacheTagOpen) {
        m_cacheText += " " + name + "=\"" + xmlEscaped(value) + "\"";
        return;
    }
    if (m_inControllable && !m_openElements.empty()) {
        // Accepted and without effect; the first value of a name stays.
        m_openElements.back().attributes.emplace(name, value);
        return;
    }
    VX_LOG_WARNING("Unknown attribute: name=\"%s\"  value=\"%s\"", LogSafeText::Escape(name).c_str(),
                   LogSafeText::Escape(value).c_str());
}

void XmlPrefMgr::setElementValue(const std::string& value)
{
    if (m_inCache) {
        closeCacheTag();
        // The cache element's own text is the cache's XML (a CDATA section); text inside nested
        // elements is character data and goes back escaped.
        m_cacheText += m_cacheDepth == 0 ? value : xmlEscaped(value);
        return;
    }
    if (m_inControllable) {
        if (m_openElements.empty()) return;  // between the controllable elements
        OpenElement& element = m_openElements.back();
        element.text += value;
        element.hasText = true;
        return;
    }
    if (!m_currentElement.empty()) m_elementTexts[m_currentElement] += value;
}

void XmlPrefMgr::applyControllable(OpenElement& element)
{
    // An element without any text names no value: it makes no preference.
    if (element.applied || !element.hasText) return;
    element.applied = true;
    static const std::string noParent;
    const std::string& parent = m_openElements.size() > 1 ? std::prev(m_openElements.end(), 2)->name : noParent;
    // The text serves nothing once applied: trimmed where it is.
    m_target.setControllablePreference(element.name, CStringUtils::removeLeadingAndTrailingWhitespacesNoCopy(element.text),
                                       element.attributes, parent);
}

void XmlPrefMgr::endElement(const std::string& name)
{
    if (m_inCache) {
        if (m_cacheDepth > 0) {
            closeCacheTag();
            m_cacheText += "</" + name + ">";
            --m_cacheDepth;
            return;
        }
        m_inCache = false;
        // The cache is the largest text of the file: trimmed where it is, not copied.
        const std::string cache = std::move(CStringUtils::removeLeadingAndTrailingWhitespacesNoCopy(m_cacheText));
        m_cacheText.clear();
        if (!cache.empty()) m_target.setAHSCacheXML(cache);
        return;
    }
    if (m_inControllable) {
        if (m_openElements.empty()) {
            m_inControllable = false;  // the end of ControllablePreferences
            return;
        }
        applyControllable(m_openElements.back());
        m_openElements.pop_back();
        if (!m_openElements.empty()) m_currentElement = m_openElements.back().name;
        return;
    }

    std::string text;
    if (const auto it = m_elementTexts.find(name); it != m_elementTexts.end()) {
        text = trimmed(it->second);
        m_elementTexts.erase(it);
    }
    if (name == UserPreferences::VexalinkPreferences) return;
    if (m_inThumbprints) {
        if (name == UserPreferences::MultiClientCertThumbprints) {
            m_inThumbprints = false;
            m_target.setMultiClientCertThumbprints(m_thumbprints);
            m_thumbprints.clear();
        } else if (m_currentElement == UserPreferences::MultiClientCertThumbprintEntry && !text.empty()) {
            m_thumbprints.push_back(text);
        }
        return;
    }
    dispatch(m_currentElement, text);
}

void XmlPrefMgr::dispatch(const std::string& name, const std::string& text)
{
    if (name == UserPreferences::DefaultUser) {
        m_target.setDefaultUser(text);
    } else if (name == UserPreferences::DefaultSecondUser) {
        m_target.setDefaultSecondUser(text);
    } else if (name == UserPreferences::DefaultHostName || name == UserPreferences::DefaultHost) {
        m_target.setDefaultHostName(text);
    } else if (name == UserPreferences::DefaultHostAddress) {
        m_target.setDefaultHostAddress(text);
    } else if (name == UserPreferences::DefaultGroup) {
        m_target.setDefaultGroup(text);
    } else if (name == UserPreferences::ProxyHost) {
        m_target.setProxyHost(text);
    } else if (name == UserPreferences::ProxyPort) {
        m_target.setProxyPort(text);
    } else if (name == UserPreferences::SDITokenType) {
        m_target.setSDITokenType(m_target.convertSDITokenType(text));
    } else if (name == UserPreferences::ClientCertThumbprint) {
        m_target.setClientCertThumbprint(text);
    } else if (name == UserPreferences::ServerCertThumbprint) {
        m_target.setServerCertThumbprint(text);
    } else {
        VX_LOG_RC_MSG('E', "UserPreferences::endElement", GLOBAL_ERROR_UNEXPECTED,
                      "Attempt to set undefined preference <%s>.", LogSafeText::Escape(name).c_str());
    }
}
