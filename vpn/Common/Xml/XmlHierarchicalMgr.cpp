// XmlHierarchicalMgr: an XmlMgr that builds the whole document as an element tree.
// Part of the XML layer in vpn/Common/Xml.
#include "Xml/XmlHierarchicalMgr.h"

#include "Logging/CAppLog.h"
#include "Xml/XmlParser.h"

namespace {

// Only the four XML whitespace characters count, and an empty string is blank too, so the callers
// below stay silent about whitespace the parser reports outside the root.
bool onlyBlanks(const std::string& text)
{
    return text.find_first_not_of("\t\n\r ") == std::string::npos;
}

}  // namespace

// The parser calls back into this object while it parses, so the tree is complete when the
// constructor returns; only the text form is read within GATEWAY_XML_LIMITS, while a file path is
// parsed without them.
XmlHierarchicalMgr::XmlHierarchicalMgr(long& result, const std::string& source, bool unused,
                                       bool sourceIsText)
{
    if (sourceIsText) {
        XmlParser parser(this, true, GATEWAY_XML_LIMITS);
        result = parser.parseXml(source, unused);
    } else {
        XmlParser parser(this, true);
        result = parser.parseFile(source, unused);
    }
}

XmlHierarchicalMgr::~XmlHierarchicalMgr()
{
    delete m_root;
}

// Copies the other tree deeply into the existing root object, or into one made for the copy. The
// build state is cleared, and with m_root set and m_current null any later addElement is taken as
// a second top-level element and ignored.
XmlHierarchicalMgr& XmlHierarchicalMgr::operator=(const XmlHierarchicalMgr& other)
{
    if (this == &other) return *this;
    if (other.m_root == nullptr) {
        delete m_root;
        m_root = nullptr;
    } else {
        if (m_root == nullptr) m_root = new XmlHierarchicalElement(std::string());
        *m_root = *other.m_root;
    }
    m_open.clear();
    m_current = nullptr;
    m_ignoredDepth = 0;
    return *this;
}

// m_open holds the ancestors of m_current. For <a><b/></a>: a becomes the root with m_open empty;
// b is added to a, a is pushed and b is current; ending b pops a back; ending a finds m_open empty
// and clears m_current, which closes the tree.
void XmlHierarchicalMgr::addElement(const std::string& name)
{
    if (m_ignoredDepth > 0 || (m_current == nullptr && m_root != nullptr)) {
        // A second top-level element (only a malformed document delivers one) is not merged
        // into the finished tree; its events are dropped until it ends.
        if (m_ignoredDepth++ == 0) VX_LOG_WARNING("Ignoring element after the end of the root element");
        return;
    }
    auto* node = XmlHierarchicalElement::make(name);
    if (m_current != nullptr) {
        m_current->addChildElement(node);
        m_open.push_back(m_current);
    } else {
        m_root = node;
    }
    m_current = node;
}

// The name is not checked: the events are taken to be balanced, each end closing the innermost
// open element.
void XmlHierarchicalMgr::endElement(const std::string& /*name*/)
{
    if (m_ignoredDepth > 0) {
        --m_ignoredDepth;
        return;
    }
    if (m_open.empty()) {
        m_current = nullptr;
        return;
    }
    m_current = m_open.back();
    m_open.pop_back();
}

void XmlHierarchicalMgr::setElementValue(const std::string& text)
{
    if (m_ignoredDepth > 0) return;
    if (m_current != nullptr) {
        // Appends, so pieces the parser splits join into one value.
        m_current->setElementValue(text);
    } else if (!onlyBlanks(text)) {
        VX_LOG_ERROR("Called when no element is set");
    }
}

void XmlHierarchicalMgr::addAttribute(const std::string& name, const std::string& value)
{
    if (m_ignoredDepth > 0) return;
    if (m_current != nullptr) {
        m_current->addNVPair(name, value);
    } else if (!onlyBlanks(name) || !onlyBlanks(value)) {
        VX_LOG_ERROR("Called when no element is set");
    }
}

XmlHierarchicalElement* XmlHierarchicalMgr::getChild(const std::string& name, const std::string& attrName,
                                                     const std::string& attrValue) const
{
    return m_root == nullptr ? nullptr : m_root->findChildElement(name, attrName, attrValue);
}

XmlHierarchicalElement* XmlHierarchicalMgr::getDescendant(const std::string& name,
                                                          const std::string& attrName,
                                                          const std::string& attrValue) const
{
    return m_root == nullptr ? nullptr : m_root->getDescendant(name, attrName, attrValue);
}

std::string XmlHierarchicalMgr::getDescendantValue(const std::string& name) const
{
    return m_root == nullptr ? std::string() : m_root->getDescendantValue(name);
}

std::string& XmlHierarchicalMgr::dump(std::string& out) const
{
    out.clear();
    if (m_root != nullptr) m_root->dump(out);
    return out;
}

bool XmlHierarchicalMgr::operator==(const XmlHierarchicalMgr& other) const
{
    // Two empty managers are equal, and an empty one never equals one with a tree.
    if (m_root == nullptr || other.m_root == nullptr) return m_root == other.m_root;
    return *m_root == *other.m_root;
}
