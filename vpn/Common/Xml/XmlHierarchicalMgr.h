// XmlHierarchicalMgr: an XmlMgr that builds the whole document as an element tree.
// Part of the XML layer in vpn/Common/Xml; base of the aggregate-auth reply reader.
#pragma once

#include <deque>
#include <string>

#include "Xml/XmlHierarchicalElement.h"
#include "Xml/XmlMgr.h"

// One manager holds one document. Built on one thread; afterwards it may be read from several
// threads as long as nobody changes it.
class XmlHierarchicalMgr : public XmlMgr
{
public:
    XmlHierarchicalMgr() = default;
    // Parses the source at once with a trimming parser: text when sourceIsText, else a file
    // path. result receives XmlParser's result; the tree keeps what was built. A text comes from
    // a gateway (a reply or its configuration) and is read within GATEWAY_XML_LIMITS.
    XmlHierarchicalMgr(long& result, const std::string& source, bool unused, bool sourceIsText);
    ~XmlHierarchicalMgr() override;
    XmlHierarchicalMgr(const XmlHierarchicalMgr&) = delete;
    XmlHierarchicalMgr& operator=(const XmlHierarchicalMgr& other);

    void addElement(const std::string& name) override;
    void endElement(const std::string& name) override;
    void setElementValue(const std::string& text) override;
    void addAttribute(const std::string& name, const std::string& value) override;

    XmlHierarchicalElement* getRoot() const { return m_root; }
    XmlHierarchicalElement* getChild(const std::string& name, const std::string& attrName = std::string(),
                                     const std::string& attrValue = std::string()) const;
    XmlHierarchicalElement* getDescendant(const std::string& name,
                                          const std::string& attrName = std::string(),
                                          const std::string& attrValue = std::string()) const;
    std::string getDescendantValue(const std::string& name) const;
    std::string& dump(std::string& out) const;

    bool operator==(const XmlHierarchicalMgr& other) const;
    bool operator!=(const XmlHierarchicalMgr& other) const { return !(*this == other); }

private:
    std::deque<XmlHierarchicalElement*> m_open;  // borrowed, innermost last
    XmlHierarchicalElement* m_root = nullptr;    // owned
    XmlHierarchicalElement* m_current = nullptr;
    unsigned int m_ignoredDepth = 0;  // depth inside a top-level element after the root ended
};
