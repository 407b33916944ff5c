// MXRSaxParser: one SAX1 parse over libxml2, turning its callbacks into XmlMgr events.
// Part of the XML layer in vpn/Common/Xml.
#include "Xml/MXRSaxParser.h"

#include <libxml/dict.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlstring.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <string_view>

#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "ResultCodes.h"
#include "Utility/CStringUtils.h"
#include "Utility/SecureString.h"
#include "Utility/SecureWipe.h"
#include "XmlEntityGuard.h"
#include "Xml/XmlMgr.h"

namespace {

// Only NONET: no XML_PARSE_NOENT (no entity substitution), no XML_PARSE_DTDLOAD (no external
// subset) and no XML_PARSE_HUGE, so libxml2 keeps its depth and size limits. Without NOENT a SAX
// handler is still given the text of internal entities, so documents declaring any are refused.
constexpr int PARSE_OPTIONS = XML_PARSE_NONET;

bool isLeadingBlank(char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

// The white space that trimming removes: the C library's, as the string trimmer has it.
bool isTrimmed(char c)
{
    return c == ' ' || c == '\t' || c == '\f' || c == '\v' || c == '\n' || c == '\r';
}

// The parse behind ctx, or null; nothing is logged.
MXRSaxParser::ParseData* dataOf(void* ctx)
{
    auto* context = static_cast<xmlParserCtxtPtr>(ctx);
    return context == nullptr ? nullptr : static_cast<MXRSaxParser::ParseData*>(context->_private);
}

// libxml2 2.9 reads a document on to its end after its first fatal error, only without most
// callbacks, and reports each further fault it meets: one message (and one log line) per fault of
// a reply from outside, and every name read on the way still goes into its dictionary, whose cost
// grows with the square of their number. The parse is refused anyway, so it ends at that first
// fatal error, which libxml2 has made the context's last error when it calls the error callback.
// xmlStopParser cannot be called from the callback: it frees the input under libxml2's reading of
// it (after a "]]>" in text libxml2 goes on from a position in the freed buffer). The parse is
// only marked as ended, as xmlStopParser marks it, with its input left in place: libxml2's loops
// check that mark, and it reports no error past it. Some of its steps set their state back after
// an error and read on to the next one: each message after the end marks the parse ended again,
// and is dropped. An error of a lower level (a reference to an entity that an external DTD may
// declare) leaves the document well-formed, and the parse goes on. Returns whether the message is
// to be reported.
bool endAtFatalError(void* ctx)
{
    auto* context = static_cast<xmlParserCtxtPtr>(ctx);
    MXRSaxParser::ParseData* data = dataOf(ctx);
    if (data == nullptr) return true;
    const bool first = !data->endedAtFatalError;
    if (first && context->lastError.level != XML_ERR_FATAL) return true;
    data->endedAtFatalError = true;
    context->instate = XML_PARSER_EOF;
    context->disableSAX = 1;
    return first;
}

// libxml2's messages in a quiet parse: dropped, the parse ended at the first fatal one.
void ignoreMessage(void* ctx, const char* /*format*/, ...)
{
    (void)endAtFatalError(ctx);
}

void logEntityRefusal()
{
    VX_LOG_RC_MSG('E', "xmlParseDocument", GLOBAL_ERROR_NOT_IMPLEMENTED,
                  "Refusing an XML document that declares entities or an internal DTD subset");
}

// The parse behind ctx; null (logged) when there is none or it has no handler.
MXRSaxParser::ParseData* parseState(void* ctx)
{
    auto* context = static_cast<xmlParserCtxtPtr>(ctx);
    auto* data = context == nullptr ? nullptr : static_cast<MXRSaxParser::ParseData*>(context->_private);
    if (data == nullptr || data->handler == nullptr) {
        VX_LOG_ERROR("No XML Manager provided.");
        return nullptr;
    }
    return data;
}

}  // namespace

void parseAttribute(std::string& out, const xmlChar* in, bool trim)
{
    out.clear();
    if (in == nullptr) return;
    out.reserve(static_cast<std::size_t>(xmlStrlen(in)));
    out.assign(reinterpret_cast<const char*>(in));
    // Without entity substitution libxml2 hands over every '&' of an attribute value (from
    // "&amp;" or "&#38;") as the text "&#38;"; a bare '&' cannot stand in a value, so turning
    // each such text back gives exactly the value the document holds. Done in one pass over the
    // value, which may hold hundreds of thousands of them.
    static constexpr std::string_view AMPERSAND = "&#38;";
    std::size_t kept = out.find(AMPERSAND);
    if (kept != std::string::npos) {
        for (std::size_t at = kept; at < out.size();) {
            out[kept++] = out[at];
            at += out.compare(at, AMPERSAND.size(), AMPERSAND) == 0 ? AMPERSAND.size() : 1;
        }
        out.resize(kept);
    }
    if (trim) CStringUtils::removeLeadingAndTrailingWhitespacesNoCopy(out);
}

MXRSaxParser::MXRSaxParser(XmlMgr* handler, bool trim, bool quiet)
    : m_data(new ParseData{handler, trim, std::string(), std::string()}), m_quiet(quiet)
{
}

MXRSaxParser::~MXRSaxParser()
{
    // Trimming and the entity fix-up move characters within the text, leaving some beyond its
    // end: the whole buffer is wiped before it is freed.
    VxSecureWipe(m_data->text.data(), m_data->text.capacity());
}

long MXRSaxParser::startParser(const std::string& source, XmlParserInputType type, const XmlDocumentLimits* limits)
{
    if (source.empty()) return GLOBAL_ERROR_UNEXPECTED;

    xmlParserCtxtPtr ctxt = nullptr;
    if (type == XML_INPUT_TEXT) {
        std::size_t first = 0;
        while (first < source.size() && isLeadingBlank(source[first])) ++first;
        if (first == source.size()) return GLOBAL_ERROR_UNEXPECTED;
        // The text is parsed where it stands: the caller owns it and wipes it as it needs.
        const std::size_t length = source.size() - first;
        if (length > static_cast<std::size_t>(INT_MAX)) {
            if (!m_quiet) VX_LOG_RC('E', "xmlCreateMemoryParserCtxt", GLOBAL_ERROR_BAD_PARAMETER);
            return GLOBAL_ERROR_UNEXPECTED;
        }
        int options = PARSE_OPTIONS;
        if (limits != nullptr) {
            std::string why;
            const long refused = limits->check(std::string_view(source.data() + first, length), why);
            if (refused == GLOBAL_ERROR_NOT_IMPLEMENTED) {
                if (!m_quiet) logEntityRefusal();
                return refused;
            }
            if (refused != 0) {
                if (!m_quiet)
                    VX_LOG_RC_MSG('E', "XmlDocumentLimits::check", refused, "Refusing an XML document: %s",
                                  why.c_str());
                return refused;
            }
            // The check read the bytes as UTF-8; so does libxml2, whatever the document declares.
            options |= XML_PARSE_IGNORE_ENC;
        }
        // The caller of a quiet parse reads the bytes as UTF-8 too.
        if (m_quiet) options |= XML_PARSE_IGNORE_ENC;
        ctxt = xmlCreateMemoryParserCtxt(source.data() + first, static_cast<int>(length));
        if (ctxt == nullptr) {
            if (!m_quiet) VX_LOG_RC('E', "xmlCreateMemoryParserCtxt", GLOBAL_ERROR_NULL_POINTER);
            return GLOBAL_ERROR_UNEXPECTED;
        }
        xmlCtxtUseOptions(ctxt, options);
    } else if (type == XML_INPUT_FILE) {
        if (limits != nullptr) {
            // Limits are checked on a text held in memory; a file would be read past them.
            if (!m_quiet)
                VX_LOG_RC_MSG('E', "MXRSaxParser::startParser", GLOBAL_ERROR_BAD_PARAMETER,
                              "A parse with limits takes a text, not a file");
            return GLOBAL_ERROR_BAD_PARAMETER;
        }
        // The URL form takes the options before it opens the source, so NONET already governs
        // that first load: a path that names a network address is refused, never fetched.
        ctxt = xmlCreateURLParserCtxt(source.c_str(), PARSE_OPTIONS);
        if (ctxt == nullptr) {
            if (!m_quiet)
                VX_LOG_RC_MSG('E', "xmlCreateURLParserCtxt", GLOBAL_ERROR_NULL_POINTER, "File: %s",
                              LogSafeText::Escape(source).c_str());
            return GLOBAL_ERROR_UNEXPECTED;
        }
    } else {
        return GLOBAL_ERROR_UNEXPECTED;
    }

    ctxt->_private = m_data.get();
    xmlSAXHandler sax{};  // SAX1: not marked XML_SAX2_MAGIC, so libxml2 calls startElement
    sax.startElement = startElementCB;
    sax.endElement = endElementCB;
    sax.characters = elementValueCB;
    sax.error = m_quiet ? ignoreMessage : errorCB;
    vxplatform::RefuseEntityDeclarations(sax, false);

    xmlSAXHandlerPtr saved = ctxt->sax;
    ctxt->sax = &sax;
    m_data->endedAtFatalError = false;
    m_data->loggedMessages = 0;
    m_data->messagesLeftOut = 0;
    const int parsed = xmlParseDocument(ctxt);
    if (m_data->messagesLeftOut > 0)
        VX_LOG_ERROR("xml: %zu more messages of libxml2 on this document were not logged", m_data->messagesLeftOut);
    long result = 0;
    if (vxplatform::WasRefusedForEntities(*ctxt)) {
        if (!m_quiet) logEntityRefusal();
        result = GLOBAL_ERROR_NOT_IMPLEMENTED;
    } else if (parsed != 0 || !ctxt->wellFormed || m_data->endedAtFatalError) {
        if (!m_quiet) VX_LOG_RC('E', "xmlParseDocument", parsed != 0 ? parsed : ctxt->errNo);
        result = GLOBAL_ERROR_UNEXPECTED;
    }
    ctxt->sax = saved;
    if (ctxt->myDoc != nullptr) {
        xmlFreeDoc(ctxt->myDoc);
        ctxt->myDoc = nullptr;
    }
    xmlFreeParserCtxt(ctxt);
    return result;
}

void MXRSaxParser::parseData(void* ctx, XmlMgr*& handler, bool& trim)
{
    handler = nullptr;
    trim = false;
    auto* context = static_cast<xmlParserCtxtPtr>(ctx);
    if (context != nullptr && context->_private != nullptr) {
        const auto* data = static_cast<const ParseData*>(context->_private);
        handler = data->handler;
        trim = data->trim;
    }
    if (handler == nullptr) VX_LOG_ERROR("No XML Manager provided.");
}

void MXRSaxParser::startElementCB(void* ctx, const xmlChar* name, const xmlChar** attributes)
{
    ParseData* data = parseState(ctx);
    if (data == nullptr) return;
    data->name.assign(reinterpret_cast<const char*>(name));
    data->handler->addElement(data->name);
    if (attributes == nullptr || attributes[0] == nullptr) {
        auto* context = static_cast<xmlParserCtxtPtr>(ctx);
        data->nameFrom = context->dict != nullptr && xmlDictOwns(context->dict, name) == 1 ? name : nullptr;
        return;
    }
    data->nameFrom = nullptr;
    for (const xmlChar** a = attributes; a[0] != nullptr; a += 2) {
        parseAttribute(data->name, a[0], data->trim);
        parseAttribute(data->text, a[1], data->trim);
        data->handler->addAttribute(data->name, data->text);
        SecureString<std::string>::Reset(data->text);
    }
}

void MXRSaxParser::endElementCB(void* ctx, const xmlChar* name)
{
    ParseData* data = parseState(ctx);
    if (data == nullptr) return;
    if (name != data->nameFrom) {
        data->name.assign(reinterpret_cast<const char*>(name));
        data->nameFrom = nullptr;
    }
    data->handler->endElement(data->name);
}

void MXRSaxParser::elementValueCB(void* ctx, const xmlChar* characters, int length)
{
    ParseData* data = parseState(ctx);
    if (data == nullptr) return;
    const char* chars = reinterpret_cast<const char*>(characters);
    std::size_t first = 0;
    std::size_t end = length > 0 ? static_cast<std::size_t>(length) : 0;
    if (data->trim) {
        while (first < end && isTrimmed(chars[first])) ++first;
        while (end > first && isTrimmed(chars[end - 1])) --end;
    }
    // Only the kept characters are copied, so no part of a secret is left beyond the text's
    // end where the wipe would not reach it.
    if (first == end)
        data->text.clear();  // the blanks between tags, most pieces of a trimming parse
    else
        data->text.assign(chars + first, end - first);
    data->handler->setElementValue(data->text);
    SecureString<std::string>::Reset(data->text);
}

void MXRSaxParser::errorCB(void* ctx, const char* format, ...)
{
    if (!endAtFatalError(ctx)) return;
    // The fatal error that ended the parse says why it is refused: it is logged whatever came
    // before it. A message past the bound is only counted, before anything of it is formatted.
    ParseData* data = dataOf(ctx);
    if (data != nullptr && !data->endedAtFatalError) {
        if (data->loggedMessages >= MAX_LOGGED_MESSAGES) {
            ++data->messagesLeftOut;
            return;
        }
        ++data->loggedMessages;
    }
    char message[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    // libxml2's messages quote names and text of the document: log them escaped.
    VX_LOG_ERROR("xml errorCB: %s", LogSafeText::Escape(message).c_str());
}
