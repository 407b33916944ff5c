// XmlPrefMgr: turns the parse events of a preferences file into calls on the UserPreferences
// object that is loading it. Part of the client API's preference XML in vpn/Api/Prefs.
#pragma once

#include <list>
#include <map>
#include <string>

#include "Xml/XmlMgr.h"

class UserPreferences;

// Automatic values go to the value setters when their element ends; the thumbprint list is set
// when its container ends; the headend-selection cache is taken as the content of its element;
// every element inside ControllablePreferences becomes a preference of the target's current
// tree, its parent given by the nesting.
//
// An element's text is joined from all its pieces and trimmed once, so a value that the parser
// hands over in pieces (around an entity or across CDATA sections) arrives whole. A
// controllable element's value is applied when its first child starts or, without children,
// when it ends.
//
// Made by UserPreferences::loadPreferences for one parse, on that thread, under its lock.
class XmlPrefMgr : public XmlMgr
{
public:
    explicit XmlPrefMgr(UserPreferences& target);
    ~XmlPrefMgr() override = default;
    XmlPrefMgr(const XmlPrefMgr&) = delete;
    XmlPrefMgr& operator=(const XmlPrefMgr&) = delete;

    void addElement(const std::string& name) override;
    void endElement(const std::string& name) override;
    void setElementValue(const std::string& value) override;
    void addAttribute(const std::string& name, const std::string& value) override;

private:
    // One open element inside ControllablePreferences.
    struct OpenElement
    {
        std::string name;
        std::string text;
        bool hasText = false;  // some text arrived, blank or not
        bool applied = false;
        std::map<std::string, std::string> attributes;
    };

    void applyControllable(OpenElement& element);
    void closeCacheTag();
    void dispatch(const std::string& name, const std::string& text);

    UserPreferences& m_target;
    std::string m_currentElement;
    std::list<OpenElement> m_openElements;  // used as a stack: the back is the innermost
    std::list<std::string> m_thumbprints;
    bool m_inControllable = false;
    bool m_inCache = false;
    bool m_inThumbprints = false;
    std::map<std::string, std::string> m_elementTexts;
    // The cache's content as XML text, and where its own nested elements stand.
    std::string m_cacheText;
    unsigned int m_cacheDepth = 0;
    bool m_cacheTagOpen = false;
};
