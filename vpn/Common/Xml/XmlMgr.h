// XmlMgr: the handler interface through which every reader of an XML document receives events.
// Part of the XML layer in vpn/Common/Xml; driven by XmlParser.
#pragma once

#include <string>

// A handler is called on the thread that runs the parse, in document order: addElement, then
// one addAttribute per attribute in tag order, then character data and child events, then
// endElement. Character data may arrive in several pieces; a handler that wants the whole text
// appends them. A handler cannot stop a parse.
class XmlMgr
{
public:
    virtual ~XmlMgr() = default;
    virtual void addElement(const std::string& name) = 0;
    virtual void endElement(const std::string& name) = 0;
    virtual void setElementValue(const std::string& text) = 0;
    virtual void addAttribute(const std::string& name, const std::string& value) = 0;
};
