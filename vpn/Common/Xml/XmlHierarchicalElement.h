// XmlHierarchicalElement: one node of an XML element tree (name, text, attributes, children).
// Part of the XML layer in vpn/Common/Xml; built by XmlHierarchicalMgr.
#pragma once

#include <cstddef>
#include <iterator>
#include <list>
#include <memory>
#include <string>
#include <utility>

#include "Xml/NVAttributes.h"

// Owns its children. The text may be a secret and is wiped when cleared, replaced or destroyed.
// Built on one thread; may then be read from several threads while nobody changes it.
class XmlHierarchicalElement
{
public:
    // The children in document order, linked through the children themselves: a tree of
    // thousands of elements then costs no allocation per child. Read like a list of pointers
    // (never null); changed only through the element that owns it.
    class ChildList
    {
    public:
        class const_iterator
        {
        public:
            using iterator_category = std::forward_iterator_tag;
            using value_type = XmlHierarchicalElement*;
            using difference_type = std::ptrdiff_t;
            using pointer = XmlHierarchicalElement* const*;
            using reference = XmlHierarchicalElement*;

            const_iterator() = default;
            XmlHierarchicalElement* operator*() const { return m_at; }
            const_iterator& operator++()
            {
                m_at = m_at->m_nextSibling;
                return *this;
            }
            const_iterator operator++(int)
            {
                const_iterator before = *this;
                ++*this;
                return before;
            }
            bool operator==(const const_iterator& other) const { return m_at == other.m_at; }
            bool operator!=(const const_iterator& other) const { return m_at != other.m_at; }

        private:
            friend class ChildList;
            explicit const_iterator(XmlHierarchicalElement* at) : m_at(at) {}
            XmlHierarchicalElement* m_at = nullptr;
        };
        using iterator = const_iterator;
        using value_type = XmlHierarchicalElement*;
        using size_type = std::size_t;

        const_iterator begin() const { return const_iterator(m_first); }
        const_iterator end() const { return const_iterator(); }
        std::size_t size() const { return m_count; }
        bool empty() const { return m_count == 0; }
        XmlHierarchicalElement* front() const { return m_first; }
        XmlHierarchicalElement* back() const { return m_last; }

    private:
        friend class XmlHierarchicalElement;
        XmlHierarchicalElement* m_first = nullptr;
        XmlHierarchicalElement* m_last = nullptr;
        std::size_t m_count = 0;
    };

    explicit XmlHierarchicalElement(const std::string& name);
    XmlHierarchicalElement(const XmlHierarchicalElement& other);
    XmlHierarchicalElement& operator=(const XmlHierarchicalElement& other);
    virtual ~XmlHierarchicalElement();

    // A parse creates and a tree's end destroys elements by the thousand: each thread keeps
    // some freed elements for the next ones instead of returning each to the C allocator. A
    // derived class's objects, of another size, go to the C allocator as usual.
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size) noexcept;
    // An element named name for a tree being built, owned by the caller like a new one. When its
    // parent deletes it, the thread keeps it whole, its text wiped, and a later make() reuses it
    // with the buffers of its name and text: a parse then allocates no string it can fit there.
    static XmlHierarchicalElement* make(const std::string& name);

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
    const NVAttributes& getAttributes() const;

    // Takes ownership; null is ignored, and so is an element that already has a parent (it
    // would be deleted twice).
    void addChildElement(XmlHierarchicalElement* child);
    const ChildList& getChildElements() const { return m_children; }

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
    friend struct XmlElementCacheEnd;

    NVAttributes& attributes();
    // Deletes element, or keeps it for make() when it came from there.
    static void dispose(XmlHierarchicalElement* element) noexcept;

    std::string m_name;
    std::string m_value;
    // Most elements carry no attribute: the map is made by the first one.
    std::unique_ptr<NVAttributes> m_attributes;
    ChildList m_children;
    XmlHierarchicalElement* m_nextSibling = nullptr;  // in the parent's ChildList, or among the kept
    bool m_hasParent = false;
    bool m_reusable = false;  // made by make(), so of this class exactly
};
