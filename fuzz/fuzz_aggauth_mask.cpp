// Fuzz target: AggAuth::Mask over any text. Three properties:
// - for every input: a value planted as "<session-token>VALUE</session-token>" (or "session-id")
//   between any two parts of the text never survives the masking, whatever the parts open or
//   leave unclosed;
// - for every input, judged by libxml2's own reading, strict or recovering, with entities
//   substituted or not: no value it reads as the content of a session element (one whose local
//   name is "session-token" or "session-id", whatever its prefix) stands in the masked text. A
//   value is judged where it can be told from the rest of the text: 6 bytes or more, occurring
//   once in the input, holding a letter or digit and no '*' (text on both sides of a mask could
//   spell it), and read from that occurrence (changing the occurrence changes the value), so a
//   value spelt with character references that happens to match other text is no finding;
// - judged by libxml2's own reading: when the text is a well-formed document without a DTD (the
//   only kind the gateway reader takes), is not hidden whole and spells no session element that
//   the reader does not find (one in a comment, CDATA section or processing instruction has its
//   value hidden across whatever markup follows), the masked text is well-formed too, with as
//   many session elements outside one another, each holding "****" or nothing, and none nested
//   inside another.
// ctest label: gateway
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Gateway/xml/AggAuth.h"

namespace {

struct DocFree
{
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

// Nothing is loaded from outside the text: with entities substituted libxml2 would otherwise
// read the files an external entity names.
xmlParserInputPtr NoExternalEntity(const char*, const char*, xmlParserCtxtPtr)
{
    return nullptr;
}

// The document libxml2 reads from text with the extra options mode (recovering, substituting
// entities), never from the network; null when it gives none.
std::unique_ptr<xmlDoc, DocFree> ReadAs(const std::string& text, int mode)
{
    if (text.size() > INT_MAX) return nullptr;
    return std::unique_ptr<xmlDoc, DocFree>(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                                                              mode));
}

// The document libxml2 reads from text, or null when it is not well-formed or has a DTD.
std::unique_ptr<xmlDoc, DocFree> Read(const std::string& text)
{
    std::unique_ptr<xmlDoc, DocFree> doc = ReadAs(text, 0);
    if (doc && doc->intSubset != nullptr) doc.reset();
    return doc;
}

// The part of a name after its last ':': libxml2 keeps an undeclared prefix in the name.
std::string_view LocalName(std::string_view name)
{
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool IsSessionName(std::string_view name)
{
    const std::string_view local = LocalName(name);
    return local == "session-token" || local == "session-id";
}

bool IsSessionElement(const xmlNode* node)
{
    return node->type == XML_ELEMENT_NODE && IsSessionName(reinterpret_cast<const char*>(node->name));
}

// The session elements at every depth.
std::size_t CountSessionElements(const xmlNode* node)
{
    std::size_t count = 0;
    for (const xmlNode* child = node->children; child != nullptr; child = child->next)
        count += (IsSessionElement(child) ? 1 : 0) + CountSessionElements(child);
    return count;
}

bool IsNameByte(unsigned char c)
{
    return c >= 0x80 || std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == ':';
}

// How often text spells the start of a session element: "<" and a name whose local part is a
// session name.
std::size_t CountSpellings(const std::string& text)
{
    std::size_t count = 0;
    for (std::size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
        std::size_t end = at + 1;
        while (end < text.size() && IsNameByte(static_cast<unsigned char>(text[end]))) ++end;
        if (IsSessionName(std::string_view(text).substr(at + 1, end - at - 1))) ++count;
    }
    return count;
}

bool HoldsSessionElement(const xmlNode* node)
{
    for (const xmlNode* child = node->children; child != nullptr; child = child->next)
        if (IsSessionElement(child) || HoldsSessionElement(child)) return true;
    return false;
}

// The text of a session element as the reader takes it: all the text below it.
std::string TextOf(xmlNode* node)
{
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content != nullptr ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return text;
}

// Collects the session elements that are not inside another one.
void Outermost(xmlNode* node, std::vector<xmlNode*>& found)
{
    for (xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (IsSessionElement(child))
            found.push_back(child);
        else if (child->type == XML_ELEMENT_NODE)
            Outermost(child, found);
    }
}

[[noreturn]] void Fail(const char* what, const std::string& masked)
{
    std::fprintf(stderr, "%s in: %s\n", what, masked.c_str());
    std::abort();
}

// Nodes visited in one document at most: a value built from entities that refer to one another
// many times is not followed to its end.
constexpr std::size_t VISIT_BUDGET = 100000;

// Entities nested deeper than this are not followed (nor is an entity that refers to itself).
constexpr unsigned int DEPTH_LIMIT = 512;

// Appends the text below node as a reader takes it, entity references followed; false when the
// text grows past limit bytes or the walk past its budget or depth limit.
bool AppendContent(const xmlDoc* doc, const xmlNode* node, std::size_t limit, std::string& out, std::size_t& budget,
                   unsigned int depth = 0)
{
    if (depth > DEPTH_LIMIT) return false;
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (budget == 0) return false;
        --budget;
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
            if (child->content != nullptr) out += reinterpret_cast<const char*>(child->content);
            if (out.size() > limit) return false;
        } else if (child->type == XML_ELEMENT_NODE) {
            if (!AppendContent(doc, child, limit, out, budget, depth + 1)) return false;
        } else if (child->type == XML_ENTITY_REF_NODE) {
            const xmlEntity* entity = xmlGetDocEntity(doc, child->name);
            if (entity != nullptr &&
                !AppendContent(doc, reinterpret_cast<const xmlNode*>(entity), limit, out, budget, depth + 1))
                return false;
        }
    }
    return true;
}

