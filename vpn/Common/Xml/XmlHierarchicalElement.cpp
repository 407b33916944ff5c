// XmlHierarchicalElement: one node of an XML element tree (name, text, attributes, children).
// Part of the XML layer in vpn/Common/Xml.
#include "Xml/XmlHierarchicalElement.h"

#include <new>

#include "Logging/CAppLog.h"
#include "Utility/SecureString.h"

// Recursion over the tree is bounded by libxml2's nesting limit for parsed documents.

namespace {

// The freed elements a thread keeps: blocks of memory, linked through their own first bytes, and
// whole elements made by make(), linked as siblings. Trivially destructible, so it stays usable
// while the thread's other objects are destroyed; what it holds is returned when the thread ends
// (XmlElementCacheEnd).
struct ElementCache
{
    struct Block
    {
        Block* next;
    };
    // About a megabyte of elements, enough for the tree of a large profile: a thread that never
    // held more than that many elements at once keeps no more, blocks and whole ones together.
    static constexpr std::size_t LIMIT = (std::size_t{1} << 20) / sizeof(XmlHierarchicalElement);
    // The name and text buffers of the kept elements: a megabyte at most, so that a thread does
    // not hold on to the buffers of a document's long texts.
    static constexpr std::size_t KEPT_BUFFER_LIMIT = std::size_t{1} << 20;

    Block* head = nullptr;
    XmlHierarchicalElement* kept = nullptr;
    std::size_t count = 0;  // blocks and kept elements
    std::size_t keptBuffers = 0;  // bytes
    bool closed = false;    // the thread is ending: every element and block goes back to the C allocator
};

thread_local ElementCache t_elementCache;

}  // namespace

// Returns the kept elements and blocks when the thread ends, and closes the cache to elements
// destroyed after that (by other thread-local or static objects).
struct XmlElementCacheEnd
{
    bool armed = false;
    ~XmlElementCacheEnd()
    {
        ElementCache& cache = t_elementCache;
        cache.closed = true;
        while (cache.kept != nullptr) {
            XmlHierarchicalElement* element = cache.kept;
            cache.kept = element->m_nextSibling;
            delete element;
        }
        cache.keptBuffers = 0;
        while (cache.head != nullptr) {
            ElementCache::Block* block = cache.head;
            cache.head = block->next;
            ::operator delete(block);
        }
        cache.count = 0;
    }
};

namespace {

thread_local XmlElementCacheEnd t_elementCacheEnd;

}  // namespace

void* XmlHierarchicalElement::operator new(std::size_t size)
{
    ElementCache& cache = t_elementCache;
    if (size != sizeof(XmlHierarchicalElement) || cache.head == nullptr) return ::operator new(size);
    ElementCache::Block* block = cache.head;
    cache.head = block->next;
    --cache.count;
    return block;
}

void XmlHierarchicalElement::operator delete(void* block, std::size_t size) noexcept
{
    if (block == nullptr) return;
    ElementCache& cache = t_elementCache;
    if (size != sizeof(XmlHierarchicalElement) || cache.closed || cache.count >= ElementCache::LIMIT) {
        ::operator delete(block);
        return;
    }
    // Using the ending guard registers it, so the blocks kept here are returned with the thread.
    t_elementCacheEnd.armed = true;
    cache.head = ::new (block) ElementCache::Block{cache.head};
    ++cache.count;
}

XmlHierarchicalElement* XmlHierarchicalElement::make(const std::string& name)
{
    ElementCache& cache = t_elementCache;
    if (cache.kept == nullptr) {
        auto* element = new XmlHierarchicalElement(name);
        element->m_reusable = true;
        return element;
    }
    XmlHierarchicalElement* element = cache.kept;
    cache.kept = element->m_nextSibling;
    --cache.count;
    cache.keptBuffers -= element->m_name.capacity() + element->m_value.capacity();
    element->m_nextSibling = nullptr;
    element->m_name.assign(name);
    return element;
}

void XmlHierarchicalElement::dispose(XmlHierarchicalElement* element) noexcept
{
    if (!element->m_reusable) {
        delete element;
        return;
    }
    // Left as make() finds a new element: no text (wiped), attributes, children or parent.
    SecureString<std::string>::Reset(element->m_value);
    element->deleteChildElements();
    element->m_attributes.reset();
    element->m_hasParent = false;
    ElementCache& cache = t_elementCache;
    const std::size_t buffers = element->m_name.capacity() + element->m_value.capacity();
    if (cache.closed || cache.count >= ElementCache::LIMIT ||
        cache.keptBuffers + buffers > ElementCache::KEPT_BUFFER_LIMIT) {
        delete element;
        return;
    }
    t_elementCacheEnd.armed = true;
    element->m_nextSibling = cache.kept;
    cache.kept = element;
    ++cache.count;
    cache.keptBuffers += buffers;
}

XmlHierarchicalElement::XmlHierarchicalElement(const std::string& name) : m_name(name) {}

XmlHierarchicalElement::XmlHierarchicalElement(const XmlHierarchicalElement& other)
{
    *this = other;
}

XmlHierarchicalElement& XmlHierarchicalElement::operator=(const XmlHierarchicalElement& other)
{
    if (this == &other) return *this;
    m_name = other.m_name;
    SecureString<std::string>::Reset(m_value);
    m_value = other.m_value;
    if (m_attributes) m_attributes->clear();
    if (other.m_attributes)
        for (const auto& entry : other.m_attributes->values()) attributes().addNVPair(entry.first, entry.second, true);
    deleteChildElements();
    for (const XmlHierarchicalElement* child : other.m_children) addChildElement(new XmlHierarchicalElement(*child));
    return *this;
}

