// Fuzz target: AggAuth::Mask over any text. Two properties:
// - for every input: a value planted as "<session-token>VALUE</session-token>" (or "session-id")
//   between any two parts of the text never survives the masking, whatever the parts open or
//   leave unclosed;
// - judged by libxml2's own reading: when the text is a well-formed document without a DTD (the
//   only kind the gateway reader takes), is not hidden whole and spells no session element that
//   the reader does not find (one in a comment, CDATA section or processing instruction has its
//   value hidden across whatever markup follows), the masked text is well-formed too, with as
//   many "session-token" and "session-id" elements outside one another, each holding "****" or
//   nothing, and none nested inside another.
// ctest label: gateway
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Gateway/xml/AggAuth.h"

namespace {

struct DocFree
{
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

// The document libxml2 reads from text, or null when it is not well-formed or has a DTD.
std::unique_ptr<xmlDoc, DocFree> Read(const std::string& text)
{
    if (text.size() > INT_MAX) return nullptr;
    std::unique_ptr<xmlDoc, DocFree> doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                                       XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (doc && doc->intSubset != nullptr) doc.reset();
    return doc;
}

// The element's name as a reader without namespaces sees it: "prefix:name".
std::string QualifiedName(const xmlNode* node)
{
    std::string name = reinterpret_cast<const char*>(node->name);
    if (node->ns != nullptr && node->ns->prefix != nullptr)
        name = std::string(reinterpret_cast<const char*>(node->ns->prefix)) + ":" + name;
    return name;
}

bool IsSessionElement(const xmlNode* node)
{
    if (node->type != XML_ELEMENT_NODE) return false;
    const std::string name = QualifiedName(node);
    return name == "session-token" || name == "session-id";
}

// The session elements at every depth.
std::size_t CountSessionElements(const xmlNode* node)
{
    std::size_t count = 0;
    for (const xmlNode* child = node->children; child != nullptr; child = child->next)
        count += (IsSessionElement(child) ? 1 : 0) + CountSessionElements(child);
    return count;
}

// How often text spells the start of a session element: "<" and the name, followed by anything
// but a name character.
std::size_t CountSpellings(const std::string& text)
{
    std::size_t count = 0;
    for (const std::string name : {"<session-token", "<session-id"}) {
        for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
            const std::size_t end = at + name.size();
            const unsigned char next = end < text.size() ? static_cast<unsigned char>(text[end]) : ' ';
            if (next < 0x80 && std::isalnum(next) == 0 && next != '-' && next != '.' && next != '_' && next != ':')
                ++count;
        }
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
    const std::string text(reinterpret_cast<const char*>(data), size);
    CheckPlantedValue(text);
    const std::string masked = AggAuth::Mask(text);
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