// Collects the content of every session element below node, those in the content of an entity
// declaration too (found there once, not at each reference). A content longer than limit cannot
// occur in the text and is left out.
void CollectValues(const xmlDoc* doc, const xmlNode* node, std::size_t limit, std::vector<std::string>& values,
                   std::size_t& budget)
{
    for (const xmlNode* child = node->children; child != nullptr && budget > 0; child = child->next) {
        --budget;
        if (child->type == XML_ENTITY_REF_NODE) continue;
        if (IsSessionElement(child)) {
            std::string value;
            if (AppendContent(doc, child, limit, value, budget)) values.push_back(value);
        }
        CollectValues(doc, child, limit, values, budget);
    }
}

std::vector<std::string> SessionValues(const std::string& text, int mode)
{
    std::vector<std::string> values;
    const auto doc = ReadAs(text, mode);
    if (!doc) return values;
    std::size_t budget = VISIT_BUDGET;
    CollectValues(doc.get(), reinterpret_cast<const xmlNode*>(doc.get()), text.size(), values, budget);
    return values;
}

// The byte moved to the next letter or digit of its kind ('z' to 'a', '9' to '0'); others kept.
char Shifted(char c)
{
    if (c == 'z') return 'a';
    if (c == 'Z') return 'A';
    if (c == '9') return '0';
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ? static_cast<char>(c + 1) : c;
}

// Whether the value read in mode is taken from the text at its one occurrence at: with the
// letters and digits there shifted, the reader reads the shifted value.
bool ReadFrom(const std::string& text, std::size_t at, const std::string& value, int mode)
{
    std::string changed = text;
    for (std::size_t i = at; i < at + value.size(); ++i) changed[i] = Shifted(changed[i]);
    const std::string shifted = changed.substr(at, value.size());
    for (const std::string& read : SessionValues(changed, mode))
        if (read == shifted) return true;
    return false;
}

bool Judged(const std::string& value)
{
    if (value.size() < 6 || value.find('*') != std::string::npos) return false;
    for (const char c : value)
        if (std::isalnum(static_cast<unsigned char>(c)) != 0) return true;
    return false;
}

// Checks that no session value libxml2 reads from text, in any of its ways, stands in masked.
void CheckValuesAsRead(const std::string& text, const std::string& masked)
{
    static const int MODES[] = {0, XML_PARSE_RECOVER, XML_PARSE_NOENT, XML_PARSE_RECOVER | XML_PARSE_NOENT};
    for (const int mode : MODES) {
        for (const std::string& value : SessionValues(text, mode)) {
            if (!Judged(value) || masked.find(value) == std::string::npos) continue;
            const std::size_t at = text.find(value);
            if (at == std::string::npos || text.find(value, at + 1) != std::string::npos) continue;
            if (ReadFrom(text, at, value, mode)) Fail("session value read by libxml2 not hidden", masked);
        }
    }
}

// Plants a value between two parts of text, the split and the element chosen by the text's first
// bytes, and checks that the masking hides it.
void CheckPlantedValue(const std::string& text)
{
    static const std::string VALUE = "PlantedSessionValue";
    if (text.find(VALUE) != std::string::npos) return;
    const unsigned int choice = text.size() < 2 ? 0
                                                : static_cast<unsigned char>(text[0]) |
                                                      static_cast<unsigned int>(static_cast<unsigned char>(text[1])) << 8;
    const std::string name = (choice & 1) != 0 ? "session-id" : "session-token";
    const std::size_t split = (choice >> 1) % (text.size() + 1);
    const std::string planted =
        text.substr(0, split) + "<" + name + ">" + VALUE + "</" + name + ">" + text.substr(split);
    const std::string masked = AggAuth::Mask(planted);
    if (masked.find(VALUE) != std::string::npos) Fail("planted value not hidden", masked);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool loaderSet = (xmlSetExternalEntityLoader(NoExternalEntity), true);
    (void)loaderSet;
    const std::string text(reinterpret_cast<const char*>(data), size);
    CheckPlantedValue(text);
    const std::string masked = AggAuth::Mask(text);
    CheckValuesAsRead(text, masked);
    const auto original = Read(text);
    // A text hidden whole (one that may not be UTF-8) leaves nothing to compare.
    if (!original || masked == "****") return 0;
    if (CountSpellings(text) != CountSessionElements(reinterpret_cast<xmlNode*>(original.get()))) return 0;
    const auto reread = Read(masked);
    if (!reread) Fail("not well-formed after masking", masked);
    std::vector<xmlNode*> before;
    std::vector<xmlNode*> after;
    Outermost(reinterpret_cast<xmlNode*>(original.get()), before);
    Outermost(reinterpret_cast<xmlNode*>(reread.get()), after);
    if (before.size() != after.size()) Fail("session elements lost or added", masked);
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (HoldsSessionElement(after[i])) Fail("nested session element kept", masked);
        const std::string value = TextOf(after[i]);
        // Only an element written as an empty tag stays empty.
        const bool empty = before[i]->children == nullptr && after[i]->children == nullptr;
        if (value != "****" && !(empty && value.empty())) Fail("unmasked session value", masked);
    }
    return 0;
}
