// XmlElement: a flat element (name, text, attributes) as collected by flat-list readers.
// Part of the XML layer in vpn/Common/Xml.
#pragma once

#include <string>

#include "Xml/NVAttributes.h"

// A plain value; used by one thread at a time.
class XmlElement
{
public:
    explicit XmlElement(const std::string& name) : m_name(name) {}
    virtual ~XmlElement() = default;

    void addNVPair(const std::string& name, const std::string& value);
    std::string getElementName() const { return m_name; }
    std::string getElementValue() const { return m_value; }
    void setElementValue(const std::string& text) { m_value = text; }
    void appendElementValue(const std::string& text) { m_value += text; }
    NVAttributes& getElementAttributes() { return m_attributes; }

private:
    std::string m_name;
    std::string m_value;
    NVAttributes m_attributes;
};
