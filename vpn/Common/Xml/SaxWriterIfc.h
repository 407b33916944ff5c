// SaxWriterIfc: the interface of a streaming XML writer, one call per start tag, text and end.
// Part of the XML layer in vpn/Common/Xml; implemented by MXRSaxWriter.
#pragma once

#include <list>
#include <string>
#include <utility>

#include "Utility/SecureString.h"

using XmlAttributeList = std::list<std::pair<std::string, std::string>>;

class SaxWriterIfc
{
public:
    virtual ~SaxWriterIfc() = default;
    [[nodiscard]] virtual long startDocument(XmlAttributeList* rootAttributes) = 0;
    [[nodiscard]] virtual long startElement(const std::string& name, XmlAttributeList* attributes) = 0;
    [[nodiscard]] virtual long characters(const std::string& text) = 0;
    [[nodiscard]] virtual long endElement(const std::string& name) = 0;
    [[nodiscard]] virtual long endDocument() = 0;
    [[nodiscard]] virtual long writeDocument() = 0;
    virtual SecureString<std::string>& getDocument() = 0;
};
