// XmlParser: the front end a reader calls to parse a document held in a string or a file.
// Part of the XML layer in vpn/Common/Xml.
#include "Xml/XmlParser.h"

#include "Logging/CAppLog.h"
#include "ResultCodes.h"
#include "Utility/SecureString.h"
#include "Xml/MXRSaxParser.h"
#include "Xml/XmlMgr.h"

namespace {

// The handler of a parse that only asks whether a text parses.
class IgnoredEvents : public XmlMgr
{
public:
    void addElement(const std::string&) override {}
    void endElement(const std::string&) override {}
    void setElementValue(const std::string&) override {}
    void addAttribute(const std::string&, const std::string&) override {}
};

}  // namespace

XmlParser::XmlParser(XmlMgr* handler, bool trim) : m_handler(handler), m_trim(trim) {}

XmlParser::XmlParser(XmlMgr* handler, bool trim, const XmlDocumentLimits& limits)
    : m_handler(handler), m_trim(trim), m_limits(limits)
{
}

long XmlParser::parseXml(const std::string& text, bool unused)
{
    return invokeParser(text, unused, XML_INPUT_TEXT);
}

long XmlParser::parseFile(const std::string& path, bool unused)
{
    return invokeParser(path, unused, XML_INPUT_FILE);
}

long XmlParser::invokeParser(const std::string& source, bool /*unused*/, XmlParserInputType type)
{
    if (m_handler == nullptr) {
        VX_LOG_ERROR("XML Manager not provided");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    const XmlDocumentLimits* limits = m_limits ? &*m_limits : nullptr;
    MXRSaxParser parser(m_handler, m_trim, m_quiet);
    // A source is cut at an embedded NUL, as its C-string view would be; only such a source
    // is copied (and the copy wiped), any other is parsed as it stands.
    if (source.find('\0') == std::string::npos) return parser.startParser(source, type, limits);
    const SecureString<std::string> copy(source.c_str());
    return parser.startParser(copy, type, limits);
}

bool XmlParser::isWellFormed(const std::string& text)
{
    IgnoredEvents ignored;
    XmlParser parser(&ignored, false);
    parser.m_quiet = true;
    return parser.parseXml(text) == 0;
}
