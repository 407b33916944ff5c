// Fuzz target of the check of a gateway's XML document against caps, with the property the caps
// rest on: a document the check accepts never makes libxml2 report more elements, attributes of
// one element, depth or distinct names (of elements, attributes and instruction targets) than the
// caps, even when libxml2 recovers from errors and reads on.
// ctest label: xml
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "FuzzSetup.h"
#include "Xml/XmlDocumentLimits.h"

namespace {

constexpr XmlDocumentLimits LIMITS = {4096, 16, 4, 4, 8};

struct Counts
{
    std::size_t elements = 0;
    std::size_t depth = 0;
    std::size_t deepest = 0;
    std::size_t mostAttributes = 0;
    std::set<std::string> names;
};

Counts& countsOf(void* ctx)
{
    return *static_cast<Counts*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
}

std::string text(const xmlChar* name)
{
    return reinterpret_cast<const char*>(name);
}

void startElement(void* ctx, const xmlChar* name, const xmlChar** attributes)
{
    Counts& counts = countsOf(ctx);
    ++counts.elements;
    counts.deepest = std::max(counts.deepest, ++counts.depth);
    counts.names.insert(text(name));
    std::size_t count = 0;
    for (const xmlChar** a = attributes; a != nullptr && a[0] != nullptr; a += 2) {
        ++count;
        counts.names.insert(text(a[0]));
    }
    counts.mostAttributes = std::max(counts.mostAttributes, count);
}

void instruction(void* ctx, const xmlChar* target, const xmlChar*)
{
    countsOf(ctx).names.insert(text(target));
}

void endElement(void* ctx, const xmlChar*)
{
    Counts& counts = countsOf(ctx);
    if (counts.depth > 0) --counts.depth;
}

void quiet(void*, const char*, ...) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string why;
    if (LIMITS.check(text, why) != 0 || size == 0 || size > 0x7FFFFFFF) return 0;
    xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(text.data(), static_cast<int>(size));
    vxfuzz::RequireSetup(ctxt != nullptr, "xmlCreateMemoryParserCtxt");
    // As the limited parse reads it, but recovering from errors, so that libxml2 reports what it
    // reads after an error too.
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_IGNORE_ENC | XML_PARSE_RECOVER);
    Counts counts;
    ctxt->_private = &counts;
    xmlSAXHandler sax{};
    sax.startElement = startElement;
    sax.endElement = endElement;
    sax.processingInstruction = instruction;
    sax.error = quiet;
    sax.warning = quiet;
    xmlSAXHandlerPtr saved = ctxt->sax;
    ctxt->sax = &sax;
    (void)xmlParseDocument(ctxt);
    ctxt->sax = saved;
    if (ctxt->myDoc != nullptr) xmlFreeDoc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    xmlFreeParserCtxt(ctxt);
    if (counts.elements > LIMITS.maxElements || counts.deepest > LIMITS.maxDepth ||
        counts.mostAttributes > LIMITS.maxAttributesPerElement || counts.names.size() > LIMITS.maxDistinctNames)
        std::abort();
    return 0;
}
