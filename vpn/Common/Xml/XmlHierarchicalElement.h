// XmlHierarchicalElement: one node of an XML element tree (name, text, attributes, children).
// Part of the XML layer in vpn/Common/Xml; built by XmlHierarchicalMgr.
#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <utility>

#include "Xml/NVAttributes.h"

// Owns its children. The text may be a secret and is wiped when cleared, replaced or destroyed.
// Built on one thread; may then be read from several threads while nobody changes it.
class XmlHierarchicalElement
{
public:
    explicit XmlHierarchicalElement(const std::string& name);
    XmlHierarchicalElement(const XmlHierarchicalElement& other);
    XmlHierarchicalElement& operator=(const XmlHierarchicalElement& other);
    virtual ~XmlHierarchicalElement();

    // A parse creates and a tree's end destroys elements by the thousand: each thread keeps
    // some freed elements for the next ones instead of returning each to the C allocator. A
    // derived class's objects, of another size, go to the C allocator as usual.
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size) noexcept;

    void Clear();  // wipes the text and deletes the children; name and attributes stay
    void deleteChildElements();
    void deleteChildElements(const std::list<std::string>& names);

    const std::string& getElementName() const { return m_name; }
    const std::string& getElementValue() const { return m_value; }
    void setElementValue(const std::string& text);    // appends, up to the first NUL
    void resetElementValue(const std::string& text);  // replaces, up to the first NUL

    void addNVPair(const std::string& name, const std::string& value);
    std::string getAttribute(const std::string& name) const;
    void getAttributesList(std::list<std::pair<std::string, std::string>>& out) const;
    const NVAttributes& getAttributes() const { return m_attributes; }

    // Takes ownership; null is ignored.
    void addChildElement(XmlHierarchicalElement* child);
    const std::list<XmlHierarchicalElement*>& getChildElements() const { return m_children; }

    // Exact byte comparison of names. With attrName not empty a child must carry that attribute
    // with exactly attrValue. Results are borrowed from the tree.
    XmlHierarchicalElement* findChildElement(const std::string& name, const std::string& attrName,
                                             const std::string& attrValue) const;
    // All children first, then each child's subtree in turn; never this node itself.
    XmlHierarchicalElement* getDescendant(const std::string& name, const std::string& attrName,
                                          const std::string& attrValue) const;
    std::string getDescendantValue(const std::string& name) const;

    bool operator==(const XmlHierarchicalElement& other) const;
    bool operator!=(const XmlHierarchicalElement& other) const { return !(*this == other); }
    bool areChildElementsEqual(const XmlHierarchicalElement& other) const;

    // Appends a text form of the subtree; values are written as they are (never log it).
    void dump(std::string& out) const;

private:
    std::string m_name;
    std::string m_value;
    NVAttributes m_attributes;
    std::list<XmlHierarchicalElement*> m_children;
};
