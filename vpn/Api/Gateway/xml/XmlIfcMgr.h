// XmlIfcMgr: a gateway reply collected as one flat list of elements in document order, the form
// the connection manager's translation into a prompt walks. Part of vpn/Api/Gateway/xml.
#pragma once

#include <list>
#include <string>

#include "Xml/XmlMgr.h"

class XmlElement;

// Filled by one parse (XmlParser or ElemToFlatList) and read afterwards, on the thread that
// handles the reply; no lock. Nesting is not kept: a child follows its parent in the list.
class XmlIfcMgr : public XmlMgr
{
public:
    using ElementList = std::list<XmlElement*>;

    XmlIfcMgr() = default;
    XmlIfcMgr(const XmlIfcMgr&) = delete;
    XmlIfcMgr& operator=(const XmlIfcMgr&) = delete;
    // Deletes every element of the list.
    ~XmlIfcMgr() override;

    // A new element, appended and made current.
    void addElement(const std::string& name) override;
    // Any end tag leaves no element current: text after a child's end belongs to nothing.
    void endElement(const std::string& name) override;
    // Appended to the current element's text; without one, dropped (logged unless blank).
    void setElementValue(const std::string& text) override;
    // Added to the current element; without one, dropped (logged unless blank).
    void addAttribute(const std::string& name, const std::string& value) override;

    // The elements stay owned by this object; callers that walk while the list may change copy it.
    ElementList& getElementList() { return m_elements; }

private:
    ElementList m_elements;
    XmlElement* m_current = nullptr;  // borrowed from m_elements
};
