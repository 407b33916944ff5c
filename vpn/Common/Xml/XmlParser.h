// XmlParser: the front end a reader calls to parse a document held in a string or a file.
// Part of the XML layer in vpn/Common/Xml; runs MXRSaxParser over libxml2.
#pragma once

#include <optional>
#include <string>

#include "Xml/XmlDocumentLimits.h"

class XmlMgr;

// A fixed underlying type, so a value outside the list is still a value of the type; the parser
// refuses it.
enum XmlParserInputType : int
{
    XML_INPUT_TEXT = 0,  // the source is the document text
    XML_INPUT_FILE = 1,  // the source is a file path
};

// Keeps no state between parses; each parse runs to its end on the calling thread.
class XmlParser
{
public:
    // handler is borrowed (null makes every parse fail); trim strips leading and trailing white
    // space from attribute names, attribute values and character data.
    XmlParser(XmlMgr* handler, bool trim);
    // A parser of documents from outside: each text is checked against limits before libxml2
    // reads it (see XmlDocumentLimits), and a file path is refused (GLOBAL_ERROR_BAD_PARAMETER).
    XmlParser(XmlMgr* handler, bool trim, const XmlDocumentLimits& limits);
    virtual ~XmlParser() = default;

    // 0 when the whole document parsed; GLOBAL_ERROR_NOT_IMPLEMENTED (logged) for a document
    // that declares entities or holds an internal DTD subset, refused before any of it is read;
    // GLOBAL_ERROR_BAD_PARAMETER (logged) for a document past the parser's limits, refused before
    // any of it is read; else GLOBAL_ERROR_UNEXPECTED. Events delivered before an error stay
    // delivered. A parse ends at libxml2's first fatal error, the last of its messages logged;
    // of those below the fatal level only the first few are logged, then how many were left out.
    // The bool is accepted for callers' sake and has no effect.
    [[nodiscard]] long parseXml(const std::string& text, bool unused = false);
    [[nodiscard]] long parseFile(const std::string& path, bool unused = false);
    [[nodiscard]] long invokeParser(const std::string& source, bool unused, XmlParserInputType type);

    // Whether libxml2 reads text as parseXml of a parser without limits does, the bytes taken as
    // UTF-8 whatever the text declares: true for a well-formed document that declares no entities
    // and holds no internal DTD subset. Nothing is loaded and nothing is logged, so a caller may
    // ask about a text it is about to log.
    [[nodiscard]] static bool isWellFormed(const std::string& text);

private:
    XmlMgr* m_handler;
    bool m_trim;
    std::optional<XmlDocumentLimits> m_limits;
    bool m_quiet = false;
};