XmlHierarchicalElement::~XmlHierarchicalElement()
{
    SecureString<std::string>::Reset(m_value);
    deleteChildElements();
}

void XmlHierarchicalElement::Clear()
{
    SecureString<std::string>::Reset(m_value);
    deleteChildElements();
}

void XmlHierarchicalElement::deleteChildElements()
{
    XmlHierarchicalElement* child = m_children.m_first;
    m_children = ChildList();
    while (child != nullptr) {
        XmlHierarchicalElement* next = child->m_nextSibling;
        dispose(child);
        child = next;
    }
}

void XmlHierarchicalElement::deleteChildElements(const std::list<std::string>& names)
{
    XmlHierarchicalElement* kept = nullptr;  // the last child kept so far
    XmlHierarchicalElement* child = m_children.m_first;
    while (child != nullptr) {
        XmlHierarchicalElement* next = child->m_nextSibling;
        bool named = false;
        for (const std::string& name : names) named = named || (child->m_name == name);
        if (named) {
            (kept == nullptr ? m_children.m_first : kept->m_nextSibling) = next;
            --m_children.m_count;
            dispose(child);
        } else {
            kept = child;
        }
        child = next;
    }
    m_children.m_last = kept;
}

void XmlHierarchicalElement::setElementValue(const std::string& text)
{
    // Most pieces a trimming parse delivers are the blanks between tags, trimmed to nothing.
    if (text.empty()) return;
    const std::size_t nul = text.find('\0');
    m_value.append(text.data(), nul == std::string::npos ? text.size() : nul);
}

void XmlHierarchicalElement::resetElementValue(const std::string& text)
{
    SecureString<std::string>::Reset(m_value);
    m_value.assign(text.c_str());
}

NVAttributes& XmlHierarchicalElement::attributes()
{
    if (!m_attributes) m_attributes = std::make_unique<NVAttributes>();
    return *m_attributes;
}

const NVAttributes& XmlHierarchicalElement::getAttributes() const
{
    static const NVAttributes none;
    return m_attributes ? *m_attributes : none;
}

void XmlHierarchicalElement::addNVPair(const std::string& name, const std::string& value)
{
    attributes().addNVPair(name, value, true);
}

std::string XmlHierarchicalElement::getAttribute(const std::string& name) const
{
    return m_attributes ? m_attributes->getAttributeValue(name) : std::string();
}

void XmlHierarchicalElement::getAttributesList(std::list<std::pair<std::string, std::string>>& out) const
{
    if (!m_attributes) return;
    for (const auto& entry : m_attributes->values()) out.emplace_back(entry.first, entry.second);
}

void XmlHierarchicalElement::addChildElement(XmlHierarchicalElement* child)
{
    if (child == nullptr) return;
    if (child->m_hasParent || child == this) {
        VX_LOG_ERROR("Refusing to add an element that already belongs to a tree");
        return;
    }
    child->m_hasParent = true;
    (m_children.m_last == nullptr ? m_children.m_first : m_children.m_last->m_nextSibling) = child;
    m_children.m_last = child;
    ++m_children.m_count;
}

XmlHierarchicalElement* XmlHierarchicalElement::findChildElement(const std::string& name,
                                                                 const std::string& attrName,
                                                                 const std::string& attrValue) const
{
    for (XmlHierarchicalElement* child : m_children) {
        if (child->m_name != name) continue;
        if (attrName.empty()) return child;
        if (child->m_attributes && child->m_attributes->hasAttribute(attrName) &&
            child->m_attributes->getAttributeValue(attrName) == attrValue)
            return child;
    }
    return nullptr;
}

XmlHierarchicalElement* XmlHierarchicalElement::getDescendant(const std::string& name,
                                                              const std::string& attrName,
                                                              const std::string& attrValue) const
{
    if (XmlHierarchicalElement* found = findChildElement(name, attrName, attrValue)) return found;
    for (const XmlHierarchicalElement* child : m_children)
        if (XmlHierarchicalElement* found = child->getDescendant(name, attrName, attrValue)) return found;
    return nullptr;
}

std::string XmlHierarchicalElement::getDescendantValue(const std::string& name) const
{
    const XmlHierarchicalElement* found = getDescendant(name, std::string(), std::string());
    return found == nullptr ? std::string() : found->m_value;
}

bool XmlHierarchicalElement::operator==(const XmlHierarchicalElement& other) const
{
    return m_name == other.m_name && m_value == other.m_value && getAttributes() == other.getAttributes() &&
           areChildElementsEqual(other);
}

bool XmlHierarchicalElement::areChildElementsEqual(const XmlHierarchicalElement& other) const
{
    if (m_children.size() != other.m_children.size()) return false;
    const XmlHierarchicalElement* own = m_children.m_first;
    for (const XmlHierarchicalElement* theirs = other.m_children.m_first; theirs != nullptr;
         theirs = theirs->m_nextSibling, own = own->m_nextSibling)
        if (*own != *theirs) return false;
    return true;
}

void XmlHierarchicalElement::dump(std::string& out) const
{
    out += "\n" + m_name + " : " + m_value + "\n";
    for (const auto& entry : getAttributes().values()) out += "\t- " + entry.first + " : " + entry.second + "\n";
    for (const XmlHierarchicalElement* child : m_children) child->dump(out);
}
