// Fuzz target: a stream of MXRSaxWriter calls decoded from the bytes (start tags with attribute
// lists, texts, end tags, some with names that are not XML names or not open). Property:
// whenever every call succeeds and the document is complete (so writeDocument would write it),
// libxml2 finds it well-formed and reads back exactly the names, attribute values and texts
// given; anything else aborts.
// ctest label: xml
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "Xml/MXRSaxWriter.h"

namespace {

struct Element
{
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string text;  // the text directly inside, the writer's line feeds included
};

class Input
{
public:
    Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool done() const { return m_pos >= m_size; }
    unsigned byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    // A short string: raw bytes, or bytes folded into a small alphabet so that names and
    // markup characters come up often.
    std::string text(bool name)
    {
        static const char NAMES[] = "abcxyz-._:1\xC3\xA9";
        static const char MARKUP[] = "ab<>&\"']]\r\n\t \x01\xC3\xA9\x80";
        const unsigned selector = byte();
        const unsigned length = (selector >> 2) % 12 + (name ? 1 : 0);
        std::string out;
        for (unsigned i = 0; i < length; ++i) {
            const unsigned b = byte();
            if (selector % 4 == 0)
                out.push_back(static_cast<char>(b));
            else
                out.push_back(name ? NAMES[b % (sizeof(NAMES) - 1)] : MARKUP[b % (sizeof(MARKUP) - 1)]);
        }
        return out;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

XmlAttributeList attributes(Input& in)
{
    XmlAttributeList list;
    for (unsigned count = in.byte() % 4; count > 0; --count) {
        std::string name = in.text(true);
        list.emplace_back(std::move(name), in.text(false));
    }
    return list;
}

// What libxml2's SAX1 reader, which the project's own parser uses too, sees in a document.
struct Read
{
    std::vector<Element> elements;
    std::vector<std::size_t> open;
};

void onStart(void* context, const xmlChar* name, const xmlChar** attributes)
{
    auto* read = static_cast<Read*>(context);
    Element element{reinterpret_cast<const char*>(name), {}, ""};
    for (const xmlChar** a = attributes; a != nullptr && a[0] != nullptr; a += 2)
        element.attributes.emplace_back(reinterpret_cast<const char*>(a[0]),
                                        a[1] != nullptr ? reinterpret_cast<const char*>(a[1]) : "");
    read->open.push_back(read->elements.size());
    read->elements.push_back(std::move(element));
}

void onEnd(void* context, const xmlChar*)
{
    auto* read = static_cast<Read*>(context);
    if (!read->open.empty()) read->open.pop_back();
}

void onText(void* context, const xmlChar* text, int length)
{
    auto* read = static_cast<Read*>(context);
    if (!read->open.empty())
        read->elements[read->open.back()].text.append(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
}

void quiet(void*, const char*, ...) {}

[[noreturn]] void fail(const char* why, const std::string& document)
{
    std::fprintf(stderr, "%s:\n%s\n", why, document.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Input in(data, size);
    MXRSaxWriter writer("/unused/", "f.xml", "r");
    std::vector<Element> expected;
    std::vector<std::size_t> open;

    XmlAttributeList rootAttributes = attributes(in);
    bool ok = writer.startDocument(&rootAttributes) == 0;
    if (ok) {
        expected.push_back({"r", {rootAttributes.begin(), rootAttributes.end()}, ""});
        open.push_back(0);
    }
    for (int steps = 0; ok && steps < 64 && !in.done(); ++steps) {
        switch (in.byte() % 3) {
        case 0: {
            std::string name = in.text(true);
            XmlAttributeList list = attributes(in);
            ok = writer.startElement(name, &list) == 0;
            if (ok) {
                expected[open.back()].text += "\n";
                open.push_back(expected.size());
                expected.push_back({name, {list.begin(), list.end()}, ""});
            }
            break;
        }
        case 1: {
            const std::string text = in.text(false);
            ok = writer.characters(text) == 0;
            if (ok) expected[open.back()].text += text;
            break;
        }
        default: {
            // Mostly the innermost open element, now and then another name.
            const bool other = in.byte() % 8 == 0;
            const std::string name = other ? in.text(true) : expected[open.back()].name;
            ok = writer.endElement(name) == 0;
            if (ok) open.pop_back();
            break;
        }
        }
    }
    while (ok && open.size() > 1) {
        ok = writer.endElement(expected[open.back()].name) == 0;
        if (ok) open.pop_back();
    }
    if (!ok || writer.endDocument() != 0) return 0;
    expected[0].text += "\n";

    const std::string document = writer.getDocument();
    // Only these callbacks: the library's own defaults would take the context for a parser's.
    xmlSAXHandler handler{};
    handler.initialized = 1;  // a SAX1 handler
    handler.startElement = onStart;
    handler.endElement = onEnd;
    handler.characters = onText;
    handler.ignorableWhitespace = onText;
    handler.cdataBlock = onText;
    handler.warning = quiet;
    handler.error = quiet;
    handler.fatalError = quiet;
    Read read;
    xmlParserCtxtPtr context = xmlCreateMemoryParserCtxt(document.data(), static_cast<int>(document.size()));
    if (context == nullptr) fail("libxml2 has no parser", document);
    xmlSAXHandlerPtr ownHandler = context->sax;
    context->sax = &handler;
    context->userData = &read;
    // Values as a reader gets them: "&amp;" is '&', not the "&#38;" SAX1 keeps otherwise. The
    // document has no DTD, so no other entity can be substituted.
    (void)xmlCtxtUseOptions(context, XML_PARSE_NOENT | XML_PARSE_NONET);
    xmlParseDocument(context);
    const bool wellFormed = context->wellFormed != 0;
    context->sax = ownHandler;
    xmlFreeParserCtxt(context);
    if (!wellFormed) fail("written document is not well-formed", document);
    if (read.elements.size() != expected.size()) fail("elements differ", document);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (read.elements[i].name != expected[i].name) fail("element name differs", document);
        if (read.elements[i].attributes != expected[i].attributes) fail("attributes differ", document);
        if (read.elements[i].text != expected[i].text) fail("text differs", document);
    }
    return 0;
}
