// XmlIfcMgr: the flat element list of a gateway reply. Part of vpn/Api/Gateway/xml.
#include "Gateway/xml/XmlIfcMgr.h"

#include "Logging/CAppLog.h"
#include "Xml/XmlElement.h"

namespace {

bool isBlank(const std::string& text)
{
    // Only space, tab, LF and CR count as blank; empty text is blank.
    return text.find_first_not_of(" \t\n\r") == std::string::npos;
}

}  // namespace

XmlIfcMgr::~XmlIfcMgr()
{
    for (XmlElement* element : m_elements) delete element;
    m_elements.clear();
}

void XmlIfcMgr::addElement(const std::string& name)
{
    m_elements.push_back(new XmlElement(name));
    // Text and attributes go to the element opened last until the next end tag.
    m_current = m_elements.back();
}

void XmlIfcMgr::endElement(const std::string& /*name*/)
{
    // In "<a>x<b/>y</a>", "y" arrives with no current element and is dropped.
    m_current = nullptr;
}

void XmlIfcMgr::setElementValue(const std::string& text)
{
    if (m_current != nullptr) {
        m_current->appendElementValue(text);
        return;
    }
    // Whitespace between tags is expected, so only stray non-blank text is logged.
    if (!isBlank(text)) VX_LOG_ERROR("Called when no element is set");
}

void XmlIfcMgr::addAttribute(const std::string& name, const std::string& value)
{
    if (m_current != nullptr) {
        m_current->addNVPair(name, value);
        return;
    }
    if (!isBlank(name) || !isBlank(value)) VX_LOG_ERROR("Called when no element is set");
}
