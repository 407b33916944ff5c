// XmlElement: a flat element (name, text, attributes) as collected by flat-list readers.
// Part of the XML layer in vpn/Common/Xml.
#include "Xml/XmlElement.h"

void XmlElement::addNVPair(const std::string& name, const std::string& value)
{
    m_attributes.addNVPair(name, value, true);
}
