// MXRSaxParser: one SAX1 parse over libxml2, turning its callbacks into XmlMgr events.
// Part of the XML layer in vpn/Common/Xml; created by XmlParser for each parse.
#pragma once

#include <libxml/parser.h>

#include <cstddef>
#include <memory>
#include <string>

#include "Xml/XmlParser.h"

class XmlMgr;

// Never loads a DTD or an external entity, refuses a document that declares entities (or holds
// an internal DTD subset) and never opens a network address: documents come from gateways and
// files that others can write. Used by one thread for one parse at a time.
class MXRSaxParser
{
public:
    // quiet: for a caller that only asks whether a text it is about to log parses, and reads the
    // text byte for byte: nothing of the parse is logged, neither a failure nor libxml2's messages
    // (which quote the document), and a text is read as UTF-8 whatever it declares.
    MXRSaxParser(XmlMgr* handler, bool trim, bool quiet = false);
    virtual ~MXRSaxParser();
    MXRSaxParser(const MXRSaxParser&) = delete;
    MXRSaxParser& operator=(const MXRSaxParser&) = delete;

    // A reply that leaves its document well-formed may still raise one message per reference to
    // an undeclared entity, thousands of them, on every poll of the gateway: past this many in one
    // parse the rest are only counted, and one line at the end of the parse says how many.
    static constexpr std::size_t MAX_LOGGED_MESSAGES = 10;

    // 0, GLOBAL_ERROR_NOT_IMPLEMENTED for a document declaring entities or an internal DTD
    // subset, GLOBAL_ERROR_BAD_PARAMETER for a document past limits (a text checked before
    // libxml2 reads it, read as UTF-8 whatever it declares; a file refused), or
    // GLOBAL_ERROR_UNEXPECTED (failures are logged unless quiet, except an empty source or bad
    // type). limits may be null: libxml2's own limits alone apply.
    [[nodiscard]] long startParser(const std::string& source, XmlParserInputType type,
                                   const XmlDocumentLimits* limits = nullptr);

    static void startElementCB(void* ctx, const xmlChar* name, const xmlChar** attributes);
    static void endElementCB(void* ctx, const xmlChar* name);
    static void elementValueCB(void* ctx, const xmlChar* characters, int length);
    // Logs libxml2's message and ends the parse at its first fatal error; later messages are dropped.
    // Of the messages below the fatal level only the first MAX_LOGGED_MESSAGES of a parse are
    // logged; the fatal one always is.
    static void errorCB(void* ctx, const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The handler and trim setting of the parse behind ctx; a null handler is logged here, and
    // the callback then drops the event.
    static void parseData(void* ctx, XmlMgr*& handler, bool& trim);

    struct ParseData
    {
        XmlMgr* handler;
        bool trim;
        // Reused for every event of the parse, so that handing over a name or a text does not
        // allocate each time; the text is wiped after each event.
        std::string name;
        std::string text;
        // The string of libxml2's dictionary that name was copied from, or null. Such a string
        // stays as it is for the whole parse, and an end tag hands over the string its start tag
        // did: the end of an element without children or attributes finds its name in place.
        const xmlChar* nameFrom = nullptr;
        // The parse met a fatal error and was ended there: it fails, whatever libxml2 returns.
        bool endedAtFatalError = false;
        // Messages below the fatal level logged in this parse, and those left out past the bound.
        std::size_t loggedMessages = 0;
        std::size_t messagesLeftOut = 0;
    };

private:
    std::unique_ptr<ParseData> m_data;
    bool m_quiet;
};

// Copies in (up to its NUL) into out, trimming C-library white space at both ends when trim.
void parseAttribute(std::string& out, const xmlChar* in, bool trim);
